// Image object: life cycle, bitmap creation, copying, moving, views, geometry and accessors.
#include "RasterImage.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr DWORD kDefaultDpi = 96;
constexpr DWORD kHeaderSize = sizeof(BITMAPINFOHEADER);

// Depths round up to 1, 4 or 8, and anything above 8 becomes 24: 0 gives 1, and 16 or 32 give 24.
DWORD RoundBitsPerPixel(DWORD bpp) {
    if (bpp <= 1) return 1;
    if (bpp <= 4) return 4;
    if (bpp <= 8) return 8;
    return 24;
}

// Palette entries for each rounded depth; 24 bits gets none, so IsIndexed reports false for it.
DWORD PaletteSizeFor(DWORD bpp) {
    switch (bpp) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
    }
}

// Bits per row, plus 31, in bytes and rounded down to a multiple of 4: width 10 at 24 bpp gives
// (240 + 31) >> 3 = 33, and 33 & ~3 = 32, so 30 bytes of pixels plus 2 of padding.
uint64_t RowStrideFor(uint64_t width, uint64_t bpp) { return ((bpp * width + 31) >> 3) & ~uint64_t(3); }

// 64-bit, so that neither width x height nor the padded rows can wrap: a wrapped size
// would let a decoder write far past a tiny block.
bool FitsMemoryLimit(DWORD width, DWORD height, DWORD bpp) {
    // Both sides must fit the header's signed fields. The pixel count is bounded before it is
    // multiplied by bpp: 2^31 x 2^31 x 24 would wrap even 64 bits.
    if (width > DWORD(INT32_MAX) || height > DWORD(INT32_MAX)) return false;
    const uint64_t pixels = uint64_t(width) * height;
    if (pixels > uint64_t(RASTERIMAGE_MAX_MEMORY) * 8) return false;
    if ((pixels * bpp) >> 3 > RASTERIMAGE_MAX_MEMORY) return false;
    // Padding can make the block far larger than the packed pixels: width 1 at 1 bpp needs 4 bytes
    // per row, 32 times its packed size.
    return RowStrideFor(width, bpp) * height <= RASTERIMAGE_MAX_MEMORY;
}

struct ExtensionEntry {
    const char* ext;
    DWORD type;
};

// Compared on 3 characters, in this order: "jpeg", "tiff" and "PNG" match too.
const ExtensionEntry kExtensions[] = {
    {"bmp", IMAGE_TYPE_BMP}, {"jpg", IMAGE_TYPE_JPEG}, {"jpe", IMAGE_TYPE_JPEG},
    {"jfi", IMAGE_TYPE_JPEG}, {"gif", IMAGE_TYPE_GIF}, {"png", IMAGE_TYPE_PNG},
    {"ico", IMAGE_TYPE_ICO}, {"cur", IMAGE_TYPE_ICO}, {"tif", IMAGE_TYPE_TIFF},
    {"tga", IMAGE_TYPE_TGA}, {"pcx", IMAGE_TYPE_PCX}, {"wbm", IMAGE_TYPE_WBMP},
    {"wmf", IMAGE_TYPE_WMF}, {"emf", IMAGE_TYPE_WMF}, {"jp2", IMAGE_TYPE_JP2},
    {"j2k", IMAGE_TYPE_JP2}, {"jpc", IMAGE_TYPE_JPC}, {"j2c", IMAGE_TYPE_JPC},
    {"pgx", IMAGE_TYPE_PGX}, {"ras", IMAGE_TYPE_RAS}, {"pnm", IMAGE_TYPE_PNM},
    {"pgm", IMAGE_TYPE_PNM}, {"ppm", IMAGE_TYPE_PNM}, {"ska", IMAGE_TYPE_SKA},
};

// Deletes each image and then the array, leaving null and 0 so later frees and loops over the
// count see nothing; a null array only resets.
void DeleteImageArray(RasterImage**& images, LONG& count) {
    if (images) {
        for (LONG i = 0; i < count; ++i) delete images[i];
        delete[] images;
    }
    images = nullptr;
    count = 0;
}

BYTE* DuplicatePlane(const BYTE* src, size_t size) {
    // At least one byte is asked for, so an empty plane still gets a pointer; null means the
    // allocation failed and the plane stays absent.
    BYTE* copy = static_cast<BYTE*>(std::malloc(size ? size : 1));
    if (copy) std::memcpy(copy, src, size);
    return copy;
}

}  // namespace

RasterImage::RasterImage(DWORD imagetype) { Init(imagetype); }

RasterImage::RasterImage(DWORD width, DWORD height, DWORD bpp, DWORD imagetype) {
    Init(imagetype);
    // If Create fails, the image is left without a bitmap and IsValid reports false.
    Create(width, height, bpp, imagetype);
}

RasterImage::RasterImage(const RasterImage& src, bool copyPixels, bool copySelection, bool copyAlpha) {
    // Init must run first so that CopyFrom's frees see null pointers, not garbage.
    Init(src.GetType());
    CopyFrom(src, copyPixels, copySelection, copyAlpha);
}

RasterImage::~RasterImage() {
    // Frames go first, then buffers; for a view both calls refuse and free nothing, since its
    // source owns them.
    FreeFrames();
    FreeBuffers();
}

// Every pointer is nulled before anything can free it. The byte order of the host is read from the
// first byte of the 16-bit value 1 as it lies in memory.
void RasterImage::Init(DWORD imagetype) {
    Dib = nullptr;
    SelectionMask = nullptr;
    AlphaChannel = nullptr;
    Layers = nullptr;
    Frames = nullptr;
    std::memset(&Header, 0, sizeof Header);
    std::memset(&Info, 0, sizeof Info);
    Info.ImageType = imagetype;
    Info.JpegQuality = 90.0f;
    Info.MaxAlpha = 255;
    Info.TransparentIndex = -1;
    Info.Enabled = true;
    SetDpiX(kDefaultDpi);
    SetDpiY(kDefaultDpi);
    const WORD one = 1;
    Info.HostIsLittleEndian = *reinterpret_cast<const BYTE*>(&one) == 1;
}

BYTE* RasterImage::Create(DWORD width, DWORD height, DWORD bpp, DWORD imagetype) {
    return MakeBitmap(width, height, bpp, imagetype, true);
}

BYTE* RasterImage::CreateUncleared(DWORD width, DWORD height, DWORD bpp, DWORD imagetype) {
    return MakeBitmap(width, height, bpp, imagetype, false);
}

BYTE* RasterImage::MakeBitmap(DWORD width, DWORD height, DWORD bpp, DWORD imagetype, bool cleared) {
    // The old bitmap is freed before the arguments are checked, so a failed Create leaves the
    // image empty; on a view FreeBuffers refuses and nothing is made.
    if (!FreeBuffers()) return nullptr;
    if (width == 0 || height == 0) {
        SetLastErrorText("RasterImage::Create : width and height must be greater than zero");
        return nullptr;
    }
    bpp = RoundBitsPerPixel(bpp);
    if (!FitsMemoryLimit(width, height, bpp)) {
        SetLastErrorText("RASTERIMAGE_MAX_MEMORY exceeded");
        return nullptr;
    }

    // GetDibSize below is computed from these header fields, so they must all be set before the
    // block is allocated.
    Header.biClrUsed = PaletteSizeFor(bpp);
    Info.RowStride = DWORD(RowStrideFor(width, bpp));
    Info.ImageType = imagetype;
    Header.biSize = kHeaderSize;
    Header.biWidth = LONG(width);
    Header.biHeight = LONG(height);
    Header.biPlanes = 1;
    Header.biBitCount = WORD(bpp);
    Header.biCompression = BI_RGB;
    // For example, 10 x 5 at 24 bpp gives a stride of 32 and 160 bytes of rows.
    Header.biSizeImage = Info.RowStride * height;

    // Cleared, so a short or damaged file never shows what the heap held before.
    Dib = static_cast<BYTE*>(cleared ? std::calloc(GetDibSize(), 1) : std::malloc(GetDibSize()));
    if (!Dib) {
        SetLastErrorText("RasterImage::Create can't allocate memory");
        return nullptr;
    }
    if (SelectionMask) DeleteSelection();
    if (AlphaChannel) DeleteAlpha();

    // The block opens with its own copy of the header; GetPixelData reads biSize from that copy to
    // find row 0.
    std::memcpy(Dib, &Header, kHeaderSize);
    Info.PixelData = GetPixelData(0);
    return Dib;
}

bool RasterImage::FreeBuffers() {
    // A view refuses, returning false, because its buffers belong to its source.
    if (Info.ViewSource) return false;
    DeleteImageArray(Layers, Info.LayerCount);
    std::free(SelectionMask);
    std::free(AlphaChannel);
    std::free(Dib);
    SelectionMask = nullptr;
    AlphaChannel = nullptr;
    Dib = nullptr;
    // The record survives, but must not point into the freed block.
    Info.PixelData = nullptr;
    return true;
}

bool RasterImage::FreeFrames() {
    if (Info.ViewSource) return false;
    if (!Frames) return true;
    DeleteImageArray(Frames, Info.FrameCount);
    return true;
}

void RasterImage::CopyFrom(const RasterImage& src, bool copyPixels, bool copySelection, bool copyAlpha) {
    // Create would release the very bitmap, masks or layer that are to be copied; frames stay.
    if (OwnsBuffersOf(src, false)) return;
    // Copying a view makes this image another view of the same source, not a copy of the pixels.
    if (src.Info.ViewSource) {
        MakeViewOf(const_cast<RasterImage*>(&src));
        return;
    }
    // A view owns nothing and can't take a bitmap of its own; taking src's record would make it
    // forget that it is a view and later free its source's buffers.
    if (Info.ViewSource) return;
    // Layers and frames are not copied: each count must keep describing this image's own array.
    const LONG ownLayerCount = Info.LayerCount;
    const LONG ownFrameCount = Info.FrameCount;
    std::memcpy(&Info, &src.Info, sizeof Info);
    std::memcpy(&Header, &src.Header, sizeof Header);
    // Create's FreeBuffers below then deletes this image's own layers using their own count.
    Info.LayerCount = Layers ? ownLayerCount : 0;
    if (Frames) Info.FrameCount = ownFrameCount;

    // Create replaces RowStride and PixelData taken from src's record with values for this image's
    // new block.
    Create(src.GetWidth(), src.GetHeight(), src.GetBitsPerPixel(), src.GetType());
    if (copyPixels && Dib && src.Dib) {
        // The same size unless src's header was changed after its bitmap was made.
        std::memcpy(Dib, src.Dib, std::min(GetDibSize(), src.GetDibSize()));
    } else if (src.GetPalettePointer()) {
        SetPaletteEntries(src.GetPalettePointer(), src.Header.biClrUsed < 256 ? src.Header.biClrUsed : 256);
    }
    // If Create failed, the masks are not copied either.
    if (!Dib) return;
    if (copySelection && src.SelectionMask) {
        std::free(SelectionMask);
        // One byte per pixel, no row padding.
        SelectionMask = DuplicatePlane(src.SelectionMask, PlaneSize());
    }
    if (copyAlpha && src.AlphaChannel) {
        std::free(AlphaChannel);
        AlphaChannel = DuplicatePlane(src.AlphaChannel, PlaneSize());
    }
}

void RasterImage::CopyInfoFrom(const RasterImage& src) {
    if (Dib) return;
    const LONG ownLayerCount = Info.LayerCount;
    const LONG ownFrameCount = Info.FrameCount;
    std::memcpy(&Info, &src.Info, sizeof Info);
    if (Layers) Info.LayerCount = ownLayerCount;
    if (Frames) Info.FrameCount = ownFrameCount;
}

bool RasterImage::MoveFrom(RasterImage& src, bool moveFrames) {
    // Moving onto itself changes nothing; it reports failure only for a view, as FreeBuffers
    // would.
    if (&src == this) return !Info.ViewSource;
    if (!FreeBuffers()) return false;
    // Our own frames go before the record is replaced, while FrameCount still describes them.
    if (moveFrames) FreeFrames();
    const LONG ownFrameCount = Info.FrameCount;
    const LONG srcFrameCount = src.Info.FrameCount;

    std::memcpy(&Header, &src.Header, sizeof Header);
    // When src is a view, its ViewSource comes across with the record, so this image becomes a
    // view of the same source.
    std::memcpy(&Info, &src.Info, sizeof Info);
    Dib = src.Dib;
    SelectionMask = src.SelectionMask;
    AlphaChannel = src.AlphaChannel;
    Layers = src.Layers;
    // src is zeroed so that its destructor frees none of the buffers now held here.
    std::memset(&src.Header, 0, sizeof src.Header);
    std::memset(&src.Info, 0, sizeof src.Info);
    src.Dib = nullptr;
    src.SelectionMask = nullptr;
    src.AlphaChannel = nullptr;
    src.Layers = nullptr;

    if (moveFrames) {
        Frames = src.Frames;
        src.Frames = nullptr;
    } else {
        // Frames not moved stay with their owners, each with its own count put back after the
        // record swap.
        if (Frames) Info.FrameCount = ownFrameCount;
        if (src.Frames) src.Info.FrameCount = srcFrameCount;
    }
    return true;
}

void RasterImage::MakeViewOf(RasterImage* src) {
    // Becoming a view frees what this image owns: a view of itself, of one of its own frames or
    // of a view of it would then show freed buffers.
    if (!src || OwnsBuffersOf(*src, true)) return;
    // What this image owned would otherwise be lost: a view frees nothing.
    FreeFrames();
    FreeBuffers();
    std::memcpy(&Header, &src->Header, sizeof Header);
    std::memcpy(&Info, &src->Info, sizeof Info);
    Dib = src->Dib;
    SelectionMask = src->SelectionMask;
    AlphaChannel = src->AlphaChannel;
    Layers = src->Layers;
    Frames = src->Frames;
    // ViewSource names src itself, not src's owner; OwnsBuffersOf follows such chains to the
    // owner.
    Info.ViewSource = src;
}

bool RasterImage::OwnsBuffersOf(const RasterImage& image, bool withFrames) const {
    const RasterImage* owner = &image;
    while (owner->Info.ViewSource) owner = owner->Info.ViewSource;
    if (owner == this) return true;
    if (Info.ViewSource) return false;  // a view owns nothing
    // Frames and layers are searched recursively, so a nested view deep inside this image's arrays
    // is found as well.
    for (LONG i = 0; withFrames && Frames && i < Info.FrameCount; ++i)
        if (Frames[i] && Frames[i]->OwnsBuffersOf(*owner, true)) return true;
    for (LONG i = 0; Layers && i < Info.LayerCount; ++i)
        if (Layers[i] && Layers[i]->OwnsBuffersOf(*owner, true)) return true;
    return false;
}

BYTE* RasterImage::GetPixelData(DWORD row) const {
    if (!Dib) return nullptr;
    const BITMAPINFOHEADER* dibHeader = reinterpret_cast<const BITMAPINFOHEADER*>(Dib);
    // Row 0 follows the header and the palette; row 0 is returned without a height check.
    BYTE* row0 = Dib + dibHeader->biSize + GetPaletteBytes();
    if (row == 0) return row0;
    // The second test catches rows that turn negative as LONG: row 0x80000000 would pass the first
    // test.
    if (LONG(row) >= Header.biHeight || row > DWORD(INT32_MAX)) return nullptr;
    return row0 + size_t(row) * Info.RowStride;
}

// Header, then pixel rows, then palette bytes, all in one block.
DWORD RasterImage::GetDibSize() const { return Header.biSize + Header.biSizeImage + GetPaletteBytes(); }

bool RasterImage::ContainsPoint(long x, long y) const {
    return x >= 0 && x < Header.biWidth && y >= 0 && y < Header.biHeight;
}

void RasterImage::FillPixels(BYTE value) {
    if (!Dib) return;
    // The byte is spread across every pixel it packs: at 1 bpp any nonzero value sets all 8 bits,
    // and at 4 bpp index 5 becomes 0x55 so both nibbles hold it. Padding bytes are filled too,
    // since biSizeImage includes them.
    if (Header.biBitCount == 1 && value) value = 255;
    if (Header.biBitCount == 4) value = BYTE((value & 15) * 17);
    std::memset(Info.PixelData, value, Header.biSizeImage);
}

RGBQUAD RasterImage::GetTransparentColor() const {
    // An indexed image with a valid index takes its colour from the palette; otherwise the stored
    // colour is used.
    if (Header.biBitCount < 24 && Info.TransparentIndex >= 0) return GetPaletteEntry(BYTE(Info.TransparentIndex));
    return Info.TransparentColor;
}

long RasterImage::GetTransparentIndex() const { return Info.TransparentIndex; }

void RasterImage::SetTransparentIndex(long index) {
    // Indices past the palette become 0. A 24-bit image has biClrUsed 0, so any non-negative index
    // becomes 0; -1 (none) passes through.
    if (index >= long(Header.biClrUsed)) index = 0;
    Info.TransparentIndex = LONG(index);
}

void RasterImage::SetTransparentColor(RGBQUAD c) {
    c.rgbReserved = 0;
    Info.TransparentColor = c;
}

bool RasterImage::IsIndexed() const { return Header.biClrUsed != 0; }

long RasterImage::GetDpiX() const { return Info.DpiX; }
long RasterImage::GetDpiY() const { return Info.DpiY; }

// A resolution too large for the header's 32-bit field is held at the largest value, where a
// plain conversion would be undefined.
LONG RasterImage::DpiToPelsPerMeter(long dpi) {
    // Dots per inch to pixels per metre, rounded to nearest: 96 x 10000 / 254 = 3779.53, plus 0.5,
    // floors to 3780.
    const double pels = std::floor(double(dpi) * 10000.0 * (1.0 / 254) + 0.5);
    return pels >= double(INT32_MAX) ? INT32_MAX : LONG(pels);
}

void RasterImage::SetAxisDpi(long dpi, LONG& infoDpi, LONG BITMAPINFOHEADER::*pelsPerMeter) {
    // Zero or negative falls back to 96. The value goes into the record, the header, and the
    // bitmap's own header copy when there is one, so all three agree.
    if (dpi <= 0) dpi = kDefaultDpi;
    if (dpi > INT32_MAX) dpi = INT32_MAX;
    infoDpi = LONG(dpi);
    Header.*pelsPerMeter = DpiToPelsPerMeter(dpi);
    if (Dib) reinterpret_cast<BITMAPINFOHEADER*>(Dib)->*pelsPerMeter = Header.*pelsPerMeter;
}

void RasterImage::SetDpiX(long dpi) { SetAxisDpi(dpi, Info.DpiX, &BITMAPINFOHEADER::biXPelsPerMeter); }

void RasterImage::SetDpiY(long dpi) { SetAxisDpi(dpi, Info.DpiY, &BITMAPINFOHEADER::biYPelsPerMeter); }

DWORD RasterImage::GetCodecOption(DWORD type) const {
    long index = GetCodecIndex(type);
    // Type 0 or any unlisted type falls back to the image's own type; if that also maps to 0, slot
    // 0 is used.
    if (index == 0) index = GetCodecIndex(Info.ImageType);
    return Info.CodecOptions[index];
}

bool RasterImage::SetCodecOption(DWORD value, DWORD type) {
    long index = GetCodecIndex(type);
    if (index == 0) index = GetCodecIndex(Info.ImageType);
    Info.CodecOptions[index] = value;
    return true;
}

BYTE* RasterImage::GetDibPointer() const { return Dib; }
DWORD RasterImage::GetHeight() const { return DWORD(Header.biHeight); }
DWORD RasterImage::GetWidth() const { return DWORD(Header.biWidth); }
DWORD RasterImage::GetRowStride() const { return Info.RowStride; }
WORD RasterImage::GetBitsPerPixel() const { return Header.biBitCount; }
DWORD RasterImage::GetType() const { return Info.ImageType; }

bool RasterImage::SetType(DWORD type) {
    // Only 1 to 15 and SKA are accepted; 16, 17 and anything else set the type to unknown and
    // return false.
    if ((type >= 1 && type <= 15) || type == IMAGE_TYPE_SKA) {
        Info.ImageType = type;
        return true;
    }
    Info.ImageType = IMAGE_TYPE_UNKNOWN;
    return false;
}

DWORD RasterImage::GetTypeFromExtension(const char* ext) {
    if (!ext) return IMAGE_TYPE_UNKNOWN;
    for (const ExtensionEntry& entry : kExtensions)
        if (strncasecmp(ext, entry.ext, 3) == 0) return entry.type;
    return IMAGE_TYPE_UNKNOWN;
}

long RasterImage::GetCodecIndex(DWORD type) {
    // 0 to 15 map to themselves and SKA (18) to 16, so the index always lies within the 17 option
    // words.
    if (type <= 15) return long(type);
    if (type == IMAGE_TYPE_SKA) return 16;
    return 0;
}

// Rounds half up: the default 90.0 gives 90, and 89.5 gives 90.
BYTE RasterImage::GetJpegQuality() const { return BYTE(long(Info.JpegQuality + 0.5f)); }
BYTE RasterImage::GetJpegScale() const { return Info.JpegScale; }
void RasterImage::SetCancelCode(long code) { Info.CancelCode = LONG(code); }
bool RasterImage::IsValid() const { return Dib != nullptr; }
void RasterImage::SetDisposalMethod(BYTE m) { Info.DisposalMethod = m; }
void RasterImage::SetDecodeAllFrames(bool b) { Info.DecodeAllFrames = b; }
const char* RasterImage::GetLastErrorText() const { return Info.LastErrorText; }

void RasterImage::SetLastErrorText(const char* text) {
    std::strncpy(Info.LastErrorText, text, RASTERIMAGE_ERROR_TEXT_SIZE - 1);
    // strncpy leaves no terminator when the text is 255 characters or longer, so it is written
    // here.
    Info.LastErrorText[RASTERIMAGE_ERROR_TEXT_SIZE - 1] = '\0';
}

bool RasterImage::HandleCodecError(const char* text, DWORD ownType) {
    if (text && *text) SetLastErrorText(text);
    return Info.CancelCode == -1 && Info.ImageType == ownType;
}

WORD RasterImage::FromLittleEndian16(WORD v) const {
    if (Info.HostIsLittleEndian) return v;
    // Only a big-endian host swaps: 0x1234 becomes 0x3412.
    return WORD((v >> 8) | (v << 8));
}

DWORD RasterImage::FromLittleEndian32(DWORD v) const {
    if (Info.HostIsLittleEndian) return v;
    // Reverses all four bytes: 0x11223344 becomes 0x44332211.
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

void RasterImage::InfoHeaderFromLittleEndian(BITMAPINFOHEADER* h) const {
    h->biSize = FromLittleEndian32(h->biSize);
    // Signed fields go through DWORD so the bytes are swapped as raw bits.
    h->biWidth = LONG(FromLittleEndian32(DWORD(h->biWidth)));
    h->biHeight = LONG(FromLittleEndian32(DWORD(h->biHeight)));
    h->biPlanes = FromLittleEndian16(h->biPlanes);
    h->biBitCount = FromLittleEndian16(h->biBitCount);
    h->biCompression = FromLittleEndian32(h->biCompression);
    h->biSizeImage = FromLittleEndian32(h->biSizeImage);
    h->biXPelsPerMeter = LONG(FromLittleEndian32(DWORD(h->biXPelsPerMeter)));
    h->biYPelsPerMeter = LONG(FromLittleEndian32(DWORD(h->biYPelsPerMeter)));
    h->biClrUsed = FromLittleEndian32(h->biClrUsed);
    h->biClrImportant = FromLittleEndian32(h->biClrImportant);
}

// Width x height with no padding: 10 x 5 gives 50 bytes.
size_t RasterImage::PlaneSize() const { return size_t(GetWidth()) * GetHeight(); }

// Rows are counted from PixelData in steps of RowStride; y is not checked, so it must lie within 0
// to height - 1.
BYTE* RasterImage::RowAddress(long y) const { return Info.PixelData + size_t(y) * Info.RowStride; }
