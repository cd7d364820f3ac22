// Whole-image transforms: vertical and horizontal mirroring, quarter turns and colour inversion.
// The decoders use them to bring a stored picture into the upright bottom-up layout.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

#include "RasterCpu.h"
#include "RasterImage.h"

namespace {

// Edge of the square tiles the quarter turns walk, so that both the rows read and the rows
// written stay in cache.
constexpr long kRotateBlock = 64;
constexpr long kCacheLine = 64;

inline void Prefetch(const BYTE* p, bool forWriting) {
    if (forWriting)
        __builtin_prefetch(p, 1);
    else
        __builtin_prefetch(p, 0);
}

// Four 3-byte pixels in 12 bytes, in the opposite order; bytes within a pixel keep theirs.
void ReverseFourPixels(const BYTE* src, BYTE* dst) {
    uint64_t low;
    uint32_t high;
    std::memcpy(&low, src, 8);
    std::memcpy(&high, src + 8, 4);
    const uint64_t p0 = low & 0xFFFFFF;
    const uint64_t p1 = (low >> 24) & 0xFFFFFF;
    const uint64_t p2 = ((low >> 48) | (uint64_t(high) << 16)) & 0xFFFFFF;
    const uint64_t p3 = high >> 8;
    const uint64_t outLow = p3 | p2 << 24 | p1 << 48;
    const uint32_t outHigh = uint32_t(p1 >> 16 | p0 << 8);
    std::memcpy(dst, &outLow, 8);
    std::memcpy(dst + 8, &outHigh, 4);
}

#ifdef RASTERIMAGE_X86
#define RASTERIMAGE_SSSE3_MIRROR 1

// Byte shuffles that reverse sixteen 3-byte pixels held in three 16-byte registers: output
// register o takes from input register i the bytes that masks[o][i] names (0x80: none).
struct SixteenPixelMasks {
    BYTE masks[3][3][16];
};

constexpr SixteenPixelMasks MakeSixteenPixelMasks() {
    SixteenPixelMasks s{};
    for (int o = 0; o < 48; ++o) {
        const int source = 45 - 3 * (o / 3) + o % 3;
        for (int i = 0; i < 3; ++i) s.masks[o / 16][i][o % 16] = source / 16 == i ? BYTE(source % 16) : BYTE(0x80);
    }
    return s;
}

alignas(16) constexpr SixteenPixelMasks kSixteenPixelMasks = MakeSixteenPixelMasks();

__attribute__((target("ssse3"))) void ReverseSixteenPixels(const BYTE* src, BYTE* dst) {
    const __m128i in[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32))};
    for (int o = 0; o < 3; ++o) {
        const __m128i* m = reinterpret_cast<const __m128i*>(kSixteenPixelMasks.masks[o]);
        const __m128i out = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(in[0], _mm_load_si128(m)),
                                                      _mm_shuffle_epi8(in[1], _mm_load_si128(m + 1))),
                                         _mm_shuffle_epi8(in[2], _mm_load_si128(m + 2)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * o), out);
    }
}
#endif

// Exchanges groups of n pixels from both ends of the row, each group reversed, while two whole
// groups fit between pixels left and right (the last pixel not yet moved); moves both inward.
template <long n, class Reverse>
void MirrorGroups(BYTE* row, long& left, long& right, Reverse reverse) {
    BYTE a[3 * n];
    BYTE b[3 * n];
    for (; right - left + 1 >= 2 * n; left += n, right -= n) {
        BYTE* first = row + 3 * left;
        BYTE* last = row + 3 * (right - n + 1);
        reverse(first, a);
        reverse(last, b);
        std::memcpy(first, b, sizeof b);
        std::memcpy(last, a, sizeof a);
    }
}

// Mirrors one row of 24-bit pixels in place: the bulk by wide groups, the middle pixel by pixel.
void MirrorRow24(BYTE* row, long width) {
    long left = 0;
    long right = width - 1;
#ifdef RASTERIMAGE_SSSE3_MIRROR
    if (HasSsse3()) MirrorGroups<16>(row, left, right, ReverseSixteenPixels);
#endif
    MirrorGroups<4>(row, left, right, ReverseFourPixels);
    for (; left < right; ++left, --right) {
        BYTE* p = row + 3 * left;
        BYTE* q = row + 3 * right;
        std::swap(p[0], q[0]);
        std::swap(p[1], q[1]);
        std::swap(p[2], q[2]);
    }
}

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
    // A view can't replace its planes, so its pixels would be mirrored without them.
    if (!Dib || Info.ViewSource) return false;
    // In place: a mirror exchanges pixel x with pixel width - 1 - x, so no second image is needed.
    const long width = long(GetWidth());
    const long height = long(GetHeight());
    switch (GetBitsPerPixel()) {
    case 8:
        for (long y = 0; y < height; ++y) std::reverse(RowAddress(y), RowAddress(y) + width);
        break;
    case 24:
        for (long y = 0; y < height; ++y) {
            // A row two ahead is fetched while this one is mirrored: the walk from its far end
            // backwards is one the hardware's read-ahead does not follow well.
            if (y + 2 < height)
                for (DWORD i = 0; i < Info.RowStride; i += kCacheLine) Prefetch(RowAddress(y + 2) + i, true);
            MirrorRow24(RowAddress(y), width);
        }
        break;
    default:
        for (long y = 0; y < height; ++y) {
            for (long x = 0; x < width / 2; ++x) {
                const BYTE left = GetPixelIndexUnchecked(x, y);
                SetPixelIndexUnchecked(x, y, GetPixelIndexUnchecked(width - 1 - x, y));
                SetPixelIndexUnchecked(width - 1 - x, y, left);
            }
        }
        break;
    }
    if (flipSelection) FlipSelectionHorizontal();
    if (flipAlpha) FlipAlphaHorizontal();
    return true;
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
    const bool planes = AlphaChannel || SelectionMask;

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
        for (long y = 0; planes && y < newHeight; ++y)
            for (long x = 0; x < newWidth; ++x) TurnPlanes(dst, x, y, y, newWidth - 1 - x);
    } else {
        for (long bx = 0; bx < newWidth; bx += kRotateBlock) {
            const long xEnd = std::min(bx + kRotateBlock, newWidth);
            for (long by = 0; by < newHeight; by += kRotateBlock) {
                const long yEnd = std::min(by + kRotateBlock, newHeight);
                // The rows of the next block, while this one is written: rows far apart
                // defeat the hardware's own read-ahead.
                if (bpp == 24 && yEnd < newHeight) {
                    const long next = std::min(yEnd + kRotateBlock, newHeight);
                    for (long r = yEnd; r < next; ++r)
                        for (long i = 3 * bx; i < 3 * xEnd + kCacheLine; i += kCacheLine)
                            Prefetch(dst.RowAddress(r) + std::min(i, 3 * xEnd - 1), true);
                }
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
                    for (long y = by; planes && y < yEnd; ++y) TurnPlanes(dst, x, y, y, srcY);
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
    const bool planes = AlphaChannel || SelectionMask;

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
        for (long y = 0; planes && y < newHeight; ++y)
            for (long x = 0; x < newWidth; ++x) TurnPlanes(dst, x, y, newHeight - 1 - y, x);
    } else {
        for (long bx = 0; bx < newWidth; bx += kRotateBlock) {
            const long xEnd = std::min(bx + kRotateBlock, newWidth);
            for (long by = 0; by < newHeight; by += kRotateBlock) {
                const long yEnd = std::min(by + kRotateBlock, newHeight);
                // The rows of the next block, while this one is written: rows far apart
                // defeat the hardware's own read-ahead.
                if (bpp == 24 && yEnd < newHeight) {
                    const long next = std::min(yEnd + kRotateBlock, newHeight);
                    for (long r = yEnd; r < next; ++r)
                        for (long i = 3 * bx; i < 3 * xEnd + kCacheLine; i += kCacheLine)
                            Prefetch(dst.RowAddress(r) + std::min(i, 3 * xEnd - 1), true);
                }
                if (bpp == 24) {
                    // Along the source rows, so that the reads follow memory; the writes go
                    // down the destination's columns, which the store buffer absorbs.
                    dst.Info.Progress = LONG(by * 100 / newHeight);
                    const size_t step = dst.Info.RowStride;
                    for (long x = bx; x < xEnd; ++x) {
                        const BYTE* s = RowAddress(x) + 3 * (newHeight - 1 - by);
                        BYTE* d = dst.RowAddress(by) + 3 * x;
                        for (long y = by; y < yEnd; ++y, s -= 3, d += step) {
                            d[0] = s[0];
                            d[1] = s[1];
                            d[2] = s[2];
                        }
                    }
                } else {
                    for (long y = by; y < yEnd; ++y) {
                        dst.Info.Progress = LONG(y * 100 / newHeight);
                        const long srcX = newHeight - 1 - y;
                        for (long x = bx; x < xEnd; ++x) dst.SetPixelIndex(x, y, GetPixelIndexUnchecked(srcX, x));
                    }
                }
                for (long y = by; planes && y < yEnd; ++y)
                    for (long x = bx; x < xEnd; ++x) TurnPlanes(dst, x, y, newHeight - 1 - y, x);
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
