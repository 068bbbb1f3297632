// fltInfo on a file from the input. The first byte picks the page.
#include "fuzz/fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzing::InputReader in(data, size);
    const uint32_t page = fuzzing::pageNumberFrom(in.byte());
    fuzzing::Files files;
    files.put("input.iff", in.rest());
    uint8_t fileInfo[host::FileInfoRecord::size];
    fuzzing::runInfo(files, "input.iff", page, fileInfo);
    return 0;
}
