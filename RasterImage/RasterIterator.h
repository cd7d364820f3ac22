// Row cursor over an image's pixel rows; owns nothing.
#pragma once

#include "RasterImage.h"

class RasterIterator {
public:
    explicit RasterIterator(RasterImage* image);

    BYTE* GetRow();
    BYTE* GetRow(long n);
    void GetRow(BYTE* buffer, long n);
    // A negative n, or one not below the stride, copies the whole row.
    void WriteRow(BYTE* buffer, long n);
    // Takes 0 through the image height, height being the end position; any other row leaves the
    // cursor unchanged.
    void MoveToRow(long y);
    void MoveToLastRow();
    bool MoveToPrevRow();
    bool IsPositionValid() const;

    long GetPosX() const { return PosX; }
    long GetPosY() const { return PosY; }

protected:
    LONG PosX;
    LONG PosY;
    LONG StepX;
    LONG StepY;
    BYTE* RowPointer;
    RasterImage* Image;
};
