// A thread's global hot key: a hidden window of the thread's own, for which
// the combination is registered, and whose procedure calls the caller back on
// each press. The window and the settings live in the thread's context.
#pragma once

#include <cstdint>

#include "host/callbacks.h"
#include "platform/platform.h"
#include "runtime/context.h"

namespace runtime {

constexpr char HOT_KEY_CLASS_NAME[] = "VexaGlobalHotKeyClass";
// The identifier the hot key is registered under for its window.
constexpr int32_t HOT_KEY_ID = 555;

// A nonzero keyCode with a callback sets the calling thread's hot key (1, or
// FLT_ERR_HOTKEY_CREATE); anything else clears it.
int32_t setGlobalHotKey(int32_t keyCode, uint32_t modifiers, HotKeyCallback callback,
                        uint32_t userValue);
// Unregisters the hot key and destroys the window of the context: 1, or
// FLT_ERR_HOTKEY_REMOVE when there is no window or the hot key was not held.
int32_t removeHotKeyWindow(ThreadContext *context);

platform::WindowResult PLATFORM_CALL hotKeyWindowProc(platform::WindowHandle window,
                                                      uint32_t message,
                                                      platform::WindowWParam wParam,
                                                      platform::WindowLParam lParam);

// The window class, under the main executable's instance. The context
// lifecycle registers it with the first live context and drops it with the
// last.
int32_t registerHotKeyClass();
void unregisterHotKeyClass();

}  // namespace runtime
