// The JPEG-2000 family (JP2 files and code streams, through OpenJPEG) and three small formats
// read by our own code: PNM, PGX and Sun raster. Every one of them becomes one component image
// first; the conversion onto the bitmap is shared.
#pragma once

#include "RasterImage.h"

class RasterImageJAS : public RasterImage {
public:
    RasterImageJAS() : RasterImage(IMAGE_TYPE_UNKNOWN) {}
    ~RasterImageJAS() override {}

    // Decodes from the file's current position. The format is always found from the first bytes;
    // imageType (11 to 15, or 0 in detection) is only the type that a grey image gets.
    bool Decode(RasterFile* file, DWORD imageType);

    // What every format is read into: per component a plane of integer samples with its size,
    // precision, signedness and subsampling, and one colour-space tag.
    struct ComponentImage;

private:
    void DecodeImage(RasterFile* file, DWORD imageType, int& fmt);
    bool LoadBinaryPnmDirectly(RasterFile* file, DWORD imageType, int& fmt);
    void CopyColorImage(const ComponentImage& image, DWORD type);
    void CopyGreyComponent(const ComponentImage& image, int shift, DWORD type);
};
