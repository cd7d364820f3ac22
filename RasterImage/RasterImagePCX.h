// PCX decoder: run-length encoded planes of 1 to 8 bits, palettes from the header or the file's end.
#pragma once

#include "RasterImage.h"

struct PcxHeader;

class RasterImagePCX : public RasterImage {
public:
    RasterImagePCX() : RasterImage(IMAGE_TYPE_PCX) {}
    ~RasterImagePCX() override {}

    // Decodes from the file's current position; false leaves the reason in GetLastErrorText().
    bool Decode(RasterFile* file);
    void HeaderFromLittleEndian(PcxHeader* header) const;

    struct PcxLayout;  // the header's fields as decoding uses them

private:
    void ReadPcx(RasterFile* file);
    void SetColorTable(const rgb_color* table);
    void ConvertRows(const BYTE* planes, const PcxLayout& layout);
};

// One-plane rows of 1, 2, 4 or 8 bits to one byte per pixel; false for more than one plane.
bool PCX_UnpackPixels(BYTE* pixels, const BYTE* planeRow, long bytesPerLine, short planes, short bitsPerPixel);
// One-bit planes merged into palette indices, plane 0 giving bit 0; false for more than 4
// planes or more than 1 bit per pixel. Writes 8 x bytesPerLine pixels.
bool PCX_PlanesToPixels(BYTE* pixels, const BYTE* planeRow, long bytesPerLine, short planes, short bitsPerPixel);
