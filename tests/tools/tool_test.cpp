// End-to-end tests of the tarnix program. Every run goes through the real
// binary with TARNIX_CHECK_LEAKS set, under which the program fails (exit 70)
// when an export call leaves a kernel block or a file open behind it.
// Pixels are compared through readers that share no code with us: netpbm's
// ilbmtoppm and pngtopnm, and ffmpeg.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/iff_builder.h"

namespace fs = std::filesystem;

namespace {

// Paths built from this are used both by the program, which runs inside the scratch folder, and by
// the test process itself (fs::copy_file in BadInputTest). The macro must therefore hold an
// absolute path to mean the same file in both.
const std::string kSamples = TARNIX_SAMPLES;

// Makes one shell word of any string. Within single quotes only the single quote itself is
// special, so each one closes the quoting, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'. An empty string becomes '', which still counts as an argument.
std::string quote(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A file that is missing or cannot be opened reads as an empty string, with no failure reported
// here. Callers notice through what they compare: parseP6, for one, turns empty input into a
// picture of 0 x 0.
std::string readFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the whole file. Binary mode and the string's own length keep zero bytes and line ends
// as they are, which the picture fixtures need.
void writeFile(const fs::path &p, const std::string &bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string text(const testing_support::Bytes &bytes) { return std::string(bytes.begin(), bytes.end()); }

// The start of a PNG of these sides, up to its first (empty) image data
// chunk: enough for a reader to learn the size and ask for the pixels.
std::string pngHeaderOnly(uint32_t width, uint32_t height) {
    // The bitwise CRC-32 that PNG uses: start from all ones, shift right, complement at the end.
    // 0u - (c & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // mixed in without a branch.
    auto crc = [](const std::string &bytes) {
        uint32_t c = 0xFFFFFFFFu;
        for (unsigned char b : bytes) {
            c ^= b;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return ~c;
    };
    auto word = [](uint32_t v) { return text(testing_support::be32(v)); };
    // The length counts the data alone, while the CRC covers the type and the data but not the
    // length. The empty IDAT therefore has length 0 and a CRC over its four letters.
    auto chunk = [&](const std::string &type, const std::string &data) {
        return word(uint32_t(data.size())) + type + data + word(crc(type + data));
    };
    // The length 5 is given because the literal holds zero bytes: built from the bare literal, the
    // string would end after the two bytes 08 02 and the header chunk would be three bytes short.
    const std::string ihdr = word(width) + word(height) + std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", "") + chunk("IEND", "");
}

// Each byte goes through uint8_t first, because a plain char may be signed and a byte such as 0x80
// would then spread ones over the higher bits. The bytes 00 00 01 2C give 300. There is no range
// check, so the caller makes sure that four bytes follow `at`.
uint32_t be32(const std::string &b, size_t at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
           uint8_t(b[at + 3]);
}

// What one run of the program left: its exit code and both output streams in full. The code is -1
// when the shell that ran it did not exit normally, a value no exit status can have.
struct Outcome {
    int code;
    std::string out, err;
};

// A decoded P6 picture.
struct Pixels {
    // The default value, 0 x 0 without bytes, stands for a picture that could not be read. Two
    // such values compare equal, which is why tests that compute a reference first assert that its
    // width is above 0.
    int width = 0, height = 0;
    std::string rgb;
    bool operator==(const Pixels &o) const { return width == o.width && height == o.height && rgb == o.rgb; }
};

// GoogleTest prints values through this when a comparison fails. It gives the sides and the byte
// count instead of the raw pixels, so a short picture can be told from one with wrong colours.
std::ostream &operator<<(std::ostream &os, const Pixels &p) {
    return os << p.width << "x" << p.height << " (" << p.rgb.size() << " bytes)";
}

// Takes binary PPM with a maximum value of 255 and answers the empty picture for everything else,
// so the commands that feed it must bring their output to that form. A comment in the header stops
// the number reading, leaves maxval at 0 and so gives the empty picture too.
Pixels parseP6(const std::string &bytes) {
    Pixels p;
    std::istringstream in(bytes);
    std::string magic;
    int maxval = 0;
    in >> magic >> p.width >> p.height >> maxval;
    if (magic != "P6" || maxval != 255) return Pixels{};
    // Exactly one whitespace byte separates the header from the pixels. Skipping whitespace in
    // general would be wrong, since a first pixel byte of 0x20 or 0x0A would be swallowed with it.
    in.get();
    const size_t at = size_t(in.tellg());
    // Widening before the multiplication keeps it out of int range. substr stops at the end of the
    // data, so a cut picture yields a shorter rgb, which then differs from a complete one of the
    // same sides.
    p.rgb = bytes.substr(at, size_t(p.width) * p.height * 3);
    return p;
}

// Gives each test a scratch folder of its own and the means to run the program and shell commands
// inside it. File names passed to those helpers are relative to that folder; at() and path() turn
// the same names into full paths for use in the test process. Pictures from different readers all
// pass through parseP6, so they can be compared with ==.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        // Names of parameterised tests contain slashes, which would nest folders.
        // Samples/SampleTest with test IlbmToPngToIlbmKeepsThePixels/palette becomes the single
        // folder Samples_SampleTest.IlbmToPngToIlbmKeepsThePixels_palette.
        std::replace(name.begin(), name.end(), '/', '_');
        dir_ = fs::path(TARNIX_TOOL_SCRATCH) / name;
        // Clearing happens before the test and not after it, so the files of a finished run stay
        // for inspection. It must happen, because `add` extends a file that is already there: a
        // one.iff or base.iff from the last run would end up with too many pages.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    fs::path at(const std::string &name) const { return dir_ / name; }
    std::string path(const std::string &name) const { return at(name).string(); }

    // Runs the program in the scratch folder.
    Outcome tarnix(const std::vector<std::string> &args, const std::string &env = "") {
        // The assignments stand in front of the program's name, so they reach the program and not
        // the shell. `env` goes in unquoted so that it can hold several assignments; a caller
        // quotes the values that need it.
        std::string cmd = "cd " + quote(dir_.string()) + " && TARNIX_CHECK_LEAKS=1 " + env + " " + quote(TARNIX_TOOL);
        for (const std::string &a : args) cmd += " " + quote(a);
        // These redirections take effect after the cd, so the scratch path has to be absolute.
        // Keeping the two streams apart lets tests demand that one of them is empty.
        cmd += " >" + quote(path(".stdout")) + " 2>" + quote(path(".stderr"));
        const int status = std::system(cmd.c_str());
        Outcome r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(at(".stdout")), readFile(at(".stderr"))};
        // The capture files live in the scratch folder as well. Left there, they would show up in
        // snapshot() and make every comparison of the folder's contents fail.
        fs::remove(at(".stdout"));
        fs::remove(at(".stderr"));
        return r;
    }

    // Runs a shell command in the scratch folder; its standard output.
    std::string shell(const std::string &command) {
        const std::string out = path(".shell");
        // The inner parentheses send the output of the whole command to the file, even when it is
        // a pipeline or several commands joined by &&. Without them only the last one would be
        // redirected.
        const int status = std::system(("cd " + quote(dir_.string()) + " && (" + command + ") > " + quote(out) +
                                        " 2>/dev/null")
                                           .c_str());
        // For a pipeline the shell reports the status of its last command, so a failure further up
        // shows in the pixels and not here. The check does not stop the test; the caller goes on
        // with whatever was written.
        EXPECT_EQ(status, 0) << command;
        std::string bytes = readFile(out);
        fs::remove(out);
        return bytes;
    }

    // `reader` may carry options of its own, since the file name is put after it. pamdepth brings
    // all samples to a maximum of 255, and ppmtoppm turns bitmaps and grey maps into colour, so
    // that a black and white PBM can be compared with an RGB picture.
    Pixels viaNetpbm(const std::string &file, const std::string &reader) {
        return parseP6(shell(reader + " " + quote(file) + " | pamdepth 255 | ppmtoppm"));
    }
    // The second opinion on a file. It asks for the first frame only, as an rgb24 PPM on standard
    // output, which is the form parseP6 accepts.
    Pixels viaFfmpeg(const std::string &file) {
        return parseP6(shell("ffmpeg -loglevel error -i " + quote(file) +
                             " -frames:v 1 -f image2pipe -vcodec ppm -pix_fmt rgb24 -"));
    }
    // The reader string ends in a redirection, so the quoted name appended by viaNetpbm becomes
    // standard input: ppmtoppm < 'x.ppm' | pamdepth 255 | ppmtoppm.
    Pixels ppmFile(const std::string &file) { return viaNetpbm(file, "ppmtoppm <"); }

    // Converts with the program and insists on success.
    void convert(const std::vector<std::string> &args) {
        // The assertion below leaves this helper but not the test that called it, as GoogleTest's
        // fatal assertions return only from their own function. The failure is still recorded
        // against the test.
        std::vector<std::string> all{"convert"};
        all.insert(all.end(), args.begin(), args.end());
        const Outcome r = tarnix(all);
        ASSERT_EQ(r.code, 0) << r.err;
    }
    // The program's own reading of one page, as PPM.
    Pixels toolPixels(const std::string &file, int page = 1) {
        // Taking just the file name places the picture in the scratch folder even when the input
        // lies among the samples. Page 2 of base.iff goes through page-2-of-base.iff.ppm, which is
        // removed again so that it does not count as a file of the test.
        const std::string out = "page-" + std::to_string(page) + "-of-" + fs::path(file).filename().string() + ".ppm";
        const Outcome r = tarnix({"convert", file, out, "--page", std::to_string(page)});
        EXPECT_EQ(r.code, 0) << r.err;
        const Pixels p = parseP6(readFile(at(out)));
        fs::remove(at(out));
        return p;
    }
    // Bits per pixel and page count as `info --json` reports them.
    std::vector<int> infoBits(const std::string &file) {
        const Outcome r = tarnix({"info", "--json", file});
        EXPECT_EQ(r.code, 0) << r.err;
        std::vector<int> bits;
        // Each page is one JSON object with this key, so the vector's length is the page count and
        // its order the page order; pages.iff gives {3, 1}. The 16 below is the length of the key
        // with its quotes, colon and space, and atoi stops at the comma behind the number.
        for (size_t at = r.out.find("\"bitsPerPixel\": "); at != std::string::npos;
             at = r.out.find("\"bitsPerPixel\": ", at + 1))
            bits.push_back(std::atoi(r.out.c_str() + at + 16));
        return bits;
    }

    // File names with their full contents, so that comparing two snapshots shows a file that was
    // added, removed or changed in any byte. It does not descend into folders, and permissions are
    // not part of it.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> files;
        for (const auto &e : fs::directory_iterator(dir_)) files[e.path().filename().string()] = readFile(e.path());
        return files;
    }

    fs::path dir_;
};

// ---- the samples, to PNG and back ----

struct Sample {
    // One row per sample page. `reference` is either the word ilbm, for which netpbm decodes the
    // sample itself, or the path of a PPM below the samples folder.
    const char *name;
    const char *file;
    int page;
    const char *reference;  // ilbmtoppm of the sample, or the generated source
    int pngType, pngDepth;  // what the PNG's header must say
    int planes;             // planes of the ILBM we write back
};

// Lets a failure message name the row instead of dumping the struct's bytes.
std::ostream &operator<<(std::ostream &os, const Sample &s) { return os << s.name; }

// PNG type 3 is a palette picture and 2 is RGB. PNG has no palette depth of 3, so page 1 of
// pages.iff goes into a PNG of depth 4 and still has to come back as 3 planes. The HAM sample
// turns into RGB on the way to PNG, hence 24 planes when it is written back.
const Sample kSampleTable[] = {
    {"palette", "palette.iff", 1, "ilbm", 3, 4, 4},
    {"ham6", "ham6.iff", 1, "ilbm", 2, 8, 24},
    {"rgb24", "rgb24.iff", 1, "ilbm", 2, 8, 24},
    {"cat_page1", "pages.iff", 1, "src/page1.ppm", 3, 4, 3},
    {"cat_page2", "pages.iff", 2, "src/page2.ppm", 3, 1, 1},
};

class SampleTest : public ToolTest, public ::testing::WithParamInterface<Sample> {
protected:
    Pixels reference() {
        const Sample &s = GetParam();
        const std::string sample = kSamples + "/" + s.file;
        return std::string(s.reference) == "ilbm" ? viaNetpbm(sample, "ilbmtoppm -quiet")
                                                  : ppmFile(kSamples + "/" + s.reference);
    }
    // The name returned is relative: it suits the program and the shell helpers, which run in the
    // scratch folder, while reading the file in the test itself takes at().
    std::string toPng() {
        const Sample &s = GetParam();
        convert({kSamples + "/" + s.file, "out.png", "--page", std::to_string(s.page)});
        return "out.png";
    }
};

TEST_P(SampleTest, PngHasTheSamplePixelsForTwoIndependentReaders) {
    const Pixels expected = reference();
    ASSERT_GT(expected.width, 0);
    const std::string png = toPng();
    EXPECT_EQ(viaNetpbm(png, "pngtopnm"), expected);
    EXPECT_EQ(viaFfmpeg(png), expected);
    // A palette page stays a palette PNG of its own depth.
    const std::string bytes = readFile(at(png));
    // The fixed start of a PNG puts depth and type at known places: 8 bytes of signature, 8 of
    // chunk length and name, 8 of width and height. Byte 24 is then the bit depth and byte 25 the
    // colour type.
    ASSERT_GT(bytes.size(), 26u);
    EXPECT_EQ(int(uint8_t(bytes[25])), GetParam().pngType);
    EXPECT_EQ(int(uint8_t(bytes[24])), GetParam().pngDepth);
}

TEST_P(SampleTest, IlbmToPngToIlbmKeepsThePixels) {
    const Pixels expected = reference();
    const std::string png = toPng();
    // The order matters: both rounds write back.iff, and the uncompressed one must be last because
    // the netpbm and ffmpeg checks after the loop read the file it leaves.
    for (const char *raw : {"", "--raw"}) {
        SCOPED_TRACE(*raw ? "uncompressed" : "compressed");
        std::vector<std::string> args{png, "back.iff"};
        if (*raw) args.push_back(raw);
        convert(args);
        EXPECT_EQ(toolPixels("back.iff"), expected);
        EXPECT_EQ(infoBits("back.iff"), std::vector<int>{GetParam().planes});
    }
    // What we write without compression reads back in netpbm and ffmpeg.
    EXPECT_EQ(viaNetpbm("back.iff", "ilbmtoppm -quiet"), expected);
    EXPECT_EQ(viaFfmpeg("back.iff"), expected);
}

// The round trip test leaves only an uncompressed file for the outside readers. Here they decode
// our compressed rows, so a mistake shared by the program's own packing and unpacking would still
// show.
TEST_P(SampleTest, CompressedIlbmWeWriteReadsBackInNetpbmAndFfmpeg) {
    const Pixels expected = reference();
    convert({toPng(), "back.iff"});
    EXPECT_EQ(viaNetpbm("back.iff", "ilbmtoppm -quiet"), expected);
    EXPECT_EQ(viaFfmpeg("back.iff"), expected);
}

// The names in the table become part of the test names, so each must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Samples, SampleTest, ::testing::ValuesIn(kSampleTable),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(ToolTest, AllPagesWritesOneFilePerPage) {
    const Outcome r = tarnix({"convert", kSamples + "/pages.iff", "page.png", "--all-pages"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(viaNetpbm("page-1.png", "pngtopnm"), ppmFile(kSamples + "/src/page1.ppm"));
    EXPECT_EQ(viaNetpbm("page-2.png", "pngtopnm"), ppmFile(kSamples + "/src/page2.ppm"));
    EXPECT_FALSE(fs::exists(at("page-3.png")));
    EXPECT_NE(r.out.find("page-2.png"), std::string::npos) << r.out;
}

// A different picture is written over the file in between. If anything of it survived the third
// conversion, the bytes would differ from the first result; the comparison also requires that the
// same input gives the same bytes each time.
TEST_F(ToolTest, ConvertReplacesAnExistingOutputWhole) {
    convert({kSamples + "/rgb24.iff", "out.iff"});
    const std::string first = readFile(at("out.iff"));
    convert({kSamples + "/palette.iff", "out.iff"});
    convert({kSamples + "/rgb24.iff", "out.iff"});
    EXPECT_EQ(readFile(at("out.iff")), first);
    EXPECT_EQ(infoBits("out.iff"), std::vector<int>{24});
}

TEST_F(ToolTest, APageWithoutColourMapTakesTheDefaultGreys) {
    shell("pgmramp -lr 16 4 | pgmtoppm white | ppmtoilbm -quiet -maxplanes 8 -fixplanes 4 > grey.iff");
    // Cut the CMAP out and mend the FORM size.
    std::string file = readFile(at("grey.iff"));
    const size_t cmap = file.find("CMAP");
    ASSERT_NE(cmap, std::string::npos);
    // The chunk's size field counts neither its 8 header bytes nor the pad byte that IFF adds to a
    // chunk of odd length. All three parts have to go: a chunk of 5 data bytes takes up 8 + 5 + 1
    // = 14. Leaving the pad would shift every chunk after it.
    const uint32_t size = be32(file, cmap + 4);
    file.erase(cmap, 8 + size + (size & 1));
    // The FORM size, at offset 4, is the file length less the 8 bytes of name and size, with the
    // highest byte first. A file of 300 bytes gets 292, stored as 00 00 01 24.
    for (int i = 0; i < 4; ++i) file[4 + i] = char((file.size() - 8) >> (24 - 8 * i));
    writeFile(at("grey.iff"), file);

    const Outcome info = tarnix({"info", "grey.iff"});
    EXPECT_NE(info.out.find("colour order 2 (default palette)"), std::string::npos) << info.out;
    convert({"grey.iff", "grey.png"});
    // netpbm reads a page without colour map as grey levels too.
    const Pixels expected = viaNetpbm("grey.iff", "ilbmtoppm -quiet");
    EXPECT_EQ(viaNetpbm("grey.png", "pngtopnm"), expected);
    EXPECT_EQ(viaFfmpeg("grey.png"), expected);
}

// Pixels whose index lies past the colour map are black, in a PNG (whose
// palette must then hold more entries than the map) as in a PPM.
TEST_F(ToolTest, IndicesPastTheColourMapComeOutBlack) {
    using namespace testing_support;
    BitmapHeader h;
    h.width = 16;
    // A row of 16 pixels takes 2 bytes in each plane, so the body is plane 0 (FF 00) followed by
    // plane 1 (FF 00). The left eight pixels have both bits set, 1 + 2 = 3, and the right eight
    // have none.
    h.planes = 2;
    // Pixels 0 to 7 have index 3, pixels 8 to 15 index 0; the map has 2 entries.
    const Bytes body{0xFF, 0x00, 0xFF, 0x00};
    writeFile(at("short.iff"), text(formIlbm({bmhd(h), cmap({0x123456, 0x405060}), chunk("BODY", body)})));
    Pixels expected{16, 1, ""};
    for (int x = 0; x < 16; ++x) expected.rgb += x < 8 ? std::string(3, '\0') : std::string("\x12\x34\x56", 3);
    convert({"short.iff", "short.png"});
    EXPECT_EQ(viaNetpbm("short.png", "pngtopnm"), expected);
    convert({"short.iff", "short.ppm"});
    EXPECT_EQ(ppmFile("short.ppm"), expected);
}

// A HAM page without a colour map, of modifies only, so that the base palette
// plays no part: red, then blue changed from black. Its rows come red first,
// though its colour order names the default palette and not RGB.
TEST_F(ToolTest, HamModifiesWithoutColourMapKeepTheirChannels) {
    using namespace testing_support;
    BitmapHeader h;
    h.width = 16;
    // Each plane gives 2 bytes, one for the left eight pixels and one for the right, with the
    // lowest bit's plane first. 0x2F is 101111 in binary, so on the left all planes but plane 4
    // are FF; 0x15 is 010101, so on the right planes 0, 2 and 4 are FF. The upper two bits choose
    // the channel and the lower four are its value.
    h.planes = 6;
    // Pixels 0 to 7 hold 0x2F (red to 0xF), pixels 8 to 15 0x15 (blue to 0x5), plane by plane.
    const Bytes body{0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00};
    writeFile(at("ham.iff"), text(formIlbm({bmhd(h), camg(0x800), chunk("BODY", body)})));
    // A modify keeps the other two channels of the pixel to its left. Pixels 8 to 15 therefore
    // still have red at F0 when their blue becomes 50.
    Pixels expected{16, 1, ""};
    // A modify sets the channel's top four bits.
    for (int x = 0; x < 16; ++x) expected.rgb += x < 8 ? std::string("\xF0\0\0", 3) : std::string("\xF0\0\x50", 3);
    // Netpbm must agree with the expected pixels before the program is tried. Otherwise an error
    // in the hand-packed planes would look like an error of the program.
    ASSERT_EQ(viaNetpbm("ham.iff", "ilbmtoppm -quiet"), expected) << "the fixture itself";
    convert({"ham.iff", "ham.ppm"});
    EXPECT_EQ(ppmFile("ham.ppm"), expected);
    convert({"ham.iff", "ham.png"});
    EXPECT_EQ(viaNetpbm("ham.png", "pngtopnm"), expected);
}

// ---- info ----

TEST_F(ToolTest, InfoDescribesEveryPage) {
    const Outcome r = tarnix({"info", kSamples + "/pages.iff", kSamples + "/ham6.iff", kSamples + "/rgb24.iff"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string catFile = kSamples + "/pages.iff";
    EXPECT_NE(r.out.find(catFile + ": page 1 of 2, 64 x 48, 3 bits per pixel, Run Length"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(catFile + ": page 2 of 2, 64 x 48, 1 bit per pixel"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("128 x 96, 24 bits per pixel, Run Length + HAM6, colour order 0 (RGB)"), std::string::npos);
    EXPECT_NE(r.out.find("colour order 1 (BGR)"), std::string::npos);
    // One line per page and nothing more: two for pages.iff, one each for the other two files.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4);

    const Outcome j = tarnix({"info", "--json", catFile});
    ASSERT_EQ(j.code, 0) << j.err;
    EXPECT_EQ(j.out.front(), '[');
    EXPECT_NE(j.out.find("\"page\": 2, \"pages\": 2, \"container\": \"CAT\", \"width\": 64, \"height\": 48, "
                         "\"bitsPerPixel\": 1, \"compression\": \"Run Length\""),
              std::string::npos)
        << j.out;
}

TEST_F(ToolTest, InfoJsonEscapesNamesAndTellsContainerAndCompression) {
    convert({kSamples + "/palette.iff", "p.png"});
    convert({"p.png", "raw.iff", "--raw"});
    convert({"p.png", "rle.iff"});
    ASSERT_EQ(tarnix({"add", "one.iff", "p.png"}).code, 0);
    struct Case {
        std::string file, shown, container, compression;
    };
    const Case cases[] = {
        {"raw.iff", "\"raw.iff\"", "FORM", "No Compression"},
        {"rle.iff", "\"rle.iff\"", "FORM", "Run Length"},
        {"one.iff", "\"one.iff\"", "CAT", "Run Length"},  // a CAT of one page is still a CAT
        {"back\\slash.iff", "\"back\\\\slash.iff\"", "FORM", "Run Length"},
        {"quo\"te.iff", "\"quo\\\"te.iff\"", "FORM", "Run Length"},
        {"unit\x1fsep.iff", "\"unit\\u001fsep.iff\"", "FORM", "Run Length"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // The first three files were made above; the other rows are copies of rle.iff under an
        // awkward name, so that only the name differs.
        if (!fs::exists(at(c.file))) fs::copy_file(at("rle.iff"), at(c.file));
        const Outcome r = tarnix({"info", "--json", c.file});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find("{\"file\": " + c.shown + ", \"page\": 1, \"pages\": 1, \"container\": \"" +
                             c.container + "\""),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("\"compression\": \"" + c.compression + "\""), std::string::npos) << r.out;
    }
}

TEST_F(ToolTest, HelpGoesToStandardOutputAndSucceeds) {
    for (const char *ask : {"--help", "-h", "help"}) {
        SCOPED_TRACE(ask);
        const Outcome r = tarnix({ask});
        EXPECT_EQ(r.code, 0);
        // rfind with position 0 can match only at the very start, so this tests for a prefix. Help
        // that was asked for is a success on standard output, unlike the usage text for an empty
        // command line, which goes to standard error with exit code 2.
        EXPECT_EQ(r.out.rfind("Usage:\n", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

// A new output gets the permissions the umask allows, as any created file
// does, not those of the private staging file.
TEST_F(ToolTest, ANewOutputTakesTheUmasksPermissions) {
    // The mask is set in the test process because the shell and the program inherit it, and is put
    // back once both files are written. With 022 a new file gets 0666 less the write bits of group
    // and others, which is 0644.
    const mode_t mask = ::umask(022);
    convert({kSamples + "/palette.iff", "new.png"});
    ASSERT_EQ(tarnix({"add", "new.iff", "new.png"}).code, 0);
    ::umask(mask);
    const auto expected = fs::perms(0644);
    EXPECT_EQ(fs::status(at("new.png")).permissions() & fs::perms::all, expected);
    EXPECT_EQ(fs::status(at("new.iff")).permissions() & fs::perms::all, expected);
}

// An empty file, as `touch` leaves it, is a new multi-page file, not a wrong one.
TEST_F(ToolTest, AddingToAnEmptyFileCreatesIt) {
    convert({kSamples + "/palette.iff", "p.png"});
    writeFile(at("empty.iff"), "");
    const Outcome r = tarnix({"add", "empty.iff", "p.png"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "empty.iff: p.png added as page 1 of 1\n");
    // The identifier is four characters long, the last one a space.
    EXPECT_EQ(readFile(at("empty.iff")).substr(0, 4), "CAT ");
    EXPECT_EQ(toolPixels("empty.iff"), viaNetpbm("p.png", "pngtopnm"));
}

// ---- multi-page files ----

class MultiPageTest : public ToolTest {
protected:
    void SetUp() override {
        // The base class goes first, since it creates the folder that everything below writes
        // into.
        ToolTest::SetUp();
        // Four pictures of different kinds: 3 planes, 1 plane, 24 bits, 4 planes.
        convert({kSamples + "/pages.iff", "a.png", "--page", "1"});
        convert({kSamples + "/pages.iff", "b.png", "--page", "2"});
        convert({kSamples + "/src/rgb24.ppm", "c.png"});
        convert({kSamples + "/palette.iff", "n.png"});
        // The reference for each page is netpbm's reading of the very PNG that is later added,
        // kept under its letter. The picture n is prepared here but not added: it is the page the
        // edits bring into a base file of a, b and c.
        for (const char *p : {"a", "b", "c", "n"}) pixels_[p] = viaNetpbm(std::string(p) + ".png", "pngtopnm");
        for (const char *p : {"a.png", "b.png", "c.png"}) {
            const Outcome r = tarnix({"add", "base.iff", p});
            ASSERT_EQ(r.code, 0) << r.err;
        }
    }

    // Checks a multi-page file from outside and inside: its identifier and size field by hand,
    // then the number of pages, then each page's pixels. The count is compared on its own because
    // the loop looks only at the pages it expects and would miss a surplus one at the end.
    void expectPages(const std::string &file, const std::vector<std::string> &order) {
        const std::string bytes = readFile(at(file));
        ASSERT_GE(bytes.size(), 12u);
        EXPECT_EQ(bytes.substr(0, 4), "CAT ");
        EXPECT_EQ(be32(bytes, 4), bytes.size() - 8) << "the CAT size is the file length minus 8";
        EXPECT_EQ(infoBits(file).size(), order.size());
        for (size_t i = 0; i < order.size(); ++i)
            EXPECT_EQ(toolPixels(file, int(i) + 1), pixels_[order[i]]) << "page " << i + 1 << " should be " << order[i];
    }

    std::map<std::string, Pixels> pixels_;
};

TEST_F(MultiPageTest, AddingBuildsTheFileInOrder) { expectPages("base.iff", {"a", "b", "c"}); }

// `args` begins with the command; the file name is put in behind it when the case runs. A null
// `said` leaves the program's report unchecked.
struct PageEdit {
    std::vector<std::string> args;  // after the file name
    std::vector<std::string> pages;
    const char *said = nullptr;  // the program's report, where a case checks it
};

TEST_F(MultiPageTest, AddInsertReplaceAndDeleteReadBackRight) {
    // With --insert N the new page becomes page N and the later ones move back by one. For the
    // three pages of the base, 4 is therefore the end of the file and gives the same order as a
    // plain add.
    const PageEdit edits[] = {
        {{"add", "n.png"}, {"a", "b", "c", "n"}, "cat.iff: n.png added as page 4 of 4\n"},
        {{"add", "n.png", "--raw"}, {"a", "b", "c", "n"}},
        {{"add", "n.png", "--insert", "1"}, {"n", "a", "b", "c"}},
        {{"add", "n.png", "--insert", "2"}, {"a", "n", "b", "c"}, "cat.iff: n.png added as page 2 of 4\n"},
        {{"add", "n.png", "--insert", "3"}, {"a", "b", "n", "c"}},
        {{"add", "n.png", "--insert", "4"}, {"a", "b", "c", "n"}, "cat.iff: n.png added as page 4 of 4\n"},
        {{"add", "n.png", "--replace", "1"}, {"n", "b", "c"}},
        {{"add", "n.png", "--replace", "2"}, {"a", "n", "c"}, "cat.iff: page 2 replaced by n.png (3 pages)\n"},
        {{"add", "n.png", "--replace", "3", "--raw"}, {"a", "b", "n"}},
        {{"delete", "1"}, {"b", "c"}},
        {{"delete", "2"}, {"a", "c"}, "cat.iff: page 2 deleted (2 pages left)\n"},
        {{"delete", "3"}, {"a", "b"}},
    };
    const std::string base = readFile(at("base.iff"));
    for (const PageEdit &e : edits) {
        std::string trace;
        for (const std::string &a : e.args) trace += a + " ";
        SCOPED_TRACE(trace);
        // Every case starts from the same bytes, so no edit depends on the one before it and rows
        // can be added or moved freely.
        writeFile(at("cat.iff"), base);
        // Builds the command line around the file name: {add, n.png, --insert, 2} runs as add
        // cat.iff n.png --insert 2.
        std::vector<std::string> args{e.args[0], "cat.iff"};
        args.insert(args.end(), e.args.begin() + 1, e.args.end());
        const Outcome r = tarnix(args);
        ASSERT_EQ(r.code, 0) << r.err;
        if (e.said) {
            EXPECT_EQ(r.out, e.said);
        }
        expectPages("cat.iff", e.pages);
    }
}

TEST_F(MultiPageTest, EditsKeepTheFilesPermissions) {
    // 0640 is not what a umask of 022 would give a new file (0644), so an edit that replaced the
    // file without carrying its mode over would be noticed.
    fs::permissions(at("base.iff"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_EQ(tarnix({"delete", "base.iff", "2"}).code, 0);
    EXPECT_EQ(fs::status(at("base.iff")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(MultiPageTest, DeletingDownToOnePageThenRefusing) {
    // Page numbers refer to the file as it is at that moment: deleting page 1 of a, b, c leaves b,
    // c, and then page 2 is c. What remains is b alone, the last page, which must be refused and
    // left byte for byte as it was.
    ASSERT_EQ(tarnix({"delete", "base.iff", "1"}).code, 0);
    ASSERT_EQ(tarnix({"delete", "base.iff", "2"}).code, 0);
    expectPages("base.iff", {"b"});
    const std::string before = readFile(at("base.iff"));
    const Outcome r = tarnix({"delete", "base.iff", "1"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("The only page of a file cannot be deleted. (status -311)"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(at("base.iff")), before);
}

// The page count comes with page 1's description, so a damaged page 1 must
// not stand in the way of deleting it, nor a damaged page 2 of deleting page 1
// (which makes it the first).
TEST_F(MultiPageTest, DeletingPastADamagedPage) {
    const std::string base = readFile(at("base.iff"));
    // Clears the plane count in the header of the given page. The loop steps from one BMHD to the
    // next, starting 4 bytes further so that it does not find the same one again. The chunk's data
    // starts 8 bytes after its name, and the plane count follows four 2-byte fields, so it lies at
    // 8 + 8.
    const auto damaged = [&](int page) {
        std::string bytes = base;
        size_t at = bytes.find("BMHD");
        for (int p = 1; p < page; ++p) at = bytes.find("BMHD", at + 4);
        bytes[at + 8 + 8] = 0;  // no planes
        return bytes;
    };

    writeFile(at("cat.iff"), damaged(1));
    ASSERT_NE(tarnix({"info", "cat.iff"}).code, 0) << "page 1 should be refused";
    // The page count cannot be had from a damaged first page, so this message does not say how
    // many pages there are, as it does for a sound file.
    const Outcome far = tarnix({"delete", "cat.iff", "5"});
    EXPECT_EQ(far.code, 1);
    EXPECT_NE(far.err.find("cat.iff has no page 5 (status -310)."), std::string::npos) << far.err;
    Outcome r = tarnix({"delete", "cat.iff", "1"});
    ASSERT_EQ(r.code, 0) << r.err;
    // With the damaged page gone a readable one is first, and the count can be reported again.
    EXPECT_EQ(r.out, "cat.iff: page 1 deleted (2 pages left)\n");
    expectPages("cat.iff", {"b", "c"});

    writeFile(at("cat.iff"), damaged(2));
    r = tarnix({"delete", "cat.iff", "1"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Here the deletion moves the damaged page to the front, so the report leaves the count out.
    // The next delete removes that page, and c remains.
    EXPECT_EQ(r.out, "cat.iff: page 1 deleted\n");
    r = tarnix({"delete", "cat.iff", "1"});
    ASSERT_EQ(r.code, 0) << r.err;
    expectPages("cat.iff", {"c"});
}

// ---- bad files and bad arguments ----

struct BadCase {
    // A command line, the exit code it must give and a piece of text its error output must
    // contain. In this table 2 stands for a command that is wrong in itself and 1 for files or
    // pages that cannot be processed.
    std::vector<std::string> args;
    int exitCode;
    const char *message;
};

class BadInputTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        fs::copy_file(kSamples + "/palette.iff", at("good.iff"));
        fs::copy_file(kSamples + "/pages.iff", at("cat2.iff"));
        convert({kSamples + "/pages.iff", "a.png", "--page", "2"});
        ASSERT_EQ(tarnix({"add", "one.iff", "a.png"}).code, 0);
        // Used as the output name in cases that fail while reading: the old file has to survive a
        // failed conversion unchanged.
        fs::copy_file(at("a.png"), at("existing.png"));
        writeFile(at("text.txt"), "This is not a picture.\n");
        const std::string good = readFile(at("good.iff"));
        // The FORM size still names the full length, so the file ends before its own header says
        // it does.
        writeFile(at("cut.iff"), good.substr(0, 100));
        // A sound header whose BODY stops after a few bytes: the FORM size
        // is mended to the shorter file, so only the rows are wrong.
        const size_t body = good.find("BODY");
        // Keeps everything up to the BODY chunk, that chunk's 8 header bytes and 6 bytes of its
        // rows.
        std::string shortBody = good.substr(0, body + 8 + 6);
        for (int i = 0; i < 4; ++i) shortBody[4 + i] = char((shortBody.size() - 8) >> (24 - 8 * i));
        writeFile(at("badbody.iff"), shortBody);
        // Wraps a sound picture in a LIST group. The four dots only hold the place of the size,
        // which the next line writes over them.
        std::string list = "LIST....ILBM" + good;
        for (int i = 0; i < 4; ++i) list[4 + i] = char((list.size() - 8) >> (24 - 8 * i));
        writeFile(at("list.iff"), list);
        writeFile(at("bad.png"), readFile(at("a.png")).substr(0, 60));
        // One side is past ILBM's limit of 32767 and the other is as small as can be, so the file
        // stays tiny. The PNG after it goes further: 65536 x 65537 x 3 bytes would come to a mere
        // 196608 if counted in 32 bits.
        shell("pbmmake 40000 1 | pnmtopng > wide.png");
        // 65536 x 65537 RGB pixels, a byte count that wraps around in 32 bits.
        writeFile(at("huge.png"), pngHeaderOnly(65536, 65537));
        // 12 planes and no colour map: a page the module reads, as rows of
        // 12-bit values, and the program does not convert.
        writeFile(at("deep.iff"), text(testing_support::simplePage(16, 2, 12, false)));
        shell("pbmmake 1 40000 | pnmtopng > tall.png");
        // A header the module accepts, of a page 0 pixels wide.
        std::string noWidth = good;
        // The width is the first 2-byte field of the header's data, 8 bytes after the chunk's
        // name.
        noWidth[good.find("BMHD") + 8] = 0;
        noWidth[good.find("BMHD") + 9] = 0;
        writeFile(at("nowidth.iff"), noWidth);
        // A multi-page file whose first page has no planes, so it gives no page count.
        std::string damaged = readFile(at("cat2.iff"));
        // 16 is the 8 bytes of chunk name and size plus the 8 bytes of fields before the plane
        // count. find stops at the first BMHD, so page 2 stays sound.
        damaged[damaged.find("BMHD") + 16] = 0;
        writeFile(at("damaged1.iff"), damaged);
        // Hostile netpbm headers and samples.
        writeFile(at("longnumber.pgm"), "P2\n99999999999 1\n255\n0\n");
        writeFile(at("noheight.pgm"), "P2\n1 0\n255\n");
        writeFile(at("maxval0.pgm"), "P2\n1 1\n0\n0\n");
        writeFile(at("depth0.pam"), "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 0\nMAXVAL 255\nENDHDR\n");
        writeFile(at("over.ppm"), "P3\n1 1\n15\n16 0 0\n");
        writeFile(at("over.pgm"), "P2\n2 1\n3\n1 5\n");
        // A maximum value above 255 means two bytes per sample, and this file ends after one.
        writeFile(at("half16.pgm"), "P5\n1 1\n65535\n\x12");
        writeFile(at("cutplain.pgm"), "P2\n2 1\n3\n1\n");
    }
};

TEST_F(BadInputTest, ClearMessagesExitCodesAndFilesLeftAsTheyWere) {
    // Each row is run against the same folder and must leave it unchanged, so a command that
    // succeeds in writing something does not belong here.
    const BadCase cases[] = {
        {{}, 2, "Usage:"},
        {{"frobnicate"}, 2, "there is no command 'frobnicate'."},
        {{"convert", "good.iff"}, 2, "'convert' wants an input and an output file."},
        {{"convert", "good.iff", "out.gif"}, 2,
         "the output format cannot be told from 'out.gif': end its name in .png, .ppm, .pnm, .pam, .iff, .ilbm, "
         ".lbm or .ham."},
        {{"convert", "good.iff", "out.png", "--bogus"}, 2, "unknown option '--bogus'."},
        {{"convert", "good.iff", "out.png", "--raw"}, 2, "--raw applies to ILBM output only."},
        {{"convert", "cat2.iff", "out.png", "--page", "0"}, 2, "--page wants a page number (1 for the first page)"},
        {{"convert", "cat2.iff", "out.png", "--page", "1", "--all-pages"}, 2, "do not go together"},
        {{"convert", "missing.iff", "out.png"}, 1, "missing.iff: the file does not exist."},
        {{"convert", "text.txt", "out.png"}, 1, "text.txt: this is not a picture tarnix reads"},
        {{"convert", "cut.iff", "existing.png"}, 1,
         "cut.iff: The file is not an IFF ILBM picture, or its structure is damaged. (status -9)"},
        {{"convert", "badbody.iff", "existing.png"}, 1, "badbody.iff: the picture data of page 1 is damaged"},
        {{"convert", "list.iff", "out.png"}, 1, "list.iff: This kind of IFF file is not supported"},
        {{"convert", "bad.png", "out.iff"}, 1, "bad.png: the PNG file is damaged"},
        {{"convert", "cat2.iff", "out.png", "--page", "3"}, 1, "cat2.iff has no page 3: it has 2 pages."},
        {{"convert", "huge.png", "out.ppm"}, 1, "huge.png: the picture is too large (65536 x 65537 pixels)."},
        {{"add", "cat2.iff", "huge.png"}, 1, "huge.png: the picture is too large"},
        {{"convert", "deep.iff", "out.png"}, 1,
         "deep.iff: page 1 has 12 bits per pixel; tarnix converts pages of 1 to 8 and of 24 bits"},
        {{"convert", "wide.png", "out.iff"}, 1,
         "wide.png is 40000 x 1 pixels: ILBM pictures can be at most 32767 pixels wide and high."},
        {{"add", "cat2.iff", "wide.png"}, 1, "wide.png is 40000 x 1 pixels"},
        {{"add", "good.iff", "a.png"}, 1, "good.iff: this is not a multi-page ILBM file"},
        {{"add", "cat2.iff", "text.txt"}, 1, "text.txt: this is not a picture tarnix reads"},
        {{"add", "cat2.iff", "a.png", "--replace", "5"}, 1, "cat2.iff has no page 5 to replace: it has 2 pages."},
        {{"add", "cat2.iff", "a.png", "--insert", "4"}, 1,
         "a page can go in front of page 1 to 2, or at the end as page 3."},
        {{"add", "cat2.iff", "a.png", "--insert", "0"}, 2, "--insert wants a page number"},
        {{"add", "cat2.iff", "a.png", "--insert", "1", "--replace", "1"}, 2, "do not go together"},
        {{"add", "new.iff", "a.png", "--replace", "1"}, 1, "new.iff has no page 1 to replace: it has 0 pages."},
        {{"delete", "cat2.iff", "3"}, 1, "cat2.iff has no page 3: it has 2 pages (status -310)."},
        {{"delete", "cat2.iff", "0"}, 2, "wants a page number"},
        {{"delete", "cat2.iff", "two"}, 2, "wants a page number"},
        {{"delete", "cat2.iff", "-1"}, 2, "the page to delete wants a page number (1 for the first page), not '-1'."},
        {{"delete", "cat2.iff"}, 2, "'delete' wants a multi-page file and a page number."},
        {{"delete", "good.iff", "1"}, 1, "good.iff: this is not a multi-page ILBM file"},
        {{"delete", "missing.iff", "1"}, 1, "missing.iff: the file does not exist."},
        {{"info"}, 2, "'info' wants at least one file."},
        {{"info", "list.iff"}, 1, "(status -16)"},
        {{"info", "text.txt"}, 1, "text.txt: The file is not an IFF ILBM picture"},
        // Ten digits do not fit the number reader, and must not crash it.
        {{"convert", "cat2.iff", "out.png", "--page", "9999999999"}, 2,
         "--page wants a page number (1 for the first page), not '9999999999'."},
        {{"convert", "cat2.iff", "out.png", "--page"}, 2, "--page wants a value."},
        {{"info", "--", "-dash.iff"}, 1, "-dash.iff: the file does not exist."},
        {{"info", "good.iff", "--raw"}, 2, "'info' does not take --raw."},
        {{"convert", "tall.png", "out.iff"}, 1,
         "tall.png is 1 x 40000 pixels: ILBM pictures can be at most 32767 pixels wide and high."},
        {{"convert", "nowidth.iff", "out.ppm"}, 1, "nowidth.iff: page 1 has no pixels (0 x 96)."},
        // The message names the user's file, not the staging copy.
        {{"add", "damaged1.iff", "a.png"}, 1, "tarnix: damaged1.iff: The file is not an IFF ILBM picture"},
        {{"convert", "longnumber.pgm", "out.iff"}, 1, "holds '99999999999' where a number belongs."},
        {{"convert", "noheight.pgm", "out.iff"}, 1, "noheight.pgm: the picture has no pixels."},
        {{"convert", "maxval0.pgm", "out.iff"}, 1, "maxval0.pgm: the maximum sample value 0 is not valid."},
        {{"convert", "depth0.pam", "out.iff"}, 1, "depth0.pam: PAM pictures of depth 0 are not supported."},
        {{"convert", "over.ppm", "out.iff"}, 1, "over.ppm: a sample is larger than the header's maximum value."},
        {{"convert", "over.pgm", "out.iff"}, 1, "over.pgm: a sample is larger than the header's maximum value."},
        {{"convert", "half16.pgm", "out.iff"}, 1, "half16.pgm: the picture data is cut short."},
        {{"convert", "cutplain.pgm", "out.iff"}, 1, "cutplain.pgm: the picture data is cut short."},
        {{"convert", "a.png", "out.png", "--all-pages"}, 1, "a.png: --all-pages needs an ILBM file."},
        {{"convert", "missing.iff", "out.png", "--all-pages"}, 1, "missing.iff: the file does not exist."},
        {{"convert", "a.png", "out.iff", "--page", "2"}, 1, "a.png: a PNG file has only one page."},
        {{"convert", "over.pgm", "out.iff", "--page", "2"}, 1, "over.pgm: a netpbm file is read as one page."},
    };
    // Taken once, before the first case. A case that leaves something behind therefore makes the
    // later ones fail as well; the first failure reported is the one to look at.
    const auto before = snapshot();
    for (const BadCase &c : cases) {
        std::string trace;
        for (const std::string &a : c.args) trace += a + " ";
        SCOPED_TRACE(trace);
        const Outcome r = tarnix(c.args);
        EXPECT_EQ(r.code, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // An empty command line gets the bare usage text; every other error starts with the
        // program's name.
        if (!c.args.empty()) {
            EXPECT_EQ(r.err.rfind("tarnix: ", 0), 0u) << r.err;
        }
        // Nothing written, nothing changed, no staging file left behind.
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(BadInputTest, InfoGoesOnPastABadFile) {
    // The option comes after the file names and must still be honoured. The missing file is
    // reported twice, on standard error and as an object with an error field in the JSON, and the
    // exit code stays 1 although the other file was read.
    const Outcome r = tarnix({"info", "missing.iff", "good.iff", "--json"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("missing.iff: the file does not exist."), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("{\"file\": \"good.iff\", \"page\": 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("{\"file\": \"missing.iff\", \"error\": "), std::string::npos) << r.out;
}

TEST_F(ToolTest, AMissingModuleIsNamed) {
    // The variable tells the program where to load the module from. A path that does not exist has
    // to end in a message and an exit code of its own, 3, and not in a crash.
    const Outcome r = tarnix({"info", kSamples + "/ham6.iff"}, "TARNIX_MODULE=/nonexistent/libtarnix.so");
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("The module libtarnix.so could not be loaded"), std::string::npos) << r.err;
}

TEST_F(ToolTest, TheLeakCheckRefusesAModuleThatKeepsKernelBlocks) {
    // The preloaded library's kernelFree does nothing, so a block the module frees still counts as
    // held. For a program built with AddressSanitizer, the first option lets it start although
    // another library is loaded ahead of the sanitizer's, and the second turns off the sanitizer's
    // own leak report, so that the exit code 70 comes from the program's check.
    const Outcome r = tarnix({"info", kSamples + "/ham6.iff"},
                             "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 LD_PRELOAD=" +
                                 quote(TARNIX_LEAKY_KERNEL));
    EXPECT_EQ(r.code, 70);
    EXPECT_NE(r.err.find("after fltInfo the module holds 1 kernel block(s)"), std::string::npos) << r.err;
}

// ---- other inputs ----

struct InputCase {
    // `make` is run by the shell in the scratch folder and has to leave a file named `in` there;
    // `planes` is the depth expected of the ILBM made from it.
    const char *name;
    const char *make;  // shell command writing `in` in the scratch folder
    const char *in;
    int planes;
};

std::ostream &operator<<(std::ostream &os, const InputCase &c) { return os << c.name; }

// The sample path is pasted in as a string literal at compile time, so it stands unquoted in the
// shell commands. Planes follow the content: four grey levels need 2, five palette colours need 3
// because 2 bits hold only four. With a maximum of 7, sample 4 is 4 x 255 / 7 = 145.7 and must
// become 146, where cutting would give 145.
const InputCase kInputs[] = {
    {"ppm", "cp " TARNIX_SAMPLES "/src/rgb24.ppm in.ppm", "in.ppm", 24},
    {"plain_ppm_maxval_15", "printf 'P3\\n3 2\\n15\\n0 1 2  3 4 5  15 15 15\\n9 8 7  6 5 4  0 0 15\\n' > in.ppm",
     "in.ppm", 24},
    // 7 levels do not divide 255: the samples must be rounded, not cut.
    {"plain_ppm_maxval_7", "printf 'P3\\n3 1\\n7\\n0 1 2  3 4 5  6 7 7\\n' > in.ppm", "in.ppm", 24},
    {"ppm_16_bit", "pamdepth 65535 " TARNIX_SAMPLES "/src/rgb24.ppm > in.ppm", "in.ppm", 24},
    {"pam_rgb_alpha_16_bit", "printf 'P7\\nWIDTH 1\\nHEIGHT 1\\nDEPTH 4\\nMAXVAL 65535\\nTUPLTYPE RGB_ALPHA\\nENDHDR\\n"
                             "\\022\\064\\126\\170\\232\\274\\377\\377' > in.pam",
     "in.pam", 24},
    {"pgm", "pgmramp -lr 40 7 > in.pgm", "in.pgm", 8},
    {"pgm_16_bit", "pgmramp -lr 40 7 | pamdepth 65535 > in.pgm", "in.pgm", 8},
    {"pam_blackandwhite", "pbmmake -g 13 4 | pamtopam > in.pam", "in.pam", 1},
    {"plain_pgm_4_levels", "printf 'P2\\n4 2\\n3\\n0 1 2 3\\n3 2 1 0\\n' > in.pgm", "in.pgm", 2},
    {"pbm", "pbmmake -g 37 11 > in.pbm", "in.pbm", 1},
    {"plain_pbm", "printf 'P1\\n3 2\\n0 1 0\\n1 0 1\\n' > in.pbm", "in.pbm", 1},
    {"pam_rgb_alpha", "printf 'P7\\nWIDTH 2\\nHEIGHT 1\\nDEPTH 4\\nMAXVAL 255\\nTUPLTYPE RGB_ALPHA\\nENDHDR\\n"
                      "\\001\\002\\003\\377\\004\\005\\006\\000' > in.pam",
     "in.pam", 24},
    {"grey_png", "pgmramp -rect 33 20 | pnmtopng > in.png", "in.png", 8},
    // One added to each 16-bit sample, so that pnmtopng cannot store it in 8 bits.
    {"grey_png_16_bit", "pgmramp -rect 33 20 | pamdepth 65535 | pamfunc -adder=1 | pnmtopng > in.png", "in.png", 8},
    {"rgb_png_16_bit", "pamdepth 65535 " TARNIX_SAMPLES "/src/rgb24.ppm | pamfunc -adder=1 | pnmtopng > in.png",
     "in.png", 24},
    {"rgba_png", "ppmtopgm " TARNIX_SAMPLES "/src/rgb24.ppm > alpha.pgm && pnmtopng -alpha=alpha.pgm " TARNIX_SAMPLES
                 "/src/rgb24.ppm > in.png",
     "in.png", 24},
    {"interlaced_png", "pnmtopng -interlace " TARNIX_SAMPLES "/src/rgb24.ppm > in.png", "in.png", 24},
    {"palette_png_5_colours",
     "printf 'P3\\n5 1\\n255\\n255 0 0  0 255 0  0 0 255  9 9 9  200 100 50\\n' | pnmtopng > in.png", "in.png", 3},
    {"palette_png_1_bit", "pbmmake -g 19 5 | pnmtopng > in.png", "in.png", 1},
};

class InputTest : public ToolTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(InputTest, BecomesAnIlbmOfTheRightDepthAndPixels) {
    const InputCase &c = GetParam();
    shell(c.make);
    // netpbm's own reading of the input (alpha dropped) is the reference.
    const std::string reader = fs::path(c.in).extension() == ".png" ? "pngtopnm " : "pamtopnm ";
    // The input is decoded without the program, so the reference does not depend on the code under
    // test. The width check after it keeps a failed reader from passing, since an unreadable
    // reference would equal an unreadable result.
    const Pixels expected = parseP6(shell(reader + c.in + " | pamdepth 255 | ppmtoppm"));
    ASSERT_GT(expected.width, 0);
    // The ILBM made here is the source for the two conversions below, so each input is followed
    // from its own format to ILBM and on to PNG and PAM.
    convert({c.in, "out.iff", "--raw"});
    EXPECT_EQ(infoBits("out.iff"), std::vector<int>{c.planes});
    EXPECT_EQ(toolPixels("out.iff"), expected);
    EXPECT_EQ(viaNetpbm("out.iff", "ilbmtoppm -quiet"), expected);
    convert({"out.iff", "out.png"});
    EXPECT_EQ(viaNetpbm("out.png", "pngtopnm"), expected);
    convert({"out.iff", "out.Pam"});  // a PAM, whatever the case of its extension
    EXPECT_EQ(readFile(at("out.Pam")).substr(0, 3), "P7\n");
    EXPECT_EQ(viaNetpbm("out.Pam", "pamtopnm"), expected);
}

INSTANTIATE_TEST_SUITE_P(Inputs, InputTest, ::testing::ValuesIn(kInputs),
                         [](const auto &param) { return std::string(param.param.name); });

// ---- progress ----

TEST_F(ToolTest, ProgressBarOnlyOnATerminalAndOnlyForLargePictures) {
    // 2100 x 2000 pixels: a little over 4 megapixels.
    shell("ppmmake rgb:20/80/c0 2100 2000 > big.ppm");
    // Standard error is a file in this run, not a terminal, so even a picture of 4,200,000 pixels
    // must leave it empty.
    const Outcome plain = tarnix({"convert", "big.ppm", "big.iff"});
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    // script runs the command on a pseudo-terminal, copies what appears there to its standard
    // output and, with -e, passes the exit code on to the check in shell(). The program's path is
    // quoted twice, once for the shell that script starts and once for the one that starts script.
    const std::string onTerminal = shell("TARNIX_CHECK_LEAKS=1 script -qec " +
                                         quote(quote(TARNIX_TOOL) + " convert big.iff big.png") + " /dev/null");
    EXPECT_NE(onTerminal.find("reading big.iff ["), std::string::npos) << onTerminal;
    EXPECT_NE(onTerminal.find("100%"), std::string::npos) << onTerminal;
    const std::string small = shell("TARNIX_CHECK_LEAKS=1 script -qec " +
                                    quote(quote(TARNIX_TOOL) + " convert " + kSamples + "/rgb24.iff small.png") +
                                    " /dev/null");
    // The small picture runs on a terminal too, so its size is the reason that no percentage may
    // appear.
    EXPECT_EQ(small.find('%'), std::string::npos) << small;
}

}  // namespace
