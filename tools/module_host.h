// The tool as a host of the module: loads it at run time, hands it file
// callbacks over the operating system's files, and drives its four exports.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/abi.h"
#include "tools/picture.h"

namespace tool {

struct PageInfo {
    int32_t formatCode = 0;
    int32_t width = 0, height = 0, bitsPerPixel = 0, imageSize = 0;
    std::string compression;
    int32_t rowOrder = 0, colorOrder = 0;
    int32_t pageNumber = 0, pageCount = 0;
};

// Called with (rows done, rows in all) as rows pass through the module.
using RowProgress = std::function<void(uint32_t, uint32_t)>;

class ModuleHost {
public:
    // Loads the module; throws ToolError when it cannot be found or lacks an export.
    ModuleHost();
    ~ModuleHost();
    ModuleHost(const ModuleHost &) = delete;
    ModuleHost &operator=(const ModuleHost &) = delete;

    // fltInfo on the file, opened by the tool for reading. Answers the status.
    int32_t info(const std::string &path, uint32_t page, PageInfo &out);
    // fltLoad of one page, sized by `info`. Answers the status.
    int32_t load(const std::string &path, const PageInfo &info, Picture &out, const RowProgress &progress);
    // fltSave; pageFlags and pageNumber go into the SaveOptions.
    int32_t save(const std::string &path, const Picture &picture, int32_t formatCode, uint32_t pageFlags,
                 int32_t pageNumber, const RowProgress &progress);
    int32_t deletePage(const std::string &path, int32_t pageNumber);

    const std::string &modulePath() const { return path_; }

private:
    void afterExport(const char *name);

    std::string path_;
    void *handle_ = nullptr;
    int32_t(TNX_CALL *info_)(void *) = nullptr;
    int32_t(TNX_CALL *load_)(void *) = nullptr;
    int32_t(TNX_CALL *save_)(void *) = nullptr;
    int32_t(TNX_CALL *delete_)(void *) = nullptr;
    const uint8_t *(*bitmapPalette_)(const void *, int32_t *) = nullptr;
    void (*forgetPalettes_)() = nullptr;
    int32_t (*liveBlocks_)() = nullptr;
    bool checkLeaks_ = false;
    int32_t baselineBlocks_ = 0;
};

}  // namespace tool
