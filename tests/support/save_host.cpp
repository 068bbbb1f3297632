/*
 * Plays the host's side of a save and records what the module passes to it. request puts this
 * object's address into hostArg1; prepare and getRow turn it back into the instance, and prepare
 * writes it to hostState, from which finish takes it. prepare also supplies the row buffer and the
 * palette. The object must therefore stay at one address until the save is over.
 */
#include "tests/support/save_host.h"

#include <random>
#include <stdexcept>

namespace testing_support {

namespace {

uint32_t word(const void *p) { return host::pointerWord(p); }

SaveHost *fromWord(uint32_t w) { return reinterpret_cast<SaveHost *>(static_cast<uintptr_t>(w)); }

// The host whose request was made last: finish falls back to it when a
// hostState word never got set, so that a driver fault fails a test rather
// than crashing it.
SaveHost *lastHost = nullptr;

// Depths outside 1 to 32 count as 0 bits, which gives empty rows instead of huge sizes.
uint32_t bitsOf(int32_t bitsPerPixel) { return bitsPerPixel > 0 && bitsPerPixel <= 32 ? uint32_t(bitsPerPixel) : 0; }

}  // namespace

SaveHost::SaveHost(uint32_t w, uint32_t h, int32_t bits, uint32_t rowOrder)
    : width(w), height(h), bitsPerPixel(bits), bitmap(hostBitmap(w, h, uint32_t(bits), rowOrder)) {
    const int32_t bytes = rowBytes(w, bits);
    // Sides that the module refuses still get a request, but no pixels.
    if (h <= 4096 && bytes >= 0 && bytes <= (1 << 20)) rows.assign(h, std::vector<uint8_t>(size_t(bytes), 0));
    // Only depths of 1 to 8 get palette entries: 4 bits give 16, 24 bits none.
    const uint32_t entries = bits >= 1 && bits <= 8 ? 1u << bits : 0;
    palette.assign(host::SavePalette::entries + 4 * entries, 0);
    std::vector<uint32_t> rgb;
    // The odd multiplier gives all entries different colours, starting with 0x102030 and 0x4B7D47.
    for (uint32_t i = 0; i < entries; ++i) rgb.push_back((i * 0x3B5D17u + 0x102030u) & 0xFFFFFFu);
    setPalette(rgb);
}

int32_t SaveHost::rowBytes(uint32_t w, int32_t bits) {
    // Rows are padded to 4 bytes: 100 pixels of 1 bit give 131 / 8 = 16. The 64-bit product keeps
    // wide bitmaps from overflowing before the division.
    return int32_t((uint64_t(w) * bitsOf(bits) + 31) / 8 & ~uint64_t(3));
}

// Packs pixels from the top bit down, with no gap between them: 4-bit values 0xA and 0x3 make the
// byte 0xA3. Bits above the depth are dropped, and pixels beyond the given values stay as they
// were.
void SaveHost::setPixels(uint32_t y, const std::vector<uint32_t> &values) {
    std::vector<uint8_t> &row = rows.at(y);
    const uint32_t bits = bitsOf(bitsPerPixel);
    if (values.size() > width) throw std::invalid_argument("more pixels than the width");
    size_t bit = 0;
    for (uint32_t v : values) {
        for (int32_t b = int32_t(bits) - 1; b >= 0; --b, ++bit) {
            const uint8_t mask = uint8_t(0x80 >> (bit % 8));
            if (v >> b & 1)
                row.at(bit / 8) |= mask;
            else
                row.at(bit / 8) &= uint8_t(~mask);
        }
    }
}

std::vector<uint32_t> SaveHost::pixels(uint32_t y) const {
    const std::vector<uint8_t> &row = rows.at(y);
    const uint32_t bits = bitsOf(bitsPerPixel);
    std::vector<uint32_t> out;
    size_t bit = 0;
    for (uint32_t x = 0; x < width; ++x) {
        uint32_t v = 0;
        // Reads the bits in the order setPixels wrote them, the highest of a pixel first.
        for (uint32_t b = 0; b < bits; ++b, ++bit) v = v << 1 | (row[bit / 8] >> (7 - bit % 8) & 1);
        out.push_back(v);
    }
    return out;
}

void SaveHost::randomise(uint32_t seed) {
    // The same seed gives the same pixels, as the standard fixes the sequence of mt19937.
    std::mt19937 random(seed);
    const uint32_t bits = bitsOf(bitsPerPixel);
    // Shifting a 32-bit value by 32 is undefined, so full depth has its own mask.
    const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    for (uint32_t y = 0; y < height; ++y) {
        std::vector<uint32_t> values(width);
        uint32_t previous = 0;
        for (uint32_t &v : values) {
            // Some runs, so that compressed rows hold repeat runs as well as literals.
            previous = random() % 3 == 0 ? previous : random() & mask;
            v = previous;
        }
        setPixels(y, values);
    }
}

void SaveHost::setPalette(const std::vector<uint32_t> &rgb) {
    for (size_t i = 0; i < rgb.size(); ++i) {
        // Asking at() for the entry's last byte checks all four, so too many colours throw before
        // that entry is written.
        uint8_t *entry = &palette.at(host::SavePalette::entries + 4 * i + 3) - 3;
        entry[0] = uint8_t(rgb[i]);        // blue
        entry[1] = uint8_t(rgb[i] >> 8);   // green
        entry[2] = uint8_t(rgb[i] >> 16);  // red
        entry[3] = 0x77;                   // the module never reads it
    }
}

uint32_t SaveHost::paletteColour(uint32_t index) const {
    const uint8_t *entry = &palette.at(host::SavePalette::entries + 4 * index);
    return uint32_t(entry[2]) << 16 | uint32_t(entry[1]) << 8 | entry[0];
}

Record SaveHost::request(const char *fileName, int32_t formatCode, const uint8_t *ioSettings, Record *options,
                         uint32_t flags) {
    using namespace host;
    lastHost = this;
    Record r(SaveRequest::size, 0xCC);  // the host's other bytes must stay untouched
    r.setPointer(SaveRequest::fileName, fileName);
    r.setPointer(SaveRequest::bitmap, bitmap.data());
    r.set(SaveRequest::bitsPerPixel, uint32_t(bitsPerPixel));
    r.set(SaveRequest::formatCode, uint32_t(formatCode));
    r.set(SaveRequest::flags, flags);
    r.set(SaveRequest::hostArg1, word(this));
    r.set(SaveRequest::hostArg2, hostArg2);
    r.set(SaveRequest::prepareCallback, word(reinterpret_cast<const void *>(&SaveHost::prepare)));
    r.set(SaveRequest::finishCallback, word(reinterpret_cast<const void *>(&SaveHost::finish)));
    r.set(SaveRequest::getRowCallback, word(reinterpret_cast<const void *>(&SaveHost::getRow)));
    r.setPointer(SaveRequest::ioSettings, ioSettings);
    // A missing options record must be written as 0, or the field would keep its 0xCC fill and
    // pass for a pointer.
    if (options)
        r.setPointer(SaveRequest::options, options->data());
    else
        r.set(SaveRequest::options, 0);
    return r;
}

int32_t TNX_CALL SaveHost::prepare(void *bitmap, uint32_t *hostState, int32_t bitsPerPixel, uint32_t *saveFlags,
                                   RowBuffers *rowBuffers, int32_t rowsPerCall, uint32_t hostArg1,
                                   uint32_t hostArg2, uint32_t *palette) {
    SaveHost *self = fromWord(hostArg1);
    self->events.push_back("prepare");
    const int32_t bytes = rowBytes(self->width, bitsPerPixel);
    // The extra byte behind the row, filled with 0xEE, lets a write past the end be seen and keeps
    // the buffer from being empty.
    self->hostRow_.assign(size_t(bytes > 0 ? bytes : 0) + 1, 0xEE);
    // Recorded before the outputs below are written, so the stored flags are the incoming ones.
    self->prepareCalls.push_back({bitmap, hostState, bitsPerPixel, *saveFlags, rowBuffers, rowsPerCall, hostArg1,
                                  hostArg2, palette, self->bitmap.get(host::HostBitmap::rowOrder),
                                  self->hostRow_.data(), {}});
    if (rowBuffers->planeBuffer && bitsPerPixel > 0) {
        // Plane rows take whole 16-bit words: 17 pixels at 4 bits copy 4 * 4 = 16 bytes, which the
        // module's buffer must hold.
        const size_t fileRow = size_t(bitsPerPixel) * ((self->width + 15) / 16 * 2);
        self->prepareCalls.back().planeBufferBytes.assign(rowBuffers->planeBuffer, rowBuffers->planeBuffer + fileRow);
    }
    *hostState = word(self);
    if (self->changeSaveFlags) *saveFlags |= 0x20000;
    rowBuffers->hostRow = self->hostRow_.data();
    *palette = self->givePalette ? word(self->palette.data()) : 0;
    // The outputs are set even when this reports a failure, so finish can still find its host.
    return self->prepareAnswer;
}

int32_t TNX_CALL SaveHost::getRow(void *bitmap, uint32_t hostState, uint8_t *hostRow, int32_t rowIndex,
                                  int32_t rowsPerCall, uint32_t saveFlags, uint32_t hostArg1, uint32_t hostArg2,
                                  uint32_t palette) {
    SaveHost *self = fromWord(hostArg1);
    self->events.push_back("row " + std::to_string(rowIndex));
    // Recorded before the checks, so a failing row shows up in rowCalls too.
    self->rowCalls.push_back({bitmap, hostState, hostRow, rowIndex, rowsPerCall, saveFlags, hostArg1, hostArg2,
                              palette});
    if (rowIndex == self->failRowIndex) return self->rowFailAnswer;
    if (rowIndex < 0 || size_t(rowIndex) >= self->rows.size()) return -1000;
    const std::vector<uint8_t> &row = self->rows[size_t(rowIndex)];
    std::copy(row.begin(), row.end(), hostRow);
    return 1;
}

int32_t TNX_CALL SaveHost::finish(void *bitmap, uint32_t *hostState, uint32_t *saveFlags, RowBuffers *rowBuffers,
                                  uint32_t *palette) {
    SaveHost *self = *hostState ? fromWord(*hostState) : lastHost;
    self->events.push_back("finish");
    self->finishCalls.push_back(
        {bitmap, hostState, *saveFlags, rowBuffers, palette, self->bitmap.get(host::HostBitmap::rowOrder)});
    return -555;  // never examined
}

// Lays out one row plane by plane, lowest bit first, in whole 16-bit words: pixels 1 and 2 at 2
// bits give 80 00 for plane 0 and 40 00 for plane 1, in hex.
std::vector<uint8_t> planesOf(const std::vector<uint32_t> &pixels, int32_t bitsPerPixel) {
    const size_t planeRow = (pixels.size() + 15) / 16 * 2;
    std::vector<uint8_t> out(planeRow * size_t(bitsPerPixel), 0);
    for (size_t x = 0; x < pixels.size(); ++x)
        for (int32_t p = 0; p < bitsPerPixel; ++p)
            if (pixels[x] >> p & 1) out[size_t(p) * planeRow + x / 8] |= uint8_t(0x80 >> (x % 8));
    return out;
}

}  // namespace testing_support
