// Owner of one kernel-library block: released on every path by construction.
#pragma once

#include <cstdint>

#include "host/kernel.h"

namespace runtime {

template <class T = uint8_t>
class KernelBlock {
public:
    KernelBlock() = default;
    explicit KernelBlock(uint32_t bytes) : block_(static_cast<T *>(kernelAlloc(bytes))) {}
    ~KernelBlock() { reset(); }
    KernelBlock(const KernelBlock &) = delete;
    KernelBlock &operator=(const KernelBlock &) = delete;

    // Takes over a block that came from the kernel library.
    void adopt(T *block) {
        reset();
        block_ = block;
    }
    T *release() {
        T *block = block_;
        block_ = nullptr;
        return block;
    }
    void reset() {
        if (block_) kernelFree(block_);
        block_ = nullptr;
    }
    T *get() const { return block_; }
    explicit operator bool() const { return block_ != nullptr; }

private:
    T *block_ = nullptr;
};

}  // namespace runtime
