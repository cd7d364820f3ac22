// Small hostile files for the Jas rows of the hostile-file table: JPEG-2000 code streams and JP2
// files whose few header bytes ask OpenJPEG for gigabytes or minutes, and PNM, PGX and Sun
// raster headers that declare huge pictures over a few bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HostileBytes.h"
#include "HostileRun.h"

namespace hostile_jas {

using namespace hostile;

inline void PutText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// One marker segment: the marker, a length that counts itself, the body.
inline void PutSegment(Bytes& b, uint32_t marker, const Bytes& body) {
    PutBe16(b, marker);
    PutBe16(b, uint32_t(body.size() + 2));
    b.insert(b.end(), body.begin(), body.end());
}

// A lossless code stream of 8-bit unsigned components with no coded data, only what makes
// OpenJPEG set up its records.
struct CodeStreamSpec {
    uint32_t width = 64;
    uint32_t height = 64;
    uint32_t tileWidth = 0;  // 0: one tile
    uint32_t tileHeight = 0;
    uint32_t components = 1;
    uint32_t resolutions = 6;
    uint32_t blockExponent = 6;   // code blocks of 2^n x 2^n
    int precinctExponent = -1;    // precincts of 2^n x 2^n at every resolution; -1: the default
    uint32_t layers = 1;
    int tileBlockExponent = -1;   // a COD in the tile-part header with these code blocks
};

// SGcod's layers and SPcod: decomposition levels, code-block size, style, 5/3 transform, and the
// precinct sizes when asked for.
inline Bytes CodingBody(const CodeStreamSpec& s, uint32_t blockExponent) {
    Bytes cod;
    cod.push_back(s.precinctExponent >= 0 ? 1 : 0);  // Scod: precinct sizes follow
    cod.push_back(0);                                // progression LRCP
    PutBe16(cod, s.layers);
    cod.push_back(0);                     // no colour transform
    cod.push_back(uint8_t(s.resolutions - 1));
    cod.push_back(uint8_t(blockExponent - 2));  // xcb
    cod.push_back(uint8_t(blockExponent - 2));  // ycb
    cod.push_back(0);                           // code-block style
    cod.push_back(1);                           // reversible 5/3
    for (uint32_t r = 0; s.precinctExponent >= 0 && r < s.resolutions; ++r)
        cod.push_back(uint8_t(s.precinctExponent << 4 | s.precinctExponent));
    return cod;
}

inline Bytes CodeStream(const CodeStreamSpec& s) {
    Bytes b;
    PutBe16(b, 0xFF4F);  // SOC
    Bytes siz;
    PutBe16(siz, 0);  // Rsiz
    PutBe32(siz, s.width);
    PutBe32(siz, s.height);
    PutBe32(siz, 0);  // image offset
    PutBe32(siz, 0);
    PutBe32(siz, s.tileWidth ? s.tileWidth : s.width);
    PutBe32(siz, s.tileHeight ? s.tileHeight : s.height);
    PutBe32(siz, 0);  // tile offset
    PutBe32(siz, 0);
    PutBe16(siz, s.components);
    for (uint32_t c = 0; c < s.components; ++c) {
        siz.push_back(7);  // 8 bits, unsigned
        siz.push_back(1);  // no subsampling
        siz.push_back(1);
    }
    PutSegment(b, 0xFF51, siz);
    PutSegment(b, 0xFF52, CodingBody(s, s.blockExponent));
    Bytes qcd = {0x40};  // no quantisation, 2 guard bits; one exponent per subband
    qcd.insert(qcd.end(), 3 * (s.resolutions - 1) + 1, 0x40);
    PutSegment(b, 0xFF5C, qcd);
    // One tile-part of tile 0, its header, then one byte: an empty first packet.
    Bytes tileHeader;
    if (s.tileBlockExponent >= 0) PutSegment(tileHeader, 0xFF52, CodingBody(s, uint32_t(s.tileBlockExponent)));
    PutBe16(b, 0xFF90);  // SOT
    PutBe16(b, 10);
    PutBe16(b, 0);                                       // tile 0
    PutBe32(b, uint32_t(12 + tileHeader.size() + 2 + 1));  // Psot: the whole tile-part
    b.push_back(0);                                    // part 0
    b.push_back(1);                                    // of 1
    b.insert(b.end(), tileHeader.begin(), tileHeader.end());
    PutBe16(b, 0xFF93);  // SOD
    b.push_back(0);
    PutBe16(b, 0xFFD9);  // EOC
    return b;
}

inline void PutBox(Bytes& b, const char* type, const Bytes& contents) {
    PutBe32(b, uint32_t(8 + contents.size()));
    PutText(b, type);
    b.insert(b.end(), contents.begin(), contents.end());
}

// A JP2 file around a one-component code stream whose header box maps it through a palette of
// `entries` entries and `columns` 8-bit columns.
inline Bytes PaletteJp2(const CodeStreamSpec& s, uint32_t entries, uint32_t columns) {
    Bytes b;
    PutBox(b, "jP  ", {0x0D, 0x0A, 0x87, 0x0A});
    Bytes ftyp;
    PutText(ftyp, "jp2 ");
    PutBe32(ftyp, 0);
    PutText(ftyp, "jp2 ");
    PutBox(b, "ftyp", ftyp);
    Bytes ihdr;
    PutBe32(ihdr, s.height);
    PutBe32(ihdr, s.width);
    PutBe16(ihdr, 1);    // components
    ihdr.push_back(7);  // 8 bits
    ihdr.push_back(7);  // compression: JPEG 2000
    ihdr.push_back(0);  // colour space known
    ihdr.push_back(0);  // no intellectual property
    Bytes colr = {1, 0, 0};  // enumerated, precedence, approximation
    PutBe32(colr, 16);          // sRGB
    Bytes pclr;
    PutBe16(pclr, entries);
    pclr.push_back(uint8_t(columns));
    pclr.insert(pclr.end(), columns, 7);  // 8-bit columns
    for (uint32_t e = 0; e < entries; ++e)
        for (uint32_t c = 0; c < columns; ++c) pclr.push_back(uint8_t(e + c));
    Bytes cmap;
    for (uint32_t c = 0; c < columns; ++c) {
        PutBe16(cmap, 0);    // component 0
        cmap.push_back(1);  // through the palette
        cmap.push_back(uint8_t(c));
    }
    Bytes header;
    PutBox(header, "ihdr", ihdr);
    PutBox(header, "colr", colr);
    PutBox(header, "pclr", pclr);
    PutBox(header, "cmap", cmap);
    PutBox(b, "jp2h", header);
    PutBox(b, "jp2c", CodeStream(s));
    return b;
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The eight big-endian fields of a Sun raster header.
inline Bytes SunHeader(uint32_t width, uint32_t height, uint32_t depth, uint32_t type) {
    Bytes b;
    for (uint32_t v : {0x59A66A95u, width, height, depth, 0u, type, 0u, 0u}) PutBe32(b, v);
    return b;
}

}  // namespace hostile_jas

inline std::vector<HostileCase> HostileJasCases() {
    using namespace hostile_jas;
    const char* const memory = "RASTERIMAGE_MAX_MEMORY exceeded";
    const char* const tooMany = "error: too many components";
    const char* const cannotLoad = "error: cannot load image data";
    const DWORD jpc = IMAGE_TYPE_JPC;

    CodeStreamSpec tinyBlocks;  // 4 x 4 code blocks over a picture at the sample limit
    tinyBlocks.width = tinyBlocks.height = 8000;
    tinyBlocks.blockExponent = 2;
    CodeStreamSpec manyTiles;  // 255 x 257 tiles of 16 x 16, 20 components each
    manyTiles.width = 255 * 16;
    manyTiles.height = 257 * 16;
    manyTiles.tileWidth = manyTiles.tileHeight = 16;
    manyTiles.components = 20;
    manyTiles.resolutions = 1;
    CodeStreamSpec tinyPrecincts;  // 2 x 2 precincts: one code block a sample
    tinyPrecincts.width = tinyPrecincts.height = 4000;
    tinyPrecincts.precinctExponent = 1;
    CodeStreamSpec manyLayers;  // 65535 layers over 2 x 2 precincts of a small picture
    manyLayers.width = manyLayers.height = 100;
    manyLayers.precinctExponent = 1;
    manyLayers.layers = 65535;
    CodeStreamSpec deepLevels;  // 32 decomposition levels, 4 x 4 blocks, 2 x 2 precincts
    deepLevels.width = deepLevels.height = 2000;
    deepLevels.resolutions = 33;
    deepLevels.blockExponent = 2;
    deepLevels.precinctExponent = 1;
    CodeStreamSpec tilePartBlocks;  // the main header is harmless, the tile-part's COD is not
    tilePartBlocks.width = tilePartBlocks.height = 8000;
    tilePartBlocks.tileBlockExponent = 2;
    CodeStreamSpec manyComponents;
    manyComponents.components = 65;
    CodeStreamSpec emptyPicture;  // no coded data at all: loads, grey
    emptyPicture.width = emptyPicture.height = 4000;
    CodeStreamSpec palettePicture;
    palettePicture.width = palettePicture.height = 1500;
    CodeStreamSpec largePalettePicture;
    largePalettePicture.width = largePalettePicture.height = 6000;

    return {
        {"JPEG 2000: 4 x 4 code blocks over 8000 x 8000", jpc, CodeStream(tinyBlocks), 0, false, memory},
        {"JPEG 2000: 65,535 tiles of 20 components", jpc, CodeStream(manyTiles), 0, false, memory},
        {"JPEG 2000: 2 x 2 precincts over 4000 x 4000", jpc, CodeStream(tinyPrecincts), 0, false, memory},
        {"JPEG 2000: 65,535 layers of small precincts", jpc, CodeStream(manyLayers), 0, false, memory},
        {"JPEG 2000: 32 levels of tiny precincts", jpc, CodeStream(deepLevels), 0, false, memory},
        {"JPEG 2000: tile-part asks for 4 x 4 code blocks", jpc, CodeStream(tilePartBlocks), 0, false, memory},
        {"JPEG 2000: 65 components", jpc, CodeStream(manyComponents), 0, false, tooMany},
        {"JPEG 2000: 4000 x 4000 without coded data loads", jpc, CodeStream(emptyPicture), 0, false, nullptr},
        {"JP2: palette of 255 entries and 255 columns", IMAGE_TYPE_JP2, PaletteJp2(palettePicture, 255, 255), 0,
         false, tooMany},
        {"JP2: palette of 255 entries and 8 columns", IMAGE_TYPE_JP2, PaletteJp2(largePalettePicture, 255, 8), 0,
         false, memory},
        {"JPEG 2000: 4 x 4 code blocks, by detection", IMAGE_TYPE_UNKNOWN, CodeStream(tinyBlocks), 0, false,
         nullptr},
        {"PPM: 8000 x 8000, no samples", IMAGE_TYPE_PNM, Text("P6 8000 8000 255\n"), 0, false, memory},
        {"PGM: 16000 x 16000, no samples", IMAGE_TYPE_PNM, Text("P5 16000 16000 255\n"), 0, false, memory},
        {"PGM: 8000 x 8000 of 16 bits, one sample", IMAGE_TYPE_PNM, Text("P5 8000 8000 65535\n\x01\x02"), 0, false,
         cannotLoad},
        {"PBM plain: 8000 x 8000, three pixels", IMAGE_TYPE_PNM, Text("P1 8000 8000 0 1 0"), 0, false, cannotLoad},
        {"PPM plain: 2^31 - 1 square", IMAGE_TYPE_PNM, Text("P3 2147483647 2147483647 255 1 2 3"), 0, false, memory},
        {"PGX: 8000 x 8000 of 16 bits, header only", IMAGE_TYPE_PGX, Text("PG ML + 16 8000 8000\n"), 0, false,
         cannotLoad},
        {"Sun: 8192 x 8192 run-length, one run", IMAGE_TYPE_RAS, Join(SunHeader(8192, 8192, 8, 2), {0x80, 0xFF, 7}),
         0, false, cannotLoad},
        {"Sun: 2^31 - 1 square of 32 bits", IMAGE_TYPE_RAS, SunHeader(0x7FFFFFFF, 0x7FFFFFFF, 32, 1), 0, false,
         memory},
    };
}
