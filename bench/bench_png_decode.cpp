// PNG decoding: LoadFile against a bare libpng read of the rows and against stb_image, on the
// same files. Prints LoadFile / libpng and stb_image / libpng per image; the goal is at most
// 1.15 for LoadFile.
#include <benchmark/benchmark.h>
#include <png.h>
#include <stdlib.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchRatios.h"
#include "FileDecodes.h"
#include "PhotoSamples.h"
#include "RasterImage.h"
#include "TempDir.h"

namespace {

// bitDepth and colorType go unchanged into the IHDR header, so they must be a pair PNG allows.
struct TestFile {
    const char* name;
    png_uint_32 width;
    png_uint_32 height;
    int bitDepth;
    int colorType;
    std::string path;
};

// One 1-bit two-colour symbol and two 8-bit photos, the second with an alpha channel.
TestFile files[] = {
    {"symbol_1bit_1000", 1000, 1000, 1, PNG_COLOR_TYPE_PALETTE, ""},
    {"photo_rgb_2000", 2000, 2000, 8, PNG_COLOR_TYPE_RGB, ""},
    {"photo_rgba_2000", 2000, 2000, 8, PNG_COLOR_TYPE_RGB_ALPHA, ""},
};

// Modules of 10 x 10 pixels, black or white, as a QR Code symbol looks.
std::vector<png_byte> SymbolRow(png_uint_32 width, png_uint_32 y) {
    // A 1-bit row packs eight pixels a byte, most significant bit first: 1000 pixels take 125
    // bytes.
    std::vector<png_byte> row((width + 7) / 8, 0);
    for (png_uint_32 x = 0; x < width; ++x) {
        // Every pixel of a 10 x 10 block gets the same hash, so the whole block shares one colour.
        // For x and y from 0 to 9, module is 0, so the bit stays clear: palette index 0, white.
        const unsigned module = (x / 10) * 7919u + (y / 10) * 104729u;
        if ((module ^ (module >> 5)) & 1) row[x / 8] |= png_byte(0x80 >> (x % 8));
    }
    return row;
}

void WritePng(const TestFile& f) {
    FILE* fp = std::fopen(f.path.c_str(), "wb");
    if (!fp) throw std::runtime_error("cannot write " + f.path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // On a libpng error, libpng jumps back here, and the error becomes an exception naming the
    // file.
    if (setjmp(png_jmpbuf(png))) throw std::runtime_error("libpng failed on " + f.path);
    png_init_io(png, fp);
    png_set_IHDR(png, info, f.width, f.height, f.bitDepth, f.colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Index 0 is white and index 1 black, so each bit SymbolRow sets becomes a black pixel.
    png_color palette[2] = {{255, 255, 255}, {0, 0, 0}};
    if (f.colorType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, 2);
    png_write_info(png, info);
    std::mt19937 noise(1);
    // Only the photo rows use this; the palette rows come from SymbolRow.
    const int channels = f.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3;
    for (png_uint_32 y = 0; y < f.height; ++y) {
        std::vector<png_byte> row =
            f.colorType == PNG_COLOR_TYPE_PALETTE ? SymbolRow(f.width, y) : PhotoRow(f.width, y, channels, noise);
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(fp);
}

// The least a program can do with libpng: every row into one buffer, allocated per image as
// any decoder must.
void BareLibpngDecode(benchmark::State& state, const TestFile* f) {
    for (auto _ : state) {
        FILE* fp = std::fopen(f->path.c_str(), "rb");
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // A libpng error during the read jumps back here, marks the benchmark failed and leaves
        // the loop.
        if (setjmp(png_jmpbuf(png))) {
            state.SkipWithError("libpng failed");
            break;
        }
        png_init_io(png, fp);
        png_read_info(png, info);
        // No transforms are set, so rows stay as stored: 125 bytes for the 1-bit symbol, 6000 for
        // RGB and 8000 for RGBA.
        const size_t rowbytes = png_get_rowbytes(png, info);
        const png_uint_32 height = png_get_image_height(png, info);
        std::unique_ptr<png_byte[]> pixels(new png_byte[rowbytes * height]);
        // The files are written without interlacing, so each call fills exactly one row and no
        // display row is needed.
        for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, pixels.get() + y * rowbytes, nullptr);
        png_read_end(png, info);
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(fp);
        benchmark::DoNotOptimize(pixels.get());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const TempDir folder;
    for (TestFile& f : files) {
        f.path = folder.File(std::string(f.name) + ".png");
        WritePng(f);
        Register(std::string("LoadFile/") + f.name, LoadFileDecode, f.path, IMAGE_TYPE_PNG);
        Register(std::string("libpng/") + f.name, BareLibpngDecode, &f);
        Register(std::string("stb_image/") + f.name, StbImageDecode, f.path, 0);
    }
    std::map<std::string, double> seconds = RunInterleaved(argc, argv);

    std::printf("\nMedian times, as ratios to bare libpng\n%-20s %18s %18s\n", "image", "LoadFile/libpng", "stb_image/libpng");
    for (const TestFile& f : files) {
        // Images whose libpng time is missing or zero are skipped, since both ratios divide by it.
        const double libpng = seconds[std::string("libpng/") + f.name];
        if (libpng <= 0) continue;
        const double load = seconds[std::string("LoadFile/") + f.name];
        const double stb = seconds[std::string("stb_image/") + f.name];
        // For example, libpng 0.200 s and LoadFile 0.240 s print 1.200x, which is above the 1.15
        // goal.
        std::printf("%-20s %17.3fx %17.3fx%s\n", f.name, load / libpng, stb / libpng,
                    load / libpng > 1.15 ? "  (above the 1.15 goal)" : "");
    }
    return 0;
}
