// What the fuzz targets share: decoding from the start of a memory-backed FILE, and the whole
// run of a target whose format has a decoder of its own.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "RasterFile.h"
#include "RasterImage.h"

// Through the loader, as the given type, from the first byte.
inline bool DecodeFromStart(FILE* fp, RasterImage& image, DWORD type) {
    std::rewind(fp);
    RasterIOFile file(fp);
    return image.Decode(&file, type);
}

// The bytes as a file that a RasterIOFile maps, as it maps a file on disk; null where the system
// can't make one.
inline FILE* OpenMappable(const std::vector<uint8_t>& bytes) {
    const int fd = memfd_create("fuzz", 0);
    if (fd < 0) return nullptr;
    FILE* fp = nullptr;
    if (write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size())) fp = fdopen(fd, "rb");
    if (!fp) close(fd);
    return fp;
}

// Raw bytes, copied to a block of exactly their size, through the format's decoder: in full,
// reading the last pixel, and for the dimensions only. `prepare` sets up each decoder first.
template <class Decoder, class Prepare>
int FuzzDecode(const uint8_t* data, size_t size, Prepare prepare) {
    if (size == 0) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    FILE* fp = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!fp) return 0;
    {
        RasterIOFile file(fp);

        Decoder image;
        prepare(image);
        if (image.Decode(&file) && image.IsValid())
            image.GetPixelColor(long(image.GetWidth()) - 1, long(image.GetHeight()) - 1, true);

        std::rewind(fp);
        Decoder dimensions;
        prepare(dimensions);
        dimensions.SetCancelCode(-1);
        dimensions.Decode(&file);
    }
    std::fclose(fp);
    return 0;
}

template <class Decoder>
int FuzzDecode(const uint8_t* data, size_t size) {
    return FuzzDecode<Decoder>(data, size, [](Decoder&) {});
}
