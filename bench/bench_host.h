// What the benchmarks need around the module: pictures, ILBM files built
// independently of the module, in-memory files behind the host's file
// callbacks, and light load and save hosts.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/callbacks.h"

namespace bench {

// A picture of packed host rows (1 to 8 or 24 bits per pixel, rows of
// (width * bits + 31) / 8 & ~3 bytes). `kind` picks the content.
struct Picture {
    int32_t width = 0, height = 0, bits = 0;
    int32_t rowBytes = 0;
    std::vector<uint8_t> pixels;  // height * rowBytes
    std::vector<uint32_t> palette;  // 0xRRGGBB, 2^bits entries for 1 to 8 bits
    const uint8_t *row(int32_t y) const { return pixels.data() + size_t(y) * size_t(rowBytes); }
};

enum class Content { runs, noise };

// Content::runs: runs over a gradient with some noise, which ByteRun1
// compresses to about a fifth at 8 bits and a sixth at 24; Content::noise:
// every pixel random.
Picture makePicture(int32_t width, int32_t height, int32_t bits, Content content, uint32_t seed);

// HAM values (6 or 8 planes) in one byte per pixel, mostly modifies.
Picture makeHamPicture(int32_t width, int32_t height, int32_t planes, uint32_t seed);

// A FORM ILBM file for a picture, raw or ByteRun1; `ham` sets CAMG HAM and
// takes the picture's bytes as plane values.
std::vector<uint8_t> ilbmFile(const Picture &picture, bool compressed, bool ham = false);

// A binary PPM (24 bits) or, for palette pictures, the PPM of their colours.
std::vector<uint8_t> ppmFile(const Picture &picture);

// In-memory files behind the five file callbacks.
class Files {
public:
    Files();
    uint8_t *ioSettings() { return settings_.data(); }
    std::map<std::string, std::vector<uint8_t>> files;

private:
    struct Handle {
        std::vector<uint8_t> *bytes;
        int32_t position;
    };
    static int32_t TNX_CALL open(const char *name, int32_t flags, int32_t permission, uint32_t user);
    static int32_t TNX_CALL read(int32_t file, void *buffer, int32_t count, uint32_t user);
    static int32_t TNX_CALL write(int32_t file, const void *buffer, int32_t count, uint32_t user);
    static int32_t TNX_CALL seek(int32_t file, int32_t offset, int32_t origin, uint32_t user);
    static int32_t TNX_CALL close(int32_t file, uint32_t user);
    std::vector<Handle> handles_;
    std::vector<uint8_t> settings_;
};

// One fltLoad of `name`; answers its status. Each row goes to a callback
// that folds a few of its bytes into `checksum`, as a host that copies the
// row out would touch it.
int32_t loadOnce(Files &files, const char *name, uint32_t *checksum);

// One fltSave of `picture` to `name` with format code 111 (compressed) or
// 303 (raw); rows come from the picture through the host's row callback.
int32_t saveOnce(Files &files, const char *name, const Picture &picture, int32_t formatCode);

}  // namespace bench
