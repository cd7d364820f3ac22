// Small hostile files for the Jpeg rows of the hostile-file table.
#pragma once

#include <string>
#include <vector>

#include "HostileRun.h"
#include "hostile/HostileBytes.h"

namespace hostile {

// The text of a file stopped at its 101st scan, or at the 17th pass over its picture.
constexpr const char* kTooManyScans = "JPEG file has too many scans";

// A JPEG marker segment: 0xFF, the code, the length (which counts itself), the payload.
inline void JpegSegment(ByteWriter& w, unsigned marker, const std::vector<unsigned char>& payload) {
    w.u8(0xFF).u8(marker).be16(uint32_t(payload.size() + 2)).append(payload);
}

// SOI, a quantisation table of steps of 1, the frame header of width x height with the given
// components (id, sampling, table 0 each), and the DC table that a progressive Huffman file needs
// (a baseline file may leave its tables out: libjpeg-turbo brings the standard ones).
inline ByteWriter JpegHead(unsigned sof, unsigned width, unsigned height,
                           const std::vector<unsigned char>& components) {
    ByteWriter w;
    w.raw({0xFF, 0xD8});
    std::vector<unsigned char> dqt(65, 1);
    dqt[0] = 0x00;  // table 0, 8-bit steps
    JpegSegment(w, 0xDB, dqt);
    std::vector<unsigned char> frame = {8,                                                    // precision
                                        (unsigned char)(height >> 8), (unsigned char)height,  // height
                                        (unsigned char)(width >> 8), (unsigned char)width,    // width
                                        (unsigned char)(components.size() / 3)};
    frame.insert(frame.end(), components.begin(), components.end());
    JpegSegment(w, sof, frame);
    if (sof == 0xC2)  // DC table 0: one code, of length 1, for category 0
        JpegSegment(w, 0xC4, {0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00});
    return w;
}

// width x height, then `scans` progressive DC scans that hold no data at all, each a pass over
// every block of its component. sof 0xC2: Huffman; 0xCA: arithmetic. One grey component, or
// (withChroma) luma sampled 4 x 4 and two chroma components, the scans on the first of those, an
// 18th of the picture's blocks.
inline std::vector<unsigned char> JpegOfEmptyScans(unsigned sof, unsigned width, unsigned height, int scans,
                                                   bool withChroma = false) {
    ByteWriter w = withChroma ? JpegHead(sof, width, height, {1, 0x44, 0, 2, 0x11, 0, 3, 0x11, 0})
                              : JpegHead(sof, width, height, {1, 0x11, 0});
    const unsigned char component = withChroma ? 2 : 1;
    for (int i = 0; i < scans; ++i)
        JpegSegment(w, 0xDA, {1, component, 0x00, 0, 0, 0x00});  // SOS: one component, tables 0; Ss Se Ah Al 0
    w.raw({0xFF, 0xD9});  // EOI
    return w.bytes;
}

// width x height YCbCr 4:2:0 with one scan of all three components that holds no data: libjpeg
// fills the whole picture. sof 0xC0: baseline; 0xC2: progressive (a DC scan).
inline std::vector<unsigned char> JpegWithoutData(unsigned sof, unsigned width, unsigned height) {
    ByteWriter w = JpegHead(sof, width, height, {1, 0x22, 0, 2, 0x11, 0, 3, 0x11, 0});
    // SOS: three components with tables 0; Ss, Se; Ah Al 0.
    JpegSegment(w, 0xDA, {3, 1, 0x00, 2, 0x00, 3, 0x00, 0, (unsigned char)(sof == 0xC0 ? 63 : 0), 0x00});
    w.raw({0xFF, 0xD9});  // EOI
    return w.bytes;
}

}  // namespace hostile

inline std::vector<HostileCase> HostileJpegCases()
{
    using hostile::JpegOfEmptyScans;
    using hostile::kTooManyScans;
    // 8192 x 16000 grey: the largest picture whose coefficients a multi-scan file may keep.
    return {
        {"jpeg_1000_empty_progressive_scans", IMAGE_TYPE_JPEG, JpegOfEmptyScans(0xC2, 8192, 16000, 1000), 0, false,
         kTooManyScans},
        {"jpeg_100000_empty_progressive_scans", IMAGE_TYPE_JPEG, JpegOfEmptyScans(0xC2, 8192, 16000, 100000), 0,
         false, kTooManyScans},
        {"jpeg_1000_empty_arithmetic_scans", IMAGE_TYPE_JPEG, JpegOfEmptyScans(0xCA, 8192, 16000, 1000), 0, false,
         kTooManyScans},
        {"jpeg_1000_empty_scans_by_detection", IMAGE_TYPE_UNKNOWN, JpegOfEmptyScans(0xC2, 8192, 16000, 1000), 0,
         false, nullptr},
        // 16 passes over the picture are allowed, the 17th is not.
        {"jpeg_16_empty_arithmetic_scans", IMAGE_TYPE_JPEG, JpegOfEmptyScans(0xCA, 8192, 16000, 16), 0, false,
         nullptr},
        {"jpeg_17_empty_arithmetic_scans", IMAGE_TYPE_JPEG, JpegOfEmptyScans(0xCA, 8192, 16000, 17), 0, false,
         kTooManyScans},
        // 101 scans of a chroma component cover the picture less than six times: the count stops them.
        {"jpeg_101_empty_chroma_scans", IMAGE_TYPE_JPEG, JpegOfEmptyScans(0xC2, 8192, 8192, 101, true), 0, false,
         kTooManyScans},
        {"jpeg_100_empty_chroma_scans", IMAGE_TYPE_JPEG, JpegOfEmptyScans(0xC2, 8192, 8192, 100, true), 0, false,
         nullptr},
        // 9437 x 9437 in colour: the largest bitmap, and the most coefficients, allowed.
        {"jpeg_baseline_largest_picture_without_data", IMAGE_TYPE_JPEG, hostile::JpegWithoutData(0xC0, 9437, 9437)},
        {"jpeg_progressive_largest_picture_without_data", IMAGE_TYPE_JPEG,
         hostile::JpegWithoutData(0xC2, 9437, 9437)},
    };
}
