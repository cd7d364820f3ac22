// Bitmap records: DIBs turned into Cairo images, patterns and pattern fills.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "gdimeta_player.h"

namespace gdimeta {

namespace {

// Where a 16- or 32-bit DIB keeps its channels: masks, and the shift that brings each to 8 bits.
struct Channels {
    // Masks apply to the raw pixel value. A zero mask means the channel is absent and reads as 0.
    uint32_t mask[3] = {0, 0, 0};  // red, green, blue
    int shift[3] = {0, 0, 0};

    // A zero mask keeps shift 0, so __builtin_ctz, which is undefined for 0, is never called with
    // it.
    void Set(int i, uint32_t m) {
        mask[i] = m;
        shift[i] = m ? __builtin_ctz(m) : 0;
    }
    // The field is rescaled to 0..255. For example, green 0x03E0 has shift 5 and full 31, so a
    // field of 16 gives 16 * 255 / 31 = 131. The 64-bit arithmetic keeps c * 255 from overflowing
    // for wide masks.
    uint32_t Channel(int i, uint32_t v) const {
        if (!mask[i]) return 0;
        const uint64_t c = (v & mask[i]) >> shift[i], full = mask[i] >> shift[i];
        return uint32_t(c * 255 / full);  // a full channel is 255 whatever its width
    }
    // The result is packed as 0x00RRGGBB, the layout that Cairo's RGB24 and ARGB32 formats use.
    uint32_t Pixel(uint32_t v) const { return Channel(0, v) << 16 | Channel(1, v) << 8 | Channel(2, v); }
};

// BI_RGB implies 5-5-5 masks for 16 bits and 8-8-8 for 24 and 32 bits. BI_BITFIELDS is accepted
// only for 16 and 32 bits. Its masks are read from offset 40, where both the larger headers and
// the three entries after a 40-byte header keep them.
bool DibChannels(const Bytes& info, int bpp, uint32_t compression, Channels& ch) {
    if (compression == BI_RGB) {
        if (bpp == 16)
            ch.Set(0, 0x7C00), ch.Set(1, 0x03E0), ch.Set(2, 0x001F);
        else
            ch.Set(0, 0xFF0000), ch.Set(1, 0xFF00), ch.Set(2, 0xFF);
        return true;
    }
    // Bit fields: in the larger headers, or in three entries after a 40-byte one.
    const size_t at = 40;
    if (compression != BI_BITFIELDS || (bpp != 16 && bpp != 32) || !info.Has(at, 12)) return false;
    for (int i = 0; i < 3; ++i) ch.Set(i, info.U32(at + 4 * size_t(i)));
    return true;
}

}  // namespace

// The header is validated, then every pixel is converted into a new Cairo image whose rows run
// top-down. A nonzero rows value smaller than the DIB's height keeps only that many rows.
SurfacePtr DibSurface(const Bytes& info, const Bytes& bits, bool alpha, uint32_t rows) {
    const uint32_t headerSize = info.U32(0);
    const int32_t width = info.S32(4), rawHeight = info.S32(8);
    const int bpp = info.U16(14);
    const uint32_t compression = info.U32(16), used = info.U32(32);
    if (headerSize < 40 || !info.Has(0, headerSize)) return nullptr;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return nullptr;
    Channels channels;
    // Palette formats must be BI_RGB, so run-length compression is rejected.
    if (bpp >= 16 ? !DibChannels(info, bpp, compression, channels) : compression != BI_RGB) return nullptr;
    // INT32_MIN is refused because std::abs of it overflows.
    if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN) return nullptr;
    int32_t height = std::abs(rawHeight);
    if (rows != 0 && rows < uint32_t(height)) height = int32_t(rows);
    if (width > kMaxDibSide || height > kMaxDibSide || int64_t(width) * height > kMaxDibPixels) return nullptr;
    // Each source row is padded to a multiple of 4 bytes. For example, width 3 at 24 bits gives
    // (72 + 31) / 32 * 4 = 12 bytes.
    const int64_t stride = ((int64_t(width) * bpp + 31) / 32) * 4;
    if (!bits.Has(0, size_t(stride * height))) return nullptr;
    // biClrUsed counts only when it is nonzero and below 2^bpp. At 8 bits, a used value of 16
    // gives 16 entries, while 0 or 300 gives 256.
    const uint32_t colours = bpp <= 8 ? (used && used < (1u << bpp) ? used : 1u << bpp) : 0;
    // Bit-field masks after a 40-byte header come before the colour table.
    const size_t tableAt = headerSize + (compression == BI_BITFIELDS && headerSize == 40 ? 12 : 0);
    const Bytes table = info.Sub(tableAt, size_t(colours) * 4);
    // A colour table that does not fit inside info refuses the whole DIB.
    if (colours && !table.p) return nullptr;
    const bool keepAlpha = alpha && bpp == 32;

    SurfacePtr surface(cairo_image_surface_create(keepAlpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    // Cairo requires a flush before its data is written directly and mark_dirty afterwards.
    cairo_surface_flush(surface.get());
    BYTE* out = cairo_image_surface_get_data(surface.get());
    const int outStride = cairo_image_surface_get_stride(surface.get());
    for (int32_t y = 0; y < height; ++y) {
        // A positive height means bottom-up storage, so output row 0 comes from the last stored
        // row.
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
                // An index beyond the table gives black, and the top byte of each table entry is
                // dropped.
                pixel = index < colours ? table.U32(index * 4) & 0xFFFFFF : 0;
            } else if (bpp == 16) {
                pixel = channels.Pixel(uint32_t(row[2 * x] | row[2 * x + 1] << 8));
            } else if (bpp == 24) {
                const BYTE* p = row + size_t(x) * 3;
                pixel = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
            } else {
                const BYTE* p = row + size_t(x) * 4;
                // The four bytes are assembled little-endian and then passed through the masks.
                // The fourth byte therefore reaches the colour only if a mask covers it.
                const uint32_t v = uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
                pixel = channels.Pixel(v);
                if (keepAlpha) {
                    // Premultiplied, as the platform's alpha blending takes it; no colour above its alpha.
                    const uint32_t a = p[3];
                    // Each channel is clamped to the alpha so the result is valid premultiplied
                    // data. For example, a = 0x80 with red 0xFF stores red 0x80.
                    const uint32_t r = std::min(a, pixel >> 16 & 0xFF), g = std::min(a, pixel >> 8 & 0xFF);
                    pixel = a << 24 | r << 16 | g << 8 | std::min(a, pixel & 0xFF);
                }
            }
            dst[x] = pixel;
        }
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

// A DIB that fails to decode gives a BS_NULL brush instead of a failure.
Object PatternBrush(const DibRef& dib, int style) {
    Object o;
    o.kind = ObjectKind::Brush;
    o.brush.style = BS_NULL;
    SurfacePtr image = dib.info.p ? DibSurface(dib.info, dib.bits) : SurfacePtr{};
    if (image) {
        o.brush.style = style;
        // Ownership of the image moves into the shared pattern, which destroys it with
        // cairo_surface_destroy.
        o.brush.pattern.reset(image.release(), cairo_surface_destroy);
    }
    return o;
}

// The bits start after the header, any bit-field masks and the colour table. For example, a
// 40-byte header at 8 bits with biClrUsed 0 puts them at 40 + 256 * 4 = 1064. Has(bitsAt, 0)
// refuses an offset past the end.
DibRef PackedDib(const Bytes& dib) {
    const uint32_t header = dib.U32(0), used = dib.U32(32), compression = dib.U32(16);
    const int bpp = dib.U16(14);
    const size_t colours = bpp <= 8 ? (used && used < (1u << bpp) ? used : size_t(1) << bpp) : 0;
    const size_t masks = compression == BI_BITFIELDS && header == 40 ? 12 : 0;
    const size_t bitsAt = size_t(header) + masks + colours * 4;
    if (header < 40 || !dib.Has(bitsAt, 0)) return DibRef{};
    return DibRef{dib.Sub(0, bitsAt), dib.Sub(bitsAt, dib.n - bitsAt)};
}

// The result is an 8 x 8 tile in which hatch codes 0 to 4 draw lines through row or column 4. Any
// other code draws the diagonal cross. Without opaque, the gaps are fully transparent.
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

// The device-to-image matrix of a DIB drawn from its source rectangle (xs, ys, ws, hs) onto
// the logical rectangle (xd, yd, wd, hd). The DIB calls (StretchDIBits, SetDIBitsToDevice)
// count source rows from the DIB's bottom; blits from a device context count from its top.
bool Player::ImageMatrix(cairo_surface_t* image, const Blit& b, cairo_matrix_t& out) const {
    const double xd = b.xd, yd = b.yd, wd = b.wd, hd = b.hd, xs = b.xs, ws = b.ws, hs = b.hs;
    cairo_matrix_t m;
    // The inverted logical-to-device transform maps device points to logical ones, and toImage
    // then maps logical points into the image. The product is Cairo's pattern matrix. Zero sizes
    // or a singular transform draw nothing.
    if (wd == 0 || hd == 0 || ws == 0 || hs == 0 || !Transform(m) || cairo_matrix_invert(&m) != CAIRO_STATUS_SUCCESS)
        return false;
    const double height = cairo_image_surface_get_height(image);
    const double sx = ws / wd, sy = hs / hd;
    cairo_matrix_t toImage;
    // For DIB calls the source rectangle is counted from the bottom. For example, image height 100
    // with ys 0 and hs 10 gives a top of 90, which is the last ten rows.
    const double top = b.fromBottom ? height - b.ys - hs : b.ys;
    // The scale is source over destination, so xd maps to xs. For example, ws 10 over wd 20
    // samples every other source column.
    cairo_matrix_init(&toImage, sx, 0, 0, sy, xs - xd * sx, top - yd * sy);
    cairo_matrix_multiply(&out, &m, &toImage);
    return Finite(out);
}

// A DIB through a ternary raster operation with the current brush as its pattern.
void Player::DrawDib(const DibRef& dib, const Blit& b, uint32_t rop) {
    const int code = KnownRop(rop);
    // Nothing is drawn while a path is being recorded or when the operation is unknown. A code
    // that UsesSource rejects goes to PatternFill without decoding the DIB.
    if (inPath_ || code < 0) return;
    if (!UsesSource(uint8_t(code))) {
        PatternFill(rop, b.xd, b.yd, b.wd, b.hd);
        return;
    }
    SurfacePtr image = DibSurface(dib.info, dib.bits);
    if (image) DrawImage(image.get(), b, uint8_t(code));
}

void Player::DrawImage(cairo_surface_t* image, const Blit& b, uint8_t rop3) {
    cairo_matrix_t matrix;
    if (!ImageMatrix(image, b, matrix)) return;
    PatternPtr source(cairo_pattern_create_for_surface(image));
    cairo_pattern_set_matrix(source.get(), &matrix);
    // Nearest sampling matches the header's rule that every stretching mode samples the nearest
    // pixel.
    cairo_pattern_set_filter(source.get(), CAIRO_FILTER_NEAREST);
    Path p;
    RectPath(p, b.xd, b.yd, b.xd + b.wd, b.yd + b.hd);
    PatternPtr holder;
    // holder keeps the brush's pattern alive until Render returns. A null brush passes an empty
    // Ink.
    const Ink ink = st_.brush.style == BS_NULL ? Ink{} : BrushInk(st_.brush, holder);
    Render(p, false, ink, source.get(), rop3);
}

void Player::PatternFill(uint32_t rop, double x, double y, double w, double h) {
    const int code = KnownRop(rop);
    if (inPath_ || code < 0 || UsesSource(uint8_t(code))) return;
    // An operation that needs the brush pattern draws nothing when the brush is null.
    if (st_.brush.style == BS_NULL && UsesPattern(uint8_t(code))) return;
    Path p;
    RectPath(p, x, y, x + w, y + h);
    PatternPtr holder;
    Render(p, false, BrushInk(st_.brush, holder), nullptr, uint8_t(code));
}

void Player::SetPixel(double x, double y, COLORREF color) {
    double dx, dy;
    if (inPath_ || !Device(x, y, dx, dy)) return;
    // The pixel covered is the device pixel containing the point. For example, (3.7, 2.2) fills
    // the unit square from (3, 2) to (4, 3).
    dx = std::floor(dx), dy = std::floor(dy);
    Path p{Segment{Segment::Move, {dx, 0, 0}, {dy, 0, 0}}, Segment{Segment::Line, {dx + 1, 0, 0}, {dy, 0, 0}},
           Segment{Segment::Line, {dx + 1, 0, 0}, {dy + 1, 0, 0}}, Segment{Segment::Line, {dx, 0, 0}, {dy + 1, 0, 0}},
           Segment{Segment::Close, {0, 0, 0}, {0, 0, 0}}};
    Render(p, false, Ink{color & 0xFFFFFF, nullptr}, nullptr, kRopPatCopy);
}

// ---- Regions: rectangles in logical units ----

void Player::FillRegion(const Rects& rects, const Brush& brush) {
    if (inPath_) return;
    Path p;
    RegionPath(p, rects);
    const int keep = st_.fillMode;
    // In alternate mode, overlapping rectangles would cancel each other, so WINDING is used. The
    // caller's fill mode is restored afterwards.
    st_.fillMode = WINDING;  // overlapping rectangles are one region
    FillWith(p, brush, st_.rop2);
    st_.fillMode = keep;
}

void Player::InvertRegion(const Rects& rects) {
    if (inPath_) return;
    Path p;
    RegionPath(p, rects);
    const int keep = st_.fillMode;
    st_.fillMode = WINDING;
    // The shift takes the ternary code out of bits 16 to 23 of the raster operation.
    Render(p, false, Ink{}, nullptr, uint8_t(DSTINVERT >> 16));
    st_.fillMode = keep;
}

// The region's border, w by h logical units thick: the region less itself shrunk by that much.
void Player::FrameRegion(const Rects& rects, const Brush& brush, double w, double h) {
    cairo_matrix_t m;
    // Four shifted copies of the region are intersected and subtracted.
    if (inPath_ || !Transform(m) || !Charge(8 * kRegionRectWeight * double(rects.size()))) return;
    Region region(DeviceRegion(rects, m));
    double dw = std::fabs(w), dh = std::fabs(h);
    cairo_matrix_transform_distance(&m, &dw, &dh);
    // The thickness is rounded to whole device pixels and is at least 1, so 0.4 units at scale 1
    // still frames one pixel wide.
    const int fw = std::max(1, int(std::lround(std::fabs(dw)))), fh = std::max(1, int(std::lround(std::fabs(dh))));
    Region inner(cairo_region_copy(region.Get()));
    const std::pair<int, int> shifts[] = {{fw, 0}, {-fw, 0}, {0, fh}, {0, -fh}};
    // After this loop, inner holds only the points whose neighbours fw pixels away sideways and fh
    // pixels away up and down are all in the region. For a 10 x 10 square with fw = fh = 1, inner
    // is the 8 x 8 square that starts 1 pixel in, and subtracting it leaves a one-pixel band.
    for (const auto& shift : shifts) {
        Region moved(cairo_region_copy(region.Get()));
        cairo_region_translate(moved.Get(), shift.first, shift.second);
        cairo_region_intersect(inner.Get(), moved.Get());
    }
    cairo_region_subtract(region.Get(), inner.Get());
    Path p;
    const int n = cairo_region_num_rectangles(region.Get());
    // These rectangles are already in device pixels, so they go straight into the path.
    for (int i = 0; i < n; ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(region.Get(), i, &r);
        const double x0 = r.x, y0 = r.y, x1 = double(r.x) + r.width, y1 = double(r.y) + r.height;
        p.push_back(Segment{Segment::Move, {x0, 0, 0}, {y0, 0, 0}});
        p.push_back(Segment{Segment::Line, {x1, 0, 0}, {y0, 0, 0}});
        p.push_back(Segment{Segment::Line, {x1, 0, 0}, {y1, 0, 0}});
        p.push_back(Segment{Segment::Line, {x0, 0, 0}, {y1, 0, 0}});
        p.push_back(Segment{Segment::Close, {0, 0, 0}, {0, 0, 0}});
    }
    const int keep = st_.fillMode;
    st_.fillMode = WINDING;
    FillWith(p, brush, st_.rop2);
    st_.fillMode = keep;
}

}  // namespace gdimeta
