/*
 * Routes a driver's messages through the newest living recorder. A plain function pointer carries
 * no instance, so a global holds it; recorders nest and must be destroyed in reverse order.
 */
#include "tests/support/recording_handler.h"

namespace testing_support {

namespace {
RecordingHandler *active = nullptr;
}

RecordingHandler::RecordingHandler(filter::FormatHandler inner) : inner_(inner), previous_(active) {
    active = this;
}

RecordingHandler::~RecordingHandler() { active = previous_; }

int32_t RecordingHandler::handler(void *driverContext, int32_t message, int32_t file, void *argument) {
    RecordingHandler *self = active;
    self->messages.push_back(message);
    self->files.push_back(file);
    auto it = self->overrides_.find(message);
    // Overridden messages are logged but do not reach the inner handler.
    if (it != self->overrides_.end()) return it->second;
    return self->inner_(driverContext, message, file, argument);
}

}  // namespace testing_support
