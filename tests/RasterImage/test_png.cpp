// The PNG decoder, over files that the tests write through libpng.
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <string>

#include "RasterFile.h"
#include "RasterImagePNG.h"
#include "TempDir.h"
#include "hostile/Png.h"
#include "png_fixtures.h"

using fixtures::PngSpec;
using fixtures::TestImage;

namespace {

// Pairs a PNG colour type and bit depth with the bits per pixel the decoded bitmap should have.
// The colour type and depth are passed to fixtures::PatternPng, and the result is compared with
// GetBitsPerPixel.
struct DecodeCase {
    int colorType;
    int bitDepth;
    WORD expectedBpp;
};

// Labels a case in SCOPED_TRACE output. For example, {PNG_COLOR_TYPE_RGB, 16} gives
// "type2_depth16".
std::string CaseName(const DecodeCase& c) {
    return "type" + std::to_string(c.colorType) + "_depth" + std::to_string(c.bitDepth);
}

// 2-bit samples land in a 4 bpp bitmap, and 16-bit samples keep 8 bits. Alpha types keep the bpp
// of their colour part (8 or 24), so the alpha must live outside the pixel bits, which the
// HasAlpha check confirms.
const DecodeCase kDecodeCases[] = {
    {PNG_COLOR_TYPE_GRAY, 1, 1},        {PNG_COLOR_TYPE_GRAY, 2, 4},       {PNG_COLOR_TYPE_GRAY, 4, 4},
    {PNG_COLOR_TYPE_GRAY, 8, 8},        {PNG_COLOR_TYPE_GRAY, 16, 8},      {PNG_COLOR_TYPE_RGB, 8, 24},
    {PNG_COLOR_TYPE_RGB, 16, 24},       {PNG_COLOR_TYPE_PALETTE, 1, 1},    {PNG_COLOR_TYPE_PALETTE, 2, 4},
    {PNG_COLOR_TYPE_PALETTE, 4, 4},     {PNG_COLOR_TYPE_PALETTE, 8, 8},    {PNG_COLOR_TYPE_GRAY_ALPHA, 8, 8},
    {PNG_COLOR_TYPE_GRAY_ALPHA, 16, 8}, {PNG_COLOR_TYPE_RGB_ALPHA, 8, 24}, {PNG_COLOR_TYPE_RGB_ALPHA, 16, 24},
};

class PngTest : public ::testing::Test {
protected:
    std::string WritePng(const PngSpec& desc, const std::string& name = "image.png") {
        return dir.Write(name, fixtures::EncodePng(desc));
    }
    // The temporary path string lives until the end of the full expression, so its c_str stays
    // valid for the whole LoadFile call.
    bool Load(TestImage& image, const PngSpec& desc) { return image.LoadFile(WritePng(desc).c_str(), IMAGE_TYPE_PNG); }

    TempDir dir;
};

// Reduces a file sample to what the bitmap stores. A 16-bit sample keeps its high byte (0x0A33
// gives 0x0A). Other depths pass unchanged, so a 2-bit gray sample of 3 is compared as index 3,
// not as a scaled level.
BYTE High(const PngSpec& s, uint16_t v) { return BYTE(s.bitDepth == 16 ? v >> 8 : v); }

// Every pixel of the image against the file's samples: PNG row y is bitmap row height-1-y.
void ExpectPixels(const PngSpec& s, TestImage& image) {
    // Gray and gray-alpha lack the colour bit. Palette type 3 has it set, which is why the pixel
    // check below names palettes separately.
    const bool gray = !(s.colorType & PNG_COLOR_MASK_COLOR);
    const bool alpha = s.colorType & PNG_COLOR_MASK_ALPHA;
    for (png_uint_32 y = 0; y < s.height; ++y) {
        // Bitmap rows run bottom-up. With height 6, PNG row 0 is bitmap row 5.
        const long row = long(s.height - 1 - y);
        for (png_uint_32 x = 0; x < s.width; ++x) {
            SCOPED_TRACE("x " + std::to_string(x) + " y " + std::to_string(y));
            // For gray and palette files, sample channel 0 is the stored index itself.
            if (gray || s.colorType == PNG_COLOR_TYPE_PALETTE) {
                ASSERT_EQ(image.GetPixelIndex(x, row), High(s, fixtures::Sample(s, x, y, 0)));
            } else {
                const RGBQUAD c = image.GetPixelColor(x, row, false);
                ASSERT_EQ(c.rgbRed, High(s, fixtures::Sample(s, x, y, 0)));
                ASSERT_EQ(c.rgbGreen, High(s, fixtures::Sample(s, x, y, 1)));
                ASSERT_EQ(c.rgbBlue, High(s, fixtures::Sample(s, x, y, 2)));
            }
            if (alpha) {
                // The alpha sample follows the colour samples: channel 1 after gray, channel 3
                // after red, green and blue.
                ASSERT_EQ(image.GetAlpha(x, row), High(s, fixtures::Sample(s, x, y, gray ? 1 : 3)));
            }
        }
    }
}

void ExpectPalette(const PngSpec& s, TestImage& image) {
    if (s.colorType == PNG_COLOR_TYPE_PALETTE) {
        for (size_t i = 0; i < s.palette.size(); ++i) {
            const RGBQUAD e = image.GetPaletteEntry(BYTE(i));
            EXPECT_EQ(e.rgbRed, s.palette[i].red);
            EXPECT_EQ(e.rgbGreen, s.palette[i].green);
            EXPECT_EQ(e.rgbBlue, s.palette[i].blue);
        }
    } else if (s.colorType == PNG_COLOR_TYPE_GRAY && s.bitDepth == 2) {
        // 2-bit gray is widened to 4 bpp, yet only the first four entries hold levels, spaced 255
        // / 3 apart.
        const BYTE levels[] = {0, 85, 170, 255};
        for (BYTE i = 0; i < 4; ++i) EXPECT_EQ(image.GetPaletteEntry(i).rgbRed, levels[i]);
    } else if (!(s.colorType & PNG_COLOR_MASK_COLOR)) {
        // Any other gray palette spans 2^bpp entries evenly. At 8 bpp entry 1 is 255 / 255 = 1; at
        // 4 bpp it is 17; at 1 bpp it is 255. The last entry is always white.
        const DWORD entries = 1u << image.GetBitsPerPixel();
        EXPECT_EQ(image.GetPaletteEntry(BYTE(entries - 1)).rgbGreen, 255);
        EXPECT_EQ(image.GetPaletteEntry(1).rgbBlue, BYTE(255 / (entries - 1)));
    }
}

// Each case is decoded twice, once plain and once Adam7-interlaced. Codec option 0 is expected to
// read 1 only for the interlaced file.
TEST_F(PngTest, EveryColourTypeAndDepthMapsOntoTheBitmap) {
    for (const DecodeCase& c : kDecodeCases) {
        for (bool interlaced : {false, true}) {
            SCOPED_TRACE(CaseName(c) + (interlaced ? " interlaced" : ""));
            PngSpec desc = fixtures::PatternPng(c.colorType, c.bitDepth);
            desc.interlaced = interlaced;
            TestImage image;
            ASSERT_TRUE(Load(image, desc)) << image.GetLastErrorText();
            EXPECT_EQ(image.GetType(), IMAGE_TYPE_PNG);
            EXPECT_EQ(image.GetWidth(), desc.width);
            EXPECT_EQ(image.GetHeight(), desc.height);
            EXPECT_EQ(image.GetBitsPerPixel(), c.expectedBpp);
            EXPECT_EQ(image.HasAlpha(), bool(c.colorType & PNG_COLOR_MASK_ALPHA));
            EXPECT_EQ(image.GetCodecOption(0), interlaced ? 1u : 0u);
            ExpectPalette(desc, image);
            ExpectPixels(desc, image);
        }
    }
}

// Interlaced images narrower and shorter than an Adam7 block leave some passes empty.
TEST_F(PngTest, TinyInterlacedImagesDecode) {
    // Adam7 passes begin at fixed offsets in an 8 x 8 block. A 1 x 2 image has pixels only in pass
    // 1 (0, 0) and pass 7 (row 1), so the other five passes are empty. Height is size + 1 so that
    // width and height never match. Gray uses depth 2 to go through the 2-bit widening, and RGBA
    // uses depth 16 to go through the depth reduction.
    for (png_uint_32 size : {1u, 2u, 3u, 5u, 9u}) {
        for (int type : {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_RGB_ALPHA}) {
            SCOPED_TRACE("size " + std::to_string(size) + " type " + std::to_string(type));
            PngSpec desc = fixtures::PatternPng(type, type == PNG_COLOR_TYPE_GRAY ? 2 : 16, size, size + 1);
            desc.interlaced = true;
            TestImage image;
            ASSERT_TRUE(Load(image, desc)) << image.GetLastErrorText();
            ExpectPixels(desc, image);
        }
    }
}

// The working file as zint writes it: a plain RGB symbol, and the 1-bit palette form of zint 2.11.
TEST_F(PngTest, SymbolFilesLoadWithTheirDefaults) {
    // Neither file has pHYs or tRNS, so every value checked below is a default. The 1-bit palette
    // file has just two entries, white then black.
    PngSpec rgb = fixtures::PatternPng(PNG_COLOR_TYPE_RGB, 8, 21, 21);
    PngSpec palette = fixtures::PatternPng(PNG_COLOR_TYPE_PALETTE, 1, 21, 21);
    palette.palette = {png_color{255, 255, 255}, png_color{0, 0, 0}};
    for (const PngSpec* desc : {&rgb, &palette}) {
        TestImage image;
        ASSERT_TRUE(Load(image, *desc)) << image.GetLastErrorText();
        EXPECT_EQ(image.GetDpiX(), 96);
        EXPECT_EQ(image.GetDpiY(), 96);
        EXPECT_EQ(image.GetTransparentIndex(), -1);
        EXPECT_FALSE(image.info().PaletteAlphaEnabled);
        EXPECT_FALSE(image.HasAlpha());
        EXPECT_EQ(image.GetCodecOption(IMAGE_TYPE_PNG), 0u);
        ExpectPixels(*desc, image);
    }
}

// Each case either omits pHYs or gives pixels per unit. A metre unit is turned into dots per inch
// and rounded: 3780 * 0.0254 = 96.01 gives 96, and 11811 gives 299.9994, so 300. An unknown unit
// is taken as dots per inch unchanged, even at 0x7FFFFFFF.
TEST_F(PngTest, ResolutionComesFromPhys) {
    struct Case {
        bool hasPhys;
        int unit;
        png_uint_32 x, y;
        long dpiX, dpiY;
    };
    const Case cases[] = {
        {false, 0, 0, 0, 96, 96},
        {true, PNG_RESOLUTION_METER, 3780, 3780, 96, 96},
        {true, PNG_RESOLUTION_METER, 11811, 2835, 300, 72},
        {true, PNG_RESOLUTION_UNKNOWN, 72, 72, 72, 72},
        {true, PNG_RESOLUTION_METER, 1, 1, 96, 96},  // rounds to 0 dpi, which means the default
        {true, PNG_RESOLUTION_UNKNOWN, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + " x " + std::to_string(c.y) + " unit " + std::to_string(c.unit));
        PngSpec desc = fixtures::PatternPng(PNG_COLOR_TYPE_GRAY, 8, 3, 2);
        desc.hasPhys = c.hasPhys;
        desc.physUnit = c.unit;
        desc.physX = c.x;
        desc.physY = c.y;
        TestImage image;
        ASSERT_TRUE(Load(image, desc)) << image.GetLastErrorText();
        EXPECT_EQ(image.GetDpiX(), c.dpiX);
        EXPECT_EQ(image.GetDpiY(), c.dpiY);
    }
}

// Two entries are already a table of alphas, not a transparent index.
TEST_F(PngTest, PaletteTransparencyFillsTheReservedBytes) {
    // Both tables are checked, with two and three alphas for the first palette entries. Every
    // entry past the table, up to all 256, must read alpha 255. No transparent index is set.
    const std::vector<std::vector<png_byte>> tables = {{0, 128}, {0, 128, 200}};
    for (const std::vector<png_byte>& alphas : tables) {
        SCOPED_TRACE(alphas.size());
        PngSpec desc = fixtures::PatternPng(PNG_COLOR_TYPE_PALETTE, 8, 4, 4);
        desc.transAlpha = alphas;
        TestImage image;
        ASSERT_TRUE(Load(image, desc)) << image.GetLastErrorText();
        EXPECT_TRUE(image.info().PaletteAlphaEnabled);
        for (size_t i = 0; i < alphas.size(); ++i) EXPECT_EQ(image.GetPaletteEntry(BYTE(i)).rgbReserved, alphas[i]) << i;
        // ASSERT stops at the first wrong entry instead of reporting up to 256 failures.
        for (size_t i = alphas.size(); i < 256; ++i) ASSERT_EQ(image.GetPaletteEntry(BYTE(i)).rgbReserved, 255) << i;
        EXPECT_EQ(image.GetTransparentIndex(), -1);
    }
}

TEST_F(PngTest, SingleTransparencyEntryGivesTheTransparentIndex) {
    struct Case {
        const char* name;
        int colorType;
        int bitDepth;
        uint16_t gray;
        long expected;
    };
    // A palette tRNS of a single zero alpha becomes transparent index 0. A gray key becomes an
    // index equal to its level, and for 16-bit files that is the high byte.
    const Case cases[] = {
        {"palette, one tRNS alpha for entry 0", PNG_COLOR_TYPE_PALETTE, 4, 0, 0},
        {"8-bit gray level 7", PNG_COLOR_TYPE_GRAY, 8, 7, 7},
        {"16-bit gray keeps the high byte", PNG_COLOR_TYPE_GRAY, 16, 0x0A33, 0x0A},
        {"1-bit gray", PNG_COLOR_TYPE_GRAY, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PngSpec desc = fixtures::PatternPng(c.colorType, c.bitDepth, 5, 3);
        if (c.colorType == PNG_COLOR_TYPE_PALETTE) {
            desc.transAlpha = {0};
        } else {
            desc.hasTransColor = true;
            desc.transColor.gray = c.gray;
        }
        TestImage image;
        ASSERT_TRUE(Load(image, desc)) << image.GetLastErrorText();
        EXPECT_EQ(image.GetTransparentIndex(), c.expected);
        EXPECT_FALSE(image.info().PaletteAlphaEnabled);
    }
}

// The 16-bit key colour keeps only its high bytes, so both depths must yield the same 0x12, 0x56,
// 0x9A colour. Reserved is 0 and the transparent index 0.
TEST_F(PngTest, RgbTransparencyGivesTheTransparentColour) {
    for (int depth : {8, 16}) {
        SCOPED_TRACE(depth);
        PngSpec desc = fixtures::PatternPng(PNG_COLOR_TYPE_RGB, depth, 4, 4);
        desc.hasTransColor = true;
        desc.transColor.red = depth == 16 ? 0x1234 : 0x12;
        desc.transColor.green = depth == 16 ? 0x5678 : 0x56;
        desc.transColor.blue = depth == 16 ? 0x9ABC : 0x9A;
        TestImage image;
        ASSERT_TRUE(Load(image, desc)) << image.GetLastErrorText();
        const RGBQUAD c = image.GetTransparentColor();
        EXPECT_EQ(c.rgbRed, 0x12);
        EXPECT_EQ(c.rgbGreen, 0x56);
        EXPECT_EQ(c.rgbBlue, 0x9A);
        EXPECT_EQ(c.rgbReserved, 0);
        EXPECT_EQ(image.GetTransparentIndex(), 0);
    }
}

// With cancel code -1, LoadFile reads only the header. It succeeds without creating a bitmap,
// fills in width, height and type, and leaves the earlier error text in place.
TEST_F(PngTest, DimensionOnlyRequestCreatesNoBitmap) {
    const std::string path = WritePng(fixtures::PatternPng(PNG_COLOR_TYPE_RGB, 8, 40, 30));
    TestImage image;
    image.SetErrorText("before");
    image.SetCancelCode(-1);
    ASSERT_TRUE(image.LoadFile(path.c_str(), IMAGE_TYPE_PNG));
    EXPECT_FALSE(image.IsValid());
    EXPECT_EQ(image.GetWidth(), 40u);
    EXPECT_EQ(image.GetHeight(), 30u);
    EXPECT_EQ(image.GetType(), IMAGE_TYPE_PNG);
    EXPECT_STREQ(image.GetLastErrorText(), "before");
}

// The image's type before the call says nothing about this file.
TEST_F(PngTest, DimensionOnlyRequestOnABrokenFileFails) {
    // 64 bytes of 'x' have no PNG signature. The test checks through LoadFile, and separately
    // through a bare decoder, that a dimension-only request still fails.
    const std::string path = dir.Write("broken.png", std::vector<unsigned char>(64, 'x'));
    TestImage image(IMAGE_TYPE_PNG);
    image.SetCancelCode(-1);
    EXPECT_FALSE(image.LoadFile(path.c_str(), IMAGE_TYPE_PNG));
    FILE* fp = fopen(path.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    RasterIOFile file(fp);
    RasterImagePNG decoder;
    decoder.SetCancelCode(-1);
    EXPECT_FALSE(decoder.Decode(&file));
    fclose(fp);
}

// A cancel code of 1 set before Decode makes the decode fail with empty error text, unlike the
// damaged-file failures.
TEST_F(PngTest, CancelledDecodeFailsWithoutText) {
    const std::string path = WritePng(fixtures::PatternPng(PNG_COLOR_TYPE_RGB, 8, 40, 30));
    FILE* fp = fopen(path.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    RasterIOFile file(fp);
    RasterImagePNG decoder;
    decoder.SetCancelCode(1);
    EXPECT_FALSE(decoder.Decode(&file));
    EXPECT_STREQ(decoder.GetLastErrorText(), "");
    fclose(fp);
}

// Sets the decoder's cancel code once libpng starts on the image data, as another thread could.
class CancellingFile : public RasterIOFile {
public:
    // at is a byte offset in the file. Any Read that starts at or past it sets cancel code 1 on
    // the target. The read still goes through, so libpng receives its data and the cancel is seen
    // only when the decoder next checks.
    CancellingFile(FILE* fp, long dataStart, RasterImage& target) : RasterIOFile(fp), at(dataStart), image(target) {}
    size_t Read(void* buffer, size_t size, size_t count) override {
        if (Tell() >= at) image.SetCancelCode(1);
        return RasterIOFile::Read(buffer, size, count);
    }

private:
    long at;
    RasterImage& image;
};

// Lets the test seed the error text through SetLastErrorText, so it can show that a cancelled
// decode leaves that text alone.
struct PngDecoder : RasterImagePNG {
    void SetErrorText(const char* text) { SetLastErrorText(text); }
};

// The first row is read, the decode stops before the second, on every road a row takes.
TEST_F(PngTest, CancelWhileReadingRowsStopsAtTheNextRow) {
    // 8-bit gray, 16-bit RGB and 8-bit RGBA each take a different route from file row to bitmap
    // row. 9 x 6 pixels give several rows to stop between.
    for (int type : {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA}) {
        SCOPED_TRACE(type);
        const PngSpec desc = fixtures::PatternPng(type, type == PNG_COLOR_TYPE_RGB ? 16 : 8, 9, 6);
        const std::vector<unsigned char> bytes = fixtures::EncodePng(desc);
        const std::string path = dir.Write("cancel.png", bytes);
        FILE* fp = fopen(path.c_str(), "rb");
        ASSERT_NE(fp, nullptr);
        PngDecoder decoder;
        decoder.SetErrorText("before");
        // ChunkStart points at the IDAT length field, and + 8 skips the length and type. The
        // cancel therefore trips once libpng reads compressed image data, not while it reads the
        // header.
        CancellingFile file(fp, long(fixtures::ChunkStart(bytes, "IDAT") + 8), decoder);
        EXPECT_FALSE(decoder.Decode(&file));
        fclose(fp);
        EXPECT_STREQ(decoder.GetLastErrorText(), "before");
        ASSERT_TRUE(decoder.IsValid());
        // PNG row 0 lands in the top bitmap row, height - 1. Passing true to GetPixelColor makes
        // rgbReserved carry the 8-bit alpha, which is compared raw.
        const long top = long(desc.height) - 1;
        for (png_uint_32 x = 0; x < desc.width; ++x) {
            const RGBQUAD c = decoder.GetPixelColor(long(x), top, true);
            EXPECT_EQ(c.rgbRed, High(desc, fixtures::Sample(desc, x, 0, 0))) << x;
            if (type == PNG_COLOR_TYPE_RGB_ALPHA) {
                EXPECT_EQ(c.rgbReserved, fixtures::Sample(desc, x, 0, 3)) << x;
            }
        }
        // Created cleared, and left so.
        const BYTE* second = decoder.GetPixelData(DWORD(top - 1));
        // Every byte of the second row must still be zero: the count of zero bytes equals the row
        // stride.
        EXPECT_EQ(std::count(second, second + decoder.GetRowStride(), 0), long(decoder.GetRowStride()));
    }
}

// Damaged files: each fails with its text and the process goes on.
TEST_F(PngTest, DamagedFilesFailWithTheirReason) {
    const std::vector<unsigned char> good = fixtures::EncodePng(fixtures::PatternPng(PNG_COLOR_TYPE_RGB, 8, 64, 64));
    // ChunkEnd is the offset just past IDAT's CRC. The corruption loop below stops 4 bytes short
    // of it, leaving the CRC bytes for FixChunkCrc to rewrite.
    const size_t idatEnd = fixtures::ChunkEnd(good, "IDAT");
    ASSERT_GT(idatEnd, 0u);

    // Dropping the last 40 bytes cuts into the compressed data itself. noIend keeps all of IDAT
    // but stops before IEND.
    std::vector<unsigned char> cutInData(good.begin(), good.begin() + idatEnd - 40);
    std::vector<unsigned char> noIend(good.begin(), good.begin() + idatEnd);
    std::vector<unsigned char> badSignature = good;
    badSignature[1] = 'Q';
    std::vector<unsigned char> badCrc = good;
    // 8 signature bytes, 4 length, 4 type and 13 data put IHDR's CRC at offsets 29 to 32.
    badCrc[29] ^= 0xFF;  // IHDR's CRC
    std::vector<unsigned char> colorType1 = good;
    // Colour type is the tenth IHDR data byte, after width (4), height (4) and depth (1). Value 1
    // is not a PNG colour type. Recomputing the CRC lets the header reach the type check.
    colorType1[8 + 8 + 9] = 1;  // IHDR colour type
    fixtures::FixChunkCrc(colorType1, 8);
    std::vector<unsigned char> huge = good;  // 1000000 x 1000000 pixels, within libpng's limits
    // Offsets 16 and 20 hold width and height as big-endian 32-bit values. 0x000F4240 is 1000000.
    for (size_t at : {16u, 20u}) {
        const unsigned char million[] = {0x00, 0x0F, 0x42, 0x40};
        std::copy(million, million + 4, huge.begin() + at);
    }
    fixtures::FixChunkCrc(huge, 8);
    std::vector<unsigned char> corruptData = good;  // valid CRC over damaged compressed data
    const size_t idatStart = fixtures::ChunkStart(good, "IDAT");
    // Skipping 10 bytes leaves the chunk's length, type and the 2-byte zlib header intact. Every
    // later data byte is flipped, so the stream fails while inflating, not at the zlib header or
    // the CRC.
    for (size_t i = idatStart + 10; i < idatEnd - 4; ++i) corruptData[i] ^= 0x5A;
    fixtures::FixChunkCrc(corruptData, idatStart);

    struct Case {
        const char* name;
        const std::vector<unsigned char>* bytes;
        const char* text;  // null: libpng's own message, not checked word for word
    };
    const Case cases[] = {
        {"cut inside the image data", &cutInData, "Read Error"},
        {"ends after the image data", &noIend, "Read Error"},
        {"wrong signature", &badSignature, nullptr},
        {"bad header CRC", &badCrc, nullptr},
        {"colour type 1", &colorType1, nullptr},
        {"too large for memory", &huge, "RASTERIMAGE_MAX_MEMORY exceeded"},
        {"damaged compressed data", &corruptData, nullptr},
        {"empty file", nullptr, "Read Error"},
    };
    const std::vector<unsigned char> empty;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Write("damaged.png", c.bytes ? *c.bytes : empty);
        // A 16 x 16 8-bit BMP with one marked pixel shows that a failed load keeps the previous
        // bitmap and type.
        TestImage image(16, 16, 8, IMAGE_TYPE_BMP);
        image.SetPixelIndex(3, 4, 99);
        EXPECT_FALSE(image.LoadFile(path.c_str(), IMAGE_TYPE_PNG));
        if (c.text) {
            EXPECT_STREQ(image.GetLastErrorText(), c.text);
        } else {
            EXPECT_STRNE(image.GetLastErrorText(), "");
            EXPECT_STRNE(image.GetLastErrorText(), "Decode: Unknown or wrong format");
        }
        // The previous bitmap stays.
        EXPECT_EQ(image.GetWidth(), 16u);
        EXPECT_EQ(image.GetType(), IMAGE_TYPE_BMP);
        EXPECT_EQ(image.GetPixelIndex(3, 4), 99);
    }
}

// libpng's warnings (an ancillary chunk whose checksum is wrong is dropped with one) neither
// stop the decode nor reach stderr.
TEST_F(PngTest, WarningsStopNothingAndPrintNothing) {
    std::vector<unsigned char> png = fixtures::EncodePng(fixtures::PatternPng(PNG_COLOR_TYPE_RGB, 8));
    const size_t afterHeader = fixtures::ChunkEnd(png, "IHDR");
    // gAMA 1/2.2 with a checksum that is off by one.
    const unsigned char gama[] = {0, 0, 0, 4, 'g', 'A', 'M', 'A', 0, 0, 0xB1, 0x8F, 0, 0, 0, 0};
    png.insert(png.begin() + afterHeader, gama, gama + sizeof gama);
    fixtures::FixChunkCrc(png, afterHeader);
    // The last CRC byte is at offset 15 of the chunk. Flipping its low bit after the CRC fix makes
    // libpng drop gAMA with a warning.
    png[afterHeader + 15] ^= 1;
    const std::string path = dir.Write("warns.png", png);

    TestImage image;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(image.LoadFile(path.c_str(), IMAGE_TYPE_PNG)) << image.GetLastErrorText();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // 13 is the width PatternPng gives when no size is passed.
    EXPECT_EQ(image.GetWidth(), 13u);
}

// The buffer is filled with 'x' first so that a missing terminator would show. The callback writes
// into the error pointer passed to png_create_read_struct. png_error jumps back to setjmp, after
// which the text must be the first 255 characters of the 300-character message.
TEST(PngCallbacks, ErrorCallbackKeepsAtMost255Characters) {
    char text[RASTERIMAGE_ERROR_TEXT_SIZE];
    std::memset(text, 'x', sizeof text);
    const std::string message(300, 'm');
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, text, RasterImagePNG::ErrorCallback, nullptr);
    ASSERT_NE(png, nullptr);
    if (setjmp(png_jmpbuf(png)) == 0) png_error(png, message.c_str());
    png_destroy_read_struct(&png, nullptr, nullptr);
    EXPECT_EQ(std::string(text), message.substr(0, 255));
}

// With no io pointer set, the read callback must raise "Read Error" through the error callback. It
// is called directly under setjmp, because that error jumps out.
TEST(PngCallbacks, ReadCallbackWithoutFileRaisesReadError) {
    char text[RASTERIMAGE_ERROR_TEXT_SIZE] = "";
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, text, RasterImagePNG::ErrorCallback, nullptr);
    ASSERT_NE(png, nullptr);
    png_set_read_fn(png, nullptr, RasterImagePNG::ReadCallback);
    png_byte data[4];
    if (setjmp(png_jmpbuf(png)) == 0) RasterImagePNG::ReadCallback(png, data, sizeof data);
    png_destroy_read_struct(&png, nullptr, nullptr);
    EXPECT_STREQ(text, "Read Error");
}

// libpng would keep each compressed text chunk inflated: 40 of them, 300 MB, would leave no room
// within 256 MB for the picture's own 25 MB. (Under the sanitizers the child runs without a limit.)
TEST(PngText, TextChunksTakeNoMemory) {
    // Each file has 40 chunks of the given compressed text type. rlim_t(256) << 20 is 268435456
    // bytes, the limit for the decoding child process, which must finish and load the image.
    for (const char* type : {"zTXt", "iTXt"}) {
        SCOPED_TRACE(type);
        const HostileCase c{type, IMAGE_TYPE_PNG, hostile::PngWithTextChunks(type, 40, 4096, 2048)};
        const HostileOutcome outcome = DecodeInChild(c, rlim_t(256) << 20);
        ASSERT_TRUE(outcome.finished);
        EXPECT_TRUE(outcome.loaded) << outcome.errorText;
    }
}

// Six 2-bit pixels fill 2 bytes. The row is created at 4 bpp so it has room for the 3 widened
// bytes. Each 2-bit value becomes one nibble: 0b00011011 gives 0x01 0x23, and the first two pairs
// of 0b11100000 give 0x32, while its last two pairs are padding and are ignored.
TEST(PngExpand, TwoBitPixelsWidenInPlace) {
    RasterImagePNG image;
    image.Create(6, 1, 4, IMAGE_TYPE_PNG);
    BYTE* row = image.GetPixelData(0);
    row[0] = 0b00011011;  // 0 1 2 3
    row[1] = 0b11100000;  // 3 2
    image.Expand2BitTo4Bit(row);
    EXPECT_EQ(row[0], 0x01);
    EXPECT_EQ(row[1], 0x23);
    EXPECT_EQ(row[2], 0x32);
}

}  // namespace
