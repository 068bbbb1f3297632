// What every driver call shares: the descriptor, the handler and its private
// state, released when the session ends.
#pragma once

#include <cstdint>
#include <cstring>

#include "filter/protocol.h"
#include "host/kernel.h"
#include "host/status.h"

namespace filter {

class HandlerSession {
public:
    explicit HandlerSession(FormatHandler handler) : handler_(handler) {
        std::memset(&descriptor_, 0, sizeof descriptor_);
    }
    ~HandlerSession() {
        if (descriptor_.privateState) kernelFree(descriptor_.privateState);
    }
    HandlerSession(const HandlerSession &) = delete;
    HandlerSession &operator=(const HandlerSession &) = delete;

    FormatDescriptor &descriptor() { return descriptor_; }

    int32_t send(int32_t message, int32_t file, void *argument) {
        return handler_(&driverContext_, message, file, argument);
    }
    int32_t send(int32_t message, int32_t file) { return send(message, file, &descriptor_); }

    // Asks the handler for the size of its private state (message 1 or 2)
    // and allocates it; the block is not cleared.
    int32_t allocatePrivateState(int32_t sizeMessage) {
        const int32_t answer = send(sizeMessage, 0, &descriptor_.privateStateSize);
        if (answer != FLT_SUCCESS) return answer;
        if (descriptor_.privateStateSize != 0) {
            descriptor_.privateState = kernelAlloc(static_cast<uint32_t>(descriptor_.privateStateSize));
            if (!descriptor_.privateState) return FLT_ERR_NO_MEMORY;
        }
        return FLT_SUCCESS;
    }

private:
    FormatHandler handler_;
    FormatDescriptor descriptor_;
    uint32_t driverContext_ = 0;
};

}  // namespace filter
