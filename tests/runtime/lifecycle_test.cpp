// Contexts across the lives of threads and of the module: a thread's end
// destroys its own context alone, the last destruction resets the key and
// drops the window class, the next use starts afresh, and unloading destroys
// every context whichever thread holds it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>
#include <unistd.h>

#include "filter/dllmain.h"
#include "host/status.h"
#include "runtime/file_access.h"
#include "tests/runtime/hotkey_support.h"
#include "tests/support/memory_files.h"
#if !defined(_WIN32)
#include "platform/posix/stand_in.h"
#endif

namespace {

using namespace hotkey_testing;
using runtime::contextKey;
using runtime::currentContext;
using runtime::liveContextCount;
using runtime::NO_REGISTRY_KEY;
using runtime::registryKeyCount;
using testing_support::MemoryFiles;

// A thread that does what it is told, one step at a time, and ends when the
// test says so. Steps run on the worker; run() waits for each.
class Worker {
public:
    Worker() : thread_([this] { loop(); }) {}
    ~Worker() { finish(); }
    void run(std::function<void()> step) {
        std::unique_lock<std::mutex> lock(mutex_);
        step_ = std::move(step);
        changed_.notify_all();
        changed_.wait(lock, [this] { return !step_; });
    }
    void finish() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
            changed_.notify_all();
        }
        thread_.join();
    }

private:
    void loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return done_ || step_; });
            if (step_) {
                step_();
                step_ = nullptr;
                changed_.notify_all();
                continue;
            }
            return;
        }
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> step_;
    bool done_ = false;
    std::thread thread_;
};

// For cases that unload the module: attaches it again when the case ends,
// whatever failed, or every later case would fail.
struct Reattach {
    ~Reattach() {
        if (filter::attachCount == 0) DllMain(nullptr, filter::DLL_EVENT_PROCESS_ATTACH, nullptr);
    }
};

using Lifecycle = HotKeyTest;

TEST_F(Lifecycle, AThreadThatNeverUsedTheModuleEndsWithoutEffect) {
    Worker holder;
    holder.run([] { currentContext(); });
    const uint32_t key = contextKey.load();
    const int32_t blocks = korvelLiveBlocks();
    onNewThread([] {});
    EXPECT_EQ(liveContextCount, 1);
    EXPECT_EQ(contextKey.load(), key);
    EXPECT_EQ(korvelLiveBlocks(), blocks);
}

TEST_F(Lifecycle, AThreadsEndDestroysItsContextAlone) {
    MemoryFiles files;
    files.put("a", {1, 2, 3});
    Worker first, second;
    runtime::ThreadContext *secondContext = nullptr;
    first.run([] { currentContext(); });
    second.run([&] {
        runtime::adoptIoSettings(files.ioSettings());
        secondContext = currentContext();
    });
    ASSERT_EQ(liveContextCount, 2);
    const uint32_t key = contextKey.load();
    const int32_t blocks = korvelLiveBlocks();

    first.finish();
    EXPECT_EQ(liveContextCount, 1);
    EXPECT_EQ(contextKey.load(), key);
    EXPECT_LT(korvelLiveBlocks(), blocks);
    EXPECT_TRUE(classIsRegistered()) << "a context is still live";
    // The other thread keeps its context and the settings it adopted.
    second.run([&] {
        EXPECT_EQ(currentContext(), secondContext);
        const int32_t file = runtime::fltOpen("a", 0, 0x100);
        uint8_t bytes[3] = {};
        EXPECT_EQ(runtime::fltRead(file, bytes, 3), 3);
        runtime::fltClose(file);
    });
    EXPECT_EQ(files.calls(MemoryFiles::Read), 1);
    EXPECT_EQ(liveContextCount, 1);

    second.finish();
    EXPECT_EQ(liveContextCount, 0);
    EXPECT_EQ(contextKey.load(), NO_REGISTRY_KEY);
    EXPECT_EQ(registryKeyCount(), 0) << "the key left without slots stays in the registry";
    EXPECT_FALSE(classIsRegistered());
}

TEST_F(Lifecycle, UseAfterTheLastContextMakesANewKeyAndInitialisesTheKernelAgain) {
    uint32_t firstKey = NO_REGISTRY_KEY;
    onNewThread([&] {
        currentContext();
        firstKey = contextKey.load();
    });
    ASSERT_NE(firstKey, NO_REGISTRY_KEY);
    EXPECT_EQ(contextKey.load(), NO_REGISTRY_KEY);
    const int32_t inits = korvelInitCount();
    onNewThread([&] {
        currentContext();
        EXPECT_NE(contextKey.load(), NO_REGISTRY_KEY);
        EXPECT_EQ(registryKeyCount(), 1);
        EXPECT_EQ(korvelInitCount(), inits + 1);
        EXPECT_TRUE(classIsRegistered());
        // A second context while one is live initialises nothing.
        onNewThread([&] { currentContext(); });
        EXPECT_EQ(korvelInitCount(), inits + 1);
    });
}

// Unloading runs on some thread while others still hold contexts, one of
// them with a hot-key window.
TEST_F(Lifecycle, UnloadDestroysEveryContextWhicheverThreadHoldsIt) {
    if (!windowsAvailable()) GTEST_SKIP() << "windows need the display run";
    ASSERT_EQ(filter::attachCount, 1);
    Reattach reattach;
    Worker plain, withHotKey;
    platform::WindowHandle window = nullptr;
    plain.run([] { currentContext(); });
    withHotKey.run([&] {
        ASSERT_EQ(runtime::setGlobalHotKey('K', platform::HOTKEY_MOD_ALT, recordPress, 1),
                  FLT_SUCCESS);
        window = currentContext()->hotKeyWindow;
    });
    currentContext();
    ASSERT_EQ(liveContextCount, 3);

    EXPECT_EQ(DllMain(nullptr, filter::DLL_EVENT_PROCESS_DETACH, nullptr), 1);
    EXPECT_EQ(filter::attachCount, 0);
    EXPECT_EQ(liveContextCount, 0);
    EXPECT_EQ(registryKeyCount(), 0);
    EXPECT_EQ(contextKey.load(), NO_REGISTRY_KEY);
    EXPECT_EQ(korvelLiveBlocks(), baselineBlocks);

    // Another thread's window cannot be destroyed from here. It must not keep
    // calling into the module: a press reaches no callback, and its own
    // thread closes it at its next message.
    withHotKey.run([&] {
#if !defined(_WIN32)
        platform::standin::pressHotKey(platform::HOTKEY_MOD_ALT, 'K');
#else
        platform::postMessage(window, platform::MSG_HOTKEY, runtime::HOT_KEY_ID, 0);
#endif
        platform::pumpMessages(0);
        EXPECT_EQ(presses.count, 0);
        EXPECT_FALSE(platform::isWindow(window));
    });
    // A class with a window open cannot go; what stays must not call us.
    platform::WindowClass leftOver = {};
    if (classIsRegistered(&leftOver)) {
        EXPECT_NE(leftOver.procedure, runtime::hotKeyWindowProc);
    }
    EXPECT_EQ(korvelLiveBlocks(), baselineBlocks);

    // Attached again, the threads start over with new contexts.
    EXPECT_EQ(DllMain(nullptr, filter::DLL_EVENT_PROCESS_ATTACH, nullptr), 1);
    resetPresses();
    plain.run([] {
        ASSERT_EQ(runtime::setGlobalHotKey('K', platform::HOTKEY_MOD_ALT, recordPress, 1),
                  FLT_SUCCESS);
        platform::WindowClass fresh = {};
        ASSERT_TRUE(classIsRegistered(&fresh));
        EXPECT_EQ(fresh.procedure, runtime::hotKeyWindowProc) << "the left-over class was kept";
        runtime::hotKeyWindowProc(currentContext()->hotKeyWindow, platform::MSG_HOTKEY,
                                  runtime::HOT_KEY_ID, 0);
        EXPECT_EQ(presses.count, 1);
    });
    EXPECT_EQ(liveContextCount, 1);
    plain.finish();
    EXPECT_EQ(liveContextCount, 0);
}

// On Linux the unload also runs at exit(), while other threads may still be
// inside an export. Their file calls must not get a new context, which would
// open, read and write through the kernel library's own file access.
TEST_F(Lifecycle, NoContextIsMadeFromTheUnloadToTheNextLoad) {
    ASSERT_EQ(filter::attachCount, 1);
    Reattach reattach;
    // A file the kernel library's open would find.
    std::string name = (std::filesystem::temp_directory_path() / "tarnix-unload-XXXXXX").string();
    const int fd = mkstemp(name.data());
    ASSERT_GE(fd, 0);
    close(fd);
    MemoryFiles files;
    Worker inside;
    inside.run([&] { runtime::adoptIoSettings(files.ioSettings()); });

    EXPECT_EQ(DllMain(nullptr, filter::DLL_EVENT_PROCESS_DETACH, nullptr), 1);
    inside.run([&] {
        EXPECT_EQ(runtime::fltOpen(name.c_str(), OPEN_READ_ONLY, PERMIT_READ), -1);
        EXPECT_EQ(currentContext(), &runtime::defaultContext);
    });
    EXPECT_EQ(liveContextCount, 0);
    EXPECT_EQ(korvelLiveBlocks(), baselineBlocks);

    EXPECT_EQ(DllMain(nullptr, filter::DLL_EVENT_PROCESS_ATTACH, nullptr), 1);
    inside.run([&] {
        EXPECT_NE(currentContext(), &runtime::defaultContext);
        const int32_t file = runtime::fltOpen(name.c_str(), OPEN_READ_ONLY, PERMIT_READ);
        EXPECT_NE(file, -1) << "the thread's defaults again";
        if (file != -1) runtime::fltClose(file);
    });
    inside.finish();
    std::remove(name.c_str());
}

// The unload cannot drop the class while another thread's window is open, and
// what it leaves has no procedure of ours: a window made of it holds no hot
// key. Until that window has closed, setting a hot key must fail, not answer
// success; afterwards the class is made anew.
TEST_F(Lifecycle, AClassLeftOverByTheUnloadMakesNoHotKey) {
    if (!windowsAvailable()) GTEST_SKIP() << "windows need the display run";
    ASSERT_EQ(filter::attachCount, 1);
    Reattach reattach;
    Worker owner, other;
    owner.run([] {
        ASSERT_EQ(runtime::setGlobalHotKey('K', platform::HOTKEY_MOD_ALT, recordPress, 1), FLT_SUCCESS);
    });
    EXPECT_EQ(DllMain(nullptr, filter::DLL_EVENT_PROCESS_DETACH, nullptr), 1);
    EXPECT_EQ(DllMain(nullptr, filter::DLL_EVENT_PROCESS_ATTACH, nullptr), 1);
    other.run([] {
        EXPECT_EQ(runtime::setGlobalHotKey('J', platform::HOTKEY_MOD_ALT, recordPress, 2), FLT_ERR_HOTKEY_CREATE);
        EXPECT_EQ(currentContext()->hotKeyWindow, nullptr);
    });
    owner.run([] { platform::pumpMessages(0); });  // the left-over window closes
    other.run([] {
        ASSERT_EQ(runtime::setGlobalHotKey('J', platform::HOTKEY_MOD_ALT, recordPress, 2), FLT_SUCCESS);
        platform::WindowClass fresh = {};
        ASSERT_TRUE(classIsRegistered(&fresh));
        EXPECT_EQ(fresh.procedure, runtime::hotKeyWindowProc);
        runtime::hotKeyWindowProc(currentContext()->hotKeyWindow, platform::MSG_HOTKEY, runtime::HOT_KEY_ID, 0);
        EXPECT_EQ(presses.count, 1);
        EXPECT_EQ(presses.userValue, 2u);
    });
    owner.finish();
    other.finish();
    EXPECT_EQ(liveContextCount, 0);
}

TEST_F(Lifecycle, OnlyTheLastDetachReleases) {
    Worker holder;
    holder.run([] { currentContext(); });
    EXPECT_EQ(DllMain(nullptr, filter::DLL_EVENT_PROCESS_ATTACH, nullptr), 1);
    EXPECT_EQ(filter::attachCount, 2);
    EXPECT_EQ(DllMain(nullptr, filter::DLL_EVENT_PROCESS_DETACH, nullptr), 1);
    EXPECT_EQ(filter::attachCount, 1);
    EXPECT_EQ(liveContextCount, 1);
    holder.finish();
    EXPECT_EQ(liveContextCount, 0);
}

TEST_F(Lifecycle, ACreationThatFailsWithNoneLiveLeavesNoClass) {
    // The class is registered before the context is made; when the context
    // cannot be made, nothing would drop the class again.
    for (int32_t failing = 1; failing <= 3; ++failing) {
        onNewThread([failing] {
            const int32_t allocations = korvelAllocationCount();
            korvelFailAllocation(failing, 0);
            const int32_t made = runtime::contextCreate();
            korvelFailAllocation(0, 0);
            if (korvelAllocationCount() - allocations < failing) return;  // never reached
            EXPECT_EQ(made, 0) << failing;
            EXPECT_EQ(liveContextCount, 0) << failing;
            EXPECT_EQ(contextKey.load(), NO_REGISTRY_KEY) << failing;
            EXPECT_FALSE(classIsRegistered()) << failing;
        });
    }
}

// With another thread's context live, the key and the class belong to that
// context: a creation that fails must leave both, or that thread loses its
// context or its next hot key.
TEST_F(Lifecycle, ACreationThatFailsWhileAnotherIsLiveKeepsTheKeyAndTheClass) {
    Worker holder;
    runtime::ThreadContext *held = nullptr;
    holder.run([&] { held = currentContext(); });
    const uint32_t key = contextKey.load();
    // The context, then its slot: the key is there already.
    for (int32_t failing = 1; failing <= 2; ++failing) {
        onNewThread([failing] {
            korvelFailAllocation(failing, 0);
            EXPECT_EQ(runtime::contextCreate(), 0) << failing;
            korvelFailAllocation(0, 0);
        });
        EXPECT_EQ(liveContextCount, 1) << failing;
        EXPECT_EQ(contextKey.load(), key) << failing;
        EXPECT_TRUE(classIsRegistered()) << failing;
        holder.run([&] {
            EXPECT_EQ(currentContext(), held) << failing;
            if (!windowsAvailable()) return;
            EXPECT_EQ(runtime::setGlobalHotKey('K', platform::HOTKEY_MOD_ALT, recordPress, 1), FLT_SUCCESS)
                << failing;
            EXPECT_EQ(runtime::setGlobalHotKey(0, 0, nullptr, 0), FLT_SUCCESS) << failing;
        });
    }
    holder.finish();
    EXPECT_EQ(liveContextCount, 0);
}

TEST_F(Lifecycle, ThreadsComingAndGoingLeaveNothingBehind) {
    // Ends race with creations on other threads; whatever a creation that
    // loses such a race answers, nothing may be left over.
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([] {
            for (int round = 0; round < 200; ++round) {
                currentContext();
                if (round % 10 == 9) runtime::registryRelease(0);  // as a thread's end does
            }
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(liveContextCount, 0);
    EXPECT_EQ(registryKeyCount(), 0);
}

}  // namespace
