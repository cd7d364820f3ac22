// Text records: strings turned into UTF-8 and drawn in the selected font.
#include <algorithm>
#include <cmath>

#include "gdimeta_player.h"

namespace gdimeta {

namespace {

// Windows-1252 at 0x80 to 0x9F, where it differs from Latin-1 (0: the same code).
constexpr uint16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Code points that a font cannot show and that put Cairo's context into an error state.
bool Drawable(uint32_t c) {
    return c < 0x110000 && (c < 0xD800 || c > 0xDFFF) && (c < 0xFDD0 || c > 0xFDEF) && (c & 0xFFFE) != 0xFFFE;
}

void AppendUtf8(std::string& s, uint32_t cp) {
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | cp >> 6);
        s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += char(0xE0 | cp >> 12);
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xF0 | cp >> 18);
        s += char(0x80 | ((cp >> 12) & 0x3F));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
}

std::string Utf8(const std::vector<uint32_t>& chars) {
    std::string s;
    for (uint32_t c : chars) AppendUtf8(s, c);
    return s;
}

}  // namespace

TextRun AnsiText(const BYTE* text, size_t count, const Bytes* dx, int dxSize) {
    TextRun run;
    for (size_t i = 0; i < count && text[i]; ++i) {
        const BYTE b = text[i];
        const uint32_t c = b >= 0x80 && b < 0xA0 && kCp1252High[b - 0x80] ? kCp1252High[b - 0x80] : b;
        run.chars.push_back(c);
        if (dx) run.dx.push_back(dxSize == 2 ? dx->S16(2 * i) : dx->S32(4 * i));
    }
    return run;
}

TextRun WideText(const Bytes& b, size_t off, size_t count, const Bytes* dx, size_t dxStep) {
    TextRun run;
    for (size_t i = 0; i < count; ++i) {
        uint32_t c = b.U16(off + 2 * i);
        double advance = dx ? dx->S32(dxStep * i) : 0;
        if (c == 0) break;
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < count) {
            const uint32_t low = b.U16(off + 2 * i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
                if (dx) advance += dx->S32(dxStep * i);
            }
        }
        run.chars.push_back(Drawable(c) ? c : 0xFFFD);
        if (dx) run.dx.push_back(advance);
    }
    return run;
}

std::string Utf8FromUtf16(const Bytes& b, size_t off, size_t count) {
    return Utf8(WideText(b, off, count, nullptr, 4).chars);
}

std::string Utf8FromAnsi(const BYTE* text, size_t count) { return Utf8(AnsiText(text, count, nullptr, 0).chars); }

// The glyphs of the run in the selected font, one a character, placed along the baseline
// from (0, 0): at the writer's advances where it gave them (logical units times `scale`).
bool Player::RunGlyphs(const TextRun& run, double scale, std::vector<cairo_glyph_t>& out, double& advance) {
    cairo_scaled_font_t* font = cairo_get_scaled_font(cr_.get());
    const std::string utf8 = Utf8(run.chars);
    cairo_glyph_t* glyphs = nullptr;
    int count = 0;
    if (cairo_scaled_font_text_to_glyphs(font, 0, 0, utf8.data(), int(utf8.size()), &glyphs, &count, nullptr,
                                         nullptr, nullptr) != CAIRO_STATUS_SUCCESS)
        return false;
    out.assign(glyphs, glyphs + count);
    cairo_glyph_free(glyphs);
    cairo_text_extents_t te;
    cairo_scaled_font_glyph_extents(font, out.data(), count, &te);
    advance = te.x_advance;
    if (run.dx.size() == out.size() && !out.empty()) {
        double x = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            out[i].x = x, out[i].y = 0;
            x += run.dx[i] * scale;
        }
        advance = x;
    }
    return true;
}

void Player::Text(double x, double y, const TextRun& run, unsigned options, const double* box) {
    if (inPath_) return;
    if (st_.textAlign & TA_UPDATECP) {
        x = st_.curX;
        y = st_.curY;
    }
    if (box && (options & ETO_OPAQUE)) {
        Path p;
        RectPath(p, box[0], box[1], box[2], box[3]);
        Render(p, false, Ink{st_.bkColor, nullptr}, nullptr, kRopPatCopy);
    }
    // Glyph indices name glyphs of the writer's font, which is not the one drawn here.
    double dx, dy;
    if ((options & ETO_GLYPH_INDEX) || run.chars.empty() || !Device(x, y, dx, dy) || !Ready()) return;
    cairo_t* cr = cr_.get();
    cairo_select_font_face(cr, st_.font.face.empty() ? "sans-serif" : st_.font.face.c_str(),
                           st_.font.italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                           st_.font.weight >= 600 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    const double scale = DeviceScale();
    double size = 16;
    if (st_.font.height < 0) {
        size = -st_.font.height * scale;  // the character height: the em
    } else if (st_.font.height > 0) {
        // The cell height: ascent and descent together.
        cairo_set_font_size(cr, 1);
        cairo_font_extents_t unit;
        cairo_font_extents(cr, &unit);
        const double cell = unit.ascent + unit.descent;
        size = st_.font.height * scale / (cell > 0.5 && cell < 2 ? cell : 1);
    }
    // A glyph larger than the picture shows nothing more, and costs time and memory.
    size = std::min(size, double(std::max(target_.width, target_.height)));
    if (!(size >= 1)) return;
    const bool clipped = box && (options & ETO_CLIPPED);
    if (clipped) {
        cairo_rectangle_int_t r;
        if (!DeviceRect(box[0], box[1], box[2], box[3], r)) return;
        cairo_save(cr);
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
        cairo_clip(cr);
    }
    // Glyphs and metrics along an upright baseline, then turned by the escapement.
    cairo_set_font_size(cr, size);
    std::vector<cairo_glyph_t> glyphs;
    double advance = 0;
    if (RunGlyphs(run, scale, glyphs, advance)) DrawRun(glyphs, advance, dx, dy, size);
    if (clipped) cairo_restore(cr);
}

// Glyphs placed from (0, 0) along an upright baseline, drawn from the reference point (dx, dy)
// as the text alignment and escapement (counter-clockwise as the picture shows it) ask.
void Player::DrawRun(std::vector<cairo_glyph_t>& glyphs, double advance, double dx, double dy, double size) {
    cairo_t* cr = cr_.get();
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    const double angle = std::fmod(st_.font.escapement, 3600) / 10 * M_PI / 180;
    const double c = std::cos(angle), s = std::sin(angle);
    cairo_matrix_t turned;
    cairo_matrix_init(&turned, size * c, -size * s, size * s, size * c, 0, 0);
    cairo_set_font_matrix(cr, &turned);
    double along = 0;
    const unsigned horizontal = st_.textAlign & TA_CENTER, vertical = st_.textAlign & TA_BASELINE;
    if (horizontal == TA_CENTER)
        along = -advance / 2;
    else if (horizontal == TA_RIGHT)
        along = -advance;
    const double down = vertical == TA_BASELINE ? 0 : vertical == TA_BOTTOM ? -fe.descent : fe.ascent;
    // Baseline direction (c, -s) and "down" (s, c) in device pixels, y downwards.
    auto at = [&](double u, double v, double& px, double& py) {
        px = dx + u * c + v * s;
        py = dy - u * s + v * c;
    };
    // Glyphs wholly outside the target draw nothing; the others are charged by their size.
    const RECT& t = target_.clip;
    size_t kept = 0;
    for (const cairo_glyph_t& g : glyphs) {
        double px, py;
        at(along + g.x, down, px, py);
        if (px + size < t.left || px - size > t.right || py + size < t.top || py - size > t.bottom) continue;
        glyphs[kept++] = cairo_glyph_t{g.index, px, py};
    }
    glyphs.resize(kept);
    const double area = double(target_.width) * double(target_.height);
    if (!Charge(double(kept + 1) * std::min(4 * size * size, area))) return;
    if (st_.bkMode == OPAQUE_MODE) {
        Path p(5, Segment{Segment::Line, {0, 0, 0}, {0, 0, 0}});
        at(along, down - fe.ascent, p[0].x[0], p[0].y[0]);
        at(along + advance, down - fe.ascent, p[1].x[0], p[1].y[0]);
        at(along + advance, down + fe.descent, p[2].x[0], p[2].y[0]);
        at(along, down + fe.descent, p[3].x[0], p[3].y[0]);
        p[0].op = Segment::Move;
        p[4].op = Segment::Close;
        SetColor(cr, st_.bkColor);
        cairo_new_path(cr);
        EmitPath(cr, p, 0);
        cairo_fill(cr);
    }
    SetColor(cr, st_.textColor);
    cairo_new_path(cr);
    if (size > kMaxCachedGlyphSize) {
        // Outlines: large glyphs are not kept as images in Cairo's glyph cache.
        cairo_glyph_path(cr, glyphs.data(), int(glyphs.size()));
        cairo_fill(cr);
    } else {
        cairo_show_glyphs(cr, glyphs.data(), int(glyphs.size()));
    }
}

}  // namespace gdimeta
