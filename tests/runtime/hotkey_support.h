// Shared by the hot-key and lifecycle tests: fresh threads, a recording
// hot-key callback, and the state every case must leave as it found it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "filter/dllmain.h"
#include "korvel/testing.h"
#include "platform/platform.h"
#include "runtime/context.h"
#include "runtime/hotkey.h"
#include "runtime/registry.h"

namespace hotkey_testing {

// A thread of its own starts without a context; its end releases the one it
// made (the module's thread-end report).
template <class F>
void onNewThread(F f) {
    std::thread(f).join();
}

inline bool classIsRegistered(platform::WindowClass *copy = nullptr) {
    return platform::classRegistered(runtime::HOT_KEY_CLASS_NAME, platform::mainInstance(), copy) !=
           0;
}

// The callback's calls, and the answer it gives.
struct Presses {
    std::atomic<int32_t> count{0};
    std::atomic<int32_t> keyCode{0};
    std::atomic<uint32_t> modifiers{0};
    std::atomic<uint32_t> userValue{0};
    std::atomic<int32_t> answer{1};
    std::atomic<uint32_t> thread{0};
};
inline Presses presses;

inline int32_t TNX_CALL recordPress(int32_t keyCode, uint32_t modifiers, uint32_t userValue) {
    presses.count++;
    presses.keyCode = keyCode;
    presses.modifiers = modifiers;
    presses.userValue = userValue;
    presses.thread = platform::currentThreadId();
    return presses.answer.load();
}

inline void resetPresses(int32_t answer = 1) {
    presses.count = 0;
    presses.keyCode = 0;
    presses.modifiers = 0;
    presses.userValue = 0;
    presses.answer = answer;
    presses.thread = 0;
}

// Real windows need a display: under wine the program makes windows only in
// the run that has one, and says so with this variable.
inline bool windowsAvailable() {
#if defined(_WIN32)
    return std::getenv("TARNIX_DISPLAY_TESTS") != nullptr;
#else
    return true;  // the stand-in needs none
#endif
}

// What the module holds of the thread on which it runs: no context, and no
// class or blocks beyond those of the contexts that other tests' threads keep.
class HotKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Also links the loader events in: the thread-end reports come from them.
        ASSERT_GE(filter::attachCount, 1) << "the module was never attached";
        korvelReset();
        resetPresses();
        // The test's own thread may hold a context from an earlier test of
        // the same program; the cases start from none at all.
        runtime::registryRelease(0);
        ASSERT_EQ(runtime::liveContextCount, 0) << "another thread still holds a context";
        ASSERT_FALSE(classIsRegistered());
        baselineBlocks = korvelLiveBlocks();
    }
    void TearDown() override {
        korvelFailAllocation(0, 0);
        runtime::registryRelease(0);
        EXPECT_EQ(runtime::liveContextCount, 0);
        EXPECT_EQ(runtime::contextKey.load(), runtime::NO_REGISTRY_KEY);
        EXPECT_FALSE(classIsRegistered()) << "the class outlived the last context";
        EXPECT_EQ(korvelLiveBlocks(), baselineBlocks) << "kernel blocks leaked";
    }
    int32_t baselineBlocks = 0;
};

// The same, for cases that make windows.
class HotKeyWindowTest : public HotKeyTest {
protected:
    void SetUp() override {
        if (!windowsAvailable()) GTEST_SKIP() << "windows need the display run";
        HotKeyTest::SetUp();
    }
    void TearDown() override {
        if (IsSkipped()) return;
        HotKeyTest::TearDown();
    }
};

}  // namespace hotkey_testing
