// Loader events. The module creates nothing when it is loaded: contexts come
// with a thread's first use. A thread's end releases its own context, and the
// last process detach releases every context and registry key that remain.
#include "filter/dllmain.h"

#include "platform/platform.h"
#include "runtime/context.h"
#include "runtime/registry.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace filter {

int32_t attachCount = 0;

int32_t handleLoaderEvent(uint32_t reason) {
    switch (reason) {
    case DLL_EVENT_PROCESS_DETACH:
        if (--attachCount == 0) {
            // First, so that no thread still inside an export gets a new
            // context between the release and the end.
            runtime::refuseNewContexts(true);
            runtime::registryRelease(1);
        }
        break;
    case DLL_EVENT_PROCESS_ATTACH:
        if (attachCount++ == 0) runtime::refuseNewContexts(false);
        break;
    case DLL_EVENT_THREAD_DETACH:
        runtime::registryRelease(0);
        break;
    default:
        break;
    }
    return 1;
}

}  // namespace filter

#if defined(_WIN32)

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    return filter::handleLoaderEvent(reason);
}

#else

extern "C" TNX_EXPORT int32_t DllMain(void *, uint32_t reason, void *) {
    return filter::handleLoaderEvent(reason);
}

namespace {

void threadEnded() { filter::handleLoaderEvent(filter::DLL_EVENT_THREAD_DETACH); }

// The ELF constructor and destructor run on dlopen and dlclose as well as at
// program start and exit, so they stand in for process attach and detach.
__attribute__((constructor)) void moduleLoaded() {
    platform::startThreadEvents(threadEnded);
    filter::handleLoaderEvent(filter::DLL_EVENT_PROCESS_ATTACH);
}

__attribute__((destructor)) void moduleUnloading() {
    filter::handleLoaderEvent(filter::DLL_EVENT_PROCESS_DETACH);
    platform::stopThreadEvents();
}

}  // namespace

#endif
