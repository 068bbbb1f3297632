// Process-wide spin locks on a 32-bit lock word.
//
// Acquire: increment; a result of 1 means the lock is ours, anything else
// means somebody holds it, so undo and try again. Not re-entrant.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace runtime {

inline void spinAcquire(volatile int32_t &word) {
    while (platform::interlockedIncrement(&word) != 1) {
        platform::interlockedDecrement(&word);
#if defined(__i386__) || defined(__x86_64__)
        __builtin_ia32_pause();
#endif
    }
}

inline void spinRelease(volatile int32_t &word) { platform::interlockedDecrement(&word); }

class SpinGuard {
public:
    explicit SpinGuard(volatile int32_t &word) : word_(word) { spinAcquire(word_); }
    ~SpinGuard() { spinRelease(word_); }
    SpinGuard(const SpinGuard &) = delete;
    SpinGuard &operator=(const SpinGuard &) = delete;

private:
    volatile int32_t &word_;
};

}  // namespace runtime
