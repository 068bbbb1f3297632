// Replays inputs through a fuzz target without libFuzzer: every file named on
// the command line, and every file inside a directory named there. A finding
// aborts, as it would under the fuzzer. --no-fill turns off the kernel's fill
// pattern so that valgrind sees uninitialised blocks as such.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "korvel/testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// The module's loader entry. Referring to it links the start-up and shut-down
// code of a static build, whose process detach releases the thread's context
// at exit, so that memcheck sees nothing left over.
extern "C" int32_t DllMain(void *instance, uint32_t reason, void *reserved);

static int replay(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto start = std::chrono::steady_clock::now();
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    if (std::getenv("TARNIX_FUZZ_TIMES"))  // for finding the inputs that slow a fuzz run
        std::printf("%8.3f ms  %s\n",
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
                    path.c_str());
    return 0;
}

int main(int argc, char **argv) {
    int failures = 0, inputs = 0;
    DllMain(nullptr, 2, nullptr);  // thread attach: changes nothing
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-fill") == 0) {
            korvelSetFillPattern(0);
            continue;
        }
        struct stat st;
        if (stat(argv[i], &st) != 0) {
            std::fprintf(stderr, "no such input: %s\n", argv[i]);
            ++failures;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            failures += replay(argv[i]);
            ++inputs;
            continue;
        }
        // A directory that cannot be read must fail the replay, not pass as one without inputs.
        std::vector<std::string> names;
        DIR *dir = opendir(argv[i]);
        if (!dir) {
            std::fprintf(stderr, "cannot open %s: %s\n", argv[i], std::strerror(errno));
            ++failures;
            continue;
        }
        errno = 0;
        while (dirent *e = readdir(dir)) {
            if (e->d_name[0] != '.') names.push_back(e->d_name);
            errno = 0;
        }
        const int readError = errno;
        closedir(dir);
        if (readError) {
            std::fprintf(stderr, "cannot read %s: %s\n", argv[i], std::strerror(readError));
            ++failures;
            continue;
        }
        std::sort(names.begin(), names.end());
        for (const std::string &n : names) {
            failures += replay(std::string(argv[i]) + "/" + n);
            ++inputs;
        }
    }
    std::printf("%d inputs replayed\n", inputs);
    return failures ? 1 : 0;
}
