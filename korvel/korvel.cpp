// Stand-in for the host's kernel library: memory from the C heap, file
// callbacks over the C runtime's low-level files, a grey-ramp default palette,
// and the inspection hooks of testing.h.
#define KORVEL_BUILDING 1
#include "host/kernel.h"
#include "korvel/testing.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#include <fcntl.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

// Each block carries a small header so that kernelFree can tell our blocks
// from anything else, and a block freed twice while the heap has not handed
// its place out again. Once the heap reuses the place, a second free looks
// like the new block's; the ASan and valgrind runs catch those.
constexpr uint32_t kLiveMagic = 0x4B4F5256;  // "KORV"
constexpr uint32_t kDeadMagic = 0x44454144;  // "DEAD"
struct alignas(8) BlockHeader {
    uint32_t magic;
    uint32_t size;
};

std::atomic<int32_t> liveBlocks{0};
std::atomic<int32_t> allocationCount{0};
std::atomic<int32_t> failAt{0};  // allocation number that fails; 0 = none
std::atomic<int32_t> failAfter{0};
std::atomic<int32_t> fillPattern{1};

void *allocate(uint32_t size, bool zeroed) {
    const int32_t number = ++allocationCount;
    const int32_t target = failAt.load();
    if (target != 0 && (number == target || (failAfter.load() && number > target))) return nullptr;
    // As a real allocator answers: no block larger than the address space
    // can hold (the header's bytes would wrap the sum below).
    if (size > 0x7FFFFFFFu - sizeof(BlockHeader)) return nullptr;
    auto *header = static_cast<BlockHeader *>(std::malloc(sizeof(BlockHeader) + (size ? size : 1)));
    if (!header) return nullptr;
    header->magic = kLiveMagic;
    header->size = size;
    void *block = header + 1;
    if (zeroed)
        std::memset(block, 0, size);
    else if (fillPattern.load())
        std::memset(block, 0xA5, size);
    ++liveBlocks;
    return block;
}

struct CapturedPalette {
    CapturedPalette *next;
    const void *bitmap;
    int32_t count;
    uint8_t *entries;
};

std::mutex logLock;
CapturedPalette *palettes = nullptr;
int32_t paletteCalls = 0;
int32_t paletteAnswer = 1;
constexpr int32_t kMaxReorients = 64;
KorvelReorientCall reorients[kMaxReorients];
int32_t reorientCount = 0;
std::atomic<int32_t> initCount{0};
std::atomic<uint32_t> lastToken{0};
std::atomic<int32_t> tokenCount{0};

constexpr uint32_t kBitmapRowOrder = 48;  // HostBitmap's row-order word

}  // namespace

extern "C" {

void *TNX_CALL kernelAlloc(uint32_t size) { return allocate(size, false); }

void *TNX_CALL kernelAllocZeroed(uint32_t size, uint32_t count) {
    const uint64_t total = uint64_t(size) * (count ? count : 1);
    if (total > 0x7FFFFFFF) return nullptr;
    return allocate(uint32_t(total), true);
}

void TNX_CALL kernelFree(void *block) {
    if (!block) return;
    BlockHeader *header = static_cast<BlockHeader *>(block) - 1;
    if (header->magic != kLiveMagic) {
        // A foreign or twice-freed block is a bug in the caller: stop loudly.
        std::abort();
    }
    header->magic = kDeadMagic;
    --liveBlocks;
    std::free(header);
}

// Grey ramp: entry i of 2^bits is i * 255 / (2^bits - 1) on all three channels,
// so 1 bit gives black and white and 8 bits a full ramp.
void *TNX_CALL kernelDefaultPalette(int32_t bitsPerPixel) {
    if (bitsPerPixel < 1 || bitsPerPixel > 8) return nullptr;
    const uint32_t count = 1u << bitsPerPixel;
    auto *entries = static_cast<uint8_t *>(allocate(count * 4, false));
    if (!entries) return nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t grey = uint8_t(i * 255 / (count - 1));
        entries[4 * i + 0] = grey;
        entries[4 * i + 1] = grey;
        entries[4 * i + 2] = grey;
        entries[4 * i + 3] = 0;
    }
    return entries;
}

int32_t TNX_CALL kernelSetBitmapPalette(void *bitmap, const void *palette, int32_t entryCount) {
    std::lock_guard<std::mutex> guard(logLock);
    ++paletteCalls;
    CapturedPalette *slot = palettes;
    while (slot && slot->bitmap != bitmap) slot = slot->next;
    if (!slot) {
        slot = static_cast<CapturedPalette *>(std::calloc(1, sizeof(CapturedPalette)));
        if (!slot) return -1;
        slot->bitmap = bitmap;
        slot->next = palettes;
        palettes = slot;
    }
    std::free(slot->entries);
    slot->entries = nullptr;
    slot->count = entryCount > 0 ? entryCount : 0;
    if (slot->count) {
        slot->entries = static_cast<uint8_t *>(std::malloc(size_t(slot->count) * 4));
        if (!slot->entries) return -1;
        std::memcpy(slot->entries, palette, size_t(slot->count) * 4);
    }
    return paletteAnswer;
}

int32_t TNX_CALL kernelReorientBitmap(void *, void *bitmap, uint32_t firstWord, int32_t rowOrder) {
    {
        std::lock_guard<std::mutex> guard(logLock);
        if (reorientCount < kMaxReorients) reorients[reorientCount] = {bitmap, firstWord, rowOrder};
        ++reorientCount;
    }
    // The stand-in keeps no pixels; it only records the new order.
    if (bitmap) {
        const uint32_t word = uint32_t(rowOrder);
        std::memcpy(static_cast<uint8_t *>(bitmap) + kBitmapRowOrder, &word, 4);
    }
    return 1;
}

int32_t TNX_CALL kernelInit(void) {
    ++initCount;
    return 1;
}

uint32_t TNX_CALL kernelThreadToken(void) {
#if defined(_WIN32)
    return GetCurrentThreadId();
#else
    return uint32_t(syscall(SYS_gettid));
#endif
}

int32_t TNX_CALL kernelApplyThreadToken(uint32_t token) {
    lastToken = token;
    ++tokenCount;
    return 1;
}

// Open flags and permissions arrive as the C runtime's low-level open defines
// them: 0 read only, 2 read and write, 0x100 create, 0x200 truncate; 0x100
// permits reading, 0x80 writing.
int32_t TNX_CALL kernelFileOpen(const char *fileName, int32_t flags, int32_t permission, uint32_t) {
    if (!fileName) return -1;
#if defined(_WIN32)
    int mode = _O_BINARY | ((flags & 0x3) == 2 ? _O_RDWR : (flags & 0x3) == 1 ? _O_WRONLY : _O_RDONLY);
    if (flags & 0x100) mode |= _O_CREAT;
    if (flags & 0x200) mode |= _O_TRUNC;
    const int pmode = _S_IREAD | ((permission & 0x80) ? _S_IWRITE : 0);
    const int fd = _open(fileName, mode, pmode);
#else
    int mode = (flags & 0x3) == 2 ? O_RDWR : (flags & 0x3) == 1 ? O_WRONLY : O_RDONLY;
    if (flags & 0x100) mode |= O_CREAT;
    if (flags & 0x200) mode |= O_TRUNC;
    const mode_t pmode = 0444 | ((permission & 0x80) ? 0222 : 0);
    const int fd = open(fileName, mode | O_CLOEXEC, pmode);
#endif
    return fd < 0 ? -1 : fd;
}

int32_t TNX_CALL kernelFileRead(int32_t file, void *buffer, int32_t count, uint32_t) {
    if (count < 0) return -1;
#if defined(_WIN32)
    const int got = _read(file, buffer, unsigned(count));
#else
    const ssize_t got = read(file, buffer, size_t(count));
#endif
    return got < 0 ? -1 : int32_t(got);
}

// A write of zero bytes ends the file at the current position.
int32_t TNX_CALL kernelFileWrite(int32_t file, const void *buffer, int32_t count, uint32_t) {
    if (count < 0) return -1;
#if defined(_WIN32)
    if (count == 0) {
        const long at = _lseek(file, 0, SEEK_CUR);
        return at < 0 || _chsize(file, at) != 0 ? -1 : 0;
    }
    const int put = _write(file, buffer, unsigned(count));
#else
    if (count == 0) {
        const off_t at = lseek(file, 0, SEEK_CUR);
        return at < 0 || ftruncate(file, at) != 0 ? -1 : 0;
    }
    const ssize_t put = write(file, buffer, size_t(count));
#endif
    return put < 0 ? -1 : int32_t(put);
}

int32_t TNX_CALL kernelFileSeek(int32_t file, int32_t offset, int32_t origin, uint32_t) {
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (whence < 0) return -1;
#if defined(_WIN32)
    const long at = _lseek(file, offset, whence);
#else
    const off_t at = lseek(file, offset, whence);
    if (at > 0x7FFFFFFF) return -1;
#endif
    return at < 0 ? -1 : int32_t(at);
}

int32_t TNX_CALL kernelFileClose(int32_t file, uint32_t) {
#if defined(_WIN32)
    return _close(file);
#else
    return close(file);
#endif
}

// ---- inspection ----

int32_t korvelLiveBlocks(void) { return liveBlocks.load(); }
int32_t korvelAllocationCount(void) { return allocationCount.load(); }

void korvelFailAllocation(int32_t n, int32_t andAfter) {
    failAfter = andAfter ? 1 : 0;
    failAt = n > 0 ? allocationCount.load() + n : 0;
}

int32_t korvelSetFillPattern(int32_t on) { return fillPattern.exchange(on ? 1 : 0); }

const uint8_t *korvelBitmapPalette(const void *bitmap, int32_t *count) {
    std::lock_guard<std::mutex> guard(logLock);
    for (CapturedPalette *slot = palettes; slot; slot = slot->next) {
        if (slot->bitmap == bitmap) {
            if (count) *count = slot->count;
            return slot->entries;
        }
    }
    if (count) *count = 0;
    return nullptr;
}

int32_t korvelPaletteCalls(void) {
    std::lock_guard<std::mutex> guard(logLock);
    return paletteCalls;
}

void korvelSetPaletteAnswer(int32_t answer) {
    std::lock_guard<std::mutex> guard(logLock);
    paletteAnswer = answer;
}

int32_t korvelReorientCount(void) {
    std::lock_guard<std::mutex> guard(logLock);
    return reorientCount;
}

KorvelReorientCall korvelReorientAt(int32_t index) {
    std::lock_guard<std::mutex> guard(logLock);
    if (index < 0 || index >= reorientCount || index >= kMaxReorients) return {nullptr, 0, 0};
    return reorients[index];
}

int32_t korvelInitCount(void) { return initCount.load(); }
uint32_t korvelLastAppliedToken(void) { return lastToken.load(); }
int32_t korvelAppliedTokenCount(void) { return tokenCount.load(); }

void korvelReset(void) {
    std::lock_guard<std::mutex> guard(logLock);
    while (palettes) {
        CapturedPalette *next = palettes->next;
        std::free(palettes->entries);
        std::free(palettes);
        palettes = next;
    }
    paletteCalls = 0;
    paletteAnswer = 1;
    reorientCount = 0;
    failAt = 0;
    failAfter = 0;
}
}
