// Shapes: paths built in logical units and kept in device pixels, filled and stroked.
#include <algorithm>
#include <cmath>

#include "gdimeta_player.h"

namespace gdimeta {

void Player::MoveTo(Path& p, double x, double y) const {
    Segment s{Segment::Move, {0, 0, 0}, {0, 0, 0}};
    if (Device(x, y, s.x[0], s.y[0])) p.push_back(s);
}

void Player::LineTo(Path& p, double x, double y) const {
    Segment s{Segment::Line, {0, 0, 0}, {0, 0, 0}};
    if (Device(x, y, s.x[0], s.y[0])) p.push_back(s);
}

void Player::CurveTo(Path& p, double x1, double y1, double x2, double y2, double x3, double y3) const {
    Segment s{Segment::Curve, {0, 0, 0}, {0, 0, 0}};
    if (Device(x1, y1, s.x[0], s.y[0]) && Device(x2, y2, s.x[1], s.y[1]) && Device(x3, y3, s.x[2], s.y[2]))
        p.push_back(s);
}

void Player::RectPath(Path& p, double l, double t, double r, double b) const {
    MoveTo(p, l, t);
    LineTo(p, r, t);
    LineTo(p, r, b);
    LineTo(p, l, b);
    Close(p);
}

// Angle of (x, y) seen from the centre of the box, counter-clockwise as the picture shows it.
double Player::Angle(double l, double t, double r, double b, double x, double y) const {
    const double rx = (r - l) / 2, ry = (b - t) / 2;
    if (rx == 0 || ry == 0) return 0;
    return std::atan2(-(y - (t + b) / 2) / ry, (x - (l + r) / 2) / rx);
}

// An elliptic arc inside the box, from angle a0 over sweep radians, as cubic pieces of at
// most a quarter turn.
void Player::ArcPath(Path& p, double l, double t, double r, double b, double a0, double sweep, bool move) const {
    const double cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2;
    auto at = [&](double a, double& x, double& y) {
        x = cx + rx * std::cos(a);
        y = cy - ry * std::sin(a);
    };
    double x, y;
    at(a0, x, y);
    if (move)
        MoveTo(p, x, y);
    else
        LineTo(p, x, y);
    const int pieces = std::max(1, int(std::ceil(std::fabs(sweep) / (M_PI / 2) - 1e-9)));
    const double step = sweep / pieces, k = 4.0 / 3.0 * std::tan(step / 4);
    for (int i = 0; i < pieces; ++i) {
        const double s = a0 + i * step, e = s + step;
        const double x1 = cx + rx * (std::cos(s) - k * std::sin(s)), y1 = cy - ry * (std::sin(s) + k * std::cos(s));
        const double x2 = cx + rx * (std::cos(e) + k * std::sin(e)), y2 = cy - ry * (std::sin(e) - k * std::cos(e));
        double x3, y3;
        at(e, x3, y3);
        CurveTo(p, x1, y1, x2, y2, x3, y3);
    }
}

void Player::EmitPath(const Path& p) const {
    for (const Segment& s : p) {
        switch (s.op) {
            case Segment::Move: cairo_move_to(cr_, s.x[0], s.y[0]); break;
            case Segment::Line: cairo_line_to(cr_, s.x[0], s.y[0]); break;
            case Segment::Curve: cairo_curve_to(cr_, s.x[0], s.y[0], s.x[1], s.y[1], s.x[2], s.y[2]); break;
            case Segment::Close: cairo_close_path(cr_); break;
        }
    }
}

// Clip and raster operation for one drawing; false when the operation draws nothing.
bool Player::BeginDraw(COLORREF color) {
    if (st_.rop2 == R2_NOP) return false;
    cairo_save(cr_);
    if (st_.hasClip) {
        cairo_region_t* region = st_.clip.Get();
        const int n = region ? cairo_region_num_rectangles(region) : 0;
        for (int i = 0; i < n; ++i) {
            cairo_rectangle_int_t r;
            cairo_region_get_rectangle(region, i, &r);
            cairo_rectangle(cr_, r.x, r.y, r.width, r.height);
        }
        cairo_clip(cr_);  // an empty region clips everything away
    }
    switch (st_.rop2) {
        case R2_BLACK: SetColor(cr_, 0); break;
        case R2_WHITE: SetColor(cr_, kWhite); break;
        case R2_NOTCOPYPEN: SetColor(cr_, ~color & 0xFFFFFF); break;
        case R2_NOT:
            cairo_set_operator(cr_, CAIRO_OPERATOR_DIFFERENCE);
            SetColor(cr_, kWhite);
            break;
        case R2_XORPEN:
        case R2_NOTXORPEN:
            // Cairo has no XOR of colours; the difference is what XOR gives on black and white.
            cairo_set_operator(cr_, CAIRO_OPERATOR_DIFFERENCE);
            SetColor(cr_, color);
            break;
        default: SetColor(cr_, color); break;
    }
    return true;
}

void Player::FillPath(const Path& p) {
    const Brush& b = st_.brush;
    if (b.style == BS_NULL || p.empty()) return;
    if (!BeginDraw(b.color)) return;
    SurfacePtr tile;
    if (b.style == BS_HATCHED && st_.rop2 == R2_COPYPEN) {
        tile = HatchTile(b.hatch, b.color, st_.bkColor, st_.bkMode == OPAQUE_MODE);
        if (tile) {
            cairo_set_source_surface(cr_, tile.get(), 0, 0);
            cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_REPEAT);
        }
    }
    cairo_set_fill_rule(cr_, st_.fillMode == WINDING ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    cairo_new_path(cr_);
    EmitPath(p);
    cairo_fill(cr_);
    cairo_restore(cr_);
}

void Player::StrokePath(const Path& p) {
    const Pen& pen = st_.pen;
    const int dash = pen.style & 0xF;
    if (dash == PS_NULL || p.empty()) return;
    if (!BeginDraw(pen.color)) return;
    const double maxWidth = 2.0 * std::max(target_.width, target_.height) + 2;
    const double width = std::min(maxWidth, std::max(1.0, pen.width * DeviceScale()));
    cairo_set_line_width(cr_, width);
    const bool thin = width <= 1.5;
    cairo_set_line_cap(cr_, thin || (pen.style & PS_ENDCAP_FLAT) ? CAIRO_LINE_CAP_BUTT
                            : (pen.style & PS_ENDCAP_SQUARE)     ? CAIRO_LINE_CAP_SQUARE
                                                                 : CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr_, thin || (pen.style & PS_JOIN_MITER) ? CAIRO_LINE_JOIN_MITER
                             : (pen.style & PS_JOIN_BEVEL)       ? CAIRO_LINE_JOIN_BEVEL
                                                                 : CAIRO_LINE_JOIN_ROUND);
    std::vector<double> dashes;
    switch (dash) {
        case PS_DASH: dashes = {18, 6}; break;
        case PS_DOT: dashes = {3, 3}; break;
        case PS_DASHDOT: dashes = {9, 6, 3, 6}; break;
        case PS_DASHDOTDOT: dashes = {9, 3, 3, 3, 3, 3}; break;
        case PS_USERSTYLE: dashes = pen.dashes; break;
        default: break;
    }
    if (!thin)
        for (double& d : dashes) d *= width;
    double total = 0;
    for (double d : dashes) total += d;
    cairo_new_path(cr_);
    cairo_translate(cr_, 0.5, 0.5);  // pixel centres, so that a one-pixel line covers one row
    EmitPath(p);
    if (total > 0) {
        // Dashes along a path far larger than the target would take long for nothing.
        double x0, y0, x1, y1;
        cairo_path_extents(cr_, &x0, &y0, &x1, &y1);
        const double span = (x1 - x0) + (y1 - y0);
        if (span / total < 1e5) cairo_set_dash(cr_, dashes.data(), int(dashes.size()), 0);
    }
    cairo_stroke(cr_);
    cairo_restore(cr_);
}

void Player::Shape(const Path& p, bool fill, bool stroke) {
    if (inPath_) {
        path_.insert(path_.end(), p.begin(), p.end());
        return;
    }
    if (fill) FillPath(p);
    if (stroke) StrokePath(p);
}

void Player::Ellipse(double l, double t, double r, double b) {
    Path p;
    ArcPath(p, l, t, r, b, 0, 2 * M_PI, true);
    Close(p);
    Shape(p, true, true);
}

void Player::RoundRect(double l, double t, double r, double b, double w, double h) {
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    w = std::min(std::fabs(w), r - l);
    h = std::min(std::fabs(h), b - t);
    Path p;
    ArcPath(p, r - w, t, r, t + h, 0, M_PI / 2, true);
    ArcPath(p, l, t, l + w, t + h, M_PI / 2, M_PI / 2, false);
    ArcPath(p, l, b - h, l + w, b, M_PI, M_PI / 2, false);
    ArcPath(p, r - w, b - h, r, b, 3 * M_PI / 2, M_PI / 2, false);
    Close(p);
    Shape(p, true, true);
}

// kind: 0 arc, 1 pie, 2 chord; counter-clockwise from the start radial to the end radial.
void Player::ArcShape(int kind, double l, double t, double r, double b, double xs, double ys, double xe, double ye) {
    const double a0 = Angle(l, t, r, b, xs, ys);
    double a1 = Angle(l, t, r, b, xe, ye);
    if (a1 <= a0) a1 += 2 * M_PI;
    Path p;
    ArcPath(p, l, t, r, b, a0, a1 - a0, true);
    if (kind == 1) LineTo(p, (l + r) / 2, (t + b) / 2);
    if (kind != 0) Close(p);
    Shape(p, kind != 0, true);
}

}  // namespace gdimeta
