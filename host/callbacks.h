// Host callback types. Every one carries the module's calling convention.
#pragma once

#include <cstdint>

#include "host/abi.h"

// File access. Each callback gets the operation's arguments and then the
// user-data word of its own kind.
typedef int32_t(TNX_CALL *OpenCallback)(const char *fileName, int32_t flags, int32_t permission,
                                        uint32_t userData);
typedef int32_t(TNX_CALL *ReadCallback)(int32_t file, void *buffer, int32_t count,
                                        uint32_t userData);
typedef int32_t(TNX_CALL *WriteCallback)(int32_t file, const void *buffer, int32_t count,
                                         uint32_t userData);
typedef int32_t(TNX_CALL *SeekCallback)(int32_t file, int32_t offset, int32_t origin,
                                        uint32_t userData);
typedef int32_t(TNX_CALL *CloseCallback)(int32_t file, uint32_t userData);

// Open flags and permissions, as the C runtime's low-level open has them.
constexpr int32_t OPEN_READ_ONLY = 0x0;
constexpr int32_t OPEN_READ_WRITE = 0x2;
constexpr int32_t OPEN_CREATE = 0x100;
constexpr int32_t OPEN_TRUNCATE = 0x200;
constexpr int32_t PERMIT_READ = 0x100;
constexpr int32_t PERMIT_WRITE = 0x80;

// Seek origins.
constexpr int32_t SEEK_FROM_START = 0;
constexpr int32_t SEEK_FROM_CURRENT = 1;
constexpr int32_t SEEK_FROM_END = 2;

// Loading: one decoded row. Flags are 3, plus 4 on the first row, plus 8 on
// the last. The row belongs to the module and is reused.
typedef int32_t(TNX_CALL *RowCallback)(uint32_t callbackContext, void *bitmap, uint8_t *row,
                                       int32_t flags, int32_t rowIndex, int32_t rowCount,
                                       uint32_t callbackUserData);

// The two row buffers a driver lends to the handler and, on save, to the host
// (which sets hostRow in its preparation callback).
struct RowBuffers {
    uint8_t *hostRow;
    uint8_t *planeBuffer;
};
static_assert(sizeof(RowBuffers) == 8, "RowBuffers is two 32-bit pointers");

// Saving.
typedef int32_t(TNX_CALL *PrepareCallback)(void *bitmap, uint32_t *hostState, int32_t bitsPerPixel,
                                           uint32_t *saveFlags, RowBuffers *rowBuffers,
                                           int32_t rowsPerCall, uint32_t hostArg1,
                                           uint32_t hostArg2, uint32_t *palette);
typedef int32_t(TNX_CALL *GetRowCallback)(void *bitmap, uint32_t hostState, uint8_t *hostRow,
                                          int32_t rowIndex, int32_t rowsPerCall, uint32_t saveFlags,
                                          uint32_t hostArg1, uint32_t hostArg2, uint32_t palette);
typedef int32_t(TNX_CALL *FinishCallback)(void *bitmap, uint32_t *hostState, uint32_t *saveFlags,
                                          RowBuffers *rowBuffers, uint32_t *palette);

// Global hot key: 1 keeps the hot key, anything else ends it.
typedef int32_t(TNX_CALL *HotKeyCallback)(int32_t keyCode, uint32_t modifiers, uint32_t userValue);
