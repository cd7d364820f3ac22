// GIF files for tests and benchmarks: an LZW encoder with knobs for the stream's odd corners
// (clear codes anywhere, a table left full, early or missing end codes, tiny sub-blocks) and a
// writer of the block structure around it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gifwriter {

using Bytes = std::vector<uint8_t>;

struct Rgb {
    uint8_t r, g, b;
};

struct LzwOptions {
    int minCodeSize = 8;
    bool clearFirst = true;             // a clear code before the first pixel
    bool clearWhenFull = true;          // a clear code once the table is full; else it stays full
    std::vector<size_t> clearBefore;    // more clear codes, before these pixel positions
    size_t endAfter = SIZE_MAX;         // the end code after this many pixels; the rest is left out
    bool endCode = true;                // false: the data stops without an end code
    size_t subBlockSize = 255;
};

namespace detail {

constexpr int kMaxCodes = 4096;

class BitWriter {
public:
    void Put(int code, int width) {
        acc_ |= uint32_t(code) << count_;
        count_ += width;
        while (count_ >= 8) {
            bytes_.push_back(uint8_t(acc_ & 0xFF));
            acc_ >>= 8;
            count_ -= 8;
        }
    }
    Bytes Finish() {
        if (count_ > 0) bytes_.push_back(uint8_t(acc_ & 0xFF));
        acc_ = 0;
        count_ = 0;
        return bytes_;
    }

private:
    Bytes bytes_;
    uint32_t acc_ = 0;
    int count_ = 0;
};

// Writes codes at the width the decoder will read them with: the decoder adds its first entry
// only at the second code after a clear, and widens the codes once its next free slot reaches
// 2^width, up to 12 bits.
class CodeStream {
public:
    explicit CodeStream(int minCodeSize) : min_(minCodeSize), clear_(1 << minCodeSize) { Reset(); }
    int Clear() const { return clear_; }
    int End() const { return clear_ + 1; }
    void Emit(int code) {
        bits_.Put(code, width_);
        if (code == clear_) {
            Reset();
            return;
        }
        if (fresh_) {
            fresh_ = false;
            return;
        }
        if (decoderNext_ < kMaxCodes) ++decoderNext_;
        if (decoderNext_ >= (1 << width_) && width_ < 12) ++width_;
    }
    Bytes Finish() { return bits_.Finish(); }

private:
    void Reset() {
        width_ = min_ + 1;
        decoderNext_ = clear_ + 2;
        fresh_ = true;
    }
    int min_;
    int clear_;
    int width_ = 0;
    int decoderNext_ = 0;
    bool fresh_ = true;
    BitWriter bits_;
};

// String table of the encoder: (prefix code, pixel) -> code, cleared by a generation stamp.
class Dictionary {
public:
    Dictionary() : slots_(size_t(kMaxCodes) * 256, 0) {}
    void Clear(int firstFree) {
        ++generation_;
        next_ = firstFree;
    }
    int Find(int prefix, uint8_t pixel) const {
        const uint32_t v = slots_[size_t(prefix) * 256 + pixel];
        return (v >> 16) == generation_ ? int(v & 0xFFFF) : -1;
    }
    bool Full() const { return next_ >= kMaxCodes; }
    void Add(int prefix, uint8_t pixel) {
        if (Full()) return;
        slots_[size_t(prefix) * 256 + pixel] = (generation_ << 16) | uint32_t(next_++);
    }

private:
    std::vector<uint32_t> slots_;
    uint32_t generation_ = 1;
    int next_ = 0;
};

inline Bytes SubBlocks(const Bytes& data, size_t blockSize) {
    Bytes out;
    blockSize = std::max<size_t>(1, std::min<size_t>(blockSize, 255));
    for (size_t pos = 0; pos < data.size(); pos += blockSize) {
        const size_t n = std::min(blockSize, data.size() - pos);
        out.push_back(uint8_t(n));
        out.insert(out.end(), data.begin() + long(pos), data.begin() + long(pos + n));
    }
    out.push_back(0);
    return out;
}

}  // namespace detail

// A frame's image data: the minimum code size byte, the sub-blocks and their terminator.
inline Bytes EncodeLzw(const Bytes& pixels, const LzwOptions& o) {
    detail::CodeStream codes(o.minCodeSize);
    detail::Dictionary dictionary;
    const int clear = codes.Clear();
    dictionary.Clear(clear + 2);
    if (o.clearFirst) codes.Emit(clear);
    const size_t count = std::min(pixels.size(), o.endAfter);
    int prefix = -1;
    for (size_t i = 0; i < count; ++i) {
        // A position listed twice gets two clear codes in a row.
        if (auto n = std::count(o.clearBefore.begin(), o.clearBefore.end(), i)) {
            if (prefix >= 0) codes.Emit(prefix);
            prefix = -1;
            for (; n > 0; --n) codes.Emit(clear);
            dictionary.Clear(clear + 2);
        }
        const uint8_t pixel = pixels[i];
        if (prefix < 0) {
            prefix = pixel;
            continue;
        }
        const int found = dictionary.Find(prefix, pixel);
        if (found >= 0) {
            prefix = found;
            continue;
        }
        codes.Emit(prefix);
        if (!dictionary.Full()) {
            dictionary.Add(prefix, pixel);
        } else if (o.clearWhenFull) {
            codes.Emit(clear);
            dictionary.Clear(clear + 2);
        }
        prefix = pixel;
    }
    if (prefix >= 0) codes.Emit(prefix);
    if (o.endCode) codes.Emit(codes.End());
    Bytes out{uint8_t(o.minCodeSize)};
    const Bytes blocks = detail::SubBlocks(codes.Finish(), o.subBlockSize);
    out.insert(out.end(), blocks.begin(), blocks.end());
    return out;
}

// Image data made of the given codes, each at the width the decoder reads it with.
inline Bytes RawCodes(int minCodeSize, const std::vector<int>& codeList, size_t subBlockSize = 255) {
    detail::CodeStream codes(minCodeSize);
    for (int code : codeList) codes.Emit(code);
    Bytes out{uint8_t(minCodeSize)};
    const Bytes blocks = detail::SubBlocks(codes.Finish(), subBlockSize);
    out.insert(out.end(), blocks.begin(), blocks.end());
    return out;
}

// Rows of a top-down picture in the order an interlaced frame stores them.
inline std::vector<int> InterlacedRowOrder(int height) {
    std::vector<int> order;
    const int starts[] = {0, 4, 2, 1};
    const int steps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = starts[pass]; y < height; y += steps[pass]) order.push_back(y);
    return order;
}

inline void PutWord(Bytes& out, unsigned v) {
    out.push_back(uint8_t(v & 0xFF));
    out.push_back(uint8_t((v >> 8) & 0xFF));
}

// Size code n of a colour table of 2^(n+1) entries that holds count entries.
inline int TableSizeCode(size_t count) {
    int n = 0;
    while ((size_t(2) << n) < count && n < 7) ++n;
    return n;
}

inline void PutTable(Bytes& out, const std::vector<Rgb>& table) {
    const size_t entries = size_t(2) << TableSizeCode(table.size());
    for (size_t i = 0; i < entries; ++i) {
        const Rgb c = i < table.size() ? table[i] : Rgb{0, 0, 0};
        out.insert(out.end(), {c.r, c.g, c.b});
    }
}

inline Bytes GraphicControl(int disposal, int transparent, unsigned delay = 0) {
    Bytes out{0x21, 0xF9, 4, uint8_t(((disposal & 7) << 2) | (transparent >= 0 ? 1 : 0))};
    PutWord(out, delay);
    out.push_back(uint8_t(transparent >= 0 ? transparent : 0));
    out.push_back(0);
    return out;
}

inline Bytes Comment(const std::string& text) {
    Bytes out{0x21, 0xFE};
    const Bytes blocks = detail::SubBlocks(Bytes(text.begin(), text.end()), 255);
    out.insert(out.end(), blocks.begin(), blocks.end());
    return out;
}

inline Bytes Application(const std::string& identifier11, const Bytes& data) {
    Bytes out{0x21, 0xFF, 11};
    for (size_t i = 0; i < 11; ++i) out.push_back(i < identifier11.size() ? uint8_t(identifier11[i]) : ' ');
    const Bytes blocks = detail::SubBlocks(data, 255);
    out.insert(out.end(), blocks.begin(), blocks.end());
    return out;
}

inline Bytes LoopingApplication(unsigned loops) { return Application("NETSCAPE2.0", {1, uint8_t(loops), uint8_t(loops >> 8)}); }

struct Frame {
    unsigned left = 0, top = 0, width = 0, height = 0;
    Bytes pixels;                  // top row first, width x height indices
    std::vector<Rgb> localTable;   // empty: the global table
    bool interlaced = false;
    bool graphicControl = false;
    int disposal = 0;
    int transparent = -1;
    unsigned delay = 0;
    LzwOptions lzw;
    Bytes before;                  // raw blocks written ahead of the frame
    Bytes data;                    // when not empty: written in place of the encoded pixels
};

struct Gif {
    unsigned width = 0, height = 0;
    std::vector<Rgb> globalTable;  // empty: none
    uint8_t background = 0;
    const char* signature = "GIF89a";
    Bytes afterHeader;             // raw blocks after the global table
    std::vector<Frame> frames;
    bool trailer = true;
};

inline Bytes FrameData(const Frame& f) {
    if (!f.data.empty()) return f.data;
    Bytes ordered = f.pixels;
    if (f.interlaced && f.width > 0) {
        ordered.clear();
        for (int y : InterlacedRowOrder(int(f.height)))
            ordered.insert(ordered.end(), f.pixels.begin() + long(size_t(y) * f.width),
                           f.pixels.begin() + long(size_t(y + 1) * f.width));
    }
    return EncodeLzw(ordered, f.lzw);
}

inline Bytes Write(const Gif& gif) {
    Bytes out(gif.signature, gif.signature + 6);
    PutWord(out, gif.width);
    PutWord(out, gif.height);
    const bool global = !gif.globalTable.empty();
    out.push_back(uint8_t((global ? 0x80 : 0) | 0x70 | (global ? TableSizeCode(gif.globalTable.size()) : 0)));
    out.push_back(gif.background);
    out.push_back(0);
    if (global) PutTable(out, gif.globalTable);
    out.insert(out.end(), gif.afterHeader.begin(), gif.afterHeader.end());
    for (const Frame& f : gif.frames) {
        out.insert(out.end(), f.before.begin(), f.before.end());
        if (f.graphicControl) {
            const Bytes gce = GraphicControl(f.disposal, f.transparent, f.delay);
            out.insert(out.end(), gce.begin(), gce.end());
        }
        out.push_back(0x2C);
        PutWord(out, f.left);
        PutWord(out, f.top);
        PutWord(out, f.width);
        PutWord(out, f.height);
        const bool local = !f.localTable.empty();
        out.push_back(uint8_t((local ? 0x80 : 0) | (f.interlaced ? 0x40 : 0) | (local ? TableSizeCode(f.localTable.size()) : 0)));
        if (local) PutTable(out, f.localTable);
        const Bytes data = FrameData(f);
        out.insert(out.end(), data.begin(), data.end());
    }
    if (gif.trailer) out.push_back(0x3B);
    return out;
}

// Palettes and pixels that tests and benchmarks share.
inline std::vector<Rgb> DistinctPalette(size_t count, unsigned seed = 0) {
    std::vector<Rgb> table(count);
    for (size_t i = 0; i < count; ++i)
        table[i] = Rgb{uint8_t(i * 37 + seed), uint8_t(i * 101 + 7 + seed * 3), uint8_t(255 - i * 53 - seed)};
    return table;
}

// Deterministic noise of indices below colours.
inline Bytes NoisePixels(size_t count, unsigned colours, uint32_t seed) {
    Bytes pixels(count);
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t& p : pixels) {
        state = state * 1664525u + 1013904223u;
        p = uint8_t((state >> 24) % colours);
    }
    return pixels;
}

inline Bytes SolidPixels(size_t count, uint8_t index) { return Bytes(count, index); }

}  // namespace gifwriter
