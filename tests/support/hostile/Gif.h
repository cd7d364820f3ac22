// Small hostile files for the Gif rows of the hostile-file table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HostileBytes.h"
#include "HostileRun.h"

namespace hostile_gif {

using namespace hostile;

// "GIF89a", the logical screen, and a grey global table of `entries` (0: none).
inline Bytes Header(unsigned width, unsigned height, unsigned entries)
{
    Bytes out{'G', 'I', 'F', '8', '9', 'a'};
    PutLe16(out, width);
    PutLe16(out, height);
    unsigned code = 0;
    while ((2u << code) < entries) ++code;
    out.push_back(static_cast<unsigned char>(entries ? 0xF0 | code : 0x70));  // table flag, resolution, size
    out.push_back(0);                                                          // background index
    out.push_back(0);                                                          // aspect ratio
    for (unsigned i = 0; entries && i < (2u << code); ++i) out.insert(out.end(), 3, static_cast<unsigned char>(i));
    return out;
}

// Graphic control extension: disposal method, no transparency, no delay.
inline Bytes Control(unsigned disposal)
{
    return {0x21, 0xF9, 4, static_cast<unsigned char>(disposal << 2), 0, 0, 0, 0};
}

// Image separator and descriptor; flags 0x80 | n announce a local table of 2^(n+1) entries.
inline Bytes Descriptor(unsigned left, unsigned top, unsigned width, unsigned height, unsigned char flags = 0)
{
    Bytes out{0x2C};
    PutLe16(out, left);
    PutLe16(out, top);
    PutLe16(out, width);
    PutLe16(out, height);
    out.push_back(flags);
    return out;
}

// Image data with no sub-block at all: minimum code size 2, terminator.
inline Bytes NoData() { return {2, 0}; }

// Codes written least significant bit first, each at the width the decoder reads it with, in
// sub-blocks of 255 bytes and a terminator.
class CodeWriter {
public:
    explicit CodeWriter(unsigned minCodeSize) : minSize_(minCodeSize) { out_.push_back(static_cast<unsigned char>(minCodeSize)); }
    void Put(unsigned code, unsigned width)
    {
        acc_ |= uint64_t(code) << bits_;
        bits_ += width;
        for (; bits_ >= 8; bits_ -= 8, acc_ >>= 8) data_.push_back(static_cast<unsigned char>(acc_ & 0xFF));
    }
    Bytes Finish()
    {
        if (bits_) data_.push_back(static_cast<unsigned char>(acc_ & 0xFF));
        for (size_t pos = 0; pos < data_.size(); pos += 255) {
            const size_t n = data_.size() - pos < 255 ? data_.size() - pos : 255;
            out_.push_back(static_cast<unsigned char>(n));
            out_.insert(out_.end(), data_.begin() + long(pos), data_.begin() + long(pos + n));
        }
        out_.push_back(0);
        return out_;
    }
    unsigned MinSize() const { return minSize_; }

private:
    unsigned minSize_;
    Bytes out_, data_;
    uint64_t acc_ = 0;
    unsigned bits_ = 0;
};

// Data that grows as fast as LZW can: after a clear code and pixel 0, every code is the next
// free slot (a string one pixel longer than the last), then the full table's last code, each
// 4,000 pixels or so, `codes` times.
inline Bytes Expanding(unsigned codes)
{
    CodeWriter w(2);
    unsigned width = 3, next = 6;
    w.Put(4, width);  // clear
    w.Put(0, width);
    for (unsigned k = 0; k < codes; ++k) {
        const unsigned code = next < 4096 ? next : 4095;
        w.Put(code, width);
        if (next < 4096) ++next;
        if (next >= (1u << width) && width < 12) ++width;
    }
    w.Put(5, width);  // end
    return w.Finish();
}

// A frame's data that runs on to the end of the file, sub-block after sub-block; inside each
// sub-block a zero and an image separator, which a reader resynchronising after the bad codes
// (all bits set, past the next free slot) takes for the next frame, whose data runs on to the end
// again.
inline Bytes NestedFrames(size_t blocks)
{
    Bytes out = Header(2, 2, 256);
    Append(out, Descriptor(0, 0, 2, 2));
    out.push_back(8);  // minimum code size
    const Bytes tail{0x00, 0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0, 8};  // zero, separator, 2 x 2 at 0,0, code size
    for (size_t k = 0; k < blocks; ++k) {
        out.push_back(255);
        out.insert(out.end(), 255 - tail.size(), 0xFF);
        Append(out, tail);
    }
    out.push_back(0);
    out.push_back(0x3B);
    return out;
}

// Frames covering a screen of 16384 x 16384 at 8 bits (the memory limit), each with the data
// given.
inline Bytes FullScreenFrames(unsigned count, unsigned disposal, const Bytes& data = NoData())
{
    Bytes out = Header(16384, 16384, 256);
    for (unsigned k = 0; k < count; ++k) {
        Append(out, Control(disposal));
        Append(out, Descriptor(0, 0, 16384, 16384));
        Append(out, data);
    }
    out.push_back(0x3B);
    return out;
}

}  // namespace hostile_gif

inline std::vector<HostileCase> HostileGifCases()
{
    using namespace hostile_gif;
    std::vector<HostileCase> cases;

    cases.push_back({"GIF: 1,000 frames nested in one frame's data, after bad codes (256 KB)", IMAGE_TYPE_GIF,
                     NestedFrames(1000), 0, false, nullptr});
    cases.push_back({"GIF: 4,000 frames nested in one frame's data, the 3,000th asked (1 MB)", IMAGE_TYPE_GIF,
                     NestedFrames(4000), 3000, false, nullptr});

    {
        // No global table and a first frame smaller than the screen both ways: tiles of one
        // 24-bit picture of 9000 x 9000, fifty of 8999 x 8999 with a local table and no data.
        Bytes tiles = Header(9000, 9000, 0);
        for (int k = 0; k < 50; ++k) {
            Append(tiles, Descriptor(0, 0, 8999, 8999, 0x80));
            tiles.insert(tiles.end(), {0, 0, 0, 255, 255, 255});
            Append(tiles, NoData());
        }
        tiles.push_back(0x3B);
        cases.push_back({"GIF: 50 true-colour tiles of 8999 x 8999 without data (1 KB)", IMAGE_TYPE_GIF, tiles, 0,
                         false, nullptr});
        // The same tiles, each with data that expands as far as LZW lets it.
        Bytes full = Header(9000, 9000, 0);
        for (int k = 0; k < 40; ++k) {
            Append(full, Descriptor(0, 0, 8999, 8999, 0x80));
            full.insert(full.end(), {0, 0, 0, 255, 255, 255});
            Append(full, Expanding(6000));
        }
        full.push_back(0x3B);
        cases.push_back({"GIF: 40 true-colour tiles of 8999 x 8999, each 16 M pixels of data (360 KB)",
                         IMAGE_TYPE_GIF, full, 0, false, nullptr});
    }

    for (unsigned disposal : {1u, 2u, 3u}) {
        cases.push_back({"GIF: frame 19 of 20 empty frames of 16384 x 16384, disposal " + std::to_string(disposal),
                         IMAGE_TYPE_GIF, FullScreenFrames(20, disposal), 19, false, nullptr});
    }
    cases.push_back({"GIF: frame 7 of 8 frames of 16384 x 16384, each filled by LZW's longest strings (840 KB)",
                     IMAGE_TYPE_GIF, FullScreenFrames(8, 1, Expanding(70000)), 7, false, nullptr});
    cases.push_back({"GIF: all 20 empty frames of 16384 x 16384 kept", IMAGE_TYPE_GIF, FullScreenFrames(20, 1), 19,
                     true, "RASTERIMAGE_MAX_MEMORY exceeded"});
    {
        // Each frame draws a column down the whole screen, and the next clears the screen.
        Bytes out = Header(16384, 16384, 256);
        for (int k = 0; k < 40; ++k) {
            Append(out, Control(2));
            Append(out, Descriptor(unsigned(k) * 7, 0, 1, 16384));
            Append(out, Expanding(200));
            Append(out, Control(2));
            Append(out, Descriptor(0, 0, 16384, 16384));
            Append(out, NoData());
        }
        out.push_back(0x3B);
        cases.push_back({"GIF: frame 79 of columns and screens restored to the background", IMAGE_TYPE_GIF, out, 79,
                         false, nullptr});
    }
    {
        // One frame far larger than the screen: all but a corner lies outside.
        Bytes plain = Header(16, 16, 4);
        Append(plain, Descriptor(0, 0, 65535, 65535));
        Append(plain, Expanding(40000));
        plain.push_back(0x3B);
        cases.push_back({"GIF: a frame of 65535 x 65535 on a screen of 16 x 16 (60 KB)", IMAGE_TYPE_GIF, plain, 0,
                         false, nullptr});
        Bytes interlaced = Header(16, 16, 4);
        Append(interlaced, Descriptor(0, 0, 65535, 65535, 0x40));
        Append(interlaced, Expanding(40000));
        interlaced.push_back(0x3B);
        cases.push_back({"GIF: an interlaced frame of 65535 x 65535 on a screen of 16 x 16 (60 KB)", IMAGE_TYPE_GIF,
                         interlaced, 0, false, nullptr});
    }
    {
        // The smallest frames there are, 12 bytes each, and the last one asked for.
        Bytes out = Header(64, 64, 4);
        for (int k = 0; k < 80000; ++k) {
            Append(out, Descriptor(0, 0, 64, 64));
            Append(out, NoData());
        }
        out.push_back(0x3B);
        cases.push_back({"GIF: 80,000 frames without data, the last asked (1 MB)", IMAGE_TYPE_GIF, out, 79999, false,
                         nullptr});
    }
    return cases;
}
