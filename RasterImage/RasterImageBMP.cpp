// BMP decoder: Windows and OS/2 device-independent bitmaps, with or without the 14-byte file
// header; uncompressed, run-length encoded or with colour bit fields.
//
// It is the first decoder that detection tries, so a header that is not plainly a bitmap's is
// refused before anything is allocated, and every count the file gives is bounded by the
// image's own buffers before a byte is stored.
#include "RasterImageBMP.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "RasterFile.h"
#include "RasterIterator.h"

static_assert(sizeof(BITMAPINFOHEADER) == 40, "the information header is read as one block");

namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr DWORD kCoreHeaderSize = 12;
constexpr DWORD kInfoHeaderSize = 40;
constexpr DWORD kOs2HeaderSize = 64;
constexpr size_t kMaskBytes = 12;  // red, green and blue masks
constexpr long kMaxDpi = 100000;
// 32-bit pixels are read this many bytes at a time.
constexpr size_t k32BitBandBytes = 64 * 1024;

WORD LittleEndian16(const BYTE* p) { return WORD(p[0] | p[1] << 8); }
DWORD LittleEndian32(const BYTE* p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; }

// The information headers of today's writers: V3 with masks (52, 56), V4 (108) and V5 (124).
bool IsExtendedHeaderSize(DWORD size) { return size == 52 || size == 56 || size == 108 || size == 124; }

// A header longer than 40 bytes met without a file header must say that its pixel data is at
// least as large as the picture: random data rarely does. In 64 bits; a product that is
// negative (as a negative height makes it) or too large for 32 bits can't be met.
bool LongHeaderFits(const BITMAPINFOHEADER& h) {
    const int64_t stride = ((int64_t(h.biBitCount) * h.biWidth + 31) / 32) * 4;
    int64_t needed = 0;
    if (__builtin_mul_overflow(int64_t(h.biHeight), stride, &needed)) return false;
    if (needed < 0 || uint64_t(needed) > h.biSizeImage) return false;
    return h.biPlanes == 1 && h.biClrUsed == 0;
}

long PelsPerMeterToDpi(LONG ppm) {
    const double dpi = std::floor(double(ppm) * 254 * 0.0001 + 0.5);
    return long(std::min(dpi, double(kMaxDpi)));
}

// Shifts that come out negative, or so large that a 32-bit shift would be undefined, give 0.
BYTE ShiftedLeft(DWORD v, int count) { return count < 0 || count >= 32 ? 0 : BYTE(v << count); }
BYTE ShiftedRight(DWORD v, int count) { return count < 0 || count >= 32 ? 0 : BYTE(v >> count); }

int SetBits(DWORD v) { return __builtin_popcount(v); }

// Byte index of a 32-bit pixel's channel: how many of the shifts 8, 16, 24 leave mask bits.
int MaskByteIndex(DWORD mask) { return (mask >> 8 ? 1 : 0) + (mask >> 16 ? 1 : 0) + (mask >> 24 ? 1 : 0); }

// 32-bit pixels into blue, green, red triples, each taken from the byte that channels (blue,
// green, red) names; last pixel first, as BitfieldsToRgb24 converts.
void Bitfields32Row(const BYTE* source, BYTE* row, long width, const int channels[3]) {
    for (long x = width - 1; x >= 0; --x) {
        row[3 * x] = source[4 * x + channels[0]];
        row[3 * x + 1] = source[4 * x + channels[1]];
        row[3 * x + 2] = source[4 * x + channels[2]];
    }
}

// The fourth bytes of a row of 32-bit pixels; returns them ORed together.
BYTE AlphaFrom32Row(const BYTE* source, BYTE* alpha, size_t width) {
    BYTE any = 0;
    for (size_t x = 0; x < width; ++x) {
        alpha[x] = source[4 * x + 3];
        any |= alpha[x];
    }
    return any;
}

// The run-length streams are read a byte at a time; this takes them from the file in blocks.
class RunReader {
public:
    explicit RunReader(RasterFile* file) : File(file) {}
    bool Next(BYTE& b) {
        if (Pos == Count) {
            Count = File->Read(Buffer, 1, sizeof Buffer);
            Pos = 0;
            if (Count == 0) return false;
        }
        b = Buffer[Pos++];
        return true;
    }
    // The number of bytes read, fewer only at the end of the data.
    size_t Read(BYTE* out, size_t n) {
        size_t i = 0;
        while (i < n && Next(out[i])) ++i;
        return i;
    }

private:
    RasterFile* File;
    BYTE Buffer[4096];
    size_t Pos = 0;
    size_t Count = 0;
};

}  // namespace

struct RasterImageBMP::BmpLayout {
    long start;          // the file position on entry
    DWORD pixelOffset;   // from the start position; 0: the pixels follow what was read last
    long paletteStart;   // where the colour table begins
    BITMAPINFOHEADER info;
    bool core;           // the 12-byte OS/2 header, with 3-byte palette entries
    bool topDown;
    LONG height;         // positive
};

bool RasterImageBMP::Decode(RasterFile* file) {
    if (!file) return false;
    // A dimension-only request succeeds by the type that reading the header sets; the type
    // this object already carries (the caller's) must not pass a failure as success.
    if (Info.CancelCode == -1) Info.ImageType = IMAGE_TYPE_UNKNOWN;
    try {
        ReadBmp(file);
        return true;
    } catch (const char* text) {
        return HandleCodecError(text, IMAGE_TYPE_BMP);
    }
}

void RasterImageBMP::ReadBmp(RasterFile* file) {
    BmpLayout layout{};
    layout.start = file->Tell();
    BYTE fileHeader[kFileHeaderSize];
    if (file->Read(fileHeader, 1, kFileHeaderSize) != kFileHeaderSize) ThrowCodecError("Not a BMP");
    layout.pixelOffset = LittleEndian32(fileHeader + 10);
    const bool hasFileHeader = fileHeader[0] == 'B' && fileHeader[1] == 'M';
    if (!hasFileHeader) {
        layout.pixelOffset = 0;
        file->Seek(layout.start, SEEK_SET);
    }
    const long headerStart = file->Tell();
    BITMAPINFOHEADER& bi = layout.info;
    // -2^31 rows top-down has no positive count of rows.
    if (!ReadInfoHeader(file, &bi, hasFileHeader) || bi.biHeight == INT32_MIN) ThrowCodecError("Error reading BMP info");
    layout.core = bi.biSize == kCoreHeaderSize;
    layout.topDown = bi.biHeight < 0;
    layout.height = layout.topDown ? -bi.biHeight : bi.biHeight;
    // The colour table follows the whole header, whatever the compression; a 40-byte header
    // with bit fields has its three masks first.
    layout.paletteStart = headerStart + long(bi.biSize);
    if (bi.biSize == kInfoHeaderSize && bi.biCompression == BI_BITFIELDS) layout.paletteStart += long(kMaskBytes);

    if (Info.CancelCode == -1) {
        Header.biWidth = bi.biWidth;
        Header.biHeight = layout.height;
        Info.ImageType = IMAGE_TYPE_BMP;
        ThrowCodecError("output dimensions returned");
    }
    // Create keeps its own message.
    if (!Create(DWORD(bi.biWidth), DWORD(layout.height), bi.biBitCount, IMAGE_TYPE_BMP)) ThrowCodecError("");
    SetDpiX(PelsPerMeterToDpi(bi.biXPelsPerMeter));
    SetDpiY(PelsPerMeterToDpi(bi.biYPelsPerMeter));
    if (Info.CancelCode != 0) ThrowCodecError("Cancelled");
    ReadPalette(file, layout);
    if (Info.CancelCode != 0) ThrowCodecError("Cancelled");
    ReadPixels(file, layout);
    if (layout.topDown) FlipVertical(false, true);
}

bool RasterImageBMP::ReadInfoHeader(RasterFile* file, BITMAPINFOHEADER* header, bool afterFileHeader) {
    if (!file || !header) return false;
    // The size first: a core header is only 12 bytes long, and a small core bitmap may end
    // before 40 bytes could be read.
    BYTE raw[sizeof(BITMAPINFOHEADER)] = {};
    if (file->Read(raw, 1, 4) != 4) return false;
    const size_t rest = LittleEndian32(raw) == kCoreHeaderSize ? kCoreHeaderSize - 4 : sizeof raw - 4;
    if (file->Read(raw + 4, 1, rest) != rest) return false;
    std::memcpy(header, raw, sizeof raw);
    InfoHeaderFromLittleEndian(header);
    BITMAPINFOHEADER& h = *header;

    if (h.biSize == kCoreHeaderSize) {
        // An OS/2 core header: 16-bit unsigned sizes, always bottom-up.
        std::memset(header, 0, sizeof *header);
        h.biSize = kCoreHeaderSize;
        h.biWidth = LittleEndian16(raw + 4);
        h.biHeight = LittleEndian16(raw + 6);
        h.biPlanes = LittleEndian16(raw + 8);
        h.biBitCount = LittleEndian16(raw + 10);
    } else if (h.biSize == kOs2HeaderSize) {
        file->Seek(long(kOs2HeaderSize - kInfoHeaderSize), SEEK_CUR);
    } else if (h.biSize > kInfoHeaderSize) {
        // Behind "BM" the header is plainly a bitmap's: the V4 and V5 headers are taken as
        // writers fill them today (a palette count, no image size, rows top-down).
        const bool extended = afterFileHeader && IsExtendedHeaderSize(h.biSize) && h.biPlanes == 1;
        if (!extended && !LongHeaderFits(h)) return false;
        // The masks of a bit-field header are its bytes 40 to 51, read where they stand.
        if (h.biCompression == BI_RGB) file->Seek(long(h.biSize - kInfoHeaderSize), SEEK_CUR);
    } else if (h.biSize != kInfoHeaderSize) {
        return false;
    }

    if (h.biSizeImage == 0) {
        // Not read by the decoder itself (the image's own size is): only kept well-defined.
        const int64_t row = ((int64_t(h.biBitCount) * h.biWidth + 31) & ~int64_t(31)) / 8;
        h.biSizeImage = DWORD(uint64_t(row) * uint64_t(int64_t(h.biHeight)));
    }
    if (h.biClrUsed == 0 && h.biBitCount <= 8) h.biClrUsed = 1u << h.biBitCount;
    return true;
}

void RasterImageBMP::ReadPalette(RasterFile* file, const BmpLayout& layout) {
    RGBQUAD* palette = GetPalettePointer();
    if (!palette) return;
    const DWORD capacity = Header.biClrUsed;
    const DWORD count = layout.info.biClrUsed;
    // Entries past the image's palette are passed over in the file, never stored.
    const DWORD stored = std::min(count, capacity);
    const size_t entrySize = layout.core ? sizeof(RGBTRIPLE) : sizeof(RGBQUAD);
    BYTE* bytes = reinterpret_cast<BYTE*>(palette);

    file->Seek(layout.paletteStart, SEEK_SET);
    // A short read is no error: the entries not read stay black.
    file->Read(bytes, entrySize, stored);
    if (count > stored) file->Seek(long(count - stored) * long(entrySize), SEEK_CUR);

    if (layout.core) {
        // From the last entry down, so that no triple is overwritten before it is widened.
        for (DWORD i = capacity; i-- > 0;) {
            const BYTE blue = bytes[3 * i];
            const BYTE green = bytes[3 * i + 1];
            const BYTE red = bytes[3 * i + 2];
            palette[i] = RGBQUAD{blue, green, red, 0};
        }
    } else {
        for (DWORD i = 0; i < capacity; ++i) palette[i].rgbReserved = 0;
    }
    Info.NearestCacheValid = false;
}

void RasterImageBMP::SeekToPixels(RasterFile* file, const BmpLayout& layout) {
    if (layout.pixelOffset != 0) file->Seek(layout.start + long(layout.pixelOffset), SEEK_SET);
}

void RasterImageBMP::ReadPixels(RasterFile* file, const BmpLayout& layout) {
    const DWORD compression = layout.info.biCompression;
    switch (layout.info.biBitCount) {
    case 1:
    case 4:
    case 8:
        SeekToPixels(file, layout);
        // The compression field alone chooses the expansion, whatever the depth.
        if (compression == BI_RGB)
            file->Read(Info.PixelData, 1, Header.biSizeImage);
        else if (compression == BI_RLE8)
            ExpandRle8(file);
        else if (compression == BI_RLE4)
            ExpandRle4(file);
        else
            ThrowCodecError("compression type not supported");
        break;
    case 16:
    case 32:
        ReadBitfieldPixels(file, layout);
        break;
    case 24:
        SeekToPixels(file, layout);
        if (compression != BI_RGB) ThrowCodecError("unknown compression");
        file->Read(Info.PixelData, 1, Header.biSizeImage);
        break;
    default:
        // No pixel data of other depths is read: the bitmap keeps Create's zeroes.
        break;
    }
}

void RasterImageBMP::ReadBitfieldPixels(RasterFile* file, const BmpLayout& layout) {
    const BITMAPINFOHEADER& bi = layout.info;
    const bool sixteen = bi.biBitCount == 16;
    DWORD masks[3] = {0x7C00, 0x03E0, 0x001F};
    if (!sixteen) {
        masks[0] = 0xFF0000;
        masks[1] = 0xFF00;
        masks[2] = 0xFF;
    }
    if (bi.biCompression == BI_BITFIELDS) {
        // A short read leaves the masks it did not reach at 0.
        BYTE raw[kMaskBytes] = {};
        file->Read(raw, 1, kMaskBytes);
        for (int i = 0; i < 3; ++i) masks[i] = LittleEndian32(raw + 4 * i);
    }
    SeekToPixels(file, layout);

    const size_t width = GetWidth();
    const size_t height = GetHeight();
    if (sixteen) {
        // The 16-bit rows fit in the 24-bit buffer and are widened in place, last pixel first.
        file->Read(Info.PixelData, 1, height * ((width + 1) / 2) * 4);
        BitfieldsToRgb24(Info.PixelData, masks[0], masks[1], masks[2], 16);
        return;
    }
    if (bi.biCompression != BI_RGB && bi.biCompression != BI_BITFIELDS) ThrowCodecError("unknown compression");
    Read32BitRows(file, masks, bi.biCompression == BI_RGB && CreateAlpha());
}

// A band of rows at a time, so that the 32-bit pixels never stand in memory whole beside the
// bitmap and its alpha; a row wider than the band is read a piece at a time, since a header may
// declare one row of millions of pixels that the file never holds. The fourth byte of every pixel
// becomes its alpha (withAlpha); all of them 0 means the writer left the byte unused, and the
// picture is opaque: decided once the whole picture is seen.
void RasterImageBMP::Read32BitRows(RasterFile* file, const DWORD masks[3], bool withAlpha) {
    const size_t width = GetWidth();
    const size_t height = GetHeight();
    const size_t piecePixels = std::min(width, k32BitBandBytes / 4);
    const size_t bandRows = std::min(height, std::max<size_t>(1, k32BitBandBytes / (width * 4)));
    std::unique_ptr<BYTE, FreeDeleter> band(static_cast<BYTE*>(std::malloc(bandRows * piecePixels * 4)));
    if (!band) ThrowCodecError("can't allocate memory");
    const int channels[3] = {MaskByteIndex(masks[2]), MaskByteIndex(masks[1]), MaskByteIndex(masks[0])};
    BYTE anyAlpha = 0;
    bool more = true;
    for (size_t y = 0, rows = 0; more && y < height; y += rows) {
        rows = std::min(bandRows, height - y);
        // Several whole rows, or one piece of a single row.
        for (size_t x = 0, n = 0; more && x < width; x += n) {
            n = std::min(piecePixels, width - x);
            const size_t bytes = rows * n * 4;
            // Cleared: a short read leaves black, transparent pixels.
            std::memset(band.get(), 0, bytes);
            more = file->Read(band.get(), 1, bytes) == bytes;
            const BYTE* source = band.get();
            for (size_t r = 0; r < rows; ++r, source += n * 4) {
                Bitfields32Row(source, Info.PixelData + (y + r) * Info.RowStride + 3 * x, long(n), channels);
                if (withAlpha) anyAlpha |= AlphaFrom32Row(source, AlphaChannel + (y + r) * width + x, n);
            }
            // Once the file has ended, the rest of the bitmap keeps Create's zeroes: only its
            // alpha is set, to 0.
            const size_t end = (y + rows - 1) * width + x + n;
            if (!more && withAlpha) std::memset(AlphaChannel + end, 0, width * height - end);
        }
    }
    if (withAlpha && !anyAlpha) InvertAlpha();
}

// Runs and escapes may move the position anywhere: a byte is stored only on a row of the image
// and inside that row, and every byte a run announces is still taken from the file.
void RasterImageBMP::ExpandRle8(RasterFile* file) {
    RunReader in(file);
    RasterIterator iter(this);
    const long stride = long(Info.RowStride);
    const long height = long(GetHeight());
    long line = 0;
    long offset = 0;
    BYTE c = 0;
    while (in.Next(c)) {
        if (c != 0) {
            BYTE value = 0;
            if (!in.Next(value)) break;
            BYTE* row = line < height ? iter.GetRow(line) : nullptr;
            for (int i = 0; i < c && offset < stride; ++i, ++offset)
                if (row) row[offset] = value;
            continue;
        }
        BYTE escape = 0;
        if (!in.Next(escape)) break;
        if (escape == 0) {
            offset = 0;
            ++line;
        } else if (escape == 1) {
            break;
        } else if (escape == 2) {
            BYTE dx = 0, dy = 0;
            if (!in.Next(dx) || !in.Next(dy)) break;
            offset += dx;
            line += dy;
        } else {
            BYTE data[255];
            const size_t got = in.Read(data, escape);
            if (line < height && offset < stride)
                std::memcpy(iter.GetRow(line) + offset, data, std::min<size_t>(got, size_t(stride - offset)));
            offset += escape;
            if (got < escape) break;
            BYTE pad = 0;
            if ((escape & 1) && !in.Next(pad)) break;
        }
    }
}

void RasterImageBMP::ExpandRle4(RasterFile* file) {
    RunReader in(file);
    RasterIterator iter(this);
    const long stride = long(Info.RowStride);
    const long height = long(GetHeight());
    long line = 0;
    long offset = 0;
    bool low = false;
    // One pixel: the high half of the byte at offset, or its low half, after which offset moves on.
    auto put = [&](BYTE nibble) {
        if (line < height && offset < stride) {
            BYTE& b = iter.GetRow(line)[offset];
            b = low ? BYTE(b | (nibble & 0x0F)) : BYTE(nibble << 4);
        }
        if (low) ++offset;
        low = !low;
    };
    BYTE c = 0;
    while (in.Next(c)) {
        if (c != 0) {
            BYTE value = 0;
            if (!in.Next(value)) break;
            for (int i = 0; i < c && offset < stride; ++i) put(i & 1 ? BYTE(value & 0x0F) : BYTE(value >> 4));
            continue;
        }
        BYTE escape = 0;
        if (!in.Next(escape)) break;
        if (escape == 0) {
            offset = 0;
            ++line;
            low = false;
        } else if (escape == 1) {
            break;
        } else if (escape == 2) {
            BYTE dx = 0, dy = 0;
            if (!in.Next(dx) || !in.Next(dy)) break;
            offset += dx / 2;
            line += dy;
        } else {
            BYTE data[128];
            const size_t bytes = (size_t(escape) + 1) / 2;
            const size_t got = in.Read(data, bytes);
            for (size_t i = 0; i < size_t(escape) && i / 2 < got; ++i)
                put(i & 1 ? BYTE(data[i / 2] & 0x0F) : BYTE(data[i / 2] >> 4));
            if (got < bytes) break;
            BYTE pad = 0;
            if ((bytes & 1) && !in.Next(pad)) break;
        }
    }
}

void RasterImage::BitfieldsToRgb24(BYTE* source, DWORD redMask, DWORD greenMask, DWORD blueMask, BYTE bitCount) {
    if (!source || !Dib || GetBitsPerPixel() != 24 || (bitCount != 16 && bitCount != 32)) return;
    const long width = long(GetWidth());
    const long height = long(GetHeight());
    // Last row and last pixel first: a 16-bit source may share the 24-bit buffer.
    if (bitCount == 16) {
        const int nr = SetBits(redMask & 0xFFFF);
        const int ng = SetBits(greenMask & 0xFFFF);
        const int nb = SetBits(blueMask & 0xFFFF);
        // Blue by the red mask's bit count: 5 in both common layouts, 5-5-5 and 5-6-5.
        const int blueShift = 8 - nr;
        const int greenShift = nr + ng - 8;
        const int redShift = nr + ng + nb - 8;
        const size_t sourceStride = size_t((width + 1) / 2) * 4;
        for (long y = height - 1; y >= 0; --y) {
            const BYTE* s = source + size_t(y) * sourceStride;
            BYTE* d = RowAddress(y);
            for (long x = width - 1; x >= 0; --x) {
                const BYTE first = s[2 * x];
                const DWORD p = first | DWORD(s[2 * x + 1]) << 8;
                d[3 * x] = ShiftedLeft(first & (blueMask & 0xFF), blueShift);
                d[3 * x + 1] = ShiftedRight(p & greenMask, greenShift);
                d[3 * x + 2] = ShiftedRight(p & redMask, redShift);
            }
        }
        return;
    }
    const int channels[3] = {MaskByteIndex(blueMask), MaskByteIndex(greenMask), MaskByteIndex(redMask)};
    for (long y = height - 1; y >= 0; --y)
        Bitfields32Row(source + size_t(y) * size_t(width) * 4, RowAddress(y), width, channels);
}
