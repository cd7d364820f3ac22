// GIF decoder: the file's block structure, frame counting, composition of the frames on the
// logical screen by their disposal methods, and the LZW decompression of each frame's lines.
#pragma once

#include "RasterImage.h"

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

    // Decodes from the file's current position; false on failure, with the reason in the
    // last-error text.
    bool Decode(RasterFile* file);

    bool ReadExtensionBlock(RasterFile* file);
    // Counts the frames and finds the depth that holds every frame's colour table.
    int CountFrames(RasterFile* file, const ColorTable& table, ScreenDescriptor& screen, WORD& maxBits);
    long SkipToNextImage(RasterFile* file, long position);

    // Where a frame's decoded lines go: the canvas rows it covers, clipped to the screen.
    struct LineTarget;

    // LZW layer: the buffered reader, the code reader, the decompressor and the line store.
    int ReadByte(RasterFile* file);
    short InitLzwTables(short size);
    short ReadNextCode(RasterFile* file);
    // Without a target the codes are only read through, to find where the data ends.
    short DecodeLzw(RasterFile* file, LineTarget* target, int lineWidth, int& badCodeCount);
    int StoreLine(LineTarget* target, BYTE* line, int length);

protected:
    static constexpr int kReadBufferSize = 16384;
    static constexpr int kTableSize = 4096;
    static constexpr int kBlockSize = 255;

    GraphicControl gifgce;

    // Row order of the frame being stored; RowPos counts plain rows too.
    int Interlaced;
    int RowPos;
    int RowStep;
    int FrameHeight;
    int Pass;
    int LineWidth;  // the frame's own width: the pixels of each decoded line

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
    // Long strings without walking their chains: each entry's length, and where in the line
    // buffer a code's string was last written (valid while EmitStamp matches LineStamp).
    WORD Length[kTableSize];
    int EmitStamp[kTableSize];
    int EmitPos[kTableSize];
    int LineStamp;

    char CommentText[256];
    int LoopCount;

private:
    struct DecodeState;
    enum class FrameResult { Next, Last, Failed };

    bool ReadBlocks(RasterFile* file, DecodeState& state);
    FrameResult DecodeFrame(RasterFile* file, DecodeState& state);
    FrameResult Fail(const char* text);
    bool StartCanvas(DecodeState& state);
    bool DisposePrevious(DecodeState& state);
    bool StartTrueColour(DecodeState& state);
    void KeepFrameCopy(int frame);
    bool FinishTrueColour(DecodeState& state);

    bool ReadGraphicControl(RasterFile* file);
    void ForgetGraphicControl();
    bool ReadComment(RasterFile* file);
    bool ReadApplication(RasterFile* file, bool& terminated);
    bool ReadImageDescriptor(RasterFile* file, ImageDescriptor& descriptor);

    void PrepareLzwState(const ImageDescriptor& descriptor);
    void PlaceAfterFrame(RasterFile* file, int badCodeCount);
    void StartCodes(short size);
    int LoadSubBlock(RasterFile* file);
    int NextCode(RasterFile* file);
    void WriteString(int code, const BYTE* line, BYTE* at);
    void AddEntry(int prefix, int suffix);
    void GrowCodeSize();
    short SkimLzwCodes(RasterFile* file, int& badCodeCount, int minCodeSize, bool fresh);
    void NextInterlacedRow();
};
