// Fuzz target: raw bytes through the loader, by detection and as PNG, over a memory-backed FILE.
#include <cstdint>
#include <cstdio>

#include "RasterFile.h"
#include "RasterImage.h"

namespace {

void DecodeFromStart(FILE* fp, RasterImage& image, DWORD type) {
    std::rewind(fp);
    RasterIOFile file(fp);
    image.Decode(&file, type);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FILE* fp = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!fp) return 0;

    RasterImage detected(0);
    DecodeFromStart(fp, detected, IMAGE_TYPE_UNKNOWN);

    // Into an image that already holds a bitmap, which a failure must leave intact.
    RasterImage typed(4, 4, 8, IMAGE_TYPE_BMP);
    DecodeFromStart(fp, typed, IMAGE_TYPE_PNG);
    if (typed.IsValid()) typed.GetPixelColor(long(typed.GetWidth()) - 1, long(typed.GetHeight()) - 1, true);

    RasterImage dimensions(0);
    dimensions.SetCancelCode(-1);
    std::rewind(fp);
    dimensions.Decode(fp, IMAGE_TYPE_PNG);

    std::fclose(fp);
    return 0;
}
