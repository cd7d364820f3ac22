// GIF decoder. Two passes over the block structure: the first counts the frames (reading each
// frame's codes through without storing, to find where its data ends), the second decodes every
// frame up to the selected one straight into a screen-sized canvas, after undoing the previous
// frame as its disposal method asks. Cost follows the data and the screen: a frame draws only the
// lines its data holds, disposal touches only frame rectangles, and the whole composition has a
// work limit of a few screens.
#include "RasterImageGIF.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "RasterFile.h"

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
// Above 11 the first codes would already be 13 bits wide, past the 12-bit table.
constexpr int kMaxMinCodeSize = 11;
constexpr int kBadCodeSize = -20;
constexpr int kMaxCodeBits = 12;
// Room for the two conditional pushes of one code and the unconditional one after them.
constexpr int kStackLimit = 4094;
constexpr int kInterlacePasses = 4;
// Strings this long are copied from an earlier place in the line rather than walked again.
constexpr int kCopiedLength = 32;
constexpr int kTrueColourScore = 2;

// What StoreLine tells the decompressor besides 0 (more lines wanted).
constexpr int kNoMoreLines = -1;  // no later line reaches the screen: the rest is read through
constexpr int kOverLimit = -30;   // the composition's work limit is spent

// Work limit of one decode, in pixels decoded, cleared, saved and restored: a screen and 2^29
// more, so that long animations of small screens compose (hundreds of frames of 800 x 600)
// while a file of a few kilobytes can't make a huge screen be cleared and restored thousands of
// times, nor a file of a megabyte decode billions of pixels (about a second at most).
constexpr uint64_t kWorkScreens = 1;
constexpr uint64_t kWorkFloor = uint64_t(1) << 29;
// In true-colour mode the frames are tiles of one picture: their pasted area stops at a few
// screens, and frames beyond that are not decoded.
constexpr uint64_t kPastedScreens = 4;

const char kNotGif[] = "Not a GIF";
const char kNoImage[] = "GIF: no image in the file";
const char kWrongFrame[] = "wrong frame!";
const char kNoImageData[] = "GIF: damaged block before the first image";
const char kCancelled[] = "Cancelled";
const char kWorkLimit[] = "GIF: composing the frames exceeds the work limit";
const char kFramesMemory[] = "RASTERIMAGE_MAX_MEMORY exceeded";
const char kNoMemory[] = "GIF: can't allocate memory";

enum Disposal : BYTE { kRestoreBackground = 2, kRestorePrevious = 3 };

int TableEntries(BYTE flags) { return 2 << (flags & 7); }

WORD BitsForEntries(int entries) {
    if (entries <= 2) return 1;
    if (entries <= 16) return 4;
    return 8;
}

bool ReadOneByte(RasterFile* file, BYTE& b) { return file->Read(&b, 1, 1) == 1; }

// The index a fill byte leaves in each pixel, as FillPixels stores it at the canvas's depth.
BYTE FillIndex(BYTE fill, WORD bits) {
    if (bits == 1) return fill ? 1 : 0;
    if (bits == 4) return BYTE(fill & 15);
    return fill;
}

// The part of a frame that lies on the screen: frame rows 0 to rows - 1 and the columns from
// left on, `columns` of them. Rows count from the frame's top.
struct ScreenArea {
    long top = 0, left = 0;
    long rows = 0, columns = 0;
    bool Empty() const { return rows <= 0 || columns <= 0; }
};

ScreenArea AreaOnScreen(const RasterImageGIF::ImageDescriptor& d, const RasterImageGIF::ScreenDescriptor& screen) {
    ScreenArea a;
    a.top = d.top;
    a.left = d.left;
    a.rows = std::max(0L, std::min(long(d.height), long(screen.height) - d.top));
    a.columns = std::max(0L, std::min(long(d.width), long(screen.width) - d.left));
    return a;
}

// The canvas row (from the bottom, as in the bitmap) of a frame row.
long CanvasRow(const RasterImage& canvas, const ScreenArea& a, long frameRow) {
    return long(canvas.GetHeight()) - 1 - a.top - frameRow;
}

// Bytes of a canvas row that hold the area's columns.
size_t SpanStart(const ScreenArea& a, WORD bits) { return size_t(a.left) * bits / 8; }
size_t SpanBytes(const ScreenArea& a, WORD bits) {
    return (size_t(a.left + a.columns) * bits + 7) / 8 - SpanStart(a, bits);
}

// The rows of a frame's area as they were before the frame drew on them, for disposal method
// 3. A row is saved when the frame first draws on it, so a frame without data saves nothing.
// Whole bytes: the pixels they hold beside the area don't change until the restore.
struct RowSave {
    std::unique_ptr<BYTE, FreeDeleter> bytes;
    std::vector<bool> saved;
    ScreenArea area;
    size_t start = 0, span = 0;

    bool Prepare(const ScreenArea& a, WORD bits) {
        area = a;
        start = SpanStart(a, bits);
        span = SpanBytes(a, bits);
        saved.assign(size_t(a.rows), false);
        // Not touched until rows are saved.
        bytes.reset(static_cast<BYTE*>(std::malloc(std::max<size_t>(1, span * size_t(a.rows)))));
        return bytes != nullptr;
    }
    void Save(const RasterImage& canvas, long frameRow) {
        if (saved[size_t(frameRow)]) return;
        saved[size_t(frameRow)] = true;
        std::memcpy(bytes.get() + size_t(frameRow) * span,
                    canvas.GetPixelData(DWORD(CanvasRow(canvas, area, frameRow))) + start, span);
    }
    // Returns the pixels put back.
    uint64_t Restore(RasterImage& canvas) {
        uint64_t restored = 0;
        for (size_t y = 0; y < saved.size(); ++y) {
            if (!saved[y]) continue;
            std::memcpy(canvas.GetPixelData(DWORD(CanvasRow(canvas, area, long(y)))) + start, bytes.get() + y * span,
                        span);
            restored += uint64_t(area.columns);
        }
        bytes.reset();
        saved.clear();
        return restored;
    }
};

// A frame's colours as its own bitmap would hold them: the table's entries, white up to the
// frame's colour count when it has a transparent index, and nothing beyond that count.
struct FramePalette {
    RGBQUAD entries[256];
    DWORD count;
};

// Sets pixels x0 to x1 - 1 of a canvas row to one index.
void FillSpan(RasterImage& canvas, long row, long x0, long x1, BYTE index) {
    const WORD bits = canvas.GetBitsPerPixel();
    BYTE* dst = canvas.GetPixelData(DWORD(row));
    if (bits == 8) {
        std::memset(dst + x0, index, size_t(x1 - x0));
        return;
    }
    const long perByte = 8 / bits;
    long x = x0;
    for (; x < x1 && x % perByte; ++x) canvas.SetPixelIndexUnchecked(x, row, index);
    const long whole = (x1 - x) / perByte;
    std::memset(dst + x / perByte, bits == 1 ? (index ? 0xFF : 0) : index * 17, size_t(whole));
    for (x += whole * perByte; x < x1; ++x) canvas.SetPixelIndexUnchecked(x, row, index);
}

// dst takes src's bytes except those equal to clear. Eight at a time: every pixel of a frame
// with transparent holes passes through here.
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

// Packs a line of one-byte pixels in place to 1 or 4 bits; returns its byte count.
long PackLine(BYTE* line, long width, WORD bits) {
    if (bits == 4) {
        for (long x = 0; x + 1 < width; x += 2) line[x >> 1] = BYTE((line[x] << 4) | (line[x + 1] & 15));
        if (width & 1) line[width >> 1] = BYTE(line[width - 1] << 4);
        return (width + 1) / 2;
    }
    for (long x = 0; x < width; x += 8) {
        BYTE packed = 0;
        const long end = std::min(width, x + 8);
        for (long k = x; k < end; ++k) packed = BYTE(packed | ((line[k] & 1) << (7 - (k - x))));
        line[x >> 3] = packed;
    }
    return (width + 7) / 8;
}

}  // namespace

struct RasterImageGIF::LineTarget {
    RasterImage* canvas;
    ScreenArea area;
    BYTE mask;              // indices keep the bits of the frame's depth
    long transparent;       // the frame's own transparent index, -1 for none
    const RGBQUAD* colours; // true colour: the frame's palette; null on the indexed canvas
    RowSave* save;          // disposal method 3: rows kept before they are drawn on
    uint64_t* work;
    uint64_t limit;
};

namespace {

// Draws the first n pixels of a decoded line onto an indexed canvas row: the canvas's depth
// holds every frame's indices, and the frame's transparent pixels leave the canvas as it is.
void DrawIndexedLine(const RasterImageGIF::LineTarget& t, long row, BYTE* line, long n) {
    RasterImage& canvas = *t.canvas;
    const WORD bits = canvas.GetBitsPerPixel();
    const long left = t.area.left;
    const bool opaque = t.transparent < 0 || t.transparent > t.mask;
    BYTE* dst = canvas.GetPixelData(DWORD(row));
    if (bits == 8) {
        if (opaque)
            std::memcpy(dst + left, line, size_t(n));
        else
            BlendRow(dst + left, line, n, BYTE(t.transparent));
        return;
    }
    const long perByte = 8 / bits;
    if (opaque && left % perByte == 0) {
        PackLine(line, n, bits);
        const long whole = n / perByte;
        std::memcpy(dst + left / perByte, line, size_t(whole));
        const long rest = n - whole * perByte;
        if (rest) {
            const BYTE keep = BYTE(0xFF >> (rest * bits));
            BYTE& b = dst[left / perByte + whole];
            b = BYTE((b & keep) | (line[whole] & ~keep));
        }
        return;
    }
    for (long k = 0; k < n; ++k)
        if (line[k] != t.transparent) canvas.SetPixelIndexUnchecked(left + k, row, line[k]);
}

// Pastes the first n pixels of a decoded line into the 24-bit canvas, transparent ones too.
void PasteLine(const RasterImageGIF::LineTarget& t, long row, const BYTE* line, long n) {
    BYTE* dst = t.canvas->GetPixelData(DWORD(row)) + 3 * t.area.left;
    for (long k = 0; k < n; ++k, dst += 3) {
        const RGBQUAD c = t.colours[line[k]];
        dst[0] = c.rgbBlue;
        dst[1] = c.rgbGreen;
        dst[2] = c.rgbRed;
    }
}

void DrawLine(const RasterImageGIF::LineTarget& t, long frameRow, BYTE* line, long n) {
    if (n <= 0) return;
    if (t.mask != 0xFF)
        for (long k = 0; k < n; ++k) line[k] &= t.mask;
    const long row = CanvasRow(*t.canvas, t.area, frameRow);
    if (t.save) t.save->Save(*t.canvas, frameRow);
    if (t.colours)
        PasteLine(t, row, line, n);
    else
        DrawIndexedLine(t, row, line, n);
}

FramePalette MakeFramePalette(const RasterImageGIF::ColorTable* table, WORD bits, long transparent) {
    FramePalette p;
    std::memset(p.entries, 0, sizeof p.entries);
    p.count = DWORD(1) << bits;
    if (!table) return p;  // without any colour table the frame's colours stay black
    const DWORD size = std::min(p.count, DWORD(table->size));
    for (DWORD i = 0; i < size; ++i) p.entries[i] = RGBQUAD{table->entries[i].b, table->entries[i].g, table->entries[i].r, 0};
    if (transparent >= 0)
        for (DWORD i = size; i < p.count; ++i) p.entries[i] = RGBQUAD{255, 255, 255, 0};
    return p;
}

}  // namespace

// What one Decode call carries from frame to frame.
struct RasterImageGIF::DecodeState {
    ScreenDescriptor screen;
    ColorTable global;
    bool hasGlobal = false;
    int trueColourScore = 0;
    WORD canvasBits = 1;  // deep enough for every frame's table
    int frame = 0;        // frames decoded so far
    long firstTransparent = -1;
    // The previous frame's disposal, done before the next frame is drawn.
    BYTE previousDisposal = 0;
    ScreenArea previous;
    RowSave restore;
    uint64_t work = 0;
    uint64_t workLimit = 0;
    std::unique_ptr<RasterImage> trueColour;
    // The last decoded frame's colours and transparent index, for the true-colour picture.
    FramePalette lastPalette{};
    long lastTransparent = -1;

    bool TrueColour() const { return trueColourScore >= kTrueColourScore; }
    uint64_t ScreenPixels() const { return uint64_t(screen.width) * screen.height; }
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
      Length{},
      EmitStamp{},
      EmitPos{},
      LineStamp(0),
      CommentText{},
      LoopCount(0) {
    Info.DisposalMethod = 0;
}

// ---- Block structure ----

bool RasterImageGIF::Decode(RasterFile* file) {
    if (!file) {
        SetLastErrorText("null file handler");
        return false;
    }
    DecodeState state;
    if (file->Read(&state.screen, 1, sizeof state.screen) != sizeof state.screen ||
        std::memcmp(state.screen.signature, "GIF8", 4) != 0) {
        SetLastErrorText(kNotGif);
        return false;
    }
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

    Info.FrameCount = CountFrames(file, state.global, state.screen, state.canvasBits);
    // A graphic control block speaks for the one frame after it; the count read them all.
    ForgetGraphicControl();
    if (Info.FrameCount == 0) {
        SetLastErrorText(kNoImage);
        return false;
    }
    if (Info.FrameIndex < 0 || Info.FrameIndex >= Info.FrameCount) {
        SetLastErrorText(kWrongFrame);
        return false;
    }
    if (Info.FrameCount == 1) state.trueColourScore = 0;

    if (!ReadBlocks(file, state)) return false;
    if (state.trueColour) return FinishTrueColour(state);
    if (!IsValid()) {
        // The block loop ended before the first frame.
        SetLastErrorText(kNoImageData);
        return false;
    }
    SetTransparentIndex(state.firstTransparent);
    return true;
}

bool RasterImageGIF::ReadBlocks(RasterFile* file, DecodeState& state) {
    // Cleared by a stray byte: then bytes are passed over up to a zero byte, and the byte after
    // it is taken as the next block's introducer.
    bool examine = true;
    BYTE b = 0;
    while (ReadOneByte(file, b)) {
        if (Info.CancelCode > 0) {
            SetLastErrorText(kCancelled);
            return false;
        }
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

// Back to no graphic control block: no transparency, no delay, no disposal.
void RasterImageGIF::ForgetGraphicControl() {
    gifgce = GraphicControl{0, 0, 0};
    Info.TransparentIndex = -1;
    Info.FrameDelay = 0;
    SetDisposalMethod(0);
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

// Every frame counts, on the screen or not: one that reaches past it is drawn clipped.
int RasterImageGIF::CountFrames(RasterFile* file, const ColorTable& table, ScreenDescriptor& screen, WORD& maxBits) {
    const long start = file->Tell();
    ColorTable copy = table;
    int count = 0;
    maxBits = 1;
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
            ++count;
            int entries = table.size;
            if (d.flags & kTableFlag) {
                entries = TableEntries(d.flags);
                file->Read(copy.entries, sizeof(rgb_color), size_t(entries));
            }
            maxBits = std::max(maxBits, BitsForEntries(entries));
            PrepareLzwState(d);
            int badCodeCount = 0;
            DecodeLzw(file, nullptr, d.width, badCodeCount);
            PlaceAfterFrame(file, badCodeCount);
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

// Puts the file past the frame's data: right after the data's terminator when the decoder read
// it itself (the codes ended at the zero-length sub-block), else one byte after the last byte it
// used, normally the terminator after the end code. After bad codes the next image separator is
// looked for from there on; never again from the data's start, which made counting quadratic.
void RasterImageGIF::PlaceAfterFrame(RasterFile* file, int badCodeCount) {
    const bool terminatorRead = BlockBytesLeft < 0;
    file->Seek(-long(ReadCount - ReadPos - (terminatorRead ? 0 : 1)), SEEK_CUR);
    if (badCodeCount != 0) SkipToNextImage(file, file->Tell());
}

// ---- Frames ----

RasterImageGIF::FrameResult RasterImageGIF::Fail(const char* text) {
    SetLastErrorText(text);
    return FrameResult::Failed;
}

RasterImageGIF::FrameResult RasterImageGIF::DecodeFrame(RasterFile* file, DecodeState& state) {
    ImageDescriptor d;
    if (!ReadImageDescriptor(file, d)) return FrameResult::Last;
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
    const WORD bits = BitsForEntries(table.size);
    const long transparent = Info.TransparentIndex;
    FramePalette palette = MakeFramePalette(hasLocal || state.hasGlobal ? &table : nullptr, bits, transparent);
    const BYTE disposal = BYTE((gifgce.flags >> 2) & 7);
    const ScreenArea area = AreaOnScreen(d, state.screen);
    const bool hasPixels = d.width > 0 && d.height > 0;

    LineTarget target{};
    target.area = area;
    target.transparent = transparent;
    target.work = &state.work;
    if (state.TrueColour()) {
        if (!StartTrueColour(state)) return FrameResult::Failed;
        target.canvas = state.trueColour.get();
        target.mask = BYTE((1u << bits) - 1);
        target.colours = palette.entries;
    } else {
        if (state.frame == 0 ? !StartCanvas(state) : !DisposePrevious(state)) return FrameResult::Failed;
        target.canvas = this;
        target.mask = BYTE((1u << std::min(bits, GetBitsPerPixel())) - 1);
        if (hasPixels) SetPaletteEntries(palette.entries, palette.count);
        // The picture under this frame comes back before the next one, if there is a next one.
        if (disposal == kRestorePrevious && state.frame < Info.FrameIndex && !area.Empty()) {
            if (!state.restore.Prepare(area, GetBitsPerPixel())) return Fail(kNoMemory);
            target.save = &state.restore;
        }
    }

    target.limit = state.workLimit;
    PrepareLzwState(d);
    int badCodeCount = 0;
    const short result = DecodeLzw(file, area.Empty() ? nullptr : &target, d.width, badCodeCount);
    if (Info.CancelCode != 0) return Fail(kCancelled);
    if (result == kOverLimit) {
        // Tiles beyond the limit are left out; an animation's frame can't be shown in part.
        if (state.TrueColour()) return FrameResult::Last;
        return Fail(kWorkLimit);
    }
    PlaceAfterFrame(file, badCodeCount);

    state.previousDisposal = disposal;
    state.previous = area;
    state.lastPalette = palette;
    state.lastTransparent = transparent;
    if (!state.TrueColour()) {
        SetTransparentIndex(state.firstTransparent);
        if (Info.DecodeAllFrames) KeepFrameCopy(state.frame);
    }
    if (Info.FrameIndex == state.frame) return FrameResult::Last;
    ForgetGraphicControl();
    ++state.frame;
    return FrameResult::Next;
}

// The first frame's canvas: the screen at the depth of the deepest frame, filled with the first
// frame's transparent index. False, with the reason, when it can't be made.
bool RasterImageGIF::StartCanvas(DecodeState& state) {
    if (!Create(state.screen.width, state.screen.height, state.canvasBits, IMAGE_TYPE_GIF)) return false;
    // Every frame kept is a copy of the screen: all of them together stay within the limit.
    if (Info.DecodeAllFrames &&
        uint64_t(GetDibSize()) * uint64_t(Info.FrameIndex + 1) > uint64_t(RASTERIMAGE_MAX_MEMORY)) {
        FreeBuffers();
        SetLastErrorText(kFramesMemory);
        return false;
    }
    state.firstTransparent = Info.TransparentIndex;
    state.workLimit = kWorkFloor + kWorkScreens * state.ScreenPixels();
    // Create's bitmap is zeroed already; its pages stay untouched until a frame draws there.
    if (FillIndex(gifgce.transparentIndex, GetBitsPerPixel()) != 0) FillPixels(gifgce.transparentIndex);
    return true;
}

// Disposal method 2 clears the previous frame's rectangle to the first frame's transparent
// index (255 without one); method 3 puts back the rows that frame drew on. False, with the
// reason, when the work limit is spent.
bool RasterImageGIF::DisposePrevious(DecodeState& state) {
    if (state.previousDisposal == kRestorePrevious) {
        state.work += state.restore.Restore(*this);
    } else if (state.previousDisposal == kRestoreBackground && !state.previous.Empty()) {
        const ScreenArea& a = state.previous;
        state.work += uint64_t(a.rows) * uint64_t(a.columns);
        if (state.work <= state.workLimit) {
            const BYTE index = FillIndex(BYTE(state.firstTransparent), GetBitsPerPixel());
            for (long y = 0; y < a.rows; ++y) FillSpan(*this, CanvasRow(*this, a, y), a.left, a.left + a.columns, index);
        }
    }
    if (state.work <= state.workLimit) return true;
    SetLastErrorText(kWorkLimit);
    return false;
}

// In true-colour mode every frame is decoded, whatever the index asked, into one 24-bit canvas.
bool RasterImageGIF::StartTrueColour(DecodeState& state) {
    if (state.trueColour) return true;
    Info.FrameIndex = Info.FrameCount - 1;
    state.trueColour = std::make_unique<RasterImage>(state.screen.width, state.screen.height, 24, IMAGE_TYPE_GIF);
    if (!state.trueColour->IsValid()) {
        SetLastErrorText(state.trueColour->GetLastErrorText());
        return false;
    }
    state.workLimit = kPastedScreens * state.ScreenPixels();
    return true;
}

// No pixel is transparent in the true-colour picture; the last frame's transparent colour is
// recorded with it.
bool RasterImageGIF::FinishTrueColour(DecodeState& state) {
    RasterImage& canvas = *state.trueColour;
    if (state.lastTransparent >= 0) {
        canvas.SetTransparentColor(state.lastPalette.entries[BYTE(state.lastTransparent)]);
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

void RasterImageGIF::PrepareLzwState(const ImageDescriptor& d) {
    ReadPos = kReadBufferSize;  // nothing buffered
    BlockBytesLeft = 0;
    Interlaced = d.flags & kInterlaceFlag;
    FrameHeight = d.height;
    RowStep = 8;
    RowPos = 0;
    Pass = 0;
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
    StartCodes(size);
    std::memset(PixelStack, 0, sizeof PixelStack);
    std::memset(Suffix, 0, sizeof Suffix);
    std::memset(Prefix, 0, sizeof Prefix);
    return 0;
}

// The code reader's state for a minimum code size, without the tables.
void RasterImageGIF::StartCodes(short size) {
    CodeSize = short(size + 1);
    TopSlot = short(1 << CodeSize);
    ClearCode = short(1 << size);
    EndCode = short(ClearCode + 1);
    FirstFreeCode = NextSlot = short(ClearCode + 2);
    BlockBytesLeft = 0;
    BitsLeft = 0;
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

// Writes the string of an entry of a table without bad codes at `at` in the line: a long one
// copied from where it was written earlier in the line, if it was, else walked down its chain,
// last pixel first.
inline void RasterImageGIF::WriteString(int code, const BYTE* line, BYTE* at) {
    const int length = Length[code];
    const bool longString = length >= kCopiedLength;
    if (longString && EmitStamp[code] == LineStamp) {
        std::memcpy(at, line + EmitPos[code], size_t(length));
        return;
    }
    BYTE* p = at + length - 1;
    int c = code;
    for (; c >= FirstFreeCode; c = Prefix[c]) *p-- = Suffix[c];
    *p = BYTE(c);
    if (longString) {
        EmitStamp[code] = LineStamp;
        EmitPos[code] = int(at - line);
    }
}

void RasterImageGIF::AddEntry(int prefix, int suffix) {
    Suffix[NextSlot] = BYTE(suffix);
    Prefix[NextSlot] = WORD(prefix);
    Length[NextSlot] = WORD((prefix >= FirstFreeCode ? Length[prefix] : 1) + 1);
    ++NextSlot;
}

// The codes widen once the next free slot needs another bit, up to 12 bits: a full table at 12
// bits stays full and adds nothing until a clear code.
void RasterImageGIF::GrowCodeSize() {
    if (NextSlot >= TopSlot && CodeSize < kMaxCodeBits) {
        TopSlot = short(TopSlot << 1);
        ++CodeSize;
    }
}

short RasterImageGIF::DecodeLzw(RasterFile* file, LineTarget* target, int lineWidth, int& badCodeCount) {
    badCodeCount = 0;
    const int size = ReadByte(file);
    if (size < 0) return short(size);
    if (size < kMinCodeSize || size > kMaxMinCodeSize) return kBadCodeSize;
    if (!target || lineWidth <= 0) {
        StartCodes(short(size));
        return SkimLzwCodes(file, badCodeCount, size, true);
    }
    InitLzwTables(short(size));

    LineWidth = lineWidth;
    std::vector<BYTE> line(size_t(lineWidth) + 1, 0);
    BYTE* fill = line.data();
    int space = lineWidth;
    BYTE* const stack = PixelStack;
    int oldCode = 0;
    int firstChar = 0;
    // At the start, as after a clear code, the first code stands alone and adds no entry.
    bool fresh = true;
    // No bad code since the last clear: every entry's chain ends in a literal within Length steps.
    bool clean = true;
    ++LineStamp;
    for (;;) {
        int c = NextCode(file);
        if (c == EndCode) break;
        if (c < 0) return 0;
        if (c == ClearCode) {
            CodeSize = short(size + 1);
            NextSlot = FirstFreeCode;
            TopSlot = short(1 << CodeSize);
            fresh = true;
            clean = true;
            ++LineStamp;
            continue;
        }
        int pending = 0;  // pixels on the pixel stack, the string's last first
        if (!fresh && clean && c >= FirstFreeCode && c < NextSlot && Length[c] <= space) {
            // The string fits the line: no pixel stack.
            const int length = Length[c];
            WriteString(c, line.data(), fill);
            if (NextSlot < TopSlot) {
                firstChar = fill[0];
                AddEntry(oldCode, firstChar);
                oldCode = c;
            }
            fill += length;
            space -= length;
        } else if (fresh) {
            if (c >= NextSlot) c = 0;
            oldCode = firstChar = c;
            stack[pending++] = BYTE(c);
            fresh = false;
        } else {
            int code = c;
            if (code >= NextSlot) {
                if (code > NextSlot) {
                    ++badCodeCount;
                    clean = false;
                }
                code = oldCode;
                stack[pending++] = BYTE(firstChar);
            }
            while (code >= FirstFreeCode && pending < kStackLimit) {
                stack[pending++] = Suffix[code];
                code = Prefix[code];
            }
            stack[pending++] = BYTE(code);
            if (NextSlot < TopSlot) {
                firstChar = code;
                AddEntry(oldCode, firstChar);
                oldCode = c;
            }
        }
        GrowCodeSize();
        // Into the line, and the line into the picture whenever it is full.
        while (pending > 0 || space == 0) {
            const int count = std::min(pending, space);
            for (int k = 0; k < count; ++k) fill[k] = stack[pending - 1 - k];
            fill += count;
            pending -= count;
            space -= count;
            if (space == 0) {
                const int result = StoreLine(target, line.data(), lineWidth);
                if (result == kNoMoreLines) return SkimLzwCodes(file, badCodeCount, size, false);
                if (result < 0) return short(result);
                fill = line.data();
                space = lineWidth;
                ++LineStamp;
            }
        }
    }
    if (fill == line.data()) return 0;
    const int result = StoreLine(target, line.data(), int(fill - line.data()));
    return short(result == kNoMoreLines ? 0 : result);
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

// The same code stream with nothing stored, from the reader's and the table's present state:
// only what decides where the data ends and whether a code was out of range is kept. Every frame
// of the file passes through here while the frames are counted, so the codes inside a sub-block
// are taken with the reader's state in locals.
short RasterImageGIF::SkimLzwCodes(RasterFile* file, int& badCodeCount, int minCodeSize, bool fresh) {
    SkimTable t{CodeSize, NextSlot, TopSlot, fresh};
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

// Draws one decoded line on the frame's next row, if that row lies on the screen. kNoMoreLines
// once no later line can reach the screen (a plain frame's rows below it, or all four passes
// done): the rest of the data is then only read through.
int RasterImageGIF::StoreLine(LineTarget* target, BYTE* line, int length) {
    if (!target || !line) return kNoMoreLines;
    long y;
    if (Interlaced) {
        if (Pass >= kInterlacePasses) return kNoMoreLines;
        y = RowPos;
        NextInterlacedRow();
    } else {
        if (RowPos >= FrameHeight) return kNoMoreLines;
        y = RowPos++;
    }
    *target->work += uint64_t(LineWidth);
    if (*target->work > target->limit) return kOverLimit;
    if (y < target->area.rows) DrawLine(*target, y, line, std::min<long>(length, target->area.columns));
    const bool more = Interlaced ? Pass < kInterlacePasses : RowPos < target->area.rows;
    return more ? 0 : kNoMoreLines;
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
