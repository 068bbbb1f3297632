/*
 * Decodes PNG and netpbm files into a Picture, encodes a Picture back, and tells from a file's
 * first bytes or its name which format is meant. Both readers deliver either one index byte per
 * pixel with a palette or three colour bytes per pixel, so the writers deal with just those two
 * layouts. The readers and writers report failures as ToolError with the path in front; in the PNG
 * functions libpng's error callback first jumps back to a setjmp in the calling function, which
 * then throws. The netpbm reader holds the whole file in memory and walks it with one cursor, so
 * its calls must follow the file's order.
 */
#include "tools/picture_files.h"

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <png.h>

namespace tool {
namespace {

std::string lower(std::string s) {
    // The cast matters: tolower is undefined for negative values, which a plain char above 127 can
    // be.
    for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The name's extension in lower case, or "" when it has none.
std::string extensionOf(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "out.d/picture" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return lower(path.substr(dot + 1));
}

std::vector<Rgb> greyRamp(unsigned entries) {
    std::vector<Rgb> ramp;
    for (unsigned i = 0; i < entries; ++i) {
        // Adding half the divisor rounds to the nearest step: 4 entries give 0, 85, 170, 255. A
        // single entry is black, which also avoids dividing by zero.
        const uint8_t g = uint8_t(entries > 1 ? (i * 255 + (entries - 1) / 2) / (entries - 1) : 0);
        ramp.push_back({g, g, g});
    }
    return ramp;
}

// Pictures of more pixels are refused before their pixels are read: the
// buffers of a larger one would not fit a 32-bit process, and its byte count
// would overflow.
constexpr uint64_t kMaxPixels = uint64_t(1) << 28;

// The smallest bit count whose range holds that many values, from 1 to 8: 8 values take 3 bits, 9
// take 4, and anything above 256 still answers 8.
int bitsFor(unsigned values) {
    int bits = 1;
    while ((1u << bits) < values && bits < 8) ++bits;
    return bits;
}

// ---- PNG ----

struct PngFailure {
    std::jmp_buf jump;
    char message[256];
};

// libpng requires that an error callback does not return. The message is copied into the caller's
// PngFailure, cut to 255 characters if longer, so that it outlives the jump.
void pngError(png_structp png, png_const_charp message) {
    auto *failure = static_cast<PngFailure *>(png_get_error_ptr(png));
    std::snprintf(failure->message, sizeof failure->message, "%s", message);
    std::longjmp(failure->jump, 1);
}

// Warnings are dropped on purpose of this empty body; without a callback libpng would print them
// to stderr.
void pngWarning(png_structp, png_const_charp) {}

struct FileCloser {
    void operator()(FILE *f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

}  // namespace

FileKind sniffFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    char head[8] = {};
    // A file of 2 to 7 bytes is still examined, since a netpbm magic takes only two; the bytes not
    // read stay zero and match no signature. A file that did not open has read nothing and ends
    // here.
    if (!in.read(head, 8) && in.gcount() < 2) return FileKind::Unknown;
    if (std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) return FileKind::Png;
    // Only the container's tag is looked at, so a FORM holding something other than an ILBM is
    // answered as Ilbm too.
    if (!std::memcmp(head, "FORM", 4) || !std::memcmp(head, "CAT ", 4) || !std::memcmp(head, "LIST", 4))
        return FileKind::Ilbm;
    if (head[0] == 'P' && head[1] >= '1' && head[1] <= '7') return FileKind::Pnm;
    return FileKind::Unknown;
}

FileKind kindFromName(const std::string &path) {
    const std::string ext = extensionOf(path);
    if (ext == "png") return FileKind::Png;
    if (ext == "ppm" || ext == "pnm" || ext == "pam") return FileKind::Pnm;
    if (ext == "iff" || ext == "ilbm" || ext == "lbm" || ext == "ham") return FileKind::Ilbm;
    return FileKind::Unknown;
}

bool isPamName(const std::string &path) { return extensionOf(path) == "pam"; }

int planesNeeded(const Picture &picture) {
    // Starting from at least 2 values gives an empty palette one plane. Indices can raise the
    // number: 5 palette entries with a pixel of index 9 make 10 values, hence 4 planes.
    unsigned values = unsigned(std::max<size_t>(picture.palette.size(), 2));
    for (uint8_t v : picture.pixels) values = std::max(values, unsigned(v) + 1);
    return bitsFor(values);
}

Picture readPng(const std::string &path) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) throw ToolError{path + ": the file could not be opened for reading."};
    PngFailure failure{};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, pngError, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // One test covers both failures, because info stays null when the read struct could not be
    // made.
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        throw ToolError{path + ": there was not enough memory to read it."};
    }
    // Everything that must survive a longjmp lives outside this frame's locals.
    auto picture = std::make_unique<Picture>();
    auto rows = std::make_unique<std::vector<png_bytep>>();
    auto buffer = std::make_unique<std::vector<uint8_t>>();
    // The first pass returns 0 and goes on; a later libpng error comes back here with 1. Throwing
    // from this frame keeps the exception from passing through libpng's C code. The unique_ptr
    // locals themselves do not change after this point, only what they own, so they are still
    // valid here and the throw frees them.
    if (setjmp(failure.jump)) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw ToolError{path + ": the PNG file is damaged (" + std::string(failure.message) + ")."};
    }
    png_init_io(png, file.get());
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int depth = png_get_bit_depth(png, info);
    const int type = png_get_color_type(png, info);
    // The product is taken in 64 bits, as 65536 x 65536 would wrap to 0 in 32. This throw does not
    // pass through the setjmp branch, so the png structs are released by hand first.
    if (uint64_t(width) * height > kMaxPixels) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw ToolError{path + ": the picture is too large (" + std::to_string(width) + " x " +
                        std::to_string(height) + " pixels)."};
    }
    picture->width = width;
    picture->height = height;
    int channels = 3;
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_colorp entries = nullptr;
        int count = 0;
        // The palette's colours are taken as they are; transparency given for its entries is not
        // consulted, and the pixels remain indices.
        png_get_PLTE(png, info, &entries, &count);
        for (int i = 0; i < count; ++i) picture->palette.push_back({entries[i].red, entries[i].green, entries[i].blue});
        picture->bits = depth;
        channels = 1;
        png_set_packing(png);  // one index per byte
    } else if (type == PNG_COLOR_TYPE_GRAY && !png_get_valid(png, info, PNG_INFO_tRNS)) {
        // Grey without transparency becomes a palette picture of grey steps.
        const int bits = depth > 8 ? 8 : depth;
        picture->bits = bits;
        picture->palette = greyRamp(1u << bits);
        channels = 1;
        // Keeps the high byte of each 16-bit sample, which then serves as an index into the
        // 256-step ramp.
        if (depth > 8) png_set_strip_16(png);
        png_set_packing(png);
    } else {
        picture->bits = 24;
        // These steps bring the remaining kinds to three bytes per pixel: expand widens small grey
        // samples and turns tRNS into alpha, 16-bit samples lose their low byte, alpha is
        // discarded, and grey is repeated into red, green and blue.
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_strip_alpha(png);
        png_set_gray_to_rgb(png);
    }
    png_set_interlace_handling(png);
    // Must come after all the transformations are requested and before rows are read: it makes
    // libpng's row layout the one that width * channels assumes below.
    png_read_update_info(png, info);
    buffer->assign(size_t(width) * height * channels, 0);
    // The row pointers point into the buffer, so it must not be resized until the image has been
    // read. With interlaced files png_read_image goes over these same rows once per pass.
    for (png_uint_32 y = 0; y < height; ++y) rows->push_back(buffer->data() + size_t(y) * width * channels);
    png_read_image(png, rows->data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    picture->pixels.swap(*buffer);
    // A palette picture keeps as many planes as its palette fills: an ILBM of
    // 3 planes comes back from its 4-bit PNG as 3 planes.
    if (type == PNG_COLOR_TYPE_PALETTE) picture->bits = planesNeeded(*picture);
    // The move is spelled out because *picture is not a local variable, and returning it plainly
    // would copy the pixels.
    return std::move(*picture);
}

void writePng(const std::string &path, const Picture &picture) {
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) throw ToolError{path + ": the file could not be created."};
    PngFailure failure{};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, pngError, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw ToolError{path + ": there was not enough memory to write it."};
    }
    auto rows = std::make_unique<std::vector<png_bytep>>();
    auto palette = std::make_unique<std::vector<png_color>>();
    // Libpng errors from here on land in this branch, which frees the structs and throws. The row
    // and palette vectors live on the heap so that the jump leaves their owners intact.
    if (setjmp(failure.jump)) {
        png_destroy_write_struct(&png, &info);
        throw ToolError{path + ": the PNG file could not be written (" + std::string(failure.message) + ")."};
    }
    png_init_io(png, file.get());
    const int channels = picture.isPalette() ? 1 : 3;
    if (picture.isPalette()) {
        // PNG palettes come in 1, 2, 4 or 8 bits; 3, 5, 6 and 7 planes take the next size up.
        const int depth = picture.bits <= 1 ? 1 : picture.bits <= 2 ? 2 : picture.bits <= 4 ? 4 : 8;
        // As many entries as the picture has colours, and enough for every
        // index used (colours the file did not give are black), up to 2^depth.
        size_t count = std::max<size_t>(picture.palette.size(), size_t(1) << picture.bits);
        // libpng rejects a palette longer than the bit depth allows. With 3 planes and 5 colours
        // the depth is 4 and the count max(5, 8) = 8, so three black entries are added; reading
        // that PNG back gives 8 entries and 3 planes again.
        count = std::min<size_t>(count, size_t(1) << depth);
        for (size_t i = 0; i < count; ++i) {
            const Rgb c = i < picture.palette.size() ? picture.palette[i] : Rgb{0, 0, 0};
            palette->push_back({c[0], c[1], c[2]});
        }
        png_set_IHDR(png, info, picture.width, picture.height, depth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_PLTE(png, info, palette->data(), int(palette->size()));
        png_write_info(png, info);
        // Lets the rows be handed over with one index per byte while libpng packs them to the
        // file's depth. It has to follow png_write_info, which sets the depth it works from.
        png_set_packing(png);
    } else {
        png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
    }
    // The pixels must hold height full rows of width * channels bytes. The const_cast only
    // satisfies libpng's signature; png_write_image does not alter the rows.
    for (uint32_t y = 0; y < picture.height; ++y)
        rows->push_back(const_cast<png_bytep>(picture.pixels.data() + size_t(y) * picture.width * channels));
    png_write_image(png, rows->data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // The flush pushes out what stdio still buffers, so a full disk shows up here and not unseen
    // in the closer's fclose.
    if (std::fflush(file.get()) != 0 || std::ferror(file.get()))
        throw ToolError{path + ": the PNG file could not be written completely: the disk may be full."};
}

// ---- netpbm ----

namespace {

// A cursor over the whole file's bytes: header tokens first, then samples from the same position.
// Reads past the end go to fail, which throws.
class PnmReader {
public:
    PnmReader(const std::string &path, std::string bytes) : path_(path), data_(std::move(bytes)) {}

    [[noreturn]] void fail(const std::string &what) const { throw ToolError{path_ + ": " + what}; }

    // A '#' comment runs up to its newline, which the next round then skips as white space.
    void skipSpace() {
        while (pos_ < data_.size()) {
            if (data_[pos_] == '#') {
                while (pos_ < data_.size() && data_[pos_] != '\n') ++pos_;
            } else if (std::isspace(static_cast<unsigned char>(data_[pos_]))) {
                ++pos_;
            } else {
                break;
            }
        }
    }
    std::string token() {
        skipSpace();
        const size_t start = pos_;
        while (pos_ < data_.size() && !std::isspace(static_cast<unsigned char>(data_[pos_])) && data_[pos_] != '#')
            ++pos_;
        if (start == pos_) fail("the netpbm header ends too early.");
        return data_.substr(start, pos_ - start);
    }
    uint32_t number() {
        const std::string t = token();
        // Nine digits at most keep the value, up to 999999999, inside 32 bits and stoul from
        // throwing. Signs are refused along with other non-digits.
        if (t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos)
            fail("the netpbm header holds '" + t + "' where a number belongs.");
        return uint32_t(std::stoul(t));
    }
    // The single whitespace byte between a binary header and its samples.
    void endHeader() {
        if (pos_ >= data_.size() || !std::isspace(static_cast<unsigned char>(data_[pos_])))
            fail("the netpbm header is not followed by picture data.");
        // Exactly one byte is skipped: a first sample of 10 or 32 looks like white space and would
        // be lost if skipSpace were used.
        ++pos_;
    }
    uint32_t binarySample(uint32_t maxval) {
        if (maxval < 256) {
            if (pos_ >= data_.size()) fail("the picture data is cut short.");
            return uint8_t(data_[pos_++]);
        }
        if (data_.size() - pos_ < 2 || pos_ > data_.size()) fail("the picture data is cut short.");
        // Samples with a maximum above 255 take two bytes, high byte first: 01 02 is 258.
        const uint32_t v = uint32_t(uint8_t(data_[pos_])) << 8 | uint8_t(data_[pos_ + 1]);
        pos_ += 2;
        return v;
    }
    uint32_t textSample() {
        skipSpace();
        if (pos_ >= data_.size()) fail("the picture data is cut short.");
        return number();
    }
    // Pixels must be asked for from left to right, as the packed form fetches a new byte only at
    // every eighth x. Each row starts on a fresh byte: 10 pixels use two bytes, and the last 6
    // bits are ignored. In the text form digits may stand together, as in "101".
    uint8_t bit(bool binary, uint32_t x, uint32_t width) {
        if (!binary) {
            skipSpace();
            if (pos_ >= data_.size()) fail("the picture data is cut short.");
            const char c = data_[pos_++];
            if (c != '0' && c != '1') fail("the bitmap holds something other than 0 and 1.");
            return uint8_t(c - '0');
        }
        if (x == 0) rowByte_ = 0;
        if (x % 8 == 0) {
            if (pos_ >= data_.size()) fail("the picture data is cut short.");
            rowByte_ = uint8_t(data_[pos_++]);
        }
        (void)width;
        return uint8_t((rowByte_ >> (7 - x % 8)) & 1);
    }

private:
    std::string path_;
    std::string data_;
    size_t pos_ = 0;
    uint8_t rowByte_ = 0;
};

uint8_t scale(uint32_t v, uint32_t maxval, const PnmReader &r) {
    // This test also bounds the product below: with v at most 65535, v * 255 fits in 32 bits. The
    // caller must have ruled out a maxval of 0. Rounding is to the nearest: 7 of 15 gives (1785 +
    // 7) / 15 = 119.
    if (v > maxval) r.fail("a sample is larger than the header's maximum value.");
    return uint8_t((v * 255 + maxval / 2) / maxval);
}

}  // namespace

Picture readPnm(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ToolError{path + ": the file could not be opened for reading."};
    std::ostringstream all;
    all << in.rdbuf();
    PnmReader r(path, all.str());
    const std::string magic = r.token();
    if (magic.size() != 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '7')
        r.fail("this is not a netpbm file.");
    const char kind = magic[1];
    Picture p;
    uint32_t maxval = 1, depth = 1;
    std::string tupleType;
    if (kind == '7') {
        // PAM fields may come in any order, and a repeated one overrides the earlier. A missing
        // WIDTH or HEIGHT stays 0 and is refused below; DEPTH and MAXVAL default to 1.
        for (;;) {
            const std::string key = r.token();
            if (key == "ENDHDR") break;
            if (key == "WIDTH") p.width = r.number();
            else if (key == "HEIGHT") p.height = r.number();
            else if (key == "DEPTH") depth = r.number();
            else if (key == "MAXVAL") maxval = r.number();
            else if (key == "TUPLTYPE") tupleType = r.token();
            else r.fail("the PAM header holds the unknown field '" + key + "'.");
        }
        if (depth < 1 || depth > 4) r.fail("PAM pictures of depth " + std::to_string(depth) + " are not supported.");
    } else {
        p.width = r.number();
        p.height = r.number();
        if (kind != '1' && kind != '4') maxval = r.number();
        depth = (kind == '3' || kind == '6') ? 3 : 1;
    }
    if (p.width == 0 || p.height == 0) r.fail("the picture has no pixels.");
    if (maxval == 0 || maxval > 65535) r.fail("the maximum sample value " + std::to_string(maxval) + " is not valid.");
    if (uint64_t(p.width) * p.height > kMaxPixels) r.fail("the picture is too large.");
    const bool binary = kind >= '4';
    if (binary) r.endHeader();
    const bool bitmap = kind == '1' || kind == '4' || tupleType.rfind("BLACKANDWHITE", 0) == 0;
    const bool colour = depth >= 3;
    const size_t count = size_t(p.width) * p.height;
    if (colour) {
        p.bits = 24;
        p.pixels.resize(count * 3);
        for (size_t i = 0; i < count; ++i) {
            // All samples of the pixel are read, even the fourth, to keep the cursor in step with
            // the file.
            for (uint32_t c = 0; c < depth; ++c) {
                const uint32_t v = binary ? r.binarySample(maxval) : r.textSample();
                if (c < 3) p.pixels[3 * i + c] = scale(v, maxval, r);  // an alpha sample is dropped
            }
        }
        return p;
    }
    p.pixels.resize(count);
    if (kind == '1' || kind == '4') {
        // PBM: 1 is black.
        p.bits = 1;
        p.palette = {Rgb{255, 255, 255}, Rgb{0, 0, 0}};
        for (uint32_t y = 0; y < p.height; ++y)
            for (uint32_t x = 0; x < p.width; ++x) p.pixels[size_t(y) * p.width + x] = r.bit(kind == '4', x, p.width);
        return p;
    }
    // Grey: a palette picture of grey steps; few levels need few planes.
    const bool small = maxval <= 255;
    // With up to 256 levels the raw sample is the index and the palette carries the scaling: a
    // maxval of 100 gives 101 entries and 7 bits. Larger maxvals have their samples scaled to
    // 0..255 instead, over a full grey ramp.
    p.bits = small ? bitsFor(maxval + 1) : 8;
    if (bitmap && maxval == 1) {
        p.palette = {Rgb{0, 0, 0}, Rgb{255, 255, 255}};  // PAM black-and-white: 0 is black
    } else if (small) {
        for (uint32_t i = 0; i <= maxval; ++i) {
            const uint8_t g = scale(i, maxval, r);
            p.palette.push_back({g, g, g});
        }
    } else {
        p.palette = greyRamp(256);
    }
    for (size_t i = 0; i < count; ++i) {
        uint32_t v = 0;
        for (uint32_t c = 0; c < depth; ++c) {
            const uint32_t s = binary ? r.binarySample(maxval) : r.textSample();
            // At depth 2 the second sample is read past but not used.
            if (c == 0) v = s;
        }
        if (v > maxval) r.fail("a sample is larger than the header's maximum value.");
        p.pixels[i] = small ? uint8_t(v) : scale(v, maxval, r);
    }
    return p;
}

void writePnm(const std::string &path, const Picture &picture, bool pam) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw ToolError{path + ": the file could not be created."};
    if (pam)
        out << "P7\nWIDTH " << picture.width << "\nHEIGHT " << picture.height
            << "\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
    else
        out << "P6\n" << picture.width << " " << picture.height << "\n255\n";
    std::vector<char> row(size_t(picture.width) * 3);
    for (uint32_t y = 0; y < picture.height; ++y) {
        for (uint32_t x = 0; x < picture.width; ++x) {
            // Palette pictures are resolved to RGB here, so neither output form keeps a palette.
            const Rgb c = picture.colourAt(size_t(y) * picture.width + x);
            std::memcpy(&row[3 * size_t(x)], c.data(), 3);
        }
        out.write(row.data(), std::streamsize(row.size()));
    }
    // A failed write leaves the stream in a failed state, so one test after the flush covers the
    // header and every row.
    out.flush();
    if (!out) throw ToolError{path + ": the file could not be written completely: the disk may be full."};
}

}  // namespace tool
