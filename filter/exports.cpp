// The module's entry points: C linkage, one host record each. They bind the
// ILBM handlers to the generic drivers.
#include "filter/drivers.h"
#include "host/abi.h"
#include "ilbm/load_handler.h"
#include "ilbm/save_handler.h"

extern "C" {

TNX_EXPORT int32_t TNX_CALL fltInfo(void *request) {
    return filter::runInfo(static_cast<uint8_t *>(request), ilbm::ilbmLoadHandler);
}

TNX_EXPORT int32_t TNX_CALL fltLoad(void *request) {
    return filter::runLoad(static_cast<uint8_t *>(request), ilbm::ilbmLoadHandler);
}

TNX_EXPORT int32_t TNX_CALL fltSave(void *request) {
    return filter::runSave(static_cast<uint8_t *>(request), ilbm::ilbmSaveHandler);
}

TNX_EXPORT int32_t TNX_CALL fltDeletePage(void *request) {
    return filter::runDeletePage(static_cast<uint8_t *>(request));
}

}
