// Text records: strings turned into UTF-8 and drawn in the selected font.
#include <algorithm>
#include <cmath>

#include "gdimeta_player.h"

namespace gdimeta {

namespace {

std::string Utf8From(uint32_t cp) {
    std::string s;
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
    return s;
}

}  // namespace

std::string Utf8FromAnsi(const BYTE* text, size_t count) {
    std::string s;
    for (size_t i = 0; i < count && text[i]; ++i) s += Utf8From(text[i]);
    return s;
}

std::string Utf8FromUtf16(const Bytes& b, size_t off, size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i) {
        uint32_t c = b.U16(off + 2 * i);
        if (c == 0) break;
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < count) {
            const uint32_t low = b.U16(off + 2 * i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else {
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        s += Utf8From(c);
    }
    return s;
}

void Player::Text(double x, double y, const std::string& text, unsigned options, const double* box) {
    if (inPath_ || st_.rop2 == R2_NOP) return;
    if (st_.textAlign & TA_UPDATECP) {
        x = st_.curX;
        y = st_.curY;
    }
    double dx, dy;
    if (!Device(x, y, dx, dy) || !BeginDraw(st_.textColor)) return;
    if (box) {
        cairo_rectangle_int_t r;
        if (DeviceRect(box[0], box[1], box[2], box[3], r)) {
            if (options & ETO_OPAQUE) {
                SetColor(cr_, st_.bkColor);
                cairo_rectangle(cr_, r.x, r.y, r.width, r.height);
                cairo_fill(cr_);
            }
            if (options & ETO_CLIPPED) {
                cairo_rectangle(cr_, r.x, r.y, r.width, r.height);
                cairo_clip(cr_);
            }
        }
    }
    const double scale = DeviceScale();
    double size = st_.font.height == 0 ? 16 : std::fabs(st_.font.height) * scale;
    // Glyphs far larger than the picture would only cost time and memory to rasterise.
    size = std::min({size, 4.0 * std::max(target_.width, target_.height), 4096.0});
    if (!text.empty() && size >= 1) {
        cairo_select_font_face(cr_, st_.font.face.empty() ? "sans-serif" : st_.font.face.c_str(),
                               st_.font.italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                               st_.font.weight >= 600 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr_, size);
        cairo_font_extents_t fe;
        cairo_font_extents(cr_, &fe);
        cairo_text_extents_t te;
        cairo_text_extents(cr_, text.c_str(), &te);
        const unsigned horizontal = st_.textAlign & TA_CENTER, vertical = st_.textAlign & TA_BASELINE;
        if (horizontal == TA_CENTER)
            dx -= te.x_advance / 2;
        else if (horizontal == TA_RIGHT)
            dx -= te.x_advance;
        const double baseline = vertical == TA_BASELINE ? dy : vertical == TA_BOTTOM ? dy - fe.descent : dy + fe.ascent;
        if (st_.bkMode == OPAQUE_MODE) {
            SetColor(cr_, st_.bkColor);
            cairo_rectangle(cr_, std::floor(dx), std::floor(baseline - fe.ascent), std::ceil(te.x_advance),
                            std::ceil(fe.ascent + fe.descent));
            cairo_fill(cr_);
        }
        SetColor(cr_, st_.textColor);
        cairo_move_to(cr_, dx, baseline);
        cairo_show_text(cr_, text.c_str());
    }
    cairo_restore(cr_);
}

}  // namespace gdimeta
