// The JPEG-2000 family decoder: JP2 files and code streams written through OpenJPEG, and PNM,
// PGX and Sun raster files laid out byte by byte.
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "RasterFile.h"
#include "RasterImageJAS.h"
#include "TempDir.h"
#include "hostile/Jas.h"
#include "jas_fixtures.h"
#include "png_fixtures.h"

using fixtures::TestImage;
using namespace jas;

namespace {

// The texts the decoder leaves in GetLastErrorText. They are compared with EXPECT_STREQ, so each
// must match the decoder's own string character for character.
const char* const kCannotLoad = "error: cannot load image data";
const char* const kUnknownFormat = "error: unknowm format";
const char* const kCannotConvert = "cannot convert to sRGB";
const char* const kMemoryExceeded = "RASTERIMAGE_MAX_MEMORY exceeded";
const char* const kTooManyComponents = "error: too many components";
// Set after a dimension-only load (cancel code -1). In that mode Decode returns true and fills in
// the size and type, but the image stays invalid.
const char* const kDimensions = "output dimensions returned";

// One attempt through the dispatcher, typed or (type 0) by detection, over the bytes in memory.
bool DecodeBytes(RasterImage& image, Bytes bytes, DWORD type) {
    if (bytes.empty()) bytes.push_back(0);  // fmemopen wants a buffer; the decoders see one byte
    // bytes is taken by value, so the buffer fmemopen reads stays alive and unchanged until fclose
    // below. A null stream throws, which ends the test with an exception rather than an assertion.
    FILE* fp = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!fp) throw std::runtime_error("fmemopen failed");
    // Decode reads from the stream's current position; a type of 0 asks the dispatcher to detect
    // the format.
    const bool ok = image.Decode(fp, type);
    std::fclose(fp);
    return ok;
}

// The picture's visual row y (top first) is the bitmap's row height - 1 - y.
RGBQUAD ColorAt(const TestImage& image, long x, long y) {
    // The bitmap is stored bottom row first. In a 7-row image, visual row 0 is bitmap row 6 and
    // visual row 6 is bitmap row 0.
    return image.GetPixelColor(x, long(image.GetHeight()) - 1 - y, false);
}
// The same flip as ColorAt, but it returns the palette index rather than the colour.
BYTE IndexAt(const TestImage& image, long x, long y) {
    return image.GetPixelIndex(x, long(image.GetHeight()) - 1 - y);
}

// Expected channels are kept as int, so comparisons with the BYTE fields of RGBQUAD print numbers
// rather than characters when they fail.
struct Rgb {
    int r, g, b;
};

// Walks every pixel in visual order and compares it with expected(x, y). ASSERT stops the walk at
// the first mismatch, so one wrong pixel gives one message. The bit depth is checked first because
// the colour reads only make sense for a 24-bit image.
void ExpectRgbPixels(const TestImage& image, const std::function<Rgb(OPJ_UINT32, OPJ_UINT32)>& expected) {
    ASSERT_EQ(image.GetBitsPerPixel(), 24);
    for (OPJ_UINT32 y = 0; y < image.GetHeight(); ++y) {
        for (OPJ_UINT32 x = 0; x < image.GetWidth(); ++x) {
            const RGBQUAD c = ColorAt(image, long(x), long(y));
            const Rgb e = expected(x, y);
            ASSERT_EQ(c.rgbRed, e.r) << "x " << x << " y " << y;
            ASSERT_EQ(c.rgbGreen, e.g) << "x " << x << " y " << y;
            ASSERT_EQ(c.rgbBlue, e.b) << "x " << x << " y " << y;
        }
    }
}

// Unlike ExpectRgbPixels this checks no bit depth, so the same walk serves 1-, 4- and 8-bit images
// alike.
void ExpectIndices(const TestImage& image, const std::function<int(OPJ_UINT32, OPJ_UINT32)>& expected) {
    for (OPJ_UINT32 y = 0; y < image.GetHeight(); ++y)
        for (OPJ_UINT32 x = 0; x < image.GetWidth(); ++x)
            ASSERT_EQ(IndexAt(image, long(x), long(y)), expected(x, y)) << "x " << x << " y " << y;
}

// Maps a prec-bit sample onto 0..255, rounding halves up. For prec 4, max is 15: v = 1 gives
// floor(17 + 0.5) = 17, v = 7 gives 119, and v = 15 gives 255.
int Rescaled(int32_t v, OPJ_UINT32 prec) {
    const double max = double((1u << prec) - 1);
    return int(std::floor(v * 255.0 / max + 0.5));
}

// ---- JP2 and code streams ----

OpjSpec Rgb8(OPJ_CODEC_FORMAT codec) {
    // Leaves every other field at OpjSpec's default. The cases below expect that default to load
    // as a 24-bit picture of 9 x 7 with three components.
    OpjSpec s;
    s.codec = codec;
    return s;
}

// Replaces the component list with a single full-resolution component of precision prec. Such
// files load as palette images: 8 bits for most precisions, and 4 bits where prec is 4.
OpjSpec Grey(OPJ_UINT32 prec, OPJ_CODEC_FORMAT codec = OPJ_CODEC_JP2) {
    OpjSpec s;
    s.codec = codec;
    s.components = {OpjComponent{1, 1, prec}};
    s.space = OPJ_CLRSPC_GRAY;
    return s;
}

// Every component takes the new precision, a fourth one included, so rgba12 has 12-bit colour and
// a 12-bit fourth component.
OpjSpec WithPrecision(OpjSpec s, OPJ_UINT32 prec) {
    for (OpjComponent& c : s.components) c.prec = prec;
    return s;
}

// Three components with chroma subsampled by sub across and subDown down; in a JP2 file the
// colour box says sYCC, a code stream says nothing.
OpjSpec Sycc(OPJ_UINT32 sub, OPJ_UINT32 subDown, OPJ_CODEC_FORMAT codec = OPJ_CODEC_JP2, OPJ_UINT32 prec = 8) {
    // The odd width and height mean that with chroma halved, the last luma column or row has a
    // chroma sample to itself. This checks that the covering-sample rule in SyccRgb holds at the
    // edges.
    OpjSpec s;
    s.codec = codec;
    s.width = 11;
    s.height = 7;
    s.components = {OpjComponent{1, 1, prec}, OpjComponent{sub, subDown, prec}, OpjComponent{sub, subDown, prec}};
    s.space = OPJ_CLRSPC_SYCC;
    return s;
}

// Every component on one grid, dx by dy coarser than the image's.
OpjSpec Subsampled(OpjSpec s, OPJ_UINT32 dx, OPJ_UINT32 dy) {
    // Component 0 changes too, and the picture takes component 0's grid. The image size therefore
    // shrinks along with the samples, which is why the test compares against ComponentWidth rather
    // than s.width.
    for (OpjComponent& c : s.components) {
        c.dx = dx;
        c.dy = dy;
    }
    return s;
}

// With sgnd set, Sample yields values centred on zero, and Unsigned lifts them back. For 8 bits,
// -128 becomes 0 and 127 becomes 255.
OpjSpec Signed(OpjSpec s) {
    for (OpjComponent& c : s.components) c.sgnd = true;
    return s;
}

// A sample brought to 0..2^prec - 1: signed ones are centred on 0.
int32_t Unsigned(const OpjComponent& comp, int32_t v) { return comp.sgnd ? v + (int32_t(1) << (comp.prec - 1)) : v; }

// Straight from the sample pattern: the file's own samples, at full precision. The picture lies
// on the grid of the first component; each component gives the sample that covers the pixel.
Rgb PatternRgb(const OpjSpec& s, OPJ_UINT32 x, OPJ_UINT32 y, int shift) {
    // Scales pixel coordinates from component 0's grid onto component c's grid. With luma dx 1 and
    // chroma dx 2, pixel x = 5 reads chroma column 5 * 1 / 2 = 2. When all components share dx 2,
    // cx equals x, because the picture itself lies on that coarser grid.
    auto at = [&](int c) {
        const OpjComponent& comp = s.components[size_t(c)];
        const OPJ_UINT32 cx = x * s.components[0].dx / comp.dx;
        const OPJ_UINT32 cy = y * s.components[0].dy / comp.dy;
        // The shift keeps the top 8 bits: 4 for 12-bit samples and 8 for 16-bit ones, so a 12-bit
        // 0xABC becomes 0xAB.
        return Unsigned(comp, Sample(comp, c, cx, cy)) >> shift;
    };
    return {at(0), at(1), at(2)};
}

// Full-range YCbCr on the chroma sample that covers the pixel, with the products cut toward
// zero as OpenJPEG's own tools do; then the high 8 bits.
Rgb SyccRgb(const OpjSpec& s, OPJ_UINT32 x, OPJ_UINT32 y) {
    // Chroma is read at the covering sample, found as in PatternRgb, and is centred by subtracting
    // 2^(prec - 1), which is 128 at 8 bits and 2048 at 12 bits.
    const OpjComponent& cbc = s.components[1];
    const int prec = int(s.components[0].prec);
    const int32_t max = (int32_t(1) << prec) - 1;
    const int32_t centre = int32_t(1) << (prec - 1);
    const int32_t luma = Unsigned(s.components[0], Sample(s.components[0], 0, x, y));
    const OPJ_UINT32 cx = x * s.components[0].dx / cbc.dx;
    const OPJ_UINT32 cy = y * s.components[0].dy / cbc.dy;
    const int32_t cb = Unsigned(cbc, Sample(cbc, 1, cx, cy)) - centre;
    const int32_t cr = Unsigned(s.components[2], Sample(s.components[2], 2, cx, cy)) - centre;
    // Each channel is clamped to 0..max before the shift, so overshoot saturates instead of
    // wrapping. At 12 bits the shift is 4, turning 4095 into 255.
    auto out = [&](int32_t v) { return std::clamp(v, 0, max) >> (prec - 8); };
    // int32_t() truncates toward zero, matching OpenJPEG's tools. With luma 100, cb 0 and cr 50:
    // red is 100 + int(70.1) = 170, and green is 100 - int(35.7) = 65. A negative product such as
    // -35.7 becomes -35, not -36.
    return {out(luma + int32_t(1.402 * cr)), out(luma - int32_t(0.344 * cb + 0.714 * cr)),
            out(luma + int32_t(1.772 * cb))};
}

// Each test gets its own TempDir. Load writes the bytes to a file under name and loads it by path,
// so the tests cover both the file road and the in-memory road through DecodeBytes.
class JasTest : public ::testing::Test {
protected:
    TempDir dir;
    bool Load(TestImage& image, const Bytes& bytes, DWORD type, const std::string& name = "image") {
        return image.LoadFile(dir.Write(name, bytes).c_str(), type);
    }
};

// Each case encodes a spec through OpenJPEG, loads the result with loadType, and checks size, bit
// depth and reported type. Where a pixel check is given, it is applied last.
TEST_F(JasTest, OpenJpegFilesBecomeColourOrGreyImages) {
    struct Case {
        const char* name;
        OpjSpec desc;
        DWORD loadType;
        WORD bpp;
        DWORD type;
        // A null pixels check limits the case to the header-level expectations, as for the lossy
        // file whose samples move.
        std::function<void(const OpjSpec&, const TestImage&)> pixels;
    };
    // The expected colour is the file's own samples, each dropped by shift bits; PatternRgb
    // follows the covering sample on subsampled grids.
    auto unchanged = [](int shift) {
        return [shift](const OpjSpec& s, const TestImage& image) {
            ExpectRgbPixels(image, [&](OPJ_UINT32 x, OPJ_UINT32 y) { return PatternRgb(s, x, y, shift); });
        };
    };
    // The expected index is the first component's sample, level-shifted when signed and dropped by
    // shift bits. The mask keeps the value within a byte.
    auto greyIndices = [](int shift) {
        return [shift](const OpjSpec& s, const TestImage& image) {
            ExpectIndices(image, [&](OPJ_UINT32 x, OPJ_UINT32 y) {
                return (Unsigned(s.components[0], Sample(s.components[0], 0, x, y)) >> shift) & 0xFF;
            });
        };
    };
    // Sample is used here without Unsigned, so this check only holds for unsigned specs such as
    // the 4-bit case it serves.
    auto rescaled = [](const OpjSpec& s, const TestImage& image) {
        ExpectRgbPixels(image, [&](OPJ_UINT32 x, OPJ_UINT32 y) {
            const OPJ_UINT32 p = s.components[0].prec;
            return Rgb{Rescaled(Sample(s.components[0], 0, x, y), p), Rescaled(Sample(s.components[1], 1, x, y), p),
                       Rescaled(Sample(s.components[2], 2, x, y), p)};
        });
    };
    auto sycc = [](const OpjSpec& s, const TestImage& image) {
        ExpectRgbPixels(image, [&](OPJ_UINT32 x, OPJ_UINT32 y) { return SyccRgb(s, x, y); });
    };
    // A fourth unsigned 8-bit component, which the case names treat as alpha. Expected colour
    // still comes from the first three components only.
    OpjSpec rgba = Rgb8(OPJ_CODEC_JP2);
    rgba.components.push_back(OpjComponent{1, 1, 8, false, true});
    // Lossy coding at 40 x 33 with three resolutions. Its samples move, so the case checks only
    // size, depth and type; LossyJp2StaysCloseToItsSamples checks the colours.
    OpjSpec lossy = Rgb8(OPJ_CODEC_JP2);
    lossy.lossy = true;
    lossy.width = 40;
    lossy.height = 33;
    lossy.resolutions = 3;
    // rgba12 is a code stream rather than a JP2 file, so no colour box marks the fourth component.
    OpjSpec rgba12 = WithPrecision(rgba, 12);
    rgba12.codec = OPJ_CODEC_J2K;
    // 9 x 5 with chroma halved both ways, so the last column and the last row each have a chroma
    // sample of their own.
    OpjSpec oddSycc = Sycc(2, 2, OPJ_CODEC_J2K);
    oddSycc.width = 9;
    oddSycc.height = 5;
    // Chroma quartered across is neither 4:2:0 nor 4:2:2, so it stays RGB, as the note in the
    // table below says.
    OpjSpec quarteredChroma = Rgb8(OPJ_CODEC_J2K);
    quarteredChroma.components[1].dx = quarteredChroma.components[2].dx = 4;
    // Only the second component is halved, so the two chroma grids differ and the file is not
    // taken for YCbCr.
    OpjSpec oneHalvedChroma = Rgb8(OPJ_CODEC_J2K);
    oneHalvedChroma.components[1].dx = 2;

    // The type column is what GetType reports, which is not always the requested type. Colour
    // found by detection reports the type found, grey by detection reports IMAGE_TYPE_UNKNOWN, and
    // grey keeps the caller's type even for a code stream read as JP2.
    const Case cases[] = {
        {"JP2 sRGB, 8 bits", Rgb8(OPJ_CODEC_JP2), IMAGE_TYPE_JP2, 24, IMAGE_TYPE_JP2, unchanged(0)},
        {"code stream, 3 components", Rgb8(OPJ_CODEC_J2K), IMAGE_TYPE_JPC, 24, IMAGE_TYPE_JPC, unchanged(0)},
        {"colour by detection keeps the found type", Rgb8(OPJ_CODEC_J2K), 0, 24, IMAGE_TYPE_JPC, unchanged(0)},
        {"16-bit RGB skips the sRGB step, high bytes", WithPrecision(Rgb8(OPJ_CODEC_J2K), 16), IMAGE_TYPE_JPC, 24,
         IMAGE_TYPE_JPC, unchanged(8)},
        {"12-bit RGB", WithPrecision(Rgb8(OPJ_CODEC_JP2), 12), IMAGE_TYPE_JP2, 24, IMAGE_TYPE_JP2, unchanged(4)},
        {"4-bit RGB rescaled to 0..255", WithPrecision(Rgb8(OPJ_CODEC_JP2), 4), IMAGE_TYPE_JP2, 24, IMAGE_TYPE_JP2,
         rescaled},
        {"alpha dropped by the sRGB step", rgba, IMAGE_TYPE_JP2, 24, IMAGE_TYPE_JP2, unchanged(0)},
        {"12-bit RGBA code stream: colour from the first three", rgba12, IMAGE_TYPE_JPC, 24, IMAGE_TYPE_JPC,
         unchanged(4)},
        {"16-bit RGBA JP2, alpha marked", WithPrecision(rgba, 16), IMAGE_TYPE_JP2, 24, IMAGE_TYPE_JP2, unchanged(8)},
        {"sYCC 4:4:4", Sycc(1, 1), IMAGE_TYPE_JP2, 24, IMAGE_TYPE_JP2, sycc},
        {"sYCC 4:2:0", Sycc(2, 2), IMAGE_TYPE_JP2, 24, IMAGE_TYPE_JP2, sycc},
        {"sYCC 4:2:2, 12 bits", Sycc(2, 1, OPJ_CODEC_JP2, 12), IMAGE_TYPE_JP2, 24, IMAGE_TYPE_JP2, sycc},
        {"code stream, chroma subsampled 4:2:0: YCbCr", Sycc(2, 2, OPJ_CODEC_J2K), IMAGE_TYPE_JPC, 24, IMAGE_TYPE_JPC,
         sycc},
        {"code stream 4:2:2", Sycc(2, 1, OPJ_CODEC_J2K), IMAGE_TYPE_JPC, 24, IMAGE_TYPE_JPC, sycc},
        {"code stream 4:2:0 of odd size", oddSycc, IMAGE_TYPE_JPC, 24, IMAGE_TYPE_JPC, sycc},
        {"code stream 4:2:0, 12 bits", Sycc(2, 2, OPJ_CODEC_J2K, 12), IMAGE_TYPE_JPC, 24, IMAGE_TYPE_JPC, sycc},
        {"code stream 4:2:0, signed", Signed(Sycc(2, 2, OPJ_CODEC_J2K)), IMAGE_TYPE_JPC, 24, IMAGE_TYPE_JPC, sycc},
        // Only 4:2:0 and 4:2:2 are taken for YCbCr without a colour box saying so.
        {"code stream, all three subsampled 2 x 2 alike: RGB as it is", Subsampled(Rgb8(OPJ_CODEC_J2K), 2, 2),
         IMAGE_TYPE_JPC, 24, IMAGE_TYPE_JPC, unchanged(0)},
        {"JP2 sRGB, all three subsampled 4 x 4 alike, 12 bits",
         Subsampled(WithPrecision(Rgb8(OPJ_CODEC_JP2), 12), 4, 4), IMAGE_TYPE_JP2, 24, IMAGE_TYPE_JP2, unchanged(4)},
        {"code stream, chroma quartered across: RGB as it is", quarteredChroma, IMAGE_TYPE_JPC, 24, IMAGE_TYPE_JPC,
         unchanged(0)},
        {"code stream, second component halved across, third whole: RGB as it is", oneHalvedChroma, IMAGE_TYPE_JPC,
         24, IMAGE_TYPE_JPC, unchanged(0)},
        {"sYCC colour box, all three subsampled alike: still YCbCr", Subsampled(Sycc(1, 1), 2, 2), IMAGE_TYPE_JP2, 24,
         IMAGE_TYPE_JP2, sycc},
        {"signed 8-bit RGB: level-shifted", Signed(Rgb8(OPJ_CODEC_J2K)), IMAGE_TYPE_JPC, 24, IMAGE_TYPE_JPC,
         unchanged(0)},
        {"signed 12-bit RGB JP2", Signed(WithPrecision(Rgb8(OPJ_CODEC_JP2), 12)), IMAGE_TYPE_JP2, 24, IMAGE_TYPE_JP2,
         unchanged(4)},
        {"grey JP2, typed", Grey(8), IMAGE_TYPE_JP2, 8, IMAGE_TYPE_JP2, greyIndices(0)},
        {"grey takes the caller's type: detection", Grey(8), 0, 8, IMAGE_TYPE_UNKNOWN, greyIndices(0)},
        {"grey takes the caller's type: code stream read as JP2", Grey(8, OPJ_CODEC_J2K), IMAGE_TYPE_JP2, 8,
         IMAGE_TYPE_JP2, greyIndices(0)},
        {"12-bit grey", Grey(12), IMAGE_TYPE_JP2, 8, IMAGE_TYPE_JP2, greyIndices(4)},
        {"16-bit grey", Grey(16, OPJ_CODEC_J2K), IMAGE_TYPE_JPC, 8, IMAGE_TYPE_JPC, greyIndices(8)},
        {"4-bit grey lands in a 16-entry ramp as it comes", Grey(4), IMAGE_TYPE_JP2, 4, IMAGE_TYPE_JP2, greyIndices(0)},
        {"signed 8-bit grey: level-shifted", Signed(Grey(8, OPJ_CODEC_J2K)), IMAGE_TYPE_JPC, 8, IMAGE_TYPE_JPC,
         greyIndices(0)},
        {"signed 12-bit grey", Signed(Grey(12)), IMAGE_TYPE_JP2, 8, IMAGE_TYPE_JP2, greyIndices(4)},
        {"lossy JP2", lossy, IMAGE_TYPE_JP2, 24, IMAGE_TYPE_JP2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestImage image;
        // Goes through Load, so every case is read from a file on disk.
        ASSERT_TRUE(Load(image, EncodeOpj(c.desc), c.loadType)) << image.GetLastErrorText();
        // The picture takes the grid of the first component.
        EXPECT_EQ(image.GetWidth(), ComponentWidth(c.desc, c.desc.components[0]));
        EXPECT_EQ(image.GetHeight(), ComponentHeight(c.desc, c.desc.components[0]));
        EXPECT_EQ(image.GetBitsPerPixel(), c.bpp);
        EXPECT_EQ(image.GetType(), c.type);
        // The check receives the spec too, so expected values come from the same sample pattern
        // EncodeOpj wrote.
        if (c.pixels) c.pixels(c.desc, image);
    }
}

// What OpenJPEG itself writes with small tiles, code blocks and precincts, or many layers, is
// within every limit on the cost of decoding, and loads.
TEST_F(JasTest, FilesOfSmallPartsStillLoad) {
    // 61 x 45 is not a multiple of 8 or 16, so edge tiles are partial. The cases pass 0 wherever
    // their name sets no tiles or no precincts.
    auto parts = [](int tile, int blockSize, int precinctSize, int layers, int resolutions) {
        OpjSpec s = Rgb8(OPJ_CODEC_J2K);
        s.width = 61;
        s.height = 45;
        s.tileWidth = s.tileHeight = tile;
        s.blockSize = blockSize;
        s.precinctSize = precinctSize;
        s.layers = layers;
        s.resolutions = resolutions;
        return s;
    };
    // A tile for every column, as `opj_compress -t 1,128` writes it.
    OpjSpec columns = Grey(8, OPJ_CODEC_J2K);
    columns.width = columns.height = 128;
    columns.tileWidth = 1;
    columns.tileHeight = 128;
    struct Case {
        const char* name;
        OpjSpec desc;
    };
    const Case cases[] = {
        {"tiles of 8 x 8", parts(8, 64, 0, 1, 1)},
        {"code blocks of 4 x 4", parts(0, 4, 0, 1, 4)},
        {"precincts of 4 x 4", parts(0, 4, 4, 1, 3)},
        {"tiles of 16 x 16 with 4 x 4 code blocks and 4 x 4 precincts", parts(16, 4, 4, 1, 3)},
        {"twelve layers", parts(0, 16, 0, 12, 3)},
        {"128 x 128 grey in tiles of 1 x 128", columns},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OpjSpec& s = c.desc;
        TestImage image;
        // Read in memory through fmemopen, where the colour cases above were read from disk.
        ASSERT_TRUE(DecodeBytes(image, EncodeOpj(s), IMAGE_TYPE_JPC)) << image.GetLastErrorText();
        ASSERT_EQ(image.GetWidth(), s.width);
        // A grey spec has one 8-bit unsigned component, so its samples are the expected indices as
        // they stand.
        if (s.components.size() >= 3)
            ExpectRgbPixels(image, [&](OPJ_UINT32 x, OPJ_UINT32 y) { return PatternRgb(s, x, y, 0); });
        else
            ExpectIndices(image, [&](OPJ_UINT32 x, OPJ_UINT32 y) { return Sample(s.components[0], 0, x, y); });
    }
}

// Only its presence counts: the profile's contents are not read.
TEST_F(JasTest, IccProfileAloneCountsAsSrgb) {
    // The profile is 128 bytes of 0x11, which is not a valid profile. Loading it, with the colours
    // unchanged, shows that the contents are never parsed.
    const OpjSpec s = Rgb8(OPJ_CODEC_JP2);
    TestImage image;
    ASSERT_TRUE(DecodeBytes(image, WithIccProfile(EncodeOpj(s), Bytes(128, 0x11)), IMAGE_TYPE_JP2))
        << image.GetLastErrorText();
    EXPECT_EQ(image.GetType(), IMAGE_TYPE_JP2);
    ExpectRgbPixels(image, [&](OPJ_UINT32 x, OPJ_UINT32 y) { return PatternRgb(s, x, y, 0); });
}

// Lossy coding moves samples a little; the picture must stay the same.
TEST_F(JasTest, LossyJp2StaysCloseToItsSamples) {
    // Lossy coding over 64 x 48 with four resolutions.
    OpjSpec s = Rgb8(OPJ_CODEC_JP2);
    s.lossy = true;
    s.width = 64;
    s.height = 48;
    s.resolutions = 4;
    TestImage image;
    ASSERT_TRUE(Load(image, EncodeOpj(s), IMAGE_TYPE_JP2)) << image.GetLastErrorText();
    double error = 0;
    for (OPJ_UINT32 y = 0; y < s.height; ++y) {
        for (OPJ_UINT32 x = 0; x < s.width; ++x) {
            const RGBQUAD c = ColorAt(image, long(x), long(y));
            const Rgb e = PatternRgb(s, x, y, 0);
            error += std::abs(c.rgbRed - e.r) + std::abs(c.rgbGreen - e.g) + std::abs(c.rgbBlue - e.b);
        }
    }
    // The mean absolute difference per channel over 64 * 48 * 3 = 9216 samples must stay under 24
    // on the 0..255 scale.
    EXPECT_LT(error / (3.0 * s.width * s.height), 24.0);
}

TEST_F(JasTest, ColourSpacesWithoutAnSrgbRoadFail) {
    // A fourth default component, so the CMYK case has four components to match its colour space.
    OpjSpec cmyk = Rgb8(OPJ_CODEC_JP2);
    cmyk.components.push_back(OpjComponent{});
    struct Case {
        const char* name;
        Bytes file;
    };
    // WithEnumeratedSpace rewrites the colour box to the enumerated value each case names. Every
    // case must fail with the same conversion text, whatever the value.
    const Case cases[] = {
        {"CMYK", WithEnumeratedSpace(EncodeOpj(cmyk), 12)},
        {"e-YCC", WithEnumeratedSpace(EncodeOpj(Rgb8(OPJ_CODEC_JP2)), 24)},
        {"an enumerated space that names nothing known", WithEnumeratedSpace(EncodeOpj(Rgb8(OPJ_CODEC_JP2)), 99)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestImage image;
        EXPECT_FALSE(DecodeBytes(image, c.file, IMAGE_TYPE_JP2));
        EXPECT_STREQ(image.GetLastErrorText(), kCannotConvert);
    }
}

// A grey image with alpha is two components: each can be chosen as the frame.
TEST_F(JasTest, FrameIndexChoosesAComponentOfTheGreyPath) {
    // A grey component followed by a second unsigned 8-bit one. The grey path counts each
    // component as a frame, so FrameCount is 2.
    OpjSpec s = Grey(8, OPJ_CODEC_J2K);
    s.components.push_back(OpjComponent{1, 1, 8, false, true});
    const Bytes file = EncodeOpj(s);
    for (LONG frame : {0, 1}) {
        SCOPED_TRACE(frame);
        TestImage image;
        // FrameIndex is set before decoding, so the frame picks which component becomes the 8-bit
        // picture.
        image.info().FrameIndex = frame;
        ASSERT_TRUE(DecodeBytes(image, file, IMAGE_TYPE_JPC)) << image.GetLastErrorText();
        EXPECT_EQ(image.info().FrameCount, 2);
        EXPECT_EQ(image.GetBitsPerPixel(), 8);
        ExpectIndices(image, [&](OPJ_UINT32 x, OPJ_UINT32 y) { return Sample(s.components[frame], frame, x, y); });
    }
    // Both an index past the last frame and a negative one are refused with the same text.
    for (LONG frame : {2, -1}) {
        TestImage image;
        image.info().FrameIndex = frame;
        EXPECT_FALSE(DecodeBytes(image, file, IMAGE_TYPE_JPC));
        EXPECT_STREQ(image.GetLastErrorText(), "wrong frame!");
    }
}

// OpenJPEG reads through the file object from where the caller left it.
TEST_F(JasTest, DecodesFromTheFilesCurrentPosition) {
    // Five bytes of junk are written first, and the stream is moved past them, so reading and
    // detection must both start at offset 5. This is done for both codecs.
    for (OPJ_CODEC_FORMAT codec : {OPJ_CODEC_JP2, OPJ_CODEC_J2K}) {
        const Bytes file = Text("junk!") + EncodeOpj(Rgb8(codec));
        const std::string path = dir.Write("offset", file);
        FILE* fp = std::fopen(path.c_str(), "rb");
        ASSERT_NE(fp, nullptr);
        std::fseek(fp, 5, SEEK_SET);
        TestImage image;
        EXPECT_TRUE(image.Decode(fp, 0)) << image.GetLastErrorText();
        std::fclose(fp);
        EXPECT_EQ(image.GetType(), codec == OPJ_CODEC_JP2 ? IMAGE_TYPE_JP2 : IMAGE_TYPE_JPC);
        ExpectRgbPixels(image, [&](OPJ_UINT32 x, OPJ_UINT32 y) { return PatternRgb(Rgb8(codec), x, y, 0); });
    }
}

// ---- PNM ----

// `pixels` top row first: indices, or red, green, blue per pixel where bpp is 24.
void ExpectPixels(const TestImage& image, DWORD width, DWORD height, WORD bpp, const std::vector<int>& pixels) {
    // Consumes pixels in visual order: three entries per pixel at 24 bpp, one otherwise. The
    // vector must therefore hold at least width * height entries, times three for colour.
    size_t i = 0;
    for (DWORD y = 0; y < height; ++y) {
        for (DWORD x = 0; x < width; ++x) {
            if (bpp == 24) {
                const RGBQUAD p = ColorAt(image, long(x), long(y));
                EXPECT_EQ(p.rgbRed, pixels[i++]) << x << "," << y;
                EXPECT_EQ(p.rgbGreen, pixels[i++]) << x << "," << y;
                EXPECT_EQ(p.rgbBlue, pixels[i++]) << x << "," << y;
            } else {
                EXPECT_EQ(IndexAt(image, long(x), long(y)), pixels[i++]) << x << "," << y;
            }
        }
    }
}

// Each case loads through a file with loadType, then checks size, depth, reported type and every
// pixel.
TEST_F(JasTest, PnmFiles) {
    struct Case {
        const char* name;
        Bytes file;
        DWORD loadType;
        DWORD width, height;
        WORD bpp;
        // The type reported after loading. P5 by detection reports 0, while P6 by detection
        // reports IMAGE_TYPE_PNM.
        DWORD type;
        std::vector<int> pixels;  // top row first: indices, or red, green, blue per pixel
    };
    // Worked values. At maxval 15 samples are rescaled: 1 → 17, 7 → 119, 14 → 238. At maxval 1023
    // samples are masked to 10 bits and shifted by 2: 0x3FF → 0xFF, 0x100 → 0x40, 0x008 → 0x02. At
    // maxval 100 the precision is 7 bits, so 200 & 0x7F = 72. In P4 and P1 a 1 bit is index 0, so
    // the bits 1,0,1 give 0,1,0.
    const Case cases[] = {
        {"P6 2 x 2, maxval 255", Text("P6\n2 2\n255\n") + Bytes{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120},
         IMAGE_TYPE_PNM, 2, 2, 24, IMAGE_TYPE_PNM, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}},
        {"P6 by detection keeps the found type", Text("P6 1 1 255\n") + Bytes{1, 2, 3}, 0, 1, 1, 24, IMAGE_TYPE_PNM,
         {1, 2, 3}},
        {"P6 maxval 15: rescaled", Text("P6 2 1 15 ") + Bytes{0, 1, 15, 7, 8, 14}, IMAGE_TYPE_PNM, 2, 1, 24,
         IMAGE_TYPE_PNM, {0, 17, 255, 119, 136, 238}},
        {"P6 maxval 1023: 2 bytes a sample, shifted by 2",
         Text("P6 1 1 1023\n") + Bytes{0x03, 0xFF, 0x01, 0x00, 0xFC, 0x08}, IMAGE_TYPE_PNM, 1, 1, 24, IMAGE_TYPE_PNM,
         {0xFF, 0x40, 0x02}},  // 0xFC08 is masked to 10 bits: 0x008
        {"P5 maxval 65535: high bytes", Text("P5 3 1 65535\n") + Bytes{0x12, 0x34, 0xAB, 0xCD, 0xFF, 0xFF},
         IMAGE_TYPE_PNM, 3, 1, 8, IMAGE_TYPE_PNM, {0x12, 0xAB, 0xFF}},
        {"P5 maxval 100: precision 7, indices as they come, masked",
         Text("P5 3 1 100\n") + Bytes{0, 100, 200}, IMAGE_TYPE_PNM, 3, 1, 8, IMAGE_TYPE_PNM, {0, 100, 72}},
        {"P5 by detection takes type 0", Text("P5 1 2 255\n") + Bytes{5, 6}, 0, 1, 2, 8, 0, {5, 6}},
        {"P5 with comments anywhere in the header", Text("P5\n# made by hand\n2 # width\n1\n#x\n255\n") + Bytes{7, 8},
         IMAGE_TYPE_PNM, 2, 1, 8, IMAGE_TYPE_PNM, {7, 8}},
        {"P4: white is 1, rows padded to bytes", Text("P4\n10 2\n") + Bytes{0b10110000, 0b01000000, 0xFF, 0b11000000},
         IMAGE_TYPE_PNM, 10, 2, 1, IMAGE_TYPE_PNM, {0, 1, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"P1 with separators", Text("P1\n3 2\n0 1 0\n1 1 0\n"), IMAGE_TYPE_PNM, 3, 2, 1, IMAGE_TYPE_PNM,
         {1, 0, 1, 0, 0, 1}},
        {"P1 without separators", Text("P1 3 2 010110"), IMAGE_TYPE_PNM, 3, 2, 1, IMAGE_TYPE_PNM, {1, 0, 1, 0, 0, 1}},
        {"P2 plain grey, maxval 15", Text("P2 2 2 15\n0 15\n7\n8"), IMAGE_TYPE_PNM, 2, 2, 4, IMAGE_TYPE_PNM,
         {0, 15, 7, 8}},
        {"P3 plain colour", Text("P3 2 1 255 # a comment\n1 2 3\n 250 251 252"), IMAGE_TYPE_PNM, 2, 1, 24,
         IMAGE_TYPE_PNM, {1, 2, 3, 250, 251, 252}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestImage image;
        ASSERT_TRUE(Load(image, c.file, c.loadType)) << image.GetLastErrorText();
        EXPECT_EQ(image.GetWidth(), c.width);
        EXPECT_EQ(image.GetHeight(), c.height);
        EXPECT_EQ(image.GetBitsPerPixel(), c.bpp);
        EXPECT_EQ(image.GetType(), c.type);
        ExpectPixels(image, c.width, c.height, c.bpp, c.pixels);
    }
}

// An 8 x 1 bitmap with the byte 0x0F: the first four bits are 0 and the last four are 1. The image
// has one row, so bitmap row 0 is the visual row.
TEST_F(JasTest, BitmapsGetABlackAndWhitePalette) {
    TestImage image;
    ASSERT_TRUE(Load(image, Text("P4 8 1\n") + Bytes{0x0F}, IMAGE_TYPE_PNM));
    EXPECT_EQ(image.GetPaletteEntry(0).rgbRed, 0);
    EXPECT_EQ(image.GetPaletteEntry(1).rgbRed, 255);
    // Pixel 0 comes from a 0 bit, which is index 1, the white palette entry.
    EXPECT_EQ(image.GetPixelColor(0, 0, false).rgbGreen, 255);  // a 0 bit is white
    EXPECT_EQ(image.GetPixelColor(7, 0, false).rgbGreen, 0);
}

// stb_image reads binary PNM with maxval 255 as we do. Where we differ: other maxvals (stb
// neither rescales colour nor keeps the precision), plain formats and P4, which it does not read,
// and 16-bit samples, which stb_image 2.27 takes in the host's byte order instead of big-endian.
TEST_F(JasTest, BinaryPnmAgreesWithStbImage) {
    // A fixed seed, so the random samples are the same on every run.
    std::mt19937 random(7);
    struct Case {
        const char* magic;
        int channels;
    };
    for (const Case& c : {Case{"P6", 3}, Case{"P5", 1}}) {
        for (auto [w, h] : {std::pair<int, int>{1, 1}, {5, 2}, {6, 1}, {13, 7}, {64, 3}, {40, 5}}) {
            SCOPED_TRACE(std::string(c.magic) + " " + std::to_string(w) + "x" + std::to_string(h));
            // Only maxval 255 is built, the one case where stb_image and this decoder are expected
            // to agree.
            Bytes file = Text(std::string(c.magic) + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n");
            for (int i = 0; i < w * h * c.channels; ++i) file.push_back(static_cast<unsigned char>(random()));
            int sw = 0, sh = 0, sn = 0;
            // stb is forced to c.channels, so its buffer has exactly the layout indexed at (y * w
            // + x) * channels.
            stbi_uc* expected = stbi_load_from_memory(file.data(), int(file.size()), &sw, &sh, &sn, c.channels);
            ASSERT_NE(expected, nullptr);
            // From memory, read a block at a time, and from a file on disk, which is mapped.
            for (const bool onDisk : {false, true}) {
                SCOPED_TRACE(onDisk ? "on disk" : "in memory");
                TestImage image;
                // The disk road goes through Load with a file path; the memory road goes through
                // fmemopen.
                const bool ok = onDisk ? Load(image, file, IMAGE_TYPE_PNM) : DecodeBytes(image, file, IMAGE_TYPE_PNM);
                ASSERT_TRUE(ok) << image.GetLastErrorText();
                ASSERT_EQ(int(image.GetWidth()), sw);
                ASSERT_EQ(int(image.GetHeight()), sh);
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < w; ++x) {
                        const stbi_uc* p = expected + (y * w + x) * c.channels;
                        if (c.channels == 3) {
                            const RGBQUAD q = ColorAt(image, x, y);
                            ASSERT_EQ(q.rgbRed, p[0]);
                            ASSERT_EQ(q.rgbGreen, p[1]);
                            ASSERT_EQ(q.rgbBlue, p[2]);
                        } else {
                            ASSERT_EQ(IndexAt(image, x, y), p[0]);
                        }
                    }
                    // The rows' padding holds nothing from before.
                    const BYTE* row = image.GetPixelData(DWORD(y));
                    // The bytes from w * channels up to the stride must be zero. For a 5-wide P6
                    // row that is 15 samples, then zeros up to the stride.
                    for (DWORD i = DWORD(w * c.channels); i < image.GetRowStride(); ++i) ASSERT_EQ(row[i], 0);
                }
            }
            stbi_image_free(expected);
        }
    }
}

// Binary files of 8 bits take a shorter road than the rest; it must give what the plain twin of
// the same file gives, samples above maxval included, and leave every other case to the long road.
TEST_F(JasTest, EightBitBinaryPnmMatchesItsPlainTwin) {
    struct Case {
        const char* binary;
        const char* plain;
        int channels;
        int maxval;
    };
    // Includes values above the smaller maxvals (250, 255 and 201 exceed 200; several exceed 130).
    // Expected pixels are these samples as they stand, so neither road rescales 8-bit maxvals or
    // masks samples above them.
    const std::vector<int> samples = {0, 9, 250, 128, 77, 200, 255, 1, 60, 199, 201, 3, 40, 41, 42, 43, 44, 45};
    for (const Case& c : {Case{"P6", "P3", 3, 255}, Case{"P6", "P3", 3, 200}, Case{"P5", "P2", 1, 255},
                          Case{"P5", "P2", 1, 130}}) {
        SCOPED_TRACE(std::string(c.binary) + " maxval " + std::to_string(c.maxval));
        const int width = 3, height = 2, count = width * height * c.channels;
        const std::string header = " 3 2 " + std::to_string(c.maxval) + "\n";
        // The binary file and its plain twin share one header text and differ only in the magic
        // number and the sample encoding.
        Bytes binary = Text(c.binary + header);
        std::string plain = c.plain + header;
        for (int i = 0; i < count; ++i) {
            binary.push_back(BYTE(samples[size_t(i)]));
            plain += std::to_string(samples[size_t(i)]) + " ";
        }
        // Both an explicit PNM type and detection, because the reported type differs between them
        // for P5 and must match across the two roads.
        for (DWORD type : {DWORD(IMAGE_TYPE_PNM), DWORD(0)}) {
            TestImage fast, general;
            ASSERT_TRUE(Load(fast, binary, type, "binary")) << fast.GetLastErrorText();
            ASSERT_TRUE(Load(general, Text(plain), type, "plain")) << general.GetLastErrorText();
            EXPECT_EQ(fast.GetType(), general.GetType());
            ASSERT_EQ(fast.GetBitsPerPixel(), general.GetBitsPerPixel());
            EXPECT_EQ(fast.info().FrameCount, general.info().FrameCount);
            ExpectPixels(fast, width, height, fast.GetBitsPerPixel(),
                         std::vector<int>(samples.begin(), samples.begin() + count));
            // Compares the resolved colour as well as the index, so the two roads must also build
            // the same palette.
            for (long y = 0; y < height; ++y)
                for (long x = 0; x < width; ++x)
                    EXPECT_EQ(fast.GetPixelColor(x, y, false).rgbGreen, general.GetPixelColor(x, y, false).rgbGreen);
        }
        // From the middle of a stream, whole or cut by one byte.
        const std::string path = dir.Write("offset", Text("junk!") + binary);
        const std::string cutPath = dir.Write("cut", Text("junk!") + Bytes(binary.begin(), binary.end() - 1));
        for (const std::string& file : {path, cutPath}) {
            FILE* fp = std::fopen(file.c_str(), "rb");
            ASSERT_NE(fp, nullptr);
            std::fseek(fp, 5, SEEK_SET);
            TestImage image;
            const bool ok = image.Decode(fp, IMAGE_TYPE_PNM);
            std::fclose(fp);
            if (file == path) {
                ASSERT_TRUE(ok) << image.GetLastErrorText();
                ExpectPixels(image, width, height, image.GetBitsPerPixel(),
                             std::vector<int>(samples.begin(), samples.begin() + count));
            } else {
                EXPECT_FALSE(ok);
                EXPECT_STREQ(image.GetLastErrorText(), kCannotLoad);
            }
        }
    }
    // A grey image has one frame; asking for another fails as on the long road.
    for (LONG frame : {1, -1}) {
        TestImage image;
        image.info().FrameIndex = frame;
        EXPECT_FALSE(DecodeBytes(image, Text("P5 2 1 255\n") + Bytes{1, 2}, IMAGE_TYPE_PNM));
        EXPECT_STREQ(image.GetLastErrorText(), "wrong frame!");
    }
}

// ---- PGX ----

TEST_F(JasTest, PgxFiles) {
    // The PGX header is "PG", a byte order (ML big-endian, LM little-endian), an optional sign,
    // the precision, the width and the height.
    struct Case {
        const char* name;
        Bytes file;
        DWORD loadType;
        DWORD width, height;
        WORD bpp;
        DWORD type;
        std::vector<int> indices;
    };
    // Worked values. LM 12 bits: 0x34, 0xF2 read as 0xF234, masked to 0x234, shifted right by 4
    // gives 0x23. Signed 8 bits: 0x80 is -128 + 128 = 0, 0xFF is -1 + 128 = 127, 0x7F gives 255.
    // At 4 bits, 0xF3 is masked to 3, and the image is 4 bpp. By detection the type reported is 0.
    const Case cases[] = {
        {"big-endian, unsigned, 8 bits, typed", Text("PG ML + 8 3 1\n") + Bytes{1, 128, 255}, IMAGE_TYPE_PGX, 3, 1, 8,
         IMAGE_TYPE_PGX, {1, 128, 255}},
        {"by detection takes type 0", Text("PG ML + 8 3 1\n") + Bytes{1, 128, 255}, 0, 3, 1, 8, 0, {1, 128, 255}},
        {"no sign token, rest of the order token skipped", Text("PG MLxyz 8 2 1\n") + Bytes{9, 10}, IMAGE_TYPE_PGX, 2,
         1, 8, IMAGE_TYPE_PGX, {9, 10}},
        {"sign glued to the precision", Text("PG ML +8 2 1\n") + Bytes{9, 10}, IMAGE_TYPE_PGX, 2, 1, 8,
         IMAGE_TYPE_PGX, {9, 10}},
        {"little-endian, 12 bits, high bits of a sample", Text("PG LM + 12 2 1\n") + Bytes{0x34, 0xF2, 0xFF, 0x0F},
         IMAGE_TYPE_PGX, 2, 1, 8, IMAGE_TYPE_PGX, {0x23, 0xFF}},  // 0xF234 masked to 0x234
        {"signed 12 bits: level-shifted, then the high bits", Text("PG ML - 12 2 1\n") + Bytes{0x08, 0x00, 0x07, 0xFF},
         IMAGE_TYPE_PGX, 2, 1, 8, IMAGE_TYPE_PGX, {0x00, 0xFF}},  // -2048 + 2048 = 0; 2047 + 2048 = 4095
        {"signed 8 bits", Text("PG ML - 8 3 1\n") + Bytes{0x80, 0xFF, 0x7F}, IMAGE_TYPE_PGX, 3, 1, 8, IMAGE_TYPE_PGX,
         {0, 127, 255}},
        {"16 bits with a comment", Text("PG ML + 16 # c\n1 2\n") + Bytes{0xAB, 0xCD, 0x01, 0x02}, IMAGE_TYPE_PGX, 1,
         2, 8, IMAGE_TYPE_PGX, {0xAB, 0x01}},
        {"4 bits", Text("PG ML + 4 2 1\n") + Bytes{0x0F, 0xF3}, IMAGE_TYPE_PGX, 2, 1, 4, IMAGE_TYPE_PGX, {15, 3}},
        // Header lines written on Windows end in CR LF; the samples start after the LF.
        {"header line ending in CR LF", Text("PG ML + 8 3 1\r\n") + Bytes{128, 129, 130}, IMAGE_TYPE_PGX, 3, 1, 8,
         IMAGE_TYPE_PGX, {128, 129, 130}},
        {"signed, CR LF", Text("PG ML - 8 2 1\r\n") + Bytes{0x80, 0x7F}, IMAGE_TYPE_PGX, 2, 1, 8, IMAGE_TYPE_PGX,
         {0, 255}},
        {"little-endian 16 bits, CR LF", Text("PG LM + 16 2 1\r\n") + Bytes{0xCD, 0xAB, 0x02, 0x01},
         IMAGE_TYPE_PGX, 2, 1, 8, IMAGE_TYPE_PGX, {0xAB, 0x01}},
        {"a CR alone closes the header, the next byte is a sample", Text("PG ML + 8 2 1\r") + Bytes{7, 8},
         IMAGE_TYPE_PGX, 2, 1, 8, IMAGE_TYPE_PGX, {7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestImage image;
        ASSERT_TRUE(Load(image, c.file, c.loadType)) << image.GetLastErrorText();
        EXPECT_EQ(image.GetWidth(), c.width);
        EXPECT_EQ(image.GetHeight(), c.height);
        EXPECT_EQ(image.GetBitsPerPixel(), c.bpp);
        EXPECT_EQ(image.GetType(), c.type);
        // The indices are listed row by row, top row first.
        ExpectIndices(image, [&](OPJ_UINT32 x, OPJ_UINT32 y) { return c.indices[y * c.width + x]; });
    }
}

// ---- Sun raster ----

struct SunCase {
    const char* name;
    Bytes file;
    DWORD width, height;
    WORD bpp;
    std::vector<int> pixels;  // top row first: grey indices, or red, green, blue per pixel
};

// Width and height are checked with EXPECT, and depth with ASSERT, because the pixel walk reads
// differently at 24 bpp.
void ExpectSunCase(const SunCase& c, const TestImage& image) {
    EXPECT_EQ(image.GetWidth(), c.width);
    EXPECT_EQ(image.GetHeight(), c.height);
    ASSERT_EQ(image.GetBitsPerPixel(), c.bpp);
    ExpectPixels(image, c.width, c.height, c.bpp, c.pixels);
}

TEST_F(JasTest, SunRasterFiles) {
    // Rows are padded to 16 bits. Three 8-bit pixels take 4 bytes, and one 24-bit pixel takes 3
    // bytes plus a pad. Type 1 stores B, G, R. At 16 bits only the high byte is kept. At 4 bits
    // the byte 0x1F, 0x20 splits into the nibbles 1, 15 and 2. Map type 0 with a map length of 3
    // skips those three bytes.
    const SunCase cases[] = {
        {"8-bit grey, odd width: rows padded to 16 bits",
         SunHeader(3, 2, 8, 1) + Bytes{1, 2, 3, 0xEE, 4, 5, 6, 0xEE}, 3, 2, 8, {1, 2, 3, 4, 5, 6}},
        {"old type 0, no length", SunHeader(1, 1, 8, 0) + Bytes{9, 0}, 1, 1, 8, {9}},
        {"24 bits: B, G, R", SunHeader(1, 2, 24, 1) + Bytes{3, 2, 1, 0, 6, 5, 4, 0}, 1, 2, 24, {1, 2, 3, 4, 5, 6}},
        {"32 bits: X, B, G, R", SunHeader(2, 1, 32, 1) + Bytes{0, 3, 2, 1, 0, 6, 5, 4}, 2, 1, 24, {1, 2, 3, 4, 5, 6}},
        {"16 bits without a map: high bytes", SunHeader(2, 1, 16, 1) + Bytes{0x12, 0x34, 0xAB, 0xCD}, 2, 1, 8,
         {0x12, 0xAB}},
        {"4 bits without a map", SunHeader(3, 1, 4, 1) + Bytes{0x1F, 0x20}, 3, 1, 4, {1, 15, 2}},
        {"a colour map skipped by map type 0 when its length is set", SunHeader(1, 1, 8, 1, 0, 3) + Bytes{7, 7, 7, 42, 0},
         1, 1, 8, {42}},
    };
    // Every case is typed IMAGE_TYPE_RAS, and that type must be the one reported.
    for (const SunCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestImage image;
        ASSERT_TRUE(Load(image, c.file, IMAGE_TYPE_RAS)) << image.GetLastErrorText();
        EXPECT_EQ(image.GetType(), IMAGE_TYPE_RAS);
        ExpectSunCase(c, image);
    }
}

// What most writers produce today, which the format's first reader refused: run-length and RGB
// types, colour maps, and 1-bit pixels where 1 is black.
TEST_F(JasTest, SunRasterMend) {
    // Type 2 runs: 0x80 n v gives n + 1 copies of v, 0x80 0 is a literal 0x80, and other bytes
    // stand for themselves. In the first case 0x80 2 7 gives 7,7,7, then 0x80, then 9, then a
    // literal 0 for the row's pad byte, then 0x80 4 1 gives five 1s. A run of 8 may cover both
    // 2-pixel rows, and the bytes left over are not an error. A map of 3n bytes holds n reds, then
    // n greens, then n blues, so index 2 of the map 10..32 is (30, 31, 32).
    const SunCase cases[] = {
        {"type 2: runs, an escaped 0x80 and literals, the padding encoded too",
         SunHeader(5, 2, 8, 2) + Bytes{0x80, 0x02, 7, 0x80, 0x00, 9, 0, 0x80, 0x04, 1, 0}, 5, 2, 8,
         {7, 7, 7, 0x80, 9, 1, 1, 1, 1, 1}},
        {"type 2 with a run across rows", SunHeader(2, 2, 8, 2) + Bytes{0x80, 0x07, 5}, 2, 2, 8, {5, 5, 5, 5}},
        {"type 3, 24 bits: R, G, B", SunHeader(1, 1, 24, 3) + Bytes{1, 2, 3, 0}, 1, 1, 24, {1, 2, 3}},
        {"type 3, 32 bits: X, R, G, B", SunHeader(1, 1, 32, 3) + Bytes{0, 1, 2, 3}, 1, 1, 24, {1, 2, 3}},
        {"type 2, 24 bits", SunHeader(1, 1, 24, 2) + Bytes{3, 2, 1, 0}, 1, 1, 24, {1, 2, 3}},
        {"8-bit with a colour map of 3 entries, index past it black",
         SunHeader(4, 1, 8, 1, 1, 9) + Bytes{10, 20, 30, 11, 21, 31, 12, 22, 32} + Bytes{2, 0, 1, 3}, 4, 1, 24,
         {30, 31, 32, 10, 11, 12, 20, 21, 22, 0, 0, 0}},
        {"1 bit: 1 is black", SunHeader(10, 1, 1, 1) + Bytes{0b10100000, 0b01000000}, 10, 1, 1,
         {0, 1, 0, 1, 1, 1, 1, 1, 1, 0}},
        {"1 bit through a map: the map decides",
         SunHeader(2, 1, 1, 1, 1, 6) + Bytes{255, 0, 255, 0, 255, 0} + Bytes{0b01000000, 0}, 2, 1, 24,
         {255, 255, 255, 0, 0, 0}},
        {"4 bits through a map", SunHeader(2, 1, 4, 1, 1, 6) + Bytes{1, 2, 3, 4, 5, 6} + Bytes{0x10, 0}, 2, 1, 24,
         {2, 4, 6, 1, 3, 5}},
    };
    // The map cases come out at 24 bpp, and bit depth is checked before the pixels.
    for (const SunCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestImage image;
        ASSERT_TRUE(Load(image, c.file, IMAGE_TYPE_RAS)) << image.GetLastErrorText();
        EXPECT_EQ(image.GetType(), IMAGE_TYPE_RAS);
        ExpectSunCase(c, image);
    }
}

// ---- Dimension-only mode, detection and damaged files ----

TEST_F(JasTest, DimensionOnlyModeAnswersForEveryKind) {
    // SetCancelCode(-1) asks for the size only. Decode returns true with the width, height and
    // type filled in, but no valid image. Unlike a full load, detection here reports
    // IMAGE_TYPE_PGX and IMAGE_TYPE_PNM rather than 0.
    struct Case {
        const char* name;
        Bytes file;
        DWORD width, height, type;
    };
    const Case cases[] = {
        {"JP2", EncodeOpj(Rgb8(OPJ_CODEC_JP2)), 9, 7, IMAGE_TYPE_JP2},
        {"code stream", EncodeOpj(Grey(8, OPJ_CODEC_J2K)), 9, 7, IMAGE_TYPE_JPC},
        {"PGX", Text("PG ML + 8 3 2\n") + Bytes(6, 1), 3, 2, IMAGE_TYPE_PGX},
        {"PNM", Text("P5 4 1 255\n") + Bytes(4, 1), 4, 1, IMAGE_TYPE_PNM},
        {"Sun raster", SunHeader(2, 3, 8, 1) + Bytes(6, 1), 2, 3, IMAGE_TYPE_RAS},
    };
    for (const Case& c : cases) {
        for (DWORD type : {DWORD(0), c.type}) {
            SCOPED_TRACE(std::string(c.name) + " type " + std::to_string(type));
            TestImage image;
            image.SetCancelCode(-1);
            // Each file is tried both by detection and with its own type.
            ASSERT_TRUE(DecodeBytes(image, c.file, type)) << image.GetLastErrorText();
            EXPECT_EQ(image.GetWidth(), c.width);
            EXPECT_EQ(image.GetHeight(), c.height);
            EXPECT_EQ(image.GetType(), c.type);
            EXPECT_FALSE(image.IsValid());
            EXPECT_STREQ(image.GetLastErrorText(), kDimensions);
        }
    }
}

// The whole file is read before the size is given, so a damaged one fails as in a full load.
TEST_F(JasTest, DimensionOnlyModeFailsOnDamagedFiles) {
    // The JP2 file loses its last 20 bytes, so the damage lies inside the code stream.
    Bytes jp2 = EncodeOpj(Rgb8(OPJ_CODEC_JP2));
    jp2.resize(jp2.size() - 20);
    // Every file is passed as IMAGE_TYPE_PNM whatever it holds. Only agreement between the full
    // load and the dimension-only load is checked, not the text itself.
    const Bytes files[] = {Text("P5 4 1 255\n") + Bytes(3, 1), SunHeader(2, 3, 8, 1) + Bytes(5, 1),
                           Text("PG ML + 8 3 2\n"), jp2, Text("hello")};
    for (const Bytes& file : files) {
        TestImage full;
        EXPECT_FALSE(DecodeBytes(full, file, IMAGE_TYPE_PNM));
        TestImage dimensions;
        dimensions.SetCancelCode(-1);
        EXPECT_FALSE(DecodeBytes(dimensions, file, IMAGE_TYPE_PNM));
        // The dimension-only load must fail with exactly the text of the full load.
        EXPECT_STREQ(dimensions.GetLastErrorText(), full.GetLastErrorText());
    }
}

TEST_F(JasTest, FormatsThatAreNotOurs) {
    // Each of these is passed as IMAGE_TYPE_JP2 and must be reported as an unknown format. The
    // empty file reaches the decoder as one zero byte, through DecodeBytes.
    const Bytes files[] = {Text("hello, world"), Text("MIF\nbla"), Text("BM") + Bytes(60, 0),
                           Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10}, Bytes{}, Text("P"), Bytes{0x59, 0xA6, 0x6A}};
    for (const Bytes& file : files) {
        TestImage image;
        EXPECT_FALSE(DecodeBytes(image, file, IMAGE_TYPE_JP2));
        EXPECT_STREQ(image.GetLastErrorText(), kUnknownFormat);
    }
}

// Only ever shortens; a size past the end returns the bytes unchanged.
Bytes Cut(Bytes b, size_t size) {
    b.resize(std::min(size, b.size()));
    return b;
}

// A code stream whose SIZ marker claims another size, tile size and component count.
Bytes WithSiz(Bytes j2k, uint32_t width, uint32_t height) {
    // The offsets follow the SIZ layout after the marker: Xsiz at 6, Ysiz at 10, XTsiz at 22 and
    // YTsiz at 26. The origins and the tile data are left as they were, so the header claims far
    // more than the stream holds, and only a check on the header can refuse it.
    const size_t siz = Find(j2k, "\xFF\x51");
    PutBigEndian32(j2k, siz + 6, width);
    PutBigEndian32(j2k, siz + 10, height);
    PutBigEndian32(j2k, siz + 22, width);  // one tile
    PutBigEndian32(j2k, siz + 26, height);
    return j2k;
}

// One damaged file, the type it is passed with, and the exact error text it must produce.
struct Malformed {
    std::string name;
    Bytes file;
    DWORD type;
    const char* text;
};

std::vector<Malformed> MalformedFiles() {
    // The encoded files whose marker and box offsets serve as cut points below.
    const Bytes j2k = EncodeOpj(Rgb8(OPJ_CODEC_J2K));
    const Bytes jp2 = EncodeOpj(Rgb8(OPJ_CODEC_JP2));
    const size_t sot = Find(j2k, "\xFF\x90");
    const size_t sod = Find(j2k, "\xFF\x93");
    // Find gives the offset of the box type. The 4-byte box length comes before it, so jp2c + 4
    // ends the file right after the box header.
    const size_t jp2c = Find(jp2, "jp2c");
    OpjSpec many = Grey(8, OPJ_CODEC_J2K);
    many.width = many.height = 2;
    // 65 components is the count that must produce kTooManyComponents.
    many.components.resize(65);
    // Found by fuzzing: 24,873 tiles of 8 x 8, three components each, asked OpenJPEG for 300 MB
    // of tile records.
    hostile_jas::CodeStreamSpec narrowTiles;
    // 66328 / 8 = 8291 tile columns and 20 / 8 rounded up = 3 rows give 24,873 tiles. The picture
    // itself is small; the tile count is what must be refused.
    narrowTiles.width = 66328;
    narrowTiles.height = 20;
    narrowTiles.tileWidth = narrowTiles.tileHeight = 8;
    narrowTiles.components = 3;
    narrowTiles.resolutions = 2;
    narrowTiles.blockExponent = 2;
    narrowTiles.precinctExponent = 2;
    // Each entry must fail with its text both in a full load and, in MalformedFilesFailCleanly, by
    // detection. Sun maps may hold at most 3 * 2^depth bytes: 6 for depth 1, so 9 is refused, and
    // 771 bytes is 257 entries.
    std::vector<Malformed> m = {
        {"fuzz: 66328 x 20 in tiles of 8 x 8", hostile_jas::CodeStream(narrowTiles), IMAGE_TYPE_JPC, kMemoryExceeded},
        // Code streams and JP2 files cut at their boundaries.
        {"code stream: SOC only", Cut(j2k, 2), IMAGE_TYPE_JPC, kCannotLoad},
        {"code stream: inside SIZ", Cut(j2k, 20), IMAGE_TYPE_JPC, kCannotLoad},
        {"code stream: main header only", Cut(j2k, sot), IMAGE_TYPE_JPC, kCannotLoad},
        {"code stream: inside the tile header", Cut(j2k, sot + 6), IMAGE_TYPE_JPC, kCannotLoad},
        {"code stream: inside the tile data", Cut(j2k, sod + 10), IMAGE_TYPE_JPC, kCannotLoad},
        {"JP2: signature box only", Cut(jp2, 12), IMAGE_TYPE_JP2, kCannotLoad},
        {"JP2: inside the header box", Cut(jp2, 40), IMAGE_TYPE_JP2, kCannotLoad},
        {"JP2: code stream box header only", Cut(jp2, jp2c + 4), IMAGE_TYPE_JP2, kCannotLoad},
        {"JP2: inside the code stream", Cut(jp2, jp2c + 40), IMAGE_TYPE_JP2, kCannotLoad},
        {"code stream: 65 components", EncodeOpj(many), IMAGE_TYPE_JPC, kTooManyComponents},
        {"code stream: 2^16 x 2^16 pixels", WithSiz(j2k, 0x10000, 0x10000), IMAGE_TYPE_JPC, kMemoryExceeded},
        {"code stream: just above the memory limit", WithSiz(j2k, 4800, 4800), IMAGE_TYPE_JPC, kMemoryExceeded},
        // PNM
        {"P7", Text("P7\nWIDTH 1\n"), IMAGE_TYPE_PNM, kCannotLoad},
        {"P0", Text("P0 1 1 255\n") + Bytes{1}, IMAGE_TYPE_PNM, kCannotLoad},
        {"P9", Text("P9 1 1 255\n") + Bytes{1}, IMAGE_TYPE_PNM, kCannotLoad},
        {"PNM: cut after the type", Text("P5"), IMAGE_TYPE_PNM, kCannotLoad},
        {"PNM: cut in the width", Text("P5 12"), IMAGE_TYPE_PNM, kCannotLoad},
        {"PNM: cut before maxval", Text("P5 1 1 "), IMAGE_TYPE_PNM, kCannotLoad},
        {"PNM: maxval not closed by whitespace", Text("P5 1 1 255"), IMAGE_TYPE_PNM, kCannotLoad},
        {"PNM: cut raster", Text("P6 2 2 255\n") + Bytes(11, 1), IMAGE_TYPE_PNM, kCannotLoad},
        {"PNM: cut 16-bit raster", Text("P5 2 1 65535\n") + Bytes(3, 1), IMAGE_TYPE_PNM, kCannotLoad},
        {"PBM: cut raster", Text("P4 9 2\n") + Bytes(3, 1), IMAGE_TYPE_PNM, kCannotLoad},
        {"P1: a digit other than 0 and 1", Text("P1 2 1 0 2"), IMAGE_TYPE_PNM, kCannotLoad},
        {"P2: cut", Text("P2 2 1 255 7"), IMAGE_TYPE_PNM, kCannotLoad},
        {"P3: a negative sample", Text("P3 1 1 255 1 -2 3"), IMAGE_TYPE_PNM, kCannotLoad},
        {"PNM: negative maxval (signed samples)", Text("P5 1 1 -255\n") + Bytes{1}, IMAGE_TYPE_PNM, kCannotLoad},
        {"PNM: maxval 0", Text("P5 1 1 0\n") + Bytes{1}, IMAGE_TYPE_PNM, kCannotLoad},
        {"PNM: width 0", Text("P5 0 1 255\n"), IMAGE_TYPE_PNM, kCannotLoad},
        {"PNM: negative height", Text("P5 1 -1 255\n"), IMAGE_TYPE_PNM, kCannotLoad},
        {"PNM: width 2^31", Text("P5 2147483648 1 255\n"), IMAGE_TYPE_PNM, kCannotLoad},
        {"PNM: 30000 x 30000", Text("P5 30000 30000 255\n"), IMAGE_TYPE_PNM, kMemoryExceeded},
        {"PPM: 2^31 - 1 x 2^31 - 1", Text("P6 2147483647 2147483647 255\n"), IMAGE_TYPE_PNM, kMemoryExceeded},
        // PGX
        {"PGX: no byte order", Text("PG XY + 8 1 1\n") + Bytes{1}, IMAGE_TYPE_PGX, kCannotLoad},
        {"PGX: precision 0", Text("PG ML + 0 1 1\n") + Bytes{1}, IMAGE_TYPE_PGX, kCannotLoad},
        {"PGX: precision 17", Text("PG ML + 17 1 1\n") + Bytes(3, 1), IMAGE_TYPE_PGX, kCannotLoad},
        {"PGX: height 0", Text("PG ML + 8 1 0\n"), IMAGE_TYPE_PGX, kCannotLoad},
        {"PGX: cut header", Text("PG ML + 8 1"), IMAGE_TYPE_PGX, kCannotLoad},
        {"PGX: cut samples", Text("PG ML + 16 2 1\n") + Bytes(3, 1), IMAGE_TYPE_PGX, kCannotLoad},
        // The header's CR is no sample, even where nothing follows it.
        {"PGX: a CR and no samples", Text("PG ML + 8 1 1\r"), IMAGE_TYPE_PGX, kCannotLoad},
        {"PGX: 20000 x 20000", Text("PG ML + 8 20000 20000\n"), IMAGE_TYPE_PGX, kMemoryExceeded},
        // Sun raster
        {"Sun: width 0", SunHeader(0, 1, 8, 1), IMAGE_TYPE_RAS, kCannotLoad},
        {"Sun: height 0", SunHeader(1, 0, 8, 1), IMAGE_TYPE_RAS, kCannotLoad},
        {"Sun: width 2^31", SunHeader(0x80000000u, 1, 8, 1), IMAGE_TYPE_RAS, kCannotLoad},
        {"Sun: depth 0", SunHeader(1, 1, 0, 1) + Bytes(2, 0), IMAGE_TYPE_RAS, kCannotLoad},
        {"Sun: depth 33", SunHeader(1, 1, 33, 1) + Bytes(6, 0), IMAGE_TYPE_RAS, kCannotLoad},
        {"Sun: type 4", SunHeader(1, 1, 8, 4) + Bytes(2, 0), IMAGE_TYPE_RAS, kCannotLoad},
        {"Sun: raw map type 2", SunHeader(1, 1, 8, 1, 2, 3) + Bytes(5, 0), IMAGE_TYPE_RAS, kCannotLoad},
        {"Sun: map length not 3n", SunHeader(1, 1, 8, 1, 1, 4) + Bytes(6, 0), IMAGE_TYPE_RAS, kCannotLoad},
        {"Sun: map longer than 3 x 2^depth", SunHeader(1, 1, 1, 1, 1, 9) + Bytes(11, 0), IMAGE_TYPE_RAS,
         kCannotLoad},
        {"Sun: map of 257 entries", SunHeader(1, 1, 16, 1, 1, 771) + Bytes(773, 0), IMAGE_TYPE_RAS, kCannotLoad},
        {"Sun: cut map", SunHeader(1, 1, 8, 1, 1, 9) + Bytes(4, 0), IMAGE_TYPE_RAS, kCannotLoad},
        {"Sun: cut raster", SunHeader(3, 2, 8, 1) + Bytes(7, 0), IMAGE_TYPE_RAS, kCannotLoad},
        {"Sun: run cut after 0x80", SunHeader(4, 1, 8, 2) + Bytes{1, 0x80}, IMAGE_TYPE_RAS, kCannotLoad},
        {"Sun: run cut after its count", SunHeader(4, 1, 8, 2) + Bytes{0x80, 5}, IMAGE_TYPE_RAS, kCannotLoad},
        {"Sun: runs too short", SunHeader(4, 1, 8, 2) + Bytes{0x80, 1, 5}, IMAGE_TYPE_RAS, kCannotLoad},
        {"Sun: 20000 x 20000", SunHeader(20000, 20000, 8, 1), IMAGE_TYPE_RAS, kMemoryExceeded},
        {"Sun: 2^31 - 1 x 2^31 - 1, 32 bits", SunHeader(0x7FFFFFFF, 0x7FFFFFFF, 32, 2), IMAGE_TYPE_RAS,
         kMemoryExceeded},
    };
    // The Sun header cut at every field.
    for (size_t size = 4; size < 32; size += 4)
        m.push_back({"Sun: header cut at " + std::to_string(size), Cut(SunHeader(1, 1, 8, 1), size), IMAGE_TYPE_RAS,
                     kCannotLoad});
    return m;
}

TEST_F(JasTest, MalformedFilesFailCleanly) {
    for (const Malformed& c : MalformedFiles()) {
        SCOPED_TRACE(c.name);
        // A loaded 2 x 2 image that a failed decode must leave as it is. RGBQUAD's first field is
        // blue, so {1, 2, 3, 0} sets red to 3, which is checked below.
        TestImage image(2, 2, 24, IMAGE_TYPE_BMP);  // what a failure must leave alone
        image.SetPixelColor(1, 1, RGBQUAD{1, 2, 3, 0}, false);
        EXPECT_FALSE(DecodeBytes(image, c.file, c.type));
        EXPECT_STREQ(image.GetLastErrorText(), c.text);
        EXPECT_EQ(image.GetWidth(), 2u);
        EXPECT_EQ(image.GetPixelColor(1, 1, false).rgbRed, 3);
        TestImage detected;
        // Detection must refuse the same file too; its text is not checked, since detection may
        // pick another reader.
        EXPECT_FALSE(DecodeBytes(detected, c.file, 0));
    }
}

// Mend: sizes are refused before memory is taken for them, by OpenJPEG or by our readers, and a
// dimension-only request gets the same answer, not a size.
TEST_F(JasTest, SizesAreRefusedBeforeDecoding) {
    // Each file is sized or counted past a limit in its header, so the refusal must come before
    // any samples are read.
    OpjSpec many = Grey(8, OPJ_CODEC_J2K);
    many.width = many.height = 2;
    many.components.resize(65);
    const Bytes j2k = EncodeOpj(Rgb8(OPJ_CODEC_J2K));
    hostile_jas::CodeStreamSpec tinyBlocks;
    tinyBlocks.width = tinyBlocks.height = 8000;
    tinyBlocks.blockExponent = 2;
    hostile_jas::CodeStreamSpec tilePartBlocks;
    tilePartBlocks.width = tilePartBlocks.height = 8000;
    tilePartBlocks.tileBlockExponent = 2;
    struct Case {
        const char* name;
        Bytes file;
        const char* text;
    };
    const Case cases[] = {
        {"65 components", EncodeOpj(many), kTooManyComponents},
        {"code stream of 5000 x 5000 x 3", WithSiz(j2k, 5000, 5000), kMemoryExceeded},
        {"PNM of 30000 x 30000", Text("P5 30000 30000 255\n"), kMemoryExceeded},
        {"PGX of 20000 x 20000", Text("PG ML + 8 20000 20000\n"), kMemoryExceeded},
        {"Sun raster of 20000 x 20000", SunHeader(20000, 20000, 8, 1), kMemoryExceeded},
        {"4 x 4 code blocks over 8000 x 8000", hostile_jas::CodeStream(tinyBlocks), kMemoryExceeded},
        {"a tile-part asks for 4 x 4 code blocks", hostile_jas::CodeStream(tilePartBlocks), kMemoryExceeded},
        {"JP2 palette of 100 columns", hostile_jas::PaletteJp2(hostile_jas::CodeStreamSpec{}, 2, 100),
         kTooManyComponents},
    };
    // Every case is passed as IMAGE_TYPE_JPC, PNM, PGX and Sun included, and in dimension-only
    // mode. The width staying 0 shows that no size was given out before the refusal.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestImage dimensions;
        dimensions.SetCancelCode(-1);
        EXPECT_FALSE(DecodeBytes(dimensions, c.file, IMAGE_TYPE_JPC));
        EXPECT_STREQ(dimensions.GetLastErrorText(), c.text);
        EXPECT_EQ(dimensions.GetWidth(), 0u);
    }
}

// Mend: what once aborted the process is a failure with the text of its kind.
TEST_F(JasTest, FormerAbortsAreFailures) {
    struct Case {
        const char* name;
        Bytes file;
        const char* text;
    };
    // The 12 spare bytes cover a full sample set for any reading of the header, so an out-of-range
    // type digit or a signed maxval is the only reason to fail.
    const Case cases[] = {
        {"PNM type digit 7", Text("P7 1 1 255\n") + Bytes(12, 1), kCannotLoad},
        {"PNM type digit 8", Text("P8 1 1 255\n") + Bytes(12, 1), kCannotLoad},
        // Samples enough for any reading of the header: only the sign refuses it.
        {"signed PNM samples", Text("P6 1 1 -255\n") + Bytes(12, 1), kCannotLoad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestImage image;
        // Loaded through a file, with the PNM type given.
        EXPECT_FALSE(Load(image, c.file, IMAGE_TYPE_PNM));
        EXPECT_STREQ(image.GetLastErrorText(), c.text);
    }
}

}  // namespace
