// PNG decoder over libpng.
#pragma once

#include <png.h>

#include <vector>

#include "RasterImage.h"

class RasterImagePNG : public RasterImage {
public:
    RasterImagePNG() : RasterImage(IMAGE_TYPE_PNG) {}
    ~RasterImagePNG() override {}

    // Decodes from the file's current position; false leaves the reason in GetLastErrorText().
    bool Decode(RasterFile* file);

    static void ReadCallback(png_structp png, png_bytep data, png_size_t length);
    [[noreturn]] static void ErrorCallback(png_structp png, png_const_charp message);
    // Widens, in place, a row of biWidth 2-bit pixels into 4-bit pixels.
    void Expand2BitTo4Bit(BYTE* row);

private:
    struct PngLayout;
    void ReadPng(RasterFile* file);
    bool ReadGuarded(png_structp png, png_infop info, RasterFile* file, std::vector<BYTE>& rowBuffer);
    bool ReadImage(png_structp png, png_infop info, RasterFile* file, std::vector<BYTE>& rowBuffer);
    void ReadResolution(png_structp png, png_infop info);
    void ReadPalette(png_structp png, png_infop info, const PngLayout& layout);
    void ReadTransparency(png_structp png, png_infop info, const PngLayout& layout);
    bool ReadRows(png_structp png, const PngLayout& layout, BYTE* buf, int passes);
    void ReadRowWithAlpha(png_structp png, const PngLayout& layout, BYTE* buf, long y, bool refill);
};
