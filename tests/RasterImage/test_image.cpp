// The image object: creation, life cycle, copying, moving, views, geometry and accessors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "png_fixtures.h"

using fixtures::TestImage;

namespace {

const char* const kSizeText = "width and height must be greater than zero";

// Create rounds the depth up to 1, 4, 8 or 24 bits and pads each row to a multiple of 4 bytes. For
// example, 10 pixels at 24 bits take 30 bytes and pad to 32, and 33 pixels at 1 bit take 5 bytes
// and pad to 8. A depth of 0 becomes 1.
TEST(ImageCreate, RoundsDepthAndLaysOutRows) {
    struct Case {
        // bpp is the depth asked for, bitCount the depth Create settles on, colours the palette
        // size it records (2 to the bitCount up to 8 bits, 0 at 24) and stride the padded row
        // length.
        DWORD width, height, bpp;
        WORD bitCount;
        DWORD colours, stride;
    };
    const Case cases[] = {
        {10, 10, 0, 1, 2, 4},   {10, 10, 1, 1, 2, 4},   {10, 10, 2, 4, 16, 8},   {10, 10, 5, 8, 256, 12},
        {10, 10, 9, 24, 0, 32}, {10, 10, 16, 24, 0, 32}, {10, 10, 32, 24, 0, 32}, {1, 3, 24, 24, 0, 4},
        {1, 3, 1, 1, 2, 4},     {33, 3, 1, 1, 2, 8},    {7, 2, 4, 4, 16, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " at " + std::to_string(c.bpp));
        TestImage image;
        ASSERT_NE(image.Create(c.width, c.height, c.bpp, IMAGE_TYPE_BMP), nullptr);
        EXPECT_EQ(image.GetBitsPerPixel(), c.bitCount);
        EXPECT_EQ(image.header().biClrUsed, c.colours);
        EXPECT_EQ(image.GetRowStride(), c.stride);
        EXPECT_EQ(image.header().biSizeImage, c.stride * c.height);
        EXPECT_EQ(image.header().biPlanes, 1);
        // The DIB is one block holding the 40-byte header, 4 bytes per palette entry and the rows.
        // For 10 x 10 at 5 bits that is 40 + 1024 + 120 = 1184.
        EXPECT_EQ(image.GetDibSize(), 40 + 4 * c.colours + c.stride * c.height);
        EXPECT_EQ(image.GetType(), IMAGE_TYPE_BMP);
        EXPECT_EQ(image.GetPixelData(0), image.GetDibPointer() + 40 + 4 * c.colours);
        EXPECT_EQ(image.info().PixelData, image.GetPixelData(0));
        // Row y lies y strides after row 0, and a row index equal to the height is past the end,
        // so it gives null.
        EXPECT_EQ(image.GetPixelData(c.height - 1), image.GetPixelData(0) + (c.height - 1) * c.stride);
        EXPECT_EQ(image.GetPixelData(c.height), nullptr);
        // The DIB starts with a copy of the header.
        EXPECT_EQ(std::memcmp(image.GetDibPointer(), &image.header(), 40), 0);
    }
}

// Sizes that would wrap 32-bit arithmetic are refused, not turned into tiny blocks.
TEST(ImageCreate, RefusesWhatExceedsTheMemoryLimit) {
    struct Case {
        DWORD width, height, bpp;
        // text is a fragment searched for within the error text, so the "RasterImage::Create : "
        // prefix need not be repeated in each case.
        const char* text;  // null: created
    };
    // The limit is 268435456 bytes, as 16384 x 16384 at 8 bits shows. At 24 bits, 12000 x 12000
    // needs 36000 x 12000 = 432000000. A width of 0x80000000 at 1 bit needs exactly 2^28 bytes,
    // yet it is refused because it cannot be stored in the signed biWidth.
    const Case cases[] = {
        {0, 5, 8, kSizeText},
        {5, 0, 8, kSizeText},
        {12000, 12000, 24, "RASTERIMAGE_MAX_MEMORY exceeded"},
        {16384, 16384, 24, "RASTERIMAGE_MAX_MEMORY exceeded"},
        {65536, 65536, 8, "RASTERIMAGE_MAX_MEMORY exceeded"},
        {0x80000000u, 2, 8, "RASTERIMAGE_MAX_MEMORY exceeded"},
        {0x80000000u, 1, 1, "RASTERIMAGE_MAX_MEMORY exceeded"},  // fits the limit, but biWidth < 0
        {0xFFFFFFFFu, 0xFFFFFFFFu, 24, "RASTERIMAGE_MAX_MEMORY exceeded"},
        {1, 0x7FFFFFFFu, 1, "RASTERIMAGE_MAX_MEMORY exceeded"},  // padded rows would be 8 GB
        {16384, 16384, 8, nullptr},                                // exactly the limit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " at " + std::to_string(c.bpp));
        // Each case starts from a valid 4 x 4 image, so a refused Create is seen to leave the
        // image invalid rather than keep its old bitmap.
        TestImage image(4, 4, 8);
        BYTE* dib = image.Create(c.width, c.height, c.bpp, 0);
        if (c.text) {
            EXPECT_EQ(dib, nullptr);
            EXPECT_FALSE(image.IsValid());
            EXPECT_NE(std::string(image.GetLastErrorText()).find(c.text), std::string::npos)
                << image.GetLastErrorText();
        } else {
            EXPECT_NE(dib, nullptr);
            EXPECT_EQ(image.header().biSizeImage, 268435456u);
        }
    }
    // The case loop above only searches for fragments; this check pins the full text, including
    // the method prefix.
    TestImage image;
    image.Create(0, 5, 8, 0);
    EXPECT_STREQ(image.GetLastErrorText(), "RasterImage::Create : width and height must be greater than zero");
}

// A short or damaged file must not show what the heap held before.
TEST(ImageCreate, ClearsPixelsAndDropsMasksAndPalette) {
    // The image is filled with 0xAB and given a palette entry, an alpha mask and a selection, then
    // recreated at the same size. Every byte after the 40-byte header, palette as well as pixels,
    // must then read 0.
    TestImage image(64, 64, 8);
    image.FillPixels(0xAB);
    image.SetPaletteEntry(3, 1, 2, 3, 4);
    image.CreateAlpha();
    image.CreateSelection();
    ASSERT_NE(image.Create(64, 64, 8, 0), nullptr);
    EXPECT_FALSE(image.HasAlpha());
    EXPECT_FALSE(image.HasSelection());
    for (DWORD i = 0; i < image.GetDibSize() - 40; ++i) ASSERT_EQ(image.GetDibPointer()[40 + i], 0) << i;
}

// FillPixels spreads the value across each byte according to the depth. At 4 bits the low nibble
// 0xA fills both halves, giving 0xAA. At 1 bit the value 3 gives 0xFF and 0 gives 0. At 8 and 24
// bits the byte is stored as given.
TEST(ImageCreate, FillPixelsSpreadsTheValueByDepth) {
    struct Case {
        DWORD bpp;
        BYTE value, expected;
    };
    const Case cases[] = {{1, 3, 255}, {1, 0, 0}, {4, 0x1A, 0xAA}, {8, 0x1A, 0x1A}, {24, 0x1A, 0x1A}};
    for (const Case& c : cases) {
        TestImage image(5, 3, c.bpp);
        image.FillPixels(c.value);
        // The check covers all of biSizeImage, so the row padding must hold the value too.
        for (DWORD i = 0; i < image.header().biSizeImage; ++i) ASSERT_EQ(image.GetPixelData(0)[i], c.expected);
    }
}

// A fresh image has no bitmap. Its resolution is 96 dpi, stored in the header as 3780 pixels per
// metre, and it has no transparent index.
TEST(ImageInit, FreshImageDefaults) {
    TestImage image(IMAGE_TYPE_GIF);
    EXPECT_FALSE(image.IsValid());
    EXPECT_EQ(image.GetType(), IMAGE_TYPE_GIF);
    EXPECT_EQ(image.GetDpiX(), 96);
    EXPECT_EQ(image.header().biXPelsPerMeter, 3780);
    EXPECT_EQ(image.header().biYPelsPerMeter, 3780);
    EXPECT_EQ(image.GetTransparentIndex(), -1);
    EXPECT_EQ(image.GetJpegQuality(), 90);
    EXPECT_EQ(image.info().MaxAlpha, 255);
    EXPECT_TRUE(image.info().Enabled);
    EXPECT_STREQ(image.GetLastErrorText(), "");
    EXPECT_TRUE(image.info().HostIsLittleEndian);
    EXPECT_EQ(image.FromLittleEndian16(0x1234), 0x1234);
    // Clearing the flag forces the byte-swapping path on a little-endian host: 0x1234 reads back
    // as 0x3412.
    image.info().HostIsLittleEndian = false;
    EXPECT_EQ(image.FromLittleEndian16(0x1234), 0x3412);
    EXPECT_EQ(image.FromLittleEndian32(0x12345678), 0x78563412u);
    // InfoHeaderFromLittleEndian swaps each field at its own width. The 32-bit 0x28000000 becomes
    // 40, the 16-bit 0x1800 becomes 24 and the 32-bit 0x10000000 becomes 16.
    BITMAPINFOHEADER h{};
    h.biSize = 0x28000000;
    h.biBitCount = 0x1800;
    h.biWidth = 0x10000000;
    image.InfoHeaderFromLittleEndian(&h);
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biBitCount, 24);
    EXPECT_EQ(h.biWidth, 16);
}

// A resolution of 0 or below is replaced by 96. Each stored resolution becomes pixels per metre,
// about dpi / 0.0254 rounded: 72 gives 2835 and 300 gives 11811.
TEST(ImageInfo, ResolutionGoesIntoBothHeaders) {
    struct Case {
        long dpi, stored, pelsPerMeter;
    };
    const Case cases[] = {{96, 96, 3780}, {72, 72, 2835}, {300, 300, 11811}, {0, 96, 3780}, {-5, 96, 3780}};
    for (const Case& c : cases) {
        TestImage image(2, 2, 24);
        image.SetDpiX(c.dpi);
        image.SetDpiY(c.dpi);
        EXPECT_EQ(image.GetDpiX(), c.stored);
        EXPECT_EQ(image.GetDpiY(), c.stored);
        EXPECT_EQ(image.header().biXPelsPerMeter, c.pelsPerMeter);
        // The value must also reach the header copy inside the DIB, not only the separate header.
        const auto* dibHeader = reinterpret_cast<const BITMAPINFOHEADER*>(image.GetDibPointer());
        EXPECT_EQ(dibHeader->biXPelsPerMeter, c.pelsPerMeter);
        EXPECT_EQ(dibHeader->biYPelsPerMeter, c.pelsPerMeter);
    }
}

// Extensions match regardless of case ("JPEG", "PNG"). Unknown ones, "bm", the empty string and
// null all give type 0.
TEST(ImageInfo, TypesExtensionsAndCodecIndexes) {
    const std::pair<const char*, DWORD> extensions[] = {
        {"bmp", 1}, {"JPEG", 3},  {"jfif", 3}, {"jpe", 3}, {"gif", 2}, {"PNG", 4},  {"png", 4},  {"cur", 5},
        {"tiff", 6}, {"tga", 7},  {"pcx", 8},  {"wbmp", 9}, {"emf", 10}, {"j2k", 11}, {"j2c", 12}, {"pgx", 13},
        {"ras", 15}, {"pgm", 14}, {"ppm", 14}, {"ska", 18}, {"xyz", 0}, {"bm", 0},   {"", 0},
    };
    for (const auto& [ext, type] : extensions) EXPECT_EQ(RasterImage::GetTypeFromExtension(ext), type) << ext;
    EXPECT_EQ(RasterImage::GetTypeFromExtension(nullptr), 0u);

    // Type and codec index differ above 15: type 18 maps to index 16, while types 16, 17 and 1000
    // map to 0.
    EXPECT_EQ(RasterImage::GetCodecIndex(18), 16);
    EXPECT_EQ(RasterImage::GetCodecIndex(15), 15);
    EXPECT_EQ(RasterImage::GetCodecIndex(16), 0);
    EXPECT_EQ(RasterImage::GetCodecIndex(17), 0);
    EXPECT_EQ(RasterImage::GetCodecIndex(1000), 0);

    TestImage image(IMAGE_TYPE_PNG);
    EXPECT_TRUE(image.SetType(IMAGE_TYPE_SKA));
    EXPECT_EQ(image.GetType(), IMAGE_TYPE_SKA);
    // A refused SetType leaves type 0, not the type held before.
    EXPECT_FALSE(image.SetType(16));
    EXPECT_EQ(image.GetType(), 0u);

    // Type 0 means the image's own codec.
    image.SetType(IMAGE_TYPE_PNG);
    // Type 0 stores the option under the image's own type, PNG.
    image.SetCodecOption(7, 0);
    EXPECT_EQ(image.GetCodecOption(IMAGE_TYPE_PNG), 7u);
    image.SetCodecOption(9, IMAGE_TYPE_SKA);
    // The option for type 18 lands at index 16, as GetCodecIndex gives.
    EXPECT_EQ(image.info().CodecOptions[16], 9u);
    // Type 17 has codec index 0 and reads back 7, the value stored for the image's own PNG type.
    EXPECT_EQ(image.GetCodecOption(17), 7u);
}

TEST(ImageInfo, TransparentIndexAndColour) {
    TestImage image(4, 4, 8);
    // An out-of-range index such as 300 is stored as 0, while -1 clears the index.
    image.SetTransparentIndex(300);
    EXPECT_EQ(image.GetTransparentIndex(), 0);
    image.SetTransparentIndex(-1);
    EXPECT_EQ(image.GetTransparentIndex(), -1);
    image.SetTransparentColor(RGBQUAD{1, 2, 3, 4});
    // The fourth byte of a transparent colour is dropped. The other bytes keep their places: {1,
    // 2, 3, 4} is blue 1, green 2, red 3.
    EXPECT_EQ(image.GetTransparentColor().rgbReserved, 0);
    EXPECT_EQ(image.GetTransparentColor().rgbRed, 3);
    image.SetPaletteEntry(5, 10, 20, 30, 0);
    // Once an index is set, the transparent colour reads from that palette entry, so red becomes
    // 10.
    image.SetTransparentIndex(5);
    EXPECT_EQ(image.GetTransparentColor().rgbRed, 10);
}

TEST(ImageLifeCycle, CopyFromDuplicatesBitmapAndMasks) {
    TestImage src(6, 5, 8, IMAGE_TYPE_PNG);
    src.SetPaletteEntry(2, 9, 8, 7, 0);
    src.SetPixelIndex(1, 1, 2);
    src.CreateAlpha();
    src.SetAlpha(1, 1, 33);
    src.CreateSelection();
    src.SetSelectionLevel(2, 2, 1);

    // With all three flags set, the copy gets its own DIB block, byte for byte the same, plus
    // copies of the alpha mask and the selection.
    TestImage full(src, true, true, true);
    EXPECT_EQ(full.GetWidth(), 6u);
    EXPECT_EQ(full.GetType(), IMAGE_TYPE_PNG);
    EXPECT_NE(full.GetDibPointer(), src.GetDibPointer());
    EXPECT_EQ(std::memcmp(full.GetDibPointer(), src.GetDibPointer(), src.GetDibSize()), 0);
    EXPECT_EQ(full.GetAlpha(1, 1), 33);
    EXPECT_EQ(full.GetSelectionUnchecked(2, 2), 1);

    // With all three flags false, only the header and palette carry over: the pixels read 0 and
    // neither mask exists.
    TestImage paletteOnly(src, false, false, false);
    EXPECT_EQ(paletteOnly.GetPaletteEntry(2).rgbRed, 9);
    EXPECT_EQ(paletteOnly.GetPixelIndex(1, 1), 0);
    EXPECT_FALSE(paletteOnly.HasAlpha());
    EXPECT_FALSE(paletteOnly.HasSelection());
}

TEST(ImageLifeCycle, MoveFromLeavesTheSourceEmpty) {
    TestImage dst(3, 3, 24);
    auto* src = new TestImage(8, 6, 4, IMAGE_TYPE_PNG);
    src->CreateAlpha();
    BYTE* dib = src->GetDibPointer();
    // The destination takes the source's DIB pointer itself, along with its type and alpha mask.
    // The source is left with no bitmap, type 0 and width 0.
    ASSERT_TRUE(dst.MoveFrom(*src, true));
    EXPECT_EQ(dst.GetDibPointer(), dib);
    EXPECT_EQ(dst.GetWidth(), 8u);
    EXPECT_EQ(dst.GetType(), IMAGE_TYPE_PNG);
    EXPECT_TRUE(dst.HasAlpha());
    EXPECT_FALSE(src->IsValid());
    EXPECT_FALSE(src->HasAlpha());
    EXPECT_EQ(src->GetType(), 0u);
    EXPECT_EQ(src->GetWidth(), 0u);
    delete src;  // frees nothing: the sanitizer build would report a double free
    // (7, 5) is the last pixel of the moved 8 x 6 bitmap, read through the destination to show the
    // buffer is still live after the source is deleted.
    EXPECT_EQ(dst.GetPixelIndex(7, 5), 0);
}

// A view shares the source's buffers. Every call that would free or replace them is refused:
// FreeBuffers and FreeFrames return false, Create returns null and MoveFrom fails, leaving its
// argument valid. DeleteAlpha on the view leaves the source's mask in place.
TEST(ImageLifeCycle, ViewsShareAndFreeNothing) {
    auto* src = new TestImage(4, 4, 8);
    src->CreateAlpha();
    src->SetPixelIndex(1, 2, 77);
    {
        TestImage view;
        view.MakeViewOf(src);
        EXPECT_EQ(view.GetDibPointer(), src->GetDibPointer());
        EXPECT_EQ(view.GetPixelIndex(1, 2), 77);
        EXPECT_FALSE(view.FreeBuffers());
        EXPECT_FALSE(view.FreeFrames());
        EXPECT_EQ(view.Create(2, 2, 8, 0), nullptr);
        TestImage other(2, 2, 8);
        EXPECT_FALSE(view.MoveFrom(other, true));
        EXPECT_TRUE(other.IsValid());
        view.DeleteAlpha();
        EXPECT_TRUE(src->HasAlpha());

        // Copying a view gives another view.
        TestImage copy(view, true, true, true);
        EXPECT_EQ(copy.GetDibPointer(), src->GetDibPointer());
    }
    // The view's destructor ran at the closing brace, and the source's pixels are still readable.
    EXPECT_EQ(src->GetPixelIndex(1, 2), 77);
    delete src;
}

// Copying an image onto itself, or making it a view of itself, must not release what it reads.
TEST(ImageLifeCycle, CopyOrViewOfItselfKeepsTheImage) {
    TestImage image(4, 3, 8, IMAGE_TYPE_PNG);
    image.SetPaletteEntry(5, 1, 2, 3, 0);
    image.SetPixelIndex(2, 1, 5);
    image.CreateAlpha();
    image.SetAlpha(2, 1, 40);
    image.CreateSelection();
    image.SetSelectionLevel(2, 1, 9);
    BYTE* dib = image.GetDibPointer();

    // Both calls are refused outright: the DIB pointer is unchanged and ViewSource stays null.
    image.CopyFrom(image, true, true, true);
    image.MakeViewOf(&image);
    EXPECT_EQ(image.GetDibPointer(), dib);
    EXPECT_EQ(image.info().ViewSource, nullptr);
    EXPECT_EQ(image.GetPixelIndex(2, 1), 5);
    EXPECT_EQ(image.GetPaletteEntry(5).rgbRed, 1);
    EXPECT_EQ(image.GetAlpha(2, 1), 40);
    EXPECT_EQ(image.GetSelectionUnchecked(2, 1), 9);
    // Create succeeds, which it would not on a view.
    EXPECT_NE(image.Create(2, 2, 8, 0), nullptr);  // still owns its bitmap
}

// CopyInfoFrom copies the cancel code, error text and type only into an image with no bitmap. The
// 2 x 2 image keeps its cancel code of 0.
TEST(ImageLifeCycle, CopyInfoFromOnlyFillsAnEmptyImage) {
    TestImage caller(IMAGE_TYPE_PNG);
    caller.SetCancelCode(-1);
    caller.SetErrorText("kept");
    TestImage empty;
    empty.CopyInfoFrom(caller);
    EXPECT_EQ(empty.info().CancelCode, -1);
    EXPECT_STREQ(empty.GetLastErrorText(), "kept");
    EXPECT_EQ(empty.GetType(), IMAGE_TYPE_PNG);
    TestImage holding(2, 2, 8);
    holding.CopyInfoFrom(caller);
    EXPECT_EQ(holding.info().CancelCode, 0);
}

// Points run from 0 to width - 1 and from 0 to height - 1; negative coordinates are outside.
TEST(ImageGeometry, ContainsPoint) {
    TestImage image(5, 3, 8);
    EXPECT_TRUE(image.ContainsPoint(0, 0));
    EXPECT_TRUE(image.ContainsPoint(4, 2));
    EXPECT_FALSE(image.ContainsPoint(5, 0));
    EXPECT_FALSE(image.ContainsPoint(0, 3));
    EXPECT_FALSE(image.ContainsPoint(-1, 0));
}

// Frames and layers are owned images: each is deleted exactly once, by its owner only, and
// each count keeps describing its own array.
int g_deleted = 0;

// Each destruction adds one to g_deleted, so the tests can count how many owned images were
// deleted and when.
class CountedImage : public RasterImage {
public:
    CountedImage() : RasterImage(IMAGE_TYPE_GIF) {}
    ~CountedImage() override { ++g_deleted; }
};

// OwnerImage exposes the protected Frames and Layers arrays and fills them with CountedImages.
// Each Give call sets the array and its count together and is made once per image here.
class OwnerImage : public TestImage {
public:
    using TestImage::TestImage;
    RasterImage** frames() const { return Frames; }
    RasterImage** layers() const { return Layers; }
    void GiveFrames(LONG n) {
        Frames = MakeImages(n);
        Info.FrameCount = n;
    }
    void GiveLayers(LONG n) {
        Layers = MakeImages(n);
        Info.LayerCount = n;
    }

private:
    // The array and its images are handed to the image that stores them, which is then expected to
    // delete them.
    static RasterImage** MakeImages(LONG n) {
        auto** images = new RasterImage*[n];
        for (LONG i = 0; i < n; ++i) images[i] = new CountedImage;
        return images;
    }
};

// FreeBuffers deletes the 1 layer and FreeFrames deletes the 2 frames, which makes 3. The
// destructor then finds nothing left to delete.
TEST(ImageLifeCycle, FramesAndLayersAreDeletedOnceByTheirOwner) {
    g_deleted = 0;
    {
        OwnerImage image(4, 4, 8);
        image.GiveFrames(2);
        image.GiveLayers(1);
        ASSERT_TRUE(image.FreeBuffers());  // layers go with the buffers, frames stay
        EXPECT_EQ(g_deleted, 1);
        EXPECT_EQ(image.layers(), nullptr);
        EXPECT_EQ(image.info().LayerCount, 0);
        EXPECT_EQ(image.info().FrameCount, 2);
        ASSERT_TRUE(image.FreeFrames());
        EXPECT_EQ(g_deleted, 3);
        EXPECT_EQ(image.frames(), nullptr);
        EXPECT_EQ(image.info().FrameCount, 0);
    }
    EXPECT_EQ(g_deleted, 3);

    g_deleted = 0;
    {
        OwnerImage dst(2, 2, 8);
        dst.GiveFrames(2);
        auto* src = new OwnerImage(3, 3, 24);
        src->GiveFrames(3);
        src->GiveLayers(1);
        RasterImage** srcFrames = src->frames();
        // Moving with frames first deletes dst's 2 frames, then takes src's 3 frames and 1 layer.
        // Deleting src afterwards deletes nothing, and dst's destructor later deletes those 4,
        // which makes 6.
        ASSERT_TRUE(dst.MoveFrom(*src, true));
        EXPECT_EQ(g_deleted, 2);  // dst's own frames
        EXPECT_EQ(dst.frames(), srcFrames);
        EXPECT_EQ(dst.info().FrameCount, 3);
        EXPECT_EQ(dst.info().LayerCount, 1);
        EXPECT_EQ(src->frames(), nullptr);
        EXPECT_EQ(src->layers(), nullptr);
        EXPECT_EQ(src->info().FrameCount, 0);
        EXPECT_EQ(src->info().LayerCount, 0);
        delete src;
        EXPECT_EQ(g_deleted, 2);
    }
    EXPECT_EQ(g_deleted, 6);

    // Without moving frames each image keeps its own array and its own count.
    g_deleted = 0;
    {
        OwnerImage dst(2, 2, 8);
        dst.GiveFrames(2);
        OwnerImage src(3, 3, 24);
        src.GiveFrames(3);
        RasterImage** dstFrames = dst.frames();
        ASSERT_TRUE(dst.MoveFrom(src, false));
        EXPECT_EQ(g_deleted, 0);
        EXPECT_EQ(dst.frames(), dstFrames);
        EXPECT_EQ(dst.info().FrameCount, 2);
        EXPECT_EQ(src.info().FrameCount, 3);
        EXPECT_NE(src.frames(), nullptr);
    }
    // Each image deleted its own frames at the end of the scope: 2 + 3 = 5.
    EXPECT_EQ(g_deleted, 5);

    // A view shares the arrays and deletes nothing; copying leaves frames and layers where they are.
    g_deleted = 0;
    {
        OwnerImage src(3, 3, 8);
        src.GiveFrames(2);
        src.GiveLayers(2);
        {
            OwnerImage view;
            view.MakeViewOf(&src);
            EXPECT_EQ(view.frames(), src.frames());
            EXPECT_EQ(view.layers(), src.layers());
        }
        EXPECT_EQ(g_deleted, 0);
        OwnerImage copy(2, 2, 8);
        copy.GiveFrames(1);
        copy.GiveLayers(1);
        copy.CopyFrom(src, true, true, true);
        // CopyFrom does not add the source's frames or layers to copy.
        EXPECT_EQ(g_deleted, 1);  // copy's layer, dropped with its old bitmap
        EXPECT_EQ(copy.layers(), nullptr);
        EXPECT_EQ(copy.info().LayerCount, 0);
        EXPECT_NE(copy.frames(), src.frames());
        EXPECT_EQ(copy.info().FrameCount, 1);
    }
    // 6 deletions in all: copy's layer, then src's 2 frames and 2 layers, then copy's 1 frame.
    EXPECT_EQ(g_deleted, 6);
}

// Becoming a view frees what the image owned: a view of a view of itself, or of one of its own
// frames or layers, would then show freed buffers. Such a request leaves the image as it was.
TEST(ImageLifeCycle, ViewOfWhatTheImageOwnsKeepsTheImage) {
    g_deleted = 0;
    {
        OwnerImage image(4, 3, 8);
        image.SetPixelIndex(2, 1, 5);
        image.CreateAlpha();
        image.SetAlpha(2, 1, 40);
        image.GiveFrames(2);
        image.GiveLayers(1);
        BYTE* dib = image.GetDibPointer();
        RasterImage** frames = image.frames();
        RasterImage** layers = image.layers();

        TestImage view;
        view.MakeViewOf(&image);
        TestImage viewOfView;
        viewOfView.MakeViewOf(&view);
        TestImage viewOfFrame;
        // A view of one of the image's own frames, used at the view-of-a-view call below.
        viewOfFrame.MakeViewOf(frames[1]);

        image.CopyFrom(view, true, true, true);        // would become a view of its own view
        image.CopyFrom(viewOfView, true, true, true);
        image.MakeViewOf(&view);
        image.MakeViewOf(frames[0]);                   // would delete the frame it shows
        image.MakeViewOf(&viewOfFrame);
        image.MakeViewOf(layers[0]);
        image.CopyFrom(*layers[0], true, true, true);  // Create would delete the layer first

        EXPECT_EQ(g_deleted, 0);
        EXPECT_EQ(image.info().ViewSource, nullptr);
        EXPECT_EQ(image.GetDibPointer(), dib);
        EXPECT_EQ(image.frames(), frames);
        EXPECT_EQ(image.layers(), layers);
        EXPECT_EQ(image.GetPixelIndex(2, 1), 5);
        EXPECT_EQ(image.GetAlpha(2, 1), 40);
        EXPECT_EQ(view.GetPixelIndex(2, 1), 5);
    }
    // The 3 deletions are the image's 2 frames and 1 layer, deleted by its destructor.
    EXPECT_EQ(g_deleted, 3);
}

}  // namespace
