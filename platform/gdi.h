// A small software GDI: device contexts over bitmaps and over caller-owned pixel surfaces,
// rectangular clipping, DIB transfers, raster operations and a solid brush. It stands in for
// the platform's GDI with the same calls and results; it is not a graphics library.
//
// Coordinates are device pixels, top-down, origin at the surface's top-left corner (no
// mapping modes). Handles are checked: a handle of the wrong kind, null or already deleted
// makes a call fail with the platform's failure result, never crash. Handle values are never
// reused. All calls may come from any thread; they are serialised.
#pragma once

#include <cstddef>

#include "wintypes.h"

typedef struct HDC__* HDC;
typedef struct HBITMAP__* HBITMAP;
typedef struct HRGN__* HRGN;
typedef struct HBRUSH__* HBRUSH;
typedef struct HWND__* HWND;
typedef void* HGDIOBJ;
typedef void* HANDLE;

// Raster operations. Only these source operations are known; any other fails the call.
enum : DWORD {
    SRCCOPY = 0x00CC0020,   // D = S
    SRCPAINT = 0x00EE0086,  // D = D | S
    SRCAND = 0x008800C6,    // D = D & S
    SRCINVERT = 0x00660046, // D = D ^ S
};

enum : UINT { DIB_RGB_COLORS = 0, DIB_PAL_COLORS = 1 };

// Stretching modes. Every mode samples the nearest pixel here; the mode is kept so that
// SaveDC/RestoreDC and callers see what they set.
enum : int { BLACKONWHITE = 1, WHITEONBLACK = 2, COLORONCOLOR = 3, HALFTONE = 4 };

// Clip region combination modes and region kinds.
enum : int { RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5 };
enum : int { RGN_ERROR = 0, NULLREGION = 1, SIMPLEREGION = 2, COMPLEXREGION = 3 };

enum : int { HORZRES = 8, VERTRES = 10, BITSPIXEL = 12, PLANES = 14, LOGPIXELSX = 88, LOGPIXELSY = 90 };

enum : int { COLOR_WINDOW = 5, COLOR_WINDOWTEXT = 8, COLOR_BTNFACE = 15 };

constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// Device contexts.
// A DC over pixels that the caller owns (an image box's bitmap, a printer page): rows run
// top-down from `pixels`, `stride` bytes apart (negative for bottom-up memory), 24 bits
// (blue, green, red) or 32 bits (blue, green, red, 0xFF) per pixel. Drawing writes those
// pixels directly; the caller reads them back there. DeleteDC leaves the pixels alone.
HDC CreateSurfaceDC(void* pixels, LONG width, LONG height, LONG stride, int bitsPerPixel);
HDC CreateCompatibleDC(HDC hdc); // null hdc: like the screen; starts with a 1 x 1 monochrome bitmap
BOOL DeleteDC(HDC hdc);
HDC GetDC(HWND window);          // a 1 x 1 colour DC standing in for the screen
int ReleaseDC(HWND window, HDC hdc);
COLORREF GetSysColor(int index);
int GetDeviceCaps(HDC hdc, int index);

int SaveDC(HDC hdc);              // the new save level, 0 on failure
BOOL RestoreDC(HDC hdc, int level); // level > 0: that level; < 0: relative to the top

COLORREF SetBkColor(HDC hdc, COLORREF color); // previous colour, CLR_INVALID on failure
COLORREF GetBkColor(HDC hdc);
COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF GetTextColor(HDC hdc);
int SetStretchBltMode(HDC hdc, int mode); // previous mode, 0 on failure
int GetStretchBltMode(HDC hdc);

// Objects.
HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits); // 1 plane, 1 bit only
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset); // 24 or 32 bits, bottom-up, BI_RGB
HBRUSH CreateSolidBrush(COLORREF color);
HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const RECT* rect);
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object); // bitmap (memory DC only), brush or region
BOOL DeleteObject(HGDIOBJ object);             // fails for a bitmap selected into a DC

// Clipping.
int ExtSelectClipRgn(HDC hdc, HRGN region, int mode); // RGN_AND or RGN_COPY (null region: no clip)
int SelectClipRgn(HDC hdc, HRGN region);
int GetClipBox(HDC hdc, RECT* rect);
BOOL RectVisible(HDC hdc, const RECT* rect);

// Drawing.
int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
COLORREF GetPixel(HDC hdc, int x, int y); // CLR_INVALID outside the surface or the clip
int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc,
                      UINT startScan, UINT scanLines, const void* bits, const BITMAPINFO* info, UINT usage);
int StretchDIBits(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                  int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);
BOOL BitBlt(HDC hdc, int x, int y, int width, int height, HDC source, int xSrc, int ySrc, DWORD rop);
BOOL StretchBlt(HDC hdc, int x, int y, int width, int height, HDC source, int xSrc, int ySrc, int srcWidth,
                int srcHeight, DWORD rop);

// ---- Metafiles, palettes and bitmap read-back ----
// A metafile handle holds a validated copy of the records; PlayEnhMetaFile rasterises them
// with Cairo (no antialiasing, as the platform draws) onto a DC of 24 or 32 bits per pixel.
typedef struct HENHMETAFILE__* HENHMETAFILE;
typedef struct HPALETTE__* HPALETTE;
typedef void* HMETAFILE;
typedef void* HGLOBAL;

enum : LONG { MM_TEXT = 1, MM_LOMETRIC = 2, MM_HIMETRIC = 3, MM_LOENGLISH = 4, MM_HIENGLISH = 5, MM_TWIPS = 6,
              MM_ISOTROPIC = 7, MM_ANISOTROPIC = 8 };
enum : UINT {
    ETO_OPAQUE = 2,
    ETO_CLIPPED = 4,
    ETO_GLYPH_INDEX = 0x10,
    ETO_NO_RECT = 0x100,
    ETO_SMALL_CHARS = 0x200,
    ETO_PDY = 0x2000
};
enum : UINT { GMEM_FIXED = 0, GMEM_ZEROINIT = 0x40, GPTR = 0x40 };

struct METAFILEPICT {
    LONG mm;
    LONG xExt;
    LONG yExt;
    HMETAFILE hMF;
};

struct SIZEL {
    LONG cx;
    LONG cy;
};
typedef RECT RECTL;

// The enhanced metafile header record with its two extensions (108 bytes).
#pragma pack(push, 4)
struct ENHMETAHEADER {
    DWORD iType;
    DWORD nSize;
    RECTL rclBounds;
    RECTL rclFrame;
    DWORD dSignature;
    DWORD nVersion;
    DWORD nBytes;
    DWORD nRecords;
    WORD nHandles;
    WORD sReserved;
    DWORD nDescription;
    DWORD offDescription;
    DWORD nPalEntries;
    SIZEL szlDevice;
    SIZEL szlMillimeters;
    DWORD cbPixelFormat;
    DWORD offPixelFormat;
    DWORD bOpenGL;
    SIZEL szlMicrometers;
};
#pragma pack(pop)
static_assert(sizeof(ENHMETAHEADER) == 108, "ENHMETAHEADER layout");

constexpr DWORD EMR_HEADER = 1;
constexpr DWORD ENHMETA_SIGNATURE = 0x464D4520;

struct PALETTEENTRY {
    BYTE peRed;
    BYTE peGreen;
    BYTE peBlue;
    BYTE peFlags;
};

struct LOGPALETTE {
    WORD palVersion;
    WORD palNumEntries;
    PALETTEENTRY palPalEntry[1];
};
static_assert(sizeof(PALETTEENTRY) == 4, "PALETTEENTRY layout");

// bits: a Windows metafile from its 18-byte header on. Its header, every record size and
// every object index (against its table of mtNoObjects entries) are checked; null when any fails.
HENHMETAFILE SetWinMetaFileBits(UINT size, const BYTE* bits, HDC reference, const METAFILEPICT* picture);
// bits: an enhanced metafile from its header record on; null unless the header and the record
// chain (sizes of at least 8, multiples of 4, inside nBytes, ending with an EOF record) hold.
HENHMETAFILE SetEnhMetaFileBits(UINT size, const BYTE* bits);
UINT GetEnhMetaFileHeader(HENHMETAFILE metafile, UINT size, ENHMETAHEADER* header); // null header: size needed
UINT GetEnhMetaFilePaletteEntries(HENHMETAFILE metafile, UINT count, PALETTEENTRY* entries);
BOOL PlayEnhMetaFile(HDC hdc, HENHMETAFILE metafile, const RECT* rect);
BOOL DeleteEnhMetaFile(HENHMETAFILE metafile);

// Only the opaque rectangle and a plain line of text in the default font.
BOOL ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT* rect, const char* text, UINT count, const int* dx);

// Palettes: kept and selected, with no effect on drawing (every colour DC here is 32-bit).
HPALETTE CreatePalette(const LOGPALETTE* palette);
HPALETTE SelectPalette(HDC hdc, HPALETTE palette, BOOL background);
UINT RealizePalette(HDC hdc);

// Copies rows of a colour bitmap into the caller's 24- or 32-bit DIB (bottom-up unless
// biHeight is negative); returns the number of rows copied.
int GetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage);

// Plain heap blocks.
HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
HGLOBAL GlobalFree(HGLOBAL memory);
