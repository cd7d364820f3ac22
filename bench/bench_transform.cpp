// Flips and quarter turns of a 24-bit 4000 x 3000 picture against a plain copy of the same bytes.
// Prints each median as a ratio to the copy; the goals are 1.5 for the flips and 3 for the turns.
// The flips work in place and are held to a copy between two blocks already in use; a turn must
// write a new image, so it is held to a copy into a newly allocated block, whose first touch of
// each page costs as much as the copy itself. Both ratios are printed for each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BenchRatios.h"
#include "RasterImage.h"

namespace {

constexpr DWORD kWidth = 4000;
constexpr DWORD kHeight = 3000;

RasterImage& Picture() {
    static RasterImage image(kWidth, kHeight, 24, IMAGE_TYPE_BMP);
    static bool painted = false;
    if (!painted) {
        BYTE* p = image.GetPixelData(0);
        for (DWORD i = 0; i < image.GetRowStride() * kHeight; ++i) p[i] = BYTE(i * 2654435761u >> 24);
        painted = true;
    }
    return image;
}

// The least a transform has to do: every pixel byte read once and written once.
void PlainCopy(benchmark::State& state) {
    RasterImage& image = Picture();
    const size_t size = size_t(image.GetRowStride()) * image.GetHeight();
    std::vector<BYTE> copy(size);
    for (auto _ : state) {
        std::memcpy(copy.data(), image.GetPixelData(0), size);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
}

// The same copy into a fresh block each time, as the transforms that build a second image must.
void PlainCopyNewBlock(benchmark::State& state) {
    RasterImage& image = Picture();
    const size_t size = size_t(image.GetRowStride()) * image.GetHeight();
    for (auto _ : state) {
        BYTE* copy = static_cast<BYTE*>(std::malloc(size));
        std::memcpy(copy, image.GetPixelData(0), size);
        benchmark::DoNotOptimize(copy);
        benchmark::ClobberMemory();
        std::free(copy);
    }
}

void FlipVertical(benchmark::State& state) {
    for (auto _ : state)
        if (!Picture().FlipVertical(false, true)) state.SkipWithError("FlipVertical failed");
}

void FlipHorizontal(benchmark::State& state) {
    for (auto _ : state)
        if (!Picture().FlipHorizontal(false, true)) state.SkipWithError("FlipHorizontal failed");
}

void RotateRight90(benchmark::State& state) {
    for (auto _ : state)
        if (!Picture().RotateRight90(nullptr)) state.SkipWithError("RotateRight90 failed");
}

void RotateLeft90(benchmark::State& state) {
    for (auto _ : state)
        if (!Picture().RotateLeft90(nullptr)) state.SkipWithError("RotateLeft90 failed");
}

}  // namespace

int main(int argc, char** argv) {
    Register("copy", PlainCopy);
    Register("copy_new_block", PlainCopyNewBlock);
    Register("FlipVertical", FlipVertical);
    Register("FlipHorizontal", FlipHorizontal);
    Register("RotateRight90", RotateRight90);
    Register("RotateLeft90", RotateLeft90);
    std::map<std::string, double> seconds = RunInterleaved(argc, argv);

    const double copy = seconds["copy"];
    if (copy <= 0) return 0;
    struct Goal {
        const char* name;
        double most;
        bool newBlock;  // held to the copy into a new block
    };
    const Goal goals[] = {{"FlipVertical", 1.5, false},
                          {"FlipHorizontal", 1.5, false},
                          {"RotateRight90", 3.0, true},
                          {"RotateLeft90", 3.0, true}};
    const double fresh = seconds["copy_new_block"];
    std::printf("\n24-bit %u x %u, median times as ratios to a plain copy of the same bytes\n", kWidth, kHeight);
    std::printf("copy %.2f ms, copy into a new block %.2f ms\n", copy * 1e3, fresh * 1e3);
    std::printf("%-16s %10s %10s %12s %6s\n", "transform", "ms", "/copy", "/new block", "goal");
    for (const Goal& g : goals) {
        const double t = seconds[g.name];
        const double held = g.newBlock ? t / fresh : t / copy;
        std::printf("%-16s %10.2f %9.3fx %11.3fx %5.1fx%s\n", g.name, t * 1e3, t / copy, fresh > 0 ? t / fresh : 0.0,
                    g.most, held > g.most ? "  (above the goal)" : "");
    }
    return 0;
}
