// PCX decoder: the whole run-length stream is expanded into one plane buffer, then each row is
// built from its planes.
#include "RasterImagePCX.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "RasterFile.h"

#pragma pack(push, 1)
struct PcxHeader {
    signed char Manufacturer;  // 10
    signed char Version;       // not examined: writers disagree on it
    signed char Encoding;      // 1, run-length
    signed char BitsPerPixel;  // of one pixel in one plane
    WORD Xmin;
    WORD Ymin;
    WORD Xmax;  // inclusive
    WORD Ymax;  // inclusive
    WORD Hres;
    WORD Vres;
    BYTE ColorMap[48];  // 16 entries of red, green, blue
    BYTE Reserved;
    signed char ColorPlanes;
    WORD BytesPerLine;  // one plane of one row
    WORD PaletteType;   // not used
    BYTE Filler[58];
};
#pragma pack(pop)
static_assert(sizeof(PcxHeader) == 128, "PCX header layout");

struct RasterImagePCX::PcxLayout {
    long width;
    long height;
    int planes;
    int bits;
    long bytesPerLine;
};

namespace {

using PcxLayout = RasterImagePCX::PcxLayout;

constexpr int kManufacturer = 10;
constexpr int kRunLengthEncoding = 1;
constexpr int kMaxPlanes = 4;
constexpr int kPaletteSignature = 12;
constexpr long kTrailingPaletteSize = 1 + 256 * 3;  // the signature and 256 entries
constexpr int kRunFlags = 0xC0;

// The run-length stream is read a byte at a time, so it comes through a block buffer.
class ByteReader {
public:
    explicit ByteReader(RasterFile* source) : file(source) {}
    // The next byte, or -1 at the end of the file.
    int Next() {
        if (pos == len && !Refill()) return -1;
        return buffer[pos++];
    }
    // Where the next byte stands in the file; -1 when the file can't tell.
    long Position() {
        const long at = file->Tell();
        return at < 0 ? -1 : at - long(len - pos);
    }
    long FileSize() { return file->Size(); }
    void SeekTo(long at) {
        file->Seek(at, SEEK_SET);
        pos = len = 0;
    }

private:
    bool Refill() {
        len = file->Read(buffer, 1, sizeof buffer);
        pos = 0;
        return len > 0;
    }
    RasterFile* file;
    BYTE buffer[16384];
    size_t pos = 0;
    size_t len = 0;
};

// Runs may cross row and plane boundaries, so the whole image is one stream.
void ExpandRuns(ByteReader& in, BYTE* planes, size_t size) {
    size_t done = 0;
    while (done < size) {
        const int code = in.Next();
        if (code < 0) ThrowCodecError("corrupted PCX");
        if ((code & kRunFlags) != kRunFlags) {
            planes[done++] = BYTE(code);
            continue;
        }
        const size_t count = size_t(code & 0x3F);
        const int value = in.Next();
        if (value < 0) ThrowCodecError("corrupted PCX");
        if (count > size - done) ThrowCodecError("repeat count spans end of image");
        std::memset(planes + done, value, count);
        done += count;
    }
}

DWORD BitmapDepth(const PcxLayout& layout) {
    if (layout.planes >= 3 && layout.bits == 8) return 24;
    // Two to four one-bit planes make indices of up to 4 bits.
    if (layout.planes >= 2 && layout.bits == 1) return 4;
    return DWORD(std::max(layout.bits, 0));
}

// Indices, one byte each, into a row of 1, 4 or 8 bits (the low bits that fit the depth).
void StoreIndices(BYTE* row, const BYTE* pixels, long width, WORD depth) {
    switch (depth) {
    case 8: std::memcpy(row, pixels, size_t(width)); break;
    case 4:
        for (long x = 0; x < width; ++x) {
            BYTE& b = row[x >> 1];
            b = (x & 1) ? BYTE((b & 0xF0) | (pixels[x] & 0x0F)) : BYTE((b & 0x0F) | ((pixels[x] & 0x0F) << 4));
        }
        break;
    case 1:
        for (long x = 0; x < width; ++x) {
            const BYTE mask = BYTE(0x80 >> (x & 7));
            row[x >> 3] = (pixels[x] & 1) ? BYTE(row[x >> 3] | mask) : BYTE(row[x >> 3] & ~mask);
        }
        break;
    default: break;
    }
}

// Some writers leave bytes between the data and the palette, which other readers find at the end
// of the file; never inside the data. True when the reader stands right after the signature.
bool FindTrailingPalette(ByteReader& in) {
    const long afterData = in.Position() - 1;  // the byte just read, which was no signature
    const long size = in.FileSize();
    if (afterData < 0 || size < 0 || size - kTrailingPaletteSize <= afterData) return false;
    in.SeekTo(size - kTrailingPaletteSize);
    return in.Next() == kPaletteSignature;
}

// The header's 16 colours; an 8-bit one-plane file brings 256 after its data, and one bit in
// one plane is always black and white.
void ReadColorTable(ByteReader& in, const PcxHeader& header, const PcxLayout& layout, rgb_color* table) {
    std::memset(table, 0, 256 * sizeof(rgb_color));
    std::memcpy(table, header.ColorMap, sizeof header.ColorMap);
    if (layout.bits == 8 && layout.planes == 1) {
        if (in.Next() != kPaletteSignature && !FindTrailingPalette(in)) ThrowCodecError("bad color map signature");
        // A table cut short keeps 0 for the entries the file does not supply.
        std::memset(table, 0, 256 * sizeof(rgb_color));
        BYTE* bytes = reinterpret_cast<BYTE*>(table);
        for (int i = 0; i < 256 * 3; ++i) {
            const int b = in.Next();
            if (b < 0) break;
            bytes[i] = BYTE(b);
        }
    } else if (layout.bits == 1 && layout.planes == 1) {
        table[0] = rgb_color{0, 0, 0};
        table[1] = rgb_color{255, 255, 255};
    }
}

}  // namespace

bool PCX_UnpackPixels(BYTE* pixels, const BYTE* planeRow, long bytesPerLine, short planes, short bitsPerPixel) {
    if (planes != 1) return false;
    switch (bitsPerPixel) {
    case 8: std::memcpy(pixels, planeRow, size_t(std::max(bytesPerLine, 0L))); break;
    case 4:
        for (long i = 0; i < bytesPerLine; ++i) {
            *pixels++ = BYTE(planeRow[i] >> 4);
            *pixels++ = BYTE(planeRow[i] & 0x0F);
        }
        break;
    case 2:
        for (long i = 0; i < bytesPerLine; ++i)
            for (int shift = 6; shift >= 0; shift -= 2) *pixels++ = BYTE((planeRow[i] >> shift) & 3);
        break;
    case 1:
        for (long i = 0; i < bytesPerLine; ++i)
            for (int shift = 7; shift >= 0; --shift) *pixels++ = BYTE((planeRow[i] >> shift) & 1);
        break;
    default: break;
    }
    return true;
}

bool PCX_PlanesToPixels(BYTE* pixels, const BYTE* planeRow, long bytesPerLine, short planes, short bitsPerPixel) {
    if (planes > kMaxPlanes || bitsPerPixel != 1) return false;
    if (bytesPerLine <= 0) return true;
    std::memset(pixels, 0, size_t(bytesPerLine) * 8);
    for (short plane = 0; plane < planes; ++plane) {
        const BYTE bit = BYTE(1 << plane);
        BYTE* out = pixels;
        for (long i = 0; i < bytesPerLine; ++i) {
            const BYTE b = *planeRow++;
            for (int mask = 0x80; mask; mask >>= 1, ++out)
                if (b & mask) *out |= bit;
        }
    }
    return true;
}

void RasterImagePCX::HeaderFromLittleEndian(PcxHeader* header) const {
    // Field by field: the packed fields may sit at odd addresses, where no WORD pointer may point.
    header->Xmin = FromLittleEndian16(header->Xmin);
    header->Ymin = FromLittleEndian16(header->Ymin);
    header->Xmax = FromLittleEndian16(header->Xmax);
    header->Ymax = FromLittleEndian16(header->Ymax);
    header->Hres = FromLittleEndian16(header->Hres);
    header->Vres = FromLittleEndian16(header->Vres);
    header->BytesPerLine = FromLittleEndian16(header->BytesPerLine);
    header->PaletteType = FromLittleEndian16(header->PaletteType);
}

bool RasterImagePCX::Decode(RasterFile* file) {
    if (!file) return false;
    try {
        ReadPcx(file);
        return true;
    } catch (const char* text) {
        // Dimension-only requests are answered before anything can throw: every throw fails.
        HandleCodecError(text, IMAGE_TYPE_PCX);
        return false;
    } catch (const std::bad_alloc&) {
        HandleCodecError("PCX: out of memory", IMAGE_TYPE_PCX);
        return false;
    }
}

void RasterImagePCX::ReadPcx(RasterFile* file) {
    PcxHeader header;
    if (file->Read(&header, sizeof header, 1) == 0) ThrowCodecError("Can't read PCX image");
    HeaderFromLittleEndian(&header);
    if (header.Manufacturer != kManufacturer) ThrowCodecError("Error: Not a PCX file");
    if (header.Encoding != kRunLengthEncoding) ThrowCodecError("PCX file has unknown encoding scheme");

    PcxLayout layout;
    layout.width = long(header.Xmax) - long(header.Xmin) + 1;
    layout.height = long(header.Ymax) - long(header.Ymin) + 1;
    layout.planes = header.ColorPlanes;
    layout.bits = header.BitsPerPixel;
    layout.bytesPerLine = header.BytesPerLine;
    // Through the setters, so the header's pels per metre follow; 0 keeps the default.
    SetDpiX(header.Hres);
    SetDpiY(header.Vres);

    if (Info.CancelCode == -1) {
        Header.biWidth = LONG(layout.width);
        Header.biHeight = LONG(layout.height);
        Info.ImageType = IMAGE_TYPE_PCX;
        return;
    }
    if (layout.planes > kMaxPlanes) ThrowCodecError("Can't handle image with more than 4 planes");
    if (layout.planes < 1) ThrowCodecError("PCX file has no color planes");

    // A width or height of 0 or less is Create's to refuse; its text stays.
    if (!Create(DWORD(std::max(layout.width, 0L)), DWORD(std::max(layout.height, 0L)), BitmapDepth(layout),
                IMAGE_TYPE_PCX))
        ThrowCodecError("");
    if (layout.planes == 4 && layout.bits == 8 && !CreateAlpha())
        ThrowCodecError("PCX: out of memory");
    // Every pixel of a row must have its bits in the plane row.
    if (int64_t(layout.bytesPerLine) * 8 < int64_t(layout.width) * layout.bits)
        ThrowCodecError("PCX BytesPerLine too small for the image width");
    const uint64_t planeBytes = uint64_t(layout.bytesPerLine) * uint64_t(layout.planes) * uint64_t(layout.height);
    if (planeBytes > RASTERIMAGE_MAX_MEMORY) ThrowCodecError("RASTERIMAGE_MAX_MEMORY exceeded");
    if (Info.CancelCode != 0) ThrowCodecError("Cancelled");

    std::unique_ptr<BYTE[]> planes(new BYTE[size_t(planeBytes) + 1]);
    ByteReader in(file);
    ExpandRuns(in, planes.get(), size_t(planeBytes));
    rgb_color table[256];
    ReadColorTable(in, header, layout, table);
    SetColorTable(table);
    ConvertRows(planes.get(), layout);
}

void RasterImagePCX::SetColorTable(const rgb_color* table) {
    for (DWORD i = 0; i < Header.biClrUsed && i < 256; ++i)
        SetPaletteEntry(BYTE(i), table[i].r, table[i].g, table[i].b, 0);
}

void RasterImagePCX::ConvertRows(const BYTE* planes, const PcxLayout& layout) {
    const long width = layout.width;
    // One plane of a depth PCX_UnpackPixels does not know gives nothing to store: its rows stay
    // as Create made them (0), without a walk over every pixel of a picture the file never held.
    const bool knownDepth = layout.bits == 1 || layout.bits == 2 || layout.bits == 4 || layout.bits == 8;
    if (layout.planes == 1 && !knownDepth) return;
    const size_t rowBytes = size_t(layout.bytesPerLine) * size_t(layout.planes);
    std::vector<BYTE> pixels(size_t(width) + 8 * size_t(layout.bytesPerLine), 0);
    for (long y = 0; y < layout.height; ++y) {
        if (Info.CancelCode != 0) ThrowCodecError("Cancelled");
        const long row = layout.height - 1 - y;  // the file's first row is the top
        const BYTE* planeRow = planes + size_t(y) * rowBytes;
        BYTE* out = GetPixelData(DWORD(row));
        if (layout.planes >= 3 && layout.bits == 8) {
            const BYTE* red = planeRow;
            const BYTE* green = red + layout.bytesPerLine;
            const BYTE* blue = green + layout.bytesPerLine;
            for (long x = 0; x < width; ++x, out += 3) {
                out[0] = blue[x];
                out[1] = green[x];
                out[2] = red[x];
            }
            if (layout.planes == 4) std::memcpy(GetAlphaPointer(0, row), blue + layout.bytesPerLine, size_t(width));
            continue;
        }
        if (layout.planes == 1) {
            if (!PCX_UnpackPixels(pixels.data(), planeRow, layout.bytesPerLine, 1, short(layout.bits)))
                ThrowCodecError("PCX_UnpackPixels: Can't handle packed pixels with more than 1 plane");
        } else if (!PCX_PlanesToPixels(pixels.data(), planeRow, layout.bytesPerLine, short(layout.planes),
                                       short(layout.bits))) {
            ThrowCodecError("PCX_PlanesToPixels: more than 4 planes or more than 1 bit per pixel");
        }
        StoreIndices(out, pixels.data(), width, Header.biBitCount);
    }
}
