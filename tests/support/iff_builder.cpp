/*
 * Assembles IFF byte strings from small big-endian pieces. The chunk makers put an identifier and
 * a size before the data, and group joins finished chunks behind a header whose size is taken once
 * the body is complete.
 */
#include "tests/support/iff_builder.h"

#include <stdexcept>

namespace testing_support {

Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes be16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }

void append(Bytes &to, const Bytes &part) { to.insert(to.end(), part.begin(), part.end()); }

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) append(out, p);
    return out;
}

// Throws on any other length, since a short or long identifier would shift the size field behind
// it. Shorter names need their trailing spaces, as in "CAT ".
static Bytes idBytes(const std::string &id) {
    if (id.size() != 4) throw std::invalid_argument("chunk identifiers have 4 characters: " + id);
    return Bytes(id.begin(), id.end());
}

Bytes chunk(const std::string &id, const Bytes &data, bool pad) {
    Bytes out = concat({idBytes(id), be32(uint32_t(data.size())), data});
    // The size field leaves out the pad byte: 3 data bytes give a size of 3 and 12 bytes in total.
    if (pad && (data.size() & 1)) out.push_back(0);
    return out;
}

Bytes chunkWithSize(const std::string &id, uint32_t size, const Bytes &data) {
    return concat({idBytes(id), be32(size), data});
}

Bytes group(const std::string &id, const std::string &type, const std::vector<Bytes> &members) {
    Bytes body = idBytes(type);
    for (const Bytes &m : members) append(body, m);
    // The size counts the 4 type bytes and whatever pads the members carry: a single 12-byte chunk
    // gives 16.
    return concat({idBytes(id), be32(uint32_t(body.size())), body});
}

Bytes group(const std::string &id, const std::string &type, std::initializer_list<Bytes> members) {
    // The explicit vector picks the other overload; passing the list on would call this one again
    // without end.
    return group(id, type, std::vector<Bytes>(members));
}

Bytes bmhd(const BitmapHeader &h) {
    Bytes data = concat({be16(h.width), be16(h.height), be16(0), be16(0),
                         Bytes{h.planes, h.masking, h.compression, 0}, be16(h.transparent),
                         Bytes{h.xAspect, h.yAspect}, be16(h.width), be16(h.height)});
    return chunk("BMHD", data);
}

Bytes cmap(const std::vector<uint32_t> &colours) {
    Bytes data;
    for (uint32_t c : colours) {
        data.push_back(uint8_t(c >> 16));
        data.push_back(uint8_t(c >> 8));
        data.push_back(uint8_t(c));
    }
    return chunk("CMAP", data);
}

Bytes greyCmap(int colours) {
    std::vector<uint32_t> c;
    for (int i = 0; i < colours; ++i) {
        // Spreads the greys from 0 to 255, so 4 colours give 0, 85, 170 and 255. A single colour
        // is black, which avoids dividing by zero.
        const uint32_t g = uint32_t(colours > 1 ? i * 255 / (colours - 1) : 0);
        c.push_back(g << 16 | g << 8 | g);
    }
    return cmap(c);
}

Bytes camg(uint32_t mode) { return chunk("CAMG", be32(mode)); }

Bytes formIlbm(const std::vector<Bytes> &chunks) { return group("FORM", "ILBM", chunks); }
Bytes formIlbm(std::initializer_list<Bytes> chunks) { return formIlbm(std::vector<Bytes>(chunks)); }

// Rounds up to whole 16-bit words: 16 pixels take 2 bytes, 17 take 4.
int planeRowBytes(int width) { return ((width + 15) / 8) & ~1; }

Bytes byteRun1(const Bytes &in) {
    Bytes out;
    size_t i = 0;
    while (i < in.size()) {
        size_t run = 1;
        while (i + run < in.size() && run < 128 && in[i + run] == in[i]) ++run;
        if (run >= 2) {
            // Runs of 2 to 128 become 255 down to 129, so the code 128 is never written: 5 5 5 1 2
            // packs to 254 5, then 1 1 2.
            out.push_back(uint8_t(257 - run));
            out.push_back(in[i]);
            i += run;
            continue;
        }
        size_t lit = 1;
        // A literal stops before two equal bytes, leaving them for the next run.
        while (i + lit < in.size() && lit < 128 && !(i + lit + 1 < in.size() && in[i + lit] == in[i + lit + 1]))
            ++lit;
        out.push_back(uint8_t(lit - 1));
        out.insert(out.end(), in.begin() + long(i), in.begin() + long(i + lit));
        i += lit;
    }
    return out;
}

Bytes simplePage(uint16_t width, uint16_t height, uint8_t planes, bool withCmap, const Bytes *body,
                 uint8_t compression, uint32_t camgMode) {
    BitmapHeader h;
    h.width = width;
    h.height = height;
    h.planes = planes;
    h.compression = compression;
    std::vector<Bytes> chunks{bmhd(h)};
    if (camgMode) chunks.push_back(camg(camgMode));
    if (withCmap) chunks.push_back(greyCmap(planes <= 8 ? 1 << planes : 16));
    const Bytes zeros(size_t(planeRowBytes(width)) * planes * height, 0);
    // The compression value only goes into the header; nothing here packs the body.
    chunks.push_back(chunk("BODY", body ? *body : zeros));
    return formIlbm(chunks);
}

}  // namespace testing_support
