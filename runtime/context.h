// Per-thread contexts: the caller's file callbacks, kept for the thread that
// adopted them, plus the thread's hot-key window.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/callbacks.h"

namespace runtime {

struct ThreadContext {
    OpenCallback openCallback;
    ReadCallback readCallback;
    WriteCallback writeCallback;
    SeekCallback seekCallback;
    CloseCallback closeCallback;
    uint32_t openUserData;
    uint32_t readUserData;
    uint32_t writeUserData;
    uint32_t seekUserData;
    uint32_t closeUserData;
    void *hotKeyWindow;
    int32_t hotKeyCode;
    uint32_t hotKeyModifiers;
    HotKeyCallback hotKeyCallback;
    uint32_t hotKeyUserValue;
    uint32_t threadToken;
};

// Copies the five callbacks and their user-data words of a host IoSettings
// record into the calling thread's context. Null keeps what the thread had.
// False when there were settings and no context could be made for them: the
// export must then stop, for a context made by a later file call would send
// the host's file names and handles to the kernel library's own file access.
bool adoptIoSettings(const uint8_t *settings);

// The calling thread's context, created on first use; defaultContext when
// none can be made.
ThreadContext *currentContext();

// 1 when the calling thread now has a context, 0 on failure.
int32_t contextCreate();

// Between the unload's release of every context and the next load, no
// context is made. On Linux the unload also runs at exit(), while other
// threads may still be inside an export: a context made again for one of
// them would hold the kernel library's own file access, not its host's.
void refuseNewContexts(bool refuse);
// The destructor of contextKey; only the registry runs it.
void contextDestroy(uint32_t context);

// Process-wide state, exposed for the lifecycle code and for tests.
extern volatile int32_t contextLock;
extern std::atomic<uint32_t> contextKey;
extern int32_t liveContextCount;
extern ThreadContext defaultContext;

}  // namespace runtime
