// Writes the seed corpus of the fuzz targets from the pictures the tests use:
// palette, HAM and 24-plane pages, raw and ByteRun1, single pictures and CAT
// files with pages and other members. make_corpus.sh builds and runs it.
//
//   make_seeds OUTDIR   (writes OUTDIR/info, OUTDIR/load, OUTDIR/delete, OUTDIR/save)
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/iff_builder.h"

using namespace testing_support;

namespace {

// The fixed start makes each run write the same corpus. All pages draw from this one sequence in
// the order they are built, so adding or moving a page() call changes the pixels of every page
// built after it.
uint32_t state = 12345;
uint8_t next() {
    state = state * 1103515245u + 12345u;
    // Bits 16 to 23 are taken because the low bits of such a generator repeat quickly; the lowest
    // one merely alternates.
    return uint8_t(state >> 16);
}

// A page with pseudo-random pixels; `planes` counts the mask plane too when
// masking is 1.
Bytes page(uint16_t width, uint16_t height, uint8_t planes, bool compressed, bool withCmap,
           uint32_t camgMode = 0, uint8_t masking = 0) {
    BitmapHeader h;
    h.width = width;
    h.height = height;
    h.planes = planes;
    h.masking = masking;
    h.compression = compressed ? 1 : 0;
    std::vector<Bytes> chunks{bmhd(h)};
    if (camgMode) chunks.push_back(camg(camgMode));
    if (withCmap) chunks.push_back(greyCmap(planes <= 8 ? 1 << planes : 16));
    // One row holds the rows of all planes, one behind the other. Masking 1 adds a plane beyond
    // those in the header: 3 planes and a mask give 4 plane rows.
    const int rowBytes = planeRowBytes(width) * (planes + (masking == 1 ? 1 : 0));
    Bytes body;
    for (int y = 0; y < height; ++y) {
        Bytes row(static_cast<size_t>(rowBytes));
        // About three bytes in four get the row's own value (0x00 in row 0, 0x11 in row 1) and the
        // rest a fresh draw, so ByteRun1 meets both runs and literal stretches.
        for (auto &b : row) b = (next() & 3) ? uint8_t(y * 17) : next();
        // Packing happens row by row, so no run reaches into the next row.
        append(body, compressed ? byteRun1(row) : row);
    }
    chunks.push_back(chunk("BODY", body));
    return formIlbm(chunks);
}

void write(const std::string &dir, const std::string &name, const Bytes &control, const Bytes &file) {
    // The directory must exist already, since the stream creates only the file. Binary mode keeps
    // a 0x0A byte from being expanded on Windows.
    std::ofstream out(dir + "/" + name, std::ios::binary);
    Bytes all = control;
    append(all, file);
    out.write(reinterpret_cast<const char *>(all.data()), std::streamsize(all.size()));
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds OUTDIR\n");
        return 2;
    }
    const std::string out = argv[1];
    std::vector<std::pair<std::string, Bytes>> pictures;
    // The save seeds below pick pictures by index, so these stay first: index 2 * (planes - 1) +
    // c, which makes 0 p1-raw (8 by 3) and 3 p2-rle (11 by 4).
    for (int planes = 1; planes <= 8; ++planes)
        for (int c = 0; c < 2; ++c)
            pictures.push_back({"p" + std::to_string(planes) + (c ? "-rle" : "-raw"),
                                page(uint16_t(5 + planes * 3), uint16_t(2 + planes % 3), uint8_t(planes), c, true)});
    pictures.push_back({"p4-nocmap", page(16, 3, 4, false, false)});
    pictures.push_back({"p3-mask", page(20, 2, 3, true, true, 0, 1)});
    pictures.push_back({"ham6-rle", page(17, 3, 6, true, true, 0x800)});
    pictures.push_back({"ham6-nocmap", page(9, 2, 6, false, false, 0x800)});
    pictures.push_back({"ham8-raw", page(23, 2, 8, false, true, 0x800)});
    pictures.push_back({"rgb24-raw", page(7, 2, 24, false, false)});
    pictures.push_back({"rgb24-rle", page(11, 3, 24, true, false)});
    // The 3-byte ANNO has an odd length, after which IFF wants a pad byte: a reader must step over
    // 4 bytes to find the palette.
    pictures.push_back({"odd-chunk", formIlbm({bmhd(BitmapHeader{}), chunk("ANNO", Bytes{'x', 'y', 'z'}),
                                               greyCmap(2), chunk("BODY", Bytes(2, 0x55))})});
    pictures.push_back({"list", group("LIST", "ILBM", {page(16, 1, 1, false, true)})});

    std::vector<std::pair<std::string, Bytes>> cats;
    cats.push_back({"cat3", group("CAT ", "ILBM", {page(16, 1, 1, false, true), page(16, 1, 1, false, true),
                                                   page(16, 1, 1, false, true)})});
    // Other members stand between the pictures, so picture and member numbers differ: the second
    // picture is the fourth member.
    cats.push_back({"cat-mixed", group("CAT ", "ILBM", {page(12, 2, 4, true, true), group("FORM", "8SVX", {chunk("VHDR", Bytes(20, 1))}),
                                                        chunk("TEXT", Bytes{'h', 'i'}), page(9, 3, 6, true, true, 0x800),
                                                        page(5, 2, 24, false, false)})});
    cats.push_back({"cat1", group("CAT ", "ILBM", {page(8, 2, 2, true, true)})});
    cats.push_back({"cat-empty", group("CAT ", "ILBM", std::vector<Bytes>{})});

    const struct { const char *dir; bool pages; } targets[] = {{"info", false}, {"load", false}, {"delete", true}};
    for (const auto &t : targets) {
        const std::string dir = out + "/" + t.dir;
        for (const auto &p : pictures) write(dir, p.first, {0}, p.second);
        for (const auto &c : cats) {
            // Files with too few pages get these numbers as well: cat1 is asked for a second page
            // and cat-empty for a first. The load target also takes its piece size from the upper
            // four bits, which are 0 here and 15 for 0xFF.
            write(dir, c.first + "-p1", {1}, c.second);
            write(dir, c.first + "-p2", {2}, c.second);
            write(dir, c.first + "-last", {0xFF}, c.second);
        }
    }
    // Save: format, placement, page, depth, width, height, then the old file.
    const std::string dir = out + "/save";
    // With no old file the seed is just its six control bytes.
    write(dir, "new-cat", {0, 0, 1, 7, 20, 3}, {});
    write(dir, "new-single", {5, 0, 1, 3, 17, 2}, {});
    write(dir, "append-24", {1, 0, 1, 8, 9, 2}, cats[0].second);
    write(dir, "replace-2", {0, 1, 2, 0, 16, 1}, cats[0].second);
    write(dir, "insert-1", {1, 2, 1, 0, 16, 1}, cats[0].second);
    write(dir, "insert-mixed", {0, 2, 2, 5, 13, 4}, cats[1].second);
    write(dir, "replace-last", {0, 1, 0xFF, 2, 33, 2}, cats[1].second);
    write(dir, "append-only", {1, 0x11, 1, 1, 8, 1}, cats[2].second);
    write(dir, "over-form", {0, 0, 1, 3, 8, 2}, pictures[0].second);
    write(dir, "insert-form", {0, 2, 1, 3, 8, 2}, pictures[0].second);
    write(dir, "single-behind", {6, 0, 1, 4, 10, 2}, pictures[3].second);
    write(dir, "bad-depth", {0, 0, 1, 13, 8, 2}, cats[0].second);
    write(dir, "bad-format", {7, 0, 1, 0, 8, 2}, cats[0].second);
    // Index 3 is cat-empty, so page 1 is named where no page exists. Keep the order of cats, as
    // these seeds rely on it.
    write(dir, "into-empty-cat", {0, 1, 1, 6, 8, 2}, cats[3].second);
    return 0;
}
