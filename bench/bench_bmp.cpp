// BMP decoding: LoadFile against stb_image on the same 2000 x 2000 files, 24-bit and 8-bit palette,
// and LoadFile of the same palette picture run-length encoded (stb_image reads no RLE). Prints
// LoadFile / stb_image per file; the goal is at most 1.0. Our work is less by design: palettes
// stay indexed and rows stay bottom-up, where stb_image expands and turns them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "BmpBuilder.h"
#include "BenchRatios.h"
#include "FileDecodes.h"
#include "RasterImage.h"
#include "TempDir.h"

namespace {

constexpr int32_t kSide = 2000;
constexpr int kRepetitions = 5;

struct TestFile {
    const char* name;
    bool stb;  // stb_image reads it too
    std::string path;
};

TestFile files[] = {
    {"rgb24_2000", true, ""},
    {"palette8_2000", true, ""},
    {"palette8_rle8_2000", false, ""},
    {"bgra32_2000", true, ""},
};

// A photograph's smooth gradients, and an indexed picture of flat areas, as a palette image
// holds them.
uint32_t PhotoPixel(int32_t x, int32_t y) {
    uint32_t v = 0;
    for (int c = 0; c < 3; ++c)
        v |= uint32_t(std::lround(127 + 110 * std::sin(x * 0.004 * (c + 1)) * std::cos(y * 0.003 * (c + 2)))) << (8 * c);
    return v;
}
// The photograph over a soft alpha ramp, as a 32-bit file with alpha holds it.
uint32_t PhotoAlphaPixel(int32_t x, int32_t y) { return PhotoPixel(x, y) | uint32_t((x + y) / 16 % 256) << 24; }
uint32_t PalettePixel(int32_t x, int32_t y) { return uint32_t((x / 9) * 7 + (y / 6) * 13) % 256; }

bmp::Desc PaletteSpec() {
    bmp::Desc s;
    s.width = kSide;
    s.height = kSide;
    s.bitCount = 8;
    for (uint32_t k = 0; k < 256; ++k) s.palette.push_back(k * 0x010203 & 0xFFFFFF);
    return s;
}

// Runs of equal bytes as encoded runs, everything else as absolute runs, one row at a time.
bmp::Bytes EncodeRle8(int32_t width, int32_t height) {
    bmp::Bytes out;
    std::vector<uint8_t> row(static_cast<size_t>(width));
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) row[size_t(x)] = uint8_t(PalettePixel(x, y));
        size_t x = 0;
        while (x < row.size()) {
            size_t run = 1;
            while (x + run < row.size() && run < 255 && row[x + run] == row[x]) ++run;
            if (run >= 2) {
                out.push_back(uint8_t(run));
                out.push_back(row[x]);
                x += run;
                continue;
            }
            size_t literal = 1;
            while (x + literal < row.size() && literal < 255 &&
                   (x + literal + 1 >= row.size() || row[x + literal] != row[x + literal + 1]))
                ++literal;
            if (literal < 3) {  // absolute runs start at 3
                out.push_back(1);
                out.push_back(row[x]);
                ++x;
                continue;
            }
            out.push_back(0);
            out.push_back(uint8_t(literal));
            out.insert(out.end(), row.begin() + long(x), row.begin() + long(x + literal));
            if (literal & 1) out.push_back(0);
            x += literal;
        }
        out.push_back(0);
        out.push_back(0);
    }
    out.push_back(0);
    out.push_back(1);
    return out;
}

void WriteFiles(const TempDir& folder) {
    bmp::Desc rgb;
    rgb.width = kSide;
    rgb.height = kSide;
    rgb.bitCount = 24;
    rgb.pixels = bmp::PackRows(kSide, kSide, 24, PhotoPixel);
    bmp::Desc palette = PaletteSpec();
    palette.pixels = bmp::PackRows(kSide, kSide, 8, PalettePixel);
    bmp::Desc rle = PaletteSpec();
    rle.compression = 1;
    rle.pixels = EncodeRle8(kSide, kSide);
    bmp::Desc bgra = rgb;
    bgra.bitCount = 32;
    bgra.pixels = bmp::PackRows(kSide, kSide, 32, PhotoAlphaPixel);
    const bmp::Desc* descs[] = {&rgb, &palette, &rle, &bgra};
    for (size_t i = 0; i < std::size(descs); ++i) {
        files[i].path = folder.File(std::string(files[i].name) + ".bmp");
        const bmp::Bytes bytes = bmp::Build(*descs[i]);
        if (!WriteBytes(files[i].path, bytes.data(), bytes.size()))
            throw std::runtime_error("cannot write " + files[i].path);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const TempDir folder;
    WriteFiles(folder);
    for (const TestFile& f : files) {
        Register(std::string("LoadFile/") + f.name, LoadFileDecode, f.path, IMAGE_TYPE_BMP);
        if (f.stb) Register(std::string("stb_image/") + f.name, StbImageDecode, f.path, 0);
    }
    std::map<std::string, double> seconds = RunInterleaved(argc, argv);

    std::printf("\nMedian times, LoadFile as a ratio to stb_image on the same file (goal: at most 1.0)\n");
    std::printf("%-22s %12s %12s %10s\n", "file", "LoadFile ms", "stb ms", "ratio");
    const double stbPalette = seconds["stb_image/palette8_2000"];
    for (const TestFile& f : files) {
        const double load = seconds[std::string("LoadFile/") + f.name];
        // The RLE file against stb_image's uncompressed palette file: the same picture.
        const double stb = f.stb ? seconds[std::string("stb_image/") + f.name] : stbPalette;
        if (load <= 0 || stb <= 0) continue;
        std::printf("%-22s %12.2f %12.2f %9.3fx%s%s\n", f.name, load * 1e3, stb * 1e3, load / stb,
                    f.stb ? "" : "  (stb_image on the uncompressed file; figure only)",
                    f.stb && load / stb > 1.0 ? "  (above the 1.0 goal)" : "");
    }
    return 0;
}
