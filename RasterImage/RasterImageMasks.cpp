// The alpha channel and the selection mask: one byte per pixel each, row 0 at the bottom.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "RasterImage.h"

namespace {

using PlaneBuffer = std::unique_ptr<BYTE, FreeDeleter>;

// A zero size asks for 1 byte, since malloc(0) may return null and callers read null as failure.
BYTE* AllocatePlane(size_t size) { return static_cast<BYTE*>(std::malloc(size ? size : 1)); }

// Swaps rows i and height - 1 - i through one scratch row. With height 5 the pairs are (0,4) and
// (1,3), and row 2 stays. It returns false only when the scratch row can't be allocated, and the
// plane is then unchanged.
bool FlipPlaneVertical(BYTE* plane, size_t width, size_t height) {
    PlaneBuffer row(AllocatePlane(width));
    if (!row) return false;
    for (size_t i = 0; i < height / 2; ++i) {
        BYTE* a = plane + i * width;
        BYTE* b = plane + (height - 1 - i) * width;
        std::memcpy(row.get(), a, width);
        std::memcpy(a, b, width);
        std::memcpy(b, row.get(), width);
    }
    return true;
}

// Returns the mirrored copy, or null when it can't be allocated (the plane is then unchanged).
BYTE* MirrorPlane(const BYTE* plane, size_t width, size_t height) {
    BYTE* mirrored = AllocatePlane(width * height);
    if (!mirrored) return nullptr;
    for (size_t y = 0; y < height; ++y) {
        const BYTE* src = plane + y * width;
        BYTE* dst = mirrored + y * width;
        // Byte x lands at width - 1 - x: with width 4, byte 0 goes to 3.
        for (size_t x = 0; x < width; ++x) dst[width - 1 - x] = src[x];
    }
    return mirrored;
}

}  // namespace

bool RasterImage::HasAlpha() const { return AlphaChannel != nullptr; }

// A view shares its source's planes: it allocates, replaces and frees none of them.
bool RasterImage::CreateAlpha() {
    // An existing plane keeps its values, and a new one starts at 255 everywhere. A view without a
    // plane gets none and returns false.
    if (!AlphaChannel && !Info.ViewSource) {
        AlphaChannel = AllocatePlane(PlaneSize());
        if (AlphaChannel) std::memset(AlphaChannel, 255, PlaneSize());
    }
    return AlphaChannel != nullptr;
}

void RasterImage::DeleteAlpha() {
    if (Info.ViewSource) return;
    std::free(AlphaChannel);
    AlphaChannel = nullptr;
}

void RasterImage::InvertAlpha() {
    if (!AlphaChannel) return;
    const size_t size = PlaneSize();
    // Each level becomes 255 minus itself: 0 and 255 swap, and 100 becomes 155.
    for (size_t i = 0; i < size; ++i) AlphaChannel[i] = BYTE(255 - AlphaChannel[i]);
}

bool RasterImage::SetAlpha(RasterImage& source) {
    // The source's palette indices become alpha levels, row for row, so the source must be
    // gray-paletted and of the same size.
    if (!source.HasGrayPalette() || source.GetWidth() != GetWidth() || source.GetHeight() != GetHeight())
        return false;
    if (!AlphaChannel && !Info.ViewSource) AlphaChannel = AllocatePlane(PlaneSize());
    if (!AlphaChannel || !source.GetPixelData(0)) return false;
    const long width = long(GetWidth());
    const long height = long(GetHeight());
    for (long y = 0; y < height; ++y) {
        BYTE* dst = AlphaChannel + size_t(y) * width;
        if (source.GetBitsPerPixel() == 8) {
            std::memcpy(dst, source.RowAddress(y), width);
        } else {
            // A 1- or 4-bit row holds fewer than width bytes: widen it index by index.
            for (long x = 0; x < width; ++x) dst[x] = source.GetPixelIndexUnchecked(x, y);
        }
    }
    return true;
}

void RasterImage::SetAlpha(long x, long y, BYTE level) {
    if (AlphaChannel && ContainsPoint(x, y)) AlphaChannel[size_t(x) + size_t(y) * GetWidth()] = level;
}

BYTE RasterImage::GetAlpha(long x, long y) const {
    // Without a plane or outside the image the result is 0, the same as a stored 0.
    if (AlphaChannel && ContainsPoint(x, y)) return AlphaChannel[size_t(x) + size_t(y) * GetWidth()];
    return 0;
}

BYTE* RasterImage::GetAlphaPointer(long x, long y) const {
    if (AlphaChannel && ContainsPoint(x, y)) return AlphaChannel + size_t(x) + size_t(y) * GetWidth();
    return nullptr;
}

BYTE RasterImage::GetAlphaUnchecked(long x, long y) const {
    // No checks here: the plane must exist and x, y must lie inside the image.
    return AlphaChannel[size_t(x) + size_t(y) * GetWidth()];
}

bool RasterImage::FlipAlphaVertical() {
    if (!AlphaChannel) return false;
    // This works in place, so a view flips the plane it shares with its source.
    return FlipPlaneVertical(AlphaChannel, GetWidth(), GetHeight());
}

bool RasterImage::FlipAlphaHorizontal() {
    // Mirroring replaces the buffer, which a view may not do; that is why a view is refused.
    if (!AlphaChannel || Info.ViewSource) return false;
    BYTE* mirrored = MirrorPlane(AlphaChannel, GetWidth(), GetHeight());
    if (!mirrored) return false;
    std::free(AlphaChannel);
    AlphaChannel = mirrored;
    return true;
}

bool RasterImage::HasSelection() const { return SelectionMask != nullptr; }

bool RasterImage::CreateSelection() {
    if (Info.ViewSource) return false;
    DeleteSelection();
    // The zeroed mask unselects every pixel, whereas no mask at all counts every pixel as
    // selected.
    SelectionMask = static_cast<BYTE*>(std::calloc(PlaneSize() ? PlaneSize() : 1, 1));
    return SelectionMask != nullptr;
}

bool RasterImage::DeleteSelection() {
    if (!Info.ViewSource) {
        std::free(SelectionMask);
        SelectionMask = nullptr;
    }
    // The bounds are reset to left = width and right = 0, even for a view, whose shared mask
    // stays.
    Info.SelectionBounds.left = Header.biWidth;
    Info.SelectionBounds.bottom = Header.biHeight;
    Info.SelectionBounds.top = 0;
    Info.SelectionBounds.right = 0;
    return true;
}

bool RasterImage::IsSelectedUnchecked(long x, long y) const {
    // No mask means every pixel counts as selected.
    if (!SelectionMask) return true;
    return SelectionMask[size_t(x) + size_t(y) * GetWidth()] != 0;
}

void RasterImage::SetSelectionLevel(long x, long y, BYTE level) {
    if (SelectionMask && ContainsPoint(x, y)) SelectionMask[size_t(x) + size_t(y) * GetWidth()] = level;
}

BYTE RasterImage::GetSelectionUnchecked(long x, long y) const {
    return SelectionMask[size_t(x) + size_t(y) * GetWidth()];
}

bool RasterImage::FlipSelectionVertical() {
    if (!SelectionMask) return false;
    if (!FlipPlaneVertical(SelectionMask, GetWidth(), GetHeight())) return false;
    RECT& b = Info.SelectionBounds;
    // The rows mirror, so top becomes height - bottom: with height 10, top 2 and bottom 5 become 5
    // and 8.
    const LONG top = b.top;
    b.top = Header.biHeight - b.bottom;
    b.bottom = Header.biHeight - top;
    return true;
}

bool RasterImage::FlipSelectionHorizontal() {
    if (!SelectionMask || Info.ViewSource) return false;
    BYTE* mirrored = MirrorPlane(SelectionMask, GetWidth(), GetHeight());
    if (!mirrored) return false;
    std::free(SelectionMask);
    SelectionMask = mirrored;
    RECT& b = Info.SelectionBounds;
    // The same holds for columns: with width 10, left 2 and right 5 become left 5 and right 8.
    const LONG left = b.left;
    b.left = Header.biWidth - b.right;
    b.right = Header.biWidth - left;
    return true;
}
