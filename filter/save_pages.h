// The multi-page half of a save (format codes 112 and 304): opening the CAT
// file, and placing the new page once it has been written at the end.
#pragma once

#include <cstdint>

namespace filter {

// Opens (or creates) the CAT file for a save. On success *file is the open
// file, positioned anywhere, and the answer is FLT_SUCCESS; otherwise no file
// is left open and the answer is the failure.
int32_t openMultiPageTarget(const char *fileName, const uint8_t *saveOptions, int32_t *file);

// Runs after the rows went well: moves the new last page where the options
// ask (unless the request's flags hold SAVE_APPEND_ONLY) and fixes the CAT
// size. Answers FLT_SUCCESS or the failure; the file stays open.
int32_t placeSavedPage(int32_t file, const uint8_t *request, const uint8_t *saveOptions);

}  // namespace filter
