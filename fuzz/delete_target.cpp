// fltDeletePage on a file from the input. The first byte picks the page and
// a size of read pieces, which must not change what the deletion does; a
// file that lost a page must still read.
#include "fuzz/fuzz_host.h"
#include "host/status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzing::InputReader in(data, size);
    const uint8_t first = in.byte();
    const int32_t page = int32_t(fuzzing::pageNumberFrom(first));
    fuzzing::Files files;
    files.put("pages.iff", in.rest());
    if (fuzzing::deleteEveryWay(files, "pages.iff", page, fuzzing::readPieceFrom(first >> 4)) == FLT_SUCCESS)
        fuzzing::readBack(files, "pages.iff");
    return 0;
}
