// The player's entry points: a Cairo context over the target's pixels, one Player a call.
#include <algorithm>
#include <new>

#include "gdimeta_player.h"

namespace gdimeta {

namespace {

// The width and height are worked out in double, so right minus left cannot overflow int for
// extreme clip values.
void ApplyBaseClip(cairo_t* cr, const RECT& clip) {
    cairo_rectangle(cr, clip.left, clip.top, double(clip.right) - clip.left, double(clip.bottom) - clip.top);
    cairo_clip(cr);
}

// Cairo draws straight into the caller's pixels. RGB24 reads four bytes per pixel and leaves the
// fourth undefined, which is why a Target is always 32-bit. A bad size or stride shows up in the
// surface status that callers check.
SurfacePtr TargetSurface(const Target& t) {
    return SurfacePtr(
        cairo_image_surface_create_for_data(t.top, CAIRO_FORMAT_RGB24, int(t.width), int(t.height), int(t.stride)));
}

// Cairo leaves the unused fourth byte as it likes; the surfaces here keep it at 0xFF.
void MarkOpaque(const Target& t) {
    // Only the clipped part, cut to the surface, is set. For example, clip {-5, -5, 10, 10} on an
    // 8 x 8 surface covers rows 0 to 7 and columns 0 to 7.
    for (long y = std::max(0L, long(t.clip.top)); y < std::min(t.height, long(t.clip.bottom)); ++y) {
        BYTE* row = t.top + y * t.stride;
        for (long x = std::max(0L, long(t.clip.left)); x < std::min(t.width, long(t.clip.right)); ++x)
            row[4 * x + 3] = 0xFF;
    }
}

}  // namespace

// Antialiasing is turned off for both shapes and text, and the base clip is applied before any
// record can draw.
CairoPtr NewContext(cairo_surface_t* surface, const RECT& clip) {
    CairoPtr cr(cairo_create(surface));
    cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_NONE);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_NONE);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_FULL);
    cairo_set_font_options(cr.get(), options);
    cairo_font_options_destroy(options);
    ApplyBaseClip(cr.get(), clip);
    return cr;
}

// A memory failure keeps whatever was drawn so far. The surface is flushed and released before
// MarkOpaque writes raw bytes, so Cairo has no drawing still pending.
bool Play(const Metafile& metafile, const Target& target, const RECT& rect) {
    SurfacePtr surface = TargetSurface(target);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return false;
    bool played = true;
    try {
        Player player(surface.get(), metafile, rect, target);
        if (metafile.enhanced)
            player.PlayEmf();
        else
            player.PlayWmf();
    } catch (const std::bad_alloc&) {
        played = false;
    }
    cairo_surface_flush(surface.get());
    surface.reset();
    MarkOpaque(target);
    return played;
}

// Text that converts to an empty string draws nothing. The inner block destroys the context before
// the flush.
void DrawTextLine(const Target& target, int x, int y, const char* text, size_t count, COLORREF color) {
    const std::string utf8 = Utf8FromAnsi(reinterpret_cast<const BYTE*>(text), count);
    if (utf8.empty()) return;
    SurfacePtr surface = TargetSurface(target);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return;
    {
        CairoPtr cr = NewContext(surface.get(), target.clip);
        cairo_select_font_face(cr.get(), "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr.get(), 16);
        cairo_font_extents_t fe;
        cairo_font_extents(cr.get(), &fe);
        SetColor(cr.get(), color);
        // Cairo places text by its baseline, so adding the ascent puts the top of the line at y.
        cairo_move_to(cr.get(), x, y + fe.ascent);
        cairo_show_text(cr.get(), utf8.c_str());
    }
    cairo_surface_flush(surface.get());
    surface.reset();
    MarkOpaque(target);
}

}  // namespace gdimeta
