// Palette and pixel access, the alpha channel, the selection mask and the row iterator.
#include <gtest/gtest.h>

#include <vector>

#include "RasterIterator.h"
#include "png_fixtures.h"

using fixtures::TestImage;

namespace {

// Each depth keeps every pixel's value apart from its neighbours'.
TEST(Pixels, IndexesRoundTripAtEveryDepth) {
    for (DWORD bpp : {1u, 4u, 8u}) {
        SCOPED_TRACE(bpp);
        TestImage image(19, 3, bpp);
        // Only the low bpp bits survive. At 4 bits, x = 7 and y = 1 give 36, which reads back as
        // 36 & 15 = 4. At 8 bits the mask is 255.
        const BYTE mask = BYTE((1u << bpp) - 1);
        for (long y = 0; y < 3; ++y)
            for (long x = 0; x < 19; ++x) image.SetPixelIndex(x, y, BYTE(x * 5 + y));
        for (long y = 0; y < 3; ++y)
            for (long x = 0; x < 19; ++x) ASSERT_EQ(image.GetPixelIndex(x, y), BYTE((x * 5 + y) & mask)) << x;
    }
}

TEST(Pixels, BitAndNibbleLayout) {
    TestImage mono(16, 1, 1);
    mono.SetPixelIndex(9, 0, 1);
    // At 1 bit the leftmost pixel sits in the high bit, so pixel 9 is byte 1, bit 6, which is
    // 0x40.
    EXPECT_EQ(mono.GetPixelData(0)[1], 0x40);
    mono.GetPixelData(0)[1] = 0xFF;
    mono.SetPixelIndex(9, 0, 0);
    // Clearing pixel 9 of 0xFF leaves 0xBF.
    EXPECT_EQ(mono.GetPixelData(0)[1], 0xBF);

    TestImage nibbles(4, 1, 4);
    nibbles.SetPixelIndex(0, 0, 0x3);
    nibbles.SetPixelIndex(1, 0, 0x1F);
    // Pixel 0 is the high nibble, and 0x1F keeps only its low nibble F, so the byte becomes 0x3F.
    EXPECT_EQ(nibbles.GetPixelData(0)[0], 0x3F);

    TestImage rgb(2, 2, 24);
    rgb.SetPixelColor(1, 1, RGB(10, 20, 30));
    // 24-bit pixels are stored blue, green, red, and pixel 1 starts at byte 3.
    const BYTE* p = rgb.GetPixelData(1) + 3;
    EXPECT_EQ(p[0], 30);
    EXPECT_EQ(p[1], 20);
    EXPECT_EQ(p[2], 10);
    EXPECT_EQ(rgb.GetPixelPointerUnchecked(1, 1), p);
    // The unchecked pointer is null at depths below 8.
    EXPECT_EQ(nibbles.GetPixelPointerUnchecked(0, 0), nullptr);
}

TEST(Pixels, OutsideTheImage) {
    TestImage image(4, 4, 8);
    image.SetPixelIndex(0, 0, 9);
    image.SetPixelIndex(4, 0, 1);  // outside: nothing
    image.SetPixelIndex(-1, 2, 1);
    // With no transparent index, an outside read gives 9, the value at (0, 0). Once an index is
    // set, outside reads return that index instead.
    EXPECT_EQ(image.GetPixelIndex(-1, 0), 9);
    image.SetTransparentIndex(5);
    EXPECT_EQ(image.GetPixelIndex(-1, 0), 5);
    EXPECT_EQ(image.GetPixelIndex(0, 4), 5);

    TestImage empty;
    // An image with no bitmap reads 0, and its writes do nothing.
    EXPECT_EQ(empty.GetPixelIndex(0, 0), 0);
    empty.SetPixelIndex(0, 0, 1);
    empty.SetPixelColor(0, 0, RGBQUAD{1, 2, 3, 4}, true);

    TestImage rgb(3, 3, 24);
    rgb.SetPixelColor(0, 0, RGBQUAD{1, 2, 3, 0}, false);
    rgb.CreateAlpha();
    rgb.SetAlpha(0, 0, 44);
    // Outside the image, the colour and alpha read are those of (0, 0): blue 1, red 3, alpha 44.
    const RGBQUAD outside = rgb.GetPixelColor(5, 5, false);
    EXPECT_EQ(outside.rgbBlue, 1);
    EXPECT_EQ(outside.rgbRed, 3);
    EXPECT_EQ(outside.rgbReserved, 44);
    rgb.SetTransparentIndex(0);
    rgb.SetTransparentColor(RGBQUAD{7, 7, 7, 0});
    // Once a transparent colour is set, an outside read returns it.
    EXPECT_EQ(rgb.GetPixelColor(-1, 0, true).rgbRed, 7);
}

TEST(Pixels, ColourThroughPaletteAndAlpha) {
    TestImage image(3, 1, 8);
    image.SetPaletteEntry(0, 0, 0, 0, 0);
    image.SetPaletteEntry(1, 200, 10, 10, 0);
    image.SetPaletteEntry(2, 10, 10, 200, 0);
    image.CreateAlpha();
    // On an 8-bit image the nearest palette entry is stored: blue 190 is closest to entry 2's blue
    // 200. With true, the reserved byte goes into the alpha channel.
    image.SetPixelColor(1, 0, RGBQUAD{190, 20, 20, 66}, true);  // blue-ish
    EXPECT_EQ(image.GetPixelIndex(1, 0), 2);
    EXPECT_EQ(image.GetAlpha(1, 0), 66);
    const RGBQUAD c = image.GetPixelColor(1, 0, true);
    EXPECT_EQ(c.rgbBlue, 200);
    EXPECT_EQ(c.rgbReserved, 66);
    // With false, the reserved byte reads 0 rather than the alpha.
    EXPECT_EQ(image.GetPixelColor(1, 0, false).rgbReserved, 0);
    image.SetPixelColor(1, 0, RGB(1, 2, 3));  // a COLORREF never touches alpha
    EXPECT_EQ(image.GetAlpha(1, 0), 66);
}

TEST(Palette, EntriesFromEachForm) {
    TestImage image(2, 2, 4);
    BYTE red[20], green[20];
    for (int i = 0; i < 20; ++i) {
        red[i] = BYTE(i);
        green[i] = BYTE(100 + i);
    }
    image.SetPaletteEntries(20, red, green, nullptr);  // blue falls back to green
    EXPECT_EQ(image.GetPaletteEntry(15).rgbRed, 15);
    EXPECT_EQ(image.GetPaletteEntry(15).rgbBlue, 115);
    EXPECT_EQ(image.GetPaletteEntry(16).rgbRed, 0);  // beyond the palette

    rgb_color triples[2] = {{1, 2, 3}, {4, 5, 6}};
    image.SetPaletteEntries(triples, 2);
    EXPECT_EQ(image.GetPaletteEntry(1).rgbRed, 4);
    EXPECT_EQ(image.GetPaletteEntry(1).rgbBlue, 6);

    std::vector<RGBQUAD> quads(300, RGBQUAD{9, 9, 9, 9});
    image.SetPaletteEntries(quads.data(), 300);  // copies 16 entries, never more
    EXPECT_EQ(image.GetPaletteEntry(15).rgbReserved, 9);
    // 16 entries of 4 bytes each.
    EXPECT_EQ(image.GetPaletteBytes(), 64u);
}

TEST(Palette, GrayRampsAndImportantColours) {
    TestImage sixteen(2, 2, 4);
    sixteen.MakeGrayPalette();
    // A 4-bit grey ramp steps by 17, so entry 15 is 255.
    for (BYTE i = 0; i < 16; ++i) ASSERT_EQ(sixteen.GetPaletteEntry(i).rgbGreen, 17 * i);
    TestImage two(2, 2, 1);
    two.MakeGrayPalette();
    EXPECT_EQ(two.GetPaletteEntry(1).rgbRed, 255);
    // The two-entry black and white palette is not reported as grey, while the 256-entry ramp is.
    EXPECT_FALSE(two.HasGrayPalette());
    TestImage identity(2, 2, 8);
    identity.MakeGrayPalette();
    EXPECT_TRUE(identity.HasGrayPalette());
    EXPECT_FALSE(TestImage(2, 2, 24).HasGrayPalette());

    // A request of 20 on a 16-entry palette clamps to 16, while 300 stores 0. A request of 5 on a
    // two-entry palette stores 2.
    sixteen.ClampImportantColors(20);
    EXPECT_EQ(sixteen.header().biClrImportant, 16u);
    sixteen.ClampImportantColors(300);
    EXPECT_EQ(sixteen.header().biClrImportant, 0u);
    two.ClampImportantColors(5);
    EXPECT_EQ(two.header().biClrImportant, 2u);
}

TEST(Palette, NearestIndexSearchAndCache) {
    TestImage image(2, 2, 8);
    image.SetPaletteEntry(3, 0, 0, 0, 0);  // black twice: entries 0 and 3
    image.SetPaletteEntry(4, 250, 250, 250, 0);
    // Black sits at entries 0 and 3, and the lower index wins.
    EXPECT_EQ(image.FindNearestPaletteIndex(RGBQUAD{0, 0, 0, 0}), 0);
    EXPECT_EQ(image.FindNearestPaletteIndex(RGBQUAD{240, 240, 240, 0}), 4);
    // Same colour with another reserved byte is searched again, and finds the same entry.
    EXPECT_EQ(image.FindNearestPaletteIndex(RGBQUAD{240, 240, 240, 1}), 4);
    // Changing the palette drops the cached answer.
    image.SetPaletteEntry(5, 240, 240, 240, 0);
    EXPECT_EQ(image.FindNearestPaletteIndex(RGBQUAD{240, 240, 240, 1}), 5);
    // Only the important colours are searched.
    image.ClampImportantColors(4);
    // With 4 important colours, entries 4 and 5 are no longer searched.
    EXPECT_EQ(image.FindNearestPaletteIndex(RGBQUAD{239, 239, 239, 0}), 0);
    // A 24-bit image has no palette and answers 0.
    EXPECT_EQ(TestImage(2, 2, 24).FindNearestPaletteIndex(RGBQUAD{1, 1, 1, 0}), 0);
}

TEST(Palette, SwapRedBlueStaysInsideTheRow) {
    TestImage image(3, 1, 24);  // 9 bytes of pixels, stride 12
    std::vector<BYTE> buffer(16);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = BYTE(i);
    // Only the 9 pixel bytes of one row are swapped, though the buffer holds 16.
    image.SwapRedBlue(buffer.data(), long(buffer.size()));
    const std::vector<BYTE> expected = {2, 1, 0, 5, 4, 3, 8, 7, 6, 9, 10, 11, 12, 13, 14, 15};
    EXPECT_EQ(buffer, expected);
    // A length that ends inside a triple swaps only whole ones.
    std::vector<BYTE> four = {0, 1, 2, 3};
    image.SwapRedBlue(four.data(), 4);
    EXPECT_EQ(four, (std::vector<BYTE>{2, 1, 0, 3}));
    TestImage indexed(3, 1, 8);
    // An 8-bit image leaves the buffer untouched.
    indexed.SwapRedBlue(four.data(), 4);
    EXPECT_EQ(four, (std::vector<BYTE>{2, 1, 0, 3}));
}

TEST(Alpha, ChannelLifeCycle) {
    TestImage image(3, 2, 24);
    // Before CreateAlpha, reads give 0 and the pointer is null.
    EXPECT_EQ(image.GetAlpha(0, 0), 0);
    EXPECT_EQ(image.GetAlphaPointer(0, 0), nullptr);
    ASSERT_TRUE(image.CreateAlpha());
    // A new channel starts opaque, at 255.
    EXPECT_EQ(image.GetAlpha(2, 1), 255);
    image.SetAlpha(1, 1, 10);
    image.SetAlpha(3, 0, 7);  // outside: nothing
    ASSERT_TRUE(image.CreateAlpha());  // keeps the first channel
    EXPECT_EQ(image.GetAlpha(1, 1), 10);
    EXPECT_EQ(*image.GetAlphaPointer(1, 1), 10);
    EXPECT_EQ(image.GetAlpha(-1, 0), 0);
    image.InvertAlpha();
    // Inverting gives 255 - 10 = 245, and the untouched 255 at (0, 0) becomes 0.
    EXPECT_EQ(image.GetAlpha(1, 1), 245);
    EXPECT_EQ(image.GetAlphaUnchecked(0, 0), 0);
    image.DeleteAlpha();
    EXPECT_FALSE(image.HasAlpha());
}

TEST(Alpha, FlipsMoveRowsAndColumns) {
    TestImage image(3, 3, 8);
    image.CreateAlpha();
    for (long y = 0; y < 3; ++y)
        for (long x = 0; x < 3; ++x) image.SetAlpha(x, y, BYTE(10 * y + x));
    ASSERT_TRUE(image.FlipAlphaVertical());
    // The vertical flip maps row y to 2 - y, so (0, 0) gets the old (0, 2), which is 20. The
    // horizontal flip then gives (0, 0) the old (2, 2), which is 22.
    EXPECT_EQ(image.GetAlpha(0, 0), 20);
    EXPECT_EQ(image.GetAlpha(1, 1), 11);
    EXPECT_EQ(image.GetAlpha(2, 2), 2);
    ASSERT_TRUE(image.FlipAlphaHorizontal());
    EXPECT_EQ(image.GetAlpha(0, 0), 22);
    EXPECT_EQ(image.GetAlpha(2, 2), 0);
    TestImage oneRow(4, 1, 8);
    oneRow.CreateAlpha();
    EXPECT_TRUE(oneRow.FlipAlphaVertical());
    // Without an alpha channel, both flips fail.
    EXPECT_FALSE(TestImage(2, 2, 8).FlipAlphaVertical());
    EXPECT_FALSE(TestImage(2, 2, 8).FlipAlphaHorizontal());
}

TEST(Alpha, MaskFromAGrayImage) {
    TestImage image(5, 2, 24);
    TestImage mask(5, 2, 8);
    mask.MakeGrayPalette();
    mask.SetPixelIndex(4, 1, 123);
    // A same-size 8-bit grey image's indices become the alpha values, and pixels left unset give
    // 0.
    ASSERT_TRUE(image.SetAlpha(mask));
    EXPECT_EQ(image.GetAlpha(4, 1), 123);
    EXPECT_EQ(image.GetAlpha(0, 0), 0);

    // A 4-bit grey mask is widened pixel by pixel, never read past its rows.
    TestImage narrow(5, 2, 4);
    for (BYTE i = 0; i < 16; ++i) narrow.SetPaletteEntry(i, i, i, i, 0);
    narrow.SetPixelIndex(3, 0, 9);
    ASSERT_TRUE(image.SetAlpha(narrow));
    EXPECT_EQ(image.GetAlpha(3, 0), 9);

    TestImage wrongSize(4, 2, 8);
    wrongSize.MakeGrayPalette();
    TestImage blackWhite(5, 2, 1);
    blackWhite.MakeGrayPalette();
    // A size mismatch and a 1-bit mask are both refused, and the alpha from the 4-bit mask stays.
    EXPECT_FALSE(image.SetAlpha(wrongSize));
    EXPECT_FALSE(image.SetAlpha(blackWhite));
    EXPECT_EQ(image.GetAlpha(3, 0), 9);
}

TEST(Selection, MaskAndBounds) {
    TestImage image(10, 8, 8);
    EXPECT_FALSE(image.HasSelection());
    // With no mask, every pixel counts as selected. A new mask starts with nothing selected.
    EXPECT_TRUE(image.IsSelectedUnchecked(3, 3));
    ASSERT_TRUE(image.CreateSelection());
    EXPECT_FALSE(image.IsSelectedUnchecked(3, 3));
    const RECT& b = image.info().SelectionBounds;
    // A new mask's bounds are inverted against the {left, top, right, bottom} = {2, 6, 5, 3} form
    // used below, where top is above bottom.
    EXPECT_EQ(b.left, 10);
    EXPECT_EQ(b.top, 0);
    EXPECT_EQ(b.right, 0);
    EXPECT_EQ(b.bottom, 8);
    image.SetSelectionLevel(-1, 0, 255);
    image.SetSelectionLevel(1, 0, 255);
    EXPECT_EQ(image.GetSelectionUnchecked(1, 0), 255);

    image.info().SelectionBounds = RECT{2, 6, 5, 3};
    // A vertical flip of height 8 gives top = 8 - bottom = 5 and bottom = 8 - top = 2, and moves
    // pixel (1, 0) to (1, 7).
    ASSERT_TRUE(image.FlipSelectionVertical());
    EXPECT_EQ(b.top, 5);
    EXPECT_EQ(b.bottom, 2);
    EXPECT_EQ(image.GetSelectionUnchecked(1, 7), 255);
    // A horizontal flip gives left = 10 - 5 = 5 and right = 10 - 2 = 8, and moves x = 1 to 10 - 1
    // - 1 = 8.
    ASSERT_TRUE(image.FlipSelectionHorizontal());
    EXPECT_EQ(b.left, 5);
    EXPECT_EQ(b.right, 8);
    EXPECT_EQ(image.GetSelectionUnchecked(8, 7), 255);

    TestImage none(10, 8, 8);
    none.info().SelectionBounds = RECT{1, 2, 3, 4};
    // Without a mask the flip fails and leaves the bounds as they were.
    EXPECT_FALSE(none.FlipSelectionVertical());
    EXPECT_EQ(none.info().SelectionBounds.top, 2);
}

TEST(Iterator, WalksRowsBottomUp) {
    TestImage image(3, 3, 24);  // rows of 12 bytes
    RasterIterator it(&image);
    it.MoveToLastRow();
    EXPECT_EQ(it.GetRow(), image.GetPixelData(2));
    EXPECT_TRUE(it.MoveToPrevRow());
    EXPECT_TRUE(it.MoveToPrevRow());
    // Moving below row 0 fails, leaves the position at -1 with the pointer on row 0, and makes the
    // position invalid.
    EXPECT_FALSE(it.MoveToPrevRow());
    EXPECT_EQ(it.GetPosY(), -1);
    EXPECT_EQ(it.GetRow(), image.GetPixelData(0));
    EXPECT_FALSE(it.IsPositionValid());

    it.MoveToRow(1);
    EXPECT_TRUE(it.IsPositionValid());
    // With 5 or -1 the result is still row 1, and the position does not change.
    EXPECT_EQ(it.GetRow(5), image.GetPixelData(1));
    EXPECT_EQ(it.GetRow(-1), image.GetPixelData(1));
    EXPECT_EQ(it.GetPosY(), 1);

    std::vector<BYTE> buffer(1000, 0xEE);
    // A length of 1000 or -1 writes only the 12 bytes of the row, and 0 writes nothing.
    it.WriteRow(buffer.data(), 1000);
    it.MoveToRow(0);
    it.WriteRow(buffer.data(), -1);
    EXPECT_EQ(image.GetPixelData(1)[11], 0xEE);
    EXPECT_EQ(image.GetPixelData(0)[11], 0xEE);
    EXPECT_EQ(image.GetPixelData(2)[0], 0);  // nothing spilled into the next row
    it.MoveToRow(2);
    it.WriteRow(buffer.data(), 0);
    EXPECT_EQ(image.GetPixelData(2)[0], 0);
    std::vector<BYTE> out(4, 1);
    // Copying 0 bytes leaves out untouched, and copying 2 bytes fills only out[0] and out[1].
    it.GetRow(out.data(), 0);
    EXPECT_EQ(out[0], 1);
    it.MoveToRow(1);
    it.GetRow(out.data(), 2);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(out[2], 1);

    // The end of the rows may be reached but never written.
    it.MoveToRow(3);
    EXPECT_EQ(it.GetRow(), image.GetPixelData(2) + 12);
    it.WriteRow(buffer.data(), -1);

    // With a null image, the position is invalid and the row is null.
    RasterIterator none(nullptr);
    EXPECT_FALSE(none.IsPositionValid());
    EXPECT_EQ(none.GetRow(), nullptr);
}

}  // namespace
