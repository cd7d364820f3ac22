// Fuzz target: raw bytes through the metafile decoder, as a placeable Windows metafile or an
// enhanced metafile, at the file's own size, a small forced size and in dimension-only mode.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "RasterFile.h"
#include "RasterImageWMF.h"

namespace {

void DecodeOnce(uint8_t* data, size_t size, long forcedWidth, long forcedHeight, long cancel) {
    FILE* fp = fmemopen(data, size, "rb");
    if (!fp) return;
    {
        RasterIOFile file(fp);
        RasterImageWMF image;
        image.SetCancelCode(cancel);
        image.Decode(&file, forcedWidth, forcedHeight);
        if (image.IsValid()) image.GetPixelColor(long(image.GetWidth()) - 1, long(image.GetHeight()) - 1, false);
    }
    std::fclose(fp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    // A small picture keeps each run quick whatever size the file asks for.
    DecodeOnce(bytes.data(), bytes.size(), 64, 48, 0);
    DecodeOnce(bytes.data(), bytes.size(), 0, 0, -1);
    return 0;
}
