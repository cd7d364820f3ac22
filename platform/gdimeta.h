// The metafile side of the GDI stand-in: record validation and the Cairo player. Private to
// platform/; callers use the metafile calls of gdi.h.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "gdi.h"

namespace gdimeta {

struct Metafile {
    bool enhanced = false;
    std::vector<BYTE> records;          // Windows: from the 18-byte header on; enhanced: nBytes bytes
    unsigned objectCount = 0;           // mtNoObjects or nHandles
    bool hasWindowExt = false;          // Windows: whether a SETWINDOWEXT record sets the picture's extent
    RECT pictureBounds{};               // Windows: the drawing records' extent, for a picture that sets none
    ENHMETAHEADER header{};             // enhanced: the header record, zero past its nSize
    std::vector<PALETTEENTRY> palette;  // enhanced: from the EOF record
};

std::unique_ptr<Metafile> ParseWinMetafile(const BYTE* bits, size_t size);
std::unique_ptr<Metafile> ParseEnhMetafile(const BYTE* bits, size_t size);

// 32-bit pixels (blue, green, red, unused), rows top-down `stride` bytes apart.
struct Target {
    BYTE* top = nullptr;
    long width = 0;
    long height = 0;
    long stride = 0;
    RECT clip{};  // the part that drawing may touch
    COLORREF bkColor = 0xFFFFFF;
    COLORREF textColor = 0;
};

// False when memory ran out while playing; what was drawn by then stays.
bool Play(const Metafile& metafile, const Target& target, const RECT& rect);
// One line of text in the default font, its top-left corner at (x, y).
void DrawTextLine(const Target& target, int x, int y, const char* text, size_t count, COLORREF color);

}  // namespace gdimeta
