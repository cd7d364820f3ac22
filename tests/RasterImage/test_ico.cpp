// The ICO decoder, over icons and cursors laid out field by field, PNG entries written by libpng.
#include <gtest/gtest.h>

#include <string>

#include "RasterImageICO.h"
#include "byte_fixtures.h"
#include "hostile/Other.h"
#include "png_fixtures.h"

using fixtures::Bytes;
using fixtures::DecodeBytes;
using fixtures::Open;

namespace {

struct Entry {
    int width;   // the directory's bytes: 0 x 0 was the PNG mark
    int height;
    Bytes data;
    long offsetShift = 0;  // added to the offset the directory would give
};

// Directory header, one 16-byte entry per image, then the data in order.
Bytes IconFile(const std::vector<Entry>& entries, int type = 1) {
    Bytes b;
    b.le16(0)                   // reserved
        .le16(type)             // 1 icon, 2 cursor
        .le16(entries.size());  // entries
    uint32_t offset = 6 + 16 * uint32_t(entries.size());
    for (const Entry& e : entries) {
        b.u8(e.width)
            .u8(e.height)
            .u8(0)       // colour count
            .u8(0)       // reserved
            .le16(1)     // planes or hot spot x
            .le16(32)    // bit count or hot spot y
            .le32(uint32_t(e.data.size()))
            .le32(uint32_t(offset + e.offsetShift));
        offset += uint32_t(e.data.size());
    }
    for (const Entry& e : entries) b.append(e.data);
    return b;
}

// BITMAPINFOHEADER of an icon image: its height counts the colour bitmap and the mask.
Bytes InfoHeader(int width, int height, int bits, uint32_t clrUsed = 0) {
    Bytes b;
    b.le32(40)               // biSize
        .le32(width)         // biWidth
        .le32(2 * height)    // biHeight: colours and mask
        .le16(1)             // biPlanes
        .le16(bits)          // biBitCount
        .le32(0)             // biCompression
        .le32(0)             // biSizeImage
        .le32(0)             // biXPelsPerMeter
        .le32(0)             // biYPelsPerMeter
        .le32(clrUsed)       // biClrUsed
        .le32(0);            // biClrImportant
    return b;
}

// Entry i: blue i, green 255 - i, red 3 i, fourth byte 0.
Bytes Palette(int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) b.raw({i, 255 - i, (3 * i) & 0xFF, 0});
    return b;
}
uint32_t PaletteRgb(int i) { return uint32_t((3 * i) & 0xFF) << 16 | uint32_t(255 - i) << 8 | uint32_t(i); }

// Mask rows, bottom row first, each padded to 4 bytes.
Bytes Mask(std::initializer_list<int> rowBits, int width) {
    Bytes b;
    const size_t rowBytes = size_t((width + 31) / 32 * 4);
    for (int bits : rowBits) {
        Bytes row;
        row.fill(rowBytes, 0);
        row[0] = (unsigned char)(bits >> 8);
        if (rowBytes > 1) row[1] = (unsigned char)bits;
        b.append(row);
    }
    return b;
}

std::vector<unsigned char> Png(int width, int height) {
    return fixtures::EncodePng(fixtures::PatternPng(PNG_COLOR_TYPE_RGB_ALPHA, 8, png_uint_32(width), png_uint_32(height)));
}

// 16 x 16, 4 bits: pixel index x mod 15 (index 15 unused); the mask covers column 0.
Bytes FourBitIcon() {
    Bytes pixels;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; x += 2) pixels.u8((x % 15) << 4 | ((x + 1) % 15));
    Bytes mask;
    for (int y = 0; y < 16; ++y) mask.raw({0x80, 0, 0, 0});
    return InfoHeader(16, 16, 4).append(Palette(16)).append(pixels).append(mask);
}

// 24 bits, 2 x 2, rows bottom first: (1,2,3) (4,5,6) / (7,8,9) (1,2,3), each row padded to 8 bytes.
Bytes TwentyFourBit(Bytes mask) {
    return InfoHeader(2, 2, 24).raw({1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 1, 2, 3, 0, 0}).append(mask);
}

// 32 bits, 3 x 1: black alpha 200, black masked, red alpha 128.
Bytes ThirtyTwoBit() {
    return InfoHeader(3, 1, 32).raw({0, 0, 0, 200, 0, 0, 0, 255, 0, 0, 255, 128}).append(Mask({0x4000}, 3));
}

class IcoTest : public ::testing::Test {
protected:
    bool Decode(Open<RasterImageICO>& image, const Bytes& file, LONG frame = 0) {
        image.info().FrameIndex = frame;
        return DecodeBytes(image, file);
    }
};

TEST_F(IcoTest, FourBitIconGetsTheIndexNoPixelUses) {
    Open<RasterImageICO> image;
    ASSERT_TRUE(Decode(image, IconFile({{16, 16, FourBitIcon()}})));
    EXPECT_EQ(image.GetType(), IMAGE_TYPE_ICO);
    EXPECT_EQ(image.GetBitsPerPixel(), 4);
    EXPECT_EQ(image.GetWidth(), 16u);
    EXPECT_EQ(image.GetTransparentIndex(), 15);
    EXPECT_FALSE(image.HasAlpha());
    for (long y = 0; y < 16; ++y) {
        EXPECT_EQ(image.GetPixelIndex(0, y), 15) << y;
        EXPECT_EQ(image.GetPixelIndex(3, y), 3) << y;
    }
    EXPECT_EQ(fixtures::Rgb(image.GetPaletteEntry(7)), PaletteRgb(7));
}

// Masked pixels of one colour: that colour is transparent; of several: an alpha channel.
TEST_F(IcoTest, TwentyFourBitMasks) {
    {
        SCOPED_TRACE("one colour under the mask");
        Open<RasterImageICO> image;
        // Masked: bottom-left (1,2,3) and top-right (1,2,3).
        ASSERT_TRUE(Decode(image, IconFile({{2, 2, TwentyFourBit(Mask({0x8000, 0x4000}, 2))}})));
        EXPECT_EQ(image.GetBitsPerPixel(), 24);
        EXPECT_EQ(fixtures::PixelsTopDown(image), (std::vector<uint32_t>{0x090807, 0x030201, 0x030201, 0x060504}));
        EXPECT_EQ(fixtures::Rgb(image.GetTransparentColor()), 0x030201u);
        EXPECT_EQ(image.GetTransparentIndex(), 0);
        EXPECT_FALSE(image.HasAlpha());
    }
    {
        SCOPED_TRACE("two colours under the mask");
        Open<RasterImageICO> image;
        ASSERT_TRUE(Decode(image, IconFile({{2, 2, TwentyFourBit(Mask({0xC000, 0x0000}, 2))}})));
        ASSERT_TRUE(image.HasAlpha());
        EXPECT_EQ(fixtures::AlphaTopDown(image), (std::vector<uint32_t>{255, 255, 0, 0}));
        EXPECT_EQ(image.GetTransparentIndex(), -1);
    }
    {
        SCOPED_TRACE("two colours under the mask that differ only in red");
        Open<RasterImageICO> image;
        // Bottom row: blue 1, green 2 and red 3 or 9.
        const Bytes data = InfoHeader(2, 2, 24).raw({1, 2, 3, 1, 2, 9, 0, 0, 7, 8, 9, 4, 5, 6, 0, 0});
        ASSERT_TRUE(Decode(image, IconFile({{2, 2, Bytes(data).append(Mask({0xC000, 0x0000}, 2))}})));
        ASSERT_TRUE(image.HasAlpha());
        EXPECT_EQ(fixtures::AlphaTopDown(image), (std::vector<uint32_t>{255, 255, 0, 0}));
        EXPECT_EQ(image.GetTransparentIndex(), -1);
    }
    {
        SCOPED_TRACE("nothing under the mask: fully opaque, no transparent colour");
        Open<RasterImageICO> image;
        ASSERT_TRUE(Decode(image, IconFile({{2, 2, TwentyFourBit(Mask({0, 0}, 2))}})));
        EXPECT_FALSE(image.HasAlpha());
        EXPECT_EQ(image.GetTransparentIndex(), -1);
    }
    {
        SCOPED_TRACE("every mask byte 0xFF: inverted colours, transparent index 0");
        Open<RasterImageICO> image;
        Bytes mask;
        mask.fill(8, 0xFF);
        ASSERT_TRUE(Decode(image, IconFile({{2, 2, TwentyFourBit(mask)}})));
        EXPECT_EQ(fixtures::PixelsTopDown(image), (std::vector<uint32_t>{0xF6F7F8, 0xFCFDFE, 0xFCFDFE, 0xF9FAFB}));
        EXPECT_EQ(image.GetTransparentIndex(), 0);
        EXPECT_FALSE(image.HasAlpha());
    }
}

// A transparent border: the mask's first row is all 0xFF bytes, but not the whole mask. The
// border's colour becomes the transparent one; nothing is inverted.
TEST_F(IcoTest, MaskThatStartsWithFullRowsIsNoInversion) {
    constexpr int kWidth = 32;
    Bytes data = InfoHeader(kWidth, 3, 24);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const bool border = y != 1 || x == 0 || x == kWidth - 1;
            if (border)
                data.raw({255, 0, 255});  // magenta
            else
                data.raw({x, 100, 200});
        }
    data.raw({0xFF, 0xFF, 0xFF, 0xFF}).raw({0x80, 0x00, 0x00, 0x01}).raw({0xFF, 0xFF, 0xFF, 0xFF});  // mask rows
    Open<RasterImageICO> image;
    ASSERT_TRUE(Decode(image, IconFile({{kWidth, 3, data}})));
    EXPECT_EQ(fixtures::Rgb(image.GetTransparentColor()), 0xFF00FFu);
    EXPECT_EQ(image.GetTransparentIndex(), 0);
    EXPECT_FALSE(image.HasAlpha());
    EXPECT_EQ(fixtures::Rgb(image.GetPixelColor(5, 1, false)), 0xC86405u);
    EXPECT_EQ(fixtures::Rgb(image.GetPixelColor(0, 0, false)), 0xFF00FFu);
}

// The file's alpha stays, 0 where the mask is set: no colour key from the masked black pixel.
TEST_F(IcoTest, ThirtyTwoBitEntriesKeepTheirAlpha) {
    Open<RasterImageICO> image;
    ASSERT_TRUE(Decode(image, IconFile({{3, 1, ThirtyTwoBit()}}, 2)));
    EXPECT_EQ(image.GetBitsPerPixel(), 24);
    EXPECT_EQ(fixtures::PixelsTopDown(image), (std::vector<uint32_t>{0x000000, 0x000000, 0xFF0000}));
    ASSERT_TRUE(image.HasAlpha());
    EXPECT_EQ(fixtures::AlphaTopDown(image), (std::vector<uint32_t>{200, 0, 128}));
    EXPECT_EQ(image.GetTransparentIndex(), -1);
}

// Every alpha byte 0: an old icon that draws through its AND mask alone.
TEST_F(IcoTest, ThirtyTwoBitEntryWithoutAlphaTakesTheMask) {
    const Bytes pixels = InfoHeader(3, 1, 32).raw({1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0});
    {
        SCOPED_TRACE("the middle pixel masked");
        Open<RasterImageICO> image;
        ASSERT_TRUE(Decode(image, IconFile({{3, 1, Bytes(pixels).append(Mask({0x4000}, 3))}})));
        EXPECT_EQ(fixtures::PixelsTopDown(image), (std::vector<uint32_t>{0x030201, 0x060504, 0x090807}));
        ASSERT_TRUE(image.HasAlpha());
        EXPECT_EQ(fixtures::AlphaTopDown(image), (std::vector<uint32_t>{255, 0, 255}));
    }
    {
        SCOPED_TRACE("no mask: opaque");
        Open<RasterImageICO> image;
        ASSERT_TRUE(Decode(image, IconFile({{3, 1, pixels}})));
        EXPECT_EQ(fixtures::AlphaTopDown(image), (std::vector<uint32_t>{255, 255, 255}));
    }
}

// Cut inside the second row: what arrived is kept, the rest is black with alpha 0; no mask.
TEST_F(IcoTest, ThirtyTwoBitEntryCutShort) {
    Open<RasterImageICO> image;
    ASSERT_TRUE(Decode(image, IconFile({{2, 2, InfoHeader(2, 2, 32).raw({1, 2, 3, 10, 4, 5, 6, 20, 7, 8, 9, 30, 1})}})));
    EXPECT_EQ(fixtures::PixelsTopDown(image), (std::vector<uint32_t>{0x090807, 0x000001, 0x030201, 0x060504}));
    EXPECT_EQ(fixtures::AlphaTopDown(image), (std::vector<uint32_t>{30, 0, 10, 20}));
}

// Found by fuzzing (slow-unit-4adef481): a 0 x 0 entry whose data is the directory itself, read
// as a 1 x 67108864 32-bit header; no mask that long is allocated for a 41-byte file.
TEST_F(IcoTest, HugeEntryFromAShortFileHasNoMask) {
    const Bytes file = {0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00,
                        0x00, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07,
                        0xF8, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF5, 0x00, 0x00};
    Open<RasterImageICO> image;
    ASSERT_TRUE(Decode(image, file)) << image.GetLastErrorText();
    EXPECT_EQ(image.GetWidth(), 1u);
    EXPECT_EQ(image.GetHeight(), 67108864u);
    EXPECT_EQ(image.GetAlpha(0, 67108863), 0);
}

// A row longer than the pieces it is read in, cut short in its second piece: what the file
// holds is there and opaque (no alpha byte is set), the rest stays black and transparent.
TEST_F(IcoTest, LongRowCutShortPastItsFirstPiece) {
    constexpr int32_t kWidth = 40000;
    constexpr size_t kHeld = 20000;
    hostile::ByteWriter file = hostile::IconOfHeaderSize(kWidth, 1, 32);
    for (size_t x = 0; x < kHeld; ++x) file.raw({unsigned(x & 0xFF), 1, 2, 0});
    Open<RasterImageICO> image;
    ASSERT_TRUE(Decode(image, file.bytes)) << image.GetLastErrorText();
    ASSERT_EQ(image.GetWidth(), unsigned(kWidth));
    for (long x : {0L, 16383L, 16384L, long(kHeld) - 1}) {
        EXPECT_EQ(fixtures::Rgb(image.GetPixelColor(x, 0, false)), 0x020100u | unsigned(x & 0xFF)) << x;
        EXPECT_EQ(image.GetAlpha(x, 0), 255) << x;
    }
    for (long x : {long(kHeld), long(kWidth) - 1}) {
        EXPECT_EQ(fixtures::Rgb(image.GetPixelColor(x, 0, false)), 0u) << x;
        EXPECT_EQ(image.GetAlpha(x, 0), 0) << x;
    }
}

// One row of as many 32-bit pixels as the memory limit allows, from a file of headers alone:
// the row is read a piece at a time, so little beyond the bitmap and its alpha is ever held.
TEST_F(IcoTest, OneRowOfTheLargestPictureNeedsLittleBeyondBitmapAndAlpha) {
    const HostileCase c{"one row of millions", IMAGE_TYPE_ICO, hostile::IconOfHeaderSize(1 << 26, 1, 32).bytes};
    const HostileOutcome outcome = DecodeInChild(c, rlim_t(RASTERIMAGE_MAX_MEMORY) * 3 / 2);
    ASSERT_TRUE(outcome.finished);
    EXPECT_TRUE(outcome.loaded) << outcome.errorText;
}

TEST_F(IcoTest, IndexedEntries) {
    struct Case {
        const char* name;
        Bytes data;
        int width;
        WORD bpp;
        std::vector<uint32_t> pixels;
        long transparentIndex;
        bool alpha;
    };
    Bytes long8 = InfoHeader(2, 1, 8, 300).append(Palette(256)).fill(44 * 4, 0x77).raw({5, 6, 0, 0});
    const Case cases[] = {
        {"1 bit, both indices used, the masked pixels of one colour",
         InfoHeader(8, 1, 1).append(Palette(2)).raw({0xF0, 0, 0, 0}).append(Mask({0x0300}, 8)), 8, 1,
         {1, 1, 1, 1, 0, 0, 0, 0}, 0, false},
        {"1 bit, masked pixels of both colours: alpha",
         InfoHeader(8, 1, 1).append(Palette(2)).raw({0xF0, 0, 0, 0}).append(Mask({0x1800}, 8)), 8, 1,
         {1, 1, 1, 1, 0, 0, 0, 0}, -1, true},
        {"8 bits, 2 palette entries stored: index 255 is free",
         InfoHeader(4, 1, 8, 2).append(Palette(2)).raw({0, 1, 1, 0}).append(Mask({0x1000}, 4)), 4, 8, {0, 1, 1, 255},
         255, false},
        {"8 bits, 300 palette entries: 256 kept, the pixels found after all 300", long8.append(Mask({0}, 2)), 2, 8,
         {5, 6}, -1, false},
        {"16 bits: 5 bits a channel", InfoHeader(2, 1, 16).raw({0xFF, 0x7F, 0x1F, 0x00}).append(Mask({0}, 2)), 2, 24,
         {0xF8F8F8, 0x0000F8}, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open<RasterImageICO> image;
        ASSERT_TRUE(Decode(image, IconFile({{c.width, 1, c.data}})));
        EXPECT_EQ(image.GetBitsPerPixel(), c.bpp);
        EXPECT_EQ(fixtures::PixelsTopDown(image), c.pixels);
        EXPECT_EQ(image.GetTransparentIndex(), c.transparentIndex);
        EXPECT_EQ(image.HasAlpha(), c.alpha);
    }
}

TEST_F(IcoTest, FrameIndexPicksTheEntry) {
    const Bytes file = IconFile({{2, 2, TwentyFourBit(Mask({0, 0}, 2))},
                                 {3, 1, ThirtyTwoBit()},
                                 {16, 16, FourBitIcon()}});
    Open<RasterImageICO> third;
    ASSERT_TRUE(Decode(third, file, 2));
    EXPECT_EQ(third.GetWidth(), 16u);
    EXPECT_EQ(third.GetBitsPerPixel(), 4);
    EXPECT_EQ(third.info().FrameCount, 3);
    for (LONG frame : {3, -1}) {
        Open<RasterImageICO> none;
        EXPECT_FALSE(Decode(none, file, frame)) << frame;
        EXPECT_EQ(none.info().FrameCount, 3);
    }
    // A cursor with the same entries decodes the same.
    Open<RasterImageICO> cursor;
    ASSERT_TRUE(Decode(cursor, IconFile({{2, 2, TwentyFourBit(Mask({0, 0}, 2))}, {3, 1, ThirtyTwoBit()}}, 2), 1));
    EXPECT_EQ(fixtures::AlphaTopDown(cursor), (std::vector<uint32_t>{200, 0, 128}));
}

// An entry whose data starts with the PNG signature is a PNG entry, whatever its directory size.
TEST_F(IcoTest, PngEntriesByTheirSignature) {
    const fixtures::PngSpec pngDesc = fixtures::PatternPng(PNG_COLOR_TYPE_RGB_ALPHA, 8, 5, 4);
    for (int size : {0, 32, 5}) {
        SCOPED_TRACE("directory size " + std::to_string(size));
        Open<RasterImageICO> image;
        image.SetErrorText("before");
        ASSERT_TRUE(Decode(image, IconFile({{2, 2, TwentyFourBit(Mask({0, 0}, 2))},
                                            {size, size, fixtures::EncodePng(pngDesc)}}), 1));
        EXPECT_EQ(image.GetType(), IMAGE_TYPE_ICO);
        EXPECT_EQ(image.GetWidth(), 5u);
        EXPECT_EQ(image.GetHeight(), 4u);
        EXPECT_EQ(image.info().FrameCount, 2);
        ASSERT_TRUE(image.HasAlpha());
        const RGBQUAD topLeft = image.GetPixelColor(0, 3, true);
        EXPECT_EQ(topLeft.rgbRed, fixtures::Sample(pngDesc, 0, 0, 0));
        EXPECT_EQ(topLeft.rgbReserved, fixtures::Sample(pngDesc, 0, 0, 3));
        EXPECT_STREQ(image.GetLastErrorText(), "before");
    }
}

// A 0 x 0 entry that is no PNG takes its size from its information header.
TEST_F(IcoTest, ZeroSizeBitmapEntryTakesTheHeaderSize) {
    Open<RasterImageICO> image;
    ASSERT_TRUE(Decode(image, IconFile({{0, 0, TwentyFourBit(Mask({0, 0}, 2))}})));
    EXPECT_EQ(image.GetWidth(), 2u);
    EXPECT_EQ(image.GetHeight(), 2u);
    EXPECT_EQ(fixtures::PixelsTopDown(image), (std::vector<uint32_t>{0x090807, 0x030201, 0x030201, 0x060504}));
}

TEST_F(IcoTest, DimensionOnly) {
    struct Case {
        const char* name;
        Entry entry;
        DWORD width, height;
    };
    const Case cases[] = {
        {"bitmap entry: the directory's size", {16, 16, FourBitIcon()}, 16, 16},
        {"bitmap entry whose header can't be read: the directory's size", {16, 16, Bytes(), 5000}, 16, 16},
        {"0 x 0 bitmap entry: the header's size", {0, 0, TwentyFourBit(Mask({0, 0}, 2))}, 2, 2},
        {"PNG entry", {0, 0, Png(300, 20)}, 300, 20},
        {"PNG entry sized 48 x 48 in the directory", {48, 48, Png(7, 9)}, 7, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open<RasterImageICO> image;
        image.SetCancelCode(-1);
        image.SetErrorText("before");
        ASSERT_TRUE(Decode(image, IconFile({c.entry})));
        EXPECT_FALSE(image.IsValid());
        EXPECT_EQ(image.GetWidth(), c.width);
        EXPECT_EQ(image.GetHeight(), c.height);
        EXPECT_EQ(image.GetType(), IMAGE_TYPE_ICO);
        EXPECT_EQ(image.info().FrameCount, 1);
        EXPECT_STREQ(image.GetLastErrorText(), "before");
    }
}

TEST_F(IcoTest, DamagedFilesFail) {
    const Bytes good = IconFile({{2, 2, TwentyFourBit(Mask({0, 0}, 2))}});
    std::vector<unsigned char> brokenPng = Png(4, 4);
    for (size_t i = 40; i < brokenPng.size() - 12; ++i) brokenPng[i] ^= 0x5A;
    struct Case {
        const char* name;
        Bytes file;
        const char* text;  // "": none of its own
        bool dimensionsOnly = false;
    };
    const Case cases[] = {
        {"empty file", Bytes(), ""},
        {"header cut at 5 bytes", good.cut(5), ""},
        {"reserved 1", good.with(0, 1), ""},
        {"type 0", good.with(2, 0), ""},
        {"type 3", good.with(2, 3), ""},
        {"no entries", IconFile({}), ""},
        {"information header past the end", IconFile({{2, 2, Bytes(), 4000}}), ""},
        {"information header cut short", IconFile({{2, 2, InfoHeader(2, 2, 24).cut(20)}}), ""},
        {"width byte 0, height byte not", IconFile({{0, 2, TwentyFourBit(Mask({0, 0}, 2))}}),
         "RasterImage::Create : width and height must be greater than zero"},
        {"0 x 0 entry with a header of 2^20 x 2^20", IconFile({{0, 0, InfoHeader(1 << 20, 1 << 20, 24)}}),
         "RASTERIMAGE_MAX_MEMORY exceeded"},
        {"PNG entry that does not decode", IconFile({{0, 0, brokenPng}}), nullptr},
        {"PNG entry that does not decode, dimensions only", IconFile({{0, 0, Bytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10}}}),
         nullptr, true},
        {"0 x 0 entry whose header is cut, dimensions only", IconFile({{0, 0, InfoHeader(2, 2, 24).cut(39)}}), "",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open<RasterImageICO> decoder;
        if (c.dimensionsOnly) decoder.SetCancelCode(-1);
        EXPECT_FALSE(DecodeBytes(decoder, c.file));
        if (c.text) {
            EXPECT_STREQ(decoder.GetLastErrorText(), c.text);
        } else {
            EXPECT_STRNE(decoder.GetLastErrorText(), "");  // the PNG decoder's reason
        }
        fixtures::ExpectDispatchFailureKeepsBitmap(c.file, IMAGE_TYPE_ICO);
    }
}

TEST_F(IcoTest, DetectionFindsAnIcon) {
    RasterImage image(IMAGE_TYPE_UNKNOWN);
    ASSERT_TRUE(fixtures::DispatchBytes(image, IconFile({{16, 16, FourBitIcon()}}), IMAGE_TYPE_UNKNOWN))
        << image.GetLastErrorText();
    EXPECT_EQ(image.GetType(), IMAGE_TYPE_ICO);
    EXPECT_EQ(image.GetTransparentIndex(), 15);
}

}  // namespace
