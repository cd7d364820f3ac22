// Fuzz target: raw bytes through the SKA decoder over a memory-backed FILE, decoded in full and
// for its dimensions only.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "RasterFile.h"
#include "RasterImageSKA.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    FILE* fp = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!fp) return 0;
    RasterIOFile file(fp);

    RasterImageSKA image;
    if (image.Decode(&file) && image.IsValid())
        image.GetPixelColor(long(image.GetWidth()) - 1, long(image.GetHeight()) - 1, true);

    std::rewind(fp);
    RasterImageSKA dimensions;
    dimensions.SetCancelCode(-1);
    dimensions.Decode(&file);

    std::fclose(fp);
    return 0;
}
