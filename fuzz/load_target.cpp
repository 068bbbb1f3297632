// fltLoad of one page of a file from the input. The first byte picks the
// page; fltInfo on the same page must agree with what the load delivers, and
// every kernel set must deliver the same.
#include "fuzz/fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzing::InputReader in(data, size);
    const uint32_t page = fuzzing::pageNumberFrom(in.byte());
    fuzzing::Files files;
    files.put("input.iff", in.rest());
    fuzzing::loadWithEveryKernelSet(files, "input.iff", page);
    return 0;
}
