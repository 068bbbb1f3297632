// The module as a host meets it: loaded at run time, its entry points found
// the way a host finds them (by ordinal on Windows, by name on Linux), and
// every call made through those pointers, with the host's callbacks crossing
// the boundary in the module's calling convention. This program does not link
// the module's code: everything below goes through the loaded library.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "host/abi.h"
#include "host/formats.h"
#include "host/records.h"
#include "host/status.h"
#include "korvel/testing.h"
#include "tests/support/iff_builder.h"
#include "tests/support/load_capture.h"
#include "tests/support/memory_files.h"
#include "tests/support/records.h"
#include "tests/support/save_host.h"

namespace {

using namespace testing_support;

typedef int32_t(TNX_CALL *Export)(void *request);
typedef int32_t(TNX_CALL *EntryCallback)(void *instance, uint32_t reason, void *reserved);

#if defined(_WIN32)
typedef HMODULE LibraryHandle;
LibraryHandle openModule() { return LoadLibraryA("TARNIX.DLL"); }
void closeModule(LibraryHandle library) { FreeLibrary(library); }
void *byOrdinal(LibraryHandle library, int ordinal) {
    return reinterpret_cast<void *>(GetProcAddress(library, MAKEINTRESOURCEA(ordinal)));
}
void *byName(LibraryHandle library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(library, name));
}
std::string loadError() { return "error " + std::to_string(GetLastError()); }
#else
typedef void *LibraryHandle;
LibraryHandle openModule() { return dlopen(TARNIX_MODULE_PATH, RTLD_NOW | RTLD_LOCAL); }
void closeModule(LibraryHandle library) { dlclose(library); }
void *byName(LibraryHandle library, const char *name) { return dlsym(library, name); }
std::string loadError() {
    const char *e = dlerror();
    return e ? e : "no error text";
}
#endif

// The module's entry points as one host would hold them.
struct Module {
    LibraryHandle library = nullptr;
    EntryCallback dllMain = nullptr;
    Export fltInfo = nullptr, fltLoad = nullptr, fltSave = nullptr, fltDeletePage = nullptr;

    bool load() {
        library = openModule();
        if (!library) return false;
#if defined(_WIN32)
        dllMain = reinterpret_cast<EntryCallback>(byOrdinal(library, 1));
        fltInfo = reinterpret_cast<Export>(byOrdinal(library, 100));
        fltLoad = reinterpret_cast<Export>(byOrdinal(library, 101));
        fltSave = reinterpret_cast<Export>(byOrdinal(library, 102));
        fltDeletePage = reinterpret_cast<Export>(byOrdinal(library, 103));
#else
        dllMain = reinterpret_cast<EntryCallback>(byName(library, "DllMain"));
        fltInfo = reinterpret_cast<Export>(byName(library, "fltInfo"));
        fltLoad = reinterpret_cast<Export>(byName(library, "fltLoad"));
        fltSave = reinterpret_cast<Export>(byName(library, "fltSave"));
        fltDeletePage = reinterpret_cast<Export>(byName(library, "fltDeletePage"));
#endif
        return dllMain && fltInfo && fltLoad && fltSave && fltDeletePage;
    }
    void unload() {
        if (library) closeModule(library);
        library = nullptr;
    }
};

// One loaded module per test. Blocks live when it is loaded are the baseline;
// after every call the count must be back at the baseline plus the calling
// thread's context, which is the one thing allowed to outlive a call.
class Loader : public ::testing::Test {
protected:
    void SetUp() override {
        korvelReset();
        beforeLoad = korvelLiveBlocks();
        ASSERT_TRUE(module.load()) << "cannot load the module: " << loadError();
    }
    void TearDown() override {
        korvelFailAllocation(0, 0);
        module.unload();
    }

    // The thread's context comes into being on its first call; a probe that
    // fails early (no file name) creates it without touching any file.
    void warmUp() {
        Record request = deletePageRequest(nullptr, 1, files.ioSettings());
        ASSERT_EQ(module.fltDeletePage(request.data()), FLT_ERR_NO_FILE_NAME);
        withContext = korvelLiveBlocks();
        ASSERT_GT(withContext, beforeLoad) << "the first call made no thread context";
    }

    template <class Call>
    int32_t checked(Call &&call) {
        const int32_t openBefore = files.openCount();
        const int32_t answer = call();
        EXPECT_EQ(korvelLiveBlocks(), withContext) << "the call left kernel blocks behind";
        EXPECT_EQ(files.openCount(), openBefore) << "the call left files open";
        EXPECT_FALSE(files.userDataMismatch) << "a callback got another kind's user data";
        return answer;
    }

    int32_t info(const std::string &name, uint32_t page, Record &fileInfo) {
        Record options = pageOptions(page);
        const int32_t file = files.openForHost(name);
        Record request = infoRequest(file, fileInfo, files.ioSettings(), options);
        const int32_t answer = checked([&] { return module.fltInfo(request.data()); });
        files.closeForHost(file);
        return answer;
    }

    Module module;
    MemoryFiles files;
    int32_t beforeLoad = 0;
    int32_t withContext = 0;
};

#if defined(_WIN32)
// Hosts bind the module by ordinal: the five must be there, the gap and the
// ordinals past the last one empty, and the names (kept for debugging) must
// lead to the same code.
TEST_F(Loader, ExportsSitAtTheirOrdinalsAndNowhereElse) {
    const struct {
        int ordinal;
        const char *name;
    } exports[] = {{1, "DllMain"}, {100, "fltInfo"}, {101, "fltLoad"}, {102, "fltSave"},
                   {103, "fltDeletePage"}};
    for (const auto &e : exports) {
        void *at = byOrdinal(module.library, e.ordinal);
        EXPECT_NE(at, nullptr) << "ordinal " << e.ordinal;
        EXPECT_EQ(byName(module.library, e.name), at) << e.name;
    }
    for (int ordinal = 2; ordinal <= 99; ++ordinal)
        EXPECT_EQ(byOrdinal(module.library, ordinal), nullptr) << "ordinal " << ordinal;
    for (int ordinal : {0, 104, 105, 200})
        EXPECT_EQ(byOrdinal(module.library, ordinal), nullptr) << "ordinal " << ordinal;
    // The stdcall decorations are not exported as names of their own.
    EXPECT_EQ(byName(module.library, "fltInfo@4"), nullptr);
    EXPECT_EQ(byName(module.library, "_fltInfo@4"), nullptr);
}
#endif

#if defined(_WIN32)
// Calls an export with the stack pointer `skew` bytes below a multiple of 16 at the call: hosts built for the
// 4-byte stack alignment of 32-bit Windows may call with it on any 4-byte boundary.
extern "C" int32_t callSkewed(Export call, void *request, int32_t skew);
asm(".text\n"
    ".globl _callSkewed\n"
    "_callSkewed:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    subl $4, %esp\n"        // the request's slot
    "    andl $-16, %esp\n"
    "    subl 16(%ebp), %esp\n"  // the skew
    "    movl 12(%ebp), %eax\n"
    "    movl %eax, (%esp)\n"
    "    call *8(%ebp)\n"        // stdcall: the export takes its argument off
    "    movl %ebp, %esp\n"
    "    popl %ebp\n"
    "    ret\n");

// The kernels keep vectors on the stack, and the older vector instructions fault on operands that are not
// aligned, so the module must align its own stack. A session of every export, on pictures wide enough for the
// kernels' whole-chunk loops, at each skew must give what it gives on an aligned stack.
TEST_F(Loader, ExportsRunOnAStackOnAnyFourByteBoundary) {
    warmUp();
    const uint32_t width = 700, height = 3;
    std::vector<uint8_t> hamBody;
    for (uint32_t i = 0; i < height * 6 * planeRowBytes(width); ++i)
        hamBody.push_back(static_cast<uint8_t>(i * 2654435761u >> 24));

    auto session = [&](int32_t skew) {
        std::vector<std::vector<uint8_t>> out;
        auto call = [&](Export e, Record &request) {
            return checked([&] { return callSkewed(e, request.data(), skew); });
        };
        Record options = saveOptions(0, 0);
        SaveHost palette(width, height, 8), rgb(width, height, 24);
        palette.randomise(3);
        rgb.randomise(5);
        for (SaveHost *host : {&palette, &rgb})
            for (int32_t format : {FILE_ILBM_RLE, FILE_ILBM_CAT_RLE}) {
                const char *name = format == FILE_ILBM_RLE ? (host == &rgb ? "rgb" : "palette") : "pages";
                Record request = host->request(name, format, files.ioSettings(), &options);
                EXPECT_EQ(call(module.fltSave, request), FLT_SUCCESS) << "skew " << skew;
            }
        files.put("ham", simplePage(width, height, 6, true, &hamBody, 0, 0x800));
        for (const char *name : {"palette", "rgb", "ham"}) {
            Record fileInfo(host::FileInfoRecord::size);
            Record page = pageOptions(1);
            const int32_t file = files.openForHost(name);
            Record info = infoRequest(file, fileInfo, files.ioSettings(), page);
            EXPECT_EQ(call(module.fltInfo, info), FLT_SUCCESS) << name << ", skew " << skew;
            files.closeForHost(file);
            Record bitmap = hostBitmap(width, height, fileInfo.get(host::FileInfoRecord::bitsPerPixel));
            Record load = loadRequest(name, bitmap, files.ioSettings(), page);
            LoadCapture capture;
            capture.attach(load);
            EXPECT_EQ(call(module.fltLoad, load), FLT_SUCCESS) << name << ", skew " << skew;
            out.push_back(capture.pixels());
            if (name != std::string("palette")) continue;
            EXPECT_EQ(capture.rows.size(), height) << "skew " << skew;
            for (const CapturedRow &row : capture.rows) {
                if (row.index < 0 || uint32_t(row.index) >= height) {
                    ADD_FAILURE() << "row index " << row.index << ", skew " << skew;
                    continue;
                }
                EXPECT_EQ(row.bytes, palette.rows[row.index]) << "row " << row.index << ", skew " << skew;
            }
        }
        Record remove = deletePageRequest("pages", 1, files.ioSettings());
        EXPECT_EQ(call(module.fltDeletePage, remove), FLT_SUCCESS) << "skew " << skew;
        for (const char *name : {"palette", "rgb", "pages"}) out.push_back(files.bytes(name));
        return out;
    };

    const std::vector<std::vector<uint8_t>> aligned = session(0);
    for (int32_t skew : {4, 8, 12}) {
        files.remove("pages");
        EXPECT_EQ(session(skew), aligned) << "skew " << skew;
    }
}
#endif

// The entry callback answers 1 for events it does nothing about. Called
// through a pointer of the loader's convention; a callee of another one
// would return with the stack off by its three arguments.
TEST_F(Loader, EntryCallbackAnswersOneForEventsItIgnores) {
    for (uint32_t reason : {2u, 4u, 0x7Fu, 0xFFFFFFFFu})
        EXPECT_EQ(module.dllMain(nullptr, reason, nullptr), 1) << "reason " << reason;
}

// One host session through all four entry points: every file access, row
// and save callback crosses from the module into this program.
TEST_F(Loader, SaveInfoLoadAndDeleteGoThroughTheEntryPoints) {
    warmUp();
    SaveHost first(23, 5, 8), second(17, 4, 8);
    first.randomise(7);
    second.randomise(11);
    Record options = saveOptions(0, 0);
    for (SaveHost *host : {&first, &second}) {
        Record request = host->request("pages", FILE_ILBM_CAT_RLE, files.ioSettings(), &options);
        ASSERT_EQ(checked([&] { return module.fltSave(request.data()); }), FLT_SUCCESS);
        ASSERT_EQ(host->events.size(), host->height + 2) << "prepare, every row, finish";
    }

    Record fileInfo(host::FileInfoRecord::size);
    ASSERT_EQ(info("pages", 2, fileInfo), FLT_SUCCESS);
    EXPECT_EQ(fileInfo.getSigned(host::FileInfoRecord::formatCode), FILE_ILBM_CAT_RLE);
    EXPECT_EQ(fileInfo.get(host::FileInfoRecord::width), 17u);
    EXPECT_EQ(fileInfo.get(host::FileInfoRecord::height), 4u);
    EXPECT_EQ(fileInfo.get(host::FileInfoRecord::bitsPerPixel), 8u);
    EXPECT_EQ(fileInfo.get(host::FileInfoRecord::pageCount), 2u);

    // Page 2 back, row by row, to the pixels it was saved from.
    Record bitmap = hostBitmap(17, 4, 8);
    Record page = pageOptions(2);
    Record load = loadRequest("pages", bitmap, files.ioSettings(), page);
    LoadCapture capture;
    capture.attach(load);
    ASSERT_EQ(checked([&] { return module.fltLoad(load.data()); }), FLT_SUCCESS);
    ASSERT_EQ(capture.rows.size(), 4u);
    for (const CapturedRow &row : capture.rows) {
        ASSERT_GE(row.index, 0);
        ASSERT_LT(row.index, 4);
        EXPECT_EQ(row.userData, 0x05E7DA7Au);
        EXPECT_EQ(std::vector<uint8_t>(row.bytes.begin(), row.bytes.begin() + 17),
                  std::vector<uint8_t>(second.rows[row.index].begin(),
                                       second.rows[row.index].begin() + 17))
            << "row " << row.index;
    }

    // Deleting page 1 leaves the second picture as the only page.
    Record remove = deletePageRequest("pages", 1, files.ioSettings());
    ASSERT_EQ(checked([&] { return module.fltDeletePage(remove.data()); }), FLT_SUCCESS);
    Record after(host::FileInfoRecord::size);
    ASSERT_EQ(info("pages", 1, after), FLT_SUCCESS);
    EXPECT_EQ(after.get(host::FileInfoRecord::pageCount), 1u);
    EXPECT_EQ(after.get(host::FileInfoRecord::width), 17u);
}

// Refusals come back through the same pointers with the codes hosts check.
TEST_F(Loader, RefusalsComeBackAsTheirCodes) {
    warmUp();
    Record bitmap = hostBitmap(4, 4, 8);
    Record page = pageOptions(1);
    Record load = loadRequest("missing", bitmap, files.ioSettings(), page);
    LoadCapture capture;
    capture.attach(load);
    EXPECT_EQ(checked([&] { return module.fltLoad(load.data()); }), FLT_ERR_OPEN_READ);
    EXPECT_TRUE(capture.rows.empty());

    SaveHost badDepth(4, 4, 12);
    Record options = saveOptions(0, 0);
    Record save = badDepth.request("out", FILE_ILBM_RLE, files.ioSettings(), &options);
    EXPECT_EQ(checked([&] { return module.fltSave(save.data()); }), FLT_ERR_BITS_PER_PIXEL);
    EXPECT_FALSE(files.exists("out"));

    files.put("plain", std::vector<uint8_t>(64, 0));
    Record fileInfo(host::FileInfoRecord::size);
    EXPECT_EQ(info("plain", 1, fileInfo), FLT_ERR_BAD_FORMAT);
    Record remove = deletePageRequest("plain", 1, files.ioSettings());
    EXPECT_EQ(checked([&] { return module.fltDeletePage(remove.data()); }), FLT_ERR_BAD_FORMAT);
    EXPECT_EQ(files.bytes("plain"), std::vector<uint8_t>(64, 0));
}

// The loader's thread events: a thread that used the module gives its
// context back when it ends, while the calling thread keeps its own.
TEST_F(Loader, AThreadThatEndsReleasesItsContext) {
    warmUp();
    int32_t inThread = 0, answer = 0;
    std::thread([&] {
        Record request = deletePageRequest(nullptr, 1, files.ioSettings());
        answer = module.fltDeletePage(request.data());
        inThread = korvelLiveBlocks();
    }).join();
    EXPECT_EQ(answer, FLT_ERR_NO_FILE_NAME);
    EXPECT_GT(inThread, withContext) << "the thread got no context of its own";
    EXPECT_EQ(korvelLiveBlocks(), withContext) << "the ended thread's context is still live";
}

// Unloading gives back everything the module took, the contexts of threads
// still running included.
TEST_F(Loader, UnloadReleasesEveryContext) {
    warmUp();
    module.unload();
    EXPECT_EQ(korvelLiveBlocks(), beforeLoad);
    // And a second load starts afresh.
    ASSERT_TRUE(module.load()) << loadError();
    warmUp();
}

}  // namespace
