// TGA, WBMP and ICO have no signature to speak of: a file of every other format must be refused
// by their own header checks, so that detection passes it on.
#include <gtest/gtest.h>

#include <string>

#include "RasterImageICO.h"
#include "RasterImagePCX.h"
#include "RasterImageSKA.h"
#include "RasterImageTGA.h"
#include "RasterImageWBMP.h"
#include "byte_fixtures.h"
#include "png_fixtures.h"

using fixtures::Bytes;
using fixtures::DecodeBytes;

namespace {

// The 14-byte file header and 40-byte info header give a pixel offset of 54. One 24-bit pixel is
// padded to 4 bytes, so the recorded file size is 54 + 4 = 58.
Bytes Bmp() {
    Bytes b;
    b.raw({'B', 'M'}).le32(58).le32(0).le32(54);                 // file header
    b.le32(40).le32(1).le32(1).le16(1).le16(24).le32(0).le32(4)  // info header
        .le32(2835).le32(2835).le32(0).le32(0);
    return b.raw({0, 0, 255, 0});  // one red pixel, row padded
}

// A 1×1 image. Flag 0x80 turns on a global colour table, and its size bits of 0 mean 2 entries.
// The LZW minimum code size is 2.
Bytes Gif() {
    Bytes b;
    b.raw({'G', 'I', 'F', '8', '9', 'a'}).le16(1).le16(1).raw({0x80, 0, 0});  // screen, 2-colour table
    b.raw({0, 0, 0, 255, 255, 255});
    b.u8(0x2C).le16(0).le16(0).le16(1).le16(1).u8(0);  // image descriptor
    return b.raw({2, 2, 0x44, 0x01, 0, 0x3B});          // LZW data, trailer
}

// SOI, an APP0 segment of length 16 carrying "JFIF", then EOI. There is no scan data, so only the
// signature and header are exercised.
Bytes Jpeg() {
    Bytes b;
    b.raw({0xFF, 0xD8, 0xFF, 0xE0}).raw({0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0}).le16(1).le16(1).raw({0, 0});
    return b.raw({0xFF, 0xD9});
}

// Little-endian header with the first IFD at offset 8. The IFD holds one entry: tag 256, type
// SHORT (3), count 1, value 1. A next-IFD offset of 0 ends the chain.
Bytes TiffLittle() {
    Bytes b;
    b.raw({'I', 'I', 42, 0}).le32(8).le16(1);
    b.le16(256).le16(3).le32(1).le32(1);  // ImageWidth 1
    return b.le32(0);
}

// The same single-entry IFD in big-endian byte order.
Bytes TiffBig() { return Bytes{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 1, 0, 0, 3, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0}; }

// Window 0..1 by 0..0 gives a 2×1 image with one plane and 2 bytes per line. The data bytes 1 and
// 2 are below 0xC0, so they are literals rather than run counts. Marker 12 then introduces a
// 256-entry grey palette.
Bytes Pcx() {
    Bytes b;
    b.raw({10, 5, 1, 8}).le16(0).le16(0).le16(1).le16(0).le16(72).le16(72).fill(48, 0);  // black header colours
    b.u8(0).u8(1).le16(2).le16(1).fill(58, 0);
    b.raw({1, 2}).u8(12);
    for (int i = 0; i < 256; ++i) b.raw({i, i, i});
    return b;
}

// Header bytes are followed by a 256-entry grey palette and six data bytes.
Bytes Ska() {
    Bytes b;
    b.le16(3).le16(2).u8(3).raw({0, 0, 0, 1});
    for (int i = 0; i < 256; ++i) b.raw({i, i, i});
    return b.raw({1, 2, 3, 4, 5, 6});
}

// Placeable key, a bounding box of 0,0 to 100,100 at 1440 units per inch, then a standard header:
// type 1, 9-word header, version 0x300.
Bytes Wmf() {
    Bytes b;
    b.le32(0x9AC6CDD7).le16(0).le16(0).le16(0).le16(100).le16(100).le16(1440).le32(0);  // placeable header
    b.le16(0);  // checksum: none of these decoders looks at it
    return b.le16(1).le16(9).le16(0x300).le32(12).le16(0).le32(3).le16(0).le32(3).le16(0);
}

// A header record (type 1, size 108) carrying the " EMF" signature, zero-padded to 108 bytes. An
// EOF record of type 14 and size 20 follows.
Bytes Emf() {
    Bytes b;
    b.le32(1).le32(108).fill(32, 0).le32(0x464D4520).le32(0x10000).le32(108).le32(2).le16(0).le16(0);
    return b.fill(108 - b.size(), 0).le32(14).le32(20).le32(0).le32(0).le32(20);
}

// A JP2 signature box followed by an ftyp box whose brand and compatibility entry are both "jp2 ".
Bytes Jp2() {
    return Bytes{0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A, 0, 0, 0, 20, 'f', 't', 'y', 'p',
                 'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '};
}

// The codestream's SOC marker 0xFF4F followed by the start of a SIZ segment (0xFF51).
Bytes Jpc() { return Bytes{0xFF, 0x4F, 0xFF, 0x51, 0, 41, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1}; }

// Sample bytes follow i·37 mod 256 (0, 37, 74, …), so the pixel data is not constant.
Bytes Text(const std::string& header, size_t pixelBytes) {
    Bytes b;
    for (char c : header) b.u8(c);
    for (size_t i = 0; i < pixelBytes; ++i) b.u8(int(i * 37 % 256));
    return b;
}

// A 2×2 image at 8 bits per pixel, colour-map type 0 and map length 0.
Bytes Ras() {
    Bytes b;
    // Magic, width, height, depth, length, type, colour-map type and length, big-endian.
    for (uint32_t v : {0x59A66A95u, 2u, 2u, 8u, 4u, 1u, 0u, 0u})
        b.raw({int(v >> 24), int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255)});
    // Eight bytes of pixel data follow the header.
    return b.raw({1, 2, 0, 0, 3, 4, 0, 0});
}

// Type 2 with no colour map: a 1×1 image at 24 bits with a single three-byte pixel.
Bytes Tga() {
    Bytes b;
    b.u8(0).u8(0).u8(2).le16(0).le16(0).u8(0).le16(0).le16(0).le16(1).le16(1).u8(24).u8(0);
    return b.raw({1, 2, 3});
}

// Colour-map type 1 and image type 1. The map has 256 entries of 24 bits (768 bytes, all set to
// 9), followed by two 8-bit indices for the 2×1 image.
Bytes MappedTga() {
    Bytes b;
    b.u8(0).u8(1).u8(1).le16(0).le16(256).u8(24).le16(0).le16(0).le16(2).le16(1).u8(8).u8(0);
    return b.fill(768, 9).raw({0, 1});
}

// WBMP type 0, fixed header 0, width 10, height 5. Each 10-pixel row fills 2 bytes, so 5 rows need
// 10 bytes.
Bytes Wbmp() { return Bytes{0, 0, 0x0A, 0x05}.fill(10, 0xAA); }

Bytes Icon() {
    Bytes b;
    // The directory has type 1 and one entry: a 1×1 image at 24 bits, 48 bytes long, at offset 22
    // (6 + 16).
    b.le16(0).le16(1).le16(1).raw({1, 1, 0, 0}).le16(1).le16(24).le32(48).le32(22);
    // The DIB height of 2 is twice the icon's height, covering the colour rows plus the mask rows.
    // The payload is 40 + 4 + 4 = 48 bytes, matching the directory.
    b.le32(40).le32(1).le32(2).le16(1).le16(24).fill(24, 0);
    return b.raw({1, 2, 3, 0}).raw({0, 0, 0, 0});
}

Bytes Cursor() {
    Bytes b = Icon();
    // Byte 2 is the directory type. Changing it from 1 to 2 makes the file a cursor while leaving
    // the rest unchanged.
    b[2] = 2;
    return b;
}

struct FormatFile {
    const char* format;
    Bytes file;
};

// One file per format, with variants where a decoder might treat them differently: PNG bit depth,
// TIFF byte order, PNM layout and TGA colour mapping.
std::vector<FormatFile> Files() {
    return {
        {"BMP", Bmp()},
        {"GIF", Gif()},
        {"JPEG", Jpeg()},
        {"PNG", fixtures::EncodePng(fixtures::PatternPng(PNG_COLOR_TYPE_RGB, 8, 3, 2))},
        {"PNG, 1-bit symbol", fixtures::EncodePng(fixtures::PatternPng(PNG_COLOR_TYPE_PALETTE, 1, 25, 25))},
        {"TIFF, little-endian", TiffLittle()},
        {"TIFF, big-endian", TiffBig()},
        {"PCX", Pcx()},
        {"SKA", Ska()},
        {"WMF, placeable", Wmf()},
        {"EMF", Emf()},
        {"JP2", Jp2()},
        {"JPC", Jpc()},
        {"PNM, binary, newlines", Text("P6\n3 2\n255\n", 18)},
        {"PNM, grey, spaces", Text("P5 3 2 255\n", 6)},
        {"PGX", Text("PG ML + 8 3 2\n", 6)},
        {"Sun raster", Ras()},
        {"TGA", Tga()},
        {"TGA, colour-mapped", MappedTga()},
        {"WBMP", Wbmp()},
        {"ICO", Icon()},
        {"CUR", Cursor()},
    };
}

template <class Decoder>
bool Claims(const Bytes& file) {
    // A fresh decoder is made for every file, so no state from one decode carries into the next.
    Decoder decoder;
    return DecodeBytes(decoder, file);
}

TEST(LenientFormats, EachClaimsOnlyItsOwnFiles) {
    for (const FormatFile& f : Files()) {
        SCOPED_TRACE(f.format);
        const std::string format = f.format;
        // `rfind` with position 0 tests for a prefix, so both TGA rows must be claimed.
        EXPECT_EQ(Claims<RasterImageTGA>(f.file), format.rfind("TGA", 0) == 0);
        EXPECT_EQ(Claims<RasterImageWBMP>(f.file), format == "WBMP");
        EXPECT_EQ(Claims<RasterImageICO>(f.file), format == "ICO" || format == "CUR");
    }
}

// The same with a dimension-only request, which stops right after the header checks.
TEST(LenientFormats, DimensionOnlyRequestsAreRefusedAlike) {
    for (const FormatFile& f : Files()) {
        SCOPED_TRACE(f.format);
        const std::string format = f.format;
        RasterImageTGA tga;
        // Each decoder is constructed anew per file, so this setting applies to that single decode
        // only.
        tga.SetCancelCode(-1);
        EXPECT_EQ(DecodeBytes(tga, f.file), format.rfind("TGA", 0) == 0);
        RasterImageWBMP wbmp;
        wbmp.SetCancelCode(-1);
        EXPECT_EQ(DecodeBytes(wbmp, f.file), format == "WBMP");
        RasterImageICO ico;
        ico.SetCancelCode(-1);
        EXPECT_EQ(DecodeBytes(ico, f.file), format == "ICO" || format == "CUR");
    }
}

// The formats with a signature refuse the lenient ones' files too.
TEST(LenientFormats, PcxAndSkaRefuseTheOthers) {
    for (const FormatFile& f : Files()) {
        SCOPED_TRACE(f.format);
        const std::string format = f.format;
        // The expectations require each of these decoders to refuse every row except its own
        // format.
        EXPECT_EQ(Claims<RasterImagePCX>(f.file), format == "PCX");
        EXPECT_EQ(Claims<RasterImageSKA>(f.file), format == "SKA");
    }
}

}  // namespace
