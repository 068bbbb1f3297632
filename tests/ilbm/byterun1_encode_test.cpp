// The ByteRun1 encoder: its output is what files hold, so it is checked byte
// for byte, and every output must decode back to its row.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "host/status.h"
#include "ilbm/byterun1.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes repeat(int n, uint8_t b) { return Bytes(size_t(n), b); }
// Values wrap after 255, so the bytes all differ only up to n = 256.
Bytes counting(int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) out.push_back(uint8_t(i));
    return out;
}
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Encodes a row and checks the length against the bound. The buffer is 16 bytes larger than the
// bound and prefilled with 0xEE, so a write behind the returned length is noticed even beyond the
// bound. The result is trimmed to that length.
Bytes pack(const Bytes &row) {
    Bytes out(size_t(ilbm::byteRun1Bound(int32_t(row.size()))) + 16, 0xEE);
    const int32_t n = ilbm::packByteRun1(row.data(), int32_t(row.size()), out.data());
    EXPECT_LE(n, ilbm::byteRun1Bound(int32_t(row.size())));
    for (size_t i = size_t(n); i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "wrote past its length at " << i;
    out.resize(size_t(n));
    return out;
}

// An independent decoder, strict about the encoder's promises.
Bytes unpack(const Bytes &packed) {
    Bytes out;
    for (size_t i = 0; i < packed.size();) {
        const uint8_t c = packed[i++];
        EXPECT_NE(c, 128) << "the encoder never writes the control byte 128";
        if (c < 128) {
            // A literal holds c + 1 bytes. at() throws on truncated output, which fails the test
            // instead of reading past the end.
            for (int k = 0; k <= c; ++k) out.push_back(packed.at(i++));
        } else {
            // 0xFC is 252, so the byte is repeated 257 - 252 = 5 times.
            out.insert(out.end(), size_t(257 - c), packed.at(i++));
        }
    }
    return out;
}

// packed is the exact output expected, not just one of several valid encodings of row.
struct Case {
    const char *name;
    Bytes row, packed;
};

// The table pins down choices that a decoder would not notice. Repeats hold at most 128 bytes, so
// 130 equal ones become 0x81 (128) and 0xFF (2). A pair that ends the row joins the literal before
// it, as in {1, 2, 3, 3}, but a pair with other bytes behind it becomes a repeat, as in {1, 2, 2,
// 3}. 129 different bytes split into 128 and 1, while 130 split into 127 and 3.
TEST(ByteRun1Encoder, MatchesTheTableByteForByte) {
    const std::vector<Case> cases = {
        {"five equal", repeat(5, 7), {0xFC, 0x07}},
        {"three different", {1, 2, 3}, {0x02, 1, 2, 3}},
        {"130 equal", repeat(130, 9), {0x81, 9, 0xFF, 9}},
        {"final pair in literal", {1, 2, 3, 3}, {0x03, 1, 2, 3, 3}},
        {"eight ending in a pair", {1, 2, 3, 4, 5, 6, 7, 7}, {0x07, 1, 2, 3, 4, 5, 6, 7, 7}},
        {"129 equal", repeat(129, 5), {0x81, 5, 0x00, 5}},
        {"128 equal", repeat(128, 5), {0x81, 5}},
        {"127 equal", repeat(127, 5), {0x82, 5}},
        {"256 equal", repeat(256, 3), {0x81, 3, 0x81, 3}},
        {"257 equal", repeat(257, 3), {0x81, 3, 0x81, 3, 0x00, 3}},
        {"258 equal", repeat(258, 3), {0x81, 3, 0x81, 3, 0xFF, 3}},
        {"run then odd last", {4, 4, 4, 1}, {0xFE, 4, 0x00, 1}},
        {"128 zeros then one", join({repeat(128, 0), {1}}), {0x81, 0, 0x00, 1}},
        {"127 zeros then a pair", join({repeat(127, 0), {1, 1}}), {0x82, 0, 0xFF, 1}},
        {"one pair", {1, 1}, {0xFF, 1}},
        {"two different", {1, 2}, {0x01, 1, 2}},
        {"literal taking a final pair", {1, 2, 2}, {0x02, 1, 2, 2}},
        {"pair then single", {1, 1, 2}, {0xFF, 1, 0x00, 2}},
        {"two runs", {1, 1, 1, 2, 2}, {0xFE, 1, 0xFF, 2}},
        {"pair inside", {1, 2, 2, 3}, {0x00, 1, 0xFF, 2, 0x00, 3}},
        {"run inside", {1, 2, 2, 2, 3, 4}, {0x00, 1, 0xFE, 2, 0x01, 3, 4}},
        {"literal then final run", {1, 2, 1, 2, 2, 2}, {0x02, 1, 2, 1, 0xFE, 2}},
        {"eight zeros", repeat(8, 0), {0xF9, 0}},
        {"128 different", counting(128), join({{0x7F}, counting(128)})},
        {"129 different", counting(129), join({{0x7F}, counting(128), {0x00, 0x80}})},
        {"130 different", counting(130), join({{0x7E}, counting(127), {0x02, 0x7F, 0x80, 0x81}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes packed = pack(c.row);
        EXPECT_EQ(packed, c.packed);
        // Decoding the output also guards the table itself against an expected entry that does not
        // describe its row.
        EXPECT_EQ(unpack(packed), c.row);
    }
}

TEST(ByteRun1Encoder, LiteralCutBeforeARepeatHoldsAtMost127) {
    // 200 different bytes, then a run: the literal stops at 127, the rest
    // continues as literals and the run is kept whole.
    const Bytes row = join({counting(200), repeat(6, 0xEE)});
    const Bytes packed = pack(row);
    // 0x7E is 126 and announces 127 bytes, which take up packed[1] to packed[127]. The next
    // control byte is therefore at 128.
    EXPECT_EQ(packed[0], 0x7E);
    // 73 literal bytes remain, and the control byte is one less than that count: 72.
    EXPECT_EQ(packed[128], 200 - 127 - 1);
    // 0xFB is 251, which gives 257 - 251 = 6 copies. The counted bytes end at 199, so none of them
    // extends the run of 0xEE.
    EXPECT_EQ(Bytes(packed.end() - 2, packed.end()), (Bytes{0xFB, 0xEE}));
    EXPECT_EQ(unpack(packed), row);
}

// The seed is fixed, so a failing trial number can be reproduced. Rows have 2 to 701 bytes, and
// the bound is checked inside pack for each of them.
TEST(ByteRun1Encoder, RandomRowsDecodeBackWithinTheBound) {
    std::mt19937 random(1234);
    for (int trial = 0; trial < 3000; ++trial) {
        const int n = 2 + int(random() % 700);
        // Few symbols make runs of every length; many make long literals.
        const uint32_t symbols = 1 + random() % (trial % 3 == 0 ? 256 : 3);
        Bytes row(static_cast<size_t>(n));
        for (uint8_t &b : row) b = uint8_t(random() % symbols);
        const Bytes packed = pack(row);
        ASSERT_EQ(unpack(packed), row) << "trial " << trial;
    }
}

// The strict decoder above shares no code with the module, so this test covers the pair that has
// to agree in use. About half the bytes are 0x55, which mixes runs with literals.
TEST(ByteRun1Encoder, OutputDecodesWithTheModulesOwnDecoder) {
    std::mt19937 random(99);
    for (int trial = 0; trial < 300; ++trial) {
        Bytes row(size_t(2 + random() % 300));
        for (uint8_t &b : row) b = uint8_t(random() % 2 ? 0x55 : random());
        const Bytes packed = pack(row);
        Bytes decoded(row.size(), 0);
        int32_t consumed = -1;
        ASSERT_EQ(ilbm::unpackByteRun1(packed.data(), int32_t(packed.size()), decoded.data(),
                                       int32_t(decoded.size()), &consumed),
                  FLT_SUCCESS);
        // The decoder stops once the row is full, so an equal count shows that the encoder added
        // nothing behind the last run.
        EXPECT_EQ(consumed, int32_t(packed.size()));
        EXPECT_EQ(decoded, row);
    }
}

TEST(ByteRun1Encoder, ShortRowsStillDecode) {
    // Not sent by the module (rows are even and at least 2 bytes), but the
    // function must neither lose a lone byte nor write for an empty row.
    EXPECT_EQ(pack({0x42}), (Bytes{0x00, 0x42}));
    // With a length of 0, pack also checks that the whole buffer still holds its fill bytes.
    EXPECT_EQ(pack({}), Bytes{});
}

}  // namespace
