/*
 * These tests check the gdi.h layer that draws into memory. They cover device contexts over
 * caller-owned pixels from CreateSurfaceDC, memory DCs with their selected bitmaps, and rejection
 * of wrong, stale or deleted handles. They also cover clip regions with SaveDC and RestoreDC, DIB
 * transfer at 1, 4, 8 and 24 bits with clipping and 32-bit extreme coordinates, nearest-pixel
 * stretching, and monochrome mask conversions. Canvas builds a pre-filled surface, and Dib builds
 * a bottom-up DIB. Each test reads results straight from the memory, so an expected value depends
 * on the byte layout and not only on GetPixel.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gdi.h"

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);

// Caller-owned pixels with a DC over them, as the image box and the printer page use it.
struct Canvas {
    std::vector<BYTE> pixels;
    LONG width, height, stride;
    int bpp;
    HDC dc;

    // Each row is padded past its pixel bytes by at least 4 bytes. For w = 5: at 32 bits, 20 + 7 =
    // 27 rounds down to 24; at 24 bits, 15 + 7 = 22 rounds down to 20. The last byte of each row
    // is therefore always padding.
    Canvas(LONG w, LONG h, int bits = 32, COLORREF fill = kWhite)
        : width(w), height(h), stride(((w * bits / 8) + 7) & ~3), bpp(bits) {
        // 0xEE marks bytes nothing has written. The fill below covers only the pixels, so padding
        // keeps this value.
        pixels.assign(size_t(stride * h), 0xEE);
        dc = CreateSurfaceDC(pixels.data(), w, h, stride, bits);
        HBRUSH brush = CreateSolidBrush(fill);
        RECT all{0, 0, w, h};
        FillRect(dc, &all, brush);
        DeleteObject(brush);
    }
    // The DC is deleted in the destructor body, which runs before the pixels member is destroyed,
    // so the DC never outlives its memory.
    ~Canvas() { DeleteDC(dc); }
    // Reads blue, green, red from the first three bytes of the pixel. This works at both 24 and 32
    // bits because the step is bpp / 8.
    COLORREF At(LONG x, LONG y) const {
        const BYTE* p = pixels.data() + y * stride + x * (bpp / 8);
        return RGB(p[2], p[1], p[0]);
    }
};

// A bottom-up DIB: header, palette and rows, as the image library hands them over.
struct Dib {
    std::vector<BYTE> block;
    std::vector<BYTE> bits;
    Dib(LONG w, LONG h, WORD bpp, std::vector<RGBQUAD> palette, std::vector<std::vector<BYTE>> rowsBottomUp) {
        // The header and palette sit in one block, in the layout a BITMAPINFO pointer expects: 40
        // header bytes, then 4 bytes per colour.
        block.assign(sizeof(BITMAPINFOHEADER) + 4 * palette.size(), 0);
        BITMAPINFOHEADER hdr{};
        hdr.biSize = 40;
        hdr.biWidth = w;
        hdr.biHeight = h;
        hdr.biPlanes = 1;
        hdr.biBitCount = bpp;
        hdr.biClrUsed = DWORD(palette.size());
        std::memcpy(block.data(), &hdr, sizeof hdr);
        if (!palette.empty()) std::memcpy(block.data() + 40, palette.data(), 4 * palette.size());
        // Rows are padded to 32 bits. For example, 3 pixels at 4 bits is 12 bits, which takes one
        // dword (4 bytes); at 24 bits it is 72 bits, which takes 3 dwords (12 bytes). A row given
        // shorter than the stride leaves the rest as zero.
        size_t stride = ((w * bpp + 31) >> 5) * 4;
        bits.assign(stride * h, 0);
        for (size_t r = 0; r < rowsBottomUp.size(); ++r)
            std::memcpy(bits.data() + r * stride, rowsBottomUp[r].data(), rowsBottomUp[r].size());
    }
    const BITMAPINFO* Info() const { return reinterpret_cast<const BITMAPINFO*>(block.data()); }
};

// RGBQUAD stores blue, green, red and a reserved byte, the reverse of the COLORREF accessors.
RGBQUAD Quad(COLORREF c) { return RGBQUAD{GetBValue(c), GetGValue(c), GetRValue(c), 0}; }

TEST(Gdi, SurfaceDcWritesTheCallersPixels) {
    for (int bpp : {24, 32}) {
        SCOPED_TRACE(bpp);
        Canvas canvas(5, 3, bpp, kWhite);
        HBRUSH red = CreateSolidBrush(kRed);
        RECT r{1, 1, 3, 2};
        // The rectangle's right and bottom edges are exclusive, so x = 3 and y = 2 stay white.
        EXPECT_EQ(FillRect(canvas.dc, &r, red), 1);
        EXPECT_EQ(canvas.At(1, 1), kRed);
        EXPECT_EQ(canvas.At(2, 1), kRed);
        EXPECT_EQ(canvas.At(3, 1), kWhite);
        EXPECT_EQ(canvas.At(1, 0), kWhite);
        EXPECT_EQ(GetPixel(canvas.dc, 2, 1), kRed);
        if (bpp == 32) {
            // Pixel (1,1) at 32 bits starts at stride + 4; its fourth byte is set to 0xFF.
            EXPECT_EQ(canvas.pixels[size_t(canvas.stride + 4 + 3)], 0xFF);
        }
        // Row padding is never written.
        EXPECT_EQ(canvas.pixels[size_t(canvas.stride - 1)], 0xEE);
        EXPECT_EQ(GetDeviceCaps(canvas.dc, HORZRES), 5);
        EXPECT_EQ(GetDeviceCaps(canvas.dc, VERTRES), 3);
        DeleteObject(red);
    }
    std::vector<BYTE> px(16);
    // Four pixels at 32 bits need 16 bytes, so a stride of 4 is refused. The next two show that 16
    // bits per pixel and null memory are refused as well.
    EXPECT_EQ(CreateSurfaceDC(px.data(), 4, 1, 4, 32), nullptr); // stride too small
    EXPECT_EQ(CreateSurfaceDC(px.data(), 4, 1, 16, 16), nullptr);
    EXPECT_EQ(CreateSurfaceDC(nullptr, 4, 1, 16, 32), nullptr);
}

TEST(Gdi, WrongOrStaleHandlesFail) {
    Canvas canvas(4, 4);
    HBITMAP bitmap = CreateCompatibleBitmap(canvas.dc, 2, 2);
    HBRUSH brush = CreateSolidBrush(kRed);
    HRGN region = CreateRectRgn(0, 0, 1, 1);
    // A bitmap handle cast to an HDC must be recognised as the wrong kind of object, not used as a
    // DC.
    HDC wrongDc = reinterpret_cast<HDC>(bitmap);
    RECT r{0, 0, 1, 1};
    RECT box;

    EXPECT_EQ(SaveDC(wrongDc), 0);
    EXPECT_EQ(SaveDC(nullptr), 0);
    EXPECT_EQ(GetClipBox(wrongDc, &box), RGN_ERROR);
    EXPECT_EQ(SetBkColor(wrongDc, kRed), CLR_INVALID);
    // A region passed where a brush is expected, and a brush passed where a region is expected,
    // are each refused.
    EXPECT_EQ(FillRect(canvas.dc, &r, reinterpret_cast<HBRUSH>(region)), 0);
    EXPECT_EQ(ExtSelectClipRgn(canvas.dc, reinterpret_cast<HRGN>(brush), RGN_AND), RGN_ERROR);
    EXPECT_EQ(SelectObject(canvas.dc, bitmap), nullptr); // a bitmap only goes into a memory DC
    EXPECT_FALSE(DeleteObject(canvas.dc));
    EXPECT_FALSE(DeleteDC(reinterpret_cast<HDC>(brush)));
    EXPECT_FALSE(BitBlt(canvas.dc, 0, 0, 1, 1, wrongDc, 0, 0, SRCCOPY));
    // A raster operation outside the supported set fails the blit instead of drawing anything.
    EXPECT_FALSE(BitBlt(canvas.dc, 0, 0, 1, 1, canvas.dc, 0, 0, 0x00F00021)); // unknown operation

    HDC memory = CreateCompatibleDC(canvas.dc);
    EXPECT_TRUE(DeleteDC(memory));
    // Once deleted, the memory DC's handle is stale: a second delete, SaveDC, SelectObject and
    // making a DC from it all fail.
    EXPECT_FALSE(DeleteDC(memory));
    EXPECT_EQ(SaveDC(memory), 0);
    EXPECT_EQ(SelectObject(memory, bitmap), nullptr);
    EXPECT_EQ(CreateCompatibleDC(memory), nullptr);

    EXPECT_TRUE(DeleteObject(brush));
    EXPECT_FALSE(DeleteObject(brush));
    EXPECT_EQ(FillRect(canvas.dc, &r, brush), 0);
    EXPECT_TRUE(DeleteObject(region));
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_FALSE(DeleteObject(bitmap));
    EXPECT_FALSE(DeleteObject(nullptr));
}

TEST(Gdi, BitmapBelongsToOneDcAndCannotBeDeletedWhileSelected) {
    Canvas canvas(4, 4);
    HDC a = CreateCompatibleDC(canvas.dc), b = CreateCompatibleDC(canvas.dc);
    HBITMAP bitmap = CreateCompatibleBitmap(canvas.dc, 3, 3);
    // The value returned is the memory DC's own default bitmap, which must be selected back before
    // the bitmap can be deleted.
    HGDIOBJ old = SelectObject(a, bitmap);
    ASSERT_NE(old, nullptr);
    // A bitmap already selected into DC a cannot also go into DC b.
    EXPECT_EQ(SelectObject(b, bitmap), nullptr);
    EXPECT_FALSE(DeleteObject(bitmap));
    EXPECT_EQ(SelectObject(a, old), bitmap);
    EXPECT_TRUE(DeleteObject(bitmap));
    // Deleting a DC frees its bitmap for deletion.
    HBITMAP other = CreateCompatibleBitmap(canvas.dc, 3, 3);
    SelectObject(b, other);
    // Deleting DC b releases other without any SelectObject call.
    DeleteDC(b);
    EXPECT_TRUE(DeleteObject(other));
    DeleteDC(a);
}

TEST(Gdi, ClipRegionsIntersectAndSaveDcRestoresThem) {
    Canvas canvas(10, 8);
    RECT box;
    EXPECT_EQ(GetClipBox(canvas.dc, &box), SIMPLEREGION);
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.right, 10);
    EXPECT_EQ(box.bottom, 8);

    int level = SaveDC(canvas.dc);
    EXPECT_EQ(level, 1);
    HRGN first = CreateRectRgn(2, 1, 8, 6), second = CreateRectRgn(5, 3, 20, 20);
    // The two regions are intersected with the current clip: (2,1,8,6) ∩ (5,3,20,20) = (5,3,8,6).
    EXPECT_EQ(ExtSelectClipRgn(canvas.dc, first, RGN_AND), SIMPLEREGION);
    EXPECT_EQ(ExtSelectClipRgn(canvas.dc, second, RGN_AND), SIMPLEREGION);
    DeleteObject(first);
    DeleteObject(second);
    GetClipBox(canvas.dc, &box);
    EXPECT_EQ(box.left, 5);
    EXPECT_EQ(box.top, 3);
    EXPECT_EQ(box.right, 8);
    EXPECT_EQ(box.bottom, 6);
    RECT outside{0, 0, 5, 3}, touching{7, 5, 9, 9};
    EXPECT_FALSE(RectVisible(canvas.dc, &outside));
    // (7,5) is inside the clip box, since its right edge is 8 and its bottom edge is 6, so a
    // rectangle reaching it is visible.
    EXPECT_TRUE(RectVisible(canvas.dc, &touching));

    HBRUSH red = CreateSolidBrush(kRed);
    RECT all{0, 0, 10, 8};
    FillRect(canvas.dc, &all, red);
    EXPECT_EQ(canvas.At(4, 4), kWhite);
    EXPECT_EQ(canvas.At(5, 3), kRed);
    EXPECT_EQ(canvas.At(7, 5), kRed);
    EXPECT_EQ(canvas.At(8, 5), kWhite);
    // A pixel outside the clip reads back as CLR_INVALID rather than its stored colour.
    EXPECT_EQ(GetPixel(canvas.dc, 0, 0), CLR_INVALID);

    SetBkColor(canvas.dc, kBlue);
    SetStretchBltMode(canvas.dc, COLORONCOLOR);
    // SaveDC returns the new nesting level, here 2, one above the earlier save.
    EXPECT_EQ(SaveDC(canvas.dc), 2);
    SetBkColor(canvas.dc, kGreen);
    // -1 restores the most recent save, which brings back blue.
    EXPECT_TRUE(RestoreDC(canvas.dc, -1));
    EXPECT_EQ(GetBkColor(canvas.dc), kBlue);
    // Restoring level 1 returns to the state before the first save: white background, BLACKONWHITE
    // stretch mode and the full surface as clip. Only the saves at or below that level are
    // consumed.
    EXPECT_TRUE(RestoreDC(canvas.dc, level));
    EXPECT_EQ(GetBkColor(canvas.dc), kWhite);
    EXPECT_EQ(GetStretchBltMode(canvas.dc), BLACKONWHITE);
    GetClipBox(canvas.dc, &box);
    EXPECT_EQ(box.right - box.left, 10);
    EXPECT_FALSE(RestoreDC(canvas.dc, 1)); // nothing saved any more

    // A clip that misses the surface leaves nothing visible.
    HRGN away = CreateRectRgn(20, 20, 30, 30);
    // The intersection is empty, so the call reports NULLREGION and the clip box becomes
    // zero-sized.
    EXPECT_EQ(ExtSelectClipRgn(canvas.dc, away, RGN_AND), NULLREGION);
    EXPECT_EQ(GetClipBox(canvas.dc, &box), NULLREGION);
    EXPECT_EQ(box.right - box.left, 0);
    // A null region removes the clip, and the whole surface is visible again.
    EXPECT_EQ(SelectClipRgn(canvas.dc, nullptr), SIMPLEREGION);
    DeleteObject(away);
    DeleteObject(red);
}

// Each depth's two rows (bottom-up) show the same picture: top row red, green, blue; bottom
// row white, black, red.
TEST(Gdi, SetDIBitsToDeviceReadsBottomUpDibsOfEveryDepth) {
    // Palette index 0 is white, 1 black, 2 red, 3 green and 4 blue.
    std::vector<RGBQUAD> pal = {Quad(kWhite), Quad(kBlack), Quad(kRed), Quad(kGreen), Quad(kBlue)};
    struct Case {
        const char* name;
        Dib dib;
    };
    // In the 24-bit rows each pixel is blue, green, red, so {0, 0, 255} is red. In the 4-bit rows
    // the high nibble comes first: {0x01, 0x20} gives indices 0, 1, 2.
    Case cases[] = {
        {"24 bits", Dib(3, 2, 24, {}, {{255, 255, 255, 0, 0, 0, 0, 0, 255}, {0, 0, 255, 0, 255, 0, 255, 0, 0}})},
        {"8 bits", Dib(3, 2, 8, pal, {{0, 1, 2}, {2, 3, 4}})},
        {"4 bits", Dib(3, 2, 4, pal, {{0x01, 0x20}, {0x23, 0x40}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas(5, 4, 32, kGreen);
        EXPECT_EQ(SetDIBitsToDevice(canvas.dc, 1, 1, 3, 2, 0, 0, 0, 2, c.dib.bits.data(), c.dib.Info(), DIB_RGB_COLORS), 2);
        EXPECT_EQ(canvas.At(1, 1), kRed);
        EXPECT_EQ(canvas.At(2, 1), kGreen);
        EXPECT_EQ(canvas.At(3, 1), kBlue);
        EXPECT_EQ(canvas.At(1, 2), kWhite);
        EXPECT_EQ(canvas.At(2, 2), kBlack);
        EXPECT_EQ(canvas.At(3, 2), kRed);
        // The surface outside the 3 × 2 destination keeps its green fill.
        EXPECT_EQ(canvas.At(0, 1), kGreen);
        EXPECT_EQ(canvas.At(4, 2), kGreen);
    }
    // 1 bit: most significant bit first.
    Dib mono(3, 1, 1, {Quad(kBlack), Quad(kWhite)}, {{0xA0}});
    Canvas canvas(3, 1, 24, kRed);
    SetDIBitsToDevice(canvas.dc, 0, 0, 3, 1, 0, 0, 0, 1, mono.bits.data(), mono.Info(), DIB_RGB_COLORS);
    EXPECT_EQ(canvas.At(0, 0), kWhite);
    EXPECT_EQ(canvas.At(1, 0), kBlack);
    EXPECT_EQ(canvas.At(2, 0), kWhite);
}

TEST(Gdi, SetDIBitsToDeviceClipsAtTheSurfaceAndTheClipRegion) {
    // Red holds 1 to 9, listed bottom-up, so on screen the picture reads 7 8 9 / 4 5 6 / 1 2 3.
    Dib dib(3, 3, 24, {}, {{0, 0, 1, 0, 0, 2, 0, 0, 3}, {0, 0, 4, 0, 0, 5, 0, 0, 6}, {0, 0, 7, 0, 0, 8, 0, 0, 9}});
    for (int bpp : {24, 32}) {
        SCOPED_TRACE(bpp);
        Canvas canvas(2, 2, bpp, kWhite);
        // Partly off the top-left corner: only the DIB's bottom-right 2 x 2 lands.
        SetDIBitsToDevice(canvas.dc, -1, -1, 3, 3, 0, 0, 0, 3, dib.bits.data(), dib.Info(), DIB_RGB_COLORS);
        // Drawn at (-1,-1), surface (0,0) gets picture (1,1) = 5, and surface (0,1) gets picture
        // (1,2) = 2.
        EXPECT_EQ(canvas.At(0, 0), RGB(5, 0, 0));
        EXPECT_EQ(canvas.At(1, 0), RGB(6, 0, 0));
        EXPECT_EQ(canvas.At(0, 1), RGB(2, 0, 0));
        EXPECT_EQ(canvas.At(1, 1), RGB(3, 0, 0));
    }
    Canvas canvas(3, 3, 32, kWhite);
    HRGN clip = CreateRectRgn(1, 1, 2, 2);
    SelectClipRgn(canvas.dc, clip);
    SetDIBitsToDevice(canvas.dc, 0, 0, 3, 3, 0, 0, 0, 3, dib.bits.data(), dib.Info(), DIB_RGB_COLORS);
    // Only pixel (1,1) is inside the clip, and it receives the picture's centre, 5.
    EXPECT_EQ(canvas.At(1, 1), RGB(5, 0, 0));
    EXPECT_EQ(canvas.At(0, 0), kWhite);
    EXPECT_EQ(canvas.At(2, 2), kWhite);
    DeleteObject(clip);
    // Only the scan lines handed over are drawn.
    Canvas partial(3, 3, 32, kWhite);
    std::vector<BYTE> upper(dib.bits.begin() + 12, dib.bits.end());
    EXPECT_EQ(SetDIBitsToDevice(partial.dc, 0, 0, 3, 3, 0, 0, 1, 2, upper.data(), dib.Info(), DIB_RGB_COLORS), 2);
    EXPECT_EQ(partial.At(0, 0), RGB(7, 0, 0));
    EXPECT_EQ(partial.At(0, 1), RGB(4, 0, 0));
    EXPECT_EQ(partial.At(0, 2), kWhite);
}

TEST(Gdi, StretchDIBitsSamplesTheNearestPixel) {
    // Read bottom-up, the picture's top row is 3 4 and its bottom row is 1 2. Each source pixel
    // should cover a 2 × 2 block of the destination.
    Dib dib(2, 2, 24, {}, {{0, 0, 1, 0, 0, 2}, {0, 0, 3, 0, 0, 4}});
    Canvas canvas(4, 4);
    SetStretchBltMode(canvas.dc, COLORONCOLOR);
    EXPECT_NE(StretchDIBits(canvas.dc, 0, 0, 4, 4, 0, 0, 2, 2, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY), 0);
    const COLORREF expected[4][4] = {
        {RGB(3, 0, 0), RGB(3, 0, 0), RGB(4, 0, 0), RGB(4, 0, 0)},
        {RGB(3, 0, 0), RGB(3, 0, 0), RGB(4, 0, 0), RGB(4, 0, 0)},
        {RGB(1, 0, 0), RGB(1, 0, 0), RGB(2, 0, 0), RGB(2, 0, 0)},
        {RGB(1, 0, 0), RGB(1, 0, 0), RGB(2, 0, 0), RGB(2, 0, 0)},
    };
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(canvas.At(x, y), expected[y][x]) << x << "," << y;
    // Shrinking to one pixel takes the pixel under the centre.
    Canvas one(1, 1);
    StretchDIBits(one.dc, 0, 0, 1, 1, 0, 0, 2, 2, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY);
    // The single destination pixel's centre maps to source position 1 in both axes. That is the
    // bottom-right pixel, red 2.
    EXPECT_EQ(one.At(0, 0), RGB(2, 0, 0));
    // A zero destination width and DIB_PAL_COLORS are each refused with 0.
    EXPECT_EQ(StretchDIBits(one.dc, 0, 0, 0, 1, 0, 0, 2, 2, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_EQ(StretchDIBits(one.dc, 0, 0, 1, 1, 0, 0, 2, 2, dib.bits.data(), dib.Info(), DIB_PAL_COLORS, SRCCOPY), 0);
}

// Positions and sizes at the ends of the 32-bit range draw only what lands on the surface.
TEST(Gdi, ExtremeCoordinatesStayOnTheSurface) {
    Dib dib(2, 2, 24, {}, {{0, 0, 1, 0, 0, 2}, {0, 0, 3, 0, 0, 4}});
    Canvas canvas(4, 4, 32, kWhite);
    const int lo = -2147483647 - 1, hi = 2147483647;
    const int mid = -(1 << 30);
    // Starting at INT_MIN with width INT_MAX, the destination ends at -1, so no pixel of the
    // surface is touched.
    EXPECT_NE(StretchDIBits(canvas.dc, lo, lo, hi, hi, 0, 0, 2, 2, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_EQ(canvas.At(0, 0), kWhite); // ends at -1
    // From -2^30, surface pixel 0 lies 2^30 into a span of about 2^31, just past its middle. That
    // selects source index 1 in both axes: bottom-right, red 2.
    EXPECT_NE(StretchDIBits(canvas.dc, mid, mid, hi, hi, 0, 0, 2, 2, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_EQ(canvas.At(0, 0), RGB(2, 0, 0)); // just past the middle: bottom row, right column
    // Pixel (3,3) is only 2 into a huge span, so it samples source index 0, the top-left pixel,
    // red 3.
    EXPECT_NE(StretchDIBits(canvas.dc, 1, 1, hi, hi, 0, 0, 2, 2, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_EQ(canvas.At(3, 3), RGB(3, 0, 0));
    // Nothing lands on the surface, yet both scan lines count as handled.
    EXPECT_EQ(SetDIBitsToDevice(canvas.dc, hi, hi, 2, 2, 0, 0, 0, 2, dib.bits.data(), dib.Info(), DIB_RGB_COLORS), 2);
    // A width of 0xFFFFFFFF does not fit the signed range and is refused with 0.
    EXPECT_EQ(SetDIBitsToDevice(canvas.dc, 0, 0, 0xFFFFFFFF, 2, 0, 0, 0, 2, dib.bits.data(), dib.Info(), DIB_RGB_COLORS), 0);
    // The source rectangle lies off the surface, so the call succeeds but leaves the pixel as it
    // was.
    EXPECT_TRUE(StretchBlt(canvas.dc, mid, mid, hi, hi, canvas.dc, hi - 1, lo, 1, 1, SRCCOPY)); // no source pixel
    EXPECT_EQ(canvas.At(0, 0), RGB(2, 0, 0));
    RECT huge{lo, lo, hi, hi};
    EXPECT_TRUE(RectVisible(canvas.dc, &huge));
}

// A blit from a surface onto itself reads what it copies from, not what it wrote; the
// caller's memory may end right after the last row's pixels, without that row's padding.
TEST(Gdi, BlitOntoItselfReadsNoMoreThanTheSurfaceHolds) {
    for (int bpp : {24, 32}) {
        SCOPED_TRACE(bpp);
        const LONG stride = 16, rowBytes = 3 * bpp / 8;
        // The memory ends right after the second row's 3 pixels, with no padding after them.
        std::vector<BYTE> pixels(size_t(stride + rowBytes), 0);
        HDC dc = CreateSurfaceDC(pixels.data(), 3, 2, stride, bpp);
        ASSERT_NE(dc, nullptr);
        // Offset stride + 2 is the red byte of pixel (0,1) at both 24 and 32 bits.
        pixels[size_t(stride + 2)] = 200; // bottom-left pixel: red 200
        // One source pixel is stretched over the whole surface, including the row it is read from.
        EXPECT_TRUE(StretchBlt(dc, 0, 0, 3, 2, dc, 0, 1, 1, 1, SRCCOPY));
        for (LONG y = 0; y < 2; ++y)
            for (LONG x = 0; x < 3; ++x) EXPECT_EQ(pixels[size_t(y * stride + x * bpp / 8 + 2)], 200) << x << "," << y;
        DeleteDC(dc);
    }
}

TEST(Gdi, DibSectionBitsAreBottomUp) {
    Canvas canvas(3, 2, 32, kWhite);
    BITMAPINFO info{};
    // A positive height of 2 makes the section bottom-up. Its rows are 24-bit, 3 pixels wide,
    // padded to 12 bytes.
    info.bmiHeader = BITMAPINFOHEADER{40, 3, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(canvas.dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(section, nullptr);
    ASSERT_NE(bits, nullptr);
    HDC memory = CreateCompatibleDC(canvas.dc);
    HGDIOBJ old = SelectObject(memory, section);
    // Reading the target back lands in the section's memory, the top row last.
    EXPECT_TRUE(BitBlt(memory, 0, 0, 3, 2, canvas.dc, 0, 0, SRCCOPY));
    BYTE* p = static_cast<BYTE*>(bits);
    // Byte 0 is the blue of the bottom-left pixel, copied from the white target.
    EXPECT_EQ(p[0], 255);
    p[0] = 10; // bottom-left pixel: blue 10, green 255, red 255
    // Row 1 in memory starts at byte 12 and is the top row on screen, so byte 12 + 2 is the red of
    // the top-left pixel.
    p[12 + 2] = 20; // top-left pixel: red 20
    EXPECT_TRUE(BitBlt(canvas.dc, 0, 0, 3, 2, memory, 0, 0, SRCCOPY));
    EXPECT_EQ(canvas.At(0, 1), RGB(255, 255, 10));
    EXPECT_EQ(canvas.At(0, 0), RGB(20, 255, 255));
    SelectObject(memory, old);
    DeleteObject(section);
    DeleteDC(memory);
    info.bmiHeader.biBitCount = 8;
    // An 8-bit section is refused, and the bits pointer is set to null instead of keeping the
    // earlier address.
    EXPECT_EQ(CreateDIBSection(canvas.dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
}

// The mask technique: a monochrome mask from the key colour, then invert, and, invert.
TEST(Gdi, MonochromeConversionsMakeAndApplyAMask) {
    Canvas target(3, 1, 32, kGreen);
    HDC imageDc = CreateCompatibleDC(target.dc), maskDc = CreateCompatibleDC(target.dc);
    HBITMAP image = CreateCompatibleBitmap(target.dc, 3, 1);
    HGDIOBJ oldImage = SelectObject(imageDc, image);
    Dib dib(3, 1, 24, {}, {{0, 0, 255, 255, 0, 0, 0, 0, 255}}); // red, blue, red
    StretchDIBits(imageDc, 0, 0, 3, 1, 0, 0, 3, 1, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY);
    HBITMAP mask = CreateBitmap(3, 1, 1, 1, nullptr);
    ASSERT_NE(mask, nullptr);
    HGDIOBJ oldMask = SelectObject(maskDc, mask);
    // The source's background colour picks the mask: red pixels become 1 (white) and the others 0
    // (black).
    SetBkColor(imageDc, kRed);
    EXPECT_TRUE(BitBlt(maskDc, 0, 0, 3, 1, imageDc, 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(maskDc, 0, 0), kWhite);
    EXPECT_EQ(GetPixel(maskDc, 1, 0), kBlack);
    EXPECT_EQ(GetPixel(maskDc, 2, 0), kWhite);

    // Monochrome onto colour goes through the target's text (0) and background (1) colours.
    Canvas expand(3, 1, 24, kWhite);
    SetTextColor(expand.dc, kBlue);
    SetBkColor(expand.dc, kGreen);
    BitBlt(expand.dc, 0, 0, 3, 1, maskDc, 0, 0, SRCCOPY);
    EXPECT_EQ(expand.At(0, 0), kGreen);
    EXPECT_EQ(expand.At(1, 0), kBlue);

    // The three blits XOR the image, AND the mask, then XOR the image again. Under white: green ^
    // red ^ red stays green. Under black: (green ^ blue) & 0 = 0, then ^ blue gives blue.
    StretchBlt(target.dc, 0, 0, 3, 1, imageDc, 0, 0, 3, 1, SRCINVERT);
    StretchBlt(target.dc, 0, 0, 3, 1, maskDc, 0, 0, 3, 1, SRCAND);
    StretchBlt(target.dc, 0, 0, 3, 1, imageDc, 0, 0, 3, 1, SRCINVERT);
    EXPECT_EQ(target.At(0, 0), kGreen);
    EXPECT_EQ(target.At(1, 0), kBlue);
    EXPECT_EQ(target.At(2, 0), kGreen);

    SelectObject(imageDc, oldImage);
    SelectObject(maskDc, oldMask);
    EXPECT_TRUE(DeleteObject(mask));
    EXPECT_TRUE(DeleteObject(image));
    DeleteDC(imageDc);
    DeleteDC(maskDc);
    // CreateBitmap takes only 1 bit per pixel and a width above zero.
    EXPECT_EQ(CreateBitmap(3, 1, 1, 8, nullptr), nullptr);
    EXPECT_EQ(CreateBitmap(0, 1, 1, 1, nullptr), nullptr);
}

TEST(Gdi, CreateBitmapTakesWordAlignedMonochromeRows) {
    // Each 2-pixel row takes a whole 16-bit word. 0x80 sets pixel 0 of the top row and 0x40 sets
    // pixel 1 of the next, and a set bit reads back white.
    const BYTE bits[] = {0x80, 0x00, 0x40, 0x00}; // two rows, 16-bit aligned
    HBITMAP mask = CreateBitmap(2, 2, 1, 1, bits);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, mask);
    EXPECT_EQ(GetPixel(dc, 0, 0), kWhite);
    EXPECT_EQ(GetPixel(dc, 1, 0), kBlack);
    EXPECT_EQ(GetPixel(dc, 0, 1), kBlack);
    EXPECT_EQ(GetPixel(dc, 1, 1), kWhite);
    // A memory DC still holding its monochrome bitmap makes monochrome bitmaps.
    SelectObject(dc, old);
    // After old is selected back, dc holds its default monochrome bitmap, so the compatible bitmap
    // it makes has 1 bit per pixel.
    HBITMAP compatible = CreateCompatibleBitmap(dc, 2, 2);
    HDC other = CreateCompatibleDC(nullptr);
    SelectObject(other, compatible);
    EXPECT_EQ(GetDeviceCaps(other, BITSPIXEL), 1);
    DeleteDC(other);
    DeleteObject(compatible);
    DeleteObject(mask);
    DeleteDC(dc);
}

TEST(Gdi, WindowDcAndSystemColours) {
    HDC screen = GetDC(nullptr);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);
    // The first release returns 1; releasing the same screen DC again returns 0.
    EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
    EXPECT_EQ(ReleaseDC(nullptr, screen), 0);
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), kWhite);
    EXPECT_EQ(GetSysColor(COLOR_WINDOWTEXT), kBlack);
}

} // namespace
