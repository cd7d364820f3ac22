// ICO decoder: the directory picks one entry; a bitmap entry brings its colours and an AND mask
// that becomes alpha, a transparent colour or a transparent index; a PNG entry goes to the PNG
// decoder.
#include "RasterImageICO.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "RasterFile.h"

#pragma pack(push, 1)
struct IconDirHeader {
    WORD Reserved;  // 0
    WORD Type;      // 1 icon, 2 cursor
    WORD Count;
};

struct RasterImageICO::IconDirEntry {
    BYTE Width;
    BYTE Height;      // 0 x 0 was the mark of a PNG entry; the data's signature is what counts
    BYTE ColorCount;  // not used
    BYTE Reserved;    // not used
    WORD Planes;      // or the cursor's hot spot x: not used
    WORD BitCount;    // or the cursor's hot spot y: not used
    DWORD BytesInRes;  // not used
    DWORD ImageOffset;  // from the directory's start
};
#pragma pack(pop)
static_assert(sizeof(IconDirHeader) == 6, "icon directory header layout");
static_assert(sizeof(RasterImageICO::IconDirEntry) == 16, "icon directory entry layout");

namespace {

using IconDirEntry = RasterImageICO::IconDirEntry;

constexpr WORD kIcon = 1;
constexpr WORD kCursor = 2;
constexpr DWORD kMaxPalette = 256;
const BYTE kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool StartsWithPng(RasterFile* file, long at) {
    BYTE signature[sizeof kPngSignature];
    if (!file->Seek(at, SEEK_SET)) return false;
    const bool png = file->Read(signature, 1, sizeof signature) == sizeof signature &&
                     std::memcmp(signature, kPngSignature, sizeof signature) == 0;
    file->Seek(at, SEEK_SET);
    return png;
}

bool MaskBit(const std::vector<BYTE>& mask, size_t rowBytes, long x, long y) {
    return (mask[size_t(y) * rowBytes + size_t(x) / 8] >> (7 - x % 8)) & 1;
}

bool ReadInfoHeader(RasterFile* file, BITMAPINFOHEADER& info) {
    return file->Read(&info, sizeof info, 1) == 1;
}

}  // namespace

bool RasterImageICO::Decode(RasterFile* file) {
    if (!file) return false;
    try {
        const long start = file->Tell();
        const LONG frame = Info.FrameIndex;
        IconDirHeader dir;
        if (file->Read(&dir, sizeof dir, 1) != 1) return false;
        dir.Type = FromLittleEndian16(dir.Type);
        dir.Count = FromLittleEndian16(dir.Count);
        if (dir.Reserved != 0 || (dir.Type != kIcon && dir.Type != kCursor)) return false;

        Info.FrameCount = dir.Count;
        if (frame < 0 || frame >= LONG(dir.Count)) return false;
        // Only the chosen entry is read: the others are never looked at.
        IconDirEntry entry{};
        file->Seek(start + long(sizeof dir) + long(frame) * long(sizeof entry), SEEK_SET);
        file->Read(&entry, sizeof entry, 1);
        entry.ImageOffset = FromLittleEndian32(entry.ImageOffset);
        const long data = start + long(entry.ImageOffset);

        bool decoded;
        if (StartsWithPng(file, data)) {
            decoded = DecodePng(file);
        } else {
            file->Seek(data, SEEK_SET);
            decoded = DecodeBitmap(file, entry);
        }
        if (!decoded) return false;
        Info.FrameCount = dir.Count;
        Info.ImageType = IMAGE_TYPE_ICO;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The PNG decoder works on a temporary image that starts from this image's record; a PNG that
// does not decode fails the entry.
bool RasterImageICO::DecodePng(RasterFile* file) {
    RasterImage png(IMAGE_TYPE_UNKNOWN);
    png.CopyInfoFrom(*this);
    if (!png.Decode(file, IMAGE_TYPE_PNG)) {
        SetLastErrorText(png.GetLastErrorText());
        return false;
    }
    return MoveFrom(png, true);
}

bool RasterImageICO::DecodeBitmap(RasterFile* file, const IconDirEntry& entry) {
    long width = entry.Width;
    long height = entry.Height;
    const bool sizeFromHeader = width == 0 && height == 0;
    if (Info.CancelCode == -1 && !sizeFromHeader) {
        Header.biWidth = LONG(width);
        Header.biHeight = LONG(height);
        return true;
    }
    BITMAPINFOHEADER info;
    // A header that can't be read leaves nothing to decode.
    if (!ReadInfoHeader(file, info)) return false;
    InfoHeaderFromLittleEndian(&info);
    // A 0 x 0 entry that is no PNG takes its size from its header (whose height counts the mask too).
    if (sizeFromHeader) {
        width = info.biWidth > 0 ? info.biWidth : 0;
        height = info.biHeight > 0 ? info.biHeight / 2 : 0;
    }
    if (Info.CancelCode == -1) {
        Header.biWidth = LONG(width);
        Header.biHeight = LONG(height);
        return true;
    }
    const WORD bitCount = info.biBitCount;
    if (!Create(DWORD(width), DWORD(height), bitCount, IMAGE_TYPE_ICO)) return false;
    if (!ReadPalette(file, info)) return false;
    if (!ReadColorBitmap(file, bitCount)) return false;

    const size_t maskRowBytes = (size_t(width) + 31) / 32 * 4;
    const size_t maskBytes = maskRowBytes * size_t(height);
    // Without a whole mask there is no transparency; one the file can't hold is not allocated.
    const long size = file->Size();
    const long here = file->Tell();
    if (size >= 0 && here >= 0 && (size <= here || size_t(size - here) < maskBytes)) return true;
    std::vector<BYTE> mask(maskBytes);
    if (file->Read(mask.data(), 1, mask.size()) != mask.size()) return true;
    ApplyMask(mask, maskRowBytes, bitCount);
    return true;
}

bool RasterImageICO::ReadPalette(RasterFile* file, const BITMAPINFOHEADER& info) {
    RGBQUAD palette[kMaxPalette] = {};
    const DWORD stored = info.biClrUsed ? info.biClrUsed : Header.biClrUsed;
    // Counts above 256 are clamped; the surplus entries are skipped, so the pixels are found.
    const DWORD kept = stored < kMaxPalette ? stored : kMaxPalette;
    file->Read(palette, sizeof(RGBQUAD), kept);
    if (stored > kept) file->Seek(long(stored - kept) * long(sizeof(RGBQUAD)), SEEK_CUR);
    SetPaletteEntries(palette, Header.biClrUsed);
    return true;
}

bool RasterImageICO::ReadColorBitmap(RasterFile* file, WORD bitCount) {
    if (bitCount == 16) return ReadColorBitmap16(file);
    if (bitCount > 24) return ReadColorBitmap32(file);
    // A short read leaves the rest as Create made it.
    file->Read(GetPixelData(0), 1, Header.biSizeImage);
    return true;
}

// Rows of 16-bit pixels (5 bits a channel) padded to 4 bytes, into the 24-bit image.
bool RasterImageICO::ReadColorBitmap16(RasterFile* file) {
    const long width = Header.biWidth;
    const size_t rowBytes = (size_t(width) * 2 + 3) & ~size_t(3);
    std::vector<BYTE> row(rowBytes);
    for (long y = 0; y < Header.biHeight; ++y) {
        if (file->Read(row.data(), 1, rowBytes) != rowBytes) break;
        BYTE* out = GetPixelData(DWORD(y));
        for (long x = 0; x < width; ++x, out += 3) {
            const unsigned p = unsigned(row[2 * x]) | unsigned(row[2 * x + 1]) << 8;
            out[0] = BYTE((p & 0x1F) << 3);
            out[1] = BYTE((p >> 2) & 0xF8);
            out[2] = BYTE((p >> 7) & 0xF8);
        }
    }
    return true;
}

// Blue, green, red and alpha, 4 bytes a pixel, rows not padded. A row is read a piece at a
// time: a header may declare one row of millions of pixels that the file never holds.
bool RasterImageICO::ReadColorBitmap32(RasterFile* file) {
    constexpr size_t kPiecePixels = 16384;
    const size_t width = Header.biWidth;
    const size_t height = Header.biHeight;
    if (!HasAlpha() && !CreateAlpha()) return false;
    std::vector<BYTE> piece(std::min(width, kPiecePixels) * 4);
    size_t y = 0;
    size_t supplied = 0;  // whole pixels the file holds, row after row
    BYTE anyAlpha = 0;
    for (; y < height; ++y) {
        BYTE* out = GetPixelData(DWORD(y));
        BYTE* alpha = GetAlphaPointer(0, long(y));
        size_t rowGot = 0;
        bool cut = false;
        for (size_t x0 = 0; x0 < width && !cut; x0 += kPiecePixels) {
            const size_t n = std::min(kPiecePixels, width - x0);
            const size_t got = file->Read(piece.data(), 1, n * 4);
            rowGot += got;
            cut = got < n * 4;
            if (rowGot == 0) break;
            // A row cut short keeps 0 for what is missing; the rows after it are not read.
            std::fill(piece.begin() + got, piece.begin() + n * 4, 0);
            const BYTE* src = piece.data();
            for (size_t x = x0; x < x0 + n; ++x, src += 4, out += 3) {
                out[0] = src[0];
                out[1] = src[1];
                out[2] = src[2];
                alpha[x] = src[3];
                anyAlpha |= src[3];
            }
            if (cut) std::memset(alpha + x0 + n, 0, width - x0 - n);
        }
        if (rowGot == 0) break;
        supplied += rowGot / 4;
        if (cut) {
            ++y;
            break;
        }
    }
    // Rows the file does not reach stay as Create made them, with alpha 0.
    std::memset(GetAlphaPointer(0, 0) + y * width, 0, (height - y) * width);
    // Old icons leave every alpha byte 0 and draw through the AND mask alone: their pixels are
    // opaque until the mask says otherwise.
    if (!anyAlpha) std::memset(GetAlphaPointer(0, 0), 255, supplied);
    return true;
}

void RasterImageICO::ApplyMask(const std::vector<BYTE>& mask, size_t maskRowBytes, WORD bitCount) {
    const long width = Header.biWidth;
    const long height = Header.biHeight;
    // 32-bit entries keep their own alpha (opaque when every alpha byte is 0), with 0 wherever
    // the mask is set: a colour key would turn antialiased edges hard and catch opaque pixels of
    // the key's colour.
    if (bitCount > 24) {
        for (long y = 0; y < height; ++y)
            for (long x = 0; x < width; ++x)
                if (MaskBit(mask, maskRowBytes, x, y)) SetAlpha(x, y, 0);
        return;
    }
    bool allSet = true;
    for (BYTE b : mask) allSet = allSet && b == 0xFF;
    // Nothing opaque: the icon draws by inverting what lies below.
    if (allSet) {
        SetTransparentIndex(0);
        InvertColors();
        return;
    }
    const bool hadAlpha = HasAlpha();
    if (!hadAlpha && !CreateAlpha()) return;
    bool anySet = false;
    for (long y = 0; y < height; ++y)
        for (long x = 0; x < width; ++x)
            if (MaskBit(mask, maskRowBytes, x, y)) {
                SetAlpha(x, y, 0);
                anySet = true;
            }
    if (!hadAlpha && !anySet) DeleteAlpha();
    // Nothing masked: no colour or index to make transparent.
    if (!anySet) return;
    UseOneTransparentColor(mask, maskRowBytes);
    if (bitCount <= 8) UseFreeIndex(mask, maskRowBytes);
}

// When every masked pixel has one colour, that colour is the transparent one.
void RasterImageICO::UseOneTransparentColor(const std::vector<BYTE>& mask, size_t maskRowBytes) {
    const long width = Header.biWidth;
    const long height = Header.biHeight;
    bool first = true;
    RGBQUAD c0{};
    BYTE i0 = 0;
    long count = 1;
    for (long y = 0; y < height; ++y)
        for (long x = 0; x < width; ++x) {
            if (!MaskBit(mask, maskRowBytes, x, y)) continue;
            const RGBQUAD c = GetPixelColor(x, y, false);
            if (first) {
                c0 = c;
                i0 = GetPixelIndex(x, y);
                first = false;
            } else if (c.rgbBlue != c0.rgbBlue || c.rgbGreen != c0.rgbGreen || c.rgbRed != c0.rgbRed) {
                ++count;
            }
        }
    if (count != 1) return;
    SetTransparentColor(c0);
    SetTransparentIndex(i0);
    DeleteAlpha();
}

// The highest palette index no pixel uses takes every masked pixel.
void RasterImageICO::UseFreeIndex(const std::vector<BYTE>& mask, size_t maskRowBytes) {
    const long width = Header.biWidth;
    const long height = Header.biHeight;
    bool used[kMaxPalette] = {};
    for (long y = 0; y < height; ++y)
        for (long x = 0; x < width; ++x) used[GetPixelIndexUnchecked(x, y)] = true;
    long t = -1;
    for (long i = long(Header.biClrUsed) - 1; i >= 0; --i)
        if (!used[i]) {
            t = i;
            break;
        }
    if (t < 0) return;
    bool anySet = false;
    for (long y = 0; y < height; ++y)
        for (long x = 0; x < width; ++x)
            if (MaskBit(mask, maskRowBytes, x, y)) {
                SetPixelIndex(x, y, BYTE(t));
                anySet = true;
            }
    if (anySet) SetTransparentIndex(t);
    DeleteAlpha();
}
