// Palette and pixel access at 1, 4, 8 and 24 bits per pixel, colour helpers, nearest-colour search.
#include <algorithm>
#include <cstring>

#include "RasterImage.h"

namespace {

// Larger than any squared distance of two colours (3 x 255^2 = 195075).
constexpr long kNoDistance = 200000;

// Squared distance over blue, green and red, with alpha ignored: (10,20,30) against (13,24,30)
// gives 9 + 16 + 0 = 25.
long ColorDistance(const RGBQUAD& a, const RGBQUAD& b) {
    const long db = long(a.rgbBlue) - b.rgbBlue;
    const long dg = long(a.rgbGreen) - b.rgbGreen;
    const long dr = long(a.rgbRed) - b.rgbRed;
    return db * db + dg * dg + dr * dr;
}

// Alpha is included, so the nearest-colour cache misses for a colour that differs only in alpha.
bool SameQuad(const RGBQUAD& a, const RGBQUAD& b) {
    return a.rgbBlue == b.rgbBlue && a.rgbGreen == b.rgbGreen && a.rgbRed == b.rgbRed &&
           a.rgbReserved == b.rgbReserved;
}

}  // namespace

DWORD RasterImage::GetPaletteBytes() const { return Header.biClrUsed * sizeof(RGBQUAD); }

// The palette follows the BITMAPINFOHEADER inside Dib. It is null without a Dib or without palette
// entries, and the pixel functions below take that as the three-bytes-per-pixel case.
RGBQUAD* RasterImage::GetPalettePointer() const {
    if (!Dib || Header.biClrUsed == 0) return nullptr;
    return reinterpret_cast<RGBQUAD*>(Dib + sizeof(BITMAPINFOHEADER));
}

// No palette, or an index at or past biClrUsed, gives black with zero alpha.
RGBQUAD RasterImage::GetPaletteEntry(BYTE index) const {
    RGBQUAD* palette = GetPalettePointer();
    if (palette && index < Header.biClrUsed) return palette[index];
    return RGBQUAD{0, 0, 0, 0};
}

// The cached nearest-colour answer is dropped, since the changed entry may now be nearer or
// farther.
void RasterImage::SetPaletteEntry(BYTE index, BYTE r, BYTE g, BYTE b, BYTE alpha) {
    RGBQUAD* palette = GetPalettePointer();
    if (!palette || index >= Header.biClrUsed) return;
    palette[index] = RGBQUAD{b, g, r, alpha};
    Info.NearestCacheValid = false;
}

// A missing green takes red's values and a missing blue takes green's, so red alone gives grays;
// alpha bytes stay as they were.
void RasterImage::SetPaletteEntries(DWORD count, BYTE* red, BYTE* green, BYTE* blue) {
    RGBQUAD* palette = GetPalettePointer();
    if (!red || !palette) return;
    if (!green) green = red;
    if (!blue) blue = green;
    const DWORD n = std::min(Header.biClrUsed, count);
    for (DWORD i = 0; i < n; ++i) {
        palette[i].rgbRed = red[i];
        palette[i].rgbGreen = green[i];
        palette[i].rgbBlue = blue[i];
    }
    Info.NearestCacheValid = false;
}

void RasterImage::SetPaletteEntries(rgb_color* entries, DWORD count) {
    RGBQUAD* palette = GetPalettePointer();
    if (!entries || !palette) return;
    const DWORD n = std::min(Header.biClrUsed, count);
    for (DWORD i = 0; i < n; ++i) {
        palette[i].rgbRed = entries[i].r;
        palette[i].rgbGreen = entries[i].g;
        palette[i].rgbBlue = entries[i].b;
    }
    Info.NearestCacheValid = false;
}

// Copies whole quads, so the alpha bytes are replaced too.
void RasterImage::SetPaletteEntries(RGBQUAD* entries, DWORD count) {
    RGBQUAD* palette = GetPalettePointer();
    if (!entries || !palette) return;
    std::memcpy(palette, entries, sizeof(RGBQUAD) * std::min(Header.biClrUsed, count));
    Info.NearestCacheValid = false;
}

void RasterImage::MakeGrayPalette() {
    RGBQUAD* palette = GetPalettePointer();
    if (!palette) return;
    const DWORD n = Header.biClrUsed;
    // Integer division spaces the levels: 16 entries step by 17 (0 to 255), 4 by 85, 256 by 1; a
    // single entry gets 0.
    const DWORD step = n > 1 ? 255 / (n - 1) : 0;
    for (DWORD i = 0; i < n; ++i) {
        const BYTE level = BYTE(step * i);
        palette[i].rgbBlue = palette[i].rgbGreen = palette[i].rgbRed = level;
    }
}

// True only for the identity ramp, entry i holding level i: a 256-entry MakeGrayPalette passes,
// while a 16-entry one fails at entry 1, which holds 17.
bool RasterImage::HasGrayPalette() const {
    const RGBQUAD* palette = GetPalettePointer();
    if (!palette) return false;
    for (DWORD i = 0; i < Header.biClrUsed; ++i) {
        if (palette[i].rgbBlue != i || palette[i].rgbGreen != i || palette[i].rgbRed != i) return false;
    }
    return true;
}

// A count of 0 or above 256 resets biClrImportant to 0, which FindNearestPaletteIndex takes as no
// limit. Otherwise the count is capped at 2 for 1 bit and 16 for 4 bits, kept as given at 8 bits,
// and left unchanged at other depths.
void RasterImage::ClampImportantColors(DWORD n) {
    if (n == 0 || n > 256) {
        Header.biClrImportant = 0;
        return;
    }
    switch (Header.biBitCount) {
    case 1: Header.biClrImportant = std::min<DWORD>(n, 2); break;
    case 4: Header.biClrImportant = std::min<DWORD>(n, 16); break;
    case 8: Header.biClrImportant = n; break;
    default: break;
    }
}

// Off the bitmap this returns the transparent index when one is set, else the index at (0, 0).
BYTE RasterImage::GetPixelIndex(long x, long y) const {
    if (!Dib || Header.biClrUsed == 0) return 0;
    if (ContainsPoint(x, y)) return GetPixelIndexUnchecked(x, y);
    if (Info.TransparentIndex >= 0) return BYTE(Info.TransparentIndex);
    return GetPixelIndexUnchecked(0, 0);
}

// No bounds check. At 4 bits the high nibble is the left pixel (x = 5 reads the low nibble of byte
// 2); at 1 bit the top bit is leftmost (x = 10 reads bit 5 of byte 1).
BYTE RasterImage::GetPixelIndexUnchecked(long x, long y) const {
    const BYTE* row = RowAddress(y);
    switch (Header.biBitCount) {
    case 8: return row[x];
    case 4: {
        const BYTE b = row[x >> 1];
        return (x & 1) ? BYTE(b & 0x0F) : BYTE(b >> 4);
    }
    case 1: return BYTE((row[x >> 3] >> (7 - (x & 7))) & 1);
    default: return 0;
    }
}

void RasterImage::SetPixelIndex(long x, long y, BYTE i) {
    if (!Dib || Header.biClrUsed == 0 || !ContainsPoint(x, y)) return;
    SetPixelIndexUnchecked(x, y, i);
}

// Only the low 4 bits or the low bit of i are stored; the masks keep the other pixels that share
// the byte.
void RasterImage::SetPixelIndexUnchecked(long x, long y, BYTE i) {
    BYTE* row = RowAddress(y);
    switch (Header.biBitCount) {
    case 8: row[x] = i; break;
    case 4: {
        BYTE& b = row[x >> 1];
        b = (x & 1) ? BYTE((b & 0xF0) | (i & 0x0F)) : BYTE((b & 0x0F) | ((i & 0x0F) << 4));
        break;
    }
    case 1: {
        BYTE& b = row[x >> 3];
        const BYTE mask = BYTE(0x80 >> (x & 7));
        b = (i & 1) ? BYTE(b | mask) : BYTE(b & ~mask);
        break;
    }
    default: break;
    }
}

// Off the bitmap it returns the transparent colour (24 bits) or the palette entry at the
// transparent index. Failing that, pixel (0, 0) with its alpha, and failing that,
// TransparentColor.
RGBQUAD RasterImage::GetPixelColor(long x, long y, bool withAlpha) const {
    if (Dib && ContainsPoint(x, y)) return GetPixelColorUnchecked(x, y, withAlpha);
    if (Info.TransparentIndex >= 0) {
        if (Header.biBitCount >= 24) return Info.TransparentColor;
        return GetPaletteEntry(BYTE(Info.TransparentIndex));
    }
    if (Dib && ContainsPoint(0, 0)) return GetPixelColorUnchecked(0, 0, true);
    return Info.TransparentColor;
}

RGBQUAD RasterImage::GetPixelColorUnchecked(long x, long y, bool withAlpha) const {
    RGBQUAD c;
    // Without a palette the bytes are blue, green, red; alpha is 0 unless it is asked for and an
    // alpha channel exists.
    if (Header.biClrUsed == 0) {
        const BYTE* p = RowAddress(y) + 3 * x;
        c = RGBQUAD{p[0], p[1], p[2], 0};
    } else {
        c = GetPaletteEntry(GetPixelIndexUnchecked(x, y));
    }
    if (withAlpha && AlphaChannel) c.rgbReserved = GetAlphaUnchecked(x, y);
    return c;
}

void RasterImage::SetPixelColor(long x, long y, RGBQUAD c, bool setAlpha) {
    if (!Dib || !ContainsPoint(x, y)) return;
    SetPixelColorUnchecked(x, y, c, setAlpha);
}

void RasterImage::SetPixelColorUnchecked(long x, long y, RGBQUAD c, bool setAlpha) {
    // A palette bitmap stores the nearest entry, so reading the pixel back may give another
    // colour.
    if (Header.biClrUsed) {
        SetPixelIndexUnchecked(x, y, FindNearestPaletteIndex(c));
    } else {
        BYTE* p = RowAddress(y) + 3 * x;
        p[0] = c.rgbBlue;
        p[1] = c.rgbGreen;
        p[2] = c.rgbRed;
    }
    if (setAlpha) SetAlpha(x, y, c.rgbReserved);
}

void RasterImage::SetPixelColor(long x, long y, COLORREF c) { SetPixelColor(x, y, ColorRefToRgbQuad(c), false); }

BYTE* RasterImage::GetPixelPointerUnchecked(long x, long y) const {
    if (Header.biClrUsed) return nullptr;
    return RowAddress(y) + 3 * x;
}

RGBQUAD RasterImage::ColorRefToRgbQuad(COLORREF c) { return RGBQUAD{GetBValue(c), GetGValue(c), GetRValue(c), 0}; }

void RasterImage::SwapRedBlue(BYTE* buffer, long length) const {
    if (!buffer || Header.biClrUsed) return;
    // Width 5, length 100 and stride 16 give n = 15: five swaps.
    const long n = std::min({length, long(Info.RowStride), 3 * long(Header.biWidth)});
    // Whole triples only: a trailing part of one would be swapped with a byte past n.
    for (long k = 0; k + 2 < n; k += 3) std::swap(buffer[k], buffer[k + 2]);
}

// The search covers only the first biClrImportant entries when that is nonzero. It stops at the
// first exact match, and on ties keeps the lowest index, because the comparison is strict.
BYTE RasterImage::FindNearestPaletteIndex(RGBQUAD c) {
    const RGBQUAD* palette = GetPalettePointer();
    if (!palette) return 0;
    // A one-entry cache: a quad asked for twice running skips the search.
    if (Info.NearestCacheValid && SameQuad(Info.NearestCacheColor, c)) return Info.NearestCacheIndex;
    Info.NearestCacheColor = c;
    Info.NearestCacheValid = true;

    DWORD count = Header.biClrUsed;
    if (Header.biClrImportant) count = std::min(Header.biClrImportant, count);
    long bestDistance = kNoDistance;
    BYTE best = 0;
    for (DWORD i = 0; i < count; ++i) {
        const long d = ColorDistance(palette[i], c);
        if (d == 0) {
            best = BYTE(i);
            break;
        }
        if (d < bestDistance) {
            bestDistance = d;
            best = BYTE(i);
        }
    }
    Info.NearestCacheIndex = best;
    return best;
}
