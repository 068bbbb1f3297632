// Thread identity and interlocked operations on Linux.
#include "platform/platform.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

uint32_t currentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

int32_t interlockedIncrement(volatile int32_t *word) {
    return __atomic_add_fetch(word, 1, __ATOMIC_SEQ_CST);
}

int32_t interlockedDecrement(volatile int32_t *word) {
    return __atomic_sub_fetch(word, 1, __ATOMIC_SEQ_CST);
}

}  // namespace platform
