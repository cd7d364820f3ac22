// PNG fixtures for the image library tests, written through libpng into memory or a temporary folder.
#pragma once

#include <png.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "RasterImage.h"

namespace fixtures {

// Everything a test file needs to say about a PNG: samples are given per pixel and channel,
// top row first, at the file's bit depth.
struct PngSpec {
    png_uint_32 width = 1;
    png_uint_32 height = 1;
    int bitDepth = 8;
    int colorType = PNG_COLOR_TYPE_RGB;
    bool interlaced = false;
    std::vector<png_color> palette;
    std::vector<png_byte> transAlpha;  // palette tRNS
    bool hasTransColor = false;        // gray or RGB tRNS
    png_color_16 transColor{};
    bool hasPhys = false;
    png_uint_32 physX = 0;
    png_uint_32 physY = 0;
    int physUnit = PNG_RESOLUTION_UNKNOWN;
    std::vector<uint16_t> samples;  // width x height x channels
};

inline int Channels(int colorType) {
    switch (colorType) {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
    }
}

inline uint16_t Sample(const PngSpec& s, png_uint_32 x, png_uint_32 y, int c) {
    return s.samples[(size_t(y) * s.width + x) * Channels(s.colorType) + c];
}

// A pattern that reaches every value of the depth and differs between channels and rows.
inline void FillPattern(PngSpec& s) {
    const int n = Channels(s.colorType);
    const uint32_t maxValue = s.colorType == PNG_COLOR_TYPE_PALETTE ? s.palette.size() - 1 : (1u << s.bitDepth) - 1;
    s.samples.resize(size_t(s.width) * s.height * n);
    for (png_uint_32 y = 0; y < s.height; ++y)
        for (png_uint_32 x = 0; x < s.width; ++x)
            for (int c = 0; c < n; ++c)
                s.samples[(size_t(y) * s.width + x) * n + c] =
                    uint16_t((x * 7919u + y * 104729u + c * 31337u + x * y * 13u) % (maxValue + 1));
}

inline std::vector<png_byte> PackRow(const PngSpec& s, png_uint_32 y) {
    const int n = Channels(s.colorType);
    const size_t values = size_t(s.width) * n;
    std::vector<png_byte> row((values * s.bitDepth + 7) / 8, 0);
    for (size_t i = 0; i < values; ++i) {
        const uint16_t v = s.samples[size_t(y) * values + i];
        if (s.bitDepth == 16) {
            row[2 * i] = png_byte(v >> 8);
            row[2 * i + 1] = png_byte(v);
        } else if (s.bitDepth == 8) {
            row[i] = png_byte(v);
        } else {
            const size_t bit = i * s.bitDepth;
            row[bit / 8] |= png_byte(v << (8 - s.bitDepth - bit % 8));
        }
    }
    return row;
}

inline void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

inline std::vector<unsigned char> EncodePng(const PngSpec& s) {
    std::vector<unsigned char> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("fixture could not be written");
    }
    png_set_write_fn(png, &out, AppendBytes, nullptr);
    png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colorType,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), int(s.palette.size()));
    if (!s.transAlpha.empty() || s.hasTransColor) {
        png_color_16 color = s.transColor;
        png_set_tRNS(png, info, s.transAlpha.empty() ? nullptr : s.transAlpha.data(),
                     s.transAlpha.empty() ? 1 : int(s.transAlpha.size()), s.hasTransColor ? &color : nullptr);
    }
    if (s.hasPhys) png_set_pHYs(png, info, s.physX, s.physY, s.physUnit);
    png_write_info(png, info);
    std::vector<std::vector<png_byte>> rows;
    for (png_uint_32 y = 0; y < s.height; ++y) rows.push_back(PackRow(s, y));
    std::vector<png_bytep> pointers;
    for (auto& row : rows) pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

inline PngSpec PatternPng(int colorType, int bitDepth, png_uint_32 width = 13, png_uint_32 height = 11) {
    PngSpec s;
    s.width = width;
    s.height = height;
    s.colorType = colorType;
    s.bitDepth = bitDepth;
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < (1 << bitDepth); ++i)
            s.palette.push_back(png_color{png_byte(i * 3 + 1), png_byte(255 - i), png_byte(i * 7 + 5)});
    }
    FillPattern(s);
    return s;
}

// Gives tests the record and header that decoders and pixel operations work on.
class TestImage : public RasterImage {
public:
    explicit TestImage(DWORD type = 0) : RasterImage(type) {}
    TestImage(DWORD w, DWORD h, DWORD bpp, DWORD type = 0) : RasterImage(w, h, bpp, type) {}
    TestImage(const RasterImage& src, bool pixels, bool selection, bool alpha)
        : RasterImage(src, pixels, selection, alpha) {}
    ImageInfo& info() { return Info; }
    BITMAPINFOHEADER& header() { return Header; }
    void SetErrorText(const char* text) { SetLastErrorText(text); }
};

// Offset of the first chunk of the given type (its length field), or 0 when absent.
inline size_t ChunkStart(const std::vector<unsigned char>& png, const char* type) {
    size_t pos = 8;
    while (pos + 8 <= png.size()) {
        if (std::memcmp(&png[pos + 4], type, 4) == 0) return pos;
        pos += 12 + (uint32_t(png[pos]) << 24 | uint32_t(png[pos + 1]) << 16 | uint32_t(png[pos + 2]) << 8 | png[pos + 3]);
    }
    return 0;
}

// Offset of the first byte after that chunk, or 0 when absent.
inline size_t ChunkEnd(const std::vector<unsigned char>& png, const char* type) {
    const size_t pos = ChunkStart(png, type);
    if (pos == 0) return 0;
    return pos + 12 + (uint32_t(png[pos]) << 24 | uint32_t(png[pos + 1]) << 16 | uint32_t(png[pos + 2]) << 8 | png[pos + 3]);
}

// Recomputes the CRC of the chunk that starts at pos, after a test edited its data.
inline void FixChunkCrc(std::vector<unsigned char>& png, size_t pos) {
    const uint32_t length = uint32_t(png[pos]) << 24 | uint32_t(png[pos + 1]) << 16 | uint32_t(png[pos + 2]) << 8 |
                            png[pos + 3];
    const uint32_t crc = uint32_t(crc32(0, &png[pos + 4], 4 + length));
    for (int i = 0; i < 4; ++i) png[pos + 8 + length + i] = (unsigned char)(crc >> (24 - 8 * i));
}

}  // namespace fixtures
