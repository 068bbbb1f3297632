// Inspection of the stand-in kernel library, for tests only. The module never
// includes this header.
#pragma once

#include <cstdint>

#include "host/abi.h"

#if !defined(_WIN32)
#define KORVEL_TESTING_API __attribute__((visibility("default")))
#else
#define KORVEL_TESTING_API
#endif

extern "C" {
// Blocks handed out and not yet freed (kernelAlloc, kernelAllocZeroed,
// kernelDefaultPalette).
KORVEL_TESTING_API int32_t korvelLiveBlocks(void);
// Allocations attempted since the library was loaded, failed ones included.
KORVEL_TESTING_API int32_t korvelAllocationCount(void);
// Make the n-th allocation from now (1 is the next one) answer null; 0 turns
// injection off. With `andAfter`, every later allocation fails too.
KORVEL_TESTING_API void korvelFailAllocation(int32_t n, int32_t andAfter);
// Fill kernelAlloc blocks with 0xA5 so that code relying on their contents
// shows up (on by default; off for valgrind, which tracks undefined bytes).
// Answers the setting it replaces.
KORVEL_TESTING_API int32_t korvelSetFillPattern(int32_t on);

// The palette the bitmap last received, or null; *count gets its entry count.
KORVEL_TESTING_API const uint8_t *korvelBitmapPalette(const void *bitmap, int32_t *count);
KORVEL_TESTING_API int32_t korvelPaletteCalls(void);
// The answer kernelSetBitmapPalette gives from now on (FLT_SUCCESS at start).
KORVEL_TESTING_API void korvelSetPaletteAnswer(int32_t answer);

struct KorvelReorientCall {
    const void *bitmap;
    uint32_t firstWord;
    int32_t rowOrder;
};
// Calls counted since the last reset; the first 64 are kept, and
// korvelReorientAt answers all zeros past them.
KORVEL_TESTING_API int32_t korvelReorientCount(void);
KORVEL_TESTING_API KorvelReorientCall korvelReorientAt(int32_t index);

KORVEL_TESTING_API int32_t korvelInitCount(void);
KORVEL_TESTING_API uint32_t korvelLastAppliedToken(void);
KORVEL_TESTING_API int32_t korvelAppliedTokenCount(void);

// Forget captured palettes, the palette and reorient calls, answer
// FLT_SUCCESS to palettes again, stop injection. Live blocks are not
// touched: they belong to whoever took them. The counts of allocations,
// inits and tokens, and the fill pattern, stay as they are.
KORVEL_TESTING_API void korvelReset(void);
}
