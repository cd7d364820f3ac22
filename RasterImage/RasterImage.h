// The library's raster image: one device-independent bitmap (DIB) in memory with the
// information record that every decoder fills and every pixel or drawing operation reads.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "wintypes.h"

class RasterFile;
class RasterImage;

// Image type identifiers; 16 and 17 name no format.
enum : DWORD {
    IMAGE_TYPE_UNKNOWN = 0,
    IMAGE_TYPE_BMP = 1,
    IMAGE_TYPE_GIF = 2,
    IMAGE_TYPE_JPEG = 3,
    IMAGE_TYPE_PNG = 4,
    IMAGE_TYPE_ICO = 5,
    IMAGE_TYPE_TIFF = 6,
    IMAGE_TYPE_TGA = 7,
    IMAGE_TYPE_PCX = 8,
    IMAGE_TYPE_WBMP = 9,
    IMAGE_TYPE_WMF = 10,
    IMAGE_TYPE_JP2 = 11,
    IMAGE_TYPE_JPC = 12,
    IMAGE_TYPE_PGX = 13,
    IMAGE_TYPE_PNM = 14,
    IMAGE_TYPE_RAS = 15,
    IMAGE_TYPE_SKA = 18,
};

// Largest pixel block Create accepts, in bytes.
constexpr DWORD RASTERIMAGE_MAX_MEMORY = 0x10000000;
// One option word per codec, indexed by GetCodecIndex.
constexpr int RASTERIMAGE_CODEC_COUNT = 17;
constexpr size_t RASTERIMAGE_ERROR_TEXT_SIZE = 256;

// Three-byte palette entry of GIF colour tables and SKA palettes.
#pragma pack(push, 1)
struct rgb_color {
    BYTE r;
    BYTE g;
    BYTE b;
};
#pragma pack(pop)
static_assert(sizeof(rgb_color) == 3, "rgb_color layout");

// Copied as one block by CopyInfoFrom, MoveFrom and MakeViewOf, so it stays trivially copyable.
struct ImageInfo {
    DWORD RowStride;
    BYTE* PixelData;
    RasterImage* ViewSource;
    RasterImage* ParentImage;
    DWORD ImageType;
    char LastErrorText[RASTERIMAGE_ERROR_TEXT_SIZE];
    LONG Progress;
    LONG CancelCode;  // 0 run, -1 dimensions only, anything else cancels
    LONG TransparentIndex;
    RGBQUAD TransparentColor;
    float JpegQuality;
    BYTE JpegScale;
    LONG FrameIndex;
    LONG FrameCount;
    DWORD FrameDelay;
    LONG DpiX;
    LONG DpiY;
    RECT SelectionBounds;  // row 0 is the bottom row
    BYTE MaxAlpha;
    bool PaletteAlphaEnabled;
    bool Enabled;
    LONG OffsetX;
    LONG OffsetY;
    DWORD CodecOptions[RASTERIMAGE_CODEC_COUNT];
    RGBQUAD NearestCacheColor;
    BYTE NearestCacheIndex;
    bool NearestCacheValid;
    LONG LayerCount;
    DWORD Flags;
    BYTE DisposalMethod;
    bool DecodeAllFrames;
    bool HostIsLittleEndian;
};

// Format decoders throw their message text and catch it at the boundary of their Decode.
[[noreturn]] inline void ThrowCodecError(const char* text) { throw text; }

// Owns a block from malloc or calloc: the working rows and planes of decoders and transforms.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// ---- Sampling, interpolation kernels and drawing onto device contexts (draw) ----
#include "gdi.h"

// Interpolation method of SampleColor; other values behave as SAMPLE_BILINEAR.
enum SampleMethod : BYTE {
    SAMPLE_NEAREST = 1,
    SAMPLE_BILINEAR = 2,
    SAMPLE_BSPLINE = 3,
    SAMPLE_CUBIC = 4,
    SAMPLE_GENERALIZED_CUBIC = 5,
    SAMPLE_LANCZOS = 6,
    SAMPLE_BOX = 7,
    SAMPLE_HERMITE = 8,
    SAMPLE_HAMMING = 9,
    SAMPLE_SINC = 10,
    SAMPLE_BLACKMAN = 11,
    SAMPLE_BESSEL = 12,
    SAMPLE_GAUSSIAN = 13,
    SAMPLE_QUADRATIC = 14,
    SAMPLE_MITCHELL = 15,
    SAMPLE_CATMULL_ROM = 16,
    SAMPLE_HANNING = 17,
    SAMPLE_POWER = 18,
};

// What a position outside the image yields; other values give the outside colour.
enum OutsideMethod : BYTE {
    OUTSIDE_COLOR = 1,
    OUTSIDE_BACKGROUND = 2,
    OUTSIDE_TRANSPARENT = 3,
    OUTSIDE_WRAP = 4,
    OUTSIDE_CLAMP = 5,
    OUTSIDE_MIRROR = 6,
};

struct FloatPoint {
    float x;
    float y;
    FloatPoint() : x(0), y(0) {}
    FloatPoint(float px, float py) : x(px), y(py) {}
};

// Not normalised: the operations expect left <= right and bottom <= top.
struct FloatRect {
    FloatPoint BottomLeft;
    FloatPoint TopRight;
    FloatRect() {}
    FloatRect(float left, float bottom, float right, float top) : BottomLeft(left, bottom), TopRight(right, top) {}
    float Width() const { return TopRight.x - BottomLeft.x; }
    float Height() const { return TopRight.y - BottomLeft.y; }
    float Area() const { return Width() * Height(); }
    FloatPoint Center() const { return FloatPoint((TopRight.x + BottomLeft.x) * 0.5f, (TopRight.y + BottomLeft.y) * 0.5f); }
    FloatRect Intersect(const FloatRect& other) const;
};
// ---- end (draw) ----

class RasterImage {
public:
    // Life cycle
    explicit RasterImage(DWORD imagetype);
    RasterImage(DWORD width, DWORD height, DWORD bpp, DWORD imagetype);
    RasterImage(const RasterImage& src, bool copyPixels, bool copySelection, bool copyAlpha);
    RasterImage(const RasterImage&) = delete;
    RasterImage& operator=(const RasterImage&) = delete;
    virtual ~RasterImage();

    BYTE* Create(DWORD width, DWORD height, DWORD bpp, DWORD imagetype);
    bool FreeBuffers();
    bool FreeFrames();
    void CopyFrom(const RasterImage& src, bool copyPixels, bool copySelection, bool copyAlpha);
    void CopyInfoFrom(const RasterImage& src);
    bool MoveFrom(RasterImage& src, bool moveFrames);
    void MakeViewOf(RasterImage* src);

    // Geometry
    BYTE* GetPixelData(DWORD row) const;
    DWORD GetDibSize() const;
    bool ContainsPoint(long x, long y) const;
    void FillPixels(BYTE value);

    // Information accessors
    RGBQUAD GetTransparentColor() const;
    long GetTransparentIndex() const;
    void SetTransparentIndex(long index);
    void SetTransparentColor(RGBQUAD c);
    bool IsIndexed() const;
    long GetDpiX() const;
    long GetDpiY() const;
    void SetDpiX(long dpi);
    void SetDpiY(long dpi);
    DWORD GetCodecOption(DWORD type) const;
    bool SetCodecOption(DWORD value, DWORD type);
    BYTE* GetDibPointer() const;
    DWORD GetHeight() const;
    DWORD GetWidth() const;
    DWORD GetRowStride() const;
    WORD GetBitsPerPixel() const;
    DWORD GetType() const;
    bool SetType(DWORD type);
    static DWORD GetTypeFromExtension(const char* ext);
    static long GetCodecIndex(DWORD type);
    BYTE GetJpegQuality() const;
    BYTE GetJpegScale() const;
    void SetCancelCode(long code);
    bool IsValid() const;
    void SetDisposalMethod(BYTE m);
    void SetDecodeAllFrames(bool b);
    const char* GetLastErrorText() const;

    // Byte order of file fields
    WORD FromLittleEndian16(WORD v) const;
    DWORD FromLittleEndian32(DWORD v) const;
    void InfoHeaderFromLittleEndian(BITMAPINFOHEADER* h) const;

    // Loading and format dispatch
    bool LoadFile(const char* fileName, DWORD imageType);
    bool Decode(FILE* fp, DWORD imageType);
    bool Decode(RasterFile* file, DWORD imageType);

    // Palette
    DWORD GetPaletteBytes() const;
    RGBQUAD* GetPalettePointer() const;
    RGBQUAD GetPaletteEntry(BYTE index) const;
    void SetPaletteEntry(BYTE index, BYTE r, BYTE g, BYTE b, BYTE alpha);
    void SetPaletteEntries(DWORD count, BYTE* red, BYTE* green, BYTE* blue);
    void SetPaletteEntries(rgb_color* entries, DWORD count);
    void SetPaletteEntries(RGBQUAD* entries, DWORD count);
    void MakeGrayPalette();
    bool HasGrayPalette() const;
    void ClampImportantColors(DWORD n);

    // Pixels
    BYTE GetPixelIndex(long x, long y) const;
    BYTE GetPixelIndexUnchecked(long x, long y) const;
    void SetPixelIndex(long x, long y, BYTE i);
    void SetPixelIndexUnchecked(long x, long y, BYTE i);
    RGBQUAD GetPixelColor(long x, long y, bool withAlpha) const;
    RGBQUAD GetPixelColorUnchecked(long x, long y, bool withAlpha) const;
    void SetPixelColor(long x, long y, RGBQUAD c, bool setAlpha);
    void SetPixelColorUnchecked(long x, long y, RGBQUAD c, bool setAlpha);
    void SetPixelColor(long x, long y, COLORREF c);
    BYTE* GetPixelPointerUnchecked(long x, long y) const;

    // Colour helpers
    static RGBQUAD ColorRefToRgbQuad(COLORREF c);
    void SwapRedBlue(BYTE* buffer, long length) const;
    BYTE FindNearestPaletteIndex(RGBQUAD c);

    // Alpha channel
    bool HasAlpha() const;
    bool CreateAlpha();
    void DeleteAlpha();
    void InvertAlpha();
    bool SetAlpha(RasterImage& source);
    void SetAlpha(long x, long y, BYTE level);
    BYTE GetAlpha(long x, long y) const;
    BYTE* GetAlphaPointer(long x, long y) const;
    BYTE GetAlphaUnchecked(long x, long y) const;
    bool FlipAlphaVertical();
    bool FlipAlphaHorizontal();

    // Selection mask
    bool HasSelection() const;
    bool CreateSelection();
    bool DeleteSelection();
    bool IsSelectedUnchecked(long x, long y) const;
    void SetSelectionLevel(long x, long y, BYTE level);
    BYTE GetSelectionUnchecked(long x, long y) const;
    bool FlipSelectionVertical();
    bool FlipSelectionHorizontal();

    // ---- Flips, rotations and colour inversion (transform) ----
    // The flips and turns keep depth, palette and resolution; a failure leaves the image as it was.
    bool FlipVertical(bool flipSelection, bool flipAlpha);
    bool FlipHorizontal(bool flipSelection, bool flipAlpha);
    // Counter-clockwise and clockwise as the picture is seen; into target when given, else in place.
    bool RotateLeft90(RasterImage* target);
    bool RotateRight90(RasterImage* target);
    bool InvertColors();
    // ---- end (transform) ----

    // ---- BMP decoder (bmp) ----
    // 16- or 32-bit pixels with the given colour masks into this 24-bit image's rows; the
    // source may be this image's own pixel buffer (16 bits).
    void BitfieldsToRgb24(BYTE* source, DWORD redMask, DWORD greenMask, DWORD blueMask, BYTE bitCount);
    // ---- end (bmp) ----

    // ---- Sampling, interpolation kernels and drawing onto device contexts (draw) ----
    void MapOutsideCoordinates(long& x, long& y, BYTE method) const;
    void MapOutsideCoordinates(float& x, float& y, BYTE method) const;
    RGBQUAD GetPixelColorMapped(long x, long y, BYTE method, RGBQUAD* outsideColor) const;
    RGBQUAD SampleColor(float x, float y, BYTE method, BYTE outside, RGBQUAD* outsideColor) const;
    static void AccumulateWeightedColor(const RGBQUAD* c, float weight, float* red, float* green, float* blue,
                                        float* alpha);
    RGBQUAD SampleAreaColor(float x, float y, float width, float height, BYTE method, BYTE outside,
                            RGBQUAD* outsideColor) const;

    static float BSplineKernel(float x);
    static float CubicKernel(float x);
    static float GeneralizedCubicKernel(float x, float a);
    static float LanczosKernel(float x, float r);
    static float BoxKernel(float x);
    static float HermiteKernel(float x);
    static float HammingKernel(float x);
    static float SincKernel(float x);
    static float BlackmanKernel(float x);
    static float BesselKernel(float x);
    static float GaussianKernel(float x);
    static float QuadraticKernel(float x);
    static float MitchellKernel(float x);
    static float CatmullRomKernel(float x);
    static float HanningKernel(float x);
    static float PowerKernel(float x, float p);
    static float BesselJ1(float x);
    static double BesselJ1Small(double t);
    static double BesselP1(double t);
    static double BesselQ1(double t);

    // Both return 1 when they went through (also when nothing was visible), 0 when refused.
    LONG Draw(HDC hdc, LONG x, LONG y, LONG cx, LONG cy, const RECT* clip, bool smooth);
    LONG DrawStretchedWithMask(HDC hdc, LONG x, LONG y, LONG cx, LONG cy);
    // ---- end (draw) ----

protected:
    void Init(DWORD imagetype);
    // Create for a decoder that writes every byte of every row, padding included, itself: the
    // rows are not cleared first.
    BYTE* CreateUncleared(DWORD width, DWORD height, DWORD bpp, DWORD imagetype);
    // Copies at most 255 characters; the record's text stays terminated.
    void SetLastErrorText(const char* text);
    // The catch of a decoder that throws its text: keeps a non-empty text and reports success
    // only for a dimension-only request answered by this decoder.
    bool HandleCodecError(const char* text, DWORD ownType);

    BYTE* Dib;
    BITMAPINFOHEADER Header;
    ImageInfo Info;
    BYTE* SelectionMask;
    BYTE* AlphaChannel;
    RasterImage** Layers;
    RasterImage** Frames;

private:
    BYTE* MakeBitmap(DWORD width, DWORD height, DWORD bpp, DWORD imagetype, bool cleared);
    // True when image is this one, one of its layers (or frames, withFrames), or a view of any of them.
    bool OwnsBuffersOf(const RasterImage& image, bool withFrames) const;
    size_t PlaneSize() const;  // width x height bytes of the alpha channel and selection mask
    BYTE* RowAddress(long y) const;
    static LONG DpiToPelsPerMeter(long dpi);
    // One axis of SetDpiX and SetDpiY: the info record, the header and the bitmap's own header.
    void SetAxisDpi(long dpi, LONG& infoDpi, LONG BITMAPINFOHEADER::*pelsPerMeter);

    // ---- Flips, rotations and colour inversion (transform) ----
    RasterImage* MakeTurnedImage() const;  // owned by the caller; null when it can't be had
    bool FinishTurn(RasterImage& work, RasterImage* target);
    void TurnPlanes(RasterImage& dst, long x, long y, long sx, long sy) const;
    void InvertSelectedPixels(bool byIndex);
    // ---- end (transform) ----
};
