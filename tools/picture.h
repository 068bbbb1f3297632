// The tool's in-memory picture: what every reader produces and every writer takes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tool {

using Rgb = std::array<uint8_t, 3>;

struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    // 1 to 8: a palette picture, one index byte per pixel; 24: red, green,
    // blue bytes per pixel.
    int bits = 24;
    std::vector<uint8_t> pixels;
    std::vector<Rgb> palette;

    bool isPalette() const { return bits <= 8; }
    // The colour of pixel i; indices beyond the palette are black.
    Rgb colourAt(size_t i) const {
        if (!isPalette()) return {pixels[3 * i], pixels[3 * i + 1], pixels[3 * i + 2]};
        const uint8_t index = pixels[i];
        return index < palette.size() ? palette[index] : Rgb{0, 0, 0};
    }
};

// A failure of the tool's own, with a sentence for the user.
struct ToolError {
    std::string message;
    int exitCode = 1;
};

}  // namespace tool
