// TIFF decoder: libtiff parses the file; this decides how a page's samples become the bitmap.
//
// The colour pages (RGB, YCbCr, CMYK, LogL, LogLuv) go through libtiff's RGBA reader; grey,
// palette, grey with alpha and CIE L*a*b* pages are read strip by strip (or tile row by tile
// row) straight into the bitmap, and their stored orientation is put right afterwards.
#include "RasterImageTIF.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "RasterFile.h"

namespace {

constexpr toff_t kInvalidOffset = ~toff_t(0);
constexpr uint16_t kWidestPalette = 24;
// Room past a buffer's last line, so no row routine can step outside it.
constexpr size_t kBufferSlack = 8;
constexpr double kMaxDpi = 100000.0;
constexpr double kMaxOffset = double(1L << 30);

RasterFile* FileOf(thandle_t handle) { return static_cast<RasterFile*>(handle); }

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

struct OpenOptionsFree {
    void operator()(TIFFOpenOptions* opts) const { TIFFOpenOptionsFree(opts); }
};

using Buffer = std::unique_ptr<BYTE[], FreeDeleter>;

struct TiffFreeDeleter {
    void operator()(void* p) const { _TIFFfree(p); }
};

// Zero-filled, so lines that libtiff could not fill read as black, never as old heap contents.
Buffer AllocateBuffer(uint64_t size) {
    if (size > uint64_t(RASTERIMAGE_MAX_MEMORY) * 2) return nullptr;
    return Buffer(static_cast<BYTE*>(std::calloc(size_t(size) + kBufferSlack, 1)));
}

bool IsRgbFamily(uint16_t photometric) {
    switch (photometric) {
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_SEPARATED:
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV: return true;
    default: return false;
    }
}

bool IsGrey(uint16_t photometric) {
    return photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
}

// NaN and out-of-range values must not reach a float-to-integer conversion; 0 asks for the
// default resolution.
long ClampDpi(float value) {
    if (std::isnan(value)) return 0;
    return long(std::min(std::max(double(value), 0.0), kMaxDpi));
}

uint16_t LoadHost16(const BYTE* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool kLittleEndianHost = false;
#else
constexpr bool kLittleEndianHost = true;
#endif

uint32_t LoadHost24(const BYTE* p) {
    if (!kLittleEndianHost) return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}

// Bits [bitOffset, bitOffset + width) of the bytes at p, most significant bit first; width <= 32.
uint32_t ExtractBits(const BYTE* p, unsigned bitOffset, unsigned width) {
    const unsigned bytes = (bitOffset + width + 7) / 8;
    uint64_t acc = 0;
    for (unsigned i = 0; i < bytes; ++i) acc = (acc << 8) | p[i];
    const uint64_t mask = (uint64_t(1) << width) - 1;
    return uint32_t((acc >> (bytes * 8 - bitOffset - width)) & mask);
}

BYTE LabChannel(double value) {
    value = value > 0.00304 ? 1.055 * std::pow(value, 0.41667) - 0.055 : 12.92 * value;
    const double scaled = std::trunc(value * 255.0);
    return BYTE(std::min(std::max(scaled, 0.0), 255.0));
}

}  // namespace

// ---- libtiff over a RasterFile ----

tmsize_t TiffRasterFileReadProc(thandle_t handle, void* buffer, tmsize_t size) {
    if (size <= 0) return 0;
    return tmsize_t(FileOf(handle)->Read(buffer, 1, size_t(size)));
}

tmsize_t TiffRasterFileWriteProc(thandle_t handle, void* buffer, tmsize_t size) {
    if (size <= 0) return 0;
    return tmsize_t(FileOf(handle)->Write(buffer, 1, size_t(size)));
}

toff_t TiffRasterFileSeekProc(thandle_t handle, toff_t offset, int origin) {
    if (offset == kInvalidOffset) return kInvalidOffset;
    long target = 0;
    if (origin == SEEK_SET) {
        if (offset > toff_t(LONG_MAX)) return kInvalidOffset;
        target = long(offset);
    } else {
        // A step backwards arrives as a huge unsigned value.
        target = long(int64_t(offset));
    }
    RasterFile* file = FileOf(handle);
    if (!file->Seek(target, origin)) return kInvalidOffset;
    if (origin == SEEK_SET) return offset;
    const long position = file->Tell();
    return position < 0 ? kInvalidOffset : toff_t(position);
}

int TiffRasterFileCloseProc(thandle_t) { return 0; }

toff_t TiffRasterFileSizeProc(thandle_t handle) { return toff_t(FileOf(handle)->Size()); }

int TiffRasterFileMapProc(thandle_t, void**, toff_t*) { return 0; }

void TiffRasterFileUnmapProc(thandle_t, void*, toff_t) {}

// Non-zero: the message is handled, libtiff passes it to no process-wide handler.
int TiffIgnoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

int TiffIgnoreError(TIFF*, void*, const char*, const char*, va_list) { return 1; }

TIFF* TiffOpenRasterFileNamed(RasterFile* file, const char* name, const char* mode) {
    if (!file) return nullptr;
    std::unique_ptr<TIFFOpenOptions, OpenOptionsFree> opts(TIFFOpenOptionsAlloc());
    if (!opts) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), TiffIgnoreError, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), TiffIgnoreWarning, nullptr);
    // No single block of libtiff's may be larger than a whole image may be.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), tmsize_t(RASTERIMAGE_MAX_MEMORY));
    return TIFFClientOpenExt(name, mode, file, TiffRasterFileReadProc, TiffRasterFileWriteProc,
                             TiffRasterFileSeekProc, TiffRasterFileCloseProc, TiffRasterFileSizeProc,
                             TiffRasterFileMapProc, TiffRasterFileUnmapProc, opts.get());
}

TIFF* TiffOpenRasterFile(RasterFile* file, const char* mode) { return TiffOpenRasterFileNamed(file, "TIFF IMAGE", mode); }

// ---- the decoder ----

struct RasterImageTIF::TiffPage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t samplesPerPixel = 1;
    uint16_t bitsPerSample = 1;
    uint32_t rowsPerStrip = UINT32_MAX;
    uint16_t photometric = 0;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    bool rgbFamily = false;
    bool widePalette = false;  // palette indices wider than 8 bits: a 24-bit bitmap
    bool tiled = false;
    uint32_t tileWidth = 0;
    uint32_t tileLength = 0;
    uint64_t lineSize = 0;  // one packed line of all samples
};

struct RasterImageTIF::StripBuffers {
    Buffer strip;       // lines as libtiff delivers them (16-bit samples as they are)
    uint64_t pitch = 0;
    Buffer strip8;      // 16-bit strips: the lines brought down to a byte per sample
    uint64_t pitch8 = 0;
    Buffer rowShift;    // 16-bit strips: the shift each bitmap row got
    Buffer tile;
    // Tile rows laid out as bitmap rows already: copied straight into the bitmap.
    bool tilesIntoBitmap = false;
    uint64_t tileRow = 0;
    uint64_t scanline = 0;
};

RasterImageTIF::RasterImageTIF() : RasterImage(IMAGE_TYPE_TIFF), TiffHandle(nullptr), IsMultipage(false), PageCount(0) {}

RasterImageTIF::~RasterImageTIF() {
    if (TiffHandle) TIFFClose(TiffHandle);
}

bool RasterImageTIF::Decode(RasterFile* file) {
    // A dimension-only request succeeds by the type that reading the header sets; the type
    // this object already carries (its own, or the caller's) must not pass a failure as success.
    if (Info.CancelCode == -1) Info.ImageType = IMAGE_TYPE_UNKNOWN;
    try {
        ReadTiff(file);
        return true;
    } catch (const char* text) {
        return HandleCodecError(text, IMAGE_TYPE_TIFF);
    }
}

void RasterImageTIF::ReadTiff(RasterFile* file) {
    TiffPtr tif(TiffOpenRasterFile(file, "rb"));
    if (!tif) ThrowCodecError("Error encountered while opening TIFF file");
    SelectPage(tif.get());

    TiffPage page;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &page.width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &page.height);
    TIFFGetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &page.samplesPerPixel);
    TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &page.bitsPerSample);
    TIFFGetField(tif.get(), TIFFTAG_ROWSPERSTRIP, &page.rowsPerStrip);
    TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &page.photometric);
    TIFFGetField(tif.get(), TIFFTAG_ORIENTATION, &page.orientation);
    if (Info.CancelCode == -1) {
        Header.biWidth = LONG(page.width);
        Header.biHeight = LONG(page.height);
        Info.ImageType = IMAGE_TYPE_TIFF;
        ThrowCodecError("output dimensions returned");
    }
    ReadResolution(tif.get());

    Header.biClrUsed = 0;
    Info.TransparentIndex = -1;
    if (page.rowsPerStrip > page.height) {
        page.rowsPerStrip = page.height;
        TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, page.height);
    }
    CreateBitmap(tif.get(), page);
    if (page.rgbFamily) {
        ReadRgbaPage(tif.get(), page);
        TurnRgbaPage(page.orientation);
    } else {
        ReadDirectPage(tif.get(), page);
        ApplyOrientation(page.orientation);
    }
}

void RasterImageTIF::SelectPage(TIFF* tif) {
    const tdir_t pages = TIFFNumberOfDirectories(tif);
    PageCount = int32_t(std::min<tdir_t>(pages, INT32_MAX));
    IsMultipage = pages > 1;
    Info.FrameCount = LONG(PageCount);
    // The page is checked here, not left to TIFFSetDirectory: a page number that does not fit
    // its directory index must never wrap onto an existing page.
    if (Info.FrameIndex < 0 || tdir_t(Info.FrameIndex) >= pages || !TIFFSetDirectory(tif, tdir_t(Info.FrameIndex)))
        ThrowCodecError("Error: page not present in TIFF file");
}

void RasterImageTIF::ReadResolution(TIFF* tif) {
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    float value = 0;
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &value)) {
        if (unit == RESUNIT_CENTIMETER) value = value * 2.54f + 0.5f;
        SetDpiX(ClampDpi(value));
    }
    if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &value)) {
        if (unit == RESUNIT_CENTIMETER) value = value * 2.54f + 0.5f;
        SetDpiY(ClampDpi(value));
    }
    if (TIFFGetField(tif, TIFFTAG_XPOSITION, &value) && !std::isnan(value))
        Info.OffsetX = LONG(std::min(std::max(double(value), -kMaxOffset), kMaxOffset));
    if (TIFFGetField(tif, TIFFTAG_YPOSITION, &value) && !std::isnan(value))
        Info.OffsetY = LONG(std::min(std::max(double(value), -kMaxOffset), kMaxOffset));
}

void RasterImageTIF::CreateBitmap(TIFF* tif, TiffPage& page) {
    const uint16_t bps = page.bitsPerSample;
    const uint16_t spp = page.samplesPerPixel;
    page.rgbFamily = IsRgbFamily(page.photometric);
    page.widePalette = !page.rgbFamily && page.photometric == PHOTOMETRIC_PALETTE && bps > 8;
    DWORD depth = 24;
    if (!page.rgbFamily) {
        if (bps == 0 || spp == 0) ThrowCodecError("Corrupted TIFF file!");
        // Grey with alpha and L*a*b* are read a byte (or two) per sample; other widths would
        // be read past the line.
        if (spp >= 2 && bps != 8 && bps != 16) ThrowCodecError("Corrupted TIFF file!");
        const bool paletteOrGrey = IsGrey(page.photometric) || page.photometric == PHOTOMETRIC_PALETTE;
        if (bps == 1 && paletteOrGrey) depth = 1;
        else if (bps == 4) depth = 4;
        else depth = 8;
        if (page.widePalette) depth = 24;
    }

    // The page must fit the image memory limit before anything is sized from it.
    const uint64_t width = page.width;
    const uint64_t height = page.height;
    const uint64_t limit = RASTERIMAGE_MAX_MEMORY;
    const uint64_t pixelBits = uint64_t(bps) * spp;
    if (width != 0 && height != 0 &&
        (pixelBits > limit * 8 / width || (pixelBits * width + 7) / 8 * height > limit))
        ThrowCodecError("RasterImageTIF can't allocate memory");
    page.lineSize = (pixelBits * width + 7) / 8;

    if (Info.CancelCode != 0) ThrowCodecError("Cancelled");
    if (!Create(page.width, page.height, depth, IMAGE_TYPE_TIFF)) ThrowCodecError("RasterImageTIF can't create image");
    if (spp == 4 || (spp == 2 && bps == 8)) CreateAlpha();
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    SetCodecOption(compression, IMAGE_TYPE_TIFF);
}

namespace {

// Rows of the RGBA raster per band: whole strips (or tile rows), so no strip is decoded twice,
// and about this many bytes, so the band stays in the cache while it is turned into bitmap rows.
constexpr uint64_t kRgbaBandBytes = 256 * 1024;

struct RgbaImageEnd {
    TIFFRGBAImage* img;
    ~RgbaImageEnd() { TIFFRGBAImageEnd(img); }
};

// Whether libtiff's RGBA reader, asked for the bottom row first, turns the rows over: it does
// for pages whose first stored row is their top one.
bool RgbaReaderFlipsRows(uint16_t orientation) {
    switch (orientation) {
    case ORIENTATION_TOPLEFT:
    case ORIENTATION_TOPRIGHT:
    case ORIENTATION_LEFTTOP:
    case ORIENTATION_RIGHTTOP: return true;
    default: return false;
    }
}

// Raster words (red in the low byte) into blue, green, red triples. Each pixel but the last is
// stored as four bytes whose fourth the next pixel overwrites: one store instead of three.
void StoreRgbaRow(BYTE* dst, const uint32_t* src, uint64_t width) {
    uint64_t x = 0;
    if (kLittleEndianHost) {
        for (; x + 1 < width; ++x, dst += 3) {
            const uint32_t w = src[x];
            const uint32_t bgr = (w >> 16 & 0xFF) | (w & 0xFF00) | (w & 0xFF) << 16;
            std::memcpy(dst, &bgr, sizeof bgr);
        }
    }
    for (; x < width; ++x, dst += 3) {
        const uint32_t w = src[x];
        dst[0] = BYTE(w >> 16);
        dst[1] = BYTE(w >> 8);
        dst[2] = BYTE(w);
    }
}

}  // namespace

// libtiff's RGBA reader, a band of whole strips at a time, as one whole-page read would give it.
void RasterImageTIF::ReadRgbaPage(TIFF* tif, const TiffPage& page) {
    char message[1024] = "";
    TIFFRGBAImage img;
    if (!TIFFRGBAImageOK(tif, message) || !TIFFRGBAImageBegin(&img, tif, 1, message))
        ThrowCodecError("Corrupted TIFF file!");
    RgbaImageEnd end{&img};
    const bool flips = RgbaReaderFlipsRows(img.orientation);

    const uint64_t width = page.width;
    const uint64_t height = page.height;
    uint32_t unit = page.rowsPerStrip;
    if (TIFFIsTiled(tif)) TIFFGetField(tif, TIFFTAG_TILELENGTH, &unit);
    const uint64_t units = std::max<uint64_t>(kRgbaBandBytes / (width * 4 * std::max<uint32_t>(unit, 1)), 1);
    const uint64_t band = std::min(height, std::max<uint64_t>(unit, 1) * units);

    std::unique_ptr<uint32_t, TiffFreeDeleter> raster(
        static_cast<uint32_t*>(_TIFFmalloc(tmsize_t(width * band * sizeof(uint32_t)))));
    if (!raster) ThrowCodecError("No space for raster buffer");
    const bool withAlpha = page.samplesPerPixel == 4 && AlphaChannel;
    for (uint64_t row = 0; row < height; row += band) {
        const uint64_t n = std::min(band, height - row);
        img.row_offset = int(row);
        img.col_offset = 0;
        if (!TIFFRGBAImageGet(&img, raster.get(), page.width, uint32_t(n))) ThrowCodecError("Corrupted TIFF file!");
        // The band's raster rows come bottom first; its file rows are row ... row + n - 1.
        const uint64_t firstRow = flips ? height - row - n : row;
        for (uint64_t j = 0; j < n; ++j) {
            if (Info.CancelCode != 0) ThrowCodecError("Cancelled");
            const uint32_t* src = raster.get() + j * width;
            const size_t y = size_t(firstRow + j);
            StoreRgbaRow(GetPixelData(DWORD(y)), src, width);
            if (withAlpha) {
                BYTE* alpha = AlphaChannel + y * width;
                for (uint64_t x = 0; x < width; ++x) alpha[x] = BYTE(src[x] >> 24);
            }
        }
    }
}

void RasterImageTIF::ReadDirectPage(TIFF* tif, const TiffPage& pageIn) {
    TiffPage page = pageIn;
    const uint16_t bps = page.bitsPerSample;

    if (page.widePalette && bps > kWidestPalette) ThrowCodecError("Too big palette to handle");
    const size_t entries = page.widePalette ? size_t(1) << bps : 256;
    Buffer paletteBuffer(static_cast<BYTE*>(std::calloc(entries, sizeof(RGBQUAD))));
    if (!paletteBuffer) ThrowCodecError("Unable to allocate TIFF palette");
    RGBQUAD* palette = reinterpret_cast<RGBQUAD*>(paletteBuffer.get());
    BuildPalette(tif, page, palette);
    if (!page.widePalette) SetPaletteEntries(palette, DWORD(1) << std::min<uint16_t>(bps, 8));

    StripBuffers buffers;
    const uint64_t height = page.height;
    if (TIFFIsTiled(tif)) {
        page.tiled = true;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &page.tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &page.tileLength);
        CheckTileSize(page.tileWidth, page.tileLength);
        page.rowsPerStrip = page.tileLength;
        const tmsize_t tileSize = TIFFTileSize(tif);
        buffers.tileRow = uint64_t(std::max<tmsize_t>(TIFFTileRowSize(tif), 0));
        buffers.scanline = uint64_t(std::max<tmsize_t>(TIFFScanlineSize(tif), 0));
        // A tile must hold the rows that are copied out of it.
        const uint64_t tileRows = std::min<uint64_t>(page.tileLength, height);
        if (tileSize <= 0 || buffers.tileRow == 0 || buffers.scanline == 0 ||
            buffers.tileRow * page.tileLength > uint64_t(tileSize))
            ThrowCodecError("Corrupted tiled TIFF file!");
        buffers.tile = AllocateBuffer(uint64_t(tileSize));
        buffers.pitch = std::max(buffers.scanline, page.lineSize);
        buffers.tilesIntoBitmap = page.samplesPerPixel == 1 && !page.widePalette && bps == Header.biBitCount &&
                                  buffers.scanline == page.lineSize && page.lineSize <= Info.RowStride;
        buffers.strip = AllocateBuffer(buffers.tilesIntoBitmap ? 0 : tileRows * buffers.pitch);
    } else {
        if (page.rowsPerStrip == 0) ThrowCodecError("Corrupted TIFF file!");
        buffers.pitch = page.lineSize;
        buffers.strip = AllocateBuffer(uint64_t(page.rowsPerStrip) * buffers.pitch);
        if (bps == 16) {
            buffers.pitch8 = uint64_t(page.width) * page.samplesPerPixel;
            buffers.strip8 = AllocateBuffer(uint64_t(page.rowsPerStrip) * buffers.pitch8);
            buffers.rowShift = AllocateBuffer(height);
            // Rows never read must not pull the page's common shift down.
            if (buffers.rowShift) std::memset(buffers.rowShift.get(), 8, size_t(height));
            if (!buffers.strip8 || !buffers.rowShift) ThrowCodecError("RasterImageTIF can't allocate memory");
        }
    }
    if (!buffers.strip || (page.tiled && !buffers.tile)) ThrowCodecError("RasterImageTIF can't allocate memory");

    ReadStrips(tif, page, buffers, palette);
    if (!page.tiled && bps == 16 && page.samplesPerPixel == 1 && page.photometric != PHOTOMETRIC_PALETTE)
        EqualiseRows(page, buffers.rowShift.get());
}

void RasterImageTIF::BuildPalette(TIFF* tif, const TiffPage& page, RGBQUAD* palette) {
    const uint16_t bps = page.bitsPerSample;
    const unsigned n = std::min<unsigned>(bps, 8);
    if (IsGrey(page.photometric)) {
        const bool minIsBlack = page.photometric == PHOTOMETRIC_MINISBLACK;
        if (bps == 1) {
            RGBQUAD& white = palette[minIsBlack ? 1 : 0];
            white.rgbBlue = white.rgbGreen = white.rgbRed = 255;
            return;
        }
        const unsigned top = (1u << n) - 1;
        for (unsigned i = 0; i <= top; ++i) {
            BYTE v = BYTE((255 / top) * i);
            if (!minIsBlack) v = BYTE(255 - v);
            palette[i].rgbBlue = palette[i].rgbGreen = palette[i].rgbRed = v;
        }
    } else if (page.photometric == PHOTOMETRIC_PALETTE) {
        uint16_t* red = nullptr;
        uint16_t* green = nullptr;
        uint16_t* blue = nullptr;
        // libtiff keeps a map of 2^bits entries; a page without one keeps a black palette.
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue) return;
        const unsigned k = page.widePalette ? bps : n;
        bool sixteen = page.widePalette;
        for (long i = (1L << n) - 1; i >= 0 && !sixteen; --i)
            sixteen = red[i] >= 256 || green[i] >= 256 || blue[i] >= 256;
        for (long i = (1L << k) - 1; i >= 0; --i) {
            if (sixteen) {
                palette[i].rgbRed = BYTE(red[i] * 255u / 65535u);
                palette[i].rgbGreen = BYTE(green[i] * 255u / 65535u);
                palette[i].rgbBlue = BYTE(blue[i] * 255u / 65535u);
            } else {
                palette[i].rgbRed = BYTE(red[i]);
                palette[i].rgbGreen = BYTE(green[i]);
                palette[i].rgbBlue = BYTE(blue[i]);
            }
        }
    }
}

void RasterImageTIF::CheckTileSize(uint32_t tileWidth, uint32_t tileLength) {
    if (tileWidth == 0 || tileLength == 0) ThrowCodecError("Corrupted tiled TIFF file!");
}

void RasterImageTIF::ReadStrips(TIFF* tif, const TiffPage& page, StripBuffers& buffers, const RGBQUAD* palette) {
    const uint64_t height = page.height;
    const uint64_t step = page.rowsPerStrip;
    for (uint64_t row = 0; row < height; row += step) {
        if (Info.CancelCode != 0) ThrowCodecError("Cancelled");
        const uint32_t nrow = uint32_t(std::min(step, height - row));
        if (page.tiled) {
            ReadTileRow(tif, page, buffers, uint32_t(row), nrow);
            if (buffers.tilesIntoBitmap) continue;
        } else {
            const uint32_t strip = TIFFComputeStrip(tif, uint32_t(row), 0);
            // A strip that can't be read ends the page with the rows read so far.
            if (TIFFReadEncodedStrip(tif, strip, buffers.strip.get(), tmsize_t(nrow * buffers.pitch)) == -1) break;
        }
        ConvertStripRows(page, buffers, uint32_t(row), nrow, palette);
    }
}

void RasterImageTIF::ReadTileRow(TIFF* tif, const TiffPage& page, StripBuffers& buffers, uint32_t row, uint32_t nrow) {
    const uint64_t tileRow = buffers.tileRow;
    const uint64_t scanline = buffers.scanline;
    uint64_t offset = 0;
    for (uint64_t col = 0; col < page.width && offset < scanline; col += page.tileWidth, offset += tileRow) {
        if (TIFFReadTile(tif, buffers.tile.get(), uint32_t(col), row, 0, 0) < 0)
            ThrowCodecError("Corrupted tiled TIFF file!");
        // The last tile column may reach past the page: only what fits the scanline is kept.
        const uint64_t cols = std::min(tileRow, scanline - offset);
        if (buffers.tilesIntoBitmap) {
            const BYTE* src = buffers.tile.get();
            for (uint32_t r = 0; r < nrow; ++r, src += tileRow)
                std::memcpy(GetPixelData(DWORD(page.height - 1 - (row + r))) + offset, src, size_t(cols));
        } else {
            CopyTileToStrip(buffers.strip.get() + offset, buffers.tile.get(), nrow, uint32_t(cols),
                            uint32_t(buffers.pitch - cols), uint32_t(tileRow - cols));
        }
    }
}

void RasterImageTIF::CopyTileToStrip(BYTE* dst, const BYTE* src, uint32_t rows, uint32_t cols, uint32_t dstSkew,
                                     uint32_t srcSkew) {
    for (uint32_t r = 0; r < rows; ++r) {
        std::memcpy(dst, src, cols);
        dst += size_t(cols) + dstSkew;
        src += size_t(cols) + srcSkew;
    }
}

void RasterImageTIF::ConvertStripRows(const TiffPage& page, StripBuffers& buffers, uint32_t row, uint32_t nrow,
                                      const RGBQUAD* palette) {
    const uint16_t bps = page.bitsPerSample;
    const uint16_t spp = page.samplesPerPixel;
    const size_t samples = size_t(page.width) * spp;
    const bool stripped16 = bps == 16 && !page.tiled;
    for (uint32_t yi = 0; yi < nrow; ++yi) {
        // The strip's first line is the picture's top row, the bitmap's last.
        const uint32_t s = nrow - 1 - yi;
        const long y = long(page.height - row - nrow + yi);
        BYTE* raw = buffers.strip.get() + s * buffers.pitch;
        BYTE* line = raw;
        uint64_t lineBytes = page.lineSize;
        if (stripped16) {
            line = buffers.strip8.get() + s * buffers.pitch8;
            lineBytes = buffers.pitch8;
            if (!page.widePalette) {
                // Each row is scaled so that its brightest sample keeps its top bit.
                unsigned high = 0;
                for (size_t i = 0; i < samples; ++i) high = std::max<unsigned>(high, LoadHost16(raw + 2 * i) >> 8);
                const unsigned z = high ? unsigned(__builtin_clz(high)) - (sizeof(unsigned) * 8 - 8) : 8;
                buffers.rowShift[size_t(y)] = BYTE(z);
                for (size_t i = 0; i < samples; ++i) line[i] = BYTE(LoadHost16(raw + 2 * i) >> (8 - z));
            }
        } else if (bps == 16 && !page.widePalette) {
            for (size_t i = 0; i < samples; ++i) line[i] = BYTE(LoadHost16(raw + 2 * i) >> 8);
            lineBytes = samples;
        }

        BYTE* dib = GetPixelData(DWORD(y));
        if (spp == 1) {
            if (page.widePalette) UnpackPaletteSamples(dib, raw, page.width, bps, palette);
            else if (Header.biBitCount == bps || bps == 16)
                std::memcpy(dib, line, size_t(std::min<uint64_t>(Info.RowStride, lineBytes)));
            else UnpackSamples(dib, line, page.width, bps);
        } else if (spp == 2) {
            if (!AlphaChannel) CreateAlpha();
            for (uint32_t x = 0; x < page.width; ++x) {
                SetPixelIndex(long(x), y, line[2 * size_t(x)]);
                SetAlpha(long(x), y, line[2 * size_t(x) + 1]);
            }
        } else {
            StoreLabRow(page, line, y);
        }
    }
}

void RasterImageTIF::StoreLabRow(const TiffPage& page, const BYTE* line, long y) {
    const uint16_t spp = page.samplesPerPixel;
    if (Header.biBitCount != 24) {
        if (!Create(page.width, page.height, 24, IMAGE_TYPE_TIFF)) ThrowCodecError("RasterImageTIF can't create image");
        if (spp == 4) CreateAlpha();
    }
    for (uint32_t x = 0; x < page.width; ++x) {
        const BYTE* px = line + size_t(x) * spp;
        const double fy = (px[0] * 100.0 / 255.0 + 16.0) / 116.0;
        const double fx = fy + int8_t(px[1]) * 0.002;
        const double fz = fy - int8_t(px[2]) * 0.005;
        const double X = fx * fx * fx * 0.95047;
        const double Y = fy * fy * fy;
        const double Z = fz * fz * fz * 1.0883;
        RGBQUAD c;
        c.rgbRed = LabChannel(3.240479 * X - 1.53715 * Y - 0.498535 * Z);
        c.rgbGreen = LabChannel(-0.969256 * X + 1.875992 * Y + 0.041556 * Z);
        c.rgbBlue = LabChannel(0.055648 * X - 0.204043 * Y + 1.057311 * Z);
        c.rgbReserved = 0;
        SetPixelColor(long(x), y, c, false);
        if (spp == 4) SetAlpha(long(x), y, px[3]);
    }
}

void RasterImageTIF::EqualiseRows(const TiffPage& page, const BYTE* rowShift) {
    BYTE m = 8;
    for (uint32_t y = 0; y < page.height; ++y) m = std::min(m, rowShift[y]);
    for (uint32_t y = 0; y < page.height; ++y) {
        if (rowShift[y] <= m) continue;
        const unsigned shift = rowShift[y] - m;
        BYTE* dib = GetPixelData(y);
        for (uint32_t x = 0; x < page.width; ++x) dib[x] = BYTE(dib[x] >> shift);
    }
}

void RasterImageTIF::UnpackSamples(BYTE* dst, const BYTE* src, uint32_t count, uint16_t bitsPerSample) {
    uint64_t bit = 0;
    for (uint32_t i = 0; i < count; ++i, bit += bitsPerSample) {
        const BYTE* p = src + (bit >> 3);
        const unsigned offset = unsigned(bit & 7);
        if (bitsPerSample <= 8) {
            dst[i] = BYTE(ExtractBits(p, offset, bitsPerSample));
        } else if (bitsPerSample < 32) {
            dst[i] = BYTE(ExtractBits(p, offset, bitsPerSample) >> (bitsPerSample - 8));
        } else {
            uint32_t word;
            std::memcpy(&word, p, sizeof word);
            dst[i] = BYTE(word >> 24);
        }
    }
}

void RasterImageTIF::UnpackPaletteSamples(BYTE* dst, const BYTE* src, uint32_t count, uint16_t bitsPerSample,
                                          const RGBQUAD* palette) {
    uint64_t bit = 0;
    for (uint32_t i = 0; i < count; ++i, bit += bitsPerSample, dst += 3) {
        const BYTE* p = src + (bit >> 3);
        uint32_t index;
        if (bitsPerSample == 16) {
            // libtiff hands 16- and 24-bit samples over in host order; the others stay packed.
            index = LoadHost16(p);
        } else if (bitsPerSample == 24) {
            index = LoadHost24(p);
        } else {
            index = ExtractBits(p, unsigned(bit & 7), bitsPerSample);
        }
        const RGBQUAD& entry = palette[index];
        dst[0] = entry.rgbBlue;
        dst[1] = entry.rgbGreen;
        dst[2] = entry.rgbRed;
    }
}

// libtiff's RGBA reader mirrors the pages whose rows are stored as columns as if they were
// stored as rows (5 as 1, 6 as 2, 7 as 3, 8 as 4); what it leaves is a quarter turn and a
// mirror away from the picture.
void RasterImageTIF::TurnRgbaPage(uint16_t orientation) {
    switch (orientation) {
    case ORIENTATION_LEFTTOP:
    case ORIENTATION_RIGHTBOT:
        RotateRight90(nullptr);
        FlipHorizontal(false, true);
        break;
    case ORIENTATION_RIGHTTOP:
    case ORIENTATION_LEFTBOT:
        RotateRight90(nullptr);
        FlipVertical(false, true);
        break;
    default: break;
    }
}

// Turns the page from the way it is stored to the way it is to be seen; the flips carry the
// alpha channel along.
void RasterImageTIF::ApplyOrientation(uint16_t orientation) {
    switch (orientation) {
    case ORIENTATION_TOPRIGHT: FlipHorizontal(false, true); break;
    case ORIENTATION_BOTRIGHT:
        FlipVertical(false, true);
        FlipHorizontal(false, true);
        break;
    case ORIENTATION_BOTLEFT: FlipVertical(false, true); break;
    case ORIENTATION_LEFTTOP:
        RotateRight90(nullptr);
        FlipHorizontal(false, true);
        break;
    case ORIENTATION_RIGHTTOP: RotateRight90(nullptr); break;
    case ORIENTATION_RIGHTBOT:
        RotateLeft90(nullptr);
        FlipHorizontal(false, true);
        break;
    case ORIENTATION_LEFTBOT: RotateLeft90(nullptr); break;
    default: break;
    }
}
