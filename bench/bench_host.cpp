/*
 * Builds seeded test pictures, encodes them as ILBM or PPM bytes, and drives fltLoad and fltSave
 * without a disk. A Picture goes through ilbmFile into the map of a Files object, from which
 * loadOnce reads it; saveOnce runs the other way and puts its file in such a map. The module calls
 * back through plain function pointers, so the Files object, the checksum and the SaveState travel
 * as 32-bit words that the callbacks cast back to pointers. Those objects must therefore have
 * addresses that fit in 32 bits and stay in place until the call returns.
 */
#include "bench/bench_host.h"

#include <cstring>
#include <random>

#include "filter/exports.h"
#include "host/records.h"
#include "ilbm/byterun1.h"
#include "ilbm/planes.h"

namespace bench {
namespace {

// Rounds a row up to whole 32-bit words: 10 pixels of 4 bits are 40 bits, (40 + 31) / 8 is 8, and
// clearing the low two bits leaves 8 bytes, where 5 would hold the pixels.
int32_t rowBytesFor(int32_t width, int32_t bits) { return int32_t((uint32_t(width * bits + 31) / 8) & ~3u); }

// The 8 and 24 bit paths store whole bytes and need `bit` to be a multiple of 8, which x * bits
// gives them. The loop only sets bits, highest first, so the row must start out zero: value 5 in 4
// bits at bit 4 sets 0x04 and then 0x01.
void putBits(uint8_t *row, int32_t bit, uint32_t value, int32_t count) {
    if (count == 8) {
        row[bit / 8] = uint8_t(value);
        return;
    }
    if (count == 24) {
        row[bit / 8] = uint8_t(value >> 16);
        row[bit / 8 + 1] = uint8_t(value >> 8);
        row[bit / 8 + 2] = uint8_t(value);
        return;
    }
    for (int32_t b = count - 1; b >= 0; --b, ++bit)
        if (value >> b & 1) row[bit / 8] |= uint8_t(0x80 >> (bit % 8));
}

void be16(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void be32(std::vector<uint8_t> &out, uint32_t v) {
    be16(out, v >> 16);
    be16(out, v & 0xFFFF);
}

// The size leaves out the pad byte, as IFF asks, yet the next chunk starts at an even offset: 3
// bytes of data make 4 + 4 + 3 + 1 = 12 bytes. `id` must have four characters.
void chunk(std::vector<uint8_t> &out, const char *id, const std::vector<uint8_t> &data) {
    out.insert(out.end(), id, id + 4);
    be32(out, uint32_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() % 2) out.push_back(0);
}

}  // namespace

Picture makePicture(int32_t width, int32_t height, int32_t bits, Content content, uint32_t seed) {
    Picture p;
    p.width = width;
    p.height = height;
    p.bits = bits;
    p.rowBytes = rowBytesFor(width, bits);
    p.pixels.assign(size_t(p.rowBytes) * size_t(height), 0);
    // The C++ standard fixes the output of mt19937, so equal arguments give equal pixels in each
    // run. Adding, dropping or reordering a draw changes everything after it.
    std::mt19937 rng(seed);
    const uint32_t mask = bits == 24 ? 0xFFFFFFu : (1u << bits) - 1;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t *row = p.pixels.data() + size_t(y) * size_t(p.rowBytes);
        int32_t x = 0;
        while (x < width) {
            // Runs of 1 to 64 pixels with 2 bits of noise: libavcodec decodes
            // these pictures at about the speeds the reference figures give.
            const uint32_t longest = 64, noise = 3;
            int32_t run = content == Content::runs ? 1 + int32_t(rng() % longest) : 1;
            uint32_t value;
            if (content == Content::noise) {
                value = rng() & mask;
            } else if (bits == 24) {
                // Blue carries the noise: 3 * 8 + 7 is 31, so its low five bits are random, while
                // red and green follow the position alone.
                const uint32_t r = uint32_t(x / 16 + y / 32) & 0xFF, g = uint32_t(y / 16) & 0xFF;
                value = (r << 16 | g << 8 | (rng() & (noise * 8 + 7))) & mask;
            } else {
                // The mask wraps the gradient into the palette's range: at 8 bits, x and y of 4095
                // give at most 127 + 127 + 3 = 257, which becomes 1.
                value = (uint32_t(x / 32 + y / 32) + (rng() & noise)) & mask;
            }
            // A run is cut at the end of the row and not carried into the next, which keeps
            // putBits inside the row.
            for (; run > 0 && x < width; --run, ++x) putBits(row, x * bits, value, bits);
        }
    }
    // One entry for each possible pixel value, so ppmFile can index without a check. The
    // multiplier is odd, so no two entries are equal modulo 2^24; entry 1 is 0x4B7D47.
    if (bits <= 8)
        for (uint32_t i = 0; i < (1u << bits); ++i) p.palette.push_back((i * 0x3B5D17u + 0x102030u) & 0xFFFFFF);
    return p;
}

Picture makeHamPicture(int32_t width, int32_t height, int32_t planes, uint32_t seed) {
    Picture p;
    p.width = width;
    p.height = height;
    p.bits = planes;
    // HAM6 values are packed six bits apiece, so four pixels share three bytes; with 8 planes a
    // pixel has a byte to itself.
    p.rowBytes = rowBytesFor(width, planes);
    p.pixels.assign(size_t(p.rowBytes) * size_t(height), 0);
    std::mt19937 rng(seed);
    // The two bits above the data say what a HAM value does, which leaves 4 data bits of 6 planes
    // and 6 of 8.
    const int32_t dataBits = planes == 6 ? 4 : 6;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t *row = p.pixels.data() + size_t(y) * size_t(p.rowBytes);
        for (int32_t x = 0; x < width;) {
            // A base colour now and then, otherwise modifies of one channel.
            const uint32_t control = rng() % 8 == 0 ? 0 : 1 + rng() % 3;
            // With 8 planes, control 2 and data 5 give 2 << 6 | 5 = 133. In HAM, control 0 takes a
            // palette colour, and 1, 2 and 3 replace blue, red and green.
            const uint32_t value = control << dataBits | (rng() & ((1u << dataBits) - 1));
            for (int32_t run = 1 + int32_t(rng() % 6); run > 0 && x < width; --run, ++x)
                putBits(row, x * planes, value, planes);
        }
    }
    // Just 16 or 64 colours, as only the data bits index the palette. ppmFile looks up whole
    // values and so must not be given a HAM picture.
    for (uint32_t i = 0; i < (1u << dataBits); ++i) p.palette.push_back((i * 0x3B5D17u + 0x102030u) & 0xFFFFFF);
    return p;
}

std::vector<uint8_t> ilbmFile(const Picture &picture, bool compressed, bool ham) {
    const int32_t planes = picture.bits;
    // Plane rows fill whole 16-bit words: a width of 17 gives 32 / 16 * 2 = 4 bytes.
    const int32_t planeRowBytes = (picture.width + 15) / 16 * 2;
    std::vector<uint8_t> bmhd;
    be16(bmhd, uint32_t(picture.width));
    be16(bmhd, uint32_t(picture.height));
    be32(bmhd, 0);  // position
    bmhd.push_back(uint8_t(planes));
    bmhd.push_back(0);  // no mask
    bmhd.push_back(compressed ? 1 : 0);
    bmhd.push_back(0);
    be16(bmhd, 0);  // transparent colour
    // The pixel aspect, x then y; the page size after it completes the 20 bytes of the header.
    bmhd.push_back(10);
    bmhd.push_back(11);
    be16(bmhd, uint32_t(picture.width));
    be16(bmhd, uint32_t(picture.height));

    std::vector<uint8_t> body;
    // The planes of one row lie back to back here, so the raw form is a single insert, while
    // `rows` gives splitPlanes a pointer to each.
    std::vector<uint8_t> planeRow(size_t(planes * planeRowBytes));
    std::vector<uint8_t *> rows(static_cast<size_t>(planes));
    for (int32_t p = 0; p < planes; ++p) rows[size_t(p)] = planeRow.data() + p * planeRowBytes;
    std::vector<uint8_t> packed(size_t(ilbm::byteRun1Bound(int32_t(planeRow.size()))));
    for (int32_t y = 0; y < picture.height; ++y) {
        // splitPlanes sets bits in cleared rows; without the fill, bits of the picture row before
        // would remain.
        std::fill(planeRow.begin(), planeRow.end(), 0);
        ilbm::splitPlanes(picture.row(y), picture.rowBytes, rows.data(), planes, planeRowBytes);
        if (compressed) {
            // One sequence per plane row: netpbm and libavcodec refuse runs
            // that cross into the next plane.
            for (int32_t p = 0; p < planes; ++p) {
                const int32_t n = ilbm::packByteRun1(rows[size_t(p)], planeRowBytes, packed.data());
                body.insert(body.end(), packed.begin(), packed.begin() + n);
            }
        } else {
            body.insert(body.end(), planeRow.begin(), planeRow.end());
        }
    }

    std::vector<uint8_t> form = {'I', 'L', 'B', 'M'};
    chunk(form, "BMHD", bmhd);
    if (!picture.palette.empty()) {
        std::vector<uint8_t> cmap;
        for (uint32_t c : picture.palette) {
            cmap.push_back(uint8_t(c >> 16));
            cmap.push_back(uint8_t(c >> 8));
            cmap.push_back(uint8_t(c));
        }
        chunk(form, "CMAP", cmap);
    }
    if (ham) {
        std::vector<uint8_t> camg;
        // 0x800 is the HAM flag of the Amiga view mode; without it a reader would take the values
        // as plain palette indices.
        be32(camg, 0x800);
        chunk(form, "CAMG", camg);
    }
    chunk(form, "BODY", body);
    std::vector<uint8_t> file;
    // The FORM size covers the type and the chunks with their pad bytes, so this wrapping has to
    // wait until `form` is complete.
    chunk(file, "FORM", form);
    return file;
}

std::vector<uint8_t> ppmFile(const Picture &picture) {
    const std::string header =
        "P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n";
    std::vector<uint8_t> out(header.begin(), header.end());
    out.reserve(out.size() + size_t(picture.width) * size_t(picture.height) * 3);
    for (int32_t y = 0; y < picture.height; ++y) {
        const uint8_t *row = picture.row(y);
        for (int32_t x = 0; x < picture.width; ++x) {
            uint32_t rgb;
            if (picture.bits == 24) {
                rgb = uint32_t(row[3 * x]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x + 2];
            } else {
                // The index is put together highest bit first, the order in which putBits laid it
                // down.
                uint32_t v = 0;
                for (int32_t b = 0; b < picture.bits; ++b) {
                    const int32_t bit = x * picture.bits + b;
                    v = v << 1 | (row[bit / 8] >> (7 - bit % 8) & 1);
                }
                rgb = picture.palette[v];
            }
            out.push_back(uint8_t(rgb >> 16));
            out.push_back(uint8_t(rgb >> 8));
            out.push_back(uint8_t(rgb));
        }
    }
    return out;
}

// ---- in-memory files ----

Files::Files() : settings_(host::IoSettings::size, 0) {
    using namespace host;
    uint8_t *s = settings_.data();
    storePointer(s, IoSettings::openCallback, &Files::open);
    storePointer(s, IoSettings::readCallback, &Files::read);
    storePointer(s, IoSettings::writeCallback, &Files::write);
    storePointer(s, IoSettings::seekCallback, &Files::seek);
    storePointer(s, IoSettings::closeCallback, &Files::close);
    // The settings hold this object's own address, so a Files must not be copied or moved: the
    // callbacks would still reach the old object.
    for (uint32_t offset : {IoSettings::openUserData, IoSettings::readUserData, IoSettings::writeUserData,
                            IoSettings::seekUserData, IoSettings::closeUserData})
        store32(s, offset, pointerWord(this));
}

namespace {
Files *self(uint32_t user) { return reinterpret_cast<Files *>(uintptr_t(user)); }
}  // namespace

// A handle is its index in handles_ plus one, so 0 is never given out; -1 means that the file is
// missing and creation was not asked for.
int32_t TNX_CALL Files::open(const char *name, int32_t flags, int32_t, uint32_t user) {
    Files *f = self(user);
    auto it = f->files.find(name);
    if (it == f->files.end()) {
        if (!(flags & OPEN_CREATE)) return -1;
        it = f->files.emplace(name, std::vector<uint8_t>()).first;
    }
    if (flags & OPEN_TRUNCATE) it->second.clear();
    // The pointer stays good while other files are added, because map nodes do not move. Erasing
    // the entry of an open file would leave it dangling.
    f->handles_.push_back({&it->second, 0});
    return int32_t(f->handles_.size());
}

int32_t TNX_CALL Files::read(int32_t file, void *buffer, int32_t count, uint32_t user) {
    Handle &h = self(user)->handles_[size_t(file - 1)];
    const int32_t size = int32_t(h.bytes->size());
    // A read near the end is cut short: size 10, position 8 and count 5 give 2 bytes. At or past
    // the end the answer is 0, not an error.
    const int32_t n = h.position >= size ? 0 : (count < size - h.position ? count : size - h.position);
    if (n > 0) std::memcpy(buffer, h.bytes->data() + h.position, size_t(n));
    h.position += n;
    return n;
}

int32_t TNX_CALL Files::write(int32_t file, const void *buffer, int32_t count, uint32_t user) {
    Handle &h = self(user)->handles_[size_t(file - 1)];
    // A count of zero sets the file's length to the position, cutting the file or growing it with
    // zeros.
    if (count == 0) {
        h.bytes->resize(size_t(h.position));
        return 0;
    }
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    if (size_t(h.position) == h.bytes->size()) {
        // Appending, as a save does row after row: one copy, not a zero fill
        // of the new room and then a copy over it.
        h.bytes->insert(h.bytes->end(), bytes, bytes + count);
    } else {
        // Grows only by what reaches past the end: size 8, position 6 and count 4 make 10 bytes.
        // After a seek beyond the end, resize fills the gap with zeros.
        if (size_t(h.position) + size_t(count) > h.bytes->size())
            h.bytes->resize(size_t(h.position) + size_t(count));
        std::memcpy(h.bytes->data() + h.position, bytes, size_t(count));
    }
    h.position += count;
    return count;
}

int32_t TNX_CALL Files::seek(int32_t file, int32_t offset, int32_t origin, uint32_t user) {
    Handle &h = self(user)->handles_[size_t(file - 1)];
    const int32_t base = origin == SEEK_FROM_START ? 0
                         : origin == SEEK_FROM_CURRENT ? h.position
                                                       : int32_t(h.bytes->size());
    // A target before the start is refused and the handle stays put: from base 10, offset -11
    // fails and -10 gives 0. Positions past the end are allowed.
    if (offset < -base) return -1;
    h.position = base + offset;
    return h.position;
}

// Only the newest handle is removed, since taking one from the middle would renumber those after
// it.
int32_t TNX_CALL Files::close(int32_t file, uint32_t user) {
    Files *f = self(user);
    if (size_t(file) == f->handles_.size()) f->handles_.pop_back();
    return 0;
}

// ---- load and save hosts ----

namespace {

// Reads bytes 0 to 3 and 8 to 11, so a row needs at least 12 bytes. The multiplication makes the
// sum depend on the order of the rows.
int32_t TNX_CALL foldRow(uint32_t context, void *, uint8_t *row, int32_t, int32_t, int32_t, uint32_t) {
    auto *sum = reinterpret_cast<uint32_t *>(uintptr_t(context));
    uint32_t first, last;
    std::memcpy(&first, row, 4);
    std::memcpy(&last, row + 8, 4);
    *sum = (*sum * 31 + first) ^ last;
    return 1;
}

// Lives on the stack of saveOnce for one fltSave; prepare and getRow find it through hostArg1.
struct SaveState {
    const Picture *picture;
    std::vector<uint8_t> hostRow;
    std::vector<uint8_t> palette;
};

int32_t TNX_CALL prepare(void *, uint32_t *hostState, int32_t, uint32_t *, RowBuffers *rowBuffers, int32_t,
                         uint32_t hostArg1, uint32_t, uint32_t *palette) {
    auto *s = reinterpret_cast<SaveState *>(uintptr_t(hostArg1));
    *hostState = hostArg1;
    // The row buffer and the palette stay owned by the SaveState; only their addresses are handed
    // over.
    rowBuffers->hostRow = s->hostRow.data();
    *palette = host::pointerWord(s->palette.data());
    return 1;
}

int32_t TNX_CALL getRow(void *, uint32_t, uint8_t *hostRow, int32_t rowIndex, int32_t, uint32_t, uint32_t hostArg1,
                        uint32_t, uint32_t) {
    auto *s = reinterpret_cast<SaveState *>(uintptr_t(hostArg1));
    std::memcpy(hostRow, s->picture->row(rowIndex), size_t(s->picture->rowBytes));
    return 1;
}

// Nothing to release here, as saveOnce owns the buffers.
int32_t TNX_CALL finish(void *, uint32_t *, uint32_t *, RowBuffers *, uint32_t *) { return 1; }

}  // namespace

// `name` must already be a key of files.files. The checksum is not reset but carries on from the
// caller's value.
int32_t loadOnce(Files &files, const char *name, uint32_t *checksum) {
    using namespace host;
    uint8_t bitmap[HostBitmap::size] = {};
    uint8_t options[PageOptions::size] = {};
    store32(options, PageOptions::pageNumber, 1);
    std::vector<uint8_t> request(LoadRequest::size, 0);
    storePointer(request.data(), LoadRequest::fileName, name);
    storePointer(request.data(), LoadRequest::bitmap, static_cast<uint8_t *>(bitmap));
    storePointer(request.data(), LoadRequest::rowCallback, &foldRow);
    storePointer(request.data(), LoadRequest::callbackContext, checksum);
    storePointer(request.data(), LoadRequest::ioSettings, files.ioSettings());
    storePointer(request.data(), LoadRequest::pageOptions, static_cast<uint8_t *>(options));
    return fltLoad(request.data());
}

int32_t saveOnce(Files &files, const char *name, const Picture &picture, int32_t formatCode) {
    using namespace host;
    SaveState state;
    state.picture = &picture;
    state.hostRow.assign(size_t(picture.rowBytes), 0);
    state.palette.assign(SavePalette::entries + 4 * picture.palette.size(), 0);
    for (size_t i = 0; i < picture.palette.size(); ++i) {
        // Blue comes first and the fourth byte stays zero: 0x102030 is stored as 30 20 10 00.
        uint8_t *e = state.palette.data() + SavePalette::entries + 4 * i;
        e[0] = uint8_t(picture.palette[i]);
        e[1] = uint8_t(picture.palette[i] >> 8);
        e[2] = uint8_t(picture.palette[i] >> 16);
    }
    uint8_t bitmap[HostBitmap::size] = {};
    store32(bitmap, HostBitmap::width, uint32_t(picture.width));
    store32(bitmap, HostBitmap::height, uint32_t(picture.height));
    store32(bitmap, HostBitmap::bitsPerPixel, uint32_t(picture.bits));
    store32(bitmap, HostBitmap::rowOrder, 1);
    std::vector<uint8_t> request(SaveRequest::size, 0);
    uint8_t *r = request.data();
    storePointer(r, SaveRequest::fileName, name);
    storePointer(r, SaveRequest::bitmap, static_cast<uint8_t *>(bitmap));
    store32(r, SaveRequest::bitsPerPixel, uint32_t(picture.bits));
    store32(r, SaveRequest::formatCode, uint32_t(formatCode));
    store32(r, SaveRequest::hostArg1, pointerWord(&state));
    storePointer(r, SaveRequest::prepareCallback, &prepare);
    storePointer(r, SaveRequest::finishCallback, &finish);
    storePointer(r, SaveRequest::getRowCallback, &getRow);
    storePointer(r, SaveRequest::ioSettings, files.ioSettings());
    return fltSave(r);
}

}  // namespace bench
