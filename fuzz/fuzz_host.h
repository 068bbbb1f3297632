// The host side of the fuzz targets: in-memory files behind the five file
// callbacks, the records of each export, and the checks every input must pass
// (no kernel block or open file left behind, no failure reported as success,
// records untouched after a failure, the same rows and files from every
// kernel set). A broken check aborts, which libFuzzer and the replay driver
// report as a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/callbacks.h"
#include "host/records.h"

namespace fuzzing {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void fail(const char *what, const char *file, int line);
#define FUZZ_CHECK(condition) \
    do { \
        if (!(condition)) ::fuzzing::fail(#condition, __FILE__, __LINE__); \
    } while (0)

// Reads control bytes off the front of an input; missing bytes read as 0.
class InputReader {
public:
    InputReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    Bytes rest() const { return pos_ < size_ ? Bytes(data_ + pos_, data_ + size_) : Bytes(); }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// A page number from one control byte: small numbers mostly, and now and then
// the extremes a host may pass.
uint32_t pageNumberFrom(uint8_t b);
// A size of read pieces from three bits: 0 (whole reads) or 1 to 509 bytes.
int32_t readPieceFrom(uint8_t bits);

// Named in-memory files. A file cannot grow beyond `maxFileBytes`: a write
// there fails, as a full disk would.
class Files {
public:
    static constexpr size_t maxFileBytes = size_t(1) << 22;

    Files();
    Files(const Files &) = delete;
    Files &operator=(const Files &) = delete;

    void put(const std::string &name, const Bytes &bytes);
    bool exists(const std::string &name) const;
    const Bytes &bytes(const std::string &name) const;

    int32_t openForHost(const std::string &name);
    void closeForHost(int32_t handle);
    int32_t openCount() const;

    uint8_t *ioSettings() { return settings_.data(); }

    // A running sum of every byte written and read back by the host; the
    // branches on it let valgrind see a byte the module never initialised.
    uint32_t digest = 0;

    // From here on every read hands out at most `bytes` bytes (0: as many
    // as asked for and the file holds), as a host may that reads a pipe or
    // a network file.
    void readInPieces(int32_t bytes) { readPiece_ = bytes; }

private:
    struct File {
        std::string name;
        Bytes bytes;
    };
    struct Handle {
        int32_t file;
        int32_t position;
        bool writable;
        bool open;
    };
    struct Tag {
        Files *files;
        int kind;
    };

    static Files *owner(uint32_t userData, int kind);
    int32_t find(const std::string &name) const;
    Handle *handle(int32_t h);

    static int32_t TNX_CALL openCallback(const char *name, int32_t flags, int32_t permission, uint32_t user);
    static int32_t TNX_CALL readCallback(int32_t h, void *buffer, int32_t count, uint32_t user);
    static int32_t TNX_CALL writeCallback(int32_t h, const void *buffer, int32_t count, uint32_t user);
    static int32_t TNX_CALL seekCallback(int32_t h, int32_t offset, int32_t origin, uint32_t user);
    static int32_t TNX_CALL closeCallback(int32_t h, uint32_t user);

    std::vector<File> files_;
    std::vector<Handle> handles_;
    Tag tags_[5];
    Bytes settings_;
    int32_t readPiece_ = 0;
};

// Baseline of live kernel blocks once the thread's context exists; every
// export call must come back to it.
int32_t settledBlocks(Files &files);
// Checks what an export call left: blocks, open files.
void expectClean(Files &files, int32_t blocksBefore, int32_t openBefore);
// True for 1 and for the failure codes the module may answer.
bool knownStatus(int32_t status);
// Folds the bytes into a digest in a way valgrind checks byte by byte.
uint32_t touch(const uint8_t *bytes, size_t count);

// What a load gave the host, for comparing loads of one page.
struct LoadOutcome {
    bool headerRead;  // fltInfo took the page
    uint64_t pixels;  // the page's width times height, as fltInfo gave them
    int32_t answer;
    uint32_t rows;     // rows delivered
    uint64_t rowHash;  // of every byte of those rows, in order
};

// One export each, with the checks of its kind; answers the export's result.
int32_t runInfo(Files &files, const std::string &name, uint32_t page, uint8_t *fileInfo);
int32_t runLoad(Files &files, const std::string &name, uint32_t page, LoadOutcome *outcome = nullptr);
int32_t runDelete(Files &files, const std::string &name, int32_t page);
// runDelete and, if `piece` is not 0, the same deletion on a copy of the file
// as it was, read in pieces of at most `piece` bytes: both must give the same
// answer and leave the same bytes.
int32_t deleteEveryWay(Files &files, const std::string &name, int32_t page, int32_t piece);

struct SavePlan {
    int32_t formatCode;
    uint32_t requestFlags;
    uint32_t optionFlags;
    int32_t pageNumber;
    uint32_t width, height, bitsPerPixel;
    bool bottomUp;  // the bitmap's row order
    uint32_t seed;
};
int32_t runSave(Files &files, const std::string &name, const SavePlan &plan);
// runSave with the fast kernels and again on copies of the file as it was:
// read in pieces of at most `piece` bytes if that is not 0, and, where the
// save succeeds, with every other kernel set the processor has (the plain one
// on small pictures only). Each must give the same answer and leave the same
// bytes.
int32_t saveEveryWay(Files &files, const std::string &name, const SavePlan &plan, int32_t piece);

// Loads the page with the fast kernels and, where fltInfo takes it, again
// with every other kernel set the processor has (the plain one on small
// pictures only) and, if `piece` is not 0, through reads of at most `piece`
// bytes: each must give the same answer and the same rows, byte for byte,
// also from a hostile file.
void loadEveryWay(Files &files, const std::string &name, uint32_t page, int32_t piece);

// Reads every page the file holds (up to a bound) with fltInfo and fltLoad.
void readBack(Files &files, const std::string &name);

}  // namespace fuzzing
