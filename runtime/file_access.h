// File access for drivers and handlers: every call goes to the calling
// thread's callbacks. An absent callback is never called: open, read, write
// and seek then answer -1 (failure), close answers 0.
#pragma once

#include <cstdint>

#include "host/callbacks.h"
#include "host/status.h"

namespace runtime {

int32_t fltOpen(const char *fileName, int32_t flags, int32_t permission);
int32_t fltRead(int32_t file, void *buffer, int32_t count);
int32_t fltWrite(int32_t file, const void *buffer, int32_t count);
int32_t fltSeek(int32_t file, int32_t offset, int32_t origin);
int32_t fltClose(int32_t file);

// The same calls answering a status, for the writers of files: a seek that
// must land exactly where asked, a write that must take every byte, and a
// zero-byte write, which ends the file at the current position.
inline int32_t seekTo(int32_t file, int32_t position) {
    return fltSeek(file, position, SEEK_FROM_START) == position ? FLT_SUCCESS : FLT_ERR_SEEK;
}

// Reads until `count` bytes are in or the file ends: a host may hand a file
// out in pieces, so a short read is not the end of it. Answers the bytes
// read, or -1 when a read fails.
inline int32_t readUpTo(int32_t file, void *bytes, int32_t count) {
    auto *at = static_cast<uint8_t *>(bytes);
    int32_t total = 0;
    while (total < count) {
        const int32_t got = fltRead(file, at + total, count - total);
        if (got < 0 || got > count - total) return -1;
        if (got == 0) break;
        total += got;
    }
    return total;
}

// A read that must fill its buffer; the file's end or a failure first is
// FLT_ERR_READ.
inline int32_t readAll(int32_t file, void *bytes, int32_t count) {
    return readUpTo(file, bytes, count) == count ? FLT_SUCCESS : FLT_ERR_READ;
}

inline int32_t writeAll(int32_t file, const void *bytes, int32_t count) {
    return fltWrite(file, bytes, count) == count ? FLT_SUCCESS : FLT_ERR_WRITE;
}

inline int32_t truncateHere(int32_t file) { return fltWrite(file, "", 0) == 0 ? FLT_SUCCESS : FLT_ERR_WRITE; }

}  // namespace runtime
