// What tests may ask of the Linux window stand-in beyond the platform
// interface: a key press, and a look at its tables.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace platform {
namespace standin {

// Stands in for the user pressing a combination: when a window holds it, a
// WM_HOTKEY goes to the queue of the window's thread. 1 when held.
int32_t pressHotKey(uint32_t modifiers, uint32_t keyCode);

struct WindowInfo {
    uint32_t exStyle;
    uint32_t style;
    int32_t x, y, width, height;
    uint32_t ownerThread;
    void *instance;
    WindowHandle parent;
    void *menu;
    const char *title;  // null for none
};
// 1 and the window's details when it exists.
int32_t windowInfo(WindowHandle window, WindowInfo *info);

int32_t windowCount();
int32_t hotKeyCount();
// Messages waiting in any thread's queue.
int32_t queuedMessageCount();

}  // namespace standin
}  // namespace platform
