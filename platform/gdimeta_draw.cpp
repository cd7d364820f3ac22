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

void Player::RegionPath(Path& p, const Rects& rects) const {
    for (const RECT& r : rects) RectPath(p, r.left, r.top, r.right, r.bottom);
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

void EmitPath(cairo_t* cr, const Path& p, double offset) {
    const double o = offset;
    for (const Segment& s : p) {
        switch (s.op) {
            case Segment::Move: cairo_move_to(cr, s.x[0] + o, s.y[0] + o); break;
            case Segment::Line: cairo_line_to(cr, s.x[0] + o, s.y[0] + o); break;
            case Segment::Curve:
                cairo_curve_to(cr, s.x[0] + o, s.y[0] + o, s.x[1] + o, s.y[1] + o, s.x[2] + o, s.y[2] + o);
                break;
            case Segment::Close: cairo_close_path(cr); break;
        }
    }
}

// The pen's width in pixels: at least one, and never wider than the picture could show.
double Player::PenWidth() const {
    const double maxWidth = 2.0 * std::max(target_.width, target_.height) + 2;
    return std::min(maxWidth, std::max(1.0, st_.pen.width * DeviceScale()));
}

namespace {

std::vector<double> Dashes(const Pen& pen, double width) {
    std::vector<double> dashes;
    switch (pen.style & 0xF) {
        case PS_DASH: dashes = {18, 6}; break;
        case PS_DOT: dashes = {3, 3}; break;
        case PS_DASHDOT: dashes = {9, 6, 3, 6}; break;
        case PS_DASHDOTDOT: dashes = {9, 3, 3, 3, 3, 3}; break;
        case PS_USERSTYLE: dashes = pen.dashes; break;
        default: break;
    }
    if (width > 1.5)
        for (double& d : dashes) d *= width;
    return dashes;
}

double PathLength(const Path& p) {
    double length = 0, x = 0, y = 0;
    for (const Segment& s : p) {
        if (s.op == Segment::Close) continue;
        const int last = s.op == Segment::Curve ? 2 : 0;
        if (s.op != Segment::Move) {
            // A curve is no longer than its control polygon.
            double px = x, py = y;
            for (int i = 0; i <= last; ++i) {
                length += std::hypot(s.x[i] - px, s.y[i] - py);
                px = s.x[i], py = s.y[i];
            }
        }
        x = s.x[last], y = s.y[last];
    }
    return length;
}

}  // namespace

// The pen's dash pattern (on, off, ...) in pixels, and the number of dashes it lays along a
// path `length` pixels long; empty for a solid line, and for one whose dashes outnumber what
// the picture can show.
std::vector<double> Player::PenDashes(double width, double length, double& count) const {
    std::vector<double> dashes = Dashes(st_.pen, width);
    double period = 0;
    for (double d : dashes) period += d;
    count = 0;
    if (!(period > 0 && length / period < kMaxDashes))
        dashes.clear();
    else
        count = length / period * double(dashes.size()) / 2;
    return dashes;
}

// Pen width, caps, joins and the dashes (none: solid) on a context.
void Player::SetStroke(cairo_t* cr, double width, const std::vector<double>& dashes) const {
    const Pen& pen = st_.pen;
    cairo_set_line_width(cr, width);
    const bool thin = width <= 1.5;
    cairo_set_line_cap(cr, thin || (pen.style & PS_ENDCAP_FLAT) ? CAIRO_LINE_CAP_BUTT
                           : (pen.style & PS_ENDCAP_SQUARE)     ? CAIRO_LINE_CAP_SQUARE
                                                                : CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, thin || (pen.style & PS_JOIN_MITER) ? CAIRO_LINE_JOIN_MITER
                            : (pen.style & PS_JOIN_BEVEL)       ? CAIRO_LINE_JOIN_BEVEL
                                                                : CAIRO_LINE_JOIN_ROUND);
    cairo_set_dash(cr, dashes.empty() ? nullptr : dashes.data(), int(dashes.size()), 0);
}

void Player::FillPath(const Path& p) { FillWith(p, st_.brush, st_.rop2); }

void Player::FillWith(const Path& p, const Brush& brush, int rop2) {
    if (brush.style == BS_NULL || p.empty()) return;
    PatternPtr pattern;
    Render(p, false, BrushInk(brush, pattern), nullptr, Rop3FromRop2(rop2));
}

// The brush as paint: its colour, or a repeated hatch tile or DIB held by `holder`.
Ink Player::BrushInk(const Brush& brush, PatternPtr& holder) const {
    Ink ink{brush.color, nullptr};
    SurfacePtr tile;
    cairo_surface_t* source = brush.pattern.get();
    if (brush.style == BS_HATCHED) {
        tile = HatchTile(brush.hatch, brush.color, st_.bkColor, st_.bkMode == OPAQUE_MODE);
        source = tile.get();
    }
    if (source) {
        holder.reset(cairo_pattern_create_for_surface(source));
        cairo_pattern_set_extend(holder.get(), CAIRO_EXTEND_REPEAT);
        cairo_pattern_set_filter(holder.get(), CAIRO_FILTER_NEAREST);
        ink.pattern = holder.get();
    }
    return ink;
}

void Player::StrokePath(const Path& p) {
    if ((st_.pen.style & 0xF) == PS_NULL || p.empty()) return;
    Render(p, true, Ink{st_.pen.color, nullptr}, nullptr, Rop3FromRop2(st_.rop2));
}

void Player::Render(const Path& p, bool stroke, const Ink& ink, cairo_pattern_t* source, uint8_t rop3) {
    const bool direct = rop3 == 0x00 || rop3 == 0xFF || (rop3 == kRopPatCopy) || (rop3 == 0x0F && !ink.pattern) ||
                        (rop3 == kRopSrcCopy && source);
    if (p.empty() || rop3 == kRopDstCopy) return;
    // Pixel centres for lines, so that a one-pixel line covers one row.
    const double offset = stroke ? 0.5 : 0;
    const double width = stroke ? PenWidth() : 0;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    PathBounds(p, x0, y0, x1, y1);
    cairo_rectangle_int_t box;
    if (!Visible(x0 - width, y0 - width, x1 + width + 1, y1 + width + 1, box)) return;
    const double length = stroke ? PathLength(p) : 0;
    // The rasteriser walks every edge over the rows it spans: bounded for each path. Pixels
    // combined bit by bit, and shaded triangles, cost many times a plain fill.
    const double edgeWork = PathWork(p, box, 2 * width, stroke ? kLineEdges : kFillEdges);
    const bool mesh = ink.pattern && cairo_pattern_get_type(ink.pattern) == CAIRO_PATTERN_TYPE_MESH;
    const double weight = !direct ? kCombineWeight : mesh ? kMeshWeight : 1;
    if (edgeWork > kPathShare * workLimit_) return;
    // A line covers its length times its width, however large the box it spans.
    double pixels = double(box.width) * box.height;
    if (stroke && direct) pixels = std::min(pixels, (length + width) * width);
    const double cost = kDrawingWeight + edgeWork + weight * pixels;
    double dashCount = 0;
    std::vector<double> dashes = stroke ? PenDashes(width, length, dashCount) : std::vector<double>{};
    // A dash pattern that the budget has no room left for is drawn as a solid line.
    const double dashWork = kDashWeight * std::max(1.0, width) * dashCount;
    if (!dashes.empty() && !Affords(cost + dashWork)) dashes.clear();
    if (!Charge(cost + (dashes.empty() ? 0 : dashWork)) || !Ready()) return;

    cairo_t* cr = cr_.get();
    if (!direct) {
        SurfacePtr mask = Mask(p, stroke, box, width, dashes);
        SurfacePtr sourceBox = source ? PaintBox(source, box) : nullptr;
        if (mask) Combine(box, mask.get(), rop3, ink, sourceBox.get());
        return;
    }
    switch (rop3) {
        case 0x00: SetColor(cr, 0); break;
        case 0xFF: SetColor(cr, kWhite); break;
        case 0x0F: SetColor(cr, ~ink.color & 0xFFFFFF); break;
        case kRopSrcCopy: cairo_set_source(cr, source); break;
        default:
            if (ink.pattern)
                cairo_set_source(cr, ink.pattern);
            else
                SetColor(cr, ink.color);
            break;
    }
    cairo_new_path(cr);
    EmitPath(cr, p, offset);
    if (stroke) {
        SetStroke(cr, width, dashes);
        cairo_stroke(cr);
    } else {
        cairo_set_fill_rule(cr, st_.fillMode == WINDING ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
        cairo_fill(cr);
    }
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

// kind: 0 arc, 1 pie, 2 chord, 3 arc joined to the current position; from the start radial
// to the end radial in the arc direction.
void Player::ArcShape(int kind, double l, double t, double r, double b, double xs, double ys, double xe, double ye) {
    const double a0 = Angle(l, t, r, b, xs, ys);
    double a1 = Angle(l, t, r, b, xe, ye);
    if (st_.clockwise) {
        if (a1 >= a0) a1 -= 2 * M_PI;
    } else if (a1 <= a0) {
        a1 += 2 * M_PI;
    }
    Path p;
    if (kind == 3 && (!inPath_ || path_.empty())) MoveTo(p, st_.curX, st_.curY);
    ArcPath(p, l, t, r, b, a0, a1 - a0, kind != 3);
    if (kind == 3) {
        const double cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2;
        st_.curX = cx + rx * std::cos(a1), st_.curY = cy - ry * std::sin(a1);
        Shape(p, false, true);
        return;
    }
    if (kind == 1) LineTo(p, (l + r) / 2, (t + b) / 2);
    if (kind != 0) Close(p);
    Shape(p, kind != 0, true);
}

}  // namespace gdimeta
