// Metafile validation. Records are checked once when a metafile object is made; the player
// still bounds every count, offset and object index it reads, so that nothing it is handed
// can make it read outside the record in hand.
#include <algorithm>
#include <cstring>

#include "gdimeta.h"
#include "gdimeta_records.h"

namespace gdimeta {
namespace {

// ---- Windows metafile validation ----

// Whether a record's parameters hold everything that its counts promise.
bool WmfRecordFits(uint16_t function, const Bytes& prm) {
    // The limits below are in 16-bit words, so an odd trailing byte is ignored.
    const size_t words = prm.n / 2;
    switch (function) {
        case META_POLYGON:
        // Word 0 is the point count and each point takes two words after it, so three points need
        // 1 + 6 = 7 words.
        case META_POLYLINE: return words >= 1 && 1 + 2 * size_t(prm.U16(0)) <= words;
        case META_POLYPOLYGON: {
            if (words < 1) return false;
            const size_t polys = prm.U16(0);
            // The per-polygon counts sit at words 1 to polys, so they must fit before they are
            // read and summed.
            if (1 + polys > words) return false;
            size_t points = 0;
            for (size_t i = 0; i < polys; ++i) points += prm.U16(2 + 2 * i);
            // The points follow the counts. For example, polygons of 3 and 4 points need 1 + 2 + 2
            // * 7 = 17 words.
            return 1 + polys + 2 * points <= words;
        }
        // Word 0 is the string length in bytes, padded to whole words, and two coordinate words
        // follow. A length of 5 needs 1 + 3 + 2 = 6 words.
        case META_TEXTOUT: return words >= 1 && 1 + (size_t(prm.U16(0)) + 1) / 2 + 2 <= words;
        case META_EXTTEXTOUT: {
            if (words < 4) return false;
            // The four fixed words include the string length (byte 4) and the options (byte 6). A
            // four-word rectangle comes before the string only when the options ask for opaque or
            // clipped output.
            const size_t rect = (prm.U16(6) & (ETO_OPAQUE | ETO_CLIPPED)) ? 4 : 0;
            return 4 + rect + (size_t(prm.U16(4)) + 1) / 2 <= words;
        }
        // Records not listed are accepted here. Their later reads go through Bytes, which reads 0
        // past the end.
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

bool TrackObjects(uint16_t function, const Bytes& prm, SlotTable& slots) {
    // Take returns Size() when no slot is free, so a creating record beyond the header's object
    // count rejects the metafile.
    if (CreatesObject(function)) return slots.Take() < slots.Size();
    if (function == META_SELECTOBJECT || function == META_DELETEOBJECT || function == META_SELECTPALETTE) {
        if (prm.n < 2) return false;
        const uint16_t index = prm.U16(0);
        // An index outside the table rejects the metafile. Selecting an in-range slot that holds
        // no object is still accepted.
        if (index >= slots.Size()) return false;
        // Freeing makes the slot the next one a creating record takes, since Take prefers the
        // lowest freed slot.
        if (function == META_DELETEOBJECT) slots.Free(index);
    }
    return true;
}

// The smallest rectangle holding every point added. The first point sets all four edges, and r
// stays all zero if nothing is added.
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
    // p(i) is the i-th word as a signed 16-bit value. These records store y before x, so p(1) is x
    // and p(0) is y below.
    auto p = [&](size_t i) { return long(prm.S16(2 * i)); };
    switch (function) {
        case META_MOVETO:
        case META_LINETO: b.Add(p(1), p(0)); break;
        case META_RECTANGLE:
        case META_ELLIPSE:
        case META_INTERSECTCLIPRECT:
            // The four words are bottom, right, top and left, so this adds (left, top) and then
            // (right, bottom).
            b.Add(p(3), p(2));
            b.Add(p(1), p(0));
            break;
        case META_ROUNDRECT:
        case META_ARC:
        case META_PIE:
        case META_CHORD: {
            // The rectangle is the last four words, so n comes from the record's own length rather
            // than a fixed index.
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
            // Points start after the per-polygon counts, at word 1 + polys.
            for (size_t i = 0; i < points; ++i) b.Add(p(1 + polys + 2 * i), p(2 + polys + 2 * i));
            break;
        }
        case META_PATBLT:
            // After the two raster-operation words come height, width, y and x. The second corner
            // is the origin plus the extent.
            b.Add(p(5), p(4));
            b.Add(p(5) + p(3), p(4) + p(2));
            break;
        case META_STRETCHDIB:
            b.Add(p(10), p(9));
            b.Add(p(10) + p(8), p(9) + p(7));
            break;
        case META_BITBLT:
        case META_DIBBITBLT:
        case META_STRETCHBLT:
        case META_DIBSTRETCHBLT: {
            // The destination ends the fixed parameters, one word later where no bitmap follows.
            const bool stretch = function == META_STRETCHBLT || function == META_DIBSTRETCHBLT;
            // For META_BITBLT, function >> 8 is 9. A 9-word record gives last = 8, and a longer
            // one, which carries a bitmap, gives last = 7.
            const size_t last = (stretch ? 9 : 7) + (prm.n / 2 <= size_t(function >> 8) ? 1 : 0);
            // p(last) and p(last - 1) are the destination x and y, and p(last - 2) and p(last - 3)
            // are its width and height.
            b.Add(p(last), p(last - 1));
            b.Add(p(last) + p(last - 2), p(last - 1) + p(last - 3));
            break;
        }
        case META_SETDIBTODEV:
            b.Add(p(8), p(7));
            b.Add(p(8) + p(6), p(7) + p(5));
            break;
        // The colour takes words 0 and 1, then y and x.
        case META_SETPIXEL: b.Add(p(3), p(2)); break;
        default: break;
    }
}

}  // namespace

std::unique_ptr<Metafile> ParseWinMetafile(const BYTE* bits, size_t size) {
    // The header size is at offset 2, the total size in words is the 32-bit field at offset 6, and
    // the object count is at offset 10.
    if (!bits || size < kMetaHeaderSize) return nullptr;
    const Bytes all{bits, size};
    const uint16_t type = all.U16(0), headerWords = all.U16(2);
    // 64 bits: a size of 0x80000001 words must not wrap round to 2 bytes.
    const uint64_t length = uint64_t(all.U32(6)) * 2;
    // Only a total within the buffer is accepted. Any bytes after the declared length are ignored
    // and not copied.
    if ((type != 1 && type != 2) || headerWords != 9 || length < kMetaHeaderSize || length > size) return nullptr;
    auto mf = std::make_unique<Metafile>();
    mf->objectCount = all.U16(10);
    SlotTable slots(mf->objectCount);
    BoundsBuilder bounds;
    size_t pos = kMetaHeaderSize;
    // Records are read only up to the declared length, so none can reach past it.
    const Bytes data{bits, size_t(length)};
    for (;;) {
        if (!data.Has(pos, 6)) return nullptr;  // the records end without an EOF record
        const uint64_t recordBytes = uint64_t(data.U32(pos)) * 2;
        const uint16_t function = data.U16(pos + 4);
        // A size under 6 bytes would be smaller than the record's own header. Such a record, or
        // one running past the data, rejects the whole metafile.
        if (recordBytes < 6 || recordBytes > data.n - pos) return nullptr;
        const Bytes prm = data.Sub(pos + 6, size_t(recordBytes) - 6);
        // The EOF record is size-checked like the others, and the walk stops on it. Nothing after
        // it is validated.
        if (function == META_EOF) break;
        if (!WmfRecordFits(function, prm) || !TrackObjects(function, prm, slots)) return nullptr;
        // Without this, the constructor takes the window from pictureBounds instead.
        if (function == META_SETWINDOWEXT) mf->hasWindowExt = true;
        AddWmfBounds(function, prm, bounds);
        pos += size_t(recordBytes);
    }
    mf->records.assign(bits, bits + length);
    // This stays all zero when no record reached AddWmfBounds' cases.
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
    // The record type is at offset 0, the signature at 40, the header size at 4 and the total byte
    // count at 48.
    const uint32_t headerSize = all.U32(4), nBytes = all.U32(48);
    if (all.U32(0) != EMR_HEADER || all.U32(40) != ENHMETA_SIGNATURE) return nullptr;
    if (headerSize < kEnhHeaderMinSize || headerSize % 4 != 0 || nBytes > size || headerSize > nBytes) return nullptr;
    const Bytes data{bits, nBytes};
    // The header is itself the first record and is walked like the rest.
    size_t pos = 0;
    size_t eof = 0;
    bool sawEof = false;
    while (!sawEof) {
        if (!data.Has(pos, 8)) return nullptr;
        const uint32_t type = data.U32(pos), recordSize = data.U32(pos + 4);
        // A size of at least 8 that is a multiple of 4 keeps pos advancing and aligned. A record
        // running past nBytes rejects the metafile.
        if (recordSize < 8 || recordSize % 4 != 0 || recordSize > data.n - pos) return nullptr;
        if (type == EMR_EOF) {
            sawEof = true;
            // pos is not advanced on EOF, so eof holds the offset of that record, whose size has
            // already been checked.
            eof = pos;
        } else {
            pos += recordSize;
        }
    }
    auto mf = std::make_unique<Metafile>();
    mf->enhanced = true;
    mf->records.assign(bits, bits + nBytes);
    // The copy is capped at both the header's own size and the struct's. Bytes beyond a short
    // header are left as the Metafile has them.
    std::memcpy(&mf->header, bits, std::min<size_t>(headerSize, sizeof(ENHMETAHEADER)));
    mf->objectCount = mf->header.nHandles;
    const Bytes eofRecord = data.Sub(eof, data.U32(eof + 4));
    // The EOF record holds a palette entry count at offset 8 and the entries' offset, from the
    // record's start, at 12. Each entry is 4 bytes.
    const uint32_t count = eofRecord.U32(8), offset = eofRecord.U32(12);
    // A palette that does not lie wholly inside the EOF record is dropped, and the metafile is
    // still returned.
    if (count > 0 && count <= 0xFFFF && eofRecord.Has(offset, size_t(count) * 4)) {
        mf->palette.resize(count);
        std::memcpy(mf->palette.data(), eofRecord.p + offset, size_t(count) * 4);
    }
    return mf;
}

}  // namespace gdimeta
