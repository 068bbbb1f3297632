// File access for drivers and handlers: every call goes to the calling
// thread's callbacks. An absent callback is never called: open, read, write
// and seek then answer -1 (failure), close answers 0.
#pragma once

#include <cstdint>

namespace runtime {

int32_t fltOpen(const char *fileName, int32_t flags, int32_t permission);
int32_t fltRead(int32_t file, void *buffer, int32_t count);
int32_t fltWrite(int32_t file, const void *buffer, int32_t count);
int32_t fltSeek(int32_t file, int32_t offset, int32_t origin);
int32_t fltClose(int32_t file);

}  // namespace runtime
