// JPEG-2000 family decoding: LoadFile against a bare OpenJPEG decode of the same JP2 files and
// code stream, and against stb_image on a binary PPM. Prints LoadFile / peer per file; the goals
// are at most 1.1 against OpenJPEG and 1.2 against stb_image.
#include <benchmark/benchmark.h>
#include <openjpeg.h>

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

enum class Kind { Jp2Lossless, Jp2Lossy, CodeStream, Ppm };

struct TestFile {
    const char* name;
    Kind kind;
    DWORD type;
    const char* peer;
    double goal;
    std::string path;
};

// Every file is 2000 x 2000 pixels with three 8-bit components, so each holds 12,000,000 samples
// before compression.
constexpr OPJ_UINT32 kSize = 2000;

// BareOpenJpegDecode is registered with a pointer into this array, and main fills in each path
// before registering, so the array must stay in place while the benchmarks run.
TestFile files[] = {
    {"jp2_lossless_2000", Kind::Jp2Lossless, IMAGE_TYPE_JP2, "OpenJPEG", 1.1, ""},
    {"jp2_lossy_2000", Kind::Jp2Lossy, IMAGE_TYPE_JP2, "OpenJPEG", 1.1, ""},
    {"j2k_lossless_2000", Kind::CodeStream, IMAGE_TYPE_JPC, "OpenJPEG", 1.1, ""},
    {"ppm_2000", Kind::Ppm, IMAGE_TYPE_PNM, "stb_image", 1.2, ""},
};

// Used as the error, warning and info handler: every message is dropped so that no library output
// is printed or timed, and failures still show through the return values.
void Silent(const char*, void*) {}

// Writes a lossless JP2, a 20:1 lossy JP2 or a bare J2K code stream, depending on f.kind. The
// generator is seeded with 1, as in WritePpm, so each file is the same from run to run.
void WriteOpj(const TestFile& f) {
    opj_image_cmptparm_t parms[3] = {};
    for (opj_image_cmptparm_t& p : parms) {
        p.dx = p.dy = 1;
        p.w = p.h = kSize;
        p.prec = 8;
    }
    // opj_image_create leaves the image area to the caller, so x1 and y1 are set to kSize to make
    // the canvas cover all 2000 x 2000 samples.
    opj_image_t* image = opj_image_create(3, parms, OPJ_CLRSPC_SRGB);
    image->x1 = image->y1 = kSize;
    std::mt19937 noise(1);
    // Each component is its own plane, stored row by row at y * kSize + x.
    for (OPJ_UINT32 y = 0; y < kSize; ++y)
        for (OPJ_UINT32 x = 0; x < kSize; ++x)
            for (int c = 0; c < 3; ++c) image->comps[c].data[y * kSize + x] = PhotoSample(x, y, c, noise);
    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    // One quality layer. For the lossy file, rate 20 with the irreversible wavelet asks for about
    // 20:1 compression; the others get rate 0 with the reversible wavelet, which keeps them
    // lossless. tcp_mct applies the colour transform across the three components.
    parameters.tcp_numlayers = 1;
    parameters.cp_disto_alloc = 1;
    parameters.tcp_rates[0] = f.kind == Kind::Jp2Lossy ? 20 : 0;
    parameters.irreversible = f.kind == Kind::Jp2Lossy ? 1 : 0;
    parameters.tcp_mct = 1;
    opj_codec_t* codec = opj_create_compress(f.kind == Kind::CodeStream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
    opj_set_error_handler(codec, Silent, nullptr);
    opj_set_warning_handler(codec, Silent, nullptr);
    opj_set_info_handler(codec, Silent, nullptr);
    opj_stream_t* stream = nullptr;
    // The && chain stops at the first step that fails, and stream stays null if the file could not
    // be opened, which is why its destroy call below is guarded.
    const bool ok = opj_setup_encoder(codec, &parameters, image) &&
                    (stream = opj_stream_create_default_file_stream(f.path.c_str(), OPJ_FALSE)) != nullptr &&
                    opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                    opj_end_compress(codec, stream);
    if (stream) opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    // The throw comes only after the stream, codec and image are released.
    if (!ok) throw std::runtime_error("OpenJPEG could not write " + f.path);
}

void WritePpm(const TestFile& f) {
    std::string bytes = "P6\n" + std::to_string(kSize) + " " + std::to_string(kSize) + "\n255\n";
    std::mt19937 noise(1);
    for (OPJ_UINT32 y = 0; y < kSize; ++y)
        for (OPJ_UINT32 x = 0; x < kSize; ++x)
            for (int c = 0; c < 3; ++c) bytes.push_back(char(PhotoSample(x, y, c, noise)));
    if (!WriteBytes(f.path, bytes)) throw std::runtime_error("cannot write " + f.path);
}

// The least a program can do with OpenJPEG: header, decode, end, over its own file stream.
void BareOpenJpegDecode(benchmark::State& state, const TestFile* f) {
    for (auto _ : state) {
        // OPJ_TRUE opens the stream for reading. The stream, codec and image are created inside
        // the loop, so each iteration also times setting up the decoder, as LoadFile must.
        opj_stream_t* stream = opj_stream_create_default_file_stream(f->path.c_str(), OPJ_TRUE);
        opj_codec_t* codec = opj_create_decompress(f->kind == Kind::CodeStream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
        opj_set_error_handler(codec, Silent, nullptr);
        opj_set_warning_handler(codec, Silent, nullptr);
        opj_set_info_handler(codec, Silent, nullptr);
        opj_dparameters_t parameters;
        opj_set_default_decoder_parameters(&parameters);
        opj_image_t* image = nullptr;
        if (!opj_setup_decoder(codec, &parameters) || !opj_read_header(stream, codec, &image) ||
            !opj_decode(codec, stream, image) || !opj_end_decompress(codec, stream))
            state.SkipWithError("OpenJPEG failed");
        benchmark::DoNotOptimize(image);
        opj_image_destroy(image);
        opj_destroy_codec(codec);
        opj_stream_destroy(stream);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const TempDir folder;
    for (TestFile& f : files) {
        f.path = folder.File(f.name);
        if (f.kind == Kind::Ppm) {
            WritePpm(f);
            // The same output depth as ours: three bytes a pixel.
            Register(std::string("stb_image/") + f.name, StbImageDecode, f.path, 3);
        } else {
            WriteOpj(f);
            Register(std::string("OpenJPEG/") + f.name, BareOpenJpegDecode, &f);
        }
        // LoadFile runs on every file, with the image type from the table, and its time is divided
        // by whichever peer was registered above.
        Register(std::string("LoadFile/") + f.name, LoadFileDecode, f.path, f.type);
    }
    std::map<std::string, double> seconds = RunInterleaved(argc, argv);

    std::printf("\nMedian times, as ratios to the peer\n%-20s %-10s %10s %6s\n", "file", "peer", "LoadFile", "goal");
    for (const TestFile& f : files) {
        // operator[] yields 0 for a name that did not run, for example when a filter left it out,
        // so such files are skipped instead of dividing by zero.
        const double peer = seconds[std::string(f.peer) + "/" + f.name];
        if (peer <= 0) continue;
        const double ratio = seconds[std::string("LoadFile/") + f.name] / peer;
        // For example, peer 0.200 s and LoadFile 0.230 s print 1.150x, which is above the 1.10
        // goal of a JP2 file.
        std::printf("%-20s %-10s %9.3fx %5.2fx%s\n", f.name, f.peer, ratio, f.goal,
                    ratio > f.goal ? "  (above the goal)" : "");
    }
    return 0;
}
