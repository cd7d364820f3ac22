// TIFF decoder over libtiff, and the input/output hooks that let libtiff read a RasterFile.
#pragma once

#include <tiffio.h>

#include <cstdint>

#include "RasterImage.h"

// ---- libtiff over a RasterFile ----
// The client data of every handle is the RasterFile; it outlives the handle and stays open.
tmsize_t TiffRasterFileReadProc(thandle_t handle, void* buffer, tmsize_t size);
tmsize_t TiffRasterFileWriteProc(thandle_t handle, void* buffer, tmsize_t size);
toff_t TiffRasterFileSeekProc(thandle_t handle, toff_t offset, int origin);
int TiffRasterFileCloseProc(thandle_t handle);
toff_t TiffRasterFileSizeProc(thandle_t handle);
int TiffRasterFileMapProc(thandle_t handle, void** base, toff_t* size);
void TiffRasterFileUnmapProc(thandle_t handle, void* base, toff_t size);

// Per-handle message handlers: they swallow every message, so libtiff never prints.
int TiffIgnoreWarning(TIFF* tif, void* userData, const char* module, const char* format, va_list args);
int TiffIgnoreError(TIFF* tif, void* userData, const char* module, const char* format, va_list args);

// Null when libtiff refuses the file.
TIFF* TiffOpenRasterFileNamed(RasterFile* file, const char* name, const char* mode);
TIFF* TiffOpenRasterFile(RasterFile* file, const char* mode);
// ---- end libtiff over a RasterFile ----

class RasterImageTIF : public RasterImage {
public:
    RasterImageTIF();
    ~RasterImageTIF() override;
    RasterImageTIF(const RasterImageTIF&) = delete;
    RasterImageTIF& operator=(const RasterImageTIF&) = delete;

    // Decodes page FrameIndex; false leaves the reason in GetLastErrorText().
    bool Decode(RasterFile* file);

    // rows rows of cols bytes; the pitches are cols + dstSkew and cols + srcSkew.
    static void CopyTileToStrip(BYTE* dst, const BYTE* src, uint32_t rows, uint32_t cols, uint32_t dstSkew,
                                uint32_t srcSkew);
    // One byte per sample (its top bits for samples wider than 8) from a row packed most
    // significant bit first.
    static void UnpackSamples(BYTE* dst, const BYTE* src, uint32_t count, uint16_t bitsPerSample);
    // Blue, green, red per sample looked up in the 4-byte entries of palette.
    static void UnpackPaletteSamples(BYTE* dst, const BYTE* src, uint32_t count, uint16_t bitsPerSample,
                                     const RGBQUAD* palette);
    // Throws unless both tile sides are non-zero.
    static void CheckTileSize(uint32_t tileWidth, uint32_t tileLength);
    // Throws when the whole tiles over a page of pixelBits per pixel would hold far more than it.
    static void CheckTilePadding(uint32_t width, uint32_t height, uint32_t pixelBits, uint32_t tileWidth,
                                 uint32_t tileLength);

private:
    struct TiffPage;
    struct StripBuffers;
    void ReadTiff(RasterFile* file);
    void SelectPage(TIFF* tif);
    void ReadResolution(TIFF* tif);
    static void ClassifyPage(TIFF* tif, TiffPage& page);
    static void CheckSamples(TiffPage& page);
    static void FindAlpha(TIFF* tif, TiffPage& page);
    static void ReadTileLayout(TIFF* tif, TiffPage& page);
    void CreateBitmap(TIFF* tif, TiffPage& page);
    void ReadRgbaPage(TIFF* tif, const TiffPage& page);
    void ReadDirectPage(TIFF* tif, const TiffPage& page);
    void PrepareTiles(TIFF* tif, TiffPage& page, StripBuffers& buffers);
    static void PrepareStrips(const TiffPage& page, StripBuffers& buffers);
    void BuildPalette(TIFF* tif, const TiffPage& page, RGBQUAD* palette);
    void ReadStrips(TIFF* tif, const TiffPage& page, StripBuffers& buffers, const RGBQUAD* palette);
    static bool ReadStripPlanes(TIFF* tif, const TiffPage& page, StripBuffers& buffers, uint32_t row, uint32_t nrow);
    void ReadTileRow(TIFF* tif, const TiffPage& page, StripBuffers& buffers, uint32_t row, uint32_t nrow,
                     uint16_t plane);
    void ConvertStripRows(const TiffPage& page, StripBuffers& buffers, uint32_t row, uint32_t nrow,
                          const RGBQUAD* palette);
    void ConvertIndexedRow(const TiffPage& page, StripBuffers& buffers, BYTE* raw, uint32_t s, long y,
                           const RGBQUAD* palette);
    void ConvertSampleRow(const TiffPage& page, StripBuffers& buffers, const BYTE* raw, long y);
    void EqualiseRows(const TiffPage& page, const BYTE* rowShift);
    void ApplyOrientation(uint16_t orientation);
    void TurnRgbaPage(uint16_t orientation);

    TIFF* TiffHandle;
    bool IsMultipage;
    int32_t PageCount;
};
