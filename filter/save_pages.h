// The multi-page half of a save (format codes 112 and 304): opening the CAT
// file, and placing the new page once it has been written at the end.
#pragma once

#include <cstdint>

#include "pages/page_index.h"

namespace filter {

// A CAT file open for a save, and what it takes to put an existing one back
// as it was when the save fails before any page has moved: its length and its
// first bytes, which a plain append rewrites before the page is written.
struct CatTarget {
    int32_t file = -1;
    int32_t oldLength = -1;  // -1: the save made the file (or replaced a foreign one)
    bool headerRewritten = false;
    uint8_t oldHeader[pages::CAT_HEADER_BYTES] = {};
};

// Opens (or creates) the CAT file for a save. On success target->file is the
// open file, positioned anywhere, and the answer is FLT_SUCCESS; otherwise no
// file is left open and the answer is the failure.
int32_t openMultiPageTarget(const char *fileName, const uint8_t *saveOptions, CatTarget *target);

// Runs after the rows went well, with the new page written at the end of the
// file from `pageStart` on: moves it where the options ask (unless the
// request's flags hold SAVE_APPEND_ONLY) and fixes the CAT size. Answers
// FLT_SUCCESS or the failure; the file stays open. *lowestWrite gets the
// lowest offset the placement wrote to or cut the file at (INT32_MAX for
// none): a failure leaves the old bytes as they were while it is at or past
// their end.
int32_t placeSavedPage(int32_t file, int32_t pageStart, const uint8_t *request, const uint8_t *saveOptions,
                       int32_t *lowestWrite);

// After a failed save that wrote nothing over the old bytes of an existing
// CAT file: cuts it back to its old length and puts back the header it had.
// A file the save made keeps what was written.
void restoreCatFile(const CatTarget &target);

}  // namespace filter
