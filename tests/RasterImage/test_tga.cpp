// The TGA decoder, over files laid out field by field, with stb_image as the independent reader.
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <string>

#include "RasterImageTGA.h"
#include "byte_fixtures.h"

using fixtures::Bytes;
using fixtures::DecodeBytes;
using fixtures::Open;

namespace {

// The defaults make an 18-byte header for a 1 x 1, 24-bit true-colour page with no ID field and no
// colour map. The helpers below change only what a case needs.
struct TgaFields {
    int idLength = 0;
    int colorMapType = 0;
    int imageType = 2;
    int mapFirst = 0;
    int mapLength = 0;
    int mapEntryBits = 0;
    int width = 1;
    int height = 1;
    int depth = 24;
    int descriptor = 0;
};

Bytes TgaHeader(const TgaFields& f) {
    Bytes b;
    // The field sizes fix the byte offsets: type at 2, width at 12-13, height at 14-15, depth at
    // 16 and descriptor at 17. The damaged-file cases patch these offsets with with(). The header
    // is 18 bytes long, so cut(18) leaves a header without pixels.
    b.u8(f.idLength)      // ID length
        .u8(f.colorMapType)
        .u8(f.imageType)  // 1 mapped, 2 true colour, 3 grey; +8 run-length
        .le16(f.mapFirst)
        .le16(f.mapLength)
        .u8(f.mapEntryBits)
        .le16(0)  // x origin
        .le16(0)  // y origin
        .le16(f.width)
        .le16(f.height)
        .u8(f.depth)
        .u8(f.descriptor);  // 0x10 right to left, 0x20 top row first
    return b;
}

TgaFields Fields(int type, int depth, int width, int height, int descriptor = 0) {
    TgaFields f;
    f.imageType = type;
    f.depth = depth;
    f.width = width;
    f.height = height;
    f.descriptor = descriptor;
    return f;
}

TgaFields Mapped(int type, int width, int height, int first, int length, int entryBits) {
    // Mapped pages carry 8-bit indices. colorMapType 1 says a map follows the header, with length
    // entries of entryBits bits each; first is the index of its first entry.
    TgaFields f = Fields(type, 8, width, height);
    f.colorMapType = 1;
    f.mapFirst = first;
    f.mapLength = length;
    f.mapEntryBits = entryBits;
    return f;
}

// Pixels (blue, green, red) of n pixels counting up from start.
Bytes Bgr(int start, int n) {
    Bytes b;
    // Pixel i is (start + 3i, start + 3i + 1, start + 3i + 2) in file order blue, green, red.
    // Bgr(1, 3) therefore holds the colours RgbOf(1), RgbOf(4) and RgbOf(7).
    for (int i = 0; i < n; ++i) b.raw({start + 3 * i, start + 3 * i + 1, start + 3 * i + 2});
    return b;
}

// 0xRRGGBB of the Bgr pixel whose blue byte is start; its red is the third byte, start + 2.
// RgbOf(1) is 0x030201.
uint32_t RgbOf(int start) { return uint32_t(start + 2) << 16 | uint32_t(start + 1) << 8 | uint32_t(start); }

std::vector<uint32_t> Repeat(uint32_t v, size_t n) { return std::vector<uint32_t>(n, v); }
std::vector<uint32_t> Join(std::initializer_list<std::vector<uint32_t>> parts) {
    std::vector<uint32_t> out;
    // Concatenates the parts in order, so that a top-first list can be built from whole rows and
    // runs.
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct DecodeCase {
    const char* name;
    Bytes file;
    // False only where the expected lists alone are checked: the right-to-left pages, the 15- and
    // 16-bit colour pages, the fuzz file and the cut-short file.
    bool oracle;  // stb_image reads the same picture
    WORD bpp;
    // Indices on 8-bit pages and 0xRRGGBB on 24-bit ones, which is how PixelsTopDown returns them.
    std::vector<uint32_t> pixels;  // top row first: indices, or 0xRRGGBB
    std::vector<uint32_t> alpha;   // empty: no alpha channel
};

std::vector<DecodeCase> DecodeCases() {
    // A 2 x 1 page with a 3-byte ID field that the decoder must step over to reach the pixels.
    TgaFields withId = Fields(2, 24, 2, 1);
    withId.idLength = 3;
    // A 100-pixel row: 72 raw pixels, then a run of 128 that fills 28 here and all of the next row.
    Bytes longRun = TgaHeader(Fields(10, 24, 100, 3)).u8(0x47).fill(72 * 3, 0x11).u8(0xFF).raw({1, 2, 3})
                        .u8(0xE3).raw({4, 5, 6});
    // Lists are top row first. Files without the 0x20 bit store the bottom row first, so in the
    // first case Bgr(10, 3), the second stored row, leads the list. 16-bit pixels are
    // little-endian with 5 bits per channel, each multiplied by 8: 0x7FFF is 31 in every channel,
    // 31 * 8 = 248 = 0xF8, and 0x7C1F is red and blue at 31. In the run-of-8 case, 5 pixels fill
    // the bottom row and 3 start the top one; the raw packet 0x01 then gives the top row's last 2
    // pixels.
    return {
        {"24 bits, bottom row first", TgaHeader(Fields(2, 24, 3, 2)).append(Bgr(1, 3)).append(Bgr(10, 3)), true, 24,
         {RgbOf(10), RgbOf(13), RgbOf(16), RgbOf(1), RgbOf(4), RgbOf(7)}, {}},
        {"24 bits, top row first: the same picture",
         TgaHeader(Fields(2, 24, 3, 2, 0x20)).append(Bgr(10, 3)).append(Bgr(1, 3)), true, 24,
         {RgbOf(10), RgbOf(13), RgbOf(16), RgbOf(1), RgbOf(4), RgbOf(7)}, {}},
        {"24 bits, right to left: every row mirrored",
         TgaHeader(Fields(2, 24, 3, 2, 0x10)).append(Bgr(1, 3)).append(Bgr(10, 3)), false, 24,
         {RgbOf(16), RgbOf(13), RgbOf(10), RgbOf(7), RgbOf(4), RgbOf(1)}, {}},
        {"32 bits, bottom row first: alpha from the fourth byte",
         TgaHeader(Fields(2, 32, 2, 2)).raw({1, 2, 3, 40, 4, 5, 6, 50, 7, 8, 9, 60, 10, 11, 12, 70}), true, 24,
         {RgbOf(7), RgbOf(10), RgbOf(1), RgbOf(4)}, {60, 70, 40, 50}},
        {"32 bits, top row first: pixels and alpha the same",
         TgaHeader(Fields(2, 32, 2, 2, 0x28)).raw({7, 8, 9, 60, 10, 11, 12, 70, 1, 2, 3, 40, 4, 5, 6, 50}), true, 24,
         {RgbOf(7), RgbOf(10), RgbOf(1), RgbOf(4)}, {60, 70, 40, 50}},
        {"32 bits, top row first, right to left",
         TgaHeader(Fields(2, 32, 2, 2, 0x30)).raw({7, 8, 9, 60, 10, 11, 12, 70, 1, 2, 3, 40, 4, 5, 6, 50}), false, 24,
         {RgbOf(10), RgbOf(7), RgbOf(4), RgbOf(1)}, {70, 60, 50, 40}},
        {"16 bits: 0x7FFF is 248 grey, bit 15 unused",
         TgaHeader(Fields(2, 16, 3, 1)).raw({0xFF, 0x7F, 0x00, 0x80, 0x1F, 0x7C}), false, 24,
         {0xF8F8F8, 0x000000, 0xF800F8}, {}},
        {"15 bits as 16", TgaHeader(Fields(2, 15, 1, 1)).raw({0xE0, 0x03}), false, 24, {0x00F800}, {}},
        {"run of 8 crossing the end of a 5-pixel row, then a raw packet",
         TgaHeader(Fields(10, 24, 5, 2)).raw({0x87, 1, 2, 3, 0x01}).append(Bgr(20, 2)), true, 24,
         Join({Repeat(RgbOf(1), 3), {RgbOf(20), RgbOf(23)}, Repeat(RgbOf(1), 5)}), {}},
        {"run of 128 from 28 pixels before a 100-pixel row's end", longRun, true, 24,
         Join({Repeat(RgbOf(4), 100), Repeat(RgbOf(1), 100), Repeat(0x111111, 72), Repeat(RgbOf(1), 28)}), {}},
        {"raw packet of 5 crossing the end of a 3-pixel row",
         TgaHeader(Fields(10, 24, 3, 2)).u8(0x04).append(Bgr(1, 5)).u8(0x00).append(Bgr(30, 1)), true, 24,
         {RgbOf(10), RgbOf(13), RgbOf(30), RgbOf(1), RgbOf(4), RgbOf(7)}, {}},
        {"32-bit runs carry alpha", TgaHeader(Fields(10, 32, 3, 1)).raw({0x82, 1, 2, 3, 99}), true, 24,
         Repeat(RgbOf(1), 3), {99, 99, 99}},
        {"16-bit runs, top row first", TgaHeader(Fields(10, 16, 2, 2, 0x20)).raw({0x81, 0xFF, 0x7F, 0x81, 0, 0}), false,
         24, {0xF8F8F8, 0xF8F8F8, 0, 0}, {}},
        {"colour-mapped, 24-bit map",
         TgaHeader(Mapped(1, 2, 2, 0, 3, 24)).append(Bgr(1, 3)).raw({2, 1, 0, 2}), true, 8, {0, 2, 2, 1}, {}},
        {"colour-mapped, run-length", TgaHeader(Mapped(9, 3, 1, 0, 2, 24)).append(Bgr(1, 2)).raw({0x82, 1}), true, 8,
         {1, 1, 1}, {}},
        {"grey", TgaHeader(Fields(3, 8, 3, 1)).raw({0, 128, 255}), true, 8, {0, 128, 255}, {}},
        {"grey, run-length", TgaHeader(Fields(11, 8, 4, 1)).raw({0x01, 10, 20, 0x81, 30}), true, 8, {10, 20, 30, 30},
         {}},
        // 16-bit grey is a grey byte and an alpha byte, as GIMP and Pillow write it.
        {"grey with alpha, 16 bits", TgaHeader(Fields(3, 16, 2, 2)).raw({10, 20, 30, 40, 50, 60, 70, 80}), true, 8,
         {50, 70, 10, 30}, {60, 80, 20, 40}},
        {"grey with alpha, top row first",
         TgaHeader(Fields(3, 16, 2, 2, 0x28)).raw({50, 60, 70, 80, 10, 20, 30, 40}), true, 8, {50, 70, 10, 30},
         {60, 80, 20, 40}},
        {"grey with alpha, run-length", TgaHeader(Fields(11, 16, 4, 1)).raw({0x82, 9, 99, 0x00, 200, 0}), true, 8,
         {9, 9, 9, 200}, {99, 99, 99, 0}},
        {"the ID field is skipped", TgaHeader(withId).raw({'a', 'b', 'c'}).append(Bgr(1, 2)), true, 24,
         {RgbOf(1), RgbOf(4)}, {}},
        // Found by fuzzing: the header's 16-bit fields were converted through pointers that the
        // packed layout leaves misaligned.
        {"fuzz crash-4221aa01: 16-bit run across rows, right to left",
         Bytes{0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x02, 0x00, 0x10, 0x10,
               0x85, 0xFF, 0x7F},
         false, 24, Repeat(0xF8F8F8, 6), {}},
        {"data stops at the start of the last row: no error", TgaHeader(Fields(2, 24, 1, 2)).append(Bgr(1, 1)), false,
         24, {0, RgbOf(1)}, {}},
    };
}

// stb_image's picture as 0xRRGGBB and alpha, top row first.
bool StbPixels(const Bytes& file, std::vector<uint32_t>& rgb, std::vector<uint32_t>& alpha) {
    int w = 0, h = 0, n = 0;
    // Forcing 4 channels gives p red, green, blue and alpha for every pixel, whatever the file
    // holds. Rows come top first, the order of the expected lists.
    stbi_uc* p = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n, 4);
    // A null result means stb_image failed; the caller prints stbi_failure_reason.
    if (!p) return false;
    for (int i = 0; i < w * h; ++i) {
        rgb.push_back(uint32_t(p[4 * i]) << 16 | uint32_t(p[4 * i + 1]) << 8 | p[4 * i + 2]);
        alpha.push_back(p[4 * i + 3]);
    }
    stbi_image_free(p);
    return true;
}

std::vector<uint32_t> ColoursTopDown(const RasterImage& image) {
    std::vector<uint32_t> out;
    // Bitmap row 0 is the bottom row, so walking y down from height - 1 yields the top row first,
    // matching StbPixels.
    for (long y = long(image.GetHeight()) - 1; y >= 0; --y)
        for (long x = 0; x < long(image.GetWidth()); ++x) out.push_back(fixtures::Rgb(image.GetPixelColor(x, y, false)));
    return out;
}

TEST(TgaDecode, EveryTypeDepthAndOrderMapsOntoTheBitmap) {
    for (const DecodeCase& c : DecodeCases()) {
        SCOPED_TRACE(c.name);
        RasterImageTGA image;
        // On failure the decoder's error text is printed.
        ASSERT_TRUE(DecodeBytes(image, c.file)) << image.GetLastErrorText();
        EXPECT_EQ(image.GetType(), IMAGE_TYPE_TGA);
        EXPECT_EQ(image.GetBitsPerPixel(), c.bpp);
        EXPECT_EQ(fixtures::PixelsTopDown(image), c.pixels);
        // A page has alpha exactly when its case lists alpha values.
        EXPECT_EQ(image.HasAlpha(), !c.alpha.empty());
        if (!c.alpha.empty()) {
            EXPECT_EQ(fixtures::AlphaTopDown(image), c.alpha);
        }
        // The cross-check goes through GetPixelColor, so 8-bit pages are compared by their palette
        // colours, the form stb_image gives.
        if (c.oracle) {
            std::vector<uint32_t> rgb, alpha;
            ASSERT_TRUE(StbPixels(c.file, rgb, alpha)) << stbi_failure_reason();
            EXPECT_EQ(ColoursTopDown(image), rgb) << "stb_image reads another picture";
            if (!c.alpha.empty()) {
                EXPECT_EQ(fixtures::AlphaTopDown(image), alpha) << "stb_image reads other alpha";
            }
        }
    }
}

TEST(TgaDecode, GreyImagesGetAGreyPalette) {
    RasterImageTGA image;
    // A 1 x 1 grey page whose one sample is 7.
    ASSERT_TRUE(DecodeBytes(image, TgaHeader(Fields(3, 8, 1, 1)).u8(7)));
    EXPECT_TRUE(image.HasGrayPalette());
}

// Colour maps of 15/16- and 32-bit entries take their own size in the file, so the pixels after
// them land right; the map's first index is taken off the pixel values.
TEST(TgaDecode, ColourMapEntriesOfEverySize) {
    struct Case {
        const char* name;
        Bytes file;
        std::vector<uint32_t> colours;  // top row first
    };
    // 16-bit entries 0x7FFF and 0x001F become 0xF8F8F8 and blue 31 * 8 = 0xF8, so pixels 1, 0, 1
    // read blue, grey, blue. 32-bit entries are blue, green, red and a fourth byte. With first
    // index 2, pixel value 2 takes entry 0 and value 3 takes entry 1. The run-length case repeats
    // value 3 three times through packet 0x82.
    const Case cases[] = {
        {"16-bit entries", TgaHeader(Mapped(1, 3, 1, 0, 2, 16)).raw({0xFF, 0x7F, 0x1F, 0x00}).raw({1, 0, 1}),
         {0x0000F8, 0xF8F8F8, 0x0000F8}},
        {"15-bit entries", TgaHeader(Mapped(1, 2, 1, 0, 1, 15)).raw({0x00, 0x7C}).raw({0, 0}), {0xF80000, 0xF80000}},
        {"32-bit entries", TgaHeader(Mapped(1, 2, 1, 0, 2, 32)).raw({1, 2, 3, 255, 4, 5, 6, 255}).raw({1, 0}),
         {RgbOf(4), RgbOf(1)}},
        {"first index 2", TgaHeader(Mapped(1, 3, 1, 2, 2, 24)).append(Bgr(1, 2)).raw({2, 3, 3}),
         {RgbOf(1), RgbOf(4), RgbOf(4)}},
        {"first index 2, run-length", TgaHeader(Mapped(9, 3, 1, 2, 2, 24)).append(Bgr(1, 2)).raw({0x82, 3}),
         {RgbOf(4), RgbOf(4), RgbOf(4)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RasterImageTGA image;
        // On failure the decoder's error text is printed.
        ASSERT_TRUE(DecodeBytes(image, c.file)) << image.GetLastErrorText();
        EXPECT_EQ(ColoursTopDown(image), c.colours);
    }
}

TEST(TgaDecode, DimensionOnlyAnswersTheSize) {
    Open<RasterImageTGA> image;
    image.SetErrorText("before");
    image.SetCancelCode(-1);
    // The file is the header alone; success shows that cancel code -1 stops once the size is
    // known.
    ASSERT_TRUE(DecodeBytes(image, TgaHeader(Fields(2, 24, 640, 480))));
    EXPECT_FALSE(image.IsValid());
    EXPECT_EQ(image.GetWidth(), 640u);
    EXPECT_EQ(image.GetHeight(), 480u);
    EXPECT_EQ(image.GetType(), IMAGE_TYPE_TGA);
    EXPECT_STREQ(image.GetLastErrorText(), "before");

    RasterImageTGA other;
    other.SetCancelCode(-1);
    // Image type 0 is refused even when only the size is asked for.
    EXPECT_FALSE(DecodeBytes(other, TgaHeader(Fields(0, 24, 640, 480))));
}

TEST(TgaDecode, CancelStopsTheDecode) {
    RasterImageTGA image;
    // Cancel code 1 stops a whole, valid file, with the text "Cancelled".
    image.SetCancelCode(1);
    EXPECT_FALSE(DecodeBytes(image, TgaHeader(Fields(2, 24, 1, 1)).raw({1, 2, 3})));
    EXPECT_STREQ(image.GetLastErrorText(), "Cancelled");
}

TEST(TgaDecode, DamagedFilesFailWithTheirReason) {
    // 2 x 3 pixels at 24 bits: an 18-byte header and 6 pixels of 3 bytes, 36 bytes after it.
    const Bytes good = TgaHeader(Fields(2, 24, 2, 3)).append(Bgr(1, 6));
    // A map of 257 entries, one more than 8-bit indices can reach.
    TgaFields longMap = Mapped(1, 1, 1, 0, 257, 24);
    struct Case {
        const char* name;
        Bytes file;
        const char* text;
    };
    // cut(18 + 4) leaves 4 of the first row's 6 bytes. In the run-length cases, 0x01 asks for a
    // raw packet of 2 pixels but gives one; 0x83 asks for a run of 4 and the file ends before its
    // value.
    const Case cases[] = {
        {"empty file", Bytes(), "Not a TGA"},
        {"header cut at 17 bytes", good.cut(17), "Not a TGA"},
        {"image type 0", good.with(2, 0), "Unknown TGA image type"},
        {"image type 4", good.with(2, 4), "Unknown TGA image type"},
        {"image type 12", good.with(2, 12), "Unknown TGA image type"},
        {"width 0", good.with(12, 0), "bad TGA header"},
        {"height 0", good.with(14, 0), "bad TGA header"},
        {"depth 0", good.with(16, 0), "bad TGA header"},
        {"depth 7", good.with(16, 7), "bad TGA header"},
        {"colour map of 257 entries", TgaHeader(longMap), "bad TGA header"},
        {"65535 x 65535 x 24 bits", TgaHeader(Fields(2, 24, 65535, 65535)), "TGA Create failed"},
        {"no pixel data for 3 rows", good.cut(18), "corrupted TGA"},
        {"pixel data stops inside the first row", good.cut(18 + 4), "corrupted TGA"},
        {"run-length data stops inside the first row", TgaHeader(Fields(10, 24, 4, 2)).raw({0x01, 1, 2, 3}),
         "corrupted TGA"},
        {"a run without its value", TgaHeader(Fields(10, 24, 4, 2)).raw({0x83}), "corrupted TGA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RasterImageTGA decoder;
        EXPECT_FALSE(DecodeBytes(decoder, c.file));
        EXPECT_STREQ(decoder.GetLastErrorText(), c.text);
        // The dispatch helper is given the expected text too.
        fixtures::ExpectDispatchFailureKeepsBitmap(c.file, IMAGE_TYPE_TGA, c.text);
    }
}

TEST(TgaDecode, DetectionFindsATgaFile) {
    RasterImage image(IMAGE_TYPE_UNKNOWN);
    // Detection by content; the one pixel's colour shows that the page was decoded and not just
    // recognised.
    ASSERT_TRUE(fixtures::DispatchBytes(image, TgaHeader(Fields(2, 24, 1, 1)).raw({1, 2, 3}), IMAGE_TYPE_UNKNOWN))
        << image.GetLastErrorText();
    EXPECT_EQ(image.GetType(), IMAGE_TYPE_TGA);
    EXPECT_EQ(fixtures::Rgb(image.GetPixelColor(0, 0, false)), RgbOf(1));
}

}  // namespace
