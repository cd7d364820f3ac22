// SKA decoder: the pixels are read in one block to the start of the bitmap, spread out to the
// bitmap's padded rows, then flipped so that the file's first row is the picture's top.
#include "RasterImageSKA.h"

#include <cstring>

#include "RasterFile.h"

#pragma pack(push, 1)
struct SkaHeader {
    WORD Width;
    WORD Height;
    BYTE Exponent;  // bits per pixel = 1 << Exponent, only 3 is known
    DWORD Magic;
};
#pragma pack(pop)
static_assert(sizeof(SkaHeader) == 9, "SKA header layout");

namespace {

constexpr DWORD kMagic = 0x01000000;
constexpr WORD kMaxSide = 32767;
constexpr BYTE kExponent = 3;
constexpr DWORD kColors = 256;

}  // namespace

bool RasterImageSKA::Decode(RasterFile* file) {
    if (!file) return false;
    SkaHeader header;
    // A short header leaves fields the file did not supply: nothing to check them against.
    if (file->Read(&header, sizeof header, 1) != 1) return false;
    header.Width = FromLittleEndian16(header.Width);
    header.Height = FromLittleEndian16(header.Height);
    header.Magic = FromLittleEndian32(header.Magic);
    if (header.Magic != kMagic || header.Width > kMaxSide || header.Height > kMaxSide ||
        header.Exponent != kExponent)
        return false;

    if (Info.CancelCode == -1) {
        Header.biWidth = header.Width;
        Header.biHeight = header.Height;
        Info.ImageType = IMAGE_TYPE_SKA;
        return true;
    }
    const DWORD bits = DWORD(1) << header.Exponent;
    if (!Create(header.Width, header.Height, bits, IMAGE_TYPE_SKA) || !IsValid()) return false;

    rgb_color palette[kColors] = {};
    file->Read(palette, sizeof(rgb_color), kColors);
    SetPaletteEntries(palette, kColors);

    // A file cut short leaves the rest as Create made it.
    const size_t width = header.Width;
    const size_t height = header.Height;
    BYTE* pixels = GetPixelData(0);
    file->Read(pixels, 1, width * height);
    const size_t stride = GetRowStride();
    if (stride != width) {
        // From the last row to the first: every row's source is still intact when it is moved.
        for (size_t y = height; y-- > 0;) std::memmove(pixels + y * stride, pixels + y * width, width);
    }
    FlipVertical(false, true);
    return true;
}
