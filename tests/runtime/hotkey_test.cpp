// The global hot key of a thread: its window, its registration, the callback
// on each press, and the class that the context lifecycle keeps. Each case
// runs on a thread of its own and checks that the thread's end leaves no
// class, window, hot key or kernel block behind.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "host/status.h"
#include "tests/runtime/hotkey_support.h"
#if !defined(_WIN32)
#include "platform/posix/stand_in.h"
#endif

namespace {

using namespace hotkey_testing;
using runtime::currentContext;
using runtime::HOT_KEY_ID;
using runtime::removeHotKeyWindow;
using runtime::setGlobalHotKey;
using runtime::ThreadContext;

constexpr uint32_t CTRL_ALT = platform::HOTKEY_MOD_CONTROL | platform::HOTKEY_MOD_ALT;
constexpr int32_t KEY_K = 'K';
constexpr int32_t KEY_J = 'J';

// Stands in for a press of the combination the thread's window holds: the
// platform's own WM_HOTKEY, identifier and all, then the thread's message loop.
void press(platform::WindowHandle window, int32_t keyCode, uint32_t modifiers) {
#if defined(_WIN32)
    platform::postMessage(window, platform::MSG_HOTKEY, HOT_KEY_ID,
                          static_cast<platform::WindowLParam>((keyCode << 16) | modifiers));
#else
    (void)window;
    platform::standin::pressHotKey(modifiers, static_cast<uint32_t>(keyCode));
#endif
    platform::pumpMessages(0);
}

// A window of another class that holds a combination, as another program
// would.
platform::WindowResult PLATFORM_CALL plainProcedure(platform::WindowHandle window,
                                                    uint32_t message,
                                                    platform::WindowWParam wParam,
                                                    platform::WindowLParam lParam) {
    return platform::defaultWindowProcedure(window, message, wParam, lParam);
}

class Holder {
public:
    Holder(uint32_t modifiers, int32_t keyCode) {
        platform::WindowClass windowClass = {};
        windowClass.procedure = plainProcedure;
        windowClass.instance = platform::mainInstance();
        windowClass.className = "TarnixTestHolder";
        platform::registerClass(windowClass);
        window_ = platform::createWindow(0, "TarnixTestHolder", nullptr, platform::STYLE_POPUP, 0,
                                         0, 1, 1, nullptr, nullptr, platform::mainInstance(),
                                         nullptr);
        held_ = window_ && platform::registerHotKey(window_, 1, modifiers,
                                                     static_cast<uint32_t>(keyCode));
    }
    ~Holder() {
        platform::destroyWindow(window_);
        platform::unregisterClass("TarnixTestHolder", platform::mainInstance());
    }
    bool held() const { return held_; }

private:
    platform::WindowHandle window_ = nullptr;
    bool held_ = false;
};

using HotKey = HotKeyWindowTest;

// A thread whose context cannot be made gets no window: it would go into the
// context all such threads share, where no thread's end removes it.
// The window procedure's own lookup, which succeeds again, must not make the
// failure look like success either.
TEST_F(HotKey, WithoutAContextOfItsOwnNoWindowIsMade) {
    // This thread's context keeps the class and the key: on a new thread the
    // first allocation is then its context.
    runtime::currentContext();
    onNewThread([] {
        korvelFailAllocation(1, 0);
        EXPECT_EQ(runtime::setGlobalHotKey('Q', platform::HOTKEY_MOD_ALT, recordPress, 9), FLT_ERR_HOTKEY_CREATE);
        korvelFailAllocation(0, 0);
        EXPECT_EQ(runtime::defaultContext.hotKeyWindow, nullptr);
    });
}

TEST_F(HotKey, TheFirstContextRegistersTheClassAndTheThreadsEndDropsIt) {
    onNewThread([] {
        currentContext();
        platform::WindowClass registered = {};
        ASSERT_TRUE(classIsRegistered(&registered));
        EXPECT_EQ(registered.style, 0u);
        EXPECT_EQ(registered.procedure, runtime::hotKeyWindowProc);
        EXPECT_EQ(registered.classExtraBytes, 0);
        EXPECT_EQ(registered.windowExtraBytes, 0);
        EXPECT_EQ(registered.icon, nullptr);
        EXPECT_EQ(registered.cursor, nullptr);
        EXPECT_EQ(registered.background, nullptr);
        EXPECT_EQ(registered.menuName, nullptr);
        // Under the executable's instance, and under no other.
        EXPECT_FALSE(platform::classRegistered(runtime::HOT_KEY_CLASS_NAME, nullptr, nullptr));
    });
    EXPECT_FALSE(classIsRegistered());
    EXPECT_EQ(runtime::liveContextCount, 0);
}

TEST_F(HotKey, EachPressCallsBackWithTheSettingsUntilTheCallbackEndsIt) {
    onNewThread([] {
        const uint32_t modifiers = CTRL_ALT | 0x4000;  // passed through unchanged
        ASSERT_EQ(setGlobalHotKey(KEY_K, modifiers, recordPress, 0xBEEF), FLT_SUCCESS);
        ThreadContext *context = currentContext();
        platform::WindowHandle window = context->hotKeyWindow;
        ASSERT_NE(window, nullptr);

        press(window, KEY_K, CTRL_ALT);
        EXPECT_EQ(presses.count, 1);
        EXPECT_EQ(presses.keyCode, KEY_K);
        EXPECT_EQ(presses.modifiers, modifiers);
        EXPECT_EQ(presses.userValue, 0xBEEFu);
        press(window, KEY_K, CTRL_ALT);
        EXPECT_EQ(presses.count, 2) << "answering 1 keeps the hot key";
        EXPECT_TRUE(platform::isWindow(window));

        presses.answer = 0;
        press(window, KEY_K, CTRL_ALT);
        EXPECT_EQ(presses.count, 3);
        EXPECT_FALSE(platform::isWindow(window)) << "answering 0 ends the hot key";
        // Only the window goes: the field keeps the stale handle, and clearing
        // then finds nothing to remove.
        EXPECT_EQ(context->hotKeyWindow, window);
        press(window, KEY_K, CTRL_ALT);
        EXPECT_EQ(presses.count, 3);
        EXPECT_EQ(setGlobalHotKey(0, 0, nullptr, 0), FLT_ERR_HOTKEY_REMOVE);
        EXPECT_EQ(context->hotKeyWindow, window);

        // A later setting replaces the stale handle.
        presses.answer = 1;
        ASSERT_EQ(setGlobalHotKey(KEY_K, CTRL_ALT, recordPress, 1), FLT_SUCCESS);
        EXPECT_NE(context->hotKeyWindow, window);
        EXPECT_EQ(setGlobalHotKey(0, 0, nullptr, 0), FLT_SUCCESS);
        EXPECT_EQ(context->hotKeyWindow, nullptr);
    });
}

TEST_F(HotKey, AnyAnswerButOneEndsTheHotKey) {
    for (int32_t answer : {0, 2, -1, 555}) {
        onNewThread([answer] {
            resetPresses(answer);
            ASSERT_EQ(setGlobalHotKey(KEY_K, CTRL_ALT, recordPress, 0), FLT_SUCCESS);
            platform::WindowHandle window = currentContext()->hotKeyWindow;
            press(window, KEY_K, CTRL_ALT);
            EXPECT_EQ(presses.count, 1) << answer;
            EXPECT_FALSE(platform::isWindow(window)) << answer;
        });
    }
}

TEST_F(HotKey, ClearingWithoutAWindowAnswersRemoveErrorAndKeepsTheFields) {
    struct Case {
        int32_t keyCode;
        HotKeyCallback callback;
    };
    for (const Case &c : {Case{0, recordPress}, Case{KEY_K, nullptr}, Case{0, nullptr}}) {
        onNewThread([&c] {
            ThreadContext *context = currentContext();
            // Left behind by an earlier hot key that was cleared.
            ASSERT_EQ(setGlobalHotKey(KEY_J, CTRL_ALT, recordPress, 7), FLT_SUCCESS);
            ASSERT_EQ(setGlobalHotKey(0, 0, nullptr, 0), FLT_SUCCESS);
            const ThreadContext before = *context;
            EXPECT_EQ(setGlobalHotKey(c.keyCode, 0x99, c.callback, 1), FLT_ERR_HOTKEY_REMOVE);
            EXPECT_EQ(std::memcmp(&before, context, sizeof before), 0) << c.keyCode;
        });
    }
}

TEST_F(HotKey, SettingAgainReplacesTheWindowAndReleasesTheFirstCombination) {
    onNewThread([] {
        const int32_t windowsBefore = []{
#if defined(_WIN32)
            return 0;
#else
            return platform::standin::windowCount();
#endif
        }();
        ASSERT_EQ(setGlobalHotKey(KEY_K, CTRL_ALT, recordPress, 1), FLT_SUCCESS);
        platform::WindowHandle first = currentContext()->hotKeyWindow;
        ASSERT_EQ(setGlobalHotKey(KEY_J, CTRL_ALT, recordPress, 2), FLT_SUCCESS);
        platform::WindowHandle second = currentContext()->hotKeyWindow;
        EXPECT_FALSE(platform::isWindow(first));
        EXPECT_TRUE(platform::isWindow(second));
        // The first combination is free again for anyone.
        {
            Holder other(CTRL_ALT, KEY_K);
            EXPECT_TRUE(other.held());
        }
        press(second, KEY_J, CTRL_ALT);
        EXPECT_EQ(presses.count, 1);
        EXPECT_EQ(presses.userValue, 2u);
#if !defined(_WIN32)
        EXPECT_EQ(platform::standin::windowCount(), windowsBefore + 1);
        EXPECT_EQ(platform::standin::pressHotKey(CTRL_ALT, KEY_K), 0);
#else
        (void)windowsBefore;
#endif
        EXPECT_EQ(setGlobalHotKey(0, 0, nullptr, 0), FLT_SUCCESS);
    });
}

TEST_F(HotKey, ACombinationHeldElsewhereIsRefused) {
    Holder other(CTRL_ALT, KEY_K);
    ASSERT_TRUE(other.held());
    onNewThread([] {
        EXPECT_EQ(setGlobalHotKey(KEY_K, CTRL_ALT, recordPress, 1), FLT_ERR_HOTKEY_CREATE);
        EXPECT_EQ(currentContext()->hotKeyWindow, nullptr);
        // Another combination still works on the same thread.
        EXPECT_EQ(setGlobalHotKey(KEY_J, CTRL_ALT, recordPress, 1), FLT_SUCCESS);
    });
}

TEST_F(HotKey, ANegativeKeyCodeMakesAWindowWithoutAHotKey) {
    onNewThread([] {
#if !defined(_WIN32)
        const int32_t keysBefore = platform::standin::hotKeyCount();
#endif
        ASSERT_EQ(setGlobalHotKey(-5, CTRL_ALT, recordPress, 1), FLT_SUCCESS);
        platform::WindowHandle window = currentContext()->hotKeyWindow;
        EXPECT_TRUE(platform::isWindow(window));
#if !defined(_WIN32)
        EXPECT_EQ(platform::standin::hotKeyCount(), keysBefore);
#endif
        // Nothing was registered to unregister; the window goes all the same.
        EXPECT_EQ(setGlobalHotKey(0, 0, nullptr, 0), FLT_ERR_HOTKEY_REMOVE);
        EXPECT_FALSE(platform::isWindow(window));
        EXPECT_EQ(currentContext()->hotKeyWindow, nullptr);
    });
}

TEST_F(HotKey, OnlyIdentifier555CallsBackAndNoHotKeyGoesToDefaultProcessing) {
    onNewThread([] {
        ASSERT_EQ(setGlobalHotKey(KEY_K, CTRL_ALT, recordPress, 1), FLT_SUCCESS);
        platform::WindowHandle window = currentContext()->hotKeyWindow;
        for (platform::WindowWParam id : {0u, 1u, 554u, 556u, 0x10000u + 555u}) {
            EXPECT_EQ(runtime::hotKeyWindowProc(window, platform::MSG_HOTKEY, id, 0), 0) << id;
        }
        EXPECT_EQ(presses.count, 0);
        EXPECT_EQ(runtime::hotKeyWindowProc(window, platform::MSG_HOTKEY, HOT_KEY_ID, 0), 0);
        EXPECT_EQ(presses.count, 1);
        EXPECT_TRUE(platform::isWindow(window));
        // Other messages take default processing, which closes the window.
        platform::postMessage(window, platform::MSG_CLOSE, 0, 0);
        platform::pumpMessages(0);
        EXPECT_FALSE(platform::isWindow(window));
    });
}

TEST_F(HotKey, OtherMessagesNeverMakeAContext) {
    // Destruction inside contextDestroy sends such messages; they must not
    // create a context while the registry is dropping one.
    onNewThread([] {
        const int32_t blocks = korvelLiveBlocks();
        runtime::hotKeyWindowProc(nullptr, platform::MSG_DESTROY, 0, 0);
        runtime::hotKeyWindowProc(nullptr, platform::MSG_CLOSE, 0, 0);
        EXPECT_EQ(runtime::liveContextCount, 0);
        EXPECT_EQ(korvelLiveBlocks(), blocks);
    });
}

TEST_F(HotKey, AThreadsEndRemovesItsWindowAndFreesTheCombination) {
    platform::WindowHandle window = nullptr;
    onNewThread([&] {
        ASSERT_EQ(setGlobalHotKey(KEY_K, CTRL_ALT, recordPress, 1), FLT_SUCCESS);
        window = currentContext()->hotKeyWindow;
    });
    EXPECT_FALSE(platform::isWindow(window));
    Holder other(CTRL_ALT, KEY_K);
    EXPECT_TRUE(other.held()) << "the ended thread's hot key is still registered";
}

TEST_F(HotKey, RemovingTheWindowOfAContextReportsTheUnregistration) {
    onNewThread([] {
        ThreadContext *context = currentContext();
        ASSERT_EQ(setGlobalHotKey(KEY_K, CTRL_ALT, recordPress, 1), FLT_SUCCESS);
        platform::WindowHandle window = context->hotKeyWindow;
        EXPECT_EQ(removeHotKeyWindow(context), FLT_SUCCESS);
        EXPECT_EQ(context->hotKeyWindow, nullptr);
        EXPECT_FALSE(platform::isWindow(window));
        EXPECT_EQ(removeHotKeyWindow(context), FLT_ERR_HOTKEY_REMOVE);
    });
}

#if !defined(_WIN32)
TEST_F(HotKey, TheWindowIsAHiddenTopmostPopupOfTheCallingThread) {
    onNewThread([] {
        ASSERT_EQ(setGlobalHotKey(KEY_K, CTRL_ALT, recordPress, 1), FLT_SUCCESS);
        platform::standin::WindowInfo info = {};
        ASSERT_TRUE(platform::standin::windowInfo(currentContext()->hotKeyWindow, &info));
        EXPECT_EQ(info.exStyle, platform::EXSTYLE_TOPMOST);
        EXPECT_EQ(info.style, platform::STYLE_POPUP) << "popup, and not visible";
        EXPECT_EQ(info.x, 0);
        EXPECT_EQ(info.y, 0);
        EXPECT_EQ(info.width, 20);
        EXPECT_EQ(info.height, 20);
        EXPECT_EQ(info.title, nullptr);
        EXPECT_EQ(info.parent, nullptr);
        EXPECT_EQ(info.menu, nullptr);
        EXPECT_EQ(info.instance, platform::mainInstance());
        EXPECT_EQ(info.ownerThread, platform::currentThreadId());
    });
}

TEST_F(HotKey, APressReachesOnlyTheThreadThatOwnsTheWindow) {
    std::atomic<int> stage{0};
    std::thread owner([&] {
        ASSERT_EQ(setGlobalHotKey(KEY_K, CTRL_ALT, recordPress, 1), FLT_SUCCESS);
        stage = 1;
        while (stage != 2) std::this_thread::yield();
        EXPECT_EQ(platform::pumpMessages(2000), 1);
        EXPECT_EQ(presses.count, 1);
    });
    while (stage != 1) std::this_thread::yield();
    EXPECT_EQ(platform::standin::pressHotKey(CTRL_ALT, KEY_K), 1);
    EXPECT_EQ(platform::pumpMessages(0), 0) << "the press went to another thread's queue";
    EXPECT_EQ(presses.count, 0);
    stage = 2;
    owner.join();
}
#endif

#if defined(_WIN32)
// A real key press, made through the X server by the display run while this
// waits: the callback runs on this thread, from its own message loop.
TEST_F(HotKey, ARealKeyPressCallsBackFromTheThreadsMessageLoop) {
    if (!std::getenv("TARNIX_KEY_PRESSES")) GTEST_SKIP() << "nobody presses keys in this run";
    onNewThread([] {
        ASSERT_EQ(setGlobalHotKey(KEY_K, CTRL_ALT, recordPress, 0x5EED), FLT_SUCCESS);
        for (int waited = 0; waited < 200 && presses.count == 0; ++waited)
            platform::pumpMessages(100);
        ASSERT_GE(presses.count, 1) << "no press of ctrl+alt+k arrived";
        EXPECT_EQ(presses.thread, platform::currentThreadId());
        EXPECT_EQ(presses.keyCode, KEY_K);
        EXPECT_EQ(presses.modifiers, CTRL_ALT);
        EXPECT_EQ(presses.userValue, 0x5EEDu);
        EXPECT_EQ(setGlobalHotKey(0, 0, nullptr, 0), FLT_SUCCESS);
    });
}
#endif

}  // namespace
