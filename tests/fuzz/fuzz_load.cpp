// Fuzz target: raw bytes through the loader, by detection and as PNG, over a memory-backed FILE.
// Each input also runs once with its PNG chunk CRCs made right, so that mutations reach past
// libpng's checksums into the chunk contents and the image data.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "FuzzDecode.h"
#include "RasterImage.h"

namespace {

constexpr size_t kSignatureSize = 8;

uint32_t ReadBigEndian(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Rewrites the CRC of every whole chunk; false when there was nothing to fix.
bool FixChunkCrcs(std::vector<uint8_t>& bytes) {
    bool changed = false;
    size_t pos = kSignatureSize;
    while (pos + 12 <= bytes.size()) {
        const uint32_t length = ReadBigEndian(&bytes[pos]);
        if (length > bytes.size() - pos - 12) break;
        uint8_t* crcField = &bytes[pos + 8 + length];
        const uint32_t crc = uint32_t(crc32(0, &bytes[pos + 4], 4 + length));
        if (ReadBigEndian(crcField) != crc) {
            for (int i = 0; i < 4; ++i) crcField[i] = uint8_t(crc >> (24 - 8 * i));
            changed = true;
        }
        pos += 12 + length;
    }
    return changed;
}

void DecodeAllWays(uint8_t* data, size_t size) {
    FILE* fp = fmemopen(data, size, "rb");
    if (!fp) return;

    RasterImage detected(0);
    DecodeFromStart(fp, detected, IMAGE_TYPE_UNKNOWN);

    // Into an image that already holds a bitmap, which a failure must leave intact.
    RasterImage typed(4, 4, 8, IMAGE_TYPE_BMP);
    DecodeFromStart(fp, typed, IMAGE_TYPE_PNG);
    if (typed.IsValid()) typed.GetPixelColor(long(typed.GetWidth()) - 1, long(typed.GetHeight()) - 1, true);

    RasterImage dimensions(IMAGE_TYPE_PNG);
    dimensions.SetCancelCode(-1);
    std::rewind(fp);
    dimensions.Decode(fp, IMAGE_TYPE_PNG);

    std::fclose(fp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    DecodeAllWays(bytes.data(), bytes.size());
    if (FixChunkCrcs(bytes)) DecodeAllWays(bytes.data(), bytes.size());
    return 0;
}
