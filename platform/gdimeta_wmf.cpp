// Windows metafile records, played in file order.
#include <algorithm>

#include "gdimeta_player.h"

namespace gdimeta {

// ---- Windows metafile records ----

void Player::PlayWmf() {
    const Bytes data{mf_.records.data(), mf_.records.size()};
    size_t pos = kMetaHeaderSize;
    while (data.Has(pos, 6)) {
        // Record sizes count 16-bit words, so doubling gives bytes; it is done in 64 bits so that
        // a size near the 32-bit limit cannot wrap to a small number.
        const uint64_t recordBytes = uint64_t(data.U32(pos)) * 2;
        const uint16_t function = data.U16(pos + 4);
        // A size under 6 bytes would not cover its own size and function fields and would
        // underflow the parameter length below. A size past the remaining data, or the end record,
        // stops playback.
        if (recordBytes < 6 || recordBytes > data.n - pos || function == META_EOF) break;
        // Parameters follow the 6-byte record header. For example, a 3-word record has none, and
        // WmfRecord gets an empty range.
        WmfRecord(function, data.Sub(pos + 6, size_t(recordBytes) - 6));
        pos += size_t(recordBytes);
    }
}

void Player::WmfCreateFont(const Bytes& prm) {
    Object o;
    o.kind = ObjectKind::Font;
    // Offsets by byte: height 0, escapement 4, weight 8, italic flag 10. The words between them
    // are not read.
    o.font.height = prm.S16(0);
    o.font.escapement = prm.S16(4);
    o.font.weight = prm.S16(8);
    o.font.italic = prm.Has(10, 1) && prm.p[10];
    // The face name starts at byte 18 and is at most 32 bytes. It ends at the first zero byte or
    // the end of the parameters.
    for (size_t i = 18; i < prm.n && i < 18 + 32 && prm.p[i]; ++i) o.font.face += char(prm.p[i]);
    // The bytes are read as Windows-1252, so those from 0x80 to 0x9F go through the table in the
    // text code before becoming UTF-8.
    o.font.face = Utf8FromAnsi(reinterpret_cast<const BYTE*>(o.font.face.data()), o.font.face.size());
    const size_t slot = FreeSlot();
    if (Object* s = Slot(slot)) *s = o;
}

void Player::WmfPolyPolygon(const Bytes& prm) {
    // Word 0 holds the polygon count, then one point count per polygon, then x,y word pairs for
    // all polygons. With 2 polygons of 3 and 4 points, the points start at word 3, and the second
    // polygon starts at word 9.
    const size_t polys = prm.U16(0);
    size_t point = 1 + polys;  // word index of the first point
    Path p;
    for (size_t i = 0; i < polys; ++i) {
        const size_t count = prm.U16(2 + 2 * i);
        // If a polygon's points run past the parameters, the function returns before Shape.
        // Nothing of the record is drawn, not even the polygons already built.
        if (!prm.Has(2 * (point + 2 * count), 0)) return;
        for (size_t k = 0; k < count; ++k) {
            const double x = prm.S16(2 * (point + 2 * k)), y = prm.S16(2 * (point + 2 * k + 1));
            if (k == 0)
                MoveTo(p, x, y);
            else
                LineTo(p, x, y);
        }
        if (count) Close(p);
        point += 2 * count;
    }
    Shape(p, true, true);
}

void Player::WmfRecord(uint16_t function, const Bytes& prm) {
    const size_t words = prm.n / 2;
    // Most records store coordinates last-first, so w(1) is x and w(0) is y.
    auto w = [&](size_t i) { return double(prm.S16(2 * i)); };
    switch (function) {
        case META_SAVEDC: Save(); break;
        case META_RESTOREDC: Restore(prm.S16(0)); break;
        // Colours keep only their low 24 bits; the top byte is dropped.
        case META_SETBKCOLOR: st_.bkColor = prm.U32(0) & 0xFFFFFF; break;
        case META_SETTEXTCOLOR: st_.textColor = prm.U32(0) & 0xFFFFFF; break;
        case META_SETBKMODE: st_.bkMode = prm.U16(0); break;
        case META_SETMAPMODE: st_.mapMode = prm.U16(0); break;
        case META_SETROP2: SetRop2(prm.U16(0)); break;
        case META_SETPOLYFILLMODE: st_.fillMode = prm.U16(0); break;
        case META_SETTEXTALIGN: st_.textAlign = prm.U16(0); break;
        case META_SETWINDOWORG: st_.wox = w(1), st_.woy = w(0); break;
        case META_SETWINDOWEXT: st_.wex = w(1), st_.wey = w(0); break;
        case META_SETVIEWPORTORG: SetWmfViewportOrg(w(1), w(0)); break;
        case META_SETVIEWPORTEXT: SetWmfViewportExt(w(1), w(0)); break;
        case META_OFFSETWINDOWORG: st_.wox += w(1), st_.woy += w(0); break;
        case META_OFFSETVIEWPORTORG: st_.vox += w(1), st_.voy += w(0); break;
        case META_SCALEWINDOWEXT:
            // Words 3/2 scale x and words 1/0 scale y. A zero denominator leaves both extents as
            // they were. For example, wex 100 with words 3 and 2 as 3 and 2 gives 150.
            if (w(2) != 0 && w(0) != 0) st_.wex = st_.wex * w(3) / w(2), st_.wey = st_.wey * w(1) / w(0);
            break;
        case META_SCALEVIEWPORTEXT:
            if (w(2) != 0 && w(0) != 0) st_.vex = st_.vex * w(3) / w(2), st_.vey = st_.vey * w(1) / w(0);
            break;
        // Only the current position moves here. META_LINETO draws from it and then moves it.
        case META_MOVETO: st_.curX = w(1), st_.curY = w(0); break;
        case META_LINETO: {
            Path p;
            MoveTo(p, st_.curX, st_.curY);
            LineTo(p, w(1), w(0));
            st_.curX = w(1), st_.curY = w(0);
            Shape(p, false, true);
            break;
        }
        case META_RECTANGLE: {
            Path p;
            RectPath(p, w(3), w(2), w(1), w(0));
            Shape(p, true, true);
            break;
        }
        case META_ROUNDRECT: RoundRect(w(5), w(4), w(3), w(2), w(1), w(0)); break;
        case META_ELLIPSE: Ellipse(w(3), w(2), w(1), w(0)); break;
        case META_ARC:
        case META_PIE:
        case META_CHORD:
            ArcShape(function == META_ARC   ? 0
                     : function == META_PIE ? 1
                                            : 2,
                     w(7), w(6), w(5), w(4), w(3), w(2), w(1), w(0));
            break;
        case META_POLYGON:
        case META_POLYLINE: {
            // The claimed count is capped by the pairs that fit after the count word. With 7 words
            // and a claim of 10, (7 - 1) / 2 gives 3 points. The inner min keeps an empty record
            // from underflowing.
            const size_t count = std::min<size_t>(prm.U16(0), (words - std::min<size_t>(words, 1)) / 2);
            Path p;
            for (size_t k = 0; k < count; ++k) {
                // Polygon points are stored x first, unlike the other records.
                if (k == 0)
                    MoveTo(p, w(1), w(2));
                else
                    LineTo(p, w(1 + 2 * k), w(2 + 2 * k));
            }
            if (function == META_POLYGON && count) Close(p);
            Shape(p, function == META_POLYGON, true);
            break;
        }
        case META_POLYPOLYGON: WmfPolyPolygon(prm); break;
        case META_PATBLT: PatternFill(prm.U32(0), w(5), w(4), w(3), w(2)); break;
        case META_CREATEPENINDIRECT: {
            Object o;
            o.kind = ObjectKind::Pen;
            o.pen.style = prm.U16(0);
            o.pen.width = prm.S16(2);
            o.pen.color = prm.U32(6) & 0xFFFFFF;
            if (Object* s = Slot(FreeSlot())) *s = o;
            break;
        }
        case META_CREATEBRUSHINDIRECT: {
            Object o;
            o.kind = ObjectKind::Brush;
            o.brush.style = prm.U16(0);
            o.brush.color = prm.U32(2) & 0xFFFFFF;
            o.brush.hatch = prm.U16(6);
            if (Object* s = Slot(FreeSlot())) *s = o;
            break;
        }
        case META_CREATEFONTINDIRECT: WmfCreateFont(prm); break;
        case META_DIBCREATEPATTERNBRUSH: WmfCreateDibBrush(prm); break;
        case META_CREATEREGION: WmfCreateRegion(prm); break;
        case META_CREATEPATTERNBRUSH: WmfCreatePatternBrush(prm); break;
        case META_CREATEPALETTE: {
            // Kept only so that later objects take the slots the writer counted on.
            if (Object* s = Slot(FreeSlot())) s->kind = ObjectKind::Other;
            break;
        }
        case META_SELECTOBJECT: Select(prm.U16(0)); break;
        // The index is released for reuse and its contents are cleared, so a stale selection of it
        // finds a default object.
        case META_DELETEOBJECT:
            slots_.Free(prm.U16(0));
            if (Object* s = Slot(prm.U16(0))) *s = Object{};
            break;
        case META_INTERSECTCLIPRECT:
        case META_EXCLUDECLIPRECT: ClipRect(w(3), w(2), w(1), w(0), function == META_INTERSECTCLIPRECT); break;
        case META_TEXTOUT: {
            const size_t count = prm.U16(0);
            // The string is padded to whole words, and y and x follow it. With count 5, strWords
            // is 3, y is word 4 and x is word 5, so at least 6 words are needed.
            const size_t strWords = (count + 1) / 2;
            if (!prm.Has(2, count) || words < 1 + strWords + 2) break;
            Text(w(2 + strWords), w(1 + strWords), AnsiText(prm.p + 2, count, nullptr, 0), 0, nullptr);
            break;
        }
        case META_EXTTEXTOUT: {
            // Words 0 and 1 are y and x, word 2 the count and word 3 the options. The rectangle
            // occupies words 4 to 7 only when an option asks for it, which moves the string from
            // byte 8 to byte 16.
            const size_t count = prm.U16(4);
            const unsigned options = prm.U16(6);
            const bool hasRect = options & (ETO_OPAQUE | ETO_CLIPPED);
            const size_t textAt = hasRect ? 16 : 8;
            if (!prm.Has(textAt, count)) break;
            // This reads words 4 to 7 even without a rectangle, but it is passed on only when
            // hasRect is set.
            const double box[4] = {w(4), w(5), w(6), w(7)};
            // 16-bit advances follow the string, padded to a whole word.
            const size_t dxAt = textAt + (count + 1) / 2 * 2;
            const Bytes dx = prm.Sub(dxAt, count * 2);
            // Advances are passed only when the sub-range has data. Otherwise the font's own
            // advances place the glyphs.
            Text(w(1), w(0), AnsiText(prm.p + textAt, count, dx.p ? &dx : nullptr, 2), options, hasRect ? box : nullptr);
            break;
        }
        case META_STRETCHDIB:
            // The raster operation, a 16-bit word and eight coordinate words come first (22
            // bytes), then the packed DIB. The words run from destination x, y, width, height down
            // to the source ones.
            DrawDib(PackedDib(prm.Sub(22, prm.n - std::min<size_t>(prm.n, 22))),
                    Blit{w(10), w(9), w(8), w(7), w(6), w(5), w(4), w(3), true}, prm.U32(0));
            break;
        default: WmfRasterRecord(function, prm); break;
    }
}

// The first viewport origin and extent a picture sets are its own frame, which the placeable
// header already maps onto the target; later ones move and scale against them.
void Player::SetWmfViewportOrg(double x, double y) {
    // The first origin becomes the baseline. Later origins are offsets from it, so (100, 50) then
    // (120, 50) give vox 0 and then 20.
    if (!wmfOriginSet_) {
        wmfOriginSet_ = true;
        wmfOriginX_ = x, wmfOriginY_ = y;
    }
    st_.vox = x - wmfOriginX_, st_.voy = y - wmfOriginY_;
}

void Player::SetWmfViewportExt(double x, double y) {
    // The first extent gives a scale of 1 and is remembered. A later extent scales against it, so
    // 200 then 400 gives vex 2.
    if (!wmfViewportSet_) {
        wmfViewportSet_ = true;
        st_.vex = 1, st_.vey = 1;
        wmfViewportX_ = x, wmfViewportY_ = y;
        return;
    }
    // If the first extent had a zero side, later extents leave the scale unchanged.
    if (wmfViewportX_ != 0 && wmfViewportY_ != 0) st_.vex = x / wmfViewportX_, st_.vey = y / wmfViewportY_;
}

}  // namespace gdimeta
