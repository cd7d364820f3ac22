// BMP decoder: a table of files laid out field by field, compared with a per-pixel picture and
// with stb_image; run-length streams byte for byte; damaged and hostile files.
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BmpBuilder.h"
#include "HostileRun.h"
#include "RasterFile.h"
#include "RasterImageBMP.h"
#include "TempDir.h"
#include "hostile/Other.h"
#include "png_fixtures.h"

using fixtures::TestImage;

namespace {

constexpr uint32_t BI_RLE8_ = 1, BI_RLE4_ = 2, BI_BITFIELDS_ = 3;

// ---- The picture every fixture of the table shows, row 0 at the top ----

uint32_t PaletteColour(uint32_t k) { return ((k * 37) & 255) << 16 | ((k * 91 + 7) & 255) << 8 | ((255 - k * 13) & 255); }
uint32_t IndexAt(int32_t x, int32_t top, uint32_t colours) { return uint32_t(x * 3 + top * 5 + x * top) % colours; }
uint32_t TrueColourAt(int32_t x, int32_t top) {
    return uint32_t((x * 40 + top) & 255) << 16 | uint32_t((top * 60 + 3) & 255) << 8 | uint32_t((x * top * 7 + 5) & 255);
}
uint32_t AlphaAt(int32_t x, int32_t top) { return uint32_t(x * 50 + top * 30 + 1) & 255; }

// Alpha32TopClear: the alpha of the picture's top row, the last row of a bottom-up file, is 0.
enum class Layout { Indexed, TrueColour, Rgb555, Rgb565, Alpha32, Alpha32TopClear, Masks32 };

struct Picture {
    int32_t width = 7;
    int32_t height = 5;
    int bitCount = 24;
    Layout layout = Layout::TrueColour;
    uint32_t colours = 0;  // palette entries in the file

    // The colour the decoded image should show at (x, top), as 0xRRGGBB.
    uint32_t Expected(int32_t x, int32_t top) const {
        const uint32_t c = TrueColourAt(x, top);
        switch (layout) {
        case Layout::Indexed: return PaletteColour(IndexAt(x, top, colours));
        case Layout::Rgb555: return c & 0xF8F8F8;
        case Layout::Rgb565: return c & 0xF8FCF8;
        default: return c;
        }
    }
    uint32_t Alpha(int32_t x, int32_t top) const {
        return layout == Layout::Alpha32TopClear && top == 0 ? 0 : AlphaAt(x, top);
    }
    // What the file stores for that pixel.
    uint32_t Stored(int32_t x, int32_t top) const {
        const uint32_t c = TrueColourAt(x, top);
        const uint32_t r = c >> 16, g = (c >> 8) & 255, b = c & 255;
        switch (layout) {
        case Layout::Indexed: return IndexAt(x, top, colours);
        case Layout::Rgb555: return (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
        case Layout::Rgb565: return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
        case Layout::Alpha32:
        case Layout::Alpha32TopClear: return Alpha(x, top) << 24 | c;
        case Layout::Masks32: return c << 8 | 0x5A;  // red, green, blue in bytes 3, 2, 1
        default: return c;
        }
    }
};

// The file of a picture; the case then changes what its header says.
bmp::Desc FileOf(const Picture& p, bool topDown) {
    bmp::Desc s;
    s.width = p.width;
    s.height = topDown ? -p.height : p.height;
    s.bitCount = uint16_t(p.bitCount);
    for (uint32_t k = 0; k < p.colours; ++k) s.palette.push_back(PaletteColour(k));
    s.clrUsed = p.bitCount <= 8 && p.colours < (1u << p.bitCount) ? p.colours : 0;
    if (p.layout == Layout::Rgb565) s.masks = {0xF800, 0x07E0, 0x001F};
    if (p.layout == Layout::Masks32) s.masks = {0xFF000000, 0xFF0000, 0xFF00};
    if (!s.masks.empty()) s.compression = BI_BITFIELDS_;
    s.pixels = bmp::PackRows(p.width, p.height, p.bitCount,
                             [&](int32_t x, int32_t row) { return p.Stored(x, topDown ? row : p.height - 1 - row); });
    return s;
}

uint32_t Packed(const RGBQUAD& c) { return uint32_t(c.rgbRed) << 16 | uint32_t(c.rgbGreen) << 8 | c.rgbBlue; }

bool Decode(TestImage& image, const bmp::Bytes& bytes, DWORD type = IMAGE_TYPE_BMP) {
    std::vector<uint8_t> copy(bytes);
    FILE* fp = fmemopen(copy.empty() ? nullptr : copy.data(), copy.size(), "rb");
    if (!fp) fp = std::tmpfile();  // fmemopen refuses an empty buffer
    const bool ok = image.Decode(fp, type);
    std::fclose(fp);
    return ok;
}

// ---- The table ----

struct TableCase {
    const char* name;
    Picture picture;
    bool topDown;
    void (*adjust)(bmp::Desc&);  // header fields the case sets; null: the plain file
    WORD bpp;                    // of the decoded image
    bool stb;                    // stb_image reads it too
};

void Headerless(bmp::Desc& s) { s.fileHeader = false; }
void Core(bmp::Desc& s) { s.headerSize = 12; }
void Os2Long(bmp::Desc& s) { s.headerSize = 64; }
void V3Masks(bmp::Desc& s) { s.headerSize = 52; }
void V3Alpha(bmp::Desc& s) { s.headerSize = 56; s.masks.push_back(0); }
void V4(bmp::Desc& s) { s.headerSize = 108; }
void V5(bmp::Desc& s) { s.headerSize = 124; }
// As ImageMagick writes palette pictures: the count named even when it is the full table.
void V5FullCount(bmp::Desc& s) { s.headerSize = 124; s.clrUsed = uint32_t(s.palette.size()); }
void OffBitsZero(bmp::Desc& s) { s.zeroOffBits = true; }
// A long header that also passes the test for headerless data.
void HeaderlessV5(bmp::Desc& s) {
    s.fileHeader = false;
    s.headerSize = 124;
    s.sizeImage = uint32_t(s.pixels.size());
}

const TableCase kTable[] = {
    {"1-bit", {7, 5, 1, Layout::Indexed, 2}, false, nullptr, 1, true},
    {"4-bit", {7, 5, 4, Layout::Indexed, 16}, false, nullptr, 4, true},
    {"4-bit, 11 colours", {9, 3, 4, Layout::Indexed, 11}, false, nullptr, 4, true},
    {"8-bit", {7, 5, 8, Layout::Indexed, 256}, false, nullptr, 8, true},
    {"8-bit, 40 colours", {33, 3, 8, Layout::Indexed, 40}, false, nullptr, 8, true},
    {"8-bit top-down", {7, 5, 8, Layout::Indexed, 256}, true, nullptr, 8, true},
    {"24-bit", {7, 5, 24, Layout::TrueColour}, false, nullptr, 24, true},
    {"24-bit 1 x 1", {1, 1, 24, Layout::TrueColour}, false, nullptr, 24, true},
    {"24-bit top-down", {7, 5, 24, Layout::TrueColour}, true, nullptr, 24, true},
    {"16-bit 5-5-5", {7, 5, 16, Layout::Rgb555}, false, nullptr, 24, true},
    {"16-bit 5-6-5 bit fields", {7, 5, 16, Layout::Rgb565}, false, nullptr, 24, true},
    {"32-bit with alpha", {7, 5, 32, Layout::Alpha32}, false, nullptr, 24, true},
    {"32-bit with alpha top-down", {7, 5, 32, Layout::Alpha32}, true, nullptr, 24, true},
    {"32-bit bit fields", {7, 5, 32, Layout::Masks32}, false, nullptr, 24, true},
    // One row of zero alpha bytes is that row's alpha: the picture as a whole has others.
    {"32-bit with alpha, the file's last row all 0", {7, 5, 32, Layout::Alpha32TopClear}, false, nullptr, 24, true},
    // Pictures of several bands of rows, as 32-bit pixels are read.
    {"32-bit with alpha, 300 x 150", {300, 150, 32, Layout::Alpha32}, false, nullptr, 24, true},
    {"32-bit with alpha, 300 x 150 top-down", {300, 150, 32, Layout::Alpha32}, true, nullptr, 24, true},
    {"32-bit bit fields, 300 x 150", {300, 150, 32, Layout::Masks32}, false, nullptr, 24, true},
    {"pixels after the palette (bfOffBits 0)", {7, 5, 8, Layout::Indexed, 256}, false, OffBitsZero, 8, false},
    {"headerless 8-bit", {7, 5, 8, Layout::Indexed, 256}, false, Headerless, 8, false},
    {"headerless 24-bit", {7, 5, 24, Layout::TrueColour}, false, Headerless, 24, false},
    {"headerless 124-byte header", {7, 5, 24, Layout::TrueColour}, false, HeaderlessV5, 24, false},
    // stb_image counts an OS/2 palette from 2 bytes past its start and finds no entries here.
    {"OS/2 core 1-bit", {7, 5, 1, Layout::Indexed, 2}, false, Core, 1, false},
    {"OS/2 core 8-bit", {7, 5, 8, Layout::Indexed, 256}, false, Core, 8, true},
    {"OS/2 core 24-bit", {7, 5, 24, Layout::TrueColour}, false, Core, 24, true},
    {"OS/2 core headerless 4-bit", {7, 5, 4, Layout::Indexed, 16}, false,
     [](bmp::Desc& s) { s.headerSize = 12; s.fileHeader = false; }, 4, false},
    {"OS/2 64-byte 4-bit", {7, 5, 4, Layout::Indexed, 16}, false, Os2Long, 4, false},
    {"52-byte 16-bit 5-6-5", {7, 5, 16, Layout::Rgb565}, false, V3Masks, 24, false},
    {"56-byte 32-bit bit fields", {7, 5, 32, Layout::Masks32}, false, V3Alpha, 24, false},
    {"108-byte 8-bit, 40 colours, top-down", {7, 5, 8, Layout::Indexed, 40}, true, V4, 8, true},
    {"108-byte 24-bit", {7, 5, 24, Layout::TrueColour}, false, V4, 24, true},
    {"124-byte 1-bit, count 2", {7, 5, 1, Layout::Indexed, 2}, false, V5FullCount, 1, true},
    {"124-byte 4-bit, count 16", {7, 5, 4, Layout::Indexed, 16}, false, V5FullCount, 4, true},
    {"124-byte 8-bit, count 256, top-down", {7, 5, 8, Layout::Indexed, 256}, true, V5FullCount, 8, true},
    {"124-byte 24-bit top-down", {7, 5, 24, Layout::TrueColour}, true, V5, 24, true},
    {"124-byte 32-bit with alpha", {7, 5, 32, Layout::Alpha32}, false, V5, 24, true},
    {"124-byte 32-bit bit fields", {7, 5, 32, Layout::Masks32}, false, V5, 24, true},
    {"124-byte 16-bit 5-6-5", {7, 5, 16, Layout::Rgb565}, false, V5, 24, true},
};

bmp::Bytes FileFor(const TableCase& c) {
    bmp::Desc s = FileOf(c.picture, c.topDown);
    if (c.adjust) c.adjust(s);
    return bmp::Build(s);
}

bool HasAlphaLayout(const Picture& p) { return p.layout == Layout::Alpha32 || p.layout == Layout::Alpha32TopClear; }

TEST(Bmp, EveryDepthHeaderAndLayoutShowsThePicture) {
    for (const TableCase& c : kTable) {
        SCOPED_TRACE(c.name);
        TestImage image;
        ASSERT_TRUE(Decode(image, FileFor(c))) << image.GetLastErrorText();
        const Picture& p = c.picture;
        ASSERT_EQ(image.GetWidth(), DWORD(p.width));
        ASSERT_EQ(image.GetHeight(), DWORD(p.height));
        EXPECT_EQ(image.GetBitsPerPixel(), c.bpp);
        EXPECT_EQ(image.GetType(), IMAGE_TYPE_BMP);
        EXPECT_EQ(image.HasAlpha(), HasAlphaLayout(p));
        for (int32_t top = 0; top < p.height; ++top) {
            for (int32_t x = 0; x < p.width; ++x) {
                const long y = p.height - 1 - top;
                ASSERT_EQ(Packed(image.GetPixelColor(x, y, false)), p.Expected(x, top)) << x << "," << top;
                if (HasAlphaLayout(p)) {
                    ASSERT_EQ(image.GetAlpha(x, y), p.Alpha(x, top)) << x << "," << top;
                }
            }
        }
        for (DWORD i = 0; i < image.header().biClrUsed; ++i) EXPECT_EQ(image.GetPaletteEntry(BYTE(i)).rgbReserved, 0);
    }
}

// The same files through stb_image. Where the two are meant to differ: 16-bit channels, which
// stb_image widens by repeating their top bits (compared on the bits the file holds), and
// 32-bit bit-field files, which get no alpha channel here. stb_image reads no headerless data,
// no 52-, 56- or 64-byte header and no run-length stream.
TEST(Bmp, PixelsAgreeWithStbImage) {
    for (const TableCase& c : kTable) {
        if (!c.stb) continue;
        SCOPED_TRACE(c.name);
        const bmp::Bytes bytes = FileFor(c);
        int w = 0, h = 0, n = 0;
        stbi_uc* stb = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &n, 4);
        ASSERT_NE(stb, nullptr) << stbi_failure_reason();
        TestImage image;
        ASSERT_TRUE(Decode(image, bytes));
        ASSERT_EQ(w, int(image.GetWidth()));
        ASSERT_EQ(h, int(image.GetHeight()));
        const Picture& p = c.picture;
        const uint32_t bits = p.layout == Layout::Rgb555 ? 0xF8F8F8 : p.layout == Layout::Rgb565 ? 0xF8FCF8 : 0xFFFFFF;
        for (int top = 0; top < h; ++top) {
            for (int x = 0; x < w; ++x) {
                const stbi_uc* q = stb + 4 * (size_t(top) * w + x);
                const uint32_t theirs = uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2];
                const RGBQUAD ours = image.GetPixelColor(x, h - 1 - top, true);
                EXPECT_EQ(Packed(ours), theirs & bits) << x << "," << top;
                if (image.HasAlpha()) {
                    EXPECT_EQ(ours.rgbReserved, q[3]) << x << "," << top;
                }
            }
        }
        stbi_image_free(stb);
    }
}

// The whole picture decides, over every band of rows: no alpha byte set anywhere makes it opaque;
// one set in the file's last pixel keeps every other alpha at 0.
TEST(Bmp, ThirtyTwoBitsWithoutAnyAlphaAreOpaque) {
    for (const Picture p : {Picture{5, 3, 32, Layout::TrueColour}, Picture{300, 150, 32, Layout::TrueColour}}) {
        for (const bool lastPixelAlpha : {false, true}) {
            SCOPED_TRACE(std::to_string(p.width) + (lastPixelAlpha ? " with one alpha byte" : " without alpha"));
            bmp::Desc s = FileOf(p, false);
            if (lastPixelAlpha) s.pixels.back() = 0x80;
            TestImage image;
            ASSERT_TRUE(Decode(image, bmp::Build(s)));
            ASSERT_TRUE(image.HasAlpha());
            for (long y = 0; y < p.height; ++y) {
                for (long x = 0; x < p.width; ++x) {
                    const bool last = x == p.width - 1 && y == p.height - 1;
                    ASSERT_EQ(image.GetAlpha(x, y), !lastPixelAlpha ? 255 : last ? 0x80 : 0) << x << "," << y;
                }
            }
        }
    }
}

// The largest 32-bit pictures the memory limit allows, square or one row, from files of headers
// alone: their pixels are read a band of rows, or a piece of a row, at a time, so that little
// more than the bitmap (up to the limit) and its alpha (a third of that) is ever held.
TEST(Bmp, LargestThirtyTwoBitPictureNeedsLittleBeyondBitmapAndAlpha) {
    constexpr int32_t kSide = 9437;         // the most pixels a 24-bit bitmap may have
    constexpr int32_t kOneRow = 89478485;  // the most pixels of a 24-bit bitmap one row high
    const HostileCase cases[] = {
        {"largest 32-bit", IMAGE_TYPE_BMP, hostile::BmpHeaders(kSide, kSide, 32, 0).bytes},
        {"one row of millions", IMAGE_TYPE_BMP, hostile::BmpHeaders(kOneRow, 1, 32, 0).bytes},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const HostileOutcome outcome = DecodeInChild(c, rlim_t(RASTERIMAGE_MAX_MEMORY) * 3 / 2);
        ASSERT_TRUE(outcome.finished);
        EXPECT_TRUE(outcome.loaded) << outcome.errorText;
    }
}

// A row longer than the pieces it is read in, cut short in its second piece: what the file
// holds is there with its alpha, the rest of the picture stays black and transparent; alpha
// bytes all 0 make the whole of it opaque.
TEST(Bmp, LongRowCutShortPastItsFirstPiece) {
    constexpr int32_t kWidth = 40000;
    constexpr int32_t kHeld = 20000;
    for (const uint8_t alpha : {uint8_t(0x80), uint8_t(0)}) {
        SCOPED_TRACE(int(alpha));
        bmp::Desc s;
        s.width = kWidth;
        s.height = 2;
        s.bitCount = 32;
        for (int32_t x = 0; x < kHeld; ++x) s.pixels.insert(s.pixels.end(), {uint8_t(x), 1, 2, alpha});
        TestImage image;
        ASSERT_TRUE(Decode(image, bmp::Build(s))) << image.GetLastErrorText();
        ASSERT_TRUE(image.HasAlpha());
        const int opaque = alpha ? 0 : 255;  // where the file holds nothing
        for (const long x : {0L, 16383L, 16384L, long(kHeld) - 1}) {
            EXPECT_EQ(Packed(image.GetPixelColor(x, 0, false)), 0x020100u | uint32_t(x & 0xFF)) << x;
            EXPECT_EQ(image.GetAlpha(x, 0), alpha ? alpha : 255) << x;
        }
        for (const long x : {long(kHeld), long(kWidth) - 1}) {
            for (const long y : {0L, 1L}) {
                EXPECT_EQ(Packed(image.GetPixelColor(x, y, false)), 0u) << x << "," << y;
                EXPECT_EQ(image.GetAlpha(x, y), opaque) << x << "," << y;
            }
        }
        EXPECT_EQ(image.GetAlpha(0, 1), opaque);
    }
}

TEST(Bmp, CorePaletteKeepsEachEntrysOwnColour) {
    Picture p{4, 2, 1, Layout::Indexed, 2};
    bmp::Desc s = FileOf(p, false);
    s.headerSize = 12;
    s.palette = {0x102030, 0x405060};
    TestImage image;
    ASSERT_TRUE(Decode(image, bmp::Build(s)));
    EXPECT_EQ(Packed(image.GetPaletteEntry(0)), 0x102030u);
    EXPECT_EQ(Packed(image.GetPaletteEntry(1)), 0x405060u);
}

TEST(Bmp, ResolutionFromTheHeader) {
    struct Case {
        int32_t ppm;
        long dpi;
    };
    for (const Case& c : {Case{2835, 72}, Case{3780, 96}, Case{0, 96}, Case{11811, 300}, Case{-5, 96}, Case{INT32_MAX, 100000}}) {
        SCOPED_TRACE(c.ppm);
        bmp::Desc s = FileOf(Picture{2, 2, 24, Layout::TrueColour}, false);
        s.xPelsPerMeter = c.ppm;
        s.yPelsPerMeter = 3780;
        TestImage image;
        ASSERT_TRUE(Decode(image, bmp::Build(s)));
        EXPECT_EQ(image.GetDpiX(), c.dpi);
        EXPECT_EQ(image.GetDpiY(), 96);
    }
}

TEST(Bmp, DimensionOnlyRequestReadsNoPixels) {
    for (bool topDown : {false, true}) {
        TestImage image;
        image.SetCancelCode(-1);
        ASSERT_TRUE(Decode(image, bmp::Build(FileOf(Picture{7, 5, 24, Layout::TrueColour}, topDown))));
        EXPECT_FALSE(image.IsValid());
        EXPECT_EQ(image.GetWidth(), 7u);
        EXPECT_EQ(image.GetHeight(), 5u);
        EXPECT_EQ(image.GetType(), IMAGE_TYPE_BMP);
        EXPECT_STREQ(image.GetLastErrorText(), "output dimensions returned");
    }
    // Not a bitmap: a dimension-only request fails as any other.
    TestImage image;
    image.SetCancelCode(-1);
    EXPECT_FALSE(Decode(image, bmp::Bytes(60, 'x')));
}

TEST(Bmp, CancelStopsAfterCreate) {
    TestImage image;
    image.SetCancelCode(3);
    EXPECT_FALSE(Decode(image, bmp::Build(FileOf(Picture{7, 5, 8, Layout::Indexed, 256}, false))));
    EXPECT_STREQ(image.GetLastErrorText(), "Cancelled");
}

TEST(Bmp, LoadFileTypedAndByDetection) {
    TempDir dir;
    const std::string bmpFile = dir.Write("picture.bmp", bmp::Build(FileOf(Picture{7, 5, 8, Layout::Indexed, 256}, true)));
    const std::string namedPng = dir.Write("picture.png", bmp::Build(FileOf(Picture{6, 4, 24, Layout::TrueColour}, false)));
    bmp::Desc headerless = FileOf(Picture{3, 2, 4, Layout::Indexed, 16}, false);
    headerless.fileHeader = false;
    const std::string raw = dir.Write("raw.dib", bmp::Build(headerless));
    struct Case {
        const std::string& path;
        DWORD type;
        DWORD width;
    };
    for (const Case& c : {Case{bmpFile, IMAGE_TYPE_BMP, 7}, Case{bmpFile, IMAGE_TYPE_UNKNOWN, 7},
                          Case{namedPng, IMAGE_TYPE_PNG, 6}, Case{raw, IMAGE_TYPE_UNKNOWN, 3}, Case{raw, IMAGE_TYPE_BMP, 3}}) {
        SCOPED_TRACE(c.path + " as " + std::to_string(c.type));
        TestImage image;
        ASSERT_TRUE(image.LoadFile(c.path.c_str(), c.type)) << image.GetLastErrorText();
        EXPECT_EQ(image.GetType(), IMAGE_TYPE_BMP);
        EXPECT_EQ(image.GetWidth(), c.width);
    }
}

// A PNG is no headerless bitmap: detection passes it on to the PNG decoder.
TEST(Bmp, OtherFormatsAreRefusedCleanly) {
    TestImage image;
    ASSERT_FALSE(Decode(image, fixtures::EncodePng(fixtures::PatternPng(PNG_COLOR_TYPE_RGB, 8, 3, 3))));
    EXPECT_STREQ(image.GetLastErrorText(), "Error reading BMP info");
    TestImage detected;
    ASSERT_TRUE(Decode(detected, fixtures::EncodePng(fixtures::PatternPng(PNG_COLOR_TYPE_RGB, 8, 3, 3)), IMAGE_TYPE_UNKNOWN));
    EXPECT_EQ(detected.GetType(), IMAGE_TYPE_PNG);
}

// ---- Run-length streams, byte for byte ----

struct RleCase {
    const char* name;
    uint32_t compression;
    int32_t width;
    int32_t height;
    bmp::Bytes stream;
    std::vector<bmp::Bytes> rows;  // expected, bottom row first, RowStride bytes each
};

const RleCase kRle[] = {
    {"RLE8: runs, an odd absolute run and its pad, a delta, a run longer than the row",
     BI_RLE8_, 6, 4,
     {0x03, 0x11,                     // three 0x11
      0x00, 0x03, 0x01, 0x02, 0x03, 0x00,  // absolute 1 2 3, then the pad byte
      0x00, 0x00,                     // end of line
      0x00, 0x02, 0x02, 0x01,         // delta: 2 right, 1 up -> line 2, offset 2
      0x02, 0x22,                     //
      0x00, 0x00,                     // end of line -> line 3
      0x0A, 0x33,                     // ten 0x33: stops at the row's end
      0x00, 0x01},                    // end of bitmap
     {{0x11, 0x11, 0x11, 0x01, 0x02, 0x03, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0},
      {0, 0, 0x22, 0x22, 0, 0, 0, 0}, {0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33}}},
    {"RLE4: runs, absolute runs of 3 (no pad) and 5 (one pad), a delta",
     BI_RLE4_, 7, 3,
     {0x03, 0xAB,                     // A B A
      0x00, 0x03, 0x12, 0x30,         // absolute 1 2 3: two data bytes, no pad
      0x00, 0x00,
      0x00, 0x05, 0x45, 0x67, 0x80, 0x00,  // absolute 4 5 6 7 8: three data bytes and a pad
      0x00, 0x00,
      0x00, 0x02, 0x04, 0x00,         // delta 4 pixels right
      0x02, 0xCD,
      0x00, 0x01},
     {{0xAB, 0xA1, 0x23, 0x00}, {0x45, 0x67, 0x80, 0x00}, {0x00, 0x00, 0xCD, 0x00}}},
    // Escapes may move the position past the row or past the last row: nothing is stored
    // there, and the runs announced are still read from the stream.
    {"RLE8: positions past the row and past the last line",
     BI_RLE8_, 4, 2,
     {0x00, 0x02, 0x03, 0x00,         // delta to offset 3
      0x05, 0x66,                     // five 0x66: one fits
      0x00, 0x00,                     // line 1
      0x00, 0x02, 0x02, 0x00,         // offset 2
      0x00, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05, 0x00,  // absolute 5: two fit
      0x03, 0x77,                     // offset 7: past the row
      0x00, 0x02, 0xFF, 0x00,         // offset 262
      0x04, 0x78,
      0x00, 0x00,                     // line 2: the end of the rows
      0x04, 0x88,
      0x00, 0x04, 0x09, 0x09, 0x09, 0x09,
      0x00, 0x02, 0x00, 0xFF,         // far above
      0x02, 0x99,
      0x00, 0x01},
     {{0, 0, 0, 0x66}, {0, 0, 0x01, 0x02}}},
    {"RLE4: positions past the row and past the last line",
     BI_RLE4_, 4, 2,
     {0x00, 0x02, 0x06, 0x00,         // 6 pixels right: offset 3
      0x04, 0xAB,                     // A B fit, then the row ends
      0x00, 0x00,
      0x00, 0x02, 0xFF, 0x01,         // 127 bytes right and one line up: line 2
      0x06, 0xCD,
      0x00, 0x03, 0xEF, 0x10,
      0x00, 0x00,
      0x08, 0x11,
      0x00, 0x01},
     {{0, 0, 0, 0xAB}, {0, 0, 0, 0}}},
    {"RLE8: a stream that ends in the middle of a run", BI_RLE8_, 3, 2, {0x02, 0x44, 0x00, 0x00, 0x01}, {{0x44, 0x44, 0, 0}, {0, 0, 0, 0}}},
    {"RLE8: an absolute run cut short", BI_RLE8_, 3, 1, {0x00, 0x05, 0x07, 0x08}, {{0x07, 0x08, 0, 0}}},
};

TEST(Bmp, RunLengthStreamsByteForByte) {
    for (const RleCase& c : kRle) {
        SCOPED_TRACE(c.name);
        bmp::Desc s;
        s.width = c.width;
        s.height = c.height;
        s.bitCount = c.compression == BI_RLE8_ ? 8 : 4;
        s.compression = c.compression;
        for (uint32_t k = 0; k < (1u << s.bitCount); ++k) s.palette.push_back(k * 0x010101);
        s.pixels = c.stream;
        TestImage image;
        ASSERT_TRUE(Decode(image, bmp::Build(s))) << image.GetLastErrorText();
        ASSERT_EQ(image.GetHeight(), DWORD(c.height));
        for (int32_t y = 0; y < c.height; ++y) {
            const BYTE* row = image.GetPixelData(DWORD(y));
            EXPECT_EQ(bmp::Bytes(row, row + image.GetRowStride()), c.rows[size_t(y)]) << "row " << y;
        }
    }
}

// A long header's palette follows the whole header, also for run-length files: not the
// header's own tail.
TEST(Bmp, RunLengthFileWithLongHeaderTakesThePaletteAfterIt) {
    for (uint32_t headerSize : {108u, 124u}) {
        for (uint32_t compression : {BI_RLE8_, BI_RLE4_}) {
            SCOPED_TRACE(testing::Message() << headerSize << " compression " << compression);
            bmp::Desc s;
            s.headerSize = headerSize;
            s.width = 2;
            s.height = 1;
            s.bitCount = compression == BI_RLE8_ ? 8 : 4;
            s.compression = compression;
            s.palette = {0x000000, 0xFF0000, 0x00FF00};
            s.clrUsed = 3;
            s.pixels = compression == BI_RLE8_ ? bmp::Bytes{0x01, 0x01, 0x01, 0x02, 0x00, 0x01}
                                               : bmp::Bytes{0x02, 0x12, 0x00, 0x01};
            TestImage image;
            ASSERT_TRUE(Decode(image, bmp::Build(s))) << image.GetLastErrorText();
            EXPECT_EQ(Packed(image.GetPixelColor(0, 0, false)), 0xFF0000u);
            EXPECT_EQ(Packed(image.GetPixelColor(1, 0, false)), 0x00FF00u);
        }
    }
}

// ---- Headers longer than 40 bytes ----

// Behind "BM" the V4 and V5 headers that writers store today decode; without a file header
// the same header must pass the stricter test that keeps random data out.
TEST(Bmp, ExtendedHeadersAfterAFileHeader) {
    struct Case {
        const char* name;
        void (*adjust)(bmp::Desc&);
        bool withFileHeader;  // decodes
        bool headerless;      // decodes
    };
    const Case cases[] = {
        {"palette count named", [](bmp::Desc& s) { s.clrUsed = 256; }, true, false},
        {"image size 0", [](bmp::Desc& s) { s.clrUsed = 0; s.sizeImage = 0; }, true, false},
        {"top-down", [](bmp::Desc& s) { s.clrUsed = 0; s.height = -s.height; }, true, false},
        {"all that the strict test asks", [](bmp::Desc& s) { s.clrUsed = 0; }, true, true},
        {"two planes", [](bmp::Desc& s) { s.clrUsed = 0; s.planes = 2; }, false, false},
    };
    for (uint32_t headerSize : {52u, 56u, 108u, 124u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << headerSize << ": " << c.name);
            bmp::Desc s = FileOf(Picture{7, 5, 8, Layout::Indexed, 256}, false);
            s.headerSize = headerSize;
            s.sizeImage = uint32_t(s.pixels.size());
            c.adjust(s);
            TestImage withHeader;
            EXPECT_EQ(Decode(withHeader, bmp::Build(s)), c.withFileHeader) << withHeader.GetLastErrorText();
            if (c.withFileHeader) {
                EXPECT_EQ(Packed(withHeader.GetPixelColor(3, s.height < 0 ? 0 : 4, false)), PaletteColour(IndexAt(3, 0, 256)));
            }
            s.fileHeader = false;
            TestImage headerless;
            EXPECT_EQ(Decode(headerless, bmp::Build(s)), c.headerless);
            if (!c.headerless) {
                EXPECT_STREQ(headerless.GetLastErrorText(), "Error reading BMP info");
            }
        }
    }
}

// ---- Damaged and hostile files ----

bmp::Bytes Truncated(bmp::Bytes b, size_t n) {
    b.resize(n);
    return b;
}

bmp::Desc Small(int bitCount = 8) {
    const Layout layout = bitCount <= 8 ? Layout::Indexed : Layout::TrueColour;
    return FileOf(Picture{3, 2, bitCount, layout, bitCount <= 8 ? (1u << bitCount) : 0}, false);
}

template <class F>
bmp::Bytes With(F change, int bitCount = 8) {
    bmp::Desc s = Small(bitCount);
    change(s);
    return bmp::Build(s);
}

TEST(Bmp, MalformedFilesFailCleanlyOrDecodeWhatIsThere) {
    const bmp::Bytes good = bmp::Build(Small());
    const size_t paletteEnd = 14 + 40 + 256 * 4;
    struct Case {
        const char* name;
        bmp::Bytes bytes;
        const char* text;  // null: decodes
    };
    const Case cases[] = {
        {"empty", {}, "Not a BMP"},
        {"13 bytes", Truncated(good, 13), "Not a BMP"},
        {"file header only", Truncated(good, 14), "Error reading BMP info"},
        {"information header cut", Truncated(good, 14 + 39), "Error reading BMP info"},
        {"palette cut", Truncated(good, 14 + 40 + 10), nullptr},
        {"pixels cut", Truncated(good, paletteEnd + 3), nullptr},
        {"no pixel data", With([](bmp::Desc& s) { s.zeroOffBits = false; s.pixels.clear(); }), nullptr},
        {"header size 39", With([](bmp::Desc& s) { s.headerSize = 39; s.fileHeader = false; }), "Error reading BMP info"},
        {"header size 0", With([](bmp::Desc& s) { s.headerSize = 0; }), "Error reading BMP info"},
        {"headerless long header, top-down", With([](bmp::Desc& s) { s.fileHeader = false; s.headerSize = 108; s.height = -2; s.sizeImage = 100; }),
         "Error reading BMP info"},
        {"headerless long header, image size 0", With([](bmp::Desc& s) { s.fileHeader = false; s.headerSize = 124; }),
         "Error reading BMP info"},
        {"headerless long header of an odd length", With([](bmp::Desc& s) { s.fileHeader = false; s.headerSize = 100; s.sizeImage = 8; }), nullptr},
        // 65536 rows of 65536 bytes are 2^32 bytes: 0 in 32 bits, which any size would meet.
        {"long header whose size wraps 32 bits",
         With([](bmp::Desc& s) { s.fileHeader = false; s.headerSize = 108; s.width = 65536; s.height = 65536; s.sizeImage = 0xFFFFFFFF; }),
         "Error reading BMP info"},
        {"long header with a height of -2^31",
         With([](bmp::Desc& s) { s.headerSize = 124; s.height = INT32_MIN; s.clrUsed = 0; }), "Error reading BMP info"},
        {"height -2^31", With([](bmp::Desc& s) { s.height = INT32_MIN; }), "Error reading BMP info"},
        {"width 0", With([](bmp::Desc& s) { s.width = 0; }), "RasterImage::Create : width and height must be greater than zero"},
        {"height 0", With([](bmp::Desc& s) { s.height = 0; }), "RasterImage::Create : width and height must be greater than zero"},
        {"negative width", With([](bmp::Desc& s) { s.width = -3; }), "RASTERIMAGE_MAX_MEMORY exceeded"},
        {"2^31 - 1 square", With([](bmp::Desc& s) { s.width = INT32_MAX; s.height = INT32_MAX; }), "RASTERIMAGE_MAX_MEMORY exceeded"},
        {"100000 x 100000", With([](bmp::Desc& s) { s.width = 100000; s.height = 100000; }, 24), "RASTERIMAGE_MAX_MEMORY exceeded"},
        {"core header 65535 x 65535", With([](bmp::Desc& s) { s.headerSize = 12; s.width = 65535; s.height = 65535; }, 24),
         "RASTERIMAGE_MAX_MEMORY exceeded"},
        {"8 bits, compression 4", With([](bmp::Desc& s) { s.compression = 4; }), "compression type not supported"},
        {"8 bits, bit fields", With([](bmp::Desc& s) { s.compression = BI_BITFIELDS_; }), "compression type not supported"},
        {"24 bits, RLE8", With([](bmp::Desc& s) { s.compression = BI_RLE8_; }, 24), "unknown compression"},
        {"32 bits, RLE4", With([](bmp::Desc& s) { s.compression = BI_RLE4_; }, 32), "unknown compression"},
        {"bit count 0", With([](bmp::Desc& s) { s.bitCount = 0; s.palette.resize(1); }), nullptr},
        {"bit count 2", With([](bmp::Desc& s) { s.bitCount = 2; s.palette.resize(4); }), nullptr},
        {"bit count 64", With([](bmp::Desc& s) { s.bitCount = 64; s.palette.clear(); }), nullptr},
        {"RLE8 on a 1-bit image", With([](bmp::Desc& s) { s.bitCount = 1; s.compression = BI_RLE8_; s.palette.resize(2);
                                                           s.pixels = {0xFF, 0x01, 0x00, 0x05, 1, 2, 3, 4, 5, 0}; }), nullptr},
        {"RLE4 on an 8-bit image", With([](bmp::Desc& s) { s.compression = BI_RLE4_; s.pixels = {0xFF, 0x12, 0x00, 0xFF}; }), nullptr},
        {"palette count 2^32 - 1 after a file header", With([](bmp::Desc& s) { s.clrUsed = 0xFFFFFFFF; }), nullptr},
        {"16-bit masks of 16 bits each",
         With([](bmp::Desc& s) { s.bitCount = 16; s.compression = BI_BITFIELDS_; s.masks = {0xFFFF, 0xFFFF, 0xFFFF}; s.palette.clear();
                                 s.pixels = bmp::Bytes(16, 0xFF); }), nullptr},
        {"32-bit masks cut short", Truncated(With([](bmp::Desc& s) { s.bitCount = 32; s.compression = BI_BITFIELDS_;
                                                                  s.masks = {0xFF0000, 0xFF00, 0xFF}; s.palette.clear(); }), 14 + 40 + 5),
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestImage image;
        const bool ok = Decode(image, c.bytes);
        if (c.text) {
            EXPECT_FALSE(ok);
            EXPECT_STREQ(image.GetLastErrorText(), c.text);
        } else {
            EXPECT_TRUE(ok) << image.GetLastErrorText();
            EXPECT_TRUE(image.IsValid());
        }
        // Whatever happened, a later decode into the same kind of object works.
        TestImage again;
        EXPECT_TRUE(Decode(again, good));
    }
}

// Shift counts taken from the masks never exceed what a 32-bit shift allows: a count of 32 or
// more gives 0, as a negative one does.
TEST(Bmp, BitFieldShiftsOutOfRangeGiveZero) {
    TestImage image(2, 1, 24);
    BYTE source[4] = {0xFF, 0xFF, 0x34, 0x12};
    image.BitfieldsToRgb24(source, 0xFFFF, 0xFFFF, 0xFFFF, 16);  // shifts -8, 24, 40
    const BYTE* p = image.GetPixelData(0);
    EXPECT_EQ(p[0], 0);  // blue: negative shift
    EXPECT_EQ(p[1], 0);  // green: 0xFFFF >> 24
    EXPECT_EQ(p[2], 0);  // red: shift of 40
    // The common layouts, for contrast: 5-6-5.
    BYTE rgb565[4] = {0x1F, 0xF8, 0xE0, 0x07};  // magenta, green
    image.BitfieldsToRgb24(rgb565, 0xF800, 0x07E0, 0x001F, 16);
    EXPECT_EQ(Packed(image.GetPixelColor(0, 0, false)), 0xF800F8u);
    EXPECT_EQ(Packed(image.GetPixelColor(1, 0, false)), 0x00FC00u);
}

// More palette entries than the image holds: the surplus is passed over in the file, so the
// pixels that follow are read from where they are.
TEST(Bmp, PaletteCountBeyondThePaletteSkipsTheSurplus) {
    struct Case {
        int bitCount;
        uint32_t count;
    };
    for (const Case& c : {Case{8, 300}, Case{1, 16}, Case{4, 255}}) {
        SCOPED_TRACE(testing::Message() << c.bitCount << " bits, " << c.count << " entries");
        Picture p{3, 2, c.bitCount, Layout::Indexed, 1u << c.bitCount};
        bmp::Desc s = FileOf(p, false);
        s.fileHeader = false;  // the pixels follow the table: nothing seeks to them
        s.clrUsed = c.count;
        while (s.palette.size() < c.count) s.palette.push_back(0xABCDEF);
        TestImage image;
        ASSERT_TRUE(Decode(image, bmp::Build(s)));
        for (int32_t top = 0; top < 2; ++top)
            for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(Packed(image.GetPixelColor(x, 1 - top, false)), p.Expected(x, top));
    }
}

}  // namespace
