// The player's device-context state: mapping from logical units to target pixels, the
// clip, saved states and the object table.
#include <algorithm>
#include <cmath>

#include "gdimeta_player.h"

namespace gdimeta {

bool Finite(const cairo_matrix_t& m) {
    return std::isfinite(m.xx) && std::isfinite(m.yx) && std::isfinite(m.xy) && std::isfinite(m.yy) &&
           std::isfinite(m.x0) && std::isfinite(m.y0);
}

double Clamp(double v) {
    if (!std::isfinite(v)) return 0;
    return std::max(-kMaxCoordinate, std::min(kMaxCoordinate, v));
}

void SetColor(cairo_t* cr, COLORREF c) {
    cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}

Player::Player(cairo_t* cr, const Metafile& mf, const RECT& rect, const Target& target)
    : cr_(cr), mf_(mf), rect_(rect), target_(target), slots_(mf.objectCount) {
    st_.bkColor = target.bkColor & 0xFFFFFF;
    st_.textColor = target.textColor & 0xFFFFFF;
    objects_.resize(mf.objectCount);
    if (mf.enhanced) {
        const ENHMETAHEADER& h = mf.header;
        if (h.szlDevice.cx > 0 && h.szlMillimeters.cx > 0)
            pixelsPerMmX_ = double(h.szlDevice.cx) / h.szlMillimeters.cx;
        if (h.szlDevice.cy > 0 && h.szlMillimeters.cy > 0)
            pixelsPerMmY_ = double(h.szlDevice.cy) / h.szlMillimeters.cy;
        SetEmfFrame();
    } else if (!mf.hasWindowExt) {
        const RECT& b = mf.pictureBounds;
        st_.wox = b.left;
        st_.woy = b.top;
        st_.wex = b.right - b.left;
        st_.wey = b.bottom - b.top;
    }
}

void Player::SetEmfFrame() {
    const ENHMETAHEADER& h = mf_.header;
    if (h.rclBounds.right > h.rclBounds.left && h.rclBounds.bottom > h.rclBounds.top) {
        frameX_ = h.rclBounds.left;
        frameY_ = h.rclBounds.top;
        frameW_ = double(h.rclBounds.right) - h.rclBounds.left;
        frameH_ = double(h.rclBounds.bottom) - h.rclBounds.top;
    } else {
        // The frame is in hundredths of a millimetre.
        frameX_ = h.rclFrame.left * pixelsPerMmX_ / 100;
        frameY_ = h.rclFrame.top * pixelsPerMmY_ / 100;
        frameW_ = (double(h.rclFrame.right) - h.rclFrame.left) * pixelsPerMmX_ / 100;
        frameH_ = (double(h.rclFrame.bottom) - h.rclFrame.top) * pixelsPerMmY_ / 100;
    }
}

// Logical units to target pixels: world transform, page mapping, then the picture's frame
// (or, for a Windows metafile, its window) onto the target rectangle.
bool Player::Transform(cairo_matrix_t& m) const {
    const double rw = double(rect_.right) - rect_.left, rh = double(rect_.bottom) - rect_.top;
    if (!mf_.enhanced) {
        if (st_.wex == 0 || st_.wey == 0) return false;
        const double sx = rw / st_.wex, sy = rh / st_.wey;
        cairo_matrix_init(&m, sx, 0, 0, sy, rect_.left - st_.wox * sx, rect_.top - st_.woy * sy);
        return Finite(m) && sx != 0 && sy != 0;
    }
    double sx = 1, sy = 1;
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
                const double s = std::min(std::fabs(sx), std::fabs(sy));
                sx = std::copysign(s, sx);
                sy = std::copysign(s, sy);
            }
            break;
        default: break;
    }
    cairo_matrix_t page;
    cairo_matrix_init(&page, sx, 0, 0, sy, st_.vox - st_.wox * sx, st_.voy - st_.woy * sy);
    cairo_matrix_t frame;
    const double fx = rw / frameW_, fy = rh / frameH_;
    cairo_matrix_init(&frame, fx, 0, 0, fy, rect_.left - frameX_ * fx, rect_.top - frameY_ * fy);
    cairo_matrix_t worldPage;
    cairo_matrix_multiply(&worldPage, &st_.world, &page);
    cairo_matrix_multiply(&m, &worldPage, &frame);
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
    const double s = std::sqrt(std::fabs(m.xx * m.yy - m.xy * m.yx));
    return std::isfinite(s) ? s : 0;
}

bool Player::DeviceRect(double l, double t, double r, double b, cairo_rectangle_int_t& out) const {
    double x0, y0, x1, y1, x2, y2, x3, y3;
    if (!Device(l, t, x0, y0) || !Device(r, b, x1, y1) || !Device(l, b, x2, y2) || !Device(r, t, x3, y3)) return false;
    const double left = std::min({x0, x1, x2, x3}), right = std::max({x0, x1, x2, x3});
    const double top = std::min({y0, y1, y2, y3}), bottom = std::max({y0, y1, y2, y3});
    out.x = int(std::lround(left));
    out.y = int(std::lround(top));
    out.width = int(std::lround(right)) - out.x;
    out.height = int(std::lround(bottom)) - out.y;
    return true;
}

void Player::ClipRect(double l, double t, double r, double b, bool intersect) {
    cairo_rectangle_int_t d;
    if (!DeviceRect(l, t, r, b, d)) return;
    if (!st_.hasClip) {
        st_.clip = Region(cairo_rectangle_int_t{0, 0, int(target_.width), int(target_.height)});
        st_.hasClip = true;
    }
    if (!st_.clip.Get()) return;
    if (intersect)
        cairo_region_intersect_rectangle(st_.clip.Get(), &d);
    else
        cairo_region_subtract_rectangle(st_.clip.Get(), &d);
}

void Player::Restore(long n) {
    // n < 0 counts back from the latest save; n > 0 names a save level.
    const long count = long(saved_.size());
    const long level = n < 0 ? count + n + 1 : n;
    if (level <= 0 || level > count) return;
    st_ = saved_[size_t(level - 1)];
    saved_.resize(size_t(level - 1));
}

void Player::Select(size_t index) {
    Object* o = Slot(index);
    if (!o) return;
    switch (o->kind) {
        case ObjectKind::Pen: st_.pen = o->pen; break;
        case ObjectKind::Brush: st_.brush = o->brush; break;
        case ObjectKind::Font: st_.font = o->font; break;
        default: break;
    }
}

void Player::SelectStock(uint32_t index) {
    switch (index) {
        case 0: st_.brush = Brush{BS_SOLID, kWhite, 0}; break;
        case 1: st_.brush = Brush{BS_SOLID, RGB(192, 192, 192), 0}; break;
        case 2: st_.brush = Brush{BS_SOLID, RGB(128, 128, 128), 0}; break;
        case 3: st_.brush = Brush{BS_SOLID, RGB(64, 64, 64), 0}; break;
        case 4: st_.brush = Brush{BS_SOLID, 0, 0}; break;
        case 5: st_.brush = Brush{BS_NULL, 0, 0}; break;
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
