// Status codes. 1 is success; failures are negative.
#pragma once

#include <cstdint>

// Results shared by the codecs and the fuzz targets as plain int32_t values; compare with
// FLT_SUCCESS, since a failure is nonzero too and would pass a bare truth test.
constexpr int32_t FLT_SUCCESS = 1;
constexpr int32_t FLT_ERR_NO_MEMORY = -1;
constexpr int32_t FLT_ERR_BUFFER_ALLOC = -3;
constexpr int32_t FLT_ERR_SEEK = -4;
constexpr int32_t FLT_ERR_WRITE = -5;
constexpr int32_t FLT_ERR_READ = -7;
constexpr int32_t FLT_ERR_NO_FILE_NAME = -8;
// From the ByteRun1 decoders this wins when both checks fail: control byte 5 with 4 row bytes left
// and no source behind it.
constexpr int32_t FLT_ERR_BAD_FORMAT = -9;
constexpr int32_t FLT_ERR_OPEN_READ = -10;
constexpr int32_t FLT_ERR_TOO_LARGE = -11;
constexpr int32_t FLT_ERR_OPEN_WRITE = -14;
constexpr int32_t FLT_ERR_NO_DATA = -15;
constexpr int32_t FLT_ERR_UNSUPPORTED = -16;
constexpr int32_t FLT_ERR_BITS_PER_PIXEL = -27;
constexpr int32_t FLT_ERR_BAD_COMPRESSION = -37;
constexpr int32_t FLT_ERR_NO_PAGES = -144;
constexpr int32_t FLT_ERR_PAGE_RANGE = -310;
constexpr int32_t FLT_ERR_LAST_PAGE = -311;
constexpr int32_t FLT_ERR_HOTKEY_REMOVE = -312;
constexpr int32_t FLT_ERR_HOTKEY_CREATE = -313;
