// Loading and format dispatch: typed attempts, detection, texts and what a failure leaves.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "RasterFile.h"
#include "TempDir.h"
#include "png_fixtures.h"

using fixtures::TestImage;

namespace {

const char* const kUnknown = "Decode: Unknown or wrong format";

class LoadTest : public ::testing::Test {
protected:
    TempDir dir;  // first: the files below are written into it
    std::string png = dir.Write("symbol.png", fixtures::EncodePng(fixtures::PatternPng(PNG_COLOR_TYPE_PALETTE, 1, 25, 25)));
    std::string pngNamedBmp = dir.Write("symbol.bmp", fixtures::EncodePng(fixtures::PatternPng(PNG_COLOR_TYPE_RGB, 8, 7, 5)));
    // No decoder accepts these bytes, so loading them fails whatever type is asked for.
    std::string garbage = dir.Write("garbage.png", std::vector<unsigned char>(100, 'x'));
};

TEST_F(LoadTest, TypedLoadOfTheWorkingFile) {
    TestImage image;
    ASSERT_TRUE(image.LoadFile(png.c_str(), RasterImage::GetTypeFromExtension("png")));
    EXPECT_EQ(image.GetWidth(), 25u);
    EXPECT_EQ(image.GetHeight(), 25u);
    EXPECT_EQ(image.GetType(), IMAGE_TYPE_PNG);
    // A one-bit palette PNG keeps 1 bit per pixel; it is not widened to 8.
    EXPECT_EQ(image.GetBitsPerPixel(), 1);
}

TEST_F(LoadTest, WrongExtensionFallsBackToDetection) {
    TestImage image;
    // The typed BMP attempt fails on PNG bytes, and LoadFile then falls back to detection, which
    // finds the PNG.
    ASSERT_TRUE(image.LoadFile(pngNamedBmp.c_str(), RasterImage::GetTypeFromExtension("bmp")));
    EXPECT_EQ(image.GetType(), IMAGE_TYPE_PNG);
    EXPECT_EQ(image.GetWidth(), 7u);
    // The winning decoder started from the record that the typed BMP attempt left.
    EXPECT_STREQ(image.GetLastErrorText(), "Error reading BMP info");
}

// Every case starts from "held before", so a case that writes no text still shows it.
TEST_F(LoadTest, FailureTexts) {
    struct Case {
        const char* name;
        DWORD type;
        const char* expected;  // null: the typed PNG attempt's text
    };
    const Case cases[] = {
        {"typed PNG attempt", IMAGE_TYPE_PNG, nullptr},
        {"detection only", IMAGE_TYPE_UNKNOWN, kUnknown},
        {"unsupported type 16: the text held before", 16, "held before"},
        {"typed BMP attempt", IMAGE_TYPE_BMP, "Error reading BMP info"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestImage image;
        image.SetErrorText("held before");
        // Detection alone ends on kUnknown. A failed typed attempt leaves that decoder's own text.
        // Type 16 writes nothing.
        EXPECT_FALSE(image.LoadFile(garbage.c_str(), c.type));
        if (c.expected) {
            EXPECT_STREQ(image.GetLastErrorText(), c.expected);
        } else {
            EXPECT_STREQ(image.GetLastErrorText(), "Not a PNG file");
        }
    }
}

// A path that cannot be opened, or a null path, fails before any decoder runs, so the text is
// never written.
TEST_F(LoadTest, MissingFileLeavesTheTextAlone) {
    TestImage image;
    image.SetErrorText("unchanged");
    EXPECT_FALSE(image.LoadFile(dir.File("absent.png").c_str(), IMAGE_TYPE_PNG));
    EXPECT_FALSE(image.LoadFile(dir.File("absent.png").c_str(), IMAGE_TYPE_UNKNOWN));
    EXPECT_FALSE(image.LoadFile(nullptr, IMAGE_TYPE_PNG));
    EXPECT_STREQ(image.GetLastErrorText(), "unchanged");
}

TEST_F(LoadTest, FailedLoadKeepsThePreviousBitmap) {
    TestImage image;
    ASSERT_TRUE(image.LoadFile(png.c_str(), IMAGE_TYPE_PNG));
    // The pointer is kept to prove that a failed load neither frees nor swaps the bitmap.
    BYTE* dib = image.GetDibPointer();
    for (DWORD type : {IMAGE_TYPE_PNG, IMAGE_TYPE_UNKNOWN}) {
        EXPECT_FALSE(image.LoadFile(garbage.c_str(), type));
        EXPECT_EQ(image.GetDibPointer(), dib);
        EXPECT_EQ(image.GetWidth(), 25u);
        EXPECT_EQ(image.GetType(), IMAGE_TYPE_PNG);
    }
    // A successful load replaces it.
    ASSERT_TRUE(image.LoadFile(pngNamedBmp.c_str(), IMAGE_TYPE_PNG));
    EXPECT_EQ(image.GetWidth(), 7u);
}

// Five junk bytes come before the PNG. Decode must start at the stream's current offset, 5, rather
// than rewinding, both with detection and with the PNG type.
TEST_F(LoadTest, DecodeReadsFromTheCurrentPosition) {
    std::vector<unsigned char> bytes = {'j', 'u', 'n', 'k', '!'};
    const auto encoded = fixtures::EncodePng(fixtures::PatternPng(PNG_COLOR_TYPE_GRAY, 8, 3, 3));
    bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    const std::string path = dir.Write("offset.bin", bytes);
    for (DWORD type : {IMAGE_TYPE_UNKNOWN, IMAGE_TYPE_PNG}) {
        FILE* fp = std::fopen(path.c_str(), "rb");
        ASSERT_NE(fp, nullptr);
        std::fseek(fp, 5, SEEK_SET);
        TestImage image;
        EXPECT_TRUE(image.Decode(fp, type)) << image.GetLastErrorText();
        EXPECT_EQ(image.GetWidth(), 3u);
        std::fclose(fp);  // the caller's stream is still open
    }
}

TEST_F(LoadTest, DecodeWithoutFileOrWithUnknownType) {
    TestImage image;
    // The cast picks the RasterFile* overload; a null file gets its own text.
    EXPECT_FALSE(image.Decode(static_cast<RasterFile*>(nullptr), IMAGE_TYPE_PNG));
    EXPECT_STREQ(image.GetLastErrorText(), "null file handler");
    FILE* fp = std::fopen(png.c_str(), "rb");
    RasterIOFile file(fp);
    // The file is a valid PNG, yet type 99 fails with kUnknown: an unknown type code gets no
    // detection here.
    EXPECT_FALSE(image.Decode(&file, 99));
    EXPECT_STREQ(image.GetLastErrorText(), kUnknown);
    std::fclose(fp);
}

// The caller's settings reach the decoder: here the dimension-only request.
TEST_F(LoadTest, DimensionOnlyThroughDetection) {
    TestImage image;
    // A cancel code of -1 asks only for the dimensions. The load succeeds and fills in size and
    // type, but no bitmap is made, so IsValid is false.
    image.SetCancelCode(-1);
    ASSERT_TRUE(image.LoadFile(pngNamedBmp.c_str(), IMAGE_TYPE_BMP));
    EXPECT_FALSE(image.IsValid());
    EXPECT_EQ(image.GetWidth(), 7u);
    EXPECT_EQ(image.GetHeight(), 5u);
    EXPECT_EQ(image.GetType(), IMAGE_TYPE_PNG);
}

TEST_F(LoadTest, CancelledLoadFails) {
    TestImage image;
    // A positive cancel code stops the decode, so the load fails and no bitmap is left.
    image.SetCancelCode(1);
    EXPECT_FALSE(image.LoadFile(png.c_str(), IMAGE_TYPE_PNG));
    EXPECT_FALSE(image.IsValid());
}

TEST_F(LoadTest, AViewTakesNoBitmap) {
    TestImage source(4, 4, 8);
    TestImage view;
    // The view shares the source's bitmap, and LoadFile refuses to replace it.
    view.MakeViewOf(&source);
    EXPECT_FALSE(view.LoadFile(png.c_str(), IMAGE_TYPE_PNG));
    EXPECT_EQ(view.GetDibPointer(), source.GetDibPointer());
}

// The fuzz target's seeds are real files of each kind: each loads, by type and by detection.
TEST(FuzzSeeds, EverySeedLoads) {
    // The macro TEST_SOURCE_DIR names the source tree. The seeds live under fuzz/seeds/load.
    const std::filesystem::path seeds = std::filesystem::path(TEST_SOURCE_DIR) / "fuzz" / "seeds" / "load";
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(seeds)) {
        SCOPED_TRACE(entry.path().filename().string());
        // Each seed is loaded twice, once with the PNG type and once with detection only.
        for (DWORD type : {IMAGE_TYPE_PNG, IMAGE_TYPE_UNKNOWN}) {
            TestImage image;
            EXPECT_TRUE(image.LoadFile(entry.path().c_str(), type)) << image.GetLastErrorText();
            EXPECT_TRUE(image.IsValid());
        }
        ++count;
    }
    // Without this check, an empty seed directory would pass.
    EXPECT_GT(count, 0);
}

}  // namespace
