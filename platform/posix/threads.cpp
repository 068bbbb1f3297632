// Thread identity and interlocked operations on Linux.
#include "platform/platform.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// gettid is a system call, and every redirected file call asks for the id
// through the registry, so each thread keeps its own after the first ask. A
// plain POD with no destructor: a thread_local object with one would keep
// the module from being unloaded. 0 is never a thread id on Linux.
__thread uint32_t cachedThreadId;
volatile int32_t forkHookSet;

// A forked child runs on a new thread id but inherits the forking thread's
// copy; forget it there. glibc drops the hook when the module is unloaded.
void forgetThreadIdInChild() { cachedThreadId = 0; }

}  // namespace

uint32_t currentThreadId() {
    uint32_t id = cachedThreadId;
    if (id != 0) return id;
    if (__atomic_exchange_n(&forkHookSet, 1, __ATOMIC_ACQ_REL) == 0)
        pthread_atfork(nullptr, nullptr, forgetThreadIdInChild);
    id = static_cast<uint32_t>(syscall(SYS_gettid));
    cachedThreadId = id;
    return id;
}

int32_t interlockedIncrement(volatile int32_t *word) {
    return __atomic_add_fetch(word, 1, __ATOMIC_SEQ_CST);
}

int32_t interlockedDecrement(volatile int32_t *word) {
    return __atomic_sub_fetch(word, 1, __ATOMIC_SEQ_CST);
}

}  // namespace platform
