// JPEG-2000 family and the small formats that share its road onto the bitmap.
//
// JP2 files and code streams go through OpenJPEG, which reads through callbacks over the
// RasterFile; PNM, PGX and Sun raster are read here. Each format becomes a ComponentImage (one
// plane of integer samples per component, and a colour-space tag). From there the steps are
// shared: the size answer of a dimension-only request, the sRGB step, and the 24-bit or grey
// copy onto the bitmap.
#include "RasterImageJAS.h"

#include <openjpeg.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "RasterFile.h"
#include "RasterRgbToBgr.h"

namespace {

const char* const kUnknownFormat = "error: unknowm format";
const char* const kCannotLoad = "error: cannot load image data";
const char* const kTooManyComponents = "error: too many components";
const char* const kCannotConvert = "cannot convert to sRGB";
const char* const kMemoryExceeded = "RASTERIMAGE_MAX_MEMORY exceeded";

constexpr int kMaxComponents = 64;
// OpenJPEG, like our readers, holds one 32-bit integer per sample.
constexpr uint64_t kBytesPerSample = 4;
constexpr size_t kSniffSize = 12;
constexpr DWORD kSunMagic = 0x59A66A95;
constexpr int kMaxPgxPrecision = 16;
constexpr DWORD kMaxSunMapEntries = 256;

enum class ColorSpace { Grey, SRGB, SYCC, Other };

// Refuses, before any plane is allocated, samples whose 32-bit planes would pass the limit that
// the bitmap itself has.
void CheckSampleMemory(uint64_t width, uint64_t height, uint64_t components) {
    if (components > uint64_t(kMaxComponents)) ThrowCodecError(kTooManyComponents);
    if (width == 0 || height == 0 || components == 0) ThrowCodecError(kCannotLoad);
    const uint64_t budget = RASTERIMAGE_MAX_MEMORY / (kBytesPerSample * components);
    if (width > budget || height > budget / width) ThrowCodecError(kMemoryExceeded);
}

DWORD ReadBigEndian32(const BYTE* p) { return DWORD(p[0]) << 24 | DWORD(p[1]) << 16 | DWORD(p[2]) << 8 | p[3]; }

// ---- Samples ---------------------------------------------------------------------------------

// One component: either whole ints (OpenJPEG's planes and ours), or bytes `step` apart inside
// rows `rowStride` apart (a file's own pixels, kept as they were read).
struct Component {
    DWORD width = 0;
    DWORD height = 0;
    DWORD dx = 1;  // separation of samples on the image grid
    DWORD dy = 1;
    DWORD x0 = 0;  // the first sample's place, in units of dx and dy
    DWORD y0 = 0;
    int prec = 8;
    bool sgnd = false;
    bool alpha = false;
    const int32_t* wide = nullptr;
    const BYTE* narrow = nullptr;
    size_t step = 1;
    size_t rowStride = 0;
    int32_t mask = 0xFF;  // bytes are cut to the precision as they are read
};

// Row y of the component as ints; what lies beyond the component's width or height reads 0.
void ReadRow(const Component& c, DWORD y, DWORD count, int32_t* out) {
    const DWORD n = y < c.height ? std::min(count, c.width) : 0;
    if (n > 0 && c.wide) {
        const int32_t* row = c.wide + size_t(y) * c.width;
        std::copy(row, row + n, out);
    } else if (n > 0) {
        const BYTE* row = c.narrow + size_t(y) * c.rowStride;
        const size_t step = c.step;
        const int32_t mask = c.mask;
        for (DWORD x = 0; x < n; ++x) out[x] = row[x * step] & mask;
    }
    std::fill(out + n, out + count, 0);
}

int BitLength(uint32_t v) {
    int n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

int32_t MaskFor(int prec) { return prec >= 31 ? INT32_MAX : int32_t((uint32_t(1) << prec) - 1); }

// Brings a sample of prec bits to 0..255, rounded.
BYTE RescaleTo8Bits(int32_t v, int prec) {
    if (prec == 8) return BYTE(v);
    const uint64_t max = (uint64_t(1) << prec) - 1;
    return BYTE((uint64_t(v) * 255 + max / 2) / max);
}

// ---- OpenJPEG records --------------------------------------------------------------------------

struct OpjCodecDeleter {
    void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct OpjStreamDeleter {
    void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct OpjImageDeleter {
    void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
using OpjCodecPtr = std::unique_ptr<opj_codec_t, OpjCodecDeleter>;
using OpjStreamPtr = std::unique_ptr<opj_stream_t, OpjStreamDeleter>;
using OpjImagePtr = std::unique_ptr<opj_image_t, OpjImageDeleter>;

}  // namespace

struct RasterImageJAS::ComponentImage {
    ColorSpace space = ColorSpace::Grey;
    std::vector<Component> components;
    // What the components point into. Left uninitialised: every reader fills its planes whole
    // or fails.
    std::vector<std::unique_ptr<int32_t[]>> widePlanes;
    std::vector<std::unique_ptr<BYTE[]>> narrowPlanes;
    OpjImagePtr opj;

    int32_t* AddWidePlane(size_t samples) {
        widePlanes.emplace_back(new int32_t[samples]);
        return widePlanes.back().get();
    }
    BYTE* AddNarrowPlane(size_t bytes) {
        narrowPlanes.emplace_back(new BYTE[bytes]);
        return narrowPlanes.back().get();
    }
};

namespace {

using ComponentImage = RasterImageJAS::ComponentImage;

Component WideComponent(DWORD width, DWORD height, int prec, const int32_t* samples) {
    Component c;
    c.width = width;
    c.height = height;
    c.prec = prec;
    c.wide = samples;
    return c;
}

Component NarrowComponent(DWORD width, DWORD height, int prec, const BYTE* first, size_t step, size_t rowStride) {
    Component c;
    c.width = width;
    c.height = height;
    c.prec = prec;
    c.narrow = first;
    c.step = step;
    c.rowStride = rowStride;
    c.mask = MaskFor(prec);
    return c;
}

// ---- Buffered reading for our own readers ---------------------------------------------------

class FileBytes {
public:
    explicit FileBytes(RasterFile* file) : file_(file), buffer_(kBufferSize) {}

    // The next byte, or -1 at the end of the file.
    int Get() {
        if (pos_ == end_ && !Fill()) return -1;
        return buffer_[pos_++];
    }
    // Gives back the byte that Get just returned.
    void Unget() {
        if (pos_ > 0) --pos_;
    }
    // False when the file ends first.
    bool Read(BYTE* out, size_t count) {
        const size_t buffered = std::min(count, end_ - pos_);
        std::memcpy(out, buffer_.data() + pos_, buffered);
        pos_ += buffered;
        out += buffered;
        count -= buffered;
        // Large blocks go straight from the file into place.
        if (count >= kBufferSize) return file_->Read(out, 1, count) == count;
        while (count > 0) {
            if (!Fill()) return false;
            const size_t n = std::min(count, end_);
            std::memcpy(out, buffer_.data(), n);
            pos_ = n;
            out += n;
            count -= n;
        }
        return true;
    }

    // Where the next byte lies in the file; -1 when the file can't tell.
    int64_t Offset() {
        const long at = file_->Tell();
        return at < 0 ? -1 : int64_t(at) - int64_t(end_ - pos_);
    }
    // The bytes still to come, buffered or in the file; -1 when the file can't tell.
    int64_t Remaining() {
        const long size = file_->Size();
        const long at = file_->Tell();
        if (size < 0 || at < 0 || size < at) return -1;
        return int64_t(size - at) + int64_t(end_ - pos_);
    }

private:
    static constexpr size_t kBufferSize = 65536;
    bool Fill() {
        pos_ = 0;
        end_ = file_->Read(buffer_.data(), 1, buffer_.size());
        return end_ > 0;
    }
    RasterFile* file_;
    std::vector<BYTE> buffer_;
    size_t pos_ = 0;
    size_t end_ = 0;
};

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// A header character; a '#' comment stands for the line end that closes it.
int HeaderChar(FileBytes& in) {
    int c = in.Get();
    if (c != '#') return c;
    do c = in.Get();
    while (c != -1 && c != '\n');
    return c;
}

int SkipSpace(FileBytes& in) {
    int c;
    do c = HeaderChar(in);
    while (IsSpace(c));
    return c;
}

// A decimal token after any whitespace, optionally signed. A header token must be closed by one
// whitespace character; a sample may also end the file.
bool ReadDecimal(FileBytes& in, int64_t& value, bool allowSign, bool endMayClose) {
    int c = SkipSpace(in);
    bool negative = false;
    if (allowSign && (c == '-' || c == '+')) {
        negative = c == '-';
        c = HeaderChar(in);
    }
    if (!IsDigit(c)) return false;
    int64_t v = 0;
    for (; IsDigit(c); c = HeaderChar(in)) {
        v = v * 10 + (c - '0');
        if (v > INT32_MAX) return false;
    }
    if (!IsSpace(c) && !(endMayClose && c == -1)) return false;
    value = negative ? -v : v;
    return true;
}

int64_t HeaderNumber(FileBytes& in, bool allowSign = false) {
    int64_t v = 0;
    if (!ReadDecimal(in, v, allowSign, false)) ThrowCodecError(kCannotLoad);
    return v;
}

DWORD HeaderSize(FileBytes& in) {
    const int64_t v = HeaderNumber(in);
    if (v <= 0) ThrowCodecError(kCannotLoad);
    return DWORD(v);
}

// ---- PNM -------------------------------------------------------------------------------------

enum class PnmKind { Bitmap, Grey, Colour };

struct PnmHeader {
    PnmKind kind;
    bool plain;
    DWORD width;
    DWORD height;
    uint32_t maxval;
    int prec;
    int components;
};

PnmHeader ReadPnmHeader(FileBytes& in) {
    in.Get();  // 'P', seen by the sniffing
    const int digit = in.Get() - '0';
    // P7 (PAM) and the digits that name nothing.
    if (digit < 1 || digit > 6) ThrowCodecError(kCannotLoad);
    PnmHeader h;
    h.plain = digit <= 3;
    h.kind = PnmKind((digit - 1) % 3);
    h.width = HeaderSize(in);
    h.height = HeaderSize(in);
    h.maxval = 1;
    if (h.kind != PnmKind::Bitmap) {
        // A negative maxval would mean signed samples, which no PNM writer makes.
        const int64_t maxval = HeaderNumber(in, true);
        if (maxval <= 0) ThrowCodecError(kCannotLoad);
        h.maxval = uint32_t(maxval);
    }
    h.prec = BitLength(h.maxval);
    h.components = h.kind == PnmKind::Colour ? 3 : 1;
    return h;
}

// A PBM component is 1 - bit: white is 1.
void ReadPbmRaster(FileBytes& in, const PnmHeader& h, BYTE* plane) {
    const size_t width = h.width;
    if (h.plain) {
        for (size_t i = 0; i < width * h.height; ++i) {
            const int c = SkipSpace(in);
            if (c != '0' && c != '1') ThrowCodecError(kCannotLoad);
            plane[i] = BYTE('1' - c);
        }
        return;
    }
    std::vector<BYTE> row((width + 7) / 8);
    for (DWORD y = 0; y < h.height; ++y, plane += width) {
        if (!in.Read(row.data(), row.size())) ThrowCodecError(kCannotLoad);
        for (size_t x = 0; x < width; ++x) plane[x] = BYTE(1 - ((row[x >> 3] >> (7 - (x & 7))) & 1));
    }
}

void ReadPlainSamples(FileBytes& in, const PnmHeader& h, int32_t* const* planes) {
    const int32_t mask = MaskFor(h.prec);
    const size_t pixels = size_t(h.width) * h.height;
    for (size_t i = 0; i < pixels; ++i) {
        for (int c = 0; c < h.components; ++c) {
            int64_t v = 0;
            if (!ReadDecimal(in, v, false, true)) ThrowCodecError(kCannotLoad);
            planes[c][i] = int32_t(v) & mask;
        }
    }
}

// Samples of more than 8 bits: big-endian, (prec + 7) / 8 bytes each.
void ReadWideSamples(FileBytes& in, const PnmHeader& h, int32_t* const* planes) {
    const int bytes = (h.prec + 7) / 8;
    const int32_t mask = MaskFor(h.prec);
    const size_t samplesPerRow = size_t(h.width) * h.components;
    std::vector<BYTE> row(samplesPerRow * bytes);
    size_t i = 0;
    for (DWORD y = 0; y < h.height; ++y) {
        if (!in.Read(row.data(), row.size())) ThrowCodecError(kCannotLoad);
        const BYTE* p = row.data();
        for (DWORD x = 0; x < h.width; ++x, ++i) {
            for (int c = 0; c < h.components; ++c) {
                uint32_t v = 0;
                for (int b = 0; b < bytes; ++b) v = v << 8 | *p++;
                planes[c][i] = int32_t(v) & mask;
            }
        }
    }
}

void ReadPnm(FileBytes& in, ComponentImage& image) {
    const PnmHeader h = ReadPnmHeader(in);
    CheckSampleMemory(h.width, h.height, h.components);
    image.space = h.kind == PnmKind::Colour ? ColorSpace::SRGB : ColorSpace::Grey;
    const size_t pixels = size_t(h.width) * h.height;
    if (h.kind == PnmKind::Bitmap) {
        BYTE* plane = image.AddNarrowPlane(pixels);
        ReadPbmRaster(in, h, plane);
        image.components.push_back(NarrowComponent(h.width, h.height, 1, plane, 1, h.width));
        return;
    }
    if (!h.plain && h.prec <= 8) {
        // Kept as the file holds them: the samples of a pixel side by side.
        const size_t n = size_t(h.components);
        BYTE* raster = image.AddNarrowPlane(pixels * n);
        if (!in.Read(raster, pixels * n)) ThrowCodecError(kCannotLoad);
        for (size_t c = 0; c < n; ++c)
            image.components.push_back(NarrowComponent(h.width, h.height, h.prec, raster + c, n, h.width * n));
        return;
    }
    int32_t* planes[3] = {};
    for (int c = 0; c < h.components; ++c) {
        planes[c] = image.AddWidePlane(pixels);
        image.components.push_back(WideComponent(h.width, h.height, h.prec, planes[c]));
    }
    if (h.plain)
        ReadPlainSamples(in, h, planes);
    else
        ReadWideSamples(in, h, planes);
}

// Rows of 8-bit binary PNM are read this many bytes at a time: a block that stays in cache.
constexpr size_t kPnmChunkBytes = 128 * 1024;

// rows whole rows of the file, top-down from the picture's row y on, into the bottom-up bitmap.
void StorePnmRows(RasterImage& image, const BYTE* from, size_t rows, DWORD y, size_t rowBytes, bool colour) {
    const DWORD height = image.GetHeight();
    const size_t padding = image.GetRowStride() - rowBytes;
    for (size_t i = 0; i < rows; ++i, ++y, from += rowBytes) {
        BYTE* row = image.GetPixelData(height - 1 - y);
        if (colour)
            RgbToBgrRow(from, 3, row, rowBytes / 3);
        else
            std::memcpy(row, from, rowBytes);
        std::memset(row + rowBytes, 0, padding);
    }
}

// The raster that follows the header: straight out of the file's mapping where it has one (no
// copy into a buffer first), else a block at a time. False when the file ends first.
bool ReadPnmRaster(RasterFile* file, FileBytes& in, RasterImage& image, size_t rowBytes, bool colour) {
    const DWORD height = image.GetHeight();
    size_t size = 0;
    const BYTE* mapped = file->Map(size);
    const int64_t at = in.Offset();
    if (mapped && at >= 0 && uint64_t(at) <= size && size - uint64_t(at) >= uint64_t(rowBytes) * height) {
        StorePnmRows(image, mapped + at, height, 0, rowBytes, colour);
        return true;
    }
    const size_t chunkRows = std::min<size_t>(height, std::max<size_t>(1, kPnmChunkBytes / rowBytes));
    std::unique_ptr<BYTE[]> chunk(new BYTE[chunkRows * rowBytes]);
    for (DWORD y = 0; y < height;) {
        const size_t rows = std::min<size_t>(chunkRows, height - y);
        if (!in.Read(chunk.get(), rows * rowBytes)) return false;
        StorePnmRows(image, chunk.get(), rows, y, rowBytes, colour);
        y += DWORD(rows);
    }
    return true;
}

}  // namespace

// The fast path, for the commonest files by far: binary PPM and PGM of 8 bits go straight from
// the file into the bitmap rows, with no component image between, and give what the general road
// gives. False, with the file back where it was, for everything else: other PNM kinds and depths,
// a dimension-only request, another frame than the first, a raster that the file can't hold whole
// (so that the general road reports it).
bool RasterImageJAS::LoadBinaryPnmDirectly(RasterFile* file, DWORD imageType, int& fmt) {
    if (Info.CancelCode == -1) return false;
    const long start = file->Tell();
    FileBytes in(file);
    const PnmHeader h = ReadPnmHeader(in);
    const bool colour = h.kind == PnmKind::Colour;
    bool direct = !h.plain && h.prec == 8 && h.kind != PnmKind::Bitmap && (colour || Info.FrameIndex == 0);
    const size_t rowBytes = size_t(h.width) * size_t(h.components);
    if (direct) {
        CheckSampleMemory(h.width, h.height, h.components);
        const int64_t remaining = in.Remaining();
        direct = remaining >= 0 && uint64_t(remaining) >= uint64_t(rowBytes) * h.height;
    }
    if (!direct) {
        file->Seek(start, SEEK_SET);
        return false;
    }

    fmt = IMAGE_TYPE_PNM;
    if (colour) {
        // Every byte of every row is written below, so the rows need no clearing first.
        if (!CreateUncleared(h.width, h.height, 24, DWORD(fmt))) ThrowCodecError("");
    } else {
        Info.FrameCount = 1;
        if (!Create(h.width, h.height, 8, imageType)) ThrowCodecError("");
        MakeGrayPalette();
    }
    if (!ReadPnmRaster(file, in, *this, rowBytes, colour)) {
        FreeBuffers();  // not a half-written bitmap
        ThrowCodecError(kCannotLoad);
    }
    return true;
}

namespace {

// ---- PGX -------------------------------------------------------------------------------------

void ReadPgx(FileBytes& in, ComponentImage& image) {
    in.Get();  // "PG", seen by the sniffing
    in.Get();
    const int first = SkipSpace(in);
    const int second = in.Get();
    bool bigEndian;
    if (first == 'M' && second == 'L')
        bigEndian = true;
    else if (first == 'L' && second == 'M')
        bigEndian = false;
    else
        ThrowCodecError(kCannotLoad);
    int c;
    do c = in.Get();
    while (c != -1 && !IsSpace(c));
    // An optional sign token before the precision.
    c = SkipSpace(in);
    const bool sgnd = c == '-';
    if (c >= 0 && c != '-' && c != '+') in.Unget();
    const int64_t prec = HeaderNumber(in);
    if (prec < 1 || prec > kMaxPgxPrecision) ThrowCodecError(kCannotLoad);
    const DWORD width = HeaderSize(in);
    const DWORD height = HeaderSize(in);
    // The header line ends with LF, or with CR LF where Windows tools wrote it: the samples
    // start after the whole line end.
    in.Unget();  // back to the character that closed the height
    if (in.Get() == '\r' && in.Get() != '\n') in.Unget();
    CheckSampleMemory(width, height, 1);

    const int bytes = int(prec + 7) / 8;
    const uint32_t mask = uint32_t(MaskFor(int(prec)));
    const uint32_t signBit = uint32_t(1) << (prec - 1);
    int32_t* const samples = image.AddWidePlane(size_t(width) * height);
    int32_t* plane = samples;
    std::vector<BYTE> row(size_t(width) * bytes);
    for (DWORD y = 0; y < height; ++y) {
        if (!in.Read(row.data(), row.size())) ThrowCodecError(kCannotLoad);
        const BYTE* p = row.data();
        for (DWORD x = 0; x < width; ++x, p += bytes) {
            uint32_t v = 0;
            for (int b = 0; b < bytes; ++b) v |= uint32_t(p[bigEndian ? b : bytes - 1 - b]) << (8 * (bytes - 1 - b));
            v &= mask;
            *plane++ = sgnd && (v & signBit) ? int32_t(v) - int32_t(mask) - 1 : int32_t(v);
        }
    }
    image.space = ColorSpace::Grey;
    Component comp = WideComponent(width, height, int(prec), samples);
    comp.sgnd = sgnd;
    image.components.push_back(comp);
}

// ---- Sun raster ------------------------------------------------------------------------------

enum SunType : DWORD { SUN_OLD = 0, SUN_STANDARD = 1, SUN_BYTE_ENCODED = 2, SUN_RGB = 3 };
enum SunMapType : DWORD { SUN_MAP_NONE = 0, SUN_MAP_RGB = 1 };

struct SunHeader {
    DWORD magic;
    DWORD width;
    DWORD height;
    DWORD depth;
    DWORD length;  // of the raster; 0 in old files, so not relied on
    DWORD type;
    DWORD mapType;
    DWORD mapLength;
};

SunHeader ReadSunHeader(FileBytes& in) {
    BYTE raw[32];
    if (!in.Read(raw, sizeof raw)) ThrowCodecError(kCannotLoad);
    SunHeader h;
    DWORD* fields[] = {&h.magic, &h.width, &h.height, &h.depth, &h.length, &h.type, &h.mapType, &h.mapLength};
    for (size_t i = 0; i < 8; ++i) *fields[i] = ReadBigEndian32(raw + 4 * i);
    if (h.width == 0 || h.height == 0 || h.width > DWORD(INT32_MAX) || h.height > DWORD(INT32_MAX))
        ThrowCodecError(kCannotLoad);
    if (h.depth < 1 || h.depth > 32 || h.type > SUN_RGB || h.mapType > SUN_MAP_RGB) ThrowCodecError(kCannotLoad);
    return h;
}

// Three arrays of equal length: all reds, all greens, all blues.
struct SunColorMap {
    DWORD entries = 0;
    BYTE red[kMaxSunMapEntries] = {};
    BYTE green[kMaxSunMapEntries] = {};
    BYTE blue[kMaxSunMapEntries] = {};
};

void ReadSunColorMap(FileBytes& in, const SunHeader& h, SunColorMap& map) {
    if (h.mapType == SUN_MAP_NONE) {
        // Nothing to apply, but the raster starts after it.
        for (DWORD i = 0; i < h.mapLength; ++i)
            if (in.Get() < 0) ThrowCodecError(kCannotLoad);
        return;
    }
    const uint64_t entries = h.mapLength / 3;
    if (h.mapLength % 3 != 0 || entries > kMaxSunMapEntries || (h.depth < 8 && entries > (uint64_t(1) << h.depth)))
        ThrowCodecError(kCannotLoad);
    map.entries = DWORD(entries);
    for (BYTE* part : {map.red, map.green, map.blue})
        if (!in.Read(part, map.entries)) ThrowCodecError(kCannotLoad);
}

// Byte-encoded rasters: 80 00 is one 0x80, 80 n v is n + 1 copies of v, anything else itself.
void ReadSunRunLength(FileBytes& in, BYTE* out, size_t size) {
    size_t i = 0;
    while (i < size) {
        int c = in.Get();
        if (c < 0) ThrowCodecError(kCannotLoad);
        if (c != 0x80) {
            out[i++] = BYTE(c);
            continue;
        }
        const int n = in.Get();
        if (n < 0) ThrowCodecError(kCannotLoad);
        if (n == 0) {
            out[i++] = 0x80;
            continue;
        }
        const int v = in.Get();
        if (v < 0) ThrowCodecError(kCannotLoad);
        const size_t run = std::min(size_t(n) + 1, size - i);
        std::memset(out + i, v, run);
        i += run;
    }
}

// The depth bits of pixel x, most significant first.
uint32_t SunPixel(const BYTE* row, size_t x, DWORD depth) {
    if (depth == 8) return row[x];
    uint64_t bit = uint64_t(x) * depth;
    uint32_t v = 0;
    for (DWORD k = 0; k < depth; ++k, ++bit) v = v << 1 | ((row[bit >> 3] >> (7 - (bit & 7))) & 1);
    return v;
}

void ReadSun(FileBytes& in, ComponentImage& image) {
    const SunHeader h = ReadSunHeader(in);
    SunColorMap map;
    ReadSunColorMap(in, h, map);
    const bool trueColour = h.depth == 24 || h.depth == 32;
    // A map only means something for pixels that can index it.
    const bool mapped = map.entries > 0 && h.depth <= 8;
    const int components = trueColour || mapped ? 3 : 1;
    CheckSampleMemory(h.width, h.height, components);

    // Rows are padded to 16 bits.
    const size_t rowBytes = size_t((uint64_t(h.width) * h.depth + 15) / 16 * 2);
    const size_t size = rowBytes * h.height;
    BYTE* raster = image.AddNarrowPlane(size);
    if (h.type == SUN_BYTE_ENCODED)
        ReadSunRunLength(in, raster, size);
    else if (!in.Read(raster, size))
        ThrowCodecError(kCannotLoad);

    image.space = components == 3 ? ColorSpace::SRGB : ColorSpace::Grey;
    if (trueColour) {
        // B, G, R (X, B, G, R for 32 bits); the RGB type stores R, G, B (X, R, G, B).
        const size_t step = h.depth / 8;
        const size_t skip = step - 3;
        const bool rgb = h.type == SUN_RGB;
        for (size_t c = 0; c < 3; ++c) {
            const size_t offset = skip + (rgb ? c : 2 - c);
            image.components.push_back(NarrowComponent(h.width, h.height, 8, raster + offset, step, rowBytes));
        }
        return;
    }
    if (h.depth == 8 && !mapped) {
        image.components.push_back(NarrowComponent(h.width, h.height, 8, raster, 1, rowBytes));
        return;
    }
    const size_t pixels = size_t(h.width) * h.height;
    if (mapped) {
        BYTE* planes[3];
        for (BYTE*& plane : planes) plane = image.AddNarrowPlane(pixels);
        for (DWORD y = 0; y < h.height; ++y) {
            const BYTE* row = raster + y * rowBytes;
            for (DWORD x = 0; x < h.width; ++x) {
                const uint32_t v = SunPixel(row, x, h.depth);
                // Past the map's end: black.
                const size_t i = size_t(y) * h.width + x;
                planes[0][i] = v < map.entries ? map.red[v] : 0;
                planes[1][i] = v < map.entries ? map.green[v] : 0;
                planes[2][i] = v < map.entries ? map.blue[v] : 0;
            }
        }
        for (BYTE* plane : planes) image.components.push_back(NarrowComponent(h.width, h.height, 8, plane, 1, h.width));
        return;
    }
    int32_t* const samples = image.AddWidePlane(pixels);
    int32_t* plane = samples;
    for (DWORD y = 0; y < h.height; ++y) {
        const BYTE* row = raster + y * rowBytes;
        for (DWORD x = 0; x < h.width; ++x) {
            const uint32_t v = SunPixel(row, x, h.depth);
            // 1 is black in Sun files; the grey ramp wants white at 1.
            *plane++ = h.depth == 1 ? int32_t(1 - v) : int32_t(v & uint32_t(MaskFor(int(h.depth))));
        }
    }
    image.components.push_back(WideComponent(h.width, h.height, int(h.depth), samples));
}

// ---- What a code stream will cost OpenJPEG -----------------------------------------------------
//
// OpenJPEG allocates from the headers alone: coding parameters for every tile and component as
// it reads the main header, then for each tile it decodes the records of every precinct and code
// block, and a table of every packet position. A few bytes can ask for gigabytes, so the headers
// are read here first and the file is refused when what they ask for passes the limit.

// Sizes of OpenJPEG 2.5's records on a 64-bit build, rounded up.
constexpr double kTileRecord = 9 * 1024;
constexpr double kTileComponentRecord = 1100;
constexpr double kCodeBlockRecord = 400;
constexpr double kPrecinctRecord = 200;  // one band of one precinct
constexpr double kPacketSlot = 2;
// All that OpenJPEG may hold at once, the decoded samples included, and the part of it that its
// records may take: no real file needs more than a few megabytes of them.
constexpr double kOpenJpegBudget = 2.0 * RASTERIMAGE_MAX_MEMORY;
constexpr double kOpenJpegRecords = 0.5 * RASTERIMAGE_MAX_MEMORY;
// Work over all the tiles a file holds, each step a fraction of a microsecond.
constexpr double kMaxPacketSteps = 64e6;
constexpr double kMaxCodeBlockSteps = 4e6;

constexpr int kMaxResolutions = 33;
constexpr int kDefaultPrecinctExponent = 15;

enum : WORD {
    J2K_SOC = 0xFF4F, J2K_SIZ = 0xFF51, J2K_COD = 0xFF52, J2K_COC = 0xFF53, J2K_POC = 0xFF5F, J2K_SOT = 0xFF90,
    J2K_SOD = 0xFF93
};

WORD ReadBigEndian16(const BYTE* p) { return WORD(p[0] << 8 | p[1]); }

// Reads at absolute places of the file, never past its end.
class FileWindow {
public:
    explicit FileWindow(RasterFile* file) : file_(file), size_(file->Size()) {}
    bool Read(int64_t at, BYTE* out, size_t count) {
        if (at < 0 || size_ < 0 || at > int64_t(size_) - int64_t(count)) return false;
        return file_->Seek(long(at), SEEK_SET) && file_->Read(out, 1, count) == count;
    }
    int64_t Size() const { return size_; }

private:
    RasterFile* file_;
    long size_;
};

// The costliest coding that any COD or COC marker of the file asks for, whichever tile and
// component it names.
struct CodingStyle {
    int resolutions = 1;
    int blockWidth = 10;  // exponents of the code-block size
    int blockHeight = 10;
    int precinctWidth[kMaxResolutions];
    int precinctHeight[kMaxResolutions];
    uint32_t layers = 1;

    CodingStyle() {
        std::fill(std::begin(precinctWidth), std::end(precinctWidth), kDefaultPrecinctExponent);
        std::fill(std::begin(precinctHeight), std::end(precinctHeight), kDefaultPrecinctExponent);
    }
};

// SPcod or SPcoc: levels, code-block size and style, transform, then the precinct sizes when
// the style byte before them says so.
void MergeComponentCoding(const BYTE* p, size_t size, bool precincts, CodingStyle& style) {
    if (size < 5) return;
    const int resolutions = std::min(int(p[0]), kMaxResolutions - 1) + 1;
    style.resolutions = std::max(style.resolutions, resolutions);
    style.blockWidth = std::min(style.blockWidth, (p[1] & 0x0F) + 2);
    style.blockHeight = std::min(style.blockHeight, (p[2] & 0x0F) + 2);
    for (int r = 0; precincts && r < resolutions && 5 + size_t(r) < size; ++r) {
        style.precinctWidth[r] = std::min(style.precinctWidth[r], p[5 + r] & 0x0F);
        style.precinctHeight[r] = std::min(style.precinctHeight[r], p[5 + r] >> 4);
    }
}

struct CodeStreamLayout {
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    uint32_t tileX0 = 0, tileY0 = 0, tileWidth = 0, tileHeight = 0;
    std::vector<std::pair<BYTE, BYTE>> subsampling;  // per component
    CodingStyle style;
    double progressions = 1;  // each progression order change walks the packets again
    double tiles = 0;
    double tilesDecoded = 0;  // tiles that a tile-part names
};

void ReadSiz(const BYTE* p, size_t size, CodeStreamLayout& c) {
    if (size < 36) ThrowCodecError(kCannotLoad);
    c.x1 = ReadBigEndian32(p + 2);
    c.y1 = ReadBigEndian32(p + 6);
    c.x0 = ReadBigEndian32(p + 10);
    c.y0 = ReadBigEndian32(p + 14);
    c.tileWidth = ReadBigEndian32(p + 18);
    c.tileHeight = ReadBigEndian32(p + 22);
    c.tileX0 = ReadBigEndian32(p + 26);
    c.tileY0 = ReadBigEndian32(p + 30);
    const size_t components = ReadBigEndian16(p + 34);
    if (components > size_t(kMaxComponents)) ThrowCodecError(kTooManyComponents);
    if (components == 0 || size < 36 + 3 * components || c.x1 <= c.x0 || c.y1 <= c.y0 || c.tileWidth == 0 ||
        c.tileHeight == 0 || c.tileX0 > c.x0 || c.tileY0 > c.y0)
        ThrowCodecError(kCannotLoad);
    for (size_t i = 0; i < components; ++i) {
        const BYTE dx = p[36 + 3 * i + 1];
        const BYTE dy = p[36 + 3 * i + 2];
        if (dx == 0 || dy == 0) ThrowCodecError(kCannotLoad);
        c.subsampling.emplace_back(dx, dy);
    }
    c.tiles = std::ceil(double(c.x1 - c.tileX0) / c.tileWidth) * std::ceil(double(c.y1 - c.tileY0) / c.tileHeight);
}

// One marker segment of a header: COD and COC make the style costlier, SIZ fills the layout.
void ReadHeaderSegment(WORD marker, const BYTE* p, size_t size, CodeStreamLayout& c) {
    if (marker == J2K_SIZ) {
        ReadSiz(p, size, c);
    } else if (marker == J2K_COD && size >= 5) {
        c.style.layers = std::max<uint32_t>(c.style.layers, ReadBigEndian16(p + 2));
        MergeComponentCoding(p + 5, size - 5, p[0] & 1, c.style);
    } else if (marker == J2K_COC) {
        const size_t index = c.subsampling.size() > 256 ? 2 : 1;
        if (size > index) MergeComponentCoding(p + index + 1, size - index - 1, p[index] & 1, c.style);
    } else if (marker == J2K_POC) {
        const size_t entry = c.subsampling.size() > 256 ? 9 : 7;
        c.progressions = std::max(c.progressions, double(size / entry) + 1);
    }
}

// The marker segments from `at` up to the one that ends the header (SOT for the main header,
// SOD for a tile-part's); false when the file ends or breaks first.
bool ReadHeaderSegments(FileWindow& in, int64_t& at, WORD end, CodeStreamLayout& c) {
    std::vector<BYTE> segment;
    BYTE field[4];
    while (in.Read(at, field, 2)) {
        const WORD marker = ReadBigEndian16(field);
        if (marker == end) return true;
        if (!in.Read(at + 2, field + 2, 2)) return false;
        const size_t length = ReadBigEndian16(field + 2);
        if (marker < 0xFF00 || length < 2) return false;
        if (marker == J2K_SIZ || marker == J2K_COD || marker == J2K_COC || marker == J2K_POC) {
            segment.resize(length - 2);
            if (!in.Read(at + 4, segment.data(), segment.size())) return false;
            ReadHeaderSegment(marker, segment.data(), segment.size(), c);
        }
        at += 2 + int64_t(length);
    }
    return false;
}

// Tile-parts one after the other by their lengths: which tiles have data, and the coding
// styles their headers set.
void ReadTileParts(FileWindow& in, int64_t at, CodeStreamLayout& c) {
    std::vector<bool> seen(size_t(c.tiles));
    BYTE sot[12];
    while (in.Read(at, sot, sizeof sot) && ReadBigEndian16(sot) == J2K_SOT) {
        const size_t tile = ReadBigEndian16(sot + 4);
        const DWORD length = ReadBigEndian32(sot + 6);
        if (tile < seen.size() && !seen[tile]) {
            seen[tile] = true;
            ++c.tilesDecoded;
        }
        int64_t header = at + sizeof sot;
        if (!ReadHeaderSegments(in, header, J2K_SOD, c) || length < 14) return;
        at += length;
    }
}

CodeStreamLayout ReadCodeStreamLayout(FileWindow& in, int64_t start) {
    CodeStreamLayout c;
    BYTE soc[2];
    if (!in.Read(start, soc, 2) || ReadBigEndian16(soc) != J2K_SOC) ThrowCodecError(kCannotLoad);
    int64_t at = start + 2;
    const bool whole = ReadHeaderSegments(in, at, J2K_SOT, c);
    if (c.subsampling.empty()) ThrowCodecError(kCannotLoad);
    // Only a tile count within reason is worth walking the tile-parts for.
    if (whole && c.tiles * kTileRecord <= kOpenJpegRecords) ReadTileParts(in, at, c);
    return c;
}

double CeilDiv(double a, int exponent) { return std::ceil(a / std::ldexp(1.0, exponent)); }

struct TileCost {
    double blocks = 0;
    double precinctBands = 0;
    double packetSlots = 0;
    double samples = 0;
};

// Upper bounds for the largest tile, wherever it lies on the grids: each count along an axis
// may take one more partial cell at either end.
TileCost LargestTileCost(const CodeStreamLayout& c) {
    const CodingStyle& s = c.style;
    const double width = std::min<double>(c.tileWidth, c.x1 - c.x0);
    const double height = std::min<double>(c.tileHeight, c.y1 - c.y0);
    TileCost cost;
    double mostPrecincts = 0;
    for (const auto& [dx, dy] : c.subsampling) {
        const double w = std::ceil(width / dx) + 1;
        const double h = std::ceil(height / dy) + 1;
        cost.samples += w * h;
        for (int r = 0; r < s.resolutions; ++r) {
            const int level = s.resolutions - 1 - r;
            const double rw = CeilDiv(w, level) + 1;
            const double rh = CeilDiv(h, level) + 1;
            const double precincts = (CeilDiv(rw, s.precinctWidth[r]) + 1) * (CeilDiv(rh, s.precinctHeight[r]) + 1);
            mostPrecincts = std::max(mostPrecincts, precincts);
            const int bands = r == 0 ? 1 : 3;
            const double bw = r == 0 ? rw : CeilDiv(rw, 1) + 1;
            const double bh = r == 0 ? rh : CeilDiv(rh, 1) + 1;
            const int cbw = std::max(0, std::min(s.blockWidth, s.precinctWidth[r] - (r > 0)));
            const int cbh = std::max(0, std::min(s.blockHeight, s.precinctHeight[r] - (r > 0)));
            cost.blocks += bands * (CeilDiv(bw, cbw) + 1) * (CeilDiv(bh, cbh) + 1);
            cost.precinctBands += bands * precincts;
        }
    }
    cost.packetSlots = (double(s.layers) + 1) * s.resolutions * double(c.subsampling.size()) * mostPrecincts;
    return cost;
}

// Refuses, before OpenJPEG reads a header, a code stream whose samples or records would pass the
// limits, or whose packets and code blocks would take more than moments to walk.
void CheckOpenJpegCost(const CodeStreamLayout& c, DWORD paletteColumns) {
    double samples = 0;
    double largest = 0;
    for (const auto& [dx, dy] : c.subsampling) {
        const double own = (std::ceil(double(c.x1) / dx) - std::ceil(double(c.x0) / dx)) *
                           (std::ceil(double(c.y1) / dy) - std::ceil(double(c.y0) / dy));
        samples += own;
        largest = std::max(largest, own);
    }
    // A palette turns the picture into a component per column, beside the ones it replaces.
    if (paletteColumns > DWORD(kMaxComponents)) ThrowCodecError(kTooManyComponents);
    samples += paletteColumns * largest;
    if (samples * kBytesPerSample > RASTERIMAGE_MAX_MEMORY) ThrowCodecError(kMemoryExceeded);

    const double components = double(c.subsampling.size());
    const TileCost tile = LargestTileCost(c);
    const double records = c.tiles * (kTileRecord + components * kTileComponentRecord) +
                           tile.blocks * kCodeBlockRecord + tile.precinctBands * kPrecinctRecord +
                           tile.packetSlots * kPacketSlot;
    // One tile's samples are decoded in place of the picture's; more have a buffer of their own.
    const double tileBuffer = c.tiles > 1 ? tile.samples * kBytesPerSample : 0;
    if (records > kOpenJpegRecords || samples * kBytesPerSample + tileBuffer + records > kOpenJpegBudget)
        ThrowCodecError(kMemoryExceeded);
    const double tiles = std::max(1.0, c.tilesDecoded);
    if (tiles * c.progressions * tile.packetSlots > kMaxPacketSteps ||
        tiles * (tile.blocks + tile.precinctBands) > kMaxCodeBlockSteps)
        ThrowCodecError(kCannotLoad);
}

// The boxes of a JP2 file up to its code stream; what the header box's palette adds.
struct Jp2Layout {
    int64_t codeStream = -1;
    DWORD paletteColumns = 0;
};

// Box at `at`: its type and where its contents start and end; false when the file ends first.
bool ReadBox(FileWindow& in, int64_t at, int64_t end, DWORD& type, int64_t& contents, int64_t& next) {
    BYTE head[16];
    if (end - at < 8 || !in.Read(at, head, 8)) return false;
    uint64_t length = ReadBigEndian32(head);
    type = ReadBigEndian32(head + 4);
    contents = at + 8;
    if (length == 1) {
        if (!in.Read(at + 8, head + 8, 8)) return false;
        length = uint64_t(ReadBigEndian32(head + 8)) << 32 | ReadBigEndian32(head + 12);
        contents = at + 16;
    } else if (length == 0) {
        length = uint64_t(end - at);  // up to the end of what holds it
    }
    if (length < uint64_t(contents - at) || contents > end) return false;
    // A box cut short by the end of the file keeps what there is, as OpenJPEG reads it.
    next = at + int64_t(std::min(length, uint64_t(end - at)));
    return true;
}

Jp2Layout ReadJp2Layout(FileWindow& in, int64_t start) {
    constexpr DWORD kHeaderBox = 0x6A703268;      // "jp2h"
    constexpr DWORD kCodeStreamBox = 0x6A703263;  // "jp2c"
    constexpr DWORD kPaletteBox = 0x70636C72;     // "pclr"
    Jp2Layout layout;
    const int64_t end = in.Size();
    DWORD type = 0;
    int64_t contents = 0;
    for (int64_t at = start, next = 0; ReadBox(in, at, end, type, contents, next); at = next) {
        if (type == kCodeStreamBox) {
            layout.codeStream = contents;
            break;
        }
        if (type != kHeaderBox) continue;
        DWORD inner = 0;
        int64_t innerContents = 0;
        for (int64_t box = contents, after = 0; ReadBox(in, box, next, inner, innerContents, after); box = after) {
            BYTE palette[3];
            if (inner == kPaletteBox && in.Read(innerContents, palette, sizeof palette))
                layout.paletteColumns = std::max<DWORD>(layout.paletteColumns, palette[2]);
        }
    }
    if (layout.codeStream < 0) ThrowCodecError(kCannotLoad);
    return layout;
}

// Reads the headers first and refuses what would cost too much; leaves the file where it was.
void CheckJpeg2000Cost(RasterFile* file, bool codeStream, long start) {
    FileWindow in(file);
    Jp2Layout jp2;
    if (codeStream)
        jp2.codeStream = start;
    else
        jp2 = ReadJp2Layout(in, start);
    const CodeStreamLayout layout = ReadCodeStreamLayout(in, jp2.codeStream);
    file->Seek(start, SEEK_SET);
    CheckOpenJpegCost(layout, jp2.paletteColumns);
}

// ---- JP2 and code streams through OpenJPEG ----------------------------------------------------

struct OpjSource {
    RasterFile* file;
    long start;  // OpenJPEG's offsets count from here
};

OPJ_SIZE_T OpjRead(void* buffer, OPJ_SIZE_T count, void* user) {
    auto* source = static_cast<OpjSource*>(user);
    const size_t n = source->file->Read(buffer, 1, count);
    return n > 0 ? n : OPJ_SIZE_T(-1);
}

OPJ_OFF_T OpjSkip(OPJ_OFF_T count, void* user) {
    auto* source = static_cast<OpjSource*>(user);
    return source->file->Seek(long(count), SEEK_CUR) ? count : -1;
}

OPJ_BOOL OpjSeek(OPJ_OFF_T offset, void* user) {
    auto* source = static_cast<OpjSource*>(user);
    if (offset < 0 || offset > OPJ_OFF_T(LONG_MAX) - source->start) return OPJ_FALSE;
    return source->file->Seek(source->start + long(offset), SEEK_SET) ? OPJ_TRUE : OPJ_FALSE;
}

void OpjSilent(const char*, void*) {}

ColorSpace Jp2ColorSpace(const opj_image_t& image) {
    switch (image.color_space) {
    case OPJ_CLRSPC_SRGB: return ColorSpace::SRGB;
    case OPJ_CLRSPC_GRAY: return ColorSpace::Grey;
    case OPJ_CLRSPC_SYCC: return ColorSpace::SYCC;
    case OPJ_CLRSPC_EYCC:
    case OPJ_CLRSPC_CMYK: return ColorSpace::Other;
    default:
        // A file that describes its colours by an ICC profile alone is taken as sRGB.
        return image.icc_profile_len > 0 && image.icc_profile_buf ? ColorSpace::SRGB : ColorSpace::Other;
    }
}

OpjStreamPtr OpenOpjStream(OpjSource& source) {
    OpjStreamPtr stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
    if (!stream) ThrowCodecError(kCannotLoad);
    opj_stream_set_read_function(stream.get(), OpjRead);
    opj_stream_set_skip_function(stream.get(), OpjSkip);
    opj_stream_set_seek_function(stream.get(), OpjSeek);
    opj_stream_set_user_data(stream.get(), &source, nullptr);
    // Code streams are read to their end, which OpenJPEG must know.
    const long size = source.file->Size();
    opj_stream_set_user_data_length(stream.get(), size > source.start ? OPJ_UINT64(size - source.start) : 0);
    return stream;
}

void ReadJpeg2000(RasterFile* file, bool codeStream, ComponentImage& image) {
    OpjSource source{file, file->Tell()};
    CheckJpeg2000Cost(file, codeStream, source.start);
    OpjStreamPtr stream = OpenOpjStream(source);
    OpjCodecPtr codec(opj_create_decompress(codeStream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2));
    if (!codec) ThrowCodecError(kCannotLoad);
    opj_set_info_handler(codec.get(), OpjSilent, nullptr);
    opj_set_warning_handler(codec.get(), OpjSilent, nullptr);
    opj_set_error_handler(codec.get(), OpjSilent, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters)) ThrowCodecError(kCannotLoad);

    opj_image_t* header = nullptr;
    const bool headerRead = opj_read_header(stream.get(), codec.get(), &header);
    image.opj.reset(header);
    if (!headerRead || !header) ThrowCodecError(kCannotLoad);
    if (header->x1 <= header->x0 || header->y1 <= header->y0) ThrowCodecError(kCannotLoad);
    if (!opj_decode(codec.get(), stream.get(), header) || !opj_end_decompress(codec.get(), stream.get()))
        ThrowCodecError(kCannotLoad);

    const opj_image_t& decoded = *image.opj;
    if (decoded.numcomps == 0 || decoded.numcomps > OPJ_UINT32(kMaxComponents) || !decoded.comps)
        ThrowCodecError(kCannotLoad);
    for (OPJ_UINT32 i = 0; i < decoded.numcomps; ++i) {
        const opj_image_comp_t& in = decoded.comps[i];
        if (!in.data || in.w == 0 || in.h == 0 || in.prec < 1 || in.prec > 31 || in.dx == 0 || in.dy == 0)
            ThrowCodecError(kCannotLoad);
        Component c = WideComponent(in.w, in.h, int(in.prec), in.data);
        c.dx = in.dx;
        c.dy = in.dy;
        c.x0 = in.x0;
        c.y0 = in.y0;
        c.sgnd = in.sgnd != 0;
        c.alpha = in.alpha != 0;
        image.components.push_back(c);
    }
    if (codeStream)
        image.space = decoded.numcomps >= 3 ? ColorSpace::SRGB : ColorSpace::Grey;
    else
        image.space = Jp2ColorSpace(decoded);
}

// ---- Format sniffing -------------------------------------------------------------------------

// In JasPer's order. Formats that other decoders of the library read, and MIF, are not ours.
int SniffFormat(RasterFile* file) {
    BYTE head[kSniffSize] = {};
    const long start = file->Tell();
    const size_t n = file->Read(head, 1, sizeof head);
    file->Seek(start, SEEK_SET);
    static const BYTE kJp2Signature[kSniffSize] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    auto starts = [&](const void* magic, size_t size) { return n >= size && std::memcmp(head, magic, size) == 0; };
    if (starts("MIF\n", 4)) return -1;
    if (n >= 2 && head[0] == 'P' && IsDigit(head[1])) return IMAGE_TYPE_PNM;
    if (starts("BM", 2)) return -1;
    if (n >= 4 && ReadBigEndian32(head) == kSunMagic) return IMAGE_TYPE_RAS;
    if (starts(kJp2Signature, sizeof kJp2Signature)) return IMAGE_TYPE_JP2;
    if (starts("\xFF\x4F", 2)) return IMAGE_TYPE_JPC;
    if (starts("\xFF\xD8", 2)) return -1;
    if (starts("PG", 2)) return IMAGE_TYPE_PGX;
    return -1;
}

void ReadComponentImage(RasterFile* file, int format, ComponentImage& image) {
    if (format == IMAGE_TYPE_JP2 || format == IMAGE_TYPE_JPC) {
        ReadJpeg2000(file, format == IMAGE_TYPE_JPC, image);
        return;
    }
    FileBytes in(file);
    if (format == IMAGE_TYPE_PNM)
        ReadPnm(in, image);
    else if (format == IMAGE_TYPE_PGX)
        ReadPgx(in, image);
    else
        ReadSun(in, image);
}

// Brings a sample of prec bits to 8: the high byte of a wider one, a narrower one stretched.
BYTE To8Bits(int32_t v, int prec) {
    if (prec > 8) return BYTE(v >> (prec - 8));
    return RescaleTo8Bits(v, prec);
}

int32_t ClampSample(int32_t v, int32_t max) { return v < 0 ? 0 : v > max ? max : v; }

// What is added to a signed component's samples to bring them to 0..2^prec - 1.
int32_t LevelShift(const Component& c) { return c.sgnd ? int32_t(uint32_t(1) << (c.prec - 1)) : 0; }

int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Index into component c of every output position along one axis: position i of the finest
// component lies at (origin + i) x step on the image grid, and takes the sample of c there.
std::vector<DWORD> SampleIndices(DWORD count, DWORD origin, DWORD step, DWORD ownOrigin, DWORD ownStep, DWORD size) {
    std::vector<DWORD> index(count);
    for (DWORD i = 0; i < count; ++i) {
        const int64_t at = FloorDiv((int64_t(origin) + i) * step, ownStep) - ownOrigin;
        index[i] = DWORD(std::clamp<int64_t>(at, 0, int64_t(size) - 1));
    }
    return index;
}

// Full-range YCbCr into red, green and blue, as OpenJPEG's own tools convert it; the chroma
// arrives centred on 0.
void YccToRgb(int32_t luma, int32_t cb, int32_t cr, int32_t max, int32_t rgb[3]) {
    rgb[0] = ClampSample(luma + int32_t(1.402 * cr), max);
    rgb[1] = ClampSample(luma - int32_t(0.344 * cb + 0.714 * cr), max);
    rgb[2] = ClampSample(luma + int32_t(1.772 * cb), max);
}

// Red, green and blue samples, step apart, into one bitmap row of blue, green and red bytes.
template <size_t Step, class Sample>
void CopyColorRow(const Sample* red, const Sample* green, const Sample* blue, int shift, DWORD width, BYTE* out) {
    for (DWORD x = 0; x < width; ++x) {
        out[3 * x] = BYTE(blue[Step * x] >> shift);
        out[3 * x + 1] = BYTE(green[Step * x] >> shift);
        out[3 * x + 2] = BYTE(red[Step * x] >> shift);
    }
}

// The common cases without a row of ints between: three unsigned components of one size and
// one precision of at least 8 bits, from OpenJPEG's planes or side by side as PPM and Sun files
// hold them. False when the components need the general road.
bool CopyColorRowsDirectly(RasterImage& bitmap, const Component* c, DWORD width, DWORD height) {
    for (int k = 0; k < 3; ++k)
        if (c[k].width != width || c[k].height != height || c[k].sgnd || c[k].prec != c[0].prec || c[k].prec < 8)
            return false;
    const int shift = c[0].prec - 8;
    if (c[0].wide && c[1].wide && c[2].wide) {
        for (DWORD y = 0; y < height; ++y) {
            const size_t at = size_t(y) * width;
            CopyColorRow<1>(c[0].wide + at, c[1].wide + at, c[2].wide + at, shift, width,
                            bitmap.GetPixelData(height - 1 - y));
        }
        return true;
    }
    const size_t step = c[0].step;
    for (int k = 0; k < 3; ++k)
        if (!c[k].narrow || c[k].mask != 0xFF || c[k].step != step) return false;
    if (step != 1 && step != 3 && step != 4) return false;
    for (DWORD y = 0; y < height; ++y) {
        const BYTE* red = c[0].narrow + y * c[0].rowStride;
        const BYTE* green = c[1].narrow + y * c[1].rowStride;
        const BYTE* blue = c[2].narrow + y * c[2].rowStride;
        BYTE* out = bitmap.GetPixelData(height - 1 - y);
        if (step == 3)
            CopyColorRow<3>(red, green, blue, 0, width, out);
        else if (step == 4)
            CopyColorRow<4>(red, green, blue, 0, width, out);
        else
            CopyColorRow<1>(red, green, blue, 0, width, out);
    }
    return true;
}

// The three components that carry colour: the first three that are not alpha.
std::vector<Component> ColourComponents(const ComponentImage& image) {
    std::vector<Component> colour;
    for (const Component& c : image.components)
        if (!c.alpha && colour.size() < 3) colour.push_back(c);
    if (colour.size() < 3) ThrowCodecError(kCannotConvert);
    return colour;
}

// OpenJPEG's tools take three components laid out as 4:2:0 or 4:2:2 (luma whole, both chroma
// components halved across, and both halved down or neither) as YCbCr, whatever the file says.
// Every other layout, all three subsampled alike included, keeps its components as they are.
ColorSpace ColourSpaceOf(const ComponentImage& image) {
    const std::vector<Component>& c = image.components;
    if (image.space != ColorSpace::SRGB || c.size() != 3) return image.space;
    const bool wholeLuma = c[0].dx == 1 && c[0].dy == 1;
    const bool halvedChroma = c[1].dx == 2 && c[2].dx == 2 && c[1].dy == c[2].dy && (c[1].dy == 1 || c[1].dy == 2);
    return wholeLuma && halvedChroma ? ColorSpace::SYCC : ColorSpace::SRGB;
}

// The component whose grid the bitmap takes: the finest, the first of them on a tie.
const Component& FinestComponent(const std::vector<Component>& colour) {
    const Component* finest = &colour[0];
    for (const Component& c : colour)
        if (c.width > finest->width || c.height > finest->height) finest = &c;
    return *finest;
}

}  // namespace

// ---- The shared road onto the bitmap ----------------------------------------------------------

bool RasterImageJAS::Decode(RasterFile* file, DWORD imageType) {
    if (!file) return false;
    // A dimension-only request succeeds by the type that the size step sets.
    if (Info.CancelCode == -1) Info.ImageType = IMAGE_TYPE_UNKNOWN;
    int fmt = -1;
    try {
        DecodeImage(file, imageType, fmt);
        return true;
    } catch (const char* text) {
        const bool answered = HandleCodecError(text, fmt > 0 ? DWORD(fmt) : IMAGE_TYPE_UNKNOWN);
        return answered && fmt > 0;
    } catch (const std::bad_alloc&) {
        HandleCodecError("error: cannot allocate memory", IMAGE_TYPE_UNKNOWN);
        return false;
    }
}

void RasterImageJAS::DecodeImage(RasterFile* file, DWORD imageType, int& fmt) {
    const int format = SniffFormat(file);
    if (format < 0) ThrowCodecError(kUnknownFormat);
    if (format == IMAGE_TYPE_PNM && LoadBinaryPnmDirectly(file, imageType, fmt)) return;
    ComponentImage image;
    ReadComponentImage(file, format, image);
    fmt = format;

    const Component& first = image.components.front();
    if (Info.CancelCode == -1) {
        // The whole image has been read by now, so a damaged file fails here as in a full load.
        Header.biWidth = LONG(first.width);
        Header.biHeight = LONG(first.height);
        Info.ImageType = DWORD(fmt);
        ThrowCodecError("output dimensions returned");
    }
    if (image.components.size() > size_t(kMaxComponents)) ThrowCodecError(kTooManyComponents);
    if (image.components.size() >= 3)
        CopyColorImage(image, DWORD(fmt));
    else
        CopyGreyComponent(image, first.prec > 8 ? first.prec - 8 : 0, imageType);
}

// Three components of any precision, signed or not, subsampled or not, in sRGB or YCbCr, onto
// a 24-bit bitmap on the grid of the finest of them.
void RasterImageJAS::CopyColorImage(const ComponentImage& image, DWORD type) {
    const ColorSpace space = ColourSpaceOf(image);
    if (space != ColorSpace::SRGB && space != ColorSpace::SYCC) ThrowCodecError(kCannotConvert);
    const std::vector<Component> c = ColourComponents(image);
    const Component& grid = FinestComponent(c);
    const DWORD width = grid.width;
    const DWORD height = grid.height;
    if (!Create(width, height, 24, type)) ThrowCodecError("");
    if (space == ColorSpace::SRGB && CopyColorRowsDirectly(*this, c.data(), width, height)) return;

    std::vector<DWORD> columns[3];
    std::vector<DWORD> lines[3];
    std::vector<int32_t> rows[3];
    int32_t shift[3];
    int32_t max[3];
    for (int k = 0; k < 3; ++k) {
        columns[k] = SampleIndices(width, grid.x0, grid.dx, c[k].x0, c[k].dx, c[k].width);
        lines[k] = SampleIndices(height, grid.y0, grid.dy, c[k].y0, c[k].dy, c[k].height);
        rows[k].resize(c[k].width);
        shift[k] = LevelShift(c[k]);
        max[k] = MaskFor(c[k].prec);
    }
    const int32_t chromaCentre[3] = {0, shift[1] - (max[1] / 2 + 1), shift[2] - (max[2] / 2 + 1)};
    for (DWORD y = 0; y < height; ++y) {
        for (int k = 0; k < 3; ++k) ReadRow(c[k], lines[k][y], c[k].width, rows[k].data());
        // Component rows run top-down; the bitmap's bottom-up.
        BYTE* out = GetPixelData(height - 1 - y);
        for (DWORD x = 0; x < width; ++x, out += 3) {
            int32_t v[3];
            if (space == ColorSpace::SYCC) {
                YccToRgb(ClampSample(rows[0][columns[0][x]] + shift[0], max[0]),
                         rows[1][columns[1][x]] + chromaCentre[1], rows[2][columns[2][x]] + chromaCentre[2], max[0], v);
                for (int k = 0; k < 3; ++k) out[2 - k] = To8Bits(v[k], c[0].prec);
            } else {
                for (int k = 0; k < 3; ++k)
                    out[2 - k] = To8Bits(ClampSample(rows[k][columns[k][x]] + shift[k], max[k]), c[k].prec);
            }
        }
    }
}

void RasterImageJAS::CopyGreyComponent(const ComponentImage& image, int shift, DWORD type) {
    Info.FrameCount = LONG(image.components.size());
    if (Info.FrameIndex < 0 || Info.FrameIndex >= Info.FrameCount) ThrowCodecError("wrong frame!");
    const Component& c = image.components[size_t(Info.FrameIndex)];
    if (!Create(c.width, c.height, DWORD(std::min(c.prec, 8)), type)) ThrowCodecError("");
    MakeGrayPalette();
    const int32_t level = LevelShift(c);
    const bool bytes = GetBitsPerPixel() == 8;
    std::vector<int32_t> row(c.width);
    for (DWORD y = 0; y < c.height; ++y) {
        ReadRow(c, y, c.width, row.data());
        const DWORD bitmapRow = c.height - 1 - y;
        if (bytes) {
            BYTE* out = GetPixelData(bitmapRow);
            for (DWORD x = 0; x < c.width; ++x) out[x] = BYTE((row[x] + level) >> shift);
        } else {
            for (DWORD x = 0; x < c.width; ++x)
                SetPixelIndexUnchecked(long(x), long(bitmapRow), BYTE((row[x] + level) >> shift));
        }
    }
}
