// The JPEG decoder, over files that the tests write through libjpeg's compression interface;
// pixels are compared with a bare libjpeg decode of the same file and with stb_image.
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "RasterFile.h"
#include "RasterImageJPG.h"
#include "TempDir.h"
#include "hostile/Jpeg.h"
#include "jpeg_fixtures.h"

using jpegfix::BareDecode;
using jpegfix::JpegSpec;
using jpegfix::TestImage;
using jpegfix::TiffWriter;

namespace {

struct FixtureCase {
    // One row of kFixtures: how the test file is encoded, the bit depth the decoder must produce
    // for it, and whether stb_image may be used as a second reference.
    const char* name;
    JpegSpec desc;
    // Expected bits per pixel: 8 for the grey files, whose bitmaps also carry the 256-entry grey
    // palette that ExpectGrayPalette checks, and 24 for every other file, including CMYK, YCCK and
    // two-component ones.
    WORD expectedBpp;
    bool stbReads;  // stb_image agrees (it reads no arithmetic coding)
};

// Fills in only the two colour spaces and the size, 24 x 16 unless given. Every other JpegSpec
// field keeps its default, so the helpers below change one setting each on top of this.
JpegSpec Described(J_COLOR_SPACE input, J_COLOR_SPACE stored, int w = 24, int h = 16) {
    JpegSpec s;
    s.input = input;
    s.stored = stored;
    s.width = w;
    s.height = h;
    return s;
}

// Takes the spec by value and returns the changed copy, so these helpers nest, as in
// Arithmetic(Progressive(Described(...))).
JpegSpec Progressive(JpegSpec s) {
    s.progressive = true;
    return s;
}

JpegSpec Arithmetic(JpegSpec s) {
    s.arithmetic = true;
    return s;
}

// Sets the luma sampling factors. 1,1 puts chroma at full size (4:4:4, as in ycbcr_444 and rgb),
// and 2,1 halves it horizontally only (4:2:2).
JpegSpec Sampling(JpegSpec s, int h, int v) {
    s.lumaH = h;
    s.lumaV = v;
    return s;
}

// Adobe's inverted CMYK: 255 is no ink. The decoder weighs the stored bytes as they are.
JpegSpec InvertedCmyk(J_COLOR_SPACE stored) {
    // A 20 x 12 picture whose four channels are filled by the sample function below; JCS_CMYK or
    // JCS_YCCK picks how the encoder stores them.
    JpegSpec s = Described(JCS_CMYK, stored, 20, 12);
    // The mask keeps the sum in 0..255 before the inversion. For example x 1, y 1, channel 3 gives
    // 12 + 9 + 150 = 171, stored as 84.
    s.sample = [](int x, int y, int c) { return JSAMPLE(255 - ((x * 12 + y * 9 + c * 50) & 0xFF)); };
    return s;
}

// Components that name no colour space: libjpeg delivers them as they are.
JpegSpec Unknown(int components) {
    // Unknown on both sides, so the encoder writes `components` raw planes and a bare decode
    // returns them unconverted; 10 x 6 keeps the file small.
    JpegSpec s = Described(JCS_UNKNOWN, JCS_UNKNOWN, 10, 6);
    s.components = components;
    return s;
}

// Shared by the typed-load test, the stb_image comparison and the seed writer. stbReads is false
// for the arithmetic files, the two-component file and the odd-width 4:2:2 file.
const FixtureCase kFixtures[] = {
    {"grey", Described(JCS_GRAYSCALE, JCS_GRAYSCALE), 8, true},
    {"grey_odd_size", Described(JCS_GRAYSCALE, JCS_GRAYSCALE, 17, 9), 8, true},
    {"ycbcr_420", Described(JCS_RGB, JCS_YCbCr), 24, true},
    {"ycbcr_444", Sampling(Described(JCS_RGB, JCS_YCbCr), 1, 1), 24, true},
    // stb_image's upsampling parts from libjpeg's at the last column of an odd width.
    {"ycbcr_422_odd_size", Sampling(Described(JCS_RGB, JCS_YCbCr, 19, 7), 2, 1), 24, false},
    {"ycbcr_1x1", Described(JCS_RGB, JCS_YCbCr, 1, 1), 24, true},
    {"rgb", Sampling(Described(JCS_RGB, JCS_RGB), 1, 1), 24, true},
    {"cmyk_adobe_inverted", InvertedCmyk(JCS_CMYK), 24, true},
    {"ycck", InvertedCmyk(JCS_YCCK), 24, true},
    {"progressive_ycbcr", Progressive(Described(JCS_RGB, JCS_YCbCr, 33, 21)), 24, true},
    {"progressive_grey", Progressive(Described(JCS_GRAYSCALE, JCS_GRAYSCALE)), 8, true},
    {"progressive_cmyk", Progressive(InvertedCmyk(JCS_CMYK)), 24, true},
    {"two_components", Unknown(2), 24, false},
    {"arithmetic_ycbcr", Arithmetic(Described(JCS_RGB, JCS_YCbCr)), 24, false},
    {"arithmetic_progressive_grey", Arithmetic(Progressive(Described(JCS_GRAYSCALE, JCS_GRAYSCALE))), 8, false},
};

class JpegTest : public ::testing::Test {
protected:
    // Writes into the test's temporary directory and returns the path. With the default name each
    // call in a loop replaces the same image.jpg, so every case loads the file it has just
    // written.
    std::string Write(const std::string& bytes, const std::string& name = "image.jpg") { return dir.Write(name, bytes); }

    TempDir dir;
};

// Every pixel of the bitmap against what libjpeg delivers: grey or indices as they are, colour
// in blue-green-red order, CMYK weighed by k. Row y of the file is bitmap row height-1-y.
void ExpectSameAsBare(const BareDecode& bare, TestImage& image) {
    // Sizes are checked with ASSERT so that a mismatch stops before rows or columns beyond the
    // bitmap are indexed.
    ASSERT_EQ(long(image.GetWidth()), bare.width);
    ASSERT_EQ(long(image.GetHeight()), bare.height);
    for (int y = 0; y < bare.height; ++y) {
        // The bitmap is stored bottom-up: with height 16, file row 0 is bitmap row 15 and file row
        // 15 is bitmap row 0.
        const BYTE* row = image.GetPixelData(DWORD(bare.height - 1 - y));
        // The bare decode is packed top-down with width * components samples per row and no
        // padding.
        const JSAMPLE* in = bare.pixels.data() + size_t(y) * bare.width * bare.components;
        for (int x = 0; x < bare.width; ++x) {
            // Names the pixel in any failure, since one ASSERT stops the whole comparison.
            SCOPED_TRACE("x " + std::to_string(x) + " y " + std::to_string(y));
            const JSAMPLE* p = in + size_t(x) * bare.components;
            // Two components, or more than four, get no colour conversion, so the bitmap row is
            // compared with libjpeg's bytes byte for byte.
            if (bare.components == 2 || bare.components > 4) {
                // As many of the delivered bytes as the row holds.
                for (int k = 0; k < bare.components; ++k) {
                    const size_t at = size_t(x) * bare.components + k;
                    // Bytes whose offset passes the row stride are not in the bitmap and are
                    // skipped. With 2 components every one of the 2 * width bytes lies within a
                    // 24-bit row of 3 * width.
                    if (at < image.GetRowStride()) {
                        ASSERT_EQ(row[at], p[k]);
                    }
                }
            } else if (bare.components == 1) {
            } else if (bare.components == 4) {
                // CMYK is weighed by k with integer division, without undoing the inversion. For
                // example k 200 and ink 100 give 20000 / 255 = 78. Blue comes from p[2], green
                // from p[1] and red from p[0].
                ASSERT_EQ(row[3 * x], p[3] * p[2] / 255);
                ASSERT_EQ(row[3 * x + 1], p[3] * p[1] / 255);
                ASSERT_EQ(row[3 * x + 2], p[3] * p[0] / 255);
            } else {
                // Three components arrive from libjpeg as red, green, blue and sit in the bitmap
                // reversed.
                ASSERT_EQ(row[3 * x], p[2]);
                ASSERT_EQ(row[3 * x + 1], p[1]);
                ASSERT_EQ(row[3 * x + 2], p[0]);
            }
        }
    }
}

// Entry i must be the grey (i, i, i) for all 256 indices, so an 8-bit bitmap shows its samples as
// grey levels.
void ExpectGrayPalette(TestImage& image) {
    for (int i = 0; i < 256; ++i) {
        const RGBQUAD e = image.GetPaletteEntry(BYTE(i));
        ASSERT_EQ(e.rgbRed, i);
        ASSERT_EQ(e.rgbGreen, i);
        ASSERT_EQ(e.rgbBlue, i);
    }
}

// Each fixture is encoded once and decoded once by bare libjpeg; the same file is then loaded
// three ways and every load is held to those pixels.
TEST_F(JpegTest, EveryColourSpaceAndProcessLoadsTypedAndByDetection) {
    for (const FixtureCase& c : kFixtures) {
        SCOPED_TRACE(c.name);
        const std::string bytes = jpegfix::EncodeJpeg(c.desc);
        const std::string path = Write(bytes);
        const BareDecode bare = jpegfix::DecodeBare(bytes);
        // With the JPEG type, with detection and with a wrong PNG type, the load must still
        // succeed and report JPEG, so a wrong type hint ends in detection finding the JPEG.
        for (DWORD type : {IMAGE_TYPE_JPEG, IMAGE_TYPE_UNKNOWN, IMAGE_TYPE_PNG}) {
            SCOPED_TRACE("type " + std::to_string(type));
            TestImage image;
            ASSERT_TRUE(image.LoadFile(path.c_str(), type)) << image.GetLastErrorText();
            EXPECT_EQ(image.GetType(), IMAGE_TYPE_JPEG);
            EXPECT_EQ(image.GetWidth(), DWORD(c.desc.width));
            EXPECT_EQ(image.GetHeight(), DWORD(c.desc.height));
            EXPECT_EQ(image.GetBitsPerPixel(), c.expectedBpp);
            if (c.expectedBpp == 8) ExpectGrayPalette(image);
            ExpectSameAsBare(bare, image);
        }
    }
}

// stb_image decodes with its own IDCT, upsampling and colour conversion, so the pixels agree
// within a few levels, not exactly. It reads no arithmetic coding.
TEST_F(JpegTest, PixelsAgreeWithStbImage) {
    // Largest absolute difference allowed in any channel of any pixel between the decoder's bitmap
    // and stb_image.
    constexpr int kTolerance = 6;
    for (const FixtureCase& c : kFixtures) {
        if (!c.stbReads) continue;
        SCOPED_TRACE(c.name);
        const std::string path = Write(jpegfix::EncodeJpeg(c.desc));
        TestImage image;
        ASSERT_TRUE(image.LoadFile(path.c_str(), IMAGE_TYPE_JPEG)) << image.GetLastErrorText();
        int w = 0, h = 0, n = 0;
        // stb_image is asked for as many channels as the bitmap holds, 1 for 8 bits and 3 for 24,
        // so it does its own conversion of CMYK and YCCK files to RGB.
        const int channels = c.expectedBpp == 8 ? 1 : 3;
        stbi_uc* pixels = stbi_load(path.c_str(), &w, &h, &n, channels);
        ASSERT_NE(pixels, nullptr) << stbi_failure_reason();
        ASSERT_EQ(w, c.desc.width);
        ASSERT_EQ(h, c.desc.height);
        // Tracks the single worst difference, so a failing file reports one number rather than one
        // failure per pixel.
        int worst = 0;
        for (int y = 0; y < h; ++y) {
            const BYTE* row = image.GetPixelData(DWORD(h - 1 - y));
            for (int x = 0; x < w; ++x) {
                for (int k = 0; k < channels; ++k) {
                    // Bitmap bytes are blue-green-red; stb's are red-green-blue.
                    const int ours = row[x * channels + (channels == 3 ? 2 - k : 0)];
                    worst = std::max(worst, std::abs(ours - int(pixels[(size_t(y) * w + x) * channels + k])));
                }
            }
        }
        // Freed after the loop, which has no ASSERT that could return before this line.
        stbi_image_free(pixels);
        EXPECT_LE(worst, kTolerance);
    }
}

TEST_F(JpegTest, PureRedComesOutBlueGreenRed) {
    JpegSpec s = Described(JCS_RGB, JCS_YCbCr, 16, 16);
    // Channel 0 at 255 and the others at 0 make every input pixel pure red; the encoder turns this
    // into YCbCr.
    s.sample = [](int, int, int c) { return JSAMPLE(c == 0 ? 255 : 0); };
    // Quality 100 keeps the loss through quantisation and colour conversion within the one level
    // that the checks below allow.
    s.quality = 100;
    TestImage image;
    ASSERT_TRUE(image.LoadFile(Write(jpegfix::EncodeJpeg(s)).c_str(), IMAGE_TYPE_JPEG));
    // Row 8, pixel 8 is an interior pixel of the 16 x 16 picture, away from edge effects. Byte 0
    // is blue, byte 2 red.
    const BYTE* p = image.GetPixelData(8) + 3 * 8;
    EXPECT_LE(p[0], 1);
    EXPECT_LE(p[1], 1);
    EXPECT_GE(p[2], 254);
}

// libjpeg-turbo scales by M/8 behind the 6b interface too: JpegScale is mapped onto the four
// ratios that 6b offered, so a fresh image (scale 0) loads at full size and 3 gives 1/2.
TEST_F(JpegTest, EveryJpegScaleGivesOneOfTheFourSizes) {
    // 640 x 480 divides exactly by 8, so every scaled size is a whole number; 1/8 gives 80 x 60.
    const std::string bytes = jpegfix::EncodeJpeg(Described(JCS_GRAYSCALE, JCS_GRAYSCALE, 640, 480));
    const std::string path = Write(bytes);
    // Indexed by JpegScale: 0 and 1 give full size, 2 and 3 half, 4 to 7 a quarter, and 8 and 9 an
    // eighth.
    const int expectedDenominator[] = {1, 1, 2, 2, 4, 4, 4, 4, 8, 8};
    for (int scale = 0; scale <= 9; ++scale) {
        SCOPED_TRACE("JpegScale " + std::to_string(scale));
        TestImage image;
        // The scale is set in the image's record before LoadFile reads it.
        image.info().JpegScale = BYTE(scale);
        ASSERT_TRUE(image.LoadFile(path.c_str(), IMAGE_TYPE_JPEG)) << image.GetLastErrorText();
        EXPECT_EQ(image.GetWidth(), DWORD(640 / expectedDenominator[scale]));
        EXPECT_EQ(image.GetHeight(), DWORD(480 / expectedDenominator[scale]));
    }
    // Beyond the size, half-size pixels must equal a bare libjpeg decode at scale_denom 2, which
    // gives 320 x 240.
    TestImage half;
    half.info().JpegScale = 2;
    ASSERT_TRUE(half.LoadFile(path.c_str(), IMAGE_TYPE_JPEG));
    // DecodeBare's second argument adjusts the decompress struct before the bare decode, in the
    // same way as the bare member of kOptionCases.
    ExpectSameAsBare(jpegfix::DecodeBare(bytes, [](jpeg_decompress_struct& c) { c.scale_denom = 2; }), half);
}

TEST_F(JpegTest, DimensionOnlyGivesTheScaledSizeWithoutBitmap) {
    const std::string path = Write(jpegfix::EncodeJpeg(Described(JCS_RGB, JCS_YCbCr, 640, 480)));
    for (DWORD type : {IMAGE_TYPE_JPEG, IMAGE_TYPE_UNKNOWN}) {
        TestImage image;
        // Cancel code -1 makes the load stop after the header but still count as success: no
        // bitmap (IsValid is false), yet the header holds the scaled size, 640 / 4 = 160 by 480 /
        // 4 = 120.
        image.SetCancelCode(-1);
        image.info().JpegScale = 4;
        ASSERT_TRUE(image.LoadFile(path.c_str(), type));
        EXPECT_FALSE(image.IsValid());
        EXPECT_EQ(image.header().biWidth, 160);
        EXPECT_EQ(image.header().biHeight, 120);
        EXPECT_EQ(image.GetType(), IMAGE_TYPE_JPEG);
        // A dimension-only load leaves no error text.
        EXPECT_STREQ(image.GetLastErrorText(), "");
    }
}

TEST_F(JpegTest, CancelStopsWithoutText) {
    TestImage image;
    // Cancel code 1 makes LoadFile fail before a bitmap exists.
    image.SetCancelCode(1);
    // The text is set to "x" beforehand, so the check below shows that a cancelled load neither
    // clears nor writes it.
    image.info().LastErrorText[0] = 'x';
    image.info().LastErrorText[1] = '\0';
    EXPECT_FALSE(image.LoadFile(Write(jpegfix::EncodeJpeg(Described(JCS_RGB, JCS_YCbCr))).c_str(), IMAGE_TYPE_JPEG));
    EXPECT_STREQ(image.GetLastErrorText(), "x");
    EXPECT_FALSE(image.IsValid());
}

// A codec option word paired with a function that gives a bare libjpeg decode the same setting, so
// the two outputs can be compared.
struct OptionCase {
    const char* name;
    J_COLOR_SPACE stored;
    DWORD options;
    // A captureless lambda converts to this function pointer, which lets the table below be a
    // const array.
    void (*bare)(jpeg_decompress_struct&);
};

const OptionCase kOptionCases[] = {
    {"grey output", JCS_YCbCr, JPEG_OPTION_GRAY_OUTPUT, [](jpeg_decompress_struct& c) { c.out_color_space = JCS_GRAYSCALE; }},
    {"plain upsampling", JCS_YCbCr, JPEG_OPTION_PLAIN_UPSAMPLING,
     [](jpeg_decompress_struct& c) { c.do_fancy_upsampling = FALSE; }},
    {"quantise", JCS_YCbCr, JPEG_OPTION_QUANTIZE,
     [](jpeg_decompress_struct& c) {
         c.quantize_colors = TRUE;
         // 90 colours: ExpectSameAsBare compares indices exactly, so the decoder must ask libjpeg
         // for the same count.
         c.desired_number_of_colors = 90;
     }},
    {"quantise one pass, dithered", JCS_YCbCr, JPEG_OPTION_QUANTIZE | JPEG_OPTION_ONE_PASS | JPEG_OPTION_DITHER,
     [](jpeg_decompress_struct& c) {
         c.quantize_colors = TRUE;
         c.desired_number_of_colors = 90;
         // One pass with Floyd-Steinberg dithering, instead of libjpeg's default two-pass
         // quantiser.
         c.two_pass_quantize = FALSE;
         c.dither_mode = JDITHER_FS;
     }},
    {"quantise grey", JCS_GRAYSCALE, JPEG_OPTION_QUANTIZE,
     [](jpeg_decompress_struct& c) {
         // A grey file quantised: libjpeg builds a one-row colour map.
         c.quantize_colors = TRUE;
         c.desired_number_of_colors = 90;
     }},
};

// Options arrive in the caller's record; each one gives what libjpeg gives with the same setting.
TEST_F(JpegTest, CodecOptionsDriveLibjpeg) {
    for (const OptionCase& c : kOptionCases) {
        SCOPED_TRACE(c.name);
        // A grey stored file is encoded from grey input; every other stored space is encoded from
        // RGB.
        JpegSpec desc = Described(c.stored == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB, c.stored, 40, 24);
        const std::string bytes = jpegfix::EncodeJpeg(desc);
        const BareDecode bare = jpegfix::DecodeBare(bytes, c.bare);
        TestImage image;
        // The option word is set for the JPEG type before LoadFile.
        image.SetCodecOption(c.options, IMAGE_TYPE_JPEG);
        ASSERT_TRUE(image.LoadFile(Write(bytes).c_str(), IMAGE_TYPE_JPEG)) << image.GetLastErrorText();
        // Quantised or grey output delivers one component (indices or grey), which becomes an
        // 8-bit bitmap; otherwise the bitmap is 24-bit.
        EXPECT_EQ(image.GetBitsPerPixel(), bare.components == 1 ? 8 : 24);
        ExpectSameAsBare(bare, image);
        if (c.options & JPEG_OPTION_QUANTIZE) {
            // ASSERT rather than EXPECT, because the palette loop below indexes the colour map by
            // bare.colors.
            ASSERT_GT(bare.colors, 1);
            EXPECT_LE(bare.colors, 90);
            // The palette is libjpeg's colour map (a grey map for a grey file), so the picture
            // shows the colours the indices stand for; the bitmap keeps its 256 entries.
            for (int i = 0; i < bare.colors; ++i) {
                const RGBQUAD e = image.GetPaletteEntry(BYTE(i));
                // The colour map has one row per output component, three for colour and one for
                // grey, so a grey map feeds red, green and blue from row 0.
                const size_t rows = bare.colormap.size();
                EXPECT_EQ(e.rgbRed, bare.colormap[0][i]);
                EXPECT_EQ(e.rgbGreen, bare.colormap[rows > 1 ? 1 : 0][i]);
                EXPECT_EQ(e.rgbBlue, bare.colormap[rows > 2 ? 2 : 0][i]);
            }
            // biClrImportant counts the colours in use, while biClrUsed stays at the full 256.
            EXPECT_EQ(image.header().biClrImportant, DWORD(bare.colors));
            EXPECT_EQ(image.header().biClrUsed, 256u);
        } else if (c.options & JPEG_OPTION_GRAY_OUTPUT) {
            ExpectGrayPalette(image);
        }
    }
}

// libjpeg has no CMYK-to-grey conversion, so the load fails and the text is libjpeg's own message.
TEST_F(JpegTest, GreyOutputOfCmykIsRefused) {
    TestImage image;
    image.SetCodecOption(JPEG_OPTION_GRAY_OUTPUT, IMAGE_TYPE_JPEG);
    EXPECT_FALSE(image.LoadFile(Write(jpegfix::EncodeJpeg(InvertedCmyk(JCS_CMYK))).c_str(), IMAGE_TYPE_JPEG));
    EXPECT_STREQ(image.GetLastErrorText(), "Unsupported color conversion request");
}

// A complete Exif payload with resolutions x/1 and y/1 and a unit, in big-endian byte order when
// big is true and little-endian otherwise.
std::string ExifResolution(bool big, uint32_t x, uint32_t y, uint32_t unit) {
    TiffWriter w(big);
    return jpegfix::ExifWith(big, {w.Rational(0x011A, x, 1), w.Rational(0x011B, y, 1), w.Short(0x0128, unit)});
}

// IFD0 with the picture's tags, linked to IFD1 (the thumbnail's directory) with its own.
std::string ExifWithThumbnailDirectory(bool big, const std::vector<TiffWriter::Tag>& picture,
                                       const std::vector<TiffWriter::Tag>& thumbnail) {
    // Header(8) places the first directory at offset 8, directly after the TIFF header.
    TiffWriter w(big);
    w.Header(8);
    const uint32_t ifd0 = w.Directory(picture);
    // LinkField locates the next-directory pointer that follows the picture's entries; the
    // thumbnail directory is written and its offset is patched in there.
    w.Patch(TiffWriter::LinkField(ifd0, uint32_t(picture.size())), w.Directory(thumbnail));
    return jpegfix::ExifPayload(w.bytes);
}

struct ResolutionCase {
    const char* name;
    // JFIF density unit as these cases use it: 0 gives only an aspect ratio, 1 dots per inch, 2
    // dots per centimetre.
    int densityUnit;
    int xDensity;
    int yDensity;
    std::string exif;  // APP1 payload, or none
    long expectedX;
    long expectedY;
};

TEST_F(JpegTest, ResolutionFromJfifOrExif) {
    TiffWriter big(true);
    TiffWriter little(false);
    // Traced expectations: 118 per cm times 2.54 is 299.72, giving 300. 2835/100 = 28.35 per cm
    // gives 72.01, so 72. An aspect of 1:2 scales the caller's 96 to 96 by 192. 65535 per cm would
    // be 166459 dpi, expected as 100000, while 1 per cm gives 2.54, so 3.
    const ResolutionCase cases[] = {
        {"no JFIF density", 0, 1, 1, "", 96, 96},
        {"dots per centimetre", 2, 118, 118, "", 300, 300},
        {"dots per inch", 1, 72, 150, "", 72, 150},
        {"aspect ratio", 0, 1, 2, "", 96, 192},
        {"dots per inch of 0", 1, 0, 0, "", 96, 96},
        {"dots per centimetre beyond 100000 dpi", 2, 65535, 1, "", 100000, 3},
        {"Exif inch over JFIF", 2, 118, 118, ExifResolution(true, 72, 72, 2), 72, 72},
        {"Exif centimetre, little-endian", 1, 300, 300,
         jpegfix::ExifWith(false, {little.Rational(0x011A, 2835, 100), little.Rational(0x011B, 2835, 100),
                                   little.Short(0x0128, 3)}),
         72, 72},
        // No unit: ResolutionUnitFactor stays 0, and the caller's resolution stays.
        {"Exif without unit", 1, 300, 300, jpegfix::ExifWith(true, {big.Rational(0x011A, 200, 1)}), 96, 96},
        {"Exif huge double", 1, 300, 300,
         jpegfix::ExifWith(true, {{0x011A, 12, 1, std::string("\0\0\0\0\0\0\xe0\x7f", 8)}, big.Short(0x0128, 2)}),
         100000, 96},
        // A broken Exif block is no Exif: the JFIF density counts.
        {"broken Exif", 1, 300, 300, std::string("Exif\0\0XX", 8) + std::string(8, '\0'), 300, 300},
        {"Exif X and Y differ", 1, 72, 72, ExifResolution(false, 300, 150, 2), 300, 150},
        // The thumbnail's directory has its own resolution, never the picture's.
        {"Exif IFD0 200 dpi, IFD1 72 per centimetre", 1, 96, 96,
         ExifWithThumbnailDirectory(true, {big.Rational(0x011A, 200, 1), big.Rational(0x011B, 200, 1), big.Short(0x0128, 2)},
                                    {big.Rational(0x011A, 72, 1), big.Rational(0x011B, 72, 1), big.Short(0x0128, 3)}),
         200, 200},
        {"Exif resolution in IFD1 only: the JFIF density", 2, 118, 118,
         ExifWithThumbnailDirectory(false, {little.Ascii(0x010F, "Maker")},
                                    {little.Rational(0x011A, 72, 1), little.Rational(0x011B, 72, 1), little.Short(0x0128, 2)}),
         300, 300},
    };
    for (const ResolutionCase& c : cases) {
        SCOPED_TRACE(c.name);
        JpegSpec desc = Described(JCS_RGB, JCS_YCbCr);
        desc.densityUnit = c.densityUnit;
        desc.xDensity = c.xDensity;
        desc.yDensity = c.yDensity;
        // APP1 (JPEG_APP0 + 1) is the segment that carries Exif; an empty string means the file
        // has no such segment.
        if (!c.exif.empty()) desc.markers.push_back({JPEG_APP0 + 1, c.exif});
        TestImage image;
        ASSERT_TRUE(image.LoadFile(Write(jpegfix::EncodeJpeg(desc)).c_str(), IMAGE_TYPE_JPEG)) << image.GetLastErrorText();
        // Resolution is compared in whole dots per inch.
        EXPECT_EQ(image.GetDpiX(), c.expectedX);
        EXPECT_EQ(image.GetDpiY(), c.expectedY);
    }
}

// The record stays with the decoder: read through Decode on the decoder itself.
TEST_F(JpegTest, DecodeFillsTheExifRecord) {
    // The same record must come out of big-endian (MM) and little-endian (II) Exif.
    for (bool big : {true, false}) {
        SCOPED_TRACE(big ? "MM" : "II");
        TiffWriter w(big);
        const std::string exif = jpegfix::ExifWith(
            big, {w.Ascii(0x010F, "Camera Maker"), w.Ascii(0x0110, "Model 7"), w.Short(0x0112, 6),
                  w.Rational(0x829A, 1, 125), w.Rational(0x829D, 28, 10), w.Short(0x8827, 200)});
        JpegSpec desc = Described(JCS_RGB, JCS_YCbCr, 30, 20);
        desc.markers.push_back({JPEG_APP0 + 1, exif});
        desc.markers.push_back({JPEG_COM, "a comment"});
        const std::string bytes = jpegfix::EncodeJpeg(desc);
        // fmemopen reads the encoded bytes as a FILE without a file on disk; the cast is needed
        // only for fmemopen's signature, and mode "rb" does not write through it.
        FILE* fp = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
        ASSERT_NE(fp, nullptr);
        // The decoder is used directly, not through TestImage, so its Exif record can be read
        // after Decode.
        RasterIOFile file(fp);
        RasterImageJPG decoder;
        ASSERT_TRUE(decoder.Decode(&file)) << decoder.GetLastErrorText();
        // The FILE is closed once Decode returns; the record is read afterwards.
        std::fclose(fp);
        const ExifRecord& r = decoder.GetExifData();
        EXPECT_TRUE(r.HasExif);
        EXPECT_STREQ(r.Make, "Camera Maker");
        EXPECT_STREQ(r.Model, "Model 7");
        // Read, not applied: the bitmap keeps the file's orientation.
        EXPECT_EQ(r.Orientation, 6);
        EXPECT_EQ(decoder.GetWidth(), 30u);
        EXPECT_FLOAT_EQ(r.ExposureTime, 1.0f / 125);
        EXPECT_FLOAT_EQ(r.FNumber, 2.8f);
        EXPECT_EQ(r.IsoSpeed, 200);
        EXPECT_EQ(r.ImageWidth, 30);
        EXPECT_EQ(r.ImageHeight, 20);
        EXPECT_EQ(r.IsColorImage, 1);
        // 0xC0 is the baseline start-of-frame marker, since this spec is neither progressive nor
        // arithmetic.
        EXPECT_EQ(r.SofMarker, 0xC0);
        EXPECT_STREQ(r.Comment, "a comment");
    }
}

// Replaces the width and height of the first start-of-frame segment.
std::string WithFrameSize(std::string bytes, unsigned width, unsigned height) {
    // Starts at 2 to skip the start-of-image marker; i + 9 < size guarantees that bytes i to i + 8
    // all exist.
    for (size_t i = 2; i + 9 < bytes.size(); ++i) {
        const unsigned char m = static_cast<unsigned char>(bytes[i + 1]);
        // Only the baseline and progressive frame markers are matched, the two kinds these tests
        // build with the encoder.
        if (static_cast<unsigned char>(bytes[i]) == 0xFF && (m == 0xC0 || m == 0xC2)) {
            // After the marker (2 bytes), the length (2) and the precision (1) come height and
            // then width, each big-endian in two bytes.
            bytes[i + 5] = char(height >> 8);
            bytes[i + 6] = char(height);
            bytes[i + 7] = char(width >> 8);
            bytes[i + 8] = char(width);
            return bytes;
        }
    }
    // A file without either frame marker comes back unchanged.
    return bytes;
}

// Returns the offset of the first 0xFF followed by `marker`, searching from offset 2, or npos if
// there is none.
size_t FindMarker(const std::string& bytes, unsigned char marker) {
    for (size_t i = 2; i + 1 < bytes.size(); ++i)
        if (static_cast<unsigned char>(bytes[i]) == 0xFF && static_cast<unsigned char>(bytes[i + 1]) == marker) return i;
    return std::string::npos;
}

struct MalformedCase {
    std::string name;
    std::string bytes;
    bool loads;           // the file ends early inside the scan: decoded to the end with libjpeg's fill
    std::string text;     // expected text when it fails ("" for any non-empty text)
    // JpegScale for the load; 0 is full size.
    BYTE scale = 0;
    DWORD options = 0;  // the JPEG codec option word
};

// Bad files fail cleanly with libjpeg's (or Create's) text; none leaves the process.
TEST_F(JpegTest, MalformedFilesFailCleanly) {
    // good is baseline 48 x 32; progressive is the same size in 4:4:4, so each case that loads
    // must still come out 48 x 32.
    const std::string good = jpegfix::EncodeJpeg(Described(JCS_RGB, JCS_YCbCr, 48, 32));
    const std::string progressive = jpegfix::EncodeJpeg(Progressive(Sampling(Described(JCS_RGB, JCS_YCbCr, 48, 32), 1, 1)));
    const size_t dqt = FindMarker(good, 0xDB);
    const size_t sof = FindMarker(good, 0xC0);
    const size_t dht = FindMarker(good, 0xC4);
    const size_t sos = FindMarker(good, 0xDA);
    ASSERT_NE(sos, std::string::npos);
    // The segment length counts its own two bytes and the header, so adding it after the marker's
    // two bytes reaches the first entropy-coded byte. A three-component header of length 12 gives
    // sos + 14.
    const size_t scan = sos + 2 + (size_t(static_cast<unsigned char>(good[sos + 2])) << 8 | static_cast<unsigned char>(good[sos + 3]));

    std::string badPrecision = good;
    // Offset 4 from the frame marker is the sample-precision byte.
    badPrecision[sof + 4] = 12;
    std::string zeroWidth = WithFrameSize(good, 0, 32);
    std::string badTable = good;
    // Offset 4 from the table marker holds precision in the high nibble and table number in the
    // low nibble; 0x07 keeps 8-bit precision and asks for table 7, beyond the four that JPEG
    // allows.
    badTable[dqt + 4] = 0x07;  // table number 7
    // Headers and tables intact, but the image ends before any scan.
    std::string noSos = good.substr(0, sos) + "\xFF\xD9";

    // Found by fuzzing (timeout-ad553faa): arithmetic-coded, one scan, 56039 x 65311, whose every
    // block a 1/8 decode would still go through.
    const std::string hugeAtOneEighth(
            "\xff\xd8\x01\x00\x00\x00\x01\x00\x01\x00\x00\xff\xdb\x00\x43\x00\x03\x02\x02\x2e\x02\x02\x02\x03"
            "\x02\x02\x02\x03\x03\x03\x00\x03\x04\x49\x46\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
            "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x01\x00\x00"
            "\xff\xdb\x00\x02\x43\x03\x02\x00\x2e\x02\x02\x02\x03\x02\x12\x13\x55\x12\x10\x13\x0f\x10\x10\x10"
            "\xff\xdb\x00\x43\x01\x03\xff\x00\x00\x00\x00\x00\x00\x03\x03\x04\x03\x14\x08\x04\x04\x08\x10\x0b"
            "\x09\x0b\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x08\x10\x10"
            "\x01\x00\x7f\xfc\xa9\x07\x4a\xd3\x10\x10\x10\x17\x10\x10\x10\x10\x10\x10\x10\x10\x10\xff\xc9\x00"
            "\x11\x08\xff\x1f\xda\xe7\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01\xff\xda\x00\x0c\x03\x01\x00\x02"
            "\x11\x03\x11\x00\x3f\xe0\x00\x00\xff\x00\x68\xae\x31\x4d\x4c\x85\x0d\x00\x00\x00\xaa\x65\xe3\x93"
            "\xa5\x0b\x97\x04\xc3\x3a\x72\x2d\x76\xb9\x34\x72\x00\x00\x00\x00\x00\x00\x00\x04\xd1\xc6\x4d\x36"
            "\x9e\xe9\x60\xa8\x8a\x4f\x80\xff\xd9",
            249);
    const std::string hugeGreyAtOneEighth(
            "\xff\xd8\x01\x00\x00\x00\x01\x00\x01\x00\x00\xff\xdb\x00\x43\x00\x03\x02\x02\x2e\x02\x02\x02\x03"
            "\x02\x02\x02\x03\x03\x03\x00\x03\x04\x49\x46\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
            "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x01\x00\x00"
            "\xff\xdb\x00\x02\x43\x03\x02\x00\x2e\x02\x02\x02\x03\x02\x12\x13\x55\x12\x10\x13\x0f\x10\x10\x10"
            "\xff\xdb\x00\x43\x01\x03\xff\x00\x00\x00\x00\x03\x03\x00\x04\x00\x03\x04\x08\x04\x04\x08\x10\x0b"
            "\x09\x0b\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\xff\x10\x10\x10\x10\x08\x10\x10"
            "\x01\x00\x7f\xfc\xa9\x07\x4a\xd3\x10\x10\x10\x17\x10\x11\x10\x10\x10\x10\x10\x10\x10\xff\xc9\x00"
            "\x11\x08\xff\x1f\x26\x18\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01\xff\xda\x00\x0c\x03\x01\x00\x02"
            "\x11\x03\x11\x00\x3f\xe0\x00\x00\xff\x00\x68\xae\x31\x4d\x4c\x85\x0d\x00\x00\x00\xaa\x65\xe3\x93"
            "\xa5\x0b\x97\x04\xc3\x3a\x72\x2d\x76\xb9\x34\x72\x00\x00\x00\x00\x00\x00\x00\x04\xd1\xc6\x4d\x36"
            "\x9e\xe9\x60\xa8\x8a\x4f\x80\xff\xd9",
            249);

    // Cases with loads true are truncated or padded files that libjpeg finishes with warnings; the
    // rest must fail, with either the exact text or any non-empty text.
    std::vector<MalformedCase> cases = {
        {"png signature", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(20, '\0'), false,
         "Not a JPEG file: starts with 0x89 0x50"},
        {"empty", "", false, "Empty input file"},
        {"SOI only", good.substr(0, 2), false, ""},
        {"cut in DQT", good.substr(0, dqt + 10), false, ""},
        {"cut after DQT", good.substr(0, sof), false, ""},
        {"cut in SOF", good.substr(0, sof + 6), false, ""},
        {"cut in DHT", good.substr(0, dht + 12), false, ""},
        {"cut in SOS", good.substr(0, sos + 5), false, ""},
        {"cut at scan start", good.substr(0, scan), true, ""},
        {"cut in scan", good.substr(0, scan + (good.size() - scan) / 2), true, ""},
        {"bytes before a marker", good.substr(0, dht) + "\x01\x02" + good.substr(dht), true, ""},
        {"progressive cut in scan", progressive.substr(0, progressive.size() / 2), true, ""},
        {"precision 12", badPrecision, false, "Unsupported JPEG data precision 12"},
        {"width 0", zeroWidth, false, ""},
        {"DQT table number 7", badTable, false, ""},
        {"EOI before SOS", noSos, false, ""},
        // Sizes before memory: refused before libjpeg allocates for them.
        {"baseline 65500 x 65500", WithFrameSize(good, 65500, 65500), false, "RASTERIMAGE_MAX_MEMORY exceeded"},
        // At 1/8 the bitmap fits; a progressive file's coefficients (65500 x 65500 x 3 x 2
        // bytes) do not.
        {"progressive 65500 x 65500 at 1/8", WithFrameSize(progressive, 65500, 65500), false,
         "RASTERIMAGE_MAX_MEMORY exceeded", 8},
        // At 1/8 the bitmap fits, but the file's picture is beyond twice the limit.
        {"baseline 65500 x 65500 at 1/8", WithFrameSize(good, 65500, 65500), false, "RASTERIMAGE_MAX_MEMORY exceeded",
         8},
        {"baseline 32000 x 20000 at 1/4", WithFrameSize(good, 32000, 20000), false, "RASTERIMAGE_MAX_MEMORY exceeded",
         4},
        {"fuzz timeout-ad553faa: arithmetic 56039 x 65311 at 1/8", hugeAtOneEighth, false,
         "RASTERIMAGE_MAX_MEMORY exceeded", 8},
        // Found by fuzzing (timeout-1486deb7): 9752 x 65311 in colour, 1.9 GB at full size, is
        // no smaller for a grey 1/8 decode.
        {"fuzz timeout-1486deb7: arithmetic 9752 x 65311 at 1/8 in grey", hugeGreyAtOneEighth, false,
         "RASTERIMAGE_MAX_MEMORY exceeded", 8, JPEG_OPTION_GRAY_OUTPUT},
    };
    // libjpeg's warnings (a file that ends early, bytes before a marker) reach nobody's stderr.
    testing::internal::CaptureStderr();
    // Every case starts from a fresh image, so scale and options never carry over from the
    // previous case.
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestImage image;
        image.info().JpegScale = c.scale;
        image.SetCodecOption(c.options, IMAGE_TYPE_JPEG);
        const bool loaded = image.LoadFile(Write(c.bytes).c_str(), IMAGE_TYPE_JPEG);
        // On a mismatch, the error text is printed to show why the load went the way it did.
        EXPECT_EQ(loaded, c.loads) << image.GetLastErrorText();
        if (c.loads) {
            // A file that loads despite damage keeps the frame's full 48 x 32 size.
            EXPECT_EQ(image.GetWidth(), 48u);
            EXPECT_EQ(image.GetHeight(), 32u);
        } else if (c.text.empty()) {
            EXPECT_STRNE(image.GetLastErrorText(), "");
        } else {
            EXPECT_STREQ(image.GetLastErrorText(), c.text.c_str());
        }
    }
    // Ends the capture; any warning libjpeg printed makes this fail.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// width x height YCbCr 4:4:4, then `scans` progressive DC scans of all three components that
// hold no data: each a pass over every block of the picture.
std::vector<unsigned char> JpegOfEmptyInterleavedScans(unsigned width, unsigned height, int scans) {
    // Progressive frame marker 0xC2 with three triples of component id, sampling 0x11 (1 x 1 each,
    // so 4:4:4) and quantisation table 0.
    hostile::ByteWriter w = hostile::JpegHead(0xC2, width, height, {1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0});
    for (int i = 0; i < scans; ++i)  // SOS: three components with tables 0; Ss Se Ah Al 0
        hostile::JpegSegment(w, 0xDA, {3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 0, 0x00});
    // Ends the file straight after the scan headers, so no scan carries any coded data.
    w.raw({0xFF, 0xD9});  // EOI
    return w.bytes;
}

// A multi-scan file may have 100 scans that cover its picture 16 times; past either it fails.
TEST_F(JpegTest, ScansPastTheBoundFail) {
    using hostile::JpegOfEmptyScans;
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        bool loads;
    };
    // Each scan here counts as one pass over the picture per component it covers, matching the
    // bound in the comment above.
    const Case cases[] = {
        {"16 Huffman scans", JpegOfEmptyScans(0xC2, 40, 24, 16), true},
        {"17 Huffman scans", JpegOfEmptyScans(0xC2, 40, 24, 17), false},
        {"17 arithmetic scans", JpegOfEmptyScans(0xCA, 40, 24, 17), false},
        {"100 scans of a chroma component", JpegOfEmptyScans(0xC2, 64, 64, 100, true), true},
        {"101 scans of a chroma component", JpegOfEmptyScans(0xC2, 64, 64, 101, true), false},
        // Every component of a scan counts: the first alone would take these 17 scans for under 6 passes.
        {"16 scans of three 4:4:4 components", JpegOfEmptyInterleavedScans(40, 24, 16), true},
        {"17 scans of three 4:4:4 components", JpegOfEmptyInterleavedScans(40, 24, 17), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestImage image;
        // The vector's bytes are copied into a string, since Write takes a string.
        const std::string path = Write(std::string(c.bytes.begin(), c.bytes.end()));
        EXPECT_EQ(image.LoadFile(path.c_str(), IMAGE_TYPE_JPEG), c.loads);
        if (!c.loads) {
            // Every refused file must fail with the shared too-many-scans text, not a text of its
            // own.
            EXPECT_STREQ(image.GetLastErrorText(), hostile::kTooManyScans);
        }
    }
}

// Hostile Exif blocks never fail a decode: the reader's messages stay in the reader.
TEST_F(JpegTest, HostileExifBlocksStillDecode) {
    TiffWriter w(false);
    // A lone "Exif" with no header; a header with byte order and magic but no directory offset; a
    // directory at offset 8 claiming 0xFFFF entries with none after it; then three blocks built
    // with Raw whose entries hold offsets past the block's end or the offset 8.
    const std::vector<std::string> blocks = {
        std::string("Exif", 4),
        std::string("Exif\0\0II\x2a\0", 10),
        std::string("Exif\0\0II\x2a\0\x08\0\0\0\xff\xff", 16),
        jpegfix::ExifWith(false, {w.Raw(0x010F, 2, 100, 0xFFFFFFF8)}),
        jpegfix::ExifWith(false, {w.Raw(0x8769, 4, 1, 0xFFFFFFFF)}),
        jpegfix::ExifWith(false, {w.Raw(0x8769, 4, 1, 8)}),
    };
    for (const std::string& exif : blocks) {
        JpegSpec desc = Described(JCS_RGB, JCS_YCbCr);
        desc.markers.push_back({JPEG_APP0 + 1, exif});
        TestImage image;
        // Each file must load at its normal 24-pixel width, whatever its Exif block holds.
        EXPECT_TRUE(image.LoadFile(Write(jpegfix::EncodeJpeg(desc)).c_str(), IMAGE_TYPE_JPEG)) << image.GetLastErrorText();
        EXPECT_EQ(image.GetWidth(), 24u);
    }
}

// A file the JPEG decoder refuses is tried by the next decoder from the same position.
TEST_F(JpegTest, DetectionGoesOnPastAFileThatIsNoJpeg) {
    // A short text file that no decoder can take.
    FILE* fp = std::fopen(Write(std::string("no image here"), "junk.bin").c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    TestImage image;
    // With detection, the JPEG decoder refuses first; the final message is the overall one, not a
    // JPEG error.
    EXPECT_FALSE(image.Decode(fp, IMAGE_TYPE_UNKNOWN));
    EXPECT_STREQ(image.GetLastErrorText(), "Decode: Unknown or wrong format");
    std::fclose(fp);
}

// A big-endian Exif tree with IFD0, a sub-directory reached through the pointer entry, and IFD1,
// as seed input that reaches every directory.
std::string ExifSeed() {
    TiffWriter w(true);
    w.Header(8);
    // The last of the six entries is a Long with value 0, to be patched below.
    const uint32_t ifd0 = w.Directory({w.Ascii(0x010F, "Maker"), w.Short(0x0112, 1), w.Rational(0x011A, 72, 1),
                                       w.Rational(0x011B, 72, 1), w.Short(0x0128, 2), w.Long(0x8769, 0)});
    // ValueField(ifd0, 5) is the value of the sixth entry; the current end of the bytes is where
    // the next Directory call writes, so the pointer leads to that directory.
    w.Patch(TiffWriter::ValueField(ifd0, 5), uint32_t(w.bytes.size()));
    const uint32_t exif = w.Directory({w.Rational(0x829A, 1, 60), w.Short(0x8827, 100), w.Short(0x9209, 0x19),
                                       w.Undefined(0x9286, std::string("ASCII\0\0\0Hello   ", 16)),
                                       w.Long(0xA002, 24), w.Rational(0xA20E, 300, 1), w.Short(0xA210, 2)});
    (void)exif;
    const uint32_t ifd1 = w.Directory({w.Long(0x0201, 8), w.Long(0x0202, 16)});
    // The link after IFD0's six entries is set to IFD1.
    w.Patch(TiffWriter::LinkField(ifd0, 6), ifd1);
    return jpegfix::ExifPayload(w.bytes);
}

// Writes the fuzz targets' seeds: run with --gtest_also_run_disabled_tests
// --gtest_filter='*WriteFuzzSeeds' from the source tree's tests folder.
TEST(JpegFuzzSeeds, DISABLED_WriteFuzzSeeds) {
    // Every fixture becomes a JPEG seed. ycbcr_420 also gets the Exif tree and is written a second
    // time as an Exif seed.
    for (const FixtureCase& c : kFixtures) {
        JpegSpec desc = c.desc;
        if (std::string(c.name) == "ycbcr_420") desc.markers.push_back({JPEG_APP0 + 1, ExifSeed()});
        const std::string bytes = jpegfix::EncodeJpeg(desc);
        // Paths are relative, so the working directory decides where seeds land, as the comment
        // above says.
        WriteBytes(std::string("fuzz/seeds/jpeg/") + c.name + ".jpg", bytes);
        if (std::string(c.name) == "ycbcr_420") WriteBytes("fuzz/seeds/exif/exif_big_endian.jpg", bytes);
    }
    TiffWriter w(false);
    JpegSpec desc = Described(JCS_GRAYSCALE, JCS_GRAYSCALE, 8, 8);
    desc.markers.push_back({JPEG_APP0 + 1, jpegfix::ExifWith(false, {w.Ascii(0x0110, "Model"), w.Short(0x8827, 2),
                                                                     w.SRational(0x9204, -1, 3)})});
    // A comment with CR LF and a byte above 0x7F, so comment handling is seeded with non-ASCII
    // text.
    desc.markers.push_back({JPEG_COM, "a\r\nb\x80"});
    WriteBytes("fuzz/seeds/exif/exif_little_endian_comment.jpg", jpegfix::EncodeJpeg(desc));
    // The same 16 empty scans that ScansPastTheBoundFail accepts, so this seed still loads.
    const std::vector<unsigned char> scans = hostile::JpegOfEmptyScans(0xC2, 40, 24, 16);
    WriteBytes("fuzz/seeds/jpeg/16_empty_scans.jpg", std::string(scans.begin(), scans.end()));
    // The TIFF data alone, for the target's run that puts the Exif header in front.
    WriteBytes("fuzz/seeds/exif/tiff_big_endian.bin", ExifSeed().substr(6));
}

// The fuzz target's seeds are fixtures of the table above; each still loads.
TEST(JpegFuzzSeeds, EverySeedLoads) {
    int count = 0;
    for (const char* target : {"jpeg", "exif"}) {
    // TEST_SOURCE_DIR points at the tests folder in the source tree where the seed writer put its
    // files.
    const std::filesystem::path seeds = std::filesystem::path(TEST_SOURCE_DIR) / "fuzz" / "seeds" / target;
    for (const auto& entry : std::filesystem::directory_iterator(seeds)) {
        // Only .jpg files are loaded; the .bin TIFF seed is not a JPEG.
        if (entry.path().extension() != ".jpg") continue;
        SCOPED_TRACE(entry.path().string());
        TestImage image;
        EXPECT_TRUE(image.LoadFile(entry.path().c_str(), IMAGE_TYPE_JPEG)) << image.GetLastErrorText();
        ++count;
    }
    }
    // Fails when no seed was found, so a missing or empty folder cannot pass silently.
    EXPECT_GT(count, 0);
}

}  // namespace
