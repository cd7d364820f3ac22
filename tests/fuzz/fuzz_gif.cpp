// Fuzz target: raw bytes through the GIF decoder, typed, over a memory-backed FILE: the first
// frame, a later frame with every frame kept, and the dimensions only.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "FuzzDecode.h"
#include "RasterImage.h"

namespace {

class FuzzImage : public RasterImage {
public:
    FuzzImage() : RasterImage(IMAGE_TYPE_UNKNOWN) {}
    FuzzImage(DWORD w, DWORD h, DWORD bpp) : RasterImage(w, h, bpp, IMAGE_TYPE_BMP) {}
    void Select(long frame, bool allFrames) {
        Info.FrameIndex = LONG(frame);
        Info.DecodeAllFrames = allFrames;
    }
    RasterImage* Frame(long i) const { return Frames && i < Info.FrameCount ? Frames[i] : nullptr; }
    long Count() const { return Info.FrameCount; }
};

// Reads the corners, where a wrong size or stride would show.
void Touch(const RasterImage& image) {
    if (!image.IsValid()) return;
    const long w = long(image.GetWidth()), h = long(image.GetHeight());
    image.GetPixelColor(0, 0, true);
    image.GetPixelColor(w - 1, h - 1, true);
    image.GetPixelColor(w - 1, 0, true);
    image.GetPixelColor(0, h - 1, true);
}

constexpr uint64_t kAllFramesScreenLimit = uint64_t(1) << 24;

// The logical screen's pixel count from the header. A screen of 0 x 0 takes its first frame's
// size, which may be as large as any: it counts as the largest.
uint64_t ScreenPixels(const std::vector<uint8_t>& b) {
    if (b.size() < 10) return 0;
    const uint64_t width = uint64_t(b[6] | b[7] << 8), height = uint64_t(b[8] | b[9] << 8);
    if (width == 0 && height == 0) return UINT64_MAX;
    return width * height;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    FILE* fp = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!fp) return 0;

    FuzzImage first;
    if (DecodeFromStart(fp, first, IMAGE_TYPE_GIF)) Touch(first);

    FuzzImage dimensions;
    dimensions.SetCancelCode(-1);
    DecodeFromStart(fp, dimensions, IMAGE_TYPE_GIF);

    // Into an image that already holds a bitmap, which a failure must leave as it was. Every
    // frame kept is a copy of the screen, up to the memory limit in all: only on screens of
    // modest size, so that the run stays within the fuzzer's memory.
    if (ScreenPixels(bytes) > kAllFramesScreenLimit) {
        std::fclose(fp);
        return 0;
    }
    FuzzImage later(4, 4, 8);
    later.Select(1 + long(size % 3), true);
    if (DecodeFromStart(fp, later, IMAGE_TYPE_GIF)) {
        Touch(later);
        for (long i = 0; i < later.Count(); ++i)
            if (RasterImage* frame = later.Frame(i)) Touch(*frame);
    } else if (later.GetWidth() != 4 || !later.IsValid()) {
        __builtin_trap();
    }

    std::fclose(fp);
    return 0;
}
