// Placeholder while the module lifecycle is being written: every loader event
// is answered with success and changes nothing.
#include <cstdint>

#include "host/abi.h"

#if defined(_WIN32)
#include <windows.h>
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#else
extern "C" TNX_EXPORT int32_t DllMain(void *, uint32_t, void *) { return 1; }
#endif
