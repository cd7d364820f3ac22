// Row cursor: decoders copy whole rows in and out without computing addresses.
#include "RasterIterator.h"

#include <cstring>

RasterIterator::RasterIterator(RasterImage* image)
    : PosX(0), PosY(0), StepX(0), StepY(0), RowPointer(image ? image->GetPixelData(0) : nullptr), Image(image) {}

BYTE* RasterIterator::GetRow() { return RowPointer; }

BYTE* RasterIterator::GetRow(long n) {
    MoveToRow(n);
    return RowPointer;
}

// Both copies refuse the end-of-rows position, which lies past the pixel block.
void RasterIterator::GetRow(BYTE* buffer, long n) {
    if (!RowPointer || !buffer || n < 1 || PosY >= LONG(Image->GetHeight())) return;
    const long stride = long(Image->GetRowStride());
    std::memcpy(buffer, RowPointer, size_t(n < stride ? n : stride));
}

void RasterIterator::WriteRow(BYTE* buffer, long n) {
    if (!RowPointer || PosY >= LONG(Image->GetHeight())) return;
    const long stride = long(Image->GetRowStride());
    const long count = (n >= 0 && n < stride) ? n : stride;
    if (!RowPointer || !buffer || count < 1) return;
    std::memcpy(RowPointer, buffer, size_t(count));
}

// Row y == height is the end of the rows: it may be compared against, never read or written.
void RasterIterator::MoveToRow(long y) {
    if (!Image || y < 0 || y > long(Image->GetHeight())) return;
    BYTE* row0 = Image->GetPixelData(0);
    if (!row0) return;
    PosY = LONG(y);
    RowPointer = row0 + size_t(y) * Image->GetRowStride();
}

void RasterIterator::MoveToLastRow() {
    if (!Image) return;
    PosX = 0;
    PosY = LONG(Image->GetHeight()) - 1;
    BYTE* row0 = Image->GetPixelData(0);
    RowPointer = row0 ? row0 + size_t(PosY) * Image->GetRowStride() : nullptr;
}

bool RasterIterator::MoveToPrevRow() {
    --PosY;
    if (PosY < 0 || !RowPointer) return false;
    RowPointer -= Image->GetRowStride();
    return true;
}

bool RasterIterator::IsPositionValid() const { return Image && Image->ContainsPoint(PosX, PosY); }
