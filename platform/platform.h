// The narrow set of operating-system services the module uses. win32/ wraps
// the real Windows services; posix/ stands in for them on Linux.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define PLATFORM_CALL __stdcall
#else
#define PLATFORM_CALL
#endif

namespace platform {

// Identifier of the calling thread, as the registry records slot owners.
uint32_t currentThreadId();

// Atomic increment and decrement of a lock word; both answer the new value.
int32_t interlockedIncrement(volatile int32_t *word);
int32_t interlockedDecrement(volatile int32_t *word);

// ---- Loader events ----
// Windows delivers them to DllMain itself. On Linux the module's ELF
// constructor and destructor bracket these two calls, and a thread that has
// been armed reports its end through `threadEnded`, on the ending thread.
typedef void (*ThreadEndHook)();
void startThreadEvents(ThreadEndHook threadEnded);
// Stops the reports before the module's code goes away, so that no thread
// that ends later calls into it.
void stopThreadEvents();
// Asks for a report when the calling thread ends; cheap when already asked.
void armThreadEnd();

// ---- Windows, classes and hot keys ----
// The types have the widths and conventions of the Windows ones (HWND, WPARAM,
// LPARAM, LRESULT on 32-bit x86), so a window procedure is a real WNDPROC.
typedef void *WindowHandle;
typedef unsigned int WindowWParam;
typedef long WindowLParam;
typedef long WindowResult;
typedef WindowResult(PLATFORM_CALL *WindowProcedure)(WindowHandle window, uint32_t message,
                                                     WindowWParam wParam, WindowLParam lParam);

constexpr uint32_t MSG_CREATE = 0x0001;   // WM_CREATE
constexpr uint32_t MSG_DESTROY = 0x0002;  // WM_DESTROY
constexpr uint32_t MSG_CLOSE = 0x0010;    // WM_CLOSE
constexpr uint32_t MSG_HOTKEY = 0x0312;   // WM_HOTKEY
constexpr uint32_t EXSTYLE_TOPMOST = 0x00000008;  // WS_EX_TOPMOST
constexpr uint32_t STYLE_POPUP = 0x80000000;      // WS_POPUP
constexpr uint32_t HOTKEY_MOD_ALT = 0x1;
constexpr uint32_t HOTKEY_MOD_CONTROL = 0x2;
constexpr uint32_t HOTKEY_MOD_SHIFT = 0x4;
constexpr uint32_t HOTKEY_MOD_WIN = 0x8;

// WNDCLASSA, field for field.
struct WindowClass {
    uint32_t style;
    WindowProcedure procedure;
    int32_t classExtraBytes;
    int32_t windowExtraBytes;
    void *instance;
    void *icon;
    void *cursor;
    void *background;
    const char *menuName;
    const char *className;
};

// GetModuleHandleA(NULL): the main executable, not this module.
void *mainInstance();
// RegisterClassA: nonzero when accepted. UnregisterClassA: nonzero on success.
uint32_t registerClass(const WindowClass &windowClass);
int32_t unregisterClass(const char *className, void *instance);
// CreateWindowExA; null on failure. The window belongs to the calling thread.
WindowHandle createWindow(uint32_t exStyle, const char *className, const char *title,
                          uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height,
                          WindowHandle parent, void *menu, void *instance, void *createParam);
int32_t destroyWindow(WindowHandle window);
int32_t isWindow(WindowHandle window);
WindowResult defaultWindowProcedure(WindowHandle window, uint32_t message, WindowWParam wParam,
                                    WindowLParam lParam);
// Hands a window of another thread, and its class, over to default
// processing and asks the window's own thread to close it: nobody else may
// destroy it, and neither may call into code that is about to unload.
void abandonWindow(WindowHandle window);
int32_t registerHotKey(WindowHandle window, int32_t id, uint32_t modifiers, uint32_t keyCode);
int32_t unregisterHotKey(WindowHandle window, int32_t id);

// ---- For tests: the calling thread's message queue ----
int32_t postMessage(WindowHandle window, uint32_t message, WindowWParam wParam,
                    WindowLParam lParam);
// Dispatches the calling thread's queued messages, waiting up to timeoutMs
// for the first one; answers how many were dispatched.
int32_t pumpMessages(uint32_t timeoutMs);
// Whether a class of that name is registered under the instance; when it is
// and `copy` is given, the class as registered.
int32_t classRegistered(const char *className, void *instance, WindowClass *copy);

}  // namespace platform
