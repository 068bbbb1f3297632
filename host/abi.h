// The binary interface every host, kernel library and callback shares.
#pragma once

#include <cstdint>

// Host records carry 32-bit pointers at fixed byte offsets: the module only
// exists as a 32-bit program.
static_assert(sizeof(void *) == 4, "tarnix is built for 32-bit x86 only");
static_assert(sizeof(int32_t) == 4 && sizeof(uint32_t) == 4, "32-bit words expected");

// One calling convention for the exports, the host callbacks and the kernel
// operations. Every function-pointer type carries it: a cast between two
// conventions compiles silently and corrupts the stack.
#if defined(_WIN32)
#define TNX_CALL __stdcall
#define TNX_EXPORT
#else
#define TNX_CALL
#define TNX_EXPORT __attribute__((visibility("default")))
#endif
