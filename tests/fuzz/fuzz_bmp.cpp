// Fuzz target: raw bytes through the BMP decoder over a memory-backed FILE, typed, into an image
// that already holds a bitmap, and as a dimension-only request; small results are then turned,
// mirrored and inverted, which walks every row, plane and palette the decoder left.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "FuzzDecode.h"
#include "RasterImage.h"

namespace {

// Larger pictures decode, but transforming them would only slow the search down.
constexpr uint64_t kTransformPixels = 1 << 20;

void Transform(RasterImage& image) {
    if (uint64_t(image.GetWidth()) * image.GetHeight() > kTransformPixels) return;
    image.FlipVertical(true, true);
    image.FlipHorizontal(true, true);
    RasterImage turned(0);
    image.RotateLeft90(&turned);
    image.RotateRight90(nullptr);
    image.InvertColors();
    image.GetPixelColor(long(image.GetWidth()) - 1, long(image.GetHeight()) - 1, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    FILE* fp = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!fp) return 0;

    RasterImage fresh(0);
    if (DecodeFromStart(fp, fresh, IMAGE_TYPE_BMP)) {
        Transform(fresh);
    } else {
        // A failure must leave the caller's bitmap as it was.
        RasterImage typed(4, 4, 8, IMAGE_TYPE_PNG);
        typed.CreateAlpha();
        if (DecodeFromStart(fp, typed, IMAGE_TYPE_BMP) || typed.GetWidth() != 4 || !typed.IsValid()) __builtin_trap();
    }

    RasterImage dimensions(0);
    dimensions.SetCancelCode(-1);
    DecodeFromStart(fp, dimensions, IMAGE_TYPE_BMP);

    std::fclose(fp);
    return 0;
}
