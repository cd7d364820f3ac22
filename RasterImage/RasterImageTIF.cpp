// TIFF decoder: libtiff parses the file; this decides how a page's samples become the bitmap.
//
// Grey, palette, grey with alpha, CIE L*a*b*, RGB and CMYK pages are read strip by strip (or
// tile row by tile row, plane by plane) straight into the bitmap, and their stored orientation
// is put right afterwards. YCbCr, LogL and LogLuv pages go through libtiff's RGBA reader, whose
// colours come multiplied by alpha and are divided back.
#include "RasterImageTIF.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "RasterFile.h"
#include "RasterRgbToBgr.h"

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

// The file's own mapping, which it keeps until it is closed: libtiff reads a mapped file in
// ways that it refuses to read through the read procedure (small uncompressed tiles of the
// RGBA reader), and with fewer copies.
int TiffRasterFileMapProc(thandle_t handle, void** base, toff_t* size) {
    size_t length = 0;
    const unsigned char* bytes = FileOf(handle)->Map(length);
    if (!bytes) return 0;
    *base = const_cast<unsigned char*>(bytes);
    *size = toff_t(length);
    return 1;
}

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

namespace {

// How the samples of a page become the bitmap.
enum class PageKind {
    Indexed,     // one sample: a grey level or a palette index
    GreyAlpha,   // a grey level or palette index, then alpha
    Lab,         // CIE L*a*b*, maybe alpha
    Rgb,         // red, green, blue, maybe alpha
    Cmyk,        // cyan, magenta, yellow, black, maybe alpha
    RgbaReader,  // YCbCr, LogL, LogLuv: libtiff's RGBA reader converts them
};

const char* const kUnsupportedSampleFormat = "Unsupported TIFF sample format";
const char* const kUnsupportedBitDepth = "Unsupported TIFF bit depth";
const char* const kUnsupportedColourSpace = "Unsupported TIFF colour space";

// Tiles pad a page out to whole tiles, and small pages often come in one larger tile; tiles
// that hold far more than both would make libtiff decode gigabytes for a small file.
constexpr double kMaxTilePadding = 2.0;
constexpr double kTilePaddingAllowance = 64.0 * 1024 * 1024;

struct SampleType {
    uint16_t bits;
    uint16_t format;
    bool offsetSigned;  // signed integers are moved up by half their range
};

uint32_t LoadHost32(const BYTE* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

float HalfToFloat(uint16_t h) {
    const int exponent = (h >> 10) & 0x1F;
    const unsigned mantissa = h & 0x3FF;
    float value;
    if (exponent == 0) value = std::ldexp(float(mantissa), -24);
    else if (exponent == 31) value = mantissa ? NAN : INFINITY;
    else value = std::ldexp(float(mantissa | 0x400), exponent - 25);
    return (h & 0x8000) ? -value : value;
}

// 0..1 onto the full 16-bit range; NaN is black.
uint16_t FloatTo16(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 1.0) return 65535;
    return uint16_t(v * 65535.0 + 0.5);
}

// count samples as libtiff delivers them (16-, 24-, 32- and 64-bit ones in host order, the
// others packed most significant bit first) into 16-bit values stride apart: wider integers
// keep their top bits, narrower ones are scaled to the whole range, floats are taken as 0..1.
void WidenSamples(const BYTE* src, uint16_t* dst, size_t count, size_t stride, const SampleType& type) {
    const unsigned bits = type.bits;
    if (type.format == SAMPLEFORMAT_IEEEFP) {
        for (size_t i = 0; i < count; ++i, dst += stride) {
            double v;
            if (bits == 16) {
                v = HalfToFloat(LoadHost16(src + 2 * i));
            } else if (bits == 32) {
                float f;
                std::memcpy(&f, src + 4 * i, sizeof f);
                v = f;
            } else {
                std::memcpy(&v, src + 8 * i, sizeof v);
            }
            *dst = FloatTo16(v);
        }
        return;
    }
    const uint32_t sign = type.offsetSigned ? uint32_t(1) << (bits - 1) : 0;
    if (bits == 8) {
        for (size_t i = 0; i < count; ++i, dst += stride) *dst = uint16_t((src[i] ^ sign) * 257u);
        return;
    }
    if (bits == 16) {
        for (size_t i = 0; i < count; ++i, dst += stride) *dst = uint16_t(LoadHost16(src + 2 * i) ^ sign);
        return;
    }
    const uint32_t top = bits >= 32 ? UINT32_MAX : (uint32_t(1) << bits) - 1;
    uint64_t bit = 0;
    for (size_t i = 0; i < count; ++i, dst += stride, bit += bits) {
        const BYTE* p = src + (bit >> 3);
        uint32_t v = bits == 24 ? LoadHost24(p) : bits == 32 ? LoadHost32(p) : ExtractBits(p, unsigned(bit & 7), bits);
        v ^= sign;
        if (bits > 16) *dst = uint16_t(v >> (bits - 16));
        else if (bits > 8) *dst = uint16_t(v << (16 - bits));
        else *dst = uint16_t((uint64_t(v) * 65535u + top / 2) / top);
    }
}

BYTE High(uint16_t v) { return BYTE(v >> 8); }

// Colours stored multiplied by their alpha, divided back: the bitmap's alpha is straight.
void UnpremultiplyLine(uint16_t* line, uint32_t width, unsigned spp, unsigned colours, unsigned alpha) {
    for (uint32_t x = 0; x < width; ++x, line += spp) {
        const uint64_t a = line[alpha];
        if (a == 65535) continue;
        for (unsigned c = 0; c < colours; ++c)
            line[c] = a ? uint16_t(std::min<uint64_t>(65535, (line[c] * uint64_t(65535) + a / 2) / a)) : 0;
    }
}

BYTE Unpremultiply(unsigned colour, unsigned alpha) {
    return alpha ? BYTE(std::min(255u, (colour * 255 + alpha / 2) / alpha)) : 0;
}

void UnpremultiplyBgrRow(BYTE* bgr, const BYTE* alpha, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x, bgr += 3) {
        const unsigned a = alpha[x];
        if (a == 255) continue;
        for (int c = 0; c < 3; ++c) bgr[c] = Unpremultiply(bgr[c], a);
    }
}

// The rows below take lines of 16-bit samples, spp to a pixel, and keep the top byte of each.

void StoreGreyRow(BYTE* dib, const uint16_t* line, uint32_t width, unsigned spp) {
    for (uint32_t x = 0; x < width; ++x) dib[x] = High(line[size_t(x) * spp]);
}

void StoreRgbRow(BYTE* dib, const uint16_t* line, uint32_t width, unsigned spp) {
    for (uint32_t x = 0; x < width; ++x, dib += 3, line += spp) {
        dib[0] = High(line[2]);
        dib[1] = High(line[1]);
        dib[2] = High(line[0]);
    }
}

// As libtiff's RGBA reader turns 8-bit inks into light.
void StoreCmykRow(BYTE* dib, const uint16_t* line, uint32_t width, unsigned spp) {
    for (uint32_t x = 0; x < width; ++x, dib += 3, line += spp) {
        const unsigned k = 255u - High(line[3]);
        dib[0] = BYTE(k * (255u - High(line[2])) / 255u);
        dib[1] = BYTE(k * (255u - High(line[1])) / 255u);
        dib[2] = BYTE(k * (255u - High(line[0])) / 255u);
    }
}

// L* from 0 to 255 and signed a*, b*, through XYZ (D65 white) to sRGB.
void StoreLabRow(BYTE* dib, const uint16_t* line, uint32_t width, unsigned spp) {
    for (uint32_t x = 0; x < width; ++x, dib += 3, line += spp) {
        const double fy = (High(line[0]) * 100.0 / 255.0 + 16.0) / 116.0;
        const double fx = fy + int8_t(High(line[1])) * 0.002;
        const double fz = fy - int8_t(High(line[2])) * 0.005;
        const double X = fx * fx * fx * 0.95047;
        const double Y = fy * fy * fy;
        const double Z = fz * fz * fz * 1.0883;
        dib[0] = LabChannel(0.055648 * X - 0.204043 * Y + 1.057311 * Z);
        dib[1] = LabChannel(-0.969256 * X + 1.875992 * Y + 0.041556 * Z);
        dib[2] = LabChannel(3.240479 * X - 1.53715 * Y - 0.498535 * Z);
    }
}

// count bytes, each n bytes after the one before it.
void CopyEveryNth(BYTE* dst, const BYTE* src, uint32_t count, unsigned n) {
    for (uint32_t i = 0; i < count; ++i, src += n) dst[i] = *src;
}

}  // namespace

struct RasterImageTIF::TiffPage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t samplesPerPixel = 1;
    uint16_t bitsPerSample = 1;
    uint32_t rowsPerStrip = UINT32_MAX;
    uint16_t photometric = 0;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t planes = 1;  // samples per pixel when each sample has its own plane, else 1
    PageKind kind = PageKind::Indexed;
    unsigned colours = 1;        // colour samples before the extra ones
    int alphaSample = -1;        // the sample that holds alpha; -1 for none
    bool premultiplied = false;  // the colours are stored multiplied by alpha
    bool widen = false;          // one-sample page of floats or signed integers: read as 16 bits
    SampleType samples{1, SAMPLEFORMAT_UINT, false};  // how a sample widens to 16 bits
    bool widePalette = false;                          // palette indices wider than 8 bits: a 24-bit bitmap
    bool tiled = false;
    uint32_t tileWidth = 0;
    uint32_t tileLength = 0;
    uint64_t lineSize = 0;  // one packed line of one plane (of all samples, for one plane)
};

struct RasterImageTIF::StripBuffers {
    Buffer strip;  // lines as libtiff delivers them (16-bit samples as they are); plane after plane
    uint64_t pitch = 0;
    uint64_t planeBytes = 0;  // from one plane's lines to the next one's
    Buffer strip8;            // 16-bit grey strips: the lines brought down to a byte per sample
    uint64_t pitch8 = 0;
    Buffer rowShift;  // 16-bit grey strips: the shift each bitmap row got
    Buffer line16;    // one line of every sample as 16 bits, pixel by pixel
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
    ClassifyPage(tif.get(), page);
    if (TIFFIsTiled(tif.get())) ReadTileLayout(tif.get(), page);
    CreateBitmap(tif.get(), page);
    if (page.kind == PageKind::RgbaReader) {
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

// What the samples are and which of them is alpha; what the bitmap can't show is refused here,
// with a text that says what.
void RasterImageTIF::ClassifyPage(TIFF* tif, TiffPage& page) {
    const uint16_t spp = page.samplesPerPixel;
    if (page.bitsPerSample == 0 || spp == 0) ThrowCodecError("Corrupted TIFF file!");
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    page.planes = planar == PLANARCONFIG_SEPARATE ? spp : 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &page.sampleFormat);

    switch (page.photometric) {
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV:
        page.kind = PageKind::RgbaReader;
        page.colours = 3;
        if (spp == 4) page.alphaSample = 3;
        return;
    case PHOTOMETRIC_RGB:
        if (spp < 3) ThrowCodecError("Corrupted TIFF file!");
        page.kind = PageKind::Rgb;
        page.colours = 3;
        break;
    case PHOTOMETRIC_SEPARATED: {
        uint16_t inks = INKSET_CMYK;
        TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inks);
        if (inks != INKSET_CMYK || spp < 4) ThrowCodecError(kUnsupportedColourSpace);
        page.kind = PageKind::Cmyk;
        page.colours = 4;
        break;
    }
    default:
        page.kind = spp == 1 ? PageKind::Indexed : spp == 2 ? PageKind::GreyAlpha : PageKind::Lab;
        page.colours = page.kind == PageKind::Lab ? 3 : 1;
    }
    CheckSamples(page);
    if (spp > page.colours) FindAlpha(tif, page);
}

void RasterImageTIF::CheckSamples(TiffPage& page) {
    const uint16_t bps = page.bitsPerSample;
    const bool palette = page.photometric == PHOTOMETRIC_PALETTE;
    const bool isFloat = page.sampleFormat == SAMPLEFORMAT_IEEEFP;
    if (isFloat && ((bps != 16 && bps != 32 && bps != 64) || palette || page.kind == PageKind::Lab))
        ThrowCodecError(kUnsupportedSampleFormat);
    if (page.sampleFormat == SAMPLEFORMAT_COMPLEXINT || page.sampleFormat == SAMPLEFORMAT_COMPLEXIEEEFP)
        ThrowCodecError(kUnsupportedSampleFormat);
    if (!isFloat && bps > 32) ThrowCodecError(kUnsupportedBitDepth);
    // Grey with alpha and L*a*b* come a byte or two per sample; a palette index with alpha in one.
    if ((page.kind == PageKind::GreyAlpha || page.kind == PageKind::Lab) && !isFloat && bps != 8 && bps != 16)
        ThrowCodecError(kUnsupportedBitDepth);
    if (page.kind == PageKind::GreyAlpha && palette && bps != 8) ThrowCodecError(kUnsupportedBitDepth);

    const bool signedSamples = page.sampleFormat == SAMPLEFORMAT_INT;
    page.widen = page.kind == PageKind::Indexed && !palette && bps >= 8 && (isFloat || signedSamples);
    // L*a*b* has signed a* and b* whatever the sample format says.
    page.samples = SampleType{bps, page.sampleFormat, signedSamples && page.kind != PageKind::Lab};
}

void RasterImageTIF::FindAlpha(TIFF* tif, TiffPage& page) {
    uint16_t count = 0;
    uint16_t* kinds = nullptr;
    TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds);
    const uint16_t extra = count && kinds ? kinds[0] : EXTRASAMPLE_UNSPECIFIED;
    const bool declared = extra == EXTRASAMPLE_ASSOCALPHA || extra == EXTRASAMPLE_UNASSALPHA;
    // Grey with one more sample, and three colours with one more, carry alpha whatever the file
    // says; further extra samples only when the first one is declared alpha.
    const uint16_t spp = page.samplesPerPixel;
    if (declared || spp == 2 || (spp == 4 && page.colours == 3)) page.alphaSample = int(page.colours);
    page.premultiplied = extra == EXTRASAMPLE_ASSOCALPHA && page.photometric != PHOTOMETRIC_PALETTE &&
                         (page.kind == PageKind::Rgb || page.kind == PageKind::GreyAlpha);
}

void RasterImageTIF::ReadTileLayout(TIFF* tif, TiffPage& page) {
    page.tiled = true;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &page.tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &page.tileLength);
    CheckTileSize(page.tileWidth, page.tileLength);
    CheckTilePadding(page.width, page.height, uint32_t(page.bitsPerSample) * page.samplesPerPixel, page.tileWidth,
                     page.tileLength);
}

void RasterImageTIF::CheckTileSize(uint32_t tileWidth, uint32_t tileLength) {
    if (tileWidth == 0 || tileLength == 0) ThrowCodecError("Corrupted tiled TIFF file!");
}

void RasterImageTIF::CheckTilePadding(uint32_t width, uint32_t height, uint32_t pixelBits, uint32_t tileWidth,
                                      uint32_t tileLength) {
    const double across = std::ceil(double(width) / tileWidth);
    const double down = std::ceil(double(height) / tileLength);
    const double tiles = across * tileWidth * down * tileLength * pixelBits / 8.0;
    const double page = double(width) * height * pixelBits / 8.0;
    if (tiles > std::max(kMaxTilePadding * page, kTilePaddingAllowance)) ThrowCodecError("Corrupted tiled TIFF file!");
}

void RasterImageTIF::CreateBitmap(TIFF* tif, TiffPage& page) {
    const uint16_t bps = page.bitsPerSample;
    const uint16_t spp = page.samplesPerPixel;
    page.widePalette = page.photometric == PHOTOMETRIC_PALETTE && bps > 8 && page.kind == PageKind::Indexed;
    DWORD depth = 24;
    if (page.kind == PageKind::Indexed) {
        const bool paletteOrGrey = IsGrey(page.photometric) || page.photometric == PHOTOMETRIC_PALETTE;
        if (bps == 1 && paletteOrGrey) depth = 1;
        else if (bps == 4) depth = 4;
        else depth = 8;
        if (page.widePalette) depth = 24;
    } else if (page.kind == PageKind::GreyAlpha) {
        depth = 8;
    }

    // The page must fit the image memory limit before anything is sized from it.
    const uint64_t width = page.width;
    const uint64_t height = page.height;
    const uint64_t limit = RASTERIMAGE_MAX_MEMORY;
    const uint64_t pixelBits = uint64_t(bps) * spp;
    if (width != 0 && height != 0 &&
        (pixelBits > limit * 8 / width || (pixelBits * width + 7) / 8 * height > limit))
        ThrowCodecError("RasterImageTIF can't allocate memory");
    page.lineSize = (pixelBits / page.planes * width + 7) / 8;

    if (Info.CancelCode != 0) ThrowCodecError("Cancelled");
    if (!Create(page.width, page.height, depth, IMAGE_TYPE_TIFF)) ThrowCodecError("RasterImageTIF can't create image");
    if (spp == 4 || page.alphaSample >= 0) CreateAlpha();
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
    if (!TIFFRGBAImageOK(tif, message)) ThrowCodecError(kUnsupportedColourSpace);
    if (!TIFFRGBAImageBegin(&img, tif, 1, message)) ThrowCodecError("Corrupted TIFF file!");
    RgbaImageEnd end{&img};
    const bool flips = RgbaReaderFlipsRows(img.orientation);

    const uint64_t width = page.width;
    const uint64_t height = page.height;
    const uint32_t unit = std::max<uint32_t>(page.tiled ? page.tileLength : page.rowsPerStrip, 1);
    const uint64_t units = std::max<uint64_t>(kRgbaBandBytes / (width * 4 * unit), 1);
    const uint64_t band = std::min(height, unit * units);

    std::unique_ptr<uint32_t, TiffFreeDeleter> raster(
        static_cast<uint32_t*>(_TIFFmalloc(tmsize_t(width * band * sizeof(uint32_t)))));
    if (!raster) ThrowCodecError("No space for raster buffer");
    const bool withAlpha = page.alphaSample >= 0 && AlphaChannel;
    // The reader multiplies the colours by alpha, for both kinds of alpha.
    const bool premultiplied = withAlpha && img.alpha != 0;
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
            BYTE* dib = GetPixelData(DWORD(y));
            StoreRgbaRow(dib, src, width);
            if (withAlpha) {
                BYTE* alpha = AlphaChannel + y * width;
                for (uint64_t x = 0; x < width; ++x) alpha[x] = BYTE(src[x] >> 24);
                if (premultiplied) UnpremultiplyBgrRow(dib, alpha, page.width);
            }
        }
    }
}

void RasterImageTIF::ReadDirectPage(TIFF* tif, const TiffPage& pageIn) {
    TiffPage page = pageIn;
    const uint16_t bps = page.bitsPerSample;

    Buffer paletteBuffer;
    if (page.kind == PageKind::Indexed || page.kind == PageKind::GreyAlpha) {
        if (page.widePalette && bps > kWidestPalette) ThrowCodecError("Too big palette to handle");
        const size_t entries = page.widePalette ? size_t(1) << bps : 256;
        paletteBuffer.reset(static_cast<BYTE*>(std::calloc(entries, sizeof(RGBQUAD))));
        if (!paletteBuffer) ThrowCodecError("Unable to allocate TIFF palette");
        RGBQUAD* palette = reinterpret_cast<RGBQUAD*>(paletteBuffer.get());
        BuildPalette(tif, page, palette);
        if (!page.widePalette) SetPaletteEntries(palette, DWORD(1) << std::min<uint16_t>(bps, 8));
    }

    StripBuffers buffers;
    if (page.tiled) PrepareTiles(tif, page, buffers);
    else PrepareStrips(page, buffers);
    if (page.kind != PageKind::Indexed || page.widen) {
        buffers.line16 = AllocateBuffer(uint64_t(page.width) * page.samplesPerPixel * sizeof(uint16_t));
        if (!buffers.line16) ThrowCodecError("RasterImageTIF can't allocate memory");
    }

    ReadStrips(tif, page, buffers, reinterpret_cast<const RGBQUAD*>(paletteBuffer.get()));
    if (buffers.rowShift) EqualiseRows(page, buffers.rowShift.get());
}

void RasterImageTIF::PrepareTiles(TIFF* tif, TiffPage& page, StripBuffers& buffers) {
    page.rowsPerStrip = page.tileLength;
    const tmsize_t tileSize = TIFFTileSize(tif);
    buffers.tileRow = uint64_t(std::max<tmsize_t>(TIFFTileRowSize(tif), 0));
    buffers.scanline = uint64_t(std::max<tmsize_t>(TIFFScanlineSize(tif), 0));
    // A tile must hold the rows that are copied out of it.
    if (tileSize <= 0 || buffers.tileRow == 0 || buffers.scanline == 0 ||
        buffers.tileRow * page.tileLength > uint64_t(tileSize))
        ThrowCodecError("Corrupted tiled TIFF file!");
    buffers.tile = AllocateBuffer(uint64_t(tileSize));
    buffers.pitch = std::max(buffers.scanline, page.lineSize);
    buffers.planeBytes = std::min<uint64_t>(page.tileLength, page.height) * buffers.pitch;
    buffers.tilesIntoBitmap = page.kind == PageKind::Indexed && !page.widen && !page.widePalette &&
                              page.bitsPerSample == Header.biBitCount && buffers.scanline == page.lineSize &&
                              page.lineSize <= Info.RowStride;
    buffers.strip = AllocateBuffer(buffers.tilesIntoBitmap ? 0 : page.planes * buffers.planeBytes);
    if (!buffers.strip || !buffers.tile) ThrowCodecError("RasterImageTIF can't allocate memory");
}

void RasterImageTIF::PrepareStrips(const TiffPage& page, StripBuffers& buffers) {
    if (page.rowsPerStrip == 0) ThrowCodecError("Corrupted TIFF file!");
    buffers.pitch = page.lineSize;
    buffers.planeBytes = uint64_t(page.rowsPerStrip) * buffers.pitch;
    buffers.strip = AllocateBuffer(page.planes * buffers.planeBytes);
    if (!buffers.strip) ThrowCodecError("RasterImageTIF can't allocate memory");
    // Grey of 16 bits: each row is brought down to 8 bits by its own shift, and the rows are
    // then evened out to the page's.
    if (page.kind == PageKind::Indexed && page.bitsPerSample == 16 && !page.widen && !page.widePalette) {
        buffers.pitch8 = page.width;
        buffers.strip8 = AllocateBuffer(uint64_t(page.rowsPerStrip) * buffers.pitch8);
        buffers.rowShift = AllocateBuffer(page.height);
        if (!buffers.strip8 || !buffers.rowShift) ThrowCodecError("RasterImageTIF can't allocate memory");
        // Rows never read must not pull the page's common shift down.
        std::memset(buffers.rowShift.get(), 8, size_t(page.height));
    }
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

void RasterImageTIF::ReadStrips(TIFF* tif, const TiffPage& page, StripBuffers& buffers, const RGBQUAD* palette) {
    const uint64_t height = page.height;
    const uint64_t step = page.rowsPerStrip;
    for (uint64_t row = 0; row < height; row += step) {
        if (Info.CancelCode != 0) ThrowCodecError("Cancelled");
        const uint32_t nrow = uint32_t(std::min(step, height - row));
        if (page.tiled) {
            for (uint16_t plane = 0; plane < page.planes; ++plane)
                ReadTileRow(tif, page, buffers, uint32_t(row), nrow, plane);
            if (buffers.tilesIntoBitmap) continue;
        } else if (!ReadStripPlanes(tif, page, buffers, uint32_t(row), nrow)) {
            // A strip that can't be read ends the page with the rows read so far.
            break;
        }
        ConvertStripRows(page, buffers, uint32_t(row), nrow, palette);
    }
}

bool RasterImageTIF::ReadStripPlanes(TIFF* tif, const TiffPage& page, StripBuffers& buffers, uint32_t row,
                                     uint32_t nrow) {
    for (uint16_t plane = 0; plane < page.planes; ++plane) {
        const uint32_t strip = TIFFComputeStrip(tif, row, plane);
        BYTE* dst = buffers.strip.get() + plane * buffers.planeBytes;
        if (TIFFReadEncodedStrip(tif, strip, dst, tmsize_t(nrow * buffers.pitch)) == -1) return false;
    }
    return true;
}

void RasterImageTIF::ReadTileRow(TIFF* tif, const TiffPage& page, StripBuffers& buffers, uint32_t row, uint32_t nrow,
                                 uint16_t plane) {
    const uint64_t tileRow = buffers.tileRow;
    const uint64_t scanline = buffers.scanline;
    BYTE* band = buffers.strip.get() + plane * buffers.planeBytes;
    uint64_t offset = 0;
    for (uint64_t col = 0; col < page.width && offset < scanline; col += page.tileWidth, offset += tileRow) {
        if (TIFFReadTile(tif, buffers.tile.get(), uint32_t(col), row, 0, plane) < 0)
            ThrowCodecError("Corrupted tiled TIFF file!");
        // The last tile column may reach past the page: only what fits the scanline is kept.
        const uint64_t cols = std::min(tileRow, scanline - offset);
        if (buffers.tilesIntoBitmap) {
            const BYTE* src = buffers.tile.get();
            for (uint32_t r = 0; r < nrow; ++r, src += tileRow)
                std::memcpy(GetPixelData(DWORD(page.height - 1 - (row + r))) + offset, src, size_t(cols));
        } else {
            CopyTileToStrip(band + offset, buffers.tile.get(), nrow, uint32_t(cols), uint32_t(buffers.pitch - cols),
                            uint32_t(tileRow - cols));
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
    for (uint32_t s = 0; s < nrow; ++s) {
        // The strip's first line is the picture's top row, the bitmap's last.
        const long y = long(page.height - 1 - (row + s));
        BYTE* raw = buffers.strip.get() + s * buffers.pitch;
        if (page.kind == PageKind::Indexed) ConvertIndexedRow(page, buffers, raw, s, y, palette);
        else ConvertSampleRow(page, buffers, raw, y);
    }
}

void RasterImageTIF::ConvertIndexedRow(const TiffPage& page, StripBuffers& buffers, BYTE* raw, uint32_t s, long y,
                                       const RGBQUAD* palette) {
    const uint16_t bps = page.bitsPerSample;
    BYTE* dib = GetPixelData(DWORD(y));
    if (page.widen) {
        uint16_t* line = reinterpret_cast<uint16_t*>(buffers.line16.get());
        WidenSamples(raw, line, page.width, 1, page.samples);
        for (uint32_t x = 0; x < page.width; ++x) dib[x] = High(line[x]);
        return;
    }
    BYTE* line = raw;
    uint64_t lineBytes = page.lineSize;
    if (buffers.rowShift) {
        line = buffers.strip8.get() + s * buffers.pitch8;
        lineBytes = buffers.pitch8;
        // Each row is scaled so that its brightest sample keeps its top bit.
        unsigned high = 0;
        for (size_t i = 0; i < page.width; ++i) high = std::max<unsigned>(high, LoadHost16(raw + 2 * i) >> 8);
        const unsigned z = high ? unsigned(__builtin_clz(high)) - (sizeof(unsigned) * 8 - 8) : 8;
        buffers.rowShift[size_t(y)] = BYTE(z);
        for (size_t i = 0; i < page.width; ++i) line[i] = BYTE(LoadHost16(raw + 2 * i) >> (8 - z));
    } else if (bps == 16 && !page.widePalette) {
        for (size_t i = 0; i < page.width; ++i) line[i] = BYTE(LoadHost16(raw + 2 * i) >> 8);
        lineBytes = page.width;
    }

    if (page.widePalette) UnpackPaletteSamples(dib, raw, page.width, bps, palette);
    else if (Header.biBitCount == bps || bps == 16)
        std::memcpy(dib, line, size_t(std::min<uint64_t>(Info.RowStride, lineBytes)));
    else UnpackSamples(dib, line, page.width, bps);
}

// Pages of several samples: each line widened to 16 bits a sample, plane by plane, then stored;
// 8-bit RGB, the common case, goes straight into the row.
void RasterImageTIF::ConvertSampleRow(const TiffPage& page, StripBuffers& buffers, const BYTE* raw, long y) {
    const uint16_t spp = page.samplesPerPixel;
    const uint32_t width = page.width;
    BYTE* dib = GetPixelData(DWORD(y));
    BYTE* alpha = page.alphaSample >= 0 && AlphaChannel ? AlphaChannel + size_t(y) * width : nullptr;
    if (page.kind == PageKind::Rgb && page.bitsPerSample == 8 && !page.samples.offsetSigned && page.planes == 1) {
        RgbToBgrRow(raw, spp, dib, width);
        if (alpha) {
            CopyEveryNth(alpha, raw + page.alphaSample, width, spp);
            if (page.premultiplied) UnpremultiplyBgrRow(dib, alpha, width);
        }
        return;
    }

    uint16_t* line = reinterpret_cast<uint16_t*>(buffers.line16.get());
    if (page.planes == 1) {
        WidenSamples(raw, line, size_t(width) * spp, 1, page.samples);
    } else {
        for (uint16_t plane = 0; plane < page.planes; ++plane)
            WidenSamples(raw + plane * buffers.planeBytes, line + plane, width, spp, page.samples);
    }
    if (page.premultiplied && alpha) UnpremultiplyLine(line, width, spp, page.colours, unsigned(page.alphaSample));

    switch (page.kind) {
    case PageKind::GreyAlpha: StoreGreyRow(dib, line, width, spp); break;
    case PageKind::Lab: StoreLabRow(dib, line, width, spp); break;
    case PageKind::Cmyk: StoreCmykRow(dib, line, width, spp); break;
    default: StoreRgbRow(dib, line, width, spp); break;
    }
    if (alpha) {
        for (uint32_t x = 0; x < width; ++x) alpha[x] = High(line[size_t(x) * spp + unsigned(page.alphaSample)]);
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
