// Whole-image transforms: vertical and horizontal mirroring, quarter turns and colour inversion.
// The decoders use them to bring a stored picture into the upright bottom-up layout.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "RasterImage.h"

namespace {

// Edge of the square tiles the quarter turns walk, so that both the rows read and the rows
// written stay in cache.
constexpr long kRotateBlock = 64;

struct FreeDeleter {
    void operator()(BYTE* p) const { std::free(p); }
};

}  // namespace

bool RasterImage::FlipVertical(bool flipSelection, bool flipAlpha) {
    if (!Dib) return false;
    const size_t stride = Info.RowStride;
    std::unique_ptr<BYTE, FreeDeleter> buffer(static_cast<BYTE*>(std::malloc(stride ? stride : 1)));
    if (!buffer) return false;
    const long height = long(GetHeight());
    for (long i = 0; i < height / 2; ++i) {
        BYTE* a = RowAddress(i);
        BYTE* b = RowAddress(height - 1 - i);
        std::memcpy(buffer.get(), a, stride);
        std::memcpy(a, b, stride);
        std::memcpy(b, buffer.get(), stride);
    }
    buffer.reset();
    if (flipSelection) FlipSelectionVertical();
    if (flipAlpha) FlipAlphaVertical();
    return true;
}

bool RasterImage::FlipHorizontal(bool flipSelection, bool flipAlpha) {
    // A copy of a view is a view of the same pixels: the mirror would be written over its own source.
    if (!Dib || Info.ViewSource) return false;
    std::unique_ptr<RasterImage> work(new (std::nothrow) RasterImage(*this, false, true, true));
    if (!work || !work->IsValid()) return false;

    const long width = long(GetWidth());
    const long height = long(GetHeight());
    switch (GetBitsPerPixel()) {
    case 8:
        for (long y = 0; y < height; ++y) {
            const BYTE* src = RowAddress(y);
            BYTE* dst = work->RowAddress(y);
            for (long x = 0; x < width; ++x) dst[x] = src[width - 1 - x];
        }
        break;
    case 24:
        for (long y = 0; y < height; ++y) {
            const BYTE* src = RowAddress(y) + 3 * (width - 1);
            BYTE* dst = work->RowAddress(y);
            for (long x = 0; x < width; ++x, dst += 3, src -= 3) {
                dst[0] = src[0];
                dst[1] = src[1];
                dst[2] = src[2];
            }
        }
        break;
    default:
        for (long y = 0; y < height; ++y)
            for (long x = 0; x < width; ++x) work->SetPixelIndex(x, y, GetPixelIndex(width - 1 - x, y));
        break;
    }
    if (flipSelection) work->FlipSelectionHorizontal();
    if (flipAlpha) work->FlipAlphaHorizontal();
    // The working copy has no frames: this image keeps its own.
    return MoveFrom(*work, false);
}

// The empty image a quarter turn writes into: the turned size, this image's depth, palette,
// information record and resolution, and an alpha channel and cleared selection when this
// image has them. Null when any of it can't be had.
RasterImage* RasterImage::MakeTurnedImage() const {
    std::unique_ptr<RasterImage> work(new (std::nothrow) RasterImage(IMAGE_TYPE_UNKNOWN));
    if (!work) return nullptr;
    work->CopyInfoFrom(*this);
    // The record of a view names its source; the turned image owns its own bitmap.
    work->Info.ViewSource = nullptr;
    if (!work->Create(GetHeight(), GetWidth(), GetBitsPerPixel(), GetType())) return nullptr;
    work->SetPaletteEntries(GetPalettePointer(), 256);
    for (BITMAPINFOHEADER* h : {&work->Header, reinterpret_cast<BITMAPINFOHEADER*>(work->Dib)}) {
        h->biXPelsPerMeter = Header.biXPelsPerMeter;
        h->biYPelsPerMeter = Header.biYPelsPerMeter;
        h->biClrImportant = Header.biClrImportant;
    }
    if (AlphaChannel && !work->CreateAlpha()) return nullptr;
    if (SelectionMask && !work->CreateSelection()) return nullptr;
    return work.release();
}

// Into the target, which is replaced whole; or into this image, which keeps its own frames.
bool RasterImage::FinishTurn(RasterImage& work, RasterImage* target) {
    if (target && target != this) return target->MoveFrom(work, true);
    return MoveFrom(work, false);
}

bool RasterImage::RotateLeft90(RasterImage* target) {
    if (!Dib) return false;
    std::unique_ptr<RasterImage> work(MakeTurnedImage());
    if (!work) return false;
    RasterImage& dst = *work;
    const long newWidth = long(dst.GetWidth());    // W'
    const long newHeight = long(dst.GetHeight());  // H'
    const WORD bpp = GetBitsPerPixel();

    if (bpp == 1) {
        dst.FillPixels(0);
        const long rowBytes = long(Info.RowStride);
        for (long y = 0; y < newWidth; ++y) {
            const BYTE* src = RowAddress(y);
            const long column = newWidth - 1 - y;
            const BYTE mask = BYTE(0x80 >> (column & 7));
            for (long b = 0; b < rowBytes; ++b) {
                if (!src[b]) continue;
                for (long z = 0; z < 8; ++z) {
                    const long row = 8 * b + z;
                    // Past the last column: the fill bits at the end of a source row.
                    if (row >= newHeight) break;
                    if (src[b] & (0x80 >> z)) dst.RowAddress(row)[column >> 3] |= mask;
                }
            }
        }
        for (long y = 0; y < newHeight; ++y)
            for (long x = 0; x < newWidth; ++x) TurnPlanes(dst, x, y, y, newWidth - 1 - x);
    } else {
        for (long bx = 0; bx < newWidth; bx += kRotateBlock) {
            const long xEnd = std::min(bx + kRotateBlock, newWidth);
            for (long by = 0; by < newHeight; by += kRotateBlock) {
                const long yEnd = std::min(by + kRotateBlock, newHeight);
                for (long x = bx; x < xEnd; ++x) {
                    dst.Info.Progress = LONG(x * 100 / newWidth);
                    const long srcY = newWidth - 1 - x;
                    if (bpp == 24) {
                        const BYTE* s = RowAddress(srcY) + 3 * by;
                        BYTE* d = dst.RowAddress(by) + 3 * x;
                        const size_t step = dst.Info.RowStride;
                        for (long y = by; y < yEnd; ++y, s += 3, d += step) {
                            d[0] = s[0];
                            d[1] = s[1];
                            d[2] = s[2];
                        }
                    } else {
                        for (long y = by; y < yEnd; ++y) dst.SetPixelIndex(x, y, GetPixelIndexUnchecked(y, srcY));
                    }
                    for (long y = by; y < yEnd; ++y) TurnPlanes(dst, x, y, y, srcY);
                }
            }
        }
    }
    const RECT b = Info.SelectionBounds;
    const LONG w = LONG(newWidth);
    dst.Info.SelectionBounds = RECT{w - b.top, b.right, w - b.bottom, b.left};
    return FinishTurn(dst, target);
}

bool RasterImage::RotateRight90(RasterImage* target) {
    if (!Dib) return false;
    std::unique_ptr<RasterImage> work(MakeTurnedImage());
    if (!work) return false;
    RasterImage& dst = *work;
    const long newWidth = long(dst.GetWidth());    // W'
    const long newHeight = long(dst.GetHeight());  // H'
    const WORD bpp = GetBitsPerPixel();

    if (bpp == 1) {
        dst.FillPixels(0);
        const long rowBytes = long(Info.RowStride);
        for (long y = 0; y < newWidth; ++y) {
            const BYTE* src = RowAddress(y);
            const BYTE mask = BYTE(0x80 >> (y & 7));
            for (long b = 0; b < rowBytes; ++b) {
                if (!src[b]) continue;
                for (long z = 0; z < 8; ++z) {
                    const long column = 8 * b + z;
                    // Past the last column: the fill bits at the end of a source row.
                    if (column >= newHeight) break;
                    if (src[b] & (0x80 >> z)) dst.RowAddress(newHeight - 1 - column)[y >> 3] |= mask;
                }
            }
        }
        for (long y = 0; y < newHeight; ++y)
            for (long x = 0; x < newWidth; ++x) TurnPlanes(dst, x, y, newHeight - 1 - y, x);
    } else {
        for (long bx = 0; bx < newWidth; bx += kRotateBlock) {
            const long xEnd = std::min(bx + kRotateBlock, newWidth);
            for (long by = 0; by < newHeight; by += kRotateBlock) {
                const long yEnd = std::min(by + kRotateBlock, newHeight);
                for (long y = by; y < yEnd; ++y) {
                    dst.Info.Progress = LONG(y * 100 / newHeight);
                    const long srcX = newHeight - 1 - y;
                    if (bpp == 24) {
                        const BYTE* s = RowAddress(bx) + 3 * srcX;
                        BYTE* d = dst.RowAddress(y) + 3 * bx;
                        const size_t step = Info.RowStride;
                        for (long x = bx; x < xEnd; ++x, s += step, d += 3) {
                            d[0] = s[0];
                            d[1] = s[1];
                            d[2] = s[2];
                        }
                    } else {
                        for (long x = bx; x < xEnd; ++x) dst.SetPixelIndex(x, y, GetPixelIndexUnchecked(srcX, x));
                    }
                    for (long x = bx; x < xEnd; ++x) TurnPlanes(dst, x, y, srcX, x);
                }
            }
        }
    }
    const RECT b = Info.SelectionBounds;
    const LONG h = LONG(newHeight);
    dst.Info.SelectionBounds = RECT{b.bottom, h - b.left, b.top, h - b.right};
    return FinishTurn(dst, target);
}

// Alpha and selection of destination (x, y) from source (sx, sy), for those the image has.
void RasterImage::TurnPlanes(RasterImage& dst, long x, long y, long sx, long sy) const {
    if (AlphaChannel) dst.SetAlpha(x, y, GetAlphaUnchecked(sx, sy));
    if (SelectionMask) dst.SetSelectionLevel(x, y, GetSelectionUnchecked(sx, sy));
}

bool RasterImage::InvertColors() {
    if (!Dib) return false;
    if (GetBitsPerPixel() > 8) {
        if (SelectionMask) {
            InvertSelectedPixels(false);
        } else {
            for (DWORD i = 0; i < Header.biSizeImage; ++i) Info.PixelData[i] = BYTE(~Info.PixelData[i]);
        }
        RGBQUAD& t = Info.TransparentColor;
        t.rgbBlue = BYTE(~t.rgbBlue);
        t.rgbGreen = BYTE(~t.rgbGreen);
        t.rgbRed = BYTE(~t.rgbRed);
    } else if (!HasGrayPalette()) {
        RGBQUAD* palette = GetPalettePointer();
        for (DWORD i = 0; palette && i < Header.biClrUsed; ++i) {
            palette[i].rgbBlue = BYTE(~palette[i].rgbBlue);
            palette[i].rgbGreen = BYTE(~palette[i].rgbGreen);
            palette[i].rgbRed = BYTE(~palette[i].rgbRed);
        }
        Info.NearestCacheValid = false;
    } else if (SelectionMask) {
        InvertSelectedPixels(true);
    } else {
        for (DWORD i = 0; i < Header.biSizeImage; ++i) Info.PixelData[i] = BYTE(~Info.PixelData[i]);
    }
    return true;
}

// The selected pixels of the selection box. The box may reach past the image (it is set by
// hand as often as computed), so it is cut to the image before any pixel is touched.
void RasterImage::InvertSelectedPixels(bool byIndex) {
    const RECT& b = Info.SelectionBounds;
    const long left = std::max<long>(b.left, 0);
    const long right = std::min<long>(b.right, long(GetWidth()));
    const long bottom = std::max<long>(b.bottom, 0);
    const long top = std::min<long>(b.top, long(GetHeight()));
    for (long y = bottom; y < top; ++y) {
        for (long x = left; x < right; ++x) {
            if (!IsSelectedUnchecked(x, y)) continue;
            if (byIndex) {
                SetPixelIndexUnchecked(x, y, BYTE(255 - GetPixelIndexUnchecked(x, y)));
            } else {
                RGBQUAD c = GetPixelColorUnchecked(x, y, true);
                c.rgbBlue = BYTE(255 - c.rgbBlue);
                c.rgbGreen = BYTE(255 - c.rgbGreen);
                c.rgbRed = BYTE(255 - c.rgbRed);
                SetPixelColorUnchecked(x, y, c, false);
            }
        }
    }
}
