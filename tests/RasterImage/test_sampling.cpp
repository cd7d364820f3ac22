#include <gtest/gtest.h>

#include <cstdlib>

#include "RasterImage.h"

// Global, so that GoogleTest finds them for the global RGBQUAD.
inline bool operator==(const RGBQUAD& a, const RGBQUAD& b) {
    return a.rgbBlue == b.rgbBlue && a.rgbGreen == b.rgbGreen && a.rgbRed == b.rgbRed && a.rgbReserved == b.rgbReserved;
}
inline std::ostream& operator<<(std::ostream& os, const RGBQUAD& c) {
    return os << "(b " << int(c.rgbBlue) << ", g " << int(c.rgbGreen) << ", r " << int(c.rgbRed) << ", a "
              << int(c.rgbReserved) << ")";
}

namespace {

RGBQUAD Q(BYTE b, BYTE g, BYTE r, BYTE a = 0) { return RGBQUAD{b, g, r, a}; }

// A 24-bit image whose pixel (x, y) has blue = 10x + y, green = y, red = x: every read shows
// which pixel it came from.
struct Coded : RasterImage {
    Coded(DWORD w, DWORD h) : RasterImage(w, h, 24, IMAGE_TYPE_BMP) {
        for (long y = 0; y < long(h); ++y)
            for (long x = 0; x < long(w); ++x) SetPixelColor(x, y, Q(BYTE(10 * x + y), BYTE(y), BYTE(x)), false);
    }
};

// The same picture twice: as 24-bit pixels and as 8-bit indices into a grey palette, so the
// direct fast paths and the per-pixel paths can be compared.
struct GreyPair {
    RasterImage direct{12, 12, 24, IMAGE_TYPE_BMP};
    RasterImage indexed{12, 12, 8, IMAGE_TYPE_BMP};
    GreyPair() {
        for (int i = 0; i < 256; ++i) indexed.SetPaletteEntry(BYTE(i), BYTE(i), BYTE(i), BYTE(i), 0);
        std::srand(7);
        for (long y = 0; y < 12; ++y)
            for (long x = 0; x < 12; ++x) {
                BYTE v = BYTE(std::rand() % 256);
                direct.SetPixelColor(x, y, Q(v, v, v), false);
                indexed.SetPixelIndex(x, y, v);
            }
    }
};

TEST(FloatRect, GeometryAndIntersection) {
    FloatRect r(1, 2, 4, 8);
    EXPECT_EQ(r.Width(), 3);
    EXPECT_EQ(r.Height(), 6);
    EXPECT_EQ(r.Area(), 18);
    EXPECT_EQ(r.Center().x, 2.5f);
    EXPECT_EQ(r.Center().y, 5);
    FloatRect touch = FloatRect(0, 0, 1, 1).Intersect(FloatRect(1, 0, 2, 1));
    EXPECT_EQ(touch.BottomLeft.x, 1);
    EXPECT_EQ(touch.TopRight.x, 1);
    EXPECT_EQ(touch.TopRight.y, 1);
    FloatRect apart = FloatRect(0, 0, 1, 1).Intersect(FloatRect(2, 2, 3, 3));
    EXPECT_EQ(apart.BottomLeft.x, 0);
    EXPECT_EQ(apart.TopRight.y, 0);
    FloatRect overlap = FloatRect(0, 0, 2, 2).Intersect(FloatRect(1.5f, -1, 3, 0.5f));
    EXPECT_EQ(overlap.Area(), 0.25f);
}

TEST(Sampling, OutsideCoordinateRules) {
    RasterImage img(10, 5, 24, IMAGE_TYPE_BMP);
    struct Case {
        BYTE method;
        long x, y, mx, my;
    };
    const Case cases[] = {
        {OUTSIDE_WRAP, -1, 2, 9, 2},    {OUTSIDE_WRAP, 10, 2, 0, 2},    {OUTSIDE_WRAP, -11, -6, 9, 4},
        {OUTSIDE_WRAP, 23, 7, 3, 2},    {OUTSIDE_CLAMP, -5, 2, 0, 2},   {OUTSIDE_CLAMP, 15, 9, 9, 4},
        {OUTSIDE_CLAMP, 3, -1, 3, 0},   {OUTSIDE_MIRROR, -1, 0, 1, 0},  {OUTSIDE_MIRROR, -2, 0, 2, 0},
        {OUTSIDE_MIRROR, 10, 0, 9, 0},  {OUTSIDE_MIRROR, 11, 0, 8, 0},  {OUTSIDE_MIRROR, -13, 0, 3, 0},
        {OUTSIDE_MIRROR, 25, -1, 4, 1}, {OUTSIDE_COLOR, -1, 0, -1, 0},  {OUTSIDE_TRANSPARENT, 12, 9, 12, 9},
        {OUTSIDE_WRAP, 4, 3, 4, 3},     {0, 99, 99, 99, 99},
    };
    for (const Case& c : cases) {
        long x = c.x, y = c.y;
        img.MapOutsideCoordinates(x, y, c.method);
        EXPECT_EQ(x, c.mx) << int(c.method) << " " << c.x << "," << c.y;
        EXPECT_EQ(y, c.my) << int(c.method) << " " << c.x << "," << c.y;
    }
    struct FloatCase {
        BYTE method;
        float x, y, mx, my;
    };
    const FloatCase floats[] = {
        {OUTSIDE_WRAP, -0.5f, 1, 9.5f, 1},  {OUTSIDE_WRAP, 12.25f, 1, 2.25f, 1}, {OUTSIDE_CLAMP, -0.5f, 1, 0, 1},
        {OUTSIDE_CLAMP, 9.5f, 6, 9, 4},     {OUTSIDE_MIRROR, -0.5f, 1, 0.5f, 1}, {OUTSIDE_MIRROR, 10.5f, 1, 8.5f, 1},
        {OUTSIDE_COLOR, -3, -3, -3, -3},    {OUTSIDE_CLAMP, 9.5f, 2, 9.5f, 2},
    };
    for (const FloatCase& c : floats) {
        float x = c.x, y = c.y;
        img.MapOutsideCoordinates(x, y, c.method);
        EXPECT_FLOAT_EQ(x, c.mx) << int(c.method) << " " << c.x << "," << c.y;
        EXPECT_FLOAT_EQ(y, c.my) << int(c.method) << " " << c.x << "," << c.y;
    }
}

TEST(Sampling, PixelColorMappedOutsideTheImage) {
    Coded plain(4, 3);
    RasterImage palette(4, 3, 8, IMAGE_TYPE_BMP);
    palette.SetPaletteEntry(3, 30, 31, 32, 33);
    palette.SetTransparentIndex(3);
    Coded keyed(4, 3);
    keyed.SetTransparentColor(Q(1, 2, 3, 9));
    keyed.SetTransparentIndex(0);
    Coded alpha(4, 3);
    alpha.CreateAlpha();
    RGBQUAD grey = Q(50, 60, 70, 80);
    const RGBQUAD white = Q(255, 255, 255, 0);

    EXPECT_EQ(plain.GetPixelColorMapped(2, 1, OUTSIDE_COLOR, nullptr), Q(21, 1, 2));
    EXPECT_EQ(plain.GetPixelColorMapped(-1, 0, OUTSIDE_COLOR, nullptr), white);
    EXPECT_EQ(plain.GetPixelColorMapped(-1, 0, OUTSIDE_COLOR, &grey), grey);
    EXPECT_EQ(plain.GetPixelColorMapped(-1, 0, 0, &grey), grey);
    EXPECT_EQ(plain.GetPixelColorMapped(-1, 0, OUTSIDE_BACKGROUND, &grey), grey);
    EXPECT_EQ(palette.GetPixelColorMapped(9, 0, OUTSIDE_BACKGROUND, &grey), Q(32, 31, 30, 33));
    EXPECT_EQ(keyed.GetPixelColorMapped(9, 0, OUTSIDE_BACKGROUND, &grey), Q(1, 2, 3, 0));
    EXPECT_EQ(alpha.GetPixelColorMapped(9, 0, OUTSIDE_TRANSPARENT, &grey), Q(50, 60, 70, 0));
    EXPECT_EQ(palette.GetPixelColorMapped(9, 0, OUTSIDE_TRANSPARENT, &grey), Q(32, 31, 30, 33));
    EXPECT_EQ(plain.GetPixelColorMapped(9, 0, OUTSIDE_TRANSPARENT, &grey), grey);
    EXPECT_EQ(plain.GetPixelColorMapped(-1, 5, OUTSIDE_WRAP, nullptr), Q(32, 2, 3));
    EXPECT_EQ(plain.GetPixelColorMapped(-1, 5, OUTSIDE_CLAMP, nullptr), Q(2, 2, 0));
    EXPECT_EQ(plain.GetPixelColorMapped(-1, 5, OUTSIDE_MIRROR, nullptr), Q(10, 0, 1));

    RasterImage empty(IMAGE_TYPE_BMP);
    EXPECT_EQ(empty.GetPixelColorMapped(0, 0, OUTSIDE_CLAMP, &grey), grey);
    // Without a bitmap every read is the outside colour; no alpha channel, so alpha 0.
    EXPECT_EQ(empty.SampleColor(0.5f, 0.5f, SAMPLE_BILINEAR, OUTSIDE_WRAP, &grey), Q(50, 60, 70, 0));
    EXPECT_EQ(empty.SampleColor(0.5f, 0.5f, SAMPLE_CUBIC, OUTSIDE_MIRROR, &grey), Q(50, 60, 70, 0));
}

TEST(Sampling, NearestRoundsHalfUpByTruncation) {
    Coded img(5, 2);
    RGBQUAD outside = Q(1, 1, 1, 1);
    EXPECT_EQ(img.SampleColor(-0.7f, 0, SAMPLE_NEAREST, OUTSIDE_COLOR, &outside), Q(0, 0, 0));
    EXPECT_EQ(img.SampleColor(2.5f, 0, SAMPLE_NEAREST, OUTSIDE_COLOR, &outside), Q(30, 0, 3));
    EXPECT_EQ(img.SampleColor(-1.6f, 0, SAMPLE_NEAREST, OUTSIDE_COLOR, &outside), outside);
    EXPECT_EQ(img.SampleColor(-1.6f, 0, SAMPLE_NEAREST, OUTSIDE_MIRROR, &outside), Q(10, 0, 1));
}

TEST(Sampling, BilinearInsideAtTheEdgesAndOutside) {
    Coded img(10, 4);
    // Whole-number position away from the last column and row: the pixel itself.
    EXPECT_EQ(img.SampleColor(3, 2, SAMPLE_BILINEAR, OUTSIDE_CLAMP, nullptr), Q(32, 2, 3));
    // Halfway between columns 3 and 4 on row 1: blue (31 + 41) / 2, red (3 + 4) / 2.
    EXPECT_EQ(img.SampleColor(3.5f, 1, SAMPLE_BILINEAR, OUTSIDE_CLAMP, nullptr), Q(36, 1, 3));
    // x = -1.0 has cell index -2: the window lies wholly outside.
    EXPECT_EQ(img.SampleColor(-1.0f, 1, SAMPLE_BILINEAR, OUTSIDE_COLOR, nullptr), Q(255, 255, 255, 0));
    EXPECT_EQ(img.SampleColor(-1.0f, 1, SAMPLE_BILINEAR, OUTSIDE_CLAMP, nullptr), Q(1, 1, 0));
    // In the last column the window reaches past the edge: clamped, the column mixes with itself.
    EXPECT_EQ(img.SampleColor(9.5f, 1, SAMPLE_BILINEAR, OUTSIDE_CLAMP, nullptr), Q(91, 1, 9));
    // Wrapping at x = -0.5 mixes columns 9 and 0 equally.
    EXPECT_EQ(img.SampleColor(-0.5f, 1, SAMPLE_BILINEAR, OUTSIDE_WRAP, nullptr), Q(46, 1, 4));
    // Unknown method values are bilinear.
    EXPECT_EQ(img.SampleColor(3.5f, 1, 0, OUTSIDE_CLAMP, nullptr), Q(36, 1, 3));
    EXPECT_EQ(img.SampleColor(3.5f, 1, 200, OUTSIDE_CLAMP, nullptr), Q(36, 1, 3));
}

TEST(Sampling, BilinearCarriesTheAlphaChannel) {
    Coded img(4, 4);
    EXPECT_EQ(img.SampleColor(1, 1, SAMPLE_BILINEAR, OUTSIDE_CLAMP, nullptr).rgbReserved, 0);
    img.CreateAlpha();
    img.SetAlpha(1, 1, 200);
    img.SetAlpha(2, 1, 100);
    img.SetAlpha(3, 1, 40);
    EXPECT_EQ(img.SampleColor(1, 1, SAMPLE_BILINEAR, OUTSIDE_CLAMP, nullptr).rgbReserved, 200);
    EXPECT_EQ(img.SampleColor(1.5f, 1, SAMPLE_BILINEAR, OUTSIDE_CLAMP, nullptr).rgbReserved, 150);
    EXPECT_EQ(img.SampleColor(3, 1, SAMPLE_BILINEAR, OUTSIDE_CLAMP, nullptr).rgbReserved, 40); // per-pixel path
}

// The direct (24-bit) paths must give what the per-pixel (palette) paths give, for every
// method, inside and across the edges.
TEST(Sampling, FastPathsAgreeWithThePerPixelPaths) {
    GreyPair pair;
    const float positions[][2] = {{5.25f, 6.75f}, {4, 4}, {6.5f, 5.1f}, {0.3f, 0.2f}, {11.2f, 3.3f}, {-0.4f, 11.9f}};
    for (int method = SAMPLE_BILINEAR; method <= SAMPLE_POWER; ++method) {
        for (const auto& p : positions) {
            RGBQUAD a = pair.direct.SampleColor(p[0], p[1], BYTE(method), OUTSIDE_CLAMP, nullptr);
            RGBQUAD b = pair.indexed.SampleColor(p[0], p[1], BYTE(method), OUTSIDE_CLAMP, nullptr);
            SCOPED_TRACE(testing::Message() << "method " << method << " at " << p[0] << "," << p[1]);
            EXPECT_LE(std::abs(a.rgbRed - b.rgbRed), 1);
            EXPECT_LE(std::abs(a.rgbBlue - b.rgbBlue), 1);
        }
    }
}

TEST(Sampling, KernelSumsAreNotNormalised) {
    RasterImage uniform(12, 12, 24, IMAGE_TYPE_BMP);
    uniform.FillPixels(100);
    // Blackman weighs the taps at -1, 0, 1, 2 about 0, 1, 0, 1 on each axis: four times 100.
    EXPECT_EQ(uniform.SampleColor(5, 5, SAMPLE_BLACKMAN, OUTSIDE_CLAMP, nullptr), Q(255, 255, 255));
    // Hanning weighs the pixel itself 1 and its neighbours 0.
    Coded img(12, 12);
    EXPECT_EQ(img.SampleColor(5, 6, SAMPLE_HANNING, OUTSIDE_CLAMP, nullptr), Q(56, 6, 5));
    // Catmull-Rom interpolates: at a whole-number position it reproduces the pixel.
    EXPECT_EQ(img.SampleColor(5, 6, SAMPLE_CATMULL_ROM, OUTSIDE_CLAMP, nullptr), Q(56, 6, 5));
    // Lanczos in the middle of a large image and across its edge.
    EXPECT_EQ(uniform.SampleColor(5, 5, SAMPLE_LANCZOS, OUTSIDE_CLAMP, nullptr), Q(100, 100, 100));
    EXPECT_EQ(uniform.SampleColor(0, 0, SAMPLE_LANCZOS, OUTSIDE_CLAMP, nullptr), Q(100, 100, 100));
}

TEST(Sampling, AreaAveraging) {
    RasterImage dot(11, 11, 24, IMAGE_TYPE_BMP);
    dot.FillPixels(0);
    dot.SetPixelColor(5, 5, Q(255, 255, 255), false);
    struct Case {
        float x, y;
        BYTE expected;
    };
    // The 2 x 2 area at (5, 5) weighs the pixel 1, edge neighbours 0.5, corners 0.25, over 4.
    const Case cases[] = {{5, 5, 63}, {6, 5, 31}, {5, 4, 31}, {6, 6, 15}, {4, 6, 15}, {7, 5, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(dot.SampleAreaColor(c.x, c.y, 2, 2, SAMPLE_BILINEAR, OUTSIDE_CLAMP, nullptr).rgbRed, c.expected)
            << c.x << "," << c.y;

    RasterImage uniform(11, 11, 24, IMAGE_TYPE_BMP);
    uniform.FillPixels(77);
    EXPECT_EQ(uniform.SampleAreaColor(5, 5, 2, 2, SAMPLE_BILINEAR, OUTSIDE_CLAMP, nullptr), Q(77, 77, 77));
    EXPECT_EQ(uniform.SampleAreaColor(5.2f, 7.1f, 3.7f, 2.5f, SAMPLE_BILINEAR, OUTSIDE_CLAMP, nullptr), Q(77, 77, 77));
    // Areas reaching left of and below the image are covered in full too (clamped to the
    // edge); the float sums may fall a hair short, which truncation turns into one less.
    EXPECT_NEAR(uniform.SampleAreaColor(0.2f, 10.1f, 3.7f, 2.5f, SAMPLE_BILINEAR, OUTSIDE_CLAMP, nullptr).rgbRed, 77, 1);
    EXPECT_NEAR(uniform.SampleAreaColor(-0.5f, -0.5f, 2.67f, 2.67f, SAMPLE_BILINEAR, OUTSIDE_CLAMP, nullptr).rgbGreen, 77, 1);

    Coded img(11, 11);
    EXPECT_EQ(img.SampleAreaColor(3.3f, 4.6f, 1, 0.5f, SAMPLE_BILINEAR, OUTSIDE_CLAMP, nullptr),
              img.SampleColor(3.3f, 4.6f, SAMPLE_BILINEAR, OUTSIDE_CLAMP, nullptr));
    // A thin area three pixels wide and one high averages columns 4, 5 and 6 of row 2.
    EXPECT_EQ(img.SampleAreaColor(5, 2, 3, 1, SAMPLE_NEAREST, OUTSIDE_CLAMP, nullptr), Q(52, 2, 5));
}

TEST(Sampling, AreaAveragingCarriesAlpha) {
    RasterImage img(6, 6, 24, IMAGE_TYPE_BMP);
    img.FillPixels(10);
    img.CreateAlpha();
    for (long y = 0; y < 6; ++y)
        for (long x = 0; x < 6; ++x) img.SetAlpha(x, y, 200);
    EXPECT_EQ(img.SampleAreaColor(2.5f, 2.5f, 3, 3, SAMPLE_BILINEAR, OUTSIDE_CLAMP, nullptr), Q(10, 10, 10, 200));
}

} // namespace
