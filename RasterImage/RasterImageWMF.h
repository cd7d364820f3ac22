// Windows metafile decoder: a placeable Windows metafile or an enhanced metafile, played by
// the GDI into an off-screen bitmap and read back.
#pragma once

#include <cstdint>

#include "RasterImage.h"

// The 22-byte record that starts a placeable Windows metafile.
#pragma pack(push, 1)
struct PlaceableMetafileHeader {
    DWORD key;
    WORD handle;  // not read
    int16_t left;
    int16_t top;
    int16_t right;
    int16_t bottom;
    WORD inch;
    DWORD reserved;  // not read
    WORD checksum;
};
#pragma pack(pop)
static_assert(sizeof(PlaceableMetafileHeader) == 22, "PlaceableMetafileHeader layout");

class RasterImageWMF : public RasterImage {
public:
    RasterImageWMF() : RasterImage(IMAGE_TYPE_WMF) {}
    ~RasterImageWMF() override {}

    // Non-zero forced sizes replace the file's own; false leaves the reason in GetLastErrorText().
    bool Decode(RasterFile* file, long forcedWidth, long forcedHeight);

    bool IsPlaceableHeaderValid(const PlaceableMetafileHeader* header);
    HENHMETAFILE WmfFileToEnhMetafile(RasterFile* file, PlaceableMetafileHeader* header);
    HENHMETAFILE EmfFileToEnhMetafile(RasterFile* file, ENHMETAHEADER* header);
    void LimitRenderSize(long* width, long* height);

private:
    bool Render(HENHMETAFILE metafile, long width, long height);
};
