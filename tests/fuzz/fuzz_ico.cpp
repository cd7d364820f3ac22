// Fuzz target: raw bytes through the ICO decoder over a memory-backed FILE: the entry that the
// input's last byte names (so directories of several entries are reached), in full and for its
// dimensions only.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "RasterFile.h"
#include "RasterImageICO.h"

namespace {

struct Decoder : RasterImageICO {
    explicit Decoder(LONG frame, LONG cancel) {
        Info.FrameIndex = frame;
        Info.CancelCode = cancel;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    FILE* fp = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!fp) return 0;
    RasterIOFile file(fp);
    const LONG frame = data[size - 1] & 3;

    Decoder image(frame, 0);
    if (image.Decode(&file) && image.IsValid())
        image.GetPixelColor(long(image.GetWidth()) - 1, long(image.GetHeight()) - 1, true);

    std::rewind(fp);
    Decoder dimensions(frame, -1);
    dimensions.Decode(&file);

    std::fclose(fp);
    return 0;
}
