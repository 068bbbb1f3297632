// Thread-end reports on Linux. A pthread key whose destructor runs on every
// armed thread as it ends stands in for the loader's thread detach. The key is
// deleted before the module unloads, so no ending thread runs a destructor
// that points into unloaded code. C++ thread_local objects with destructors
// would make glibc refuse to unload the library, hence the bare key.
#include "platform/platform.h"

#include <pthread.h>

#include <atomic>

namespace platform {
namespace {

pthread_key_t threadEndKey;
std::atomic<bool> keyLive{false};
std::atomic<ThreadEndHook> endHook{nullptr};

void onThreadEnd(void *) {
    ThreadEndHook hook = endHook.load();
    if (hook) hook();
}

}  // namespace

void startThreadEvents(ThreadEndHook threadEnded) {
    endHook.store(threadEnded);
    if (!keyLive.load() && pthread_key_create(&threadEndKey, onThreadEnd) == 0) keyLive.store(true);
}

void stopThreadEvents() {
    if (keyLive.exchange(false)) pthread_key_delete(threadEndKey);
    endHook.store(nullptr);
}

void armThreadEnd() {
    if (!keyLive.load()) return;
    // Any non-null value makes the destructor run; the key's address will do.
    if (!pthread_getspecific(threadEndKey)) pthread_setspecific(threadEndKey, &threadEndKey);
}

}  // namespace platform
