// Metafile decoding: LoadFile of an enhanced metafile of 10 000 drawing records rendered at
// 4000 x 4000, against Cairo alone drawing the same shapes on a surface of that size (the
// rasteriser that the player hands its work to). Prints the median decode time, whose goal is
// well under a second, and its ratio to bare Cairo.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "BenchRatios.h"
#include "FileDecodes.h"
#include "RasterImage.h"
#include "TempDir.h"

namespace {

// The metafile's bounds and the Cairo surface are both kSide square.
constexpr int kSide = 4000;
// Each shape makes four records, so Shapes stops at kRecords / 4 = 2500 shapes.
constexpr int kRecords = 10000;

enum class Kind { Rectangle, Ellipse, Polygon, Polyline, Text };

struct Shape {
    Kind kind;
    int32_t x, y, w, h;
    // Only the low three bytes are used, read as red, green and blue with red in the low byte.
    uint32_t color;
};

// A deterministic mix of filled shapes, lines and some text, spread over the picture.
std::vector<Shape> Shapes() {
    std::vector<Shape> shapes;
    uint32_t seed = 12345;
    // A linear congruential step; each call returns 16 bits from above the seed's lowest 8, so
    // every run builds the same shapes.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
    for (int i = 0; shapes.size() < size_t(kRecords) / 4; ++i) {
        // Every 50th shape is text; the rest cycle through the first four kinds in declaration
        // order.
        const Kind kind = i % 50 == 49 ? Kind::Text : Kind(i % 4);
        // Corners fall in 0..3799 and sides in 20..199, so even 3799 + 199 = 3998 stays inside
        // 4000.
        shapes.push_back({kind, int32_t(next() % (kSide - 200)), int32_t(next() % (kSide - 200)),
                          int32_t(20 + next() % 180), int32_t(20 + next() % 180), next() | next() << 16});
    }
    return shapes;
}

void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Writes type, byte size and fields as 32-bit little-endian values and counts the record; the size
// is 8 plus 4 per field, so one field gives 12.
void Record(std::vector<uint8_t>& b, uint32_t& count, uint32_t type, const std::vector<int32_t>& fields) {
    Put32(b, type);
    Put32(b, uint32_t(8 + 4 * fields.size()));
    for (int32_t f : fields) Put32(b, uint32_t(f));
    ++count;
}

// Each shape takes four records: a brush or pen, its selection, the drawing, the deletion.
std::vector<uint8_t> WriteEmf(const std::vector<Shape>& shapes) {
    std::vector<uint8_t> body;
    uint32_t count = 0;
    for (const Shape& s : shapes) {
        const int32_t c = int32_t(s.color & 0xFFFFFF);
        if (s.kind == Kind::Polyline)
            Record(body, count, 38, {1, 0, 3, 0, c});  // pen 3 units wide
        else if (s.kind == Kind::Text)
            Record(body, count, 24, {c});  // text colour
        else
            Record(body, count, 39, {1, 0, c, 0});  // solid brush
        // Selects handle 1, the object just created, or for text a fixed value with the top bit
        // set.
        Record(body, count, 37, {s.kind == Kind::Text ? int32_t(0x80000005) : 1});
        const int32_t l = s.x, t = s.y, r = s.x + s.w, b = s.y + s.h;
        switch (s.kind) {
            case Kind::Rectangle: Record(body, count, 43, {l, t, r, b}); break;
            case Kind::Ellipse: Record(body, count, 42, {l, t, r, b}); break;
            case Kind::Polygon:
                // Five points after zeroed bounds: bottom left, top middle, bottom right, middle
                // left, middle right, the same five Cairo traces.
                Record(body, count, 3, {0, 0, 0, 0, 5, l, b, (l + r) / 2, t, r, b, l, (t + b) / 2, r, (t + b) / 2});
                break;
            case Kind::Polyline: Record(body, count, 4, {0, 0, 0, 0, 3, l, t, r, (t + b) / 2, l, b}); break;
            case Kind::Text: {
                // "Metafile" in UTF-16 after the fixed part of the record.
                std::vector<int32_t> f{0, 0, 0, 0, 1, 0x3F800000, 0x3F800000, l, t, 8, 76, 0, 0, 0, 0, 0, 0};
                const char* text = "Metafile";
                // Packs two UTF-16 code units per field, the first in the low half, so 8
                // characters fill 4 fields.
                for (int i = 0; i < 8; i += 2) f.push_back(int32_t(uint8_t(text[i]) | uint8_t(text[i + 1]) << 16));
                Record(body, count, 84, f);
                break;
            }
        }
        // Frees handle 1, which the next shape's create record uses again.
        Record(body, count, 40, {1});
    }
    std::vector<uint8_t> file;
    // The 108-byte header, the body records and the 20-byte end record.
    const uint32_t total = uint32_t(108 + body.size() + 20);
    Put32(file, 1), Put32(file, 108);
    for (int32_t v : {0, 0, kSide, kSide}) Put32(file, uint32_t(v));
    // The frame is in hundredths of a millimetre at 96 pixels per inch: 4000 * 2540 / 96 = 105 833
    // after integer division.
    for (int32_t v : {0, 0, kSide * 2540 / 96, kSide * 2540 / 96}) Put32(file, uint32_t(v));
    // The record count adds 2 for the header and end records.
    Put32(file, 0x464D4520), Put32(file, 0x10000), Put32(file, total), Put32(file, count + 2);
    Put32(file, 2);  // two handles, no reserved bits
    // Zero description and palette fields, the reference device's size in pixels, millimetres and
    // micrometres, and zeroed pixel-format fields bring the header to 108 bytes.
    for (uint32_t v : {0u, 0u, 0u, 1920u, 1080u, 508u, 286u, 0u, 0u, 0u, 508000u, 285750u}) Put32(file, v);
    file.insert(file.end(), body.begin(), body.end());
    // End record: type 14, size 20, no palette entries, palette offset 16, and a closing size
    // field that repeats 20.
    for (uint32_t v : {14u, 20u, 0u, 16u, 20u}) Put32(file, v);
    return file;
}

struct Fixture {
    std::vector<Shape> shapes;
    std::string path;
};

void SetColor(cairo_t* cr, uint32_t c) {
    cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
}

// The same shapes straight into Cairo, without antialiasing, onto a white surface.
void BareCairo(benchmark::State& state, const Fixture* f) {
    for (auto _ : state) {
        // A new surface each iteration, so allocation and the white fill are timed every round.
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kSide, kSide);
        cairo_t* cr = cairo_create(surface);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        for (const Shape& s : f->shapes) {
            const double l = s.x, t = s.y, r = s.x + s.w, b = s.y + s.h;
            cairo_new_path(cr);
            switch (s.kind) {
                case Kind::Rectangle: cairo_rectangle(cr, l, t, s.w, s.h); break;
                case Kind::Ellipse:
                    // Scaling a unit circle draws the ellipse; the path keeps the scaled
                    // coordinates, and restoring before the stroke keeps the outline 1 unit wide.
                    cairo_save(cr);
                    cairo_translate(cr, (l + r) / 2, (t + b) / 2);
                    cairo_scale(cr, s.w / 2.0, s.h / 2.0);
                    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
                    cairo_restore(cr);
                    break;
                case Kind::Polygon:
                    cairo_move_to(cr, l, b), cairo_line_to(cr, (l + r) / 2, t), cairo_line_to(cr, r, b);
                    cairo_line_to(cr, l, (t + b) / 2), cairo_line_to(cr, r, (t + b) / 2), cairo_close_path(cr);
                    break;
                case Kind::Polyline:
                    cairo_move_to(cr, l, t), cairo_line_to(cr, r, (t + b) / 2), cairo_line_to(cr, l, b);
                    break;
                case Kind::Text: break;
            }
            SetColor(cr, s.color);
            if (s.kind == Kind::Text) {
                // Cairo's simple text calls with a generic family; the baseline sits 12 units
                // below the shape's top.
                cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
                cairo_set_font_size(cr, 16);
                cairo_move_to(cr, l, t + 12);
                cairo_show_text(cr, "Metafile");
            } else if (s.kind == Kind::Polyline) {
                cairo_set_line_width(cr, 3);
                cairo_stroke(cr);
            } else {
                // The fill keeps the path so the same outline can then be stroked in black at
                // width 1.
                cairo_fill_preserve(cr);
                cairo_set_source_rgb(cr, 0, 0, 0);
                cairo_set_line_width(cr, 1);
                cairo_stroke(cr);
            }
        }
        // Destroying the context and flushing finish the drawing before the pixel data goes to
        // DoNotOptimize.
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
        cairo_surface_destroy(surface);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const TempDir folder;
    Fixture f{Shapes(), folder.File("records_10000.emf")};
    const std::vector<uint8_t> emf = WriteEmf(f.shapes);
    WriteBytes(f.path, emf.data(), emf.size());
    Register("LoadFile/emf_10000_records_4000px", LoadFileDecode, f.path, IMAGE_TYPE_WMF);
    Register("cairo/same_shapes_4000px", BareCairo, &f);
    std::map<std::string, double> seconds = RunInterleaved(argc, argv);

    const double decode = seconds["LoadFile/emf_10000_records_4000px"];
    const double cairo = seconds["cairo/same_shapes_4000px"];
    if (decode > 0) {
        std::printf("\nDecoding a 4000 x 4000 render of %d records: %.0f ms median (goal: well under 1000 ms)%s\n",
                    kRecords, decode * 1000, decode < 0.5 ? "" : "  (not well under a second)");
        // The ratio is printed only when Cairo has a time, so it never divides by zero.
        if (cairo > 0) std::printf("LoadFile / bare Cairo on the same shapes: %.2fx\n", decode / cairo);
    }
    return 0;
}
