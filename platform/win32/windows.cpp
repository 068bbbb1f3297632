// The window services of user32, unchanged. The platform's types have the
// widths and conventions of the Windows ones, so only the names differ.
#include "platform/platform.h"

#include <windows.h>

// Each function passes its arguments to the matching user32 call, casting handles and turning BOOL
// answers into 1 or 0. Window procedures cross the boundary by a plain cast, which is sound only
// while the message parameter types have the same widths on both sides; these checks stop the
// build otherwise. In a 64-bit build WPARAM has 8 bytes against 4 here, so the file compiles for
// 32-bit targets only.
static_assert(sizeof(platform::WindowWParam) == sizeof(WPARAM), "WPARAM width");
static_assert(sizeof(platform::WindowLParam) == sizeof(LPARAM), "LPARAM width");
static_assert(sizeof(platform::WindowResult) == sizeof(LRESULT), "LRESULT width");
// Compares the total size only; registerClass and classRegistered copy field by field and do not
// rely on the order of the members.
static_assert(sizeof(platform::WindowClass) == sizeof(WNDCLASSA), "WNDCLASSA layout");

namespace platform {

void *mainInstance() { return GetModuleHandleA(nullptr); }

uint32_t registerClass(const WindowClass &windowClass) {
    WNDCLASSA definition = {};
    definition.style = windowClass.style;
    definition.lpfnWndProc = reinterpret_cast<WNDPROC>(windowClass.procedure);
    definition.cbClsExtra = windowClass.classExtraBytes;
    definition.cbWndExtra = windowClass.windowExtraBytes;
    definition.hInstance = static_cast<HINSTANCE>(windowClass.instance);
    definition.hIcon = static_cast<HICON>(windowClass.icon);
    definition.hCursor = static_cast<HCURSOR>(windowClass.cursor);
    definition.hbrBackground = static_cast<HBRUSH>(windowClass.background);
    definition.lpszMenuName = windowClass.menuName;
    definition.lpszClassName = windowClass.className;
    // The class atom, widened to 32 bits; 0 means the registration failed.
    return RegisterClassA(&definition);
}

int32_t unregisterClass(const char *className, void *instance) {
    return UnregisterClassA(className, static_cast<HINSTANCE>(instance)) ? 1 : 0;
}

int32_t classRegistered(const char *className, void *instance, WindowClass *copy) {
    WNDCLASSA definition = {};
    // On failure *copy is left as it was.
    if (!GetClassInfoA(static_cast<HINSTANCE>(instance), className, &definition)) return 0;
    if (copy) {
        copy->style = definition.style;
        copy->procedure = reinterpret_cast<WindowProcedure>(definition.lpfnWndProc);
        copy->classExtraBytes = definition.cbClsExtra;
        copy->windowExtraBytes = definition.cbWndExtra;
        copy->instance = definition.hInstance;
        copy->icon = definition.hIcon;
        copy->cursor = definition.hCursor;
        copy->background = definition.hbrBackground;
        copy->menuName = definition.lpszMenuName;
        copy->className = definition.lpszClassName;
    }
    return 1;
}

WindowHandle createWindow(uint32_t exStyle, const char *className, const char *title,
                          uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height,
                          WindowHandle parent, void *menu, void *instance, void *createParam) {
    // WM_CREATE reaches the window procedure before this call returns, with createParam in the
    // lpCreateParams member of its CREATESTRUCT.
    return CreateWindowExA(exStyle, className, title, style, x, y, width, height,
                           static_cast<HWND>(parent), static_cast<HMENU>(menu),
                           static_cast<HINSTANCE>(instance), createParam);
}

int32_t destroyWindow(WindowHandle window) {
    // Fails when called from a thread other than the window's own; abandonWindow covers that case.
    return DestroyWindow(static_cast<HWND>(window)) ? 1 : 0;
}

int32_t isWindow(WindowHandle window) { return IsWindow(static_cast<HWND>(window)) ? 1 : 0; }

WindowResult defaultWindowProcedure(WindowHandle window, uint32_t message, WindowWParam wParam,
                                    WindowLParam lParam) {
    return DefWindowProcA(static_cast<HWND>(window), message, wParam, lParam);
}

void abandonWindow(WindowHandle window) {
    HWND handle = static_cast<HWND>(window);
    // Replaces the procedure of this window; the next call does so for windows the class creates
    // later. Both come before the post, so that WM_CLOSE is handled by DefWindowProcA, which
    // destroys the window on its own thread.
    SetWindowLongPtrA(handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcA));
    SetClassLongPtrA(handle, GCLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcA));
    // Posted, not sent: the call returns at once and does not wait for the other thread to pump
    // its queue.
    PostMessageA(handle, WM_CLOSE, 0, 0);
}

int32_t registerHotKey(WindowHandle window, int32_t id, uint32_t modifiers, uint32_t keyCode) {
    // The system refuses a combination that is already registered elsewhere, and a window that
    // belongs to another thread.
    return RegisterHotKey(static_cast<HWND>(window), id, modifiers, keyCode) ? 1 : 0;
}

int32_t unregisterHotKey(WindowHandle window, int32_t id) {
    return UnregisterHotKey(static_cast<HWND>(window), id) ? 1 : 0;
}

int32_t postMessage(WindowHandle window, uint32_t message, WindowWParam wParam,
                    WindowLParam lParam) {
    return PostMessageA(static_cast<HWND>(window), message, wParam, lParam) ? 1 : 0;
}

int32_t pumpMessages(uint32_t timeoutMs) {
    int32_t dispatched = 0;
    MSG message;
    for (;;) {
        // The null window filter takes messages for any window of the calling thread, as well as
        // those posted to the thread itself.
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageA(&message);
            ++dispatched;
        }
        // Once something has been dispatched the queue is only drained, not waited on again.
        if (dispatched > 0 || timeoutMs == 0) return dispatched;
        // With no handles to wait for, WAIT_OBJECT_0 means that input arrived. Any other answer, a
        // timeout or a failure, sets timeoutMs to 0, so the queue is checked one last time before
        // returning.
        const DWORD woken = MsgWaitForMultipleObjects(0, nullptr, FALSE, timeoutMs, QS_ALLINPUT);
        if (woken != WAIT_OBJECT_0) timeoutMs = 0;
    }
}

}  // namespace platform
