// Colour of an image at a position that need not fall on a pixel: point sampling through
// the interpolation kernels, area averaging, and the rules for positions outside the image.
// Every pixel read goes through GetPixelColorMapped unless a fast path has checked its whole
// window lies inside a 24-bit bitmap first.
#include <cmath>

#include "RasterImage.h"

namespace {

// Float to integer toward zero. Values beyond what a pixel position can be are held at a
// bound first, so the conversion itself is always defined.
long Truncate(float v) {
    // A bound of 2^30 keeps the result within a 32-bit long.
    constexpr float kLimit = 1073741824.0f; // 2^30
    // Not-a-number maps to 0.
    if (std::isnan(v)) return 0;
    if (v > kLimit) v = kLimit;
    if (v < -kLimit) v = -kLimit;
    return long(v);
}

// Truncation, minus one for negative values: the floor except at negative whole numbers.
long CellIndex(float v) {
    long i = Truncate(v);
    // 1.7 gives 1 and -0.5 gives -1, the floor; -2.0 gives -3.
    return v < 0 ? i - 1 : i;
}

// A colour sum into its byte: above 255 gives 255, below 0 (or not a number) gives 0.
BYTE ClampToByte(float v) {
    // The negated test sends not-a-number to 0 as well.
    if (!(v >= 0)) return 0;
    if (v > 255) return 255;
    return BYTE(v);
}

// White with alpha 0: the outside colour when the caller passes none.
constexpr RGBQUAD kDefaultOutside = {255, 255, 255, 0};

enum class Family { Bilinear, FourTap, TwelveTap };

// Lanczos uses a 12-pixel window and any method from SAMPLE_BSPLINE to SAMPLE_POWER a 4-pixel one;
// every other method is bilinear.
Family FamilyOf(BYTE method) {
    if (method == SAMPLE_LANCZOS) return Family::TwelveTap;
    if (method >= SAMPLE_BSPLINE && method <= SAMPLE_POWER) return Family::FourTap;
    return Family::Bilinear;
}

float FourTapKernel(BYTE method, float x) {
    switch (method) {
    case SAMPLE_BSPLINE: return RasterImage::BSplineKernel(x);
    case SAMPLE_CUBIC: return RasterImage::CubicKernel(x);
    case SAMPLE_GENERALIZED_CUBIC: return RasterImage::GeneralizedCubicKernel(x, -0.5f);
    case SAMPLE_BOX: return RasterImage::BoxKernel(x);
    case SAMPLE_HERMITE: return RasterImage::HermiteKernel(x);
    case SAMPLE_HAMMING: return RasterImage::HammingKernel(x);
    case SAMPLE_SINC: return RasterImage::SincKernel(x);
    case SAMPLE_BLACKMAN: return RasterImage::BlackmanKernel(x);
    case SAMPLE_BESSEL: return RasterImage::BesselKernel(x);
    case SAMPLE_GAUSSIAN: return RasterImage::GaussianKernel(x);
    case SAMPLE_QUADRATIC: return RasterImage::QuadraticKernel(x);
    case SAMPLE_MITCHELL: return RasterImage::MitchellKernel(x);
    case SAMPLE_CATMULL_ROM: return RasterImage::CatmullRomKernel(x);
    case SAMPLE_HANNING: return RasterImage::HanningKernel(x);
    // SAMPLE_POWER, and any value in the four-tap range not listed above, uses the power kernel
    // with exponent 2.
    default: return RasterImage::PowerKernel(x, 2.0f);
    }
}

struct Sums {
    float red = 0, green = 0, blue = 0, alpha = 0;
};

// Alpha is 0 when the image has no alpha channel.
RGBQUAD ClampedResult(const Sums& s, bool hasAlpha) {
    return RGBQUAD{ClampToByte(s.blue), ClampToByte(s.green), ClampToByte(s.red), hasAlpha ? ClampToByte(s.alpha) : BYTE(0)};
}

} // namespace

FloatRect FloatRect::Intersect(const FloatRect& other) const {
    float left = std::fmax(BottomLeft.x, other.BottomLeft.x);
    float bottom = std::fmax(BottomLeft.y, other.BottomLeft.y);
    float right = std::fmin(TopRight.x, other.TopRight.x);
    float top = std::fmin(TopRight.y, other.TopRight.y);
    // Touching rectangles give a zero-size rectangle rather than an empty one: [0, 1] and [1, 2]
    // meet at left = right = 1.
    if (left > right || bottom > top) return FloatRect();
    return FloatRect(left, bottom, right, top);
}

void RasterImage::MapOutsideCoordinates(long& x, long& y, BYTE method) const {
    // Points already inside are left as they are, as are all points of an image with no pixels.
    // Methods other than wrap, clamp and mirror change nothing.
    if (ContainsPoint(x, y)) return;
    long w = Header.biWidth, h = Header.biHeight;
    if (w <= 0 || h <= 0) return; // nothing to map onto
    switch (method) {
    case OUTSIDE_WRAP:
        // % keeps the sign of x, so width 10 and x = -1 give -1, then 9.
        x %= w;
        y %= h;
        if (x < 0) x += w;
        if (y < 0) y += h;
        break;
    case OUTSIDE_CLAMP:
        if (x <= 0) x = 0;
        if (x >= w - 1) x = w - 1;
        if (y <= 0) y = 0;
        if (y >= h - 1) y = h - 1;
        break;
    // With width 10, x = -3 becomes 3, x = 10 becomes 9 and x = 12 becomes 7.
    case OUTSIDE_MIRROR:
        // Pixel 0 is not repeated on the left, the last pixel is on the right.
        if (x < 0) x = (-x) % w;
        else if (x >= w) x = w - ((x % w) + 1);
        if (y < 0) y = (-y) % h;
        else if (y >= h) y = h - ((y % h) + 1);
        break;
    default: break;
    }
}

void RasterImage::MapOutsideCoordinates(float& x, float& y, BYTE method) const {
    float w = float(Header.biWidth), h = float(Header.biHeight);
    // The same rules as the integer version, over the half-open range [0, w): clamping stops at w
    // - 1, and mirroring at width 10 sends 10.5 to 8.5.
    if (x >= 0 && x < w && y >= 0 && y < h) return;
    if (!(w > 0 && h > 0)) return;
    switch (method) {
    case OUTSIDE_WRAP:
        x = float(std::fmod(double(x), double(w)));
        if (x < 0) x += w;
        y = float(std::fmod(double(y), double(h)));
        if (y < 0) y += h;
        break;
    case OUTSIDE_CLAMP:
        if (x <= 0) x = 0;
        if (x >= w - 1) x = w - 1;
        if (y <= 0) y = 0;
        if (y >= h - 1) y = h - 1;
        break;
    case OUTSIDE_MIRROR:
        if (x < 0) x = float(std::fmod(-double(x), double(w)));
        else if (x >= w) x = float(w - (std::fmod(double(x), double(w)) + 1));
        if (y < 0) y = float(std::fmod(-double(y), double(h)));
        else if (y >= h) y = float(h - (std::fmod(double(y), double(h)) + 1));
        break;
    default: break;
    }
}

// Inside the image, the pixel's colour comes with its alpha.
RGBQUAD RasterImage::GetPixelColorMapped(long x, long y, BYTE method, RGBQUAD* outsideColor) const {
    if (Dib && ContainsPoint(x, y)) return GetPixelColorUnchecked(x, y, true);
    RGBQUAD c = outsideColor ? *outsideColor : kDefaultOutside;
    if (!Dib) return c;
    switch (method) {
    // Background gives the transparent colour or palette entry when one is set, else the outside
    // colour.
    case OUTSIDE_BACKGROUND:
        if (Info.TransparentIndex < 0) return c;
        return Header.biBitCount < 24 ? GetPaletteEntry(BYTE(Info.TransparentIndex)) : Info.TransparentColor;
    // With an alpha channel this is the outside colour with alpha 0; otherwise the transparent
    // colour if set, else the outside colour.
    case OUTSIDE_TRANSPARENT:
        if (HasAlpha()) {
            c.rgbReserved = 0;
            return c;
        }
        return GetTransparentIndex() >= 0 ? GetTransparentColor() : c;
    case OUTSIDE_WRAP:
    case OUTSIDE_CLAMP:
    case OUTSIDE_MIRROR:
        // Wrap, clamp and mirror land inside a nonempty image, so the unchecked read follows.
        MapOutsideCoordinates(x, y, method);
        return GetPixelColorUnchecked(x, y, true);
    default: return c;
    }
}

// Adds each channel times the weight to the running sums; the caller divides or clamps.
void RasterImage::AccumulateWeightedColor(const RGBQUAD* c, float weight, float* red, float* green, float* blue,
                                          float* alpha) {
    *red += c->rgbRed * weight;
    *green += c->rgbGreen * weight;
    *blue += c->rgbBlue * weight;
    *alpha += c->rgbReserved * weight;
}

RGBQUAD RasterImage::SampleColor(float x, float y, BYTE method, BYTE outside, RGBQUAD* outsideColor) const {
    // Nearest rounds by adding 0.5 and then truncating toward zero, so -0.7 becomes 0 and 2.5
    // becomes 3.
    if (method == SAMPLE_NEAREST) return GetPixelColorMapped(Truncate(x + 0.5f), Truncate(y + 0.5f), outside, outsideColor);

    Family family = FamilyOf(method);
    // Bilinear covers xi to xi + 1, four-tap xi - 1 to xi + 2, and twelve-tap xi - 5 to xi + 6.
    long before = family == Family::TwelveTap ? 5 : family == Family::FourTap ? 1 : 0; // window: xi - before ..
    long after = family == Family::TwelveTap ? 6 : family == Family::FourTap ? 2 : 1;  // .. xi + after
    long width = Header.biWidth, height = Header.biHeight;
    long xi = CellIndex(x), yi = CellIndex(y);

    // When the whole window is off the image, the colour, background and transparent modes answer
    // at once through a negative point. The other modes move the position into the image first, so
    // wrapping at width 10 takes x = 25.3 to 5.3.
    if (xi + after < 0 || xi - before >= width || yi + after < 0 || yi - before >= height) {
        if (outside == OUTSIDE_COLOR || outside == OUTSIDE_BACKGROUND || outside == OUTSIDE_TRANSPARENT)
            return GetPixelColorMapped(-999, -999, outside, outsideColor);
        MapOutsideCoordinates(x, y, outside);
        xi = CellIndex(x);
        yi = CellIndex(y);
    }
    // The fast paths read pixel rows directly; they need a 24-bit bitmap around the window.
    bool direct = Dib && Header.biClrUsed == 0 && Header.biBitCount == 24 && xi - before >= 0 && xi + after < width &&
                  yi - before >= 0 && yi + after < height;
    bool hasAlpha = HasAlpha();

    if (family == Family::Bilinear) {
        if (direct) {
            // Fixed point: the fractions, scaled to 0..255, give four weights that add to 256. fx
            // = 128 and fy = 64 give w11 = 32, w10 = 96, w01 = 32 and w00 = 96.
            uint16_t fx = uint16_t(Truncate((x - float(xi)) * 256));
            uint16_t fy = uint16_t(Truncate((y - float(yi)) * 256));
            uint16_t w11 = uint16_t((fx * fy) >> 8);
            uint16_t w10 = uint16_t(fx - w11), w01 = uint16_t(fy - w11), w00 = uint16_t(256 - fx - w01);
            const BYTE* p = Info.PixelData + yi * Info.RowStride + 3 * xi;
            // q is row yi + 1, the second row of the 2 x 2 window.
            const BYTE* q = p + Info.RowStride;
            BYTE out[4] = {0, 0, 0, 0};
            for (int k = 0; k < 3; ++k)
                out[k] = BYTE(uint16_t(w00 * p[k] + w10 * p[3 + k] + w01 * q[k] + w11 * q[3 + k]) >> 8);
            if (hasAlpha) {
                const BYTE* a = GetAlphaPointer(xi, yi);
                // a[width] and a[width + 1] are taken as row yi + 1, alpha rows being width bytes
                // apart.
                out[3] = BYTE(uint16_t(w00 * a[0] + w10 * a[1] + w01 * a[width] + w11 * a[width + 1]) >> 8);
            }
            return RGBQUAD{out[0], out[1], out[2], out[3]};
        }
        float dx = x - float(xi), dy = y - float(yi);
        // The same split in float; the four weights add to 1.
        float w11 = dx * dy, w10 = dx - w11, w01 = dy - w11, w00 = 1 - dx - w01;
        RGBQUAD c00 = GetPixelColorMapped(xi, yi, outside, outsideColor);
        RGBQUAD c10 = GetPixelColorMapped(xi + 1, yi, outside, outsideColor);
        RGBQUAD c01 = GetPixelColorMapped(xi, yi + 1, outside, outsideColor);
        RGBQUAD c11 = GetPixelColorMapped(xi + 1, yi + 1, outside, outsideColor);
        auto mix = [&](BYTE RGBQUAD::*channel) {
            return BYTE(Truncate(c00.*channel * w00 + c10.*channel * w10 + c01.*channel * w01 + c11.*channel * w11));
        };
        return RGBQUAD{mix(&RGBQUAD::rgbBlue), mix(&RGBQUAD::rgbGreen), mix(&RGBQUAD::rgbRed),
                       hasAlpha ? mix(&RGBQUAD::rgbReserved) : BYTE(0)};
    }

    // Kernel families: weights once per axis, then a weighted sum over the window.
    const int taps = int(before + after + 1);
    // Twelve is the largest window. A four-tap sample at x = 3.25 has xi = 3 and taps at 2 to 5,
    // giving kernel arguments -1.25, -0.25, 0.75 and 1.75.
    float wx[12], wy[12];
    for (int k = 0; k < taps; ++k) {
        if (family == Family::TwelveTap) {
            wx[k] = LanczosKernel(float(xi - before + k) - x, 6.0f);
            wy[k] = LanczosKernel(float(yi - before + k) - y, 6.0f);
        } else {
            wx[k] = FourTapKernel(method, float(xi - before + k) - x);
            wy[k] = FourTapKernel(method, float(yi - before + k) - y);
        }
    }
    Sums s;
    // Each pixel weighs its row weight times its column weight. The weights are used as the kernel
    // gives them, not divided by their total, and ClampedResult holds the sums within bytes.
    for (int row = 0; row < taps; ++row) {
        long j = yi - before + row;
        float v = wy[row];
        if (direct) {
            // Pixels of a row lie 3 bytes apart and alpha bytes 1 apart, both counted from the
            // window's left column.
            const BYTE* p = GetPixelPointerUnchecked(xi - before, j);
            const BYTE* a = hasAlpha ? GetAlphaPointer(xi - before, j) : nullptr;
            for (int k = 0; k < taps; ++k, p += 3) {
                float w = v * wx[k];
                s.blue += p[0] * w;
                s.green += p[1] * w;
                s.red += p[2] * w;
                if (a) s.alpha += a[k] * w;
            }
        } else {
            for (int k = 0; k < taps; ++k) {
                RGBQUAD c = GetPixelColorMapped(xi - before + k, j, outside, outsideColor);
                AccumulateWeightedColor(&c, v * wx[k], &s.red, &s.green, &s.blue, &s.alpha);
            }
        }
    }
    return ClampedResult(s, hasAlpha);
}

RGBQUAD RasterImage::SampleAreaColor(float x, float y, float width, float height, BYTE method, BYTE outside,
                                     RGBQUAD* outsideColor) const {
    // Areas no larger than a pixel each way are a point sample.
    if (width <= 1 && height <= 1) return SampleColor(x, y, method, outside, outsideColor);

    FloatRect area(x - width * 0.5f, y - height * 0.5f, x + width * 0.5f, y + height * 0.5f);
    // The pixels whose squares hold the corners. Rounding down rather than toward zero keeps
    // this true left of and below the image too, where drawing samples its first column and
    // bottom row: toward zero would drop part of the area and darken those edges.
    long xmin = Truncate(std::floor(area.BottomLeft.x + 0.5f)), ymin = Truncate(std::floor(area.BottomLeft.y + 0.5f));
    // Pixel i's square spans i - 0.5 to i + 0.5, so floor(v + 0.5) finds the pixel holding v: an
    // area from 2.3 to 5.7 gives 2 and 6.
    long xmax = Truncate(std::floor(area.TopRight.x + 0.5f)), ymax = Truncate(std::floor(area.TopRight.y + 0.5f));
    auto square = [](long i, long j) { return FloatRect(i - 0.5f, j - 0.5f, i + 0.5f, j + 0.5f); };
    Sums s;
    // With the whole area on a 24-bit bitmap, pixels are read straight from their rows.
    const bool inside = Dib && Header.biClrUsed == 0 && Header.biBitCount == 24 && xmin >= 0 && ymin >= 0 &&
                        xmax < long(Header.biWidth) && ymax < long(Header.biHeight);
    // Adds the weighted colour of pixel (i, j) to the sums, reading it straight from its row when
    // the whole area lies inside the 24-bit bitmap.
    auto add = [&](long i, long j, float weight) {
        RGBQUAD c;
        if (inside) {
            const BYTE* p = Info.PixelData + size_t(j) * Info.RowStride + 3 * size_t(i);
            c = RGBQUAD{p[0], p[1], p[2], AlphaChannel ? GetAlphaUnchecked(i, j) : BYTE(0)};
        } else {
            c = GetPixelColorMapped(i, j, outside, outsideColor);
        }
        AccumulateWeightedColor(&c, weight, &s.red, &s.green, &s.blue, &s.alpha);
    };

    if (width > 1 && height > 1) {
        // Partial pixels along the border weigh the part of their square inside the area.
        FloatRect a = area.Intersect(square(xmin, ymin)), b = area.Intersect(square(xmax, ymax));
        // From 2.3 to 5.7, columns 2 and 6 weigh 0.2 each and columns 3 to 5 weigh 1, 3.4 in all,
        // the area's width. Corners weigh their width part times their height part.
        float w1 = a.Width(), h1 = a.Height(), w2 = b.Width(), h2 = b.Height();
        add(xmin, ymin, w1 * h1);
        add(xmax, ymin, w2 * h1);
        add(xmin, ymax, w1 * h2);
        add(xmax, ymax, w2 * h2);
        for (long i = xmin + 1; i < xmax; ++i) {
            add(i, ymin, h1);
            add(i, ymax, h2);
        }
        for (long j = ymin + 1; j < ymax; ++j) {
            add(xmin, j, w1);
            add(xmax, j, w2);
        }
        // For the direct read, only the interior must lie on the bitmap: columns xmin + 1 to xmax
        // - 1 and the same rows.
        bool direct = Dib && Header.biClrUsed == 0 && Header.biBitCount == 24 && xmin + 1 >= 0 && ymin + 1 >= 0 &&
                      xmax - 1 < long(Header.biWidth) && ymax - 1 < long(Header.biHeight);
        const bool hasAlpha = HasAlpha();
        for (long j = ymin + 1; j < ymax; ++j) {
            // Without an interior column, no row pointer is taken.
            if (direct && xmin + 1 < xmax) {
                const BYTE* p = GetPixelPointerUnchecked(xmin + 1, j);
                const BYTE* a = hasAlpha ? GetAlphaPointer(xmin + 1, j) : nullptr;
                for (long i = xmin + 1; i < xmax; ++i, p += 3) {
                    s.blue += p[0];
                    s.green += p[1];
                    s.red += p[2];
                    // Interior pixels weigh 1, so their bytes add up unweighted.
                    if (a) s.alpha += *a++;
                }
            } else {
                for (long i = xmin + 1; i < xmax; ++i) add(i, j, 1.0f);
            }
        }
    } else {
        // A thin area: each pixel it crosses is point-sampled at the centre of the part crossed.
        for (long j = ymin; j <= ymax; ++j) {
            for (long i = xmin; i <= xmax; ++i) {
                FloatRect part = area.Intersect(square(i, j));
                float weight = part.Area();
                // A square the area only touches has zero weight and is skipped.
                if (weight == 0) continue;
                FloatPoint centre = part.Center();
                // The part's centre goes through SampleColor with the same method and outside
                // rule.
                RGBQUAD c = SampleColor(centre.x, centre.y, method, outside, outsideColor);
                AccumulateWeightedColor(&c, weight, &s.red, &s.green, &s.blue, &s.alpha);
            }
        }
    }

    // Dividing by the area's size turns the weighted sums into an average.
    float total = area.Area();
    s.red /= total;
    s.green /= total;
    s.blue /= total;
    s.alpha /= total;
    return ClampedResult(s, HasAlpha());
}
