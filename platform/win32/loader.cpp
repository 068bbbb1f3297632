// The Windows loader reports thread and process events to DllMain itself.
#include "platform/platform.h"

namespace platform {

void startThreadEvents(ThreadEndHook) {}
void stopThreadEvents() {}
void armThreadEnd() {}

}  // namespace platform
