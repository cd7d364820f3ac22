// The metafile player's state and drawing: one Player plays one metafile onto one Cairo
// context over the target's pixels. Private to the metafile player's files.
#pragma once

#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

#include "gdimeta.h"
#include "gdimeta_records.h"

namespace gdimeta {

struct CairoSurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;

struct CairoPatternDeleter {
    void operator()(cairo_pattern_t* p) const { cairo_pattern_destroy(p); }
};
using PatternPtr = std::unique_ptr<cairo_pattern_t, CairoPatternDeleter>;

struct CairoDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using CairoPtr = std::unique_ptr<cairo_t, CairoDeleter>;

// A region in device pixels. Saved states share it; it is copied only when written.
class Region {
public:
    Region() = default;
    explicit Region(const cairo_rectangle_int_t& r) : region_(cairo_region_create_rectangle(&r), Destroy) {}
    explicit Region(cairo_region_t* owned) : region_(owned, Destroy) {}
    cairo_region_t* Get() const { return region_.get(); }
    // The region to write to, copied first when another state shares it.
    cairo_region_t* Mutable();
    bool SameAs(const Region& o) const { return region_ == o.region_; }

private:
    static void Destroy(cairo_region_t* r) {
        if (r) cairo_region_destroy(r);
    }
    std::shared_ptr<cairo_region_t> region_;
};

struct Pen {
    int style = PS_SOLID;  // with the end cap and join bits
    double width = 0;      // logical units; 0 draws one pixel wide
    COLORREF color = 0;
    std::vector<double> dashes;  // user style
};

struct Brush {
    int style = BS_SOLID;
    COLORREF color = kWhite;
    int hatch = 0;
    std::shared_ptr<cairo_surface_t> pattern;  // BS_DIBPATTERN: the DIB, repeated from the origin
};

struct Font {
    double height = 0;
    double escapement = 0;  // tenths of a degree, counter-clockwise
    int weight = 400;
    bool italic = false;
    std::string face;
};

struct State {
    Pen pen;
    Brush brush;
    Font font;
    COLORREF bkColor = kWhite;
    COLORREF textColor = 0;
    int bkMode = OPAQUE_MODE;
    int fillMode = ALTERNATE;
    int rop2 = R2_COPYPEN;
    bool clockwise = false;  // arc direction
    unsigned textAlign = 0;
    int mapMode = MM_TEXT;
    double wox = 0, woy = 0, wex = 1, wey = 1;
    double vox = 0, voy = 0, vex = 1, vey = 1;
    cairo_matrix_t world{1, 0, 0, 1, 0, 0};
    double curX = 0, curY = 0;  // logical
    bool hasClip = false;
    Region clip;
};

enum class ObjectKind { None, Pen, Brush, Font, Region, Other };

// Rectangles in logical units, as region records and region objects carry them.
using Rects = std::vector<RECT>;

struct Object {
    ObjectKind kind = ObjectKind::None;
    Pen pen;
    Brush brush;
    Font font;
    Rects region;
};

// Path segments in device coordinates.
struct Segment {
    enum Op { Move, Line, Curve, Close } op;
    double x[3];
    double y[3];
};
using Path = std::vector<Segment>;

// The picture's drawing budget, in pixels of work per pixel of the target: enough for any
// real picture many times over, and a bound on what a small hostile file can make us do.
// Never less than the floor, some tenths of a second: a small picture's lines and edges cost
// as much as a large one's.
constexpr double kWorkPerPixel = 64;
constexpr double kWorkFloor = 1 << 29;
// No single path may take more than this share of the picture's budget: one that would is
// left out, and the rest of the picture still draws.
constexpr double kPathShare = 0.5;
// Work of each drawing, however small: the rasteriser's setup for a path, some 2 us.
constexpr double kDrawingWeight = 4096;
// Work of the edges of a path against a pixel of a fill (0.6 ns on a large picture). The
// rasteriser scans and spans every row of a thin shape on its own, some 40 ns a row of an
// edge; a row of a slanted line costs three times as much: two edges, and the pen's joins.
// The rows of a vertical line are filled as one block, at the cost of an edge. Edges that
// cross are sorted anew where they do, some 3 ns a pair whose boxes meet; four times that
// for lines, whose two edges cross the other's two.
struct EdgeWeights {
    double row;
    double cross;
};
constexpr EdgeWeights kFillEdges{64, 6};
constexpr EdgeWeights kLineEdges{192, 24};
// Work per pixel of a drawing combined bit by bit, and of a shaded triangle, against a fill.
constexpr double kCombineWeight = 12;
constexpr double kMeshWeight = 24;
// Work of each clip rectangle for each drawing under the clip.
constexpr double kClipRectWeight = 10;
// Work of each rectangle of a region that an operation on the region walks.
constexpr double kRegionRectWeight = 2;
constexpr size_t kMaxSaveDepth = 4096;
// Glyphs larger than this (pixels) are filled as outlines rather than cached as images.
constexpr double kMaxCachedGlyphSize = 256;
// Dashes beyond this number along one path are drawn as a solid line.
constexpr double kMaxDashes = 1e5;
// Each dash is a path of its own, with its edges and ends: the rasteriser spends about as
// much on one of a thin pen as on this many pixels of a fill, and more the wider the pen, whose
// round ends have more edges. Dashes that never overlap stay well within the picture's budget.
constexpr double kDashWeight = 256;

// A drawing's paint: a colour, or a pattern (hatch or DIB brush) where one is set.
struct Ink {
    COLORREF color = 0;
    cairo_pattern_t* pattern = nullptr;  // borrowed
};

bool Finite(const cairo_matrix_t& m);
void PathBounds(const Path& p, double& x0, double& y0, double& x1, double& y1);
// Appends the path, moved by `offset` pixels in x and y, to the context's current path.
void EmitPath(cairo_t* cr, const Path& p, double offset);
// A device coordinate within Cairo's fixed-point range; 0 for what is not finite.
double Clamp(double v);
void SetColor(cairo_t* cr, COLORREF c);

// A line of text as code points, with the writer's advance of each (logical units) when
// the record gives them.
struct TextRun {
    std::vector<uint32_t> chars;
    std::vector<double> dx;
};
// Single-byte text in the Windows code page 1252; NULs end it as they end the platform's
// strings. `dx`: advances of `dxSize` bytes (2 or 4), one a byte.
TextRun AnsiText(const BYTE* text, size_t count, const Bytes* dx, int dxSize);
// UTF-16 text; code points that no font can show become U+FFFD. `dx`: 32-bit advances,
// `dxStep` bytes apart (8 where each comes with a vertical one).
TextRun WideText(const Bytes& b, size_t off, size_t count, const Bytes* dx, size_t dxStep);
std::string Utf8FromAnsi(const BYTE* text, size_t count);
std::string Utf8FromUtf16(const Bytes& b, size_t off, size_t count);

// A DIB as Cairo's 32-bit image, rows top-down; null for what is not drawn here. With
// `alpha`, a 32-bit DIB keeps its fourth byte as premultiplied alpha. `rows` (when not 0)
// is the number of rows present in `bits`, counted from the bottom.
SurfacePtr DibSurface(const Bytes& info, const Bytes& bits, bool alpha = false, uint32_t rows = 0);
// The DIB of a bitmap record: header and colour table at `info`, pixels at `bits`.
struct DibRef {
    Bytes info;
    Bytes bits;
};
// A brush object that repeats the DIB; one that paints nothing where the DIB is not drawn here.
Object PatternBrush(const DibRef& dib, int style);
// Where a bitmap record draws: its destination (logical units) and source rectangles.
struct Blit {
    double xd, yd, wd, hd;
    double xs, ys, ws, hs;
    bool fromBottom;  // source rows counted from the DIB's bottom (the DIB calls) or top (blits)
};
// A packed DIB (header, colour table, pixels) split into its two parts.
DibRef PackedDib(const Bytes& dib);
// The value of a ternary raster operation for pattern, source and destination bits; `code`
// is the operation's index (bits 16 to 23 of its 32-bit code).
uint32_t Rop3(uint8_t code, uint32_t p, uint32_t s, uint32_t d);
// The index of a binary raster operation as a ternary one that ignores the source.
uint8_t Rop3FromRop2(int rop2);
// The index of a known raster operation, or -1.
int KnownRop(uint32_t rop);
// Whether the operation's result depends on its source, or on its pattern.
inline bool UsesSource(uint8_t code) { return ((code >> 2) & 0x33) != (code & 0x33); }
inline bool UsesPattern(uint8_t code) { return ((code >> 4) & 0x0F) != (code & 0x0F); }
// An 8 x 8 hatch tile in the brush colour over the background colour (or nothing).
SurfacePtr HatchTile(int hatch, COLORREF color, COLORREF background, bool opaque);

class Player {
public:
    Player(cairo_surface_t* surface, const Metafile& mf, const RECT& rect, const Target& target);

    void PlayWmf();
    void PlayEmf();

private:
    // ---- Mapping ----
    void SetEmfFrame();
    bool Transform(cairo_matrix_t& m) const;
    // Reference device units (of an enhanced metafile's clip regions) onto target pixels.
    void FrameTransform(cairo_matrix_t& m) const;
    bool Device(double lx, double ly, double& dx, double& dy) const;
    double DeviceScale() const;
    bool DeviceRect(double l, double t, double r, double b, cairo_rectangle_int_t& out) const;

    // ---- Geometry, built in logical units, kept in device units ----
    void MoveTo(Path& p, double x, double y) const;
    void LineTo(Path& p, double x, double y) const;
    void CurveTo(Path& p, double x1, double y1, double x2, double y2, double x3, double y3) const;
    void Close(Path& p) const { p.push_back(Segment{Segment::Close, {0, 0, 0}, {0, 0, 0}}); }
    void ArcPath(Path& p, double l, double t, double r, double b, double a0, double sweep, bool move) const;
    double Angle(double l, double t, double r, double b, double x, double y) const;
    void RectPath(Path& p, double l, double t, double r, double b) const;
    void RegionPath(Path& p, const Rects& rects) const;

    // ---- Drawing ----
    void Shape(const Path& p, bool fill, bool stroke);
    void FillPath(const Path& p);
    void StrokePath(const Path& p);
    void FillWith(const Path& p, const Brush& brush, int rop2);
    Ink BrushInk(const Brush& brush, PatternPtr& holder) const;
    std::vector<double> PenDashes(double width, double length, double& count) const;
    void SetStroke(cairo_t* cr, double width, const std::vector<double>& dashes) const;
    double PenWidth() const;
    // Draws the path (filled, or stroked with the pen) through a ternary raster operation,
    // with `ink` as the pattern and `source` (device space) as the source.
    void Render(const Path& p, bool stroke, const Ink& ink, cairo_pattern_t* source, uint8_t rop3);
    void Ellipse(double l, double t, double r, double b);
    void RoundRect(double l, double t, double r, double b, double w, double h);
    void ArcShape(int kind, double l, double t, double r, double b, double xs, double ys, double xe, double ye);
    void SetPixel(double x, double y, COLORREF color);
    void Text(double x, double y, const TextRun& run, unsigned options, const double* box);
    bool RunGlyphs(const TextRun& run, double scale, std::vector<cairo_glyph_t>& out, double& advance);
    void DrawRun(std::vector<cairo_glyph_t>& glyphs, double advance, double dx, double dy, double size);
    void DrawDib(const DibRef& dib, const Blit& b, uint32_t rop);
    void DrawImage(cairo_surface_t* image, const Blit& b, uint8_t rop3);
    bool ImageMatrix(cairo_surface_t* image, const Blit& b, cairo_matrix_t& out) const;
    void PatternFill(uint32_t rop, double x, double y, double w, double h);
    void FillRegion(const Rects& rects, const Brush& brush);
    void FrameRegion(const Rects& rects, const Brush& brush, double w, double h);
    void InvertRegion(const Rects& rects);

    // ---- The raster-operation engine: masks and pixels combined bit by bit ----
    bool Visible(double x0, double y0, double x1, double y1, cairo_rectangle_int_t& box) const;
    SurfacePtr Mask(const Path& p, bool stroke, const cairo_rectangle_int_t& box, double width,
                    const std::vector<double>& dashes);
    SurfacePtr PaintBox(cairo_pattern_t* pattern, const cairo_rectangle_int_t& box) const;
    void Combine(const cairo_rectangle_int_t& box, cairo_surface_t* mask, uint8_t rop3, const Ink& p,
                 cairo_surface_t* source);

    // ---- Cost ----
    // Counts `pixels` of work against the picture's budget; false once it is spent.
    bool Charge(double pixels);
    // Whether `pixels` more work stays within the budget; nothing is counted.
    bool Affords(double pixels) const { return work_ + pixels <= workLimit_; }
    // Work of the edges the rasteriser walks for the path inside `box`: their rows, each edge
    // padded by `pad` rows, and the pairs of them that may cross.
    double PathWork(const Path& p, const cairo_rectangle_int_t& box, double pad, const EdgeWeights& w) const;

    // ---- Clip and context ----
    void ClipRect(double l, double t, double r, double b, bool intersect);
    void SelectClip(cairo_region_t* region, int mode);  // takes the region; null: none
    void SelectClipPath(int mode);
    void OffsetClip(double dx, double dy);
    cairo_region_t* DeviceRegion(const Rects& rects, const cairo_matrix_t& m) const;
    // Applies the clip to the context when it has changed; false when nothing can be drawn.
    bool Ready();
    void RecoverContext();

    // ---- State ----
    void Save();
    void SetRop2(int mode) {
        if (mode >= R2_BLACK && mode <= R2_WHITE) st_.rop2 = mode;
    }
    void Restore(long n);
    void Select(size_t index);
    void SelectStock(uint32_t index);
    Object* Slot(size_t index) { return index < objects_.size() ? &objects_[index] : nullptr; }
    size_t FreeSlot() { return slots_.Take(); }

    // ---- Records ----
    void WmfRecord(uint16_t function, const Bytes& prm);
    void WmfPolyPolygon(const Bytes& prm);
    void WmfCreateFont(const Bytes& prm);
    void WmfRasterRecord(uint16_t function, const Bytes& prm);
    void WmfCreateDibBrush(const Bytes& prm);
    void WmfCreatePatternBrush(const Bytes& prm);
    void WmfCreateRegion(const Bytes& prm);
    const Rects* WmfRegion(size_t index);
    void WmfBlt(uint16_t function, const Bytes& prm);
    void SetWmfViewportOrg(double x, double y);
    void SetWmfViewportExt(double x, double y);
    void EmfRecord(uint32_t type, const Bytes& r);
    void EmfPoly(uint32_t type, const Bytes& r);
    void EmfPolyPoly(uint32_t type, const Bytes& r);
    void EmfPolyDraw(uint32_t type, const Bytes& r);
    void EmfText(const Bytes& r, bool wide);
    void EmfSmallText(const Bytes& r);
    void EmfCreateFont(const Bytes& r);
    void EmfCreatePen(const Bytes& r, bool extended);
    void EmfRasterRecord(uint32_t type, const Bytes& r);
    void EmfBlt(uint32_t type, const Bytes& r);
    void EmfSetDiBitsToDevice(const Bytes& r);
    void EmfBlendBlt(uint32_t type, const Bytes& r);
    void EmfGradientFill(const Bytes& r);
    bool StockBrush(uint32_t index, Brush& out) const;
    bool RecordBrush(uint32_t index, Brush& out);
    void EmfRegionRecord(uint32_t type, const Bytes& r);
    void EmfCreateDibBrush(const Bytes& r);
    void EmfPathOp(uint32_t type);

    cairo_surface_t* surface_;
    CairoPtr cr_;
    const Metafile& mf_;
    RECT rect_;
    Target target_;
    State st_;
    std::vector<State> saved_;
    std::vector<Object> objects_;
    SlotTable slots_;  // Windows metafiles: which slot the next object takes
    double pixelsPerMmX_ = 96 / 25.4, pixelsPerMmY_ = 96 / 25.4;
    // Reference device units onto the target rectangle.
    double frameX_ = 0, frameY_ = 0, frameW_ = 1, frameH_ = 1;
    bool inPath_ = false;
    Path path_;
    bool clipApplied_ = false;
    Region appliedClip_;  // the clip the context holds, when clipApplied_
    bool wmfOriginSet_ = false, wmfViewportSet_ = false;
    double wmfOriginX_ = 0, wmfOriginY_ = 0, wmfViewportX_ = 1, wmfViewportY_ = 1;
    double work_ = 0;
    double workLimit_ = 0;
};

// A context over `surface` as the player draws: no antialiasing, clipped to `clip`.
CairoPtr NewContext(cairo_surface_t* surface, const RECT& clip);

}  // namespace gdimeta
