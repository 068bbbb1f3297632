// Host file format codes, colour-order and row-order codes.
#pragma once

#include <cstdint>

constexpr int32_t FILE_ILBM_RLE = 111;      // single FORM ILBM, compressed on save
constexpr int32_t FILE_ILBM_CAT_RLE = 112;  // CAT multi-page file, compressed on save
constexpr int32_t FILE_ILBM_RAW = 303;      // single FORM ILBM, uncompressed on save
constexpr int32_t FILE_ILBM_CAT_RAW = 304;  // CAT multi-page file, uncompressed on save

constexpr bool isCompressedFormat(int32_t formatCode) {
    return formatCode == FILE_ILBM_RLE || formatCode == FILE_ILBM_CAT_RLE;
}
constexpr bool isMultiPageFormat(int32_t formatCode) {
    return formatCode == FILE_ILBM_CAT_RLE || formatCode == FILE_ILBM_CAT_RAW;
}
// The depths a picture can be saved in.
constexpr bool isWritableDepth(int32_t bitsPerPixel) {
    return (bitsPerPixel >= 1 && bitsPerPixel <= 8) || bitsPerPixel == 24;
}

// How a host row's pixels are laid out.
constexpr int32_t COLOR_ORDER_RGB = 0;            // 3-byte pixels: red, green, blue
constexpr int32_t COLOR_ORDER_BGR = 1;            // 3-byte pixels: blue, green, red
constexpr int32_t COLOR_ORDER_DEFAULT_PALETTE = 2;  // <= 8 planes without CMAP: kernel's palette

// Under row order 1 the bitmap's first row is the file's first row.
constexpr int32_t ROW_ORDER_TOP_DOWN = 1;

// Largest width or height the module takes: the descriptor holds them as
// signed 16-bit numbers.
constexpr uint32_t MAX_PICTURE_SIDE = 32767;
