// Windows metafile decoder. The GDI validates the records and draws them; this file finds the
// picture's size, prepares the bitmap and reads the pixels back.
#include "RasterImageWMF.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "RasterFile.h"

namespace {

// The value the first four little-endian bytes of a placeable header must equal;
// IsPlaceableHeaderValid compares it with Le32 of byte 0.
constexpr DWORD kPlaceableKey = 0x9AC6CDD7;
// Upper bound for the units-per-inch field at byte 14; zero is refused as well, so the divisions
// by it in Decode never divide by zero.
constexpr WORD kMaxUnitsPerInch = 2540;
// Bytes of the metafile header read after the placeable one: the type sits at offset 0 and the
// size in 16-bit words at offset 6.
constexpr size_t kMetaHeaderSize = 18;
// Longest side LimitRenderSize lets through; the other side shrinks by the same ratio.
constexpr long kMaxRenderSide = 4000;
constexpr int kMetafileExtent = 10000;

// RAII holders for the GDI objects of one decode.
struct DisplayDc {
    // Screen DC taken on construction and released on destruction; a null DC is not released.
    HDC dc = GetDC(nullptr);
    ~DisplayDc() {
        if (dc) ReleaseDC(nullptr, dc);
    }
};

// Owns one enhanced metafile; Reset deletes it and clears the handle, so a later Reset or the
// destructor does nothing. Setting handle to null by hand hands the metafile on without deleting
// it.
struct MetafileHolder {
    HENHMETAFILE handle = nullptr;
    ~MetafileHolder() { Reset(); }
    void Reset() {
        if (handle) DeleteEnhMetaFile(handle);
        handle = nullptr;
    }
};

struct GdiObjectHolder {
    HGDIOBJ handle = nullptr;
    ~GdiObjectHolder() {
        if (handle) DeleteObject(handle);
    }
};

struct MemoryDcHolder {
    HDC dc = nullptr;
    ~MemoryDcHolder() {
        if (dc) DeleteDC(dc);
    }
};

struct GlobalHolder {
    HGLOBAL memory = nullptr;
    ~GlobalHolder() {
        if (memory) GlobalFree(memory);
    }
};

// Little-endian reads that depend on neither the host's byte order nor alignment: bytes 0x34 0x12
// give 0x1234.
WORD Le16(const BYTE* p) { return WORD(p[0] | p[1] << 8); }
DWORD Le32(const BYTE* p) { return DWORD(Le16(p)) | DWORD(Le16(p + 2)) << 16; }

// True when v fits a signed 32-bit LONG.
bool FitsLong(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// Null instead of a throw when the memory can't be had; every caller tests it.
std::unique_ptr<BYTE[]> Allocate(size_t bytes) { return std::unique_ptr<BYTE[]>(new (std::nothrow) BYTE[bytes]); }

// A short read counts as failure, so a truncated header or body makes the caller return null.
bool ReadExactly(RasterFile* file, void* buffer, size_t bytes) { return file->Read(buffer, 1, bytes) == bytes; }

// The display's logical resolution, as the platform reports it.
void DisplayResolution(long& dpiX, long& dpiY) {
    // The DC lives only for the two queries.
    DisplayDc display;
    dpiX = GetDeviceCaps(display.dc, LOGPIXELSX);
    dpiY = GetDeviceCaps(display.dc, LOGPIXELSY);
}

}  // namespace

// The XOR of the first ten 16-bit words must equal the word at byte 20, and the units per inch at
// byte 14 must lie in 1..2540.
bool RasterImageWMF::IsPlaceableHeaderValid(const PlaceableMetafileHeader* header) {
    const BYTE* bytes = reinterpret_cast<const BYTE*>(header);
    WORD checksum = 0;
    for (size_t i = 0; i < 20; i += 2) checksum ^= Le16(bytes + i);
    const WORD inch = Le16(bytes + 14);
    return Le32(bytes) == kPlaceableKey && checksum == Le16(bytes + 20) && inch >= 1 && inch <= kMaxUnitsPerInch;
}

// Reads the placeable header from the current position, then the metafile header, and converts the
// whole record body through the display DC. Null on any failure, with the file position left
// wherever the failing read stopped.
HENHMETAFILE RasterImageWMF::WmfFileToEnhMetafile(RasterFile* file, PlaceableMetafileHeader* header) {
    const long size = file->Size();
    const long pos = file->Tell();
    if (!ReadExactly(file, header, sizeof *header) || !IsPlaceableHeaderValid(header)) return nullptr;
    BYTE meta[kMetaHeaderSize];
    if (!ReadExactly(file, meta, sizeof meta)) return nullptr;
    const WORD type = Le16(meta);
    if (type != 1 && type != 2) return nullptr;
    // The size is in 16-bit words; doubled in 32 bits, 0x80000001 words would pass as 2 bytes.
    const uint64_t length = uint64_t(Le32(meta + 6)) * 2;
    // Checked against the whole file's size, which bounds the allocation before any body bytes are
    // read.
    if (length > uint64_t(size)) return nullptr;
    std::unique_ptr<BYTE[]> buffer = Allocate(size_t(length));
    if (!buffer) return nullptr;
    // The records follow the placeable header wherever the file starts.
    if (!file->Seek(pos + long(sizeof *header), SEEK_SET) || !ReadExactly(file, buffer.get(), size_t(length)))
        return nullptr;
    DisplayDc display;
    // Anisotropic mapping is tried first; when the platform refuses it, the same bytes are
    // converted again in MM_TEXT.
    METAFILEPICT picture{MM_ANISOTROPIC, kMetafileExtent, kMetafileExtent, nullptr};
    HENHMETAFILE metafile = SetWinMetaFileBits(UINT(length), buffer.get(), display.dc, &picture);
    if (!metafile) {
        picture.mm = MM_TEXT;
        metafile = SetWinMetaFileBits(UINT(length), buffer.get(), display.dc, &picture);
    }
    return metafile;
}

HENHMETAFILE RasterImageWMF::EmfFileToEnhMetafile(RasterFile* file, ENHMETAHEADER* header) {
    const long size = file->Size();
    const long pos = file->Tell();
    // A failed Tell or a position past the end would make size - pos below meaningless.
    if (pos < 0 || pos > size) return nullptr;
    if (!ReadExactly(file, header, sizeof *header)) return nullptr;
    if (header->iType != EMR_HEADER || header->dSignature != ENHMETA_SIGNATURE) return nullptr;
    // The metafile's own length, never more than the file holds after its start.
    const size_t length = size_t(std::min<uint64_t>(header->nBytes, uint64_t(size - pos)));
    std::unique_ptr<BYTE[]> buffer = Allocate(length);
    if (!buffer || !file->Seek(pos, SEEK_SET) || !ReadExactly(file, buffer.get(), length)) return nullptr;
    MetafileHolder metafile;
    metafile.handle = SetEnhMetaFileBits(UINT(length), buffer.get());
    // The buffer is freed once the handle exists, before the header query.
    buffer.reset();
    // The header is overwritten with the one the platform reports for the metafile it built.
    if (!metafile.handle || GetEnhMetaFileHeader(metafile.handle, sizeof *header, header) == 0) return nullptr;
    // Clearing the holder's handle passes ownership to the caller instead of deleting it.
    HENHMETAFILE result = metafile.handle;
    metafile.handle = nullptr;
    return result;
}

// Example: 8000 by 3000 becomes 4000 by 1500. Example: 1000 by 10000 passes the width test and
// becomes 400 by 4000.
void RasterImageWMF::LimitRenderSize(long* width, long* height) {
    // 64 bits: a side near 2^31 times 4000 overflows 32.
    if (*width > kMaxRenderSide) {
        *height = long(int64_t(*height) * kMaxRenderSide / *width);
        *width = kMaxRenderSide;
    }
    // Tested after the width step, so both sides end at most 4000: 5000 by 20000 goes to 4000 by
    // 16000, then to 1000 by 4000.
    if (*height > kMaxRenderSide) {
        *width = long(int64_t(*width) * kMaxRenderSide / *height);
        *height = kMaxRenderSide;
    }
}

// WMF is tried first; if that fails, EMF is tried from the same starting position.
bool RasterImageWMF::Decode(RasterFile* file, long forcedWidth, long forcedHeight) {
    if (!file) return false;
    const long pos = file->Tell();
    MetafileHolder metafile;
    long width = 0, height = 0;
    PlaceableMetafileHeader placeable{};
    metafile.handle = WmfFileToEnhMetafile(file, &placeable);
    if (metafile.handle) {
        long dpiX, dpiY;
        DisplayResolution(dpiX, dpiY);
        // The placeable extent in file units times the display's dots per inch, divided by units
        // per inch and rounded half up. Example: 1440 units at 1440 per inch on a 96 dpi display
        // gives (138240 + 720) / 1440 = 96.
        const long inch = long(Le16(reinterpret_cast<const BYTE*>(&placeable) + 14));
        const long left = placeable.left, top = placeable.top, right = placeable.right, bottom = placeable.bottom;
        width = ((right - left) * dpiX + inch / 2) / inch;
        height = ((bottom - top) * dpiY + inch / 2) / inch;
    } else {
        // The WMF attempt moved the position; the EMF header starts where the WMF one would have.
        file->Seek(pos, SEEK_SET);
        ENHMETAHEADER header{};
        metafile.handle = EmfFileToEnhMetafile(file, &header);
        if (!metafile.handle) {
            SetLastErrorText("corrupted WMF");
            return false;
        }
        // 64 bits: bounds at both ends of the 32-bit range describe no picture a device can hold.
        const int64_t boundsWidth = int64_t(header.rclBounds.right) - header.rclBounds.left;
        const int64_t boundsHeight = int64_t(header.rclBounds.bottom) - header.rclBounds.top;
        if (!FitsLong(boundsWidth) || !FitsLong(boundsHeight)) {
            SetLastErrorText("corrupted WMF");
            return false;
        }
        // EMF sizes come straight from rclBounds, with no resolution scaling.
        width = long(boundsWidth);
        height = long(boundsHeight);
    }

    // A dimension-only request returns before the emptiness test, so zero or negative sizes can be
    // reported here.
    if (Info.CancelCode == -1) {
        Header.biWidth = width;
        Header.biHeight = height;
        Info.ImageType = IMAGE_TYPE_WMF;
        SetLastErrorText("output dimensions returned");
        return true;
    }
    // Bounds whose right or bottom edge lies before the left or top one hold no pixel either.
    if (width <= 0 || height <= 0) {
        SetLastErrorText("empty WMF");
        return false;
    }
    // Each forced side replaces its measured side on its own, and the limit still applies
    // afterwards.
    if (forcedWidth != 0) width = forcedWidth;
    if (forcedHeight != 0) height = forcedHeight;
    LimitRenderSize(&width, &height);
    return Render(metafile.handle, width, height);
}

// Plays the metafile into a display-compatible bitmap over the window colour and copies the
// pixels into a new bitmap of the display's depth.
bool RasterImageWMF::Render(HENHMETAFILE metafile, long width, long height) {
    GdiObjectHolder palette;  // deleted after the memory DC, as the platform wants
    GdiObjectHolder bitmap;
    MemoryDcHolder memory;
    {
        DisplayDc display;
        // Bitmap and memory DC are both made compatible with the screen; the display DC is
        // released when the block ends.
        bitmap.handle = CreateCompatibleBitmap(display.dc, int(width), int(height));
        memory.dc = CreateCompatibleDC(display.dc);
    }
    if (!bitmap.handle || !memory.dc) return false;
    // The memory DC's depth becomes the new image's depth in Create, so GetDIBits copies at the
    // depth it renders in.
    const DWORD depth = DWORD(GetDeviceCaps(memory.dc, BITSPIXEL));
    HGDIOBJ oldBitmap = SelectObject(memory.dc, bitmap.handle);

    RECT rect{0, 0, LONG(width), LONG(height)};
    // An opaque text output with no characters fills the rectangle with the window colour; the
    // previous background colour is restored afterwards.
    const COLORREF oldBackground = SetBkColor(memory.dc, GetSysColor(COLOR_WINDOW));
    ExtTextOutA(memory.dc, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
    SetBkColor(memory.dc, oldBackground);

    const UINT entries = GetEnhMetaFilePaletteEntries(metafile, 0, nullptr);
    if (entries > 0) {
        GlobalHolder block;
        // Four bytes per PALETTEENTRY plus four for the version and count fields of LOGPALETTE.
        block.memory = GlobalAlloc(GPTR, size_t(entries) * 4 + 4);
        if (!block.memory) {
            SelectObject(memory.dc, oldBitmap);
            SetLastErrorText("Cancelled");
            return false;
        }
        LOGPALETTE* logical = static_cast<LOGPALETTE*>(block.memory);
        logical->palVersion = 0x300;
        logical->palNumEntries = WORD(entries);
        GetEnhMetaFilePaletteEntries(metafile, entries, logical->palPalEntry);
        palette.handle = CreatePalette(logical);
        SelectPalette(memory.dc, static_cast<HPALETTE>(palette.handle), FALSE);
        RealizePalette(memory.dc);
    }

    const bool played = PlayEnhMetaFile(memory.dc, metafile, &rect);
    // The bitmap is deselected before GetDIBits, which requires that it not be selected into a DC.
    SelectObject(memory.dc, oldBitmap);
    if (!played) {
        // The player ran out of memory: as when the palette memory can't be had.
        SetLastErrorText("Cancelled");
        return false;
    }

    // Cancellation is checked only after playback, before the image is allocated.
    if (Info.CancelCode != 0) {
        SetLastErrorText("Cancelled");
        return false;
    }
    if (!Create(DWORD(width), DWORD(height), depth, IMAGE_TYPE_WMF)) return false;
    // Dib serves as the BITMAPINFO, so the rows arrive in the format and depth Create just set up.
    return GetDIBits(memory.dc, static_cast<HBITMAP>(bitmap.handle), 0, UINT(height), GetPixelData(0),
                     reinterpret_cast<BITMAPINFO*>(Dib), DIB_RGB_COLORS) != 0;
}
