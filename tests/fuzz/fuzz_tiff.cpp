// Fuzz target: raw bytes through the TIFF decoder, typed, over a memory-backed FILE: the first
// and second page, and the dimension-only request; and the first page again from a file that is
// mapped.
#include "FuzzDecode.h"

namespace {

class FuzzImage : public RasterImage {
public:
    FuzzImage() : RasterImage(0) {}
    void SetFrameIndex(long index) { Info.FrameIndex = LONG(index); }
};

void DecodeAndRead(FILE* fp, FuzzImage& image) {
    if (DecodeFromStart(fp, image, IMAGE_TYPE_TIFF) && image.IsValid())
        image.GetPixelColor(long(image.GetWidth()) - 1, long(image.GetHeight()) - 1, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    FILE* fp = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!fp) return 0;
    for (long page : {0L, 1L}) {
        FuzzImage image;
        image.SetFrameIndex(page);
        DecodeAndRead(fp, image);
    }
    FuzzImage dimensions;
    dimensions.SetCancelCode(-1);
    DecodeAndRead(fp, dimensions);
    std::fclose(fp);
    // libtiff reads a mapped file by other paths than through the read procedure.
    if (FILE* mappable = OpenMappable(bytes)) {
        FuzzImage mapped;
        DecodeAndRead(mappable, mapped);
        std::fclose(mappable);
    }
    return 0;
}
