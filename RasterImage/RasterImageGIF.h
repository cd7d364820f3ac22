// GIF decoder: the file's block structure, frame counting, composition of the frames on the
// logical screen by their disposal methods, and the LZW decompression of each frame's rows.
#pragma once

#include <memory>

#include "RasterImage.h"

class RasterIterator;

class RasterImageGIF : public RasterImage {
public:
#pragma pack(push, 1)
    // The graphic control block as it lies in the file.
    struct GraphicControl {
        BYTE flags;  // bit 0 transparency, bits 2-4 disposal method
        WORD delay;
        BYTE transparentIndex;
    };
    // Signature, version and logical screen descriptor: the first 13 bytes of the file.
    struct ScreenDescriptor {
        char signature[6];
        WORD width;
        WORD height;
        BYTE flags;  // bit 7 global colour table, bits 0-2 its size code
        BYTE background;
        BYTE aspect;
    };
    // The 9 bytes after an image separator.
    struct ImageDescriptor {
        WORD left;
        WORD top;
        WORD width;
        WORD height;
        BYTE flags;  // bit 7 local colour table, bit 6 interlaced, bits 0-2 its size code
    };
#pragma pack(pop)

    struct ColorTable {
        rgb_color entries[256];
        int size;
    };

    RasterImageGIF();
    ~RasterImageGIF() override {}

    // Decodes from the file's current position; false on failure, with no text of its own.
    bool Decode(RasterFile* file);

    bool ReadExtensionBlock(RasterFile* file);
    int CountFrames(RasterFile* file, const ColorTable& table, ScreenDescriptor& screen);
    long SkipToNextImage(RasterFile* file, long position);
    void ComposeFrame(RasterImage& frame, const ImageDescriptor& descriptor);

    // LZW layer: the buffered reader, the code reader, the decompressor and the row store.
    int ReadByte(RasterFile* file);
    short InitLzwTables(short size);
    short ReadNextCode(RasterFile* file);
    short DecodeLzw(RasterFile* file, RasterIterator* iterator, int lineWidth, int& badCodeCount);
    int StoreLine(RasterIterator* iterator, BYTE* line, int length);

protected:
    static constexpr int kReadBufferSize = 16384;
    static constexpr int kTableSize = 4096;
    static constexpr int kBlockSize = 255;

    GraphicControl gifgce;

    // Interlace state of the frame being stored.
    int Interlaced;
    int RowPos;
    int RowStep;
    int FrameHeight;
    int Pass;
    int LineWidth;  // the frame's own width: lines are packed by it

    // Read buffer over the file.
    int ReadPos;
    int ReadCount;
    BYTE ReadBuffer[kReadBufferSize];

    // LZW state.
    short CodeSize;
    short ClearCode;
    short EndCode;
    short FirstFreeCode;
    short TopSlot;
    short NextSlot;
    short BlockBytesLeft;
    short BitsLeft;
    BYTE CurrentByte;
    BYTE BlockBuffer[kBlockSize];
    BYTE* BlockPos;
    BYTE PixelStack[kTableSize];
    BYTE Suffix[kTableSize];
    WORD Prefix[kTableSize];

    char CommentText[256];
    int LoopCount;

private:
    struct DecodeState;
    enum class FrameResult { Next, Last, Failed };

    bool ReadBlocks(RasterFile* file, DecodeState& state);
    FrameResult DecodeFrame(RasterFile* file, DecodeState& state);
    bool BuildCanvas(DecodeState& state, RasterImageGIF& canvas, DWORD bits);
    void ReadFramePixels(RasterFile* file, const ImageDescriptor& descriptor, bool store, int& badCodeCount,
                         long& position);
    void SetFramePalette(const ColorTable& table);
    bool PasteTrueColour(DecodeState& state, const ImageDescriptor& descriptor);
    void KeepFrameCopy(int frame);
    bool FinishTrueColour(DecodeState& state);

    bool ReadGraphicControl(RasterFile* file);
    bool ReadComment(RasterFile* file);
    bool ReadApplication(RasterFile* file, bool& terminated);
    bool ReadImageDescriptor(RasterFile* file, ImageDescriptor& descriptor);

    void PrepareLzwState(const ImageDescriptor& descriptor);
    void PlaceAfterFrame(RasterFile* file, int badCodeCount, long position);
    int LoadSubBlock(RasterFile* file);
    int NextCode(RasterFile* file);
    short SkimLzwCodes(RasterFile* file, int& badCodeCount);
    void NextInterlacedRow();
};
