// fltDeletePage: removes one page of a CAT file in place. No format handler
// and no host callback take part; the page's bytes are closed over by the
// bytes behind it and the CAT size is brought up to date.
#include "filter/drivers.h"
#include "host/callbacks.h"
#include "host/records.h"
#include "host/status.h"
#include "pages/page_index.h"
#include "runtime/context.h"
#include "runtime/file_access.h"

namespace filter {

namespace {

// Closes the file on every path out of the deletion.
class OpenFile {
public:
    explicit OpenFile(int32_t file) : file_(file) {}
    ~OpenFile() { runtime::fltClose(file_); }
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
    int32_t get() const { return file_; }

private:
    int32_t file_;
};

}  // namespace

int32_t runDeletePage(uint8_t *request) {
    namespace R = host::DeletePageRequest;
    // Without the caller's settings no file may be touched.
    if (!runtime::adoptIoSettings(host::loadPointer<const uint8_t *>(request, R::ioSettings)))
        return FLT_ERR_NO_MEMORY;
    const char *fileName = host::loadPointer<const char *>(request, R::fileName);
    if (!fileName) return FLT_ERR_NO_FILE_NAME;
    const int32_t pageNumber = int32_t(host::load32(request, R::pageNumber));

    const int32_t handle = runtime::fltOpen(fileName, OPEN_READ_WRITE, PERMIT_WRITE);
    if (handle == -1) return FLT_ERR_OPEN_WRITE;
    const OpenFile file(handle);

    int32_t status = pages::checkCatHeader(file.get());
    if (status != FLT_SUCCESS) return status;

    int32_t start = 0, end = 0;
    const int32_t count = pages::findPage(file.get(), -1, &start, &end);
    // A walk that failed names no page; a negative page number would
    // otherwise pass the range check below and delete an unknown stretch.
    if (count < 0 && pageNumber < 0) return count;
    if (pageNumber > count || pageNumber == 0) return FLT_ERR_PAGE_RANGE;
    if (count == 0) return 0;  // a negative number in a file without pages
    if (count == 1) return FLT_ERR_LAST_PAGE;
    // A negative number means the last page, which the walk above found.
    if (pageNumber > 0 && pageNumber != count) {
        const int32_t found = pages::findPage(file.get(), pageNumber, &start, &end);
        if (found < 1) return found;
    }

    if ((status = pages::moveRegion(file.get(), end + 1, start)) != FLT_SUCCESS) return status;
    return pages::fixCatSize(file.get());
}

}  // namespace filter
