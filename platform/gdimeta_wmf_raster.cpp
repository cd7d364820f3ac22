// Windows metafile records of bitmaps, pixels, pattern brushes and regions.
#include <algorithm>

#include "gdimeta_player.h"

namespace gdimeta {

namespace {

// A device-dependent bitmap of the blit records (Bitmap16: type, width, height, bytes a
// row, planes, bits a pixel, then rows top-down) as a DIB the player draws; monochrome
// and 24- and 32-bit ones, which is what writers put there.
struct Bitmap16Dib {
    std::vector<BYTE> info, bits;

    explicit Bitmap16Dib(const Bytes& b) {
        const int32_t width = b.S16(2), height = b.S16(4);
        const size_t rowBytes = b.U16(6);
        const int bpp = b.Has(9, 1) ? b.p[9] : 0;
        if (width <= 0 || height <= 0 || (bpp != 1 && bpp != 24 && bpp != 32) || b.p[8] != 1) return;
        const size_t stride = (size_t(width) * size_t(bpp) + 31) / 32 * 4;
        const size_t used = (size_t(width) * size_t(bpp) + 7) / 8;
        if (rowBytes < used || !b.Has(10, rowBytes * size_t(height)) || int64_t(width) * height > kMaxDibPixels) return;
        info.assign(40 + (bpp == 1 ? 8 : 0), 0);
        const uint32_t fields[] = {40, uint32_t(width), uint32_t(-height)};  // rows top-down
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 4; ++k) info[4 * size_t(i) + size_t(k)] = BYTE(fields[i] >> (8 * k));
        info[12] = 1;
        info[14] = BYTE(bpp);
        if (bpp == 1) std::fill(info.begin() + 44, info.begin() + 47, BYTE(0xFF));  // 0 black, 1 white
        bits.assign(stride * size_t(height), 0);
        for (int32_t y = 0; y < height; ++y)
            std::copy(b.p + 10 + rowBytes * size_t(y), b.p + 10 + rowBytes * size_t(y) + used,
                      bits.begin() + ptrdiff_t(stride * size_t(y)));
    }
    DibRef Ref() const {
        if (info.empty()) return DibRef{};
        return DibRef{Bytes{info.data(), info.size()}, Bytes{bits.data(), bits.size()}};
    }
};

// The rectangles of a region object: scans of (top, bottom) with pairs of (left, right).
Rects RegionObjectRects(const Bytes& prm) {
    Rects rects;
    const size_t scans = prm.U16(10);
    size_t at = 22;
    for (size_t i = 0; i < scans && prm.Has(at, 6); ++i) {
        const size_t count = prm.U16(at);
        const int32_t top = prm.S16(at + 2), bottom = prm.S16(at + 4);
        if (!prm.Has(at + 6, count * 2 + 2)) break;
        for (size_t k = 0; k + 1 < count; k += 2)
            rects.push_back(RECT{prm.S16(at + 6 + 2 * k), top, prm.S16(at + 8 + 2 * k), bottom});
        at += 6 + count * 2 + 2;
    }
    return rects;
}

}  // namespace

void Player::WmfRasterRecord(uint16_t function, const Bytes& prm) {
    auto w = [&](size_t i) { return double(prm.S16(2 * i)); };
    switch (function) {
        case META_BITBLT:
        case META_STRETCHBLT:
        case META_DIBBITBLT:
        case META_DIBSTRETCHBLT: WmfBlt(function, prm); break;
        case META_SETDIBTODEV: {
            // Only scans startScan to startScan + scanCount - 1 are in the record.
            const DibRef dib = PackedDib(prm.Sub(18, prm.n - std::min<size_t>(prm.n, 18)));
            const uint32_t scans = prm.U16(2), start = prm.U16(4);
            if (!dib.info.p || scans == 0 || inPath_) break;
            SurfacePtr image = DibSurface(dib.info, dib.bits, false, scans);
            if (image)
                DrawImage(image.get(), Blit{w(8), w(7), w(6), w(5), w(4), w(3) - double(start), w(6), w(5), true},
                          kRopSrcCopy);
            break;
        }
        case META_SETPIXEL: SetPixel(w(3), w(2), prm.U32(0)); break;
        case META_FILLREGION:
        case META_FRAMEREGION: {
            const Rects* rects = WmfRegion(prm.U16(0));
            const Object* brush = Slot(prm.U16(2));
            if (!rects || !brush || brush->kind != ObjectKind::Brush) break;
            if (function == META_FILLREGION)
                FillRegion(*rects, brush->brush);
            else
                FrameRegion(*rects, brush->brush, w(3), w(2));
            break;
        }
        case META_INVERTREGION:
        case META_PAINTREGION:
            if (const Rects* rects = WmfRegion(prm.U16(0))) {
                if (function == META_INVERTREGION)
                    InvertRegion(*rects);
                else
                    FillRegion(*rects, st_.brush);
            }
            break;
        case META_SELECTCLIPREGION: {
            // Anything but a region object removes the clip.
            const Rects* rects = WmfRegion(prm.U16(0));
            cairo_matrix_t m;
            if (rects && Transform(m))
                SelectClip(DeviceRegion(*rects, m), RGN_COPY);
            else
                SelectClip(nullptr, RGN_COPY);
            break;
        }
        case META_OFFSETCLIPRGN: OffsetClip(w(1), w(0)); break;
        default: break;  // escapes, palettes and records not drawn here
    }
}

// The four blits: with a device-dependent bitmap or a DIB, or with none at all (then one
// parameter more, and the raster operation works on the pattern and destination only).
void Player::WmfBlt(uint16_t function, const Bytes& prm) {
    auto w = [&](size_t i) { return double(prm.S16(2 * i)); };
    const bool stretch = function == META_STRETCHBLT || function == META_DIBSTRETCHBLT;
    const uint32_t rop = prm.U32(0);
    if (prm.n / 2 <= size_t(function >> 8)) {
        if (stretch)
            PatternFill(rop, w(10), w(9), w(8), w(7));
        else
            PatternFill(rop, w(8), w(7), w(6), w(5));
        return;
    }
    // Source rectangle, then destination, counted from the end of the fixed parameters.
    const size_t fixed = stretch ? 10 : 8;
    const double ys = w(stretch ? 4 : 2), xs = w(stretch ? 5 : 3);
    const double hd = w(fixed - 4), wd = w(fixed - 3), yd = w(fixed - 2), xd = w(fixed - 1);
    const double hs = stretch ? w(2) : hd, ws = stretch ? w(3) : wd;
    const Bytes rest = prm.Sub(2 * fixed, prm.n - std::min(prm.n, 2 * fixed));
    const Blit blit{xd, yd, wd, hd, xs, ys, ws, hs, false};
    if (function == META_DIBBITBLT || function == META_DIBSTRETCHBLT) {
        DrawDib(PackedDib(rest), blit, rop);
        return;
    }
    const Bitmap16Dib bitmap(rest);
    DrawDib(bitmap.Ref(), blit, rop);
}

void Player::WmfCreateDibBrush(const Bytes& prm) {
    const Object o = PatternBrush(PackedDib(prm.Sub(4, prm.n - std::min<size_t>(prm.n, 4))), BS_DIBPATTERNPT);
    if (Object* s = Slot(FreeSlot())) *s = o;
}

// A Bitmap16 header, room its writer left unused, then the pattern's rows, which end the record:
// they are found from the end, however much room came before them.
void Player::WmfCreatePatternBrush(const Bytes& prm) {
    const size_t rows = size_t(prm.U16(6)) * size_t(std::max<int16_t>(prm.S16(4), 0));
    std::vector<BYTE> bitmap;
    if (prm.n >= 10 && rows <= prm.n - 10) {
        bitmap.assign(prm.p, prm.p + 10);
        bitmap.insert(bitmap.end(), prm.p + prm.n - rows, prm.p + prm.n);
    }
    const Bitmap16Dib dib(Bytes{bitmap.data(), bitmap.size()});
    const Object o = PatternBrush(dib.Ref(), BS_PATTERN);
    if (Object* s = Slot(FreeSlot())) *s = o;
}

void Player::WmfCreateRegion(const Bytes& prm) {
    Object o;
    o.kind = ObjectKind::Region;
    o.region = RegionObjectRects(prm);
    if (Object* s = Slot(FreeSlot())) *s = std::move(o);
}

const Rects* Player::WmfRegion(size_t index) {
    const Object* o = Slot(index);
    return o && o->kind == ObjectKind::Region ? &o->region : nullptr;
}

}  // namespace gdimeta
