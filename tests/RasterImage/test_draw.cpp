/*
 * Tests for RasterImage::Draw and RasterImage::DrawStretchedWithMask. Each test draws into a
 * Canvas, a 32-bit pixel buffer the test owns with a surface DC over it, then reads the result
 * straight from the bytes. PaintCoded gives every source pixel a colour computed from its
 * position, so each canvas pixel can be traced back to the source pixel it came from. The cases
 * cover placement, scaling, the paint box, smoothing, transparency keys, alpha, extreme rectangles
 * and refused calls.
 */
#include <gtest/gtest.h>

#include <vector>

#include "RasterImage.h"
#include "gdi.h"

namespace {

// Every Canvas starts in this colour unless told otherwise, so any pixel a draw did not touch
// reads back as kWhite.
constexpr COLORREF kWhite = RGB(255, 255, 255);

// A 32-bit pixel surface owned by the test, with a DC over it: the target of every draw.
struct Canvas {
    // Four bytes per pixel, stored blue, green, red, then a fourth byte that At ignores; row y
    // starts at y * stride.
    std::vector<BYTE> pixels;
    LONG width, height, stride;
    HDC dc;
    // stride is 4 * w because rows have no padding; a width of 8 gives 32 bytes per row.
    Canvas(LONG w, LONG h, COLORREF fill = kWhite) : width(w), height(h), stride(4 * w) {
        // pixels is never resized after this, so the pointer handed to CreateSurfaceDC stays valid
        // for as long as dc exists.
        pixels.assign(size_t(stride * h), 0);
        dc = CreateSurfaceDC(pixels.data(), w, h, stride, 32);
        Fill(fill);
    }
    ~Canvas() { DeleteDC(dc); }
    // The brush is deleted right after FillRect, so repeated fills leave no GDI object behind.
    void Fill(COLORREF c) {
        HBRUSH brush = CreateSolidBrush(c);
        RECT all{0, 0, width, height};
        FillRect(dc, &all, brush);
        DeleteObject(brush);
    }
    // Rebuilds a COLORREF from the stored blue, green and red bytes. The fourth byte is left out,
    // so whatever a blend writes there does not affect comparisons.
    COLORREF At(LONG x, LONG y) const {
        const BYTE* p = pixels.data() + y * stride + 4 * x;
        return RGB(p[2], p[1], p[0]);
    }
    // Scans row by row and stops at the first pixel that differs.
    bool AllAre(COLORREF c) const {
        for (LONG y = 0; y < height; ++y)
            for (LONG x = 0; x < width; ++x)
                if (At(x, y) != c) return false;
        return true;
    }
};

// Reaches the record for settings that have no setter (Enabled, MaxAlpha, PaletteAlphaEnabled).
struct Image : RasterImage {
    Image(DWORD w, DWORD h, DWORD bpp) : RasterImage(w, h, bpp, IMAGE_TYPE_PNG) {}
    // Returns the protected Info by reference, so a test can change it before calling Draw.
    ImageInfo& Record() { return Info; }
};

// Pixel (x, y) of the picture as seen (y = 0 the top row) gets red 10x + y + 1, green 100, blue 7.
COLORREF CodedColour(LONG x, LONG y) { return RGB(BYTE(10 * x + y + 1), 100, 7); }
// Seen row y is written to bitmap row h - 1 - y because SetPixelColor counts rows from the bottom.
// For a 3x2 image, the top row as seen goes to row 1. Red stays below 256 for the small sizes used
// here: 4x3 tops out at 10*3 + 2 + 1 = 33.
void PaintCoded(RasterImage& img) {
    LONG h = LONG(img.GetHeight());
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < LONG(img.GetWidth()); ++x) img.SetPixelColor(x, h - 1 - y, CodedColour(x, y));
}

TEST(Draw, NaturalSizeOpaqueImageLandsAtItsCorner) {
    Image img(4, 3, 24);
    PaintCoded(img);
    Canvas canvas(8, 6);
    // Width and height of -1 ask for the natural size, so the 4x3 image covers x 2..5 and y 1..3.
    // A return of 1 means success.
    EXPECT_EQ(img.Draw(canvas.dc, 2, 1, -1, -1, nullptr, false), 1);
    for (LONG y = 0; y < 6; ++y)
        for (LONG x = 0; x < 8; ++x) {
            bool inside = x >= 2 && x < 6 && y >= 1 && y < 4;
            EXPECT_EQ(canvas.At(x, y), inside ? CodedColour(x - 2, y - 1) : kWhite) << x << "," << y;
        }
    // An image larger than the target is cut at every edge.
    Canvas small(2, 1);
    // Drawn at (-1, -1), the canvas origin shows source pixel (1, 1) and its neighbour shows (2,
    // 1); everything else falls outside the 2x1 canvas.
    EXPECT_EQ(img.Draw(small.dc, -1, -1, -1, -1, nullptr, false), 1);
    EXPECT_EQ(small.At(0, 0), CodedColour(1, 1));
    EXPECT_EQ(small.At(1, 0), CodedColour(2, 1));
}

TEST(Draw, TwiceTheSizeRepeatsEachPixelTwoByTwo) {
    // 24 bits exercises the true-colour path and 8 bits the palette path; both must give the same
    // picture.
    for (DWORD bpp : {24u, 8u}) {
        SCOPED_TRACE(bpp);
        Image img(3, 2, bpp);
        if (bpp == 8) {
            for (LONG y = 0; y < 2; ++y)
                for (LONG x = 0; x < 3; ++x) {
                    // Indices are stored at bitmap row y, which is seen row 1 - y, so entry 3y + x
                    // gets the colour PaintCoded would give that seen pixel.
                    COLORREF c = CodedColour(x, 1 - y);
                    img.SetPaletteEntry(BYTE(3 * y + x), GetRValue(c), GetGValue(c), GetBValue(c), 0);
                    img.SetPixelIndex(x, y, BYTE(3 * y + x));
                }
        } else {
            PaintCoded(img);
        }
        Canvas canvas(6, 4);
        // 3x2 stretched to 6x4 doubles both axes, so canvas (x, y) shows source (x / 2, y / 2);
        // for example (5, 3) shows (2, 1).
        EXPECT_EQ(img.Draw(canvas.dc, 0, 0, 6, 4, nullptr, false), 1);
        for (LONG y = 0; y < 4; ++y)
            for (LONG x = 0; x < 6; ++x) EXPECT_EQ(canvas.At(x, y), CodedColour(x / 2, y / 2)) << x << "," << y;
    }
}

TEST(Draw, ScaledDrawWorksOnlyOnThePaintBox) {
    Image img(3, 2, 24);
    PaintCoded(img);
    Canvas canvas(6, 4);
    RECT clip{2, 1, 4, 3};
    // The rectangle is the paint box: only x 2..3 and y 1..2 may change, and those pixels still
    // show the image as scaled to the full 6x4.
    EXPECT_EQ(img.Draw(canvas.dc, 0, 0, 6, 4, &clip, false), 1);
    for (LONG y = 0; y < 4; ++y)
        for (LONG x = 0; x < 6; ++x) {
            bool inside = x >= 2 && x < 4 && y >= 1 && y < 3;
            EXPECT_EQ(canvas.At(x, y), inside ? CodedColour(x / 2, y / 2) : kWhite) << x << "," << y;
        }
    // The clip rectangle was undone.
    RECT box;
    // After Draw, the DC's clip box covers the whole 6x4 canvas again, so the paint box was
    // removed and did not stay as a clip.
    GetClipBox(canvas.dc, &box);
    EXPECT_EQ(box.right - box.left, 6);
    EXPECT_EQ(box.bottom - box.top, 4);
}

TEST(Draw, SmoothingKeepsFlatColoursAndAveragesWhenShrinking) {
    Image flat(8, 8, 24);
    flat.FillPixels(90);
    // The three sizes enlarge both axes, shrink both axes, and enlarge one axis while shrinking
    // the other.
    for (auto size : {std::pair<LONG, LONG>{16, 16}, {3, 3}, {16, 3}}) {
        Canvas canvas(16, 16);
        // The last argument true turns smoothing on.
        EXPECT_EQ(flat.Draw(canvas.dc, 0, 0, size.first, size.second, nullptr, true), 1);
        for (LONG y = 0; y < size.second; ++y)
            for (LONG x = 0; x < size.first; ++x) {
                // Area sums may fall a hair short of the area; truncation then gives one less.
                ASSERT_NEAR(GetRValue(canvas.At(x, y)), 90, 1) << x << "," << y;
                // Only red and blue are checked; the loop covers just the drawn area, not the rest
                // of the canvas.
                ASSERT_NEAR(GetBValue(canvas.At(x, y)), 90, 1) << x << "," << y;
            }
    }
    // A one-pixel checkerboard shrunk four times averages to grey; without smoothing it
    // stays black or white.
    Image checker(16, 16, 24);
    for (LONG y = 0; y < 16; ++y)
        for (LONG x = 0; x < 16; ++x) checker.SetPixelColor(x, y, (x + y) % 2 ? kWhite : RGB(0, 0, 0));
    Canvas smooth(4, 4), plain(4, 4);
    checker.Draw(smooth.dc, 0, 0, 4, 4, nullptr, true);
    checker.Draw(plain.dc, 0, 0, 4, 4, nullptr, false);
    // Each output pixel averages a 4x4 block holding 8 black and 8 white pixels, which gives about
    // 127; 4 is the tolerance.
    EXPECT_NEAR(GetRValue(smooth.At(2, 2)), 127, 4);
    // Without smoothing, each output pixel takes one source pixel, so it is pure black or pure
    // white.
    EXPECT_TRUE(GetRValue(plain.At(2, 2)) == 0 || GetRValue(plain.At(2, 2)) == 255);
}

TEST(Draw, TransparentIndexLeavesTheBackground) {
    Image img(4, 2, 8);
    img.SetPaletteEntry(5, 255, 255, 255, 0); // entry 5 equal to the window colour or not, it makes no difference
    img.SetPaletteEntry(1, 0, 0, 200, 0);
    for (LONG x = 0; x < 4; ++x) {
        // Row 0 holds indices 1, 5, 1, 5 and row 1 holds 5, 5, 5, 2.
        img.SetPixelIndex(x, 0, x % 2 ? 5 : 1);
        img.SetPixelIndex(x, 1, x == 3 ? 2 : 5);
    }
    img.SetTransparentIndex(5);
    // Entry 5 is tried as white and as black. Both differ from the canvas colour RGB(1, 2, 3), so
    // a kept background can be told apart from a drawn key colour.
    for (COLORREF entry5 : {RGB(255, 255, 255), RGB(0, 0, 0)}) {
        img.SetPaletteEntry(5, GetRValue(entry5), GetGValue(entry5), GetBValue(entry5), 0);
        // Entry 2 has the key's colour but is not the key: its pixel shows.
        img.SetPaletteEntry(2, GetRValue(entry5), GetGValue(entry5), GetBValue(entry5), 0);
        Canvas canvas(4, 2, RGB(1, 2, 3));
        EXPECT_EQ(img.Draw(canvas.dc, 0, 0, -1, -1, nullptr, false), 1);
        for (LONG x = 0; x < 4; ++x) {
            // Seen row 0 is bitmap row 1, where only x = 3 (index 2) shows. Seen row 1 is bitmap
            // row 0, where the odd columns hold the key.
            EXPECT_EQ(canvas.At(x, 0), x == 3 ? entry5 : RGB(1, 2, 3));
            EXPECT_EQ(canvas.At(x, 1), x % 2 ? RGB(1, 2, 3) : RGB(0, 0, 200));
        }
        // Scaled, the key still goes by index.
        Canvas big(8, 4, RGB(1, 2, 3));
        img.Draw(big.dc, 0, 0, 8, 4, nullptr, false);
        // At 2x, (0, 3) comes from source (0, 0) with index 1; (2, 3) from (1, 0), a key; (0, 0)
        // from (0, 1), a key; and (7, 0) from (3, 1) with index 2.
        EXPECT_EQ(big.At(0, 3), RGB(0, 0, 200));
        EXPECT_EQ(big.At(2, 3), RGB(1, 2, 3));
        EXPECT_EQ(big.At(0, 0), RGB(1, 2, 3));
        EXPECT_EQ(big.At(7, 0), entry5);
    }
}

TEST(Draw, TransparentColourOfATrueColourImage) {
    Image img(2, 1, 24);
    img.SetPixelColor(0, 0, RGB(10, 20, 30));
    img.SetPixelColor(1, 0, RGB(40, 50, 60));
    // RGBQUAD lists blue, green, red, so {30, 20, 10} is the colour of pixel 0.
    img.SetTransparentColor(RGBQUAD{30, 20, 10, 0});
    img.SetTransparentIndex(0);
    Canvas canvas(2, 1, RGB(9, 9, 9));
    img.Draw(canvas.dc, 0, 0, -1, -1, nullptr, false);
    // With both the key colour and index 0 set, pixel 0 leaves the background and pixel 1 is
    // drawn.
    EXPECT_EQ(canvas.At(0, 0), RGB(9, 9, 9));
    EXPECT_EQ(canvas.At(1, 0), RGB(40, 50, 60));
}

TEST(Draw, AlphaBlendsOverTheTarget) {
    struct Case {
        const char* name;
        BYTE alpha;
        BYTE maxAlpha;
        COLORREF expected;
    };
    // Green and blue show how much white survives the blend. With MaxAlpha 127, full per-pixel
    // alpha gives the same result as alpha 127, and MaxAlpha 0 hides the image entirely.
    const Case cases[] = {
        {"half over white", 128, 255, RGB(254, 126, 126)},
        {"opaque", 255, 255, RGB(255, 0, 0)},
        {"transparent", 0, 255, kWhite},
        {"MaxAlpha 0", 255, 0, kWhite},
        {"MaxAlpha 127 halves", 255, 127, RGB(254, 127, 127)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image img(2, 2, 24);
        for (LONG y = 0; y < 2; ++y)
            for (LONG x = 0; x < 2; ++x) img.SetPixelColor(x, y, RGB(255, 0, 0));
        // The alpha channel is created before SetAlpha writes into it.
        img.CreateAlpha();
        for (LONG y = 0; y < 2; ++y)
            for (LONG x = 0; x < 2; ++x) img.SetAlpha(x, y, c.alpha);
        // MaxAlpha has no setter, so it is set through the record.
        img.Record().MaxAlpha = c.maxAlpha;
        Canvas canvas(2, 2);
        EXPECT_EQ(img.Draw(canvas.dc, 0, 0, -1, -1, nullptr, false), 1);
        EXPECT_TRUE(canvas.AllAre(c.expected)) << std::hex << canvas.At(0, 0);
        // Scaled and smoothed, a flat image blends the same.
        Canvas big(4, 4);
        // A flat image is used so that smoothing's averaging cannot change any colour, and the
        // blend must match the unscaled result.
        EXPECT_EQ(img.Draw(big.dc, 0, 0, 4, 4, nullptr, true), 1);
        EXPECT_TRUE(big.AllAre(c.expected)) << std::hex << big.At(0, 0);
    }
}

TEST(Draw, PaletteAlphaWeighsEachEntry) {
    Image img(2, 1, 8);
    // The last argument is the entry's alpha: blue at half alpha for entry 0 and fully opaque for
    // entry 1.
    img.SetPaletteEntry(0, 0, 0, 255, 128);
    img.SetPaletteEntry(1, 0, 0, 255, 255);
    img.SetPixelIndex(0, 0, 0);
    img.SetPixelIndex(1, 0, 1);
    img.Record().PaletteAlphaEnabled = true;
    Canvas canvas(2, 1);
    img.Draw(canvas.dc, 0, 0, -1, -1, nullptr, false);
    // Half-alpha blue over white gives the same numbers as the true-colour half blend: 126, 126
    // and 254.
    EXPECT_EQ(canvas.At(0, 0), RGB(126, 126, 254));
    EXPECT_EQ(canvas.At(1, 0), RGB(0, 0, 255));

    // Smoothed, the colour is sampled but the entry of the source pixel still weighs it: the
    // sample's fourth byte is no palette alpha, and taking it would hide the whole image.
    Canvas big(4, 2);
    EXPECT_EQ(img.Draw(big.dc, 0, 0, 4, 2, nullptr, true), 1);
    for (LONG y = 0; y < 2; ++y)
        for (LONG x = 0; x < 4; ++x) EXPECT_EQ(big.At(x, y), x < 2 ? RGB(126, 126, 254) : RGB(0, 0, 255)) << x << "," << y;
    Image wide(4, 2, 8);
    wide.SetPaletteEntry(0, 0, 0, 255, 128);
    wide.SetPaletteEntry(1, 0, 0, 255, 255);
    for (LONG y = 0; y < 2; ++y)
        for (LONG x = 0; x < 4; ++x) wide.SetPixelIndex(x, y, x < 2 ? 0 : 1);
    wide.Record().PaletteAlphaEnabled = true;
    Canvas shrunk(2, 1);
    // Each output pixel averages a 2x2 block of a single index, so the weights match the unscaled
    // draw.
    EXPECT_EQ(wide.Draw(shrunk.dc, 0, 0, 2, 1, nullptr, true), 1); // area averaging
    EXPECT_EQ(shrunk.At(0, 0), RGB(126, 126, 254));
    EXPECT_EQ(shrunk.At(1, 0), RGB(0, 0, 255));
}

TEST(Draw, PaintBoxOutsideTheClipBoxDrawsNothing) {
    Image img(3, 3, 24);
    PaintCoded(img);
    img.CreateAlpha(); // the blend path too
    Canvas canvas(10, 10);
    RECT clip{0, 0, 2, 2};
    // These three calls are each fully invisible: a paint box at (0, 0)-(2, 2) with the image at
    // (5, 5), a scaled image starting at (20, 20), and an image at x = -9 that ends at -6. Each
    // still returns 1.
    EXPECT_EQ(img.Draw(canvas.dc, 5, 5, -1, -1, &clip, false), 1);
    EXPECT_EQ(img.Draw(canvas.dc, 20, 20, 6, 6, nullptr, true), 1);
    EXPECT_EQ(img.Draw(canvas.dc, -9, 0, -1, -1, nullptr, false), 1);
    EXPECT_TRUE(canvas.AllAre(kWhite));
}

TEST(Draw, ExtremeRectanglesAreClippedNotOverflowed) {
    Image img(2, 2, 24);
    PaintCoded(img);
    // The smallest and largest 32-bit LONG values.
    const LONG lo = -2147483647 - 1, hi = 2147483647;
    for (bool smooth : {false, true}) {
        Canvas canvas(3, 3);
        // lo + hi = -1, so the rectangle ends just left of and above the canvas.
        EXPECT_EQ(img.Draw(canvas.dc, lo, lo, hi, hi, nullptr, smooth), 1); // ends at -1
        EXPECT_TRUE(canvas.AllAre(kWhite));
        // -2^30 + hi is 1073741823, which still fits in a LONG; the stretched image covers the
        // canvas, so (1, 1) changes.
        EXPECT_EQ(img.Draw(canvas.dc, -(1 << 30), -(1 << 30), hi, hi, nullptr, smooth), 1);
        EXPECT_NE(canvas.At(1, 1), kWhite);
        EXPECT_EQ(img.Draw(canvas.dc, hi, hi, hi, hi, nullptr, smooth), 1);
        // 1 + hi does not fit in 32 bits, yet canvas (2, 2) must show source pixel (0, 0), the
        // picture's top-left corner, stretched over it.
        EXPECT_EQ(img.DrawStretchedWithMask(canvas.dc, 1, 1, hi, hi), 1);
        EXPECT_EQ(canvas.At(2, 2), CodedColour(0, 0));
    }
}

TEST(Draw, Refusals) {
    Image img(2, 2, 24);
    PaintCoded(img);
    Canvas canvas(4, 4);
    // Built from a type alone, this image has no pixels to draw.
    RasterImage empty(IMAGE_TYPE_PNG);
    // The handle is deleted at once, so it names no live DC.
    HDC stale = CreateCompatibleDC(nullptr);
    DeleteDC(stale);
    // A width or height of 0 is refused with 0, unlike -1, which means natural size.
    EXPECT_EQ(img.Draw(canvas.dc, 0, 0, 0, 2, nullptr, false), 0);
    EXPECT_EQ(img.Draw(canvas.dc, 0, 0, 2, 0, nullptr, false), 0);
    EXPECT_EQ(img.Draw(nullptr, 0, 0, 2, 2, nullptr, false), 0);
    EXPECT_EQ(img.Draw(stale, 0, 0, 2, 2, nullptr, false), 0);
    EXPECT_EQ(empty.Draw(canvas.dc, 0, 0, -1, -1, nullptr, false), 0);
    EXPECT_EQ(img.DrawStretchedWithMask(canvas.dc, 0, 0, 0, 2), 0);
    EXPECT_EQ(img.DrawStretchedWithMask(nullptr, 0, 0, 2, 2), 0);
    EXPECT_EQ(img.DrawStretchedWithMask(stale, 0, 0, 2, 2), 0);
    EXPECT_EQ(empty.DrawStretchedWithMask(canvas.dc, 0, 0, 2, 2), 0);
    // Enabled has no setter. Clearing it makes both draw methods refuse.
    img.Record().Enabled = false;
    EXPECT_EQ(img.Draw(canvas.dc, 0, 0, -1, -1, nullptr, false), 0);
    EXPECT_EQ(img.DrawStretchedWithMask(canvas.dc, 0, 0, -1, -1), 0);
    EXPECT_TRUE(canvas.AllAre(kWhite));
    // SaveDC returns the new save level, so 1 shows that no refused call left a saved state on the
    // stack.
    EXPECT_EQ(SaveDC(canvas.dc), 1); // nothing was left saved
}

TEST(DrawStretchedWithMask, OpaqueImageStretchesToTheNearestPixel) {
    Image img(3, 2, 24);
    PaintCoded(img);
    img.CreateAlpha(); // plays no part here
    Canvas canvas(8, 6);
    // 3x2 at (1, 1) with size 6x4: each source pixel becomes a 2x2 block, with no smoothing
    // between blocks.
    EXPECT_EQ(img.DrawStretchedWithMask(canvas.dc, 1, 1, 6, 4), 1);
    for (LONG y = 0; y < 6; ++y)
        for (LONG x = 0; x < 8; ++x) {
            bool inside = x >= 1 && x < 7 && y >= 1 && y < 5;
            EXPECT_EQ(canvas.At(x, y), inside ? CodedColour((x - 1) / 2, (y - 1) / 2) : kWhite) << x << "," << y;
        }
    // The Canvas never sets a stretch mode and BLACKONWHITE is GDI's default, so this checks that
    // the mode is back where it was before the call.
    EXPECT_EQ(GetStretchBltMode(canvas.dc), BLACKONWHITE); // restored
}

TEST(DrawStretchedWithMask, KeyColourShowsTheTargetAlsoWhenStretched) {
    Image palette(2, 2, 8);
    palette.SetPaletteEntry(0, 0, 0, 0, 0);
    palette.SetPaletteEntry(1, 250, 0, 0, 0);
    palette.SetPixelIndex(0, 0, 1);
    palette.SetPixelIndex(1, 0, 0);
    palette.SetPixelIndex(0, 1, 0);
    palette.SetPixelIndex(1, 1, 1);
    // Entry 0 is black and is the key, matching the true-colour image's black key colour below.
    palette.SetTransparentIndex(0);
    Image truecolour(2, 2, 24);
    truecolour.SetPixelColor(0, 0, RGB(250, 0, 0));
    truecolour.SetPixelColor(1, 0, RGB(0, 0, 0));
    truecolour.SetPixelColor(0, 1, RGB(0, 0, 0));
    truecolour.SetPixelColor(1, 1, RGB(250, 0, 0));
    truecolour.SetTransparentColor(RGBQUAD{0, 0, 0, 0});
    truecolour.SetTransparentIndex(0);
    // The palette image and the true-colour image hold the same picture, so one set of
    // expectations serves both.
    for (Image* img : {&palette, &truecolour}) {
        Canvas canvas(6, 6, RGB(0, 90, 0));
        EXPECT_EQ(img->DrawStretchedWithMask(canvas.dc, 1, 1, 4, 4), 1);
        for (LONG y = 0; y < 6; ++y)
            for (LONG x = 0; x < 6; ++x) {
                bool inside = x >= 1 && x < 5 && y >= 1 && y < 5;
                // The picture's top row is bitmap row 1: key, then red; bottom row: red, key.
                bool red = inside && ((x - 1) / 2 != (y - 1) / 2);
                EXPECT_EQ(canvas.At(x, y), red ? RGB(250, 0, 0) : RGB(0, 90, 0)) << x << "," << y;
            }
    }
    // Not visible: nothing drawn, still 1.
    Canvas canvas(4, 4);
    // A box at (10, 10) lies outside the 4x4 canvas: nothing is drawn and the call still returns
    // 1.
    EXPECT_EQ(palette.DrawStretchedWithMask(canvas.dc, 10, 10, 4, 4), 1);
    EXPECT_TRUE(canvas.AllAre(kWhite));
}

} // namespace
