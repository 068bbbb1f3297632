/*
 * Forwards each file operation to the matching callback in the calling thread's context, adding
 * that callback's own user-data word and returning its answer unchanged.
 */
#include "runtime/file_access.h"

#include "runtime/context.h"

namespace runtime {

// The context is resolved afresh on every call and no lock is held while the
// host's callback runs.

int32_t fltOpen(const char *fileName, int32_t flags, int32_t permission) {
    // Needs no null check: currentContext falls back to defaultContext.
    const ThreadContext *c = currentContext();
    return c->openCallback ? c->openCallback(fileName, flags, permission, c->openUserData) : -1;
}

int32_t fltRead(int32_t file, void *buffer, int32_t count) {
    const ThreadContext *c = currentContext();
    // May be short: readUpTo, wanting 1024 and given 700, asks again for 324.
    return c->readCallback ? c->readCallback(file, buffer, count, c->readUserData) : -1;
}

int32_t fltWrite(int32_t file, const void *buffer, int32_t count) {
    const ThreadContext *c = currentContext();
    // A zero count must reach the host too, as truncateHere cuts the file with it.
    return c->writeCallback ? c->writeCallback(file, buffer, count, c->writeUserData) : -1;
}

int32_t fltSeek(int32_t file, int32_t offset, int32_t origin) {
    const ThreadContext *c = currentContext();
    return c->seekCallback ? c->seekCallback(file, offset, origin, c->seekUserData) : -1;
}

int32_t fltClose(int32_t file) {
    const ThreadContext *c = currentContext();
    return c->closeCallback ? c->closeCallback(file, c->closeUserData) : 0;
}

}  // namespace runtime
