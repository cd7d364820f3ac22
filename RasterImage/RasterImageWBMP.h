// WBMP decoder: wireless bitmaps of type 0, one bit per pixel, uncompressed.
#pragma once

#include "RasterImage.h"

class RasterImageWBMP : public RasterImage {
public:
    RasterImageWBMP() : RasterImage(IMAGE_TYPE_WBMP) {}
    ~RasterImageWBMP() override {}

    // Decodes from the file's current position; false leaves the reason in GetLastErrorText().
    bool Decode(RasterFile* file);
    // Seven bits a byte, most significant group first, while bit 7 is set. False at the end of
    // the file (value keeps the bits gathered so far).
    static bool ReadMultiByteInt(RasterFile* file, DWORD* value);

private:
    void ReadWbmp(RasterFile* file);
};
