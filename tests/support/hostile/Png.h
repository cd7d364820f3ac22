// Small hostile files for the Png rows of the hostile-file table.
#pragma once

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "HostileRun.h"
#include "hostile/HostileBytes.h"

namespace hostile {

// Length, type, data and the CRC of type and data.
inline void PngChunk(ByteWriter& w, const char* type, const std::vector<unsigned char>& data) {
    w.be32(uint32_t(data.size()));
    const size_t start = w.bytes.size();
    w.text(std::string(type, 4)).append(data);
    w.be32(uint32_t(crc32(0, &w.bytes[start], uInt(4 + data.size()))));
}

inline std::vector<unsigned char> Deflated(const std::vector<unsigned char>& raw) {
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<unsigned char> out(size);
    if (compress2(out.data(), &size, raw.data(), uLong(raw.size()), 9) != Z_OK) return {};
    out.resize(size);
    return out;
}

// A width x height 8-bit RGB picture of zeros after `texts` compressed text chunks (zTXt or
// iTXt), each of which inflates to nearly the 8 MB that libpng lets one chunk have: some 8 KB
// of file for every 8 MB that libpng would keep.
inline std::vector<unsigned char> PngWithTextChunks(const char* type, int texts, uint32_t width, uint32_t height) {
    ByteWriter w;
    w.raw({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
    ByteWriter ihdr;
    ihdr.be32(width).be32(height).raw({8, 2, 0, 0, 0});  // depth 8, RGB, deflate, filter 0, no interlace
    PngChunk(w, "IHDR", ihdr.bytes);
    ByteWriter text;
    if (std::strcmp(type, "zTXt") == 0)
        text.text("Comment").raw({0, 0});  // keyword, its end, method 0
    else
        text.text("Comment").raw({0, 1, 0, 0, 0});  // keyword, its end, compressed, method 0, no language or translation
    text.append(Deflated(std::vector<unsigned char>(7900000, 'a')));
    for (int i = 0; i < texts; ++i) PngChunk(w, type, text.bytes);
    PngChunk(w, "IDAT", Deflated(std::vector<unsigned char>(size_t(height) * (1 + 3 * size_t(width)), 0)));
    PngChunk(w, "IEND", {});
    return w.bytes;
}

}  // namespace hostile

inline std::vector<HostileCase> HostilePngCases()
{
    using hostile::PngWithTextChunks;
    // 125 chunks of some 8 KB: a 1 MB file of 1 GB of text.
    return {
        {"png_125_ztxt_chunks_of_8_MB", IMAGE_TYPE_PNG, PngWithTextChunks("zTXt", 125, 1, 1)},
        {"png_125_itxt_chunks_of_8_MB", IMAGE_TYPE_PNG, PngWithTextChunks("iTXt", 125, 1, 1)},
        {"png_125_ztxt_chunks_by_detection", IMAGE_TYPE_UNKNOWN, PngWithTextChunks("zTXt", 125, 1, 1)},
    };
}
