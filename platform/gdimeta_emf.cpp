// Enhanced metafile records, played in file order.
#include <algorithm>
#include <cmath>

#include "gdimeta_player.h"

namespace gdimeta {

namespace {

// The points of a poly record from `first` on: 32-bit pairs, or 16-bit ones in the small forms.
struct EmfPoints {
    // Reads point i of a poly record without bounds checks, so each caller must first clamp its
    // count to the bytes present. In the small form, point 2 has X at first+8 and Y at first+10,
    // both signed 16-bit; otherwise point 2 has X at first+16 and Y at first+20.
    const Bytes& r;
    size_t first;
    bool small;
    double X(size_t i) const { return small ? r.S16(first + 4 * i) : r.S32(first + 8 * i); }
    double Y(size_t i) const { return small ? r.S16(first + 4 * i + 2) : r.S32(first + 8 * i + 4); }
};

}  // namespace

// ---- Enhanced metafile records ----

void Player::PlayEmf() {
    // Each record starts with its type at offset 0 and its byte size at offset 4. It is handed to
    // EmfRecord as its own sub-view, so every handler reads offsets from the record's start.
    const Bytes data{mf_.records.data(), mf_.records.size()};
    size_t pos = 0;
    while (data.Has(pos, 8)) {
        const uint32_t type = data.U32(pos), size = data.U32(pos + 4);
        // A size under 8 would never move pos forward, so the loop would not end. Writing the
        // length test as size > n - pos, rather than pos + size > n, cannot wrap, because Has(pos,
        // 8) already guarantees pos <= n. An end-of-file record stops playback even if bytes
        // follow it.
        if (size < 8 || size > data.n - pos || type == EMR_EOF) break;
        EmfRecord(type, data.Sub(pos, size));
        pos += size;
    }
}

void Player::EmfPoly(uint32_t type, const Bytes& r) {
    // Relies on the 16-bit poly types following their 32-bit counterparts in the same order, which
    // the kind mapping below also needs.
    const bool small = type >= EMR_POLYBEZIER16;
    const size_t pointSize = small ? 4 : 8;
    // The declared count is cut to the points that fit after the 28-byte header. The inner min
    // keeps the subtraction from wrapping on a short record. For example, a 44-byte small record
    // declaring 100 points yields (44 - 28) / 4 = 4.
    const size_t count = std::min<size_t>(r.U32(24), (r.n - std::min<size_t>(r.n, 28)) / pointSize);
    const EmfPoints pt{r, 28, small};
    const uint32_t kind = small ? type - EMR_POLYBEZIER16 + EMR_POLYBEZIER : type;
    Path p;
    size_t i = 0;
    // The "to" forms draw from the current position. Inside a path that already has segments, they
    // continue its figure instead of starting a new one.
    const bool fromCurrent = kind == EMR_POLYBEZIERTO || kind == EMR_POLYLINETO;
    if (fromCurrent) {
        if (!inPath_ || path_.empty()) MoveTo(p, st_.curX, st_.curY);
    } else if (count) {
        MoveTo(p, pt.X(0), pt.Y(0));
        i = 1;
    }
    if (kind == EMR_POLYBEZIER || kind == EMR_POLYBEZIERTO) {
        // Curves consume points in threes, and leftover points are dropped. For a PolyBezier with
        // 7 points, point 0 is the move and points 1-3 and 4-6 make two curves. For a PolyBezierTo
        // with 7 points, points 0-5 make two curves and point 6 is ignored.
        for (; i + 3 <= count; i += 3)
            CurveTo(p, pt.X(i), pt.Y(i), pt.X(i + 1), pt.Y(i + 1), pt.X(i + 2), pt.Y(i + 2));
    } else {
        for (; i < count; ++i) LineTo(p, pt.X(i), pt.Y(i));
    }
    // The current position still moves to the last stored point, even when that point was left
    // over from the curves.
    if (fromCurrent && count) st_.curX = pt.X(count - 1), st_.curY = pt.Y(count - 1);
    // Only polygons are closed and filled; the line and curve forms are only stroked.
    if (kind == EMR_POLYGON && count) Close(p);
    Shape(p, kind == EMR_POLYGON, true);
}

void Player::EmfPolyPoly(uint32_t type, const Bytes& r) {
    const bool small = type == EMR_POLYPOLYLINE16 || type == EMR_POLYPOLYGON16;
    const bool polygon = type == EMR_POLYPOLYGON || type == EMR_POLYPOLYGON16;
    const size_t pointSize = small ? 4 : 8;
    // The layout is the polygon count at 24, the total point count at 28, one 32-bit count per
    // polygon from 32, and then all the points.
    const size_t polys = r.U32(24), total = r.U32(28);
    if (!r.Has(32, polys * 4)) return;
    const size_t first = 32 + polys * 4;
    // Dividing instead of multiplying keeps the test from overflowing on a huge total.
    if (total > (r.n - first) / pointSize) return;
    const EmfPoints pt{r, first, small};
    Path p;
    size_t point = 0;
    for (size_t i = 0; i < polys; ++i) {
        const size_t count = r.U32(32 + 4 * i);
        // The per-polygon counts must fit inside the declared total. For example, with a total of
        // 10 and counts 6 and 5, the second count fails. The whole record is then dropped, since
        // Shape is never reached.
        if (count > total - point) return;
        for (size_t k = 0; k < count; ++k, ++point) {
            if (k == 0)
                MoveTo(p, pt.X(point), pt.Y(point));
            else
                LineTo(p, pt.X(point), pt.Y(point));
        }
        // Each polygon is closed as its own figure, but all of them share one path, so the fill
        // rule works across them together.
        if (polygon && count) Close(p);
    }
    Shape(p, polygon, true);
}

// Lines and curves from the current position, each point with its own kind; only stroked. As
// in GDI, a point of an unknown kind or a curve short of its three points draws nothing at all.
void Player::EmfPolyDraw(uint32_t type, const Bytes& r) {
    const bool small = type == EMR_POLYDRAW16;
    const size_t pointSize = small ? 4 : 8;
    const size_t count = r.U32(24);
    // The kind bytes follow all the points, one per point. Rejecting a count above the record size
    // first keeps the product small.
    if (count > r.n || !r.Has(28, count * (pointSize + 1))) return;
    const BYTE* kinds = r.p + 28 + count * pointSize;
    const EmfPoints pt{r, 28, small};
    // The close flag is a separate bit, so it is masked off before any kind is compared.
    auto kind = [&](size_t i) { return kinds[i] & ~PT_CLOSEFIGURE; };
    // This pass checks every kind before anything is added to the path, so a bad record draws
    // nothing.
    for (size_t i = 0; i < count; ++i) {
        if (kind(i) == PT_BEZIERTO) {
            // A curve needs this point and the next two, all marked as curve points. For example,
            // kinds M, B, B, B pass, while M, B, B fails.
            if (i + 2 >= count || kind(i + 1) != PT_BEZIERTO || kind(i + 2) != PT_BEZIERTO) return;
            i += 2;
        } else if (kind(i) != PT_MOVETO && kind(i) != PT_LINETO) {
            return;
        }
    }
    Path p;
    if (!inPath_ || path_.empty()) MoveTo(p, st_.curX, st_.curY);
    for (size_t i = 0; i < count; ++i) {
        if (kind(i) == PT_MOVETO) {
            MoveTo(p, pt.X(i), pt.Y(i));
        } else if (kind(i) == PT_LINETO) {
            LineTo(p, pt.X(i), pt.Y(i));
        } else {
            CurveTo(p, pt.X(i), pt.Y(i), pt.X(i + 1), pt.Y(i + 1), pt.X(i + 2), pt.Y(i + 2));
            i += 2;
        }
        // After a curve, i has moved to the curve's third point, so the close flag is read from
        // that point.
        if (kinds[i] & PT_CLOSEFIGURE) Close(p);
    }
    if (count) st_.curX = pt.X(count - 1), st_.curY = pt.Y(count - 1);
    Shape(p, false, true);
}

void Player::EmfCreatePen(const Bytes& r, bool extended) {
    Object o;
    o.kind = ObjectKind::Pen;
    if (extended) {
        // Extended pen layout: style at 28, width at 32, brush style at 36, colour at 40, dash
        // count at 48, and dashes from 52.
        o.pen.style = int(r.U32(28));
        o.pen.width = r.U32(32);
        o.pen.color = r.U32(40) & 0xFFFFFF;
        // A pen whose brush is null draws nothing, so it becomes a null pen.
        if (r.U32(36) == BS_NULL) o.pen.style = PS_NULL;
        const size_t entries = r.U32(48);
        // At most 16 dash entries are read. Each is raised to at least 1, so the pattern's period
        // stays positive.
        if ((o.pen.style & 0xF) == PS_USERSTYLE && entries <= 16 && r.Has(52, entries * 4))
            for (size_t i = 0; i < entries; ++i) o.pen.dashes.push_back(std::max(1.0, double(r.U32(52 + 4 * i))));
    } else {
        // Plain pen layout: style at 12, width at 16, and colour at 24.
        o.pen.style = int(r.U32(12));
        o.pen.width = r.S32(16);
        o.pen.color = r.U32(24) & 0xFFFFFF;
    }
    // The object index sits at 8. When Slot returns no slot, the pen is discarded.
    if (Object* s = Slot(r.U32(8))) *s = o;
}

void Player::EmfCreateFont(const Bytes& r) {
    Object o;
    o.kind = ObjectKind::Font;
    o.font.height = r.S32(12);
    o.font.escapement = r.S32(20);
    o.font.weight = r.S32(28);
    // The italic flag is only read when byte 32 exists; otherwise it is false.
    o.font.italic = r.Has(32, 1) && r.p[32];
    // The face name is read as up to 32 UTF-16 units. If the record lacks all 64 bytes, the length
    // passed is 0.
    o.font.face = Utf8FromUtf16(r, 40, r.Has(40, 64) ? 32 : 0);
    if (Object* s = Slot(r.U32(8))) *s = o;
}

// The single-byte form is what many writers other than the platform's own produce.
void Player::EmfText(const Bytes& r, bool wide) {
    // Layout: reference point at 36/40, count at 44, string offset at 48, options at 52, box at
    // 56-68, and advances offset at 72.
    const double x = r.S32(36), y = r.S32(40);
    const size_t count = r.U32(44), offset = r.U32(48), dxOffset = r.U32(72);
    const unsigned options = r.U32(52);
    if (count > r.n || !r.Has(offset, wide ? count * 2 : count)) return;
    const double box[4] = {double(r.S32(56)), double(r.S32(60)), double(r.S32(64)), double(r.S32(68))};
    // The box is passed on only when the options use it and it has positive width and height.
    const bool hasBox = (options & (ETO_OPAQUE | ETO_CLIPPED)) && box[2] > box[0] && box[3] > box[1];
    // Advances, with a vertical one after each under ETO_PDY.
    const size_t dxStep = (options & ETO_PDY) ? 8 : 4;
    // An advances offset of 0 means there are no advances. Text receives them only when this view
    // has a data pointer.
    const Bytes dx = dxOffset ? r.Sub(dxOffset, count * dxStep) : Bytes{};
    const Bytes* advances = dx.p ? &dx : nullptr;
    Text(x, y, wide ? WideText(r, offset, count, advances, dxStep) : AnsiText(r.p + offset, count, advances, int(dxStep)),
         options, hasBox ? box : nullptr);
}

// The compact text record: no advances, the clip box only when it is there, and single-byte
// characters where the record says so.
void Player::EmfSmallText(const Bytes& r) {
    // Layout: reference point at 8/12, count at 16, and options at 20. The text comes right after
    // the optional 16-byte box.
    const double x = r.S32(8), y = r.S32(12);
    const size_t count = r.U32(16);
    const unsigned options = r.U32(20);
    const bool withBox = !(options & ETO_NO_RECT), wide = !(options & ETO_SMALL_CHARS);
    const size_t offset = withBox ? 52 : 36;
    if (count > r.n || !r.Has(offset, wide ? count * 2 : count)) return;
    const double box[4] = {double(r.S32(36)), double(r.S32(40)), double(r.S32(44)), double(r.S32(48))};
    const bool hasBox = withBox && (options & (ETO_OPAQUE | ETO_CLIPPED)) && box[2] > box[0] && box[3] > box[1];
    // The two layout flags are cleared, so Text only sees options that affect drawing.
    Text(x, y, wide ? WideText(r, offset, count, nullptr, 4) : AnsiText(r.p + offset, count, nullptr, 4),
         options & ~(ETO_NO_RECT | ETO_SMALL_CHARS), hasBox ? box : nullptr);
}

void Player::EmfPathOp(uint32_t type) {
    switch (type) {
        case EMR_BEGINPATH:
            // A new path discards any earlier one, even one that was never drawn.
            path_.clear();
            inPath_ = true;
            break;
        // Ending a path only stops recording. path_ is kept so that a later fill or stroke record
        // can use it.
        case EMR_ENDPATH: inPath_ = false; break;
        case EMR_ABORTPATH:
            path_.clear();
            inPath_ = false;
            break;
        case EMR_CLOSEFIGURE:
            if (inPath_) Close(path_);
            break;
        default:
            // Fill and stroke records are ignored while recording. Stroke-and-fill takes both
            // branches, filling before stroking.
            if (inPath_) break;
            if (type != EMR_STROKEPATH) FillPath(path_);
            if (type != EMR_FILLPATH) StrokePath(path_);
            // Clearing here means a second fill or stroke of the same path draws nothing.
            path_.clear();
            break;
    }
}

void Player::EmfRecord(uint32_t type, const Bytes& r) {
    auto s32 = [&](size_t off) { return double(r.S32(off)); };
    switch (type) {
        case EMR_POLYBEZIER:
        case EMR_POLYGON:
        case EMR_POLYLINE:
        case EMR_POLYBEZIERTO:
        case EMR_POLYLINETO:
        case EMR_POLYBEZIER16:
        case EMR_POLYGON16:
        case EMR_POLYLINE16:
        case EMR_POLYBEZIERTO16:
        case EMR_POLYLINETO16: EmfPoly(type, r); break;
        case EMR_POLYPOLYLINE:
        case EMR_POLYPOLYGON:
        case EMR_POLYPOLYLINE16:
        case EMR_POLYPOLYGON16: EmfPolyPoly(type, r); break;
        case EMR_POLYDRAW:
        case EMR_POLYDRAW16: EmfPolyDraw(type, r); break;
        case EMR_SETWINDOWEXTEX: st_.wex = s32(8), st_.wey = s32(12); break;
        case EMR_SETWINDOWORGEX: st_.wox = s32(8), st_.woy = s32(12); break;
        case EMR_SETVIEWPORTEXTEX: st_.vex = s32(8), st_.vey = s32(12); break;
        case EMR_SETVIEWPORTORGEX: st_.vox = s32(8), st_.voy = s32(12); break;
        case EMR_SCALEVIEWPORTEXTEX:
            // The numerators are at 8 and 16 and the denominators at 12 and 20. A zero denominator
            // leaves both extents unchanged. For example, an extent of 100 scaled by 3/2 becomes
            // 150.
            if (r.S32(12) != 0 && r.S32(20) != 0)
                st_.vex = st_.vex * s32(8) / s32(12), st_.vey = st_.vey * s32(16) / s32(20);
            break;
        case EMR_SCALEWINDOWEXTEX:
            if (r.S32(12) != 0 && r.S32(20) != 0)
                st_.wex = st_.wex * s32(8) / s32(12), st_.wey = st_.wey * s32(16) / s32(20);
            break;
        case EMR_SETMAPMODE: st_.mapMode = int(r.U32(8)); break;
        case EMR_SETBKMODE: st_.bkMode = int(r.U32(8)); break;
        case EMR_SETPOLYFILLMODE: st_.fillMode = int(r.U32(8)); break;
        case EMR_SETROP2: SetRop2(int(r.U32(8))); break;
        case EMR_SETARCDIRECTION: st_.clockwise = r.U32(8) == AD_CLOCKWISE; break;
        case EMR_SETTEXTALIGN: st_.textAlign = r.U32(8); break;
        case EMR_SETTEXTCOLOR: st_.textColor = r.U32(8) & 0xFFFFFF; break;
        case EMR_SETBKCOLOR: st_.bkColor = r.U32(8) & 0xFFFFFF; break;
        case EMR_MOVETOEX:
            st_.curX = s32(8), st_.curY = s32(12);
            // Inside a path, a move also starts a new figure in path_.
            if (inPath_) MoveTo(path_, st_.curX, st_.curY);
            break;
        case EMR_LINETO: {
            Path p;
            // Same rule as the "to" poly forms: the line continues an open figure inside a path.
            if (!inPath_ || path_.empty()) MoveTo(p, st_.curX, st_.curY);
            LineTo(p, s32(8), s32(12));
            st_.curX = s32(8), st_.curY = s32(12);
            Shape(p, false, true);
            break;
        }
        case EMR_RECTANGLE: {
            Path p;
            RectPath(p, s32(8), s32(12), s32(16), s32(20));
            Shape(p, true, true);
            break;
        }
        case EMR_ROUNDRECT: RoundRect(s32(8), s32(12), s32(16), s32(20), s32(24), s32(28)); break;
        case EMR_ELLIPSE: Ellipse(s32(8), s32(12), s32(16), s32(20)); break;
        case EMR_ARC:
        case EMR_PIE:
        case EMR_CHORD:
            // These values map to ArcShape's kinds 0, 1 and 2; ArcTo below uses 3.
            ArcShape(type == EMR_ARC   ? 0
                     : type == EMR_PIE ? 1
                                       : 2,
                     s32(8), s32(12), s32(16), s32(20), s32(24), s32(28), s32(32), s32(36));
            break;
        case EMR_ARCTO: ArcShape(3, s32(8), s32(12), s32(16), s32(20), s32(24), s32(28), s32(32), s32(36)); break;
        case EMR_SETPIXELV: SetPixel(s32(8), s32(12), r.U32(16)); break;
        case EMR_BEGINPATH:
        case EMR_ENDPATH:
        case EMR_CLOSEFIGURE:
        case EMR_FILLPATH:
        case EMR_STROKEANDFILLPATH:
        case EMR_STROKEPATH:
        case EMR_ABORTPATH: EmfPathOp(type); break;
        case EMR_SAVEDC: Save(); break;
        // The level is signed, so a negative value is passed through unchanged.
        case EMR_RESTOREDC: Restore(r.S32(8)); break;
        case EMR_SETWORLDTRANSFORM:
        case EMR_MODIFYWORLDTRANSFORM: {
            cairo_matrix_t x;
            // The six floats at 8-28 fill cairo's xx, yx, xy, yy, x0 and y0 in that order.
            cairo_matrix_init(&x, r.F32(8), r.F32(12), r.F32(16), r.F32(20), r.F32(24), r.F32(28));
            // Setting a transform is handled as mode 4, which replaces it. Any mode other than 1-4
            // leaves result equal to the current transform.
            const uint32_t mode = type == EMR_SETWORLDTRANSFORM ? 4 : r.U32(32);
            cairo_matrix_t result = st_.world;
            if (mode == 1)
                cairo_matrix_init_identity(&result);
            else if (mode == 2)
                cairo_matrix_multiply(&result, &x, &st_.world);  // the new one applies first
            else if (mode == 3)
                cairo_matrix_multiply(&result, &st_.world, &x);
            else if (mode == 4)
                result = x;
            // A non-finite or singular result is refused and the old transform stays. A zero
            // scale, for example, gives det 0.
            const double det = result.xx * result.yy - result.xy * result.yx;
            if (Finite(result) && std::isfinite(det) && det != 0) st_.world = result;
            break;
        }
        case EMR_INTERSECTCLIPRECT:
        // The final flag chooses intersect (true) or exclude (false).
        case EMR_EXCLUDECLIPRECT: ClipRect(s32(8), s32(12), s32(16), s32(20), type == EMR_INTERSECTCLIPRECT); break;
        case EMR_SELECTOBJECT: {
            const uint32_t index = r.U32(8);
            // The high bit marks a stock object, and the low 31 bits give its index.
            if (index & 0x80000000u)
                SelectStock(index & 0x7FFFFFFFu);
            else
                Select(index);
            break;
        }
        case EMR_CREATEPEN: EmfCreatePen(r, false); break;
        case EMR_EXTCREATEPEN: EmfCreatePen(r, true); break;
        case EMR_CREATEBRUSHINDIRECT: {
            Object o;
            o.kind = ObjectKind::Brush;
            // Layout: style at 12, colour at 16, hatch at 20, and the object index at 8.
            o.brush.style = int(r.U32(12));
            o.brush.color = r.U32(16) & 0xFFFFFF;
            o.brush.hatch = int(r.U32(20));
            if (Object* s = Slot(r.U32(8))) *s = o;
            break;
        }
        case EMR_EXTCREATEFONTINDIRECTW: EmfCreateFont(r); break;
        case EMR_DELETEOBJECT:
            // Deleting resets the slot to a default Object.
            if (Object* s = Slot(r.U32(8))) *s = Object{};
            break;
        case EMR_EXTTEXTOUTA:
        case EMR_EXTTEXTOUTW: EmfText(r, type == EMR_EXTTEXTOUTW); break;
        case EMR_SMALLTEXTOUT: EmfSmallText(r); break;
        // Every type not handled above goes to the raster handler, which ignores the ones it does
        // not know.
        default: EmfRasterRecord(type, r); break;
    }
}

// Bitmaps, gradients, regions and clip regions.
void Player::EmfRasterRecord(uint32_t type, const Bytes& r) {
    switch (type) {
        case EMR_BITBLT:
        case EMR_STRETCHBLT:
        case EMR_STRETCHDIBITS: EmfBlt(type, r); break;
        case EMR_SETDIBITSTODEVICE: EmfSetDiBitsToDevice(r); break;
        case EMR_ALPHABLEND:
        case EMR_TRANSPARENTBLT: EmfBlendBlt(type, r); break;
        case EMR_GRADIENTFILL: EmfGradientFill(r); break;
        case EMR_FILLRGN:
        case EMR_FRAMERGN:
        case EMR_INVERTRGN:
        case EMR_PAINTRGN:
        case EMR_EXTSELECTCLIPRGN:
        case EMR_OFFSETCLIPRGN:
        case EMR_SELECTCLIPPATH: EmfRegionRecord(type, r); break;
        case EMR_CREATEMONOBRUSH:
        case EMR_CREATEDIBPATTERNBRUSHPT: EmfCreateDibBrush(r); break;
        // Unlisted types, including comment records, fall through here and draw nothing.
        default: break;  // comments (and the EMF+ records inside them) and records not drawn here
    }
}

}  // namespace gdimeta
