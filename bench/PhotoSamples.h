// Smooth gradients with a little noise: samples that compress and code like a photograph's.
#pragma once

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

inline unsigned char PhotoSample(double x, double y, int c, std::mt19937& noise) {
    const double wave = std::sin(x * 0.004 * (c + 1)) * std::cos(y * 0.003 * (c + 2));
    return (unsigned char)(std::lround(127 + 110 * wave) + int(noise() % 9) - 4);
}

// One row of `channels` samples a pixel.
inline std::vector<unsigned char> PhotoRow(unsigned width, unsigned y, int channels, std::mt19937& noise) {
    std::vector<unsigned char> row(size_t(width) * channels);
    for (unsigned x = 0; x < width; ++x)
        for (int c = 0; c < channels; ++c) row[size_t(x) * channels + c] = PhotoSample(x, y, c, noise);
    return row;
}
