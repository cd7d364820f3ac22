// WBMP decoder: four multi-byte integers, then the rows, top row first, straight into the bitmap.
#include "RasterImageWBMP.h"

#include <new>

#include "RasterFile.h"
#include "RasterIterator.h"

namespace {

struct WbmpHeader {
    DWORD type;
    BYTE fixedHeader;  // not examined
    DWORD width;
    DWORD height;
};

}  // namespace

bool RasterImageWBMP::ReadMultiByteInt(RasterFile* file, DWORD* value) {
    *value = 0;
    for (;;) {
        if (file->IsEof()) return false;
        const long c = file->GetChar();
        // The end shows only once a read has run past it; that read brings no bits.
        if (c < 0) return false;
        const BYTE b = BYTE(c);
        *value = (*value << 7) | (b & 0x7F);
        if (!(b & 0x80)) return true;
    }
}

bool RasterImageWBMP::Decode(RasterFile* file) {
    if (!file) return false;
    try {
        ReadWbmp(file);
        return true;
    } catch (const char* text) {
        // Dimension-only requests are answered before anything can throw: every throw fails.
        HandleCodecError(text, IMAGE_TYPE_WBMP);
        return false;
    } catch (const std::bad_alloc&) {
        HandleCodecError("WBMP Create failed", IMAGE_TYPE_WBMP);
        return false;
    }
}

void RasterImageWBMP::ReadWbmp(RasterFile* file) {
    WbmpHeader header;
    DWORD fixed = 0;
    // A short header shows as the end of the file, tested once all four are read.
    ReadMultiByteInt(file, &header.type);
    ReadMultiByteInt(file, &fixed);
    header.fixedHeader = BYTE(fixed);
    ReadMultiByteInt(file, &header.width);
    ReadMultiByteInt(file, &header.height);
    if (file->IsEof()) ThrowCodecError("Not a WBMP");
    if (header.type != 0) ThrowCodecError("Unsupported WBMP type");

    Header.biWidth = LONG(header.width);
    Header.biHeight = LONG(header.height);
    if (Header.biWidth <= 0 || Header.biHeight <= 0) ThrowCodecError("Corrupted WBMP");
    if (Info.CancelCode == -1) {
        Info.ImageType = IMAGE_TYPE_WBMP;
        return;
    }
    if (!Create(header.width, header.height, 1, IMAGE_TYPE_WBMP) || !IsValid()) ThrowCodecError("WBMP Create failed");
    // Index 0 black, 1 white, as the file's bits mean.
    MakeGrayPalette();

    const size_t rowBytes = (size_t(header.width) + 7) / 8;
    RasterIterator rows(this);
    rows.MoveToLastRow();
    // A file cut short inside the rows is no error: what was not read stays as Create left it,
    // and the reads that could only come up empty are not made.
    for (DWORD y = 0; y < header.height; ++y) {
        if (file->Read(rows.GetRow(), 1, rowBytes) < rowBytes) break;
        rows.MoveToPrevRow();
    }
}
