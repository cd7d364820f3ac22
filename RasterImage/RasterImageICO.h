// ICO decoder: Windows icons and cursors, bitmap and PNG entries, masks turned into transparency.
#pragma once

#include <vector>

#include "RasterImage.h"

class RasterImageICO : public RasterImage {
public:
    RasterImageICO() : RasterImage(IMAGE_TYPE_ICO) {}
    ~RasterImageICO() override {}

    // Decodes the entry FrameIndex names; FrameCount is the number of entries. Throws nothing:
    // false on every failure.
    bool Decode(RasterFile* file);

    struct IconDirEntry;

private:
    bool DecodePng(RasterFile* file);
    bool DecodeBitmap(RasterFile* file, const IconDirEntry& entry);
    bool ReadPalette(RasterFile* file, const BITMAPINFOHEADER& info);
    bool ReadColorBitmap(RasterFile* file, WORD bitCount);
    bool ReadColorBitmap16(RasterFile* file);
    bool ReadColorBitmap32(RasterFile* file);
    void ApplyMask(const std::vector<BYTE>& mask, size_t maskRowBytes, WORD bitCount);
    void UseOneTransparentColor(const std::vector<BYTE>& mask, size_t maskRowBytes);
    void UseFreeIndex(const std::vector<BYTE>& mask, size_t maskRowBytes);
};
