// The WBMP decoder, over files laid out field by field.
#include <gtest/gtest.h>

#include <string>

#include "RasterImageWBMP.h"
#include "byte_fixtures.h"

using fixtures::Bytes;
using fixtures::DecodeBytes;
using fixtures::Open;

namespace {

// Type 0, fixed header 0, then the width and height as the given multi-byte integers.
Bytes WbmpHeader(std::initializer_list<int> width, std::initializer_list<int> height) {
    // The width and height go in as raw bytes, so callers pass them already encoded seven bits a
    // byte: {0x81, 0x48} is 1 x 128 + 0x48 = 200, and {0x0A} is 10.
    Bytes b;
    b.u8(0)          // type
        .u8(0)       // fixed header
        .raw(width)  // width, 7 bits a byte, most significant first
        .raw(height);
    return b;
}

// One decode expectation. The pixels are palette indices, one per pixel in row order, and are
// compared with what fixtures::PixelsTopDown reads back.
struct DecodeCase {
    const char* name;
    Bytes file;
    DWORD width, height;
    std::vector<uint32_t> pixels;  // top row first
};

// 64 x 3: rows of 8 bytes, as long as the bitmap's own rows; byte i of the file's rows is
// 0x80 >> (i % 8) | i / 8, and more bytes follow that a row read too long would take.
DecodeCase RowsAsLongAsTheBitmapRows() {
    // 64 pixels at one bit each make 8 bytes a row, so the three rows take 24 bytes after the
    // header.
    Bytes file = WbmpHeader({0x40}, {0x03});
    std::vector<uint32_t> pixels;
    for (int i = 0; i < 24; ++i) {
        // The high bit moves one place right with each byte of a row, and the low bits carry the
        // row number: byte 9 is (0x80 >> 1) | 1 = 0x41.
        const int byte = (0x80 >> (i % 8)) | (i / 8);
        file.u8(byte);
        // The bits expand most significant first, matching the order in which bit 7 is the
        // leftmost pixel.
        for (int bit = 7; bit >= 0; --bit) pixels.push_back((byte >> bit) & 1);
    }
    // Sixteen 0xFF bytes follow the last row, so any of them read into a pixel would turn an
    // expected 0 into a 1.
    file.fill(16, 0xFF);
    return {"64 x 3: rows exactly as long as the bitmap's", file, 64, 3, pixels};
}

std::vector<DecodeCase> DecodeCases() {
    // A width of 200 makes a 25-byte row. Pixel 0 is bit 7 of the first byte (0x80) and pixel 199
    // is bit 0 of the 25th byte (0x01), with 23 zero bytes between them.
    std::vector<uint32_t> wide(200, 0);
    wide[0] = wide[199] = 1;
    return {
        RowsAsLongAsTheBitmapRows(),
        {"10 x 5: two bytes a row, bit 7 leftmost, 1 white",
         WbmpHeader({0x0A}, {0x05}).raw({0xC0, 0x40, 0x00, 0x00, 0xFF, 0xC0, 0x00, 0x00, 0x80, 0x00}), 10, 5,
         {1, 1, 0, 0, 0, 0, 0, 0, 0, 1,  //
          0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
          1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  //
          0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
          1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"width 200 as 0x81 0x48", WbmpHeader({0x81, 0x48}, {0x01}).raw({0x80}).fill(23, 0).raw({0x01}), 200, 1,
         wide},
        {"ends right after the height: rows as Create left them", WbmpHeader({0x03}, {0x02}), 3, 2,
         {0, 0, 0, 0, 0, 0}},
        {"rows cut short", WbmpHeader({0x03}, {0x02}).raw({0xA0}), 3, 2, {1, 0, 1, 0, 0, 0}},
    };
}

// Every case must decode at one bit a pixel, with index 0 black and index 1 white, whatever its
// size.
TEST(WbmpDecode, RowsLandTopDownWithABlackAndWhitePalette) {
    for (const DecodeCase& c : DecodeCases()) {
        SCOPED_TRACE(c.name);
        RasterImageWBMP image;
        ASSERT_TRUE(DecodeBytes(image, c.file)) << image.GetLastErrorText();
        EXPECT_EQ(image.GetType(), IMAGE_TYPE_WBMP);
        EXPECT_EQ(image.GetBitsPerPixel(), 1);
        EXPECT_EQ(image.GetWidth(), c.width);
        EXPECT_EQ(image.GetHeight(), c.height);
        EXPECT_EQ(fixtures::PixelsTopDown(image), c.pixels);
        EXPECT_EQ(fixtures::Rgb(image.GetPaletteEntry(0)), 0x000000u);
        EXPECT_EQ(fixtures::Rgb(image.GetPaletteEntry(1)), 0xFFFFFFu);
    }
}

// A 9-pixel row is 2 bytes in the file; the bitmap row's other 2 bytes are not written.
TEST(WbmpDecode, NinePixelRowsReadTwoBytes) {
    RasterImageWBMP image;
    // 9 pixels round up to 2 bytes a file row, while the bitmap's row stride is 4, so bytes 2 and
    // 3 of each bitmap row stay zero.
    ASSERT_TRUE(DecodeBytes(image, WbmpHeader({0x09}, {0x02}).raw({0xFF, 0xFF, 0x00, 0x80})));
    ASSERT_EQ(image.GetRowStride(), 4u);
    // Row 1 of 2 holds the file's first row, so bitmap rows are counted from the bottom.
    const BYTE* top = image.GetPixelData(1);
    EXPECT_EQ(std::vector<BYTE>(top, top + 4), (std::vector<BYTE>{0xFF, 0xFF, 0, 0}));
    const BYTE* bottom = image.GetPixelData(0);
    EXPECT_EQ(std::vector<BYTE>(bottom, bottom + 4), (std::vector<BYTE>{0x00, 0x80, 0, 0}));
}

TEST(WbmpDecode, DimensionOnlyAnswersTheSize) {
    Open<RasterImageWBMP> image;
    image.SetErrorText("before");
    // A cancel code of -1 asks for the size only: the decode succeeds without valid pixels and
    // keeps the error text that was set beforehand.
    image.SetCancelCode(-1);
    // 0x81 0x48 decodes to 200 and 0x05 to 5.
    ASSERT_TRUE(DecodeBytes(image, WbmpHeader({0x81, 0x48}, {0x05})));
    EXPECT_FALSE(image.IsValid());
    EXPECT_EQ(image.GetWidth(), 200u);
    EXPECT_EQ(image.GetHeight(), 5u);
    EXPECT_EQ(image.GetType(), IMAGE_TYPE_WBMP);
    EXPECT_STREQ(image.GetLastErrorText(), "before");

    // The header checks come first, also when the image already says WBMP.
    RasterImageWBMP typeOne;
    typeOne.SetCancelCode(-1);
    // with(0, 1) turns the type byte into 1. The decode fails on it even in size-only mode.
    EXPECT_FALSE(DecodeBytes(typeOne, WbmpHeader({0x0A}, {0x05}).with(0, 1).raw({0, 0})));
    EXPECT_STREQ(typeOne.GetLastErrorText(), "Unsupported WBMP type");
}

TEST(WbmpDecode, DamagedFilesFailWithTheirReason) {
    struct Case {
        const char* name;
        Bytes file;
        const char* text;
    };
    // 0x85 carries the continuation bit, so that height never ends. 0x88 0x80 0x80 0x80 0x00 is 8
    // x 128^4 = 2^31, 0x87 0xFF 0xFF 0xFF 0x7F is 2^31 - 1, and 0x84 0x80 0x00 is 4 x 128^2 =
    // 65536.
    const Case cases[] = {
        {"empty file", Bytes(), "Not a WBMP"},
        {"ends inside the header integers", Bytes{0x00, 0x00, 0x0A}, "Not a WBMP"},
        {"height's last byte missing", Bytes{0x00, 0x00, 0x0A, 0x85}, "Not a WBMP"},
        {"type 1", WbmpHeader({0x0A}, {0x05}).with(0, 1).fill(10, 0), "Unsupported WBMP type"},
        {"width 0", WbmpHeader({0x00}, {0x05}).fill(10, 0), "Corrupted WBMP"},
        {"height 0", WbmpHeader({0x05}, {0x00}).fill(10, 0), "Corrupted WBMP"},
        {"width 2^31, negative as a signed width", WbmpHeader({0x88, 0x80, 0x80, 0x80, 0x00}, {0x01}).fill(10, 0),
         "Corrupted WBMP"},
        {"(2^31 - 1) x 2: more than memory allows", WbmpHeader({0x87, 0xFF, 0xFF, 0xFF, 0x7F}, {0x02}).fill(10, 0),
         "WBMP Create failed"},
        {"65536 x 65536", WbmpHeader({0x84, 0x80, 0x00}, {0x84, 0x80, 0x00}).fill(10, 0), "WBMP Create failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RasterImageWBMP decoder;
        // Each damaged file fails, and the error text names its own reason.
        EXPECT_FALSE(DecodeBytes(decoder, c.file));
        EXPECT_STREQ(decoder.GetLastErrorText(), c.text);
        fixtures::ExpectDispatchFailureKeepsBitmap(c.file, IMAGE_TYPE_WBMP, c.text);
    }
}

TEST(WbmpDecode, DetectionFindsAWbmpFile) {
    RasterImage image(IMAGE_TYPE_UNKNOWN);
    // The type starts unknown, so the WBMP reader must be chosen from the bytes. An 8 x 1 image
    // with the byte 0x0F sets pixels 4 to 7.
    ASSERT_TRUE(fixtures::DispatchBytes(image, WbmpHeader({0x08}, {0x01}).raw({0x0F}), IMAGE_TYPE_UNKNOWN))
        << image.GetLastErrorText();
    EXPECT_EQ(image.GetType(), IMAGE_TYPE_WBMP);
    // Pixel 7 is bit 0 of 0x0F, which is set, so its index is 1.
    EXPECT_EQ(image.GetPixelIndex(7, 0), 1);
}

TEST(WbmpMultiByteInt, SevenBitsAByte) {
    struct Case {
        Bytes bytes;
        bool ok;
        DWORD value;
    };
    // 0xFF 0x7F is 127 x 128 + 127 = 0x3FFF. A lone 0x81 promises another byte that never comes,
    // and the value keeps the bits read so far.
    const Case cases[] = {
        {Bytes{0x05}, true, 5},
        {Bytes{0x81, 0x48}, true, 200},
        {Bytes{0xFF, 0x7F}, true, 0x3FFF},
        {Bytes{0x81}, false, 1},  // the end before the last byte: the bits so far
        {Bytes(), false, 0},
    };
    for (const Case& c : cases) {
        FILE* fp = std::tmpfile();
        ASSERT_NE(fp, nullptr);
        // The empty case writes nothing, so the temporary file stays empty.
        if (!c.bytes.empty()) std::fwrite(c.bytes.data(), 1, c.bytes.size(), fp);
        std::rewind(fp);
        RasterIOFile file(fp);
        // 77 works as a sentinel: every case, failures included, must overwrite it, and the empty
        // input leaves 0.
        DWORD value = 77;
        EXPECT_EQ(RasterImageWBMP::ReadMultiByteInt(&file, &value), c.ok);
        EXPECT_EQ(value, c.value);
        std::fclose(fp);
    }
}

}  // namespace
