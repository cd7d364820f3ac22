// Fuzz target: the Exif reader alone. The bytes are read as a JPEG file's markers (with and
// without keeping the image data), then parsed as an Exif segment, as they come and behind
// an Exif header, each time from a block of exactly their size.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "RasterFile.h"
#include "RasterImageJPG.h"

namespace {

using ExifInfo = RasterImageJPG::RasterExifInfo;

void ReadMarkers(uint8_t* data, size_t size, int mode) {
    FILE* fp = fmemopen(data, size, "rb");
    if (!fp) return;
    {
        RasterIOFile file(fp);
        ExifInfo reader(nullptr);
        reader.ReadSections(&file, mode);
    }
    std::fclose(fp);
}

void ParseSegment(const uint8_t* prefix, size_t prefixSize, const uint8_t* data, size_t size) {
    const size_t blockSize = prefixSize + size;
    if (blockSize + 2 > 0xFFFF) return;  // a segment's length field holds no more
    std::unique_ptr<uint8_t[]> block(new uint8_t[blockSize]);
    if (prefixSize) std::memcpy(block.get(), prefix, prefixSize);
    std::memcpy(block.get() + prefixSize, data, size);
    ExifInfo reader(nullptr);
    reader.ParseExifSegment(block.get(), unsigned(blockSize + 2));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    ReadMarkers(bytes.data(), bytes.size(), ExifInfo::SECTIONS_PARSE_EXIF);
    ReadMarkers(bytes.data(), bytes.size(), ExifInfo::SECTIONS_PARSE_EXIF | ExifInfo::SECTIONS_KEEP_IMAGE);
    static const uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
    ParseSegment(nullptr, 0, data, size);
    ParseSegment(kExifHeader, sizeof kExifHeader, data, size);
    return 0;
}
