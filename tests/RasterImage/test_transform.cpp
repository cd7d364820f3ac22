// Flips, quarter turns and colour inversion, against a per-pixel reference of what each one means.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "png_fixtures.h"

using fixtures::TestImage;

namespace {

// Everything a transform may move, read pixel by pixel through the plain accessors.
struct Snapshot {
    // Columns and rows as reported by the image; Pixel and Expect index every plane row-major with
    // this width.
    long width = 0;
    long height = 0;
    WORD bpp = 0;
    std::vector<uint32_t> pixels;  // palette index, or blue | green << 8 | red << 16
    std::vector<BYTE> alpha;       // empty without a channel
    std::vector<BYTE> selection;   // empty without a mask
    // Copied from info().SelectionBounds, but ExpectSame never compares it, so the tests check the
    // edges they care about one by one. The top edge holds the larger y, as in Paint's box {1, h -
    // 1, w - 1, 0}.
    RECT bounds{};
    std::vector<uint32_t> palette;

    // Row-major with row y starting at y * width, with no range check, so x and y must lie inside
    // the snapshot.
    uint32_t Pixel(long x, long y) const { return pixels[size_t(y) * width + x]; }
};

// Drops rgbReserved, so two colours differing only there compare equal. Example: blue 1, green 2,
// red 3 packs to 0x030201.
uint32_t PackColor(const RGBQUAD& c) { return c.rgbBlue | c.rgbGreen << 8 | c.rgbRed << 16; }

// Reads every plane once, row by row from y = 0, in the same order that Pixel and Expect index.
// Alpha and selection bytes are pushed only when the image has them, so those vectors stay empty
// otherwise and still compare equal.
Snapshot Take(TestImage& image) {
    Snapshot s;
    s.width = long(image.GetWidth());
    s.height = long(image.GetHeight());
    s.bpp = image.GetBitsPerPixel();
    s.bounds = image.info().SelectionBounds;
    for (long y = 0; y < s.height; ++y) {
        for (long x = 0; x < s.width; ++x) {
            // Indexed images are compared by index, so a palette change alone leaves pixels equal;
            // true-colour images are compared by packed colour.
            s.pixels.push_back(image.IsIndexed() ? image.GetPixelIndex(x, y)
                                                 : PackColor(image.GetPixelColor(x, y, false)));
            if (image.HasAlpha()) s.alpha.push_back(image.GetAlpha(x, y));
            if (image.HasSelection()) s.selection.push_back(image.GetSelectionUnchecked(x, y));
        }
    }
    // Takes exactly biClrUsed palette entries; the BYTE cast means no more than 256 distinct
    // indices can be read.
    for (DWORD i = 0; i < image.header().biClrUsed; ++i) s.palette.push_back(PackColor(image.GetPaletteEntry(BYTE(i))));
    return s;
}

// (x, y) of the result to (x, y) of the source, for a result of the given size.
using SourceOf = std::function<void(long x, long y, long& sx, long& sy)>;

// Builds the snapshot a transform should produce by pulling each result position from the source
// through a mapping, one mapping per plane so a plane left in place can use Same(). The copy of
// src carries bpp, palette and bounds over unchanged. The vectors keep their source length, which
// fits because width * height equals src.width * src.height for flips and turns alike.
Snapshot Expect(const Snapshot& src, long width, long height, const SourceOf& pixelSource,
                const SourceOf& alphaSource, const SourceOf& selectionSource) {
    Snapshot e = src;
    e.width = width;
    e.height = height;
    for (long y = 0; y < height; ++y) {
        for (long x = 0; x < width; ++x) {
            long sx = 0, sy = 0;
            pixelSource(x, y, sx, sy);
            // Pixel indexes the source with src.width while the result is indexed with the new
            // width; for a turn the two differ.
            e.pixels[size_t(y) * width + x] = src.Pixel(sx, sy);
            if (!src.alpha.empty()) {
                alphaSource(x, y, sx, sy);
                e.alpha[size_t(y) * width + x] = src.alpha[size_t(sy) * src.width + sx];
            }
            if (!src.selection.empty()) {
                selectionSource(x, y, sx, sy);
                e.selection[size_t(y) * width + x] = src.selection[size_t(sy) * src.width + sx];
            }
        }
    }
    return e;
}

// Size is asserted first, so a wrong size stops the comparison before the planes are compared.
// Bounds are not compared here.
void ExpectSame(const Snapshot& actual, const Snapshot& expected) {
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    EXPECT_EQ(actual.bpp, expected.bpp);
    EXPECT_EQ(actual.pixels, expected.pixels);
    EXPECT_EQ(actual.alpha, expected.alpha);
    EXPECT_EQ(actual.selection, expected.selection);
    EXPECT_EQ(actual.palette, expected.palette);
}

// A picture in which every pixel, alpha byte and selection byte differs from its neighbours.
void Paint(TestImage& image, bool withAlpha, bool withSelection) {
    // Fills the palette, pixels and optional planes so that a misplaced byte shows up. Example for
    // v: x = 2, y = 1 gives 14 + 13 + 2 = 29.
    const long w = long(image.GetWidth());
    const long h = long(image.GetHeight());
    // Entry i gets (3i, 5i + 1, 255 - i); entry 0 is (0, 1, 255), so the palette is not gray.
    if (image.IsIndexed()) {
        for (DWORD i = 0; i < image.header().biClrUsed; ++i)
            image.SetPaletteEntry(BYTE(i), BYTE(i * 3), BYTE(i * 5 + 1), BYTE(255 - i), 0);
    }
    for (long y = 0; y < h; ++y) {
        for (long x = 0; x < w; ++x) {
            const unsigned v = unsigned(x * 7 + y * 13 + x * y);
            if (image.IsIndexed())
                image.SetPixelIndex(x, y, BYTE(v));
            else
                image.SetPixelColor(x, y, RGBQUAD{BYTE(v), BYTE(v >> 3), BYTE(x + 2 * y), 0}, false);
        }
    }
    if (withAlpha) {
        image.CreateAlpha();
        for (long y = 0; y < h; ++y)
            for (long x = 0; x < w; ++x) image.SetAlpha(x, y, BYTE(x * 31 + y * 17));
    }
    // Selection bytes are 0 where (x + 3y) % 5 == 0 and x + y elsewhere. Example: (2, 1) gives 5 %
    // 5 == 0, so 0; (1, 0) gives 1.
    if (withSelection) {
        image.CreateSelection();
        for (long y = 0; y < h; ++y)
            for (long x = 0; x < w; ++x) image.SetSelectionLevel(x, y, BYTE((x + 3 * y) % 5 == 0 ? 0 : x + y));
        // The box keeps column 0 and row h - 1 outside it. For a 1 x 1 image it becomes {1, 0, 0,
        // 0}.
        image.info().SelectionBounds = RECT{1, LONG(h - 1), LONG(w - 1), 0};
    }
}

struct Shape {
    long width;
    long height;
};

// 10 wide leaves fill bits in a 1-bit row; 67 x 70 crosses the turns' 64-pixel blocks.
const Shape kShapes[] = {{1, 1}, {10, 3}, {2, 3}, {67, 70}};
// Three indexed depths and one true-colour depth; Take and Paint branch on IsIndexed accordingly.
const WORD kDepths[] = {1, 4, 8, 24};

// Runs check on a freshly painted image for each combination: 4 depths by 4 shapes by alpha on or
// off by selection on or off, so 64 images. SCOPED_TRACE names the case in any failure message.
template <class Check>
void ForEveryImage(Check check) {
    for (WORD bpp : kDepths) {
        for (const Shape& shape : kShapes) {
            for (bool withAlpha : {false, true}) {
                for (bool withSelection : {false, true}) {
                    SCOPED_TRACE(testing::Message() << bpp << " bpp " << shape.width << " x " << shape.height
                                                    << (withAlpha ? " alpha" : "") << (withSelection ? " selection" : ""));
                    TestImage image(shape.width, shape.height, bpp);
                    Paint(image, withAlpha, withSelection);
                    check(image);
                }
            }
        }
    }
}

// Identity mapping, for planes a transform is told to leave where they are.
SourceOf Same() {
    return [](long x, long y, long& sx, long& sy) { sx = x, sy = y; };
}

TEST(Transform, FlipsMirrorPixelsAndTheChosenPlanes) {
    ForEveryImage([](TestImage& image) {
        // Taken once; each flag combination below builds v and m from the untouched image, so one
        // flip never feeds the next.
        const Snapshot before = Take(image);
        const long w = before.width, h = before.height;
        // Row y of the result comes from row h - 1 - y; with h = 3, row 0 takes row 2.
        const SourceOf vertical = [h](long x, long y, long& sx, long& sy) { sx = x, sy = h - 1 - y; };
        const SourceOf horizontal = [w](long x, long y, long& sx, long& sy) { sx = w - 1 - x, sy = y; };
        for (bool flipSelection : {false, true}) {
            for (bool flipAlpha : {false, true}) {
                SCOPED_TRACE(testing::Message() << "selection " << flipSelection << " alpha " << flipAlpha);
                TestImage v(image, true, true, true);
                ASSERT_TRUE(v.FlipVertical(flipSelection, flipAlpha));
                Snapshot expected = Expect(before, w, h, vertical, flipAlpha ? vertical : Same(),
                                           flipSelection ? vertical : Same());
                // A vertical flip maps top to h - bottom and bottom to h - top. From {1, h - 1, w
                // - 1, 0} that gives top h and bottom 1; with h = 3, {1, 3, w - 1, 1}. Without a
                // flipped selection, expected.bounds keeps the copied source box.
                if (flipSelection && image.HasSelection()) expected.bounds = RECT{1, LONG(h), LONG(w - 1), 1};
                ExpectSame(Take(v), expected);
                EXPECT_EQ(v.info().SelectionBounds.top, expected.bounds.top);
                EXPECT_EQ(v.info().SelectionBounds.bottom, expected.bounds.bottom);

                TestImage m(image, true, true, true);
                ASSERT_TRUE(m.FlipHorizontal(flipSelection, flipAlpha));
                expected = Expect(before, w, h, horizontal, flipAlpha ? horizontal : Same(),
                                  flipSelection ? horizontal : Same());
                // Horizontal: left becomes w - right = 1 and right becomes w - left = w - 1, so
                // this symmetric box maps onto itself.
                if (flipSelection && image.HasSelection()) expected.bounds = RECT{1, LONG(h - 1), LONG(w - 1), 0};
                ExpectSame(Take(m), expected);
                EXPECT_EQ(m.info().SelectionBounds.left, expected.bounds.left);
                EXPECT_EQ(m.info().SelectionBounds.right, expected.bounds.right);
            }
        }
    });
}

TEST(Transform, QuarterTurnsMoveEveryPlaneAlongAndSwapTheSize) {
    ForEveryImage([](TestImage& image) {
        const Snapshot before = Take(image);
        const long w = before.width, h = before.height;
        // Result (x, y) of a counter-clockwise turn is source (y, W' - 1 - x), W' = h.
        const SourceOf left = [h](long x, long y, long& sx, long& sy) { sx = y, sy = h - 1 - x; };
        // Clockwise: source (H' - 1 - y, x), H' = w.
        const SourceOf right = [w](long x, long y, long& sx, long& sy) { sx = w - 1 - y, sy = x; };

        TestImage l(image, true, true, true);
        ASSERT_TRUE(l.RotateLeft90(nullptr));
        // A turn has no per-plane flags; pixels, alpha and selection all follow the same mapping.
        // Width and height swap, so Expect gets h, w.
        ExpectSame(Take(l), Expect(before, h, w, left, left, left));
        const RECT& lb = l.info().SelectionBounds;
        if (image.HasSelection()) {
            // From (left 1, top h - 1, right w - 1, bottom 0).
            EXPECT_EQ(lb.left, h - (h - 1));
            EXPECT_EQ(lb.top, w - 1);
            EXPECT_EQ(lb.right, h - 0);
            EXPECT_EQ(lb.bottom, 1);
        }

        TestImage r(image, true, true, true);
        ASSERT_TRUE(r.RotateRight90(nullptr));
        ExpectSame(Take(r), Expect(before, h, w, right, right, right));
        const RECT& rb = r.info().SelectionBounds;
        if (image.HasSelection()) {
            // Right turn: new left is old bottom, top is w - old left, right is old top, bottom is
            // w - old right. For 10 x 3: {0, 9, 2, 1}.
            EXPECT_EQ(rb.left, 0);
            EXPECT_EQ(rb.top, w - 1);
            EXPECT_EQ(rb.right, h - 1);
            EXPECT_EQ(rb.bottom, w - (w - 1));
        }

        // Four turns either way give the picture back.
        TestImage round(image, true, true, true);
        // Comparing against before also proves that the size swaps back after four turns.
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(round.RotateRight90(nullptr));
        ExpectSame(Take(round), before);
    });
}

TEST(Transform, FlipVerticalSwapsWholeRowsFillBytesIncluded) {
    TestImage image(1, 3, 8);
    // Each whole row, fill bytes included, holds one value: 10, 20 or 30.
    for (long y = 0; y < 3; ++y) std::memset(image.GetPixelData(DWORD(y)), 10 * (y + 1), image.GetRowStride());
    ASSERT_TRUE(image.FlipVertical(false, false));
    // After the flip row 0 holds 30 and row 2 holds 10, with every byte of the stride checked.
    for (long y = 0; y < 3; ++y)
        for (DWORD i = 0; i < image.GetRowStride(); ++i) EXPECT_EQ(image.GetPixelData(DWORD(y))[i], 10 * (3 - y));

    // A single row is its own mirror, so flipping changes nothing here.
    TestImage one(5, 1, 24);
    one.SetPixelColor(0, 0, RGB(1, 2, 3));
    ASSERT_TRUE(one.FlipVertical(true, true));
    EXPECT_EQ(one.GetPixelColor(0, 0, false).rgbRed, 1);
}

TEST(Transform, FlipHorizontalKeepsAnUnflippedSelectionAsItWas) {
    TestImage image(6, 4, 24);
    Paint(image, true, true);
    image.info().SelectionBounds = RECT{1, 3, 4, 1};
    const Snapshot before = Take(image);
    // Selection flag off, alpha flag on: the selection and its box stay, while pixels and alpha
    // are mirrored.
    ASSERT_TRUE(image.FlipHorizontal(false, true));
    const Snapshot after = Take(image);
    EXPECT_EQ(after.selection, before.selection);
    EXPECT_EQ(image.info().SelectionBounds.left, 1);
    EXPECT_EQ(image.info().SelectionBounds.right, 4);
    EXPECT_EQ(after.Pixel(0, 2), before.Pixel(5, 2));
    // Row 2 of a 6-wide alpha plane starts at index 12; column 0 now holds the former column 5.
    EXPECT_EQ(after.alpha[2 * 6], before.alpha[2 * 6 + 5]);
}

TEST(Transform, TwoByThreeTurnedClockwiseIsThreeByTwo) {
    TestImage image(2, 3, 24);
    // The picture's top-left pixel is the last row's first.
    image.SetPixelColor(0, 2, RGB(200, 0, 0));
    ASSERT_TRUE(image.RotateRight90(nullptr));
    EXPECT_EQ(image.GetWidth(), 3u);
    EXPECT_EQ(image.GetHeight(), 2u);
    // ... and ends at the top-right.
    EXPECT_EQ(image.GetPixelColor(2, 1, false).rgbRed, 200);
}

// A ten-pixel row fills byte 0 and the high two bits of byte 1. If pixels are packed from the high
// bit, pixels 8 and 9 use 0xC0, so 0x3F sets only byte 1's six fill bits, and later bytes are
// entirely fill. Any set bit that reaches the turned 4 x 10 image means fill bits were read as
// pixels.
TEST(Transform, OneBitFillBitsNeverBecomePixels) {
    for (bool clockwise : {false, true}) {
        TestImage image(10, 4, 1);
        // All ten pixels clear, every fill bit of every row set.
        for (long y = 0; y < 4; ++y) {
            BYTE* row = image.GetPixelData(DWORD(y));
            std::memset(row, 0, image.GetRowStride());
            row[1] = 0x3F;
            for (DWORD i = 2; i < image.GetRowStride(); ++i) row[i] = 0xFF;
        }
        ASSERT_TRUE(clockwise ? image.RotateRight90(nullptr) : image.RotateLeft90(nullptr));
        ASSERT_EQ(image.GetHeight(), 10u);
        for (long y = 0; y < 10; ++y)
            for (long x = 0; x < 4; ++x) EXPECT_EQ(image.GetPixelIndex(x, y), 0) << x << "," << y;
    }
}

TEST(Transform, TurnIntoTargetKeepsTheSourceAndReplacesTheTarget) {
    TestImage image(5, 3, 8);
    Paint(image, true, false);
    image.SetDpiX(72);
    image.SetDpiY(300);
    const Snapshot before = Take(image);

    TestImage target(20, 20, 24);
    target.CreateSelection();
    // Turning into a target leaves the source as it was. The target is rebuilt at 3 x 5 and 8 bpp;
    // its earlier selection is gone and the source's alpha is now present.
    ASSERT_TRUE(image.RotateLeft90(&target));
    ExpectSame(Take(image), before);
    EXPECT_EQ(target.GetWidth(), 3u);
    EXPECT_EQ(target.GetHeight(), 5u);
    EXPECT_EQ(target.GetBitsPerPixel(), 8);
    EXPECT_FALSE(target.HasSelection());
    EXPECT_TRUE(target.HasAlpha());
    // Left mapping with h = 3: result (0, 0) comes from source (0, h - 1 - 0) = (0, 2).
    EXPECT_EQ(target.GetPixelIndex(0, 0), before.Pixel(0, 2));

    // The resolution stays with its axis, in the record and in the bitmap's own header.
    for (TestImage* turned : {&target, &image}) {
        // The target is checked as it came out of the turn above; the image itself is first turned
        // in place and then checked.
        if (turned == &image) {
            ASSERT_TRUE(image.RotateRight90(nullptr));
        }
        // X keeps 72 and Y keeps 300 after the turn; the values are not exchanged with the axes.
        EXPECT_EQ(turned->GetDpiX(), 72);
        EXPECT_EQ(turned->GetDpiY(), 300);
        const auto* dibHeader = reinterpret_cast<const BITMAPINFOHEADER*>(turned->GetDibPointer());
        EXPECT_EQ(dibHeader->biXPelsPerMeter, turned->header().biXPelsPerMeter);
        EXPECT_EQ(dibHeader->biYPelsPerMeter, turned->header().biYPelsPerMeter);
    }
    // 72 dots per inch divided by 0.0254 metres per inch is about 2834.6, stored as 2835.
    EXPECT_EQ(image.header().biXPelsPerMeter, 2835);
}

TEST(Transform, InPlaceTransformsKeepTheImagesFrames) {
    // Frames are given to an image by its decoder; here one frame made by hand.
    struct Framed : TestImage {
        using TestImage::TestImage;
        // One frame, attached directly to the Frames and Info members, and the count set to match
        // it.
        void AddFrame() {
            Frames = new RasterImage*[1]{new RasterImage(2, 2, 8, 0)};
            Info.FrameCount = 1;
        }
        // Requires both the frame array and a count of one.
        bool HasFrames() const { return Frames && Info.FrameCount == 1; }
    } framed(4, 2, 24);
    framed.AddFrame();
    // Three in-place transforms in a row, and the frame must still be there after all of them.
    ASSERT_TRUE(framed.FlipHorizontal(false, true));
    ASSERT_TRUE(framed.RotateLeft90(nullptr));
    ASSERT_TRUE(framed.RotateRight90(nullptr));
    EXPECT_TRUE(framed.HasFrames());
}

// A default-constructed image has no pixels, and every transform, including inversion, returns
// false on it.
TEST(Transform, EveryTransformRefusesAnEmptyImage) {
    TestImage empty;
    EXPECT_FALSE(empty.FlipVertical(true, true));
    EXPECT_FALSE(empty.FlipHorizontal(true, true));
    EXPECT_FALSE(empty.RotateLeft90(nullptr));
    EXPECT_FALSE(empty.RotateRight90(nullptr));
    EXPECT_FALSE(empty.InvertColors());
}

TEST(Transform, FlipAndTurnOfAViewLeaveItsSourceAlone) {
    TestImage source(3, 2, 24);
    Paint(source, false, false);
    const Snapshot before = Take(source);
    TestImage view;
    view.MakeViewOf(&source);
    // A view refuses in-place flips and turns, and its source stays byte for byte as it was.
    EXPECT_FALSE(view.FlipHorizontal(false, false));
    EXPECT_FALSE(view.RotateRight90(nullptr));
    ExpectSame(Take(source), before);
    TestImage target;
    // Turning into a separate target works from a view. The 3 x 2 source becomes 2 wide, and
    // result (0, 0) comes from source (w - 1 - 0, 0) = (2, 0), whose blue is the low byte of the
    // packed value.
    ASSERT_TRUE(view.RotateRight90(&target));
    EXPECT_EQ(target.GetWidth(), 2u);
    EXPECT_EQ(target.GetPixelColor(0, 0, false).rgbBlue, before.Pixel(2, 0) & 0xFF);
}

// ---- Colour inversion ----

TEST(Invert, TrueColourComplementsEveryByteAndTheTransparentColour) {
    TestImage image(3, 2, 24);
    Paint(image, true, false);
    // The stride's last byte lies past the three 3-byte pixels; its 0xF0 afterwards shows that
    // inversion covers whole rows.
    image.GetPixelData(0)[image.GetRowStride() - 1] = 0x0F;  // a fill byte
    image.info().TransparentColor = RGBQUAD{1, 2, 3, 77};
    const Snapshot before = Take(image);
    ASSERT_TRUE(image.InvertColors());
    const Snapshot after = Take(image);
    // Each colour byte is complemented, while the alpha plane stays as it was.
    for (size_t i = 0; i < before.pixels.size(); ++i) EXPECT_EQ(after.pixels[i], ~before.pixels[i] & 0xFFFFFF);
    EXPECT_EQ(after.alpha, before.alpha);
    EXPECT_EQ(image.GetPixelData(0)[image.GetRowStride() - 1], 0xF0);
    const RGBQUAD t = image.info().TransparentColor;
    // RGBQUAD order is blue, green, red: {1, 2, 3} becomes {254, 253, 252}, and the reserved byte
    // 77 is kept.
    EXPECT_EQ(t.rgbBlue, 254);
    EXPECT_EQ(t.rgbGreen, 253);
    EXPECT_EQ(t.rgbRed, 252);
    EXPECT_EQ(t.rgbReserved, 77);
}

// Paint's palette is not gray, so inversion complements the palette entries and leaves every
// index, the selection and the transparent index alone.
TEST(Invert, ColourPaletteChangesOnlyThePalette) {
    for (WORD bpp : {1, 4, 8}) {
        SCOPED_TRACE(bpp);
        TestImage image(5, 3, bpp);
        Paint(image, false, true);
        image.info().TransparentIndex = 1;
        const Snapshot before = Take(image);
        ASSERT_TRUE(image.InvertColors());
        const Snapshot after = Take(image);
        EXPECT_EQ(after.pixels, before.pixels);
        ASSERT_EQ(after.palette.size(), before.palette.size());
        for (size_t i = 0; i < before.palette.size(); ++i) EXPECT_EQ(after.palette[i], ~before.palette[i] & 0xFFFFFF);
        EXPECT_EQ(image.GetTransparentIndex(), 1);
    }
}

// With a gray palette the indices are turned instead: an index p becomes 2^bpp - 1 - p (at 4 bpp,
// 5 becomes 10), and the palette is left as it was.
TEST(Invert, GrayPaletteTurnsTheIndices) {
    for (WORD bpp : {1, 4, 8}) {
        for (bool withSelection : {false, true}) {
            SCOPED_TRACE(testing::Message() << bpp << (withSelection ? " selection" : ""));
            TestImage image(9, 4, bpp);
            Paint(image, false, withSelection);
            // The palette whose entry i is (i, i, i).
            for (DWORD i = 0; i < image.header().biClrUsed; ++i) image.SetPaletteEntry(BYTE(i), BYTE(i), BYTE(i), BYTE(i), 0);
            ASSERT_TRUE(image.HasGrayPalette());
            const Snapshot before = Take(image);
            ASSERT_TRUE(image.InvertColors());
            const Snapshot after = Take(image);
            EXPECT_EQ(after.palette, before.palette);
            const uint32_t top = (1u << bpp) - 1;
            for (long y = 0; y < 4; ++y) {
                for (long x = 0; x < 9; ++x) {
                    // Paint's box for 9 x 4 is {1, 3, 8, 0}: columns 1 to 7 and rows 0 to 2. The
                    // right and top edges are excluded, and a pixel must also have a nonzero
                    // selection byte.
                    const bool inverted = !withSelection ||
                                          (x >= 1 && x < 8 && y >= 0 && y < 3 && before.selection[size_t(y) * 9 + x]);
                    EXPECT_EQ(after.Pixel(x, y), inverted ? top - before.Pixel(x, y) : before.Pixel(x, y)) << x << "," << y;
                }
            }
        }
    }
}

TEST(Invert, SelectionChangesOnlySelectedPixelsInsideTheBox) {
    TestImage image(6, 5, 24);
    Paint(image, true, true);
    // Covers columns 1 to 4 and rows 1 to 3; the right edge 5 and the top edge 4 are excluded.
    image.info().SelectionBounds = RECT{1, 4, 5, 1};
    const Snapshot before = Take(image);
    ASSERT_TRUE(image.InvertColors());
    const Snapshot after = Take(image);
    for (long y = 0; y < 5; ++y) {
        for (long x = 0; x < 6; ++x) {
            // A pixel changes only inside the box and with a nonzero selection byte.
            const bool inverted = x >= 1 && x < 5 && y >= 1 && y < 4 && before.selection[size_t(y) * 6 + x];
            EXPECT_EQ(after.Pixel(x, y), inverted ? ~before.Pixel(x, y) & 0xFFFFFF : before.Pixel(x, y)) << x << "," << y;
        }
    }
    EXPECT_EQ(after.alpha, before.alpha);
}

// A box that reaches past the image on every side is walked only where the image is.
TEST(Invert, SelectionBoxPastTheImageIsCutToIt) {
    for (WORD bpp : {8, 24}) {
        SCOPED_TRACE(bpp);
        TestImage image(4, 3, bpp);
        Paint(image, false, true);
        // The 256-entry gray palette replaces Paint's colour palette, so at 8 bpp the indices are
        // inverted rather than the palette.
        if (bpp == 8) {
            for (DWORD i = 0; i < 256; ++i) image.SetPaletteEntry(BYTE(i), BYTE(i), BYTE(i), BYTE(i), 0);
        }
        // The box covers the whole 4 x 3 image several times over, so the selection bytes alone
        // decide which pixels change.
        image.info().SelectionBounds = RECT{-1000, 5000, 7000, -300};
        const Snapshot before = Take(image);
        ASSERT_TRUE(image.InvertColors());
        const Snapshot after = Take(image);
        for (size_t i = 0; i < before.pixels.size(); ++i) {
            const uint32_t all = bpp == 8 ? 0xFF : 0xFFFFFF;
            // At 8 bpp the index i becomes 255 - i, which is ~i masked to one byte.
            EXPECT_EQ(after.pixels[i], before.selection[i] ? ~before.pixels[i] & all : before.pixels[i]) << i;
        }
    }
}

}  // namespace
