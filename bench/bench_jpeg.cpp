// JPEG decoding: LoadFile against a bare libjpeg-turbo decode of the same file into the same
// output (blue-green-red rows, or grey), and against stb_image. Prints LoadFile / libjpeg and
// stb_image / libjpeg per image; the goal is at most 1.05 for LoadFile.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "BenchRatios.h"
#include "FileDecodes.h"
#include "PhotoSamples.h"
#include "RasterImage.h"
#include "TempDir.h"

namespace {

// components 1 writes a greyscale file and 3 an RGB one; progressive switches from one scan to a
// multi-scan script.
struct TestFile {
    const char* name;
    JDIMENSION width;
    JDIMENSION height;
    int components;
    bool progressive;
    std::string path;
};

TestFile files[] = {
    {"baseline_420_4000x3000", 4000, 3000, 3, false, ""},
    {"progressive_420_4000x3000", 4000, 3000, 3, true, ""},
    {"grey_2000x2000", 2000, 2000, 1, false, ""},
};

constexpr double kGoal = 1.05;
// Applied to each of the three benchmarks of every image, giving eleven timed runs of each.
constexpr int kRepetitions = 11;

// Quality 90, with rows from PhotoRow and a generator seeded with 1, so each file is the same on
// every run.
void WriteJpeg(const TestFile& f) {
    FILE* fp = std::fopen(f.path.c_str(), "wb");
    if (!fp) throw std::runtime_error("cannot write " + f.path);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, fp);
    cinfo.image_width = f.width;
    cinfo.image_height = f.height;
    cinfo.input_components = f.components;
    // Has to be set before jpeg_set_defaults, which reads it to choose the colour space of the
    // file.
    cinfo.in_color_space = f.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);  // 4:2:0 for colour
    jpeg_set_quality(&cinfo, 90, TRUE);
    // Runs after the defaults, replacing the single scan with libjpeg's simple progressive script.
    if (f.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::mt19937 noise(1);
    for (JDIMENSION y = 0; y < f.height; ++y) {
        std::vector<JSAMPLE> row = PhotoRow(f.width, y, f.components, noise);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(fp);
}

// The least a program can do with libjpeg-turbo: rows of the bitmap's order into one buffer of
// 4-byte aligned rows, allocated per image as any decoder must.
void BareLibjpegDecode(benchmark::State& state, const TestFile* f) {
    for (auto _ : state) {
        // The file is opened inside the loop, so opening and reading it are timed, as they are for
        // LoadFile.
        FILE* fp = std::fopen(f->path.c_str(), "rb");
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_stdio_src(&cinfo, fp);
        jpeg_read_header(&cinfo, TRUE);
        // JCS_EXT_BGR is a libjpeg-turbo extension that outputs blue-green-red directly; greyscale
        // stays at one byte a pixel.
        if (cinfo.num_components == 3) cinfo.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&cinfo);
        // Rounds each row up to a multiple of 4 bytes. 4000 x 3 = 12000 is already a multiple,
        // while a width of 2001 with 3 components gives 6003, which becomes 6004.
        const size_t stride = (size_t(cinfo.output_width) * cinfo.output_components + 3) & ~size_t(3);
        std::unique_ptr<JSAMPLE[]> pixels(new JSAMPLE[stride * cinfo.output_height]);
        while (cinfo.output_scanline < cinfo.output_height) {
            // Rows are filled bottom up. With output_height 3000, scanline 0 goes to row 2999 and
            // the last scanline to row 0. This is why rows are read one at a time, each to its own
            // address.
            JSAMPROW row = pixels.get() + stride * (cinfo.output_height - 1 - cinfo.output_scanline);
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        std::fclose(fp);
        // Keeps the compiler from dropping the decode whose result is never read.
        benchmark::DoNotOptimize(pixels.get());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const TempDir folder;
    for (TestFile& f : files) {
        f.path = folder.File(std::string(f.name) + ".jpg");
        WriteJpeg(f);
        // The three decoders are registered next to each other for each image, so RunInterleaved
        // can alternate their repetitions.
        Register(std::string("LoadFile/") + f.name, LoadFileDecode, f.path, IMAGE_TYPE_JPEG)->Repetitions(kRepetitions);
        Register(std::string("libjpeg/") + f.name, BareLibjpegDecode, &f)->Repetitions(kRepetitions);
        Register(std::string("stb_image/") + f.name, StbImageDecode, f.path, 0)->Repetitions(kRepetitions);
    }
    std::map<std::string, double> seconds = RunInterleaved(argc, argv);

    std::printf("\nMedian times, as ratios to bare libjpeg-turbo (goal for LoadFile: at most %.2f)\n%-28s %18s %18s\n",
                kGoal, "image", "LoadFile/libjpeg", "stb_image/libjpeg");
    for (const TestFile& f : files) {
        // An image whose libjpeg time is missing or zero is skipped, since both ratios divide by
        // it.
        const double libjpeg = seconds[std::string("libjpeg/") + f.name];
        if (libjpeg <= 0) continue;
        const double load = seconds[std::string("LoadFile/") + f.name];
        const double stb = seconds[std::string("stb_image/") + f.name];
        // For example, libjpeg 0.100 s and LoadFile 0.108 s print 1.080x, which is above the 1.05
        // goal.
        std::printf("%-28s %17.3fx %17.3fx%s\n", f.name, load / libjpeg, stb / libjpeg,
                    load / libjpeg > kGoal ? "  (above the goal)" : "");
    }
    return 0;
}
