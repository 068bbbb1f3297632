#include "runtime/hotkey.h"

#include <atomic>

#include "host/status.h"
#include "runtime/spin_lock.h"

namespace runtime {

namespace {

// Set while the registered class is one left over from an unload that found
// a window of another thread still open and so could not drop it. Its
// procedure is default processing: a window made of it would register no
// hot key, though its creation succeeds.
std::atomic<bool> classLeftOver{false};

}  // namespace

int32_t registerHotKeyClass() {
    platform::WindowClass windowClass = {};
    windowClass.style = 0;
    windowClass.procedure = hotKeyWindowProc;
    // The executable's instance, not this module's; the window is made with
    // the same one.
    windowClass.instance = platform::mainInstance();
    windowClass.className = HOT_KEY_CLASS_NAME;
    if (platform::registerClass(windowClass)) {
        classLeftOver.store(false);
        return 1;
    }
    // Refused: the class is left over. No context is live, so no window of
    // ours needs it; make it anew with this procedure. While that old window
    // is open, the class cannot go.
    if (!platform::unregisterClass(HOT_KEY_CLASS_NAME, windowClass.instance)) {
        classLeftOver.store(true);
        return 0;
    }
    classLeftOver.store(false);
    return platform::registerClass(windowClass) ? 1 : 0;
}

void unregisterHotKeyClass() {
    // Refused while a window of another thread is open, or when the class was
    // never made: either way the next hot key tries the class again.
    if (!platform::unregisterClass(HOT_KEY_CLASS_NAME, platform::mainInstance())) classLeftOver.store(true);
}

int32_t removeHotKeyWindow(ThreadContext *context) {
    platform::WindowHandle window = context->hotKeyWindow;
    // A window the callback has ended leaves its stale handle behind.
    if (!window || !platform::isWindow(window)) return FLT_ERR_HOTKEY_REMOVE;
    const int32_t unregistered = platform::unregisterHotKey(window, HOT_KEY_ID);
    // Only the window's own thread may destroy it. At unload another thread
    // does this, and the window must not keep a procedure in code that is
    // about to go: it is handed to default processing and closed by its
    // thread instead.
    if (!platform::destroyWindow(window)) platform::abandonWindow(window);
    context->hotKeyWindow = nullptr;
    return unregistered > 0 ? FLT_SUCCESS : FLT_ERR_HOTKEY_REMOVE;
}

int32_t setGlobalHotKey(int32_t keyCode, uint32_t modifiers, HotKeyCallback callback,
                        uint32_t userValue) {
    ThreadContext *context = currentContext();
    if (keyCode == 0 || !callback) return removeHotKeyWindow(context);
    // Without a context of its own the thread would leave its window in the
    // one all such threads share, where no thread's end removes it.
    if (context == &defaultContext) return FLT_ERR_HOTKEY_CREATE;
    if (classLeftOver.load()) {
        // The old window may have closed since; until it has, no window of
        // this class can hold a hot key. Asked again under the lock: another
        // thread may have made the class anew meanwhile, and its windows
        // would keep this retry from dropping the class.
        SpinGuard guard(contextLock);
        if (classLeftOver.load() && !registerHotKeyClass()) return FLT_ERR_HOTKEY_CREATE;
    }
    if (context->hotKeyWindow) removeHotKeyWindow(context);
    // Stored first: the window procedure reads them during creation.
    context->hotKeyCode = keyCode;
    context->hotKeyModifiers = modifiers;
    context->hotKeyCallback = callback;
    context->hotKeyUserValue = userValue;
    context->hotKeyWindow = platform::createWindow(
        platform::EXSTYLE_TOPMOST, HOT_KEY_CLASS_NAME, nullptr, platform::STYLE_POPUP, 0, 0, 20,
        20, nullptr, nullptr, platform::mainInstance(), nullptr);
    return context->hotKeyWindow ? FLT_SUCCESS : FLT_ERR_HOTKEY_CREATE;
}

platform::WindowResult PLATFORM_CALL hotKeyWindowProc(platform::WindowHandle window,
                                                      uint32_t message,
                                                      platform::WindowWParam wParam,
                                                      platform::WindowLParam lParam) {
    // Only these two look up a context. Destruction, which may run inside
    // contextDestroy, sends other messages, which must not create one.
    if (message == platform::MSG_CREATE) {
        const ThreadContext *context = currentContext();
        if (context->hotKeyCode > 0 &&
            !platform::registerHotKey(window, HOT_KEY_ID, context->hotKeyModifiers,
                                      static_cast<uint32_t>(context->hotKeyCode)))
            return -1;  // abandons the creation
        return 0;
    }
    if (message == platform::MSG_HOTKEY) {
        const ThreadContext *context = currentContext();
        if (wParam == static_cast<platform::WindowWParam>(HOT_KEY_ID) && context->hotKeyCallback) {
            if (context->hotKeyCallback(context->hotKeyCode, context->hotKeyModifiers,
                                        context->hotKeyUserValue) != 1)
                platform::destroyWindow(window);
        }
        return 0;
    }
    return platform::defaultWindowProcedure(window, message, wParam, lParam);
}

}  // namespace runtime
