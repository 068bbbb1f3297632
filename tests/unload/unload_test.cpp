// The shared module loaded at run time, used from several threads and
// unloaded again, as a host does it. This program links only the kernel
// library: everything of the module comes from the loaded file, so its ELF
// constructor and destructor and its thread-end reports are the real ones.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "host/abi.h"
#include "host/status.h"
#include "korvel/testing.h"
#include "tests/support/memory_files.h"
#include "tests/support/records.h"

namespace {

typedef int32_t(TNX_CALL *Export)(void *request);
typedef int32_t (*EntryCallback)(void *instance, uint32_t reason, void *reserved);

struct Module {
    void *library = nullptr;
    Export deletePage = nullptr;
    EntryCallback entry = nullptr;

    bool open() {
        library = dlopen(TARNIX_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!library) return false;
        deletePage = reinterpret_cast<Export>(dlsym(library, "fltDeletePage"));
        entry = reinterpret_cast<EntryCallback>(dlsym(library, "DllMain"));
        return deletePage && entry;
    }
    // Any export adopts the caller's settings first, which gives the thread
    // its context; this one then refuses the request for want of a name.
    void use() const {
        testing_support::MemoryFiles files;
        testing_support::Record request =
            testing_support::deletePageRequest(nullptr, 1, files.ioSettings());
        EXPECT_EQ(deletePage(request.data()), FLT_ERR_NO_FILE_NAME);
    }
};

bool stillLoaded() {
    void *again = dlopen(TARNIX_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (!again) return false;
    dlclose(again);
    return true;
}

// Threads that use the module and then wait, so that they still hold their
// contexts when the module goes; they end when released.
class ParkedThreads {
public:
    ParkedThreads(const Module &module, int count) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this, &module] {
                module.use();
                std::unique_lock<std::mutex> lock(mutex_);
                ++used_;
                changed_.notify_all();
                changed_.wait(lock, [this] { return released_; });
            });
        }
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this, count] { return used_ == count; });
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
            changed_.notify_all();
        }
        for (std::thread &t : threads_) t.join();
        threads_.clear();
    }
    ~ParkedThreads() { release(); }

private:
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int used_ = 0;
    bool released_ = false;
};

TEST(Unload, LoadingMakesNothingAndAThreadsEndReleasesItsContext) {
    const int32_t before = korvelLiveBlocks();
    Module module;
    ASSERT_TRUE(module.open()) << dlerror();
    EXPECT_EQ(korvelLiveBlocks(), before) << "loading made something";
    EXPECT_EQ(module.entry(nullptr, 0x1234, nullptr), 1);

    std::thread([&] { module.use(); }).join();
    EXPECT_EQ(korvelLiveBlocks(), before) << "the ended thread's context is still live";

    dlclose(module.library);
    EXPECT_FALSE(stillLoaded());
    EXPECT_EQ(korvelLiveBlocks(), before);
}

// Several rounds: each unload must leave the module free to load again, and
// threads that outlive the module must not call into it when they end.
TEST(Unload, UnloadingWhileThreadsHoldContextsReleasesEverything) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const int32_t before = korvelLiveBlocks();
        const int32_t inits = korvelInitCount();
        Module module;
        ASSERT_TRUE(module.open()) << dlerror();

        module.use();  // the unloading thread holds one too
        ParkedThreads parked(module, 3);
        const int32_t withContexts = korvelLiveBlocks();
        EXPECT_GT(withContexts, before);
        {
            ParkedThreads ending(module, 2);
            EXPECT_GT(korvelLiveBlocks(), withContexts);
            ending.release();
        }
        EXPECT_EQ(korvelLiveBlocks(), withContexts) << "ended threads kept their contexts";
        EXPECT_GT(korvelInitCount(), inits);

        dlclose(module.library);
        ASSERT_FALSE(stillLoaded()) << "something keeps the module loaded";
        EXPECT_EQ(korvelLiveBlocks(), before) << "unloading left kernel blocks behind";
        parked.release();  // ends threads whose contexts went with the module
        EXPECT_EQ(korvelLiveBlocks(), before);
    }
}

}  // namespace
