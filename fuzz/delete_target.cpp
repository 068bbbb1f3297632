// fltDeletePage on a file from the input. The first byte picks the page; a
// file that lost a page must still read.
#include "fuzz/fuzz_host.h"
#include "host/status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzing::InputReader in(data, size);
    const int32_t page = int32_t(fuzzing::pageNumberFrom(in.byte()));
    fuzzing::Files files;
    files.put("pages.iff", in.rest());
    if (fuzzing::runDelete(files, "pages.iff", page) == FLT_SUCCESS) fuzzing::readBack(files, "pages.iff");
    return 0;
}
