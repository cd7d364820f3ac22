// The player's device-context state: mapping from logical units to target pixels, the
// clip, saved states and the object table.
#include <algorithm>
#include <cmath>

#include "gdimeta_player.h"

namespace gdimeta {

// True only when all six coefficients are finite.
bool Finite(const cairo_matrix_t& m) {
    return std::isfinite(m.xx) && std::isfinite(m.yx) && std::isfinite(m.xy) && std::isfinite(m.yy) &&
           std::isfinite(m.x0) && std::isfinite(m.y0);
}

// NaN and infinities become 0. Other values are held to plus or minus kMaxCoordinate, so 1e9
// becomes 4194304.
double Clamp(double v) {
    if (!std::isfinite(v)) return 0;
    return std::max(-kMaxCoordinate, std::min(kMaxCoordinate, v));
}

void SetColor(cairo_t* cr, COLORREF c) {
    cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}

cairo_region_t* Region::Mutable() {
    // Copy on write: when a saved state or appliedClip_ shares the region, it is copied first so
    // the change stays local. A null region stays null.
    if (region_ && region_.use_count() > 1) region_.reset(cairo_region_copy(region_.get()), Destroy);
    return region_.get();
}

Player::Player(cairo_surface_t* surface, const Metafile& mf, const RECT& rect, const Target& target)
    : surface_(surface),
      cr_(NewContext(surface, target.clip)),
      mf_(mf),
      rect_(rect),
      target_(target),
      slots_(mf.objectCount) {
    // Only the low 24 bits of the colours are kept.
    st_.bkColor = target.bkColor & 0xFFFFFF;
    st_.textColor = target.textColor & 0xFFFFFF;
    objects_.resize(mf.objectCount);
    // The budget grows with the target's area, with kWorkFloor as its minimum for small targets.
    workLimit_ = std::max(kWorkPerPixel * double(target.width) * double(target.height), kWorkFloor);
    if (mf.enhanced) {
        const ENHMETAHEADER& h = mf.header;
        // Pixels per millimetre come from the device size over its size in millimetres, and each
        // axis is set only when both values are positive.
        if (h.szlDevice.cx > 0 && h.szlMillimeters.cx > 0)
            pixelsPerMmX_ = double(h.szlDevice.cx) / h.szlMillimeters.cx;
        if (h.szlDevice.cy > 0 && h.szlMillimeters.cy > 0)
            pixelsPerMmY_ = double(h.szlDevice.cy) / h.szlMillimeters.cy;
        // SetEmfFrame scales by pixelsPerMmX_ and pixelsPerMmY_, so it must run after they are
        // set.
        SetEmfFrame();
    } else if (!mf.hasWindowExt) {
        // With no window extent, the window is the drawing records' extent, so the drawing fills
        // the target. An empty extent gives zero extents, and Transform then fails.
        const RECT& b = mf.pictureBounds;
        st_.wox = b.left;
        st_.woy = b.top;
        st_.wex = b.right - b.left;
        st_.wey = b.bottom - b.top;
    }
}

// The picture frame (hundredths of a millimetre) is what the platform maps onto the target
// rectangle; the bounds stand in only where a writer left the frame empty.
void Player::SetEmfFrame() {
    const ENHMETAHEADER& h = mf_.header;
    const RECTL& f = h.rclFrame;
    if (f.right > f.left && f.bottom > f.top) {
        // The frame is in hundredths of a millimetre. A frame 10000 wide at 4 pixels per
        // millimetre gives frameW_ = 400.
        frameX_ = f.left * pixelsPerMmX_ / 100;
        frameY_ = f.top * pixelsPerMmY_ / 100;
        frameW_ = (double(f.right) - f.left) * pixelsPerMmX_ / 100;
        frameH_ = (double(f.bottom) - f.top) * pixelsPerMmY_ / 100;
    } else if (h.rclBounds.right > h.rclBounds.left && h.rclBounds.bottom > h.rclBounds.top) {
        // The bounds are used as pixels, unscaled.
        frameX_ = h.rclBounds.left;
        frameY_ = h.rclBounds.top;
        frameW_ = double(h.rclBounds.right) - h.rclBounds.left;
        frameH_ = double(h.rclBounds.bottom) - h.rclBounds.top;
    }
}

void Player::FrameTransform(cairo_matrix_t& m) const {
    const double rw = double(rect_.right) - rect_.left, rh = double(rect_.bottom) - rect_.top;
    // The frame's origin lands on rect_'s corner. A frame 400 wide onto a rectangle 200 wide gives
    // fx = 0.5, and a zero frame size gives a non-finite scale that Transform's check rejects.
    const double fx = rw / frameW_, fy = rh / frameH_;
    cairo_matrix_init(&m, fx, 0, 0, fy, rect_.left - frameX_ * fx, rect_.top - frameY_ * fy);
}

// Logical units to target pixels: world transform, page mapping, then the picture's frame
// (or, for a Windows metafile, its window) onto the target rectangle.
bool Player::Transform(cairo_matrix_t& m) const {
    const double rw = double(rect_.right) - rect_.left, rh = double(rect_.bottom) - rect_.top;
    if (!mf_.enhanced) {
        // The window onto the target, moved and scaled by the viewport against its first values.
        if (st_.wex == 0 || st_.wey == 0) return false;
        // A logical x maps to left + (vox + (x - wox) * vex) * sx. With a window 1000 wide on a
        // 500-pixel target, vex = 1 and wox = vox = 0, x = 200 lands at left + 100.
        const double sx = rw / st_.wex, sy = rh / st_.wey;
        cairo_matrix_init(&m, sx * st_.vex, 0, 0, sy * st_.vey, rect_.left + (st_.vox - st_.wox * st_.vex) * sx,
                          rect_.top + (st_.voy - st_.woy * st_.vey) * sy);
        const double det = m.xx * m.yy;
        // A zero viewport extent makes the mapping singular, which is reported as failure.
        return Finite(m) && std::isfinite(det) && det != 0;
    }
    double sx = 1, sy = 1;
    // The fixed modes turn their unit into millimetres and then pixels, with y negated so that y
    // grows upward. MM_TEXT and unknown modes keep 1:1.
    switch (st_.mapMode) {
        case MM_LOMETRIC: sx = pixelsPerMmX_ / 10, sy = -pixelsPerMmY_ / 10; break;
        case MM_HIMETRIC: sx = pixelsPerMmX_ / 100, sy = -pixelsPerMmY_ / 100; break;
        case MM_LOENGLISH: sx = pixelsPerMmX_ * 0.254, sy = -pixelsPerMmY_ * 0.254; break;
        case MM_HIENGLISH: sx = pixelsPerMmX_ * 0.0254, sy = -pixelsPerMmY_ * 0.0254; break;
        case MM_TWIPS: sx = pixelsPerMmX_ * 25.4 / 1440, sy = -pixelsPerMmY_ * 25.4 / 1440; break;
        case MM_ISOTROPIC:
        case MM_ANISOTROPIC:
            if (st_.wex == 0 || st_.wey == 0) return false;
            sx = st_.vex / st_.wex;
            sy = st_.vey / st_.wey;
            if (st_.mapMode == MM_ISOTROPIC) {
                // Both axes take the smaller magnitude and keep their own signs, so sx = 2 and sy
                // = -3 become 2 and -2.
                const double s = std::min(std::fabs(sx), std::fabs(sy));
                sx = std::copysign(s, sx);
                sy = std::copysign(s, sy);
            }
            break;
        default: break;
    }
    cairo_matrix_t page;
    // The window origin goes to the viewport origin.
    cairo_matrix_init(&page, sx, 0, 0, sy, st_.vox - st_.wox * sx, st_.voy - st_.woy * sy);
    cairo_matrix_t frame;
    FrameTransform(frame);
    cairo_matrix_t worldPage;
    // cairo_matrix_multiply applies its first matrix first, so points go through world, then page,
    // then frame.
    cairo_matrix_multiply(&worldPage, &st_.world, &page);
    cairo_matrix_multiply(&m, &worldPage, &frame);
    // The full determinant is needed here because the world transform may rotate or shear.
    const double det = m.xx * m.yy - m.xy * m.yx;
    return Finite(m) && std::isfinite(det) && det != 0;
}

bool Player::Device(double lx, double ly, double& dx, double& dy) const {
    cairo_matrix_t m;
    if (!Transform(m)) return false;
    cairo_matrix_transform_point(&m, &lx, &ly);
    dx = Clamp(lx);
    dy = Clamp(ly);
    return true;
}

// How many pixels one logical unit spans, for pen widths and font sizes.
double Player::DeviceScale() const {
    cairo_matrix_t m;
    if (!Transform(m)) return 0;
    // The square root of the area scale is the geometric mean of the axis scales, so x2 and x8
    // give 4. A failed mapping gives 0.
    const double s = std::sqrt(std::fabs(m.xx * m.yy - m.xy * m.yx));
    return std::isfinite(s) ? s : 0;
}

bool Player::DeviceRect(double l, double t, double r, double b, cairo_rectangle_int_t& out) const {
    double x0, y0, x1, y1, x2, y2, x3, y3;
    // All four corners are mapped because rotation can move any of them to an extreme.
    if (!Device(l, t, x0, y0) || !Device(r, b, x1, y1) || !Device(l, b, x2, y2) || !Device(r, t, x3, y3)) return false;
    const double left = std::min({x0, x1, x2, x3}), right = std::max({x0, x1, x2, x3});
    const double top = std::min({y0, y1, y2, y3}), bottom = std::max({y0, y1, y2, y3});
    out.x = int(std::lround(left));
    out.y = int(std::lround(top));
    // Edges are rounded separately, so the width can be 0 but never negative.
    out.width = int(std::lround(right)) - out.x;
    out.height = int(std::lround(bottom)) - out.y;
    return true;
}

// ---- Clip ----

void Player::ClipRect(double l, double t, double r, double b, bool intersect) {
    cairo_rectangle_int_t d;
    // When the mapping fails, the clip is left unchanged.
    if (!DeviceRect(l, t, r, b, d)) return;
    if (!st_.hasClip) {
        // No clip means the whole target, so intersecting or excluding starts from that.
        st_.clip = Region(cairo_rectangle_int_t{0, 0, int(target_.width), int(target_.height)});
        st_.hasClip = true;
    }
    cairo_region_t* clip = st_.clip.Mutable();
    // Each change walks every rectangle of the region.
    if (!clip || !Charge(kRegionRectWeight * cairo_region_num_rectangles(clip))) return;
    if (intersect)
        cairo_region_intersect_rectangle(clip, &d);
    else
        cairo_region_subtract_rectangle(clip, &d);
}

// Combines `region` (device pixels, owned from here on) into the clip as the platform's
// region modes do; a null region with RGN_COPY removes the clip.
void Player::SelectClip(cairo_region_t* region, int mode) {
    // incoming owns the region and releases it on any early return unless it is stored.
    Region incoming(region);
    if (mode == RGN_COPY) {
        // A null region with RGN_COPY means no clip at all.
        st_.hasClip = region != nullptr;
        st_.clip = incoming;
        return;
    }
    if (!region || mode < RGN_AND || mode > RGN_DIFF) return;
    if (!st_.hasClip) {
        // No clip is the whole surface.
        st_.clip = Region(cairo_rectangle_int_t{0, 0, int(target_.width), int(target_.height)});
        st_.hasClip = true;
    }
    cairo_region_t* clip = st_.clip.Mutable();
    // The cost counts the rectangles of both regions.
    const double rects = double(cairo_region_num_rectangles(region)) + (clip ? cairo_region_num_rectangles(clip) : 0);
    if (!clip || !Charge(kRegionRectWeight * rects)) return;
    switch (mode) {
        case RGN_AND: cairo_region_intersect(clip, region); break;
        case RGN_OR: cairo_region_union(clip, region); break;
        case RGN_XOR: cairo_region_xor(clip, region); break;
        // The range check leaves only RGN_DIFF here.
        default: cairo_region_subtract(clip, region); break;
    }
}

// Moves the clip by (dx, dy) logical units.
void Player::OffsetClip(double dx, double dy) {
    cairo_matrix_t m;
    if (!st_.hasClip || !Transform(m)) return;
    // transform_distance ignores translation, so only the scale and rotation of the offset apply.
    cairo_matrix_transform_distance(&m, &dx, &dy);
    if (cairo_region_t* clip = st_.clip.Mutable())
        cairo_region_translate(clip, int(std::lround(Clamp(dx))), int(std::lround(Clamp(dy))));
}

// Rectangles through a transform, each as the box its corners span.
cairo_region_t* Player::DeviceRegion(const Rects& rects, const cairo_matrix_t& m) const {
    std::vector<cairo_rectangle_int_t> boxes;
    boxes.reserve(rects.size());
    for (const RECT& r : rects) {
        double xs[4] = {double(r.left), double(r.right), double(r.left), double(r.right)};
        double ys[4] = {double(r.top), double(r.top), double(r.bottom), double(r.bottom)};
        for (int i = 0; i < 4; ++i) {
            cairo_matrix_transform_point(&m, &xs[i], &ys[i]);
            // Clamping keeps the rounded values within int range.
            xs[i] = Clamp(xs[i]), ys[i] = Clamp(ys[i]);
        }
        const int x0 = int(std::lround(*std::min_element(xs, xs + 4)));
        const int y0 = int(std::lround(*std::min_element(ys, ys + 4)));
        const int x1 = int(std::lround(*std::max_element(xs, xs + 4)));
        const int y1 = int(std::lround(*std::max_element(ys, ys + 4)));
        // Rectangles that round to nothing are dropped. With none left, the region is empty, and
        // the caller owns it.
        if (x1 > x0 && y1 > y0) boxes.push_back(cairo_rectangle_int_t{x0, y0, x1 - x0, y1 - y0});
    }
    return cairo_region_create_rectangles(boxes.data(), int(boxes.size()));
}

bool Player::Ready() {
    // Recovery comes first so the clip is applied to a usable context.
    if (cairo_status(cr_.get()) != CAIRO_STATUS_SUCCESS) RecoverContext();
    // Cairo intersects every drawing with each rectangle of the clip.
    const int clipRects = st_.hasClip && st_.clip.Get() ? cairo_region_num_rectangles(st_.clip.Get()) : 0;
    // Each drawing is charged for its clip rectangles, and false means the budget is spent.
    if (!Charge(kClipRectWeight * clipRects)) return false;
    // The Cairo clip is rebuilt only when the region differs from the one last applied.
    if (clipApplied_ && appliedClip_.SameAs(st_.hasClip ? st_.clip : Region())) return true;
    cairo_t* cr = cr_.get();
    cairo_reset_clip(cr);
    const RECT& base = target_.clip;
    // The target's clip is applied first, then all region rectangles as one path, so their union
    // is intersected with it.
    cairo_rectangle(cr, base.left, base.top, double(base.right) - base.left, double(base.bottom) - base.top);
    cairo_clip(cr);
    if (st_.hasClip) {
        cairo_region_t* region = st_.clip.Get();
        for (int i = 0; i < clipRects; ++i) {
            cairo_rectangle_int_t r;
            cairo_region_get_rectangle(region, i, &r);
            cairo_rectangle(cr, r.x, r.y, r.width, r.height);
        }
        cairo_clip(cr);  // an empty region clips everything away
    }
    appliedClip_ = st_.hasClip ? st_.clip : Region();
    clipApplied_ = true;
    // False when the context has gone into an error state.
    return cairo_status(cr) == CAIRO_STATUS_SUCCESS;
}

// A context in an error state draws nothing more; one record must not silence the rest.
void Player::RecoverContext() {
    cr_ = NewContext(surface_, target_.clip);
    // A fresh context has no clip, so Ready must apply it again.
    clipApplied_ = false;
}

bool Player::Charge(double pixels) {
    // Negative charges are ignored. Work accumulates over the whole playback, so once it passes
    // the limit every later charge fails.
    work_ += std::max(0.0, pixels);
    return work_ <= workLimit_;
}

// ---- Saved states ----

void Player::Save() {
    // Saved states beyond this depth are not kept; each holds the pen, brush and font.
    if (saved_.size() < kMaxSaveDepth) saved_.push_back(st_);
}

void Player::Restore(long n) {
    // n < 0 counts back from the latest save; n > 0 names a save level.
    const long count = long(saved_.size());
    // With three saves, n = -1 picks level 3 and n = -3 picks level 1, while n = 2 picks level 2.
    // Levels out of range are ignored.
    const long level = n < 0 ? count + n + 1 : n;
    if (level <= 0 || level > count) return;
    st_ = saved_[size_t(level - 1)];
    // The restored level and every later one are dropped.
    saved_.resize(size_t(level - 1));
}

void Player::Select(size_t index) {
    Object* o = Slot(index);
    // Nothing changes when Slot yields nothing. Other kinds of object leave the state as it is.
    if (!o) return;
    switch (o->kind) {
        case ObjectKind::Pen: st_.pen = o->pen; break;
        case ObjectKind::Brush: st_.brush = o->brush; break;
        case ObjectKind::Font: st_.font = o->font; break;
        default: break;
    }
}

bool Player::StockBrush(uint32_t index, Brush& out) const {
    static const COLORREF kGreys[] = {kWhite, RGB(192, 192, 192), RGB(128, 128, 128), RGB(64, 64, 64), 0};
    // Indices 0 to 4 run from white through greys to black, and 5 is the null brush. For other
    // indices, out is left untouched.
    if (index < 5)
        out = Brush{BS_SOLID, kGreys[index], 0, nullptr};
    else if (index == 5)
        out = Brush{BS_NULL, 0, 0, nullptr};
    else
        return false;
    return true;
}

void Player::SelectStock(uint32_t index) {
    // Brush indices are handled first. Indices 6 to 8 are white, black and null pens, the listed
    // font indices reset the font, and all others change nothing.
    if (StockBrush(index, st_.brush)) return;
    switch (index) {
        case 6: st_.pen = Pen{PS_SOLID, 0, kWhite, {}}; break;
        case 7: st_.pen = Pen{PS_SOLID, 0, 0, {}}; break;
        case 8: st_.pen = Pen{PS_NULL, 0, 0, {}}; break;
        case 10:
        case 11:
        case 12:
        case 13:
        case 14:
        case 16:
        case 17: st_.font = Font{}; break;
        default: break;
    }
}

}  // namespace gdimeta
