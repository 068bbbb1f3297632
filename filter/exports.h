// Declarations of the module's entry points, for hosts linked against it and
// for the tests.
#pragma once

#include <cstdint>

#include "host/abi.h"

extern "C" {
int32_t TNX_CALL fltInfo(void *request);
int32_t TNX_CALL fltLoad(void *request);
int32_t TNX_CALL fltSave(void *request);
int32_t TNX_CALL fltDeletePage(void *request);
}
