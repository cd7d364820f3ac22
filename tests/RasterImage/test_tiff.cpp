// The TIFF decoder and its libtiff hooks, over files that the tests write through libtiff.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <functional>
#include <iterator>
#include <cstring>
#include <cstdio>
#include <algorithm>
#include <string>
#include <vector>

#include "RasterFile.h"
#include "RasterImageTIF.h"
#include "TempDir.h"
#include "tiff_fixtures.h"

using tiff_fixtures::TiffSpec;

namespace {

class TestImage : public RasterImage {
public:
    // Type 0 unless given, as in DimensionsOnlyOfAFileThatIsNoTiffFails, which passes
    // IMAGE_TYPE_TIFF.
    explicit TestImage(DWORD type = 0) : RasterImage(type) {}
    // Exposes the protected Info so that tests can choose the page to load and read back the page
    // count and offsets.
    ImageInfo& info() { return Info; }
};

class TiffTest : public ::testing::Test {
protected:
    std::string Write(const TiffSpec& desc, const std::string& name = "image.tif") {
        // Files go into the test's temporary directory; writing the same name again replaces the
        // file.
        const std::string path = dir.File(name);
        tiff_fixtures::WriteTiff(path, desc);
        return path;
    }
    static bool Load(TestImage& image, const std::string& path, DWORD type = IMAGE_TYPE_TIFF) {
        // With IMAGE_TYPE_UNKNOWN the type is found from the file's bytes.
        return image.LoadFile(path.c_str(), type);
    }
    // A typed decode alone, without the dispatcher's second try by detection.
    static bool DecodeTyped(TestImage& image, const std::string& path) {
        FILE* fp = std::fopen(path.c_str(), "rb");
        if (!fp) return false;
        // Calls Decode directly with the TIFF type, so a failure leaves the TIFF decoder's own
        // error text.
        const bool ok = image.Decode(fp, IMAGE_TYPE_TIFF);
        std::fclose(fp);
        return ok;
    }

    TempDir dir;
};

// Every pixel against libtiff's RGBA reading of the file, within tolerance levels. The reader
// multiplies colours by alpha, so pages with alpha are compared that way, and their alpha too.
void ExpectSameAsRgbaReader(TestImage& image, const std::string& path, int page, bool withAlpha, int tolerance = 0) {
    uint32_t width = 0, height = 0;
    // libtiff's RGBA reading gives one 32-bit word per pixel: red in the low byte, then green,
    // blue, and alpha in the top byte.
    const std::vector<uint32_t> raster = tiff_fixtures::ReadRgba(path, page, width, height);
    ASSERT_FALSE(raster.empty()) << "libtiff can't read " << path;
    ASSERT_EQ(image.GetWidth(), width);
    ASSERT_EQ(image.GetHeight(), height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Raster row y is compared with bitmap row y; both hold the bottom row at 0.
            const uint32_t w = raster[size_t(y) * width + x];
            const RGBQUAD c = image.GetPixelColor(long(x), long(y), false);
            // Pages without alpha count as fully opaque, so premultiplying leaves their colours
            // unchanged.
            const int alpha = withAlpha ? image.GetAlpha(long(x), long(y)) : 255;
            const int ours[3] = {c.rgbRed, c.rgbGreen, c.rgbBlue};
            for (int i = 0; i < 3; ++i) {
                const int expected = int(w >> (8 * i) & 0xFF);
                // Our straight colour multiplied by alpha and rounded to nearest. Colour 200 under
                // alpha 128 gives (25600 + 127) / 255 = 100.
                const int premultiplied = (ours[i] * alpha + 127) / 255;
                // Under partial alpha one more level is allowed, for the two roundings that can
                // land on different sides.
                ASSERT_NEAR(premultiplied, expected, tolerance + (alpha < 255 ? 1 : 0))
                    << "x " << x << " y " << y << " channel " << i << " ours " << ours[i]
                    << " alpha " << alpha;
            }
            if (withAlpha) {
                ASSERT_NEAR(alpha, int(w >> 24), tolerance) << "x " << x << " y " << y;
            }
        }
    }
}

struct FormatCase {
    const char* name;
    TiffSpec desc;
    // The bitmap's expected bits per pixel, and whether it carries alpha.
    WORD bpp;
    bool alpha;
    // libtiff 4.5's RGBA reader leaves the last tile column of the bottom tile row black on
    // tiled 16-bit and grey-alpha pages, gives 16-bit grey with alpha no alpha, and multiplies
    // no grey by its unassociated alpha: these pages are compared with the file's samples instead.
    bool rgbaReaderAgrees = true;
    // Levels by which the RGBA reader may differ: it rounds 16-bit samples, we keep their top byte.
    int tolerance = 0;
};

// Grey pages, with or without alpha, against the file's samples (16-bit ones by their high byte).
void ExpectGreySamples(TestImage& image, const TiffSpec& s) {
    for (uint32_t y = 0; y < s.height; ++y) {
        for (uint32_t x = 0; x < s.width; ++x) {
            // File row y lands in bitmap row height - 1 - y.
            const long row = long(s.height - 1 - y);
            // 16-bit samples keep their high byte: 0xABCD shows as 0xAB.
            const int shift = s.bps == 16 ? 8 : 0;
            ASSERT_EQ(image.GetPixelIndex(long(x), row), tiff_fixtures::SampleOf(s, x, y, 0, 0) >> shift)
                << "x " << x << " y " << y;
            // With two samples the second is alpha, checked the same way.
            if (s.spp == 2) {
                ASSERT_EQ(image.GetAlpha(long(x), row), tiff_fixtures::SampleOf(s, x, y, 1, 0) >> shift);
            }
        }
    }
}

TiffSpec Described(uint16_t photometric, uint16_t spp, uint16_t bps) {
    TiffSpec s;
    s.photometric = photometric;
    s.spp = spp;
    s.bps = bps;
    // Two or four samples get an unassociated-alpha extra-sample tag. Separated (ink) pages are
    // the exception, because there the fourth sample is an ink.
    if ((spp == 2 || spp == 4) && photometric != PHOTOMETRIC_SEPARATED) s.extraSample = EXTRASAMPLE_UNASSALPHA;
    return s;
}

// Luminance (and X, Z) as floats between 0.05 and 0.95, for the LogL and LogLuv pages.
uint32_t LogSample(uint32_t x, uint32_t y, uint16_t c, int) {
    // (x * 7 + y * 3 + c * 5) % 16 runs 0 to 15, so v runs from 0.05 to 0.95 in 16 steps. Pixel
    // (1, 0), channel 0 gives 0.05 + 0.9 * 7 / 15 = 0.47. The float's bit pattern is returned so
    // that the writer stores the float unchanged.
    const float v = 0.05f + 0.9f * float((x * 7 + y * 3 + c * 5) % 16) / 15.0f;
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

void FloatLogData(TIFF* tif) {
    // With float samples and the SGILog float data format, libtiff takes the samples as floats and
    // does the log encoding itself.
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
}

TiffSpec With(TiffSpec s, void (*change)(TiffSpec&)) {
    // s is a copy, so the base description passed in is not changed.
    change(s);
    return s;
}

// The page 37 x 21 in tiles of 16 x 16: not a whole number of tiles wide or high.
TiffSpec Tiled(TiffSpec s) {
    // 37 = 2 * 16 + 5 and 21 = 16 + 5, so the last tile column and tile row are mostly padding.
    s.width = 37;
    s.height = 21;
    s.tileWidth = s.tileLength = 16;
    return s;
}

// The bpp column shows where each kind lands. 1- and 4-bit pages keep their depth; 2- and 16-bit
// grey and 2-bit palette pages become 8-bit; colour, LogL, LogLuv and YCbCr pages become 24-bit. A
// false fifth field sends the page to ExpectGreySamples. The rgb16 and rgba16 pages allow one
// level of difference.
const FormatCase kFormats[] = {
    {"bilevel_min_is_black", Described(PHOTOMETRIC_MINISBLACK, 1, 1), 1, false},
    {"bilevel_min_is_white", Described(PHOTOMETRIC_MINISWHITE, 1, 1), 1, false},
    {"grey2", Described(PHOTOMETRIC_MINISBLACK, 1, 2), 8, false},
    {"grey4", Described(PHOTOMETRIC_MINISBLACK, 1, 4), 4, false},
    {"grey4_min_is_white", Described(PHOTOMETRIC_MINISWHITE, 1, 4), 4, false},
    {"grey8", Described(PHOTOMETRIC_MINISBLACK, 1, 8), 8, false},
    {"grey8_min_is_white", Described(PHOTOMETRIC_MINISWHITE, 1, 8), 8, false},
    {"grey16", Described(PHOTOMETRIC_MINISBLACK, 1, 16), 8, false},
    {"grey16_big_endian", With(Described(PHOTOMETRIC_MINISBLACK, 1, 16), [](TiffSpec& s) { s.mode = "wb"; }), 8, false},
    {"palette1", Described(PHOTOMETRIC_PALETTE, 1, 1), 1, false},
    {"palette2", Described(PHOTOMETRIC_PALETTE, 1, 2), 8, false},
    {"palette4", Described(PHOTOMETRIC_PALETTE, 1, 4), 4, false},
    {"palette8", Described(PHOTOMETRIC_PALETTE, 1, 8), 8, false},
    {"palette8_map_below_256", With(Described(PHOTOMETRIC_PALETTE, 1, 8), [](TiffSpec& s) { s.colormap16 = false; }), 8,
     false},
    {"grey_alpha8", Described(PHOTOMETRIC_MINISBLACK, 2, 8), 8, true, false},
    {"grey_alpha16", Described(PHOTOMETRIC_MINISBLACK, 2, 16), 8, true, false},
    {"logl", With(Described(PHOTOMETRIC_LOGL, 1, 32), [](TiffSpec& s) { s.compression = COMPRESSION_SGILOG; s.sample = LogSample; s.extraTags = FloatLogData; }), 24, false},
    {"logluv", With(Described(PHOTOMETRIC_LOGLUV, 3, 32), [](TiffSpec& s) { s.compression = COMPRESSION_SGILOG; s.sample = LogSample; s.extraTags = FloatLogData; }), 24, false},
    {"rgb8", Described(PHOTOMETRIC_RGB, 3, 8), 24, false},
    {"rgb8_planar", With(Described(PHOTOMETRIC_RGB, 3, 8), [](TiffSpec& s) { s.planar = PLANARCONFIG_SEPARATE; }), 24,
     false},
    {"rgb16", Described(PHOTOMETRIC_RGB, 3, 16), 24, false, true, 1},
    {"rgba8", Described(PHOTOMETRIC_RGB, 4, 8), 24, true},
    {"rgba8_planar", With(Described(PHOTOMETRIC_RGB, 4, 8), [](TiffSpec& s) { s.planar = PLANARCONFIG_SEPARATE; }), 24,
     true},
    {"rgba16", Described(PHOTOMETRIC_RGB, 4, 16), 24, true, true, 1},
    {"cmyk8", Described(PHOTOMETRIC_SEPARATED, 4, 8), 24, true},
    {"ycbcr_jpeg", With(Described(PHOTOMETRIC_YCBCR, 3, 8),
                        [](TiffSpec& s) {
                            // 35 x 21 with 16 rows per strip: an odd width and a last strip of
                            // only 5 rows.
                            s.compression = COMPRESSION_JPEG;
                            s.width = 35;
                            s.height = 21;
                            s.rowsPerStrip = 16;
                        }),
     24, false},
    {"grey8_lzw", With(Described(PHOTOMETRIC_MINISBLACK, 1, 8), [](TiffSpec& s) { s.compression = COMPRESSION_LZW; }), 8,
     false},
    {"grey8_deflate",
     With(Described(PHOTOMETRIC_MINISBLACK, 1, 8), [](TiffSpec& s) { s.compression = COMPRESSION_ADOBE_DEFLATE; }), 8,
     false},
    {"grey8_packbits",
     With(Described(PHOTOMETRIC_MINISBLACK, 1, 8), [](TiffSpec& s) { s.compression = COMPRESSION_PACKBITS; }), 8, false},
    {"grey8_lzma", With(Described(PHOTOMETRIC_MINISBLACK, 1, 8), [](TiffSpec& s) { s.compression = COMPRESSION_LZMA; }),
     8, false},
    {"grey8_zstd", With(Described(PHOTOMETRIC_MINISBLACK, 1, 8), [](TiffSpec& s) { s.compression = COMPRESSION_ZSTD; }),
     8, false},
    {"rgb8_lzw", With(Described(PHOTOMETRIC_RGB, 3, 8), [](TiffSpec& s) { s.compression = COMPRESSION_LZW; }), 24, false},
    {"rgb8_webp", With(Described(PHOTOMETRIC_RGB, 3, 8),
                       [](TiffSpec& s) {
                           s.compression = COMPRESSION_WEBP;
                           s.extraTags = [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_WEBP_LOSSLESS, 1); };
                       }),
     24, false},
    {"bilevel_ccitt_g3",
     With(Described(PHOTOMETRIC_MINISWHITE, 1, 1), [](TiffSpec& s) { s.compression = COMPRESSION_CCITTFAX3; }), 1, false},
    {"bilevel_ccitt_g4",
     With(Described(PHOTOMETRIC_MINISWHITE, 1, 1), [](TiffSpec& s) { s.compression = COMPRESSION_CCITTFAX4; }), 1, false},
    {"grey8_no_rows_per_strip", With(Described(PHOTOMETRIC_MINISBLACK, 1, 8), [](TiffSpec& s) { s.rowsPerStrip = 0; }), 8,
     false},
    {"grey8_bigtiff", With(Described(PHOTOMETRIC_MINISBLACK, 1, 8), [](TiffSpec& s) { s.mode = "w8"; }), 8, false},
    {"rgb8_bigtiff", With(Described(PHOTOMETRIC_RGB, 3, 8), [](TiffSpec& s) { s.mode = "w8"; }), 24, false},
    // Tiles: the page is not a whole number of tiles wide or high.
    {"grey8_tiled", Tiled(Described(PHOTOMETRIC_MINISBLACK, 1, 8)), 8, false},
    {"bilevel_tiled", Tiled(Described(PHOTOMETRIC_MINISBLACK, 1, 1)), 1, false},
    {"grey16_tiled", Tiled(Described(PHOTOMETRIC_MINISBLACK, 1, 16)), 8, false, false},
    {"palette4_tiled", Tiled(Described(PHOTOMETRIC_PALETTE, 1, 4)), 4, false},
    {"grey_alpha8_tiled", Tiled(Described(PHOTOMETRIC_MINISBLACK, 2, 8)), 8, true, false},
    {"grey8_tiled_lzw_bigtiff",
     With(Tiled(Described(PHOTOMETRIC_MINISBLACK, 1, 8)),
          [](TiffSpec& s) {
              // LZW and BigTIFF (mode "w8") on tiles that don't divide the page evenly.
              s.compression = COMPRESSION_LZW;
              s.mode = "w8";
          }),
     8, false},
    // Whole tiles only: no row of the page falls outside a tile.
    {"grey8_tiled_whole_tiles",
     With(Described(PHOTOMETRIC_MINISBLACK, 1, 8),
          [](TiffSpec& s) {
              // 48 = 3 * 16 and 64 = 4 * 16, so every tile is full.
              s.width = 48;
              s.height = 64;
              s.tileWidth = s.tileLength = 16;
          }),
     8, false},
    {"rgb8_tiled_whole_tiles",
     With(Described(PHOTOMETRIC_RGB, 3, 8),
          [](TiffSpec& s) {
              // 64 = 2 * 32 and 96 = 3 * 32.
              s.width = 64;
              s.height = 96;
              s.tileWidth = s.tileLength = 32;
          }),
     24, false},
    // Uncompressed colour tiles under 1024 bytes, which libtiff 4.5's RGBA reader refuses in a
    // file it can't map.
    {"rgb8_tiled_small_tiles", Tiled(Described(PHOTOMETRIC_RGB, 3, 8)), 24, false},
    // YCbCr tiles of 768 and (subsampled 2 x 2) 384 bytes, which that reader reads only from a file
    // that is mapped.
    {"ycbcr_tiled_small_tiles",
     With(Tiled(Described(PHOTOMETRIC_YCBCR, 3, 8)),
          [](TiffSpec& s) { s.extraTags = [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 1, 1); }; }),
     24, false},
    {"ycbcr_subsampled_tiled_small_tiles", Tiled(Described(PHOTOMETRIC_YCBCR, 3, 8)), 24, false},
    // A small page in one larger tile, as some writers make them.
    {"grey8_one_large_tile",
     With(Described(PHOTOMETRIC_MINISBLACK, 1, 8),
          [](TiffSpec& s) {
              // The 10 x 7 page fills one corner of a single 512 x 512 tile.
              s.width = 10;
              s.height = 7;
              s.tileWidth = s.tileLength = 512;
          }),
     8, false},
    {"rgba8_tiled", Tiled(Described(PHOTOMETRIC_RGB, 4, 8)), 24, true},
};

class TiffFormatTest : public TiffTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(TiffFormatTest, PagesMatchLibtiffsRgbaReading) {
    // Each instance writes its own file and loads it by type; DetectionFindsThePage then repeats
    // the load through detection.
    const FormatCase& c = GetParam();
    const std::string path = Write(c.desc);
    TestImage image;
    ASSERT_TRUE(Load(image, path)) << image.GetLastErrorText();
    EXPECT_EQ(image.GetType(), DWORD(IMAGE_TYPE_TIFF));
    EXPECT_EQ(image.GetBitsPerPixel(), c.bpp);
    EXPECT_EQ(image.HasAlpha(), c.alpha);
    // Every case writes a single page.
    EXPECT_EQ(image.info().FrameCount, 1);
    // The codec option reports the file's compression scheme, the same value the writer was given.
    EXPECT_EQ(image.GetCodecOption(IMAGE_TYPE_TIFF), c.desc.compression);
    // Cases the RGBA reader can't judge are checked sample by sample instead.
    if (c.rgbaReaderAgrees) ExpectSameAsRgbaReader(image, path, 0, c.alpha, c.tolerance);
    else ExpectGreySamples(image, c.desc);
}

TEST_P(TiffFormatTest, DetectionFindsThePage) {
    const FormatCase& c = GetParam();
    const std::string path = Write(c.desc);
    TestImage image;
    // IMAGE_TYPE_UNKNOWN makes the loader pick the decoder from the bytes.
    ASSERT_TRUE(Load(image, path, IMAGE_TYPE_UNKNOWN)) << image.GetLastErrorText();
    EXPECT_EQ(image.GetType(), DWORD(IMAGE_TYPE_TIFF));
    EXPECT_EQ(image.GetBitsPerPixel(), c.bpp);
}

// Each instance is named after its case, so a failure names the format.
INSTANTIATE_TEST_SUITE_P(Formats, TiffFormatTest, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// Grey and palette pages keep the file's samples as indices.
TEST_F(TiffTest, GreyAndPaletteSamplesBecomeIndices) {
    // For 1 to 8 bits, grey and palette pages alike keep each sample unchanged as the pixel's
    // index; the palette supplies the grey or colour it shows.
    for (const uint16_t bps : {1, 2, 4, 8}) {
        for (const uint16_t photometric : {PHOTOMETRIC_MINISBLACK, PHOTOMETRIC_PALETTE}) {
            SCOPED_TRACE("bits " + std::to_string(bps) + " photometric " + std::to_string(photometric));
            const TiffSpec s = Described(photometric, 1, bps);
            TestImage image;
            ASSERT_TRUE(Load(image, Write(s))) << image.GetLastErrorText();
            // File row y is bitmap row height - 1 - y.
            for (uint32_t y = 0; y < s.height; ++y)
                for (uint32_t x = 0; x < s.width; ++x)
                    ASSERT_EQ(image.GetPixelIndex(long(x), long(s.height - 1 - y)),
                              tiff_fixtures::SampleOf(s, x, y, 0, 0));
        }
    }
}

TEST_F(TiffTest, GreyRampsFollowTheSampleWidth) {
    struct Ramp {
        uint16_t bps;
        uint16_t photometric;
        std::vector<BYTE> first;
    };
    // Grey ramps step by 255 / (2^bits - 1): 85 for 2 bits and 17 for 4 bits. Min-is-white ramps
    // run down from 255 instead.
    const Ramp ramps[] = {
        {1, PHOTOMETRIC_MINISWHITE, {255, 0}},
        {1, PHOTOMETRIC_MINISBLACK, {0, 255}},
        {2, PHOTOMETRIC_MINISBLACK, {0, 85, 170, 255}},
        {4, PHOTOMETRIC_MINISBLACK, {0, 17, 34, 51}},
        {4, PHOTOMETRIC_MINISWHITE, {255, 238, 221, 204}},
    };
    for (const Ramp& r : ramps) {
        SCOPED_TRACE("bits " + std::to_string(r.bps) + " photometric " + std::to_string(r.photometric));
        TestImage image;
        ASSERT_TRUE(Load(image, Write(Described(r.photometric, 1, r.bps))));
        for (size_t i = 0; i < r.first.size(); ++i) {
            // Only the first 2 or 4 entries are checked: one per value the sample width can hold,
            // at most 4 here.
            const RGBQUAD e = image.GetPaletteEntry(BYTE(i));
            EXPECT_EQ(e.rgbRed, r.first[i]);
            EXPECT_EQ(e.rgbGreen, r.first[i]);
            EXPECT_EQ(e.rgbBlue, r.first[i]);
        }
    }
}

TEST_F(TiffTest, SixteenBitGreyKeepsTheTopBitOfTheBrightestSample) {
    // Brightest sample 0x0FFF: every sample is shifted right by 4.
    TiffSpec s = Described(PHOTOMETRIC_MINISBLACK, 1, 16);
    // The mask keeps every sample within 12 bits, and pixel (3, 2) reaches the top, 0x0FFF. Pixel
    // (1, 0) holds 300 and shows as 300 >> 4 = 18.
    s.sample = [](uint32_t x, uint32_t y, uint16_t, int) { return x == 3 && y == 2 ? 0x0FFFu : (x * 300 + y * 7) & 0x0FFF; };
    TestImage image;
    ASSERT_TRUE(Load(image, Write(s))) << image.GetLastErrorText();
    for (uint32_t y = 0; y < s.height; ++y)
        for (uint32_t x = 0; x < s.width; ++x)
            ASSERT_EQ(image.GetPixelIndex(long(x), long(s.height - 1 - y)), BYTE(s.sample(x, y, 0, 0) >> 4))
                << "x " << x << " y " << y;
}

TEST_F(TiffTest, LabPagesConvertToRgb) {
    TiffSpec s = Described(PHOTOMETRIC_CIELAB, 3, 8);
    s.width = 3;
    s.height = 1;
    // White, black, and a saturated red-ish colour.
    s.sample = [](uint32_t x, uint32_t, uint16_t c, int) {
        // L* 255 is the top of the 8-bit scale; a* and b* of 0 are neutral. The third colour has
        // positive a* and b*.
        const uint8_t lab[3][3] = {{255, 0, 0}, {0, 0, 0}, {136, 80, 67}};
        return uint32_t(lab[x][c]);
    };
    const std::string path = Write(s);
    TestImage image;
    ASSERT_TRUE(Load(image, path)) << image.GetLastErrorText();
    EXPECT_EQ(image.GetBitsPerPixel(), 24);
    // The conversion truncates: white's green and blue come out a hair below 255.
    const RGBQUAD white = image.GetPixelColor(0, 0, false);
    EXPECT_GE(white.rgbRed, 254);
    EXPECT_GE(white.rgbGreen, 254);
    EXPECT_GE(white.rgbBlue, 254);
    const RGBQUAD dark = image.GetPixelColor(1, 0, false);
    // Black's three channels together stay under 30 levels.
    EXPECT_LT(dark.rgbRed + dark.rgbGreen + dark.rgbBlue, 30);
    // The reference conversion within a few levels.
    uint32_t width = 0, height = 0;
    // libtiff's RGBA reading of the same file is the reference colour for the third pixel.
    const std::vector<uint32_t> raster = tiff_fixtures::ReadRgba(path, 0, width, height);
    ASSERT_EQ(raster.size(), 3u);
    const RGBQUAD red = image.GetPixelColor(2, 0, false);
    // Red is the raster word's low byte, green the next and blue the third.
    EXPECT_NEAR(red.rgbRed, int(raster[2] & 0xFF), 6);
    EXPECT_NEAR(red.rgbGreen, int((raster[2] >> 8) & 0xFF), 6);
    EXPECT_NEAR(red.rgbBlue, int((raster[2] >> 16) & 0xFF), 6);
}

TEST_F(TiffTest, LabWithAlphaKeepsTheFourthSample) {
    // Four Lab samples: Described gives the fourth an unassociated-alpha tag.
    TiffSpec s = Described(PHOTOMETRIC_CIELAB, 4, 8);
    TestImage image;
    ASSERT_TRUE(Load(image, Write(s))) << image.GetLastErrorText();
    EXPECT_EQ(image.GetBitsPerPixel(), 24);
    ASSERT_TRUE(image.HasAlpha());
    // File row y is bitmap row height - 1 - y.
    for (uint32_t y = 0; y < s.height; ++y)
        for (uint32_t x = 0; x < s.width; ++x)
            ASSERT_EQ(image.GetAlpha(long(x), long(s.height - 1 - y)), tiff_fixtures::SampleOf(s, x, y, 3, 0));
}

// ---- L*a*b* against libtiff's own conversion ----

// sRGB of an XYZ colour (Y of white = 1), by the sRGB standard's matrix and curve.
int SrgbLevel(double linear) {
    // Clamped to 0..1 first. At or below 0.0031308 the curve is linear; above it, it is the 1/2.4
    // power. Linear 0.5 gives 1.055 * 0.5^(1/2.4) - 0.055 = 0.735, level 188.
    linear = std::min(std::max(linear, 0.0), 1.0);
    const double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return int(std::lround(v * 255));
}

// libtiff turns L*a*b* into XYZ (D65 white); the standard sRGB matrix and curve make the colour.
RGBQUAD LibtiffLabColour(int L, int a, int b) {
    // Built on the first call and kept for every later one.
    static TIFFCIELabToRGB* cielab = [] {
        auto* state = new TIFFCIELabToRGB;
        // Only the XYZ step is used; the display is needed to initialise the state.
        const TIFFDisplay display = {{{3.2410f, -1.5374f, -0.4986f}, {-0.9692f, 1.8760f, 0.0416f}, {0.0556f, -0.2040f, 1.0570f}},
                                     100.0f, 100.0f, 100.0f, 255, 255, 255, 1.0f, 1.0f, 1.0f, 2.4f, 2.4f, 2.4f};
        float white[3] = {95.047f, 100.0f, 108.883f};
        // The white point passed here is D65's XYZ, scaled so that Y is 100.
        TIFFCIELabToRGBInit(state, &display, white);
        return state;
    }();
    float X, Y, Z;
    // L* is passed unsigned, a* and b* as signed ints.
    TIFFCIELabToXYZ(cielab, uint32_t(L), a, b, &X, &Y, &Z);
    // libtiff's XYZ puts white's Y at 100; dividing by 100 puts it at 1, the scale the matrix and
    // SrgbLevel expect.
    const double x = X / 100.0, y = Y / 100.0, z = Z / 100.0;
    RGBQUAD c{};
    // Each row of the XYZ-to-linear-sRGB matrix gives one channel, which then goes through the
    // curve.
    c.rgbRed = BYTE(SrgbLevel(3.2404542 * x - 1.5371385 * y - 0.4985314 * z));
    c.rgbGreen = BYTE(SrgbLevel(-0.9692660 * x + 1.8760108 * y + 0.0415560 * z));
    c.rgbBlue = BYTE(SrgbLevel(0.0556434 * x - 0.2040259 * y + 1.0572252 * z));
    return c;
}

// Colours of every hue, most with negative a* or b* (a* towards green, b* towards blue), within
// the sRGB gamut and not so dark that the two ways of drawing the L* curve near black differ.
const int kLabColours[][3] = {
    {255, 0, 0},   {140, 0, 0},    {140, -30, -30}, {170, -45, 20},  {120, 20, -50}, {200, -20, -10},
    {90, -20, -25}, {160, 35, 25},  {110, -35, 30},  {180, -10, -40}, {70, 10, -35},  {230, -15, 5},
};

TEST_F(TiffTest, LabFollowsLibtiffsConversion) {
    // Every colour at 8 and 16 bits, with samples both contiguous and in separate planes.
    for (const uint16_t bps : {8, 16}) {
        for (const uint16_t planar : {PLANARCONFIG_CONTIG, PLANARCONFIG_SEPARATE}) {
            SCOPED_TRACE("bits " + std::to_string(bps) + " planar " + std::to_string(planar));
            TiffSpec s = Described(PHOTOMETRIC_CIELAB, 3, bps);
            s.planar = planar;
            // One column per colour. The sample ignores y, so both rows are alike.
            s.width = uint32_t(std::size(kLabColours));
            s.height = 2;
            // 16-bit L* spans 0..65535 and a*, b* are signed 16-bit: the 8-bit values, scaled.
            s.sample = [bps](uint32_t x, uint32_t, uint16_t c, int) {
                // 8-bit a* and b* are stored as signed bytes: uint8_t(-30) is 226.
                const int v = kLabColours[x][c];
                if (bps == 8) return uint32_t(uint8_t(v));
                // At 16 bits L* is v * 257, so 255 becomes 65535. a* and b* are v * 256 as signed
                // 16-bit values: -30 becomes -7680, stored as 57856.
                return c == 0 ? uint32_t(v * 257) : uint32_t(uint16_t(int16_t(v * 256)));
            };
            TestImage image;
            ASSERT_TRUE(Load(image, Write(s))) << image.GetLastErrorText();
            ASSERT_EQ(image.GetBitsPerPixel(), 24);
            for (uint32_t x = 0; x < s.width; ++x) {
                const int* lab = kLabColours[x];
                const RGBQUAD expected = LibtiffLabColour(lab[0], lab[1], lab[2]);
                // Bitmap row 0 holds the second file row, which is identical to the first.
                const RGBQUAD c = image.GetPixelColor(long(x), 0, false);
                // Within 2 levels of libtiff's XYZ put through the standard matrix and curve.
                EXPECT_NEAR(c.rgbRed, expected.rgbRed, 2) << "L " << lab[0] << " a " << lab[1] << " b " << lab[2];
                EXPECT_NEAR(c.rgbGreen, expected.rgbGreen, 2) << "L " << lab[0] << " a " << lab[1] << " b " << lab[2];
                EXPECT_NEAR(c.rgbBlue, expected.rgbBlue, 2) << "L " << lab[0] << " a " << lab[1] << " b " << lab[2];
            }
        }
    }
}

// ---- alpha ----

// A pixel as the file stores it, every colour sample alike, and the level each colour must
// come out at exactly: no level of tolerance hides how the division back is rounded.
struct StoredPixel {
    // colour and alpha are raw sample values as the file holds them, at the page's bit depth.
    uint32_t colour, alpha;
    // straight is the level every colour channel of that pixel must show.
    int straight;  // -1: no such pixel
};

// Straight colours and alpha as the bitmap should show them; the file stores them multiplied
// by alpha when its alpha is associated.
struct AlphaCase {
    const char* name;
    uint16_t photometric;
    uint16_t spp;
    uint16_t bps;
    uint16_t extraSample;
    // Contiguous, stripped pages unless a case says otherwise.
    uint16_t planar = PLANARCONFIG_CONTIG;
    bool tiled = false;
    // straight -1 means pixel (0, 0) comes from StraightSample like every other pixel.
    StoredPixel first = {0, 0, -1};  // the first pixel, stored as given
};

// True only for pixel (0, 0), and only when the case gives that pixel.
bool StoredAsGiven(const AlphaCase& a, uint32_t x, uint32_t y) { return a.first.straight >= 0 && x == 0 && y == 0; }

// The straight 8-bit colour c and alpha (sample spp - 1) of pixel x, y. Associated 8-bit alpha
// can't keep colours under faint alpha, so there alpha stays at 128 and above. The first pixel
// is a semi-transparent grey that libtiff's RGBA reader turns from (24, 25, 26) into (3, 3, 3).
int StraightSample(const AlphaCase& a, uint32_t x, uint32_t y, uint16_t c) {
    // The last of the spp samples is alpha.
    const bool alpha = c == a.spp - 1;
    // Associated alpha at 8 bits is the only kind that keeps alpha at 128 and above.
    const bool faintAlphaLost = a.extraSample == EXTRASAMPLE_ASSOCALPHA && a.bps == 8;
    // Unless faint alpha is lost, pixel (0, 0) is (24, 25, 26) under alpha 27, whatever the page.
    if (x == 0 && y == 0 && !faintAlphaLost) return alpha ? 27 : 24 + c;
    if (alpha) {
        // level runs 1 to 255 and is never 0; pixel (1, 0) gets 37 + 1 = 38. With faint alpha lost
        // it becomes 128 + level / 2, which is 128 to 255.
        const int level = int((x * 37 + y * 101) % 255) + 1;
        return faintAlphaLost ? 128 + level / 2 : level;
    }
    // Pixel (1, 0) has red 53, green 124 and blue 195.
    return int((x * 53 + y * 29 + c * 71) % 256);
}

TiffSpec AlphaSpec(const AlphaCase& a) {
    TiffSpec s = Described(a.photometric, a.spp, a.bps);
    s.extraSample = a.extraSample;
    s.planar = a.planar;
    s.width = 37;
    s.height = 21;
    if (a.tiled) s.tileWidth = s.tileLength = 16;
    // The lambda captures a by value, so the spec still has its case after AlphaSpec returns.
    s.sample = [a](uint32_t x, uint32_t y, uint16_t c, int) -> uint32_t {
        if (StoredAsGiven(a, x, y)) return c == a.spp - 1 ? a.first.alpha : a.first.colour;
        // 16-bit samples scale 8-bit levels by 257, so 255 becomes 65535.
        const uint32_t scale = a.bps == 16 ? 257 : 1;
        const uint32_t top = a.bps == 16 ? 65535 : 255;
        // Alpha a few steps off the 8-bit grid, so that 16-bit colours are divided by it exactly.
        const uint32_t alpha = uint32_t(StraightSample(a, x, y, uint16_t(a.spp - 1))) * scale - (a.bps == 16 ? 3 : 0);
        if (c == a.spp - 1) return alpha;
        const uint32_t colour = uint32_t(StraightSample(a, x, y, c)) * scale;
        if (a.extraSample != EXTRASAMPLE_ASSOCALPHA) return colour;
        // Associated alpha stores colour times alpha over the top value, rounded to nearest. An
        // 8-bit colour of 100 under alpha 200 is stored as (20000 + 127) / 255 = 78.
        return (colour * uint64_t(alpha) + top / 2) / top;
    };
    return s;
}

// Only the rounded case gives its own first pixel; the others take every pixel from
// StraightSample.
const AlphaCase kAlphaCases[] = {
    {"rgba8_unassociated", PHOTOMETRIC_RGB, 4, 8, EXTRASAMPLE_UNASSALPHA},
    {"rgba8_unassociated_planar", PHOTOMETRIC_RGB, 4, 8, EXTRASAMPLE_UNASSALPHA, PLANARCONFIG_SEPARATE},
    {"rgba8_unassociated_tiled", PHOTOMETRIC_RGB, 4, 8, EXTRASAMPLE_UNASSALPHA, PLANARCONFIG_CONTIG, true},
    {"rgba8_associated", PHOTOMETRIC_RGB, 4, 8, EXTRASAMPLE_ASSOCALPHA},
    {"rgba8_associated_planar", PHOTOMETRIC_RGB, 4, 8, EXTRASAMPLE_ASSOCALPHA, PLANARCONFIG_SEPARATE},
    {"rgba16_unassociated", PHOTOMETRIC_RGB, 4, 16, EXTRASAMPLE_UNASSALPHA},
    {"rgba16_associated", PHOTOMETRIC_RGB, 4, 16, EXTRASAMPLE_ASSOCALPHA},
    {"rgba16_associated_tiled", PHOTOMETRIC_RGB, 4, 16, EXTRASAMPLE_ASSOCALPHA, PLANARCONFIG_CONTIG, true},
    // Colours of 128 under alpha 32768 are 255.996 straight: 256, level 1, rounded; 255, level 0, cut.
    {"rgba16_associated_rounded", PHOTOMETRIC_RGB, 4, 16, EXTRASAMPLE_ASSOCALPHA, PLANARCONFIG_CONTIG, false,
     {128, 32768, 1}},
    {"grey_alpha8_unassociated", PHOTOMETRIC_MINISBLACK, 2, 8, EXTRASAMPLE_UNASSALPHA},
    {"grey_alpha8_associated", PHOTOMETRIC_MINISBLACK, 2, 8, EXTRASAMPLE_ASSOCALPHA},
    {"grey_alpha16_associated", PHOTOMETRIC_MINISBLACK, 2, 16, EXTRASAMPLE_ASSOCALPHA},
    {"grey_alpha8_planar", PHOTOMETRIC_MINISBLACK, 2, 8, EXTRASAMPLE_UNASSALPHA, PLANARCONFIG_SEPARATE},
    {"grey_alpha16_planar_tiled", PHOTOMETRIC_MINISBLACK, 2, 16, EXTRASAMPLE_ASSOCALPHA, PLANARCONFIG_SEPARATE, true},
};

class TiffAlphaTest : public TiffTest, public ::testing::WithParamInterface<AlphaCase> {};

// The bitmap's alpha is straight: unassociated alpha comes out as stored, associated alpha
// divided back within a level.
TEST_P(TiffAlphaTest, ColoursComeOutStraight) {
    const AlphaCase& a = GetParam();
    const TiffSpec s = AlphaSpec(a);
    TestImage image;
    ASSERT_TRUE(Load(image, Write(s))) << image.GetLastErrorText();
    ASSERT_TRUE(image.HasAlpha());
    // Dividing associated colours back by alpha may land a level off; unassociated colours must
    // come out exact.
    const int tolerance = a.extraSample == EXTRASAMPLE_ASSOCALPHA ? 1 : 0;
    const uint16_t colours = uint16_t(a.spp - 1);
    for (uint32_t y = 0; y < s.height; ++y) {
        for (uint32_t x = 0; x < s.width; ++x) {
            const long row = long(s.height - 1 - y);
            // The expected alpha is the stored alpha's top byte: the shift is 0 at 8 bits and 8 at
            // 16.
            const int alpha = int(tiff_fixtures::SampleOf(s, x, y, colours, 0) >> (a.bps - 8));
            ASSERT_EQ(image.GetAlpha(long(x), row), alpha) << "x " << x << " y " << y;
            const RGBQUAD c = image.GetPixelColor(long(x), row, false);
            const int got[3] = {c.rgbRed, c.rgbGreen, c.rgbBlue};
            const bool given = StoredAsGiven(a, x, y);
            for (uint16_t i = 0; i < 3; ++i) {
                // Grey pages (one colour sample) expect sample 0 in every channel. A given first
                // pixel expects its straight level with no tolerance.
                const int expected = given ? a.first.straight : StraightSample(a, x, y, colours == 1 ? 0 : i);
                // On failure the pixel and channel are printed.
                ASSERT_NEAR(got[i], expected, given ? 0 : tolerance) << "x " << x << " y " << y << " channel " << i;
            }
        }
    }
}

// Each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(Kinds, TiffAlphaTest, ::testing::ValuesIn(kAlphaCases),
                         [](const ::testing::TestParamInfo<AlphaCase>& info) { return std::string(info.param.name); });

// Planes one after the other give the same picture as samples side by side.
TEST_F(TiffTest, SeparatePlanesGiveTheSamePictureAsContiguousSamples) {
    struct Case {
        const char* name;
        uint16_t photometric, spp, bps;
        bool tiled;
    };
    const Case cases[] = {
        {"grey_alpha8", PHOTOMETRIC_MINISBLACK, 2, 8, false}, {"grey_alpha16", PHOTOMETRIC_MINISBLACK, 2, 16, true},
        {"lab8", PHOTOMETRIC_CIELAB, 3, 8, false},            {"lab8_alpha", PHOTOMETRIC_CIELAB, 4, 8, true},
        {"lab16", PHOTOMETRIC_CIELAB, 3, 16, false},          {"cmyk8", PHOTOMETRIC_SEPARATED, 4, 8, true},
        {"rgb12", PHOTOMETRIC_RGB, 3, 12, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffSpec s = Described(c.photometric, c.spp, c.bps);
        s.width = 37;
        s.height = 21;
        // Tiled cases use 16 x 16 tiles, which don't divide a 37 x 21 page.
        if (c.tiled) s.tileWidth = s.tileLength = 16;
        TestImage contiguous;
        // The contiguous file is loaded before the planar one is written; the two files get their
        // own names.
        ASSERT_TRUE(Load(contiguous, Write(s, "contiguous.tif"))) << contiguous.GetLastErrorText();
        s.planar = PLANARCONFIG_SEPARATE;
        TestImage planes;
        ASSERT_TRUE(Load(planes, Write(s, "planes.tif"))) << planes.GetLastErrorText();
        // Both pages must produce the same kind of bitmap before their pixels are compared.
        ASSERT_EQ(planes.GetBitsPerPixel(), contiguous.GetBitsPerPixel());
        ASSERT_EQ(planes.HasAlpha(), contiguous.HasAlpha());
        for (uint32_t y = 0; y < s.height; ++y) {
            for (uint32_t x = 0; x < s.width; ++x) {
                const RGBQUAD p = planes.GetPixelColor(long(x), long(y), true);
                const RGBQUAD q = contiguous.GetPixelColor(long(x), long(y), true);
                // All four bytes of each RGBQUAD are compared, the fourth included.
                ASSERT_EQ(std::memcmp(&p, &q, sizeof p), 0) << "x " << x << " y " << y;
            }
        }
    }
}

// ---- other depths and sample formats ----

// Each sample as the bitmap keeps it: integers by their top 8 bits (narrower ones scaled up),
// floats clamped to 0..1.
int ExpectedLevel(const TiffSpec& s, uint32_t v) {
    // Floats clamp to 0..1, then round: 0.5 gives lround(127.5) = 128.
    if (s.sampleFormat == SAMPLEFORMAT_IEEEFP)
        return int(std::lround(std::min(std::max(tiff_fixtures::FloatOf(v), 0.0), 1.0) * 255));
    // Narrower samples scale up as v * 255 / max, so 2-bit 2 gives 170.
    if (s.bps < 8) return int(v * 255 / tiff_fixtures::MaxSample(s));
    // Wider samples keep their top 8 bits, so 12-bit 0xABC gives 0xAB.
    return int(v >> (s.bps - 8));
}

struct DepthCase {
    const char* name;
    uint16_t photometric, spp, bps, sampleFormat;
};

const DepthCase kDepths[] = {
    {"rgb2", PHOTOMETRIC_RGB, 3, 2, SAMPLEFORMAT_UINT},       {"rgb4", PHOTOMETRIC_RGB, 3, 4, SAMPLEFORMAT_UINT},
    {"rgb10", PHOTOMETRIC_RGB, 3, 10, SAMPLEFORMAT_UINT},     {"rgb12", PHOTOMETRIC_RGB, 3, 12, SAMPLEFORMAT_UINT},
    {"rgb14", PHOTOMETRIC_RGB, 3, 14, SAMPLEFORMAT_UINT},     {"rgb24", PHOTOMETRIC_RGB, 3, 24, SAMPLEFORMAT_UINT},
    {"rgb32", PHOTOMETRIC_RGB, 3, 32, SAMPLEFORMAT_UINT},     {"rgba12", PHOTOMETRIC_RGB, 4, 12, SAMPLEFORMAT_UINT},
    {"rgb_half", PHOTOMETRIC_RGB, 3, 16, SAMPLEFORMAT_IEEEFP}, {"rgb_float", PHOTOMETRIC_RGB, 3, 32, SAMPLEFORMAT_IEEEFP},
    {"rgb_double", PHOTOMETRIC_RGB, 3, 64, SAMPLEFORMAT_IEEEFP},
    {"grey_float", PHOTOMETRIC_MINISBLACK, 1, 32, SAMPLEFORMAT_IEEEFP},
    {"grey_half", PHOTOMETRIC_MINISBLACK, 1, 16, SAMPLEFORMAT_IEEEFP},
    {"grey_alpha_float", PHOTOMETRIC_MINISBLACK, 2, 32, SAMPLEFORMAT_IEEEFP},
};

class TiffDepthTest : public TiffTest, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(TiffDepthTest, SamplesKeepTheirTopBits) {
    const DepthCase& d = GetParam();
    TiffSpec s = Described(d.photometric, d.spp, d.bps);
    s.sampleFormat = d.sampleFormat;
    // 19 x 7 pixels: an odd width, which leaves packed 2-, 4-, 10-, 12- and 14-bit rows ending
    // inside a byte.
    s.width = 19;
    s.height = 7;
    TestImage image;
    ASSERT_TRUE(Load(image, Write(s))) << image.GetLastErrorText();
    // Float samples may round a level differently; integer samples must match exactly.
    const int tolerance = d.sampleFormat == SAMPLEFORMAT_IEEEFP ? 1 : 0;
    const bool grey = d.photometric == PHOTOMETRIC_MINISBLACK;
    for (uint32_t y = 0; y < s.height; ++y) {
        for (uint32_t x = 0; x < s.width; ++x) {
            const long row = long(s.height - 1 - y);
            const RGBQUAD c = image.GetPixelColor(long(x), row, false);
            const int got[3] = {c.rgbRed, c.rgbGreen, c.rgbBlue};
            for (uint16_t i = 0; i < 3; ++i) {
                // Grey pages expect sample 0 in all three channels.
                const int expected = ExpectedLevel(s, tiff_fixtures::SampleOf(s, x, y, grey ? 0 : i, 0));
                ASSERT_NEAR(got[i], expected, tolerance) << "x " << x << " y " << y << " channel " << i;
            }
            // Alpha is checked only when the bitmap has it and the page has a sample beyond its
            // colours.
            if (image.HasAlpha() && d.spp > (grey ? 1 : 3)) {
                const int expected = ExpectedLevel(s, tiff_fixtures::SampleOf(s, x, y, uint16_t(d.spp - 1), 0));
                ASSERT_NEAR(image.GetAlpha(long(x), row), expected, tolerance) << "x " << x << " y " << y;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, TiffDepthTest, ::testing::ValuesIn(kDepths),
                         [](const ::testing::TestParamInfo<DepthCase>& info) { return std::string(info.param.name); });

// 16-bit inks give what libtiff's RGBA reader makes of their top bytes as an 8-bit page.
TEST_F(TiffTest, SixteenBitCmykMatchesItsTopBytesReadByLibtiff) {
    for (const uint16_t spp : {4, 5}) {
        // Four inks, then four inks with a fifth unassociated-alpha sample.
        SCOPED_TRACE("samples " + std::to_string(spp));
        TiffSpec wide = Described(PHOTOMETRIC_SEPARATED, spp, 16);
        if (spp == 5) wide.extraSample = EXTRASAMPLE_UNASSALPHA;
        TestImage image;
        ASSERT_TRUE(Load(image, Write(wide, "cmyk16.tif"))) << image.GetLastErrorText();
        // The reference is the same page at 8 bits, with each sample's top byte and no alpha.
        TiffSpec narrow = wide;
        narrow.bps = 8;
        narrow.extraSample = 0;
        narrow.spp = 4;
        narrow.sample = [wide](uint32_t x, uint32_t y, uint16_t c, int page) {
            return tiff_fixtures::SampleOf(wide, x, y, c, page) >> 8;
        };
        const std::string reference = Write(narrow, "cmyk8.tif");
        uint32_t width = 0, height = 0;
        // libtiff's RGBA reading of the 8-bit reference is the expected colour.
        const std::vector<uint32_t> raster = tiff_fixtures::ReadRgba(reference, 0, width, height);
        ASSERT_EQ(raster.size(), size_t(wide.width) * wide.height);
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                // Raster row y is compared with bitmap row y; both count from the bottom.
                const uint32_t w = raster[size_t(y) * width + x];
                const RGBQUAD c = image.GetPixelColor(long(x), long(y), false);
                ASSERT_EQ(c.rgbRed, BYTE(w)) << "x " << x << " y " << y;
                ASSERT_EQ(c.rgbGreen, BYTE(w >> 8));
                ASSERT_EQ(c.rgbBlue, BYTE(w >> 16));
                if (spp == 5) {
                    // The file row for bitmap row y is height - 1 - y.
                    ASSERT_EQ(image.GetAlpha(long(x), long(y)),
                              tiff_fixtures::SampleOf(wide, x, height - 1 - y, 4, 0) >> 8);
                }
            }
        }
    }
}

// What the bitmap can't show is refused with a text that says so.
TEST_F(TiffTest, UnsupportedSamplesAreRefusedSayingWhy) {
    struct Case {
        const char* name;
        uint16_t photometric, spp, bps, sampleFormat;
        const char* text;
        std::function<void(TIFF*)> extraTags;
    };
    // Each case names a text for the first check that refuses it: bit depth, sample format or
    // colour space.
    const Case cases[] = {
        {"grey64", PHOTOMETRIC_MINISBLACK, 1, 64, SAMPLEFORMAT_UINT, "Unsupported TIFF bit depth", nullptr},
        {"rgb64", PHOTOMETRIC_RGB, 3, 64, SAMPLEFORMAT_INT, "Unsupported TIFF bit depth", nullptr},
        {"complex", PHOTOMETRIC_MINISBLACK, 1, 64, SAMPLEFORMAT_COMPLEXIEEEFP, "Unsupported TIFF sample format", nullptr},
        {"float24", PHOTOMETRIC_RGB, 3, 24, SAMPLEFORMAT_IEEEFP, "Unsupported TIFF sample format", nullptr},
        {"palette_float", PHOTOMETRIC_PALETTE, 1, 16, SAMPLEFORMAT_IEEEFP, "Unsupported TIFF sample format", nullptr},
        {"lab_float", PHOTOMETRIC_CIELAB, 3, 32, SAMPLEFORMAT_IEEEFP, "Unsupported TIFF sample format", nullptr},
        {"palette16_alpha", PHOTOMETRIC_PALETTE, 2, 16, SAMPLEFORMAT_UINT, "Unsupported TIFF bit depth", nullptr},
        {"six_inks", PHOTOMETRIC_SEPARATED, 6, 8, SAMPLEFORMAT_UINT, "Unsupported TIFF colour space",
         [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_INKSET, INKSET_MULTIINK); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffSpec s = Described(c.photometric, c.spp, c.bps);
        // No extra-sample tag is written, whatever the sample count.
        s.extraSample = 0;
        s.sampleFormat = c.sampleFormat;
        s.extraTags = c.extraTags;
        s.width = 4;
        s.height = 2;
        // Whatever the writer takes: the samples don't matter here.
        s.sample = [](uint32_t, uint32_t, uint16_t, int) { return 1u; };
        TestImage image;
        // The typed decode alone, so the text checked is the TIFF decoder's.
        EXPECT_FALSE(DecodeTyped(image, Write(s))) << c.name;
        EXPECT_STREQ(image.GetLastErrorText(), c.text);
    }
}

// ---- orientation ----

// The picture as seen: (row from the top, column), 5 wide and 3 high.
constexpr uint32_t kSeenWidth = 5;
constexpr uint32_t kSeenHeight = 3;
// The values are distinct and reach at most 2 * 40 + 4 * 3 + 1 = 93, so the +2 and +6 channel
// offsets used below stay under 256.
uint32_t Seen(uint32_t row, uint32_t col) { return row * 40 + col * 3 + 1; }

// The stored sample at (x, y) of a page that shows the picture under the orientation.
uint32_t Stored(uint16_t orientation, uint32_t x, uint32_t y) {
    // w and h are the picture as seen; for orientations 5-8 the stored page is h wide and w high.
    const uint32_t w = kSeenWidth, h = kSeenHeight;
    // Orientation 6, for example, shows stored column x as seen row x and stored row y as seen
    // column 4 - y. Orientation 1, and any value the switch doesn't name, stores the picture as
    // seen.
    switch (orientation) {
    case 2: return Seen(y, w - 1 - x);
    case 3: return Seen(h - 1 - y, w - 1 - x);
    case 4: return Seen(h - 1 - y, x);
    case 5: return Seen(x, y);
    case 6: return Seen(x, w - 1 - y);
    case 7: return Seen(h - 1 - x, w - 1 - y);
    case 8: return Seen(h - 1 - x, y);
    default: return Seen(y, x);
    }
}

TiffSpec OrientedSpec(uint16_t orientation, uint16_t photometric, uint16_t spp) {
    TiffSpec s = Described(photometric, spp, 8);
    s.orientation = orientation;
    // Orientations 5-8 swap rows and columns, so the stored page is 3 wide and 5 high.
    const bool turned = orientation >= 5 && orientation <= 8;
    s.width = turned ? kSeenHeight : kSeenWidth;
    s.height = turned ? kSeenWidth : kSeenHeight;
    // Two rows per strip, so the 3- or 5-row page spans several strips.
    s.rowsPerStrip = 2;
    // Sample c adds 2c. Grey with alpha has alpha at Seen + 2. RGB has green + 2, blue + 4, and
    // alpha + 6 on a fourth sample.
    s.sample = [orientation](uint32_t x, uint32_t y, uint16_t c, int) { return Stored(orientation, x, y) + c * 2; };
    return s;
}

TEST_F(TiffTest, EveryOrientationShowsThePictureUpright) {
    for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
        for (const uint16_t spp : {1, 2}) {
            SCOPED_TRACE("orientation " + std::to_string(orientation) + " samples " + std::to_string(spp));
            TestImage image;
            ASSERT_TRUE(Load(image, Write(OrientedSpec(orientation, PHOTOMETRIC_MINISBLACK, spp))));
            // Whatever the stored shape, the bitmap has the upright size, 5 x 3.
            ASSERT_EQ(image.GetWidth(), kSeenWidth);
            ASSERT_EQ(image.GetHeight(), kSeenHeight);
            for (uint32_t row = 0; row < kSeenHeight; ++row) {
                for (uint32_t col = 0; col < kSeenWidth; ++col) {
                    // Seen row 0 is the top, which is bitmap row height - 1.
                    const long y = long(kSeenHeight - 1 - row);
                    ASSERT_EQ(image.GetPixelIndex(long(col), y), Seen(row, col)) << "row " << row << " col " << col;
                    if (spp == 2) {
                        ASSERT_EQ(image.GetAlpha(long(col), y), Seen(row, col) + 2);
                    }
                }
            }
        }
    }
}

TEST_F(TiffTest, OrientationsTurnBilevelPagesToo) {
    for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        TiffSpec s = OrientedSpec(orientation, PHOTOMETRIC_MINISBLACK, 1);
        s.bps = 1;
        // Each stored pixel is one bit: bit 0 of Seen / 3.
        s.sample = [orientation](uint32_t x, uint32_t y, uint16_t, int) { return (Stored(orientation, x, y) / 3) & 1; };
        TestImage image;
        ASSERT_TRUE(Load(image, Write(s)));
        ASSERT_EQ(image.GetBitsPerPixel(), 1);
        for (uint32_t row = 0; row < kSeenHeight; ++row)
            for (uint32_t col = 0; col < kSeenWidth; ++col)
                ASSERT_EQ(image.GetPixelIndex(long(col), long(kSeenHeight - 1 - row)), (Seen(row, col) / 3) & 1)
                    << "row " << row << " col " << col;
    }
}

TEST_F(TiffTest, ColourPagesShowEveryOrientationUpright) {
    for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
        for (const uint16_t spp : {3, 4}) {
            SCOPED_TRACE("orientation " + std::to_string(orientation) + " samples " + std::to_string(spp));
            TestImage image;
            ASSERT_TRUE(Load(image, Write(OrientedSpec(orientation, PHOTOMETRIC_RGB, spp))));
            ASSERT_EQ(image.GetWidth(), kSeenWidth);
            ASSERT_EQ(image.GetHeight(), kSeenHeight);
            for (uint32_t row = 0; row < kSeenHeight; ++row) {
                for (uint32_t col = 0; col < kSeenWidth; ++col) {
                    const long y = long(kSeenHeight - 1 - row);
                    const RGBQUAD c = image.GetPixelColor(long(col), y, false);
                    ASSERT_EQ(c.rgbRed, Seen(row, col)) << "row " << row << " col " << col;
                    ASSERT_EQ(c.rgbGreen, Seen(row, col) + 2);
                    if (spp == 4) {
                        ASSERT_EQ(image.GetAlpha(long(col), y), Seen(row, col) + 6);
                    }
                }
            }
        }
    }
}

// Wide colour pages are read a band of strips (or tiles) at a time; together the bands give
// what libtiff's whole-page read gives, under every orientation that it flips.
TEST_F(TiffTest, ColourPagesReadInBandsMatchTheWholePageRead) {
    // Orientations 1 to 4, the ones that flip without swapping rows and columns.
    for (uint16_t orientation = 1; orientation <= 4; ++orientation) {
        for (const bool tiled : {false, true}) {
            SCOPED_TRACE("orientation " + std::to_string(orientation) + (tiled ? " tiled" : " strips"));
            TiffSpec s = Described(PHOTOMETRIC_RGB, 3, 8);
            // 1500 x 301 pixels: 43 strips of 7 rows, or 47 x 10 tiles of 32 x 32 when tiled.
            s.width = 1500;
            s.height = 301;
            s.rowsPerStrip = 7;
            if (tiled) s.tileWidth = s.tileLength = 32;
            s.orientation = orientation;
            s.compression = COMPRESSION_LZW;
            const std::string path = Write(s);
            TestImage image;
            ASSERT_TRUE(Load(image, path)) << image.GetLastErrorText();
            // The whole-page reading of libtiff's RGBA reader is the reference for every band.
            ExpectSameAsRgbaReader(image, path, 0, false);
        }
    }
}

// ---- pages, dimensions, resolution ----

TEST_F(TiffTest, EachPageLoadsByItsIndex) {
    TiffSpec s = Described(PHOTOMETRIC_MINISBLACK, 1, 8);
    // Three pages, each with samples of its own.
    s.pages = 3;
    const std::string path = Write(s);
    for (int page = 0; page < 3; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        TestImage image;
        // Setting FrameIndex before the load chooses the page.
        image.info().FrameIndex = page;
        ASSERT_TRUE(Load(image, path)) << image.GetLastErrorText();
        EXPECT_EQ(image.info().FrameCount, 3);
        // Stored row 0 of the page lands in bitmap row height - 1.
        for (uint32_t x = 1; x < s.width; ++x)
            ASSERT_EQ(image.GetPixelIndex(long(x), long(s.height - 1)), tiff_fixtures::SampleOf(s, x, 0, 0, page));
    }
}

// A page number that its directory index would wrap onto page 0 is refused, as is a negative one.
TEST_F(TiffTest, PagesThatAreNotThereAreRefused) {
    const std::string path = Write(Described(PHOTOMETRIC_MINISBLACK, 1, 8));
    // A one-page file: index 1 is one past the last page.
    for (const LONG index : {1, 65536, -1, LONG(INT32_MAX)}) {
        SCOPED_TRACE("index " + std::to_string(index));
        TestImage image;
        image.info().FrameIndex = index;
        // The typed decode alone, so the text checked is the TIFF decoder's.
        EXPECT_FALSE(DecodeTyped(image, path));
        EXPECT_STREQ(image.GetLastErrorText(), "Error: page not present in TIFF file");
    }
}

TEST_F(TiffTest, DimensionsOnlyGivesTheSizeAndPageCount) {
    TiffSpec s = Described(PHOTOMETRIC_RGB, 3, 8);
    s.pages = 2;
    TestImage image;
    // Cancel code -1 asks for the size and the page count only.
    image.SetCancelCode(-1);
    // The decode reports success with no bitmap and leaves the text "output dimensions returned".
    ASSERT_TRUE(DecodeTyped(image, Write(s)));
    EXPECT_EQ(image.GetWidth(), s.width);
    EXPECT_EQ(image.GetHeight(), s.height);
    EXPECT_EQ(image.GetType(), DWORD(IMAGE_TYPE_TIFF));
    EXPECT_EQ(image.info().FrameCount, 2);
    EXPECT_FALSE(image.IsValid());
    EXPECT_STREQ(image.GetLastErrorText(), "output dimensions returned");
}

TEST_F(TiffTest, DimensionsOnlyOfAFileThatIsNoTiffFails) {
    TestImage image(IMAGE_TYPE_TIFF);
    image.SetCancelCode(-1);
    // The file is named .tif but holds no TIFF header, so it fails even in size-only mode.
    EXPECT_FALSE(DecodeTyped(image, dir.Write("no.tif", std::string("GIF89a not a tiff at all"))));
    EXPECT_STREQ(image.GetLastErrorText(), "Error encountered while opening TIFF file");
}

TEST_F(TiffTest, CancelStopsBeforeTheBitmap) {
    TestImage image;
    // Cancel code 1 set before decoding stops the decode before any bitmap is made.
    image.SetCancelCode(1);
    EXPECT_FALSE(DecodeTyped(image, Write(Described(PHOTOMETRIC_MINISBLACK, 1, 8))));
    EXPECT_STREQ(image.GetLastErrorText(), "Cancelled");
    EXPECT_FALSE(image.IsValid());
}

// A file object that cancels the decode once libtiff reads pixel data: everything between the
// 8-byte header and the directory, which libtiff's writer puts after the strips.
class CancellingFile : public RasterIOFile {
public:
    CancellingFile(FILE* fp, RasterImage& image, long directory)
        : RasterIOFile(fp), image(image), directory(directory) {}
    size_t Read(void* buffer, size_t size, size_t count) override {
        // Reads from after the 8-byte header up to the directory are taken as pixel data. The
        // first such read sets cancel code 1 on the image being decoded, and the decoder notices
        // it at its next check.
        const long position = Tell();
        if (position >= 8 && position < directory) {
            image.SetCancelCode(1);
            // Counts every data read, including those made before the decoder notices the cancel.
            ++dataReads;
        }
        return RasterIOFile::Read(buffer, size, count);
    }
    // Unmapped, so that libtiff reads every strip through Read.
    const unsigned char* Map(size_t& size) override {
        // A size of 0 and a null pointer mean no mapping.
        size = 0;
        return nullptr;
    }
    RasterImage& image;
    long directory;
    int dataReads = 0;
};

TEST_F(TiffTest, CancelStopsBetweenStrips) {
    for (const uint16_t photometric : {PHOTOMETRIC_MINISBLACK, PHOTOMETRIC_RGB}) {
        for (const bool tiled : {false, true}) {
            SCOPED_TRACE("photometric " + std::to_string(photometric) + (tiled ? " tiled" : " strips"));
            TiffSpec s = Described(photometric, photometric == PHOTOMETRIC_RGB ? 3 : 1, 8);
            // Wide enough that colour pages are read in several bands.
            s.width = photometric == PHOTOMETRIC_RGB ? 2000 : 40;
            s.height = 64;
            s.rowsPerStrip = 8;
            if (tiled) s.tileWidth = s.tileLength = photometric == PHOTOMETRIC_RGB ? 32 : 16;
            // The bytes of the file just written; the decoder reads the same file again through
            // fp.
            const std::string bytes = ReadBytes(Write(s));
            // Bytes 4-7 of the classic header hold the first directory's offset, read here as
            // little-endian.
            const long directory = long(uint8_t(bytes[4]) | uint8_t(bytes[5]) << 8 | uint8_t(bytes[6]) << 16 |
                                        uint32_t(uint8_t(bytes[7])) << 24);
            FILE* fp = std::fopen(dir.File("image.tif").c_str(), "rb");
            ASSERT_NE(fp, nullptr);
            RasterImageTIF decoder;
            CancellingFile file(fp, decoder, directory);
            EXPECT_FALSE(decoder.Decode(&file));
            EXPECT_STREQ(decoder.GetLastErrorText(), "Cancelled");
            // Stopped after the first strip, band of strips or row of tiles, not at the end.
            const int perStop = photometric == PHOTOMETRIC_RGB ? (tiled ? 63 : 4) : (tiled ? 3 : 1);
            // At least one read must have reached pixel data, or the cancel was never set.
            EXPECT_GE(file.dataReads, 1);
            EXPECT_LE(file.dataReads, perStop);
            std::fclose(fp);
        }
    }
}

TEST_F(TiffTest, ResolutionAndPositionComeFromTheirTags) {
    struct Case {
        uint16_t unit;
        float x, y;
        long dpiX, dpiY;
    };
    // Centimetres are multiplied by 2.54 and cut: 118.11 gives 300 and 47 gives 119. Inches are
    // cut: 300.9 gives 300. With no unit, 150 stays 150 and 2e9 gives 100000.
    const Case cases[] = {
        {RESUNIT_CENTIMETER, 118.11f, 47.0f, 300, 119},
        {RESUNIT_INCH, 300.9f, 72.0f, 300, 72},
        {RESUNIT_NONE, 150.0f, 2e9f, 150, 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("unit " + std::to_string(c.unit));
        TiffSpec s = Described(PHOTOMETRIC_MINISBLACK, 1, 8);
        s.extraTags = [c](TIFF* tif) {
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, c.unit);
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, c.x);
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, c.y);
            TIFFSetField(tif, TIFFTAG_XPOSITION, 12.7f);
            TIFFSetField(tif, TIFFTAG_YPOSITION, 3.2f);
        };
        TestImage image;
        ASSERT_TRUE(Load(image, Write(s)));
        EXPECT_EQ(image.GetDpiX(), c.dpiX);
        EXPECT_EQ(image.GetDpiY(), c.dpiY);
        // Positions become whole numbers by cutting: 12.7 gives 12 and 3.2 gives 3.
        EXPECT_EQ(image.info().OffsetX, 12);
        EXPECT_EQ(image.info().OffsetY, 3);
    }
}

TEST_F(TiffTest, WithoutResolutionTagsTheCallersResolutionStays) {
    TestImage image;
    // Set before the load. A file with no resolution tags leaves these values as they are.
    image.SetDpiX(200);
    image.SetDpiY(201);
    ASSERT_TRUE(Load(image, Write(Described(PHOTOMETRIC_MINISBLACK, 1, 8))));
    EXPECT_EQ(image.GetDpiX(), 200);
    EXPECT_EQ(image.GetDpiY(), 201);
}

// ---- wide palettes ----

TiffSpec WidePalette(uint16_t bps, const char* mode) {
    TiffSpec s = Described(PHOTOMETRIC_PALETTE, 1, bps);
    s.mode = mode;
    s.width = 9;
    // The index grows by 411 per column and 1021 per row, starting from 3.
    s.sample = [](uint32_t x, uint32_t y, uint16_t, int) { return x * 411 + y * 1021 + 3; };
    return s;
}

// Packed 12-bit indices come through as they are; 16-bit ones in either byte order.
TEST_F(TiffTest, WidePalettesLookEachIndexUp) {
    // 12-bit in both byte orders, 16-bit in both, and 10-bit.
    const TiffSpec descs[] = {WidePalette(12, "wl"), WidePalette(12, "wb"), WidePalette(16, "wl"),
                              WidePalette(16, "wb"), WidePalette(10, "wl")};
    for (const TiffSpec& s : descs) {
        SCOPED_TRACE("bits " + std::to_string(s.bps) + " mode " + s.mode);
        TestImage image;
        ASSERT_TRUE(Load(image, Write(s))) << image.GetLastErrorText();
        // Palettes wider than 8 bits become 24-bit colour.
        ASSERT_EQ(image.GetBitsPerPixel(), 24);
        for (uint32_t y = 0; y < s.height; ++y) {
            for (uint32_t x = 0; x < s.width; ++x) {
                const uint32_t i = tiff_fixtures::SampleOf(s, x, y, 0, 0);
                const RGBQUAD c = image.GetPixelColor(long(x), long(s.height - 1 - y), false);
                // The map's 16-bit entries scale to 8 bits as entry * 255 / 65535, cut: 65535
                // gives 255 and 32768 gives 127.
                ASSERT_EQ(c.rgbRed, tiff_fixtures::ColorMapEntry(s, i, 0) * 255 / 65535) << "x " << x << " y " << y;
                ASSERT_EQ(c.rgbGreen, tiff_fixtures::ColorMapEntry(s, i, 1) * 255 / 65535);
                ASSERT_EQ(c.rgbBlue, tiff_fixtures::ColorMapEntry(s, i, 2) * 255 / 65535);
            }
        }
    }
}

// ---- refusals ----

// Grey with alpha and L*a*b* are read a byte or two per sample: other widths are refused, saying why.
TEST_F(TiffTest, SampleWidthsTheRowsCannotHoldAreRefused) {
    // Grey with alpha at 4, 1 and 2 bits; Lab at 4 bits; three grey samples at 2 bits; Lab with
    // alpha at 1 bit.
    const TiffSpec descs[] = {Described(PHOTOMETRIC_MINISBLACK, 2, 4), Described(PHOTOMETRIC_MINISBLACK, 2, 1),
                              Described(PHOTOMETRIC_MINISBLACK, 2, 2), Described(PHOTOMETRIC_CIELAB, 3, 4),
                              Described(PHOTOMETRIC_MINISBLACK, 3, 2), Described(PHOTOMETRIC_CIELAB, 4, 1)};
    for (TiffSpec s : descs) {
        SCOPED_TRACE("samples " + std::to_string(s.spp) + " bits " + std::to_string(s.bps));
        s.width = 64;
        s.height = 3;
        // All 3 rows in one strip.
        s.rowsPerStrip = 3;
        TestImage image;
        EXPECT_FALSE(DecodeTyped(image, Write(s)));
        EXPECT_STREQ(image.GetLastErrorText(), "Unsupported TIFF bit depth");
    }
}

TEST_F(TiffTest, TileSidesOfZeroAreRefused) {
    // Refusals are thrown as a const char* text.
    EXPECT_NO_THROW(RasterImageTIF::CheckTileSize(16, 16));
    // A zero on either side, or on both, must throw; ADD_FAILURE marks a case that returned.
    for (const auto& sides : {std::pair<uint32_t, uint32_t>{0, 16}, {16, 0}, {0, 0}}) {
        try {
            RasterImageTIF::CheckTileSize(sides.first, sides.second);
            ADD_FAILURE() << "accepted " << sides.first << " x " << sides.second;
        } catch (const char* text) {
            EXPECT_STREQ(text, "Corrupted tiled TIFF file!");
        }
    }
}

// Tiles pad a page out, and small pages come in one larger tile; tiles holding far more than
// that are refused before libtiff decodes any of them.
TEST_F(TiffTest, TilesFarBeyondThePageAreRefused) {
    struct Case {
        uint32_t width, height, pixelBits, tileWidth, tileLength;
        bool accepted;
    };
    // Accepted: a 10 x 7 page in one 512-pixel tile, and 4001 x 4001 in 4000-pixel tiles. Refused:
    // 16 x 16 in a 16384 x 32768 tile, a 16384000 x 1 page in 16384-pixel tiles, and tiles of
    // 0x80000000 on a side.
    const Case cases[] = {
        {10, 7, 8, 512, 512, true},
        {4000, 3000, 24, 256, 256, true},
        {1, 1, 32, 2048, 2048, true},
        {100000, 3, 8, 256, 256, true},
        {4001, 4001, 8, 4000, 4000, true},
        {16, 16, 8, 16384, 32768, false},
        {16384000, 1, 8, 16384, 16384, false},
        {1, 100000, 32, 1024, 16, false},
        {70000, 70000, 1, 0x80000000u, 0x80000000u, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " in tiles of " +
                     std::to_string(c.tileWidth) + " x " + std::to_string(c.tileLength));
        bool accepted = true;
        try {
            // Returns on acceptance and throws a const char* on refusal.
            RasterImageTIF::CheckTilePadding(c.width, c.height, c.pixelBits, c.tileWidth, c.tileLength);
        } catch (const char* text) {
            accepted = false;
            EXPECT_STREQ(text, "Corrupted tiled TIFF file!");
        }
        EXPECT_EQ(accepted, c.accepted);
    }
}

// A page whose samples would need more memory than an image may have is refused before any
// buffer is sized from it, even where its 8-bit bitmap alone would fit.
TEST_F(TiffTest, PagesBeyondTheMemoryLimitAreRefusedFirst) {
    struct Case {
        const char* name;
        uint16_t photometric, spp, bps;
        uint32_t width, height;
    };
    // Sample bytes per page: grey with alpha at 16 bits is 16384 * 16000 * 4 = 1,048,576,000;
    // grey16 is half that; Lab at 8 bits is 786,432,000; RGB at 8 bits is 10000 * 9000 * 3 =
    // 270,000,000.
    const Case cases[] = {
        {"grey_alpha16", PHOTOMETRIC_MINISBLACK, 2, 16, 16384, 16000},
        {"grey16", PHOTOMETRIC_MINISBLACK, 1, 16, 16384, 16000},
        {"rgb8", PHOTOMETRIC_RGB, 3, 8, 10000, 9000},
        {"lab8", PHOTOMETRIC_CIELAB, 3, 8, 16384, 16000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the directory: libtiff's writer leaves the strips empty.
        const std::string path = dir.File(std::string(c.name) + ".tif");
        // The directory is written by hand so that the page can be that large without writing its
        // pixels.
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, c.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, c.height);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, c.spp);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.bps);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c.photometric);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
        TIFFWriteCheck(tif, 0, "fixture");
        TIFFWriteDirectory(tif);
        TIFFClose(tif);
        TestImage image;
        EXPECT_FALSE(DecodeTyped(image, path));
        // The memory check comes first, so this is the text rather than a read error.
        EXPECT_STREQ(image.GetLastErrorText(), "RasterImageTIF can't allocate memory");
        EXPECT_FALSE(image.IsValid());
    }
}

// ---- malformed files ----

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    // The little-endian 32-bit value at byte at; the edits below assume the "wl" files that Small
    // writes.
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// A file the fuzzer found, kept among its seeds.
std::vector<uint8_t> FuzzUnit(const std::string& name) {
    // The seed is read from the source tree, below TEST_SOURCE_DIR.
    return Bytes(ReadBytes(std::string(TEST_SOURCE_DIR) + "/fuzz/seeds/tiff/" + name));
}

// A directory entry made to hold one LONG value, whatever type the writer gave it.
void PutLong(std::vector<uint8_t>& b, size_t entry, uint32_t v) {
    // Entry bytes are tag 0-1, type 2-3, count 4-7 and value 8-11. One LONG fits the value field
    // itself, so no array elsewhere is needed.
    b[entry + 2] = TIFF_LONG;
    b[entry + 3] = 0;
    PutLe32(b, entry + 4, 1);
    PutLe32(b, entry + 8, v);
}

// Offset of the 12-byte entry of a tag in the classic little-endian directory at ifd.
size_t EntryOf(const std::vector<uint8_t>& b, size_t ifd, uint16_t tag) {
    // The entry count comes first, then the entries at 12 bytes each.
    const uint16_t count = Le16(b, ifd);
    for (uint16_t i = 0; i < count; ++i)
        if (Le16(b, ifd + 2 + 12 * i) == tag) return ifd + 2 + 12 * i;
    // 0 when the tag is absent. No entry can lie at offset 0, because the header is there.
    return 0;
}

// Offset of the next-directory field of the directory at ifd.
size_t NextFieldOf(const std::vector<uint8_t>& b, size_t ifd) { return ifd + 2 + 12 * Le16(b, ifd); }

struct MalformedCase {
    const char* name;
    TiffSpec desc;
    // Edits the file's bytes (little-endian, classic).
    std::function<void(std::vector<uint8_t>&)> edit;
    // The page to ask for.
    LONG frameIndex;
    bool result;
    // nullptr accepts any text.
    const char* text;  // expected LastErrorText on failure
};

TiffSpec Small(uint16_t photometric, uint16_t spp, uint16_t bps, bool tiled = false) {
    TiffSpec s = Described(photometric, spp, bps);
    s.mode = "wl";
    // 40 x 20 with 4 rows per strip gives 5 strips. Tiled, it is 3 x 2 tiles of 16. Mode "wl"
    // writes little-endian classic TIFF, the layout the edits read.
    s.width = 40;
    s.height = 20;
    s.rowsPerStrip = 4;
    s.compression = COMPRESSION_LZW;
    if (tiled) s.tileWidth = s.tileLength = 16;
    return s;
}

TiffSpec SmallJpeg() {
    TiffSpec s = Small(PHOTOMETRIC_YCBCR, 3, 8);
    s.compression = COMPRESSION_JPEG;
    // 16 rows per strip: 2 strips for the 20-row page.
    s.rowsPerStrip = 16;
    return s;
}

TiffSpec TwoPages() {
    TiffSpec s = Small(PHOTOMETRIC_MINISBLACK, 1, 8);
    // Two pages, so that a second directory exists to corrupt.
    s.pages = 2;
    return s;
}

const char* const kOpenError = "Error encountered while opening TIFF file";

// For 5 strips or 6 tiles, the offsets and counts don't fit in 4 bytes. The entry's value field
// therefore holds where their array lies, and +4 or +8 steps to the second or third 4-byte
// element.
const MalformedCase kMalformed[] = {
    {"empty", Small(PHOTOMETRIC_MINISBLACK, 1, 8), [](std::vector<uint8_t>& b) { b.clear(); }, 0, false, kOpenError},
    {"cut_in_header", Small(PHOTOMETRIC_MINISBLACK, 1, 8), [](std::vector<uint8_t>& b) { b.resize(6); }, 0, false,
     kOpenError},
    {"bad_magic", Small(PHOTOMETRIC_MINISBLACK, 1, 8), [](std::vector<uint8_t>& b) { b[2] = 0x2B; b[3] = 0x01; }, 0,
     false, kOpenError},
    {"directory_offset_past_the_end", Small(PHOTOMETRIC_MINISBLACK, 1, 8),
     [](std::vector<uint8_t>& b) { PutLe32(b, 4, uint32_t(b.size() + 1000)); }, 0, false, kOpenError},
    {"directory_cut", Small(PHOTOMETRIC_MINISBLACK, 1, 8),
     [](std::vector<uint8_t>& b) { b.resize(Le32(b, 4) + 20); }, 0, false, kOpenError},
    // A strip cut short ends the page with the rows read before it.
    {"strip_cut_at_the_end", Small(PHOTOMETRIC_MINISBLACK, 1, 8),
     [](std::vector<uint8_t>& b) {
         // The third strip is made to start 3 bytes before the end, so it runs past it.
         const size_t offsets = Le32(b, EntryOf(b, Le32(b, 4), TIFFTAG_STRIPOFFSETS) + 8);
         PutLe32(b, offsets + 8, uint32_t(b.size() - 3));
     },
     0, true, ""},
    {"strip_offset_past_the_end", Small(PHOTOMETRIC_MINISBLACK, 1, 8),
     [](std::vector<uint8_t>& b) {
         const size_t offsets = Le32(b, EntryOf(b, Le32(b, 4), TIFFTAG_STRIPOFFSETS) + 8);
         // The first strip's offset is sent far past the end.
         PutLe32(b, offsets, 0xFFFFFFF0u);
     },
     0, true, ""},
    {"strip_garbage_lzw", Small(PHOTOMETRIC_MINISBLACK, 1, 8),
     [](std::vector<uint8_t>& b) {
         const size_t offsets = Le32(b, EntryOf(b, Le32(b, 4), TIFFTAG_STRIPOFFSETS) + 8);
         const size_t first = Le32(b, offsets);
         // The first 6 bytes of the first strip become 0xFF.
         for (size_t i = first; i < first + 6; ++i) b[i] = 0xFF;
     },
     0, true, ""},
    {"tile_offset_past_the_end", Small(PHOTOMETRIC_MINISBLACK, 1, 8, true),
     [](std::vector<uint8_t>& b) {
         const size_t offsets = Le32(b, EntryOf(b, Le32(b, 4), TIFFTAG_TILEOFFSETS) + 8);
         // The second tile's offset lies past the end.
         PutLe32(b, offsets + 4, uint32_t(b.size() + 4096));
     },
     0, false, "Corrupted tiled TIFF file!"},
    {"tile_byte_count_too_short", Small(PHOTOMETRIC_MINISBLACK, 1, 8, true),
     [](std::vector<uint8_t>& b) {
         const size_t counts = Le32(b, EntryOf(b, Le32(b, 4), TIFFTAG_TILEBYTECOUNTS) + 8);
         // The first tile's byte count becomes 3.
         PutLe32(b, counts, 3);
     },
     0, false, "Corrupted tiled TIFF file!"},
    // Colour pages read strip by strip end early like grey ones; those of libtiff's RGBA
    // reader fail.
    {"rgb_strip_past_the_end", Small(PHOTOMETRIC_RGB, 3, 8),
     [](std::vector<uint8_t>& b) {
         const size_t offsets = Le32(b, EntryOf(b, Le32(b, 4), TIFFTAG_STRIPOFFSETS) + 8);
         // The second strip of a colour page lies past the end.
         PutLe32(b, offsets + 4, uint32_t(b.size() + 4096));
     },
     0, true, ""},
    {"ycbcr_strip_past_the_end", SmallJpeg(),
     [](std::vector<uint8_t>& b) {
         const size_t offsets = Le32(b, EntryOf(b, Le32(b, 4), TIFFTAG_STRIPOFFSETS) + 8);
         // The same edit on a YCbCr JPEG page, which the expected text shows fails instead.
         PutLe32(b, offsets + 4, uint32_t(b.size() + 4096));
     },
     0, false, "Corrupted TIFF file!"},
    {"directory_loops_onto_itself", Small(PHOTOMETRIC_MINISBLACK, 1, 8),
     [](std::vector<uint8_t>& b) {
         const size_t ifd = Le32(b, 4);
         // The next-directory field points back at the same directory: page 0 loads and page 1 is
         // refused.
         PutLe32(b, NextFieldOf(b, ifd), uint32_t(ifd));
     },
     0, true, ""},
    {"directory_loops_onto_itself_page_1", Small(PHOTOMETRIC_MINISBLACK, 1, 8),
     [](std::vector<uint8_t>& b) {
         const size_t ifd = Le32(b, 4);
         PutLe32(b, NextFieldOf(b, ifd), uint32_t(ifd));
     },
     1, false, "Error: page not present in TIFF file"},
    {"second_directory_loops_back", TwoPages(),
     [](std::vector<uint8_t>& b) {
         const size_t first = Le32(b, 4);
         // The second directory is found through the first one's next field; its own next field is
         // then pointed back at the first.
         const size_t second = Le32(b, NextFieldOf(b, first));
         PutLe32(b, NextFieldOf(b, second), uint32_t(first));
     },
     2, false, "Error: page not present in TIFF file"},
    {"second_directory_past_the_end", TwoPages(),
     [](std::vector<uint8_t>& b) { PutLe32(b, NextFieldOf(b, Le32(b, 4)), uint32_t(b.size() + 64)); }, 1, false,
     "Error: page not present in TIFF file"},
    {"tile_width_zero", Small(PHOTOMETRIC_MINISBLACK, 1, 8, true),
     [](std::vector<uint8_t>& b) { PutLe32(b, EntryOf(b, Le32(b, 4), TIFFTAG_TILEWIDTH) + 8, 0); }, 0, false,
     kOpenError},
    {"bits_per_sample_zero", Small(PHOTOMETRIC_MINISBLACK, 1, 8),
     [](std::vector<uint8_t>& b) { b[EntryOf(b, Le32(b, 4), TIFFTAG_BITSPERSAMPLE) + 8] = 0; }, 0, false, nullptr},
    {"width_zero", Small(PHOTOMETRIC_MINISBLACK, 1, 8),
     [](std::vector<uint8_t>& b) { PutLe32(b, EntryOf(b, Le32(b, 4), TIFFTAG_IMAGEWIDTH) + 8, 0); }, 0, false,
     nullptr},
    {"width_huge", Small(PHOTOMETRIC_MINISBLACK, 1, 8),
     [](std::vector<uint8_t>& b) { PutLong(b, EntryOf(b, Le32(b, 4), TIFFTAG_IMAGEWIDTH), 0x80000000u); }, 0, false,
     nullptr},
    {"rgb_height_huge", Small(PHOTOMETRIC_RGB, 3, 8),
     [](std::vector<uint8_t>& b) { PutLong(b, EntryOf(b, Le32(b, 4), TIFFTAG_IMAGELENGTH), 0x7FFFFFFFu); }, 0, false,
     nullptr},
    {"rows_per_strip_one_with_few_strips", Small(PHOTOMETRIC_MINISBLACK, 1, 8),
     [](std::vector<uint8_t>& b) { PutLe32(b, EntryOf(b, Le32(b, 4), TIFFTAG_ROWSPERSTRIP) + 8, 1); }, 0, true, ""},
    {"palette_without_colormap", Small(PHOTOMETRIC_PALETTE, 1, 4),
     [](std::vector<uint8_t>& b) {
         const size_t entry = EntryOf(b, Le32(b, 4), TIFFTAG_COLORMAP);
         b[entry] = 0x0F;  // an unknown private tag instead: the map is gone
         b[entry + 1] = 0x80;
     },
     0, false, kOpenError},
    // Found by fuzzing, slow under the sanitizers: a 13076 x 8210 page of 16 x 16 tiles whose
    // offsets libtiff drops for their wrong count; it reads each tile from the start of the file.
    {"large_page_of_tiles_without_offsets", Small(PHOTOMETRIC_MINISBLACK, 1, 8),
     [](std::vector<uint8_t>& b) { b = FuzzUnit("slow-large-page-of-tiles.tif"); }, 0, true, ""},
};

class TiffMalformedTest : public TiffTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(TiffMalformedTest, FailsCleanlyOrKeepsWhatItRead) {
    const MalformedCase& c = GetParam();
    // The source file is written and read back as bytes.
    std::vector<uint8_t> bytes = Bytes(ReadBytes(Write(c.desc, "source.tif")));
    ASSERT_FALSE(bytes.empty());
    c.edit(bytes);
    const std::string path = dir.Write("malformed.tif", bytes);
    TestImage image;
    image.info().FrameIndex = c.frameIndex;
    // The error text is printed when the result differs.
    EXPECT_EQ(DecodeTyped(image, path), c.result) << image.GetLastErrorText();
    if (!c.result && c.text) {
        EXPECT_STREQ(image.GetLastErrorText(), c.text);
    }
    if (image.IsValid()) image.GetPixelColor(long(image.GetWidth()) - 1, long(image.GetHeight()) - 1, true);
}

INSTANTIATE_TEST_SUITE_P(Files, TiffMalformedTest, ::testing::ValuesIn(kMalformed),
                         [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

// A failed decode leaves the caller's bitmap as it was.
TEST_F(TiffTest, AFailedLoadKeepsThePreviousImage) {
    TestImage image;
    // The first load's page is 7 pixels wide, as the last check expects.
    ASSERT_TRUE(Load(image, Write(Described(PHOTOMETRIC_MINISBLACK, 1, 8))));
    // The second file is 8 bytes, a header with nothing after it.
    EXPECT_FALSE(Load(image, dir.Write("bad.tif", std::string("II*\0\xff\xff\xff\x0f", 8))));
    EXPECT_TRUE(image.IsValid());
    // Both the validity and the width come from the first load.
    EXPECT_EQ(image.GetWidth(), 7u);
}

// ---- silence ----

// Runs body with the process's stderr going to a file; returns what was written there.
template <class Body>
std::string CaptureStderr(const TempDir& dir, Body body) {
    // Flushed first, so output already buffered is not captured.
    std::fflush(stderr);
    // A duplicate of the real stderr, used to restore it afterwards.
    const int saved = dup(STDERR_FILENO);
    FILE* sink = std::fopen(dir.File("stderr.txt").c_str(), "w");
    // Descriptor 2 now writes into sink, whoever writes to it.
    dup2(fileno(sink), STDERR_FILENO);
    body();
    // Flushed again, so body's buffered output reaches the file before stderr is restored.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::fclose(sink);
    return dir.Read("stderr.txt");
}

TEST_F(TiffTest, LibtiffPrintsNothing) {
    std::vector<std::string> paths;
    for (const MalformedCase& c : kMalformed) {
        // Every malformed case, the fuzz seed included, is written as its own file.
        std::vector<uint8_t> bytes = Bytes(ReadBytes(Write(c.desc, "source.tif")));
        c.edit(bytes);
        paths.push_back(dir.Write(std::string(c.name) + ".tif", bytes));
    }
    // Unknown tags and a JPEG page read through the RGBA reader make libtiff talk too.
    TiffSpec chatty = Described(PHOTOMETRIC_YCBCR, 3, 8);
    chatty.compression = COMPRESSION_JPEG;
    chatty.width = chatty.height = 16;
    chatty.rowsPerStrip = 16;
    std::vector<uint8_t> jpeg = Bytes(ReadBytes(Write(chatty, "jpeg.tif")));
    // The SOFTWARE entry, if present (0 means absent), is given tag 0x9999, which the reader
    // doesn't know.
    const size_t entry = EntryOf(jpeg, Le32(jpeg, 4), TIFFTAG_SOFTWARE);
    if (entry) jpeg[entry] = 0x99, jpeg[entry + 1] = 0x99;
    // The JPEG file's last byte is cut off.
    jpeg.resize(jpeg.size() - 1);
    paths.push_back(dir.Write("jpeg_cut.tif", jpeg));
    // A PNG signature followed by text.
    paths.push_back(dir.Write("png.tif", std::string("\x89PNG\r\n\x1a\n rest of a png")));

    const std::string output = CaptureStderr(dir, [&] {
        for (const std::string& path : paths) {
            // Pages 0 and 1 of every file, each through the typed decode and through detection.
            for (const LONG page : {0, 1}) {
                TestImage typed;
                typed.info().FrameIndex = page;
                DecodeTyped(typed, path);
                TestImage detected;
                Load(detected, path, IMAGE_TYPE_UNKNOWN);
            }
        }
    });
    EXPECT_EQ(output, "");
}

// ---- the hooks ----

// A file object that counts the position queries it answers.
class CountingFile : public RasterIOFile {
public:
    using RasterIOFile::RasterIOFile;
    long Tell() override {
        // Counts each position query before answering it.
        ++tells;
        return RasterIOFile::Tell();
    }
    int tells = 0;
};

TEST_F(TiffTest, SeekHookAnswersAbsolutePositions) {
    const std::string path = dir.Write("data.bin", std::string(100, 'x'));
    FILE* fp = std::fopen(path.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    CountingFile file(fp);
    thandle_t handle = &file;
    const toff_t invalid = ~toff_t(0);

    // An absolute seek needs no position query, so tells stays 0.
    EXPECT_EQ(TiffRasterFileSeekProc(handle, 40, SEEK_SET), 40u);
    EXPECT_EQ(file.tells, 0);
    // SEEK_CUR moves from the current position, so 40 + 5 = 45. The wrapped toff_t(-15) acts as a
    // step back to 30. SEEK_END counts from the size: 100 - 10 = 90.
    EXPECT_EQ(TiffRasterFileSeekProc(handle, 5, SEEK_CUR), 45u);
    EXPECT_EQ(TiffRasterFileSeekProc(handle, toff_t(-15), SEEK_CUR), 30u);
    EXPECT_EQ(TiffRasterFileSeekProc(handle, toff_t(-10), SEEK_END), 90u);
    // An all-ones offset is refused with that same value returned, and the position stays at 90.
    EXPECT_EQ(TiffRasterFileSeekProc(handle, invalid, SEEK_SET), invalid);
    EXPECT_EQ(file.Tell(), 90);
    // Offsets past LONG_MAX, and steps before the start (90 - 200), are refused too.
    EXPECT_EQ(TiffRasterFileSeekProc(handle, toff_t(LONG_MAX) + 1, SEEK_SET), invalid);
    EXPECT_EQ(TiffRasterFileSeekProc(handle, toff_t(-200), SEEK_CUR), invalid);
    // The size comes from the file, 100 bytes.
    EXPECT_EQ(TiffRasterFileSizeProc(handle), 100u);

    char buffer[8];
    EXPECT_EQ(TiffRasterFileSeekProc(handle, 96, SEEK_SET), 96u);
    // Only 4 of the 8 bytes remain after offset 96, and the hook returns that count.
    EXPECT_EQ(TiffRasterFileReadProc(handle, buffer, 8), 4);
    // The file's own mapping; none for a stream in memory.
    void* base = nullptr;
    toff_t size = 0;
    // 1 for a file on disk, with base and size covering all its 100 bytes.
    ASSERT_EQ(TiffRasterFileMapProc(handle, &base, &size), 1);
    EXPECT_EQ(std::string(static_cast<const char*>(base), size_t(size)), std::string(100, 'x'));
    // Each mapping is handed back through the unmap hook.
    TiffRasterFileUnmapProc(handle, base, size);
    std::fclose(fp);
    char memory[] = "xxxx";
    FILE* inMemory = fmemopen(memory, 4, "rb");
    ASSERT_NE(inMemory, nullptr);
    RasterIOFile memoryFile(inMemory);
    // A stream from fmemopen has no file to map, so the hook returns 0.
    EXPECT_EQ(TiffRasterFileMapProc(&memoryFile, &base, &size), 0);
    std::fclose(inMemory);
}

TEST_F(TiffTest, ClosingTheHandleLeavesTheFileOpen) {
    const std::string path = Write(Described(PHOTOMETRIC_MINISBLACK, 1, 8));
    FILE* fp = std::fopen(path.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    {
        RasterIOFile file(fp);
        // The handle wraps our file object: TIFFClientdata returns it, and the name is always
        // "TIFF IMAGE".
        TIFF* tif = TiffOpenRasterFile(&file, "rb");
        ASSERT_NE(tif, nullptr);
        EXPECT_STREQ(TIFFFileName(tif), "TIFF IMAGE");
        EXPECT_EQ(TIFFClientdata(tif), static_cast<thandle_t>(&file));
        TIFFClose(tif);
        // After TIFFClose, fp is still open: it seeks and reads the "II" byte-order mark from
        // offset 0.
        EXPECT_TRUE(file.Seek(0, SEEK_SET));
        char magic[2] = {};
        EXPECT_EQ(file.Read(magic, 1, 2), 2u);
        EXPECT_EQ(std::string(magic, 2), "II");
    }
    std::fclose(fp);
}

TEST_F(TiffTest, OpeningAFileThatIsNoTiffGivesNull) {
    const std::string path = dir.Write("text.txt", std::string("just some text, no image"));
    FILE* fp = std::fopen(path.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    RasterIOFile file(fp);
    // Opening text returns null, and libtiff writes nothing to stderr.
    const std::string output = CaptureStderr(dir, [&] { EXPECT_EQ(TiffOpenRasterFile(&file, "rb"), nullptr); });
    EXPECT_EQ(output, "");
    std::fclose(fp);
}

}  // namespace
