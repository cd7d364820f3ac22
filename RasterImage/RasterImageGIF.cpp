// GIF decoder. Two passes over the block structure: the first counts the frames (running the
// LZW decoder without storing, to find where each frame's data ends), the second decodes every
// frame up to the selected one and draws each onto a screen-sized canvas, after undoing the
// previous frame as its disposal method asks.
#include "RasterImageGIF.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "RasterFile.h"
#include "RasterIterator.h"

static_assert(sizeof(RasterImageGIF::GraphicControl) == 4, "graphic control block layout");
static_assert(sizeof(RasterImageGIF::ScreenDescriptor) == 13, "screen descriptor layout");
static_assert(sizeof(RasterImageGIF::ImageDescriptor) == 9, "image descriptor layout");

namespace {

constexpr BYTE kExtensionIntroducer = 0x21;
constexpr BYTE kImageSeparator = 0x2C;
constexpr BYTE kTrailer = 0x3B;
constexpr BYTE kGraphicControlLabel = 0xF9;
constexpr BYTE kCommentLabel = 0xFE;
constexpr BYTE kApplicationLabel = 0xFF;
constexpr BYTE kApplicationHeaderSize = 11;

constexpr BYTE kTableFlag = 0x80;
constexpr BYTE kInterlaceFlag = 0x40;
constexpr BYTE kTransparencyFlag = 0x01;

constexpr int kMinCodeSize = 2;
constexpr int kMaxMinCodeSize = 9;
constexpr int kBadCodeSize = -20;
constexpr int kMaxCodeBits = 12;
// Room for the two conditional pushes of one code and the unconditional one after them.
constexpr int kStackLimit = 4094;
constexpr int kInterlacePasses = 4;
constexpr int kTrueColourScore = 2;

enum Disposal : BYTE { kRestoreBackground = 2, kRestorePrevious = 3 };

int TableEntries(BYTE flags) { return 2 << (flags & 7); }

DWORD BitsForEntries(int entries) {
    if (entries <= 2) return 1;
    if (entries <= 16) return 4;
    return 8;
}

bool ReadOneByte(RasterFile* file, BYTE& b) { return file->Read(&b, 1, 1) == 1; }

bool WithinScreen(const RasterImageGIF::ImageDescriptor& d, const RasterImageGIF::ScreenDescriptor& screen) {
    return int(d.left) + d.width <= screen.width && int(d.top) + d.height <= screen.height;
}

// The index a fill byte leaves in each pixel, as FillPixels stores it at the canvas's depth.
BYTE FillIndex(BYTE fill, WORD bits) {
    if (bits == 1) return fill ? 1 : 0;
    if (bits == 4) return BYTE(fill & 15);
    return fill;
}

// The canvas rows and columns a frame covers; rows count from the bottom, as in the bitmap.
struct CanvasArea {
    long firstRow;  // canvas row of the frame's bottom row
    long rowBegin, rowEnd, columnBegin, columnEnd;
};

CanvasArea AreaOf(const RasterImage& canvas, const RasterImageGIF::ImageDescriptor& d) {
    const long height = long(canvas.GetHeight());
    const long width = long(canvas.GetWidth());
    CanvasArea a;
    a.firstRow = height - d.top - d.height;
    a.rowBegin = std::max(0L, a.firstRow);
    a.rowEnd = std::min(height, height - long(d.top));
    a.columnBegin = std::min(width, long(d.left));
    a.columnEnd = std::min(width, long(d.left) + d.width);
    return a;
}

// Disposal method 2: the previous frame's rectangle goes back to the background.
void ClearRectangle(RasterImage& canvas, const RasterImageGIF::ImageDescriptor& d, BYTE fill) {
    if (!canvas.IsValid() || !canvas.IsIndexed()) return;
    const BYTE index = FillIndex(fill, canvas.GetBitsPerPixel());
    const CanvasArea a = AreaOf(canvas, d);
    for (long y = a.rowBegin; y < a.rowEnd; ++y)
        for (long x = a.columnBegin; x < a.columnEnd; ++x) canvas.SetPixelIndexUnchecked(x, y, index);
}

// dst takes src's bytes except those equal to clear. Eight at a time: a frame's pixels pass
// through here once for every frame composed.
void BlendRow(BYTE* dst, const BYTE* src, long n, BYTE clear) {
    const uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
    const uint64_t pattern = 0x0101010101010101ULL * clear;
    long x = 0;
    for (; x + 8 <= n; x += 8) {
        uint64_t s, d;
        std::memcpy(&s, src + x, 8);
        std::memcpy(&d, dst + x, 8);
        const uint64_t diff = s ^ pattern;
        // High bit of each byte set exactly where diff's byte is zero, that is, where src is clear.
        const uint64_t zero = ~(((diff & low7) + low7) | diff | low7);
        const uint64_t keep = (zero >> 7) * 0xFF;
        d = (d & keep) | (s & ~keep);
        std::memcpy(dst + x, &d, 8);
    }
    for (; x < n; ++x)
        if (src[x] != clear) dst[x] = src[x];
}

// Packs a line of one-byte pixels in place to the image's depth; returns its byte count.
long PackLine(BYTE* line, int width, WORD bits) {
    if (bits == 4) {
        for (int x = 0; x + 1 < width; x += 2) line[x >> 1] = BYTE((line[x] << 4) | (line[x + 1] & 15));
        if (width & 1) line[width >> 1] = BYTE(line[width - 1] << 4);
        return (long(width) + 1) / 2;
    }
    if (bits == 1) {
        for (int x = 0; x < width; x += 8) {
            BYTE packed = 0;
            const int end = std::min(width, x + 8);
            for (int k = x; k < end; ++k) packed = BYTE(packed | ((line[k] & 1) << (7 - (k - x))));
            line[x >> 3] = packed;
        }
        return (long(width) + 7) / 8;
    }
    return width;
}

}  // namespace

// What one Decode call carries from frame to frame.
struct RasterImageGIF::DecodeState {
    ScreenDescriptor screen;
    ColorTable global;
    bool hasGlobal = false;
    int trueColourScore = 0;
    int frame = 0;  // frames decoded so far
    BYTE previousDisposal = 0;
    ImageDescriptor previous{};  // the rectangle of the frame before
    long firstTransparent = 0;
    std::unique_ptr<RasterImage> restore;  // the picture that disposal method 3 goes back to
    std::unique_ptr<RasterImage> trueColour;

    bool TrueColour() const { return trueColourScore >= kTrueColourScore; }
};

RasterImageGIF::RasterImageGIF()
    : RasterImage(IMAGE_TYPE_GIF),
      gifgce{0, 0, 0},
      Interlaced(0),
      RowPos(0),
      RowStep(8),
      FrameHeight(0),
      Pass(0),
      LineWidth(0),
      ReadPos(kReadBufferSize),
      ReadCount(0),
      ReadBuffer{},
      CodeSize(0),
      ClearCode(0),
      EndCode(0),
      FirstFreeCode(0),
      TopSlot(0),
      NextSlot(0),
      BlockBytesLeft(0),
      BitsLeft(0),
      CurrentByte(0),
      BlockBuffer{},
      BlockPos(BlockBuffer),
      PixelStack{},
      Suffix{},
      Prefix{},
      CommentText{},
      LoopCount(0) {
    Info.DisposalMethod = 0;
}

// ---- Block structure ----

bool RasterImageGIF::Decode(RasterFile* file) {
    if (!file) return false;
    DecodeState state;
    if (file->Read(&state.screen, 1, sizeof state.screen) != sizeof state.screen) return false;
    if (std::memcmp(state.screen.signature, "GIF8", 4) != 0) return false;
    state.screen.width = FromLittleEndian16(state.screen.width);
    state.screen.height = FromLittleEndian16(state.screen.height);
    if (Info.CancelCode == -1) {
        Header.biWidth = state.screen.width;
        Header.biHeight = state.screen.height;
        Info.ImageType = IMAGE_TYPE_GIF;
        return true;
    }

    std::memset(&state.global, 0, sizeof state.global);
    state.global.size = TableEntries(state.screen.flags);
    state.hasGlobal = (state.screen.flags & kTableFlag) != 0;
    if (state.hasGlobal)
        file->Read(state.global.entries, sizeof(rgb_color), size_t(state.global.size));
    else
        ++state.trueColourScore;

    Info.FrameCount = CountFrames(file, state.global, state.screen);
    if (Info.FrameIndex < 0 || Info.FrameIndex >= Info.FrameCount) return false;
    if (Info.FrameCount == 1) state.trueColourScore = 0;

    if (!ReadBlocks(file, state)) return false;
    if (state.trueColour) return FinishTrueColour(state);
    // A loop that ended before any frame leaves no picture: that is no success.
    return IsValid();
}

bool RasterImageGIF::ReadBlocks(RasterFile* file, DecodeState& state) {
    // Cleared by a stray byte: then bytes are passed over up to a zero byte, and the byte after
    // it is taken as the next block's introducer.
    bool examine = true;
    BYTE b = 0;
    while (ReadOneByte(file, b)) {
        if (Info.CancelCode > 0) return false;
        if (!examine && b != 0) continue;
        if (b == kExtensionIntroducer) {
            if (!ReadExtensionBlock(file)) break;
        } else if (b == kImageSeparator) {
            const FrameResult result = DecodeFrame(file, state);
            if (result == FrameResult::Failed) return false;
            if (result == FrameResult::Last) break;
        } else if (b == kTrailer) {
            break;
        } else {
            examine = b == 0;
        }
    }
    return true;
}

bool RasterImageGIF::ReadExtensionBlock(RasterFile* file) {
    BYTE label = 0;
    if (!ReadOneByte(file, label)) return false;
    bool ok = true;
    switch (label) {
    case kGraphicControlLabel: ok = ReadGraphicControl(file); break;
    case kCommentLabel: ok = ReadComment(file); break;
    case kApplicationLabel: {
        bool terminated = false;
        ok = ReadApplication(file, terminated);
        if (ok && terminated) return true;
        break;
    }
    default: break;
    }
    if (!ok) return false;
    for (;;) {
        BYTE size = 0;
        if (!ReadOneByte(file, size)) return false;
        if (size == 0) return true;
        if (!file->Seek(size, SEEK_CUR)) return false;
    }
}

bool RasterImageGIF::ReadGraphicControl(RasterFile* file) {
    BYTE size = 0;
    if (!ReadOneByte(file, size)) return false;
    const size_t count = file->Read(&gifgce, 1, sizeof gifgce);
    gifgce.delay = FromLittleEndian16(gifgce.delay);
    if (count != size) return false;
    Info.TransparentIndex = (gifgce.flags & kTransparencyFlag) ? LONG(gifgce.transparentIndex) : -1;
    Info.FrameDelay = gifgce.delay;
    SetDisposalMethod(BYTE((gifgce.flags >> 2) & 7));
    return true;
}

bool RasterImageGIF::ReadComment(RasterFile* file) {
    BYTE size = 0;
    if (!ReadOneByte(file, size)) return false;
    const size_t count = file->Read(CommentText, 1, size);
    CommentText[count] = '\0';
    return count == size && count > 0;
}

// terminated: the data sub-block had size 0, so it was the extension's terminator.
bool RasterImageGIF::ReadApplication(RasterFile* file, bool& terminated) {
    BYTE size = 0;
    if (!ReadOneByte(file, size) || size != kApplicationHeaderSize) return false;
    BYTE identifier[kApplicationHeaderSize];  // not compared: any application's loop count is taken
    if (file->Read(identifier, 1, sizeof identifier) != sizeof identifier) return false;
    BYTE dataSize = 0;
    if (!ReadOneByte(file, dataSize)) return false;
    terminated = dataSize == 0;
    BYTE data[kBlockSize];
    if (file->Read(data, 1, dataSize) != dataSize) return false;
    if (dataSize > 2) LoopCount = data[1] + 256 * data[2];
    return true;
}

bool RasterImageGIF::ReadImageDescriptor(RasterFile* file, ImageDescriptor& d) {
    if (file->Read(&d, 1, sizeof d) != sizeof d) return false;
    d.left = FromLittleEndian16(d.left);
    d.top = FromLittleEndian16(d.top);
    d.width = FromLittleEndian16(d.width);
    d.height = FromLittleEndian16(d.height);
    return true;
}

int RasterImageGIF::CountFrames(RasterFile* file, const ColorTable& table, ScreenDescriptor& screen) {
    const long start = file->Tell();
    ColorTable copy = table;
    int count = 0;
    bool examine = true;
    BYTE b = 0;
    while (ReadOneByte(file, b)) {
        if (!examine && b != 0) continue;
        if (b == kExtensionIntroducer) {
            ReadExtensionBlock(file);  // a damaged extension doesn't end the count
        } else if (b == kImageSeparator) {
            ImageDescriptor d;
            if (!ReadImageDescriptor(file, d)) break;
            if (screen.width == 0 && screen.height == 0) {
                screen.width = d.width;
                screen.height = d.height;
            }
            // Not counted and not passed over: the stray-byte rule finds the next block.
            if (!WithinScreen(d, screen)) continue;
            ++count;
            if (d.flags & kTableFlag) file->Read(copy.entries, sizeof(rgb_color), size_t(TableEntries(d.flags)));
            int badCodeCount = 0;
            long position = 0;
            ReadFramePixels(file, d, false, badCodeCount, position);
            PlaceAfterFrame(file, badCodeCount, position);
        } else if (b == kTrailer) {
            break;
        } else {
            examine = b == 0;
        }
    }
    file->Seek(start, SEEK_SET);
    return count;
}

long RasterImageGIF::SkipToNextImage(RasterFile* file, long position) {
    if (!file->Seek(position, SEEK_SET)) return -1;
    BYTE previous = 0;
    BYTE b = 0;
    while (ReadOneByte(file, b)) {
        if (b == kImageSeparator && previous == 0) {
            file->Seek(-1, SEEK_CUR);
            return file->Tell();
        }
        previous = b;
    }
    return -1;
}

void RasterImageGIF::PlaceAfterFrame(RasterFile* file, int badCodeCount, long position) {
    if (badCodeCount == 0)
        file->Seek(-long(ReadCount - ReadPos - 1), SEEK_CUR);
    else
        SkipToNextImage(file, position);
}

// ---- Frames ----

RasterImageGIF::FrameResult RasterImageGIF::DecodeFrame(RasterFile* file, DecodeState& state) {
    ImageDescriptor d;
    if (!ReadImageDescriptor(file, d)) return FrameResult::Last;
    if (!WithinScreen(d, state.screen)) return FrameResult::Next;
    if (state.frame == 0 && d.width != state.screen.width && d.height != state.screen.height)
        ++state.trueColourScore;

    ColorTable local;
    const bool hasLocal = (d.flags & kTableFlag) != 0;
    if (hasLocal) {
        std::memset(&local, 0, sizeof local);
        local.size = TableEntries(d.flags);
        file->Read(local.entries, sizeof(rgb_color), size_t(local.size));
    }
    const ColorTable& table = hasLocal ? local : state.global;
    const DWORD bits = BitsForEntries(table.size);

    // In true-colour mode the frames are pasted whole; there is no canvas to compose on.
    std::unique_ptr<RasterImageGIF> canvas;
    if (!state.TrueColour()) {
        canvas = std::make_unique<RasterImageGIF>();
        if (!BuildCanvas(state, *canvas, bits)) return FrameResult::Failed;
    }

    // A frame without a bitmap (no width or height, or too large) is read through and drawn nowhere.
    const bool hasBitmap = Create(d.width, d.height, bits, IMAGE_TYPE_GIF) != nullptr;
    if (hasBitmap && (hasLocal || state.hasGlobal)) SetFramePalette(table);

    int badCodeCount = 0;
    long position = 0;
    ReadFramePixels(file, d, hasBitmap, badCodeCount, position);
    if (Info.CancelCode != 0) return FrameResult::Failed;

    if (canvas) {
        canvas->ComposeFrame(*this, d);
        canvas->SetTransparentIndex(state.firstTransparent);
        // The frame's own entries only (none without a bitmap); the canvas keeps the rest.
        canvas->SetPaletteEntries(GetPalettePointer(), std::min<DWORD>(Header.biClrUsed, 256));
        MoveFrom(*canvas, false);
    } else {
        Info.FrameIndex = Info.FrameCount - 1;
        if (!PasteTrueColour(state, d)) return FrameResult::Failed;
    }

    const BYTE disposal = BYTE((gifgce.flags >> 2) & 7);
    PlaceAfterFrame(file, badCodeCount, position);
    if (!state.TrueColour()) {
        if (Info.DecodeAllFrames) KeepFrameCopy(state.frame);
        // The copy serves only the frames still to come.
        if (disposal <= 1 && state.frame < Info.FrameIndex) {
            state.restore = std::make_unique<RasterImage>(*this, true, true, true);
            state.restore->SetDecodeAllFrames(false);
        }
    }
    state.previousDisposal = disposal;
    state.previous = d;
    if (Info.FrameIndex == state.frame) return FrameResult::Last;
    ++state.frame;
    return FrameResult::Next;
}

// The picture the frame is drawn onto: the screen filled at the first frame, afterwards the
// picture so far with the previous frame disposed of. False when it can't be made.
bool RasterImageGIF::BuildCanvas(DecodeState& state, RasterImageGIF& canvas, DWORD bits) {
    if (state.frame == 0) {
        canvas.CopyInfoFrom(*this);
        if (!canvas.Create(state.screen.width, state.screen.height, bits, IMAGE_TYPE_GIF)) return false;
        state.firstTransparent = Info.TransparentIndex;
        canvas.FillPixels(gifgce.transparentIndex);
        if (state.frame < Info.FrameIndex) {
            state.restore = std::make_unique<RasterImage>(canvas, true, true, true);
            state.restore->SetDecodeAllFrames(false);
        }
        return true;
    }
    if (state.previousDisposal == kRestorePrevious) {
        const RasterImage* restore = state.restore.get();
        if (!restore || !restore->IsValid()) return false;
        canvas.CopyFrom(*this, false, false, false);
        if (!canvas.Create(restore->GetWidth(), restore->GetHeight(), restore->GetBitsPerPixel(), IMAGE_TYPE_GIF))
            return false;
        // Header, palette and pixels of the saved picture. It never carries an alpha channel,
        // and its pixels are no mask: the canvas gets none.
        std::memcpy(canvas.GetDibPointer(), restore->GetDibPointer(),
                    std::min(canvas.GetDibSize(), restore->GetDibSize()));
        return true;
    }
    canvas.CopyFrom(*this, true, true, true);
    if (state.previousDisposal == kRestoreBackground)
        ClearRectangle(canvas, state.previous, BYTE(state.firstTransparent));
    return canvas.IsValid();
}

void RasterImageGIF::SetFramePalette(const ColorTable& table) {
    BYTE red[256], green[256], blue[256];
    for (int i = 0; i < table.size; ++i) {
        red[i] = table.entries[i].r;
        green[i] = table.entries[i].g;
        blue[i] = table.entries[i].b;
    }
    DWORD count = DWORD(table.size);
    if (Info.TransparentIndex >= 0) {
        for (int i = table.size; i < 256; ++i) red[i] = green[i] = blue[i] = 255;
        count = 256;
    }
    SetPaletteEntries(count, red, green, blue);
}

void RasterImageGIF::PrepareLzwState(const ImageDescriptor& d) {
    ReadPos = kReadBufferSize;  // nothing buffered
    Interlaced = d.flags & kInterlaceFlag;
    FrameHeight = d.height;
    RowStep = 8;
    RowPos = 0;
    Pass = 0;
}

void RasterImageGIF::ReadFramePixels(RasterFile* file, const ImageDescriptor& d, bool store, int& badCodeCount,
                                     long& position) {
    PrepareLzwState(d);
    position = file->Tell();
    if (store) {
        RasterIterator iterator(this);
        iterator.MoveToLastRow();
        DecodeLzw(file, &iterator, d.width, badCodeCount);
    } else {
        DecodeLzw(file, nullptr, d.width, badCodeCount);
    }
}

void RasterImageGIF::ComposeFrame(RasterImage& frame, const ImageDescriptor& d) {
    if (!IsValid() || !frame.IsValid() || !IsIndexed() || !frame.IsIndexed()) return;
    const CanvasArea a = AreaOf(*this, d);
    const long frameWidth = long(frame.GetWidth());
    const long frameHeight = long(frame.GetHeight());
    const long transparent = frame.GetTransparentIndex();
    const long bits = GetBitsPerPixel();
    // Whole bytes can be copied when both depths agree, no pixel can be transparent and the
    // frame starts on a byte of the canvas row.
    const bool opaque = transparent < 0 || transparent >= (1L << frame.GetBitsPerPixel());
    const bool byteCopy = bits == frame.GetBitsPerPixel() && opaque && (a.columnBegin * bits) % 8 == 0;
    const long columnEnd = std::min(a.columnEnd, long(d.left) + frameWidth);
    const long n = columnEnd - a.columnBegin;
    if (n <= 0) return;
    for (long y = a.rowBegin; y < a.rowEnd; ++y) {
        const long fy = y - a.firstRow;
        if (fy < 0 || fy >= frameHeight) continue;
        const BYTE* src = frame.GetPixelData(DWORD(fy));
        BYTE* dst = GetPixelData(DWORD(y));
        long x = 0;  // pixels of the row done, from the frame's first column on the canvas
        if (byteCopy) {
            const long bytes = n * bits / 8;
            std::memcpy(dst + a.columnBegin * bits / 8, src + (a.columnBegin - d.left) * bits / 8, size_t(bytes));
            x = bytes * 8 / bits;
        } else if (bits == 8 && frame.GetBitsPerPixel() == 8) {
            BlendRow(dst + a.columnBegin, src + (a.columnBegin - d.left), n, BYTE(transparent));
            x = n;
        }
        for (; x < n; ++x) {
            const BYTE index = frame.GetPixelIndexUnchecked(a.columnBegin - d.left + x, fy);
            if (index != transparent) SetPixelIndexUnchecked(a.columnBegin + x, y, index);
        }
    }
}

bool RasterImageGIF::PasteTrueColour(DecodeState& state, const ImageDescriptor& d) {
    if (!state.trueColour) {
        state.trueColour = std::make_unique<RasterImage>(state.screen.width, state.screen.height, 24, IMAGE_TYPE_GIF);
        if (!state.trueColour->IsValid()) return false;
    }
    if (!IsValid()) return true;
    RasterImage& canvas = *state.trueColour;
    const long bottom = long(state.screen.height) - 1 - d.top;
    for (long y = 0; y < d.height; ++y)
        for (long x = 0; x < d.width; ++x)
            canvas.SetPixelColor(d.left + x, bottom - y, GetPixelColor(x, d.height - y - 1, true), false);
    return true;
}

bool RasterImageGIF::FinishTrueColour(DecodeState& state) {
    RasterImage& canvas = *state.trueColour;
    if (gifgce.flags & kTransparencyFlag) {
        canvas.SetTransparentColor(GetPaletteEntry(BYTE(Info.TransparentIndex)));
        canvas.SetTransparentIndex(0);
    }
    return MoveFrom(canvas, true);
}

void RasterImageGIF::KeepFrameCopy(int frame) {
    if (frame == 0) {
        const LONG count = Info.FrameCount;
        FreeFrames();
        Frames = new RasterImage*[size_t(count)]();
        Info.FrameCount = count;
    }
    if (!Frames || frame >= Info.FrameCount) return;
    Frames[frame] = new RasterImage(*this, true, true, true);
    Frames[frame]->SetDecodeAllFrames(false);
}

// ---- LZW ----

int RasterImageGIF::ReadByte(RasterFile* file) {
    if (ReadPos >= kReadBufferSize - 1) {
        ReadCount = int(file->Read(ReadBuffer, 1, kReadBufferSize - 1));
        if (ReadCount < kReadBufferSize - 1) ReadBuffer[ReadCount] = 0xFF;
        ReadPos = 0;
    }
    if (ReadPos >= ReadCount) return -1;
    return ReadBuffer[ReadPos++];
}

short RasterImageGIF::InitLzwTables(short size) {
    CodeSize = short(size + 1);
    TopSlot = short(1 << CodeSize);
    ClearCode = short(1 << size);
    EndCode = short(ClearCode + 1);
    FirstFreeCode = NextSlot = short(ClearCode + 2);
    BlockBytesLeft = 0;
    BitsLeft = 0;
    std::memset(PixelStack, 0, sizeof PixelStack);
    std::memset(Suffix, 0, sizeof Suffix);
    std::memset(Prefix, 0, sizeof Prefix);
    return 0;
}

// The next sub-block into BlockBuffer: 0, or the negative end-of-data value.
int RasterImageGIF::LoadSubBlock(RasterFile* file) {
    BlockPos = BlockBuffer;
    const int size = ReadByte(file);
    if (size < 0) return size;
    BlockBytesLeft = short(size);
    if (ReadCount - ReadPos >= size) {
        std::memcpy(BlockBuffer, ReadBuffer + ReadPos, size_t(size));
        ReadPos += size;
        return 0;
    }
    for (int k = 0; k < size; ++k) {
        const int b = ReadByte(file);
        if (b < 0) return b;
        BlockBuffer[k] = BYTE(b);
    }
    return 0;
}

short RasterImageGIF::ReadNextCode(RasterFile* file) {
    if (BitsLeft == 0) {
        if (BlockBytesLeft <= 0) {
            const int result = LoadSubBlock(file);
            if (result < 0) return short(result);
        }
        CurrentByte = *BlockPos++;
        BitsLeft = 8;
        --BlockBytesLeft;
    }
    if (BlockBytesLeft < 0) return EndCode;  // a zero-length sub-block
    int code = CurrentByte >> (8 - BitsLeft);
    while (CodeSize > BitsLeft) {
        if (BlockBytesLeft <= 0) {
            const int result = LoadSubBlock(file);
            if (result < 0) return short(result);
        }
        CurrentByte = *BlockPos++;
        code |= CurrentByte << BitsLeft;
        BitsLeft = short(BitsLeft + 8);
        --BlockBytesLeft;
    }
    BitsLeft = short(BitsLeft - CodeSize);
    return short(code & ((1 << CodeSize) - 1));
}

// ReadNextCode for a code that lies in the current sub-block, which holds at least the 3 bytes
// a 12-bit code can span; the other cases go the long way.
inline int RasterImageGIF::NextCode(RasterFile* file) {
    if (BlockBytesLeft < 3) return ReadNextCode(file);
    int bits = BitsLeft;
    if (bits == 0) {
        CurrentByte = *BlockPos++;
        bits = 8;
        --BlockBytesLeft;
    }
    int code = CurrentByte >> (8 - bits);
    while (CodeSize > bits) {
        CurrentByte = *BlockPos++;
        code |= CurrentByte << bits;
        bits += 8;
        --BlockBytesLeft;
    }
    BitsLeft = short(bits - CodeSize);
    return code & ((1 << CodeSize) - 1);
}

short RasterImageGIF::DecodeLzw(RasterFile* file, RasterIterator* iterator, int lineWidth, int& badCodeCount) {
    badCodeCount = 0;
    const int size = ReadByte(file);
    if (size < 0) return short(size);
    if (size < kMinCodeSize || size > kMaxMinCodeSize) return kBadCodeSize;
    InitLzwTables(short(size));
    if (!iterator || lineWidth <= 0) return SkimLzwCodes(file, badCodeCount);

    LineWidth = lineWidth;
    std::vector<BYTE> line(size_t(lineWidth) + 1, 0);
    BYTE* fill = line.data();
    int space = lineWidth;
    BYTE* const stack = PixelStack;
    int oldCode = 0;
    int firstChar = 0;
    // At the start, as after a clear code, the first code stands alone and adds no entry.
    bool fresh = true;
    for (;;) {
        int c = NextCode(file);
        if (c == EndCode) break;
        if (c < 0) return 0;
        if (c == ClearCode) {
            CodeSize = short(size + 1);
            NextSlot = FirstFreeCode;
            TopSlot = short(1 << CodeSize);
            fresh = true;
            continue;
        }
        BYTE* sp = stack;
        if (fresh) {
            if (c >= NextSlot) c = 0;
            oldCode = firstChar = c;
            *sp++ = BYTE(c);
            fresh = false;
        } else {
            int code = c;
            if (code >= NextSlot) {
                if (code > NextSlot) ++badCodeCount;
                code = oldCode;
                *sp++ = BYTE(firstChar);
            }
            while (code >= FirstFreeCode && sp - stack < kStackLimit) {
                *sp++ = Suffix[code];
                code = Prefix[code];
            }
            *sp++ = BYTE(code);
            if (NextSlot < TopSlot) {
                firstChar = code;
                Suffix[NextSlot] = BYTE(firstChar);
                Prefix[NextSlot] = WORD(oldCode);
                ++NextSlot;
                oldCode = c;
            }
            if (NextSlot >= TopSlot && CodeSize < kMaxCodeBits) {
                TopSlot = short(TopSlot << 1);
                ++CodeSize;
            }
        }
        // The stack holds the string last pixel first.
        int pending = int(sp - stack);
        while (pending > 0) {
            const int count = std::min(pending, space);
            for (int k = 0; k < count; ++k) fill[k] = stack[pending - 1 - k];
            fill += count;
            pending -= count;
            space -= count;
            if (space == 0) {
                const int result = StoreLine(iterator, line.data(), lineWidth);
                if (result < 0) return short(result);
                fill = line.data();
                space = lineWidth;
            }
        }
    }
    if (fill == line.data()) return 0;
    return short(StoreLine(iterator, line.data(), int(fill - line.data())));
}

namespace {

// What skimming a code stream keeps of the table: its code width and its next free slot.
struct SkimTable {
    int codeSize, nextSlot, topSlot;
    bool fresh;  // at the start or after a clear code: the next code adds no entry
};

// One code's effect on the table, as DecodeLzw has it; false at the end code.
inline bool SkimCode(int code, SkimTable& t, int minCodeSize, int clearCode, int& badCodeCount) {
    if (code == clearCode + 1) return false;
    if (code == clearCode) {
        t.codeSize = minCodeSize + 1;
        t.nextSlot = clearCode + 2;
        t.topSlot = 1 << t.codeSize;
        t.fresh = true;
        return true;
    }
    if (t.fresh) {
        t.fresh = false;
        return true;
    }
    if (code > t.nextSlot) ++badCodeCount;
    if (t.nextSlot < t.topSlot) ++t.nextSlot;
    if (t.nextSlot >= t.topSlot && t.codeSize < kMaxCodeBits) {
        t.topSlot <<= 1;
        ++t.codeSize;
    }
    return true;
}

}  // namespace

// The same code stream with nothing stored: only what decides where the data ends and whether
// a code was out of range is kept. Every frame of the file passes through here while the frames
// are counted, so the codes inside a sub-block are taken with the reader's state in locals.
short RasterImageGIF::SkimLzwCodes(RasterFile* file, int& badCodeCount) {
    const int minCodeSize = CodeSize - 1;
    SkimTable t{CodeSize, NextSlot, TopSlot, true};
    for (bool more = true; more;) {
        if (BlockBytesLeft < 3) {
            CodeSize = short(t.codeSize);
            const int c = ReadNextCode(file);
            if (c < 0) return 0;
            more = SkimCode(c, t, minCodeSize, ClearCode, badCodeCount);
            continue;
        }
        const BYTE* pos = BlockPos;
        // Each round takes at most 3 bytes, and at least 3 are left when it starts.
        const BYTE* const end = BlockPos + BlockBytesLeft - 2;
        int bits = BitsLeft;
        unsigned current = CurrentByte;
        while (more && pos < end) {
            if (bits == 0) {
                current = *pos++;
                bits = 8;
            }
            int code = int(current >> (8 - bits));
            while (t.codeSize > bits) {
                current = *pos++;
                code |= int(current << bits);
                bits += 8;
            }
            bits -= t.codeSize;
            more = SkimCode(code & ((1 << t.codeSize) - 1), t, minCodeSize, ClearCode, badCodeCount);
        }
        BlockBytesLeft = short(BlockBytesLeft - (pos - BlockPos));
        BlockPos += pos - BlockPos;
        BitsLeft = short(bits);
        CurrentByte = BYTE(current);
    }
    return 0;
}

int RasterImageGIF::StoreLine(RasterIterator* iterator, BYTE* line, int length) {
    // A frame whose bitmap could not be made takes nothing.
    if (!iterator || !line || !IsValid() || LineWidth <= 0) return -1;
    const int width = LineWidth;
    // A short last line: the pixels the data never reached stay 0, as in the rows below it.
    if (length < width) std::memset(line + std::max(length, 0), 0, size_t(width - std::max(length, 0)));
    const long bytes = PackLine(line, width, GetBitsPerPixel());
    if (Interlaced) {
        // Lines after the last pass has ended have no row left to go to.
        if (Pass >= kInterlacePasses) return 0;
        iterator->MoveToRow(FrameHeight - RowPos - 1);
        iterator->WriteRow(line, bytes);
        NextInterlacedRow();
        return 0;
    }
    if (!iterator->IsPositionValid()) return -1;
    iterator->WriteRow(line, bytes);
    iterator->MoveToPrevRow();
    return 0;
}

// Passes over rows 0, 8, 16 ... (step 8), 4, 12 ... (8), 2, 6 ... (4), 1, 3 ... (2); a pass
// whose first row lies beyond the frame is skipped.
void RasterImageGIF::NextInterlacedRow() {
    RowPos += RowStep;
    while (RowPos >= FrameHeight) {
        ++Pass;
        if (Pass >= kInterlacePasses) return;
        if (Pass >= 2) RowStep /= 2;
        RowPos = RowStep / 2;
    }
}
