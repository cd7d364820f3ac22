// TIFF decoding: LoadFile against two bare libtiff reads of the same page, as a program that
// calls libtiff itself would: libtiff's RGBA reader (TIFFReadRGBAImage, the page as 32-bit
// pixels), and the raw strips or tiles into one page buffer (the least work any reader does).
// Prints LoadFile / RGBA reader, whose goal is at most 1.0, beside LoadFile / strips. All three
// read the file mapped: libtiff maps the files it opens itself, and LoadFile's file maps too.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchRatios.h"
#include "FileDecodes.h"
#include "RasterImage.h"
#include "TempDir.h"

namespace {

enum class Kind { Rgb, Rgba, GreyTiled, Bilevel };

struct TestFile {
    const char* name;
    Kind kind;
    uint32_t width;
    uint32_t height;
    uint16_t compression;
    std::string path;
};

TestFile files[] = {
    {"rgb_2000x2000", Kind::Rgb, 2000, 2000, COMPRESSION_NONE, ""},
    {"rgba_2000x2000", Kind::Rgba, 2000, 2000, COMPRESSION_NONE, ""},
    {"rgb_lzw_4000x3000", Kind::Rgb, 4000, 3000, COMPRESSION_LZW, ""},
    {"grey_tiled_4000x3000", Kind::GreyTiled, 4000, 3000, COMPRESSION_NONE, ""},
    {"grey_tiled_lzw_4000x3000", Kind::GreyTiled, 4000, 3000, COMPRESSION_LZW, ""},
    {"bilevel_g4_2480x3508", Kind::Bilevel, 2480, 3508, COMPRESSION_CCITTFAX4, ""},
};

constexpr uint32_t kTileSide = 256;
constexpr uint32_t kRowsPerStrip = 16;

// Smooth gradients with a little noise, so the rows compress like a photograph.
uint8_t PhotoSample(uint32_t x, uint32_t y, int c, std::mt19937& noise) {
    const double wave = std::sin(x * 0.004 * (c + 1)) * std::cos(y * 0.003 * (c + 2));
    return uint8_t(std::lround(127 + 110 * wave) + int(noise() % 9) - 4);
}

// Modules of 12 x 12 pixels, black or white, as a scanned page of symbols looks.
bool ModuleSet(uint32_t x, uint32_t y) {
    const unsigned module = (x / 12) * 7919u + (y / 12) * 104729u;
    return (module ^ (module >> 5)) & 1;
}

uint16_t SamplesOf(Kind kind) { return kind == Kind::Rgb ? 3 : kind == Kind::Rgba ? 4 : 1; }

void WriteTiff(const TestFile& f) {
    TIFF* tif = TIFFOpen(f.path.c_str(), "w");
    if (!tif) throw std::runtime_error("cannot write " + f.path);
    const uint16_t spp = SamplesOf(f.kind);
    const uint16_t bps = f.kind == Kind::Bilevel ? 1 : 8;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, f.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, f.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, f.compression);
    const bool colour = f.kind == Kind::Rgb || f.kind == Kind::Rgba;
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, colour                    ? PHOTOMETRIC_RGB
                                           : f.kind == Kind::Bilevel ? PHOTOMETRIC_MINISWHITE
                                                                     : PHOTOMETRIC_MINISBLACK);
    if (f.kind == Kind::Rgba) {
        const uint16_t alpha[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, alpha);
    }
    std::mt19937 noise(1);
    if (f.kind == Kind::GreyTiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTileSide);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, kTileSide);
        std::vector<uint8_t> tile(size_t(kTileSide) * kTileSide);
        for (uint32_t ty = 0; ty < f.height; ty += kTileSide) {
            for (uint32_t tx = 0; tx < f.width; tx += kTileSide) {
                for (uint32_t r = 0; r < kTileSide; ++r)
                    for (uint32_t c = 0; c < kTileSide; ++c)
                        tile[size_t(r) * kTileSide + c] = PhotoSample(tx + c, ty + r, 0, noise);
                TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0);
            }
        }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, f.kind == Kind::Bilevel ? f.height : kRowsPerStrip);
        std::vector<uint8_t> row((size_t(f.width) * spp * bps + 7) / 8);
        for (uint32_t y = 0; y < f.height; ++y) {
            std::fill(row.begin(), row.end(), 0);
            for (uint32_t x = 0; x < f.width; ++x) {
                if (f.kind == Kind::Bilevel) {
                    if (ModuleSet(x, y)) row[x / 8] |= uint8_t(0x80 >> (x % 8));
                } else {
                    for (int c = 0; c < spp; ++c) row[size_t(x) * spp + c] = PhotoSample(x, y, c, noise);
                }
            }
            TIFFWriteScanline(tif, row.data(), y, 0);
        }
    }
    TIFFWriteDirectory(tif);
    TIFFClose(tif);
}

// Opens the file with libtiff, as a program of its own would, and reads the page with read.
template <class Read>
void LibtiffDecode(benchmark::State& state, const TestFile* f, Read read) {
    for (auto _ : state) {
        TIFF* tif = TIFFOpen(f->path.c_str(), "r");
        if (!tif) {
            state.SkipWithError("libtiff failed");
            break;
        }
        uint32_t width = 0, height = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        read(tif, width, height);
        TIFFClose(tif);
    }
}

// libtiff's RGBA reader: the page as 32-bit pixels, into one buffer allocated per page.
void RgbaReaderDecode(benchmark::State& state, const TestFile* f) {
    LibtiffDecode(state, f, [&state](TIFF* tif, uint32_t width, uint32_t height) {
        std::unique_ptr<uint32_t[]> raster(new uint32_t[size_t(width) * height]);
        if (!TIFFReadRGBAImage(tif, width, height, raster.get(), 1)) state.SkipWithError("libtiff failed");
        benchmark::DoNotOptimize(raster.get());
    });
}

// The least a program does with libtiff: the strips or tiles as they are, into one page buffer.
void StripsDecode(benchmark::State& state, const TestFile* f) {
    LibtiffDecode(state, f, [f](TIFF* tif, uint32_t width, uint32_t height) {
        if (f->kind == Kind::GreyTiled) {
            std::unique_ptr<uint8_t[]> page(new uint8_t[size_t(width) * height]);
            std::unique_ptr<uint8_t[]> tile(new uint8_t[size_t(TIFFTileSize(tif))]);
            for (uint32_t ty = 0; ty < height; ty += kTileSide) {
                for (uint32_t tx = 0; tx < width; tx += kTileSide) {
                    TIFFReadTile(tif, tile.get(), tx, ty, 0, 0);
                    const uint32_t cols = std::min(kTileSide, width - tx);
                    const uint32_t rows = std::min(kTileSide, height - ty);
                    for (uint32_t r = 0; r < rows; ++r)
                        std::memcpy(page.get() + size_t(ty + r) * width + tx, tile.get() + size_t(r) * kTileSide, cols);
                }
            }
            benchmark::DoNotOptimize(page.get());
        } else {
            const size_t stripSize = size_t(TIFFStripSize(tif));
            const uint32_t strips = TIFFNumberOfStrips(tif);
            std::unique_ptr<uint8_t[]> page(new uint8_t[stripSize * strips]);
            for (uint32_t s = 0; s < strips; ++s) TIFFReadEncodedStrip(tif, s, page.get() + s * stripSize, -1);
            benchmark::DoNotOptimize(page.get());
        }
    });
}

constexpr double kGoal = 1.0;

}  // namespace

int main(int argc, char** argv) {
    const TempDir folder;
    for (TestFile& f : files) {
        f.path = folder.File(std::string(f.name) + ".tif");
        WriteTiff(f);
        Register(std::string("LoadFile/") + f.name, LoadFileDecode, f.path, IMAGE_TYPE_TIFF);
        Register(std::string("rgba_reader/") + f.name, RgbaReaderDecode, &f);
        Register(std::string("strips/") + f.name, StripsDecode, &f);
    }
    std::map<std::string, double> seconds = RunInterleaved(argc, argv);

    std::printf("\nMedian times, LoadFile as a ratio to libtiff (goal: at most %.2f x the RGBA reader)\n%-26s %22s %16s\n",
                kGoal, "page", "LoadFile/rgba_reader", "LoadFile/strips");
    for (const TestFile& f : files) {
        const double rgba = seconds[std::string("rgba_reader/") + f.name];
        const double strips = seconds[std::string("strips/") + f.name];
        if (rgba <= 0 || strips <= 0) continue;
        const double load = seconds[std::string("LoadFile/") + f.name];
        std::printf("%-26s %21.3fx %15.3fx%s\n", f.name, load / rgba, load / strips,
                    load / rgba > kGoal ? "  (above the goal)" : "");
    }
    return 0;
}
