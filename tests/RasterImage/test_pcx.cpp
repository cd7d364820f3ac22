// The PCX decoder, over files laid out field by field.
#include <gtest/gtest.h>

#include <string>

#include "RasterImagePCX.h"
#include "byte_fixtures.h"

using fixtures::Bytes;
using fixtures::DecodeBytes;
using fixtures::Open;

namespace {

// These are the header fields the tests vary. The defaults describe an 8-bit, one-plane,
// run-length file with manufacturer 10.
struct PcxFields {
    int bits = 8;
    int planes = 1;
    // The picture window is inclusive: width = xmax - xmin + 1 and height = ymax - ymin + 1.
    int xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    int bytesPerLine = 2;
    int hres = 0, vres = 0;
    int manufacturer = 10;
    int encoding = 1;
};

// Header colour i is (16 i, 16 i + 1, 255 - i).
Bytes PcxHeader(const PcxFields& f) {
    // The header is 128 bytes: 16 of fixed fields, 48 of colour map, then the reserved byte,
    // planes at offset 65, bytes per line, palette type and 58 of filler. Pixel data starts at
    // offset 128.
    Bytes b;
    b.u8(f.manufacturer)  // manufacturer
        .u8(5)            // version
        .u8(f.encoding)   // encoding: run-length
        .u8(f.bits)       // bits per pixel in one plane
        .le16(f.xmin)
        .le16(f.ymin)
        .le16(f.xmax)
        .le16(f.ymax)
        .le16(f.hres)
        .le16(f.vres);
    // Colour 3 is (48, 49, 252), read back as 0x3031FC, and colour 15 is (240, 241, 240).
    for (int i = 0; i < 16; ++i) b.raw({16 * i, 16 * i + 1, 255 - i});  // colour map
    b.u8(0)                // reserved
        .u8(f.planes)      // colour planes
        .le16(f.bytesPerLine)
        .le16(1)           // palette type
        .fill(58, 0);      // filler
    return b;
}

// 0x0C, then entry i = (i, 255 - i, i / 2).
Bytes TrailingPalette() {
    Bytes b;
    b.u8(0x0C);
    // The table is 769 bytes. Entry 2 is (2, 253, 1), or 0x02FD01, and entry 255 is (255, 0, 127).
    for (int i = 0; i < 256; ++i) b.raw({i, 255 - i, i / 2});
    return b;
}

// xmin and ymin stay 0, so the window starts at the origin.
PcxFields Fields(int bits, int planes, int width, int height, int bytesPerLine) {
    PcxFields f;
    f.bits = bits;
    f.planes = planes;
    f.xmax = width - 1;
    f.ymax = height - 1;
    f.bytesPerLine = bytesPerLine;
    return f;
}

struct DecodeCase {
    const char* name;
    Bytes file;
    WORD bpp;
    DWORD width, height;
    std::vector<uint32_t> pixels;  // top row first: indices, or 0xRRGGBB for 24 bits
    std::vector<uint32_t> alpha;   // empty: no alpha channel
};

std::vector<DecodeCase> DecodeCases() {
    // xmin 5 to xmax 7 gives width 3, and ymin = ymax = 10 gives height 1. Each row holds 4 bytes,
    // one more than the width.
    PcxFields window = Fields(8, 1, 3, 1, 4);
    window.xmin = 5, window.xmax = 7, window.ymin = 10, window.ymax = 10;
    // A byte with its top two bits set is a run code: its low six bits are the count and the next
    // byte is the value. So 0xC4 0x07 gives four 7s, 0xC0 gives none, and a literal 0xF0 must be
    // written as 0xC1 0xF0. Runs also cross plane and row ends: in the three-plane case, 0xC3 0x05
    // fills row 0's last blue byte and both red bytes of row 1. In the 1-bit case, 0xA5 0x80 read
    // high bit first gives 1,0,1,0,0,1,0,1 then 1,0.
    return {
        {"1 bit, one plane: black and white whatever the header says",
         PcxHeader(Fields(1, 1, 10, 2, 2)).raw({0xA5, 0x80, 0x5A, 0x40}), 1, 10, 2,
         {1, 0, 1, 0, 0, 1, 0, 1, 1, 0, /**/ 0, 1, 0, 1, 1, 0, 1, 0, 0, 1}, {}},
        {"2 bits, one plane: a 4-bit image", PcxHeader(Fields(2, 1, 4, 1, 2)).raw({0x1B, 0x00}), 4, 4, 1,
         {0, 1, 2, 3}, {}},
        {"4 bits, one plane, a literal 0xF0 as a run of one",
         PcxHeader(Fields(4, 1, 3, 2, 2)).raw({0x12, 0x30, 0xC1, 0xF0, 0x0E}), 4, 3, 2, {1, 2, 3, 15, 0, 0}, {}},
        {"8 bits, one plane, a run of four, the trailing palette",
         PcxHeader(Fields(8, 1, 3, 2, 4)).raw({0x00, 0x01, 0x02, 0x09, 0xC4, 0x07}).append(TrailingPalette()), 8, 3,
         2, {0, 1, 2, 7, 7, 7}, {}},
        {"picture window at 5,10; a run of 0 stores nothing",
         PcxHeader(window).raw({0xC0, 0x55, 0x01, 0x02, 0x03, 0x04}).append(TrailingPalette()), 8, 3, 1, {1, 2, 3},
         {}},
        {"four one-bit planes: plane 0 gives bit 0",
         PcxHeader(Fields(1, 4, 8, 1, 1)).raw({0x80, 0x40, 0x80, 0x01}), 4, 8, 1, {5, 2, 0, 0, 0, 0, 0, 8}, {}},
        {"three one-bit planes: 3-bit indices in a 4-bit image",
         PcxHeader(Fields(1, 3, 8, 1, 1)).raw({0xC1, 0xFF, 0xC1, 0xF0, 0x0F}), 4, 8, 1, {3, 3, 3, 3, 5, 5, 5, 5}, {}},
        {"two one-bit planes: 2-bit indices in a 4-bit image",
         PcxHeader(Fields(1, 2, 8, 1, 1)).raw({0xAA, 0xC1, 0xCC}), 4, 8, 1, {3, 2, 1, 0, 3, 2, 1, 0}, {}},
        {"three 8-bit planes; a run from row 0's last plane into row 1",
         PcxHeader(Fields(8, 3, 2, 2, 2)).raw({0x0A, 0x14, 0x1E, 0x28, 0x32, 0xC3, 0x05, 0x06, 0x07, 0x08, 0x09}), 24,
         2, 2, {0x0A1E32, 0x142805, 0x050608, 0x050709}, {}},
        {"four 8-bit planes: plane 3 is alpha",
         PcxHeader(Fields(8, 4, 2, 1, 2)).raw({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}), 24, 2, 1,
         {0x010305, 0x020406}, {7, 8}},
        {"a run that ends the data exactly",
         PcxHeader(Fields(8, 1, 2, 2, 2)).raw({0xC4, 0x03}).append(TrailingPalette()), 8, 2, 2, {3, 3, 3, 3}, {}},
        {"one plane of 3 bits: nothing to unpack, pixels stay 0",
         PcxHeader(Fields(3, 1, 2, 1, 1)).raw({0x3F}), 4, 2, 1, {0, 0}, {}},
    };
}

// Two-bit and one-bit multi-plane layouts come out as 4-bit bitmaps, three or four 8-bit planes
// come out as 24-bit, and one plane of 3 bits comes out as a 4-bit bitmap left at 0.
TEST(PcxDecode, EveryPlaneLayoutMapsOntoTheBitmap) {
    for (const DecodeCase& c : DecodeCases()) {
        SCOPED_TRACE(c.name);
        RasterImagePCX image;
        ASSERT_TRUE(DecodeBytes(image, c.file)) << image.GetLastErrorText();
        EXPECT_EQ(image.GetType(), IMAGE_TYPE_PCX);
        EXPECT_EQ(image.GetBitsPerPixel(), c.bpp);
        EXPECT_EQ(image.GetWidth(), c.width);
        EXPECT_EQ(image.GetHeight(), c.height);
        EXPECT_EQ(fixtures::PixelsTopDown(image), c.pixels);
        EXPECT_EQ(image.HasAlpha(), !c.alpha.empty());
        if (!c.alpha.empty()) {
            EXPECT_EQ(fixtures::AlphaTopDown(image), c.alpha);
        }
    }
}

// Found by fuzzing (slow-unit-15ed079e): bit depth -91 with 0 bytes a line passes every check
// and describes a picture of 24827 x 42987 pixels that the file never holds; its rows stay 0,
// without a walk over a billion pixels.
TEST(PcxDecode, UnknownDepthOfAHugePictureIsLeftAtZero) {
    // The bit depth is 165 with 0 bytes per line. The height is 63841 - 20855 + 1 = 42987.
    PcxFields f = Fields(0xA5, 1, 24827, 1, 0);
    f.ymin = 20855;
    f.ymax = 63841;
    RasterImagePCX image;
    ASSERT_TRUE(DecodeBytes(image, PcxHeader(f))) << image.GetLastErrorText();
    EXPECT_EQ(image.GetWidth(), 24827u);
    EXPECT_EQ(image.GetHeight(), 42987u);
    EXPECT_EQ(image.GetBitsPerPixel(), 1);
    // The file holds no pixel data, so the farthest pixel reads 0.
    EXPECT_EQ(image.GetPixelIndex(24826, 42986), 0);
}

TEST(PcxDecode, PalettesComeFromTheHeaderOrTheEndOfTheData) {
    struct Case {
        const char* name;
        Bytes file;
        BYTE index;
        uint32_t rgb;
    };
    // The trailing palette is taken right after the data, or 769 bytes before the end when that
    // spot is not inside the data; this is why the cut-short table passes while the failure cases
    // below do not. A table shorter than 769 bytes leaves the entries it lacks at 0.
    const Case cases[] = {
        {"1 bit: entry 1 is white", PcxHeader(Fields(1, 1, 8, 1, 2)).raw({0, 0}), 1, 0xFFFFFF},
        {"1 bit: entry 0 is black", PcxHeader(Fields(1, 1, 8, 1, 2)).raw({0, 0}), 0, 0x000000},
        {"4 bits: header colour 3", PcxHeader(Fields(4, 1, 2, 1, 2)).raw({0, 0}), 3, 0x3031FC},
        {"four planes: header colour 15", PcxHeader(Fields(1, 4, 8, 1, 1)).raw({0, 0, 0, 0}), 15, 0xF0F1F0},
        {"8 bits: trailing entry 2, file order red, green, blue",
         PcxHeader(Fields(8, 1, 2, 1, 2)).raw({0, 0}).append(TrailingPalette()), 2, 0x02FD01},
        {"8 bits: trailing entry 255", PcxHeader(Fields(8, 1, 2, 1, 2)).raw({0, 0}).append(TrailingPalette()), 255,
         0xFF007F},
        {"8 bits: bytes between the data and the signature", PcxHeader(Fields(8, 1, 2, 1, 2)).raw({0, 0, 7, 7, 7})
             .append(TrailingPalette()), 2, 0x02FD01},
        {"8 bits: a table cut short keeps 0", PcxHeader(Fields(8, 1, 2, 1, 2)).raw({0, 0}).append(TrailingPalette().cut(7)),
         2, 0x000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RasterImagePCX image;
        ASSERT_TRUE(DecodeBytes(image, c.file)) << image.GetLastErrorText();
        EXPECT_EQ(fixtures::Rgb(image.GetPaletteEntry(c.index)), c.rgb);
    }
}

// The header's resolution goes through the setters: the bitmap header follows, 0 keeps 96.
TEST(PcxDecode, ResolutionFollowsTheHeader) {
    // 300 dpi is 300 / 0.0254, which gives 11811 pixels per metre. A resolution of 0 falls back to
    // 96 dpi, which gives 3780.
    struct Case {
        int hres, vres;
        long dpiX, dpiY;
        LONG pelsX;
    };
    for (const Case& c : {Case{300, 72, 300, 72, 11811}, Case{0, 0, 96, 96, 3780}}) {
        PcxFields f = Fields(8, 1, 2, 1, 2);
        f.hres = c.hres;
        f.vres = c.vres;
        Open<RasterImagePCX> image;
        ASSERT_TRUE(DecodeBytes(image, PcxHeader(f).raw({0, 0}).append(TrailingPalette())));
        EXPECT_EQ(image.GetDpiX(), c.dpiX);
        EXPECT_EQ(image.GetDpiY(), c.dpiY);
        EXPECT_EQ(image.header().biXPelsPerMeter, c.pelsX);
        // The bitmap header at the start of the DIB holds the same value.
        EXPECT_EQ(reinterpret_cast<const BITMAPINFOHEADER*>(image.GetDibPointer())->biXPelsPerMeter, c.pelsX);
    }
}

TEST(PcxDecode, DimensionOnlyStopsAfterTheSize) {
    // Width 300 comes from xmax 299. With nine planes a full decode would fail, but a
    // dimension-only decode stops first.
    PcxFields f = Fields(8, 9, 300, 200, 300);  // nine planes: checked only later
    Open<RasterImagePCX> image;
    image.SetErrorText("before");
    image.SetCancelCode(-1);
    ASSERT_TRUE(DecodeBytes(image, PcxHeader(f)));
    EXPECT_FALSE(image.IsValid());
    EXPECT_EQ(image.GetWidth(), 300u);
    EXPECT_EQ(image.GetHeight(), 200u);
    EXPECT_EQ(image.GetType(), IMAGE_TYPE_PCX);
    // A successful dimension-only decode writes no error text.
    EXPECT_STREQ(image.GetLastErrorText(), "before");

    // A file that is no PCX fails, even when the image already says PCX.
    RasterImagePCX other;
    other.SetCancelCode(-1);
    // Offset 0, the manufacturer byte, is set to 11, so the header check fails before the
    // dimension-only stop.
    EXPECT_FALSE(DecodeBytes(other, PcxHeader(f).with(0, 11)));
}

TEST(PcxDecode, CancelStopsTheDecode) {
    Open<RasterImagePCX> image;
    image.SetCancelCode(1);
    EXPECT_FALSE(DecodeBytes(image, PcxHeader(Fields(8, 1, 2, 1, 2)).raw({0, 0}).append(TrailingPalette())));
    EXPECT_STREQ(image.GetLastErrorText(), "Cancelled");
}

TEST(PcxDecode, DamagedFilesFailWithTheirReason) {
    const char* const kCreateText = "RasterImage::Create : width and height must be greater than zero";
    const char* const kPlanesText = "PCX_PlanesToPixels: more than 4 planes or more than 1 bit per pixel";
    const Bytes good = PcxHeader(Fields(8, 1, 2, 2, 2)).raw({1, 2, 3, 4}).append(TrailingPalette());
    PcxFields noWidth = Fields(8, 1, 1, 1, 2);
    noWidth.xmin = 5, noWidth.xmax = 4;
    PcxFields negativeWidth = Fields(8, 1, 1, 1, 2);
    // xmin is read unsigned as 65535, so the width is 0 - 65535 + 1 = -65534.
    negativeWidth.xmin = 0xFFFF, negativeWidth.xmax = 0;
    PcxFields noHeight = Fields(8, 1, 1, 1, 2);
    // Height is 1 - 3 + 1 = -1.
    noHeight.ymin = 3, noHeight.ymax = 1;
    // 16384 x 4 x 65536 bytes of planes: exactly 2^32, which 32 bits would wrap to 0.
    const PcxFields wrapping = Fields(8, 4, 1, 65536, 16384);
    struct Case {
        const char* name;
        Bytes file;
        const char* text;
    };
    // good holds 4 data bytes for a 2 x 2 image at offsets 128 to 131, with the palette signature
    // at 132. Cutting at 131 drops a data byte, and a run of 5 overflows the 4 bytes the image
    // needs. A plane byte of 0xFF is taken as -1 planes, and 10 one-bit pixels need 2 bytes a
    // line, not 1. A fill of 0x0C bytes 769 bytes before the end still fails, because the
    // signature is never taken from inside the data.
    const Case cases[] = {
        {"empty file", Bytes(), "Can't read PCX image"},
        {"header cut at 127 bytes", good.cut(127), "Can't read PCX image"},
        {"manufacturer 11", good.with(0, 11), "Error: Not a PCX file"},
        {"encoding 0", good.with(2, 0), "PCX file has unknown encoding scheme"},
        {"5 planes", good.with(65, 5), "Can't handle image with more than 4 planes"},
        {"0 planes", good.with(65, 0), "PCX file has no color planes"},
        {"-1 planes", good.with(65, 0xFF), "PCX file has no color planes"},
        {"width 0", PcxHeader(noWidth).raw({0, 0}), kCreateText},
        {"width -65534", PcxHeader(negativeWidth).raw({0, 0}), kCreateText},
        {"height -1", PcxHeader(noHeight).raw({0, 0}), kCreateText},
        {"bytes per line 0", PcxHeader(Fields(8, 1, 4, 1, 0)), "PCX BytesPerLine too small for the image width"},
        {"bytes per line short of a 1-bit row", PcxHeader(Fields(1, 1, 10, 1, 1)).raw({0}),
         "PCX BytesPerLine too small for the image width"},
        {"plane buffer of 2^32 bytes", PcxHeader(wrapping), "RASTERIMAGE_MAX_MEMORY exceeded"},
        {"data cut short", good.cut(128 + 3), "corrupted PCX"},
        {"data cut after a run's code byte", PcxHeader(Fields(8, 1, 2, 2, 2)).raw({0xC2}), "corrupted PCX"},
        {"run one byte past the data", PcxHeader(Fields(8, 1, 2, 2, 2)).raw({0xC5, 0x03}),
         "repeat count spans end of image"},
        {"palette signature 13", good.with(128 + 4, 13), "bad color map signature"},
        {"no palette after the data", good.cut(128 + 4), "bad color map signature"},
        {"bytes after the data, no signature 769 bytes before the end",
         Bytes(good.cut(128 + 4)).raw({7, 7}).append(TrailingPalette().with(0, 13)), "bad color map signature"},
        // 769 bytes before the end lies inside the data, whose bytes are not the palette's.
        {"a signature 769 bytes before the end, inside the data",
         PcxHeader(Fields(8, 1, 1000, 1, 1000)).fill(1000, 12).raw({0}), "bad color map signature"},
        {"two 8-bit planes", PcxHeader(Fields(8, 2, 2, 1, 2)).raw({1, 2, 3, 4}), kPlanesText},
        {"three 4-bit planes", PcxHeader(Fields(4, 3, 2, 1, 1)).raw({1, 2, 3}), kPlanesText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RasterImagePCX decoder;
        EXPECT_FALSE(DecodeBytes(decoder, c.file));
        EXPECT_STREQ(decoder.GetLastErrorText(), c.text);
        // The same bytes are also run through the type dispatch, which must fail with the same
        // text.
        fixtures::ExpectDispatchFailureKeepsBitmap(c.file, IMAGE_TYPE_PCX, c.text);
    }
}

TEST(PcxDecode, DetectionFindsAPcxFile) {
    RasterImage image(IMAGE_TYPE_UNKNOWN);
    ASSERT_TRUE(fixtures::DispatchBytes(image, PcxHeader(Fields(8, 1, 2, 1, 2)).raw({4, 5}).append(TrailingPalette()),
                                        IMAGE_TYPE_UNKNOWN))
        << image.GetLastErrorText();
    EXPECT_EQ(image.GetType(), IMAGE_TYPE_PCX);
    // Pixel (1, 0) is the second data byte, 5.
    EXPECT_EQ(image.GetPixelIndex(1, 0), 5);
}

TEST(PcxPlanes, UnpackAndMerge) {
    const BYTE row[] = {0xB4, 0x0F};
    BYTE pixels[16] = {};
    EXPECT_FALSE(PCX_UnpackPixels(pixels, row, 2, 2, 1));
    ASSERT_TRUE(PCX_UnpackPixels(pixels, row, 1, 1, 2));
    // 0xB4 read as 2-bit fields gives 10 11 01 00, which is 2, 3, 1, 0.
    EXPECT_EQ(std::vector<BYTE>(pixels, pixels + 4), (std::vector<BYTE>{2, 3, 1, 0}));
    // The two rejected calls break the plane and bit limits named in kPlanesText.
    EXPECT_FALSE(PCX_PlanesToPixels(pixels, row, 1, 5, 1));
    EXPECT_FALSE(PCX_PlanesToPixels(pixels, row, 1, 2, 2));
    ASSERT_TRUE(PCX_PlanesToPixels(pixels, row, 1, 2, 1));
    // Plane 0, 0xB4, gives bit 0: 1,0,1,1,0,1,0,0. Plane 1, 0x0F, adds 2 to the last four pixels.
    EXPECT_EQ(std::vector<BYTE>(pixels, pixels + 8), (std::vector<BYTE>{1, 0, 1, 1, 2, 3, 2, 2}));
}

}  // namespace
