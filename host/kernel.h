// The host's kernel library (KORVEL.DLL). The module takes all its memory
// from here; on Windows these are imported by ordinal only.
#pragma once

#include <cstdint>

#include "host/abi.h"

#if defined(KORVEL_BUILDING) && !defined(_WIN32)
#define KORVEL_API __attribute__((visibility("default")))
#else
#define KORVEL_API
#endif

extern "C" {
KORVEL_API void *TNX_CALL kernelAlloc(uint32_t size);                      // 282; not initialised
KORVEL_API void *TNX_CALL kernelAllocZeroed(uint32_t size, uint32_t count); // 285; zero-filled
KORVEL_API void TNX_CALL kernelFree(void *block);                           // 283
// 162: 2^bits entries of blue, green, red, 0; the caller frees it.
KORVEL_API void *TNX_CALL kernelDefaultPalette(int32_t bitsPerPixel);
// 126: the bitmap keeps its own copy.
KORVEL_API int32_t TNX_CALL kernelSetBitmapPalette(void *bitmap, const void *palette,
                                                   int32_t entryCount);
// 221: rearranges the bitmap's rows so that its row-order word becomes rowOrder.
KORVEL_API int32_t TNX_CALL kernelReorientBitmap(void *reserved, void *bitmap, uint32_t firstWord,
                                                 int32_t rowOrder);
KORVEL_API int32_t TNX_CALL kernelInit(void);                          // 327
KORVEL_API uint32_t TNX_CALL kernelThreadToken(void);                  // 98
KORVEL_API int32_t TNX_CALL kernelApplyThreadToken(uint32_t token);    // 97
// Default file callbacks (181, 182, 185, 184, 176).
KORVEL_API int32_t TNX_CALL kernelFileOpen(const char *fileName, int32_t flags, int32_t permission,
                                           uint32_t userData);
KORVEL_API int32_t TNX_CALL kernelFileRead(int32_t file, void *buffer, int32_t count,
                                           uint32_t userData);
KORVEL_API int32_t TNX_CALL kernelFileWrite(int32_t file, const void *buffer, int32_t count,
                                            uint32_t userData);
KORVEL_API int32_t TNX_CALL kernelFileSeek(int32_t file, int32_t offset, int32_t origin,
                                           uint32_t userData);
KORVEL_API int32_t TNX_CALL kernelFileClose(int32_t file, uint32_t userData);
}
