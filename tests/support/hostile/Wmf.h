// Small hostile files for the Wmf rows of the hostile-file table: enhanced and placeable
// Windows metafiles of a few hundred kilobytes whose records ask for far more work than the
// picture they declare can show. Each is written record by record below.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "HostileBytes.h"
#include "HostileRun.h"

namespace hostile_wmf {

using namespace hostile;

// An enhanced metafile, record by record: type, size in bytes, then 32-bit fields.
struct Emf {
    Bytes body;
    uint32_t records = 0;

    Emf& Rec(uint32_t type, const std::vector<int32_t>& fields, const Bytes& tail = {})
    {
        PutLe32(body, type);
        PutLe32(body, static_cast<uint32_t>(8 + 4 * fields.size() + tail.size()));
        for (int32_t f : fields) PutLe32(body, static_cast<uint32_t>(f));
        body.insert(body.end(), tail.begin(), tail.end());
        ++records;
        return *this;
    }

    // Header record (108 bytes) with bounds and frame of side x side pixels of a 96-dpi
    // reference device, the records, and the EOF record.
    Bytes Build(int32_t side) const
    {
        Bytes b;
        PutLe32(b, 1);    // EMR_HEADER
        PutLe32(b, 108);  // nSize
        for (int32_t v : {0, 0, side, side}) PutLe32(b, static_cast<uint32_t>(v));                    // rclBounds
        for (int32_t v : {0, 0, side * 2540 / 96, side * 2540 / 96}) PutLe32(b, static_cast<uint32_t>(v));  // rclFrame
        PutLe32(b, 0x464D4520);                                           // " EMF"
        PutLe32(b, 0x10000);                                              // nVersion
        PutLe32(b, static_cast<uint32_t>(108 + body.size() + 20));        // nBytes
        PutLe32(b, records + 2);                                          // nRecords
        PutLe16(b, 4);                                                    // nHandles
        PutLe16(b, 0);                                                    // sReserved
        for (uint32_t v : {0u, 0u, 0u}) PutLe32(b, v);                    // description, palette
        for (uint32_t v : {1920u, 1080u, 508u, 286u}) PutLe32(b, v);      // szlDevice, szlMillimeters
        for (uint32_t v : {0u, 0u, 0u, 508000u, 285750u}) PutLe32(b, v);  // pixel format, OpenGL, micrometres
        b.insert(b.end(), body.begin(), body.end());
        for (uint32_t v : {14u, 20u, 0u, 16u, 20u}) PutLe32(b, v);  // EMR_EOF without a palette
        return b;
    }
};

constexpr uint32_t kPolygon16 = 86, kPolyline16 = 87, kSaveDc = 33, kExcludeClip = 29, kMoveTo = 27, kLineTo = 54;
constexpr uint32_t kBrush = 39, kPen = 38, kExtPen = 95, kSelect = 37, kRectangle = 43, kRop2 = 20, kFont = 82;
constexpr uint32_t kTextW = 84, kGradient = 118, kBeginPath = 59, kEndPath = 60, kClipPath = 67;
constexpr int32_t kNullPen = static_cast<int32_t>(0x80000008u);

// A grid of 1 x 1 holes cut into the clip: one rectangle of the region each.
inline Emf& ClipHoles(Emf& e, int count, int32_t side)
{
    for (int i = 0; i < count; ++i) {
        const int32_t x = (i * 3) % side, y = (i * 3) / side * 3;
        e.Rec(kExcludeClip, {x, y, x + 1, y + 1});
    }
    return e;
}

// 16-bit points in one POLY*16 record: bounds, count, then x and y of each.
inline Emf& Poly16(Emf& e, uint32_t type, const std::vector<int16_t>& xy)
{
    Bytes points;
    for (int16_t v : xy) PutLe16(points, static_cast<uint16_t>(v));
    return e.Rec(type, {0, 0, 0, 0, static_cast<int32_t>(xy.size() / 2)}, points);
}

// Points running up and down the whole picture, `count` of them.
inline std::vector<int16_t> Zigzag(int count, int16_t side)
{
    std::vector<int16_t> xy;
    for (int i = 0; i < count; ++i) {
        xy.push_back(static_cast<int16_t>(i % side));
        xy.push_back(static_cast<int16_t>(i % 2 ? side : 0));
    }
    return xy;
}

inline Bytes SaveDcUnderLargeClip()
{
    Emf e;
    ClipHoles(e, 20000, 4000);
    for (int i = 0; i < 60000; ++i) e.Rec(kSaveDc, {});
    e.Rec(kBrush, {1, 0, 0x0000FF, 0}).Rec(kSelect, {1}).Rec(kRectangle, {0, 0, 4000, 4000});
    return e.Build(4000);
}

inline Bytes ManyClipRectangles()
{
    Emf e;
    ClipHoles(e, 60000, 4000);
    e.Rec(kBrush, {1, 0, 0x0000FF, 0}).Rec(kSelect, {1}).Rec(kRectangle, {0, 0, 4000, 4000});
    return e.Build(4000);
}

inline Bytes LinesUnderLargeClip()
{
    Emf e;
    ClipHoles(e, 20000, 4000);
    for (int i = 0; i < 20000; ++i) e.Rec(kMoveTo, {0, i % 4000}).Rec(kLineTo, {3999, (i * 7) % 4000});
    return e.Build(4000);
}

inline Bytes ZigzagPolygon()
{
    Emf e;
    e.Rec(kBrush, {1, 0, 0x00FF00, 0}).Rec(kSelect, {1}).Rec(kSelect, {kNullPen});
    Poly16(e, kPolygon16, Zigzag(250000, 4000));
    return e.Build(4000);
}

inline Bytes WidePenPolylines()
{
    Emf e;
    e.Rec(kPen, {1, 0, 2000, 0, 0xFF0000}).Rec(kSelect, {1});  // a pen 2000 units wide
    for (int i = 0; i < 4; ++i) Poly16(e, kPolyline16, Zigzag(60000, 4000));
    return e.Build(4000);
}

inline Bytes DashesAlongALongPath()
{
    Emf e;
    e.Rec(kPen, {1, 2, 0, 0, 0xFF0000}).Rec(kSelect, {1});  // PS_DOT, cosmetic
    Poly16(e, kPolyline16, Zigzag(200000, 4000));
    return e.Build(4000);
}

// 20,000 dotted lines across the whole picture, each a path of its own whose dots are well
// within what one path may have; `width` 0 is the cosmetic pen, wider ones have round ends.
inline Bytes DottedPolylines(int32_t width)
{
    Emf e;
    e.Rec(kPen, {1, 2, width, 0, 0xFF0000}).Rec(kSelect, {1});  // PS_DOT
    for (int i = 0; i < 20000; ++i) {
        const int16_t y = static_cast<int16_t>(i % 3999);
        Poly16(e, kPolyline16, {0, y, 3999, static_cast<int16_t>(3999 - y)});
    }
    return e.Build(3999);
}

// One polyline of `points` points running up and down the whole picture: its dots (PS_DOT) far
// outnumber what one path may have, so it is drawn as a thin solid line; PS_SOLID the same.
inline Bytes ThinZigzagPolyline(int points, int32_t style)
{
    Emf e;
    e.Rec(kPen, {1, style, 0, 0, 0xFF0000}).Rec(kSelect, {1});
    Poly16(e, kPolyline16, Zigzag(points, 3999));
    return e.Build(3999);
}

// `count` LINETO records with the default pen, each a thin slanted line of its own from the
// top of the picture to the bottom or back: 16 bytes of file for 4,000 rows of drawing.
inline Bytes ThinLineTos(int count)
{
    Emf e;
    for (int i = 0; i < count; ++i) {
        const int32_t x = (i * 37) % 3999;
        e.Rec(kLineTo, {x, i % 2 ? 3998 : 0});
    }
    return e.Build(3999);
}

// Thin polylines of `points` points strewn over a picture `side` pixels wide, whose lines
// cross each other everywhere: the rasteriser sorts its edges anew on every row.
inline Bytes CrossingPolylines(int count, int points, int16_t side)
{
    Emf e;
    uint32_t seed = 7;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, static_cast<int16_t>((seed >> 8) % side); };
    for (int k = 0; k < count; ++k) {
        std::vector<int16_t> xy;
        for (int i = 0; i < 2 * points; ++i) xy.push_back(next());
        Poly16(e, kPolyline16, xy);
    }
    return e.Build(side);
}

// Paths each just within what one path may cost, as many as the picture's budget allows.
inline Bytes PathsAtTheirBound()
{
    Emf e;
    e.Rec(kBrush, {1, 0, 0x00FF00, 0}).Rec(kSelect, {1}).Rec(kSelect, {kNullPen});
    for (int i = 0; i < 10; ++i) Poly16(e, kPolygon16, Zigzag(1990, 4000));
    e.Rec(kExtPen, {2, 0, 0, 0, 0, 0x10000, 200, 0, 0xFF0000, 0, 0}).Rec(kSelect, {2});  // geometric, round
    for (int i = 0; i < 10; ++i) Poly16(e, kPolyline16, Zigzag(600, 4000));
    return e.Build(4000);
}

// 12,000 lines of text in a font 4096 units high, each of other letters.
inline Bytes LargeGlyphs()
{
    Emf e;
    Bytes face(8, 0);  // italic ... pitch and family
    for (char c : std::string("DejaVu Sans")) PutLe16(face, static_cast<unsigned char>(c));
    face.resize(8 + 64, 0);
    e.Rec(kFont, {1, -4096, 0, 0, 0, 400}, face).Rec(kSelect, {1});
    for (int i = 0; i < 12000; ++i) {
        Bytes text;
        for (int k = 0; k < 4; ++k) PutLe16(text, 0x41 + (i + k) % 58);
        e.Rec(kTextW, {0, 0, 0, 0, 1, 0x3F800000, 0x3F800000, (i * 37) % 4000 - 2000, (i * 53) % 4000, 4, 76, 0, 0, 0,
                       0, 0, 0},
              text);
    }
    return e.Build(4000);
}

// 60,000 whole-picture rectangles through XOR, each combined pixel by pixel.
inline Bytes XorFills()
{
    Emf e;
    e.Rec(kBrush, {1, 0, 0x123456, 0}).Rec(kSelect, {1}).Rec(kSelect, {kNullPen}).Rec(kRop2, {7});
    for (int i = 0; i < 60000; ++i) e.Rec(kRectangle, {0, 0, 4000, 4000});
    return e.Build(4000);
}

// 20,000 shaded triangles over the whole picture.
inline Bytes GradientTriangles()
{
    Emf e;
    for (int i = 0; i < 20000; ++i)
        e.Rec(kGradient, {0, 0, 0, 0, 3, 1, 2,  // three vertices, one triangle
                          0, 0, 0xFF00, 0, 4000, 0, static_cast<int32_t>(0xFF000000u), 0, 0, 4000, 0, 0xFF00, 0, 1, 2});
    return e.Build(4000);
}

// 30,000 clip paths, each a triangle over the whole picture.
inline Bytes ClipPaths()
{
    Emf e;
    for (int i = 0; i < 30000; ++i)
        e.Rec(kBeginPath, {}).Rec(kMoveTo, {0, 0}).Rec(kLineTo, {4000, i % 4000}).Rec(kLineTo, {0, 4000})
            .Rec(kEndPath, {}).Rec(kClipPath, {5});
    return e.Build(4000);
}

// 20 clip paths, each a polygon of 3,000 points strewn over the whole picture.
inline Bytes ClipPathsOfCrossingEdges()
{
    Emf e;
    uint32_t seed = 11;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, static_cast<int16_t>((seed >> 8) % 4000); };
    for (int k = 0; k < 20; ++k) {
        std::vector<int16_t> xy;
        for (int i = 0; i < 2 * 3000; ++i) xy.push_back(next());
        e.Rec(kBeginPath, {});
        Poly16(e, kPolygon16, xy);
        e.Rec(kEndPath, {}).Rec(kClipPath, {5});
    }
    return e.Build(4000);
}

// A placeable Windows metafile: the 22-byte header, the 18-byte METAHEADER, the records
// (size in words, function, 16-bit parameters) and the EOF record.
struct Wmf {
    Bytes records;

    Wmf& Rec(uint16_t function, const std::vector<uint16_t>& params)
    {
        PutLe32(records, static_cast<uint32_t>(3 + params.size()));
        PutLe16(records, function);
        for (uint16_t p : params) PutLe16(records, p);
        return *this;
    }

    Bytes Build(int16_t side) const
    {
        Bytes b;
        PutLe32(b, 0x9AC6CDD7);  // key
        PutLe16(b, 0);           // handle
        for (int16_t v : {int16_t(0), int16_t(0), side, side}) PutLe16(b, static_cast<uint16_t>(v));  // box
        PutLe16(b, 96);  // units per inch: one unit a pixel
        PutLe32(b, 0);   // reserved
        uint16_t sum = 0;
        for (size_t i = 0; i < 20; i += 2) sum ^= static_cast<uint16_t>(b[i] | b[i + 1] << 8);
        PutLe16(b, sum);
        PutLe16(b, 1);  // mtType
        PutLe16(b, 9);  // mtHeaderSize
        PutLe16(b, 0x0300);
        PutLe32(b, static_cast<uint32_t>(18 + records.size() + 6) / 2);  // mtSize
        PutLe16(b, 4);   // mtNoObjects
        PutLe32(b, 0);   // mtMaxRecord
        PutLe16(b, 0);   // mtNoParameters
        b.insert(b.end(), records.begin(), records.end());
        PutLe32(b, 3);  // META_EOF
        PutLe16(b, 0);
        return b;
    }
};

inline Bytes WmfSaveDcUnderLargeClip()
{
    Wmf w;
    w.Rec(0x020C, {4000, 4000});  // SETWINDOWEXT
    for (int i = 0; i < 20000; ++i) {
        const uint16_t x = static_cast<uint16_t>((i * 3) % 4000), y = static_cast<uint16_t>((i * 3) / 4000 * 3);
        w.Rec(0x0415, {static_cast<uint16_t>(y + 1), static_cast<uint16_t>(x + 1), y, x});  // EXCLUDECLIPRECT
    }
    for (int i = 0; i < 60000; ++i) w.Rec(0x001E, {});  // SAVEDC
    w.Rec(0x02FC, {0, 0x00FF, 0, 0}).Rec(0x012D, {0}).Rec(0x041B, {4000, 4000, 0, 0});
    return w.Build(4000);
}

inline Bytes WmfZigzagPolygons()
{
    Wmf w;
    w.Rec(0x020C, {4000, 4000}).Rec(0x02FC, {0, 0xFF00, 0, 0}).Rec(0x012D, {0});
    for (int k = 0; k < 4; ++k) {
        std::vector<uint16_t> params{60000};
        for (int16_t v : Zigzag(60000, 4000)) params.push_back(static_cast<uint16_t>(v));
        w.Rec(0x0324, params);  // POLYGON
    }
    return w.Build(4000);
}

}  // namespace hostile_wmf

inline std::vector<HostileCase> HostileWmfCases()
{
    using namespace hostile_wmf;
    return {
        {"wmf_emf_savedc_60000_under_20000_clip_rectangles", IMAGE_TYPE_WMF, SaveDcUnderLargeClip()},
        {"wmf_emf_lines_20000_under_20000_clip_rectangles", IMAGE_TYPE_WMF, LinesUnderLargeClip()},
        {"wmf_emf_clip_of_60000_rectangles", IMAGE_TYPE_WMF, ManyClipRectangles()},
        {"wmf_emf_polygon_250000_zigzag_points", IMAGE_TYPE_WMF, ZigzagPolygon()},
        {"wmf_emf_wide_pen_polylines", IMAGE_TYPE_WMF, WidePenPolylines()},
        {"wmf_emf_dots_along_a_long_path", IMAGE_TYPE_WMF, DashesAlongALongPath()},
        {"wmf_emf_dotted_polylines_20000", IMAGE_TYPE_WMF, DottedPolylines(0)},
        {"wmf_emf_dotted_polylines_20000_3_wide", IMAGE_TYPE_WMF, DottedPolylines(3)},
        {"wmf_emf_dotted_zigzag_polyline_20000_points", IMAGE_TYPE_WMF, ThinZigzagPolyline(20000, 2)},
        {"wmf_emf_solid_zigzag_polyline_20000_points", IMAGE_TYPE_WMF, ThinZigzagPolyline(20000, 0)},
        {"wmf_emf_thin_lineto_50000", IMAGE_TYPE_WMF, ThinLineTos(50000)},
        {"wmf_emf_thin_lineto_200000", IMAGE_TYPE_WMF, ThinLineTos(200000)},
        {"wmf_emf_thin_crossing_polylines", IMAGE_TYPE_WMF, CrossingPolylines(8, 2400, 3999)},
        {"wmf_emf_thin_crossing_polylines_in_a_small_picture", IMAGE_TYPE_WMF, CrossingPolylines(5, 20000, 100)},
        {"wmf_emf_paths_at_their_bound", IMAGE_TYPE_WMF, PathsAtTheirBound()},
        {"wmf_emf_text_12000_records_4096_pixel_glyphs", IMAGE_TYPE_WMF, LargeGlyphs()},
        {"wmf_emf_xor_fills_60000", IMAGE_TYPE_WMF, XorFills()},
        {"wmf_emf_gradient_triangles_20000", IMAGE_TYPE_WMF, GradientTriangles()},
        {"wmf_emf_clip_paths_30000", IMAGE_TYPE_WMF, ClipPaths()},
        {"wmf_emf_clip_paths_of_crossing_edges", IMAGE_TYPE_WMF, ClipPathsOfCrossingEdges()},
        {"wmf_savedc_60000_under_20000_clip_rectangles", IMAGE_TYPE_WMF, WmfSaveDcUnderLargeClip()},
        {"wmf_polygons_of_60000_zigzag_points", IMAGE_TYPE_WMF, WmfZigzagPolygons()},
    };
}
