// PNG decoder: drives libpng's row interface and maps each colour type onto the bitmap model.
//
// libpng reports errors by a long jump back to ReadGuarded. Every function that the jump can
// cross (ReadImage and what it calls) holds only trivially destructible locals; what must be
// released (the libpng records, the row buffer) lives in ReadPng, above the jump's target.
#include "RasterImagePNG.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <new>

#include "RasterFile.h"
#include "RasterIterator.h"

static_assert(sizeof(png_color) == sizeof(rgb_color), "PLTE entries are red, green, blue triples");

namespace {

// Room libpng may use past the row's own bytes.
constexpr size_t kRowSlack = 8;
// Text plays no part in the picture, and libpng would keep every compressed text chunk inflated,
// up to 8 MB each: names of 4 letters and a terminating zero.
const png_byte kTextChunks[] = {'t', 'E', 'X', 't', '\0', 'z', 'T', 'X', 't', '\0', 'i', 'T', 'X', 't', '\0'};

struct PngReadRecords {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngReadRecords() = default;
    PngReadRecords(const PngReadRecords&) = delete;
    PngReadRecords& operator=(const PngReadRecords&) = delete;
    ~PngReadRecords() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

// Channels per colour type; 0 for the types PNG doesn't define.
int ChannelCount(int colorType) {
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_PALETTE: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 0;
    }
}

// The bitmap depth: gray and palette keep theirs (up to 8), colour becomes 24.
DWORD BitmapDepth(int channels, int pixelDepth) {
    if (channels == 1) return DWORD(std::min(pixelDepth, 8));
    if (channels == 2) return 8;
    return 24;
}

long PixelsPerMeterToDpi(png_uint_32 ppm) { return long(std::floor(double(ppm) * 254.0 * 0.0001 + 0.5)); }

}  // namespace

struct RasterImagePNG::PngLayout {
    png_uint_32 width;
    png_uint_32 height;
    int bitDepth;
    int colorType;
    int interlaceType;
    int channels;         // n
    int sampleShift;      // S: brings 16-bit tRNS values down to 8 bits
    int sampleStep;       // K: bytes per sample in libpng's row
    int pixelStep;        // P: bytes per pixel in libpng's row
    png_size_t rowbytes;
};

bool RasterImagePNG::Decode(RasterFile* file) {
    // A dimension-only request succeeds by the type that reading the header sets; the type
    // this object already carries (its own, or the caller's) must not pass a failure as success.
    if (Info.CancelCode == -1) Info.ImageType = IMAGE_TYPE_UNKNOWN;
    try {
        ReadPng(file);
        return true;
    } catch (const char* text) {
        return HandleCodecError(text, IMAGE_TYPE_PNG);
    } catch (const std::bad_alloc&) {
        return HandleCodecError("Failed to allocate the PNG row buffer", IMAGE_TYPE_PNG);
    }
}

void RasterImagePNG::ReadPng(RasterFile* file) {
    PngReadRecords records;
    records.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!records.png) ThrowCodecError("Failed to create PNG structure");
    records.info = png_create_info_struct(records.png);
    if (!records.info) ThrowCodecError("Failed to initialize PNG info structure");
    std::vector<BYTE> rowBuffer;
    // The text is already in LastErrorText (or there is none, for a cancel).
    if (!ReadGuarded(records.png, records.info, file, rowBuffer)) ThrowCodecError("");
}

bool RasterImagePNG::ReadGuarded(png_structp png, png_infop info, RasterFile* file, std::vector<BYTE>& rowBuffer) {
    if (setjmp(png_jmpbuf(png))) return false;
    return ReadImage(png, info, file, rowBuffer);
}

bool RasterImagePNG::ReadImage(png_structp png, png_infop info, RasterFile* file, std::vector<BYTE>& rowBuffer) {
    png_set_read_fn(png, file, ReadCallback);
    // Warnings never stop the decode, and go nowhere: libpng's default prints them on stderr.
    png_set_error_fn(png, Info.LastErrorText, ErrorCallback, [](png_structp, png_const_charp) {});
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kTextChunks, int(sizeof kTextChunks / 5));
    png_read_info(png, info);

    PngLayout layout;
    layout.width = png_get_image_width(png, info);
    layout.height = png_get_image_height(png, info);
    if (Info.CancelCode == -1) {
        Header.biWidth = LONG(layout.width);
        Header.biHeight = LONG(layout.height);
        Info.ImageType = IMAGE_TYPE_PNG;
        return false;
    }
    layout.bitDepth = png_get_bit_depth(png, info);
    layout.colorType = png_get_color_type(png, info);
    layout.interlaceType = png_get_interlace_type(png, info);
    layout.channels = ChannelCount(layout.colorType);
    if (layout.channels == 0) {
        SetLastErrorText("unknown PNG color type");
        return false;
    }
    const int pixelDepth = layout.bitDepth * png_get_channels(png, info);
    layout.sampleShift = std::max((layout.bitDepth >> 3) - 1, 0) * 8;
    layout.sampleStep = layout.bitDepth >> 3;
    layout.pixelStep = pixelDepth >> 3;
    layout.rowbytes = png_get_rowbytes(png, info);

    if (!Create(layout.width, layout.height, BitmapDepth(layout.channels, pixelDepth), IMAGE_TYPE_PNG)) return false;
    ReadResolution(png, info);
    ReadPalette(png, info, layout);
    ReadTransparency(png, info, layout);
    // Gray or colour samples interleaved with alpha would be a wrong picture without the channel.
    if ((layout.channels == 2 || layout.channels == 4) && !CreateAlpha()) {
        SetLastErrorText("Failed to allocate the PNG alpha channel");
        return false;
    }
    // Only RGB asks libpng for blue first. RGBA rows are copied pixel by pixel anyway and turn
    // there; for a palette the transform changes nothing but still costs libpng a pass per row.
    if (layout.colorType == PNG_COLOR_TYPE_RGB) png_set_bgr(png);
    if (Info.CancelCode != 0) return false;

    rowBuffer.assign(layout.rowbytes + kRowSlack, 0);
    const int passes = png_set_interlace_handling(png);
    SetCodecOption(passes > 1 ? 1 : 0, IMAGE_TYPE_UNKNOWN);
    if (!ReadRows(png, layout, rowBuffer.data(), passes)) return false;
    png_read_end(png, info);
    return true;
}

void RasterImagePNG::ReadResolution(png_structp png, png_infop info) {
    png_uint_32 xppu = 0;
    png_uint_32 yppu = 0;
    int unit = PNG_RESOLUTION_UNKNOWN;
    png_get_pHYs(png, info, &xppu, &yppu, &unit);
    if (unit == PNG_RESOLUTION_UNKNOWN) {
        // Taken as dots per inch as they stand; no pHYs gives 0, and so 96.
        SetDpiX(long(xppu));
        SetDpiY(long(yppu));
    } else if (unit == PNG_RESOLUTION_METER) {
        SetDpiX(PixelsPerMeterToDpi(xppu));
        SetDpiY(PixelsPerMeterToDpi(yppu));
    }
}

void RasterImagePNG::ReadPalette(png_structp png, png_infop info, const PngLayout& layout) {
    png_colorp palette = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &palette, &count);
    if (count > 0 && palette) {
        SetPaletteEntries(reinterpret_cast<rgb_color*>(palette), DWORD(count));
        ClampImportantColors(DWORD(count));
    } else if (layout.bitDepth == 2) {
        for (BYTE i = 0; i < 4; ++i) SetPaletteEntry(i, BYTE(85 * i), BYTE(85 * i), BYTE(85 * i), 0);
    } else {
        MakeGrayPalette();
    }
}

void RasterImagePNG::ReadTransparency(png_structp png, png_infop info, const PngLayout& layout) {
    png_bytep trans = nullptr;
    int count = 0;
    png_color_16p values = nullptr;
    png_get_tRNS(png, info, &trans, &count, &values);
    if (count == 1 && values) {
        Info.TransparentIndex = layout.colorType == PNG_COLOR_TYPE_PALETTE ? values->index
                                                                            : values->gray >> layout.sampleShift;
    } else if (count > 1 && trans) {
        if (RGBQUAD* palette = GetPalettePointer()) {
            const DWORD used = Header.biClrUsed;
            for (DWORD i = 0; i < used; ++i) palette[i].rgbReserved = i < DWORD(count) ? trans[i] : 255;
            Info.PaletteAlphaEnabled = true;
        }
    }
    if (layout.channels == 3 && png_get_tRNS(png, info, &trans, &count, &values) && values) {
        const int s = layout.sampleShift;
        Info.TransparentColor = RGBQUAD{BYTE(values->blue >> s), BYTE(values->green >> s), BYTE(values->red >> s), 0};
        // Without a palette, an index of 0 or more says that TransparentColor is in force.
        Info.TransparentIndex = 0;
    }
}

bool RasterImagePNG::ReadRows(png_structp png, const PngLayout& layout, BYTE* buf, int passes) {
    const long width = Header.biWidth;
    const long height = Header.biHeight;
    const int n = layout.channels;
    const int k = layout.sampleStep;
    const long rowbytes = long(layout.rowbytes);
    RasterIterator iter(this);
    // One pass of rows no wider than the bitmap's: libpng can write them in place, as the copy
    // through the row buffer would leave them.
    if (passes == 1 && !HasAlpha() && layout.bitDepth <= 8 && rowbytes <= long(Info.RowStride)) {
        iter.MoveToLastRow();
        for (long r = 0; r < height; ++r) {
            if (Info.CancelCode != 0) return false;
            png_read_row(png, iter.GetRow(), nullptr);
            if (layout.bitDepth == 2) Expand2BitTo4Bit(iter.GetRow());
            iter.MoveToPrevRow();
        }
        return true;
    }
    for (int pass = 0; pass < passes; ++pass) {
        // From the second pass on, libpng merges into what the row already holds.
        const bool refill = pass > 0 && layout.interlaceType != PNG_INTERLACE_NONE;
        iter.MoveToLastRow();
        for (long r = 0; r < height; ++r) {
            if (Info.CancelCode != 0) return false;
            if (HasAlpha()) {
                ReadRowWithAlpha(png, layout, buf, height - 1 - r, refill);
                continue;
            }
            if (refill) {
                iter.GetRow(buf, rowbytes);
                if (layout.bitDepth > 8)
                    for (long i = width * n - 1; i >= 0; --i) buf[i * k] = buf[i];
            }
            png_read_row(png, buf, nullptr);
            // A 16-bit sample keeps its most significant byte, the first that libpng delivers.
            if (layout.bitDepth > 8)
                for (long i = 0; i < width * n; ++i) buf[i] = buf[i * k];
            iter.WriteRow(buf, rowbytes);
            if (layout.bitDepth == 2 && pass == passes - 1) Expand2BitTo4Bit(iter.GetRow());
            iter.MoveToPrevRow();
        }
    }
    return true;
}

// Colour into the bitmap row, alpha into the channel row; the loops run once per pixel of
// every row, so they address both rows directly.
void RasterImagePNG::ReadRowWithAlpha(png_structp png, const PngLayout& layout, BYTE* buf, long y, bool refill) {
    const long width = Header.biWidth;
    const int k = layout.sampleStep;
    const int p = layout.pixelStep;
    BYTE* q = GetPixelData(DWORD(y));
    BYTE* alpha = AlphaChannel + size_t(y) * size_t(width);
    if (refill) {
        for (long x = 0; x < width; ++x) {
            BYTE* px = buf + x * p;
            if (layout.channels == 2) {
                px[0] = q[x];
                px[k] = alpha[x];
            } else {
                px[0] = q[3 * x + 2];
                px[k] = q[3 * x + 1];
                px[2 * k] = q[3 * x];
                px[3 * k] = alpha[x];
            }
        }
    }
    png_read_row(png, buf, nullptr);
    if (layout.channels == 2) {
        for (long x = 0; x < width; ++x) {
            q[x] = buf[x * p];
            alpha[x] = buf[x * p + k];
        }
    } else if (k == 1) {
        for (long x = 0; x < width; ++x, q += 3, buf += 4) {
            q[0] = buf[2];
            q[1] = buf[1];
            q[2] = buf[0];
            alpha[x] = buf[3];
        }
    } else {
        for (long x = 0; x < width; ++x, q += 3, buf += p) {
            q[0] = buf[2 * k];
            q[1] = buf[k];
            q[2] = buf[0];
            alpha[x] = buf[3 * k];
        }
    }
}

void RasterImagePNG::ReadCallback(png_structp png, png_bytep data, png_size_t length) {
    RasterFile* file = static_cast<RasterFile*>(png_get_io_ptr(png));
    if (!file || file->Read(data, 1, length) != length) png_error(png, "Read Error");
}

void RasterImagePNG::ErrorCallback(png_structp png, png_const_charp message) {
    char* text = static_cast<char*>(png_get_error_ptr(png));
    if (text) {
        std::strncpy(text, message ? message : "", RASTERIMAGE_ERROR_TEXT_SIZE - 1);
        text[RASTERIMAGE_ERROR_TEXT_SIZE - 1] = '\0';
    }
    png_longjmp(png, 1);
}

void RasterImagePNG::Expand2BitTo4Bit(BYTE* row) {
    if (!row) return;
    // From the last pixel to the first, so no source byte is overwritten before it is read.
    for (long x = long(Header.biWidth) - 1; x >= 0; --x) {
        const BYTE value = BYTE((row[(2 * x) >> 3] >> (2 * (3 - x % 4))) & 3);
        BYTE& target = row[(4 * x) >> 3];
        const int shift = 4 * (1 - x % 2);
        target = BYTE((target & ~(0x0F << shift)) | (value << shift));
    }
}
