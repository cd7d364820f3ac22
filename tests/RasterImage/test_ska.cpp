// The SKA decoder, over files laid out field by field.
#include <gtest/gtest.h>

#include <string>

#include "RasterImageSKA.h"
#include "byte_fixtures.h"

using fixtures::Bytes;
using fixtures::DecodeBytes;
using fixtures::Open;

namespace {

// Lays out the 9-byte header: width and height as little-endian 16-bit values at bytes 0-3, the
// exponent at byte 4 and four magic bytes at 5-8. The refusal cases patch and cut at these
// offsets. Exponent 3 gives 1 << 3 = 8 bits per pixel, the only depth the decoded cases expect.
Bytes SkaHeader(int width, int height, int exponent = 3) {
    Bytes b;
    b.le16(width)
        .le16(height)
        .u8(exponent)  // bits per pixel = 1 << exponent
        .raw({0x00, 0x00, 0x00, 0x01});  // magic 0x01000000
    return b;
}

// Entry i: red i, green 255 - i, blue i / 2.
Bytes SkaPalette() {
    Bytes b;
    // 256 entries of three bytes in red, green, blue order, 768 bytes in all. Entry 2 is (2, 253,
    // 1), packed as 0x02FD01. Entry 255 is (255, 0, 127), packed as 0xFF007F. These are the two
    // entries each decode case checks.
    for (int i = 0; i < 256; ++i) b.raw({i, 255 - i, i / 2});
    return b;
}

Bytes Counting(int n) {
    Bytes b;
    // Bytes 1 to n, never 0, so a pixel the file left unwritten (0) can't be taken for one that it
    // gave.
    for (int i = 0; i < n; ++i) b.u8(i + 1);
    return b;
}

TEST(SkaDecode, RowsAreTopFirstAndSpreadToTheBitmapRows) {
    struct Case {
        const char* name;
        Bytes file;
        DWORD width, height;
        std::vector<uint32_t> pixels;  // top row first
    };
    // Each pixel list is the file's pixel bytes in order. The file stores the top row first and
    // PixelsTopDown reads the bitmap back in that order, so a wrong row flip or wrong row padding
    // shows up as a mismatch. Widths 3 and 5 need padding to 4 bytes per row; width 4 doesn't.
    const Case cases[] = {
        {"3 x 2: rows spread to 4 bytes, then flipped", SkaHeader(3, 2).append(SkaPalette()).append(Counting(6)), 3, 2,
         {1, 2, 3, 4, 5, 6}},
        {"4 x 2: read in place, only flipped", SkaHeader(4, 2).append(SkaPalette()).append(Counting(8)), 4, 2,
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {"5 x 3", SkaHeader(5, 3).append(SkaPalette()).append(Counting(15)), 5, 3,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"cut short inside the pixels: the rest stays 0", SkaHeader(3, 2).append(SkaPalette()).append(Counting(4)), 3,
         2, {1, 2, 3, 4, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RasterImageSKA image;
        // On failure the decoder's error text is printed with the assertion.
        ASSERT_TRUE(DecodeBytes(image, c.file)) << image.GetLastErrorText();
        EXPECT_EQ(image.GetType(), IMAGE_TYPE_SKA);
        EXPECT_EQ(image.GetBitsPerPixel(), 8);
        EXPECT_EQ(image.GetWidth(), c.width);
        EXPECT_EQ(image.GetHeight(), c.height);
        EXPECT_EQ(fixtures::PixelsTopDown(image), c.pixels);
        // The palette is read whatever the page size, so every case checks the same two entries.
        EXPECT_EQ(fixtures::Rgb(image.GetPaletteEntry(2)), 0x02FD01u);
        EXPECT_EQ(fixtures::Rgb(image.GetPaletteEntry(255)), 0xFF007Fu);
    }
}

TEST(SkaDecode, DimensionOnlyReadsNoPalette) {
    Open<RasterImageSKA> image;
    // A cancel code of -1 asks for the size alone. The file is only the header, so success shows
    // that neither palette nor pixels are read. The unchanged error text shows that this path sets
    // none.
    image.SetCancelCode(-1);
    image.SetErrorText("before");
    // 32767 is the largest side the header check takes; 32768 is refused in RefusedHeaders.
    ASSERT_TRUE(DecodeBytes(image, SkaHeader(32767, 20)));
    EXPECT_FALSE(image.IsValid());
    EXPECT_EQ(image.GetWidth(), 32767u);
    EXPECT_EQ(image.GetHeight(), 20u);
    EXPECT_EQ(image.GetType(), IMAGE_TYPE_SKA);
    EXPECT_STREQ(image.GetLastErrorText(), "before");
}

TEST(SkaDecode, RefusedHeaders) {
    struct Case {
        const char* name;
        Bytes file;
        const char* text;  // "": none
    };
    // A full palette and six pixels follow every header, so each refusal comes from the header
    // itself and not from data running out.
    const Bytes body = SkaPalette().append(Counting(6));
    const Case cases[] = {
        {"empty file", Bytes(), ""},
        {"header cut at 8 bytes", SkaHeader(3, 2).cut(8), ""},
        {"header cut at 4 bytes, zeros after it", SkaHeader(3, 2).cut(4), ""},
        {"width 32768", SkaHeader(32768, 2).append(body), ""},
        {"height 32768", SkaHeader(3, 32768).append(body), ""},
        {"exponent 4", SkaHeader(3, 2, 4).append(body), ""},
        {"exponent 0", SkaHeader(3, 2, 0).append(body), ""},
        {"magic 1", SkaHeader(3, 2).with(5, 1).with(8, 0).append(body), ""},
        {"width 0", SkaHeader(0, 2).append(body), "RasterImage::Create : width and height must be greater than zero"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RasterImageSKA decoder;
        // Every case fails. Text "" means the header was refused without an error text. Width 0
        // gets past the header checks and fails in RasterImage::Create, which sets its own text.
        EXPECT_FALSE(DecodeBytes(decoder, c.file));
        EXPECT_STREQ(decoder.GetLastErrorText(), c.text);
        // The same bytes again, through the fixtures' dispatch helper with IMAGE_TYPE_SKA.
        fixtures::ExpectDispatchFailureKeepsBitmap(c.file, IMAGE_TYPE_SKA);
    }
}

// A stream whose first read delivers its bytes but reports that it came up short, as a read
// cut by the end of the file does.
class ShortFirstRead : public RasterIOFile {
public:
    using RasterIOFile::RasterIOFile;
    size_t Read(void* buffer, size_t size, size_t count) override {
        // The read goes through to the file first, so the buffer holds what a whole read would
        // give.
        const size_t got = RasterIOFile::Read(buffer, size, count);
        // The comma expression clears first and yields 0. Only the first call reports nothing
        // read; later calls pass on the real count.
        return first ? (first = false, 0) : got;
    }

private:
    bool first = true;
};

// The header read's result decides, not the bytes that happen to be in the header's place.
TEST(SkaDecode, AShortHeaderReadFails) {
    const Bytes file = SkaHeader(3, 2).append(SkaPalette()).append(Counting(6));
    // A real temporary FILE gives RasterIOFile a stream to wrap. It is rewound after writing so
    // that decoding starts at the header.
    FILE* fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    std::fwrite(file.data(), 1, file.size(), fp);
    std::rewind(fp);
    ShortFirstRead stream(fp);
    RasterImageSKA image;
    // The header bytes in the buffer are valid, so the failure can only come from the reported
    // count of 0.
    EXPECT_FALSE(image.Decode(&stream));
    EXPECT_FALSE(image.IsValid());
    std::fclose(fp);
}

// A header of the largest size is accepted: 32767 x 32767 bytes fit the memory limit.
TEST(SkaDecode, LargestSizeIsAccepted) {
    RasterImageSKA image;
    // 32767 x 3 pixels but only 3 pixel bytes, so everything after them stays 0, as in the
    // cut-short decode case.
    ASSERT_TRUE(DecodeBytes(image, SkaHeader(32767, 3).append(SkaPalette()).append(Counting(3))));
    EXPECT_EQ(image.GetWidth(), 32767u);
    // Bitmap row 2 is the top row, which the file stores first, so its third pixel is the file's
    // third byte, 3. Pixel x 3 lies past the data and reads 0.
    EXPECT_EQ(image.GetPixelIndex(2, 2), 3);
    EXPECT_EQ(image.GetPixelIndex(3, 2), 0);
}

TEST(SkaDecode, DetectionFindsAnSkaFile) {
    // Both the image and the dispatch type are unknown, so the decoder must be chosen from the
    // bytes alone. GetType afterwards shows which one was chosen.
    RasterImage image(IMAGE_TYPE_UNKNOWN);
    ASSERT_TRUE(fixtures::DispatchBytes(image, SkaHeader(3, 2).append(SkaPalette()).append(Counting(6)),
                                        IMAGE_TYPE_UNKNOWN))
        << image.GetLastErrorText();
    EXPECT_EQ(image.GetType(), IMAGE_TYPE_SKA);
}

}  // namespace
