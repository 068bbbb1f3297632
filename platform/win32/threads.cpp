// Thread identity and interlocked operations on Windows.
#include "platform/platform.h"

#include <windows.h>

namespace platform {

uint32_t currentThreadId() { return GetCurrentThreadId(); }

int32_t interlockedIncrement(volatile int32_t *word) {
    return InterlockedIncrement(reinterpret_cast<volatile LONG *>(word));
}

int32_t interlockedDecrement(volatile int32_t *word) {
    return InterlockedDecrement(reinterpret_cast<volatile LONG *>(word));
}

}  // namespace platform
