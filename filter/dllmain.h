// The module's entry callback for loader events, and its attach count.
#pragma once

#include <cstdint>

#include "host/abi.h"

namespace filter {

// Loader event codes, as Windows numbers them.
constexpr uint32_t DLL_EVENT_PROCESS_DETACH = 0;
constexpr uint32_t DLL_EVENT_PROCESS_ATTACH = 1;
constexpr uint32_t DLL_EVENT_THREAD_ATTACH = 2;
constexpr uint32_t DLL_EVENT_THREAD_DETACH = 3;

// Process attachments not yet detached.
extern int32_t attachCount;

// What DllMain does with an event; always 1.
int32_t handleLoaderEvent(uint32_t reason);

}  // namespace filter

#if defined(_WIN32)
#include <windows.h>
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
#else
extern "C" TNX_EXPORT int32_t DllMain(void *instance, uint32_t reason, void *reserved);
#endif
