// Host records: packed little-endian 32-bit words at fixed byte offsets.
//
// Some offsets are not multiples of 4 (SaveRequest::prepareCallback is 1694),
// so records are never cast to structs; every field goes through load32/store32.
#pragma once

#include <cstdint>
#include <cstring>

#include "host/abi.h"

namespace host {

inline uint32_t load32(const void *record, uint32_t offset) {
    uint8_t b[4];
    std::memcpy(b, static_cast<const uint8_t *>(record) + offset, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

inline void store32(void *record, uint32_t offset, uint32_t value) {
    const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                          uint8_t(value >> 24)};
    std::memcpy(static_cast<uint8_t *>(record) + offset, b, 4);
}

// A word that holds a pointer (data or function) of the 32-bit address space.
template <class T>
inline T loadPointer(const void *record, uint32_t offset) {
    static_assert(sizeof(T) == 4, "pointer words are 32-bit");
    const uint32_t word = load32(record, offset);
    T value;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

template <class T>
inline void storePointer(void *record, uint32_t offset, T pointer) {
    static_assert(sizeof(T) == 4, "pointer words are 32-bit");
    uint32_t word;
    std::memcpy(&word, &pointer, sizeof word);
    store32(record, offset, word);
}

inline uint32_t pointerWord(const void *pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// Field offsets, one namespace per record. `size` is the smallest record that
// holds every field the module touches; the host's records may be larger.
namespace IoSettings {
constexpr uint32_t openCallback = 4, readCallback = 8, writeCallback = 12, seekCallback = 16,
                   closeCallback = 20;
constexpr uint32_t openUserData = 24, readUserData = 28, writeUserData = 32, seekUserData = 36,
                   closeUserData = 40;
constexpr uint32_t threadToken = 388;
constexpr uint32_t size = 392;
}  // namespace IoSettings

namespace InfoRequest {
constexpr uint32_t fileHandle = 4, fileInfo = 8, ioSettings = 60, pageOptions = 636;
constexpr uint32_t size = 640;
}  // namespace InfoRequest

namespace PageOptions {
constexpr uint32_t pageNumber = 20;
constexpr uint32_t size = 24;
}  // namespace PageOptions

namespace FileInfoRecord {
constexpr uint32_t formatCode = 4, width = 24, height = 28, bitsPerPixel = 32, imageSize = 40,
                   compressionName = 44, rowOrder = 64, colorOrder = 68, pageNumber = 72,
                   pageCount = 76;
constexpr uint32_t compressionNameBytes = 20;
constexpr uint32_t size = 80;
}  // namespace FileInfoRecord

namespace LoadRequest {
constexpr uint32_t fileName = 0, bitmap = 4, rowCallback = 12, callbackUserData = 16,
                   callbackContext = 88, ioSettings = 1748, pageOptions = 1820;
constexpr uint32_t size = 1824;
}  // namespace LoadRequest

namespace HostBitmap {
constexpr uint32_t firstWord = 0, width = 12, height = 16, bitsPerPixel = 20, rowOrder = 48,
                   colorOrder = 52;
constexpr uint32_t size = 56;
}  // namespace HostBitmap

namespace SaveRequest {
constexpr uint32_t fileName = 0, bitmap = 4, bitsPerPixel = 8, formatCode = 12, flags = 16,
                   hostArg1 = 20, hostArg2 = 24, prepareCallback = 1694, finishCallback = 1698,
                   getRowCallback = 1702, ioSettings = 1918, options = 2444;
constexpr uint32_t size = 2448;
}  // namespace SaveRequest

namespace SaveOptions {
constexpr uint32_t flags = 12, pageNumber = 20;
constexpr uint32_t size = 24;
}  // namespace SaveOptions

namespace DeletePageRequest {
constexpr uint32_t fileName = 0, pageNumber = 4, ioSettings = 1658;
constexpr uint32_t size = 1662;
}  // namespace DeletePageRequest

namespace SavePalette {
constexpr uint32_t entries = 8;  // entry i at 8 + 4 * i: blue, green, red, unused
}  // namespace SavePalette

// Option bits of a save.
constexpr uint32_t SAVE_APPEND_ONLY = 0x4;     // SaveRequest::flags
constexpr uint32_t SAVE_PAGE_REPLACE = 0x400;  // SaveOptions::flags
constexpr uint32_t SAVE_PAGE_INSERT = 0x800;   // SaveOptions::flags
constexpr uint32_t SAVE_FLAG_24_BIT = 0x1000;  // added for 24-bit saves

}  // namespace host
