// TIFF files for the tests, written through libtiff's own writing interface.
#pragma once

#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tiff_fixtures {

struct TiffSpec {
    uint32_t width = 7;
    uint32_t height = 5;
    uint16_t spp = 1;
    uint16_t bps = 8;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE;
    uint32_t rowsPerStrip = 2;  // 0 leaves the tag out
    uint32_t tileWidth = 0;     // non-zero: a tiled page
    uint32_t tileLength = 0;
    uint16_t orientation = 0;  // 0 leaves the tag out
    uint16_t extraSample = 0;  // kind of the last sample when it is alpha; 0 for none
    // SAMPLEFORMAT_IEEEFP: each sample v (16 bits of it) is written as the float FloatOf(v), when
    // the width is one of a float's.
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    const char* mode = "w";    // "wb" big-endian, "wl" little-endian, "w8" BigTIFF
    int pages = 1;
    bool colormap16 = true;  // ColorMap values above 255, else all below 256
    // The file's sample c of pixel (x, y) on a page; by default a hash that also puts the
    // largest value at the left of each row.
    std::function<uint32_t(uint32_t x, uint32_t y, uint16_t c, int page)> sample;
    // Called once per page after the fields above are set.
    std::function<void(TIFF*)> extraTags;
};

inline uint32_t MaxSample(const TiffSpec& s) {
    if (s.sampleFormat == SAMPLEFORMAT_IEEEFP) return 0xFFFF;
    return s.bps >= 32 ? 0xFFFFFFFFu : (1u << s.bps) - 1;
}

// The float a sample of a float page stands for: a little below 0 to a little above 1.
inline double FloatOf(uint32_t v) { return double(v) / 50000.0 - 0.1; }

// Half-precision bits of f, for the values FloatOf gives (no infinities, tiny ones as 0).
inline uint16_t HalfBits(double f) {
    const uint16_t sign = f < 0 ? 0x8000 : 0;
    f = std::fabs(f);
    if (f < 6.2e-5) return sign;
    int exponent = 0;
    const double mantissa = std::frexp(f, &exponent);  // f = mantissa * 2^exponent, mantissa in [0.5, 1)
    uint32_t bits = uint32_t(std::lround((mantissa * 2 - 1) * 1024));
    if (bits == 1024) bits = 0, ++exponent;
    return uint16_t(sign | uint32_t(exponent - 1 + 15) << 10 | bits);
}

inline uint32_t SampleOf(const TiffSpec& s, uint32_t x, uint32_t y, uint16_t c, int page) {
    if (s.sample) return s.sample(x, y, c, page) & MaxSample(s);
    if (x == 0 && c == 0) return MaxSample(s);
    uint32_t h = x * 2654435761u ^ (y + 17) * 40503u ^ (c + 3) * 97u ^ uint32_t(page) * 7919u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h & MaxSample(s);
}

// count pixels from x0 on row y, all samples (plane < 0) or sample plane only, packed as libtiff
// takes them: 16-, 24-, 32- and 64-bit samples in host order, the others most significant bit
// first.
// Pixels outside the page are zero.
inline std::vector<uint8_t> PackPixels(const TiffSpec& s, uint32_t x0, uint32_t count, uint32_t y, int page,
                                       int plane) {
    const uint16_t first = plane < 0 ? 0 : uint16_t(plane);
    const uint16_t n = plane < 0 ? s.spp : 1;
    const uint64_t bits = uint64_t(count) * n * s.bps;
    std::vector<uint8_t> out(size_t((bits + 7) / 8), 0);
    uint64_t bit = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t x = x0 + i;
        for (uint16_t c = first; c < first + n; ++c, bit += s.bps) {
            const uint32_t v = (x < s.width && y < s.height) ? SampleOf(s, x, y, c, page) : 0;
            const bool floatWidth = s.bps == 16 || s.bps == 32 || s.bps == 64;
            if (s.sampleFormat == SAMPLEFORMAT_IEEEFP && floatWidth) {
                const double f = FloatOf(v);
                if (s.bps == 16) {
                    const uint16_t h = HalfBits(f);
                    std::memcpy(&out[bit / 8], &h, 2);
                } else if (s.bps == 32) {
                    const float f32 = float(f);
                    std::memcpy(&out[bit / 8], &f32, 4);
                } else {
                    std::memcpy(&out[bit / 8], &f, 8);
                }
            } else if (s.bps == 24) {
                // libtiff takes 24-bit samples in host order, as it does 16- and 32-bit ones.
                std::memcpy(&out[bit / 8], &v, 3);
            } else if (s.bps == 16) {
                const uint16_t v16 = uint16_t(v);
                std::memcpy(&out[bit / 8], &v16, 2);
            } else if (s.bps == 32) {
                std::memcpy(&out[bit / 8], &v, 4);
            } else {
                for (int b = s.bps - 1; b >= 0; --b) {
                    const uint64_t pos = bit + uint64_t(s.bps - 1 - b);
                    if ((uint64_t(v) >> b) & 1) out[pos / 8] |= uint8_t(0x80 >> (pos % 8));
                }
            }
        }
    }
    return out;
}

// Entry i of a ColorMap channel (0 red, 1 green, 2 blue), 16-bit or below 256.
inline uint16_t ColorMapEntry(const TiffSpec& s, uint32_t i, int channel) {
    const uint32_t v8 = channel == 0 ? (i * 67 + 5) % 256 : channel == 1 ? (i * 131 + 7) % 256 : 255 - i % 256;
    return uint16_t(s.colormap16 ? v8 * 257 : v8);
}

inline void WritePage(TIFF* tif, const TiffSpec& s, int page) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.spp);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bps);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.planar);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
    if (s.sampleFormat != SAMPLEFORMAT_UINT) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, s.sampleFormat);
    if (s.orientation) TIFFSetField(tif, TIFFTAG_ORIENTATION, s.orientation);
    if (s.extraSample) {
        uint16_t kinds[1] = {s.extraSample};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, kinds);
    }
    if (s.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    if (s.compression == COMPRESSION_JPEG && s.photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    std::vector<uint16_t> map[3];
    if (s.photometric == PHOTOMETRIC_PALETTE) {
        const uint32_t entries = 1u << s.bps;
        for (int c = 0; c < 3; ++c)
            for (uint32_t i = 0; i < entries; ++i) map[c].push_back(ColorMapEntry(s, i, c));
        TIFFSetField(tif, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    }
    if (s.pages > 1) {
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(page), uint16_t(s.pages));
    }
    if (s.extraTags) s.extraTags(tif);

    const int planes = s.planar == PLANARCONFIG_SEPARATE ? s.spp : 1;
    const int planeArg = s.planar == PLANARCONFIG_SEPARATE ? 0 : -1;
    if (s.tileWidth) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, s.tileWidth);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, s.tileLength);
        for (int p = 0; p < planes; ++p) {
            for (uint32_t ty = 0; ty < s.height; ty += s.tileLength) {
                for (uint32_t tx = 0; tx < s.width; tx += s.tileWidth) {
                    std::vector<uint8_t> tile;
                    for (uint32_t r = 0; r < s.tileLength; ++r) {
                        const std::vector<uint8_t> row = PackPixels(s, tx, s.tileWidth, ty + r, page, planeArg < 0 ? -1 : p);
                        tile.insert(tile.end(), row.begin(), row.end());
                    }
                    if (TIFFWriteTile(tif, tile.data(), tx, ty, 0, uint16_t(p)) < 0)
                        throw std::runtime_error("TIFFWriteTile failed");
                }
            }
        }
    } else {
        if (s.rowsPerStrip) TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip);
        for (int p = 0; p < planes; ++p) {
            for (uint32_t y = 0; y < s.height; ++y) {
                std::vector<uint8_t> row = PackPixels(s, 0, s.width, y, page, planeArg < 0 ? -1 : p);
                if (TIFFWriteScanline(tif, row.data(), y, uint16_t(p)) < 0)
                    throw std::runtime_error("TIFFWriteScanline failed");
            }
        }
    }
    if (!TIFFWriteDirectory(tif)) throw std::runtime_error("TIFFWriteDirectory failed");
}

inline void WriteTiff(const std::string& path, const TiffSpec& s) {
    TIFF* tif = TIFFOpen(path.c_str(), s.mode);
    if (!tif) throw std::runtime_error("cannot write " + path);
    for (int page = 0; page < s.pages; ++page) WritePage(tif, s, page);
    TIFFClose(tif);
}

// libtiff's own RGBA reading of a page: rows bottom first, as the bitmap's.
inline std::vector<uint32_t> ReadRgba(const std::string& path, int page, uint32_t& width, uint32_t& height) {
    std::vector<uint32_t> raster;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return raster;
    if (TIFFSetDirectory(tif, tdir_t(page))) {
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        raster.assign(size_t(width) * height, 0);
        if (!TIFFReadRGBAImage(tif, width, height, raster.data(), 1)) raster.clear();
    }
    TIFFClose(tif);
    return raster;
}

}  // namespace tiff_fixtures
