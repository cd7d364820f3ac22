// The decodes that most benchmarks here time on a file: LoadFile, and stb_image as a peer.
#pragma once

#include <benchmark/benchmark.h>
#include <stb/stb_image.h>

#include <string>

#include "RasterImage.h"

inline void LoadFileDecode(benchmark::State& state, const std::string& path, DWORD type) {
    for (auto _ : state) {
        RasterImage image(0);
        if (!image.LoadFile(path.c_str(), type)) state.SkipWithError(image.GetLastErrorText());
        benchmark::DoNotOptimize(image.GetDibPointer());
    }
}

// To `channels` bytes a pixel, or as many as the file has where it is 0.
inline void StbImageDecode(benchmark::State& state, const std::string& path, int channels) {
    for (auto _ : state) {
        int w = 0, h = 0, n = 0;
        stbi_uc* pixels = stbi_load(path.c_str(), &w, &h, &n, channels);
        if (!pixels) state.SkipWithError("stb_image failed");
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
}
