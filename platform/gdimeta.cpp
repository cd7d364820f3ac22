// Metafile validation and playback. Records are checked once when a metafile object is made;
// the player still bounds every count, offset and object index it reads, so that nothing it
// is handed can make it read outside the record in hand.
#include "gdimeta.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

namespace gdimeta {
namespace {

// ---- Little-endian fields, bounded: a field past the end reads as 0 ----

struct Bytes {
    const BYTE* p = nullptr;
    size_t n = 0;

    bool Has(size_t off, size_t len) const { return off <= n && len <= n - off; }
    uint16_t U16(size_t off) const { return Has(off, 2) ? uint16_t(p[off] | p[off + 1] << 8) : 0; }
    int16_t S16(size_t off) const { return int16_t(U16(off)); }
    uint32_t U32(size_t off) const { return Has(off, 4) ? uint32_t(U16(off)) | uint32_t(U16(off + 2)) << 16 : 0; }
    int32_t S32(size_t off) const { return int32_t(U32(off)); }
    float F32(size_t off) const {
        uint32_t v = U32(off);
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
    Bytes Sub(size_t off, size_t len) const {
        if (!Has(off, len)) return Bytes{};
        return Bytes{p + off, len};
    }
};

// ---- Record numbers ----

enum WmfRecord : uint16_t {
    META_EOF = 0x0000,
    META_SAVEDC = 0x001E,
    META_REALIZEPALETTE = 0x0035,
    META_SETPALENTRIES = 0x0037,
    META_SETBKMODE = 0x0102,
    META_SETMAPMODE = 0x0103,
    META_SETROP2 = 0x0104,
    META_SETPOLYFILLMODE = 0x0106,
    META_RESTOREDC = 0x0127,
    META_SELECTOBJECT = 0x012D,
    META_SETTEXTALIGN = 0x012E,
    META_DIBCREATEPATTERNBRUSH = 0x0142,
    META_DELETEOBJECT = 0x01F0,
    META_CREATEPATTERNBRUSH = 0x01F9,
    META_SETBKCOLOR = 0x0201,
    META_SETTEXTCOLOR = 0x0209,
    META_SETWINDOWORG = 0x020B,
    META_SETWINDOWEXT = 0x020C,
    META_SETVIEWPORTORG = 0x020D,
    META_SETVIEWPORTEXT = 0x020E,
    META_LINETO = 0x0213,
    META_MOVETO = 0x0214,
    META_SELECTPALETTE = 0x0234,
    META_CREATEPENINDIRECT = 0x02FA,
    META_CREATEFONTINDIRECT = 0x02FB,
    META_CREATEBRUSHINDIRECT = 0x02FC,
    META_POLYGON = 0x0324,
    META_POLYLINE = 0x0325,
    META_EXCLUDECLIPRECT = 0x0415,
    META_INTERSECTCLIPRECT = 0x0416,
    META_ELLIPSE = 0x0418,
    META_RECTANGLE = 0x041B,
    META_TEXTOUT = 0x0521,
    META_POLYPOLYGON = 0x0538,
    META_ROUNDRECT = 0x061C,
    META_PATBLT = 0x061D,
    META_ESCAPE = 0x0626,
    META_CREATEREGION = 0x06FF,
    META_ARC = 0x0817,
    META_PIE = 0x081A,
    META_CHORD = 0x0830,
    META_EXTTEXTOUT = 0x0A32,
    META_DIBSTRETCHBLT = 0x0B41,
    META_STRETCHDIB = 0x0F43,
    META_CREATEPALETTE = 0x00F7,
};

enum EmfRecord : uint32_t {
    EMR_POLYBEZIER = 2,
    EMR_POLYGON = 3,
    EMR_POLYLINE = 4,
    EMR_POLYBEZIERTO = 5,
    EMR_POLYLINETO = 6,
    EMR_POLYPOLYLINE = 7,
    EMR_POLYPOLYGON = 8,
    EMR_SETWINDOWEXTEX = 9,
    EMR_SETWINDOWORGEX = 10,
    EMR_SETVIEWPORTEXTEX = 11,
    EMR_SETVIEWPORTORGEX = 12,
    EMR_EOF = 14,
    EMR_SETMAPMODE = 17,
    EMR_SETBKMODE = 18,
    EMR_SETPOLYFILLMODE = 19,
    EMR_SETROP2 = 20,
    EMR_SETTEXTALIGN = 22,
    EMR_SETTEXTCOLOR = 24,
    EMR_SETBKCOLOR = 25,
    EMR_MOVETOEX = 27,
    EMR_EXCLUDECLIPRECT = 29,
    EMR_INTERSECTCLIPRECT = 30,
    EMR_SAVEDC = 33,
    EMR_RESTOREDC = 34,
    EMR_SETWORLDTRANSFORM = 35,
    EMR_MODIFYWORLDTRANSFORM = 36,
    EMR_SELECTOBJECT = 37,
    EMR_CREATEPEN = 38,
    EMR_CREATEBRUSHINDIRECT = 39,
    EMR_DELETEOBJECT = 40,
    EMR_ELLIPSE = 42,
    EMR_RECTANGLE = 43,
    EMR_ROUNDRECT = 44,
    EMR_ARC = 45,
    EMR_CHORD = 46,
    EMR_PIE = 47,
    EMR_LINETO = 54,
    EMR_BEGINPATH = 59,
    EMR_ENDPATH = 60,
    EMR_CLOSEFIGURE = 61,
    EMR_FILLPATH = 62,
    EMR_STROKEANDFILLPATH = 63,
    EMR_STROKEPATH = 64,
    EMR_ABORTPATH = 68,
    EMR_BITBLT = 76,
    EMR_STRETCHDIBITS = 81,
    EMR_EXTCREATEFONTINDIRECTW = 82,
    EMR_EXTTEXTOUTA = 83,
    EMR_EXTTEXTOUTW = 84,
    EMR_POLYBEZIER16 = 85,
    EMR_POLYGON16 = 86,
    EMR_POLYLINE16 = 87,
    EMR_POLYBEZIERTO16 = 88,
    EMR_POLYLINETO16 = 89,
    EMR_POLYPOLYLINE16 = 90,
    EMR_POLYPOLYGON16 = 91,
    EMR_EXTCREATEPEN = 95,
};

enum { PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_DASHDOT = 3, PS_DASHDOTDOT = 4, PS_NULL = 5, PS_USERSTYLE = 7 };
enum { PS_ENDCAP_SQUARE = 0x100, PS_ENDCAP_FLAT = 0x200, PS_JOIN_BEVEL = 0x1000, PS_JOIN_MITER = 0x2000 };
enum { BS_SOLID = 0, BS_NULL = 1, BS_HATCHED = 2 };
enum { TRANSPARENT_MODE = 1, OPAQUE_MODE = 2 };
enum { ALTERNATE = 1, WINDING = 2 };
enum {
    R2_BLACK = 1,
    R2_NOTCOPYPEN = 4,
    R2_NOT = 6,
    R2_XORPEN = 7,
    R2_NOTXORPEN = 10,
    R2_NOP = 11,
    R2_COPYPEN = 13,
    R2_WHITE = 16
};
enum { TA_UPDATECP = 1, TA_RIGHT = 2, TA_CENTER = 6, TA_BOTTOM = 8, TA_BASELINE = 24 };
enum : uint32_t { BLACKNESS = 0x00000042, DSTINVERT = 0x00550009, PATINVERT = 0x005A0049, WHITENESS = 0x00FF0062 };

constexpr COLORREF kWhite = 0xFFFFFF;
// A DIB larger than this is not drawn: its 32-bit copy for Cairo would outgrow any picture here.
constexpr int64_t kMaxDibPixels = int64_t(1) << 26;
constexpr int32_t kMaxDibSide = 32767;  // Cairo's largest image surface side
// Device coordinates are kept within Cairo's fixed-point range.
constexpr double kMaxCoordinate = 1 << 22;

// ---- Windows metafile validation ----

constexpr size_t kMetaHeaderSize = 18;

// Whether a record's parameters hold everything that its counts promise.
bool WmfRecordFits(uint16_t function, const Bytes& prm) {
    const size_t words = prm.n / 2;
    switch (function) {
        case META_POLYGON:
        case META_POLYLINE: return words >= 1 && 1 + 2 * size_t(prm.U16(0)) <= words;
        case META_POLYPOLYGON: {
            if (words < 1) return false;
            const size_t polys = prm.U16(0);
            if (1 + polys > words) return false;
            size_t points = 0;
            for (size_t i = 0; i < polys; ++i) points += prm.U16(2 + 2 * i);
            return 1 + polys + 2 * points <= words;
        }
        case META_TEXTOUT: return words >= 1 && 1 + (size_t(prm.U16(0)) + 1) / 2 + 2 <= words;
        case META_EXTTEXTOUT: {
            if (words < 4) return false;
            const size_t rect = (prm.U16(6) & (ETO_OPAQUE | ETO_CLIPPED)) ? 4 : 0;
            return 4 + rect + (size_t(prm.U16(4)) + 1) / 2 <= words;
        }
        default: return true;
    }
}

bool CreatesObject(uint16_t function) {
    switch (function) {
        case META_CREATEPENINDIRECT:
        case META_CREATEBRUSHINDIRECT:
        case META_CREATEFONTINDIRECT:
        case META_CREATEPALETTE:
        case META_CREATEPATTERNBRUSH:
        case META_DIBCREATEPATTERNBRUSH:
        case META_CREATEREGION: return true;
        default: return false;
    }
}

// A Windows metafile's object table as its records fill it: a new object takes the lowest
// free slot. Kept in O(log n) a record, since a table may have 65535 slots.
class SlotTable {
public:
    explicit SlotTable(size_t size) : used_(size, false) {}
    // The slot taken, or the table's size when it is full.
    size_t Take() {
        size_t i;
        if (!freed_.empty()) {
            i = *freed_.begin();
            freed_.erase(freed_.begin());
        } else if (next_ < used_.size()) {
            i = next_++;
        } else {
            return used_.size();
        }
        used_[i] = true;
        return i;
    }
    void Free(size_t i) {
        if (i < used_.size() && used_[i]) {
            used_[i] = false;
            freed_.insert(i);
        }
    }
    size_t Size() const { return used_.size(); }

private:
    std::vector<bool> used_;
    std::set<size_t> freed_;  // free slots below next_
    size_t next_ = 0;
};

bool TrackObjects(uint16_t function, const Bytes& prm, SlotTable& slots) {
    if (CreatesObject(function)) return slots.Take() < slots.Size();
    if (function == META_SELECTOBJECT || function == META_DELETEOBJECT || function == META_SELECTPALETTE) {
        if (prm.n < 2) return false;
        const uint16_t index = prm.U16(0);
        if (index >= slots.Size()) return false;
        if (function == META_DELETEOBJECT) slots.Free(index);
    }
    return true;
}

struct BoundsBuilder {
    bool any = false;
    RECT r{};
    void Add(long lx, long ly) {
        const LONG x = LONG(lx), y = LONG(ly);
        if (!any) {
            r = RECT{x, y, x, y};
            any = true;
            return;
        }
        r.left = std::min(r.left, x);
        r.top = std::min(r.top, y);
        r.right = std::max(r.right, x);
        r.bottom = std::max(r.bottom, y);
    }
};

// The extent that the drawing records reach, in logical units.
void AddWmfBounds(uint16_t function, const Bytes& prm, BoundsBuilder& b) {
    auto p = [&](size_t i) { return long(prm.S16(2 * i)); };
    switch (function) {
        case META_MOVETO:
        case META_LINETO: b.Add(p(1), p(0)); break;
        case META_RECTANGLE:
        case META_ELLIPSE:
        case META_INTERSECTCLIPRECT:
            b.Add(p(3), p(2));
            b.Add(p(1), p(0));
            break;
        case META_ROUNDRECT:
        case META_ARC:
        case META_PIE:
        case META_CHORD: {
            const size_t n = prm.n / 2;
            b.Add(p(n - 1), p(n - 2));
            b.Add(p(n - 3), p(n - 4));
            break;
        }
        case META_POLYGON:
        case META_POLYLINE:
            for (size_t i = 0; i < prm.U16(0); ++i) b.Add(p(1 + 2 * i), p(2 + 2 * i));
            break;
        case META_POLYPOLYGON: {
            const size_t polys = prm.U16(0);
            size_t points = 0;
            for (size_t i = 0; i < polys; ++i) points += prm.U16(2 + 2 * i);
            for (size_t i = 0; i < points; ++i) b.Add(p(1 + polys + 2 * i), p(2 + polys + 2 * i));
            break;
        }
        case META_PATBLT:
            b.Add(p(5), p(4));
            b.Add(p(5) + p(3), p(4) + p(2));
            break;
        case META_STRETCHDIB:
            b.Add(p(10), p(9));
            b.Add(p(10) + p(8), p(9) + p(7));
            break;
        case META_DIBSTRETCHBLT:
            b.Add(p(9), p(8));
            b.Add(p(9) + p(7), p(8) + p(6));
            break;
        default: break;
    }
}

}  // namespace

std::unique_ptr<Metafile> ParseWinMetafile(const BYTE* bits, size_t size) {
    if (!bits || size < kMetaHeaderSize) return nullptr;
    const Bytes all{bits, size};
    const uint16_t type = all.U16(0), headerWords = all.U16(2);
    // 64 bits: a size of 0x80000001 words must not wrap round to 2 bytes.
    const uint64_t length = uint64_t(all.U32(6)) * 2;
    if ((type != 1 && type != 2) || headerWords != 9 || length < kMetaHeaderSize || length > size) return nullptr;
    auto mf = std::make_unique<Metafile>();
    mf->objectCount = all.U16(10);
    SlotTable slots(mf->objectCount);
    BoundsBuilder bounds;
    size_t pos = kMetaHeaderSize;
    const Bytes data{bits, size_t(length)};
    for (;;) {
        if (!data.Has(pos, 6)) return nullptr;  // the records end without an EOF record
        const uint64_t recordBytes = uint64_t(data.U32(pos)) * 2;
        const uint16_t function = data.U16(pos + 4);
        if (recordBytes < 6 || recordBytes > data.n - pos) return nullptr;
        const Bytes prm = data.Sub(pos + 6, size_t(recordBytes) - 6);
        if (function == META_EOF) break;
        if (!WmfRecordFits(function, prm) || !TrackObjects(function, prm, slots)) return nullptr;
        if (function == META_SETWINDOWEXT) mf->hasWindowExt = true;
        AddWmfBounds(function, prm, bounds);
        pos += size_t(recordBytes);
    }
    mf->records.assign(bits, bits + length);
    mf->pictureBounds = bounds.r;
    return mf;
}

// ---- Enhanced metafile validation ----

namespace {
constexpr size_t kEnhHeaderMinSize = 88;
}

std::unique_ptr<Metafile> ParseEnhMetafile(const BYTE* bits, size_t size) {
    if (!bits || size < kEnhHeaderMinSize) return nullptr;
    const Bytes all{bits, size};
    const uint32_t headerSize = all.U32(4), nBytes = all.U32(48);
    if (all.U32(0) != EMR_HEADER || all.U32(40) != ENHMETA_SIGNATURE) return nullptr;
    if (headerSize < kEnhHeaderMinSize || headerSize % 4 != 0 || nBytes > size || headerSize > nBytes) return nullptr;
    const Bytes data{bits, nBytes};
    size_t pos = 0;
    size_t eof = 0;
    bool sawEof = false;
    while (!sawEof) {
        if (!data.Has(pos, 8)) return nullptr;
        const uint32_t type = data.U32(pos), recordSize = data.U32(pos + 4);
        if (recordSize < 8 || recordSize % 4 != 0 || recordSize > data.n - pos) return nullptr;
        if (type == EMR_EOF) {
            sawEof = true;
            eof = pos;
        } else {
            pos += recordSize;
        }
    }
    auto mf = std::make_unique<Metafile>();
    mf->enhanced = true;
    mf->records.assign(bits, bits + nBytes);
    std::memcpy(&mf->header, bits, std::min<size_t>(headerSize, sizeof(ENHMETAHEADER)));
    mf->objectCount = mf->header.nHandles;
    const Bytes eofRecord = data.Sub(eof, data.U32(eof + 4));
    const uint32_t count = eofRecord.U32(8), offset = eofRecord.U32(12);
    if (count > 0 && count <= 0xFFFF && eofRecord.Has(offset, size_t(count) * 4)) {
        mf->palette.resize(count);
        std::memcpy(mf->palette.data(), eofRecord.p + offset, size_t(count) * 4);
    }
    return mf;
}

// ---- The player ----

namespace {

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

bool Finite(const cairo_matrix_t& m) {
    return std::isfinite(m.xx) && std::isfinite(m.yx) && std::isfinite(m.xy) && std::isfinite(m.yy) &&
           std::isfinite(m.x0) && std::isfinite(m.y0);
}

double Clamp(double v) {
    if (!std::isfinite(v)) return 0;
    return std::max(-kMaxCoordinate, std::min(kMaxCoordinate, v));
}

void SetColor(cairo_t* cr, COLORREF c) {
    cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}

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

// Single-byte text, taken as Latin-1; NULs end it as they end the platform's strings.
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

// A DIB as Cairo's 32-bit image, rows top-down; null for what is not drawn here.
SurfacePtr DibSurface(const Bytes& info, const Bytes& bits) {
    const uint32_t headerSize = info.U32(0);
    const int32_t width = info.S32(4), rawHeight = info.S32(8);
    const int bpp = info.U16(14);
    const uint32_t compression = info.U32(16), used = info.U32(32);
    if (headerSize < 40 || !info.Has(0, headerSize) || compression != BI_RGB) return nullptr;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return nullptr;
    if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN) return nullptr;
    const int32_t height = std::abs(rawHeight);
    if (width > kMaxDibSide || height > kMaxDibSide || int64_t(width) * height > kMaxDibPixels) return nullptr;
    const int64_t stride = ((int64_t(width) * bpp + 31) / 32) * 4;
    if (!bits.Has(0, size_t(stride * height))) return nullptr;
    const uint32_t colours = bpp <= 8 ? (used && used < (1u << bpp) ? used : 1u << bpp) : 0;
    const Bytes table = info.Sub(headerSize, size_t(colours) * 4);
    if (colours && !table.p) return nullptr;

    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_surface_flush(surface.get());
    BYTE* out = cairo_image_surface_get_data(surface.get());
    const int outStride = cairo_image_surface_get_stride(surface.get());
    for (int32_t y = 0; y < height; ++y) {
        const int32_t srcRow = rawHeight > 0 ? height - 1 - y : y;
        const BYTE* row = bits.p + size_t(srcRow) * size_t(stride);
        uint32_t* dst = reinterpret_cast<uint32_t*>(out + size_t(y) * size_t(outStride));
        for (int32_t x = 0; x < width; ++x) {
            uint32_t pixel;
            if (bpp <= 8) {
                uint32_t index;
                if (bpp == 8)
                    index = row[x];
                else if (bpp == 4)
                    index = (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
                else
                    index = (row[x >> 3] >> (7 - (x & 7))) & 1;
                pixel = index < colours ? table.U32(index * 4) & 0xFFFFFF : 0;
            } else if (bpp == 16) {
                const uint32_t v = uint32_t(row[2 * x] | row[2 * x + 1] << 8);
                const uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
                pixel = (r << 3 | r >> 2) << 16 | (g << 3 | g >> 2) << 8 | (b << 3 | b >> 2);
            } else {
                const BYTE* p = row + size_t(x) * (bpp / 8);
                pixel = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
            }
            dst[x] = pixel;
        }
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

// An 8 x 8 hatch tile in the brush colour over the background colour (or nothing).
SurfacePtr HatchTile(int hatch, COLORREF color, COLORREF background, bool opaque) {
    SurfacePtr tile(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8));
    if (cairo_surface_status(tile.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_surface_flush(tile.get());
    BYTE* data = cairo_image_surface_get_data(tile.get());
    const int stride = cairo_image_surface_get_stride(tile.get());
    auto argb = [](COLORREF c) { return 0xFF000000u | GetRValue(c) << 16 | GetGValue(c) << 8 | GetBValue(c); };
    for (int y = 0; y < 8; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(data + y * stride);
        for (int x = 0; x < 8; ++x) {
            bool on;
            switch (hatch) {
                case 0: on = y == 4; break;                 // horizontal
                case 1: on = x == 4; break;                 // vertical
                case 2: on = x == y; break;                 // forward diagonal
                case 3: on = x == 7 - y; break;             // backward diagonal
                case 4: on = x == 4 || y == 4; break;       // cross
                default: on = x == y || x == 7 - y; break;  // diagonal cross
            }
            row[x] = on ? argb(color) : opaque ? argb(background) : 0;
        }
    }
    cairo_surface_mark_dirty(tile.get());
    return tile;
}

class Player {
public:
    Player(cairo_t* cr, const Metafile& mf, const RECT& rect, const Target& target)
        : cr_(cr), mf_(mf), rect_(rect), target_(target), slots_(mf.objectCount) {
        st_.bkColor = target.bkColor & 0xFFFFFF;
        st_.textColor = target.textColor & 0xFFFFFF;
        objects_.resize(mf.objectCount);
        if (mf.enhanced) {
            const ENHMETAHEADER& h = mf.header;
            if (h.szlDevice.cx > 0 && h.szlMillimeters.cx > 0)
                pixelsPerMmX_ = double(h.szlDevice.cx) / h.szlMillimeters.cx;
            if (h.szlDevice.cy > 0 && h.szlMillimeters.cy > 0)
                pixelsPerMmY_ = double(h.szlDevice.cy) / h.szlMillimeters.cy;
            SetEmfFrame();
        } else if (!mf.hasWindowExt) {
            const RECT& b = mf.pictureBounds;
            st_.wox = b.left;
            st_.woy = b.top;
            st_.wex = b.right - b.left;
            st_.wey = b.bottom - b.top;
        }
    }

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

void Player::SetEmfFrame() {
    const ENHMETAHEADER& h = mf_.header;
    if (h.rclBounds.right > h.rclBounds.left && h.rclBounds.bottom > h.rclBounds.top) {
        frameX_ = h.rclBounds.left;
        frameY_ = h.rclBounds.top;
        frameW_ = double(h.rclBounds.right) - h.rclBounds.left;
        frameH_ = double(h.rclBounds.bottom) - h.rclBounds.top;
    } else {
        // The frame is in hundredths of a millimetre.
        frameX_ = h.rclFrame.left * pixelsPerMmX_ / 100;
        frameY_ = h.rclFrame.top * pixelsPerMmY_ / 100;
        frameW_ = (double(h.rclFrame.right) - h.rclFrame.left) * pixelsPerMmX_ / 100;
        frameH_ = (double(h.rclFrame.bottom) - h.rclFrame.top) * pixelsPerMmY_ / 100;
    }
}

// Logical units to target pixels: world transform, page mapping, then the picture's frame
// (or, for a Windows metafile, its window) onto the target rectangle.
bool Player::Transform(cairo_matrix_t& m) const {
    const double rw = double(rect_.right) - rect_.left, rh = double(rect_.bottom) - rect_.top;
    if (!mf_.enhanced) {
        if (st_.wex == 0 || st_.wey == 0) return false;
        const double sx = rw / st_.wex, sy = rh / st_.wey;
        cairo_matrix_init(&m, sx, 0, 0, sy, rect_.left - st_.wox * sx, rect_.top - st_.woy * sy);
        return Finite(m) && sx != 0 && sy != 0;
    }
    double sx = 1, sy = 1;
    switch (st_.mapMode) {
        case MM_LOMETRIC: sx = pixelsPerMmX_ / 10, sy = -pixelsPerMmY_ / 10; break;
        case MM_HIMETRIC: sx = pixelsPerMmX_ / 100, sy = -pixelsPerMmY_ / 100; break;
        case MM_LOENGLISH: sx = pixelsPerMmX_ * 0.254, sy = -pixelsPerMmY_ * 0.254; break;
        case MM_HIENGLISH: sx = pixelsPerMmX_ * 0.0254, sy = -pixelsPerMmY_ * 0.0254; break;
        case MM_TWIPS: sx = pixelsPerMmX_ * 25.4 / 1440, sy = -pixelsPerMmY_ * 25.4 / 1440; break;
        case MM_ISOTROPIC:
        case MM_ANISOTROPIC:
            if (st_.wex == 0 || st_.wey == 0) return false;
            sx = st_.vex / st_.wex;
            sy = st_.vey / st_.wey;
            if (st_.mapMode == MM_ISOTROPIC) {
                const double s = std::min(std::fabs(sx), std::fabs(sy));
                sx = std::copysign(s, sx);
                sy = std::copysign(s, sy);
            }
            break;
        default: break;
    }
    cairo_matrix_t page;
    cairo_matrix_init(&page, sx, 0, 0, sy, st_.vox - st_.wox * sx, st_.voy - st_.woy * sy);
    cairo_matrix_t frame;
    const double fx = rw / frameW_, fy = rh / frameH_;
    cairo_matrix_init(&frame, fx, 0, 0, fy, rect_.left - frameX_ * fx, rect_.top - frameY_ * fy);
    cairo_matrix_t worldPage;
    cairo_matrix_multiply(&worldPage, &st_.world, &page);
    cairo_matrix_multiply(&m, &worldPage, &frame);
    const double det = m.xx * m.yy - m.xy * m.yx;
    return Finite(m) && std::isfinite(det) && det != 0;
}

bool Player::Device(double lx, double ly, double& dx, double& dy) const {
    cairo_matrix_t m;
    if (!Transform(m)) return false;
    cairo_matrix_transform_point(&m, &lx, &ly);
    dx = Clamp(lx);
    dy = Clamp(ly);
    return true;
}

// How many pixels one logical unit spans, for pen widths and font sizes.
double Player::DeviceScale() const {
    cairo_matrix_t m;
    if (!Transform(m)) return 0;
    const double s = std::sqrt(std::fabs(m.xx * m.yy - m.xy * m.yx));
    return std::isfinite(s) ? s : 0;
}

bool Player::DeviceRect(double l, double t, double r, double b, cairo_rectangle_int_t& out) const {
    double x0, y0, x1, y1, x2, y2, x3, y3;
    if (!Device(l, t, x0, y0) || !Device(r, b, x1, y1) || !Device(l, b, x2, y2) || !Device(r, t, x3, y3)) return false;
    const double left = std::min({x0, x1, x2, x3}), right = std::max({x0, x1, x2, x3});
    const double top = std::min({y0, y1, y2, y3}), bottom = std::max({y0, y1, y2, y3});
    out.x = int(std::lround(left));
    out.y = int(std::lround(top));
    out.width = int(std::lround(right)) - out.x;
    out.height = int(std::lround(bottom)) - out.y;
    return true;
}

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

// Source coordinates count from the DIB's bottom-left corner, as the platform's do.
void Player::DrawDib(const Bytes& info, const Bytes& bits, double xd, double yd, double wd, double hd, double xs,
                     double ys, double ws, double hs) {
    if (inPath_ || wd == 0 || hd == 0 || ws == 0 || hs == 0 || st_.rop2 == R2_NOP) return;
    SurfacePtr image = DibSurface(info, bits);
    cairo_matrix_t m;
    if (!image || !Transform(m)) return;
    const double height = cairo_image_surface_get_height(image.get());
    cairo_save(cr_);
    BeginDraw(0);
    cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    cairo_transform(cr_, &m);
    cairo_rectangle(cr_, xd, yd, wd, hd);
    cairo_clip(cr_);
    cairo_translate(cr_, xd, yd);
    cairo_scale(cr_, wd / ws, hd / hs);
    cairo_set_source_surface(cr_, image.get(), -xs, -(height - ys - hs));
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
    cairo_paint(cr_);
    cairo_restore(cr_);
    cairo_restore(cr_);
}

void Player::PatternFill(uint32_t rop, double x, double y, double w, double h) {
    Path p;
    RectPath(p, x, y, x + w, y + h);
    if (inPath_ || p.empty()) return;
    const State keep = st_;
    st_.rop2 = rop == BLACKNESS   ? R2_BLACK
               : rop == WHITENESS ? R2_WHITE
               : rop == DSTINVERT ? R2_NOT
               : rop == PATINVERT ? R2_XORPEN
                                  : R2_COPYPEN;
    if (rop == BLACKNESS || rop == WHITENESS || rop == DSTINVERT) st_.brush.style = BS_SOLID;
    FillPath(p);
    st_ = keep;
}

void Player::ClipRect(double l, double t, double r, double b, bool intersect) {
    cairo_rectangle_int_t d;
    if (!DeviceRect(l, t, r, b, d)) return;
    if (!st_.hasClip) {
        st_.clip = Region(cairo_rectangle_int_t{0, 0, int(target_.width), int(target_.height)});
        st_.hasClip = true;
    }
    if (!st_.clip.Get()) return;
    if (intersect)
        cairo_region_intersect_rectangle(st_.clip.Get(), &d);
    else
        cairo_region_subtract_rectangle(st_.clip.Get(), &d);
}

void Player::Restore(long n) {
    // n < 0 counts back from the latest save; n > 0 names a save level.
    const long count = long(saved_.size());
    const long level = n < 0 ? count + n + 1 : n;
    if (level <= 0 || level > count) return;
    st_ = saved_[size_t(level - 1)];
    saved_.resize(size_t(level - 1));
}

void Player::Select(size_t index) {
    Object* o = Slot(index);
    if (!o) return;
    switch (o->kind) {
        case ObjectKind::Pen: st_.pen = o->pen; break;
        case ObjectKind::Brush: st_.brush = o->brush; break;
        case ObjectKind::Font: st_.font = o->font; break;
        default: break;
    }
}

void Player::SelectStock(uint32_t index) {
    switch (index) {
        case 0: st_.brush = Brush{BS_SOLID, kWhite, 0}; break;
        case 1: st_.brush = Brush{BS_SOLID, RGB(192, 192, 192), 0}; break;
        case 2: st_.brush = Brush{BS_SOLID, RGB(128, 128, 128), 0}; break;
        case 3: st_.brush = Brush{BS_SOLID, RGB(64, 64, 64), 0}; break;
        case 4: st_.brush = Brush{BS_SOLID, 0, 0}; break;
        case 5: st_.brush = Brush{BS_NULL, 0, 0}; break;
        case 6: st_.pen = Pen{PS_SOLID, 0, kWhite, {}}; break;
        case 7: st_.pen = Pen{PS_SOLID, 0, 0, {}}; break;
        case 8: st_.pen = Pen{PS_NULL, 0, 0, {}}; break;
        case 10:
        case 11:
        case 12:
        case 13:
        case 14:
        case 16:
        case 17: st_.font = Font{}; break;
        default: break;
    }
}

// ---- Windows metafile records ----

void Player::PlayWmf() {
    const Bytes data{mf_.records.data(), mf_.records.size()};
    size_t pos = kMetaHeaderSize;
    while (data.Has(pos, 6)) {
        const uint64_t recordBytes = uint64_t(data.U32(pos)) * 2;
        const uint16_t function = data.U16(pos + 4);
        if (recordBytes < 6 || recordBytes > data.n - pos || function == META_EOF) break;
        WmfRecord(function, data.Sub(pos + 6, size_t(recordBytes) - 6));
        pos += size_t(recordBytes);
    }
}

void Player::WmfCreateFont(const Bytes& prm) {
    Object o;
    o.kind = ObjectKind::Font;
    o.font.height = prm.S16(0);
    o.font.weight = prm.S16(8);
    o.font.italic = prm.Has(10, 1) && prm.p[10];
    for (size_t i = 18; i < prm.n && i < 18 + 32 && prm.p[i]; ++i) o.font.face += char(prm.p[i]);
    o.font.face = Utf8FromAnsi(reinterpret_cast<const BYTE*>(o.font.face.data()), o.font.face.size());
    const size_t slot = FreeSlot();
    if (Object* s = Slot(slot)) *s = o;
}

void Player::WmfPolyPolygon(const Bytes& prm) {
    const size_t polys = prm.U16(0);
    size_t point = 1 + polys;  // word index of the first point
    Path p;
    for (size_t i = 0; i < polys; ++i) {
        const size_t count = prm.U16(2 + 2 * i);
        if (!prm.Has(2 * (point + 2 * count), 0)) return;
        for (size_t k = 0; k < count; ++k) {
            const double x = prm.S16(2 * (point + 2 * k)), y = prm.S16(2 * (point + 2 * k + 1));
            if (k == 0)
                MoveTo(p, x, y);
            else
                LineTo(p, x, y);
        }
        if (count) Close(p);
        point += 2 * count;
    }
    Shape(p, true, true);
}

void Player::WmfRecord(uint16_t function, const Bytes& prm) {
    const size_t words = prm.n / 2;
    auto w = [&](size_t i) { return double(prm.S16(2 * i)); };
    switch (function) {
        case META_SAVEDC: Save(); break;
        case META_RESTOREDC: Restore(prm.S16(0)); break;
        case META_SETBKCOLOR: st_.bkColor = prm.U32(0) & 0xFFFFFF; break;
        case META_SETTEXTCOLOR: st_.textColor = prm.U32(0) & 0xFFFFFF; break;
        case META_SETBKMODE: st_.bkMode = prm.U16(0); break;
        case META_SETMAPMODE: st_.mapMode = prm.U16(0); break;
        case META_SETROP2: st_.rop2 = prm.U16(0); break;
        case META_SETPOLYFILLMODE: st_.fillMode = prm.U16(0); break;
        case META_SETTEXTALIGN: st_.textAlign = prm.U16(0); break;
        case META_SETWINDOWORG: st_.wox = w(1), st_.woy = w(0); break;
        case META_SETWINDOWEXT: st_.wex = w(1), st_.wey = w(0); break;
        case META_SETVIEWPORTORG: st_.vox = w(1), st_.voy = w(0); break;
        case META_SETVIEWPORTEXT: st_.vex = w(1), st_.vey = w(0); break;
        case META_MOVETO: st_.curX = w(1), st_.curY = w(0); break;
        case META_LINETO: {
            Path p;
            MoveTo(p, st_.curX, st_.curY);
            LineTo(p, w(1), w(0));
            st_.curX = w(1), st_.curY = w(0);
            Shape(p, false, true);
            break;
        }
        case META_RECTANGLE: {
            Path p;
            RectPath(p, w(3), w(2), w(1), w(0));
            Shape(p, true, true);
            break;
        }
        case META_ROUNDRECT: RoundRect(w(5), w(4), w(3), w(2), w(1), w(0)); break;
        case META_ELLIPSE: Ellipse(w(3), w(2), w(1), w(0)); break;
        case META_ARC:
        case META_PIE:
        case META_CHORD:
            ArcShape(function == META_ARC   ? 0
                     : function == META_PIE ? 1
                                            : 2,
                     w(7), w(6), w(5), w(4), w(3), w(2), w(1), w(0));
            break;
        case META_POLYGON:
        case META_POLYLINE: {
            const size_t count = std::min<size_t>(prm.U16(0), (words - std::min<size_t>(words, 1)) / 2);
            Path p;
            for (size_t k = 0; k < count; ++k) {
                if (k == 0)
                    MoveTo(p, w(1), w(2));
                else
                    LineTo(p, w(1 + 2 * k), w(2 + 2 * k));
            }
            if (function == META_POLYGON && count) Close(p);
            Shape(p, function == META_POLYGON, true);
            break;
        }
        case META_POLYPOLYGON: WmfPolyPolygon(prm); break;
        case META_PATBLT: PatternFill(prm.U32(0), w(5), w(4), w(3), w(2)); break;
        case META_CREATEPENINDIRECT: {
            Object o;
            o.kind = ObjectKind::Pen;
            o.pen.style = prm.U16(0);
            o.pen.width = prm.S16(2);
            o.pen.color = prm.U32(6) & 0xFFFFFF;
            if (Object* s = Slot(FreeSlot())) *s = o;
            break;
        }
        case META_CREATEBRUSHINDIRECT: {
            Object o;
            o.kind = ObjectKind::Brush;
            o.brush.style = prm.U16(0);
            o.brush.color = prm.U32(2) & 0xFFFFFF;
            o.brush.hatch = prm.U16(6);
            if (Object* s = Slot(FreeSlot())) *s = o;
            break;
        }
        case META_CREATEFONTINDIRECT: WmfCreateFont(prm); break;
        case META_CREATEPALETTE:
        case META_CREATEPATTERNBRUSH:
        case META_DIBCREATEPATTERNBRUSH:
        case META_CREATEREGION: {
            // Kept only so that later objects take the slots the writer counted on.
            if (Object* s = Slot(FreeSlot())) s->kind = ObjectKind::Other;
            break;
        }
        case META_SELECTOBJECT: Select(prm.U16(0)); break;
        case META_DELETEOBJECT:
            slots_.Free(prm.U16(0));
            if (Object* s = Slot(prm.U16(0))) *s = Object{};
            break;
        case META_INTERSECTCLIPRECT:
        case META_EXCLUDECLIPRECT: ClipRect(w(3), w(2), w(1), w(0), function == META_INTERSECTCLIPRECT); break;
        case META_TEXTOUT: {
            const size_t count = prm.U16(0);
            const size_t strWords = (count + 1) / 2;
            if (!prm.Has(2, count) || words < 1 + strWords + 2) break;
            Text(w(2 + strWords), w(1 + strWords), Utf8FromAnsi(prm.p + 2, count), 0, nullptr);
            break;
        }
        case META_EXTTEXTOUT: {
            const size_t count = prm.U16(4);
            const unsigned options = prm.U16(6);
            const bool hasRect = options & (ETO_OPAQUE | ETO_CLIPPED);
            const size_t textAt = hasRect ? 16 : 8;
            if (!prm.Has(textAt, count)) break;
            const double box[4] = {w(4), w(5), w(6), w(7)};
            Text(w(1), w(0), Utf8FromAnsi(prm.p + textAt, count), options, hasRect ? box : nullptr);
            break;
        }
        case META_STRETCHDIB: {
            const Bytes dib = prm.Sub(22, prm.n - std::min<size_t>(prm.n, 22));
            const uint32_t header = dib.U32(0), used = dib.U32(32);
            const int bpp = dib.U16(14);
            const size_t colours = bpp <= 8 ? (used && used < (1u << bpp) ? used : size_t(1) << bpp) : 0;
            const size_t bitsAt = size_t(header) + colours * 4;
            if (!dib.Has(bitsAt, 0)) break;
            DrawDib(dib, dib.Sub(bitsAt, dib.n - bitsAt), w(10), w(9), w(8), w(7), w(6), w(5), w(4), w(3));
            break;
        }
        case META_DIBSTRETCHBLT: {
            if (prm.n <= 22) {
                PatternFill(prm.U32(0), w(10), w(9), w(8), w(7));
                break;
            }
            const Bytes dib = prm.Sub(20, prm.n - 20);
            const uint32_t header = dib.U32(0), used = dib.U32(32);
            const int bpp = dib.U16(14);
            const size_t colours = bpp <= 8 ? (used && used < (1u << bpp) ? used : size_t(1) << bpp) : 0;
            const size_t bitsAt = size_t(header) + colours * 4;
            if (!dib.Has(bitsAt, 0)) break;
            DrawDib(dib, dib.Sub(bitsAt, dib.n - bitsAt), w(9), w(8), w(7), w(6), w(5), w(4), w(3), w(2));
            break;
        }
        default: break;  // escapes, palettes and records not drawn here
    }
}

// ---- Enhanced metafile records ----

void Player::PlayEmf() {
    const Bytes data{mf_.records.data(), mf_.records.size()};
    size_t pos = 0;
    while (data.Has(pos, 8)) {
        const uint32_t type = data.U32(pos), size = data.U32(pos + 4);
        if (size < 8 || size > data.n - pos || type == EMR_EOF) break;
        EmfRecord(type, data.Sub(pos, size));
        pos += size;
    }
}

void Player::EmfPoly(uint32_t type, const Bytes& r) {
    const bool small = type >= EMR_POLYBEZIER16;
    const size_t pointSize = small ? 4 : 8;
    const size_t count = std::min<size_t>(r.U32(24), (r.n - std::min<size_t>(r.n, 28)) / pointSize);
    auto x = [&](size_t i) { return small ? double(r.S16(28 + 4 * i)) : double(r.S32(28 + 8 * i)); };
    auto y = [&](size_t i) { return small ? double(r.S16(30 + 4 * i)) : double(r.S32(32 + 8 * i)); };
    const uint32_t kind = small ? type - EMR_POLYBEZIER16 + EMR_POLYBEZIER : type;
    Path p;
    size_t i = 0;
    const bool fromCurrent = kind == EMR_POLYBEZIERTO || kind == EMR_POLYLINETO;
    if (fromCurrent) {
        if (!inPath_ || path_.empty()) MoveTo(p, st_.curX, st_.curY);
    } else if (count) {
        MoveTo(p, x(0), y(0));
        i = 1;
    }
    if (kind == EMR_POLYBEZIER || kind == EMR_POLYBEZIERTO) {
        for (; i + 3 <= count; i += 3) CurveTo(p, x(i), y(i), x(i + 1), y(i + 1), x(i + 2), y(i + 2));
    } else {
        for (; i < count; ++i) LineTo(p, x(i), y(i));
    }
    if (fromCurrent && count) st_.curX = x(count - 1), st_.curY = y(count - 1);
    if (kind == EMR_POLYGON && count) Close(p);
    Shape(p, kind == EMR_POLYGON, true);
}

void Player::EmfPolyPoly(uint32_t type, const Bytes& r) {
    const bool small = type == EMR_POLYPOLYLINE16 || type == EMR_POLYPOLYGON16;
    const bool polygon = type == EMR_POLYPOLYGON || type == EMR_POLYPOLYGON16;
    const size_t pointSize = small ? 4 : 8;
    const size_t polys = r.U32(24), total = r.U32(28);
    if (!r.Has(32, polys * 4)) return;
    const size_t first = 32 + polys * 4;
    if (total > (r.n - first) / pointSize) return;
    Path p;
    size_t point = 0;
    for (size_t i = 0; i < polys; ++i) {
        const size_t count = r.U32(32 + 4 * i);
        if (count > total - point) return;
        for (size_t k = 0; k < count; ++k, ++point) {
            const size_t at = first + point * pointSize;
            const double x = small ? r.S16(at) : r.S32(at), y = small ? r.S16(at + 2) : r.S32(at + 4);
            if (k == 0)
                MoveTo(p, x, y);
            else
                LineTo(p, x, y);
        }
        if (polygon && count) Close(p);
    }
    Shape(p, polygon, true);
}

void Player::EmfCreatePen(const Bytes& r, bool extended) {
    Object o;
    o.kind = ObjectKind::Pen;
    if (extended) {
        o.pen.style = int(r.U32(28));
        o.pen.width = r.U32(32);
        o.pen.color = r.U32(40) & 0xFFFFFF;
        if (r.U32(36) == BS_NULL) o.pen.style = PS_NULL;
        const size_t entries = r.U32(48);
        if ((o.pen.style & 0xF) == PS_USERSTYLE && entries <= 16 && r.Has(52, entries * 4))
            for (size_t i = 0; i < entries; ++i) o.pen.dashes.push_back(std::max(1.0, double(r.U32(52 + 4 * i))));
    } else {
        o.pen.style = int(r.U32(12));
        o.pen.width = r.S32(16);
        o.pen.color = r.U32(24) & 0xFFFFFF;
    }
    if (Object* s = Slot(r.U32(8))) *s = o;
}

void Player::EmfCreateFont(const Bytes& r) {
    Object o;
    o.kind = ObjectKind::Font;
    o.font.height = r.S32(12);
    o.font.weight = r.S32(28);
    o.font.italic = r.Has(32, 1) && r.p[32];
    o.font.face = Utf8FromUtf16(r, 40, r.Has(40, 64) ? 32 : 0);
    if (Object* s = Slot(r.U32(8))) *s = o;
}

// The single-byte form is what many writers other than the platform's own produce.
void Player::EmfText(const Bytes& r, bool wide) {
    const double x = r.S32(36), y = r.S32(40);
    const size_t count = r.U32(44), offset = r.U32(48);
    const unsigned options = r.U32(52);
    if (count > r.n || !r.Has(offset, wide ? count * 2 : count)) return;
    const double box[4] = {double(r.S32(56)), double(r.S32(60)), double(r.S32(64)), double(r.S32(68))};
    const bool hasBox = (options & (ETO_OPAQUE | ETO_CLIPPED)) && box[2] > box[0] && box[3] > box[1];
    Text(x, y, wide ? Utf8FromUtf16(r, offset, count) : Utf8FromAnsi(r.p + offset, count), options,
         hasBox ? box : nullptr);
}

void Player::EmfBlt(uint32_t type, const Bytes& r) {
    const double xd = r.S32(24), yd = r.S32(28);
    double wd, hd, xs, ys, ws, hs;
    uint32_t rop, offBmi, cbBmi, offBits, cbBits;
    if (type == EMR_BITBLT) {
        wd = r.S32(32), hd = r.S32(36), rop = r.U32(40), xs = r.S32(44), ys = r.S32(48);
        ws = wd, hs = hd;
        offBmi = r.U32(84), cbBmi = r.U32(88), offBits = r.U32(92), cbBits = r.U32(96);
    } else {
        xs = r.S32(32), ys = r.S32(36), ws = r.S32(40), hs = r.S32(44);
        offBmi = r.U32(48), cbBmi = r.U32(52), offBits = r.U32(56), cbBits = r.U32(60);
        rop = r.U32(68), wd = r.S32(72), hd = r.S32(76);
    }
    if (cbBmi == 0) {
        PatternFill(rop, xd, yd, wd, hd);
        return;
    }
    const Bytes info = r.Sub(offBmi, cbBmi), bits = r.Sub(offBits, cbBits);
    if (!info.p || !bits.p) return;
    DrawDib(info, bits, xd, yd, wd, hd, xs, ys, ws, hs);
}

void Player::EmfPathOp(uint32_t type) {
    switch (type) {
        case EMR_BEGINPATH:
            path_.clear();
            inPath_ = true;
            break;
        case EMR_ENDPATH: inPath_ = false; break;
        case EMR_ABORTPATH:
            path_.clear();
            inPath_ = false;
            break;
        case EMR_CLOSEFIGURE:
            if (inPath_) Close(path_);
            break;
        default:
            if (inPath_) break;
            if (type != EMR_STROKEPATH) FillPath(path_);
            if (type != EMR_FILLPATH) StrokePath(path_);
            path_.clear();
            break;
    }
}

void Player::EmfRecord(uint32_t type, const Bytes& r) {
    auto s32 = [&](size_t off) { return double(r.S32(off)); };
    switch (type) {
        case EMR_POLYBEZIER:
        case EMR_POLYGON:
        case EMR_POLYLINE:
        case EMR_POLYBEZIERTO:
        case EMR_POLYLINETO:
        case EMR_POLYBEZIER16:
        case EMR_POLYGON16:
        case EMR_POLYLINE16:
        case EMR_POLYBEZIERTO16:
        case EMR_POLYLINETO16: EmfPoly(type, r); break;
        case EMR_POLYPOLYLINE:
        case EMR_POLYPOLYGON:
        case EMR_POLYPOLYLINE16:
        case EMR_POLYPOLYGON16: EmfPolyPoly(type, r); break;
        case EMR_SETWINDOWEXTEX: st_.wex = s32(8), st_.wey = s32(12); break;
        case EMR_SETWINDOWORGEX: st_.wox = s32(8), st_.woy = s32(12); break;
        case EMR_SETVIEWPORTEXTEX: st_.vex = s32(8), st_.vey = s32(12); break;
        case EMR_SETVIEWPORTORGEX: st_.vox = s32(8), st_.voy = s32(12); break;
        case EMR_SETMAPMODE: st_.mapMode = int(r.U32(8)); break;
        case EMR_SETBKMODE: st_.bkMode = int(r.U32(8)); break;
        case EMR_SETPOLYFILLMODE: st_.fillMode = int(r.U32(8)); break;
        case EMR_SETROP2: st_.rop2 = int(r.U32(8)); break;
        case EMR_SETTEXTALIGN: st_.textAlign = r.U32(8); break;
        case EMR_SETTEXTCOLOR: st_.textColor = r.U32(8) & 0xFFFFFF; break;
        case EMR_SETBKCOLOR: st_.bkColor = r.U32(8) & 0xFFFFFF; break;
        case EMR_MOVETOEX:
            st_.curX = s32(8), st_.curY = s32(12);
            if (inPath_) MoveTo(path_, st_.curX, st_.curY);
            break;
        case EMR_LINETO: {
            Path p;
            if (!inPath_ || path_.empty()) MoveTo(p, st_.curX, st_.curY);
            LineTo(p, s32(8), s32(12));
            st_.curX = s32(8), st_.curY = s32(12);
            Shape(p, false, true);
            break;
        }
        case EMR_RECTANGLE: {
            Path p;
            RectPath(p, s32(8), s32(12), s32(16), s32(20));
            Shape(p, true, true);
            break;
        }
        case EMR_ROUNDRECT: RoundRect(s32(8), s32(12), s32(16), s32(20), s32(24), s32(28)); break;
        case EMR_ELLIPSE: Ellipse(s32(8), s32(12), s32(16), s32(20)); break;
        case EMR_ARC:
        case EMR_PIE:
        case EMR_CHORD:
            ArcShape(type == EMR_ARC   ? 0
                     : type == EMR_PIE ? 1
                                       : 2,
                     s32(8), s32(12), s32(16), s32(20), s32(24), s32(28), s32(32), s32(36));
            break;
        case EMR_BEGINPATH:
        case EMR_ENDPATH:
        case EMR_CLOSEFIGURE:
        case EMR_FILLPATH:
        case EMR_STROKEANDFILLPATH:
        case EMR_STROKEPATH:
        case EMR_ABORTPATH: EmfPathOp(type); break;
        case EMR_SAVEDC: Save(); break;
        case EMR_RESTOREDC: Restore(r.S32(8)); break;
        case EMR_SETWORLDTRANSFORM:
        case EMR_MODIFYWORLDTRANSFORM: {
            cairo_matrix_t x;
            cairo_matrix_init(&x, r.F32(8), r.F32(12), r.F32(16), r.F32(20), r.F32(24), r.F32(28));
            const uint32_t mode = type == EMR_SETWORLDTRANSFORM ? 4 : r.U32(32);
            cairo_matrix_t result = st_.world;
            if (mode == 1)
                cairo_matrix_init_identity(&result);
            else if (mode == 2)
                cairo_matrix_multiply(&result, &x, &st_.world);  // the new one applies first
            else if (mode == 3)
                cairo_matrix_multiply(&result, &st_.world, &x);
            else if (mode == 4)
                result = x;
            const double det = result.xx * result.yy - result.xy * result.yx;
            if (Finite(result) && std::isfinite(det) && det != 0) st_.world = result;
            break;
        }
        case EMR_INTERSECTCLIPRECT:
        case EMR_EXCLUDECLIPRECT: ClipRect(s32(8), s32(12), s32(16), s32(20), type == EMR_INTERSECTCLIPRECT); break;
        case EMR_SELECTOBJECT: {
            const uint32_t index = r.U32(8);
            if (index & 0x80000000u)
                SelectStock(index & 0x7FFFFFFFu);
            else
                Select(index);
            break;
        }
        case EMR_CREATEPEN: EmfCreatePen(r, false); break;
        case EMR_EXTCREATEPEN: EmfCreatePen(r, true); break;
        case EMR_CREATEBRUSHINDIRECT: {
            Object o;
            o.kind = ObjectKind::Brush;
            o.brush.style = int(r.U32(12));
            o.brush.color = r.U32(16) & 0xFFFFFF;
            o.brush.hatch = int(r.U32(20));
            if (Object* s = Slot(r.U32(8))) *s = o;
            break;
        }
        case EMR_EXTCREATEFONTINDIRECTW: EmfCreateFont(r); break;
        case EMR_DELETEOBJECT:
            if (Object* s = Slot(r.U32(8))) *s = Object{};
            break;
        case EMR_EXTTEXTOUTA:
        case EMR_EXTTEXTOUTW: EmfText(r, type == EMR_EXTTEXTOUTW); break;
        case EMR_BITBLT:
        case EMR_STRETCHDIBITS: EmfBlt(type, r); break;
        default: break;  // comments (and the EMF+ records inside them) and records not drawn here
    }
}

void ApplyBaseClip(cairo_t* cr, const RECT& clip) {
    cairo_rectangle(cr, clip.left, clip.top, double(clip.right) - clip.left, double(clip.bottom) - clip.top);
    cairo_clip(cr);
}

SurfacePtr TargetSurface(const Target& t) {
    return SurfacePtr(
        cairo_image_surface_create_for_data(t.top, CAIRO_FORMAT_RGB24, int(t.width), int(t.height), int(t.stride)));
}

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

// Cairo leaves the unused fourth byte as it likes; the surfaces here keep it at 0xFF.
void MarkOpaque(const Target& t) {
    for (long y = std::max(0L, long(t.clip.top)); y < std::min(t.height, long(t.clip.bottom)); ++y) {
        BYTE* row = t.top + y * t.stride;
        for (long x = std::max(0L, long(t.clip.left)); x < std::min(t.width, long(t.clip.right)); ++x)
            row[4 * x + 3] = 0xFF;
    }
}

}  // namespace

void Play(const Metafile& metafile, const Target& target, const RECT& rect) {
    SurfacePtr surface = TargetSurface(target);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return;
    {
        CairoPtr cr = NewContext(surface.get(), target.clip);
        Player player(cr.get(), metafile, rect, target);
        if (metafile.enhanced)
            player.PlayEmf();
        else
            player.PlayWmf();
    }
    cairo_surface_flush(surface.get());
    surface.reset();
    MarkOpaque(target);
}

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
        cairo_move_to(cr.get(), x, y + fe.ascent);
        cairo_show_text(cr.get(), utf8.c_str());
    }
    cairo_surface_flush(surface.get());
    surface.reset();
    MarkOpaque(target);
}

}  // namespace gdimeta
