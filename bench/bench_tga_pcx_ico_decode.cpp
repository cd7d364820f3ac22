// TGA, PCX and ICO decoding. TGA: LoadFile against stb_image on the same 2000 x 2000 24-bit
// files, raw and run-length encoded; prints LoadFile / stb_image, goal at most 1.0. PCX (2000 x
// 2000, 8 bits) and ICO (256 x 256, 32 bits): stb_image reads neither, so their median times
// are printed as they are.
#include <benchmark/benchmark.h>
#include <stb/stb_image.h>

#include <cmath>
#include <cstdio>
#include <map>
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

using Bytes = std::vector<unsigned char>;

// The TGA and PCX pictures are kSide square, and the headers store it as a 16-bit little-endian
// value.
constexpr int kSide = 2000;
// The ICO directory entry stores 256 as 0, and a 256-bit mask row is 32 bytes, a multiple of four,
// so the mask rows need no padding.
constexpr int kIconSide = 256;

// Appends v's low 16 bits, low byte first, and drops any higher bits.
void Le16(Bytes& b, unsigned v) {
    b.push_back((unsigned char)(v & 255));
    b.push_back((unsigned char)(v >> 8));
}
void Le32(Bytes& b, unsigned v) {
    Le16(b, v & 0xFFFF);
    Le16(b, v >> 16);
}

// A photograph's samples, or flat blocks, as a drawing.
unsigned char Sample(int x, int y, int c, bool photo, std::mt19937& noise) {
    // The flat drawing is constant over 40 x 40 blocks and draws nothing from noise, so runs of up
    // to 40 equal pixels appear; for example x = 85, y = 0, c = 0 gives 2 * 53 = 106.
    if (!photo) return (unsigned char)(((x / 40) * 53 + (y / 40) * 97 + c * 71) & 255);
    return PhotoSample(x, y, c, noise);
}

Bytes TgaFile(bool runLength, bool photo) {
    // Twelve header bytes: no ID field, no colour map, image type 10 (run-length true colour) or 2
    // (raw true colour), then a zeroed colour-map spec and origin.
    Bytes b = {0, 0, (unsigned char)(runLength ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Le16(b, kSide);
    Le16(b, kSide);
    // 24 bits per pixel, and descriptor 0: no alpha bits and rows stored bottom up.
    b.push_back(24);
    b.push_back(0);
    // A fixed seed makes every run write the same file.
    std::mt19937 noise(1);
    std::vector<unsigned char> row(kSide * 3);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x)
            for (int c = 0; c < 3; ++c) row[3 * x + c] = Sample(x, y, c, photo, noise);
        if (!runLength) {
            b.insert(b.end(), row.begin(), row.end());
            continue;
        }
        // Greedy packets within the row: runs of equal pixels, raw stretches between them.
        int x = 0;
        while (x < kSide) {
            // Counts the pixels equal to the one at x, capped at 128 because a packet header holds
            // the count minus one in seven bits.
            int run = 1;
            while (x + run < kSide && run < 128 && std::equal(&row[3 * x], &row[3 * x + 3], &row[3 * (x + run)])) ++run;
            if (run > 1) {
                b.push_back((unsigned char)(0x80 | (run - 1)));
                b.insert(b.end(), &row[3 * x], &row[3 * x + 3]);
                x += run;
                continue;
            }
            // A raw stretch grows to 128 pixels or until a pixel equals the one after it, leaving
            // that pair to start a run; pixels A A A B C C give header 0x82 with A, header 0 with
            // B, then 0x81 with C.
            int raw = 1;
            while (x + raw < kSide && raw < 128 &&
                   !(x + raw + 1 < kSide && std::equal(&row[3 * (x + raw)], &row[3 * (x + raw) + 3], &row[3 * (x + raw + 1)])))
                ++raw;
            b.push_back((unsigned char)(raw - 1));
            b.insert(b.end(), &row[3 * x], &row[3 * (x + raw)]);
            x += raw;
        }
    }
    return b;
}

Bytes PcxFile() {
    // PCX header: maker byte 10, version 5, encoding 1 (run length), 8 bits per pixel, then the
    // window from 0,0 to kSide - 1 and 72 dpi.
    Bytes b = {10, 5, 1, 8};
    Le16(b, 0);
    Le16(b, 0);
    Le16(b, kSide - 1);
    Le16(b, kSide - 1);
    Le16(b, 72);
    Le16(b, 72);
    // Skips the 48-byte header palette and the reserved byte to reach offset 65, where planes,
    // bytes per line and palette type follow; the rest up to 128 is zero.
    b.resize(b.size() + 48 + 1, 0);
    b.push_back(1);
    Le16(b, kSide);
    Le16(b, 1);
    b.resize(128, 0);
    std::mt19937 noise(1);
    for (int y = 0; y < kSide; ++y) {
        int x = 0;
        while (x < kSide) {
            // The run length comes from the flat block pattern, broken every 16 columns and at 63,
            // while the byte written is the photo sample at the run's start, repeated for the
            // whole run.
            const unsigned char v = Sample(x, y, 1, true, noise);
            int n = 1;
            while (x + n < kSide && n < 63 && Sample(x + n, y, 1, false, noise) == Sample(x, y, 1, false, noise) &&
                   (x + n) % 16 != 0)
                ++n;
            // Count bytes carry 0xC0 in their top bits, so a lone byte of 0xC0 or above must still
            // get a count of one, or it would be read as a count.
            if (n > 1 || v >= 0xC0) b.push_back((unsigned char)(0xC0 | n));
            b.push_back(v);
            x += n;
        }
    }
    // Byte 12 marks the 256-entry RGB palette that follows the pixel data.
    b.push_back(12);
    for (int i = 0; i < 256; ++i) b.insert(b.end(), {(unsigned char)i, (unsigned char)(255 - i), (unsigned char)(i / 2)});
    return b;
}

Bytes IconFile() {
    Bytes b;
    Le16(b, 0);
    Le16(b, 1);
    Le16(b, 1);
    b.insert(b.end(), {0, 0, 0, 0});  // 256 x 256 as 0 x 0
    Le16(b, 1);
    Le16(b, 32);
    const unsigned maskBytes = kIconSide * kIconSide / 8;
    // 40 header bytes + 256 * 256 * 4 colour bytes + 8192 mask bytes = 270 376; offset 22 is the
    // 6-byte directory plus its 16-byte entry.
    Le32(b, 40 + kIconSide * kIconSide * 4 + maskBytes);
    Le32(b, 22);
    Le32(b, 40);
    Le32(b, kIconSide);
    // The height is doubled because the bitmap counts the colour rows and the mask rows together.
    Le32(b, 2 * kIconSide);
    Le16(b, 1);
    Le16(b, 32);
    b.resize(b.size() + 24, 0);
    std::mt19937 noise(1);
    for (int y = 0; y < kIconSide; ++y)
        for (int x = 0; x < kIconSide; ++x) {
            const double d = std::hypot(x - 127.5, y - 127.5);
            for (int c = 0; c < 3; ++c) b.push_back(Sample(x, y, c, true, noise));
            // Alpha is 255 within 100 pixels of the centre and falls linearly to 0 at 120; d = 110
            // gives 255 - 120 = 135.
            b.push_back((unsigned char)(d < 100 ? 255 : d < 120 ? 255 - (d - 100) * 12 : 0));
        }
    for (int y = 0; y < kIconSide; ++y)
        for (int x = 0; x < kIconSide; x += 8) {
            unsigned char bits = 0;
            for (int i = 0; i < 8; ++i)
                if (std::hypot(x + i - 127.5, y - 127.5) >= 120) bits |= (unsigned char)(0x80 >> i);
            b.push_back(bits);
        }
    return b;
}

// One input: make builds its bytes, main fills in path before anything reads it, and stb says
// whether the stb_image check and timing run.
struct TestFile {
    const char* name;
    DWORD type;
    bool stb;  // stb_image reads it too
    Bytes (*make)();
    std::string path;
};

TestFile files[] = {
    {"tga_raw_2000", IMAGE_TYPE_TGA, true, [] { return TgaFile(false, true); }, ""},
    {"tga_rle_photo_2000", IMAGE_TYPE_TGA, true, [] { return TgaFile(true, true); }, ""},
    {"tga_rle_blocks_2000", IMAGE_TYPE_TGA, true, [] { return TgaFile(true, false); }, ""},
    {"pcx_8bit_2000", IMAGE_TYPE_PCX, false, PcxFile, ""},
    {"ico_32bit_256", IMAGE_TYPE_ICO, false, IconFile, ""},
};

// Both readers must see the same picture, or the times compare different work.
void CheckAgainstStb(const TestFile& f) {
    RasterImage image(0);
    int w = 0, h = 0, n = 0;
    // Asks for three channels whatever the file holds; if stb_image fails, pixels is null and same
    // stays false.
    stbi_uc* pixels = stbi_load(f.path.c_str(), &w, &h, &n, 3);
    bool same = pixels && image.LoadFile(f.path.c_str(), f.type) && long(image.GetWidth()) == w &&
                long(image.GetHeight()) == h;
    for (long y = 0; same && y < h; ++y)
        for (long x = 0; same && x < w; ++x) {
            // stb_image rows run top down, and each is compared with image row h - 1 - y, so the
            // image's y is counted from the bottom.
            const RGBQUAD c = image.GetPixelColor(x, h - 1 - y, false);
            const stbi_uc* p = pixels + 3 * (size_t(y) * w + x);
            same = c.rgbRed == p[0] && c.rgbGreen == p[1] && c.rgbBlue == p[2];
        }
    stbi_image_free(pixels);
    // A mismatch throws out of main's setup, so nothing is timed.
    if (!same) throw std::runtime_error(std::string(f.name) + ": LoadFile and stb_image disagree");
}

}  // namespace

int main(int argc, char** argv) {
    const TempDir folder;
    for (TestFile& f : files) {
        f.path = folder.File(f.name);
        const Bytes bytes = f.make();
        if (!WriteBytes(f.path, bytes.data(), bytes.size())) throw std::runtime_error("cannot write " + f.path);
        Register(std::string("LoadFile/") + f.name, LoadFileDecode, f.path, f.type);
        if (f.stb) {
            CheckAgainstStb(f);
            Register(std::string("stb_image/") + f.name, StbImageDecode, f.path, 0);
        }
    }
    // Maps each registered name to its median seconds; operator[] on a name that is absent yields
    // 0.
    std::map<std::string, double> seconds = RunInterleaved(argc, argv);

    std::printf("\nMedian times\n%-22s %12s %12s %18s\n", "image", "LoadFile", "stb_image", "LoadFile/stb_image");
    for (const TestFile& f : files) {
        const double load = seconds[std::string("LoadFile/") + f.name];
        if (!f.stb) {
            std::printf("%-22s %10.3fms %12s %18s\n", f.name, load * 1e3, "-", "-");
            continue;
        }
        const double stb = seconds[std::string("stb_image/") + f.name];
        // A zero stb_image time leaves the row out instead of dividing by it.
        if (stb <= 0) continue;
        std::printf("%-22s %10.3fms %10.3fms %17.3fx%s\n", f.name, load * 1e3, stb * 1e3, load / stb,
                    load / stb > 1.0 ? "  (above the 1.0 goal)" : "");
    }
    return 0;
}
