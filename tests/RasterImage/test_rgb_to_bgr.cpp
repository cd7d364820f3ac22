#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "RasterRgbToBgr.h"

namespace {

// Distinct bytes everywhere, so that any byte taken from the wrong place shows.
std::vector<BYTE> Samples(size_t count) {
    std::vector<BYTE> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = BYTE(i * 7 + 1);
    return bytes;
}

std::vector<BYTE> Expected(const std::vector<BYTE>& src, size_t pixelBytes, size_t pixels) {
    std::vector<BYTE> bgr;
    for (size_t x = 0; x < pixels; ++x) {
        const BYTE* p = &src[x * pixelBytes];
        bgr.insert(bgr.end(), {p[2], p[1], p[0]});
    }
    return bgr;
}

// Widths around the groups of sixteen pixels, for rows of 3, 4 and 5 bytes a pixel; nothing past
// the row is written.
TEST(RgbToBgrRow, TurnsEveryWidthAndPixelSize) {
    for (size_t pixelBytes : {3, 4, 5}) {
        for (size_t pixels : {0, 1, 2, 15, 16, 17, 31, 32, 33, 47, 100}) {
            const std::vector<BYTE> src = Samples(pixels * pixelBytes);
            std::vector<BYTE> dst(3 * pixels + 64, 0xEE);
            RgbToBgrRow(src.data(), pixelBytes, dst.data(), pixels);
            const std::vector<BYTE> expected = Expected(src, pixelBytes, pixels);
            EXPECT_EQ(std::vector<BYTE>(dst.begin(), dst.begin() + 3 * pixels), expected)
                << pixelBytes << " bytes, " << pixels << " pixels";
            EXPECT_EQ(std::vector<BYTE>(dst.begin() + 3 * pixels, dst.end()), std::vector<BYTE>(64, 0xEE))
                << pixelBytes << " bytes, " << pixels << " pixels";
        }
    }
}

}  // namespace
