/*
 * Maps a status number from the module to a fixed English sentence that can be shown to the user,
 * through a single switch with no state.
 */
#include "tools/status_text.h"

#include "host/status.h"

namespace tool {

// Works for any value and returns the text by value, so the caller owns it. The listed sentences
// are constant; only the fallback builds its text from the number.
std::string statusSentence(int32_t status) {
    switch (status) {
    case FLT_SUCCESS: return "The operation succeeded.";
    // Zero is a case of its own, distinct from FLT_SUCCESS, so callers must not take 0 for
    // success.
    case 0: return "No page was found in the file.";
    case FLT_ERR_NO_MEMORY: return "There was not enough memory for the picture.";
    case FLT_ERR_BUFFER_ALLOC: return "There was not enough memory for a working buffer.";
    case FLT_ERR_SEEK: return "A position in the file could not be reached: the file may be damaged or cut short.";
    case FLT_ERR_WRITE: return "The picture could not be written completely: the disk may be full.";
    case FLT_ERR_READ: return "The file could not be read: it is cut short or unreadable.";
    case FLT_ERR_NO_FILE_NAME: return "No file name was given.";
    case FLT_ERR_BAD_FORMAT: return "The file is not an IFF ILBM picture, or its structure is damaged.";
    case FLT_ERR_OPEN_READ: return "The file could not be opened for reading.";
    case FLT_ERR_TOO_LARGE: return "The picture is too large for this module.";
    case FLT_ERR_OPEN_WRITE: return "The file could not be opened or created for writing.";
    case FLT_ERR_NO_DATA: return "The compressed picture data ends before a row begins: the file is cut short.";
    // One code stands for several unsupported kinds, so the sentence has to name them all.
    case FLT_ERR_UNSUPPORTED:
        return "This kind of IFF file is not supported (a LIST file, a page of 16 planes, or a colour map "
               "on more than 8 planes).";
    case FLT_ERR_BITS_PER_PIXEL: return "Only pictures of 1 to 8 or 24 bits per pixel can be written.";
    case FLT_ERR_BAD_COMPRESSION:
        return "The compressed picture data ends in the middle of a row: the file is damaged or cut short.";
    case FLT_ERR_NO_PAGES: return "The multi-page file holds no ILBM picture.";
    case FLT_ERR_PAGE_RANGE: return "There is no such page in the file.";
    case FLT_ERR_LAST_PAGE: return "The only page of a file cannot be deleted.";
    case FLT_ERR_HOTKEY_REMOVE: return "The hot-key window could not be removed.";
    case FLT_ERR_HOTKEY_CREATE: return "The hot-key window could not be created.";
    // Also catches a code newly added to the header until it gets a case here; the number in the
    // sentence then identifies it.
    default: return "The module answered an unknown status code (" + std::to_string(status) + ").";
    }
}

}  // namespace tool
