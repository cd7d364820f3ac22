// Small hostile files of the other formats (BMP, ICO, TGA, PCX, WBMP, SKA, PNM) for the rows of the hostile-file table.
#pragma once

#include <vector>

#include "HostileRun.h"
#include "hostile/HostileBytes.h"

namespace hostile {

// "BM", then a 40-byte information header; the pixel data, if any, follows right after.
inline ByteWriter BmpHeaders(int32_t width, int32_t height, unsigned bits, unsigned compression) {
    ByteWriter w;
    w.raw({'B', 'M'}).le32(0).le32(0).le32(14 + 40 + (compression == 3 ? 12 : 0));  // size, reserved, offset
    w.le32(40).le32(uint32_t(width)).le32(uint32_t(height)).le16(1).le16(bits)  // size, width, height, planes, bits
        .le32(compression).le32(0).le32(2835).le32(2835).le32(0).le32(0);  // compression, image size, 72 dpi, colours
    if (compression == 3) w.le32(0xFF0000).le32(0xFF00).le32(0xFF);      // bit-field masks
    return w;
}

// An icon directory of one entry whose size bytes are 0 x 0 and whose data is no PNG: the
// size comes from the information header, whose height counts the mask too.
inline ByteWriter IconOfHeaderSize(int32_t width, int32_t height, unsigned bits) {
    ByteWriter w;
    w.le16(0).le16(1).le16(1);                                          // reserved, icon, one entry
    w.raw({0, 0, 0, 0}).le16(1).le16(bits).le32(40).le32(22);           // 0 x 0, planes, bits, size, offset
    w.le32(40).le32(uint32_t(width)).le32(uint32_t(2 * height)).le16(1).le16(bits)
        .le32(0).le32(0).le32(0).le32(0).le32(0).le32(0);
    return w;
}

// The 18-byte TGA header.
inline ByteWriter TgaHeader(unsigned type, unsigned width, unsigned height, unsigned depth, unsigned descriptor) {
    ByteWriter w;
    w.raw({0, 0, type}).le16(0).le16(0).u8(0).le16(0).le16(0).le16(width).le16(height).u8(depth).u8(descriptor);
    return w;
}

// The 128-byte PCX header of a window 0..width-1 x 0..height-1.
inline ByteWriter PcxHeader(unsigned bits, unsigned planes, unsigned width, unsigned height, unsigned bytesPerLine) {
    ByteWriter w;
    w.raw({10, 5, 1, bits}).le16(0).le16(0).le16(width - 1).le16(height - 1).le16(72).le16(72).fill(48, 0);
    w.u8(0).u8(planes).le16(bytesPerLine).le16(1).fill(58, 0);
    return w;
}

// A WBMP header: type 0, fixed header 0, then width and height as 7-bit groups.
inline ByteWriter WbmpHeader(uint32_t width, uint32_t height) {
    ByteWriter w;
    w.raw({0, 0});
    for (uint32_t v : {width, height}) {
        for (int shift = 28; shift > 0; shift -= 7)
            if (v >> shift) w.u8(0x80 | ((v >> shift) & 0x7F));
        w.u8(v & 0x7F);
    }
    return w;
}

// The SKA header (width, height, exponent 3, magic) and its 256-colour palette.
inline ByteWriter SkaHeader(unsigned width, unsigned height) {
    ByteWriter w;
    w.le16(width).le16(height).u8(3).raw({0, 0, 0, 1}).fill(768, 0x40);
    return w;
}

inline std::vector<unsigned char> Repeated(ByteWriter w, const std::vector<unsigned char>& unit, size_t times) {
    for (size_t i = 0; i < times; ++i) w.append(unit);
    return w.bytes;
}

}  // namespace hostile

inline std::vector<HostileCase> HostileOtherCases()
{
    using namespace hostile;
    // 9437 x 9437: the most pixels a 24-bit bitmap may have.
    constexpr int32_t kSide24 = 9437;
    return {
        {"bmp_32_bits_of_the_largest_picture", IMAGE_TYPE_BMP, BmpHeaders(kSide24, kSide24, 32, 0).bytes},
        {"bmp_32_bits_bit_fields_top_down", IMAGE_TYPE_BMP, BmpHeaders(kSide24, -kSide24, 32, 3).bytes},
        {"bmp_16_bits_top_down", IMAGE_TYPE_BMP, BmpHeaders(kSide24, -kSide24, 16, 0).bytes},
        {"bmp_32_bits_by_detection", IMAGE_TYPE_UNKNOWN, BmpHeaders(kSide24, kSide24, 32, 0).bytes},
        // One row of 89,478,485 pixels, the most a 24-bit bitmap may have, and 4 pixels of data.
        {"bmp_32_bits_one_row_of_millions", IMAGE_TYPE_BMP,
         Repeated(BmpHeaders(89478485, 1, 32, 0), {0x10, 0x20, 0x30, 0x40}, 4)},
        // RLE8 of 16384 x 16384: 200000 deltas of 255 x 255, then as many runs of 255.
        {"bmp_rle8_deltas_and_runs", IMAGE_TYPE_BMP,
         Repeated(BmpHeaders(16384, 16384, 8, 1), {0, 2, 255, 255, 255, 7}, 200000)},
        {"bmp_rle4_absolute_runs", IMAGE_TYPE_BMP,
         Repeated(BmpHeaders(32768, 16384, 4, 2), {0, 255}, 200000)},
        {"ico_32_bits_of_header_size", IMAGE_TYPE_ICO, IconOfHeaderSize(kSide24, kSide24, 32).bytes},
        {"ico_1_bit_of_header_size", IMAGE_TYPE_ICO, IconOfHeaderSize(65536, 32768, 1).bytes},
        {"ico_32_bits_one_row_of_millions", IMAGE_TYPE_ICO, IconOfHeaderSize(1 << 26, 1, 32).bytes},
        {"ico_8_bits_of_header_size_by_detection", IMAGE_TYPE_UNKNOWN, IconOfHeaderSize(16384, 16384, 8).bytes},
        {"tga_32_bits_top_down_right_to_left", IMAGE_TYPE_TGA, TgaHeader(2, 9437, 9437, 32, 0x30).bytes},
        // A run of 128 across every row of a 1-pixel-wide picture.
        {"tga_run_across_65535_rows", IMAGE_TYPE_TGA,
         Repeated(TgaHeader(10, 1, 65535, 24, 0x30), {0xFF, 1, 2, 3}, 600)},
        {"tga_16_bit_grey_by_detection", IMAGE_TYPE_UNKNOWN, TgaHeader(11, 16384, 16384, 16, 0x20).bytes},
        {"pcx_1_bit_largest_picture", IMAGE_TYPE_PCX,
         Repeated(PcxHeader(1, 1, 65535, 32767, 8192), {0xFF, 0}, 100000)},
        {"pcx_4_planes_of_8_bits", IMAGE_TYPE_PCX, Repeated(PcxHeader(8, 4, 8192, 8192, 8192), {0xFF, 0}, 100000)},
        {"pcx_8_bits_palette_search", IMAGE_TYPE_PCX, Repeated(PcxHeader(8, 1, 1000, 1000, 1000), {0xFF, 12}, 16000)},
        {"wbmp_largest_picture", IMAGE_TYPE_WBMP, WbmpHeader(65536, 32768).bytes},
        {"wbmp_endless_width", IMAGE_TYPE_WBMP, Repeated(ByteWriter().raw({0, 0}), {0xFF}, 1000000), 0, false,
         "Not a WBMP"},
        {"ska_largest_picture", IMAGE_TYPE_SKA, SkaHeader(32767, 8192).bytes},
        {"ska_largest_picture_by_detection", IMAGE_TYPE_UNKNOWN, SkaHeader(32767, 8192).bytes},
    };
}
