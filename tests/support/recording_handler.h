// A format handler that logs every message a driver sends, forwards it to a
// real handler, and can replace the answer of chosen messages.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "filter/protocol.h"

namespace testing_support {

class RecordingHandler {
public:
    explicit RecordingHandler(filter::FormatHandler inner);
    ~RecordingHandler();
    RecordingHandler(const RecordingHandler &) = delete;
    RecordingHandler &operator=(const RecordingHandler &) = delete;

    // The function to hand to a driver; it routes to the active recorder.
    static int32_t handler(void *driverContext, int32_t message, int32_t file, void *argument);

    // Answer `status` to `message` instead of forwarding it.
    void answer(int32_t message, int32_t status) { overrides_[message] = status; }

    std::vector<int32_t> messages;
    std::vector<int32_t> files;  // the file argument of each message

private:
    filter::FormatHandler inner_;
    std::map<int32_t, int32_t> overrides_;
    RecordingHandler *previous_;
};

}  // namespace testing_support
