// Tiny image files laid out field by field, and decoding them through a real temporary file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RasterFile.h"
#include "RasterImage.h"

namespace fixtures {

// A file under construction: each call appends one field.
struct Bytes : std::vector<unsigned char> {
    Bytes() = default;
    Bytes(std::initializer_list<int> values) { raw(values); }
    Bytes(const std::vector<unsigned char>& bytes) : std::vector<unsigned char>(bytes) {}
    Bytes& u8(int v) {
        push_back((unsigned char)v);
        return *this;
    }
    Bytes& le16(uint32_t v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
    Bytes& le32(uint32_t v) { return le16(v & 0xFFFF).le16(v >> 16); }
    Bytes& raw(std::initializer_list<int> values) {
        for (int v : values) u8(v);
        return *this;
    }
    Bytes& fill(size_t n, int v) {
        insert(end(), n, (unsigned char)v);
        return *this;
    }
    Bytes& append(const std::vector<unsigned char>& more) {
        insert(end(), more.begin(), more.end());
        return *this;
    }
    Bytes cut(size_t n) const {
        Bytes b;
        b.assign(begin(), begin() + std::min(n, size()));
        return b;
    }
    Bytes with(size_t at, int v) const {
        Bytes b = *this;
        b.at(at) = (unsigned char)v;
        return b;
    }
};

// Opens the decoder's protected record to the tests.
template <class Decoder>
struct Open : Decoder {
    BITMAPINFOHEADER& header() { return this->Header; }
    ImageInfo& info() { return this->Info; }
    void SetErrorText(const char* text) { this->SetLastErrorText(text); }
};

// The bytes through a real stdio stream, from the given offset.
template <class Decoder>
bool DecodeBytes(Decoder& decoder, const std::vector<unsigned char>& bytes, long start = 0) {
    FILE* fp = std::tmpfile();
    if (!fp) return false;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), fp);
    std::fseek(fp, start, SEEK_SET);
    RasterIOFile file(fp);
    const bool ok = decoder.Decode(&file);
    std::fclose(fp);
    return ok;
}

// The dispatcher over the bytes (type 0: detection).
inline bool DispatchBytes(RasterImage& image, const std::vector<unsigned char>& bytes, DWORD type) {
    FILE* fp = std::tmpfile();
    if (!fp) return false;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), fp);
    std::rewind(fp);
    const bool ok = image.Decode(fp, type);
    std::fclose(fp);
    return ok;
}

// Through the dispatcher, a failure leaves the bitmap an image already holds as it was; `text`,
// where given, is the reason the image then reports.
inline void ExpectDispatchFailureKeepsBitmap(const std::vector<unsigned char>& bytes, DWORD type,
                                             const char* text = nullptr) {
    RasterImage image(IMAGE_TYPE_UNKNOWN);
    image.Create(4, 4, 8, IMAGE_TYPE_BMP);
    image.SetPixelIndex(1, 2, 99);
    EXPECT_FALSE(DispatchBytes(image, bytes, type));
    if (text) {
        EXPECT_STREQ(image.GetLastErrorText(), text);
    }
    EXPECT_EQ(image.GetType(), IMAGE_TYPE_BMP);
    EXPECT_EQ(image.GetPixelIndex(1, 2), 99);
}

// Blue, green and red of a pixel as 0xRRGGBB.
inline uint32_t Rgb(const RGBQUAD& c) { return uint32_t(c.rgbRed) << 16 | uint32_t(c.rgbGreen) << 8 | c.rgbBlue; }

// Every pixel, top row of the picture first: indices for palette images, 0xRRGGBB otherwise.
inline std::vector<uint32_t> PixelsTopDown(const RasterImage& image) {
    std::vector<uint32_t> out;
    const long w = long(image.GetWidth());
    const long h = long(image.GetHeight());
    for (long y = h - 1; y >= 0; --y)
        for (long x = 0; x < w; ++x)
            out.push_back(image.IsIndexed() ? image.GetPixelIndex(x, y) : Rgb(image.GetPixelColor(x, y, false)));
    return out;
}

inline std::vector<uint32_t> AlphaTopDown(const RasterImage& image) {
    std::vector<uint32_t> out;
    for (long y = long(image.GetHeight()) - 1; y >= 0; --y)
        for (long x = 0; x < long(image.GetWidth()); ++x) out.push_back(image.GetAlpha(x, y));
    return out;
}

}  // namespace fixtures
