// Bitmap records: DIBs turned into Cairo images, patterns and pattern fills.
#include <algorithm>
#include <cstdlib>

#include "gdimeta_player.h"

namespace gdimeta {

SurfacePtr DibSurface(const Bytes& info, const Bytes& bits) {
    const uint32_t headerSize = info.U32(0);
    const int32_t width = info.S32(4), rawHeight = info.S32(8);
    const int bpp = info.U16(14);
    const uint32_t compression = info.U32(16), used = info.U32(32);
    if (headerSize < 40 || !info.Has(0, headerSize) || compression != BI_RGB) return nullptr;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return nullptr;
    if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN) return nullptr;
    const int32_t height = std::abs(rawHeight);
    if (width > kMaxDibSide || height > kMaxDibSide || int64_t(width) * height > kMaxDibPixels) return nullptr;
    const int64_t stride = ((int64_t(width) * bpp + 31) / 32) * 4;
    if (!bits.Has(0, size_t(stride * height))) return nullptr;
    const uint32_t colours = bpp <= 8 ? (used && used < (1u << bpp) ? used : 1u << bpp) : 0;
    const Bytes table = info.Sub(headerSize, size_t(colours) * 4);
    if (colours && !table.p) return nullptr;

    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_surface_flush(surface.get());
    BYTE* out = cairo_image_surface_get_data(surface.get());
    const int outStride = cairo_image_surface_get_stride(surface.get());
    for (int32_t y = 0; y < height; ++y) {
        const int32_t srcRow = rawHeight > 0 ? height - 1 - y : y;
        const BYTE* row = bits.p + size_t(srcRow) * size_t(stride);
        uint32_t* dst = reinterpret_cast<uint32_t*>(out + size_t(y) * size_t(outStride));
        for (int32_t x = 0; x < width; ++x) {
            uint32_t pixel;
            if (bpp <= 8) {
                uint32_t index;
                if (bpp == 8)
                    index = row[x];
                else if (bpp == 4)
                    index = (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
                else
                    index = (row[x >> 3] >> (7 - (x & 7))) & 1;
                pixel = index < colours ? table.U32(index * 4) & 0xFFFFFF : 0;
            } else if (bpp == 16) {
                const uint32_t v = uint32_t(row[2 * x] | row[2 * x + 1] << 8);
                const uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
                pixel = (r << 3 | r >> 2) << 16 | (g << 3 | g >> 2) << 8 | (b << 3 | b >> 2);
            } else {
                const BYTE* p = row + size_t(x) * (bpp / 8);
                pixel = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
            }
            dst[x] = pixel;
        }
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

SurfacePtr HatchTile(int hatch, COLORREF color, COLORREF background, bool opaque) {
    SurfacePtr tile(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8));
    if (cairo_surface_status(tile.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_surface_flush(tile.get());
    BYTE* data = cairo_image_surface_get_data(tile.get());
    const int stride = cairo_image_surface_get_stride(tile.get());
    auto argb = [](COLORREF c) { return 0xFF000000u | GetRValue(c) << 16 | GetGValue(c) << 8 | GetBValue(c); };
    for (int y = 0; y < 8; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(data + y * stride);
        for (int x = 0; x < 8; ++x) {
            bool on;
            switch (hatch) {
                case 0: on = y == 4; break;                 // horizontal
                case 1: on = x == 4; break;                 // vertical
                case 2: on = x == y; break;                 // forward diagonal
                case 3: on = x == 7 - y; break;             // backward diagonal
                case 4: on = x == 4 || y == 4; break;       // cross
                default: on = x == y || x == 7 - y; break;  // diagonal cross
            }
            row[x] = on ? argb(color) : opaque ? argb(background) : 0;
        }
    }
    cairo_surface_mark_dirty(tile.get());
    return tile;
}

// Source coordinates count from the DIB's bottom-left corner, as the platform's do.
void Player::DrawDib(const Bytes& info, const Bytes& bits, double xd, double yd, double wd, double hd, double xs,
                     double ys, double ws, double hs) {
    if (inPath_ || wd == 0 || hd == 0 || ws == 0 || hs == 0 || st_.rop2 == R2_NOP) return;
    SurfacePtr image = DibSurface(info, bits);
    cairo_matrix_t m;
    if (!image || !Transform(m)) return;
    const double height = cairo_image_surface_get_height(image.get());
    cairo_save(cr_);
    BeginDraw(0);
    cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    cairo_transform(cr_, &m);
    cairo_rectangle(cr_, xd, yd, wd, hd);
    cairo_clip(cr_);
    cairo_translate(cr_, xd, yd);
    cairo_scale(cr_, wd / ws, hd / hs);
    cairo_set_source_surface(cr_, image.get(), -xs, -(height - ys - hs));
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
    cairo_paint(cr_);
    cairo_restore(cr_);
    cairo_restore(cr_);
}

void Player::PatternFill(uint32_t rop, double x, double y, double w, double h) {
    Path p;
    RectPath(p, x, y, x + w, y + h);
    if (inPath_ || p.empty()) return;
    const State keep = st_;
    st_.rop2 = rop == BLACKNESS   ? R2_BLACK
               : rop == WHITENESS ? R2_WHITE
               : rop == DSTINVERT ? R2_NOT
               : rop == PATINVERT ? R2_XORPEN
                                  : R2_COPYPEN;
    if (rop == BLACKNESS || rop == WHITENESS || rop == DSTINVERT) st_.brush.style = BS_SOLID;
    FillPath(p);
    st_ = keep;
}

}  // namespace gdimeta
