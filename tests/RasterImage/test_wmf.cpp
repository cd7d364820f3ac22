// The metafile decoder and the GDI's metafile player, over tiny metafiles written record by
// record here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "RasterFile.h"
#include "RasterImageWMF.h"
#include "TempDir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes little-endian, as every metafile field here is: 0x1234 becomes 0x34, 0x12.
void Put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
// Writes the low word first, so 32-bit fields are little-endian as well.
void Put32(Bytes& b, uint32_t v) {
    Put16(b, uint16_t(v));
    Put16(b, uint16_t(v >> 16));
}
// Returns the float's IEEE bits as an integer, for FLOAT record fields that are written through
// the int32 helpers; Float(1) is 0x3F800000.
int32_t Float(float f) {
    int32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

constexpr COLORREF kRed = RGB(255, 0, 0), kGreen = RGB(0, 255, 0), kBlue = RGB(0, 0, 255);
constexpr COLORREF kWhite = RGB(255, 255, 255), kBlack = RGB(0, 0, 0);

// ---- Windows metafiles ----

// Records with 16-bit parameters in file order; a COLORREF or a raster operation takes two.
struct Wmf {
    // Holds the encoded records that go between the METAHEADER and the EOF record.
    Bytes records;
    // The object table size written into the METAHEADER; a case that creates three brushes in a
    // table of 2 is refused.
    uint16_t objects = 4;

    // The record size counts 16-bit words: two for the size itself, one for the function and one
    // per parameter, so Select(1) is 4 words.
    Wmf& Rec(uint16_t function, std::vector<uint16_t> params) {
        Put32(records, uint32_t(3 + params.size()));
        Put16(records, function);
        for (uint16_t p : params) Put16(records, p);
        return *this;
    }
    Wmf& RecBytes(uint16_t function, const Bytes& params) {
        // Parameters given as bytes are counted as words by halving their length.
        Put32(records, uint32_t(3 + params.size() / 2));
        Put16(records, function);
        records.insert(records.end(), params.begin(), params.end());
        return *this;
    }
    // A COLORREF splits into its low word (red, then green) and its high word (blue).
    static uint16_t Lo(uint32_t v) { return uint16_t(v); }
    static uint16_t Hi(uint32_t v) { return uint16_t(v >> 16); }
    // Writes SETWINDOWORG (0, 0) and then SETWINDOWEXT. Windows-metafile parameters run in
    // reverse, so the height comes before the width.
    Wmf& Window(int16_t w, int16_t h) { return Rec(0x020B, {0, 0}).Rec(0x020C, {uint16_t(h), uint16_t(w)}); }
    // CREATEBRUSHINDIRECT: the style, the COLORREF as two words, then the hatch.
    Wmf& Brush(COLORREF c, uint16_t style = 0, uint16_t hatch = 0) { return Rec(0x02FC, {style, Lo(c), Hi(c), hatch}); }
    // CREATEPENINDIRECT: the style, a width point whose y is written as 0, then the colour. Style
    // 5 is the null pen.
    Wmf& Pen(uint16_t style, int16_t width, COLORREF c) {
        return Rec(0x02FA, {style, uint16_t(width), 0, Lo(c), Hi(c)});
    }
    // SELECTOBJECT takes a table index. The cases count the indices in creation order, from slot 0
    // for the first object.
    Wmf& Select(uint16_t i) { return Rec(0x012D, {i}); }
    // RECTANGLE's parameters are bottom, right, top, left, the reverse of the order in which they
    // are passed.
    Wmf& Rectangle(int16_t l, int16_t t, int16_t r, int16_t b) {
        return Rec(0x041B, {uint16_t(b), uint16_t(r), uint16_t(t), uint16_t(l)});
    }
    // POLYGON (0x0324) or POLYLINE (0x0325): the point count, then the x, y pairs.
    Wmf& Points(uint16_t function, std::vector<int16_t> xy) {
        std::vector<uint16_t> p{uint16_t(xy.size() / 2)};
        for (int16_t v : xy) p.push_back(uint16_t(v));
        return Rec(function, p);
    }

    // The METAHEADER, the records and EOF; sizeWords 0 writes the true size.
    Bytes Metafile(uint32_t sizeWords = 0) const {
        Bytes b;
        // 18 header bytes, the records and the 6-byte EOF record, halved into words.
        const uint32_t words = uint32_t(18 + records.size() + 6) / 2;
        // Type 1, a header of 9 words, version 0x0300.
        Put16(b, 1);
        Put16(b, 9);
        Put16(b, 0x0300);
        Put32(b, sizeWords ? sizeWords : words);
        Put16(b, objects);
        // The largest-record field is fixed at 3 words and the parameter count at 0, whatever the
        // records are.
        Put32(b, 3);
        Put16(b, 0);
        b.insert(b.end(), records.begin(), records.end());
        // The EOF record: 3 words with function 0.
        Put32(b, 3);  // EOF
        Put16(b, 0);
        return b;
    }

    Bytes Placeable(int16_t l, int16_t t, int16_t r, int16_t bottom, uint16_t inch, uint32_t sizeWords = 0) const {
        Bytes b;
        // The placeable key. The handle and reserved fields stay 0.
        Put32(b, 0x9AC6CDD7);
        Put16(b, 0);  // handle
        Put16(b, uint16_t(l));
        Put16(b, uint16_t(t));
        Put16(b, uint16_t(r));
        Put16(b, uint16_t(bottom));
        // Units per inch: the pixel size is the box times 96 over this value, so a 1440-unit box
        // at 1440 units per inch is 96 pixels.
        Put16(b, inch);
        Put32(b, 0);  // reserved
        uint16_t sum = 0;
        // The checksum is the XOR of the first ten 16-bit words, which are the 20 bytes before it.
        for (size_t i = 0; i < 20; i += 2) sum ^= uint16_t(b[i] | b[i + 1] << 8);
        Put16(b, sum);
        const Bytes m = Metafile(sizeWords);
        b.insert(b.end(), m.begin(), m.end());
        return b;
    }
    // A 100 x 100 pixel picture whose window is 100 x 100 units.
    Bytes Picture() const {
        // The window records go in front of the copied records, so the mapping is set before
        // anything draws. 100 units at 96 units per inch give 100 pixels.
        Wmf copy = *this;
        copy.records.clear();
        copy.Window(100, 100);
        copy.records.insert(copy.records.end(), records.begin(), records.end());
        return copy.Placeable(0, 0, 100, 100, 96);
    }
};

// ---- Enhanced metafiles ----

struct Emf {
    Bytes body;
    // Counts the records added so far; Build adds two more for the header and the EOF.
    uint32_t count = 0;
    // The handle count written into the header; the select_outside_table case creates slot 200,
    // which lies far past it.
    uint16_t handles = 8;
    // When set, replaces the bounds as the header's frame and is converted from pixels to 0.01 mm
    // in the same way.
    const RECT* frame = nullptr;  // in reference pixels; null: the bounds

    // The record size is in bytes: 8 for the type and size, plus 4 for each field.
    Emf& Rec(uint32_t type, std::vector<int32_t> fields) {
        Put32(body, type);
        Put32(body, uint32_t(8 + 4 * fields.size()));
        for (int32_t f : fields) Put32(body, uint32_t(f));
        ++count;
        return *this;
    }
    // Fields, then raw bytes padded to a multiple of four.
    Emf& RecRaw(uint32_t type, std::vector<int32_t> fields, Bytes tail) {
        while (tail.size() % 4) tail.push_back(0);
        // The size counts the padded tail, which keeps the next record aligned to four bytes.
        Put32(body, type);
        Put32(body, uint32_t(8 + 4 * fields.size() + tail.size()));
        for (int32_t f : fields) Put32(body, uint32_t(f));
        body.insert(body.end(), tail.begin(), tail.end());
        ++count;
        return *this;
    }
    // CREATEBRUSHINDIRECT (39): the slot, style, colour and hatch.
    Emf& Brush(uint32_t slot, COLORREF c, int32_t style = 0) { return Rec(39, {int32_t(slot), style, int32_t(c), 0}); }
    // CREATEPEN (38): the slot, style, a width point whose y is 0, and the colour.
    Emf& Pen(uint32_t slot, int32_t style, int32_t width, COLORREF c) {
        return Rec(38, {int32_t(slot), style, width, 0, int32_t(c)});
    }
    // SELECTOBJECT (37) by slot. Values with the high bit set name stock objects.
    Emf& Select(uint32_t slot) { return Rec(37, {int32_t(slot)}); }
    // Stock object 8 is the null pen, so shapes drawn after this are filled without an outline.
    Emf& NoPen() { return Select(0x80000008u); }
    Emf& Rectangle(int32_t l, int32_t t, int32_t r, int32_t b) { return Rec(43, {l, t, r, b}); }
    Emf& Poly(uint32_t type, std::vector<int32_t> xy) {
        // Four zero fields for the bounds, then the point count. Type 3 is POLYGON, 4 is POLYLINE
        // and 5 is POLYBEZIERTO.
        std::vector<int32_t> f{0, 0, 0, 0, int32_t(xy.size() / 2)};
        f.insert(f.end(), xy.begin(), xy.end());
        return Rec(type, f);
    }

    Bytes Build(RECT bounds, const std::vector<PALETTEENTRY>& palette = {}) const {
        Bytes eof;
        // The EOF record (14). Its palette entries start at offset 16, right after the type, size,
        // count and offset, and its last field repeats its size.
        Put32(eof, 14);
        Put32(eof, uint32_t(20 + 4 * palette.size()));
        Put32(eof, uint32_t(palette.size()));
        Put32(eof, palette.empty() ? 0 : 16);
        for (const PALETTEENTRY& e : palette) {
            eof.push_back(e.peRed), eof.push_back(e.peGreen), eof.push_back(e.peBlue), eof.push_back(e.peFlags);
        }
        Put32(eof, uint32_t(20 + 4 * palette.size()));
        Bytes b;
        // The nBytes field: the 108-byte header, every record and the EOF record.
        const uint32_t total = uint32_t(108 + body.size() + eof.size());
        Put32(b, 1);
        Put32(b, 108);
        for (LONG v : {bounds.left, bounds.top, bounds.right, bounds.bottom}) Put32(b, uint32_t(v));
        const RECT f = frame ? *frame : bounds;
        // The frame is in 0.01 mm at 96 pixels an inch, so 100 pixels become 100 x 2540 / 96 =
        // 2645.
        for (LONG v : {f.left, f.top, f.right, f.bottom}) Put32(b, uint32_t(int64_t(v) * 2540 / 96));
        // The " EMF" signature and version 0x10000.
        Put32(b, 0x464D4520);
        Put32(b, 0x10000);
        Put32(b, total);
        // Two more records than were added: the header and the EOF record.
        Put32(b, count + 2);
        Put16(b, handles);
        Put16(b, 0);
        // No description string, and no pixel format further down.
        Put32(b, 0);  // description
        Put32(b, 0);
        Put32(b, uint32_t(palette.size()));
        Put32(b, 1920), Put32(b, 1080);  // device pixels
        Put32(b, 508), Put32(b, 286);    // device millimetres: 96 dpi
        Put32(b, 0), Put32(b, 0), Put32(b, 0);
        // 508000 x 285750 micrometres are exactly 1920 x 1080 pixels at 96 dpi; the 286 mm above
        // is that height rounded.
        Put32(b, 508000), Put32(b, 285750);
        b.insert(b.end(), body.begin(), body.end());
        b.insert(b.end(), eof.begin(), eof.end());
        return b;
    }
    // Bounds of 100 x 100 give a 100 x 100 image whose frame equals its bounds.
    Bytes Picture() const { return Build(RECT{0, 0, 100, 100}); }
};

Bytes Utf16(const std::string& s) {
    Bytes b;
    // Each char's byte becomes one UTF-16 unit, which spells ASCII faithfully.
    for (char c : s) Put16(b, uint16_t(uint8_t(c)));
    return b;
}

Emf& EmfFont(Emf& e, uint32_t slot, int32_t height, const std::string& face, int32_t weight = 400) {
    Bytes tail(8, 0);  // italic ... pitch and family
    Bytes name = Utf16(face);
    // The face name is a 32-unit UTF-16 field, 64 bytes, padded with zeros.
    name.resize(64, 0);
    tail.insert(tail.end(), name.begin(), name.end());
    // EXTCREATEFONTINDIRECTW (82): the slot, then the LOGFONT height, width, escapement,
    // orientation and weight, ahead of the eight one-byte fields and the face name.
    return e.RecRaw(82, {int32_t(slot), height, 0, 0, 0, weight}, tail);
}

// EXTTEXTOUTW (84) with graphics mode 1 and unit scales. The offset 76 is 8 header bytes plus 17
// fields of 4 bytes, so the string follows the fields directly, and a dx offset of 0 means no
// advances.
Emf& EmfText(Emf& e, int32_t x, int32_t y, const std::string& text) {
    // bounds, graphics mode, scales, reference, count, string offset, options, rectangle, dx offset
    return e.RecRaw(84, {0, 0, 0, 0, 1, Float(1), Float(1), x, y, int32_t(text.size()), 76, 0, 0, 0, 0, 0, 0},
                    Utf16(text));
}

// A 2 x 2 24-bit DIB: bottom row blue, green; top row red, white.
Bytes Dib2x2() {
    Bytes b;
    // BITMAPINFOHEADER: 40 bytes, 2 x 2, one plane, 24 bits, and the other six fields zero.
    Put32(b, 40), Put32(b, 2), Put32(b, 2), Put16(b, 1), Put16(b, 24);
    for (int i = 0; i < 6; ++i) Put32(b, 0);
    // The rows are stored bottom-up in BGR, each 6 bytes padded to 8: blue and green first, then
    // red and white.
    const uint8_t rows[2][8] = {{255, 0, 0, 0, 255, 0, 0, 0}, {0, 0, 255, 255, 255, 255, 0, 0}};
    for (const auto& row : rows) b.insert(b.end(), row, row + 8);
    return b;
}

Emf& EmfStretchDib(Emf& e, int32_t x, int32_t y, int32_t w, int32_t h) {
    const Bytes dib = Dib2x2();
    // STRETCHDIBITS (81). 8 header bytes plus 18 fields put the BITMAPINFOHEADER at offset 80 and
    // its 16 bytes of bits at 120. The whole 2 x 2 source is copied with SRCCOPY into w x h at (x,
    // y).
    return e.RecRaw(81, {0, 0, 0, 0, x, y, 0, 0, 2, 2, 80, 40, 120, 16, 0, int32_t(0x00CC0020), w, h}, dib);
}

// STRETCHDIB parameters carry the colour usage; DIBSTRETCHBLT's do not.
Bytes WmfStretchDib(bool withUsage, int16_t x, int16_t y, int16_t w, int16_t h) {
    Bytes p;
    // The raster operation SRCCOPY, written as a double word.
    Put32(p, 0x00CC0020);
    if (withUsage) Put16(p, 0);
    // Reverse order: source height, width, y and x, then destination height, width, y and x.
    for (int16_t v : {int16_t(2), int16_t(2), int16_t(0), int16_t(0), h, w, y, x}) Put16(p, uint16_t(v));
    const Bytes dib = Dib2x2();
    p.insert(p.end(), dib.begin(), dib.end());
    return p;
}

// A five-pointed star drawn in one stroke: its centre is inside for winding, outside for alternate.
std::vector<int32_t> Star() { return {50, 5, 76, 90, 8, 35, 92, 35, 24, 90}; }

// A w x h 24-bit DIB (header and rows) of one colour.
Bytes SolidDib(COLORREF c, int32_t w = 1, int32_t h = 1) {
    Bytes b;
    Put32(b, 40), Put32(b, uint32_t(w)), Put32(b, uint32_t(h)), Put16(b, 1), Put16(b, 24);
    for (int i = 0; i < 6; ++i) Put32(b, 0);
    // Rows are padded to four bytes, so width 1 takes 3 bytes and rounds up to 4.
    const size_t stride = (size_t(w) * 3 + 3) / 4 * 4;
    for (int32_t y = 0; y < h; ++y) {
        Bytes row(stride, 0);
        // Bytes go in BGR order, as in DIB rows.
        for (int32_t x = 0; x < w; ++x) row[3 * x] = GetBValue(c), row[3 * x + 1] = GetGValue(c), row[3 * x + 2] = GetRValue(c);
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

// STRETCHBLT (77), ALPHABLEND (114) and TRANSPARENTBLT (116): destination, parameter (the
// raster operation, blend function or colour key), source rectangle and a DIB; BITBLT (76)
// has no source size.
Emf& EmfBlit(Emf& e, uint32_t type, RECT dst, uint32_t parameter, RECT src, const Bytes& dib) {
    // BITBLT has 23 fields, which is 100 bytes with the record header. The other three types add
    // the source width and height, reaching 108. The BITMAPINFOHEADER starts at that offset and
    // the bits follow it 40 bytes later.
    const bool sized = type != 76;
    const int32_t offBmi = sized ? 108 : 100;
    // dst and src carry x, y, width and height in RECT's four fields, not corners, so {10, 20, 30,
    // 10} covers (10, 20)-(40, 30). The source transform is the identity, the background colour
    // and colour usage are 0, and the bits size is the DIB less its 40-byte header.
    std::vector<int32_t> f{0, 0, 0, 0, dst.left, dst.top, dst.right, dst.bottom, int32_t(parameter), src.left, src.top,
                           Float(1), 0, 0, Float(1), 0, 0, 0, 0, offBmi, 40, offBmi + 40, int32_t(dib.size() - 40)};
    if (sized) f.push_back(src.right), f.push_back(src.bottom);
    return e.RecRaw(type, f, dib);
}

// A picture filled with `background`, the brush `pattern` selected and no pen.
Emf Canvas(COLORREF background, COLORREF pattern) {
    Emf e;
    // The background rectangle runs to 101, past the last row and column of a 100 x 100 picture,
    // so every pixel starts as the background.
    e.Brush(1, background).Select(1).NoPen().Rectangle(0, 0, 101, 101).Brush(2, pattern).Select(2);
    return e;
}

// A region's RGNDATA: the 32-byte header, then the rectangles.
Bytes RegionData(const std::vector<RECT>& rects) {
    Bytes b;
    // RGNDATAHEADER: size 32, type 1 (rectangles), the count, the bytes the rectangles take, then
    // a zero bounding box.
    Put32(b, 32), Put32(b, 1), Put32(b, uint32_t(rects.size())), Put32(b, uint32_t(16 * rects.size()));
    for (int i = 0; i < 4; ++i) Put32(b, 0);
    for (const RECT& r : rects)
        for (LONG v : {r.left, r.top, r.right, r.bottom}) Put32(b, uint32_t(v));
    return b;
}

// ---- Decoding ----

class WmfImage : public RasterImageWMF {
public:
    // Exposes the decoder's protected Info and Header, for the size-only checks.
    ImageInfo& info() { return Info; }
    BITMAPINFOHEADER& header() { return Header; }
};

bool DecodeBytes(const Bytes& bytes, WmfImage& image, long forcedWidth = 0, long forcedHeight = 0, long start = 0) {
    // A read-only stream directly over the bytes. fmemopen takes a non-const pointer, but the
    // stream is opened with "rb".
    FILE* fp = fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
    if (!fp) return false;
    bool ok;
    {
        // The RasterIOFile sits in its own scope, so it is destroyed before fclose closes the
        // stream it reads.
        RasterIOFile file(fp);
        // Decoding starts wherever the stream is positioned, which lets a metafile follow other
        // bytes in the same file.
        file.Seek(start, SEEK_SET);
        ok = image.Decode(&file, forcedWidth, forcedHeight);
    }
    std::fclose(fp);
    return ok;
}

// The colour at (x, y) counted from the picture's top-left corner.
COLORREF PixelAt(const RasterImage& image, long x, long y) {
    // GetPixelColor counts rows from the bottom, so in a 100-high image y 0 is row 99.
    const RGBQUAD c = image.GetPixelColor(x, long(image.GetHeight()) - 1 - y, false);
    return RGB(c.rgbRed, c.rgbGreen, c.rgbBlue);
}

// A pixel counted from the picture's top-left corner, with the colour it must have.
struct Probe {
    long x, y;
    COLORREF color;
};

struct FixtureCase {
    const char* name;
    Bytes bytes;
    long width, height;
    std::vector<Probe> probes;
    int tolerance = 0;  // per channel
};

// Compares channel by channel, each channel within the tolerance.
bool Near(COLORREF a, COLORREF b, int tolerance) {
    return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance && std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
           std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

// Each case decodes to a 24-bit picture of its size with its probed colours.
void ExpectDrawnAsRecorded(const std::vector<FixtureCase>& cases) {
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.name);
        WmfImage image;
        // Every case must decode as a WMF-type image at exactly its expected size and at 24 bits a
        // pixel before its probes are read.
        ASSERT_TRUE(DecodeBytes(c.bytes, image)) << image.GetLastErrorText();
        EXPECT_EQ(image.GetType(), DWORD(IMAGE_TYPE_WMF));
        ASSERT_EQ(long(image.GetWidth()), c.width);
        ASSERT_EQ(long(image.GetHeight()), c.height);
        EXPECT_EQ(image.GetBitsPerPixel(), 24);
        for (const Probe& p : c.probes)
            EXPECT_PRED3(Near, PixelAt(image, p.x, p.y), p.color, c.tolerance) << "at " << p.x << ", " << p.y;
    }
}

std::vector<FixtureCase> Fixtures() {
    std::vector<FixtureCase> cases;
    // Bounds of 40 x 30 give a 40 x 30 image. The rectangle covers its top-left corner (10, 10)
    // but not column 31.
    cases.push_back({"emf_filled_rectangle",
                     Emf().Brush(1, kRed).Select(1).NoPen().Rectangle(10, 10, 30, 20).Build({0, 0, 40, 30}),
                     40,
                     30,
                     {{20, 15, kRed}, {5, 5, kWhite}, {35, 25, kWhite}, {10, 10, kRed}, {31, 15, kWhite}}});
    // A style 0 pen one unit wide outlines the rectangle in blue, and its inside stays white.
    cases.push_back({"emf_rectangle_outline",
                     Emf().Pen(1, 0, 1, kBlue).Select(1).Rectangle(10, 10, 30, 20).Picture(),
                     100,
                     100,
                     {{10, 15, kBlue}, {20, 10, kBlue}, {20, 15, kWhite}}});
    {
        Emf e;
        // SETPOLYFILLMODE (19): 1 is alternate and 2 is winding.
        e.Brush(1, kGreen).Select(1).NoPen().Rec(19, {1}).Poly(3, Star());
        cases.push_back({"emf_polygon_alternate", e.Picture(), 100, 100, {{50, 50, kWhite}, {50, 20, kGreen}}});
        Emf w;
        w.Brush(1, kGreen).Select(1).NoPen().Rec(19, {2}).Poly(3, Star());
        cases.push_back({"emf_polygon_winding", w.Picture(), 100, 100, {{50, 50, kGreen}, {50, 20, kGreen}}});
    }
    {
        // The same star as POLYGON16 (86). Each point is packed into one field, with x in the low
        // 16 bits and y in the high 16 bits.
        std::vector<int32_t> star16 = Star();
        Emf e;
        e.Brush(1, kGreen).Select(1).NoPen().Rec(19, {2});
        std::vector<int32_t> f{0, 0, 0, 0, 5};
        for (size_t i = 0; i < star16.size(); i += 2)
            f.push_back(int32_t(uint16_t(star16[i]) | uint32_t(uint16_t(star16[i + 1])) << 16));
        e.Rec(86, f);
        cases.push_back({"emf_polygon16_winding", e.Picture(), 100, 100, {{50, 50, kGreen}, {5, 95, kWhite}}});
    }
    // ELLIPSE (42) inside (0, 0)-(60, 40).
    cases.push_back({"emf_ellipse",
                     Emf().Brush(1, kBlue).Select(1).NoPen().Rec(42, {0, 0, 60, 40}).Picture(),
                     100,
                     100,
                     // 60 wide and 40 high: (55, 20) and (20, 50) tell it from 40 wide and 60 high.
                     {{30, 20, kBlue}, {1, 1, kWhite}, {59, 39, kWhite}, {2, 20, kBlue}, {55, 20, kBlue},
                      {20, 50, kWhite}}});
    // Pen style 1 is dashed, and width 0 draws one pixel wide. Row 10 shows both dashes and gaps;
    // row 20 is untouched.
    cases.push_back({"emf_dashed_polyline",
                     Emf().Pen(1, 1, 0, kBlue).Select(1).Poly(4, {0, 10, 99, 10}).Picture(),
                     100,
                     100,
                     {{5, 10, kBlue}, {21, 10, kWhite}, {30, 10, kBlue}, {5, 20, kWhite}}});
    {
        // Three white polygons of 2,860 points, each edge across all 960 rows, take nearly all
        // of the picture's budget, though each is well within what one path may take. A dashed
        // line after them still has room for its dashes; a path that retraces a line 600 times,
        // 24,000 dashes, has not, and is drawn solid from where it starts at row 200.
        std::vector<int32_t> zigzag;
        // x steps from 0 to 958 as i x 959 / 2860 while y swaps between 0 and 959, so every edge
        // crosses all 960 rows.
        for (int i = 0; i < 2860; ++i) zigzag.insert(zigzag.end(), {i * 959 / 2860, i % 2 ? 959 : 0});
        std::vector<int32_t> retraced{0, 200, 959, 200, 959, 100};
        // After (0, 200)-(959, 200)-(959, 100), 600 more points alternate between x 3 and x 959 on
        // row 100, retracing that line over and over.
        for (int i = 0; i < 600; ++i) retraced.insert(retraced.end(), {i % 2 ? 959 : 3, 100});
        Emf e;
        e.Brush(1, kWhite).Select(1).NoPen().Poly(3, zigzag).Poly(3, zigzag).Poly(3, zigzag);
        // The probes on row 300 see dashes, with a gap at 21. On row 200, where the retraced path
        // starts, 5, 21 and 45 are all blue.
        e.Pen(2, 1, 0, kBlue).Select(2).Poly(4, {0, 300, 959, 300}).Poly(4, retraced);
        cases.push_back({"emf_dashes_past_the_budget_drawn_solid",
                         e.Build({0, 0, 960, 960}),
                         960,
                         960,
                         {{5, 300, kBlue}, {21, 300, kWhite}, {5, 200, kBlue}, {21, 200, kBlue}, {45, 200, kBlue}}});
    }
    {
        // 40,000 thin slanted lines, each across every row of a 100 x 100 picture: their rows
        // cost the rasteriser far more than their pixels, and the picture's budget runs out
        // before the last of them. A line drawn before them shows; one drawn after does not.
        Emf e;
        // MOVETOEX (27) and LINETO (54). The line x = 20 from y 10 to 90 comes first, then the pen
        // moves to (0, 0).
        e.Pen(1, 0, 0, kBlue).Select(1).Rec(27, {20, 10}).Rec(54, {20, 90}).Rec(27, {0, 0});
        // The lines alternate to (3, 99) and back to (0, 0), each spanning all 100 rows.
        for (int i = 0; i < 40000; ++i) e.Rec(54, {i % 2 ? 0 : 3, i % 2 ? 0 : 99});
        // The line at x = 60 comes after the budget is spent, so (60, 50) must stay white.
        e.Rec(27, {60, 10}).Rec(54, {60, 90});
        cases.push_back({"emf_thin_lines_past_the_budget_left_out",
                         e.Picture(),
                         100,
                         100,
                         {{20, 50, kBlue}, {60, 50, kWhite}, {50, 50, kWhite}}});
    }
    {
        // A polyline of 12,000 points strewn over a 100 x 100 picture: its lines cross each
        // other some ten million times, each a re-sorting of edges, and it is left out; a line
        // drawn after it shows.
        std::vector<int32_t> strewn;
        uint32_t seed = 1;
        // A linear congruential sequence with the common rand() constants, starting from seed 1.
        // The low 8 bits are dropped before % 100, which keeps each coordinate between 0 and 99.
        for (int i = 0; i < 2 * 12000; ++i) strewn.push_back(int32_t((seed = seed * 1103515245u + 12345u) >> 8) % 100);
        Emf e;
        // The strewn polyline is followed by the line (10, 50)-(90, 50), which must still show.
        e.Pen(1, 0, 0, kBlue).Select(1).Poly(4, strewn).Rec(27, {10, 50}).Rec(54, {90, 50});
        cases.push_back({"emf_crossing_polyline_left_out", e.Picture(), 100, 100, {{50, 50, kBlue}, {50, 30, kWhite}}});
    }
    {
        // Glyphs far right of a picture that is much less high than wide are inside it: the bold
        // crossbars of both letters show.
        Emf e;
        // Weight 700 is bold. SETTEXTCOLOR (24) makes the text blue, and SETBKMODE (18) with 1
        // makes the background transparent, so no box is painted behind the glyphs.
        EmfFont(e, 1, -16, "DejaVu Sans", 700).Select(1).Rec(24, {int32_t(kBlue)}).Rec(18, {1});
        // The reference point is (250, 2) in a 300 x 20 picture. The probes at 256 and 268 fall on
        // the two crossbars at row 10, and row 7 lies between them.
        EmfText(e, 250, 2, "HH");
        cases.push_back({"emf_text_near_the_right_edge_of_a_wide_picture",
                         e.Build({0, 0, 300, 20}),
                         300,
                         20,
                         {{256, 10, kBlue}, {268, 10, kBlue}, {256, 7, kWhite}, {245, 10, kWhite}}});
    }
    // INTERSECTCLIPRECT (30) keeps only (10, 10)-(30, 30) of the 40 x 40 fill.
    cases.push_back({"emf_clip_rectangle",
                     Emf().Brush(1, kRed).Select(1).NoPen().Rec(30, {10, 10, 30, 30}).Rectangle(0, 0, 40, 40).Picture(),
                     100,
                     100,
                     {{5, 5, kWhite}, {20, 20, kRed}, {35, 35, kWhite}}});
    // EXCLUDECLIPRECT (29) removes that square and keeps the rest of the fill.
    cases.push_back({"emf_exclude_clip",
                     Emf().Brush(1, kRed).Select(1).NoPen().Rec(29, {10, 10, 30, 30}).Rectangle(0, 0, 40, 40).Picture(),
                     100,
                     100,
                     {{5, 5, kRed}, {20, 20, kWhite}, {35, 35, kRed}}});
    // SAVEDC (33) comes before the clipping, and RESTOREDC (34) with -1 goes back to it, so the
    // clip is dropped and the whole rectangle fills.
    cases.push_back({"emf_saved_clip_restored",
                     Emf()
                         .Brush(1, kRed)
                         .Select(1)
                         .NoPen()
                         .Rec(33, {})
                         .Rec(30, {10, 10, 30, 30})
                         .Rec(34, {-1})
                         .Rectangle(0, 0, 40, 40)
                         .Picture(),
                     100,
                     100,
                     {{5, 5, kRed}, {20, 20, kRed}}});
    // SETWORLDTRANSFORM (35) scales by 2 and shifts x by 10, so (0, 0)-(10, 10) lands at (10,
    // 0)-(30, 20).
    cases.push_back({"emf_world_transform",
                     Emf()
                         .Brush(1, kRed)
                         .Select(1)
                         .NoPen()
                         .Rec(35, {Float(2), 0, 0, Float(2), Float(10), 0})
                         .Rectangle(0, 0, 10, 10)
                         .Picture(),
                     100,
                     100,
                     {{25, 15, kRed}, {5, 5, kWhite}, {35, 5, kWhite}, {25, 25, kWhite}}});
    // MODIFYWORLDTRANSFORM (36) with mode 1 resets to the identity, so the rectangle stays at (0,
    // 0)-(10, 10).
    cases.push_back({"emf_modify_world_transform_identity",
                     Emf()
                         .Brush(1, kRed)
                         .Select(1)
                         .NoPen()
                         .Rec(35, {Float(2), 0, 0, Float(2), Float(10), 0})
                         .Rec(36, {Float(1), 0, 0, Float(1), 0, 0, 1})
                         .Rectangle(0, 0, 10, 10)
                         .Picture(),
                     100,
                     100,
                     {{5, 5, kRed}, {25, 15, kWhite}}});
    {
        // Window 10 x 10 onto viewport 100 x 100; halving the viewport's extent, or doubling the
        // window's, halves the picture.
        const struct {
            const char* name;
            uint32_t scaleRecord;  // 0: none
            std::vector<int32_t> factors;
            std::vector<Probe> probes;
        } mappings[] = {
            {"emf_anisotropic_mapping", 0, {}, {{25, 25, kRed}, {45, 45, kRed}, {55, 55, kWhite}}},
            {"emf_scale_viewport_extent", 31, {1, 2, 1, 2}, {{20, 20, kRed}, {30, 30, kWhite}, {45, 45, kWhite}}},
            {"emf_scale_window_extent", 32, {2, 1, 2, 1}, {{20, 20, kRed}, {30, 30, kWhite}, {45, 45, kWhite}}},
        };
        for (const auto& m : mappings) {
            Emf e;
            // SETMAPMODE (17) with 8 is anisotropic. SETWINDOWEXTEX (9) 10 x 10 onto
            // SETVIEWPORTEXTEX (11) 100 x 100 makes each unit 10 pixels, so the 5 x 5 rectangle
            // fills (0, 0)-(50, 50).
            e.Brush(1, kRed).Select(1).NoPen().Rec(17, {8}).Rec(9, {10, 10}).Rec(11, {100, 100});
            // SCALEVIEWPORTEXTEX (31) with 1/2, 1/2 and SCALEWINDOWEXTEX (32) with 2/1, 2/1 both
            // leave 5 pixels a unit, so the rectangle ends at 25.
            if (m.scaleRecord) e.Rec(m.scaleRecord, m.factors);
            cases.push_back({m.name, e.Rectangle(0, 0, 5, 5).Picture(), 100, 100, m.probes});
        }
    }
    {
        Emf e;
        // The 2 x 2 DIB is stretched to 20 x 20 at (0, 0), so each source pixel becomes a 10 x 10
        // block, red at top left and green at bottom right.
        EmfStretchDib(e, 0, 0, 20, 20);
        cases.push_back({"emf_stretchdibits",
                         e.Picture(),
                         100,
                         100,
                         {{5, 5, kRed}, {15, 5, kWhite}, {5, 15, kBlue}, {15, 15, kGreen}, {25, 5, kWhite}}});
    }
    // BEGINPATH (59), a move and two lines, CLOSEFIGURE (61), ENDPATH (60) and FILLPATH (62) fill
    // the triangle (10, 10), (90, 10), (10, 90) with the brush.
    cases.push_back({"emf_path_fill",
                     Emf()
                         .Brush(1, kBlue)
                         .Select(1)
                         .Rec(59, {})
                         .Rec(27, {10, 10})
                         .Rec(54, {90, 10})
                         .Rec(54, {10, 90})
                         .Rec(61, {})
                         .Rec(60, {})
                         .Rec(62, {0, 0, 0, 0})
                         .Picture(),
                     100,
                     100,
                     {{20, 20, kBlue}, {80, 80, kWhite}}});
    // PIE (47) in (0, 0)-(40, 40) from (40, 20) to (20, 0). It runs counter-clockwise unless told
    // otherwise, so it sweeps the upper right quarter.
    cases.push_back({"emf_pie_quarter",
                     Emf().Brush(1, kRed).Select(1).NoPen().Rec(47, {0, 0, 40, 40, 40, 20, 20, 0}).Picture(),
                     100,
                     100,
                     {{28, 12, kRed}, {12, 28, kWhite}, {12, 12, kWhite}}});
    // Brush 2 is selected after the save, so restoring puts brush 1 back and the rectangle is red.
    cases.push_back({"emf_saved_brush_restored",
                     Emf()
                         .Brush(1, kRed)
                         .Brush(2, kBlue)
                         .Select(1)
                         .NoPen()
                         .Rec(33, {})
                         .Select(2)
                         .Rec(34, {-1})
                         .Rectangle(0, 0, 20, 20)
                         .Picture(),
                     100,
                     100,
                     {{10, 10, kRed}}});
    // Stock object 4 is the black brush.
    cases.push_back({"emf_stock_black_brush",
                     Emf().Select(0x80000004u).NoPen().Rectangle(0, 0, 20, 20).Picture(),
                     100,
                     100,
                     {{10, 10, kBlack}}});
    // DELETEOBJECT (40) frees slot 1 before it is selected, so the select has nothing to take and
    // the rectangle does not come out red.
    cases.push_back({"emf_deleted_object_not_selected",
                     Emf().Brush(1, kRed).Rec(40, {1}).Select(1).NoPen().Rectangle(0, 0, 20, 20).Picture(),
                     100,
                     100,
                     {{10, 10, kWhite}}});
    // GDICOMMENT (70) with a data length of 8, and type 999, which is unknown. Both are skipped,
    // and the red rectangle after them still draws.
    cases.push_back({"emf_comment_and_unknown_skipped",
                     Emf()
                         .RecRaw(70, {8}, {'E', 'M', 'F', '+', 1, 2, 3, 4})
                         .Rec(999, {1, 2, 3})
                         .Brush(1, kRed)
                         .Select(1)
                         .NoPen()
                         .Rectangle(0, 0, 20, 20)
                         .Picture(),
                     100,
                     100,
                     {{10, 10, kRed}}});
    // SETROP2 (20) with 11 is R2_NOP, which leaves every pixel as it was.
    cases.push_back({"emf_rop2_nop",
                     Emf().Brush(1, kRed).Select(1).NoPen().Rec(20, {11}).Rectangle(0, 0, 20, 20).Picture(),
                     100,
                     100,
                     {{10, 10, kWhite}}});
    // BITBLT with raster operation 0x42 (BLACKNESS) and no bitmap at all: at x 5, y 5, a 10 x 10
    // area goes black.
    cases.push_back(
        {"emf_bitblt_blackness",
         Emf()
             .Rec(76, {0, 0, 0, 0, 5, 5, 10, 10, 0x42, 0, 0, Float(1), 0, 0, Float(1), 0, 0, 0, 0, 0, 0, 0, 0})
             .Picture(),
         100,
         100,
         {{10, 10, kBlack}, {20, 20, kWhite}}});
    // Palette entries in the EOF record do not change the drawn colours.
    cases.push_back({"emf_palette_in_eof",
                     Emf()
                         .Brush(1, kRed)
                         .Select(1)
                         .NoPen()
                         .Rectangle(0, 0, 20, 20)
                         .Build({0, 0, 100, 100}, {{1, 2, 3, 0}, {4, 5, 6, 0}}),
                     100,
                     100,
                     {{10, 10, kRed}, {50, 50, kWhite}}});

    // POLYBEZIER16 (85) of four points along y = 50, each packed as x | y << 16. Its control
    // points are in line, so it draws straight across the picture.
    cases.push_back({"emf_polybezier16",
                     Emf()
                         .Pen(1, 0, 0, kRed)
                         .Select(1)
                         .Rec(85, {0, 0, 0, 0, 4, 50 << 16, 33 | 50 << 16, 66 | 50 << 16, 99 | 50 << 16})
                         .Picture(),
                     100,
                     100,
                     {{50, 50, kRed}, {50, 40, kWhite}}});
    // POLYBEZIERTO starts from the current position (0, 20) that MOVETOEX set.
    cases.push_back({"emf_polybezierto_from_current_position",
                     Emf().Pen(1, 0, 0, kRed).Select(1).Rec(27, {0, 20}).Poly(5, {30, 20, 60, 20, 99, 20}).Picture(),
                     100,
                     100,
                     {{10, 20, kRed}, {80, 20, kRed}}});
    // EXTCREATEPEN (95): slot 1, four zero bitmap offsets and sizes, style 0x10200 (geometric with
    // flat end caps), width 10, solid green. The line on y = 50 then covers rows 47 and 52 and
    // stops at x 10.
    cases.push_back({"emf_extcreatepen_geometric",
                     Emf()
                         .Rec(95, {1, 0, 0, 0, 0, 0x10200, 10, 0, int32_t(kGreen), 0, 0})
                         .Select(1)
                         .Poly(4, {10, 50, 90, 50})
                         .Picture(),
                     100,
                     100,
                     {{50, 52, kGreen}, {50, 47, kGreen}, {50, 60, kWhite}, {5, 50, kWhite}}});
    // ROUNDRECT (44): the box (0, 0)-(80, 80) with 40 x 40 corners. The corner pixel (2, 2) is cut
    // away; the middle of the top edge is not.
    cases.push_back({"emf_roundrect",
                     Emf().Brush(1, kBlue).Select(1).NoPen().Rec(44, {0, 0, 80, 80, 40, 40}).Picture(),
                     100,
                     100,
                     {{40, 40, kBlue}, {2, 2, kWhite}, {40, 2, kBlue}}});
    // CHORD (46) from (0, 40) to (80, 40) runs counter-clockwise below the centre, so the lower
    // half fills.
    cases.push_back({"emf_chord_lower_half",
                     Emf().Brush(1, kBlue).Select(1).NoPen().Rec(46, {0, 0, 80, 80, 0, 40, 80, 40}).Picture(),
                     100,
                     100,
                     {{40, 60, kBlue}, {40, 20, kWhite}}});
    // The brush takes slot 0 and the null pen (style 5) slot 1. PIE (0x081A) is the same quarter
    // as emf_pie_quarter with its parameters reversed. ROUNDRECT (0x061C) is (60, 60)-(100, 100)
    // with 20 x 20 corners, so (61, 61) lies in a cut corner.
    cases.push_back({"wmf_pie_and_roundrect",
                     Wmf()
                         .Brush(kRed)
                         .Select(0)
                         .Pen(5, 0, 0)
                         .Select(1)
                         .Rec(0x081A, {0, 20, 20, 40, 40, 40, 0, 0})
                         .Rec(0x061C, {20, 20, 100, 100, 60, 60})
                         .Picture(),
                     100,
                     100,
                     {{28, 12, kRed}, {12, 28, kWhite}, {80, 80, kRed}, {61, 61, kWhite}}});
    // The default pen stays selected, so the corner (10, 10) is outlined in black.
    cases.push_back({"wmf_filled_rectangle",
                     Wmf().Brush(kBlue).Select(0).Rectangle(10, 10, 50, 50).Picture(),
                     100,
                     100,
                     {{30, 30, kBlue}, {70, 70, kWhite}, {10, 10, kBlack}}});
    // With a null pen the blue fill reaches the corner.
    cases.push_back({"wmf_null_pen_rectangle",
                     Wmf().Brush(kBlue).Select(0).Pen(5, 0, 0).Select(1).Rectangle(10, 10, 50, 50).Picture(),
                     100,
                     100,
                     {{10, 10, kBlue}, {30, 30, kBlue}}});
    {
        std::vector<int16_t> star;
        for (int32_t v : Star()) star.push_back(int16_t(v));
        // SETPOLYFILLMODE (0x0106) with 1 (alternate) or 2 (winding) before POLYGON, as in the
        // enhanced cases.
        cases.push_back(
            {"wmf_polygon_alternate",
             Wmf().Brush(kGreen).Select(0).Pen(5, 0, 0).Select(1).Rec(0x0106, {1}).Points(0x0324, star).Picture(),
             100,
             100,
             {{50, 50, kWhite}, {50, 20, kGreen}}});
        cases.push_back(
            {"wmf_polygon_winding",
             Wmf().Brush(kGreen).Select(0).Pen(5, 0, 0).Select(1).Rec(0x0106, {2}).Points(0x0324, star).Picture(),
             100,
             100,
             {{50, 50, kGreen}}});
    }
    // ELLIPSE (0x0418) takes bottom 40, right 60, top 0, left 0.
    cases.push_back({"wmf_ellipse",
                     Wmf().Brush(kRed).Select(0).Rec(0x0418, {40, 60, 0, 0}).Picture(),
                     100,
                     100,
                     {{30, 20, kRed}, {1, 1, kWhite}, {55, 20, kRed}, {20, 50, kWhite}}});
    cases.push_back({"wmf_dashed_polyline",
                     Wmf().Pen(1, 0, kBlue).Select(0).Points(0x0325, {0, 10, 99, 10}).Picture(),
                     100,
                     100,
                     {{5, 10, kBlue}, {21, 10, kWhite}, {30, 10, kBlue}}});
    // MOVETO (0x0214) and LINETO (0x0213) take y before x, so the line runs along y = 50.
    cases.push_back({"wmf_moveto_lineto",
                     Wmf().Pen(0, 0, kRed).Select(0).Rec(0x0214, {50, 0}).Rec(0x0213, {50, 99}).Picture(),
                     100,
                     100,
                     {{40, 50, kRed}, {40, 60, kWhite}}});
    // INTERSECTCLIPRECT (0x0416) takes bottom, right, top, left.
    cases.push_back({"wmf_clip_rectangle",
                     Wmf()
                         .Brush(kRed)
                         .Select(0)
                         .Pen(5, 0, 0)
                         .Select(1)
                         .Rec(0x0416, {30, 30, 10, 10})
                         .Rectangle(0, 0, 40, 40)
                         .Picture(),
                     100,
                     100,
                     {{5, 5, kWhite}, {20, 20, kRed}, {35, 35, kWhite}}});
    // STRETCHDIB (0x0F43) carries the colour usage word. DIBSTRETCHBLT (0x0B41) below lacks it,
    // and both must land the same pixels.
    cases.push_back({"wmf_stretchdib",
                     Wmf().RecBytes(0x0F43, WmfStretchDib(true, 0, 0, 20, 20)).Picture(),
                     100,
                     100,
                     {{5, 5, kRed}, {15, 5, kWhite}, {5, 15, kBlue}, {15, 15, kGreen}}});
    cases.push_back({"wmf_dibstretchblt",
                     Wmf().RecBytes(0x0B41, WmfStretchDib(false, 0, 0, 20, 20)).Picture(),
                     100,
                     100,
                     {{5, 5, kRed}, {15, 15, kGreen}}});
    // PATBLT (0x061D): PATCOPY (0x00F00021) as two words, then height 10, width 10, y 5, x 5.
    cases.push_back({"wmf_patblt_patcopy",
                     Wmf().Brush(kGreen).Select(0).Rec(0x061D, {0x0021, 0x00F0, 10, 10, 5, 5}).Picture(),
                     100,
                     100,
                     {{10, 10, kGreen}, {20, 20, kWhite}}});
    // ESCAPE (0x0626) 15 with 2 bytes of data, and function 0x0999, which is unknown, are both
    // skipped.
    cases.push_back(
        {"wmf_escape_and_unknown_skipped",
         Wmf().Rec(0x0626, {15, 2, 0}).Rec(0x0999, {1, 2}).Brush(kRed).Select(0).Rectangle(0, 0, 20, 20).Picture(),
         100,
         100,
         {{10, 10, kRed}}});
    // SAVEDC (0x001E) runs while brush 0 is selected, and RESTOREDC (0x0127) with -1 undoes the
    // selection of brush 1.
    cases.push_back({"wmf_saved_state_restored",
                     Wmf()
                         .Brush(kRed)
                         .Brush(kBlue)
                         .Select(0)
                         .Rec(0x001E, {})
                         .Select(1)
                         .Rec(0x0127, {uint16_t(-1)})
                         .Rectangle(0, 0, 20, 20)
                         .Picture(),
                     100,
                     100,
                     {{10, 10, kRed}}});
    // SETROP2 (0x0104) with 11, which is R2_NOP.
    cases.push_back({"wmf_rop2_nop",
                     Wmf().Brush(kRed).Select(0).Rec(0x0104, {11}).Rectangle(0, 0, 20, 20).Picture(),
                     100,
                     100,
                     {{10, 10, kWhite}}});
    // No window extent: the extent the records draw is the picture.
    cases.push_back({"wmf_without_window_extent",
                     Wmf()
                         .Brush(kRed)
                         .Select(0)
                         .Pen(5, 0, 0)
                         .Select(1)
                         .Rectangle(0, 0, 48, 48)
                         .Brush(kBlue)
                         .Select(2)
                         .Rectangle(24, 24, 48, 48)
                         .Placeable(0, 0, 100, 100, 96),
                     100,
                     100,
                     {{10, 10, kRed}, {90, 90, kBlue}}});
    {
        // A deleted object's slot is the lowest free one and goes to the next object.
        Wmf w;
        // With only two slots, red takes 0 and blue 1. DELETEOBJECT (0x01F0) 0 frees slot 0, and
        // green takes it.
        w.objects = 2;
        w.Brush(kRed).Brush(kBlue).Rec(0x01F0, {0}).Brush(kGreen).Select(0).Rectangle(0, 0, 20, 20);
        cases.push_back({"wmf_freed_slot_reused", w.Picture(), 100, 100, {{10, 10, kGreen}}});
    }
    // Brush style 2 is hatched and hatch 4 is HS_CROSS. Only the area outside the rectangle is
    // probed.
    cases.push_back({"wmf_hatched_brush",
                     Wmf().Brush(kBlack, 2, 4).Select(0).Pen(5, 0, 0).Select(1).Rectangle(0, 0, 80, 80).Picture(),
                     100,
                     100,
                     {{90, 90, kWhite}}});
    return cases;
}

TEST(WmfDecode, FixturesDrawAsRecorded) { ExpectDrawnAsRecorded(Fixtures()); }

TEST(WmfDecode, TextIsDrawnInTheTextColour) {
    Emf e;
    // Height -40 asks for a 40-pixel character height. Blue may appear only to the right of and
    // below the reference point (10, 10), and within 50 rows of it.
    EmfFont(e, 1, -40, "DejaVu Sans").Select(1).Rec(24, {int32_t(kBlue)}).Rec(18, {1});
    EmfText(e, 10, 10, "HH");
    WmfImage image;
    ASSERT_TRUE(DecodeBytes(e.Picture(), image));
    long blue = 0, other = 0;
    for (long y = 0; y < 100; ++y)
        for (long x = 0; x < 100; ++x) {
            const COLORREF c = PixelAt(image, x, y);
            if (c == kBlue)
                ++blue;
            else if (c != kWhite)
                ++other;
            if (c == kBlue) {
                EXPECT_TRUE(x >= 10 && y >= 10 && y < 60) << x << ", " << y;
            }
        }
    EXPECT_GT(blue, 100);
    EXPECT_EQ(other, 0);  // no antialiasing

    // The same line through a Windows metafile's TEXTOUT, over an opaque background.
    Wmf w;
    Bytes font;
    // LOGFONT16 begins with height, width, escapement, orientation and weight, then eight one-byte
    // fields up to byte 18, then the 32-byte face name.
    for (int16_t v : {int16_t(-40), int16_t(0), int16_t(0), int16_t(0), int16_t(400)}) Put16(font, uint16_t(v));
    font.resize(18, 0);
    for (char ch : std::string("DejaVu Sans")) font.push_back(uint8_t(ch));
    font.resize(18 + 32, 0);
    // CREATEFONTINDIRECT (0x02FB), selected, with text colour red (SETTEXTCOLOR 0x0209) and
    // background green (SETBKCOLOR 0x0201). No background mode is set, and the green count
    // requires an opaque background.
    w.RecBytes(0x02FB, font)
        .Select(0)
        .Rec(0x0209, {Wmf::Lo(kRed), Wmf::Hi(kRed)})
        .Rec(0x0201, {Wmf::Lo(kGreen), Wmf::Hi(kGreen)});
    // TEXTOUT (0x0521): the length 2, the two characters, then y 10 and x 10.
    w.RecBytes(0x0521, {2, 0, 'H', 'H', 10, 0, 10, 0});
    WmfImage wmf;
    ASSERT_TRUE(DecodeBytes(w.Picture(), wmf));
    long red = 0, green = 0;
    for (long y = 0; y < 100; ++y)
        for (long x = 0; x < 100; ++x) {
            red += PixelAt(wmf, x, y) == kRed;
            green += PixelAt(wmf, x, y) == kGreen;
        }
    EXPECT_GT(red, 100);
    EXPECT_GT(green, 100);
    EXPECT_EQ(PixelAt(wmf, 5, 5), kWhite);
}

// Metafiles written by libEMF through scripts/make-emf-fixtures: each colour that the writer
// drew shows up, the background stays the window colour, and nothing is antialiased.
TEST(WmfDecode, MetafilesFromAnIndependentWriter) {
    // The fixture files live under the source tree that TEST_SOURCE_DIR names.
    const std::string dir = std::string(TEST_SOURCE_DIR) + "/RasterImage/emf/";
    const struct {
        const char* file;
        std::vector<COLORREF> colours;
    } cases[] = {
        {"shapes.emf", {kRed, kGreen, kBlue, kBlack, kWhite}},
        {"lines.emf", {kRed, kBlue, kWhite}},
        {"text.emf", {kGreen, kBlack, kWhite}},  // single-byte text; white is the margin of its bounds
        // Glyph-index text in magenta draws nothing; the closing BitBlt leaves the page.
        {"office.emf", {kBlue, kRed, kGreen, kWhite}},
    };
    int found = 0;
    for (const auto& c : cases) {
        const std::string path = dir + c.file;
        // A missing or empty file skips its case, and the test is skipped as a whole only when no
        // file was found.
        if (ReadBytes(path).empty()) continue;
        ++found;
        SCOPED_TRACE(c.file);
        RasterImage image(0);
        ASSERT_TRUE(image.LoadFile(path.c_str(), IMAGE_TYPE_UNKNOWN)) << image.GetLastErrorText();
        EXPECT_EQ(image.GetType(), DWORD(IMAGE_TYPE_WMF));
        std::vector<long> counts(c.colours.size(), 0);
        long others = 0;
        for (long y = 0; y < long(image.GetHeight()); ++y)
            for (long x = 0; x < long(image.GetWidth()); ++x) {
                const COLORREF p = PixelAt(image, x, y);
                bool known = false;
                for (size_t i = 0; i < c.colours.size(); ++i)
                    if (p == c.colours[i]) ++counts[i], known = true;
                // Any pixel outside the expected colours counts against the rule that nothing is
                // antialiased.
                others += !known;
            }
        for (size_t i = 0; i < c.colours.size(); ++i) EXPECT_GT(counts[i], 0) << "colour " << std::hex << c.colours[i];
        EXPECT_EQ(others, 0);
    }
    if (found == 0) GTEST_SKIP() << "no fixtures in " << dir << ": run scripts/make-emf-fixtures (libemf-dev)";
}

// ---- Sizes, dimension-only mode, detection ----

struct SizeCase {
    const char* name;
    Bytes bytes;
    long width, height;
};

TEST(WmfDecode, SizeFromTheFile) {
    // A placeable size is the box x 96 / units per inch, so 2880 at 1440 is 192 and 254 at 2540
    // comes out as 10. An enhanced size is its bounds, limited to 4000 on the long side: 9000 x
    // 3000 becomes 4000 x 3000 x 4000 / 9000 = 1333.
    const SizeCase cases[] = {
        {"placeable_1440_at_1440", Wmf().Placeable(0, 0, 1440, 1440, 1440), 96, 96},
        {"placeable_2880_wide", Wmf().Placeable(0, 0, 2880, 1440, 1440), 192, 96},
        {"placeable_2540_units_per_inch", Wmf().Placeable(0, 0, 2540, 254, 2540), 96, 10},
        {"placeable_offset_box", Wmf().Placeable(-100, -50, 100, 50, 100), 192, 96},
        {"emf_99_by_49", Emf().Build({0, 0, 99, 49}), 99, 49},
        {"emf_9000_by_3000", Emf().Build({0, 0, 9000, 3000}), 4000, 1333},
        {"emf_3000_by_9000", Emf().Build({0, 0, 3000, 9000}), 1333, 4000},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        WmfImage image;
        ASSERT_TRUE(DecodeBytes(c.bytes, image)) << image.GetLastErrorText();
        EXPECT_EQ(long(image.GetWidth()), c.width);
        EXPECT_EQ(long(image.GetHeight()), c.height);
        // The decoder leaves the resolution as a fresh image has it.
        EXPECT_EQ(image.GetDpiX(), 96);
        EXPECT_EQ(image.GetDpiY(), 96);
    }
}

TEST(WmfDecode, ForcedSizeReplacesTheFilesAndIsLimited) {
    WmfImage image;
    // The width is forced to 40 and height 0 keeps the file's 100. The rectangle covers the left
    // half of the bounds, so it becomes 20 pixels wide.
    ASSERT_TRUE(DecodeBytes(Emf().Brush(1, kRed).Select(1).NoPen().Rectangle(0, 0, 50, 100).Build({0, 0, 100, 100}),
                            image, 40, 0));
    EXPECT_EQ(image.GetWidth(), 40u);
    EXPECT_EQ(image.GetHeight(), 100u);
    EXPECT_EQ(PixelAt(image, 10, 50), kRed);
    EXPECT_EQ(PixelAt(image, 30, 50), kWhite);
    WmfImage large;
    // A forced 8000 x 2000 is limited like a file's size, to 4000 x 1000.
    ASSERT_TRUE(DecodeBytes(Emf().Picture(), large, 8000, 2000));
    EXPECT_EQ(large.GetWidth(), 4000u);
    EXPECT_EQ(large.GetHeight(), 1000u);
}

TEST(WmfDecode, DimensionsOnly) {
    const Bytes files[] = {Emf().Build({0, 0, 9000, 3000}), Wmf().Placeable(0, 0, 9000, 3000, 96)};
    for (const Bytes& bytes : files) {
        WmfImage image;
        // With cancel code -1 the decode succeeds with the file's full 9000 x 3000 in Header, not
        // the 4000-wide size a render would get, and with no valid pixels.
        image.SetCancelCode(-1);
        ASSERT_TRUE(DecodeBytes(bytes, image));
        EXPECT_EQ(image.header().biWidth, 9000);
        EXPECT_EQ(image.header().biHeight, 3000);
        EXPECT_FALSE(image.IsValid());
        EXPECT_STREQ(image.GetLastErrorText(), "output dimensions returned");
        EXPECT_EQ(image.info().ImageType, DWORD(IMAGE_TYPE_WMF));
    }
}

// Bounds with no pixel between their edges, also where right or bottom come first.
TEST(WmfDecode, EmptyPicture) {
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"emf_zero_width", Emf().Build({10, 10, 10, 50})},
        {"wmf_zero_height", Wmf().Placeable(0, 0, 100, 0, 96)},
        {"emf_negative_width", Emf().Build({50, 0, 10, 50})},
        {"emf_negative_height", Emf().Build({0, 60, 50, 10})},
        {"wmf_negative_width", Wmf().Placeable(100, 0, 0, 100, 96)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WmfImage image;
        EXPECT_FALSE(DecodeBytes(c.bytes, image));
        EXPECT_STREQ(image.GetLastErrorText(), "empty WMF");
    }
}

TEST(WmfDecode, CancelledAfterPlaying) {
    WmfImage image;
    // A cancel code other than -1 fails the decode with "Cancelled" and leaves no valid image.
    image.SetCancelCode(3);
    EXPECT_FALSE(DecodeBytes(Emf().Picture(), image));
    EXPECT_STREQ(image.GetLastErrorText(), "Cancelled");
    EXPECT_FALSE(image.IsValid());
}

TEST(WmfDecode, NullFile) {
    WmfImage image;
    // A null file fails without setting any error text.
    EXPECT_FALSE(image.Decode(nullptr, 0, 0));
    EXPECT_STREQ(image.GetLastErrorText(), "");
}

TEST(WmfDecode, UnitsPerInchBounds) {
    WmfImage image;
    // The placeable header is copied back from the built bytes, and only its units per inch vary:
    // 1 to 2540 are accepted, 0 and 2541 are not.
    PlaceableMetafileHeader h{};
    const struct {
        uint16_t inch;
        bool valid;
    } cases[] = {{0, false}, {1, true}, {2540, true}, {2541, false}};
    for (const auto& c : cases) {
        const Bytes bytes = Wmf().Placeable(0, 0, 100, 100, c.inch);
        std::memcpy(&h, bytes.data(), sizeof h);
        EXPECT_EQ(image.IsPlaceableHeaderValid(&h), c.valid) << c.inch;
    }
}

TEST(WmfDecode, LimitRenderSize) {
    WmfImage image;
    const struct {
        long w, h, ew, eh;
    } cases[] = {
        {8000, 2000, 4000, 1000},
        {3000, 9000, 1333, 4000},
        {4000, 4000, 4000, 4000},
        {100, 50, 100, 50},
        // Near 2^31, height x 4000 needs 64 bits.
        {2000000000, 1000000000, 4000, 2000},
        {1000000000, 2000000000, 2000, 4000},
        {2147483647, 2147483647, 4000, 4000},
    };
    // The longer side is cut to 4000 and the other keeps the ratio, so 3000 x 9000 gives 3000 x
    // 4000 / 9000 = 1333. Sizes already within 4000 pass unchanged.
    for (const auto& c : cases) {
        long w = c.w, h = c.h;
        image.LimitRenderSize(&w, &h);
        EXPECT_EQ(w, c.ew) << c.w << " x " << c.h;
        EXPECT_EQ(h, c.eh) << c.w << " x " << c.h;
    }
}

TEST(WmfDecode, HugeBoundsRenderAtTheLimit) {
    WmfImage image;
    // Bounds of 2,000,000,000 x 1,000,000,000 render at 4000 x 2000, the limit that
    // LimitRenderSize gives.
    ASSERT_TRUE(DecodeBytes(Emf().Build({0, 0, 2000000000, 1000000000}), image));
    EXPECT_EQ(image.GetWidth(), 4000u);
    EXPECT_EQ(image.GetHeight(), 2000u);
}

TEST(WmfDecode, MetafileAfterOtherBytesInTheFile) {
    for (const Bytes& picture : {Emf().Brush(1, kRed).Select(1).NoPen().Rectangle(0, 0, 50, 50).Picture(),
                                 Wmf().Brush(kRed).Select(0).Rectangle(0, 0, 50, 50).Picture()}) {
        // 100 filler bytes come before the picture, and DecodeBytes seeks to 100, so the decoder
        // starts at the metafile.
        Bytes file(100, 0xAB);
        file.insert(file.end(), picture.begin(), picture.end());
        WmfImage image;
        ASSERT_TRUE(DecodeBytes(file, image, 0, 0, 100)) << image.GetLastErrorText();
        EXPECT_EQ(image.GetWidth(), 100u);
        EXPECT_EQ(PixelAt(image, 25, 25), kRed);
    }
}

TEST(WmfDecode, LoadFileByTypeAndByDetection) {
    TempDir dir;
    const std::string emf =
        dir.Write("picture.emf", Emf().Brush(1, kBlue).Select(1).NoPen().Rectangle(0, 0, 100, 100).Picture());
    const std::string wmf = dir.Write("picture.wmf", Wmf().Brush(kBlue).Select(0).Rectangle(0, 0, 100, 100).Picture());
    // Both formats load both with the type given and with the type left unknown.
    for (const std::string& path : {emf, wmf}) {
        for (DWORD type : {DWORD(IMAGE_TYPE_WMF), DWORD(IMAGE_TYPE_UNKNOWN)}) {
            RasterImage image(0);
            ASSERT_TRUE(image.LoadFile(path.c_str(), type)) << path << " " << image.GetLastErrorText();
            EXPECT_EQ(image.GetType(), DWORD(IMAGE_TYPE_WMF));
            EXPECT_EQ(PixelAt(image, 50, 50), kBlue);
        }
    }
    EXPECT_EQ(RasterImage::GetTypeFromExtension("emf"), DWORD(IMAGE_TYPE_WMF));
    EXPECT_EQ(RasterImage::GetTypeFromExtension("wmf"), DWORD(IMAGE_TYPE_WMF));
}

TEST(WmfDecode, RefusalLeavesTheCallersImage) {
    TempDir dir;
    // 300 bytes of 'x' are neither a placeable nor an enhanced metafile.
    const std::string path = dir.Write("not.wmf", std::string(300, 'x'));
    // The caller's 8 x 4 BMP with one red pixel must come through the failed load unchanged.
    RasterImage image(8, 4, 24, IMAGE_TYPE_BMP);
    image.SetPixelColor(1, 1, kRed);
    EXPECT_FALSE(image.LoadFile(path.c_str(), IMAGE_TYPE_WMF));
    EXPECT_STREQ(image.GetLastErrorText(), "corrupted WMF");
    EXPECT_EQ(image.GetWidth(), 8u);
    EXPECT_EQ(image.GetType(), DWORD(IMAGE_TYPE_BMP));
    const RGBQUAD c = image.GetPixelColor(1, 1, false);
    EXPECT_EQ(c.rgbRed, 255);
}

// ---- Malformed metafiles ----

Bytes Truncated(Bytes b, size_t n) {
    b.resize(n);
    return b;
}
Bytes Patched32(Bytes b, size_t at, uint32_t v) {
    // Writes little-endian at a byte offset into a copy of the input.
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    return b;
}
Bytes Patched16(Bytes b, size_t at, uint16_t v) {
    b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
    return b;
}

struct MalformedCase {
    const char* name;
    Bytes bytes;
};

std::vector<MalformedCase> Malformed() {
    // Both files are otherwise well formed, and each case breaks one field of one of them.
    const Bytes wmf = Wmf().Brush(kRed).Select(0).Rectangle(0, 0, 10, 10).Picture();
    const Bytes emf = Emf().Brush(1, kRed).Select(1).Rectangle(0, 0, 10, 10).Picture();
    Bytes badChecksum = wmf;
    // Byte 20 is the checksum's low byte, right after the 20 bytes it covers.
    badChecksum[20] ^= 1;
    // Offsets in the placeable file: the METAHEADER starts at 22 with its type there, its header
    // size at 24 and its total size at 28, and the first record's size is at 40. In the enhanced
    // file the signature is at 40 and nBytes at 48, the first record follows the 108-byte header
    // with its size at 112, and the EOF record is the last 20 bytes.
    std::vector<MalformedCase> cases = {
        {"empty", {}},
        {"wmf_placeable_cut", Truncated(wmf, 21)},
        {"wmf_metaheader_cut", Truncated(wmf, 30)},
        {"wmf_records_cut", Truncated(wmf, wmf.size() - 8)},
        {"wmf_bad_key", Patched32(wmf, 0, 0x9AC6CDD6)},
        {"wmf_checksum_one_bit_off", badChecksum},
        {"wmf_units_per_inch_0", Wmf().Placeable(0, 0, 10, 10, 0)},
        {"wmf_units_per_inch_2541", Wmf().Placeable(0, 0, 10, 10, 2541)},
        {"wmf_type_3", Patched16(wmf, 22, 3)},
        {"wmf_header_words_8", Patched16(wmf, 24, 8)},
        {"wmf_size_past_the_file", Patched32(wmf, 28, uint32_t(wmf.size()))},
        {"wmf_size_zero", Patched32(wmf, 28, 0)},
        // 0x80000000 words more than the truth: doubled in 32 bits it is the true size.
        {"wmf_size_wraps_in_32_bits",
         Wmf().Placeable(0, 0, 10, 10, 96, 0x80000000u + uint32_t(Wmf().Metafile().size()) / 2)},
        {"wmf_record_size_0", Patched32(wmf, 40, 0)},
        {"wmf_record_size_2", Patched32(wmf, 40, 2)},
        {"wmf_record_past_the_end", Patched32(wmf, 40, 0x10000)},
        {"wmf_no_eof", Truncated(Patched32(wmf, 28, uint32_t(wmf.size() - 22 - 6) / 2), wmf.size() - 6)},
        {"wmf_polygon_count_past_record", Wmf().Rec(0x0324, {1000, 1, 2, 3, 4}).Picture()},
        {"wmf_polyline_count_past_record", Wmf().Rec(0x0325, {3, 1, 2, 3, 4}).Picture()},
        {"wmf_polypolygon_counts_past_record", Wmf().Rec(0x0538, {2, 3, 60000, 1, 1, 2, 2, 3, 3}).Picture()},
        {"wmf_polypolygon_polys_past_record", Wmf().Rec(0x0538, {500}).Picture()},
        {"wmf_textout_length_past_record", Wmf().Rec(0x0521, {200, 0x4848, 0, 0}).Picture()},
        {"wmf_exttextout_length_past_record", Wmf().Rec(0x0A32, {0, 0, 300, 0, 0x4848}).Picture()},
        {"wmf_select_outside_table", Wmf().Brush(kRed).Select(4).Picture()},
        {"wmf_delete_outside_table", Wmf().Rec(0x01F0, {9}).Picture()},
        {"wmf_select_without_index", Wmf().Rec(0x012D, {}).Picture()},
        {"wmf_more_objects_than_table", [] {
             Wmf w;
             // Three brushes go into a two-slot table.
             w.objects = 2;
             return w.Brush(kRed).Brush(kRed).Brush(kRed).Picture();
         }()},
        {"emf_header_cut", Truncated(emf, 100)},
        {"emf_type_2", Patched32(emf, 0, 2)},
        {"emf_bad_signature", Patched32(emf, 40, 0x464D4521)},
        {"emf_header_size_80", Patched32(emf, 4, 80)},
        {"emf_nbytes_past_the_file", Patched32(emf, 48, uint32_t(emf.size() + 4))},
        {"emf_nbytes_cuts_the_chain", Patched32(emf, 48, uint32_t(emf.size() - 20))},
        {"emf_record_size_0", Patched32(emf, 112, 0)},
        {"emf_record_size_4", Patched32(emf, 112, 4)},
        {"emf_record_size_not_multiple_of_4", Patched32(emf, 112, 26)},
        {"emf_record_past_nbytes", Patched32(emf, 112, 0x1000)},
        {"emf_no_eof", Patched32(emf, emf.size() - 20, 70)},
        // Found by fuzzing: right - left overflowed 32 bits.
        {"emf_bounds_width_past_32_bits", Emf().Build({INT32_MIN, 0, 100, 10})},
        {"emf_bounds_height_past_32_bits", Emf().Build({0, -2, 10, INT32_MAX})},
    };
    return cases;
}

TEST(WmfDecode, MalformedFilesAreRefused) {
    for (const MalformedCase& c : Malformed()) {
        SCOPED_TRACE(c.name);
        WmfImage image;
        // Every case is refused with the same text and leaves no valid image.
        EXPECT_FALSE(DecodeBytes(c.bytes, image));
        EXPECT_STREQ(image.GetLastErrorText(), "corrupted WMF");
        EXPECT_FALSE(image.IsValid());
    }
}

// Enhanced records are checked by the player as it reads them: counts, offsets and indices
// that point past the record or the table draw nothing.
TEST(WmfDecode, EnhancedRecordsOutOfBoundsDrawNothing) {
    // Each record points outside itself or its table: counts of 100000, 0xFFFFFFFF or 0x7FFFFFFF,
    // slot 200 past 8 handles, bits at 2^30, a singular or NaN matrix, a zero window extent, or
    // restores with nothing saved. The decode still succeeds.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"polygon_count_past_record",
         Emf().Brush(1, kRed).Select(1).Rec(3, {0, 0, 0, 0, 100000, 0, 0, 50, 0}).Picture()},
        {"polygon16_count_huge", Emf().Brush(1, kRed).Select(1).Rec(86, {0, 0, 0, 0, -1, 0}).Picture()},
        {"polypolygon_counts_past_record",
         Emf().Brush(1, kRed).Select(1).Rec(8, {0, 0, 0, 0, 2, 3, 1000000, 5, 0, 0, 10, 0, 10, 10}).Picture()},
        {"polypolygon_polys_huge", Emf().Brush(1, kRed).Select(1).Rec(91, {0, 0, 0, 0, 0x7FFFFFFF, 1, 0}).Picture()},
        {"select_outside_table",
         Emf().Brush(7, kRed).Brush(200, kRed).Select(200).NoPen().Rectangle(0, 0, 50, 50).Picture()},
        {"text_count_past_record", [] {
             Emf e;
             // A character count of 100000 with one character in the record.
             return e.RecRaw(84, {0, 0, 0, 0, 1, Float(1), Float(1), 10, 10, 100000, 76, 0, 0, 0, 0, 0, 0}, Utf16("H"))
                 .Picture();
         }()},
        {"text_offset_past_record", [] {
             Emf e;
             // A string offset of -4, which points before the record.
             return e.RecRaw(84, {0, 0, 0, 0, 1, Float(1), Float(1), 10, 10, 1, -4, 0, 0, 0, 0, 0, 0}, Utf16("H"))
                 .Picture();
         }()},
        {"stretchdibits_offsets_past_record",
         Emf().Rec(81, {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 80, 40, 1 << 30, 16, 0, 0x00CC0020, 20, 20}).Picture()},
        {"stretchdibits_dib_larger_than_bits", [] {
             Emf e;
             Bytes dib = Dib2x2();
             dib[4] = 200;  // width 200 with 16 bytes of bits
             return e.RecRaw(81, {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 80, 40, 120, 16, 0, int32_t(0x00CC0020), 20, 20}, dib)
                 .Picture();
         }()},
        {"world_transform_singular",
         Emf().Rec(35, {0, 0, 0, 0, 0, 0}).Brush(1, kRed).Select(1).Rectangle(0, 0, 50, 50).Picture()},
        {"world_transform_nan",
         Emf().Rec(35, {0x7FC00000, 0, 0, Float(1), 0, 0}).Brush(1, kRed).Select(1).Rectangle(0, 0, 50, 50).Picture()},
        {"window_extent_zero",
         Emf().Rec(17, {8}).Rec(9, {0, 0}).Brush(1, kRed).Select(1).Rectangle(0, 0, 50, 50).Picture()},
        {"restore_without_save", Emf().Rec(34, {-5}).Rec(34, {7}).Picture()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WmfImage image;
        ASSERT_TRUE(DecodeBytes(c.bytes, image)) << image.GetLastErrorText();
        EXPECT_EQ(PixelAt(image, 75, 75), kWhite);
    }
}

// ---- Raster operations ----

COLORREF Bits(uint32_t v) { return v & 0xFFFFFF; }

// Every raster operation of a bitmap record on distinct pattern, source and destination bits,
// drawn into (10, 20)-(40, 30): the probe at (35, 25) lies outside were width and height swapped.
TEST(WmfRasterOps, BitmapRecordsCombinePatternSourceAndDestination) {
    // p, s and d differ in every channel, so each bit operation gives a result of its own.
    const COLORREF p = RGB(0x0F, 0x33, 0xF0), s = RGB(0x55, 0xF0, 0x3C), d = RGB(0x33, 0x5A, 0xC3);
    const struct {
        const char* name;
        uint32_t rop;
        COLORREF expected;
    } cases[] = {
        {"SRCCOPY", 0x00CC0020, s},
        {"SRCPAINT", 0x00EE0086, Bits(s | d)},
        {"SRCAND", 0x008800C6, Bits(s & d)},
        {"SRCINVERT", 0x00660046, Bits(s ^ d)},
        {"SRCERASE", 0x00440328, Bits(s & ~d)},
        {"NOTSRCCOPY", 0x00330008, Bits(~s)},
        {"NOTSRCERASE", 0x001100A6, Bits(~(s | d))},
        {"MERGECOPY", 0x00C000CA, Bits(p & s)},
        {"MERGEPAINT", 0x00BB0226, Bits(~s | d)},
        {"PATCOPY", 0x00F00021, p},
        {"PATPAINT", 0x00FB0A09, Bits(p | ~s | d)},
        {"PATINVERT", 0x005A0049, Bits(p ^ d)},
        {"DSTINVERT", 0x00550009, Bits(~d)},
        {"BLACKNESS", 0x00000042, kBlack},
        {"WHITENESS", 0x00FF0062, kWhite},
        {"leave the destination", 0x00AA0029, d},
        {"unknown operation draws nothing", 0x00990066, d},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Emf e = Canvas(d, p);
        // A 1 x 1 source of colour s is stretched over 30 x 10 at (10, 20).
        EmfBlit(e, 77, {10, 20, 30, 10}, c.rop, {0, 0, 1, 1}, SolidDib(s));
        WmfImage image;
        ASSERT_TRUE(DecodeBytes(e.Picture(), image)) << image.GetLastErrorText();
        // (35, 25) lies inside the rectangle. (15, 45) and (45, 25) lie below it and to its right,
        // and keep the destination.
        EXPECT_EQ(PixelAt(image, 35, 25), c.expected);
        EXPECT_EQ(PixelAt(image, 15, 45), d);
        EXPECT_EQ(PixelAt(image, 45, 25), d);
    }
}

// The sixteen binary raster operations of a filled rectangle, pen colour over destination.
TEST(WmfRasterOps, Rop2ModesOfFilledShapes) {
    const COLORREF p = RGB(0x0F, 0x33, 0xF0), d = RGB(0x33, 0x5A, 0xC3);
    // Indexed by mode from 1 (R2_BLACK) to 16 (R2_WHITE); entry 0 is never read.
    const COLORREF expected[17] = {0,
                                   kBlack,
                                   Bits(~(p | d)),
                                   Bits(~p & d),
                                   Bits(~p),
                                   Bits(p & ~d),
                                   Bits(~d),
                                   Bits(p ^ d),
                                   Bits(~(p & d)),
                                   Bits(p & d),
                                   Bits(~(p ^ d)),
                                   d,
                                   Bits(~p | d),
                                   p,
                                   Bits(p | ~d),
                                   Bits(p | d),
                                   kWhite};
    for (int mode = 1; mode <= 16; ++mode) {
        SCOPED_TRACE(mode);
        Emf e = Canvas(d, p);
        // The rectangle is filled with brush p, which the mode combines with d.
        e.Rec(20, {mode}).Rectangle(10, 20, 40, 30);
        WmfImage image;
        ASSERT_TRUE(DecodeBytes(e.Picture(), image));
        EXPECT_EQ(PixelAt(image, 35, 25), expected[mode]);
        EXPECT_EQ(PixelAt(image, 15, 45), d);
    }
    // A mode outside 1 to 16 is refused and the last one stays.
    Emf e = Canvas(d, p);
    // Mode 7 (XOR) is set and 17 is refused, so the result stays p ^ d.
    e.Rec(20, {7}).Rec(20, {17}).Rectangle(10, 20, 40, 30);
    WmfImage image;
    ASSERT_TRUE(DecodeBytes(e.Picture(), image));
    EXPECT_EQ(PixelAt(image, 35, 25), Bits(p ^ d));
}

// ---- Enhanced metafile records of bitmaps, gradients, regions and clipping ----

std::vector<FixtureCase> EmfRasterFixtures() {
    std::vector<FixtureCase> cases;
    {
        // Office writers end a page with BitBlt 0x00AA0029, which must leave the picture.
        Emf e;
        e.Brush(1, kRed).Select(1).NoPen().Rectangle(0, 0, 50, 50);
        // A 100 x 100 blue source under 0x00AA0029 must cover neither the red square nor the white
        // rest.
        EmfBlit(e, 76, {0, 0, 100, 100}, 0x00AA0029, {0, 0, 0, 0}, SolidDib(kBlue, 100, 100));
        cases.push_back({"bitblt_leave_destination", e.Picture(), 100, 100, {{25, 25, kRed}, {75, 75, kWhite}}});
    }
    {
        // A 2 x 2 DIB: bottom row blue, green; top row red, white. A blit's source rows count
        // from the top, as in the device context it was recorded from.
        Emf e;
        // Source x 1, y 1, 1 x 1: the second row from the top is the stored bottom row (blue,
        // green), so the pixel is green, and it fills (10, 20)-(50, 40).
        EmfBlit(e, 77, {10, 20, 40, 20}, 0x00CC0020, {1, 1, 1, 1}, Dib2x2());
        cases.push_back({"stretchblt_lower_right_source", e.Picture(), 100, 100,
                         {{45, 35, kGreen}, {12, 22, kGreen}, {55, 35, kWhite}, {45, 45, kWhite}}});
        Emf f;
        // The source (0, 0) is the top-left pixel, which is red.
        EmfBlit(f, 77, {10, 20, 40, 20}, 0x00CC0020, {0, 0, 1, 1}, Dib2x2());
        cases.push_back({"stretchblt_upper_left_source", f.Picture(), 100, 100,
                         {{45, 35, kRed}, {20, 25, kRed}, {55, 35, kWhite}, {25, 45, kWhite}}});
    }
    {
        // SETDIBITSTODEVICE with scans 1 to 1 of a 2-row DIB: only the top row is present.
        Emf e;
        Bytes dib = Dib2x2();
        // Bytes 48 onward hold the second stored row, the top one: 40 header bytes plus the bottom
        // row's 8.
        const Bytes top(dib.begin() + 48, dib.end());
        const Bytes header(dib.begin(), dib.begin() + 40);
        Bytes tail = header;
        tail.insert(tail.end(), top.begin(), top.end());
        // SETDIBITSTODEVICE (80): destination (10, 20), source (0, 1) of 2 x 1, the header at 76,
        // 8 bytes of bits at 116, start scan 1 and one scan.
        e.RecRaw(80, {0, 0, 0, 0, 10, 20, 0, 1, 2, 1, 76, 40, 116, 8, 0, 1, 1}, tail);
        cases.push_back({"setdibitstodevice_one_scan", e.Picture(), 100, 100,
                         {{10, 20, kRed}, {11, 20, kWhite}, {10, 21, kWhite}, {12, 20, kWhite}}});
    }
    // SETPIXELV (15): x 30, y 10, then the colour.
    cases.push_back({"setpixelv",
                     Emf().Rec(15, {30, 10, int32_t(kRed)}).Picture(),
                     100,
                     100,
                     {{30, 10, kRed}, {10, 30, kWhite}, {31, 10, kWhite}}});
    {
        // Half the source's alpha over white: red becomes pink.
        Emf e;
        // The blend function's constant alpha byte is 0x80, so red over white gives 255, 127, 127.
        EmfBlit(e, 114, {10, 20, 30, 10}, 0x00800000, {0, 0, 1, 1}, SolidDib(kRed));
        cases.push_back({"alphablend_constant_alpha", e.Picture(), 100, 100,
                         {{35, 25, RGB(255, 127, 127)}, {15, 45, kWhite}}});
        // A 32-bit source with its own (premultiplied) alpha: half-covered red.
        Bytes dib;
        Put32(dib, 40), Put32(dib, 1), Put32(dib, 1), Put16(dib, 1), Put16(dib, 32);
        for (int i = 0; i < 6; ++i) Put32(dib, 0);
        // One pixel of B 0, G 0, R 0x80, alpha 0x80: red premultiplied by half.
        for (uint8_t v : {0, 0, 0x80, 0x80}) dib.push_back(v);
        Emf f;
        // 0x01FF0000 sets the source-alpha format with constant alpha 255, so only the pixel's own
        // alpha weighs.
        EmfBlit(f, 114, {10, 20, 30, 10}, 0x01FF0000, {0, 0, 1, 1}, dib);
        cases.push_back({"alphablend_source_alpha", f.Picture(), 100, 100,
                         {{35, 25, RGB(255, 127, 127)}, {15, 45, kWhite}}});
    }
    {
        Emf e;
        e.Brush(1, kGreen).Select(1).NoPen().Rectangle(0, 0, 101, 101);
        // White is the colour key. The white top-right quarter lets the green through, and the
        // green bottom-right matches the background.
        EmfBlit(e, 116, {10, 20, 40, 20}, kWhite, {0, 0, 2, 2}, Dib2x2());
        cases.push_back({"transparentblt_colour_key", e.Picture(), 100, 100,
                         {{15, 25, kRed}, {45, 25, kGreen}, {15, 35, kBlue}, {45, 35, kGreen}}});
    }
    {
        // Clip to (10, 20)-(40, 30) through a region; device units of the reference device.
        Emf e;
        const Bytes rgn = RegionData({{10, 20, 40, 30}});
        // EXTSELECTCLIPRGN (75): the data size, then mode 5, which copies the region into the
        // clip.
        e.RecRaw(75, {int32_t(rgn.size()), 5}, rgn).Brush(1, kRed).Select(1).NoPen().Rectangle(0, 0, 101, 101);
        cases.push_back({"extselectcliprgn_copy", e.Picture(), 100, 100,
                         {{35, 25, kRed}, {25, 35, kWhite}, {5, 5, kWhite}}});
        Emf f;
        // A second record with no data and mode 5 removes the clip again.
        f.RecRaw(75, {int32_t(rgn.size()), 5}, rgn).RecRaw(75, {0, 5}, {}).Brush(1, kRed).Select(1).NoPen();
        f.Rectangle(0, 0, 101, 101);
        cases.push_back({"extselectcliprgn_reset", f.Picture(), 100, 100, {{5, 5, kRed}, {25, 35, kRed}}});
        Emf g;
        const Bytes more = RegionData({{50, 50, 60, 90}});
        // Mode 2 ORs the second rectangle into the clip.
        g.RecRaw(75, {int32_t(rgn.size()), 5}, rgn).RecRaw(75, {int32_t(more.size()), 2}, more);
        g.Brush(1, kRed).Select(1).NoPen().Rectangle(0, 0, 101, 101);
        cases.push_back({"extselectcliprgn_or", g.Picture(), 100, 100,
                         {{35, 25, kRed}, {55, 85, kRed}, {85, 55, kWhite}}});
    }
    {
        // A triangle path as the clip: the lower-left half of (0, 0)-(100, 100).
        Emf e;
        // The path (0, 0), (0, 100), (100, 100) is closed, and SELECTCLIPPATH (67) with mode 5
        // makes it the clip.
        e.Rec(59, {}).Rec(27, {0, 0}).Rec(54, {0, 100}).Rec(54, {100, 100}).Rec(61, {}).Rec(60, {});
        e.Rec(67, {5}).Brush(1, kBlue).Select(1).NoPen().Rectangle(0, 0, 101, 101);
        cases.push_back({"selectclippath", e.Picture(), 100, 100, {{10, 80, kBlue}, {80, 10, kWhite}}});
    }
    {
        // A 2 x 2 pattern brush repeated from the origin.
        Emf e;
        const Bytes dib = Dib2x2();
        // CREATEDIBPATTERNBRUSHPT (94): slot 1, usage 0, the header at 32 and 40 bytes long, the
        // bits at 72 and 16 bytes long. The pattern repeats every two pixels, so (10, 10) takes
        // its top-left red and (31, 20) its top-right white.
        e.RecRaw(94, {1, 0, 32, 40, 72, 16}, dib).Select(1).NoPen().Rectangle(0, 0, 101, 101);
        cases.push_back({"dib_pattern_brush", e.Picture(), 100, 100,
                         {{10, 10, kRed}, {11, 10, kWhite}, {10, 11, kBlue}, {11, 11, kGreen}, {31, 20, kWhite}}});
    }
    {
        // The same pie counter-clockwise (upper right quarter) and clockwise (the other three).
        Emf ccw, cw;
        ccw.Brush(1, kRed).Select(1).NoPen().Rec(47, {0, 0, 40, 40, 40, 20, 20, 0});
        // SETARCDIRECTION (57) with 2 makes the sweep clockwise, so the pie covers the other three
        // quarters.
        cw.Brush(1, kRed).Select(1).NoPen().Rec(57, {2}).Rec(47, {0, 0, 40, 40, 40, 20, 20, 0});
        cases.push_back({"pie_counter_clockwise", ccw.Picture(), 100, 100, {{30, 10, kRed}, {10, 30, kWhite}}});
        cases.push_back({"pie_clockwise", cw.Picture(), 100, 100, {{30, 10, kWhite}, {10, 30, kRed}, {30, 30, kRed}}});
    }
    {
        // Horizontal gradient from red (left) to blue (right) over (0, 0)-(100, 20); vertical
        // from red (top) to blue (bottom) over (0, 40)-(20, 100).
        auto vertex = [](int32_t x, int32_t y, COLORREF c) {
            // TRIVERTEX colours are 16 bits a channel with the 8-bit value in the high byte. Red
            // and green share the third field, blue and alpha the fourth.
            return std::vector<int32_t>{x, y, int32_t(GetRValue(c) << 8 | GetGValue(c) << 24),
                                        int32_t(GetBValue(c) << 8)};
        };
        for (int mode : {0, 1}) {
            // GRADIENTFILL (118): the bounds, two vertices, one rectangle, and mode 0 (horizontal)
            // or 1 (vertical).
            std::vector<int32_t> f{0, 0, 0, 0, 2, 1, mode};
            const RECT r = mode == 0 ? RECT{0, 0, 100, 20} : RECT{0, 40, 20, 100};
            for (auto v : {vertex(r.left, r.top, kRed), vertex(r.right, r.bottom, kBlue)}) f.insert(f.end(), v.begin(), v.end());
            // The rectangle joins vertex 0 to vertex 1.
            f.push_back(0), f.push_back(1);
            // Halfway across, red and blue both fall near 128, allowed 12 either way.
            const std::vector<Probe> probes =
                mode == 0 ? std::vector<Probe>{{1, 10, kRed}, {50, 10, RGB(128, 0, 128)}, {98, 10, kBlue}, {50, 30, kWhite}}
                          : std::vector<Probe>{{10, 41, kRed}, {10, 70, RGB(128, 0, 128)}, {10, 98, kBlue}, {50, 50, kWhite}};
            cases.push_back({mode == 0 ? "gradient_rect_horizontal" : "gradient_rect_vertical", Emf().Rec(118, f).Picture(),
                             100, 100, probes, 12});
        }
    }
    {
        const Bytes rgn = RegionData({{10, 20, 40, 30}, {10, 30, 20, 60}});
        Emf fill;
        // FILLRGN (71) names brush 1 without selecting it.
        fill.Brush(1, kRed).RecRaw(71, {0, 0, 0, 0, int32_t(rgn.size()), 1}, rgn);
        cases.push_back({"fillrgn", fill.Picture(), 100, 100, {{35, 25, kRed}, {15, 55, kRed}, {35, 55, kWhite}}});
        Emf paint;
        // PAINTRGN (74) paints with the selected brush.
        paint.Brush(1, kBlue).Select(1).RecRaw(74, {0, 0, 0, 0, int32_t(rgn.size())}, rgn);
        cases.push_back({"paintrgn", paint.Picture(), 100, 100, {{35, 25, kBlue}, {25, 45, kWhite}}});
        Emf invert;
        // INVERTRGN (73) turns the white inside black.
        invert.RecRaw(73, {0, 0, 0, 0, int32_t(rgn.size())}, rgn);
        cases.push_back({"invertrgn", invert.Picture(), 100, 100, {{35, 25, kBlack}, {15, 55, kBlack}, {45, 25, kWhite}}});
        Emf frame;
        // FRAMERGN (72) draws a 2 x 2 frame with brush 1 around the region's outline and leaves
        // the inside white.
        frame.Brush(1, kGreen).RecRaw(72, {0, 0, 0, 0, int32_t(rgn.size()), 1, 2, 2}, rgn);
        cases.push_back({"framergn", frame.Picture(), 100, 100,
                         {{25, 20, kGreen}, {39, 25, kGreen}, {11, 58, kGreen}, {25, 25, kWhite}, {15, 45, kWhite}}});
    }
    return cases;
}

TEST(WmfRasterRecords, EnhancedRecordsDrawAsRecorded) { ExpectDrawnAsRecorded(EmfRasterFixtures()); }

// ---- Mapping ----

// The platform maps the picture frame, not the bounds, onto the target rectangle.
TEST(WmfMapping, PictureFrameIsMappedOntoTheImage) {
    const struct {
        const char* name;
        RECT frame;
        std::vector<Probe> probes;
    } cases[] = {
        {"frame_twice_the_bounds", {0, 0, 200, 200}, {{10, 60, kRed}, {20, 20, kWhite}, {10, 70, kWhite}}},
        {"frame_wider_than_high", {0, 0, 200, 100}, {{10, 95, kRed}, {20, 50, kWhite}}},
        {"frame_shifted", {-50, 0, 50, 100}, {{60, 10, kRed}, {85, 10, kWhite}, {40, 10, kWhite}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Emf e;
        e.frame = &c.frame;
        // The rectangle runs to 130, past the bounds, so the frame alone decides where it ends. A
        // 200-pixel frame scales by half, so 130 becomes 65; a frame that starts at -50 moves x 0
        // to 50.
        e.Brush(1, kRed).Select(1).NoPen().Rectangle(0, 0, 30, 130);
        WmfImage image;
        ASSERT_TRUE(DecodeBytes(e.Build({0, 0, 100, 100}), image));
        EXPECT_EQ(image.GetWidth(), 100u);  // the size still comes from the bounds
        for (const Probe& p : c.probes) EXPECT_EQ(PixelAt(image, p.x, p.y), p.color) << "at " << p.x << ", " << p.y;
    }
}

// ---- Text ----

struct Ink {
    // Left and top start high and right and bottom at -1, so a colour that never appears leaves
    // right below left.
    long count = 0, left = 1000, right = -1, top = 1000, bottom = -1;
};

// Counts the pixels of exactly one colour and takes their bounding box, counted from the top-left
// corner.
Ink Find(const RasterImage& image, COLORREF colour) {
    Ink ink;
    for (long y = 0; y < long(image.GetHeight()); ++y)
        for (long x = 0; x < long(image.GetWidth()); ++x)
            if (PixelAt(image, x, y) == colour) {
                ++ink.count;
                ink.left = std::min(ink.left, x), ink.right = std::max(ink.right, x);
                ink.top = std::min(ink.top, y), ink.bottom = std::max(ink.bottom, y);
            }
    return ink;
}

// EXTTEXTOUTW with options, an opaque box, UTF-16 code units and optional advances.
Emf& EmfTextW(Emf& e, int32_t x, int32_t y, uint32_t options, RECT box, const std::vector<uint16_t>& units,
              const std::vector<int32_t>& dx = {}) {
    Bytes tail;
    for (uint16_t u : units) Put16(tail, u);
    while (tail.size() % 4) tail.push_back(0);
    // The advances follow the string, padded to four bytes, starting at offset 76.
    const int32_t dxAt = dx.empty() ? 0 : int32_t(76 + tail.size());
    for (int32_t d : dx) Put32(tail, uint32_t(d));
    return e.RecRaw(84, {0, 0, 0, 0, 1, Float(1), Float(1), x, y, int32_t(units.size()), 76, int32_t(options),
                         box.left, box.top, box.right, box.bottom, dxAt},
                    tail);
}

Emf TextPicture(int32_t escapement = 0) {
    Emf e;
    Bytes tail(8, 0);
    Bytes name = Utf16("DejaVu Sans");
    name.resize(64, 0);
    tail.insert(tail.end(), name.begin(), name.end());
    // Font slot 1, height -20, escapement in tenths of a degree, weight 400, then blue text on a
    // transparent background.
    e.RecRaw(82, {1, -20, 0, escapement, 0, 400}, tail).Select(1).Rec(24, {int32_t(kBlue)}).Rec(18, {1});
    return e;
}

TEST(WmfText, NonCharactersAreReplacedAndLaterRecordsStillDraw) {
    Emf e = TextPicture();
    // 0xFFFE, 0xFFFF, 0xFDD0 and 0xFDEF are noncharacters and 0xDC00 is a lone low surrogate. The
    // H's still draw, and so does the red square after them.
    EmfTextW(e, 5, 5, 0, {0, 0, 0, 0}, {0xFFFE, 0xFFFF, 0xFDD0, 0xFDEF, 'H', 0xDC00, 'H'});
    e.Brush(2, kRed).Select(2).NoPen().Rectangle(60, 60, 90, 90);
    WmfImage image;
    ASSERT_TRUE(DecodeBytes(e.Picture(), image));
    EXPECT_GT(Find(image, kBlue).count, 20);
    EXPECT_EQ(PixelAt(image, 75, 75), kRed);
}

TEST(WmfText, GlyphIndicesAreNotDrawnAsCharacters) {
    Emf e = TextPicture();
    e.Rec(25, {int32_t(kGreen)});
    // Options 0x10 (glyph indices) with 2 (opaque): the box (10, 10)-(60, 40) fills with the green
    // that SETBKCOLOR (25) set, and no characters draw.
    EmfTextW(e, 10, 10, 0x10 | 2, {10, 10, 60, 40}, {'H', 'H', 'H'});
    WmfImage image;
    ASSERT_TRUE(DecodeBytes(e.Picture(), image));
    EXPECT_EQ(Find(image, kBlue).count, 0);
    EXPECT_EQ(PixelAt(image, 55, 35), kGreen);  // the opaque box is still drawn
    EXPECT_EQ(PixelAt(image, 65, 35), kWhite);
}

TEST(WmfText, EscapementTurnsTheBaseline) {
    Emf flat = TextPicture(), turned = TextPicture(900);
    // An escapement of 900 is 90 degrees: the flat ink must be more than twice as wide as high,
    // and the turned ink more than twice as high as wide.
    EmfTextW(flat, 10, 80, 0, {0, 0, 0, 0}, {'H', 'H', 'H', 'H'});
    EmfTextW(turned, 10, 80, 0, {0, 0, 0, 0}, {'H', 'H', 'H', 'H'});
    WmfImage a, b;
    ASSERT_TRUE(DecodeBytes(flat.Picture(), a));
    ASSERT_TRUE(DecodeBytes(turned.Picture(), b));
    const Ink f = Find(a, kBlue), t = Find(b, kBlue);
    ASSERT_GT(f.count, 20);
    ASSERT_GT(t.count, 20);
    EXPECT_GT(f.right - f.left, 2 * (f.bottom - f.top));
    EXPECT_GT(t.bottom - t.top, 2 * (t.right - t.left));
    EXPECT_LE(t.bottom, 80);  // counter-clockwise: the text runs upwards from its reference point
}

TEST(WmfText, AdvancesPlaceEachCharacter) {
    Emf e = TextPicture();
    EmfTextW(e, 5, 10, 0, {0, 0, 0, 0}, {'I', 'I'}, {80, 0});
    WmfImage image;
    ASSERT_TRUE(DecodeBytes(e.Picture(), image));
    const Ink ink = Find(image, kBlue);
    EXPECT_LT(ink.left, 15);
    EXPECT_GT(ink.right, 85);
    EXPECT_EQ(Find(image, kBlue).count, ink.count);
    long middle = 0;
    for (long y = 0; y < 100; ++y)
        for (long x = 30; x < 70; ++x) middle += PixelAt(image, x, y) == kBlue;
    EXPECT_EQ(middle, 0);
}

// The compact text record, with single-byte or UTF-16 characters, with or without its box.
TEST(WmfText, SmallTextRecordsDraw) {
    const uint32_t noRect = 0x100, smallChars = 0x200;
    Emf bytes = TextPicture();
    // SMALLTEXTOUT (108): x, y, two characters, the options, the graphics mode and the scales.
    // 0x100 leaves out the box and 0x200 makes the characters single bytes.
    bytes.RecRaw(108, {10, 10, 2, int32_t(noRect | smallChars), 1, Float(1), Float(1)}, {'H', 'H'});
    Emf wide = TextPicture();
    wide.Rec(25, {int32_t(kGreen)});
    // Options 2 only: the box (10, 10)-(60, 40) follows the scales, and the characters are UTF-16.
    wide.RecRaw(108, {10, 10, 2, 2, 1, Float(1), Float(1), 10, 10, 60, 40}, Utf16("HH"));
    WmfImage a, b;
    ASSERT_TRUE(DecodeBytes(bytes.Picture(), a));
    ASSERT_TRUE(DecodeBytes(wide.Picture(), b));
    const Ink ink = Find(a, kBlue);
    EXPECT_GT(ink.count, 20);
    EXPECT_GE(ink.left, 10);
    EXPECT_GE(ink.top, 10);
    EXPECT_GT(Find(b, kBlue).count, 20);
    EXPECT_EQ(PixelAt(b, 55, 35), kGreen);  // the opaque box
    EXPECT_EQ(PixelAt(b, 65, 35), kWhite);
}

// ---- Poly-draw records ----

// Points with their kinds (1 close, 2 line, 4 curve, 6 move), 32- or 16-bit.
Emf& PolyDraw(Emf& e, bool small, const std::vector<int32_t>& xy, Bytes kinds) {
    Bytes tail;
    for (size_t i = 0; i < xy.size(); i += 2) {
        if (small) {
            Put16(tail, uint16_t(xy[i])), Put16(tail, uint16_t(xy[i + 1]));
        } else {
            Put32(tail, uint32_t(xy[i])), Put32(tail, uint32_t(xy[i + 1]));
        }
    }
    tail.insert(tail.end(), kinds.begin(), kinds.end());
    // POLYDRAW (56) or POLYDRAW16 (92): the bounds, the count and the points, then one kind byte a
    // point.
    return e.RecRaw(small ? 92 : 56, {0, 0, 0, 0, int32_t(xy.size() / 2)}, tail);
}

TEST(WmfPolyDraw, FiguresAreStrokedFromTheCurrentPosition) {
    for (bool small : {false, true}) {
        SCOPED_TRACE(small ? "16-bit" : "32-bit");
        Emf e;
        // The pen is blue and a red brush is selected, yet nothing may fill. The current position
        // starts at (10, 10).
        e.Pen(1, 0, 1, kBlue).Select(1).Brush(2, kRed).Select(2).Rec(27, {10, 10});
        // A line from the current position; an open box closed by its figure's last point; a
        // curve from (10, 90) to (90, 90) pulled up by two control points at y = 70.
        PolyDraw(e, small, {90, 10, 10, 30, 50, 30, 50, 70, 10, 70, 10, 90, 30, 70, 70, 70, 90, 90},
                 {2, 6, 2, 2, 2 | 1, 6, 4, 4, 4});
        WmfImage image;
        ASSERT_TRUE(DecodeBytes(e.Picture(), image));
        for (const Probe& p : std::vector<Probe>{{50, 10, kBlue},
                                                 {30, 30, kBlue},
                                                 {50, 50, kBlue},
                                                 {10, 50, kBlue},  // the closing line
                                                 {30, 50, kWhite},  // stroked, never filled
                                                 {10, 20, kWhite},  // no line into a moved-to point
                                                 {60, 70, kWhite},  // a curve, not lines through its controls
                                                 {20, 80, kWhite}})
            EXPECT_EQ(PixelAt(image, p.x, p.y), p.color) << "at " << p.x << ", " << p.y;
        long curve = 0;
        // The curve from (10, 90) with controls at y 70 to (90, 90) passes (90 + 3 x 70 + 3 x 70 +
        // 90) / 8 = 75 at its midpoint, x 50.
        for (long y = 72; y <= 78; ++y) curve += PixelAt(image, 50, y) == kBlue;
        EXPECT_GT(curve, 0);
    }
}

TEST(WmfPolyDraw, AFigureOfUnknownOrIncompleteKindsDrawsNothing) {
    // Kind 8 is not a point kind, and two curve points leave a Bézier one short of its three.
    const std::vector<std::pair<const char*, Bytes>> kinds{{"unknown kind", {2, 8, 2}},
                                                           {"two curve points", {2, 4, 4}}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.first);
        Emf e;
        e.Pen(1, 0, 1, kBlue).Select(1).Rec(27, {10, 10});
        PolyDraw(e, false, {90, 10, 90, 50, 10, 50}, k.second);
        WmfImage image;
        ASSERT_TRUE(DecodeBytes(e.Picture(), image));
        EXPECT_EQ(Find(image, kBlue).count, 0);
    }
}

// ---- Windows metafile records of bitmaps, pixels, regions and mapping ----

// A Bitmap16: type, width, height, bytes a row, planes, bits a pixel, rows top-down.
Bytes Bitmap16(int16_t w, int16_t h, uint8_t bpp, const Bytes& rows) {
    Bytes b;
    // The bytes a row come from the row data: its length divided by the height.
    Put16(b, 0), Put16(b, uint16_t(w)), Put16(b, uint16_t(h)), Put16(b, uint16_t(rows.size() / size_t(h)));
    b.push_back(1), b.push_back(bpp);
    b.insert(b.end(), rows.begin(), rows.end());
    return b;
}

// Raster operation and words, then a bitmap or DIB, as the blit records lay them out.
Bytes BlitParams(uint32_t rop, std::vector<int16_t> words, const Bytes& bitmap) {
    Bytes p;
    Put32(p, rop);
    for (int16_t v : words) Put16(p, uint16_t(v));
    p.insert(p.end(), bitmap.begin(), bitmap.end());
    return p;
}

// A region object of one scan a rectangle: (top, bottom, left, right) each.
Bytes RegionObject(const std::vector<RECT>& rects) {
    Bytes b;
    // Region object: next in chain, type 6, the object count, the region size, the scan count and
    // the largest scan's 2, then a bounding box.
    Put16(b, 0), Put16(b, 6), Put32(b, 0), Put16(b, 0), Put16(b, uint16_t(rects.size())), Put16(b, 2);
    for (int i = 0; i < 4; ++i) Put16(b, 0);  // bounding box, not read
    for (const RECT& r : rects) {
        // Each scan holds the count 2, top, bottom, left and right, then the count again.
        Put16(b, 2), Put16(b, uint16_t(r.top)), Put16(b, uint16_t(r.bottom));
        Put16(b, uint16_t(r.left)), Put16(b, uint16_t(r.right)), Put16(b, 2);
    }
    return b;
}

// A picture with a green background and no pen.
Wmf GreenWmf() {
    Wmf w;
    // Eight slots leave room for whatever each case adds after the background brush and the null
    // pen.
    w.objects = 8;
    w.Brush(kGreen).Select(0).Pen(5, 0, 0).Select(1).Rectangle(0, 0, 101, 101);
    return w;
}

std::vector<FixtureCase> WmfRasterFixtures() {
    std::vector<FixtureCase> cases;
    {
        // Monochrome rows 10.. and 01..: white where a bit is set.
        Wmf w = GreenWmf();
        // BITBLT (0x0922) with a Bitmap16: source y 0 and x 0, height 2 and width 2, destination y
        // 20 and x 10. The rows 0x80 and 0x40 set the top-left and bottom-right bits.
        w.RecBytes(0x0922, BlitParams(0x00CC0020, {0, 0, 2, 2, 20, 10}, Bitmap16(2, 2, 1, {0x80, 0, 0x40, 0})));
        cases.push_back({"bitblt_monochrome_bitmap", w.Picture(), 100, 100,
                         {{10, 20, kWhite}, {11, 20, kBlack}, {10, 21, kBlack}, {11, 21, kWhite}, {12, 20, kGreen}}});
    }
    {
        Wmf w = GreenWmf();
        // STRETCHBLT (0x0B23): source height 1 and width 1 at 0, 0; destination height 10 and
        // width 30 at y 20, x 10. The 24-bit pixel 0, 0, 255 is red in BGR, followed by one pad
        // byte.
        w.RecBytes(0x0B23, BlitParams(0x00CC0020, {1, 1, 0, 0, 10, 30, 20, 10}, Bitmap16(1, 1, 24, {0, 0, 255, 0})));
        cases.push_back({"stretchblt_24_bit_bitmap", w.Picture(), 100, 100,
                         {{35, 25, kRed}, {15, 35, kGreen}, {45, 25, kGreen}}});
    }
    {
        Wmf w = GreenWmf();
        // DIBBITBLT (0x0940) draws the 2 x 2 DIB at (10, 20) with its top row on top.
        w.RecBytes(0x0940, BlitParams(0x00CC0020, {0, 0, 2, 2, 20, 10}, Dib2x2()));
        cases.push_back({"dibbitblt", w.Picture(), 100, 100,
                         {{10, 20, kRed}, {11, 20, kWhite}, {10, 21, kBlue}, {11, 21, kGreen}, {12, 21, kGreen}}});
        Wmf x = GreenWmf();
        // Without a bitmap the record becomes a pattern blit: PATCOPY with the red brush over
        // height 10 and width 30 at (10, 20).
        x.Brush(kRed).Select(2).Rec(0x0940, {0x0021, 0x00F0, 0, 0, 0, 10, 30, 20, 10});
        cases.push_back({"dibbitblt_without_bitmap", x.Picture(), 100, 100, {{35, 25, kRed}, {15, 35, kGreen}}});
        Wmf y = GreenWmf();
        // DSTINVERT (0x00550009) turns the green inside (10, 20)-(40, 30) into magenta.
        y.Rec(0x0922, {0x0009, 0x0055, 0, 0, 0, 10, 30, 20, 10});
        cases.push_back({"bitblt_dstinvert", y.Picture(), 100, 100,
                         {{35, 25, RGB(255, 0, 255)}, {15, 35, kGreen}}});
    }
    {
        // SETDIBTODEV of both scans at (10, 20).
        Wmf w = GreenWmf();
        Bytes p;
        // SETDIBTODEV (0x0D33): colour usage 0, 2 scans from scan 0, DIB origin (0, 0), 2 x 2,
        // destination y 20 and x 10.
        for (int16_t v : {int16_t(0), int16_t(2), int16_t(0), int16_t(0), int16_t(0), int16_t(2), int16_t(2),
                          int16_t(20), int16_t(10)})
            Put16(p, uint16_t(v));
        const Bytes dib = Dib2x2();
        p.insert(p.end(), dib.begin(), dib.end());
        w.RecBytes(0x0D33, p);
        cases.push_back({"setdibtodev", w.Picture(), 100, 100, {{10, 20, kRed}, {11, 21, kGreen}, {10, 22, kGreen}}});
    }
    // SETPIXEL (0x041F): the colour, then y 10 and x 30.
    cases.push_back({"setpixel",
                     Wmf().Rec(0x041F, {Wmf::Lo(kRed), Wmf::Hi(kRed), 10, 30}).Picture(),
                     100,
                     100,
                     {{30, 10, kRed}, {10, 30, kWhite}}});
    {
        const Bytes rgn = RegionObject({{10, 20, 40, 30}, {10, 30, 20, 60}});
        Wmf fill;
        // The region is created first, into slot 0, and the brush into slot 1. FILLREGION (0x0228)
        // names both without selecting either.
        fill.RecBytes(0x06FF, rgn).Brush(kRed).Rec(0x0228, {0, 1});
        cases.push_back({"fillregion", fill.Picture(), 100, 100, {{35, 25, kRed}, {15, 55, kRed}, {35, 55, kWhite}}});
        Wmf paint;
        // PAINTREGION (0x012B) fills region 0 with the selected blue brush.
        paint.RecBytes(0x06FF, rgn).Brush(kBlue).Select(1).Rec(0x012B, {0});
        cases.push_back({"paintregion", paint.Picture(), 100, 100, {{35, 25, kBlue}, {25, 45, kWhite}}});
        Wmf invert;
        // INVERTREGION (0x012A) of region 0 turns white to black.
        invert.RecBytes(0x06FF, rgn).Rec(0x012A, {0});
        cases.push_back({"invertregion", invert.Picture(), 100, 100, {{35, 25, kBlack}, {45, 25, kWhite}}});
        Wmf frame;
        // FRAMEREGION (0x0429): region 0, brush 1, a frame 2 high and 2 wide.
        frame.RecBytes(0x06FF, rgn).Brush(kGreen).Rec(0x0429, {0, 1, 2, 2});
        cases.push_back({"frameregion", frame.Picture(), 100, 100,
                         {{25, 20, kGreen}, {11, 58, kGreen}, {25, 25, kWhite}, {15, 45, kWhite}}});
        Wmf clip;
        // SELECTCLIPREGION (0x012C) clips to region 0, so the full-picture red rectangle shows
        // only inside it.
        clip.RecBytes(0x06FF, rgn).Rec(0x012C, {0}).Brush(kRed).Select(1).Pen(5, 0, 0).Select(2).Rectangle(0, 0, 101, 101);
        cases.push_back({"selectclipregion", clip.Picture(), 100, 100,
                         {{35, 25, kRed}, {15, 55, kRed}, {35, 55, kWhite}, {5, 5, kWhite}}});
        Wmf moved;
        // OFFSETCLIPRGN (0x0220) with y 10, x 20 moves the clip to (30, 30)-(60, 40) and (30,
        // 40)-(40, 70).
        moved.RecBytes(0x06FF, rgn).Rec(0x012C, {0}).Rec(0x0220, {10, 20}).Brush(kRed).Select(1);
        moved.Pen(5, 0, 0).Select(2).Rectangle(0, 0, 101, 101);
        cases.push_back({"offsetcliprgn", moved.Picture(), 100, 100, {{55, 35, kRed}, {35, 25, kWhite}}});
    }
    {
        // The window's origin moved 20 units right and scaled to twice its extent: a
        // rectangle at (20, 0)-(40, 20) lands at (0, 0)-(10, 10).
        Wmf w;
        // OFFSETWINDOWORG (0x020F) with y 0, x 20, and SCALEWINDOWEXT (0x0410) doubling both
        // extents: (20, 0)-(40, 30) maps to (0, 0)-(10, 15).
        w.Rec(0x020F, {0, 20}).Rec(0x0410, {1, 2, 1, 2}).Brush(kRed).Select(0).Pen(5, 0, 0).Select(1);
        w.Rectangle(20, 0, 40, 30);
        cases.push_back({"offset_and_scale_window", w.Picture(), 100, 100,
                         {{5, 12, kRed}, {12, 5, kWhite}, {5, 17, kWhite}}});
        Wmf v;
        // OFFSETVIEWPORTORG (0x0211) with y 20, x 10, and SCALEVIEWPORTEXT (0x0412) halving only
        // x: (0, 0)-(10, 10) lands at (10, 20)-(15, 30).
        v.Rec(0x0211, {20, 10}).Rec(0x0412, {1, 1, 2, 1}).Brush(kRed).Select(0).Pen(5, 0, 0).Select(1);
        v.Rectangle(0, 0, 10, 10);
        cases.push_back({"offset_and_scale_viewport", v.Picture(), 100, 100,
                         {{12, 25, kRed}, {12, 35, kWhite}, {25, 25, kWhite}, {5, 5, kWhite}}});
    }
    {
        Wmf w;
        Bytes p;
        Put16(p, 5), Put16(p, 0);  // BS_DIBPATTERNPT, DIB_RGB_COLORS
        const Bytes dib = Dib2x2();
        p.insert(p.end(), dib.begin(), dib.end());
        // DIBCREATEPATTERNBRUSH (0x0142) tiles the 2 x 2 DIB from the origin.
        w.RecBytes(0x0142, p).Select(0).Pen(5, 0, 0).Select(1).Rectangle(0, 0, 101, 101);
        cases.push_back({"dib_pattern_brush", w.Picture(), 100, 100,
                         {{10, 10, kRed}, {11, 10, kWhite}, {10, 11, kBlue}, {11, 11, kGreen}}});
    }
    {
        // A Bitmap16 of 8 x 8 monochrome rows, black and white by turns, behind the bits pointer
        // and reserved bytes that writers leave unused.
        Bytes rows;
        for (int y = 0; y < 8; ++y) rows.push_back(y % 2 ? 0xFF : 0x00), rows.push_back(0);
        Bytes p = Bitmap16(8, 8, 1, rows);
        // 22 filler bytes go after the 10-byte Bitmap16 header and before the rows.
        p.insert(p.begin() + 10, 22, 0xAA);
        Wmf w;
        // CREATEPATTERNBRUSH (0x01F9): row y is black when y is even, so (10, 10) is black and
        // (50, 51) white.
        w.RecBytes(0x01F9, p).Select(0).Pen(5, 0, 0).Select(1).Rectangle(0, 0, 101, 101);
        cases.push_back({"pattern_brush_of_a_bitmap", w.Picture(), 100, 100,
                         {{10, 10, kBlack}, {13, 10, kBlack}, {10, 11, kWhite}, {13, 11, kWhite}, {50, 51, kWhite}}});
    }
    return cases;
}

TEST(WmfRasterRecords, WindowsRecordsDrawAsRecorded) { ExpectDrawnAsRecorded(WmfRasterFixtures()); }

TEST(WmfText, WindowsFontEscapementTurnsTheBaseline) {
    Wmf w;
    Bytes font;
    // An escapement of 900 goes in the LOGFONT16's third field.
    for (int16_t v : {int16_t(-20), int16_t(0), int16_t(900), int16_t(0), int16_t(400)}) Put16(font, uint16_t(v));
    font.resize(18, 0);
    for (char ch : std::string("DejaVu Sans")) font.push_back(uint8_t(ch));
    font.resize(18 + 32, 0);
    // SETBKMODE (0x0102) with 1, transparent.
    w.RecBytes(0x02FB, font).Select(0).Rec(0x0209, {Wmf::Lo(kBlue), Wmf::Hi(kBlue)}).Rec(0x0102, {1});
    // TEXTOUT of four H's at y 80, x 10. Turned, their ink must be more than twice as high as it
    // is wide.
    w.RecBytes(0x0521, {4, 0, 'H', 'H', 'H', 'H', 80, 0, 10, 0});
    WmfImage image;
    ASSERT_TRUE(DecodeBytes(w.Picture(), image));
    const Ink t = Find(image, kBlue);
    ASSERT_GT(t.count, 20);
    EXPECT_GT(t.bottom - t.top, 2 * (t.right - t.left));
}

// ---- The GDI's metafile calls ----

TEST(GdiMetafile, HeaderCopyIsZeroFilledAndPaletteComesFromEof) {
    const Bytes emf = Emf().Build({1, 2, 30, 40}, {{10, 20, 30, 0}, {40, 50, 60, 0}, {70, 80, 90, 0}});
    // 88 bytes is the header before its extension fields, so a copy must zero the fields it lacks.
    Bytes shortHeader = Patched32(emf, 4, 88);  // header record of 88 bytes: the extensions are absent
    // Marks the 20 bytes that a longer header would hold; the erase below removes them.
    for (size_t i = 88; i < 108; ++i) shortHeader[i] = 0xEE;
    // The EOF record and the header both move with the 88-byte header: rebuild the chain.
    shortHeader.erase(shortHeader.begin() + 88, shortHeader.begin() + 108);
    // nBytes is patched to match the shortened file.
    shortHeader = Patched32(shortHeader, 48, uint32_t(shortHeader.size()));
    HENHMETAFILE mf = SetEnhMetaFileBits(UINT(shortHeader.size()), shortHeader.data());
    ASSERT_NE(mf, nullptr);
    ENHMETAHEADER h;
    // Every byte starts as 0xCC, so any zero afterwards comes from the copy.
    std::memset(&h, 0xCC, sizeof h);
    // The returned size is the record's 88 bytes, and the fields past it read as zero.
    EXPECT_EQ(GetEnhMetaFileHeader(mf, sizeof h, &h), 88u);
    EXPECT_EQ(h.rclBounds.right, 30);
    EXPECT_EQ(h.szlMicrometers.cx, 0);
    EXPECT_EQ(h.bOpenGL, 0u);
    ASSERT_EQ(GetEnhMetaFilePaletteEntries(mf, 0, nullptr), 3u);
    PALETTEENTRY entries[3];
    // Asking for 2 of the 3 entries returns 2.
    EXPECT_EQ(GetEnhMetaFilePaletteEntries(mf, 2, entries), 2u);
    EXPECT_EQ(entries[1].peGreen, 50);
    EXPECT_TRUE(DeleteEnhMetaFile(mf));
    // A second delete fails, and the deleted handle gives no header.
    EXPECT_FALSE(DeleteEnhMetaFile(mf));
    EXPECT_EQ(GetEnhMetaFileHeader(mf, sizeof h, &h), 0u);
}

TEST(GdiMetafile, DeviceAndBitmapCalls) {
    HDC display = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(display, LOGPIXELSX), 96);
    EXPECT_EQ(GetDeviceCaps(display, LOGPIXELSY), 96);
    EXPECT_EQ(GetDeviceCaps(display, BITSPIXEL), 32);
    // A zero or negative size gives no bitmap.
    EXPECT_EQ(CreateCompatibleBitmap(display, 0, 10), nullptr);
    EXPECT_EQ(CreateCompatibleBitmap(display, 10, -1), nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(display, 3, 2);
    HDC memory = CreateCompatibleDC(display);
    ReleaseDC(nullptr, display);
    EXPECT_EQ(GetDeviceCaps(memory, BITSPIXEL), 32);
    HGDIOBJ old = SelectObject(memory, bitmap);

    // A palette is kept and selected, and changes nothing on this device.
    LOGPALETTE pal{0x300, 1, {{1, 2, 3, 0}}};
    // Palette version 0x300 with one entry.
    HPALETTE palette = CreatePalette(&pal);
    ASSERT_NE(palette, nullptr);
    EXPECT_NE(SelectPalette(memory, palette, FALSE), nullptr);
    RealizePalette(memory);

    RECT all{0, 0, 3, 2}, right{2, 0, 3, 2};
    SetBkColor(memory, kRed);
    // ETO_OPAQUE with no string fills the rectangle with the background colour: all of it red,
    // then the right column blue.
    EXPECT_TRUE(ExtTextOutA(memory, 0, 0, ETO_OPAQUE, &all, nullptr, 0, nullptr));
    SetBkColor(memory, kBlue);
    ExtTextOutA(memory, 0, 0, ETO_OPAQUE, &right, nullptr, 0, nullptr);
    SelectObject(memory, old);

    // Rows of 3 x 3 bytes padded to 12, bottom-up.
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD colors[1];
    } info{{40, 3, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0}, {}};
    BYTE bits[24] = {};
    // Both scans are copied. Each 24-bit row is 9 bytes padded to 12, stored bottom row first.
    EXPECT_EQ(GetDIBits(memory, bitmap, 0, 2, bits, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS), 2);
    EXPECT_EQ(bits[2], 255);  // red, bottom row
    // bits[6] is the third pixel's blue byte and bits[8] its red byte.
    EXPECT_EQ(bits[6], 255);  // blue
    EXPECT_EQ(bits[8], 0);
    // The first pixel of the second stored row is red too.
    EXPECT_EQ(bits[12 + 2], 255);
    DeleteDC(memory);
    EXPECT_TRUE(DeleteObject(palette));
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), kWhite);
}

// A 24-bit caller surface is drawn through a 32-bit copy; the DC's clip holds for the picture.
TEST(GdiMetafile, PlaysOntoA24BitSurfaceInsideItsClip) {
    const Bytes emf = Emf().Brush(1, kRed).Select(1).NoPen().Rectangle(0, 0, 100, 100).Picture();
    HENHMETAFILE mf = SetEnhMetaFileBits(UINT(emf.size()), emf.data());
    ASSERT_NE(mf, nullptr);
    std::vector<BYTE> pixels(12 * 10 * 3 + 4, 0x55);  // rows of 36 bytes, four guard bytes after them
    // 10 x 10 at 24 bits with 36-byte rows, wider than the 30 bytes a row needs.
    HDC dc = CreateSurfaceDC(pixels.data(), 10, 10, 36, 24);
    // The clip keeps columns 0 to 4.
    HRGN clip = CreateRectRgn(0, 0, 5, 10);
    SelectClipRgn(dc, clip);
    RECT rect{0, 0, 10, 10};
    EXPECT_TRUE(PlayEnhMetaFile(dc, mf, &rect));
    EXPECT_EQ(GetPixel(dc, 2, 2), kRed);
    SelectClipRgn(dc, nullptr);
    // Column 7 lies outside the clip and keeps the 0x55 fill.
    EXPECT_EQ(GetPixel(dc, 7, 2), RGB(0x55, 0x55, 0x55));
    EXPECT_EQ(pixels[12 * 10 * 3], 0x55);  // nothing past the rows
    // A null metafile or a null rectangle fails.
    EXPECT_FALSE(PlayEnhMetaFile(dc, nullptr, &rect));
    EXPECT_FALSE(PlayEnhMetaFile(dc, mf, nullptr));
    DeleteDC(dc);
    DeleteObject(clip);
    DeleteEnhMetaFile(mf);
}

TEST(GdiMetafile, ExtTextOutDrawsALineOfText) {
    // 60 x 30 at 32 bits with every byte 0xFF: white and opaque.
    std::vector<BYTE> pixels(60 * 30 * 4, 0xFF);
    HDC dc = CreateSurfaceDC(pixels.data(), 60, 30, 60 * 4, 32);
    SetTextColor(dc, kBlue);
    EXPECT_TRUE(ExtTextOutA(dc, 2, 2, 0, nullptr, "HH", 2, nullptr));
    long blue = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 60; ++x) blue += GetPixel(dc, x, y) == kBlue;
    EXPECT_GT(blue, 10);
    for (size_t i = 3; i < pixels.size(); i += 4) ASSERT_EQ(pixels[i], 0xFF);  // stays opaque
    DeleteDC(dc);
}

}  // namespace
