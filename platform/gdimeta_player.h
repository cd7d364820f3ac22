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

struct CairoDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using CairoPtr = std::unique_ptr<cairo_t, CairoDeleter>;

// A clip region in device pixels, copied with the state it belongs to.
class Region {
public:
    Region() = default;
    explicit Region(const cairo_rectangle_int_t& r) : region_(cairo_region_create_rectangle(&r)) {}
    Region(const Region& o) : region_(o.region_ ? cairo_region_copy(o.region_) : nullptr) {}
    Region& operator=(const Region& o) {
        if (this != &o) {
            Reset();
            region_ = o.region_ ? cairo_region_copy(o.region_) : nullptr;
        }
        return *this;
    }
    ~Region() { Reset(); }
    cairo_region_t* Get() const { return region_; }

private:
    void Reset() {
        if (region_) cairo_region_destroy(region_);
        region_ = nullptr;
    }
    cairo_region_t* region_ = nullptr;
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
};

struct Font {
    double height = 0;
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
    unsigned textAlign = 0;
    int mapMode = MM_TEXT;
    double wox = 0, woy = 0, wex = 1, wey = 1;
    double vox = 0, voy = 0, vex = 1, vey = 1;
    cairo_matrix_t world{1, 0, 0, 1, 0, 0};
    double curX = 0, curY = 0;  // logical
    bool hasClip = false;
    Region clip;
};

enum class ObjectKind { None, Pen, Brush, Font, Other };

struct Object {
    ObjectKind kind = ObjectKind::None;
    Pen pen;
    Brush brush;
    Font font;
};

// Path segments in device coordinates.
struct Segment {
    enum Op { Move, Line, Curve, Close } op;
    double x[3];
    double y[3];
};
using Path = std::vector<Segment>;

bool Finite(const cairo_matrix_t& m);
// A device coordinate within Cairo's fixed-point range; 0 for what is not finite.
double Clamp(double v);
void SetColor(cairo_t* cr, COLORREF c);

// Single-byte text, taken as Latin-1; NULs end it as they end the platform's strings.
std::string Utf8FromAnsi(const BYTE* text, size_t count);
std::string Utf8FromUtf16(const Bytes& b, size_t off, size_t count);

// A DIB as Cairo's 32-bit image, rows top-down; null for what is not drawn here.
SurfacePtr DibSurface(const Bytes& info, const Bytes& bits);
// An 8 x 8 hatch tile in the brush colour over the background colour (or nothing).
SurfacePtr HatchTile(int hatch, COLORREF color, COLORREF background, bool opaque);

class Player {
public:
    Player(cairo_t* cr, const Metafile& mf, const RECT& rect, const Target& target);

    void PlayWmf();
    void PlayEmf();

private:
    // ---- Mapping ----
    void SetEmfFrame();
    bool Transform(cairo_matrix_t& m) const;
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

    // ---- Drawing ----
    void Shape(const Path& p, bool fill, bool stroke);
    void FillPath(const Path& p);
    void StrokePath(const Path& p);
    bool BeginDraw(COLORREF color);
    void EmitPath(const Path& p) const;
    void Ellipse(double l, double t, double r, double b);
    void RoundRect(double l, double t, double r, double b, double w, double h);
    void ArcShape(int kind, double l, double t, double r, double b, double xs, double ys, double xe, double ye);
    void Text(double x, double y, const std::string& text, unsigned options, const double* box);
    void DrawDib(const Bytes& info, const Bytes& bits, double xd, double yd, double wd, double hd, double xs, double ys,
                 double ws, double hs);
    void PatternFill(uint32_t rop, double x, double y, double w, double h);
    void ClipRect(double l, double t, double r, double b, bool intersect);

    // ---- State ----
    void Save() { saved_.push_back(st_); }
    void Restore(long n);
    void Select(size_t index);
    void SelectStock(uint32_t index);
    Object* Slot(size_t index) { return index < objects_.size() ? &objects_[index] : nullptr; }
    size_t FreeSlot() { return slots_.Take(); }

    // ---- Records ----
    void WmfRecord(uint16_t function, const Bytes& prm);
    void WmfPolyPolygon(const Bytes& prm);
    void WmfCreateFont(const Bytes& prm);
    void EmfRecord(uint32_t type, const Bytes& r);
    void EmfPoly(uint32_t type, const Bytes& r);
    void EmfPolyPoly(uint32_t type, const Bytes& r);
    void EmfText(const Bytes& r, bool wide);
    void EmfCreateFont(const Bytes& r);
    void EmfCreatePen(const Bytes& r, bool extended);
    void EmfBlt(uint32_t type, const Bytes& r);
    void EmfPathOp(uint32_t type);

    cairo_t* cr_;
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
};


}  // namespace gdimeta
