// The multi-page half of a save: the CAT file is opened (or made), the new
// page is written at its end by the save driver, and then moved where the
// options ask, in place, through a 1024-byte buffer.
#include "filter/save_pages.h"

#include "host/callbacks.h"
#include "host/records.h"
#include "host/status.h"
#include "pages/page_index.h"
#include "runtime/file_access.h"
#include "runtime/kernel_block.h"

namespace filter {

using runtime::fltSeek;
using runtime::readAll;
using runtime::seekTo;
using runtime::truncateHere;
using runtime::writeAll;

namespace {

struct PageOptions {
    uint32_t flags;
    int32_t pageNumber;
};

// A missing options record asks for nothing: the page is appended.
PageOptions readOptions(const uint8_t *saveOptions) {
    if (!saveOptions) return {0, 1};
    return {host::load32(saveOptions, host::SaveOptions::flags),
            int32_t(host::load32(saveOptions, host::SaveOptions::pageNumber))};
}

// The new page goes behind what the file holds. A member of odd size from
// another writer may lack its pad byte at the very end; the walk steps over
// that byte, so the file gets it before the page is written. *length is the
// file's length before that.
int32_t padToEven(int32_t file, int32_t *length) {
    *length = fltSeek(file, 0, SEEK_FROM_END);
    if (*length < 0) return FLT_ERR_SEEK;
    if ((*length & 1) == 0) return FLT_SUCCESS;
    const uint8_t zero = 0;
    return writeAll(file, &zero, 1);
}

// The last page found must be the one just written: it starts where the save
// began writing it (now `pageStart`) and ends the file. A damaged page in
// front of it whose size reaches over it would otherwise be taken for it,
// and the move would bury the new page inside that one.
int32_t findNewPage(int32_t file, int32_t pageStart, int32_t *start, int32_t *end) {
    const int32_t count = pages::findPage(file, -1, start, end);
    if (count < 1) return count;
    const int32_t length = fltSeek(file, 0, SEEK_FROM_END);
    if (length < 0) return FLT_ERR_SEEK;
    return *start == pageStart && length - 1 == *end ? count : FLT_ERR_BAD_FORMAT;
}

// The page copy's block, from the kernel library.
int32_t takeMoveBuffer(runtime::KernelBlock<uint8_t> &block) {
    block.adopt(static_cast<uint8_t *>(kernelAlloc(pages::MOVE_BLOCK)));
    return block ? FLT_SUCCESS : FLT_ERR_BUFFER_ALLOC;
}

// Moves the new last page, which begins at `pageStart`, in front of page
// `pageNumber`, through `buffer` (MOVE_BLOCK bytes), or through a block of
// its own when that is null.
int32_t insertPage(int32_t file, int32_t pageNumber, int32_t pageStart, uint8_t *buffer, int32_t *lowestWrite) {
    int32_t start = 0, end = 0;
    int32_t found = pages::findPage(file, pageNumber, &start, &end);
    if (found < 1) return found;
    int32_t newStart = 0, newEnd = 0;
    if ((found = findNewPage(file, pageStart, &newStart, &newEnd)) < 1) return found;
    // A number beyond the last old page names the new page itself.
    if (start == newStart) return FLT_SUCCESS;

    const int32_t size = newEnd - newStart + 1;
    if (size > INT32_MAX - (newEnd + 1)) return FLT_ERR_WRITE;  // the file could not hold a copy
    runtime::KernelBlock<uint8_t> own;
    int32_t status = FLT_SUCCESS;
    if (!buffer) {
        if ((status = takeMoveBuffer(own)) != FLT_SUCCESS) return status;
        buffer = own.get();
    }

    if ((status = pages::moveRegion(file, start, start + size, lowestWrite)) != FLT_SUCCESS) return status;
    // The page now lies `size` bytes further on; copy it into the gap.
    int32_t readAt = newStart + size, writeAt = start;
    for (int32_t remaining = size; remaining > 0;) {
        const int32_t k = remaining < pages::MOVE_BLOCK ? remaining : pages::MOVE_BLOCK;
        if ((status = seekTo(file, readAt)) != FLT_SUCCESS) return status;
        if ((status = readAll(file, buffer, k)) != FLT_SUCCESS) return status;
        if ((status = seekTo(file, writeAt)) != FLT_SUCCESS) return status;
        pages::noteWrite(lowestWrite, writeAt);
        if ((status = writeAll(file, buffer, k)) != FLT_SUCCESS) return status;
        remaining -= k;
        readAt += k;
        writeAt += k;
    }
    // Drop the page's old copy at the end.
    if ((status = seekTo(file, newStart + size)) != FLT_SUCCESS) return status;
    pages::noteWrite(lowestWrite, newStart + size);
    return truncateHere(file);
}

// Puts the new last page in the place of page `pageNumber`; a number of 0
// means page 1, one beyond the old pages or a negative one the last old page.
int32_t replacePage(int32_t file, int32_t pageNumber, int32_t pageStart, int32_t *lowestWrite) {
    int32_t newStart = 0, newEnd = 0;
    const int32_t count = findNewPage(file, pageStart, &newStart, &newEnd);
    if (count < 1) return count;
    if (count == 1) return FLT_SUCCESS;  // nothing to replace
    const int32_t target = uint32_t(pageNumber) < uint32_t(count) ? pageNumber : count - 1;

    int32_t start = 0, end = 0;
    const int32_t found = pages::findPage(file, target, &start, &end);
    if (found < 1) return found;
    // Where the removed page stood right in front of the new one, the new one
    // takes its place by the removal alone. Otherwise the insertion's block is
    // taken before anything moves, so that a shortage of memory leaves the
    // file as it was.
    const bool inPlace = newStart - 1 == end;
    runtime::KernelBlock<uint8_t> buffer;
    int32_t status = inPlace ? FLT_SUCCESS : takeMoveBuffer(buffer);
    if (status != FLT_SUCCESS) return status;
    status = pages::moveRegion(file, end + 1, start, lowestWrite);
    if (status != FLT_SUCCESS || inPlace) return status;
    return insertPage(file, pageNumber, pageStart - (end + 1 - start), buffer.get(), lowestWrite);
}

// Best effort, on a path that already has a failure to answer.
void putBackHeader(const CatTarget &target) {
    if (seekTo(target.file, 0) == FLT_SUCCESS) writeAll(target.file, target.oldHeader, pages::CAT_HEADER_BYTES);
}

}  // namespace

int32_t openMultiPageTarget(const char *fileName, const uint8_t *saveOptions, CatTarget *target) {
    const PageOptions options = readOptions(saveOptions);
    const bool appending =
        (options.flags & (host::SAVE_PAGE_REPLACE | host::SAVE_PAGE_INSERT)) == 0 && options.pageNumber == 1;

    int32_t handle = runtime::fltOpen(fileName, OPEN_READ_WRITE, PERMIT_WRITE);
    bool existing = handle != -1;
    if (!existing) {
        handle = runtime::fltOpen(fileName, OPEN_READ_WRITE | OPEN_CREATE, PERMIT_WRITE);
        if (handle == -1) return FLT_ERR_OPEN_WRITE;
        // Creation does not empty a file that was there after all.
        const int32_t length = fltSeek(handle, 0, SEEK_FROM_END);
        existing = length != 0;
        if (length < 0) {
            runtime::fltClose(handle);
            return FLT_ERR_SEEK;
        }
    }

    CatTarget opened;
    opened.file = handle;
    int32_t status = FLT_SUCCESS;
    if (!existing) {
        status = pages::writeCatHeader(handle);
    } else {
        status = pages::checkCatHeader(handle, opened.oldHeader);
        const bool catFile = status == FLT_SUCCESS;
        if (catFile) {
            // Only a plain append rewrites the header; its size is fixed
            // after the page has been written.
            opened.headerRewritten = appending;
            if (appending) status = pages::writeCatHeader(handle);
        } else if (status == FLT_ERR_BAD_FORMAT && appending) {
            // Not a CAT file: it is replaced by one that holds the new page only.
            status = seekTo(handle, 0);
            if (status == FLT_SUCCESS) status = truncateHere(handle);
            if (status == FLT_SUCCESS) status = pages::writeCatHeader(handle);
        }
        int32_t length = 0;
        if (status == FLT_SUCCESS) status = padToEven(handle, &length);
        if (catFile) opened.oldLength = length;
    }
    if (status != FLT_SUCCESS) {
        // Nothing has been added to the file yet, but a plain append may have
        // rewritten its header with the size 0.
        if (opened.headerRewritten) putBackHeader(opened);
        runtime::fltClose(handle);
        return status;
    }
    *target = opened;
    return FLT_SUCCESS;
}

int32_t placeSavedPage(int32_t file, int32_t pageStart, const uint8_t *request, const uint8_t *saveOptions,
                       int32_t *lowestWrite) {
    *lowestWrite = INT32_MAX;
    if ((host::load32(request, host::SaveRequest::flags) & host::SAVE_APPEND_ONLY) == 0) {
        const PageOptions options = readOptions(saveOptions);
        int32_t status = FLT_SUCCESS;
        if (options.flags & host::SAVE_PAGE_REPLACE)
            status = replacePage(file, options.pageNumber, pageStart, lowestWrite);
        else if (options.flags & host::SAVE_PAGE_INSERT)
            status = insertPage(file, options.pageNumber, pageStart, nullptr, lowestWrite);
        if (status != FLT_SUCCESS) return status;
    }
    return pages::fixCatSize(file);
}

void restoreCatFile(const CatTarget &target) {
    if (target.oldLength < 0) return;
    // Best effort: the save already has a failure to answer.
    if (seekTo(target.file, target.oldLength) == FLT_SUCCESS) truncateHere(target.file);
    // Also where the header was not rewritten: the size fix may have failed
    // halfway through.
    putBackHeader(target);
}

}  // namespace filter
