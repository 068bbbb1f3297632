// fltLoad of one page of a file from the input. The first byte picks the
// page and a size of read pieces; fltInfo on the same page must agree with
// what the load delivers, and every kernel set, and reads in pieces, must
// deliver the same.
#include "fuzz/fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzing::InputReader in(data, size);
    const uint8_t first = in.byte();
    fuzzing::Files files;
    files.put("input.iff", in.rest());
    fuzzing::loadEveryWay(files, "input.iff", fuzzing::pageNumberFrom(first), fuzzing::readPieceFrom(first >> 4));
    return 0;
}
