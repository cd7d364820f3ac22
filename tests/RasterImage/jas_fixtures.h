// Fixtures of the JPEG-2000 family: JP2 files and code streams written through OpenJPEG's
// compression interface, and PNM, PGX and Sun raster files laid out by hand.
#pragma once

#include <openjpeg.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "TempDir.h"

namespace jas {

using Bytes = std::vector<unsigned char>;

// dx and dy are the component's subsampling factors, prec is its bits per sample, and alpha is
// copied into the encoded component's alpha flag.
struct OpjComponent {
    OPJ_UINT32 dx = 1;
    OPJ_UINT32 dy = 1;
    OPJ_UINT32 prec = 8;
    bool sgnd = false;
    bool alpha = false;
};

// The defaults describe a lossless 9x7 JP2 file with three unsubsampled 8-bit sRGB components and
// one resolution level.
struct OpjSpec {
    OPJ_CODEC_FORMAT codec = OPJ_CODEC_JP2;
    OPJ_UINT32 width = 9;
    OPJ_UINT32 height = 7;
    std::vector<OpjComponent> components = {{}, {}, {}};
    OPJ_COLOR_SPACE space = OPJ_CLRSPC_SRGB;
    bool lossy = false;
    int resolutions = 1;
    int tileWidth = 0;     // 0: one tile
    int tileHeight = 0;
    int blockSize = 64;    // code blocks of blockSize x blockSize
    int precinctSize = 0;  // 0: the default, one precinct per resolution
    int layers = 1;
};

// Sample c of the component grid at (x, y): a pattern that covers the component's whole range.
inline int32_t Sample(const OpjComponent& comp, int c, OPJ_UINT32 x, OPJ_UINT32 y) {
    const int64_t range = int64_t(1) << comp.prec;
    // The factor range/64+1 spreads the pattern across the range; at prec 8 it is 5, so (x 1, y 0,
    // c 0) gives 37*5 % 256 = 185, and a signed component turns that into 185-128 = 57.
    const int64_t v = (int64_t(x) * 37 + int64_t(y) * 101 + c * 53 + int64_t(x) * y * 7) * (range / 64 + 1) % range;
    return int32_t(comp.sgnd ? v - range / 2 : v);
}

// Rounds up, so a width of 9 with dx 2 gives 5 columns.
inline OPJ_UINT32 ComponentWidth(const OpjSpec& s, const OpjComponent& c) { return (s.width + c.dx - 1) / c.dx; }
inline OPJ_UINT32 ComponentHeight(const OpjSpec& s, const OpjComponent& c) { return (s.height + c.dy - 1) / c.dy; }

// Discards OpenJPEG's error, warning and info messages so that encoding stays quiet.
inline void Silent(const char*, void*) {}

// The file's bytes, written by OpenJPEG into a temporary file.
inline Bytes EncodeOpj(const OpjSpec& s) {
    std::vector<opj_image_cmptparm_t> parms(s.components.size());
    for (size_t i = 0; i < parms.size(); ++i) {
        const OpjComponent& c = s.components[i];
        // Zero-initialising each entry leaves the fields not set below, including the component
        // origin, at zero.
        parms[i] = opj_image_cmptparm_t{};
        parms[i].dx = c.dx;
        parms[i].dy = c.dy;
        parms[i].w = ComponentWidth(s, c);
        parms[i].h = ComponentHeight(s, c);
        parms[i].prec = c.prec;
        parms[i].sgnd = c.sgnd;
    }
    opj_image_t* image = opj_image_create(OPJ_UINT32(parms.size()), parms.data(), s.space);
    if (!image) throw std::runtime_error("opj_image_create failed");
    // The image area spans the whole reference grid from the origin to the full width and height.
    image->x1 = s.width;
    image->y1 = s.height;
    for (size_t i = 0; i < parms.size(); ++i) {
        image->comps[i].alpha = s.components[i].alpha ? 1 : 0;
        // Samples are stored row by row, with the component's own (subsampled) width as the
        // stride.
        for (OPJ_UINT32 y = 0; y < parms[i].h; ++y)
            for (OPJ_UINT32 x = 0; x < parms[i].w; ++x)
                image->comps[i].data[y * parms[i].w + x] = Sample(s.components[i], int(i), x, y);
    }

    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.numresolution = s.resolutions;
    parameters.tcp_numlayers = s.layers;
    parameters.cp_disto_alloc = 1;
    // Lossy layers get rates that fall layer by layer (three layers give 12, 8, 4); lossless files
    // use 0 for every layer.
    for (int i = 0; i < s.layers; ++i) parameters.tcp_rates[i] = s.lossy ? float(4 * (s.layers - i)) : 0;
    if (s.tileWidth) {
        parameters.tile_size_on = OPJ_TRUE;
        parameters.cp_tdx = s.tileWidth;
        parameters.cp_tdy = s.tileHeight;
    }
    parameters.cblockw_init = parameters.cblockh_init = s.blockSize;
    if (s.precinctSize) {
        // Bit 0x01 of the coding style tells the encoder to use the precinct sizes given per
        // resolution instead of its defaults.
        parameters.csty |= 0x01;
        parameters.res_spec = s.resolutions;
        for (int r = 0; r < s.resolutions; ++r) parameters.prcw_init[r] = parameters.prch_init[r] = s.precinctSize;
    }
    parameters.irreversible = s.lossy ? 1 : 0;
    // The multi-component transform is enabled only when there are at least three components, the
    // first three are unsubsampled, and the space is not sYCC.
    bool sameGrid = s.components.size() >= 3;
    for (size_t i = 0; i < 3 && i < s.components.size(); ++i)
        sameGrid = sameGrid && s.components[i].dx == 1 && s.components[i].dy == 1;
    parameters.tcp_mct = sameGrid && s.space != OPJ_CLRSPC_SYCC ? 1 : 0;

    TempDir dir;
    const std::string path = dir.File("fixture");
    opj_codec_t* codec = opj_create_compress(s.codec);
    opj_set_error_handler(codec, Silent, nullptr);
    opj_set_warning_handler(codec, Silent, nullptr);
    opj_set_info_handler(codec, Silent, nullptr);
    opj_stream_t* stream = nullptr;
    // The chain stops at the first step that fails, and the stream is created only after setup
    // succeeds; everything allocated is released before the result is checked.
    bool ok = opj_setup_encoder(codec, &parameters, image) &&
              (stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_FALSE)) != nullptr &&
              opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
              opj_end_compress(codec, stream);
    if (stream) opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    if (!ok) throw std::runtime_error("OpenJPEG could not write the fixture");
    // The file is read back while dir is still in scope.
    const std::string bytes = ReadBytes(path);
    return Bytes(bytes.begin(), bytes.end());
}

// Offset of the first occurrence of the marker or box type, or npos.
inline size_t Find(const Bytes& bytes, const std::string& what) {
    // Bytes are compared as unsigned values, so characters above 0x7F in `what` match the same
    // byte values in the file.
    for (size_t i = 0; i + what.size() <= bytes.size(); ++i)
        if (std::equal(what.begin(), what.end(), bytes.begin() + long(i),
                       [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; }))
            return i;
    return std::string::npos;
}

inline void PutBigEndian32(Bytes& b, size_t at, uint32_t v) {
    // Writes v most significant byte first into b[at] through b[at+3]; the caller must make sure
    // those four bytes exist.
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// A JP2 file whose colour box names another enumerated space (12 CMYK, 24 e-YCC ...).
inline Bytes WithEnumeratedSpace(Bytes jp2, uint32_t enumcs) {
    const size_t colr = Find(jp2, "colr");
    // After the type come the method byte at +4 (1 means enumerated), precedence at +5 and
    // approximation at +6, so the enumerated space starts at +7.
    if (colr == std::string::npos || jp2[colr + 4] != 1) throw std::runtime_error("no enumerated colr box");
    PutBigEndian32(jp2, colr + 7, enumcs);  // after method, precedence and approximation
    return jp2;
}

// A JP2 file whose colour box holds an ICC profile instead of an enumerated space (OpenJPEG
// 2.5 cannot write one itself).
inline Bytes WithIccProfile(const Bytes& jp2, const Bytes& icc) {
    const size_t colr = Find(jp2, "colr");
    const size_t jp2h = Find(jp2, "jp2h");
    if (colr == std::string::npos || jp2h == std::string::npos) throw std::runtime_error("no colr box");
    // A box's 4-byte big-endian length comes right before its type, and it counts the whole box.
    const size_t start = colr - 4;
    const size_t oldLength = size_t(jp2[start]) << 24 | size_t(jp2[start + 1]) << 16 | size_t(jp2[start + 2]) << 8 |
                             jp2[start + 3];
    // The new box is made of length, type, method, precedence and approximation (11 bytes)
    // followed by the profile, so a 100-byte profile gives a length of 111.
    Bytes box(11, 0);
    PutBigEndian32(box, 0, uint32_t(11 + icc.size()));
    std::copy_n("colr", 4, box.begin() + 4);
    box[8] = 2;  // method: restricted ICC profile
    box.insert(box.end(), icc.begin(), icc.end());
    // Splices the file as everything before the old colour box, then the new box, then everything
    // after the old box.
    Bytes out(jp2.begin(), jp2.begin() + long(start));
    out.insert(out.end(), box.begin(), box.end());
    out.insert(out.end(), jp2.begin() + long(start + oldLength), jp2.end());
    // jp2h lies before colr, so its offset does not change; its length grows by the size
    // difference, for example by 96 when a 15-byte box becomes a 111-byte one.
    const size_t header = jp2h - 4;
    const uint32_t headerLength = uint32_t(out[header]) << 24 | uint32_t(out[header + 1]) << 16 |
                                  uint32_t(out[header + 2]) << 8 | out[header + 3];
    PutBigEndian32(out, header, uint32_t(headerLength + box.size() - oldLength));
    return out;
}

// ---- Hand-made files ----

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Concatenation, so that hand-made files can be built as Text(...) + Be32(...).
inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each value becomes four bytes, most significant first, which is the byte order of Sun raster
// headers.
inline Bytes Be32(std::initializer_list<uint32_t> values) {
    Bytes b;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (24 - 8 * i)));
    return b;
}

enum : uint32_t { kSunMagic = 0x59A66A95 };

// The eight header fields of a Sun raster file.
inline Bytes SunHeader(uint32_t width, uint32_t height, uint32_t depth, uint32_t type, uint32_t mapType = 0,
                       uint32_t mapLength = 0, uint32_t length = 0) {
    // The file order is magic, width, height, depth, length, type, map type, map length (32
    // bytes), so the length parameter, though passed last, lands in the fifth field.
    return Be32({kSunMagic, width, height, depth, length, type, mapType, mapLength});
}

}  // namespace jas
