/*
 * Emulates a subset of the platform's drawing calls over in-memory pixels. Every object lives in
 * one process-wide Table, keyed by integer handles that are never reused and guarded by a
 * recursive mutex, so a locked public call may call another (ReleaseDC into DeleteDC, SelectObject
 * into ExtSelectClipRgn). A call finds its DC by kind and resolves the DC's Surface (the caller's
 * pixels, the selected bitmap or a window DC's own bitmap). It then clips to VisibleRect and
 * writes through WritePixel, usually inside Transfer, which samples the source by nearest pixel
 * and applies colour conversion and the raster operation. Metafiles and text are drawn by gdimeta
 * through DrawThroughCairo.
 */
#include "gdi.h"

#include "gdimeta.h"

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

// The largest pixel buffer a bitmap may own; larger requests fail like an out-of-memory GDI.
constexpr int64_t kMaxBitmapBytes = 0x10000000;

// Pixel rows of a DC's drawing surface: `top` is the address of the top row. Monochrome
// surfaces are private and hold one byte (0 or 1) per pixel.
struct Surface {
    // Address of row 0; with a negative stride (DIB sections, bottom-up caller pixels) later rows
    // lie at lower addresses.
    BYTE* top = nullptr;
    LONG width = 0;
    LONG height = 0;
    // Bytes from one row to the next; colour bitmaps pad rows to 4 bytes, and the sign gives the
    // row order.
    LONG stride = 0;
    int bpp = 0; // 1, 24 or 32

    bool IsMono() const { return bpp == 1; }
    // Offsets are computed in ptrdiff_t so a negative stride moves backwards; nothing is
    // bounds-checked, so every caller clips to the surface first.
    BYTE* At(long x, long y) const { return top + (ptrdiff_t)y * stride + (ptrdiff_t)x * (bpp == 1 ? 1 : bpp / 8); }
};

enum class Kind { Dc, Bitmap, Brush, Region, Metafile, Palette };

// The surface points into pixels; keeping the Bitmap behind a unique_ptr keeps that pointer tied
// to the vector it names.
struct Bitmap {
    Surface surface;
    std::vector<BYTE> pixels;
    // Set by SelectObject and cleared when the DC lets the bitmap go; DeleteObject refuses a
    // bitmap while this is non-zero. Stock bitmaps never set it, so the stock bitmap may sit in
    // any number of DCs at once.
    uintptr_t selectedInto = 0; // the DC holding it, 0 when free
    bool stock = false;
};

// The part of a DC that SaveDC copies and RestoreDC brings back; the selected bitmap and palette
// are outside it.
struct DcState {
    bool hasClip = false;
    // In surface coordinates and kept as given; VisibleRect cuts it to the surface at each use.
    RECT clip{};
    COLORREF bkColor = RGB(255, 255, 255);
    COLORREF textColor = RGB(0, 0, 0);
    int stretchMode = BLACKONWHITE;
    // Handle of the last brush selected; FillRect takes its brush as an argument.
    uintptr_t brush = 0;
};

// One of three kinds: memory (memory set), window (window set) or surface (neither); DcSurface
// picks the pixels accordingly.
struct Dc {
    bool memory = false;
    bool window = false;     // from GetDC, released by ReleaseDC
    uintptr_t bitmap = 0;    // memory DC: the selected bitmap
    Surface external;        // surface DC: the caller's pixels
    uintptr_t ownBitmap = 0; // window DC: its private 1 x 1 surface
    uintptr_t palette = 0;   // the selected palette, 0 for the default one
    DcState state;
    // The SaveDC stack; its size is the save level that RestoreDC counts against.
    std::vector<DcState> saved;
};

// One table entry; only the members of its kind are filled: dc for a DC, bitmap for a bitmap, and
// brushColor, region, metafile or palette for the rest.
struct Object {
    Object(Kind k, std::unique_ptr<Dc> d, std::unique_ptr<Bitmap> b)
        : kind(k), dc(std::move(d)), bitmap(std::move(b)) {}
    Kind kind;
    std::unique_ptr<Dc> dc;
    std::unique_ptr<Bitmap> bitmap;
    COLORREF brushColor = 0;
    RECT region{};
    std::shared_ptr<const gdimeta::Metafile> metafile;
    std::vector<PALETTEENTRY> palette;
    // Set only on the default palette made by SelectPalette; DeleteObject then answers TRUE
    // without erasing it.
    bool stock = false; // the default palette, never deleted
};

// The single process-wide object table, read and written by the public calls under mutex; the
// mutex is recursive so a locked call can call another public function.
struct Table {
    std::recursive_mutex mutex;
    std::unordered_map<uintptr_t, Object> objects;
    uintptr_t next = 0x10000; // handle values are never reused, so a stale handle stays invalid
    // Both are made on first need (StockBitmap, SelectPalette) and then kept, since DeleteObject
    // never erases a stock object.
    uintptr_t stockBitmap = 0;
    uintptr_t stockPalette = 0;
};

// A function-local static, built on first use.
Table& GetTable() {
    static Table table;
    return table;
}

using Lock = std::lock_guard<std::recursive_mutex>;

// A handle is its table key cast to a pointer and back; no memory sits behind it.
uintptr_t Id(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }

template <class H>
H AsHandle(uintptr_t id) { return reinterpret_cast<H>(id); }

// A handle of another kind counts as unknown, so a brush passed as a DC fails just like a stale
// handle.
Object* Find(uintptr_t id, Kind kind) {
    auto& objects = GetTable().objects;
    auto it = objects.find(id);
    if (it == objects.end() || it->second.kind != kind) return nullptr;
    return &it->second;
}

Dc* FindDc(HDC hdc) {
    Object* o = Find(Id(hdc), Kind::Dc);
    return o ? o->dc.get() : nullptr;
}

Bitmap* FindBitmap(uintptr_t id) {
    Object* o = Find(id, Kind::Bitmap);
    return o ? o->bitmap.get() : nullptr;
}

// Callers hold the table mutex. next only grows, so a deleted handle never names a later object.
uintptr_t Insert(Object object) {
    Table& t = GetTable();
    uintptr_t id = t.next++;
    t.objects.emplace(id, std::move(object));
    return id;
}

uintptr_t NewBitmap(long width, long height, int bpp) {
    // A non-positive size gives 0, which no object ever has as its handle.
    if (width <= 0 || height <= 0) return 0;
    int bytesPerPixel = bpp == 1 ? 1 : bpp / 8;
    // Colour rows round up to whole 32-bit words: 3 pixels at 24 bpp take (72 + 31) >> 5 = 3
    // words, 12 bytes. Monochrome rows take one byte per pixel with no padding.
    int64_t stride = bpp == 1 ? width : ((int64_t(width) * bpp + 31) >> 5) * 4;
    // 8192 x 8192 at 32 bpp is exactly 0x10000000 bytes and still allowed; one more row fails.
    if (stride * height > kMaxBitmapBytes || int64_t(width) * bytesPerPixel > kMaxBitmapBytes) return 0;
    auto bitmap = std::make_unique<Bitmap>();
    // Pixels start zeroed, which reads as black on both colour and monochrome bitmaps.
    bitmap->pixels.assign(size_t(stride * height), 0);
    bitmap->surface = Surface{bitmap->pixels.data(), LONG(width), LONG(height), LONG(stride), bpp};
    Object o{Kind::Bitmap, nullptr, std::move(bitmap)};
    return Insert(std::move(o));
}

// Made on the first call as a 1 x 1 monochrome bitmap and shared by every memory DC until it
// selects a bitmap of its own.
uintptr_t StockBitmap() {
    Table& t = GetTable();
    if (t.stockBitmap == 0) {
        t.stockBitmap = NewBitmap(1, 1, 1);
        // The stock flag keeps it out of the selectedInto bookkeeping and makes DeleteObject
        // report success without erasing it.
        FindBitmap(t.stockBitmap)->stock = true;
    }
    return t.stockBitmap;
}

// A surface DC's pixels live in the Dc itself; the other kinds look their bitmap up, so the result
// is null only if that handle no longer names a bitmap.
Surface* DcSurface(Dc& dc) {
    if (!dc.memory && !dc.window) return &dc.external;
    Bitmap* b = FindBitmap(dc.window ? dc.ownBitmap : dc.bitmap);
    return b ? &b->surface : nullptr;
}

bool IsEmpty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

// An empty overlap becomes {0, 0, 0, 0}, so all empty results compare equal: {0, 0, 5, 5} and {10,
// 10, 20, 20} give left and top 10, right and bottom 5, which is empty.
RECT Intersect(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    if (IsEmpty(r)) r = RECT{0, 0, 0, 0};
    return r;
}

// The part of the surface that drawing may touch.
RECT VisibleRect(const Dc& dc, const Surface& s) {
    // Without a clip this is the whole surface; a clip reaching outside is cut to the surface, so
    // callers may index any pixel inside the result.
    RECT bounds{0, 0, s.width, s.height};
    return dc.state.hasClip ? Intersect(bounds, dc.state.clip) : bounds;
}

// Colour pixels are stored B, G, R (then alpha at 32 bpp); a monochrome byte reads as white
// whenever it is non-zero.
COLORREF ReadPixel(const Surface& s, long x, long y) {
    const BYTE* p = s.At(x, y);
    if (s.IsMono()) return *p ? RGB(255, 255, 255) : RGB(0, 0, 0);
    return RGB(p[2], p[1], p[0]);
}

// A monochrome pixel becomes 1 for any colour but pure black: RGB(1, 0, 0) is stored as white.
void WritePixel(const Surface& s, long x, long y, COLORREF c) {
    BYTE* p = s.At(x, y);
    if (s.IsMono()) {
        *p = (c & 0xFFFFFF) != 0;
        return;
    }
    p[0] = GetBValue(c);
    p[1] = GetGValue(c);
    p[2] = GetRValue(c);
    if (s.bpp == 32) p[3] = 0xFF; // keeps a caller's opaque 32-bit image opaque
}

// Only these four raster operations are drawn; StretchBlt and StretchDIBits refuse any other.
bool KnownRop(DWORD rop) { return rop == SRCCOPY || rop == SRCPAINT || rop == SRCAND || rop == SRCINVERT; }

// The high byte of a COLORREF is masked off so flag bits never reach a pixel; any operation other
// than the three combining ones copies the source.
COLORREF ApplyRop(DWORD rop, COLORREF s, COLORREF d) {
    switch (rop) {
    case SRCPAINT: return (s | d) & 0xFFFFFF;
    case SRCAND: return s & d & 0xFFFFFF;
    case SRCINVERT: return (s ^ d) & 0xFFFFFF;
    default: return s & 0xFFFFFF;
    }
}

// How a source pixel becomes a destination pixel across colour and monochrome surfaces:
// colour to monochrome is white where the source equals the source DC's background colour;
// monochrome to colour gives the destination's text colour for 0 and background for 1.
struct Conversion {
    bool srcMono = false;
    bool dstMono = false;
    COLORREF srcBk = 0;
    COLORREF dstText = 0;
    COLORREF dstBk = 0;
    bool dibToMono = false; // a DIB's colours onto a monochrome bitmap: by brightness

    // The tests run in order: monochrome to colour first, then brightness for DIBs, then
    // background matching; with neither side monochrome the colour passes unchanged. Brightness
    // example: RGB(128, 128, 128) sums to 384 and becomes white, RGB(127, 128, 128) sums to 383
    // and becomes black.
    COLORREF Convert(COLORREF c) const {
        if (srcMono && !dstMono) return (c & 0xFFFFFF) ? dstBk : dstText;
        if (dibToMono) return GetRValue(c) + GetGValue(c) + GetBValue(c) >= 384 ? RGB(255, 255, 255) : 0;
        // Only an exact match of the source DC's background colour turns white; every other colour
        // becomes black.
        if (!srcMono && dstMono) return (c & 0xFFFFFF) == (srcBk & 0xFFFFFF) ? RGB(255, 255, 255) : 0;
        return c;
    }
};

// Source coordinate, relative to the source rectangle, of destination offset i: the source
// pixel whose span holds the centre of destination pixel i (nearest pixel).
long MapNearest(int64_t i, int64_t srcSize, int64_t dstSize) {
    // Equal sizes map offsets one to one, so BitBlt and SetDIBitsToDevice copy pixel for pixel.
    // Otherwise the result is (2i + 1) * src / (2 * dst): doubling 2 pixels to 4 gives 0, 0, 1, 1,
    // and halving 4 to 2 picks pixels 1 and 3.
    if (srcSize == dstSize) return long(i);
    // 128 bits: offsets and sizes of 32 bits each may multiply past 64.
    return long((__int128(2) * i + 1) * srcSize / (__int128(2) * dstSize));
}

// Writes the destination rectangle (x, y, w, h), clipped, from a source of sw x sh pixels.
// fetch(sx, sy, colour) reads source pixel (sx, sy), counted from the source rectangle's
// top-left corner, and returns false where there is none (the destination pixel stays).
template <class Fetch>
void Transfer(const Dc& dc, const Surface& dst, int64_t x, int64_t y, int64_t w, int64_t h, int64_t sw, int64_t sh,
              DWORD rop, const Conversion& conv, Fetch fetch) {
    // Clipping is done in 64 bits, where x + w cannot overflow for int inputs, and sampling stays
    // relative to the unclipped origin, so clipping never shifts which source pixel lands where.
    RECT vis = VisibleRect(dc, dst);
    int64_t x0 = std::max<int64_t>(x, vis.left), x1 = std::min<int64_t>(x + w, vis.right);
    int64_t y0 = std::max<int64_t>(y, vis.top), y1 = std::min<int64_t>(y + h, vis.bottom);
    for (int64_t dy = y0; dy < y1; ++dy) {
        // One source row per destination row, reused across the whole row.
        long sy = MapNearest(dy - y, sh, h);
        for (int64_t dx = x0; dx < x1; ++dx) {
            COLORREF c;
            // fetch gets offsets into the source rectangle; where it has no pixel, the destination
            // pixel is left as it was.
            if (!fetch(MapNearest(dx - x, sw, w), sy, c)) continue;
            c = conv.Convert(c);
            // Conversion comes before the raster operation, so combining operations mix converted
            // colours with what the destination already holds.
            if (rop != SRCCOPY) c = ApplyRop(rop, c, ReadPixel(dst, long(dx), long(dy)));
            WritePixel(dst, long(dx), long(dy), c);
        }
    }
}

// A bottom-up DIB as handed to SetDIBitsToDevice and StretchDIBits; rows firstRow to
// firstRow + rowCount - 1 (counted from the bottom) are present in `bits`.
struct DibView {
    // Points at row firstRow, not row 0, when only part of the DIB is supplied.
    const BYTE* bits = nullptr;
    long width = 0;
    long height = 0;
    // Bytes per row, rounded up to a multiple of 4.
    long stride = 0;
    int bpp = 0;
    // The colour table that follows the header, used only at 8 bpp or less.
    const RGBQUAD* colors = nullptr;
    DWORD colorCount = 0;
    long firstRow = 0;
    long rowCount = 0;

    // Checks the column and the supplied rows only; rows count from the bottom of the picture.
    bool Has(long col, long row) const {
        return col >= 0 && col < width && row >= firstRow && row < firstRow + rowCount;
    }
    const BYTE* Row(long row) const { return bits + (ptrdiff_t)(row - firstRow) * stride; }
    // Indexed formats pack pixels from the most significant bits: at 1 bpp column 0 is bit 7 of
    // byte 0, and at 4 bpp column 0 is the high nibble. 24- and 32-bit pixels are B, G, R, and the
    // 32-bit fourth byte is ignored.
    COLORREF Read(long col, long row) const {
        const BYTE* r = Row(row);
        DWORD index;
        switch (bpp) {
        case 1: index = (r[col >> 3] >> (7 - (col & 7))) & 1; break;
        case 4: index = (col & 1) ? (r[col >> 1] & 0x0F) : (r[col >> 1] >> 4); break;
        case 8: index = r[col]; break;
        case 24: return RGB(r[3 * col + 2], r[3 * col + 1], r[3 * col]);
        default: return RGB(r[4 * col + 2], r[4 * col + 1], r[4 * col]);
        }
        // An index past the colour table reads as black instead of reading beyond the table.
        if (index >= colorCount) return 0;
        return RGB(colors[index].rgbRed, colors[index].rgbGreen, colors[index].rgbBlue);
    }
};

// Accepts only uncompressed bottom-up DIBs (positive height) with direct RGB colours at 1, 4, 8,
// 24 or 32 bits. bits is taken to hold every row until the caller narrows firstRow and rowCount.
bool ParseDib(const BITMAPINFO* info, const void* bits, UINT usage, DibView& dib) {
    if (!info || !bits || usage != DIB_RGB_COLORS) return false;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight <= 0 || h.biCompression != BI_RGB)
        return false;
    if (h.biBitCount != 1 && h.biBitCount != 4 && h.biBitCount != 8 && h.biBitCount != 24 && h.biBitCount != 32)
        return false;
    dib.bits = static_cast<const BYTE*>(bits);
    dib.width = h.biWidth;
    dib.height = h.biHeight;
    dib.bpp = h.biBitCount;
    // For example, width 5 at 4 bpp gives (20 + 31) >> 5 = 1 word, so each row takes 4 bytes.
    dib.stride = long(((int64_t(h.biWidth) * h.biBitCount + 31) >> 5) * 4);
    if (dib.bpp <= 8) {
        DWORD full = 1u << dib.bpp;
        // A biClrUsed of 0 means a full table; a larger value is capped at 2^bpp entries.
        dib.colorCount = h.biClrUsed ? std::min(h.biClrUsed, full) : full;
        // The table starts biSize bytes after the header's start, so headers longer than
        // BITMAPINFOHEADER still work.
        dib.colors = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(info) + h.biSize);
    }
    dib.firstRow = 0;
    dib.rowCount = dib.height;
    return true;
}

// DIB colours never go through background matching; only a monochrome destination converts them,
// by brightness.
Conversion DibConversion(const Dc& dc, const Surface& dst) {
    Conversion conv;
    conv.dibToMono = dst.IsMono();
    (void)dc;
    return conv;
}

// The common case of a natural-size transfer: 24-bit rows onto a colour surface, copied
// without per-pixel calls.
bool CopyDibRowsFast(const Dc& dc, const Surface& dst, const DibView& dib, int64_t x, int64_t y, int64_t w, int64_t h,
                     long xSrc, long ySrc) {
    // Handles only 24-bit DIBs onto colour surfaces; false sends the caller to the general
    // Transfer path.
    if (dib.bpp != 24 || dst.IsMono()) return false;
    RECT vis = VisibleRect(dc, dst);
    // The left bound keeps the source column at 0 or above, and the right bound keeps it inside
    // the DIB's width.
    int64_t x0 = std::max<int64_t>({x, vis.left, x - xSrc});
    int64_t x1 = std::min<int64_t>({x + w, vis.right, x - xSrc + dib.width});
    for (int64_t dy = std::max<int64_t>(y, vis.top); dy < std::min<int64_t>(y + h, vis.bottom); ++dy) {
        // The same bottom-up mapping as the general path: destination row j shows DIB row ySrc + h
        // - 1 - j.
        long row = long(ySrc + h - 1 - (dy - y));
        // A row that was not supplied is skipped, and that destination row keeps its pixels.
        if (x0 >= x1 || !dib.Has(long(x0 - x + xSrc), row)) continue;
        const BYTE* s = dib.Row(row) + 3 * (x0 - x + xSrc);
        BYTE* d = dst.At(long(x0), long(dy));
        int64_t n = x1 - x0;
        if (dst.bpp == 24) {
            // The surface and the DIB both store B, G, R, so a 24-bit row copies byte for byte.
            std::memcpy(d, s, size_t(3 * n));
        } else {
            // Whole 32-bit loads and stores (little-endian: the fourth byte is the high one);
            // the last pixel by bytes so no read passes the row.
            static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "32-bit pixel copy assumes little-endian");
            // For n = 3, pixels 0 and 1 go by 4-byte loads and pixel 2 by bytes; for n = 1 only
            // the byte copy runs.
            for (int64_t i = 0; i + 1 < n; ++i, s += 3, d += 4) {
                uint32_t v;
                std::memcpy(&v, s, 4);
                // The fourth byte loaded belongs to the next source pixel; forcing it to 0xFF
                // leaves each pixel opaque, as WritePixel does.
                v |= 0xFF000000u;
                std::memcpy(d, &v, 4);
            }
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = 0xFF;
        }
    }
    // True even when no row was copied, so the slow path does not run over the same area again.
    return true;
}

bool IsStockBitmap(uintptr_t bitmapId) {
    Bitmap* b = FindBitmap(bitmapId);
    return b && b->stock;
}

// Tells whether a memory DC's current bitmap is monochrome.
bool SameKindAsMono(uintptr_t bitmapId) {
    Bitmap* b = FindBitmap(bitmapId);
    return b && b->surface.IsMono();
}

// The DC's handle is its table key.
HDC NewDc(std::unique_ptr<Dc> dc) {
    Object o{Kind::Dc, std::move(dc), nullptr};
    return AsHandle<HDC>(Insert(std::move(o)));
}

// A memory DC's selected bitmap is only freed for selection elsewhere, since the caller still owns
// it; a window DC's private bitmap is erased along with the DC.
void ReleaseDcObjects(Dc& dc) {
    if (dc.memory) {
        if (Bitmap* b = FindBitmap(dc.bitmap); b && !b->stock) b->selectedInto = 0;
    }
    if (dc.window) GetTable().objects.erase(dc.ownBitmap);
}

} // namespace

// The DC keeps only the pointer, so the pixels have to stay valid until DeleteDC. stride may be
// negative for bottom-up pixels, but its magnitude must cover a row: 10 pixels at 24 bpp need at
// least 30 bytes.
HDC CreateSurfaceDC(void* pixels, LONG width, LONG height, LONG stride, int bitsPerPixel) {
    if (!pixels || width <= 0 || height <= 0 || (bitsPerPixel != 24 && bitsPerPixel != 32)) return nullptr;
    if (int64_t(std::labs(stride)) < int64_t(width) * (bitsPerPixel / 8)) return nullptr;
    Lock lock(GetTable().mutex);
    auto dc = std::make_unique<Dc>();
    dc->external = Surface{static_cast<BYTE*>(pixels), width, height, stride, bitsPerPixel};
    return NewDc(std::move(dc));
}

// A null hdc is accepted, but a non-null one must name a live DC. The new DC starts with the
// shared 1 x 1 monochrome stock bitmap.
HDC CreateCompatibleDC(HDC hdc) {
    Lock lock(GetTable().mutex);
    if (hdc && !FindDc(hdc)) return nullptr;
    auto dc = std::make_unique<Dc>();
    dc->memory = true;
    dc->bitmap = StockBitmap();
    return NewDc(std::move(dc));
}

// Works for every kind of DC; the handle is erased and, since handles are never reused, stays
// invalid.
BOOL DeleteDC(HDC hdc) {
    Lock lock(GetTable().mutex);
    Dc* dc = FindDc(hdc);
    if (!dc) return FALSE;
    ReleaseDcObjects(*dc);
    GetTable().objects.erase(Id(hdc));
    return TRUE;
}

// Each call makes a new DC over its own 1 x 1 32-bit bitmap, whatever window is passed.
HDC GetDC(HWND) {
    Lock lock(GetTable().mutex);
    auto dc = std::make_unique<Dc>();
    dc->window = true;
    dc->ownBitmap = NewBitmap(1, 1, 32);
    return NewDc(std::move(dc));
}

// Releases only DCs that came from GetDC; DeleteDC's TRUE becomes the return value 1.
int ReleaseDC(HWND, HDC hdc) {
    Lock lock(GetTable().mutex);
    Dc* dc = FindDc(hdc);
    if (!dc || !dc->window) return 0;
    return DeleteDC(hdc);
}

// Only the window and button-face colours are given; every other index reads as black.
COLORREF GetSysColor(int index) {
    switch (index) {
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_BTNFACE: return RGB(240, 240, 240);
    default: return RGB(0, 0, 0);
    }
}

// Sizes are those of the current surface, so a memory DC still on its stock bitmap reports 1 x 1;
// the resolution is always 96 dots per inch.
int GetDeviceCaps(HDC hdc, int index) {
    Lock lock(GetTable().mutex);
    Dc* dc = FindDc(hdc);
    Surface* s = dc ? DcSurface(*dc) : nullptr;
    if (!s) return 0;
    switch (index) {
    case HORZRES: return s->width;
    case VERTRES: return s->height;
    // A memory DC still holding its first 1 x 1 bitmap answers for the display it was made for.
    case BITSPIXEL: return dc->memory && IsStockBitmap(dc->bitmap) ? 32 : s->bpp;
    case PLANES: return 1;
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    default: return 0;
    }
}

// Returns the new depth, counted from 1.
int SaveDC(HDC hdc) {
    Lock lock(GetTable().mutex);
    Dc* dc = FindDc(hdc);
    if (!dc) return 0;
    dc->saved.push_back(dc->state);
    return int(dc->saved.size());
}

// A negative level counts back from the latest save: with 3 saves, -1 means 3 and -3 means 1. The
// chosen state is restored and it and every later save are dropped, so level 3 leaves 2 saves.
// Level 0, or any level out of range, fails.
BOOL RestoreDC(HDC hdc, int level) {
    Lock lock(GetTable().mutex);
    Dc* dc = FindDc(hdc);
    if (!dc) return FALSE;
    int count = int(dc->saved.size());
    if (level < 0) level = count + level + 1;
    if (level <= 0 || level > count) return FALSE;
    dc->state = dc->saved[size_t(level - 1)];
    dc->saved.resize(size_t(level - 1));
    return TRUE;
}

namespace {

// One of a context's colours, for the background and text colour functions.
COLORREF SetDcColor(HDC hdc, COLORREF DcState::*colour, COLORREF color) {
    // colour is a member pointer into DcState, so one function serves both colours. The stored
    // value is masked to 24 bits and the previous one is returned.
    Lock lock(GetTable().mutex);
    Dc* dc = FindDc(hdc);
    if (!dc) return CLR_INVALID;
    COLORREF old = dc->state.*colour;
    dc->state.*colour = color & 0xFFFFFF;
    return old;
}

COLORREF GetDcColor(HDC hdc, COLORREF DcState::*colour) {
    Lock lock(GetTable().mutex);
    Dc* dc = FindDc(hdc);
    return dc ? dc->state.*colour : CLR_INVALID;
}

} // namespace

COLORREF SetBkColor(HDC hdc, COLORREF color) { return SetDcColor(hdc, &DcState::bkColor, color); }

COLORREF GetBkColor(HDC hdc) { return GetDcColor(hdc, &DcState::bkColor); }

COLORREF SetTextColor(HDC hdc, COLORREF color) { return SetDcColor(hdc, &DcState::textColor, color); }

COLORREF GetTextColor(HDC hdc) { return GetDcColor(hdc, &DcState::textColor); }

// Modes outside BLACKONWHITE .. HALFTONE fail with 0; otherwise the previous mode is returned.
int SetStretchBltMode(HDC hdc, int mode) {
    Lock lock(GetTable().mutex);
    Dc* dc = FindDc(hdc);
    if (!dc || mode < BLACKONWHITE || mode > HALFTONE) return 0;
    int old = dc->state.stretchMode;
    dc->state.stretchMode = mode;
    return old;
}

int GetStretchBltMode(HDC hdc) {
    Lock lock(GetTable().mutex);
    Dc* dc = FindDc(hdc);
    return dc ? dc->state.stretchMode : 0;
}

// A window or surface DC makes 32-bit bitmaps; the size limits are those of NewBitmap.
HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
    Lock lock(GetTable().mutex);
    Dc* dc = FindDc(hdc);
    if (!dc) return nullptr;
    // A memory DC still holding its monochrome bitmap makes monochrome bitmaps, as the platform's does.
    bool mono = dc->memory && SameKindAsMono(dc->bitmap);
    return AsHandle<HBITMAP>(NewBitmap(width, height, mono ? 1 : 32));
}

// Only single-plane monochrome bitmaps are made here.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits) {
    if (planes != 1 || bitCount != 1) return nullptr;
    Lock lock(GetTable().mutex);
    uintptr_t id = NewBitmap(width, height, 1);
    if (id && bits) {
        // Initial bits: rows top-down, most significant bit first, each row padded to 16 bits.
        const Surface& s = FindBitmap(id)->surface;
        const BYTE* src = static_cast<const BYTE*>(bits);
        // For example, width 20 gives (35 >> 4) * 2 = 4 bytes per row. Each bit is unpacked into
        // one byte of the surface.
        long rowBytes = ((width + 15) >> 4) * 2;
        for (long y = 0; y < height; ++y)
            for (long x = 0; x < width; ++x) *s.At(x, y) = (src[y * rowBytes + (x >> 3)] >> (7 - (x & 7))) & 1;
    }
    return AsHandle<HBITMAP>(id);
}

// bits is cleared first, so a failing call leaves the caller a null pointer. Only 24- and 32-bit
// uncompressed sections with direct colours, without a file-mapping section, are made.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
    if (bits) *bits = nullptr;
    if (!info || usage != DIB_RGB_COLORS || section) return nullptr;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight <= 0 || h.biPlanes != 1 ||
        (h.biBitCount != 24 && h.biBitCount != 32) || h.biCompression != BI_RGB)
        return nullptr;
    Lock lock(GetTable().mutex);
    if (hdc && !FindDc(hdc)) return nullptr;
    uintptr_t id = NewBitmap(h.biWidth, h.biHeight, h.biBitCount);
    if (!id) return nullptr;
    // The section's memory is bottom-up: the caller's row 0 is the picture's bottom row.
    Surface& s = FindBitmap(id)->surface;
    // For example, height 4 and stride 12: top moves to memory + 36 and the stride becomes -12, so
    // surface row 3 is the caller's first 12 bytes.
    BYTE* memory = s.top;
    s.top = memory + (ptrdiff_t)(s.height - 1) * s.stride;
    s.stride = -s.stride;
    if (bits) *bits = memory;
    return AsHandle<HBITMAP>(id);
}

// Stored as its 24-bit colour only.
HBRUSH CreateSolidBrush(COLORREF color) {
    Lock lock(GetTable().mutex);
    Object o{Kind::Brush, nullptr, nullptr};
    o.brushColor = color & 0xFFFFFF;
    return AsHandle<HBRUSH>(Insert(std::move(o)));
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
    Lock lock(GetTable().mutex);
    Object o{Kind::Region, nullptr, nullptr};
    // Stored normalised, as the platform does.
    o.region = RECT{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
    // For example, CreateRectRgn(10, 0, 0, 5) stores {0, 0, 10, 5}.
    return AsHandle<HRGN>(Insert(std::move(o)));
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
    if (!rect) return nullptr;
    return CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

// A bitmap goes only into a memory DC, and into one DC at a time, though the stock bitmap may sit
// in any number. The previous bitmap or brush is returned so the caller can select it back. A
// region sets the clip by copy, so the region may be deleted afterwards, and the result is the
// region type cast to a handle. Any other object fails with null.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
    Lock lock(GetTable().mutex);
    Dc* dc = FindDc(hdc);
    if (!dc) return nullptr;
    uintptr_t id = Id(object);
    if (Bitmap* b = FindBitmap(id)) {
        if (!dc->memory) return nullptr;
        // Reselecting the current bitmap changes nothing and returns it.
        if (id == dc->bitmap) return object;
        if (!b->stock && b->selectedInto != 0) return nullptr; // one DC at a time
        uintptr_t old = dc->bitmap;
        // The old bitmap is released, so it can be selected into another DC or deleted.
        if (Bitmap* ob = FindBitmap(old); ob && !ob->stock) ob->selectedInto = 0;
        if (!b->stock) b->selectedInto = Id(hdc);
        dc->bitmap = id;
        return reinterpret_cast<HGDIOBJ>(old);
    }
    if (Find(id, Kind::Brush)) {
        uintptr_t old = dc->state.brush;
        dc->state.brush = id;
        return reinterpret_cast<HGDIOBJ>(old);
    }
    if (Find(id, Kind::Region)) return reinterpret_cast<HGDIOBJ>(uintptr_t(ExtSelectClipRgn(hdc, HRGN(object), RGN_COPY)));
    return nullptr;
}

// DCs and metafiles have their own delete calls and are refused here. Stock objects report success
// and stay. A bitmap still selected into a DC is refused with FALSE, so its pixels never vanish
// from under that DC.
BOOL DeleteObject(HGDIOBJ object) {
    Lock lock(GetTable().mutex);
    auto& objects = GetTable().objects;
    auto it = objects.find(Id(object));
    if (it == objects.end() || it->second.kind == Kind::Dc || it->second.kind == Kind::Metafile) return FALSE;
    if (it->second.stock) return TRUE;
    if (it->second.kind == Kind::Bitmap) {
        if (it->second.bitmap->stock) return TRUE;
        if (it->second.bitmap->selectedInto) return FALSE;
    }
    objects.erase(it);
    return TRUE;
}

// RGN_COPY with a null region removes the clip; RGN_AND intersects with the current clip, or takes
// the region when there is none. Other modes fail. The clip is kept as a copy of the rectangle,
// and the result is NULLREGION when no part of the surface remains drawable.
int ExtSelectClipRgn(HDC hdc, HRGN region, int mode) {
    Lock lock(GetTable().mutex);
    Dc* dc = FindDc(hdc);
    if (!dc) return RGN_ERROR;
    Surface* s = DcSurface(*dc);
    if (!s) return RGN_ERROR;
    Object* rgn = region ? Find(Id(region), Kind::Region) : nullptr;
    if (region && !rgn) return RGN_ERROR;
    if (mode == RGN_COPY) {
        dc->state.hasClip = rgn != nullptr;
        if (rgn) dc->state.clip = rgn->region;
    } else if (mode == RGN_AND) {
        if (!rgn) return RGN_ERROR;
        dc->state.clip = dc->state.hasClip ? Intersect(dc->state.clip, rgn->region) : rgn->region;
        dc->state.hasClip = true;
    } else {
        return RGN_ERROR;
    }
    return IsEmpty(VisibleRect(*dc, *s)) ? NULLREGION : SIMPLEREGION;
}

int SelectClipRgn(HDC hdc, HRGN region) { return ExtSelectClipRgn(hdc, region, RGN_COPY); }

// Without a clip, the box is the whole surface.
int GetClipBox(HDC hdc, RECT* rect) {
    Lock lock(GetTable().mutex);
    Dc* dc = FindDc(hdc);
    Surface* s = dc ? DcSurface(*dc) : nullptr;
    if (!s || !rect) return RGN_ERROR;
    *rect = VisibleRect(*dc, *s);
    return IsEmpty(*rect) ? NULLREGION : SIMPLEREGION;
}

// A rectangle given with swapped edges is normalised first.
BOOL RectVisible(HDC hdc, const RECT* rect) {
    Lock lock(GetTable().mutex);
    Dc* dc = FindDc(hdc);
    Surface* s = dc ? DcSurface(*dc) : nullptr;
    if (!s || !rect) return FALSE;
    RECT r{std::min(rect->left, rect->right), std::min(rect->top, rect->bottom), std::max(rect->left, rect->right),
           std::max(rect->top, rect->bottom)};
    return !IsEmpty(Intersect(r, VisibleRect(*dc, *s)));
}

// The brush passed in supplies the colour, written to every pixel of the rectangle inside the
// visible part. An unknown DC or brush, or a null rectangle, returns 0.
int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
    Lock lock(GetTable().mutex);
    Dc* dc = FindDc(hdc);
    Surface* s = dc ? DcSurface(*dc) : nullptr;
    Object* b = Find(Id(brush), Kind::Brush);
    if (!s || !rect || !b) return 0;
    RECT r = Intersect(*rect, VisibleRect(*dc, *s));
    // Intersect has already cut the rectangle to the surface, so WritePixel never leaves it.
    for (long y = r.top; y < r.bottom; ++y)
        for (long x = r.left; x < r.right; ++x) WritePixel(*s, x, y, b->brushColor);
    return 1;
}

// A point outside the clip or the surface reads as CLR_INVALID, the same as an unknown DC.
COLORREF GetPixel(HDC hdc, int x, int y) {
    Lock lock(GetTable().mutex);
    Dc* dc = FindDc(hdc);
    Surface* s = dc ? DcSurface(*dc) : nullptr;
    if (!s) return CLR_INVALID;
    RECT vis = VisibleRect(*dc, *s);
    if (x < vis.left || x >= vis.right || y < vis.top || y >= vis.bottom) return CLR_INVALID;
    return ReadPixel(*s, x, y);
}

// bits holds scanLines rows starting at DIB row startScan, counted from the bottom, and the return
// value is the number of those rows present. For example, a 100-row DIB with startScan 90 and
// scanLines 20 supplies rows 90 to 99 and returns 10.
int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc, UINT startScan,
                      UINT scanLines, const void* bits, const BITMAPINFO* info, UINT usage) {
    Lock lock(GetTable().mutex);
    Dc* dc = FindDc(hdc);
    Surface* s = dc ? DcSurface(*dc) : nullptr;
    DibView dib;
    if (!s || !ParseDib(info, bits, usage, dib) || scanLines == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        return 0;
    if (startScan >= DWORD(dib.height)) return 0;
    dib.firstRow = long(startScan);
    dib.rowCount = long(std::min<int64_t>(scanLines, dib.height - int64_t(startScan)));
    int64_t w = width, h = height;
    // The fast 24-bit row copy is tried first; Transfer, with equal source and destination sizes,
    // handles every other format pixel by pixel.
    if (!CopyDibRowsFast(*dc, *s, dib, xDest, yDest, w, h, xSrc, ySrc)) {
        // Destination row j shows DIB row ySrc + h - 1 - j: the DIB is bottom-up.
        Transfer(*dc, *s, xDest, yDest, w, h, w, h, SRCCOPY, DibConversion(*dc, *s), [&](long sx, long sy, COLORREF& c) {
            long col = long(xSrc + int64_t(sx)), row = long(ySrc + h - 1 - sy);
            if (!dib.Has(col, row)) return false;
            c = dib.Read(col, row);
            return true;
        });
    }
    return int(dib.rowCount);
}

// Stretches the source rectangle onto the destination by nearest pixel with the given raster
// operation. ySrc counts from the bottom, so the rectangle's top row is DIB row ySrc + srcHeight -
// 1. Returns srcHeight on success and 0 when anything is refused.
int StretchDIBits(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
    Lock lock(GetTable().mutex);
    Dc* dc = FindDc(hdc);
    Surface* s = dc ? DcSurface(*dc) : nullptr;
    DibView dib;
    if (!s || !ParseDib(info, bits, usage, dib) || !KnownRop(rop)) return 0;
    if (destWidth <= 0 || destHeight <= 0 || srcWidth <= 0 || srcHeight <= 0) return 0;
    Transfer(*dc, *s, xDest, yDest, destWidth, destHeight, srcWidth, srcHeight, rop, DibConversion(*dc, *s),
             [&](long sx, long sy, COLORREF& c) {
                 // Source offset sy = 0 is the rectangle's top row, hence the reversal.
                 long col = long(xSrc + int64_t(sx)), row = long(int64_t(ySrc) + srcHeight - 1 - sy);
                 if (!dib.Has(col, row)) return false;
                 c = dib.Read(col, row);
                 return true;
             });
    return srcHeight;
}

// Both DCs' colours set the conversion: the source background decides colour-to-monochrome, and
// the destination's text and background colours decide monochrome-to-colour. Source pixels outside
// the source surface leave the destination as it is.
BOOL StretchBlt(HDC hdc, int x, int y, int width, int height, HDC source, int xSrc, int ySrc, int srcWidth,
                int srcHeight, DWORD rop) {
    Lock lock(GetTable().mutex);
    Dc* dc = FindDc(hdc);
    Dc* src = FindDc(source);
    Surface* d = dc ? DcSurface(*dc) : nullptr;
    Surface* s = src ? DcSurface(*src) : nullptr;
    if (!d || !s || !KnownRop(rop)) return FALSE;
    if (width <= 0 || height <= 0 || srcWidth <= 0 || srcHeight <= 0) return FALSE;
    Conversion conv;
    conv.srcMono = s->IsMono();
    conv.dstMono = d->IsMono();
    conv.srcBk = src->state.bkColor;
    conv.dstText = dc->state.textColor;
    conv.dstBk = dc->state.bkColor;
    // Reading through a copy lets a DC blit onto itself without reading its own output.
    std::vector<BYTE> copy;
    Surface from = *s;
    // Only the same Surface object triggers the copy, which holds every row from the lowest
    // address up.
    if (s == d) {
        // Up to the last row's pixels: a caller's surface need not hold that row's padding.
        size_t rowBytes = size_t(s->width) * size_t(s->IsMono() ? 1 : s->bpp / 8);
        // For example, 4 x 3 pixels at 24 bpp with stride -12 give rowBytes 12 and a copy of 2 *
        // 12 + 12 = 36 bytes.
        copy.resize(size_t(std::labs(s->stride)) * size_t(s->height - 1) + rowBytes);
        // With a negative stride the last row lies lowest, so copying starts there and from.top is
        // placed (height - 1) rows into the copy, keeping the same negative stride.
        BYTE* lowest = s->stride < 0 ? s->top + (ptrdiff_t)(s->height - 1) * s->stride : s->top;
        std::memcpy(copy.data(), lowest, copy.size());
        from.top = copy.data() + (s->stride < 0 ? (ptrdiff_t)(s->height - 1) * std::labs(s->stride) : 0);
    }
    Transfer(*dc, *d, x, y, width, height, srcWidth, srcHeight, rop, conv, [&](long sx, long sy, COLORREF& c) {
        int64_t col = int64_t(xSrc) + sx, row = int64_t(ySrc) + sy;
        if (col < 0 || row < 0 || col >= from.width || row >= from.height) return false;
        c = ReadPixel(from, long(col), long(row));
        return true;
    });
    return TRUE;
}

// Equal sizes make MapNearest copy pixel for pixel.
BOOL BitBlt(HDC hdc, int x, int y, int width, int height, HDC source, int xSrc, int ySrc, DWORD rop) {
    return StretchBlt(hdc, x, y, width, height, source, xSrc, ySrc, width, height, rop);
}

// ---- Metafiles, palettes and bitmap read-back ----

namespace {

const gdimeta::Metafile* FindMetafile(HENHMETAFILE handle) {
    Object* o = Find(Id(handle), Kind::Metafile);
    return o ? o->metafile.get() : nullptr;
}

// A failed parse gives a null handle. The function takes the lock itself, since its callers do
// not.
HENHMETAFILE InsertMetafile(std::unique_ptr<gdimeta::Metafile> metafile) {
    if (!metafile) return nullptr;
    Lock lock(GetTable().mutex);
    Object o{Kind::Metafile, nullptr, nullptr};
    o.metafile = std::move(metafile);
    return AsHandle<HENHMETAFILE>(Insert(std::move(o)));
}

// Runs draw(target) over the DC's pixels as Cairo wants them: 32 bits, rows top-down. Other
// colour surfaces are drawn through a copy that is written back inside the visible part.
template <class Draw>
bool DrawThroughCairo(const Dc& dc, const Surface& s, Draw draw) {
    // Monochrome surfaces cannot be drawn and give false without calling draw.
    if (s.IsMono()) return false;
    gdimeta::Target target;
    target.width = s.width;
    target.height = s.height;
    target.clip = VisibleRect(dc, s);
    target.bkColor = dc.state.bkColor;
    target.textColor = dc.state.textColor;
    // Only a top-down 32-bit surface is handed over as it is.
    if (s.bpp == 32 && s.stride > 0) {
        target.top = s.top;
        target.stride = s.stride;
        draw(target);
        return true;
    }
    // Pixels outside the visible part stay zero in the copy and are never written back, so on this
    // path drawing cannot reach past the clip.
    std::vector<BYTE> copy(size_t(s.width) * size_t(s.height) * 4);
    target.top = copy.data();
    target.stride = s.width * 4;
    const RECT& vis = target.clip;
    auto each = [&](auto f) {
        for (long y = vis.top; y < vis.bottom; ++y)
            for (long x = vis.left; x < vis.right; ++x)
                f(copy.data() + (size_t(y) * size_t(s.width) + size_t(x)) * 4, x, y);
    };
    // Alpha is set opaque, so the drawing starts from a fully opaque picture.
    each([&](BYTE* p, long x, long y) {
        const COLORREF c = ReadPixel(s, x, y);
        p[0] = GetBValue(c), p[1] = GetGValue(c), p[2] = GetRValue(c), p[3] = 0xFF;
    });
    draw(target);
    // Written back through WritePixel, so 24-bit and bottom-up surfaces keep their own layout.
    each([&](BYTE* p, long x, long y) { WritePixel(s, x, y, RGB(p[2], p[1], p[0])); });
    return true;
}

} // namespace

// The Windows metafile is parsed into the same Metafile form as an enhanced one.
HENHMETAFILE SetWinMetaFileBits(UINT size, const BYTE* bits, HDC, const METAFILEPICT*) {
    return InsertMetafile(gdimeta::ParseWinMetafile(bits, size));
}

HENHMETAFILE SetEnhMetaFileBits(UINT size, const BYTE* bits) {
    return InsertMetafile(gdimeta::ParseEnhMetafile(bits, size));
}

// With a null header the call returns the size it would copy. Otherwise it copies min(size, that
// size), needing at least 88 bytes, and first zeroes the caller's buffer up to its size so that
// unfilled fields read 0.
UINT GetEnhMetaFileHeader(HENHMETAFILE metafile, UINT size, ENHMETAHEADER* header) {
    Lock lock(GetTable().mutex);
    const gdimeta::Metafile* mf = FindMetafile(metafile);
    if (!mf) return 0;
    ENHMETAHEADER h = mf->header;
    if (!mf->enhanced) {
        // A converted Windows metafile describes itself by the extent its records draw.
        h = ENHMETAHEADER{};
        h.iType = EMR_HEADER;
        h.nSize = sizeof(ENHMETAHEADER);
        h.rclBounds = mf->pictureBounds;
        h.dSignature = ENHMETA_SIGNATURE;
        h.nBytes = DWORD(mf->records.size());
        h.nHandles = WORD(mf->objectCount);
    }
    // The header's own size, raised to 88 and capped at sizeof(ENHMETAHEADER).
    const UINT available = std::min<UINT>(std::max<DWORD>(h.nSize, 88), sizeof(ENHMETAHEADER));
    if (!header) return available;
    const UINT n = std::min<UINT>(size, available);
    if (n < 88) return 0;
    std::memset(header, 0, std::min<size_t>(size, sizeof(ENHMETAHEADER)));
    std::memcpy(header, &h, n);
    return n;
}

// A null entries pointer asks for the palette's size; otherwise up to count entries are copied and
// their number is returned.
UINT GetEnhMetaFilePaletteEntries(HENHMETAFILE metafile, UINT count, PALETTEENTRY* entries) {
    Lock lock(GetTable().mutex);
    const gdimeta::Metafile* mf = FindMetafile(metafile);
    if (!mf) return 0;
    if (!entries) return UINT(mf->palette.size());
    const UINT n = std::min<UINT>(count, UINT(mf->palette.size()));
    std::copy(mf->palette.begin(), mf->palette.begin() + n, entries);
    return n;
}

// rect is handed to gdimeta::Play as given. The result is TRUE only when the surface is colour and
// Play reports success.
BOOL PlayEnhMetaFile(HDC hdc, HENHMETAFILE metafile, const RECT* rect) {
    Lock lock(GetTable().mutex);
    Dc* dc = FindDc(hdc);
    Surface* s = dc ? DcSurface(*dc) : nullptr;
    const gdimeta::Metafile* mf = FindMetafile(metafile);
    if (!s || !mf || !rect) return FALSE;
    bool played = false;
    return DrawThroughCairo(*dc, *s, [&](const gdimeta::Target& t) { played = gdimeta::Play(*mf, t, *rect); }) &&
           played;
}

// Only metafile handles are deleted here; DeleteObject refuses them.
BOOL DeleteEnhMetaFile(HENHMETAFILE metafile) {
    Lock lock(GetTable().mutex);
    if (!FindMetafile(metafile)) return FALSE;
    GetTable().objects.erase(Id(metafile));
    return TRUE;
}

// ETO_OPAQUE with a rectangle fills that rectangle, clipped, with the background colour before any
// text. A null text or zero count returns TRUE after the fill; otherwise the line is drawn in the
// text colour through Cairo, which fails on monochrome surfaces.
BOOL ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT* rect, const char* text, UINT count, const int*) {
    Lock lock(GetTable().mutex);
    Dc* dc = FindDc(hdc);
    Surface* s = dc ? DcSurface(*dc) : nullptr;
    if (!s) return FALSE;
    if ((options & ETO_OPAQUE) && rect) {
        const RECT r = Intersect(*rect, VisibleRect(*dc, *s));
        const COLORREF c = dc->state.bkColor;
        // Packed for a little-endian 32-bit store, giving B, G, R and then 0xFF in memory order.
        const uint32_t pixel = 0xFF000000u | uint32_t(GetRValue(c)) << 16 | uint32_t(GetGValue(c)) << 8 | GetBValue(c);
        for (long row = r.top; row < r.bottom; ++row) {
            if (s->bpp == 32) {
                // Whole rows at once: a picture's background is one such fill of every pixel.
                uint32_t* p = reinterpret_cast<uint32_t*>(s->At(r.left, row));
                std::fill(p, p + (r.right - r.left), pixel);
                continue;
            }
            for (long col = r.left; col < r.right; ++col) WritePixel(*s, col, row, c);
        }
    }
    if (!text || count == 0) return TRUE;
    return DrawThroughCairo(*dc, *s, [&](const gdimeta::Target& t) {
        gdimeta::DrawTextLine(t, x, y, text, count, dc->state.textColor);
    });
}

// The version must be 0x300 and there must be at least one entry; the entries are copied.
HPALETTE CreatePalette(const LOGPALETTE* palette) {
    if (!palette || palette->palVersion != 0x300 || palette->palNumEntries == 0) return nullptr;
    Lock lock(GetTable().mutex);
    Object o{Kind::Palette, nullptr, nullptr};
    o.palette.assign(palette->palPalEntry, palette->palPalEntry + palette->palNumEntries);
    return AsHandle<HPALETTE>(Insert(std::move(o)));
}

// The default palette object is made on the first call, so the first selection returns a real
// handle. An unknown palette or DC returns null and changes nothing.
HPALETTE SelectPalette(HDC hdc, HPALETTE palette, BOOL) {
    Lock lock(GetTable().mutex);
    Dc* dc = FindDc(hdc);
    if (!dc || !Find(Id(palette), Kind::Palette)) return nullptr;
    Table& t = GetTable();
    if (t.stockPalette == 0) {
        Object o{Kind::Palette, nullptr, nullptr};
        o.stock = true;
        t.stockPalette = Insert(std::move(o));
    }
    const uintptr_t old = dc->palette ? dc->palette : t.stockPalette;
    dc->palette = Id(palette);
    return AsHandle<HPALETTE>(old);
}

UINT RealizePalette(HDC hdc) {
    Lock lock(GetTable().mutex);
    (void)hdc;
    return 0; // a 32-bit device maps no palette entries
}

// info is only read and must already describe a 24- or 32-bit uncompressed DIB. Rows start to
// start + lines - 1 are copied, each cut to the narrower of the two widths, and the number of rows
// copied is returned. Monochrome bitmaps read as black and white.
int GetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage) {
    Lock lock(GetTable().mutex);
    Bitmap* b = FindBitmap(Id(bitmap));
    if (!FindDc(hdc) || !b || !bits || !info || usage != DIB_RGB_COLORS) return 0;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    // INT32_MIN has no positive counterpart in 32 bits, so it is refused with the other invalid
    // heights.
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN ||
        h.biCompression != BI_RGB || (h.biBitCount != 24 && h.biBitCount != 32))
        return 0;
    const Surface& s = b->surface;
    const int64_t height = std::labs(h.biHeight), bytesPerPixel = h.biBitCount / 8;
    const int64_t stride = ((int64_t(h.biWidth) * h.biBitCount + 31) >> 5) * 4;
    const int64_t end = std::min<int64_t>({int64_t(start) + lines, height, s.height});
    const long width = long(std::min<int64_t>(h.biWidth, s.width));
    int copied = 0;
    for (int64_t r = start; r < end; ++r) {
        // Row r counts from the bottom of a bottom-up DIB and from the top of a top-down one.
        const long y = long(h.biHeight > 0 ? s.height - 1 - r : r);
        // Output rows are laid out at the DIB's own stride, beginning with row start.
        BYTE* out = static_cast<BYTE*>(bits) + (r - start) * stride;
        // A 32-bit bitmap's B, G, R bytes go straight into a 24-bit row.
        if (s.bpp == 32 && bytesPerPixel == 3) {
            const BYTE* in = s.At(0, y);
            for (long x = 0; x < width; ++x) std::memcpy(out + 3 * x, in + 4 * x, 3);
            ++copied;
            continue;
        }
        for (long x = 0; x < width; ++x) {
            const COLORREF c = ReadPixel(s, x, y);
            BYTE* p = out + x * bytesPerPixel;
            p[0] = GetBValue(c), p[1] = GetGValue(c), p[2] = GetRValue(c);
            // The fourth byte of a 32-bit output pixel is written as 0.
            if (bytesPerPixel == 4) p[3] = 0;
        }
        ++copied;
    }
    return copied;
}

// The handle is a plain heap pointer; a zero-byte request still asks for one byte, so a successful
// call never returns null.
HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
    const size_t n = std::max<size_t>(bytes, 1);
    return (flags & GMEM_ZEROINIT) ? std::calloc(1, n) : std::malloc(n);
}

// Returns null, the value that means the memory was freed.
HGLOBAL GlobalFree(HGLOBAL memory) {
    std::free(memory);
    return nullptr;
}
