// Drawing onto device contexts. Draw computes the visible part itself, samples and blends per
// pixel against what the target shows; DrawStretchedWithMask lets the GDI stretch and keys
// out one transparent colour with a monochrome mask. Every change to the caller's DC is
// bracketed by SaveDC/RestoreDC; memory DCs and bitmaps live within one call.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "RasterImage.h"

namespace {

// A memory DC with one bitmap selected into it, undone and deleted on scope exit.
class MemoryDc {
public:
    explicit MemoryDc(HDC compatible) : dc_(CreateCompatibleDC(compatible)) {}
    ~MemoryDc() {
        if (old_) SelectObject(dc_, old_);
        if (bitmap_) DeleteObject(bitmap_);
        if (dc_) DeleteDC(dc_);
    }
    MemoryDc(const MemoryDc&) = delete;
    MemoryDc& operator=(const MemoryDc&) = delete;

    void Select(HBITMAP bitmap) {
        bitmap_ = bitmap;
        if (dc_ && bitmap_) old_ = SelectObject(dc_, bitmap_);
    }
    HDC Get() const { return dc_; }

private:
    HDC dc_;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
};

// The 24-bit bottom-up DIB section that Draw fills for the paint box.
struct WorkingBitmap {
    BITMAPINFO info{};
    BYTE* bits = nullptr;
    LONG stride = 0;
    MemoryDc memory;

    WorkingBitmap(HDC hdc, LONG width, LONG height) : memory(hdc) {
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 24;
        stride = ((width * 24 + 31) >> 5) * 4;
        void* p = nullptr;
        HBITMAP section = CreateDIBSection(hdc, &info, DIB_RGB_COLORS, &p, nullptr, 0);
        memory.Select(section);
        if (section) bits = static_cast<BYTE*>(p);
    }
    BYTE* Pixel(LONG i, LONG j) const { return bits + (ptrdiff_t)j * stride + 3 * i; }
};

LONG ClampToLong(int64_t v) { return LONG(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The floor of a sampling position as a pixel index, kept inside 0..size - 1.
LONG SourceIndex(float p, LONG size) {
    float f = std::floor(p);
    if (!(f >= 0)) return 0;
    if (f >= float(size - 1)) return size - 1;
    return LONG(f);
}

bool SameQuad(const RGBQUAD& a, const RGBQUAD& b) {
    return a.rgbBlue == b.rgbBlue && a.rgbGreen == b.rgbGreen && a.rgbRed == b.rgbRed && a.rgbReserved == b.rgbReserved;
}

// Positions in the image of the paint box's pixels when the image is scaled: per column and
// per section row, the float position and the pixel it falls in.
struct ScaleMap {
    float fx = 1, fy = 1;
    std::vector<float> px, py;
    std::vector<LONG> sx, sy;

    ScaleMap(LONG imageWidth, LONG imageHeight, LONG cx, LONG cy, LONG x, LONG y, const RECT& paint) {
        fx = float(imageWidth) / float(cx);
        fy = float(imageHeight) / float(cy);
        LONG w = paint.right - paint.left, h = paint.bottom - paint.top;
        px.resize(size_t(w));
        sx.resize(size_t(w));
        for (LONG i = 0; i < w; ++i) {
            px[size_t(i)] = float(int64_t(i) + paint.left - x) * fx;
            sx[size_t(i)] = SourceIndex(px[size_t(i)], imageWidth);
        }
        py.resize(size_t(h));
        sy.resize(size_t(h));
        for (LONG j = 0; j < h; ++j) {
            // Section row j is the paint box's row bottom - 1 - j; image rows count from the bottom.
            py[size_t(j)] = float(imageHeight) - float(int64_t(paint.bottom) - j - y) * fy;
            sy[size_t(j)] = SourceIndex(py[size_t(j)], imageHeight);
        }
    }
};

// The colour of section pixel (i, j) of a scaled draw: the nearest pixel, or with smoothing
// an interpolated sample (area-averaged when the image is shrunk both ways).
RGBQUAD ScaledColor(const RasterImage& image, const ScaleMap& map, LONG i, LONG j, bool smooth) {
    if (smooth) {
        float px = map.px[size_t(i)] - 0.5f, py = map.py[size_t(j)] - 0.5f;
        if (map.fx > 1.0f && map.fy > 1.0f)
            return image.SampleAreaColor(px, py, map.fx, map.fy, SAMPLE_BILINEAR, OUTSIDE_CLAMP, nullptr);
        return image.SampleColor(px, py, SAMPLE_BILINEAR, OUTSIDE_CLAMP, nullptr);
    }
    LONG sx = map.sx[size_t(i)], sy = map.sy[size_t(j)];
    if (image.IsIndexed()) return image.GetPaletteEntry(image.GetPixelIndex(sx, sy));
    const BYTE* p = image.GetPixelPointerUnchecked(sx, sy);
    return RGBQUAD{p[0], p[1], p[2], 0};
}

void FillScaled(const RasterImage& image, const WorkingBitmap& work, const ScaleMap& map, bool smooth) {
    LONG w = LONG(map.px.size()), h = LONG(map.py.size());
    for (LONG j = 0; j < h; ++j)
        for (LONG i = 0; i < w; ++i) {
            RGBQUAD c = ScaledColor(image, map, i, j, smooth);
            BYTE* d = work.Pixel(i, j);
            d[0] = c.rgbBlue;
            d[1] = c.rgbGreen;
            d[2] = c.rgbRed;
        }
}

struct BlendSettings {
    bool transparent;
    RGBQUAD keyColor;
    long keyIndex;
    BYTE maxAlpha;
    bool paletteAlpha;
    bool smooth;
};

// Blends the image over the target's pixels already copied into the section.
void BlendIntoSection(const RasterImage& image, const WorkingBitmap& work, const RECT& paint, LONG x, LONG y,
                      LONG cx, LONG cy, const BlendSettings& s) {
    const LONG width = LONG(image.GetWidth()), height = LONG(image.GetHeight());
    const LONG w = paint.right - paint.left, h = paint.bottom - paint.top;
    const bool natural = cx == width && cy == height;
    const bool sampled = !natural && s.smooth;
    const bool indexed = image.IsIndexed(), hasAlpha = image.HasAlpha();
    ScaleMap map = natural ? ScaleMap(1, 1, 1, 1, 0, 0, RECT{0, 0, 0, 0}) : ScaleMap(width, height, cx, cy, x, y, paint);
    for (LONG j = 0; j < h; ++j) {
        for (LONG i = 0; i < w; ++i) {
            LONG sx = natural ? paint.left - x + i : map.sx[size_t(i)];
            LONG sy = natural ? height - paint.bottom + y + j : map.sy[size_t(j)];
            unsigned a = hasAlpha ? image.GetAlphaUnchecked(sx, sy) : 255u;
            a = (a * (s.maxAlpha + 1u)) >> 8;
            RGBQUAD c;
            bool key;
            if (indexed) {
                BYTE k = image.GetPixelIndex(sx, sy);
                const RGBQUAD entry = image.GetPaletteEntry(k);
                c = sampled ? ScaledColor(image, map, i, j, true) : entry;
                // A sample's fourth byte is the alpha channel's or 0, never the palette's: the
                // source pixel's entry weighs it, or a smoothed draw would hide the image.
                if (s.paletteAlpha) a = (a * (entry.rgbReserved + 1u)) >> 8;
                key = s.transparent && k == s.keyIndex;
            } else {
                if (sampled) {
                    c = ScaledColor(image, map, i, j, true);
                } else {
                    const BYTE* p = image.GetPixelPointerUnchecked(sx, sy);
                    c = RGBQUAD{p[0], p[1], p[2], 0};
                }
                key = s.transparent && SameQuad(c, s.keyColor);
            }
            if (key || a == 0) continue; // the background stays
            BYTE* d = work.Pixel(i, j);
            if (a == 255) {
                d[0] = c.rgbBlue;
                d[1] = c.rgbGreen;
                d[2] = c.rgbRed;
            } else {
                d[0] = BYTE((d[0] * (255 - a) + a * c.rgbBlue) >> 8);
                d[1] = BYTE((d[1] * (255 - a) + a * c.rgbGreen) >> 8);
                d[2] = BYTE((d[2] * (255 - a) + a * c.rgbRed) >> 8);
            }
        }
    }
}

} // namespace

LONG RasterImage::Draw(HDC hdc, LONG x, LONG y, LONG cx, LONG cy, const RECT* clip, bool smooth) {
    if (!Dib || !hdc || cx == 0 || cy == 0 || !Info.Enabled) return 0;
    const LONG width = Header.biWidth, height = Header.biHeight;
    if (cx < 0) cx = width;
    if (cy < 0) cy = height;
    const bool transparent = Info.TransparentIndex >= 0;
    const bool alpha = AlphaChannel != nullptr;

    int saved = SaveDC(hdc);
    if (saved == 0) return 0;
    if (clip) {
        HRGN region = CreateRectRgnIndirect(clip);
        ExtSelectClipRgn(hdc, region, RGN_AND);
        DeleteObject(region);
    }
    RECT box{};
    GetClipBox(hdc, &box);
    RECT paint;
    paint.left = ClampToLong(std::min<int64_t>(box.right, std::max<int64_t>(box.left, x)));
    paint.top = ClampToLong(std::min<int64_t>(box.bottom, std::max<int64_t>(box.top, y)));
    paint.right = ClampToLong(std::max<int64_t>(box.left, std::min<int64_t>(box.right, int64_t(x) + cx)));
    paint.bottom = ClampToLong(std::max<int64_t>(box.top, std::min<int64_t>(box.bottom, int64_t(y) + cy)));
    const LONG W = paint.right - paint.left, H = paint.bottom - paint.top;
    const bool natural = cx == width && cy == height;
    const auto* dibInfo = reinterpret_cast<const BITMAPINFO*>(Dib);

    if (!transparent && !alpha && !Info.PaletteAlphaEnabled) {
        if (natural) {
            // The GDI clips; the pixels are handed over as they are.
            SetDIBitsToDevice(hdc, x, y, DWORD(cx), DWORD(cy), 0, 0, 0, UINT(cy), Info.PixelData, dibInfo, DIB_RGB_COLORS);
        } else {
            WorkingBitmap work(hdc, W, H);
            if (work.bits) {
                FillScaled(*this, work, ScaleMap(width, height, cx, cy, x, y, paint), smooth);
                SetDIBitsToDevice(hdc, paint.left, paint.top, DWORD(W), DWORD(H), 0, 0, 0, UINT(H), work.bits, &work.info,
                                  DIB_RGB_COLORS);
            }
        }
    } else {
        WorkingBitmap work(hdc, W, H);
        if (work.bits) {
            BitBlt(work.memory.Get(), 0, 0, W, H, hdc, paint.left, paint.top, SRCCOPY);
            BlendSettings settings{transparent, GetTransparentColor(), GetTransparentIndex(), Info.MaxAlpha,
                                   Info.PaletteAlphaEnabled, smooth};
            BlendIntoSection(*this, work, paint, x, y, cx, cy, settings);
            SetDIBitsToDevice(hdc, paint.left, paint.top, DWORD(W), DWORD(H), 0, 0, 0, UINT(H), work.bits, &work.info,
                              DIB_RGB_COLORS);
        }
    }
    RestoreDC(hdc, saved);
    return 1;
}

LONG RasterImage::DrawStretchedWithMask(HDC hdc, LONG x, LONG y, LONG cx, LONG cy) {
    if (!Dib || !hdc || cx == 0 || cy == 0 || !Info.Enabled) return 0;
    const LONG w = Header.biWidth, h = Header.biHeight;
    if (cx < 0) cx = w;
    if (cy < 0) cy = h;
    int saved = SaveDC(hdc);
    if (saved == 0) return 0;
    const auto* dibInfo = reinterpret_cast<const BITMAPINFO*>(Dib);

    if (Info.TransparentIndex < 0) {
        // Alpha and palette alpha play no part here: the GDI copies the colours.
        SetStretchBltMode(hdc, COLORONCOLOR);
        StretchDIBits(hdc, x, y, cx, cy, 0, 0, w, h, Info.PixelData, dibInfo, DIB_RGB_COLORS, SRCCOPY);
    } else {
        RECT target{x, y, ClampToLong(int64_t(x) + cx), ClampToLong(int64_t(y) + cy)};
        if (RectVisible(hdc, &target)) {
            MemoryDc image(hdc), mask(hdc);
            image.Select(CreateCompatibleBitmap(hdc, w, h));
            StretchDIBits(image.Get(), 0, 0, w, h, 0, 0, w, h, Info.PixelData, dibInfo, DIB_RGB_COLORS, SRCCOPY);
            mask.Select(CreateBitmap(w, h, 1, 1, nullptr));
            RGBQUAD key = Header.biBitCount < 24 ? GetPaletteEntry(BYTE(Info.TransparentIndex)) : Info.TransparentColor;
            SetBkColor(image.Get(), RGB(key.rgbRed, key.rgbGreen, key.rgbBlue));
            // The mask is 1 where the image shows the key colour.
            BitBlt(mask.Get(), 0, 0, w, h, image.Get(), 0, 0, SRCCOPY);
            // target ^ image, & mask, ^ image: the key's pixels end as the target was, the rest as the image.
            StretchBlt(hdc, x, y, cx, cy, image.Get(), 0, 0, w, h, SRCINVERT);
            StretchBlt(hdc, x, y, cx, cy, mask.Get(), 0, 0, w, h, SRCAND);
            StretchBlt(hdc, x, y, cx, cy, image.Get(), 0, 0, w, h, SRCINVERT);
        }
    }
    RestoreDC(hdc, saved);
    return 1;
}
