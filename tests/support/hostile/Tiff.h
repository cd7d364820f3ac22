// Small hostile files for the Tiff rows of the hostile-file table.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "HostileBytes.h"
#include "HostileRun.h"

namespace hostile_tiff {

using namespace hostile;

constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;

// One 12-byte directory entry: tag, field type, count, and the value (or where the values are).
struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;
};

// A zlib stream of `size` zero bytes: about a thousandth of that, inflating to all of it.
inline Bytes DeflatedZeros(size_t size)
{
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    const Bytes zeros(64 * 1024, 0);
    Bytes out;
    unsigned char chunk[16 * 1024];
    for (size_t left = size;;) {
        const size_t now = std::min(left, zeros.size());
        left -= now;
        z.next_in = const_cast<unsigned char*>(zeros.data());
        z.avail_in = static_cast<uInt>(now);
        const int flush = left ? Z_NO_FLUSH : Z_FINISH;
        do {
            z.next_out = chunk;
            z.avail_out = sizeof chunk;
            deflate(&z, flush);
            out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        } while (z.avail_out == 0);
        if (!left) break;
    }
    deflateEnd(&z);
    return out;
}

// A little-endian classic TIFF of one page:
//   0   "II", 42, offset of the directory
//   8   the data block that every strip or tile points at
//   ... the offsets (LONG) of the `pieces` strips or tiles, all the block's
//   ... their byte counts (LONG), all the block's length
//   ... the directory: the page's entries and the two arrays', sorted by tag, then 0 (no next page)
inline Bytes OnePage(std::vector<Entry> entries, const Bytes& block, uint32_t pieces, uint16_t offsetsTag,
                     uint16_t countsTag)
{
    Bytes b = {'I', 'I'};
    PutLe16(b, 42);
    PutLe32(b, 0);  // directory offset, filled in below
    b.insert(b.end(), block.begin(), block.end());
    const uint32_t blockAt = 8;
    const auto blockLength = static_cast<uint32_t>(block.size());
    if (pieces == 1) {
        entries.push_back({offsetsTag, kLong, 1, blockAt});
        entries.push_back({countsTag, kLong, 1, blockLength});
    } else {
        const auto offsetsAt = static_cast<uint32_t>(b.size());
        for (uint32_t i = 0; i < pieces; ++i) PutLe32(b, blockAt);
        const auto countsAt = static_cast<uint32_t>(b.size());
        for (uint32_t i = 0; i < pieces; ++i) PutLe32(b, blockLength);
        entries.push_back({offsetsTag, kLong, pieces, offsetsAt});
        entries.push_back({countsTag, kLong, pieces, countsAt});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) { return x.tag < y.tag; });
    if (b.size() % 2) b.push_back(0);  // directories start on a word boundary
    const auto directoryAt = static_cast<uint32_t>(b.size());
    PutLe16(b, static_cast<uint32_t>(entries.size()));
    for (const Entry& e : entries) {
        PutLe16(b, e.tag);
        PutLe16(b, e.type);
        PutLe32(b, e.count);
        // A SHORT sits in the first two bytes of the value field.
        if (e.type == kShort && e.count == 1) {
            PutLe16(b, e.value);
            PutLe16(b, 0);
        } else {
            PutLe32(b, e.value);
        }
    }
    PutLe32(b, 0);  // no next directory
    b[4] = static_cast<unsigned char>(directoryAt);
    b[5] = static_cast<unsigned char>(directoryAt >> 8);
    b[6] = static_cast<unsigned char>(directoryAt >> 16);
    b[7] = static_cast<unsigned char>(directoryAt >> 24);
    return b;
}

// An 8-bit grey page compressed with deflate (compression 8), min-is-black (photometric 1).
inline std::vector<Entry> GreyDeflatePage(uint32_t width, uint32_t height)
{
    return {
        {256, kLong, 1, width},   // ImageWidth
        {257, kLong, 1, height},  // ImageLength
        {258, kShort, 1, 8},      // BitsPerSample
        {259, kShort, 1, 8},      // Compression: deflate
        {262, kShort, 1, 1},      // PhotometricInterpretation: min-is-black
        {277, kShort, 1, 1},      // SamplesPerPixel
    };
}

// Tiles of tileWidth x tileLength over the page, every one of them the same deflate block.
inline Bytes TiledGrey(uint32_t width, uint32_t height, uint32_t tileWidth, uint32_t tileLength, const Bytes& block)
{
    std::vector<Entry> entries = GreyDeflatePage(width, height);
    entries.push_back({322, kLong, 1, tileWidth});   // TileWidth
    entries.push_back({323, kLong, 1, tileLength});  // TileLength
    const uint32_t across = (width + tileWidth - 1) / tileWidth;
    const uint32_t down = (height + tileLength - 1) / tileLength;
    return OnePage(entries, block, across * down, 324, 325);  // TileOffsets, TileByteCounts
}

// Strips of rowsPerStrip rows, every one of them the same deflate block.
inline Bytes StrippedGrey(uint32_t width, uint32_t height, uint32_t rowsPerStrip, uint32_t strips,
                          const Bytes& block)
{
    std::vector<Entry> entries = GreyDeflatePage(width, height);
    entries.push_back({278, kLong, 1, rowsPerStrip});   // RowsPerStrip
    return OnePage(entries, block, strips, 273, 279);  // StripOffsets, StripByteCounts
}

}  // namespace hostile_tiff

inline std::vector<HostileCase> HostileTiffCases()
{
    using namespace hostile_tiff;
    // 128 MB of zero samples in about 128 KB; every strip or tile below inflates from it until
    // it is full.
    const Bytes block = DeflatedZeros(size_t(128) << 20);
    const char* const tilesRefused = "Corrupted tiled TIFF file!";
    std::vector<HostileCase> cases;
    // A 16 x 16 page in one tile of 8192 x 16384: 128 MB of tile for 256 bytes of page.
    cases.push_back({"tiff_one_128MB_tile_on_a_16x16_page", IMAGE_TYPE_TIFF, TiledGrey(16, 16, 8192, 16384, block), 0,
                     false, tilesRefused});
    // A page one row high and a thousand 16 MB tiles wide, every tile the same block.
    cases.push_back({"tiff_1000_tiles_of_16MB_share_one_block", IMAGE_TYPE_TIFF, TiledGrey(4096000, 1, 4096, 4096, block),
                     0, false, tilesRefused});
    // A thousand 16 x 16 tiles that fit their page, all the same block: each is decoded once.
    cases.push_back({"tiff_1000_small_tiles_share_one_block", IMAGE_TYPE_TIFF, TiledGrey(16, 16000, 16, 16, block)});
    // A thousand strips of 16 rows, all the same block.
    cases.push_back({"tiff_1000_strips_share_one_block", IMAGE_TYPE_TIFF, StrippedGrey(64, 16000, 16, 1000, block)});
    // RowsPerStrip far beyond the page: one strip of the page's 64 rows.
    cases.push_back({"tiff_rows_per_strip_far_beyond_the_page", IMAGE_TYPE_TIFF,
                     StrippedGrey(64, 64, 0xFFFFFFFFu, 1, block)});
    // A page as large as an image may be, in 256 strips of 1 MB that all inflate from the same
    // block: the whole bitmap is written, with one strip's buffer beside it.
    cases.push_back({"tiff_page_at_the_memory_limit_from_one_block", IMAGE_TYPE_TIFF,
                     StrippedGrey(16384, 16384, 64, 256, block)});
    // The tile far beyond its page, found by detection.
    cases.push_back({"tiff_one_128MB_tile_detected", IMAGE_TYPE_UNKNOWN, TiledGrey(16, 16, 8192, 16384, block)});
    return cases;
}
