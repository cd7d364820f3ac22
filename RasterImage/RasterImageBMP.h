// Windows and OS/2 bitmap decoder.
#pragma once

#include "RasterImage.h"

class RasterImageBMP : public RasterImage {
public:
    RasterImageBMP() : RasterImage(IMAGE_TYPE_BMP) {}
    ~RasterImageBMP() override {}

    // Decodes from the file's current position; false leaves the reason in GetLastErrorText().
    bool Decode(RasterFile* file);
    // Reads and checks the information header; afterFileHeader says that a "BM" file header
    // came first, which lets the longer headers through as today's writers fill them.
    bool ReadInfoHeader(RasterFile* file, BITMAPINFOHEADER* header, bool afterFileHeader = false);

private:
    struct BmpLayout;
    void ReadBmp(RasterFile* file);
    void ReadPalette(RasterFile* file, const BmpLayout& layout);
    void ReadPixels(RasterFile* file, const BmpLayout& layout);
    void ReadBitfieldPixels(RasterFile* file, const BmpLayout& layout);
    void Read32BitRows(RasterFile* file, const DWORD masks[3], bool withAlpha);
    void SeekToPixels(RasterFile* file, const BmpLayout& layout);
    void ExpandRle8(RasterFile* file);
    void ExpandRle4(RasterFile* file);
};
