// The narrow set of operating-system services the module uses. win32/ wraps
// the real Windows services; posix/ stands in for them on Linux.
#pragma once

#include <cstdint>

namespace platform {

// Identifier of the calling thread, as the registry records slot owners.
uint32_t currentThreadId();

// Atomic increment and decrement of a lock word; both answer the new value.
int32_t interlockedIncrement(volatile int32_t *word);
int32_t interlockedDecrement(volatile int32_t *word);

}  // namespace platform
