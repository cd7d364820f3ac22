// Drawing speed: natural-size Draw of an opaque 24-bit 1000 x 1000 image against a plain
// row-by-row copy of the same rows (goal: at most twice as long), and the fitted and smoothed
// scaled draws of the preview. Prints the ratio after the table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BenchRatios.h"
#include "RasterImage.h"
#include "gdi.h"

namespace {

constexpr DWORD kSide = 1000;

RasterImage& Symbol() {
    static RasterImage* image = [] {
        auto* img = new RasterImage(kSide, kSide, 24, IMAGE_TYPE_PNG);
        for (DWORD y = 0; y < kSide; ++y) {
            BYTE* row = img->GetPixelData(y);
            for (DWORD i = 0; i < 3 * kSide; ++i) row[i] = BYTE(((i / 30) ^ (y / 10)) & 1 ? 255 : 0);
        }
        return img;
    }();
    return *image;
}

// A caller-owned surface with a DC over it, like the preview box's bitmap.
struct Surface {
    std::vector<BYTE> pixels;
    HDC dc;
    Surface(LONG w, LONG h, int bpp) {
        LONG stride = ((w * bpp / 8) + 3) & ~3;
        pixels.assign(size_t(stride) * size_t(h), 255);
        dc = CreateSurfaceDC(pixels.data(), w, h, stride, bpp);
    }
    ~Surface() { DeleteDC(dc); }
};

void BM_MemcpyRows(benchmark::State& state) {
    RasterImage& img = Symbol();
    DWORD stride = img.GetRowStride();
    std::vector<BYTE> target(size_t(stride) * kSide);
    for (auto _ : state) {
        for (DWORD y = 0; y < kSide; ++y)
            std::memcpy(target.data() + size_t(kSide - 1 - y) * stride, img.GetPixelData(y), stride);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyRows)->Unit(benchmark::kMicrosecond);

void BM_DrawNatural(benchmark::State& state) {
    RasterImage& img = Symbol();
    Surface surface(kSide, kSide, int(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(img.Draw(surface.dc, 0, 0, -1, -1, nullptr, false));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawNatural)->Arg(24)->Arg(32)->Unit(benchmark::kMicrosecond);

// The fitted preview: the 365 x 365 square at (66, 10) of the 497 x 385 box.
void BM_DrawFitted(benchmark::State& state) {
    RasterImage& img = Symbol();
    Surface surface(497, 385, 32);
    for (auto _ : state) benchmark::DoNotOptimize(img.DrawStretchedWithMask(surface.dc, 66, 10, 365, 365));
}
BENCHMARK(BM_DrawFitted)->Unit(benchmark::kMicrosecond);

void BM_DrawSmoothScaled(benchmark::State& state) {
    RasterImage& img = Symbol();
    LONG side = LONG(state.range(0));
    Surface surface(side, side, 32);
    for (auto _ : state) benchmark::DoNotOptimize(img.Draw(surface.dc, 0, 0, side, side, nullptr, true));
}
BENCHMARK(BM_DrawSmoothScaled)->Arg(365)->Arg(1500)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    const std::map<std::string, double> times = RunOnce(argc, argv);
    auto copy = times.find("BM_MemcpyRows");
    if (copy != times.end() && copy->second > 0) {
        for (const char* name : {"BM_DrawNatural/24", "BM_DrawNatural/32"}) {
            auto draw = times.find(name);
            if (draw != times.end())
                std::printf("%s / BM_MemcpyRows = %.2f (goal: at most 2)\n", name, draw->second / copy->second);
        }
    }
    return 0;
}
