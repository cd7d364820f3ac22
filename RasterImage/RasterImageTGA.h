// TGA decoder: colour-mapped, true-colour and grey Targa files, raw or run-length encoded.
#pragma once

#include "RasterImage.h"

struct TgaHeader;

class RasterImageTGA : public RasterImage {
public:
    RasterImageTGA() : RasterImage(IMAGE_TYPE_TGA) {}
    ~RasterImageTGA() override {}

    // Decodes from the file's current position; false leaves the reason in GetLastErrorText().
    bool Decode(RasterFile* file);
    void HeaderFromLittleEndian(TgaHeader* header) const;

    struct TgaLayout;  // what the pixel reads need from the header
    class TgaReader;   // the pixel data, read through a block buffer

    // count pixels into destination (1 byte each for depth 8, blue, green, red otherwise);
    // 32-bit alpha goes to row alphaRow from column xOffset on.
    void ReadRawLine(BYTE* destination, const TgaLayout& layout, TgaReader& in, int count, long alphaRow, int xOffset);
    // Expands one row of width pixels; carry is the header of a packet left over from the
    // previous row (0xFF: none), and the return value the one for the next row.
    BYTE ReadRleLine(BYTE* destination, const TgaLayout& layout, TgaReader& in, int width, long alphaRow, BYTE carry);

private:
    void ReadTga(RasterFile* file);
    void ReadColorMap(RasterFile* file, const TgaHeader& header);
};
