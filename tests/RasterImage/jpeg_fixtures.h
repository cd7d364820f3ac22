// JPEG fixtures for the tests: files written through libjpeg's compression interface, a bare
// libjpeg decode as the oracle, and Exif blocks laid out field by field in either byte order.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>

#include "RasterImage.h"

namespace jpegfix {

struct JpegSpec {
    int width = 24;
    int height = 16;
    J_COLOR_SPACE input = JCS_RGB;    // what the rows hold: JCS_GRAYSCALE, JCS_RGB or JCS_CMYK
    J_COLOR_SPACE stored = JCS_YCbCr; // the file's colour space
    int components = 0;               // for JCS_UNKNOWN: the file's component count
    bool progressive = false;
    bool arithmetic = false;
    int lumaH = 2;  // sampling factors of the first component (colour files)
    int lumaV = 2;
    int quality = 92;
    bool jfif = true;  // the JFIF segment where libjpeg writes one (grey and YCbCr)
    int densityUnit = 0;
    int xDensity = 1;
    int yDensity = 1;
    // Segments written right after the headers: marker code and bytes after the length field.
    std::vector<std::pair<int, std::string>> markers;
    // The sample of component c at (x, y); the default is smooth with a few edges.
    std::function<JSAMPLE(int x, int y, int c)> sample;
};

inline int Components(J_COLOR_SPACE space) {
    switch (space) {
    case JCS_GRAYSCALE: return 1;
    case JCS_CMYK:
    case JCS_YCCK: return 4;
    default: return 3;
    }
}

inline JSAMPLE DefaultSample(const JpegSpec& s, int x, int y, int c) {
    const int ramp = (x * 255) / (s.width > 1 ? s.width - 1 : 1);
    const int edge = ((x / 8 + y / 8) % 2) * 40;
    return JSAMPLE((ramp + y * 5 + c * 70 + edge) & 0xFF);
}

inline JSAMPLE Sample(const JpegSpec& s, int x, int y, int c) {
    return s.sample ? s.sample(x, y, c) : DefaultSample(s, x, y, c);
}

inline std::string EncodeJpeg(const JpegSpec& s) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = JDIMENSION(s.width);
    cinfo.image_height = JDIMENSION(s.height);
    const int n = s.input == JCS_UNKNOWN ? s.components : Components(s.input);
    cinfo.input_components = n;
    cinfo.in_color_space = s.input;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, s.stored);
    jpeg_set_quality(&cinfo, s.quality, TRUE);
    if (cinfo.num_components > 1) {
        cinfo.comp_info[0].h_samp_factor = s.lumaH;
        cinfo.comp_info[0].v_samp_factor = s.lumaV;
        for (int c = 1; c < cinfo.num_components; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    }
    cinfo.write_JFIF_header = cinfo.write_JFIF_header && s.jfif;
    cinfo.density_unit = UINT8(s.densityUnit);
    cinfo.X_density = UINT16(s.xDensity);
    cinfo.Y_density = UINT16(s.yDensity);
    cinfo.arith_code = s.arithmetic;
    if (s.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    for (const auto& m : s.markers)
        jpeg_write_marker(&cinfo, m.first, reinterpret_cast<const JOCTET*>(m.second.data()), unsigned(m.second.size()));
    std::vector<JSAMPLE> row(size_t(s.width) * n);
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x)
            for (int c = 0; c < n; ++c) row[size_t(x) * n + c] = Sample(s, x, y, c);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::string bytes(reinterpret_cast<const char*>(out), outSize);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return bytes;
}

// What libjpeg alone makes of a file with the given settings: rows top first, as it delivers them.
struct BareDecode {
    int width = 0;
    int height = 0;
    int components = 0;      // per pixel in `pixels`
    int fileComponents = 0;  // num_components
    std::vector<JSAMPLE> pixels;
    std::vector<std::vector<JSAMPLE>> colormap;  // rows of the colour map when quantised
    int colors = 0;
};

inline BareDecode DecodeBare(const std::string& bytes, const std::function<void(jpeg_decompress_struct&)>& setup = {}) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), (unsigned long)bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    if (setup) setup(cinfo);
    jpeg_start_decompress(&cinfo);
    BareDecode d;
    d.width = int(cinfo.output_width);
    d.height = int(cinfo.output_height);
    d.components = cinfo.output_components;
    d.fileComponents = cinfo.num_components;
    d.pixels.resize(size_t(d.width) * d.height * d.components);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = d.pixels.data() + size_t(cinfo.output_scanline) * d.width * d.components;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    if (cinfo.quantize_colors) {
        d.colors = cinfo.actual_number_of_colors;
        for (int r = 0; r < cinfo.out_color_components; ++r)
            d.colormap.emplace_back(cinfo.colormap[r], cinfo.colormap[r] + d.colors);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return d;
}

// A TIFF structure as an Exif block holds it; offsets count from the first byte of `bytes`.
class TiffWriter {
public:
    struct Tag {
        uint16_t tag;
        uint16_t format;
        uint32_t count;
        std::string value;  // in the block's byte order; more than 4 bytes go after the directory
        bool raw = false;   // the value field holds `field` as it stands
        uint32_t field = 0;
    };

    explicit TiffWriter(bool bigEndian) : big(bigEndian) {}

    std::string U16(uint32_t v) const {
        const char b[2] = {char(v), char(v >> 8)};
        return big ? std::string{b[1], b[0]} : std::string(b, 2);
    }
    std::string U32(uint32_t v) const {
        const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        return big ? std::string{b[3], b[2], b[1], b[0]} : std::string(b, 4);
    }

    // Byte order mark, 42, and the offset of the first directory.
    void Header(uint32_t firstDirectory) { bytes = (big ? "MM" : "II") + U16(42) + U32(firstDirectory); }

    Tag Short(uint16_t tag, uint32_t v) const { return {tag, 3, 1, U16(v)}; }
    Tag Long(uint16_t tag, uint32_t v) const { return {tag, 4, 1, U32(v)}; }
    Tag Rational(uint16_t tag, uint32_t num, uint32_t den) const { return {tag, 5, 1, U32(num) + U32(den)}; }
    Tag SRational(uint16_t tag, int32_t num, int32_t den) const { return {tag, 10, 1, U32(uint32_t(num)) + U32(uint32_t(den))}; }
    Tag Ascii(uint16_t tag, const std::string& text) const { return {tag, 2, uint32_t(text.size() + 1), text + '\0'}; }
    Tag Undefined(uint16_t tag, const std::string& data) const { return {tag, 7, uint32_t(data.size()), data}; }
    // An entry whose value field holds `field` as it stands (an offset or inline bytes).
    Tag Raw(uint16_t tag, uint16_t format, uint32_t count, uint32_t field) const { return {tag, format, count, "", true, field}; }

    // Appends a directory, its link and then the values longer than 4 bytes; returns its offset.
    uint32_t Directory(const std::vector<Tag>& tags, uint32_t link = 0) {
        const uint32_t start = uint32_t(bytes.size());
        uint32_t data = start + 2 + 12 * uint32_t(tags.size()) + 4;
        std::string area;
        bytes += U16(uint32_t(tags.size()));
        for (const Tag& t : tags) {
            bytes += U16(t.tag) + U16(t.format) + U32(t.count);
            if (t.raw) {
                bytes += U32(t.field);
            } else if (t.value.size() <= 4) {
                bytes += t.value + std::string(4 - t.value.size(), '\0');
            } else {
                bytes += U32(data + uint32_t(area.size()));
                area += t.value;
            }
        }
        bytes += U32(link);
        bytes += area;
        return start;
    }

    // Rewrites the 4-byte field at pos (a link or an entry's value).
    void Patch(uint32_t pos, uint32_t v) { bytes.replace(pos, 4, U32(v)); }
    // The value field of entry i of the directory at dir.
    static uint32_t ValueField(uint32_t dir, uint32_t i) { return dir + 2 + 12 * i + 8; }
    // The link field of a directory of n entries at dir.
    static uint32_t LinkField(uint32_t dir, uint32_t n) { return dir + 2 + 12 * n; }

    bool big;
    std::string bytes;
};

// The APP1 payload: "Exif", two zero bytes, the TIFF data.
inline std::string ExifPayload(const std::string& tiff) { return std::string("Exif\0\0", 6) + tiff; }

// A TIFF block with IFD0 holding the tags, in the given order.
inline std::string ExifWith(bool big, const std::vector<TiffWriter::Tag>& tags) {
    TiffWriter w(big);
    w.Header(8);
    w.Directory(tags);
    return ExifPayload(w.bytes);
}

class TestImage : public RasterImage {
public:
    explicit TestImage(DWORD type = 0) : RasterImage(type) {}
    ImageInfo& info() { return Info; }
    BITMAPINFOHEADER& header() { return Header; }
};

}  // namespace jpegfix
