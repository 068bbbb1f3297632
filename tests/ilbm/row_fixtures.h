// Pictures for the loading tests, built from pixel values: the BODY of plane
// rows (raw or ByteRun1), and the host rows the module must deliver for it.
#pragma once

#include <cstdint>
#include <vector>

#include "filter/exports.h"
#include "host/records.h"
#include "tests/support/iff_builder.h"
#include "tests/support/load_capture.h"
#include "tests/support/module_test.h"

namespace testing_support {

// Pixel values of a picture, row after row; a value has one bit per plane.
struct Picture {
    int width = 0, height = 0, planes = 1;
    std::vector<uint32_t> values;
    uint32_t at(int x, int y) const { return values[size_t(y) * size_t(width) + size_t(x)]; }
};

// A picture whose values run through 0 .. 2^planes - 1 in a pattern that
// differs from row to row and pixel to pixel.
inline Picture patterned(int width, int height, int planes, uint32_t seed = 1) {
    Picture p{width, height, planes, {}};
    const uint64_t mask = planes >= 32 ? 0xFFFFFFFFu : (uint64_t(1) << planes) - 1;
    uint32_t state = seed * 2654435761u + 12345;
    for (int i = 0; i < width * height; ++i) {
        state = state * 1103515245u + 12345u;
        // runs of equal values now and then, so ByteRun1 repeats occur
        if (i % 7 != 3) p.values.push_back(uint32_t((state >> 8) & mask));
        else p.values.push_back(p.values.back());
    }
    return p;
}

// One file row: each plane row in turn, then a mask row of `maskByte` when
// the page has a mask plane. Slots behind the width stay 0.
inline Bytes fileRow(const Picture &p, int y, bool mask = false, uint8_t maskByte = 0xFF) {
    const int prb = planeRowBytes(p.width);
    Bytes row(size_t(prb) * size_t(p.planes + (mask ? 1 : 0)), 0);
    for (int plane = 0; plane < p.planes; ++plane)
        for (int x = 0; x < p.width; ++x)
            if ((p.at(x, y) >> plane) & 1) row[size_t(plane * prb + x / 8)] |= uint8_t(0x80 >> (x % 8));
    if (mask)
        for (int i = 0; i < prb; ++i) row[size_t(p.planes * prb + i)] = maskByte;
    return row;
}

// ByteRun1 of one row: repeats of 3 or more as runs, the rest as literals.
inline Bytes packRow(const Bytes &row) {
    Bytes out;
    size_t i = 0;
    while (i < row.size()) {
        size_t run = 1;
        while (i + run < row.size() && run < 128 && row[i + run] == row[i]) ++run;
        if (run >= 3) {
            out.push_back(uint8_t(int8_t(1 - int(run))));
            out.push_back(row[i]);
            i += run;
            continue;
        }
        size_t start = i, n = 0;
        while (i < row.size() && n < 128) {
            size_t r = 1;
            while (i + r < row.size() && r < 3 && row[i + r] == row[i]) ++r;
            if (r >= 3) break;
            ++i;
            ++n;
        }
        out.push_back(uint8_t(n - 1));
        out.insert(out.end(), row.begin() + long(start), row.begin() + long(start + n));
    }
    return out;
}

// The BODY data of a picture.
inline Bytes bodyOf(const Picture &p, bool compressed, bool mask = false) {
    Bytes body;
    for (int y = 0; y < p.height; ++y) append(body, compressed ? packRow(fileRow(p, y, mask)) : fileRow(p, y, mask));
    return body;
}

// A whole FORM ILBM: BMHD, the extra chunks, BODY.
inline Bytes pictureFile(const Picture &p, bool compressed, std::vector<Bytes> extra = {}, bool mask = false) {
    BitmapHeader h;
    h.width = uint16_t(p.width);
    h.height = uint16_t(p.height);
    h.planes = uint8_t(p.planes);
    h.compression = compressed ? 1 : 0;
    h.masking = mask ? 1 : 0;
    std::vector<Bytes> chunks{bmhd(h)};
    for (Bytes &e : extra) chunks.push_back(e);
    chunks.push_back(chunk("BODY", bodyOf(p, compressed, mask)));
    return formIlbm(chunks);
}

// The host row of a palette or 24-plane picture: values of `planes` bits
// packed from the top bit of the first byte; the padding slots are 0.
inline Bytes hostRowOf(const Picture &p, int y) {
    Bytes row(size_t(hostRowSize(p.width, p.planes)), 0);
    size_t bit = 0;
    for (int x = 0; x < p.width; ++x)
        for (int b = p.planes - 1; b >= 0; --b, ++bit)
            if ((p.at(x, y) >> b) & 1) row[bit / 8] |= uint8_t(0x80 >> (bit % 8));
    return row;
}

inline Bytes hostPixelsOf(const Picture &p) {
    Bytes all;
    for (int y = 0; y < p.height; ++y) append(all, hostRowOf(p, y));
    return all;
}

// Loads a picture through fltLoad into a bitmap of the given size, the rows
// captured; every call is checked for leaked blocks and open files.
class LoadingTest : public ModuleTest {
protected:
    int32_t load(const Bytes &file, int width, int height, int bitsPerPixel, uint32_t page = 1) {
        files.put("pic", file);
        bitmap = hostBitmap(uint32_t(width), uint32_t(height), uint32_t(bitsPerPixel), 0);
        bitmap.set(host::HostBitmap::colorOrder, 99);  // to see that the load sets it
        Record options = pageOptions(page);
        Record request = loadRequest("pic", bitmap, files.ioSettings(), options);
        capture = LoadCapture();
        capture.attach(request);
        return checked([&] { return fltLoad(request.data()); });
    }
    int32_t bitmapField(uint32_t offset) const { return bitmap.getSigned(offset); }

    Record bitmap{host::HostBitmap::size};
    LoadCapture capture;
};

}  // namespace testing_support
