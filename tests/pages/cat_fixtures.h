// CAT files for the tests of the page edits: small pages that tell
// themselves apart by their BODY bytes, large pages that cross many move
// blocks, and an independent walk over a file's members.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/iff_builder.h"

namespace testing_support {

inline Bytes catFile(const std::vector<Bytes> &members) { return group("CAT ", "ILBM", members); }

// A 16 x 1 picture at 1 bit per pixel: 64 bytes, its BODY row is tag, ~tag.
inline Bytes smallPage(uint8_t tag) {
    const Bytes body{tag, uint8_t(~tag)};
    return simplePage(16, 1, 1, true, &body);
}

// A picture of several KB (1 plane) whose BODY bytes follow from the tag, so
// a byte moved to the wrong place shows.
inline Bytes largePage(uint8_t tag, uint16_t width, uint16_t height) {
    Bytes body(size_t(planeRowBytes(width)) * height);
    for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(tag * 31 + i * 7 + i / 251);
    return simplePage(width, height, 1, true, &body);
}

// Bytes 0..n-1 of a recognisable pattern.
inline Bytes patternBytes(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 13 + i / 256);
    return b;
}

// The members behind a CAT header as whole byte strings (pad bytes of odd
// members included), found without the module's walk.
inline std::vector<Bytes> membersOf(const Bytes &file) {
    std::vector<Bytes> members;
    size_t at = 12;
    while (file.size() - at >= 8 && at < file.size()) {
        const uint32_t size = uint32_t(file[at + 4]) << 24 | uint32_t(file[at + 5]) << 16 |
                              uint32_t(file[at + 6]) << 8 | file[at + 7];
        const size_t length = std::min<size_t>(8 + size + (size & 1), file.size() - at);
        members.emplace_back(file.begin() + long(at), file.begin() + long(at + length));
        at += length;
    }
    return members;
}

inline uint32_t catSizeOf(const Bytes &file) {
    return uint32_t(file[4]) << 24 | uint32_t(file[5]) << 16 | uint32_t(file[6]) << 8 | file[7];
}

}  // namespace testing_support
