// TGA decoder: header, colour map, then the rows, each landing where the bitmap's bottom-up
// order puts it. Run-length packets may cross the end of a row.
#include "RasterImageTGA.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "RasterFile.h"

#pragma pack(push, 1)
struct TgaHeader {
    BYTE IdLength;       // bytes of the ID field after the header, skipped
    BYTE ColorMapType;   // 0 none
    BYTE ImageType;      // 1, 2, 3; 9, 10, 11 run-length encoded
    WORD ColorMapFirst;  // colour-map index of the first entry
    WORD ColorMapLength;
    BYTE ColorMapEntrySize;  // bits
    WORD XOrigin;            // not used
    WORD YOrigin;            // not used
    WORD Width;
    WORD Height;
    BYTE PixelDepth;
    BYTE Descriptor;  // bit 4 right to left, bit 5 top row first
};
#pragma pack(pop)
static_assert(sizeof(TgaHeader) == 18, "TGA header layout");

struct RasterImageTGA::TgaLayout {
    int depth;
    int pixelBytes;   // in the file
    int bytesOut;     // in the bitmap: 1 (indices, grey) or 3
    int indexBase;    // subtracted from colour-mapped indices
    bool greyAlpha;   // grey at depth 16: a grey byte, then an alpha byte
    bool alpha;       // depth 32, or grey with alpha
    BYTE* alphaData;  // the image's alpha channel, width bytes a row
    long width;
};

// Lets a run that crosses a row's end read its value again for the next row without a seek:
// the value stays in the buffer until the run is done.
class RasterImageTGA::TgaReader {
public:
    explicit TgaReader(RasterFile* source) : file(source), buffer(kSize) {}

    // Up to n (at most kSize) bytes at Data(), contiguous; fewer only at the end of the file,
    // which is then noted as a short read.
    size_t Available(size_t n) {
        if (len - pos < n) Refill();
        if (len - pos < n) {
            ended = true;
            return len - pos;
        }
        return n;
    }
    const BYTE* Data() const { return buffer.data() + pos; }
    void Consume(size_t n) { pos += n; }
    int Byte() { return Available(1) ? buffer[pos++] : -1; }
    // Bytes straight into dest; the count that arrived.
    size_t Read(BYTE* dest, size_t n) {
        size_t done = 0;
        while (done < n) {
            const size_t chunk = Available(std::min(n - done, kSize));
            if (chunk == 0) break;
            std::memcpy(dest + done, Data(), chunk);
            Consume(chunk);
            done += chunk;
        }
        return done;
    }
    // A read has come up short, as a stream reports its end.
    bool AtEnd() const { return ended; }

    static constexpr size_t kSize = 65536;

private:
    void Refill() {
        std::memmove(buffer.data(), buffer.data() + pos, len - pos);
        len -= pos;
        pos = 0;
        len += file->Read(buffer.data() + len, 1, kSize - len);
    }
    RasterFile* file;
    std::vector<BYTE> buffer;
    size_t pos = 0;
    size_t len = 0;
    bool ended = false;
};

namespace {

using TgaLayout = RasterImageTGA::TgaLayout;

constexpr BYTE kNoCarry = 0xFF;
constexpr BYTE kRightToLeft = 0x10;
constexpr BYTE kTopDown = 0x20;
constexpr WORD kMaxColorMapLength = 256;

bool IsRunLength(BYTE type) { return type >= 9; }
bool IsKnownType(BYTE type) { return (type >= 1 && type <= 3) || (type >= 9 && type <= 11); }
bool IsKnownDepth(BYTE depth) { return depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32; }
bool IsGrey(BYTE type) { return type == 3 || type == 11; }

// 5 bits a channel, bit 15 unused.
void From16Bit(const BYTE* src, BYTE* dest) {
    const unsigned p = unsigned(src[0]) | unsigned(src[1]) << 8;
    dest[0] = BYTE((p & 0x1F) << 3);
    dest[1] = BYTE((p >> 2) & 0xF8);
    dest[2] = BYTE((p >> 7) & 0xF8);
}

// count whole pixels from src into dest (and the alpha row from alpha on).
void ConvertPixels(const BYTE* src, BYTE* dest, BYTE* alpha, int count, const TgaLayout& layout) {
    if (layout.greyAlpha) {
        for (int i = 0; i < count; ++i, src += 2) {
            dest[i] = src[0];
            if (alpha) alpha[i] = src[1];
        }
        return;
    }
    switch (layout.depth) {
    case 8:
        if (layout.indexBase == 0) {
            std::memcpy(dest, src, size_t(count));
        } else {
            // Indices below the map's first one have no entry: they take entry 0.
            for (int i = 0; i < count; ++i) dest[i] = src[i] >= layout.indexBase ? BYTE(src[i] - layout.indexBase) : 0;
        }
        break;
    case 15:
    case 16:
        for (int i = 0; i < count; ++i) From16Bit(src + 2 * i, dest + 3 * i);
        break;
    case 24: std::memcpy(dest, src, size_t(count) * 3); break;
    case 32:
        for (int i = 0; i < count; ++i, src += 4, dest += 3) {
            dest[0] = src[0];
            dest[1] = src[1];
            dest[2] = src[2];
            if (alpha) alpha[i] = src[3];
        }
        break;
    default: break;
    }
}

}  // namespace

void RasterImageTGA::HeaderFromLittleEndian(TgaHeader* header) const {
    // Field by field: the packed fields may sit at odd addresses, where no WORD pointer may point.
    header->ColorMapFirst = FromLittleEndian16(header->ColorMapFirst);
    header->ColorMapLength = FromLittleEndian16(header->ColorMapLength);
    header->XOrigin = FromLittleEndian16(header->XOrigin);
    header->YOrigin = FromLittleEndian16(header->YOrigin);
    header->Width = FromLittleEndian16(header->Width);
    header->Height = FromLittleEndian16(header->Height);
}

bool RasterImageTGA::Decode(RasterFile* file) {
    if (!file) return false;
    try {
        ReadTga(file);
        return true;
    } catch (const char* text) {
        // Dimension-only requests are answered before anything can throw: every throw fails.
        HandleCodecError(text, IMAGE_TYPE_TGA);
        return false;
    } catch (const std::bad_alloc&) {
        HandleCodecError("TGA Create failed", IMAGE_TYPE_TGA);
        return false;
    }
}

void RasterImageTGA::ReadTga(RasterFile* file) {
    TgaHeader header;
    if (file->Read(&header, sizeof header, 1) != 1) ThrowCodecError("Not a TGA");
    HeaderFromLittleEndian(&header);
    if (!IsKnownType(header.ImageType)) ThrowCodecError("Unknown TGA image type");
    if (header.Width == 0 || header.Height == 0 || header.PixelDepth == 0 ||
        header.ColorMapLength > kMaxColorMapLength)
        ThrowCodecError("bad TGA header");
    if (!IsKnownDepth(header.PixelDepth)) ThrowCodecError("bad TGA header");

    if (Info.CancelCode == -1) {
        Header.biWidth = header.Width;
        Header.biHeight = header.Height;
        Info.ImageType = IMAGE_TYPE_TGA;
        return;
    }
    if (header.IdLength) file->Seek(header.IdLength, SEEK_CUR);
    TgaLayout layout;
    layout.depth = header.PixelDepth;
    layout.pixelBytes = (header.PixelDepth + 7) / 8;
    // 16-bit grey is grey and alpha, as GIMP and other writers make it, not 5-5-5 colour.
    layout.greyAlpha = IsGrey(header.ImageType) && header.PixelDepth == 16;
    layout.bytesOut = header.PixelDepth == 8 || layout.greyAlpha ? 1 : 3;
    layout.indexBase = header.ColorMapType != 0 && header.PixelDepth == 8 ? header.ColorMapFirst : 0;
    layout.alpha = header.PixelDepth == 32 || layout.greyAlpha;
    layout.width = header.Width;
    if (!Create(header.Width, header.Height, layout.bytesOut * 8, IMAGE_TYPE_TGA)) ThrowCodecError("TGA Create failed");
    if (layout.alpha && !CreateAlpha()) ThrowCodecError("TGA Create failed");
    layout.alphaData = AlphaChannel;
    if (Info.CancelCode != 0) ThrowCodecError("Cancelled");
    if (header.ColorMapType != 0) ReadColorMap(file, header);
    if (IsGrey(header.ImageType)) MakeGrayPalette();

    const bool topDown = header.Descriptor & kTopDown;
    const bool runLength = IsRunLength(header.ImageType);
    const long height = header.Height;
    TgaReader in(file);
    BYTE carry = kNoCarry;
    for (long y = 0; y < height; ++y) {
        if (Info.CancelCode != 0) ThrowCodecError("Cancelled");
        // Noticed only once a read has come up short, as a stream reports its end.
        if (in.AtEnd()) ThrowCodecError("corrupted TGA");
        const long row = topDown ? height - 1 - y : y;
        BYTE* destination = GetPixelData(DWORD(row));
        if (runLength) {
            carry = ReadRleLine(destination, layout, in, header.Width, row, carry);
        } else {
            ReadRawLine(destination, layout, in, header.Width, row, 0);
        }
    }
    if (header.Descriptor & kRightToLeft) FlipHorizontal(false, true);
}

// Entries of (size + 7) / 8 bytes: 15 and 16 bits as 16-bit pixels are, 24 and 32 bits blue,
// green, red first, a single byte as a grey level.
void RasterImageTGA::ReadColorMap(RasterFile* file, const TgaHeader& header) {
    const size_t entryBytes = (size_t(header.ColorMapEntrySize) + 7) / 8;
    std::vector<BYTE> map(entryBytes * header.ColorMapLength);
    // A map cut short: the entries not read stay 0.
    if (!map.empty()) file->Read(map.data(), 1, map.size());
    for (size_t i = 0; i < header.ColorMapLength && entryBytes > 0; ++i) {
        const BYTE* entry = &map[i * entryBytes];
        BYTE bgr[3];
        if (entryBytes == 1) {
            bgr[0] = bgr[1] = bgr[2] = entry[0];
        } else if (entryBytes == 2) {
            From16Bit(entry, bgr);
        } else {
            std::memcpy(bgr, entry, 3);
        }
        // Entries beyond the image's palette (a true-colour image has none) are read, not kept.
        if (i < Header.biClrUsed) SetPaletteEntry(BYTE(i), bgr[2], bgr[1], bgr[0], 0);
    }
}

void RasterImageTGA::ReadRawLine(BYTE* destination, const TgaLayout& layout, TgaReader& in, int count, long alphaRow,
                                 int xOffset) {
    const int bytesOut = layout.bytesOut;
    BYTE* alpha = layout.alpha ? layout.alphaData + size_t(alphaRow) * size_t(layout.width) + xOffset : nullptr;
    if (layout.depth == 24) {
        in.Read(destination, size_t(count) * 3);
        return;
    }
    // Whole pixels a block at a time; a short read leaves the rest as Create made it.
    const size_t perBlock = TgaReader::kSize / size_t(layout.pixelBytes);
    while (count > 0) {
        const size_t want = std::min(size_t(count), perBlock) * size_t(layout.pixelBytes);
        const int got = int(in.Available(want) / size_t(layout.pixelBytes));
        if (got == 0) return;
        ConvertPixels(in.Data(), destination, alpha, got, layout);
        in.Consume(size_t(got) * size_t(layout.pixelBytes));
        destination += size_t(got) * size_t(bytesOut);
        if (alpha) alpha += got;
        count -= got;
    }
}

BYTE RasterImageTGA::ReadRleLine(BYTE* destination, const TgaLayout& layout, TgaReader& in, int width, long alphaRow,
                                 BYTE carry) {
    const int bytesOut = layout.bytesOut;
    BYTE* alphaRowData = layout.alpha ? layout.alphaData + size_t(alphaRow) * size_t(layout.width) : nullptr;
    int x = 0;
    while (x < width) {
        int packet = carry;
        carry = kNoCarry;
        if (packet == kNoCarry) packet = in.Byte();
        if (packet < 0) break;  // the data ended: the rest of the row stays as Create made it
        int n;
        if (packet & 0x80) {
            n = (packet & 0x7F) + 1;
            bool carried = false;
            if (x + n > width) {
                carry = BYTE(0x80 + (n - (width - x)) - 1);
                n = width - x;
                carried = true;
            }
            if (in.Available(size_t(layout.pixelBytes)) < size_t(layout.pixelBytes)) break;
            BYTE value[3];
            BYTE alpha = 0;
            ConvertPixels(in.Data(), value, layout.alpha ? &alpha : nullptr, 1, layout);
            // The next row reads the same value again for the rest of the run.
            if (!carried) in.Consume(size_t(layout.pixelBytes));
            BYTE* out = destination + size_t(x) * size_t(bytesOut);
            if (bytesOut == 1) {
                std::memset(out, value[0], size_t(n));
            } else {
                for (int i = 0; i < n; ++i, out += 3) {
                    out[0] = value[0];
                    out[1] = value[1];
                    out[2] = value[2];
                }
            }
            if (alphaRowData) std::memset(alphaRowData + x, alpha, size_t(n));
        } else {
            n = packet + 1;
            if (x + n > width) {
                carry = BYTE((n - (width - x)) - 1);
                n = width - x;
            }
            ReadRawLine(destination + size_t(x) * size_t(bytesOut), layout, in, n, alphaRow, x);
        }
        x += n;
    }
    return carry;
}
