// JPEG decoder over libjpeg, with the reader of the markers and Exif block in front of the scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include <jpeglib.h>

#include "RasterImage.h"

// Bits of the JPEG codec option word that the decoder reads.
enum : DWORD {
    JPEG_OPTION_GRAY_OUTPUT = 0x80,
    JPEG_OPTION_QUANTIZE = 0x100,
    JPEG_OPTION_DITHER = 0x200,
    JPEG_OPTION_ONE_PASS = 0x400,
    JPEG_OPTION_PLAIN_UPSAMPLING = 0x800,
};

// Values found in a JPEG file's start of frame, comment and Exif block.
struct ExifRecord {
    char ExifVersion[5];
    char Make[32];
    char Model[40];
    char DateTimeOriginal[20];
    int32_t ImageHeight;
    int32_t ImageWidth;
    int32_t Orientation;  // read, never applied to the pixels
    int32_t IsColorImage;
    int32_t SofMarker;
    int32_t FlashFired;
    float FocalLength;
    float ExposureTime;
    float FNumber;
    float SubjectDistance;
    float SensorWidth;
    float ExposureBiasValue;
    int32_t LightSource;
    int32_t MeteringMode;
    int32_t ExposureProgram;
    int32_t IsoSpeed;
    int32_t CompressedBitsPerPixel;
    float FocalPlaneXResolution;
    float FocalPlaneYResolution;
    float FocalPlaneUnitFactor;
    float XResolution;
    float YResolution;
    float ResolutionUnitFactor;
    float BrightnessValue;
    char Comment[1000];
    BYTE* Thumbnail;  // inside the kept Exif segment; null when none
    uint32_t ThumbnailLength;
    bool HasExif;
};

// One kept marker segment: its bytes (length field first) in a heap block of its own.
struct JpegSection {
    BYTE* SegmentBytes;
    int SegmentType;  // the marker code, or IMAGE_DATA_SECTION
    unsigned SegmentLength;
};

class RasterImageJPG : public RasterImage {
public:
    class RasterExifInfo;
    class RasterFileJpg;

    RasterImageJPG();
    ~RasterImageJPG() override;

    // Decodes from the file's current position; false leaves the reason in GetLastErrorText()
    // (none for a cancel).
    bool Decode(RasterFile* file);
    // Reads the markers before the scan into the Exif record and puts the file back; true when
    // an Exif segment was parsed without error.
    bool ReadExif(RasterFile* file);
    const ExifRecord& GetExifData() const { return ExifData; }

    [[noreturn]] static void JpegErrorExitHook(j_common_ptr cinfo);
    // libjpeg's progress monitor: fails a file with more scans than any encoder writes.
    static void ScanLimitHook(j_common_ptr cinfo);
    // libjpeg-turbo scales by M/8; the library offers 1/1, 1/2, 1/4 and 1/8 only.
    static unsigned ScaleDenominator(BYTE jpegScale);

private:
    struct JpegErrorManager;
    bool DecodeGuarded(jpeg_decompress_struct& cinfo, JpegErrorManager& errors, RasterFileJpg& source,
                       jpeg_progress_mgr& progress, bool exifFound);
    bool DecodeImage(jpeg_decompress_struct& cinfo, RasterFileJpg& source, jpeg_progress_mgr& progress,
                     bool exifFound);
    void ApplyOptions(jpeg_decompress_struct& cinfo);
    bool FitsMemory(const jpeg_decompress_struct& cinfo);
    void ReadResolution(const jpeg_decompress_struct& cinfo, bool exifFound);
    void ReadPalette(const jpeg_decompress_struct& cinfo);
    bool ReadRows(jpeg_decompress_struct& cinfo);
    void CmykRowToBgr(const BYTE* in, BYTE* out, JDIMENSION width) const;

    std::unique_ptr<RasterExifInfo> ExifReader;
    ExifRecord ExifData;
    BYTE DitherMode;  // a J_DITHER_MODE, given to libjpeg with JPEG_OPTION_DITHER
};

// Reads the marker segments up to the scan, keeps them, and fills an ExifRecord from the start
// of frame, the first comment and the Exif segment. Its messages stay here: none fails a decode.
class RasterImageJPG::RasterExifInfo {
public:
    enum : int { SECTIONS_PARSE_EXIF = 1, SECTIONS_KEEP_IMAGE = 2 };
    static constexpr int IMAGE_DATA_SECTION = 291;
    static constexpr int MAX_SECTIONS = 20;
    // Directories parsed from one Exif segment, each offset once: a block can link its
    // directories to each other (or to themselves) hundreds of times over.
    static constexpr int MAX_DIRECTORIES = 32;

    // A null record makes the reader allocate a zeroed one of its own.
    explicit RasterExifInfo(ExifRecord* record);
    ~RasterExifInfo();
    RasterExifInfo(const RasterExifInfo&) = delete;
    RasterExifInfo& operator=(const RasterExifInfo&) = delete;

    bool ReadSections(RasterFile* file, int mode);
    // block: the segment after its two length bytes; segmentLength: its length field.
    bool ParseExifSegment(BYTE* block, unsigned segmentLength);
    void ParseComment(const BYTE* segment, int length);
    void ParseStartOfFrame(const BYTE* segment, unsigned length, int marker);

    ExifRecord* ExifData;
    char LastErrorText[RASTERIMAGE_ERROR_TEXT_SIZE];
    int32_t ExifWidth;
    int32_t IsBigEndian;
    JpegSection Sections[MAX_SECTIONS];
    int32_t SectionCount;
    bool OwnsExifData;

private:
    void SetError(const char* text);
    bool ReadMarker(RasterFile* file, int& marker);
    bool ReadSegment(RasterFile* file, int marker);
    bool KeepImageData(RasterFile* file);
    void DropLastSection();
    // linked: reached through a directory's link (IFD1, the thumbnail's), whose resolution is
    // not the picture's.
    bool ParseDirectory(unsigned dirOffset, BYTE* offsetBase, unsigned exifLength, ExifRecord* record, int nesting,
                        bool linked);
    bool ParseEntry(BYTE* entry, BYTE* offsetBase, unsigned exifLength, ExifRecord* record, int nesting, bool linked,
                    unsigned& thumbOffset, unsigned& thumbLength);
    bool FirstVisitOf(unsigned dirOffset);
    void ParseUserComment(BYTE* value, unsigned byteCount, ExifRecord* record);
    double ValueToDouble(const BYTE* value, unsigned byteCount, int format) const;

    unsigned ReadU16BigEndian(const BYTE* p) const;
    unsigned ReadU16(const BYTE* p) const;
    int32_t ReadS32(const BYTE* p) const;
    uint32_t ReadU32(const BYTE* p) const;

    unsigned VisitedDirectories[MAX_DIRECTORIES];
    int VisitedCount;
};
