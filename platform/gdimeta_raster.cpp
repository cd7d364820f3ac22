// Raster operations that Cairo cannot express (XOR, AND, NOT of colours): what a drawing
// covers is rendered as a mask, then pattern, source and destination are combined bit by
// bit over the covered pixels inside the clip. Also the cost of a path, for the budget.
#include <algorithm>
#include <cmath>

#include "gdimeta_player.h"

namespace gdimeta {

uint32_t Rop3(uint8_t code, uint32_t p, uint32_t s, uint32_t d) {
    // Bit i of the code is the result where (pattern, source, destination) are the bits of i.
    uint32_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (code >> i & 1) r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    return r;
}

uint8_t Rop3FromRop2(int rop2) {
    if (rop2 < 1 || rop2 > 16) return kRopPatCopy;
    uint8_t code = 0;
    for (int i = 0; i < 8; ++i) {
        const int pen = i >> 2 & 1, dst = i & 1;
        if ((rop2 - 1) >> (pen * 2 + dst) & 1) code |= uint8_t(1 << i);
    }
    return code;
}

int KnownRop(uint32_t rop) {
    static const uint32_t kKnown[] = {SRCCOPY,   SRCPAINT,  SRCAND,     SRCINVERT, SRCERASE,  NOTSRCCOPY,
                                      NOTSRCERASE, MERGECOPY, MERGEPAINT, PATCOPY,   PATPAINT,  PATINVERT,
                                      DSTINVERT, BLACKNESS, WHITENESS,  DSTCOPY};
    const uint32_t code = rop >> 16 & 0xFF;
    for (uint32_t known : kKnown)
        if ((known >> 16 & 0xFF) == code) return int(code);
    return -1;
}

void PathBounds(const Path& p, double& x0, double& y0, double& x1, double& y1) {
    bool any = false;
    for (const Segment& s : p) {
        const int points = s.op == Segment::Curve ? 3 : s.op == Segment::Close ? 0 : 1;
        for (int i = 0; i < points; ++i) {
            if (!any) {
                x0 = x1 = s.x[i], y0 = y1 = s.y[i];
                any = true;
            }
            x0 = std::min(x0, s.x[i]), x1 = std::max(x1, s.x[i]);
            y0 = std::min(y0, s.y[i]), y1 = std::max(y1, s.y[i]);
        }
    }
}

namespace {

// Counts of values by rank, summed over a prefix of ranks in log time.
class RankCounts {
public:
    explicit RankCounts(size_t n) : tree_(n + 1, 0) {}
    void Add(size_t rank, long v) {
        for (size_t i = rank + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += v;
    }
    // Of the ranks below `end`.
    long Below(size_t end) const {
        long sum = 0;
        for (size_t i = end; i > 0; i -= i & (~i + 1)) sum += tree_[i];
        return sum;
    }

private:
    std::vector<long> tree_;
};

struct Box {
    double x0, y0, x1, y1;
};

// Up to this many boxes, each pair is tried.
constexpr size_t kFewBoxes = 128;

// The pairs of boxes that overlap: each pair of a few, or a sweep across x that keeps the
// open boxes' tops and bottoms.
double OverlappingPairs(const std::vector<Box>& boxes) {
    if (boxes.size() <= kFewBoxes) {
        size_t pairs = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            const Box& a = boxes[i];
            for (size_t j = i + 1; j < boxes.size(); ++j) {
                const Box& b = boxes[j];
                pairs += a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
            }
        }
        return double(pairs);
    }
    std::vector<double> ys;
    ys.reserve(2 * boxes.size());
    for (const Box& b : boxes) ys.push_back(b.y0), ys.push_back(b.y1);
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    auto rank = [&](double y) { return size_t(std::lower_bound(ys.begin(), ys.end(), y) - ys.begin()); };
    struct Event {
        double x;
        bool closes;  // at one x, boxes open before others close: touching boxes meet
        size_t box;
    };
    std::vector<Event> events;
    events.reserve(2 * boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
        events.push_back({boxes[i].x0, false, i});
        events.push_back({boxes[i].x1, true, i});
    }
    std::sort(events.begin(), events.end(),
              [](const Event& a, const Event& b) { return a.x < b.x || (a.x == b.x && a.closes < b.closes); });
    RankCounts tops(ys.size()), bottoms(ys.size());
    double pairs = 0;
    for (const Event& e : events) {
        const size_t top = rank(boxes[e.box].y0), bottom = rank(boxes[e.box].y1);
        if (e.closes) {
            tops.Add(top, -1), bottoms.Add(bottom, -1);
            continue;
        }
        // Open boxes that start above this one's bottom, less those that end above its top.
        pairs += double(tops.Below(bottom + 1) - bottoms.Below(top));
        tops.Add(top, 1), bottoms.Add(bottom, 1);
    }
    return pairs;
}

// Up to this many segments, the pairs that may cross cost about as much as the path's rows
// at most, and are not counted.
constexpr size_t kFewSegments = 64;

}  // namespace

double Player::PathWork(const Path& p, const cairo_rectangle_int_t& box, double pad, const EdgeWeights& w) const {
    const double top = box.y - pad, bottom = double(box.y) + box.height + pad;
    auto rows = [&](double a, double b) {
        if (a > b) std::swap(a, b);
        return std::max(0.0, std::min(b, bottom) - std::max(a, top)) + 1 + pad;
    };
    // The boxes of the segments inside `box`, as wide as the pen.
    const double left = box.x - pad, right = double(box.x) + box.width + pad;
    std::vector<Box> boxes;
    if (p.size() > kFewSegments) boxes.reserve(p.size());
    auto keep = [&](Box b) {
        if (p.size() <= kFewSegments) return;
        b = Box{std::max(b.x0, left) - pad / 2, std::max(b.y0, top) - pad / 2, std::min(b.x1, right) + pad / 2,
                std::min(b.y1, bottom) + pad / 2};
        if (b.x0 <= b.x1 && b.y0 <= b.y1) boxes.push_back(b);
    };
    auto line = [&](double x0, double y0, double x1, double y1) {
        keep(Box{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)});
        return (x0 == x1 ? kFillEdges.row : w.row) * rows(y0, y1);
    };
    double work = 0, x = 0, y = 0, startX = 0, startY = 0;
    for (const Segment& s : p) {
        switch (s.op) {
            case Segment::Move: x = startX = s.x[0], y = startY = s.y[0]; break;
            case Segment::Line:
                work += line(x, y, s.x[0], s.y[0]);
                x = s.x[0], y = s.y[0];
                break;
            case Segment::Curve: {
                const double y0 = std::min({y, s.y[0], s.y[1], s.y[2]}), y1 = std::max({y, s.y[0], s.y[1], s.y[2]});
                keep(Box{std::min({x, s.x[0], s.x[1], s.x[2]}), y0, std::max({x, s.x[0], s.x[1], s.x[2]}), y1});
                work += w.row * rows(y0, y1);
                x = s.x[2], y = s.y[2];
                break;
            }
            case Segment::Close:
                work += line(x, y, startX, startY);
                x = startX, y = startY;
                break;
        }
    }
    // A path already past its share is left out, whatever its crossings.
    if (work > kPathShare * workLimit_) return work;
    return work + w.cross * OverlappingPairs(boxes);
}

// The pixels (x0, y0) to (x1, y1) that drawing may touch: inside the target's clip and the
// DC's clip; false when there are none.
bool Player::Visible(double x0, double y0, double x1, double y1, cairo_rectangle_int_t& box) const {
    const RECT& base = target_.clip;
    double l = std::max(std::floor(x0), double(base.left)), t = std::max(std::floor(y0), double(base.top));
    double r = std::min(std::ceil(x1), double(base.right)), b = std::min(std::ceil(y1), double(base.bottom));
    if (st_.hasClip) {
        cairo_region_t* clip = st_.clip.Get();
        if (!clip || cairo_region_is_empty(clip)) return false;
        cairo_rectangle_int_t e;
        cairo_region_get_extents(clip, &e);
        l = std::max(l, double(e.x)), t = std::max(t, double(e.y));
        r = std::min(r, double(e.x) + e.width), b = std::min(b, double(e.y) + e.height);
    }
    if (!(r > l && b > t)) return false;
    box = cairo_rectangle_int_t{int(l), int(t), int(r - l), int(b - t)};
    return true;
}

// What the path covers inside `box`, as an A8 surface of the box's size.
SurfacePtr Player::Mask(const Path& p, bool stroke, const cairo_rectangle_int_t& box, double width,
                        const std::vector<double>& dashes) {
    SurfacePtr mask(cairo_image_surface_create(CAIRO_FORMAT_A8, box.width, box.height));
    if (cairo_surface_status(mask.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    CairoPtr cr(cairo_create(mask.get()));
    cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_NONE);
    cairo_translate(cr.get(), -box.x, -box.y);
    EmitPath(cr.get(), p, stroke ? 0.5 : 0);
    if (stroke) {
        SetStroke(cr.get(), width, dashes);
        cairo_stroke(cr.get());
    } else {
        cairo_set_fill_rule(cr.get(), st_.fillMode == WINDING ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
        cairo_fill(cr.get());
    }
    cr.reset();
    cairo_surface_flush(mask.get());
    return mask;
}

// The pattern (in device space) painted over `box`, as an opaque 32-bit surface.
SurfacePtr Player::PaintBox(cairo_pattern_t* pattern, const cairo_rectangle_int_t& box) const {
    SurfacePtr out(cairo_image_surface_create(CAIRO_FORMAT_RGB24, box.width, box.height));
    if (cairo_surface_status(out.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    CairoPtr cr(cairo_create(out.get()));
    cairo_translate(cr.get(), -box.x, -box.y);
    cairo_set_source(cr.get(), pattern);
    cairo_paint(cr.get());
    cr.reset();
    cairo_surface_flush(out.get());
    return out;
}

void Player::Combine(const cairo_rectangle_int_t& box, cairo_surface_t* mask, uint8_t rop3, const Ink& ink,
                     cairo_surface_t* source) {
    SurfacePtr patternBox = ink.pattern ? PaintBox(ink.pattern, box) : nullptr;
    const COLORREF c = ink.color;
    const uint32_t solid = uint32_t(GetRValue(c)) << 16 | uint32_t(GetGValue(c)) << 8 | GetBValue(c);
    auto pixels = [](cairo_surface_t* s, int x, int y) {
        return reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                                 size_t(y) * size_t(cairo_image_surface_get_stride(s))) +
               x;
    };
    cairo_region_t* region = cairo_region_create_rectangle(&box);
    if (st_.hasClip && st_.clip.Get()) cairo_region_intersect(region, st_.clip.Get());
    cairo_surface_flush(surface_);
    const BYTE* maskData = cairo_image_surface_get_data(mask);
    const int maskStride = cairo_image_surface_get_stride(mask);
    const int n = cairo_region_num_rectangles(region);
    for (int i = 0; i < n; ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(region, i, &r);
        for (int y = r.y; y < r.y + r.height; ++y) {
            const int by = y - box.y;
            const BYTE* m = maskData + size_t(by) * size_t(maskStride);
            uint32_t* d = reinterpret_cast<uint32_t*>(target_.top + size_t(y) * size_t(target_.stride));
            const uint32_t* pp = patternBox ? pixels(patternBox.get(), 0, by) : nullptr;
            const uint32_t* sp = source ? pixels(source, 0, by) : nullptr;
            for (int x = r.x; x < r.x + r.width; ++x) {
                const int bx = x - box.x;
                if (!m[bx]) continue;
                const uint32_t v = Rop3(rop3, pp ? pp[bx] : solid, sp ? sp[bx] : 0, d[x]);
                d[x] = (v & 0xFFFFFF) | 0xFF000000u;
            }
        }
    }
    cairo_region_destroy(region);
    cairo_surface_mark_dirty_rectangle(surface_, box.x, box.y, box.width, box.height);
}

}  // namespace gdimeta
