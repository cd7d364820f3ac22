// BMP files for tests and benchmarks, laid out field by field.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace bmp {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
    Put16(b, v);
    Put16(b, v >> 16);
}

struct Desc {
    bool fileHeader = true;
    bool zeroOffBits = false;  // bfOffBits 0: the pixels follow the palette
    uint32_t headerSize = 40;  // 12 (OS/2 core), 40, 52, 56, 64, 108, 124
    int32_t width = 1;
    int32_t height = 1;  // negative: rows stored top row first
    uint16_t planes = 1;
    uint16_t bitCount = 24;
    uint32_t compression = 0;
    uint32_t sizeImage = 0;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint32_t clrUsed = 0;
    // In the header from its byte 40 on when it is longer than 40 bytes; after a 40-byte header.
    std::vector<uint32_t> masks;
    std::vector<uint32_t> palette;  // 0xRRGGBB; 3 bytes each after a core header, else 4
    Bytes pixels;                   // as stored: padded rows in file order, or a run-length stream
};

inline Bytes Build(const Desc& s) {
    Bytes header;
    if (s.headerSize == 12) {
        Put32(header, 12);
        Put16(header, uint32_t(s.width));
        Put16(header, uint32_t(s.height));
        Put16(header, s.planes);
        Put16(header, s.bitCount);
    } else {
        Put32(header, s.headerSize);
        Put32(header, uint32_t(s.width));
        Put32(header, uint32_t(s.height));
        Put16(header, s.planes);
        Put16(header, s.bitCount);
        Put32(header, s.compression);
        Put32(header, s.sizeImage);
        Put32(header, uint32_t(s.xPelsPerMeter));
        Put32(header, uint32_t(s.yPelsPerMeter));
        Put32(header, s.clrUsed);
        Put32(header, 0);  // biClrImportant
        if (s.headerSize > 40)
            for (uint32_t m : s.masks) Put32(header, m);
        if (s.headerSize > 40) header.resize(s.headerSize, 0);  // colour space, gamma, intent ...: unused
        if (s.headerSize == 40)
            for (uint32_t m : s.masks) Put32(header, m);
    }
    for (uint32_t c : s.palette) {
        header.push_back(uint8_t(c));
        header.push_back(uint8_t(c >> 8));
        header.push_back(uint8_t(c >> 16));
        if (s.headerSize != 12) header.push_back(0);
    }
    Bytes out;
    if (s.fileHeader) {
        out = {'B', 'M'};
        Put32(out, uint32_t(14 + header.size() + s.pixels.size()));
        Put32(out, 0);  // reserved
        Put32(out, s.zeroOffBits ? 0 : uint32_t(14 + header.size()));
    }
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), s.pixels.begin(), s.pixels.end());
    return out;
}

// Rows in file order, each padded to 4 bytes. value(x, row) is the pixel of file row `row`:
// a palette index, a 16-bit word, 0xRRGGBB, or 0xAARRGGBB for 32 bits.
inline Bytes PackRows(int32_t width, int32_t rows, int bitCount, const std::function<uint32_t(int32_t, int32_t)>& value) {
    const size_t stride = ((size_t(width) * bitCount + 31) / 32) * 4;
    Bytes out(stride * size_t(rows), 0);
    for (int32_t y = 0; y < rows; ++y) {
        uint8_t* row = out.data() + stride * size_t(y);
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t v = value(x, y);
            switch (bitCount) {
            case 1: row[x / 8] |= uint8_t((v & 1) << (7 - x % 8)); break;
            case 4: row[x / 2] |= uint8_t((v & 15) << (x % 2 ? 0 : 4)); break;
            case 8: row[x] = uint8_t(v); break;
            case 16:
                row[2 * x] = uint8_t(v);
                row[2 * x + 1] = uint8_t(v >> 8);
                break;
            case 24:
                row[3 * x] = uint8_t(v);
                row[3 * x + 1] = uint8_t(v >> 8);
                row[3 * x + 2] = uint8_t(v >> 16);
                break;
            case 32:
                for (int i = 0; i < 4; ++i) row[4 * x + i] = uint8_t(v >> (8 * i));
                break;
            default: break;
            }
        }
    }
    return out;
}

}  // namespace bmp
