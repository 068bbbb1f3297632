/*
 * Plays the host for the module's entry points: it keeps named files in memory, hands out
 * callbacks on them, runs one info, load, delete or save call, and checks what comes back. A run
 * builds a zeroed request, takes a baseline of live blocks and open handles, makes the call,
 * compares against the baseline, then checks answer, output and file bytes. The load and save
 * callbacks find their state through one global pointer each, so calls must not overlap. The
 * variants that go "every way" repeat a call with short reads or, for loads and saves, slower
 * kernel sets, and demand the same result.
 */
#include "fuzz/fuzz_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "filter/exports.h"
#include "host/formats.h"
#include "host/status.h"
#include "ilbm/kernels.h"
#include "korvel/testing.h"
#include "runtime/context.h"

namespace fuzzing {

// Aborts instead of returning an error, so a run stops at the first broken check while the input
// that caused it is still the current one.
void fail(const char *what, const char *file, int line) {
    std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, file, line);
    std::abort();
}

// Four byte values give page numbers at the edges of the signed range or below zero; the others
// keep their low four bits, so 0x13 gives page 3 and 0xFB gives page 11.
uint32_t pageNumberFrom(uint8_t b) {
    switch (b) {
    case 0xFF: return 0xFFFFFFFFu;  // -1: the last page
    case 0xFE: return 0x80000000u;
    case 0xFD: return 0x7FFFFFFFu;
    case 0xFC: return 0xFFFFFFFBu;  // -5
    default: return b & 0x0F;
    }
}

// The mask keeps the index within the eight entries, so a caller may pass more bits than are used.
// The entry 0 means no limit, since the read callback cuts a read only for a piece above 0.
int32_t readPieceFrom(uint8_t bits) {
    static const int32_t pieces[8] = {0, 1, 2, 3, 7, 12, 64, 509};
    return pieces[bits & 7];
}

// An odd byte adds 3 and an even one its own value, so the bytes 2 and 5 give 5. The sum may wrap;
// it only has to depend on the bytes read.
uint32_t touch(const uint8_t *bytes, size_t count) {
    uint32_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
        // A branch on every byte: valgrind reports the first undefined one.
        if (bytes[i] & 1) sum += 3; else sum += bytes[i];
    }
    return sum;
}

// ---- files ----

Files::Files() : settings_(host::IoSettings::size, 0) {
    using namespace host;
    // The tags point back to this object and the settings record points to the tags, so the object
    // must stay at its address while the module may use the settings. Kinds run open, read, write,
    // seek, close, and the `user` table below must keep that order or owner() fails.
    for (int k = 0; k < 5; ++k) tags_[k] = {this, k};
    uint8_t *s = settings_.data();
    storePointer(s, IoSettings::openCallback, &Files::openCallback);
    storePointer(s, IoSettings::readCallback, &Files::readCallback);
    storePointer(s, IoSettings::writeCallback, &Files::writeCallback);
    storePointer(s, IoSettings::seekCallback, &Files::seekCallback);
    storePointer(s, IoSettings::closeCallback, &Files::closeCallback);
    const uint32_t user[5] = {IoSettings::openUserData, IoSettings::readUserData, IoSettings::writeUserData,
                              IoSettings::seekUserData, IoSettings::closeUserData};
    // The user data is a 32-bit word that owner() widens back into a pointer, so the tags must lie
    // at addresses that fit in 32 bits.
    for (int k = 0; k < 5; ++k) store32(s, user[k], pointerWord(&tags_[k]));
}

// Turns a callback's user word back into its object. The kind check catches a module that passes,
// say, the read user data to the seek callback, which would otherwise go unnoticed since all five
// lead to the same object.
Files *Files::owner(uint32_t userData, int kind) {
    auto *tag = reinterpret_cast<Tag *>(static_cast<uintptr_t>(userData));
    FUZZ_CHECK(tag != nullptr);
    FUZZ_CHECK(tag->kind == kind);  // each callback gets the user data of its own kind
    return tag->files;
}

// Answers an index, not a pointer: handles keep this index, and it stays right when the list of
// files grows.
int32_t Files::find(const std::string &name) const {
    for (size_t i = 0; i < files_.size(); ++i)
        if (files_[i].name == name) return int32_t(i);
    return -1;
}

// An existing name keeps its slot, so handles on it stay attached to the new bytes. Their
// positions are not moved and may then lie past the end, where a read gives 0 bytes.
void Files::put(const std::string &name, const Bytes &bytes) {
    const int32_t i = find(name);
    if (i >= 0) files_[size_t(i)].bytes = bytes;
    else files_.push_back({name, bytes});
}

bool Files::exists(const std::string &name) const { return find(name) >= 0; }

// The name must exist. The answer refers to the live contents, so a caller that compares with an
// earlier state has to take a copy before the call, as runDelete and runSave do.
const Bytes &Files::bytes(const std::string &name) const {
    const int32_t i = find(name);
    FUZZ_CHECK(i >= 0);
    return files_[size_t(i)].bytes;
}

// Gives the host a read-only handle of its own; a missing file answers -1 and is not created.
// Handle numbers are the slot index plus 1, so 0 is never a valid handle.
int32_t Files::openForHost(const std::string &name) {
    const int32_t i = find(name);
    if (i < 0) return -1;
    handles_.push_back({i, 0, false, true});
    return int32_t(handles_.size());
}

// Unlike closeCallback this accepts a number that is not open, so runInfo can pass on the -1 it
// got for a missing file.
void Files::closeForHost(int32_t h) {
    if (Handle *p = handle(h)) p->open = false;
}

// Counts the host's handles together with the module's, which is why the checks compare with a
// count taken before the call and not with 0.
int32_t Files::openCount() const {
    int32_t n = 0;
    for (const Handle &h : handles_) n += h.open ? 1 : 0;
    return n;
}

// Slots are not reused after a close, so a stale number keeps answering null instead of reaching a
// file opened later.
Files::Handle *Files::handle(int32_t h) {
    if (h < 1 || h > int32_t(handles_.size())) return nullptr;
    Handle *p = &handles_[size_t(h - 1)];
    return p->open ? p : nullptr;
}

// Answers a handle from 1 up, or -1 for a null name or for a missing file without the create flag.
// Creating alone keeps the contents of a file that is already there; only the truncate flag
// empties it.
int32_t TNX_CALL Files::openCallback(const char *name, int32_t flags, int32_t, uint32_t user) {
    Files *self = owner(user, 0);
    if (!name) return -1;
    int32_t i = self->find(name);
    if (i < 0) {
        if (!(flags & OPEN_CREATE)) return -1;
        self->files_.push_back({name, {}});
        i = int32_t(self->files_.size() - 1);
    } else if (flags & OPEN_TRUNCATE) {
        self->files_[size_t(i)].bytes.clear();
    }
    // Any nonzero access mode in the low two bits makes the handle writable; with 0 there,
    // writeCallback refuses with -1.
    self->handles_.push_back({i, 0, (flags & 3) != 0, true});
    return int32_t(self->handles_.size());
}

// May answer fewer bytes than asked for even in the middle of a file: with a piece of 7, a request
// for 100 bytes gets 7 and the position moves by 7. The module has to ask again until it has them
// all or gets 0.
int32_t TNX_CALL Files::readCallback(int32_t h, void *buffer, int32_t count, uint32_t user) {
    Files *self = owner(user, 1);
    Handle *p = self->handle(h);
    FUZZ_CHECK(p != nullptr);  // the module reads only files it holds open
    FUZZ_CHECK(count >= 0);
    FUZZ_CHECK(count == 0 || buffer != nullptr);
    const Bytes &data = self->files_[size_t(p->file)].bytes;
    // A seek may leave the position past the end. This test must come before the subtraction
    // below, which is unsigned and would wrap to a huge count.
    if (size_t(p->position) >= data.size()) return 0;
    size_t n = std::min(size_t(count), data.size() - size_t(p->position));
    if (self->readPiece_ > 0) n = std::min(n, size_t(self->readPiece_));
    std::memcpy(buffer, data.data() + p->position, n);
    p->position += int32_t(n);
    return int32_t(n);
}

int32_t TNX_CALL Files::writeCallback(int32_t h, const void *buffer, int32_t count, uint32_t user) {
    Files *self = owner(user, 2);
    Handle *p = self->handle(h);
    FUZZ_CHECK(p != nullptr);
    FUZZ_CHECK(count >= 0);  // a negative count would be a failed read handed on
    if (!p->writable) return -1;
    Bytes &data = self->files_[size_t(p->file)].bytes;
    if (count == 0) {  // a zero-byte write ends the file here
        // Works in both directions: a position inside the file cuts it there, one past the end
        // fills it up to there with zero bytes. The position itself does not move.
        data.resize(size_t(p->position));
        return 0;
    }
    FUZZ_CHECK(buffer != nullptr);
    // The count is tested first, so that the subtraction in the second test cannot wrap. A refused
    // write changes neither the file nor the position.
    if (size_t(count) > maxFileBytes || size_t(p->position) > maxFileBytes - size_t(count)) return -1;
    // Reads the module's bytes at the write itself, so an undefined one is reported where it was
    // handed over and not at some later comparison.
    self->digest += touch(static_cast<const uint8_t *>(buffer), size_t(count));
    // A write past the end fills the gap with zeros: a file of 10 bytes, written at 14 with 4
    // bytes, grows to 18 with bytes 10 to 13 zero.
    if (data.size() < size_t(p->position) + size_t(count)) data.resize(size_t(p->position) + size_t(count), 0);
    std::memcpy(data.data() + p->position, buffer, size_t(count));
    p->position += count;
    return count;
}

// Positions past the end are allowed, those below 0 are not: in a file of 100 bytes, -101 from the
// end answers -1 and leaves the position where it was.
int32_t TNX_CALL Files::seekCallback(int32_t h, int32_t offset, int32_t origin, uint32_t user) {
    Files *self = owner(user, 3);
    Handle *p = self->handle(h);
    FUZZ_CHECK(p != nullptr);
    const int64_t size = int64_t(self->files_[size_t(p->file)].bytes.size());
    const int64_t base = origin == SEEK_FROM_START ? 0 : origin == SEEK_FROM_CURRENT ? p->position
                         : origin == SEEK_FROM_END ? size : -1;
    FUZZ_CHECK(base >= 0);  // the module passes only the three origins
    // The sum is made in 64 bits, so an offset near the limits of int32_t reaches the range test
    // instead of overflowing.
    const int64_t target = base + offset;
    if (target < 0 || target > 0x7FFFFFFF) return -1;
    p->position = int32_t(target);
    return p->position;
}

int32_t TNX_CALL Files::closeCallback(int32_t h, uint32_t user) {
    Files *self = owner(user, 4);
    Handle *p = self->handle(h);
    FUZZ_CHECK(p != nullptr);  // closing a file twice, or one never opened
    p->open = false;
    return 0;
}

// ---- checks ----

int32_t settledBlocks(Files &files) {
    // The settings are adopted before the count is taken, so a block that adopting them may keep
    // belongs to the baseline and is not mistaken for a leak of the call that follows.
    korvelReset();
    runtime::adoptIoSettings(files.ioSettings());
    return korvelLiveBlocks();
}

// Must hold after failures as much as after successes: a refused call has to give back its blocks
// and close its files too.
void expectClean(Files &files, int32_t blocksBefore, int32_t openBefore) {
    FUZZ_CHECK(korvelLiveBlocks() == blocksBefore);
    FUZZ_CHECK(files.openCount() == openBefore);
}

// A status that the module newly answers has to be added here, or the run functions abort on it.
bool knownStatus(int32_t s) {
    switch (s) {
    case FLT_SUCCESS: case FLT_ERR_NO_MEMORY: case FLT_ERR_BUFFER_ALLOC: case FLT_ERR_SEEK:
    case FLT_ERR_WRITE: case FLT_ERR_READ: case FLT_ERR_NO_FILE_NAME: case FLT_ERR_BAD_FORMAT:
    case FLT_ERR_OPEN_READ: case FLT_ERR_TOO_LARGE: case FLT_ERR_OPEN_WRITE: case FLT_ERR_NO_DATA:
    case FLT_ERR_UNSUPPORTED: case FLT_ERR_BITS_PER_PIXEL: case FLT_ERR_BAD_COMPRESSION:
    case FLT_ERR_NO_PAGES: case FLT_ERR_PAGE_RANGE: case FLT_ERR_LAST_PAGE:
        return true;
    default:
        return false;
    }
}

// Rounds the row up to whole 32-bit words: 10 pixels of 8 bits give 80 + 31 = 111, then 13 bytes,
// then 12. The width is taken as a signed 16-bit value first, so the expected image size also
// follows for a negative width.
static uint32_t hostRowBytes(int32_t width, int32_t bitsPerPixel) {
    return (uint32_t(int16_t(width) * bitsPerPixel) + 31u) >> 3 & ~3u;
}

// ---- fltInfo ----

int32_t runInfo(Files &files, const std::string &name, uint32_t page, uint8_t *fileInfo) {
    using namespace host;
    uint8_t options[PageOptions::size] = {};
    store32(options, PageOptions::pageNumber, page);
    uint8_t request[InfoRequest::size] = {};
    // The file is opened by the host, before the baseline is taken. The module must therefore
    // leave this handle open; closing it would make the count of open files differ.
    const int32_t handle = files.openForHost(name);
    store32(request, InfoRequest::fileHandle, uint32_t(handle));
    store32(request, InfoRequest::fileInfo, pointerWord(fileInfo));
    store32(request, InfoRequest::ioSettings, pointerWord(files.ioSettings()));
    store32(request, InfoRequest::pageOptions, pointerWord(options));
    // The fill marks bytes nobody wrote: after a refusal the whole record must still show it.
    std::memset(fileInfo, 0xEE, FileInfoRecord::size);

    const int32_t blocks = settledBlocks(files), open = files.openCount();
    const int32_t answer = fltInfo(request);
    expectClean(files, blocks, open);
    files.closeForHost(handle);
    FUZZ_CHECK(knownStatus(answer));

    if (answer != FLT_SUCCESS) {
        for (uint32_t i = 0; i < FileInfoRecord::size; ++i) FUZZ_CHECK(fileInfo[i] == 0xEE);
        return answer;
    }
    const int32_t format = int32_t(load32(fileInfo, FileInfoRecord::formatCode));
    const int32_t width = int32_t(load32(fileInfo, FileInfoRecord::width));
    const int32_t height = int32_t(load32(fileInfo, FileInfoRecord::height));
    const int32_t bits = int32_t(load32(fileInfo, FileInfoRecord::bitsPerPixel));
    const int32_t pageNumber = int32_t(load32(fileInfo, FileInfoRecord::pageNumber));
    const int32_t pageCount = int32_t(load32(fileInfo, FileInfoRecord::pageCount));
    FUZZ_CHECK(format == FILE_ILBM_RLE || format == FILE_ILBM_CAT_RLE);
    // Any plane count the header carries (one byte) may pass; HAM gives 24.
    FUZZ_CHECK(bits >= 0 && bits <= 255);
    FUZZ_CHECK(width >= -32768 && width <= int32_t(MAX_PICTURE_SIDE));
    FUZZ_CHECK(height >= -32768 && height <= int32_t(MAX_PICTURE_SIDE));
    FUZZ_CHECK(pageCount >= 1 && pageNumber >= 1 && pageNumber <= pageCount);
    // Only the CAT format may report more than one page; a picture in a file of its own is page 1
    // of 1.
    FUZZ_CHECK(format == FILE_ILBM_CAT_RLE || pageCount == 1);
    // Both sides are taken modulo 2^32, so a negative height compares as well. For 2 rows of 10
    // pixels at 8 bits the size is 2 * 12 = 24.
    FUZZ_CHECK(load32(fileInfo, FileInfoRecord::imageSize) == uint32_t(height) * hostRowBytes(width, bits));
    FUZZ_CHECK(load32(fileInfo, FileInfoRecord::rowOrder) == 1);
    const uint32_t order = load32(fileInfo, FileInfoRecord::colorOrder);
    FUZZ_CHECK(order <= 2);
    // The name is copied with its terminator, or not at all.
    bool terminated = fileInfo[FileInfoRecord::compressionName] == 0xEE;
    // The search stays within the name field, so a name that fills it without a zero byte fails
    // the check. A first byte still at the fill value counts as no name written.
    for (uint32_t i = 0; i < FileInfoRecord::compressionNameBytes && !terminated; ++i)
        terminated = fileInfo[FileInfoRecord::compressionName + i] == 0;
    FUZZ_CHECK(terminated);
    files.digest += touch(fileInfo, FileInfoRecord::size);
    return answer;
}

// ---- fltLoad ----

namespace {

// Arbitrary marks that must reach the row callback unchanged. They differ from each other, so a
// swap of the two shows.
constexpr uint32_t kCallbackContext = 0xC0C0C0C0u, kCallbackUser = 0x5E5E5E5Eu;

// What one load is expected to deliver and what it has delivered so far. It lives on runLoad's
// stack and is reached through `currentWatch`, because the callback's own words carry the marks.
struct LoadWatch {
    Files *files;
    void *bitmap;
    uint32_t rowBytes;  // 0 when fltInfo could not say
    int32_t height;
    int32_t nextRow;
    uint64_t hash;  // FNV-1a
};

// Null outside a load, so a row delivered too early or too late fails at once.
LoadWatch *currentWatch = nullptr;

// Receives the rows of one load and holds each against what fltInfo reported. Where fltInfo
// refused the file, height and row size are 0; the row count, which must then still be 0, is
// checked after the call.
int32_t TNX_CALL rowCallback(uint32_t context, void *bitmap, uint8_t *row, int32_t flags, int32_t index,
                             int32_t count, uint32_t user) {
    LoadWatch *w = currentWatch;
    FUZZ_CHECK(w != nullptr);
    FUZZ_CHECK(context == kCallbackContext && user == kCallbackUser);
    FUZZ_CHECK(bitmap == w->bitmap);
    FUZZ_CHECK(count == 1);
    FUZZ_CHECK(index == w->nextRow);  // rows in order, each once
    FUZZ_CHECK(w->height <= 0 || index < w->height);
    // The first row adds 4 and the last adds 8 to the basic 3: three rows carry 7, 3 and 11, and
    // the row of a picture one row high carries 15.
    const int32_t expected = 3 | (index == 0 ? 4 : 0) | (index == w->height - 1 ? 8 : 0);
    FUZZ_CHECK(flags == expected);
    FUZZ_CHECK(row != nullptr);
    // Reads the full row size worked out from fltInfo's answer, so a load that hands over a
    // shorter or partly undefined row shows under a memory checker.
    w->files->digest += touch(row, w->rowBytes);
    // The hash depends on the order of the bytes, so two loads agree only if they delivered the
    // same rows in the same sequence, apart from a chance collision. The product wraps at 64 bits.
    for (uint32_t i = 0; i < w->rowBytes; ++i) w->hash = (w->hash ^ row[i]) * 1099511628211u;
    ++w->nextRow;
    return FLT_SUCCESS;
}

}  // namespace

int32_t runLoad(Files &files, const std::string &name, uint32_t page, LoadOutcome *outcome) {
    using namespace host;
    uint8_t fileInfo[FileInfoRecord::size];
    const int32_t infoAnswer = runInfo(files, name, page, fileInfo);

    static uint8_t bitmap[HostBitmap::size];  // one address: the kernel keeps a palette per bitmap
    // Filled with a pattern no valid field has, so a colour order or row order that the load
    // forgot to set fails the checks after the call.
    std::memset(bitmap, 0xEE, sizeof bitmap);
    uint8_t options[PageOptions::size] = {};
    store32(options, PageOptions::pageNumber, page);
    uint8_t request[LoadRequest::size] = {};
    store32(request, LoadRequest::fileName, pointerWord(name.c_str()));
    store32(request, LoadRequest::bitmap, pointerWord(bitmap));
    storePointer(request, LoadRequest::rowCallback, &rowCallback);
    store32(request, LoadRequest::callbackUserData, kCallbackUser);
    store32(request, LoadRequest::callbackContext, kCallbackContext);
    store32(request, LoadRequest::ioSettings, pointerWord(files.ioSettings()));
    store32(request, LoadRequest::pageOptions, pointerWord(options));

    LoadWatch watch{&files, bitmap, 0, 0, 0, 14695981039346656037u};
    uint64_t pixels = 0;
    if (infoAnswer == FLT_SUCCESS) {
        const int32_t width = int32_t(load32(fileInfo, FileInfoRecord::width));
        const int32_t bits = int32_t(load32(fileInfo, FileInfoRecord::bitsPerPixel));
        watch.rowBytes = hostRowBytes(width, bits);
        watch.height = int32_t(int16_t(load32(fileInfo, FileInfoRecord::height)));
        // The width counts as unsigned here: -1 becomes 65535, which keeps such a picture above
        // the bound for the plain kernels.
        pixels = uint64_t(uint16_t(width)) * uint64_t(watch.height > 0 ? watch.height : 0);
    }
    currentWatch = &watch;
    const int32_t blocks = settledBlocks(files), open = files.openCount();
    const int32_t answer = fltLoad(request);
    expectClean(files, blocks, open);
    currentWatch = nullptr;
    FUZZ_CHECK(knownStatus(answer));
    // Filled in before the checks and the early returns, so the comparison in loadEveryWay also
    // has a result for a refused file.
    if (outcome) *outcome = {infoAnswer == FLT_SUCCESS, pixels, answer, uint32_t(watch.nextRow), watch.hash};

    if (infoAnswer != FLT_SUCCESS) {
        // The same header reading refused the file; the load cannot succeed.
        FUZZ_CHECK(answer != FLT_SUCCESS);
        FUZZ_CHECK(watch.nextRow == 0);
        return answer;
    }
    if (answer == FLT_SUCCESS) {
        // A height of 0 or less is a valid picture without rows, for which the callback must not
        // have run at all.
        FUZZ_CHECK(watch.nextRow == (watch.height > 0 ? watch.height : 0));
        FUZZ_CHECK(load32(bitmap, HostBitmap::colorOrder) == load32(fileInfo, FileInfoRecord::colorOrder));
        FUZZ_CHECK(load32(bitmap, HostBitmap::rowOrder) == 1);
        const int32_t bits = int32_t(load32(fileInfo, FileInfoRecord::bitsPerPixel));
        // Palettes are checked only for 1 to 8 bits; the header may also give a depth of 0 or
        // above 8.
        if (bits >= 1 && bits <= 8) {
            int32_t count = 0;
            const uint8_t *palette = korvelBitmapPalette(bitmap, &count);
            // A CMAP gives as many entries as it holds colours, none at all
            // included; every entry's fourth byte is 0, also where the file
            // ended before the colours did.
            FUZZ_CHECK(count >= 0);
            FUZZ_CHECK(count == 0 || palette != nullptr);
            for (int32_t i = 0; i < count; ++i) FUZZ_CHECK(palette[4 * i + 3] == 0);
            files.digest += touch(palette, size_t(count) * 4);
        }
    }
    return answer;
}

namespace {

// The plain kernels are slow on big pictures: run on every picture, they
// took about half of the load and save fuzzers' time. The small pictures
// they still see give them every kind of row.
constexpr uint64_t plainPixelBound = 4096;

// Calls `again` with each kernel set below `best` in use that the processor
// has, the plain one only for pictures under the bound; then `best` again.
template <class Again>
void withOtherKernelSets(ilbm::KernelSet best, uint64_t pixels, Again again) {
    using ilbm::KernelSet;
    // The enum values must rise with the quality of the set, since they are compared as numbers.
    // With avx2 as best both sets run, with sse2 only the plain one, with plain neither.
    for (const KernelSet other : {KernelSet::sse2, KernelSet::plain}) {
        if (int32_t(other) >= int32_t(best)) continue;
        if (other == KernelSet::plain && pixels >= plainPixelBound) continue;
        ilbm::selectKernelSet(other);
        again();
    }
    // The choice of kernels outlasts this function, so it is put back for the runs that follow.
    ilbm::selectKernelSet(best);
}

}  // namespace

// The first load, with whole reads and the best kernels, sets the result. Each further load must
// match it in header answer, status, number of rows and row hash.
void loadEveryWay(Files &files, const std::string &name, uint32_t page, int32_t piece) {
    // Asks for the highest set and takes the answer as the one in use, which may be a lower one if
    // the processor lacks avx2.
    const ilbm::KernelSet best = ilbm::selectKernelSet(ilbm::KernelSet::avx2);
    LoadOutcome first;
    runLoad(files, name, page, &first);
    const auto loadAgain = [&] {
        LoadOutcome again;
        runLoad(files, name, page, &again);
        FUZZ_CHECK(again.headerRead == first.headerRead);
        FUZZ_CHECK(again.answer == first.answer);
        FUZZ_CHECK(again.rows == first.rows);
        FUZZ_CHECK(again.rowHash == first.rowHash);
    };
    if (piece > 0) {
        files.readInPieces(piece);
        loadAgain();
        // Back to whole reads, so that the runs below differ from the first load in the kernels
        // alone.
        files.readInPieces(0);
    }
    // A page the header scan refuses never reaches the kernels.
    if (first.headerRead) withOtherKernelSets(best, first.pixels, loadAgain);
}

// ---- fltDeletePage ----

namespace {

// The caller must make sure that four bytes from `at` on are there; nothing is tested here.
uint32_t bigEndian32(const Bytes &b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The members of a CAT file built as this module builds them: members that
// tile the file exactly, each of even size, and the CAT size right. Pages
// and other members apart, each in file order. Files to be edited must also
// give every member header the type word behind it (`memberBytes` 12), since
// how a walk ends on a header cut short is not fixed; an edited file may end
// on a bare header (8).
struct CatLayout {
    std::vector<Bytes> pages, others;
};

// Answers whether the file has the strict form and sorts its members on the way. A header followed
// by one empty ILBM page is 12 + 12 = 24 bytes long and needs a CAT size of 16. On false, `out`
// may hold the members found before the fault, so it counts only together with the answer.
bool strictCat(const Bytes &f, CatLayout &out, size_t memberBytes = 12) {
    if (f.size() < 12 || f.size() % 2 || std::memcmp(f.data(), "CAT ", 4) != 0 || bigEndian32(f, 4) != f.size() - 8)
        return false;
    for (size_t at = 12; at < f.size();) {
        // `memberBytes` must be at least 8: that puts the size field read below inside the file
        // and keeps the subtraction in the next test from wrapping.
        if (f.size() - at < memberBytes) return false;
        const uint32_t size = bigEndian32(f, at + 4);
        if (size % 2 || size > f.size() - at - 8) return false;
        const Bytes member(f.begin() + long(at), f.begin() + long(at + 8 + size));
        // The size is tested first because a bare header at the end of the file has no type word
        // behind it to compare.
        const bool page =
            size >= 4 && std::memcmp(&f[at], "FORM", 4) == 0 && std::memcmp(&f[at + 8], "ILBM", 4) == 0;
        (page ? out.pages : out.others).push_back(member);
        at += 8 + size;
    }
    return true;
}

}  // namespace

int32_t runDelete(Files &files, const std::string &name, int32_t page) {
    using namespace host;
    const bool existed = files.exists(name);
    // A copy, since the call edits the file in place and the checks need the old bytes.
    const Bytes before = existed ? files.bytes(name) : Bytes();
    uint8_t request[DeletePageRequest::size] = {};
    store32(request, DeletePageRequest::fileName, pointerWord(name.c_str()));
    store32(request, DeletePageRequest::pageNumber, uint32_t(page));
    store32(request, DeletePageRequest::ioSettings, pointerWord(files.ioSettings()));

    const int32_t blocks = settledBlocks(files), open = files.openCount();
    const int32_t answer = fltDeletePage(request);
    expectClean(files, blocks, open);
    FUZZ_CHECK(knownStatus(answer) || answer == 0);

    if (!existed) {
        FUZZ_CHECK(answer == FLT_ERR_OPEN_WRITE);
        return answer;
    }
    const Bytes &after = files.bytes(name);
    CatLayout old;
    const bool wellFormed = strictCat(before, old);
    // Counts for something only if the file was well formed; otherwise the walk may have stopped
    // halfway.
    const int32_t count = int32_t(old.pages.size());
    // Success is demanded only where at least two pages exist and the number is negative or names
    // one of them. Other combinations are left to the module, under the checks below.
    if (wellFormed && count >= 2 && (page < 0 || (page >= 1 && page <= count)))
        FUZZ_CHECK(answer == FLT_SUCCESS);  // nothing stands in the way
    if (answer != FLT_SUCCESS) {
        FUZZ_CHECK(after == before);  // every refusal leaves the file as it was
        return answer;
    }
    if (wellFormed) {
        // Exactly the page asked for is gone; everything else keeps its bytes
        // and its order.
        CatLayout now;
        FUZZ_CHECK(strictCat(after, now, 8));
        // Page numbers start at 1 and a negative one means the last page: of three pages, page 2
        // is index 1 and page -1 is index 2.
        old.pages.erase(old.pages.begin() + (page < 0 ? count - 1 : page - 1));
        FUZZ_CHECK(now.pages == old.pages);
        FUZZ_CHECK(now.others == old.others);
    }
    // From here on the checks hold for damaged input too: after a successful deletion the file
    // must be shorter, and its CAT size must cover all behind the first 8 bytes.
    FUZZ_CHECK(after.size() < before.size());
    FUZZ_CHECK(after.size() >= 12 && std::memcmp(after.data(), "CAT ", 4) == 0);
    FUZZ_CHECK(std::memcmp(after.data(), before.data(), 12 > after.size() ? after.size() : 4) == 0);
    const uint32_t catSize = bigEndian32(after, 4);
    FUZZ_CHECK(after.size() % 2 == 0 && catSize == after.size() - 8);
    return answer;
}

// Repeats the deletion with short reads on a second set of files that starts from the old bytes,
// since the first run has already edited `files`. The edited file stays there for the caller to
// read back.
int32_t deleteEveryWay(Files &files, const std::string &name, int32_t page, int32_t piece) {
    const bool existed = files.exists(name);
    const Bytes before = existed ? files.bytes(name) : Bytes();
    const int32_t answer = runDelete(files, name, page);
    if (piece > 0 && existed) {
        Files other;
        other.put(name, before);
        other.readInPieces(piece);
        FUZZ_CHECK(runDelete(other, name, page) == answer);
        FUZZ_CHECK(other.bytes(name) == files.bytes(name));
    }
    return answer;
}

// ---- fltSave ----

namespace {

// The host's side of one save. It owns the row and the palette that the module gets pointers to,
// so it must outlive the call, and it counts the callbacks.
struct SaveWatch {
    void *bitmap;
    uint32_t seed;
    uint32_t rowBytes;
    int32_t height;
    int32_t nextRow;
    int32_t prepared, finished;
    Bytes row;
    Bytes palette;
};

SaveWatch *currentSave = nullptr;

int32_t TNX_CALL prepareCallback(void *bitmap, uint32_t *hostState, int32_t bits, uint32_t *saveFlags,
                                 RowBuffers *buffers, int32_t rowsPerCall, uint32_t arg1, uint32_t arg2,
                                 uint32_t *palette) {
    SaveWatch *w = currentSave;
    FUZZ_CHECK(w != nullptr && bitmap == w->bitmap);
    FUZZ_CHECK(hostState && saveFlags && buffers && palette);
    FUZZ_CHECK(rowsPerCall == 1 && arg1 == 0xA1A1A1A1u && arg2 == 0xA2A2A2A2u);
    ++w->prepared;
    // Room for one host row at the bits the module asks for, and no more,
    // so that a row written past its end shows.
    const uint32_t needed = (uint32_t(bits) * uint32_t(uint16_t(host::load32(bitmap, host::HostBitmap::width))) + 31u) >> 3 & ~3u;
    w->rowBytes = needed;
    // At least one byte, so that a picture of width 0 still gets a row pointer that is not null.
    w->row.assign(needed ? needed : 1, 0);
    buffers->hostRow = w->row.data();
    w->palette.assign(host::SavePalette::entries + 4 * 256, 0);
    // The palette depends only on the seed, so repeated saves write the same colours; seed 1
    // starts with 7, 20, 33.
    for (size_t i = 0; i < w->palette.size(); ++i) w->palette[i] = uint8_t(w->seed * 7 + i * 13);
    *palette = host::pointerWord(w->palette.data());
    *hostState = 0x57A7E;
    return FLT_SUCCESS;
}

// Makes up row `index` from the seed and the index alone. A repeated save therefore sees the same
// pixels, and any difference in the file comes from the module.
int32_t TNX_CALL getRowCallback(void *bitmap, uint32_t hostState, uint8_t *hostRow, int32_t index,
                                int32_t rowsPerCall, uint32_t, uint32_t arg1, uint32_t arg2, uint32_t palette) {
    SaveWatch *w = currentSave;
    FUZZ_CHECK(w != nullptr && bitmap == w->bitmap && hostState == 0x57A7E);
    FUZZ_CHECK(rowsPerCall == 1 && arg1 == 0xA1A1A1A1u && arg2 == 0xA2A2A2A2u);
    FUZZ_CHECK(palette == host::pointerWord(w->palette.data()));
    FUZZ_CHECK(hostRow == w->row.data());
    FUZZ_CHECK(index == w->nextRow);
    // Seed 0 and row 0 start at 1 and not at 0, from which the shifts and exclusive ors below
    // could never get away.
    uint32_t x = w->seed * 2654435761u + uint32_t(index) * 40503u + 1;
    // Rows of four kinds, so that the encoder meets runs and literals past
    // its cuts at 128 bytes and rows of one value too: short runs now and
    // then, long runs, noise, one value.
    const uint32_t kind = (x * 2246822519u) >> 30;
    const uint8_t one = uint8_t(x >> 8);
    for (uint32_t i = 0; i < w->rowBytes; ++i) {
        x ^= x << 13; x ^= x >> 17; x ^= x << 5;
        const uint8_t before = i ? hostRow[i - 1] : 0;
        switch (kind) {
        // Two bits decide: three times in four a new byte, otherwise the one before again, which
        // gives runs of a few bytes between literals.
        case 0: hostRow[i] = (x & 0x300) ? uint8_t(x) : before; break;
        // Eight bits decide: about one byte in 256 is new, so runs often go past 128 bytes. The
        // first byte has no predecessor and mostly repeats 0.
        case 1: hostRow[i] = (x & 0xFF00) ? before : uint8_t(x); break;
        case 2: hostRow[i] = uint8_t(x); break;
        default: hostRow[i] = one; break;
        }
    }
    ++w->nextRow;
    return FLT_SUCCESS;
}

// Only counts. The row and the palette stay valid until runSave returns, and runSave compares the
// count with that of the prepare calls.
int32_t TNX_CALL finishCallback(void *bitmap, uint32_t *hostState, uint32_t *saveFlags, RowBuffers *buffers,
                                uint32_t *palette) {
    SaveWatch *w = currentSave;
    FUZZ_CHECK(w != nullptr && bitmap == w->bitmap);
    FUZZ_CHECK(hostState && saveFlags && buffers && palette);
    ++w->finished;
    return FLT_SUCCESS;
}

}  // namespace

int32_t runSave(Files &files, const std::string &name, const SavePlan &plan) {
    using namespace host;
    uint8_t bitmap[HostBitmap::size];
    std::memset(bitmap, 0, sizeof bitmap);
    store32(bitmap, HostBitmap::firstWord, 0xB17A);
    store32(bitmap, HostBitmap::width, plan.width);
    store32(bitmap, HostBitmap::height, plan.height);
    store32(bitmap, HostBitmap::bitsPerPixel, plan.bitsPerPixel);
    // Whichever row order the handler asks for, one of these two differs from it, so both the path
    // that turns the bitmap round and back and the one that leaves it alone can be reached.
    const uint32_t rowOrder = plan.bottomUp ? 2 : 1;
    store32(bitmap, HostBitmap::rowOrder, rowOrder);
    uint8_t options[SaveOptions::size] = {};
    store32(options, SaveOptions::flags, plan.optionFlags);
    store32(options, SaveOptions::pageNumber, uint32_t(plan.pageNumber));
    static uint8_t request[SaveRequest::size];
    // The save stores its merged flags back into the request, so without this and the fill below
    // one save would influence the next.
    std::memset(request, 0, sizeof request);
    store32(request, SaveRequest::fileName, pointerWord(name.c_str()));
    store32(request, SaveRequest::bitmap, pointerWord(bitmap));
    store32(request, SaveRequest::bitsPerPixel, plan.bitsPerPixel);
    store32(request, SaveRequest::formatCode, uint32_t(plan.formatCode));
    store32(request, SaveRequest::flags, plan.requestFlags);
    store32(request, SaveRequest::hostArg1, 0xA1A1A1A1u);
    store32(request, SaveRequest::hostArg2, 0xA2A2A2A2u);
    storePointer(request, SaveRequest::prepareCallback, &prepareCallback);
    storePointer(request, SaveRequest::finishCallback, &finishCallback);
    storePointer(request, SaveRequest::getRowCallback, &getRowCallback);
    store32(request, SaveRequest::ioSettings, pointerWord(files.ioSettings()));
    store32(request, SaveRequest::options, pointerWord(options));

    const bool existed = files.exists(name);
    const Bytes before = existed ? files.bytes(name) : Bytes();
    SaveWatch watch{bitmap, plan.seed, 0, int32_t(int16_t(plan.height)), 0, 0, 0, {}, {}};
    currentSave = &watch;
    const int32_t blocks = settledBlocks(files), open = files.openCount();
    const int32_t answer = fltSave(request);
    expectClean(files, blocks, open);
    currentSave = nullptr;
    FUZZ_CHECK(knownStatus(answer) || answer == 0);
    // Every prepare that ran needs its finish, also when the save failed in between; a save
    // refused earlier calls neither.
    FUZZ_CHECK(watch.finished == watch.prepared && watch.prepared <= 1);
    FUZZ_CHECK(load32(bitmap, HostBitmap::rowOrder) == rowOrder);  // restored on every path

    const bool multiPage = plan.formatCode == FILE_ILBM_CAT_RLE || plan.formatCode == FILE_ILBM_CAT_RAW;
    if (std::getenv("TARNIX_FUZZ_VERBOSE"))
        std::fprintf(stderr, "save %d: answer %d, %d rows, file %zu -> %zu bytes\n", plan.formatCode, answer,
                     watch.nextRow, before.size(), files.exists(name) ? files.bytes(name).size() : size_t(0));
    // A page goes only into a CAT file; anything else there is refused and
    // left as it was (without flags and for page 1 the file becomes a CAT
    // file instead).
    const bool intoOtherFile = multiPage && existed && watch.prepared == 1 &&
                               (before.size() < 4 || std::memcmp(before.data(), "CAT ", 4) != 0) &&
                               ((plan.optionFlags & (host::SAVE_PAGE_REPLACE | host::SAVE_PAGE_INSERT)) != 0 ||
                                plan.pageNumber != 1);
    // Asked only if the prepare callback ran, because a save refused before that has its own
    // status and never looked at the file.
    if (intoOtherFile) FUZZ_CHECK(answer == FLT_ERR_BAD_FORMAT);
    // Other failures are not held to the old bytes: a single picture, for instance, has already
    // cut the old file to nothing when its rows begin.
    if (answer != FLT_SUCCESS) {
        // Refusals before the file is opened leave it alone.
        if (watch.prepared == 0 || answer == FLT_ERR_UNSUPPORTED || intoOtherFile) {
            FUZZ_CHECK(files.exists(name) == existed);
            if (existed) FUZZ_CHECK(files.bytes(name) == before);
        }
        return answer;
    }
    FUZZ_CHECK(watch.prepared == 1);
    FUZZ_CHECK(watch.nextRow == (watch.height > 0 ? watch.height : 0));
    FUZZ_CHECK(files.exists(name));
    const Bytes &after = files.bytes(name);
    if (multiPage) {
        FUZZ_CHECK(after.size() >= 12 && std::memcmp(after.data(), "CAT ", 4) == 0);
        const uint32_t catSize = bigEndian32(after, 4);
        FUZZ_CHECK(after.size() % 2 == 0 && catSize == after.size() - 8);
        CatLayout old;
        if (existed && strictCat(before, old)) {
            // The new page stands where the options put it, the page it
            // replaced is gone, and every other member keeps its bytes and
            // its order.
            CatLayout now;
            FUZZ_CHECK(strictCat(after, now, 8));
            // `n` counts the old pages plus the new one, and `at` will be the new page's index
            // from 0. The rules below repeat those of placeSavedPage and have to change together
            // with them.
            const int32_t n = int32_t(old.pages.size()) + 1, p = plan.pageNumber;
            uint32_t flags = plan.optionFlags & (host::SAVE_PAGE_REPLACE | host::SAVE_PAGE_INSERT);
            // This flag overrides the options, so the new page stays last, at index n - 1.
            if (plan.requestFlags & host::SAVE_APPEND_ONLY) flags = 0;
            int32_t at = n - 1;
            // With both flags set the replacement wins, as in placeSavedPage.
            if (flags & host::SAVE_PAGE_REPLACE) {
                if (n > 1) {
                    // With three old pages n is 4: page 2 replaces page 2 and the new one lands at
                    // index 1; page 9 or -1 replaces page 3 and lands at index 2. The 0 is singled
                    // out because it would pass the unsigned test without being a page number.
                    const int32_t replaced = p == 0 ? 1 : (uint32_t(p) < uint32_t(n) ? p : n - 1);
                    old.pages.erase(old.pages.begin() + (replaced - 1));
                    const int32_t before1 = p == 0 ? 1 : p;
                    at = (before1 >= 1 && before1 <= n - 1) ? before1 - 1 : n - 2;
                } else {
                    at = 0;
                }
            } else if (flags & host::SAVE_PAGE_INSERT) {
                const int32_t before1 = p == 0 ? 1 : p;
                // With three old pages, page 2 puts the new one at index 1 and page 0 at index 0,
                // while page 9 or -1 leaves it at the end, index 3.
                at = (before1 >= 1 && before1 <= n - 1) ? before1 - 1 : n - 1;
            }
            // Comes before `at` is used, since a missing page could put that index outside the
            // list.
            FUZZ_CHECK(now.pages.size() == old.pages.size() + 1);
            FUZZ_CHECK(std::memcmp(now.pages[size_t(at)].data() + 8, "ILBM", 4) == 0);
            // With the new page taken out, the old ones must remain. Had it landed elsewhere, it
            // would still be in the list and an old page would be missing, which shows unless the
            // two are equal.
            now.pages.erase(now.pages.begin() + at);
            FUZZ_CHECK(now.pages == old.pages);
            FUZZ_CHECK(now.others == old.others);
        }
    } else {
        // A picture of its own replaces whatever the file held: one FORM,
        // its size covering the rest of the file.
        FUZZ_CHECK(after.size() >= 12 && std::memcmp(after.data(), "FORM", 4) == 0);
        const uint32_t formSize = bigEndian32(after, 4);
        FUZZ_CHECK(formSize % 2 == 0 && formSize == after.size() - 8);
    }
    return answer;
}

// Each repetition starts from a fresh set of files with the old bytes, because a save's result
// depends on what the file held. Status, existence and contents must all match the first run.
int32_t saveEveryWay(Files &files, const std::string &name, const SavePlan &plan, int32_t piece) {
    const bool existed = files.exists(name);
    const Bytes before = existed ? files.bytes(name) : Bytes();
    const ilbm::KernelSet best = ilbm::selectKernelSet(ilbm::KernelSet::avx2);
    const int32_t answer = runSave(files, name, plan);
    const auto again = [&](int32_t readPiece) {
        Files other;
        if (existed) other.put(name, before);
        other.readInPieces(readPiece);
        FUZZ_CHECK(runSave(other, name, plan) == answer);
        FUZZ_CHECK(other.exists(name) == files.exists(name));
        if (files.exists(name)) FUZZ_CHECK(other.bytes(name) == files.bytes(name));
    };
    // Short reads matter to a save as well, since placing a page in a CAT file reads the file back
    // while moving it.
    if (piece > 0) again(piece);
    // The width is widened before the product, so a large picture cannot wrap round to a small
    // number and slip under the bound for the plain kernels.
    if (answer == FLT_SUCCESS) withOtherKernelSets(best, uint64_t(plan.width) * plan.height, [&] { again(0); });
    return answer;
}

// Page 1 is asked for only to learn the page count; a file that fltInfo refuses ends the check
// without a complaint. Four pages at most are loaded, which bounds the time for files with many,
// and runLoad does the checking.
void readBack(Files &files, const std::string &name) {
    uint8_t fileInfo[host::FileInfoRecord::size];
    if (runInfo(files, name, 1, fileInfo) != FLT_SUCCESS) return;
    const uint32_t count = host::load32(fileInfo, host::FileInfoRecord::pageCount);
    for (uint32_t page = 1; page <= count && page <= 4; ++page) runLoad(files, name, page, nullptr);
}

}  // namespace fuzzing
