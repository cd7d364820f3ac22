// Fuzz target: raw bytes through the JPEG decoder over a memory-backed file: as they come, with
// codec options and a scale taken from the last byte, and for the dimensions only.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "RasterFile.h"
#include "RasterImageJPG.h"

namespace {

class FuzzImage : public RasterImageJPG {
public:
    void Configure(uint8_t knob) {
        Info.JpegScale = BYTE(knob & 0x0F);
        const DWORD bits[] = {JPEG_OPTION_GRAY_OUTPUT, JPEG_OPTION_QUANTIZE,
                              JPEG_OPTION_ONE_PASS | JPEG_OPTION_DITHER, JPEG_OPTION_PLAIN_UPSAMPLING};
        DWORD options = 0;
        for (int i = 0; i < 4; ++i)
            if (knob & (0x10 << i)) options |= bits[i];
        SetCodecOption(options, IMAGE_TYPE_JPEG);
    }
};

void DecodeOnce(uint8_t* data, size_t size, int knob, bool dimensionsOnly) {
    FILE* fp = fmemopen(data, size, "rb");
    if (!fp) return;
    {
        RasterIOFile file(fp);
        FuzzImage image;
        if (knob >= 0) image.Configure(uint8_t(knob));
        if (dimensionsOnly) image.SetCancelCode(-1);
        if (image.Decode(&file) && image.IsValid())
            image.GetPixelColor(long(image.GetWidth()) - 1, long(image.GetHeight()) - 1, false);
    }
    std::fclose(fp);
}

std::vector<char*> gArgs;
std::string gQuiet = "-close_fd_mask=2";

}  // namespace

// libjpeg's warnings take its default course, to stderr, on nearly every mutated input: unless
// told otherwise, the fuzzer closes the target's stderr and keeps its own reports on a copy.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    for (int i = 0; i < *argc; ++i)
        if (std::strncmp((*argv)[i], "-close_fd_mask=", 15) == 0) return 0;
    gArgs.assign(*argv, *argv + *argc);
    gArgs.insert(gArgs.begin() + 1, &gQuiet[0]);
    gArgs.push_back(nullptr);
    *argc += 1;
    *argv = gArgs.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    DecodeOnce(bytes.data(), bytes.size(), -1, false);
    DecodeOnce(bytes.data(), bytes.size(), bytes.back(), false);
    DecodeOnce(bytes.data(), bytes.size(), bytes.back(), true);
    return 0;
}
