/*
 * Loads the TARNIX image module as a shared library and drives its exports to inspect, read, write
 * and delete pages of picture files. A call fills zeroed, fixed-layout request records with
 * addresses and numbers, hands them to the export and turns what comes back into PageInfo or
 * Picture. While an export runs, it calls back here for file access and, when loading or saving,
 * for pixel rows. Callbacks find their state through a 32-bit user word that is cast back to a
 * pointer, so that state must sit at an address that fits 32 bits and outlive the call. The
 * constructor has to resolve the exports before anything else works, and load depends on the sizes
 * that info reported for the same page. With leak checking on, the shared count of open files and
 * the kernel library's block count must be back at their starting levels after an export returns.
 */
#include "tools/module_host.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "host/callbacks.h"
#include "host/formats.h"
#include "host/records.h"
#include "host/status.h"

#ifndef TARNIX_MODULE_DIR
#define TARNIX_MODULE_DIR ""
#endif

namespace tool {
namespace {

#if defined(_WIN32)
constexpr const char *kModuleName = "TARNIX.DLL";
#else
constexpr const char *kModuleName = "libtarnix.so";
#endif

// ---- file callbacks over the operating system's files ----

// Counts the files the module has open through us, so that a handle it
// forgets to close shows.
struct FileTable {
    // Goes up only when osOpen succeeds and down only when osClose succeeds, so a failed open or
    // close leaves it as it was.
    int open = 0;
};
// One table serves every ModuleHost in the process. The leak check reads it directly, so it
// expects no other call to have a file open at that moment.
FileTable files;

// Returns the descriptor, or -1 for a null name or a failed open. userData must be the address of
// a FileTable, because it is dereferenced after a successful open.
int32_t TNX_CALL osOpen(const char *name, int32_t flags, int32_t permission, uint32_t userData) {
    if (!name) return -1;
    int mode = (flags & OPEN_READ_WRITE) ? O_RDWR : O_RDONLY;
    if (flags & OPEN_CREATE) mode |= O_CREAT;
    if (flags & OPEN_TRUNCATE) mode |= O_TRUNC;
#if defined(_WIN32)
    // Without binary mode the Windows runtime would translate line endings and change image bytes.
    mode |= O_BINARY;
#endif
    // The permission word only says whether writing is meant; the user's
    // umask decides the rest, as for any other program.
    const int fd = ::open(name, mode, (permission & PERMIT_WRITE) ? 0666 : 0444);
    if (fd < 0) return -1;
    ++reinterpret_cast<FileTable *>(uintptr_t(userData))->open;
    return fd;
}

// Keeps reading until count bytes are in or the file ends, so a short result means end of file or
// an error after some data. With 60 bytes left, a request for 100 returns 60. An error before the
// first byte gives -1.
int32_t TNX_CALL osRead(int32_t file, void *buffer, int32_t count, uint32_t) {
    if (count < 0) return -1;
    int32_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(file, static_cast<char *>(buffer) + done, size_t(count - done));
        // A signal interrupted the call before any data moved, so the same request is simply
        // repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done ? done : -1;
        if (n == 0) break;
        done += int32_t(n);
    }
    return done;
}

// Repeats partial writes until all is written. A write that fails part way ends the loop, and the
// caller sees it as a result smaller than count, possibly 0.
int32_t TNX_CALL osWrite(int32_t file, const void *buffer, int32_t count, uint32_t) {
    if (count < 0) return -1;
    if (count == 0) {
        // A zero-byte write ends the file at the current position.
        const off_t here = ::lseek(file, 0, SEEK_CUR);
        if (here < 0) return -1;
#if defined(_WIN32)
        return _chsize(file, long(here)) == 0 ? 0 : -1;
#else
        return ::ftruncate(file, here) == 0 ? 0 : -1;
#endif
    }
    int32_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(file, static_cast<const char *>(buffer) + done, size_t(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += int32_t(n);
    }
    return done;
}

int32_t TNX_CALL osSeek(int32_t file, int32_t offset, int32_t origin, uint32_t) {
    const int whence = origin == SEEK_FROM_START ? SEEK_SET : origin == SEEK_FROM_CURRENT ? SEEK_CUR : SEEK_END;
    // An unknown origin has been mapped to SEEK_END above, but it is refused here before the file
    // position can move.
    if (origin < SEEK_FROM_START || origin > SEEK_FROM_END) return -1;
    const off_t at = ::lseek(file, off_t(offset), whence);
    // Positions travel back as signed 32-bit numbers, so one beyond 2 GiB - 1 is reported as a
    // failure. The descriptor has already moved by then.
    if (at < 0 || at > 0x7FFFFFFF) return -1;
    return int32_t(at);
}

// Success is 1 here, not the 0 that close itself returns; failure is -1.
int32_t TNX_CALL osClose(int32_t file, uint32_t userData) {
    const int r = ::close(file);
    if (r == 0) --reinterpret_cast<FileTable *>(uintptr_t(userData))->open;
    return r == 0 ? 1 : -1;
}

// The record through which the module reaches the five file functions above. The same FileTable
// address goes into all five user-data slots, although only open and close use it.
struct IoSettingsRecord {
    uint8_t bytes[host::IoSettings::size] = {};
    IoSettingsRecord() {
        using namespace host::IoSettings;
        host::storePointer(bytes, openCallback, &osOpen);
        host::storePointer(bytes, readCallback, &osRead);
        host::storePointer(bytes, writeCallback, &osWrite);
        host::storePointer(bytes, seekCallback, &osSeek);
        host::storePointer(bytes, closeCallback, &osClose);
        const uint32_t table = host::pointerWord(&files);
        for (uint32_t at : {openUserData, readUserData, writeUserData, seekUserData, closeUserData})
            host::store32(bytes, at, table);
    }
};
// Requests carry the address of these bytes, not a copy, so the record has static lifetime and is
// shared by all calls.
IoSettingsRecord ioSettings;

// Bytes in one host row, rounded up to a multiple of four. Ten 1-bit pixels give (10 + 31) >> 3 =
// 5, masked to 4; five 24-bit pixels need 15 bytes and give 151 >> 3 = 18, masked to 16.
uint32_t hostRowBytes(uint32_t width, int bits) { return ((width * uint32_t(bits) + 31) >> 3) & ~3u; }

// ---- loading ----

struct LoadTarget {
    Picture *picture;
    uint32_t rowsSeen;
    const RowProgress *progress;
};

// Receives one decoded row and stores it by its index, so rows may arrive in any order. Pixels
// become red, green, blue triples at 24 bits and one palette index per byte at other depths.
int32_t TNX_CALL takeRow(uint32_t, void *bitmap, uint8_t *row, int32_t, int32_t rowIndex, int32_t rowCount,
                         uint32_t userData) {
    auto *target = reinterpret_cast<LoadTarget *>(uintptr_t(userData));
    Picture &p = *target->picture;
    // The index selects the place in the pixel buffer, so it is checked before any write. Several
    // rows per call are refused because only one is copied.
    if (rowIndex < 0 || uint32_t(rowIndex) >= p.height || rowCount != 1) return FLT_ERR_BAD_FORMAT;
    // The module writes the colour order into the bitmap record during the load, so it is read
    // from there and not from the earlier PageInfo.
    const int32_t order = int32_t(host::load32(bitmap, host::HostBitmap::colorOrder));
    if (p.bits == 24) {
        uint8_t *out = &p.pixels[size_t(rowIndex) * p.width * 3];
        for (uint32_t x = 0; x < p.width; ++x) {
            const uint8_t *px = row + 3 * x;
            // 24-plane pages come blue first; HAM pages red first.
            if (order == COLOR_ORDER_BGR) {
                out[3 * x] = px[2], out[3 * x + 1] = px[1], out[3 * x + 2] = px[0];
            } else {
                out[3 * x] = px[0], out[3 * x + 1] = px[1], out[3 * x + 2] = px[2];
            }
        }
    } else {
        uint8_t *out = &p.pixels[size_t(rowIndex) * p.width];
        const int bits = p.bits;
        uint32_t bit = 0;
        for (uint32_t x = 0; x < p.width; ++x) {
            uint32_t v = 0;
            // Bits are taken from the top of each byte down, and bit runs on across pixels and
            // bytes. At 4 bits, the byte 0xA3 gives index 10 and then 3.
            for (int b = 0; b < bits; ++b, ++bit) v = v << 1 | ((row[bit >> 3] >> (7 - (bit & 7))) & 1u);
            out[x] = uint8_t(v);
        }
    }
    // Load compares this total with the height, to notice a module that reports success but
    // delivered too few rows.
    ++target->rowsSeen;
    // An empty progress callback is allowed. The number is the row's position plus one, so rows
    // delivered bottom-up would report falling values.
    if (*target->progress) (*target->progress)(uint32_t(rowIndex) + 1, p.height);
    return FLT_SUCCESS;
}

// ---- saving ----

struct SaveSource {
    const Picture *picture;
    std::vector<uint8_t> row;
    std::vector<uint8_t> palette;  // SavePalette: 8 bytes, then blue, green, red, 0 per entry
    const RowProgress *progress;
};

// Runs before the first giveRow, since it sizes the row buffer that giveRow relies on. A depth
// other than the picture's is refused, because the packing follows the picture's own depth.
int32_t TNX_CALL prepareRows(void *, uint32_t *hostState, int32_t bitsPerPixel, uint32_t *, RowBuffers *buffers,
                             int32_t, uint32_t hostArg1, uint32_t, uint32_t *palette) {
    auto *source = reinterpret_cast<SaveSource *>(uintptr_t(hostArg1));
    if (bitsPerPixel != source->picture->bits) return FLT_ERR_BITS_PER_PIXEL;
    source->row.assign(hostRowBytes(source->picture->width, bitsPerPixel), 0);
    // The module borrows this buffer. The vector must not be resized afterwards, or the address
    // would go stale.
    buffers->hostRow = source->row.data();
    *hostState = 0;
    *palette = host::pointerWord(source->palette.data());
    return FLT_SUCCESS;
}

// The reverse of takeRow: packs one picture row into the module's host buffer, which must hold at
// least as many bytes as prepareRows allotted.
int32_t TNX_CALL giveRow(void *, uint32_t, uint8_t *hostRow, int32_t rowIndex, int32_t rowsPerCall, uint32_t,
                         uint32_t hostArg1, uint32_t, uint32_t) {
    auto *source = reinterpret_cast<SaveSource *>(uintptr_t(hostArg1));
    const Picture &p = *source->picture;
    if (rowIndex < 0 || uint32_t(rowIndex) >= p.height || rowsPerCall != 1) return FLT_ERR_READ;
    // The padding behind the last pixel reaches the file's plane rows: keep it zero.
    std::memset(hostRow, 0, source->row.size());
    if (p.bits == 24) {
        const uint8_t *in = &p.pixels[size_t(rowIndex) * p.width * 3];
        for (uint32_t x = 0; x < p.width; ++x) {
            hostRow[3 * x] = in[3 * x + 2];  // host rows are blue, green, red
            hostRow[3 * x + 1] = in[3 * x + 1];
            hostRow[3 * x + 2] = in[3 * x];
        }
    } else {
        const uint8_t *in = &p.pixels[size_t(rowIndex) * p.width];
        uint32_t bit = 0;
        for (uint32_t x = 0; x < p.width; ++x) {
            // Writes the low p.bits bits of each index, highest first, so indices 10 and 3 at 4
            // bits become 0xA3. Bits are only ever set with OR, which works because the row was
            // cleared above.
            for (int b = p.bits - 1; b >= 0; --b, ++bit)
                if ((in[x] >> b) & 1u) hostRow[bit >> 3] |= uint8_t(0x80u >> (bit & 7));
        }
    }
    if (*source->progress) (*source->progress)(uint32_t(rowIndex) + 1, p.height);
    return FLT_SUCCESS;
}

// Nothing to release: the buffers belong to SaveSource and go away when save returns.
int32_t TNX_CALL finishRows(void *, uint32_t *, uint32_t *, RowBuffers *, uint32_t *) { return FLT_SUCCESS; }

}  // namespace

// ---- the module itself ----

ModuleHost::ModuleHost() {
    std::vector<std::string> candidates;
    // A non-empty variable replaces the whole list, so a wrong path there is an error and does not
    // fall back to another copy.
    if (const char *env = std::getenv("TARNIX_MODULE"); env && *env) {
        candidates.push_back(env);
    } else {
#if !defined(_WIN32)
        // Next to the program, one folder up (the build tree), where it was built.
        char self[4096];
        // readlink adds no terminating zero, so the string is built from the returned length.
        // Where the link does not exist the result is -1 and these candidates are left out.
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) {
            std::string dir(self, size_t(n));
            // For a program at /opt/bin/tool this leaves /opt/bin, so the candidates lie in
            // /opt/bin, /opt and /opt/lib.
            dir = dir.substr(0, dir.find_last_of('/'));
            candidates.push_back(dir + "/" + kModuleName);
            candidates.push_back(dir + "/../" + kModuleName);
            candidates.push_back(dir + "/../lib/" + kModuleName);
        }
#endif
        if (*TARNIX_MODULE_DIR) candidates.push_back(std::string(TARNIX_MODULE_DIR) + "/" + kModuleName);
        candidates.push_back(kModuleName);  // the loader's own search path
    }
    std::string why;
    for (const std::string &c : candidates) {
#if defined(_WIN32)
        handle_ = reinterpret_cast<void *>(LoadLibraryA(c.c_str()));
        if (!handle_) why = "LoadLibrary failed";
#else
        // Absent paths are passed over without touching why, so the final message keeps the error
        // of a file that exists but would not load. A bare name has no slash and goes straight to
        // the loader's search.
        if (c.find('/') != std::string::npos && ::access(c.c_str(), F_OK) != 0) continue;
        // RTLD_NOW resolves functions at once, so an unresolved one fails here, where the next
        // candidate can still be tried, and not in the middle of a later call.
        handle_ = ::dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) why = ::dlerror();
#endif
        if (handle_) {
            path_ = c;
            break;
        }
    }
    if (!handle_)
        throw ToolError{"The module " + std::string(kModuleName) + " could not be loaded" +
                            (why.empty() ? "" : " (" + why + ")") +
                            ". Build it first, or name it in the TARNIX_MODULE environment variable.",
                        3};

    auto symbol = [&](const char *name) -> void * {
#if defined(_WIN32)
        return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
        // A lookup through a handle also searches the libraries loaded as its dependencies, which
        // lets the kernel library's names be found this way.
        return ::dlsym(handle_, name);
#endif
    };
    auto need = [&](const char *name) {
        void *s = symbol(name);
        if (!s) throw ToolError{"The module " + path_ + " does not export " + name + ".", 3};
        return s;
    };
    // These four are required. The three looked up with symbol below may be null, and their users
    // test for that.
    info_ = reinterpret_cast<decltype(info_)>(need("fltInfo"));
    load_ = reinterpret_cast<decltype(load_)>(need("fltLoad"));
    save_ = reinterpret_cast<decltype(save_)>(need("fltSave"));
    delete_ = reinterpret_cast<decltype(delete_)>(need("fltDeletePage"));
    // The bitmap's palette is kept by the kernel library, which the module
    // brings in as a dependency; the stand-in answers for it here.
    bitmapPalette_ = reinterpret_cast<decltype(bitmapPalette_)>(symbol("korvelBitmapPalette"));
    forgetPalettes_ = reinterpret_cast<decltype(forgetPalettes_)>(symbol("korvelReset"));
    liveBlocks_ = reinterpret_cast<decltype(liveBlocks_)>(symbol("korvelLiveBlocks"));

    const char *check = std::getenv("TARNIX_CHECK_LEAKS");
    // Checking needs a value that does not start with 0 and a library that exports the block
    // counter; otherwise afterExport does nothing.
    checkLeaks_ = check && *check && *check != '0' && liveBlocks_;
    if (checkLeaks_) {
        // The thread's first call creates its context, which lives on; make
        // that call now (on no file) so every later call must give back all
        // it took.
        uint8_t fileInfo[host::FileInfoRecord::size] = {};
        uint8_t pageOptions[host::PageOptions::size] = {};
        uint8_t request[host::InfoRequest::size] = {};
        host::store32(request, host::InfoRequest::fileHandle, uint32_t(-1));
        host::storePointer(request, host::InfoRequest::fileInfo, static_cast<void *>(fileInfo));
        host::storePointer(request, host::InfoRequest::ioSettings, static_cast<void *>(ioSettings.bytes));
        host::storePointer(request, host::InfoRequest::pageOptions, static_cast<void *>(pageOptions));
        // The status is ignored, since only the side effect of a first call is wanted. The
        // baseline has to be read after it, or the lasting context would count as a leak in every
        // later check.
        info_(request);
        baselineBlocks_ = liveBlocks_();
    }
}

// Unloading makes the resolved function pointers invalid, so no export may be running or be called
// after this.
ModuleHost::~ModuleHost() {
#if defined(_WIN32)
    if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
#else
    if (handle_) ::dlclose(handle_);
#endif
}

// Called straight after an export and before its status is examined, so failed calls are checked
// too. With a baseline of 2 and 5 live blocks it reports 3.
void ModuleHost::afterExport(const char *name) {
    if (!checkLeaks_) return;
    const int32_t blocks = liveBlocks_() - baselineBlocks_;
    if (blocks != 0 || files.open != 0)
        throw ToolError{std::string("Internal error: after ") + name + " the module holds " +
                            std::to_string(blocks) + " kernel block(s) and " + std::to_string(files.open) +
                            " open file(s) it should have given back.",
                        70};
}

// Opens the file here and passes the handle, whereas load, save and deletePage pass the name. On
// failure it returns the status and leaves out unchanged.
int32_t ModuleHost::info(const std::string &path, uint32_t page, PageInfo &out) {
    const int32_t file = osOpen(path.c_str(), OPEN_READ_ONLY, PERMIT_READ, host::pointerWord(&files));
    if (file < 0) return FLT_ERR_OPEN_READ;
    uint8_t fileInfo[host::FileInfoRecord::size] = {};
    uint8_t pageOptions[host::PageOptions::size] = {};
    uint8_t request[host::InfoRequest::size] = {};
    host::store32(pageOptions, host::PageOptions::pageNumber, page);
    host::store32(request, host::InfoRequest::fileHandle, uint32_t(file));
    host::storePointer(request, host::InfoRequest::fileInfo, static_cast<void *>(fileInfo));
    host::storePointer(request, host::InfoRequest::ioSettings, static_cast<void *>(ioSettings.bytes));
    host::storePointer(request, host::InfoRequest::pageOptions, static_cast<void *>(pageOptions));
    const int32_t status = info_(request);
    // The tool's own open is counted in files as well, so it must be closed before afterExport or
    // it would be reported as the module's leak.
    osClose(file, host::pointerWord(&files));
    afterExport("fltInfo");
    if (status != FLT_SUCCESS) return status;
    using namespace host::FileInfoRecord;
    out.formatCode = int32_t(host::load32(fileInfo, formatCode));
    out.width = int32_t(host::load32(fileInfo, width));
    out.height = int32_t(host::load32(fileInfo, height));
    out.bitsPerPixel = int32_t(host::load32(fileInfo, bitsPerPixel));
    out.imageSize = int32_t(host::load32(fileInfo, imageSize));
    // The name field has a fixed width and may fill it completely. The extra zero byte guarantees
    // an end, and the trailing blanks are then trimmed.
    char name[compressionNameBytes + 1] = {};
    std::memcpy(name, fileInfo + compressionName, compressionNameBytes);
    out.compression = name;
    while (!out.compression.empty() && out.compression.back() == ' ') out.compression.pop_back();
    out.rowOrder = int32_t(host::load32(fileInfo, rowOrder));
    out.colorOrder = int32_t(host::load32(fileInfo, colorOrder));
    out.pageNumber = int32_t(host::load32(fileInfo, pageNumber));
    out.pageCount = int32_t(host::load32(fileInfo, pageCount));
    return status;
}

// Expects info as filled in by a successful info call for this page, because buffer sizes and
// depth come from it. The picture is reset first, so after a failure it holds the new dimensions
// with blank or partly filled pixels.
int32_t ModuleHost::load(const std::string &path, const PageInfo &info, Picture &out,
                         const RowProgress &progress) {
    out = Picture{};
    out.width = uint32_t(info.width);
    out.height = uint32_t(info.height);
    out.bits = info.bitsPerPixel;
    // Widening the first factor makes the product a size_t. A 640 by 480 page takes 307200 bytes
    // as indices and 921600 bytes at 24 bits.
    out.pixels.assign(size_t(out.width) * out.height * (out.bits == 24 ? 3 : 1), 0);

    // The host sizes its bitmap from fltInfo; the module writes only the
    // row and colour orders (and hands the kernel library the palette).
    uint8_t bitmap[256] = {};
    host::store32(bitmap, host::HostBitmap::width, out.width);
    host::store32(bitmap, host::HostBitmap::height, out.height);
    host::store32(bitmap, host::HostBitmap::bitsPerPixel, uint32_t(out.bits));
    uint8_t pageOptions[host::PageOptions::size] = {};
    host::store32(pageOptions, host::PageOptions::pageNumber, uint32_t(info.pageNumber));
    // Must stay alive until load_ returns, since takeRow reaches it by address for every row.
    LoadTarget target{&out, 0, &progress};
    std::vector<uint8_t> request(host::LoadRequest::size, 0);
    host::storePointer(request.data(), host::LoadRequest::fileName, path.c_str());
    host::storePointer(request.data(), host::LoadRequest::bitmap, static_cast<void *>(bitmap));
    host::storePointer(request.data(), host::LoadRequest::rowCallback, &takeRow);
    host::store32(request.data(), host::LoadRequest::callbackUserData, host::pointerWord(&target));
    host::storePointer(request.data(), host::LoadRequest::ioSettings, static_cast<void *>(ioSettings.bytes));
    host::storePointer(request.data(), host::LoadRequest::pageOptions, static_cast<void *>(pageOptions));
    const int32_t status = load_(request.data());
    afterExport("fltLoad");
    if (status != FLT_SUCCESS) return status;
    if (target.rowsSeen != out.height) return FLT_ERR_READ;
    if (out.bits <= 8) {
        int32_t count = 0;
        // The entries belong to the kernel library, so they are copied before forgetPalettes_
        // below discards them. If the function or the palette is missing, the picture's palette
        // stays empty.
        const uint8_t *entries = bitmapPalette_ ? bitmapPalette_(bitmap, &count) : nullptr;
        // Entries are four bytes, blue first, and are stored red first: 0, 0, 255, 0 becomes {255,
        // 0, 0}. The limit of 256 covers what an 8-bit index can reach.
        for (int32_t i = 0; entries && i < count && i < 256; ++i)
            out.palette.push_back({entries[4 * i + 2], entries[4 * i + 1], entries[4 * i]});
    }
    // The bitmap record ends with this call; the kernel library must let go
    // of the copy of its palette that it keeps.
    if (forgetPalettes_) forgetPalettes_();
    return status;
}

// Sets up the picture as a row source and lets the module pull the rows during save_. The picture
// is only borrowed, so it must not change before the call returns.
int32_t ModuleHost::save(const std::string &path, const Picture &picture, int32_t formatCode, uint32_t pageFlags,
                         int32_t pageNumber, const RowProgress &progress) {
    SaveSource source{&picture, {}, {}, &progress};
    // Entries the picture's palette does not fill are black, never garbage.
    source.palette.assign(host::SavePalette::entries + 4 * 256, 0);
    // Palette entries past 256 are ignored, which keeps the writes inside the buffer sized above.
    for (size_t i = 0; i < picture.palette.size() && i < 256; ++i) {
        uint8_t *e = &source.palette[host::SavePalette::entries + 4 * i];
        e[0] = picture.palette[i][2], e[1] = picture.palette[i][1], e[2] = picture.palette[i][0];
    }
    uint8_t bitmap[256] = {};
    host::store32(bitmap, host::HostBitmap::width, picture.width);
    host::store32(bitmap, host::HostBitmap::height, picture.height);
    host::store32(bitmap, host::HostBitmap::bitsPerPixel, uint32_t(picture.bits));
    // Matches giveRow, which takes row 0 from the start of the pixel buffer.
    host::store32(bitmap, host::HostBitmap::rowOrder, uint32_t(ROW_ORDER_TOP_DOWN));
    uint8_t options[host::SaveOptions::size] = {};
    host::store32(options, host::SaveOptions::flags, pageFlags);
    host::store32(options, host::SaveOptions::pageNumber, uint32_t(pageNumber));
    std::vector<uint8_t> request(host::SaveRequest::size, 0);
    host::storePointer(request.data(), host::SaveRequest::fileName, path.c_str());
    host::storePointer(request.data(), host::SaveRequest::bitmap, static_cast<void *>(bitmap));
    host::store32(request.data(), host::SaveRequest::bitsPerPixel, uint32_t(picture.bits));
    host::store32(request.data(), host::SaveRequest::formatCode, uint32_t(formatCode));
    // The module passes this word back to prepareRows and giveRow as hostArg1, which is how they
    // find source.
    host::store32(request.data(), host::SaveRequest::hostArg1, host::pointerWord(&source));
    host::storePointer(request.data(), host::SaveRequest::prepareCallback, &prepareRows);
    host::storePointer(request.data(), host::SaveRequest::finishCallback, &finishRows);
    host::storePointer(request.data(), host::SaveRequest::getRowCallback, &giveRow);
    host::storePointer(request.data(), host::SaveRequest::ioSettings, static_cast<void *>(ioSettings.bytes));
    host::storePointer(request.data(), host::SaveRequest::options, static_cast<void *>(options));
    const int32_t status = save_(request.data());
    afterExport("fltSave");
    return status;
}

// Needs no row callbacks: the module gets the file name, the page number and the file functions,
// and does its reading and writing through those.
int32_t ModuleHost::deletePage(const std::string &path, int32_t pageNumber) {
    std::vector<uint8_t> request(host::DeletePageRequest::size, 0);
    host::storePointer(request.data(), host::DeletePageRequest::fileName, path.c_str());
    host::store32(request.data(), host::DeletePageRequest::pageNumber, uint32_t(pageNumber));
    host::storePointer(request.data(), host::DeletePageRequest::ioSettings, static_cast<void *>(ioSettings.bytes));
    const int32_t status = delete_(request.data());
    afterExport("fltDeletePage");
    return status;
}

}  // namespace tool
