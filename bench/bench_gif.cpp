// GIF decoding: LoadFile against stb_image on the same files. A 1000 x 1000 photo-like 8-bit
// picture (noisy, so the LZW codes are long and the strings short), and frame 50 of a 100-frame
// 300 x 300 animation, which both decoders reach by composing the frames before it. Prints
// LoadFile / stb_image per file; the goal is at most 1.0.
//
// stb_image is built here from its header so that its own frame loop can stop at frame 50 as
// LoadFile does; its public animation call would decode all 100 frames.
#include <benchmark/benchmark.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_GIF
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchRatios.h"
#include "GifWriter.h"
#include "RasterImage.h"
#include "TempDir.h"

using namespace gifwriter;

namespace {

constexpr double kGoal = 1.0;

struct TestFile {
    const char* name;
    long frameIndex;
    std::string path;
};

TestFile files[] = {
    {"photo_1000", 0, ""},
    {"animation_300_frame50", 50, ""},
};

// 6 x 7 x 6 levels of red, green and blue: 252 entries.
std::vector<Rgb> CubePalette() {
    std::vector<Rgb> table;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 7; ++g)
            for (int b = 0; b < 6; ++b) table.push_back(Rgb{uint8_t(r * 51), uint8_t(g * 42), uint8_t(b * 51)});
    return table;
}

uint8_t Level(double v, int levels, int noise) {
    const int q = int(std::lround((v + noise) * (levels - 1) / 255.0));
    return uint8_t(std::min(levels - 1, std::max(0, q)));
}

// Smooth waves with noise, quantised to the cube: what a photograph becomes in 256 colours.
Bytes PhotoPixels(unsigned width, unsigned height, double phase, std::mt19937& noise) {
    Bytes pixels(size_t(width) * height);
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            const double r = 127 + 110 * std::sin(x * 0.011 + phase) * std::cos(y * 0.007);
            const double g = 127 + 110 * std::sin((x + y) * 0.006 - phase);
            const double b = 127 + 110 * std::cos(y * 0.013 + phase * 0.5) * std::sin(x * 0.004);
            const int n = int(noise() % 41) - 20;
            pixels[size_t(y) * width + x] = uint8_t(Level(r, 6, n) * 42 + Level(g, 7, n) * 6 + Level(b, 6, n));
        }
    }
    return pixels;
}

Bytes PhotoGif() {
    std::mt19937 noise(1);
    Gif gif;
    gif.width = gif.height = 1000;
    gif.globalTable = CubePalette();
    Frame f;
    f.width = f.height = 1000;
    f.pixels = PhotoPixels(1000, 1000, 0, noise);
    gif.frames.push_back(f);
    return Write(gif);
}

// A full first frame, then moving photo-like patches with transparent holes.
Bytes AnimationGif() {
    std::mt19937 noise(2);
    Gif gif;
    gif.width = gif.height = 300;
    gif.globalTable = CubePalette();
    gif.globalTable.resize(256);
    gif.afterHeader = LoopingApplication(0);
    for (int k = 0; k < 100; ++k) {
        Frame f;
        const unsigned size = k == 0 ? 300 : 200;
        f.left = f.top = k == 0 ? 0 : unsigned((k * 7) % 100);
        f.width = f.height = size;
        f.pixels = PhotoPixels(size, size, k * 0.1, noise);
        if (k > 0)
            for (size_t i = 0; i < f.pixels.size(); i += 13) f.pixels[i] = 255;
        f.graphicControl = true;
        f.disposal = 1;
        f.transparent = 255;
        f.delay = 4;
        gif.frames.push_back(f);
    }
    return Write(gif);
}

// FrameIndex has no setter of its own: it travels in the record that the decoder copies.
class FrameImage : public RasterImage {
public:
    explicit FrameImage(long frameIndex) : RasterImage(IMAGE_TYPE_UNKNOWN) { Info.FrameIndex = LONG(frameIndex); }
};

void LoadFileDecode(benchmark::State& state, const TestFile* f) {
    for (auto _ : state) {
        FrameImage image(f->frameIndex);
        if (!image.LoadFile(f->path.c_str(), IMAGE_TYPE_GIF)) state.SkipWithError("LoadFile failed");
        benchmark::DoNotOptimize(image.GetDibPointer());
    }
}

// stb_image's frame loop up to the selected frame, keeping the frame before the previous one
// as its own animation loader does for disposal method 3.
void StbImageDecode(benchmark::State& state, const TestFile* f) {
    for (auto _ : state) {
        FILE* fp = std::fopen(f->path.c_str(), "rb");
        stbi__context s;
        stbi__start_file(&s, fp);
        auto g = std::make_unique<stbi__gif>();
        std::memset(g.get(), 0, sizeof *g);
        std::vector<stbi_uc> twoBack, previous;
        stbi_uc* out = nullptr;
        for (long k = 0; k <= f->frameIndex; ++k) {
            int comp = 0;
            out = stbi__gif_load_next(&s, g.get(), &comp, 4, twoBack.empty() ? nullptr : twoBack.data());
            if (!out || out == reinterpret_cast<stbi_uc*>(&s)) {
                state.SkipWithError("stb_image failed");
                break;
            }
            if (k < f->frameIndex) {
                twoBack.swap(previous);
                previous.assign(out, out + size_t(g->w) * size_t(g->h) * 4);
            }
        }
        benchmark::DoNotOptimize(out);
        STBI_FREE(g->out);
        STBI_FREE(g->history);
        STBI_FREE(g->background);
        std::fclose(fp);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const TempDir folder;
    const Bytes contents[] = {PhotoGif(), AnimationGif()};
    for (size_t i = 0; i < std::size(files); ++i) {
        TestFile& f = files[i];
        f.path = folder.Write(std::string(f.name) + ".gif", contents[i]);
        Register(std::string("LoadFile/") + f.name, LoadFileDecode, &f);
        Register(std::string("stb_image/") + f.name, StbImageDecode, &f);
    }
    std::map<std::string, double> seconds = RunInterleaved(argc, argv);

    std::printf("\nMedian times, LoadFile / stb_image (goal: at most %.2f)\n", kGoal);
    for (const TestFile& f : files) {
        const double stb = seconds[std::string("stb_image/") + f.name];
        if (stb <= 0) continue;
        const double ratio = seconds[std::string("LoadFile/") + f.name] / stb;
        std::printf("%-24s %8.3fx%s\n", f.name, ratio, ratio > kGoal ? "  (above the goal)" : "");
    }
    return 0;
}
