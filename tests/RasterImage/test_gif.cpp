// The GIF decoder, over files written by the tests' own LZW encoder (support/GifWriter.h), with
// stb_image as the independent reader wherever the two should agree.
//
// Where they differ on purpose, no comparison is made: stb leaves the screen around a first
// frame without transparency transparent, restores the pixels the previous frame drew to what
// they were before it for disposal method 2 (this decoder clears that frame's rectangle to the
// background, as GIF89a asks), keeps a graphic control block in force for the frames after it,
// refuses data that does not start with a clear code and frames that reach past the screen
// (this decoder draws the part on the screen), keeps each frame's own colours (this decoder
// shows the whole picture in the selected frame's palette), and has no true-colour mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// stb_image's own frame loop, built here, so that the oracle can hand disposal method 3 the right
// picture: the screen as it was before the previous frame was drawn. stb keeps exactly that as
// its background; its stbi_load_gif_from_memory (2.27) passes the picture two frames back
// instead, which after disposal method 2 still shows what that method cleared.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "GifWriter.h"
#include "RasterFile.h"
#include "RasterImageGIF.h"
#include "TempDir.h"
#include "png_fixtures.h"

using namespace gifwriter;

namespace {

// An image that shows its record and its frames.
class GifImage : public RasterImage {
public:
    GifImage() : RasterImage(IMAGE_TYPE_UNKNOWN) {}
    ImageInfo& info() { return Info; }
    RasterImage* frame(long i) const { return Frames ? Frames[i] : nullptr; }
};

// The decoder itself, for what the dispatcher does not hand on.
class GifProbe : public RasterImageGIF {
public:
    using RasterImageGIF::CommentText;
    using RasterImageGIF::LoopCount;
    ImageInfo& info() { return Info; }
};

struct LoadOptions {
    long frameIndex = 0;
    bool allFrames = false;
    long cancel = 0;
};

// Frames as stb_image composes them: RGBA, top row first.
std::vector<Bytes> StbFrames(const Bytes& file, size_t maxFrames = 16) {
    std::vector<Bytes> frames;
    frames.reserve(maxFrames);
    stbi__context s;
    stbi__start_mem(&s, file.data(), int(file.size()));
    auto g = std::make_unique<stbi__gif>();
    std::memset(g.get(), 0, sizeof *g);
    while (frames.size() < maxFrames) {
        int comp = 0;
        stbi_uc* out = stbi__gif_load_next(&s, g.get(), &comp, 4, g->background);
        if (!out || out == reinterpret_cast<stbi_uc*>(&s)) break;
        frames.emplace_back(out, out + size_t(g->w) * size_t(g->h) * 4);
    }
    STBI_FREE(g->out);
    STBI_FREE(g->history);
    STBI_FREE(g->background);
    return frames;
}

std::string At(long x, long y) { return "pixel " + std::to_string(x) + "," + std::to_string(y); }

// Palette indices, top row first.
Bytes Indices(const RasterImage& image) {
    Bytes out;
    const long w = long(image.GetWidth()), h = long(image.GetHeight());
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) out.push_back(image.GetPixelIndex(x, h - 1 - y));
    return out;
}

void ExpectIndices(const RasterImage& image, const Bytes& expected) {
    const Bytes actual = Indices(image);
    ASSERT_EQ(actual.size(), expected.size());
    const long w = long(image.GetWidth());
    for (size_t i = 0; i < actual.size(); ++i)
        ASSERT_EQ(int(actual[i]), int(expected[i])) << At(long(i) % w, long(i) / w);
}

// The picture against stb's: stb's transparent pixels are ours at the transparent index.
void ExpectSameAsStb(const RasterImage& image, const Bytes& rgba) {
    const long w = long(image.GetWidth()), h = long(image.GetHeight());
    ASSERT_EQ(rgba.size(), size_t(w * h * 4));
    const long transparent = image.GetTransparentIndex();
    for (long y = 0; y < h; ++y) {
        for (long x = 0; x < w; ++x) {
            const uint8_t* p = &rgba[size_t(y * w + x) * 4];
            const long row = h - 1 - y;
            if (transparent >= 0 && image.GetPixelIndex(x, row) == transparent) {
                ASSERT_EQ(p[3], 0) << At(x, y) << " is transparent here, not in stb_image";
                continue;
            }
            ASSERT_EQ(p[3], 255) << At(x, y) << " is transparent in stb_image only";
            const RGBQUAD c = image.GetPixelColor(x, row, false);
            ASSERT_EQ(c.rgbRed, p[0]) << At(x, y);
            ASSERT_EQ(c.rgbGreen, p[1]) << At(x, y);
            ASSERT_EQ(c.rgbBlue, p[2]) << At(x, y);
        }
    }
}

LzwOptions Lzw(int minCodeSize, const std::function<void(LzwOptions&)>& edit = nullptr) {
    LzwOptions o;
    o.minCodeSize = minCodeSize;
    if (edit) edit(o);
    return o;
}

Frame MakeFrame(unsigned left, unsigned top, unsigned width, unsigned height, Bytes pixels, int minCodeSize) {
    Frame f;
    f.left = left;
    f.top = top;
    f.width = width;
    f.height = height;
    f.pixels = std::move(pixels);
    f.lzw.minCodeSize = minCodeSize;
    return f;
}

Frame WithControl(Frame f, int disposal, int transparent) {
    f.graphicControl = true;
    f.disposal = disposal;
    f.transparent = transparent;
    return f;
}

Gif Screen(unsigned width, unsigned height, size_t colours) {
    Gif gif;
    gif.width = width;
    gif.height = height;
    if (colours) gif.globalTable = DistinctPalette(colours);
    return gif;
}

Gif OneFrame(unsigned width, unsigned height, unsigned colours, const Bytes& pixels, const LzwOptions& lzw,
             bool interlaced = false) {
    Gif gif = Screen(width, height, colours);
    Frame f = MakeFrame(0, 0, width, height, pixels, lzw.minCodeSize);
    f.lzw = lzw;
    f.interlaced = interlaced;
    gif.frames.push_back(f);
    return gif;
}

// The picture with the frame's opaque pixels drawn on it, as far as they lie on the screen.
void DrawClipped(Bytes& picture, unsigned screenWidth, unsigned screenHeight, const Frame& f) {
    for (unsigned y = 0; y < f.height && f.top + y < screenHeight; ++y)
        for (unsigned x = 0; x < f.width && f.left + x < screenWidth; ++x) {
            const uint8_t p = f.pixels[y * f.width + x];
            if (int(p) != f.transparent) picture[(f.top + y) * screenWidth + f.left + x] = p;
        }
}

void Draw(Bytes& picture, unsigned screenWidth, const Frame& f) {
    DrawClipped(picture, screenWidth, unsigned(picture.size() / screenWidth), f);
}

void Fill(Bytes& picture, unsigned screenWidth, const Frame& f, uint8_t index) {
    for (unsigned y = 0; y < f.height; ++y)
        for (unsigned x = 0; x < f.width; ++x) picture[(f.top + y) * screenWidth + f.left + x] = index;
}

class GifTest : public ::testing::Test {
protected:
    // A typed decode, with no detection behind it.
    bool Load(GifImage& image, const Bytes& bytes, const LoadOptions& o = {}) {
        const std::string path = dir.Write("image.gif", bytes);
        image.info().FrameIndex = o.frameIndex;
        image.info().DecodeAllFrames = o.allFrames;
        image.info().CancelCode = o.cancel;
        FILE* fp = std::fopen(path.c_str(), "rb");
        if (!fp) {
            ADD_FAILURE() << "cannot open " << path;
            return false;
        }
        const bool ok = image.Decode(fp, IMAGE_TYPE_GIF);
        std::fclose(fp);
        return ok;
    }
    bool LoadFrame(GifImage& image, const Bytes& bytes, long frame) {
        LoadOptions o;
        o.frameIndex = frame;
        return Load(image, bytes, o);
    }
    bool Probe(GifProbe& probe, const Bytes& bytes) {
        const std::string path = dir.Write("probe.gif", bytes);
        FILE* fp = std::fopen(path.c_str(), "rb");
        if (!fp) return false;
        RasterIOFile file(fp);
        const bool ok = probe.Decode(&file);
        std::fclose(fp);
        return ok;
    }

    TempDir dir;
};

// ---- One frame: the code stream's corners ----

struct StreamCase {
    const char* name;
    unsigned width, height, colours;
    LzwOptions lzw;
    WORD bpp;
    size_t decoded;   // pixels the data holds; the rest stay 0
    bool stbAgrees;   // stb_image reads the stream and shows the same picture
};

constexpr size_t kAll = SIZE_MAX;

const StreamCase kStreamCases[] = {
    {"1 bit, code size 2", 61, 37, 2, Lzw(2), 1, kAll, true},
    {"2 bits in a 4-bit image, codes from 3 to 12 bits", 203, 101, 4, Lzw(2), 4, kAll, true},
    {"3 bits in a 4-bit image", 151, 67, 8, Lzw(3), 4, kAll, true},
    {"4 bits", 97, 61, 16, Lzw(4), 4, kAll, true},
    {"5 bits", 97, 61, 32, Lzw(5), 8, kAll, true},
    {"6 bits", 97, 61, 64, Lzw(6), 8, kAll, true},
    {"7 bits", 97, 61, 128, Lzw(7), 8, kAll, true},
    {"8 bits", 97, 61, 256, Lzw(8), 8, kAll, true},
    {"code size 9: codes from 10 bits", 97, 61, 256, Lzw(9), 8, kAll, true},
    {"code size 10: codes from 11 bits", 97, 61, 256, Lzw(10), 8, kAll, true},
    {"code size 11: 12-bit codes throughout", 97, 61, 256, Lzw(11), 8, kAll, true},
    {"a code size above the table's", 33, 9, 4, Lzw(8), 4, kAll, true},
    {"clear codes inside the data, two in a row", 97, 61, 16,
     Lzw(4, [](LzwOptions& o) { o.clearBefore = {1, 700, 2000, 2000, 5000}; }), 4, kAll, true},
    {"the table left full without a clear code", 97, 61, 256, Lzw(8, [](LzwOptions& o) { o.clearWhenFull = false; }),
     8, kAll, true},
    {"a full table of long strings without a clear code", 203, 101, 4,
     Lzw(2, [](LzwOptions& o) { o.clearWhenFull = false; }), 4, kAll, true},
    {"no clear code at the start", 97, 61, 16, Lzw(4, [](LzwOptions& o) { o.clearFirst = false; }), 4, kAll, false},
    {"sub-blocks of one byte", 31, 17, 16, Lzw(4, [](LzwOptions& o) { o.subBlockSize = 1; }), 4, kAll, true},
    {"sub-blocks of seven bytes", 31, 17, 256, Lzw(8, [](LzwOptions& o) { o.subBlockSize = 7; }), 8, kAll, true},
    {"an early end code", 31, 17, 16, Lzw(4, [](LzwOptions& o) { o.endAfter = 200; }), 4, 200, false},
    {"an end code right after the clear code", 9, 4, 4, Lzw(2, [](LzwOptions& o) { o.endAfter = 0; }), 4, 0, false},
    {"no end code: the data's terminator ends it", 31, 17, 16, Lzw(4, [](LzwOptions& o) { o.endCode = false; }), 4,
     kAll, true},
    {"3 pixels wide at 4 bits", 3, 5, 16, Lzw(4), 4, kAll, true},
    {"1 pixel wide at 1 bit", 1, 9, 2, Lzw(2), 1, kAll, true},
    {"a line of 9 pixels at 1 bit", 9, 1, 2, Lzw(2), 1, kAll, true},
};

TEST_F(GifTest, CodeStreamsDecodeToTheirPixels) {
    unsigned seed = 1;
    for (const StreamCase& c : kStreamCases) {
        SCOPED_TRACE(c.name);
        const Bytes pixels = NoisePixels(size_t(c.width) * c.height, c.colours, seed++);
        const Gif gif = OneFrame(c.width, c.height, c.colours, pixels, c.lzw);
        const Bytes file = Write(gif);
        GifImage image;
        ASSERT_TRUE(Load(image, file));
        EXPECT_EQ(image.GetType(), IMAGE_TYPE_GIF);
        EXPECT_EQ(image.GetWidth(), c.width);
        EXPECT_EQ(image.GetHeight(), c.height);
        EXPECT_EQ(image.GetBitsPerPixel(), c.bpp);
        EXPECT_EQ(image.info().FrameCount, 1);
        EXPECT_EQ(image.GetTransparentIndex(), -1);
        for (unsigned i = 0; i < c.colours; ++i) {
            const RGBQUAD e = image.GetPaletteEntry(BYTE(i));
            ASSERT_EQ(e.rgbRed, gif.globalTable[i].r) << "entry " << i;
            ASSERT_EQ(e.rgbGreen, gif.globalTable[i].g) << "entry " << i;
            ASSERT_EQ(e.rgbBlue, gif.globalTable[i].b) << "entry " << i;
        }
        Bytes expected(pixels.size(), 0);
        std::copy(pixels.begin(), pixels.begin() + long(std::min(c.decoded, pixels.size())), expected.begin());
        ExpectIndices(image, expected);

        const std::vector<Bytes> stb = StbFrames(file, 1);
        if (!c.stbAgrees) continue;
        ASSERT_EQ(stb.size(), 1u) << "stb_image refused the stream";
        // The test's encoder, checked against stb_image's reading of its codes.
        for (size_t i = 0; i < pixels.size(); ++i) {
            const Rgb want = gif.globalTable[pixels[i]];
            ASSERT_EQ(stb[0][i * 4], want.r) << "stb_image reads pixel " << i << " differently";
            ASSERT_EQ(stb[0][i * 4 + 1], want.g) << "stb_image reads pixel " << i << " differently";
            ASSERT_EQ(stb[0][i * 4 + 2], want.b) << "stb_image reads pixel " << i << " differently";
        }
        ExpectSameAsStb(image, stb[0]);
    }
}

TEST_F(GifTest, Gif87aLoadsTypedAndByDetection) {
    const Bytes pixels = NoisePixels(35, 16, 4);
    Gif gif = OneFrame(7, 5, 16, pixels, Lzw(4));
    gif.signature = "GIF87a";
    const Bytes file = Write(gif);
    GifImage typed;
    ASSERT_TRUE(Load(typed, file));
    ExpectIndices(typed, pixels);
    const std::string path = dir.Write("old.dat", file);
    GifImage detected;
    ASSERT_TRUE(detected.LoadFile(path.c_str(), IMAGE_TYPE_UNKNOWN));
    EXPECT_EQ(detected.GetType(), IMAGE_TYPE_GIF);
    ExpectIndices(detected, pixels);
}

TEST_F(GifTest, FourBitLinesPackHighNibbleFirst) {
    const Bytes pixels = {0x1, 0x2, 0x3, 0xA, 0xB, 0xC};
    GifImage image;
    ASSERT_TRUE(Load(image, Write(OneFrame(3, 2, 16, pixels, Lzw(4)))));
    const BYTE* top = image.GetPixelData(1);
    EXPECT_EQ(top[0], 0x12);
    EXPECT_EQ(top[1], 0x30);
    const BYTE* bottom = image.GetPixelData(0);
    EXPECT_EQ(bottom[0], 0xAB);
    EXPECT_EQ(bottom[1], 0xC0);
}

// The encoder writes the rows pass by pass (0, 8, 16 ...; 4, 12 ...; 2, 6 ...; 1, 3 ...), so a
// picture that comes back whole had each line put on its row.
TEST_F(GifTest, InterlacedRowsGoBackToTheirPlaces) {
    for (unsigned height : {1u, 2u, 3u, 4u, 5u, 8u, 9u, 17u, 40u}) {
        for (unsigned colours : {2u, 16u, 256u}) {
            SCOPED_TRACE("height " + std::to_string(height) + ", " + std::to_string(colours) + " colours");
            const unsigned width = 7;
            Bytes pixels(size_t(width) * height);
            for (unsigned y = 0; y < height; ++y)
                for (unsigned x = 0; x < width; ++x) pixels[y * width + x] = uint8_t((y * 3 + x) % colours);
            const int minCodeSize = colours == 2 ? 2 : colours == 16 ? 4 : 8;
            const Bytes file = Write(OneFrame(width, height, colours, pixels, Lzw(minCodeSize), true));
            GifImage image;
            ASSERT_TRUE(Load(image, file));
            ExpectIndices(image, pixels);
            const std::vector<Bytes> stb = StbFrames(file, 1);
            ASSERT_EQ(stb.size(), 1u);
            ExpectSameAsStb(image, stb[0]);
        }
    }
}

TEST_F(GifTest, InterlacedRowOrderOfTheWriter) {
    EXPECT_EQ(InterlacedRowOrder(4), (std::vector<int>{0, 2, 1, 3}));
    EXPECT_EQ(InterlacedRowOrder(2), (std::vector<int>{0, 1}));
    EXPECT_EQ(InterlacedRowOrder(9), (std::vector<int>{0, 8, 4, 2, 6, 1, 3, 5, 7}));
}

// ---- Frames on the logical screen ----

struct AnimationCase {
    const char* name;
    std::function<Gif()> make;
};

const int kClear = 15;  // the transparent index of the animations below

// Each frame with its graphic control block, transparent index 15 throughout.
Gif Animation(unsigned width, unsigned height, const std::vector<Frame>& frames) {
    Gif gif = Screen(width, height, 16);
    for (const Frame& f : frames) gif.frames.push_back(WithControl(f, f.disposal, kClear));
    return gif;
}

Frame Patch(unsigned left, unsigned top, unsigned width, unsigned height, int disposal, unsigned seed,
            unsigned colours = 16) {
    Frame f = MakeFrame(left, top, width, height, NoisePixels(size_t(width) * height, colours, seed), 4);
    f.disposal = disposal;
    return f;
}

// Each frame with a graphic control block of its own transparent index (-1: none). Index 15,
// the first frame's and so the picture's, is never an opaque pixel of a later frame.
Gif OwnTransparency(unsigned width, unsigned height, const std::vector<std::pair<Frame, int>>& frames) {
    Gif gif = Screen(width, height, 16);
    for (const auto& [f, transparent] : frames) gif.frames.push_back(WithControl(f, f.disposal, transparent));
    return gif;
}

const AnimationCase kAnimationCases[] = {
    {"disposal 0 and 1, transparent pixels keep what lies below",
     [] {
         Frame interlaced = Patch(6, 3, 4, 5, 0, 3);
         interlaced.interlaced = true;
         return Animation(10, 8, {Patch(0, 0, 10, 8, 1, 1, 15), Patch(2, 1, 5, 4, 0, 2), interlaced});
     }},
    {"disposal 2 on patches over the empty screen",
     [] { return Animation(10, 8, {Patch(1, 1, 4, 3, 2, 4, 15), Patch(5, 4, 4, 3, 2, 5), Patch(0, 0, 3, 3, 0, 6)}); }},
    {"disposal 3 goes back to the picture before the frame",
     [] {
         return Animation(10, 8, {Patch(0, 0, 10, 8, 1, 7, 15), Patch(2, 2, 5, 4, 3, 8), Patch(4, 1, 5, 5, 0, 9),
                                  Patch(0, 5, 3, 3, 0, 10)});
     }},
    {"a first frame smaller than the screen, on the transparent background",
     [] { return Animation(10, 8, {Patch(2, 2, 4, 4, 1, 11), Patch(5, 0, 5, 3, 0, 12)}); }},
    {"disposal 4 to 7 keep the picture as disposal 1 does",
     [] { return Animation(10, 8, {Patch(0, 0, 10, 8, 5, 15, 15), Patch(2, 1, 5, 4, 7, 16), Patch(1, 3, 6, 4, 4, 17)}); }},
    {"disposal 3 on the first frame goes back to the empty screen",
     [] { return Animation(6, 5, {Patch(1, 1, 3, 3, 3, 13, 15), Patch(3, 2, 3, 3, 0, 14)}); }},
    {"later frames with transparent indices of their own, or none",
     [] {
         return OwnTransparency(10, 8, {{Patch(0, 0, 10, 8, 1, 18, 15), kClear}, {Patch(2, 1, 6, 5, 1, 19, 15), 3},
                                        {Patch(1, 2, 7, 4, 0, 20, 15), 9}, {Patch(3, 3, 4, 4, 0, 21, 15), -1}});
     }},
    {"a later frame whose data ends early leaves the rest as it was",
     [] {
         Frame cut = Patch(1, 1, 8, 6, 1, 31);
         cut.lzw.endAfter = 21;
         Frame interlaced = Patch(0, 2, 10, 5, 0, 32);
         interlaced.interlaced = true;
         interlaced.lzw.endAfter = 35;
         return Animation(10, 8, {Patch(0, 0, 10, 8, 1, 30, 15), cut, interlaced});
     }},
    // Frame 1 lies on the empty screen, where both ways of undoing it agree.
    {"disposal 1, 2, 3, 1: method 3 goes back to the picture that method 2 left",
     [] {
         return Animation(10, 8, {Patch(0, 0, 4, 3, 1, 22, 15), Patch(5, 0, 4, 4, 2, 23, 15), Patch(2, 1, 5, 5, 3, 24),
                                  Patch(1, 4, 3, 3, 1, 25)});
     }},
};

TEST_F(GifTest, AnimationsComposeAsStbImageDoes) {
    for (const AnimationCase& c : kAnimationCases) {
        const Gif gif = c.make();
        const Bytes file = Write(gif);
        const std::vector<Bytes> stb = StbFrames(file);
        ASSERT_EQ(stb.size(), gif.frames.size()) << c.name;
        for (size_t k = 0; k < gif.frames.size(); ++k) {
            SCOPED_TRACE(std::string(c.name) + ", frame " + std::to_string(k));
            GifImage image;
            ASSERT_TRUE(LoadFrame(image, file, k));
            EXPECT_EQ(image.GetWidth(), gif.width);
            EXPECT_EQ(image.GetHeight(), gif.height);
            EXPECT_EQ(image.info().FrameCount, long(gif.frames.size()));
            EXPECT_EQ(image.GetTransparentIndex(), kClear);
            ExpectSameAsStb(image, stb[k]);
        }
    }
}

TEST_F(GifTest, AllFramesAreKeptUpToTheSelectedOne) {
    const Gif gif = kAnimationCases[2].make();
    const Bytes file = Write(gif);
    for (long last : {1L, 3L}) {
        SCOPED_TRACE("frame index " + std::to_string(last));
        GifImage image;
        LoadOptions o;
        o.frameIndex = last;
        o.allFrames = true;
        ASSERT_TRUE(Load(image, file, o));
        EXPECT_EQ(image.info().FrameCount, 4);
        for (long k = 0; k < 4; ++k) {
            RasterImage* frame = image.frame(k);
            if (k > last) {
                EXPECT_EQ(frame, nullptr) << "frame " << k;
                continue;
            }
            ASSERT_NE(frame, nullptr) << "frame " << k;
            GifImage single;
            LoadOptions one;
            one.frameIndex = k;
            ASSERT_TRUE(Load(single, file, one));
            SCOPED_TRACE("frame " + std::to_string(k));
            ExpectIndices(*frame, Indices(single));
            EXPECT_EQ(frame->GetType(), IMAGE_TYPE_GIF);
        }
        ExpectIndices(image, Indices(*image.frame(last)));
    }
}

TEST_F(GifTest, FrameIndexOutsideTheFramesFails) {
    const Bytes file = Write(kAnimationCases[0].make());
    for (long index : {-1L, 3L, 100L}) {
        GifImage image;
        EXPECT_FALSE(LoadFrame(image, file, index)) << index;
        EXPECT_FALSE(image.IsValid());
    }
    // The count is in the decoder's record when it refuses.
    GifProbe probe;
    probe.info().FrameIndex = 5;
    EXPECT_FALSE(Probe(probe, file));
    EXPECT_EQ(probe.info().FrameCount, 3);
    EXPECT_STREQ(probe.GetLastErrorText(), "wrong frame!");
}

// Frames that reach past the screen count and show their part on it, and a frame wholly off
// it counts and shows nothing; the data of each is read through to the next frame.
TEST_F(GifTest, FramesReachingPastTheScreenAreClipped) {
    Gif gif = Screen(8, 6, 16);
    gif.frames.push_back(MakeFrame(0, 0, 8, 6, NoisePixels(48, 16, 30), 4));
    gif.frames.push_back(MakeFrame(5, 1, 6, 3, NoisePixels(18, 16, 31), 4));          // past the right edge
    gif.frames.push_back(MakeFrame(2, 4, 3, 5, NoisePixels(15, 16, 32), 4));          // past the bottom
    Frame interlaced = MakeFrame(6, 3, 4, 9, NoisePixels(36, 16, 33), 4);             // past both
    interlaced.interlaced = true;
    gif.frames.push_back(interlaced);
    gif.frames.push_back(MakeFrame(9, 7, 4, 4, NoisePixels(16, 16, 34), 4));          // wholly off
    gif.frames.push_back(MakeFrame(1, 1, 2, 2, NoisePixels(4, 16, 35), 4));
    const Bytes file = Write(gif);
    Bytes expected(48, 0);
    for (size_t k = 0; k < gif.frames.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        DrawClipped(expected, 8, 6, gif.frames[k]);
        GifImage image;
        ASSERT_TRUE(LoadFrame(image, file, k)) << image.GetLastErrorText();
        EXPECT_EQ(image.info().FrameCount, 6);
        ExpectIndices(image, expected);
    }
}

TEST_F(GifTest, ScreenOfNoSizeTakesTheFirstFramesSize) {
    Gif gif = Screen(0, 0, 16);
    gif.frames.push_back(MakeFrame(0, 0, 5, 3, NoisePixels(15, 16, 4), 4));
    GifImage image;
    ASSERT_TRUE(Load(image, Write(gif)));
    EXPECT_EQ(image.GetWidth(), 5u);
    EXPECT_EQ(image.GetHeight(), 3u);
    ExpectIndices(image, gif.frames[0].pixels);
}

// One frame without a global table: the true-colour score is cleared by the frame count, and
// the frame lies on a canvas filled with the graphic control block's transparent index.
TEST_F(GifTest, SingleSmallFrameLiesOnTheFilledScreen) {
    for (int transparent : {-1, 2}) {
        SCOPED_TRACE("transparent index " + std::to_string(transparent));
        Gif gif = Screen(6, 5, 0);
        Frame f = MakeFrame(1, 1, 3, 2, {0, 1, 2, 3, 3, 1}, 2);
        f.localTable = DistinctPalette(4, 9);
        if (transparent >= 0) f = WithControl(f, 0, transparent);
        gif.frames.push_back(f);
        GifImage image;
        ASSERT_TRUE(Load(image, Write(gif)));
        EXPECT_EQ(image.GetBitsPerPixel(), 4);
        EXPECT_EQ(image.GetTransparentIndex(), transparent);
        Bytes expected(30, uint8_t(transparent >= 0 ? transparent : 0));
        Draw(expected, 6, f);
        ExpectIndices(image, expected);
        const RGBQUAD e = image.GetPaletteEntry(3);
        EXPECT_EQ(e.rgbRed, f.localTable[3].r);
    }
}

// No global table and a first frame smaller than the screen both ways: tiles of one picture,
// pasted in full into a 24-bit canvas, every frame whatever the index asked.
TEST_F(GifTest, TilesWithoutGlobalTableMakeOneTrueColourPicture) {
    Gif gif = Screen(8, 6, 0);
    Frame a = MakeFrame(0, 0, 4, 3, NoisePixels(12, 4, 5), 2);
    a.localTable = DistinctPalette(4, 1);
    Frame b = WithControl(MakeFrame(4, 3, 4, 3, NoisePixels(12, 4, 6), 2), 0, 1);
    b.localTable = DistinctPalette(4, 2);
    gif.frames = {a, b};
    GifImage image;
    ASSERT_TRUE(Load(image, Write(gif)));
    EXPECT_EQ(image.GetBitsPerPixel(), 24);
    EXPECT_EQ(image.GetType(), IMAGE_TYPE_GIF);
    ASSERT_EQ(image.GetWidth(), 8u);
    for (long y = 0; y < 6; ++y) {
        for (long x = 0; x < 8; ++x) {
            Rgb want{0, 0, 0};
            if (x < 4 && y < 3) want = a.localTable[a.pixels[y * 4 + x]];
            if (x >= 4 && y >= 3) want = b.localTable[b.pixels[(y - 3) * 4 + x - 4]];
            const RGBQUAD c = image.GetPixelColor(x, 5 - y, false);
            ASSERT_EQ(c.rgbRed, want.r) << At(x, y);
            ASSERT_EQ(c.rgbGreen, want.g) << At(x, y);
            ASSERT_EQ(c.rgbBlue, want.b) << At(x, y);
        }
    }
    // The last frame's transparent colour, from its own palette.
    EXPECT_EQ(image.GetTransparentIndex(), 0);
    EXPECT_EQ(image.GetTransparentColor().rgbRed, b.localTable[1].r);
    EXPECT_EQ(image.GetTransparentColor().rgbGreen, b.localTable[1].g);
}

// The true-colour picture as colours, top row first.
std::vector<Rgb> Colours(const RasterImage& image) {
    std::vector<Rgb> out;
    const long w = long(image.GetWidth()), h = long(image.GetHeight());
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) {
            const RGBQUAD c = image.GetPixelColor(x, h - 1 - y, false);
            out.push_back(Rgb{c.rgbRed, c.rgbGreen, c.rgbBlue});
        }
    return out;
}

void ExpectColours(const RasterImage& image, const std::vector<Rgb>& expected) {
    const std::vector<Rgb> actual = Colours(image);
    ASSERT_EQ(actual.size(), expected.size());
    const long w = long(image.GetWidth());
    for (size_t i = 0; i < actual.size(); ++i) {
        ASSERT_EQ(actual[i].r, expected[i].r) << At(long(i) % w, long(i) / w);
        ASSERT_EQ(actual[i].g, expected[i].g) << At(long(i) % w, long(i) / w);
        ASSERT_EQ(actual[i].b, expected[i].b) << At(long(i) % w, long(i) / w);
    }
}

// The tile's colours pasted on the picture, its first `count` pixels (top row first).
void Paste(std::vector<Rgb>& picture, unsigned screenWidth, const Frame& f, size_t count = SIZE_MAX) {
    for (size_t i = 0; i < std::min(count, f.pixels.size()); ++i)
        picture[(f.top + i / f.width) * screenWidth + f.left + i % f.width] = f.localTable[f.pixels[i]];
}

// A tile whose data ends early pastes the pixels it decoded and leaves the rest as it was.
TEST_F(GifTest, TrueColourTilePastesOnlyWhatItDecoded) {
    Gif gif = Screen(8, 6, 0);
    Frame a = MakeFrame(0, 0, 4, 3, NoisePixels(12, 4, 41), 2);
    a.localTable = DistinctPalette(4, 5);
    Frame b = MakeFrame(0, 0, 4, 3, NoisePixels(12, 4, 42), 2);
    b.localTable = DistinctPalette(4, 6);
    b.lzw.endAfter = 6;
    gif.frames = {a, b};
    GifImage image;
    ASSERT_TRUE(Load(image, Write(gif)));
    ASSERT_EQ(image.GetBitsPerPixel(), 24);
    std::vector<Rgb> expected(48, Rgb{0, 0, 0});
    Paste(expected, 8, a);
    Paste(expected, 8, b, 6);
    ExpectColours(image, expected);
}

// Tiles are pasted up to four screens' worth of decoded pixels; the tiles after that are left out.
TEST_F(GifTest, TrueColourTilesStopAtFourScreens) {
    Gif gif = Screen(4, 4, 0);
    for (unsigned k = 0; k < 8; ++k) {
        Frame tile = MakeFrame(0, 0, 3, 3, NoisePixels(9, 4, 50 + k), 2);
        tile.localTable = DistinctPalette(4, 10 + k);
        gif.frames.push_back(tile);
    }
    GifImage image;
    ASSERT_TRUE(Load(image, Write(gif)));
    ASSERT_EQ(image.GetBitsPerPixel(), 24);
    std::vector<Rgb> expected(16, Rgb{0, 0, 0});
    Paste(expected, 4, gif.frames[6]);  // 7 x 9 pixels fit in 4 x 16; the eighth tile's first line doesn't
    ExpectColours(image, expected);
}

// Every frame kept is a copy of the screen: together they stay within the memory limit.
TEST_F(GifTest, AllFramesBeyondTheMemoryLimitFail) {
    Gif gif = Screen(4096, 4096, 256);
    for (int k = 0; k < 16; ++k) gif.frames.push_back(MakeFrame(0, 0, 1, 1, {uint8_t(k)}, 8));
    GifImage image;
    LoadOptions o;
    o.frameIndex = 15;
    o.allFrames = true;
    EXPECT_FALSE(Load(image, Write(gif), o));
    EXPECT_STREQ(image.GetLastErrorText(), "RASTERIMAGE_MAX_MEMORY exceeded");
    EXPECT_FALSE(image.IsValid());
}

// ---- Extensions, detection, dimension-only ----

TEST_F(GifTest, ExtensionsFillTheirFields) {
    Gif gif = Screen(4, 2, 4);
    const std::string longComment(300, 'c');
    gif.afterHeader = Comment(longComment);
    const Bytes loop = Application("ANYTHING1.0", {1, 5, 0});
    gif.afterHeader.insert(gif.afterHeader.end(), loop.begin(), loop.end());
    Frame f = MakeFrame(0, 0, 4, 2, NoisePixels(8, 4, 7), 2);
    f.graphicControl = true;
    f.disposal = 2;
    f.delay = 7;
    gif.frames.push_back(f);
    GifProbe probe;
    ASSERT_TRUE(Probe(probe, Write(gif)));
    EXPECT_EQ(std::string(probe.CommentText), longComment.substr(0, 255));
    EXPECT_EQ(probe.LoopCount, 5);
    EXPECT_EQ(probe.info().FrameDelay, 7u);
    EXPECT_EQ(probe.info().DisposalMethod, 2);
    EXPECT_EQ(probe.GetTransparentIndex(), -1);
}

// A graphic control block speaks for the frame after it only: not for the frames before it (the
// counting pass reads them all first), nor for the frames after that one.
TEST_F(GifTest, GraphicControlHoldsForTheNextFrameOnly) {
    struct Case {
        const char* name;
        std::vector<Frame> frames;     // on a screen 4 wide, as high as the pictures, of 4 colours
        std::vector<Bytes> expected;   // frame by frame
        long transparent;              // the picture's: the first frame's
    };
    const Case cases[] = {
        {"a block on the second frame only",
         {MakeFrame(0, 0, 4, 2, {0, 1, 2, 0, 1, 2, 0, 1}, 2),
          WithControl(MakeFrame(0, 0, 4, 2, {3, 3, 1, 1, 3, 3, 2, 2}, 2), 1, 3), MakeFrame(1, 0, 3, 1, {3, 0, 3}, 2)},
         {{0, 1, 2, 0, 1, 2, 0, 1}, {0, 1, 1, 1, 1, 2, 2, 2}, {0, 3, 0, 3, 1, 2, 2, 2}},
         -1},
        // The picture's transparent index is 1, yet the second frame has none of its own.
        {"a block on the first frame only: its transparent index is no later frame's",
         {WithControl(MakeFrame(0, 0, 4, 1, {0, 0, 0, 0}, 2), 0, 1), MakeFrame(0, 0, 4, 1, {1, 1, 2, 2}, 2)},
         {{0, 0, 0, 0}, {1, 1, 2, 2}},
         1},
    };
    for (const Case& c : cases) {
        Gif gif = Screen(4, unsigned(c.expected[0].size() / 4), 4);
        gif.frames = c.frames;
        const Bytes file = Write(gif);
        for (size_t k = 0; k < c.expected.size(); ++k) {
            SCOPED_TRACE(std::string(c.name) + ", frame " + std::to_string(k));
            GifImage image;
            ASSERT_TRUE(LoadFrame(image, file, long(k)));
            EXPECT_EQ(image.GetTransparentIndex(), c.transparent);
            ExpectIndices(image, c.expected[k]);
        }
    }
}

TEST_F(GifTest, DimensionsOnlyReadsTheHeader) {
    Bytes header = Write(OneFrame(321, 123, 4, NoisePixels(321 * 123, 4, 1), Lzw(2)));
    header.resize(13);
    for (DWORD type : {DWORD(IMAGE_TYPE_GIF), DWORD(IMAGE_TYPE_UNKNOWN)}) {
        GifImage image;
        image.SetCancelCode(-1);
        const std::string path = dir.Write("header.gif", header);
        ASSERT_TRUE(image.LoadFile(path.c_str(), type)) << type;
        EXPECT_EQ(image.GetWidth(), 321u);
        EXPECT_EQ(image.GetHeight(), 123u);
        EXPECT_EQ(image.GetType(), IMAGE_TYPE_GIF);
        EXPECT_FALSE(image.IsValid());
    }
}

TEST_F(GifTest, DetectionFindsGifAndPassesOverIt) {
    const Bytes gif = Write(OneFrame(5, 4, 4, NoisePixels(20, 4, 2), Lzw(2)));
    const std::string gifNamedPng = dir.Write("picture.png", gif);
    GifImage fromGif;
    ASSERT_TRUE(fromGif.LoadFile(gifNamedPng.c_str(), RasterImage::GetTypeFromExtension("png")));
    EXPECT_EQ(fromGif.GetType(), IMAGE_TYPE_GIF);
    EXPECT_EQ(fromGif.GetWidth(), 5u);

    const std::string pngNamedGif =
        dir.Write("symbol.gif", fixtures::EncodePng(fixtures::PatternPng(PNG_COLOR_TYPE_PALETTE, 1, 21, 21)));
    GifImage fromPng;
    ASSERT_TRUE(fromPng.LoadFile(pngNamedGif.c_str(), RasterImage::GetTypeFromExtension("gif")));
    EXPECT_EQ(fromPng.GetType(), IMAGE_TYPE_PNG);
    EXPECT_EQ(fromPng.GetWidth(), 21u);
}

TEST_F(GifTest, RefusalsLeaveNoPicture) {
    const Bytes good = Write(OneFrame(4, 4, 4, NoisePixels(16, 4, 1), Lzw(2)));
    struct Case {
        const char* name;
        Bytes bytes;
        long cancel;
        const char* text;
    };
    Bytes gif7 = good;
    gif7[3] = '7';
    Bytes trailerFirst(good.begin(), good.begin() + 13 + 12);
    trailerFirst.push_back(0x3B);
    const Case cases[] = {
        {"a signature other than GIF8", gif7, 0, "Not a GIF"},
        {"a header of 12 bytes", Bytes(good.begin(), good.begin() + 12), 0, "Not a GIF"},
        {"a trailer before any frame", trailerFirst, 0, "GIF: no image in the file"},
        {"a cancel code", good, 1, "Cancelled"},
        {"a cancel code other than -1 below zero", good, -2, "Cancelled"},
    };
    for (const Case& c : cases) {
        GifImage image;
        LoadOptions o;
        o.cancel = c.cancel;
        EXPECT_FALSE(Load(image, c.bytes, o)) << c.name;
        EXPECT_FALSE(image.IsValid()) << c.name;
        EXPECT_STREQ(image.GetLastErrorText(), c.text) << c.name;
    }
    GifProbe probe;
    EXPECT_FALSE(probe.Decode(nullptr));
    EXPECT_STRNE(probe.GetLastErrorText(), "");
}

// ---- Damaged files ----

struct MalformedCase {
    std::string name;
    Bytes bytes;
    long frameIndex;
    bool ok;
    long frameCount;                         // -1: not checked
    std::function<void(const RasterImage&)> check;
};

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Header and global table for a screen of w x h.
Bytes Head(unsigned w, unsigned h, size_t colours = 4) {
    Gif gif = Screen(w, h, colours);
    gif.trailer = false;
    return Write(gif);
}

Bytes Descriptor(unsigned left, unsigned top, unsigned w, unsigned h, uint8_t flags = 0) {
    Bytes out{0x2C};
    PutWord(out, left);
    PutWord(out, top);
    PutWord(out, w);
    PutWord(out, h);
    out.push_back(flags);
    return out;
}

Bytes Frame8x2(unsigned seed) { return Concat({Descriptor(0, 0, 8, 2), EncodeLzw(NoisePixels(16, 4, seed), Lzw(2))}); }

void ExpectAll(const RasterImage& image, uint8_t index) {
    ExpectIndices(image, Bytes(size_t(image.GetWidth()) * image.GetHeight(), index));
}

std::vector<MalformedCase> MalformedCases() {
    const Bytes trailer{0x3B};
    const Bytes frameA = Frame8x2(1), frameB = Frame8x2(2);
    const Bytes pixelsA = NoisePixels(16, 4, 1), pixelsB = NoisePixels(16, 4, 2);
    const auto showsA = [pixelsA](const RasterImage& image) { ExpectIndices(image, pixelsA); };
    const auto showsB = [pixelsB](const RasterImage& image) { ExpectIndices(image, pixelsB); };
    const auto empty = [](const RasterImage& image) { ExpectAll(image, 0); };
    std::vector<MalformedCase> cases;
    for (int size : {0, 1, 12, 255}) {
        cases.push_back({"minimum code size " + std::to_string(size) + ": the frame keeps its zeros",
                         Concat({Head(8, 2), Descriptor(0, 0, 8, 2), Bytes{uint8_t(size), 2, 0x44, 0x01, 0}, trailer}),
                         0, true, 1, empty});
    }
    cases.push_back({"a code past the next free slot: the next frame is found after a zero byte",
                     Concat({Head(8, 2), Descriptor(0, 0, 8, 2), RawCodes(2, {4, 1, 7, 5}), frameB, trailer}), 1,
                     true, 2, showsB});
    {
        // After the bad code 7 and the end code, the rest of the sub-block holds a zero, an
        // image separator and a frame: data, not a frame, as the decoder has read past it.
        Bytes codes = RawCodes(2, {4, 1, 7, 5});
        Bytes block(codes.begin() + 2, codes.end() - 1);
        const Bytes nested = Concat({Bytes{0}, Descriptor(0, 0, 8, 2), Bytes{2, 2, 0x44, 0x01, 0}});
        block.insert(block.end(), nested.begin(), nested.end());
        const Bytes data = Concat({Bytes{2, uint8_t(block.size())}, block, Bytes{0}});
        cases.push_back({"a zero and a separator inside data with bad codes are no frame",
                         Concat({Head(8, 2), Descriptor(0, 0, 8, 2), data, trailer}), 0, true, 1, nullptr});
    }
    {
        // Without its end code the data ends at its terminator, which the decoder reads itself;
        // the next frame's control block follows right after it.
        Gif gif = Screen(8, 2, 4);
        gif.frames.push_back(MakeFrame(0, 0, 8, 2, NoisePixels(16, 4, 1), 2));
        gif.frames[0].lzw.endCode = false;
        gif.frames.push_back(WithControl(MakeFrame(0, 0, 8, 2, NoisePixels(16, 4, 2), 2), 1, 3));
        Bytes expected = gif.frames[0].pixels;
        Draw(expected, 8, gif.frames[1]);
        cases.push_back({"data without an end code: the next frame keeps its control block", Write(gif), 1, true, 2,
                         [expected](const RasterImage& image) { ExpectIndices(image, expected); }});
    }
    cases.push_back({"a code past the next free slot: the previous string and its first pixel",
                     Concat({Head(8, 2), Descriptor(0, 0, 8, 2), RawCodes(2, {4, 1, 7, 5}), trailer}), 0, true, 1,
                     [](const RasterImage& image) {
                         Bytes expected(16, 0);
                         expected[0] = expected[1] = expected[2] = 1;
                         ExpectIndices(image, expected);
                     }});
    // Code 19 comes before slot 19 exists, so slot 19's prefix becomes 19 itself: its string
    // never ends, and the pixel stack's limit cuts it at 4094 pixels and the code.
    cases.push_back({"a table entry that is its own prefix",
                     Concat({Head(64, 64, 256), Descriptor(0, 0, 64, 64), RawCodes(4, {16, 1, 19, 1, 19, 17}),
                             trailer}),
                     0, true, 1, [](const RasterImage& image) {
                         Bytes expected(64 * 64, 1);
                         expected[4] = 19;
                         ExpectIndices(image, expected);
                     }});
    cases.push_back({"a zero-length sub-block in place of the data",
                     Concat({Head(8, 2), Descriptor(0, 0, 8, 2), Bytes{2, 0}, trailer}), 0, true, 1, empty});
    {
        // The file ends right after a clear code. Lines of one pixel, so that a pixel made up
        // for the missing code would fill a line and be stored.
        Bytes codes = RawCodes(2, {4, 1, 2, 3, 4});
        codes.pop_back();
        cases.push_back({"data that ends after a clear code", Concat({Head(1, 8), Descriptor(0, 0, 1, 8), codes}), 0,
                         true, 1, [](const RasterImage& image) { ExpectIndices(image, {1, 2, 3, 0, 0, 0, 0, 0}); }});
        // A line the data stops in the middle of is not stored.
        cases.push_back({"data that ends inside a line", Concat({Head(8, 2), Descriptor(0, 0, 8, 2), codes}), 0, true,
                         1, empty});
    }
    cases.push_back({"a screen beyond the memory limit", Concat({Head(65535, 65535), frameA, trailer}), 0, false, 1,
                     nullptr});
    cases.push_back({"stray bytes up to a zero before a frame",
                     Concat({Head(8, 2), Bytes{0x01, 0x02, 0x2C, 0x21, 0x00}, frameB, trailer}), 0, true, 1, showsB});
    cases.push_back({"a stray byte without a zero after it hides the frame",
                     Concat({Head(8, 2), Bytes{0x05}, frameB, trailer}), 0, false, 0, nullptr});
    cases.push_back({"an extension label and then the end", Concat({Head(8, 2), Bytes{0x21, 0xF9}}), 0, false, 0,
                     nullptr});
    cases.push_back({"a graphic control block of size 3 ends the frames before the second",
                     Concat({Head(8, 2), frameA, Bytes{0x21, 0xF9, 3, 0, 0, 0, 0, 0}, frameB, trailer}), 1, true, 2,
                     showsA});
    cases.push_back({"an application block whose header is not 11 bytes",
                     Concat({Head(8, 2), frameA, Bytes{0x21, 0xFF, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0}, frameB,
                             trailer}),
                     1, true, 2, showsA});
    cases.push_back({"an empty comment ends the frames",
                     Concat({Head(8, 2), frameA, Bytes{0x21, 0xFE, 0}, frameB, trailer}), 1, true, 2, showsA});
    cases.push_back({"an application block whose data sub-block is its terminator",
                     Concat({Head(8, 2), Application("NETSCAPE2.0", {}), frameB, trailer}), 0, true, 1, showsB});
    cases.push_back({"an unknown extension is passed over",
                     Concat({Head(8, 2), Bytes{0x21, 0x01, 3, 9, 9, 9, 2, 8, 8, 0}, frameB, trailer}), 0, true, 1,
                     showsB});
    cases.push_back({"a local table flag at the end of the file",
                     Concat({Head(8, 2), Descriptor(0, 0, 8, 2, 0x87), Bytes{1, 2, 3}}), 0, true, 1, empty});
    Bytes shortTable = Head(8, 2);
    shortTable.resize(20);
    cases.push_back({"a global table cut short", shortTable, 0, false, 0, nullptr});
    return cases;
}

TEST_F(GifTest, DamagedFilesFailCleanlyOrKeepWhatWasDecoded) {
    for (const MalformedCase& c : MalformedCases()) {
        SCOPED_TRACE(c.name);
        GifImage image;
        EXPECT_EQ(LoadFrame(image, c.bytes, c.frameIndex), c.ok);
        EXPECT_EQ(image.IsValid(), c.ok);
        if (!c.ok) {
            EXPECT_STRNE(image.GetLastErrorText(), "");
        }
        GifProbe probe;
        probe.info().FrameIndex = c.frameIndex;
        Probe(probe, c.bytes);
        if (c.frameCount >= 0) {
            EXPECT_EQ(probe.info().FrameCount, c.frameCount);
        }
        if (c.ok && c.check) c.check(image);
    }
}

// Cut at every length: a frame is there once its descriptor is whole, and a cut inside its
// data leaves the lower rows as they were made.
TEST_F(GifTest, EveryTruncationOfAnAnimation) {
    Gif gif = kAnimationCases[0].make();
    gif.afterHeader = Concat({Comment("made by a test"), LoopingApplication(0)});
    const Bytes file = Write(gif);
    // Where each frame's descriptor ends: after the frames before it, its control block and 10 bytes.
    std::vector<size_t> descriptorEnds;
    for (size_t k = 0; k < gif.frames.size(); ++k) {
        Gif head = gif;
        head.frames.resize(k);
        head.trailer = false;
        descriptorEnds.push_back(Write(head).size() + (gif.frames[k].graphicControl ? 8 : 0) + 10);
    }
    for (size_t length = 0; length < file.size(); ++length) {
        for (long index : {0L, 2L}) {
            SCOPED_TRACE("length " + std::to_string(length) + ", frame " + std::to_string(index));
            GifImage image;
            const bool ok = LoadFrame(image, Bytes(file.begin(), file.begin() + long(length)), index);
            EXPECT_EQ(ok, length >= descriptorEnds[size_t(index)]);
            if (ok) {
                EXPECT_EQ(image.GetWidth(), gif.width);
                EXPECT_EQ(image.GetHeight(), gif.height);
            }
        }
    }
}

// ---- Wide frames, frames without pixels, surplus lines, disposal rectangles, palettes ----

// Widths travel in 32 bits: 40000 pixels is no negative line.
TEST_F(GifTest, FramesWiderThan32767PixelsDecode) {
    const unsigned width = 40000;
    const Bytes pixels = NoisePixels(size_t(width) * 2, 2, 3);
    const Bytes file = Write(OneFrame(width, 2, 2, pixels, Lzw(2)));
    GifImage image;
    ASSERT_TRUE(Load(image, file));
    EXPECT_EQ(image.GetWidth(), width);
    ExpectIndices(image, pixels);
    const std::vector<Bytes> stb = StbFrames(file, 1);
    ASSERT_EQ(stb.size(), 1u);
    ExpectSameAsStb(image, stb[0]);
}

// A frame of no height is read through and drawn nowhere, and the frames after it decode.
TEST_F(GifTest, FrameWithoutPixelsIsPassedOver) {
    Gif gif = Screen(100, 4, 16);
    gif.frames.push_back(MakeFrame(0, 0, 100, 4, NoisePixels(400, 16, 1), 4));
    Frame empty = MakeFrame(0, 0, 60, 0, {}, 4);
    empty.data = EncodeLzw(NoisePixels(240, 16, 2), Lzw(4));
    gif.frames.push_back(empty);
    gif.frames.push_back(MakeFrame(10, 1, 5, 2, NoisePixels(10, 16, 3), 4));
    const Bytes file = Write(gif);
    for (long index : {1L, 2L}) {
        SCOPED_TRACE("frame " + std::to_string(index));
        GifImage image;
        ASSERT_TRUE(LoadFrame(image, file, index));
        EXPECT_EQ(image.info().FrameCount, 3);
        EXPECT_EQ(image.GetWidth(), 100u);
        Bytes expected = gif.frames[0].pixels;
        if (index == 2) Draw(expected, 100, gif.frames[2]);
        ExpectIndices(image, expected);
    }
}

// A canvas that can't be made fails the decode rather than going on with a stale header.
TEST_F(GifTest, CanvasThatCannotBeMadeFailsTheDecode) {
    struct Case {
        const char* name;
        unsigned width, height;
    };
    const Case cases[] = {{"a screen 0 pixels wide", 0, 5}, {"a screen beyond the memory limit", 65535, 40000}};
    for (const Case& c : cases) {
        Gif gif = Screen(c.width, c.height, 4);
        gif.frames.push_back(MakeFrame(0, 0, 0, 5, {}, 2));
        gif.frames.back().data = EncodeLzw(NoisePixels(5, 4, 1), Lzw(2));
        GifImage image;
        EXPECT_FALSE(Load(image, Write(gif))) << c.name;
        EXPECT_FALSE(image.IsValid()) << c.name;
    }
}

// Lines beyond the fourth pass are dropped, not written over the last row stored.
TEST_F(GifTest, InterlacedLinesAfterTheLastPassAreDropped) {
    const unsigned width = 6, height = 4;
    const Bytes pixels = NoisePixels(width * height, 16, 5);
    Bytes ordered;
    for (int y : InterlacedRowOrder(int(height)))
        ordered.insert(ordered.end(), pixels.begin() + y * long(width), pixels.begin() + (y + 1) * long(width));
    ordered.insert(ordered.end(), 2 * width, 9);
    Gif gif = OneFrame(width, height, 16, pixels, Lzw(4), true);
    gif.frames[0].data = EncodeLzw(ordered, Lzw(4));
    GifImage image;
    ASSERT_TRUE(Load(image, Write(gif)));
    ExpectIndices(image, pixels);
}

// A block loop that ends before any frame is a failure, not a success with no picture.
TEST_F(GifTest, NoFrameDecodedIsAFailure) {
    const Bytes brokenControl{0x21, 0xF9, 5, 0, 0, 0, 0, 0, 0};
    GifImage image;
    EXPECT_FALSE(Load(image, Concat({Head(8, 2), brokenControl, Frame8x2(1), Bytes{0x3B}})));
    EXPECT_FALSE(image.IsValid());
    GifProbe probe;
    EXPECT_FALSE(Probe(probe, Concat({Head(8, 2), brokenControl, Frame8x2(1), Bytes{0x3B}})));
    EXPECT_EQ(probe.info().FrameCount, 1) << "the count passes over the damaged block";
}

// Disposal method 2 clears the previous frame's rectangle only; the rest of the picture stays.
TEST_F(GifTest, RestoreToBackgroundClearsOnlyThePreviousRectangle) {
    struct Case {
        const char* name;
        size_t colours;
        int transparent;      // of the first two frames
        int lastTransparent;  // the last frame's own
        uint8_t cleared;      // the index the rectangle gets
    };
    const Case cases[] = {
        {"8 bits, transparent index 200", 256, 200, 200, 200},
        {"4 bits, no transparency: the fill byte 255 is index 15", 16, -1, -1, 15},
        {"1 bit, no transparency: index 1", 2, -1, -1, 1},
        {"4 bits, transparent index 1, the last frame's 3: the first frame's index 1", 16, 1, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int minCodeSize = c.colours == 256 ? 8 : c.colours == 16 ? 4 : 2;
        const unsigned opaque = unsigned(std::min<size_t>(c.colours, 100));
        Gif gif = Screen(12, 9, c.colours);
        gif.frames.push_back(WithControl(MakeFrame(0, 0, 12, 9, NoisePixels(108, opaque, 1), minCodeSize), 0,
                                         c.transparent));
        gif.frames.push_back(
            WithControl(MakeFrame(3, 2, 5, 4, NoisePixels(20, opaque, 2), minCodeSize), 2, c.transparent));
        gif.frames.push_back(
            WithControl(MakeFrame(8, 6, 3, 2, NoisePixels(6, opaque, 3), minCodeSize), 0, c.lastTransparent));
        GifImage image;
        ASSERT_TRUE(LoadFrame(image, Write(gif), 2));
        Bytes expected = gif.frames[0].pixels;
        Fill(expected, 12, gif.frames[1], c.cleared);
        Draw(expected, 12, gif.frames[2]);
        ExpectIndices(image, expected);
    }
}

// A later frame with a larger table than the first keeps every index: the canvas takes the
// depth of the deepest frame.
TEST_F(GifTest, CanvasHoldsTheDeepestFramesIndices) {
    Gif gif = Screen(8, 4, 0);
    Frame first = MakeFrame(0, 0, 8, 4, NoisePixels(32, 2, 40), 2);
    first.localTable = DistinctPalette(2, 3);
    Frame second = MakeFrame(0, 0, 8, 4, {}, 5);
    for (uint8_t i = 0; i < 32; ++i) second.pixels.push_back(uint8_t((i * 7) % 32));
    second.localTable = DistinctPalette(32, 4);
    gif.frames = {first, second};
    const Bytes file = Write(gif);
    const std::vector<Bytes> stb = StbFrames(file);
    ASSERT_EQ(stb.size(), 2u);
    for (long k = 0; k < 2; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        GifImage image;
        ASSERT_TRUE(LoadFrame(image, file, k));
        EXPECT_EQ(image.GetBitsPerPixel(), 8);
        ExpectIndices(image, gif.frames[size_t(k)].pixels);
        ExpectSameAsStb(image, stb[size_t(k)]);
    }
}

// GIF89a's disposal 3 goes back to the picture before the frame, that is, after the frame
// before it was disposed of: a rectangle that disposal 2 cleared stays clear. Frame 1 lies on
// frame 0, so stb_image, which undoes method 2 by restoring what lay below, shows otherwise.
TEST_F(GifTest, RestoreToPreviousAfterRestoreToBackground) {
    const Gif gif = Animation(10, 8, {Patch(0, 0, 10, 8, 1, 26, 15), Patch(1, 1, 4, 4, 2, 27, 15),
                                      Patch(3, 2, 5, 5, 3, 28, 15), Patch(6, 0, 3, 3, 1, 29, 15)});
    const Bytes file = Write(gif);
    Bytes cleared = gif.frames[0].pixels;
    Fill(cleared, 10, gif.frames[1], kClear);
    Bytes atFrame2 = cleared;
    Draw(atFrame2, 10, gif.frames[2]);
    Bytes atFrame3 = cleared;
    Draw(atFrame3, 10, gif.frames[3]);
    const Bytes* expected[] = {&atFrame2, &atFrame3};
    for (long k : {2L, 3L}) {
        SCOPED_TRACE("frame " + std::to_string(k));
        GifImage image;
        ASSERT_TRUE(LoadFrame(image, file, k));
        ExpectIndices(image, *expected[k - 2]);
    }
}

// A frame with a smaller palette than the canvas's gives its own entries only; the canvas
// keeps its others (and nothing is read past the frame's palette).
TEST_F(GifTest, SmallerFramePaletteReplacesOnlyItsOwnEntries) {
    Gif gif = Screen(4, 4, 256);
    gif.frames.push_back(MakeFrame(0, 0, 4, 4, NoisePixels(16, 256, 1), 8));
    Frame dot = MakeFrame(0, 0, 1, 1, {1}, 2);
    dot.localTable = {Rgb{1, 2, 3}, Rgb{4, 5, 6}};
    gif.frames.push_back(dot);
    GifImage image;
    ASSERT_TRUE(LoadFrame(image, Write(gif), 1));
    EXPECT_EQ(image.GetBitsPerPixel(), 8);
    EXPECT_EQ(image.GetPaletteEntry(1).rgbRed, 4);
    EXPECT_EQ(image.GetPaletteEntry(1).rgbBlue, 6);
    for (int i : {2, 5, 255}) {
        EXPECT_EQ(image.GetPaletteEntry(BYTE(i)).rgbRed, gif.globalTable[size_t(i)].r) << i;
        EXPECT_EQ(image.GetPaletteEntry(BYTE(i)).rgbGreen, gif.globalTable[size_t(i)].g) << i;
    }
}

// Restoring the previous picture brings back its pixels; a grey palette is no alpha mask.
TEST_F(GifTest, RestoreToPreviousMakesNoAlphaChannel) {
    Gif gif = Screen(6, 6, 0);
    gif.globalTable.resize(256);
    for (size_t i = 0; i < 256; ++i) gif.globalTable[i] = Rgb{uint8_t(i), uint8_t(i), uint8_t(i)};
    gif.frames.push_back(WithControl(MakeFrame(0, 0, 6, 6, NoisePixels(36, 256, 1), 8), 1, -1));
    gif.frames.push_back(WithControl(MakeFrame(1, 1, 3, 3, NoisePixels(9, 256, 2), 8), 3, -1));
    gif.frames.push_back(WithControl(MakeFrame(3, 3, 2, 2, NoisePixels(4, 256, 3), 8), 0, -1));
    GifImage image;
    ASSERT_TRUE(LoadFrame(image, Write(gif), 2));
    EXPECT_FALSE(image.HasAlpha());
    Bytes expected = gif.frames[0].pixels;
    Draw(expected, 6, gif.frames[2]);
    ExpectIndices(image, expected);
}

}  // namespace
