// Fuzz target: raw bytes through the JPEG-2000 family decoder (JP2, code streams, PNM, PGX and
// Sun raster; the first bytes choose), typed, by detection and for the dimensions only, over a
// memory-backed FILE; and typed once more from a file that is mapped.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "FuzzDecode.h"
#include "RasterImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    FILE* fp = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!fp) return 0;

    // Into an image that already holds a bitmap, which a failure must leave intact.
    RasterImage typed(4, 4, 8, IMAGE_TYPE_BMP);
    DecodeFromStart(fp, typed, IMAGE_TYPE_JP2);
    if (typed.IsValid()) typed.GetPixelColor(long(typed.GetWidth()) - 1, long(typed.GetHeight()) - 1, true);

    RasterImage detected(0);
    DecodeFromStart(fp, detected, IMAGE_TYPE_UNKNOWN);

    RasterImage dimensions(0);
    dimensions.SetCancelCode(-1);
    DecodeFromStart(fp, dimensions, IMAGE_TYPE_PNM);

    std::fclose(fp);

    // Binary PNM comes straight out of a file that is mapped.
    if (FILE* mappable = OpenMappable(bytes)) {
        RasterImage mapped(0);
        if (DecodeFromStart(mappable, mapped, IMAGE_TYPE_PNM) && mapped.IsValid())
            mapped.GetPixelColor(long(mapped.GetWidth()) - 1, long(mapped.GetHeight()) - 1, true);
        std::fclose(mappable);
    }
    return 0;
}
