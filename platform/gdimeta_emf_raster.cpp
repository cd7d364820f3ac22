// Enhanced metafile records of bitmaps, gradients, regions and clip regions.
#include <algorithm>

#include "gdimeta_player.h"

namespace gdimeta {

namespace {

// The DIB a record points at by offset and size; empty where either is out of the record.
DibRef RecordDib(const Bytes& r, size_t offBmi, size_t cbBmi, size_t offBits, size_t cbBits) {
    // Both parts must lie inside the record. Each caller tests info.p before drawing, so a null
    // info.p means the record draws nothing.
    const Bytes info = r.Sub(offBmi, cbBmi), bits = r.Sub(offBits, cbBits);
    if (!info.p || !bits.p) return DibRef{};
    return DibRef{info, bits};
}

// The rectangles of a RGNDATA block (a 32-byte header, then nCount rectangles).
Rects RegionRects(const Bytes& data) {
    Rects rects;
    const size_t count = data.U32(8);
    // The header's size field must be at least 32, and count must fit in the bytes after the
    // header. Using min keeps short data from wrapping: with n = 96, at most (96 - 32) / 16 = 4
    // rectangles are allowed; with n = 20 the limit is 0. A count of 0 gives no rectangles.
    if (data.U32(0) < 32 || count > (data.n - std::min<size_t>(data.n, 32)) / 16) return rects;
    rects.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // Each rectangle is 16 bytes after the header: left, top, right, bottom as signed 32-bit
        // values.
        const size_t at = 32 + 16 * i;
        rects.push_back(RECT{data.S32(at), data.S32(at + 4), data.S32(at + 8), data.S32(at + 12)});
    }
    return rects;
}

// A premultiplied copy of the image, each pixel through `f` (which sees opaque pixels with an
// alpha of 255).
template <class F>
SurfacePtr MapPixels(cairo_surface_t* image, F f) {
    // The fourth byte of an RGB24 pixel carries no alpha, so it is forced to 255 before f sees the
    // pixel.
    const bool opaque = cairo_image_surface_get_format(image) == CAIRO_FORMAT_RGB24;
    const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
    SurfacePtr out(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    // If the copy can't be made, the result is null, and callers test it before drawing.
    if (cairo_surface_status(out.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    // Cairo requires a flush before its pixel data is written directly, and mark_dirty after the
    // writing.
    cairo_surface_flush(out.get());
    for (int y = 0; y < h; ++y) {
        // Rows are addressed by each surface's own stride, which can be wider than 4 * w bytes.
        const uint32_t* in = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(image) +
                                                               size_t(y) * size_t(cairo_image_surface_get_stride(image)));
        uint32_t* o = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(out.get()) +
                                                  size_t(y) * size_t(cairo_image_surface_get_stride(out.get())));
        for (int x = 0; x < w; ++x) o[x] = f(opaque ? in[x] | 0xFF000000u : in[x]);
    }
    cairo_surface_mark_dirty(out.get());
    return out;
}

// Transparent where the pixel has the colour key.
SurfacePtr WithTransparentColour(cairo_surface_t* image, COLORREF transparent) {
    // The key is built in Cairo's pixel layout, with red in bits 16 to 23. For example, a key with
    // red 255 and no green or blue becomes 0xFF0000. Matching pixels become 0, which is
    // transparent in premultiplied form.
    const uint32_t key = uint32_t(GetRValue(transparent)) << 16 | uint32_t(GetGValue(transparent)) << 8 |
                         GetBValue(transparent);
    return MapPixels(image, [key](uint32_t v) { return (v & 0xFFFFFF) == key ? 0 : v; });
}

// Every channel scaled by alpha / 255.
SurfacePtr WithConstantAlpha(cairo_surface_t* image, uint32_t alpha) {
    return MapPixels(image, [alpha](uint32_t v) {
        uint32_t scaled = 0;
        // Alpha and the colour channels are scaled alike, so the pixel stays premultiplied. With
        // alpha 128, 0xFF804020 becomes 0x80402010.
        for (int shift = 0; shift < 32; shift += 8) scaled |= ((v >> shift & 0xFF) * alpha / 255) << shift;
        return scaled;
    });
}

}  // namespace

// EMR_STRETCHDIBITS has its own layout. Every other type uses the blit layout, and only
// EMR_STRETCHBLT there gives a source size; the others copy at the destination size.
void Player::EmfBlt(uint32_t type, const Bytes& r) {
    const double xd = r.S32(24), yd = r.S32(28);
    double wd, hd, xs, ys, ws, hs;
    uint32_t rop;
    DibRef dib;
    if (type == EMR_STRETCHDIBITS) {
        xs = r.S32(32), ys = r.S32(36), ws = r.S32(40), hs = r.S32(44);
        dib = RecordDib(r, r.U32(48), r.U32(52), r.U32(56), r.U32(60));
        rop = r.U32(68), wd = r.S32(72), hd = r.S32(76);
    } else {
        wd = r.S32(32), hd = r.S32(36), rop = r.U32(40), xs = r.S32(44), ys = r.S32(48);
        dib = RecordDib(r, r.U32(84), r.U32(88), r.U32(92), r.U32(96));
        ws = type == EMR_STRETCHBLT ? r.S32(100) : wd;
        hs = type == EMR_STRETCHBLT ? r.S32(104) : hd;
        // A zero header size means the record has no bitmap. The operation then combines only the
        // pattern and the destination, over the destination rectangle.
        if (r.U32(88) == 0) {
            PatternFill(rop, xd, yd, wd, hd);
            return;
        }
    }
    // Only STRETCHDIBITS counts source rows from the DIB's bottom. The record's full 32-bit raster
    // operation goes to DrawDib.
    if (dib.info.p) DrawDib(dib, Blit{xd, yd, wd, hd, xs, ys, ws, hs, type == EMR_STRETCHDIBITS}, rop);
}

// Only scans iStartScan to iStartScan + cScans - 1 are in the record.
void Player::EmfSetDiBitsToDevice(const Bytes& r) {
    // One width and height serve both source and destination, so the image is never stretched.
    const double xd = r.S32(24), yd = r.S32(28), xs = r.S32(32), ys = r.S32(36), w = r.S32(40), h = r.S32(44);
    const DibRef dib = RecordDib(r, r.U32(48), r.U32(52), r.U32(56), r.U32(60));
    const uint32_t start = r.U32(68), scans = r.U32(72);
    if (!dib.info.p || scans == 0 || inPath_) return;
    // Only `scans` rows are decoded, counted from the DIB's bottom.
    SurfacePtr image = DibSurface(dib.info, dib.bits, false, scans);
    // The partial image begins at scan `start`, so the source y is moved down by it. For example,
    // with start = 10 and ys = 12, drawing begins at row 2 of the partial image.
    if (image) DrawImage(image.get(), Blit{xd, yd, w, h, xs, ys - double(start), w, h, true}, kRopSrcCopy);
}

// ALPHABLEND (a blend function where other blits have their raster operation) and
// TRANSPARENTBLT (a colour key there) share STRETCHBLT's layout.
void Player::EmfBlendBlt(uint32_t type, const Bytes& r) {
    const double xd = r.S32(24), yd = r.S32(28), wd = r.S32(32), hd = r.S32(36);
    // For TRANSPARENTBLT this holds the colour key; for ALPHABLEND it holds the packed blend
    // function.
    const uint32_t parameter = r.U32(40);
    const double xs = r.S32(44), ys = r.S32(48), ws = r.S32(100), hs = r.S32(104);
    const DibRef dib = RecordDib(r, r.U32(84), r.U32(88), r.U32(92), r.U32(96));
    if (!dib.info.p || inPath_) return;
    SurfacePtr image;
    if (type == EMR_TRANSPARENTBLT) {
        SurfacePtr opaque = DibSurface(dib.info, dib.bits);
        if (opaque) image = WithTransparentColour(opaque.get(), parameter & 0xFFFFFF);
    } else {
        // The constant alpha is byte 2 of the blend function and the alpha format is byte 3. Bit 0
        // of the format keeps the DIB's own per-pixel alpha.
        const uint32_t constantAlpha = parameter >> 16 & 0xFF, format = parameter >> 24;
        SurfacePtr source = DibSurface(dib.info, dib.bits, (format & 1) != 0);
        // A constant alpha of 255 changes nothing, so the source surface is used as it is, without
        // a copy.
        if (source) image = constantAlpha == 255 ? std::move(source) : WithConstantAlpha(source.get(), constantAlpha);
    }
    // Blending comes entirely from the image's alpha, so the copy itself is a plain source copy.
    if (image) DrawImage(image.get(), Blit{xd, yd, wd, hd, xs, ys, ws, hs, false}, kRopSrcCopy);
}

// Rectangles shaded from one vertex colour to another, or triangles shaded between three.
void Player::EmfGradientFill(const Bytes& r) {
    // Mode 0 shades rectangles horizontally, mode 1 vertically, and mode 2 shades triangles. The
    // vertices begin at byte 36.
    const size_t vertices = r.U32(24), shapes = r.U32(28);
    const uint32_t mode = r.U32(32);
    // A triangle names three 32-bit vertex indices; a rectangle names two.
    const size_t shapeSize = mode == 2 ? 12 : 8;
    // Each count is checked against r.n before it is multiplied, so vertices * 16 and shapes *
    // shapeSize can't overflow inside Has.
    if (inPath_ || mode > 2 || vertices > r.n / 16 || !r.Has(36, vertices * 16) || shapes > r.n / shapeSize ||
        !r.Has(36 + vertices * 16, shapes * shapeSize))
        return;
    struct Vertex {
        double x, y, red, green, blue;
    };
    // An index past the vertex count makes the shape skipped. Colours are 16-bit channels scaled
    // to 0..1, so 0x8000 gives about 0.5. The 16 bits at at + 14 are not read.
    auto vertex = [&](size_t i, Vertex& v) {
        if (i >= vertices) return false;
        const size_t at = 36 + 16 * i;
        v = Vertex{double(r.S32(at)), double(r.S32(at + 4)), r.U16(at + 8) / 65535.0, r.U16(at + 10) / 65535.0,
                   r.U16(at + 12) / 65535.0};
        return true;
    };
    const size_t first = 36 + vertices * 16;
    for (size_t i = 0; i < shapes; ++i) {
        const size_t at = first + i * shapeSize;
        Vertex a, b, c;
        if (!vertex(r.U32(at), a) || !vertex(r.U32(at + 4), b)) continue;
        Path p;
        PatternPtr pattern;
        double ax, ay, bx, by;
        if (mode == 2) {
            double cx, cy;
            // The mesh pattern is in device space, so each corner is mapped first. A corner that
            // can't be mapped skips the triangle. The path itself is built from logical points.
            if (!vertex(r.U32(at + 8), c) || !Device(a.x, a.y, ax, ay) || !Device(b.x, b.y, bx, by) ||
                !Device(c.x, c.y, cx, cy))
                continue;
            pattern.reset(cairo_pattern_create_mesh());
            cairo_mesh_pattern_begin_patch(pattern.get());
            cairo_mesh_pattern_move_to(pattern.get(), ax, ay);
            cairo_mesh_pattern_line_to(pattern.get(), bx, by);
            cairo_mesh_pattern_line_to(pattern.get(), cx, cy);
            cairo_mesh_pattern_set_corner_color_rgb(pattern.get(), 0, a.red, a.green, a.blue);
            cairo_mesh_pattern_set_corner_color_rgb(pattern.get(), 1, b.red, b.green, b.blue);
            cairo_mesh_pattern_set_corner_color_rgb(pattern.get(), 2, c.red, c.green, c.blue);
            cairo_mesh_pattern_end_patch(pattern.get());
            MoveTo(p, a.x, a.y);
            LineTo(p, b.x, b.y);
            LineTo(p, c.x, c.y);
            Close(p);
        } else {
            // Horizontal: from the left edge's colour to the right's; vertical: top to bottom.
            const double x1 = mode == 0 ? b.x : a.x, y1 = mode == 0 ? a.y : b.y;
            if (!Device(a.x, a.y, ax, ay) || !Device(x1, y1, bx, by)) continue;
            pattern.reset(cairo_pattern_create_linear(ax, ay, bx, by));
            cairo_pattern_add_color_stop_rgb(pattern.get(), 0, a.red, a.green, a.blue);
            cairo_pattern_add_color_stop_rgb(pattern.get(), 1, b.red, b.green, b.blue);
            RectPath(p, a.x, a.y, b.x, b.y);
        }
        // Ink only borrows the pattern; `pattern` keeps it alive until the end of this shape.
        Render(p, false, Ink{0, pattern.get()}, nullptr, kRopPatCopy);
    }
}

// The high bit selects a stock brush by the low 31 bits. Otherwise the slot must hold a brush, and
// false tells the caller to draw nothing.
bool Player::RecordBrush(uint32_t index, Brush& out) {
    if (index & 0x80000000u) return StockBrush(index & 0x7FFFFFFFu, out);
    const Object* o = Slot(index);
    if (!o || o->kind != ObjectKind::Brush) return false;
    out = o->brush;
    return true;
}

void Player::EmfRegionRecord(uint32_t type, const Bytes& r) {
    switch (type) {
        case EMR_FILLRGN: {
            Brush brush;
            // In FILLRGN the region's byte size is at 24, the brush at 28 and the RGNDATA at 32.
            // FRAMERGN adds a frame width and height at 32 and 36, so its data starts at 40.
            if (RecordBrush(r.U32(28), brush)) FillRegion(RegionRects(r.Sub(32, r.U32(24))), brush);
            break;
        }
        case EMR_FRAMERGN: {
            Brush brush;
            if (RecordBrush(r.U32(28), brush))
                FrameRegion(RegionRects(r.Sub(40, r.U32(24))), brush, r.S32(32), r.S32(36));
            break;
        }
        case EMR_INVERTRGN: InvertRegion(RegionRects(r.Sub(28, r.U32(24)))); break;
        case EMR_PAINTRGN: FillRegion(RegionRects(r.Sub(28, r.U32(24))), st_.brush); break;
        case EMR_EXTSELECTCLIPRGN: {
            // Device units of the reference device; no data with RGN_COPY: no clip.
            const uint32_t size = r.U32(8);
            const int mode = int(r.U32(12));
            if (size == 0) {
                if (mode == RGN_COPY) SelectClip(nullptr, RGN_COPY);
                break;
            }
            cairo_matrix_t frame;
            // These rectangles are in reference device units, so they are mapped by the frame
            // transform, not the world transform.
            FrameTransform(frame);
            SelectClip(DeviceRegion(RegionRects(r.Sub(16, size)), frame), mode);
            break;
        }
        case EMR_OFFSETCLIPRGN: OffsetClip(r.S32(8), r.S32(12)); break;
        // Any other type routed here is treated as a clip-path record, with its mode at byte 8.
        default: SelectClipPath(int(r.U32(8))); break;
    }
}

// The path as a clip region: its pixels, row by row, inside the target's clip.
void Player::SelectClipPath(int mode) {
    if (inPath_ || path_.empty()) return;
    // The mask covers only the target's clip box, so the new clip never reaches past it.
    const RECT& base = target_.clip;
    const cairo_rectangle_int_t box{int(base.left), int(base.top), int(base.right - base.left),
                                    int(base.bottom - base.top)};
    if (box.width <= 0 || box.height <= 0) return;
    // The path is filled over the whole picture, its edges at the cost of a fill's.
    const double edgeWork = PathWork(path_, box, 0, kFillEdges);
    // A path whose edges alone would take more than kPathShare of the budget is refused without
    // charge. Otherwise the charge counts its edges, one unit per pixel of the box, and the fixed
    // cost of a drawing.
    if (edgeWork > kPathShare * workLimit_ || !Charge(kDrawingWeight + edgeWork + double(box.width) * box.height))
        return;
    SurfacePtr mask = Mask(path_, false, box, 0, {});
    // The path is used up once the mask is made, even when making it failed.
    path_.clear();
    if (!mask) return;
    const BYTE* data = cairo_image_surface_get_data(mask.get());
    const int stride = cairo_image_surface_get_stride(mask.get());
    std::vector<cairo_rectangle_int_t> runs;
    // Each row's runs of non-zero mask bytes become rectangles one pixel tall, moved by the box's
    // origin. For example, with the box at (10, 20), row 3 with bytes 0 1 1 0 1 gives (11, 23, 2,
    // 1) and (14, 23, 1, 1).
    for (int y = 0; y < box.height; ++y) {
        const BYTE* row = data + size_t(y) * size_t(stride);
        for (int x = 0; x < box.width;) {
            if (!row[x]) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < box.width && row[x]) ++x;
            runs.push_back(cairo_rectangle_int_t{box.x + start, box.y + y, x - start, 1});
        }
    }
    // SelectClip takes ownership of the region. With no runs, the region is empty.
    SelectClip(cairo_region_create_rectangles(runs.data(), int(runs.size())), mode);
}

void Player::EmfCreateDibBrush(const Bytes& r) {
    // The header's offset and size are at 16 and 20, the bits' at 24 and 28, and the object index
    // at 8. A brush is made even from an unusable DIB, and it is dropped when the index names no
    // slot.
    const Object o = PatternBrush(RecordDib(r, r.U32(16), r.U32(20), r.U32(24), r.U32(28)), BS_DIBPATTERNPT);
    if (Object* s = Slot(r.U32(8))) *s = o;
}

}  // namespace gdimeta
