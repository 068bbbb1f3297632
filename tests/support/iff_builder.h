// Builds IFF ILBM and CAT files byte by byte, well-formed or deliberately not.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace testing_support {

using Bytes = std::vector<uint8_t>;

Bytes be32(uint32_t value);
Bytes be16(uint16_t value);
Bytes concat(std::initializer_list<Bytes> parts);
void append(Bytes &to, const Bytes &part);

// A chunk: identifier, size (the data length unless given), data, and a pad
// byte behind odd data unless `pad` is false.
Bytes chunk(const std::string &id, const Bytes &data, bool pad = true);
Bytes chunkWithSize(const std::string &id, uint32_t size, const Bytes &data);
// A group chunk (FORM, CAT , LIST): identifier, size, type, members.
Bytes group(const std::string &id, const std::string &type, std::initializer_list<Bytes> members);
Bytes group(const std::string &id, const std::string &type, const std::vector<Bytes> &members);

struct BitmapHeader {
    uint16_t width = 16;
    uint16_t height = 1;
    uint8_t planes = 1;
    uint8_t masking = 0;
    uint8_t compression = 0;
    uint16_t transparent = 0;
    uint8_t xAspect = 1, yAspect = 1;
};
Bytes bmhd(const BitmapHeader &h);                 // the whole BMHD chunk
Bytes cmap(const std::vector<uint32_t> &rgbColours);  // 0xRRGGBB each
Bytes greyCmap(int colours);
Bytes camg(uint32_t mode);

// A FORM ILBM of the given chunks.
Bytes formIlbm(std::initializer_list<Bytes> chunks);
Bytes formIlbm(const std::vector<Bytes> &chunks);

// A simple page: BMHD, optional CMAP of 2^planes greys (when withCmap), BODY
// of `height` raw rows of zeros (or the given body bytes).
Bytes simplePage(uint16_t width, uint16_t height, uint8_t planes, bool withCmap = true,
                 const Bytes *body = nullptr, uint8_t compression = 0, uint32_t camgMode = 0);

// Bytes of one plane row for a width.
int planeRowBytes(int width);

// ByteRun1 as the format defines it (runs of 2 to 128 equal bytes, literals of
// up to 128), written independently of the module's encoder.
Bytes byteRun1(const Bytes &row);

}  // namespace testing_support
