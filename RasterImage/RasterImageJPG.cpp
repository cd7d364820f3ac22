// JPEG decoder: drives libjpeg's decompression interface into the bitmap model, after the Exif
// reader has looked at the markers in front of the scan.
//
// libjpeg reports errors by a long jump back to DecodeGuarded. Every function that the jump can
// cross (DecodeImage and what it calls, the source callbacks, the error hook) holds only
// trivially destructible locals; what must be released (the decompression record, the transfer
// buffer) lives in Decode, above the jump's target.
#include "RasterImageJPG.h"

#include <jerror.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>

#include "RasterFile.h"
#include "RasterIterator.h"

namespace {

constexpr size_t kTransferBufferSize = 4096;
constexpr long kMaxDpi = 100000;
// libjpeg's own big buffers (coefficients of a multi-scan file, the two-pass quantiser's copy of
// the picture) beyond this fail with its "Backing store not supported" instead of being made.
constexpr long kLibjpegMemoryLimit = 2L * RASTERIMAGE_MAX_MEMORY;
// A reduced scale still decodes every block of the file, so the file's own picture (all of its
// components at full size) may be at most this large, whatever the output.
constexpr uint64_t kMaxUnscaledPicture = 2 * uint64_t(RASTERIMAGE_MAX_MEMORY);
// Each scan of a multi-scan file is a pass over the blocks of its components, and a scan
// without data costs ten bytes of file. Real encoders write about ten scans covering the picture
// five or six times over; a few times that is plenty (an empty arithmetic-coded pass over the
// largest picture allowed still costs a tenth of a second).
constexpr int kMaxScans = 100;
constexpr uint64_t kMaxScanPasses = 16;
constexpr const char* kTooManyScans = "JPEG file has too many scans";

// libjpeg's progress record, with what the scan bound counts.
struct ScanProgress {
    jpeg_progress_mgr base;  // first: the record's progress pointer addresses the whole
    int scan;                // the scan counted last
    uint64_t blocks;         // blocks of all scans so far
};

uint64_t BlocksOf(const jpeg_component_info& c) { return uint64_t(c.width_in_blocks) * c.height_in_blocks; }

// True when the scan libjpeg has just started keeps within the bound.
bool ScanWithinBound(j_decompress_ptr cinfo, ScanProgress& progress) {
    if (cinfo->input_scan_number == progress.scan) return true;
    progress.scan = cinfo->input_scan_number;
    if (progress.scan > kMaxScans) return false;
    uint64_t picture = 0;
    for (int i = 0; i < cinfo->num_components; ++i) picture += BlocksOf(cinfo->comp_info[i]);
    for (int i = 0; i < cinfo->comps_in_scan; ++i) progress.blocks += BlocksOf(*cinfo->cur_comp_info[i]);
    return progress.blocks <= kMaxScanPasses * picture;
}

// Owns the decompression record; destroying a record that was never created is a no-op.
struct DecompressRecord {
    jpeg_decompress_struct cinfo;
    DecompressRecord() { std::memset(&cinfo, 0, sizeof cinfo); }
    DecompressRecord(const DecompressRecord&) = delete;
    DecompressRecord& operator=(const DecompressRecord&) = delete;
    ~DecompressRecord() { jpeg_destroy_decompress(&cinfo); }
};

// A resolution from the file, as SetDpiX takes it: a value it would turn into 96 stays so,
// and nothing is converted to an integer out of range.
long DpiFromDouble(double dpi) {
    if (std::isnan(dpi) || dpi <= 0) return 0;
    return dpi >= double(kMaxDpi) ? kMaxDpi : long(dpi);
}

uint64_t RowStrideFor(uint64_t width, uint64_t bpp) { return ((bpp * width + 31) >> 3) & ~uint64_t(3); }

}  // namespace

// ---- Error manager and the data manager over a RasterFile ----

struct RasterImageJPG::JpegErrorManager {
    jpeg_error_mgr Base;  // first: the record's err pointer addresses the whole manager
    std::jmp_buf JumpBuffer;
    char* MessageBuffer;
};

class RasterImageJPG::RasterFileJpg : public jpeg_destination_mgr, public jpeg_source_mgr {
public:
    explicit RasterFileJpg(RasterFile* file);
    RasterFileJpg(const RasterFileJpg&) = delete;
    RasterFileJpg& operator=(const RasterFileJpg&) = delete;

    bool HasBuffer() const { return Buffer != nullptr; }

    static void InitSource(j_decompress_ptr cinfo);
    static boolean FillInputBuffer(j_decompress_ptr cinfo);
    static void SkipInputData(j_decompress_ptr cinfo, long count);
    static void TermSource(j_decompress_ptr cinfo);
    static void InitDestination(j_compress_ptr cinfo);
    static boolean EmptyOutputBuffer(j_compress_ptr cinfo);
    static void TermDestination(j_compress_ptr cinfo);

private:
    static RasterFileJpg& Of(j_decompress_ptr cinfo) { return *static_cast<RasterFileJpg*>(cinfo->src); }
    static RasterFileJpg& Of(j_compress_ptr cinfo) { return *static_cast<RasterFileJpg*>(cinfo->dest); }

    RasterFile* File;
    std::unique_ptr<JOCTET[]> Buffer;
    bool AtStartOfFile;
};

RasterImageJPG::RasterFileJpg::RasterFileJpg(RasterFile* file)
    : jpeg_destination_mgr(), jpeg_source_mgr(), File(file),
      Buffer(new (std::nothrow) JOCTET[kTransferBufferSize]), AtStartOfFile(true) {
    jpeg_destination_mgr::init_destination = InitDestination;
    jpeg_destination_mgr::empty_output_buffer = EmptyOutputBuffer;
    jpeg_destination_mgr::term_destination = TermDestination;
    jpeg_source_mgr::init_source = InitSource;
    jpeg_source_mgr::fill_input_buffer = FillInputBuffer;
    jpeg_source_mgr::skip_input_data = SkipInputData;
    jpeg_source_mgr::resync_to_restart = jpeg_resync_to_restart;
    jpeg_source_mgr::term_source = TermSource;
    next_input_byte = nullptr;
    bytes_in_buffer = 0;
}

void RasterImageJPG::RasterFileJpg::InitSource(j_decompress_ptr cinfo) { Of(cinfo).AtStartOfFile = true; }

// Never suspends: past the end of the file it hands libjpeg an end-of-image marker.
boolean RasterImageJPG::RasterFileJpg::FillInputBuffer(j_decompress_ptr cinfo) {
    RasterFileJpg& self = Of(cinfo);
    size_t n = self.File->Read(self.Buffer.get(), 1, kTransferBufferSize);
    if (n == 0) {
        if (self.AtStartOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        self.Buffer[0] = JOCTET(0xFF);
        self.Buffer[1] = JOCTET(JPEG_EOI);
        n = 2;
    }
    self.next_input_byte = self.Buffer.get();
    self.bytes_in_buffer = n;
    self.AtStartOfFile = false;
    return TRUE;
}

void RasterImageJPG::RasterFileJpg::SkipInputData(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    RasterFileJpg& self = Of(cinfo);
    while (size_t(count) > self.bytes_in_buffer) {
        count -= long(self.bytes_in_buffer);
        FillInputBuffer(cinfo);
    }
    self.next_input_byte += count;
    self.bytes_in_buffer -= size_t(count);
}

// The file is neither closed nor put back: the dispatcher seeks when it needs to.
void RasterImageJPG::RasterFileJpg::TermSource(j_decompress_ptr) {}

void RasterImageJPG::RasterFileJpg::InitDestination(j_compress_ptr cinfo) {
    RasterFileJpg& self = Of(cinfo);
    self.next_output_byte = self.Buffer.get();
    self.free_in_buffer = kTransferBufferSize;
}

boolean RasterImageJPG::RasterFileJpg::EmptyOutputBuffer(j_compress_ptr cinfo) {
    RasterFileJpg& self = Of(cinfo);
    if (self.File->Write(self.Buffer.get(), 1, kTransferBufferSize) != kTransferBufferSize)
        ERREXIT(cinfo, JERR_FILE_WRITE);
    self.next_output_byte = self.Buffer.get();
    self.free_in_buffer = kTransferBufferSize;
    return TRUE;
}

void RasterImageJPG::RasterFileJpg::TermDestination(j_compress_ptr cinfo) {
    RasterFileJpg& self = Of(cinfo);
    const size_t pending = kTransferBufferSize - self.free_in_buffer;
    if (pending > 0 && self.File->Write(self.Buffer.get(), 1, pending) == 0) ERREXIT(cinfo, JERR_FILE_WRITE);
    self.File->Flush();
    if (self.File->HasError()) ERREXIT(cinfo, JERR_FILE_WRITE);
}

// ---- The decoder ----

RasterImageJPG::RasterImageJPG() : RasterImage(IMAGE_TYPE_JPEG), ExifData(), DitherMode(JDITHER_FS) {}

RasterImageJPG::~RasterImageJPG() {}

void RasterImageJPG::JpegErrorExitHook(j_common_ptr cinfo) {
    JpegErrorManager* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    cinfo->err->format_message(cinfo, manager->MessageBuffer);
    std::longjmp(manager->JumpBuffer, 1);
}

// libjpeg calls it before each iMCU row that it reads, so a file is stopped at the first row of
// the scan that goes past the bound.
void RasterImageJPG::ScanLimitHook(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    ScanProgress& progress = *reinterpret_cast<ScanProgress*>(cinfo->progress);
    if (ScanWithinBound(reinterpret_cast<j_decompress_ptr>(cinfo), progress)) return;
    JpegErrorManager* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    std::strncpy(manager->MessageBuffer, kTooManyScans, RASTERIMAGE_ERROR_TEXT_SIZE - 1);
    std::longjmp(manager->JumpBuffer, 1);
}

unsigned RasterImageJPG::ScaleDenominator(BYTE jpegScale) {
    if (jpegScale >= 8) return 8;
    if (jpegScale >= 4) return 4;
    if (jpegScale >= 2) return 2;
    return 1;
}

bool RasterImageJPG::Decode(RasterFile* file) {
    if (!file) {
        SetLastErrorText("null file handler");
        return false;
    }
    const bool exifFound = ReadExif(file);
    JpegErrorManager errors;
    errors.MessageBuffer = Info.LastErrorText;
    DecompressRecord record;
    record.cinfo.err = jpeg_std_error(&errors.Base);
    // Every other member keeps jpeg_std_error's value: warnings never stop the decode, and
    // they go nowhere, as libjpeg would print them on stderr.
    errors.Base.error_exit = JpegErrorExitHook;
    errors.Base.output_message = [](j_common_ptr) {};
    RasterFileJpg source(file);
    if (!source.HasBuffer()) {
        SetLastErrorText("Could not allocate memory");
        return false;
    }
    ScanProgress progress{};
    progress.base.progress_monitor = ScanLimitHook;
    return DecodeGuarded(record.cinfo, errors, source, progress.base, exifFound);
}

bool RasterImageJPG::DecodeGuarded(jpeg_decompress_struct& cinfo, JpegErrorManager& errors, RasterFileJpg& source,
                                   jpeg_progress_mgr& progress, bool exifFound) {
    // Nothing below this frame may need a destructor: libjpeg's errors jump straight back here.
    if (setjmp(errors.JumpBuffer)) return false;
    return DecodeImage(cinfo, source, progress, exifFound);
}

bool RasterImageJPG::DecodeImage(jpeg_decompress_struct& cinfo, RasterFileJpg& source, jpeg_progress_mgr& progress,
                                 bool exifFound) {
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kLibjpegMemoryLimit;
    cinfo.src = &source;
    cinfo.progress = &progress;
    jpeg_read_header(&cinfo, TRUE);
    ApplyOptions(cinfo);
    jpeg_calc_output_dimensions(&cinfo);
    if (Info.CancelCode == -1) {
        Header.biWidth = LONG(cinfo.output_width);
        Header.biHeight = LONG(cinfo.output_height);
        Info.ImageType = IMAGE_TYPE_JPEG;
        return true;
    }
    if (!FitsMemory(cinfo)) return false;
    jpeg_start_decompress(&cinfo);
    if (!Create(cinfo.output_width, cinfo.output_height, 8 * DWORD(cinfo.output_components), IMAGE_TYPE_JPEG))
        return false;
    ReadResolution(cinfo, exifFound);
    ReadPalette(cinfo);
    if (!ReadRows(cinfo)) return false;
    jpeg_finish_decompress(&cinfo);
    return true;
}

void RasterImageJPG::ApplyOptions(jpeg_decompress_struct& cinfo) {
    const DWORD options = GetCodecOption(IMAGE_TYPE_JPEG);
    if (options & JPEG_OPTION_GRAY_OUTPUT) cinfo.out_color_space = JCS_GRAYSCALE;
    if (options & JPEG_OPTION_QUANTIZE) {
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = GetJpegQuality();
    }
    if (options & JPEG_OPTION_DITHER) cinfo.dither_mode = J_DITHER_MODE(DitherMode);
    if (options & JPEG_OPTION_ONE_PASS) cinfo.two_pass_quantize = FALSE;
    if (options & JPEG_OPTION_PLAIN_UPSAMPLING) cinfo.do_fancy_upsampling = FALSE;
    cinfo.scale_num = 1;
    cinfo.scale_denom = ScaleDenominator(GetJpegScale());
    // Colour rows come out in the bitmap's blue-green-red order, the same bytes as a swap of
    // red and blue afterwards would give, so they can go straight into the bitmap.
    if (!cinfo.quantize_colors && cinfo.out_color_space == JCS_RGB) cinfo.out_color_space = JCS_EXT_BGR;
}

// Refuses what Create would refuse, a reduced decode of a picture far beyond it, and a multi-scan
// file's coefficient arrays beyond the same limit, before jpeg_start_decompress allocates any.
bool RasterImageJPG::FitsMemory(const jpeg_decompress_struct& cinfo) {
    const uint64_t bpp = cinfo.output_components == 1 ? 8 : 24;
    const uint64_t bitmap = RowStrideFor(cinfo.output_width, bpp) * cinfo.output_height;
    const uint64_t unscaled = RowStrideFor(cinfo.image_width, 8 * uint64_t(cinfo.num_components)) * cinfo.image_height;
    uint64_t coefficients = 0;
    if (cinfo.progressive_mode || cinfo.comps_in_scan < cinfo.num_components) {
        for (int i = 0; i < cinfo.num_components; ++i) {
            const jpeg_component_info& c = cinfo.comp_info[i];
            coefficients += uint64_t(c.width_in_blocks + c.h_samp_factor) * (c.height_in_blocks + c.v_samp_factor) *
                            DCTSIZE2 * sizeof(JCOEF);
        }
    }
    if (bitmap <= RASTERIMAGE_MAX_MEMORY && unscaled <= kMaxUnscaledPicture && coefficients <= RASTERIMAGE_MAX_MEMORY)
        return true;
    SetLastErrorText("RASTERIMAGE_MAX_MEMORY exceeded");
    return false;
}

void RasterImageJPG::ReadResolution(const jpeg_decompress_struct& cinfo, bool exifFound) {
    // The JFIF density is not consulted when the Exif block gave the picture's resolution; one
    // that gives none (a thumbnail's at most) leaves it to the JFIF density.
    if (exifFound && (ExifData.XResolution != 0 || ExifData.YResolution != 0)) {
        const double factor = ExifData.ResolutionUnitFactor;
        if (ExifData.XResolution != 0 && factor != 0) SetDpiX(DpiFromDouble(ExifData.XResolution / factor));
        if (ExifData.YResolution != 0 && factor != 0) SetDpiY(DpiFromDouble(ExifData.YResolution / factor));
        return;
    }
    const double x = cinfo.X_density;
    const double y = cinfo.Y_density;
    switch (cinfo.density_unit) {
    case 0:  // aspect ratio only
        if (x > 0 && y > 0) SetDpiY(DpiFromDouble(double(GetDpiX()) * (y / x)));
        break;
    case 2:  // dots per centimetre
        SetDpiX(DpiFromDouble(std::floor(x * 2.54 + 0.5)));
        SetDpiY(DpiFromDouble(std::floor(y * 2.54 + 0.5)));
        break;
    default:
        SetDpiX(long(cinfo.X_density));
        SetDpiY(long(cinfo.Y_density));
        break;
    }
}

void RasterImageJPG::ReadPalette(const jpeg_decompress_struct& cinfo) {
    // A quantised picture holds colour-map indices, grey ones included: they are shown through
    // libjpeg's map, which has one row per output component (one for grey, up to four).
    if (cinfo.quantize_colors && cinfo.colormap && cinfo.actual_number_of_colors > 0) {
        const int rows = cinfo.out_color_components;
        BYTE* red = cinfo.colormap[0];
        BYTE* green = rows > 1 ? cinfo.colormap[1] : nullptr;
        BYTE* blue = rows > 2 ? cinfo.colormap[2] : nullptr;
        const DWORD colors = DWORD(cinfo.actual_number_of_colors);
        // The bitmap keeps its 256 entries (the rest black), so its layout stays as Create made it.
        SetPaletteEntries(colors, red, green, blue);
        ClampImportantColors(colors);
    } else if (cinfo.out_color_space == JCS_GRAYSCALE) {
        MakeGrayPalette();
    }
}

bool RasterImageJPG::ReadRows(jpeg_decompress_struct& cinfo) {
    const JDIMENSION width = cinfo.output_width;
    const long rowBytes = long(width) * cinfo.output_components;
    const bool cmyk = cinfo.num_components == 4 && !cinfo.quantize_colors;
    // Rows that fit the bitmap's row are decoded in place; others go through one row buffer.
    const bool direct = !cmyk && rowBytes <= long(Info.RowStride);
    JSAMPARRAY buffer = nullptr;
    if (!direct)
        buffer = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, JDIMENSION(rowBytes), 1);
    RasterIterator iter(this);
    // JPEG rows come top row first; the bitmap stores the top row last.
    iter.MoveToLastRow();
    while (cinfo.output_scanline < cinfo.output_height) {
        if (Info.CancelCode != 0) return false;
        JSAMPROW row = direct ? iter.GetRow() : buffer[0];
        if (!row || jpeg_read_scanlines(&cinfo, &row, 1) != 1) return false;
        if (cmyk) {
            CmykRowToBgr(buffer[0], iter.GetRow(), width);
        } else if (!direct) {
            iter.WriteRow(buffer[0], rowBytes);
        }
        iter.MoveToPrevRow();
    }
    return true;
}

// Four bytes c0, c1, c2, k as the file stores them (Adobe's inverted form): each colour weighed by k.
void RasterImageJPG::CmykRowToBgr(const BYTE* in, BYTE* out, JDIMENSION width) const {
    const size_t outEnd = Info.RowStride;
    const size_t inEnd = size_t(width) * 4;
    for (size_t i = 0, o = 0; i + 3 < inEnd && o + 2 < outEnd; i += 4, o += 3) {
        const unsigned k = in[i + 3];
        out[o] = BYTE(k * in[i + 2] / 255);
        out[o + 1] = BYTE(k * in[i + 1] / 255);
        out[o + 2] = BYTE(k * in[i] / 255);
    }
}

bool RasterImageJPG::ReadExif(RasterFile* file) {
    ExifReader.reset(new (std::nothrow) RasterExifInfo(&ExifData));
    if (!ExifReader) return false;
    const long pos = file->Tell();
    ExifReader->ReadSections(file, RasterExifInfo::SECTIONS_PARSE_EXIF);
    file->Seek(pos, SEEK_SET);
    return ExifData.HasExif;
}

// ---- The Exif reader ----

namespace {

// Bytes of one value of each TIFF format code, 1 to 12.
unsigned FormatSize(int format) {
    static const unsigned kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return format >= 1 && format <= 12 ? kSizes[format] : 0;
}

int32_t ToInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= double(INT32_MAX)) return INT32_MAX;
    if (v <= double(INT32_MIN)) return INT32_MIN;
    return int32_t(v);
}

float ToFloat(double v) {
    if (std::isfinite(v) && std::fabs(v) > double(FLT_MAX)) return v > 0 ? FLT_MAX : -FLT_MAX;
    return float(v);
}

// Unit table of ResolutionUnit and FocalPlaneResolutionUnit: divides a per-unit value into a
// per-inch one. Unknown units leave the field as it was.
void SetUnitFactor(float& field, int unit) {
    switch (unit) {
    case 1:
    case 2: field = 1.0f; break;
    case 3: field = 0.39370078f; break;
    case 4: field = 0.039370079f; break;
    case 5: field = 0.000039370079f; break;
    default: break;
    }
}

// At most min(byteCount, size - 1) characters, up to the first zero; the field stays terminated.
void CopyText(char* field, size_t size, const BYTE* value, unsigned byteCount) {
    const size_t n = std::min<size_t>(byteCount, size - 1);
    size_t i = 0;
    for (; i < n && value[i] != 0; ++i) field[i] = char(value[i]);
    std::memset(field + i, 0, size - i);
}

constexpr size_t kUserCommentLength = 199;
constexpr int kMaxCommentSegment = 1000;

}  // namespace

RasterImageJPG::RasterExifInfo::RasterExifInfo(ExifRecord* record)
    : ExifData(record), LastErrorText(), ExifWidth(0), IsBigEndian(0), Sections(), SectionCount(0),
      OwnsExifData(false), VisitedDirectories(), VisitedCount(0) {
    if (!ExifData) {
        ExifData = new ExifRecord();
        OwnsExifData = true;
    }
}

RasterImageJPG::RasterExifInfo::~RasterExifInfo() {
    for (JpegSection& s : Sections) delete[] s.SegmentBytes;
    if (OwnsExifData) delete ExifData;
}

void RasterImageJPG::RasterExifInfo::SetError(const char* text) {
    std::strncpy(LastErrorText, text, sizeof LastErrorText - 1);
    LastErrorText[sizeof LastErrorText - 1] = '\0';
}

unsigned RasterImageJPG::RasterExifInfo::ReadU16BigEndian(const BYTE* p) const { return unsigned(p[0]) << 8 | p[1]; }

unsigned RasterImageJPG::RasterExifInfo::ReadU16(const BYTE* p) const {
    return IsBigEndian ? ReadU16BigEndian(p) : unsigned(p[1]) << 8 | p[0];
}

uint32_t RasterImageJPG::RasterExifInfo::ReadU32(const BYTE* p) const {
    if (IsBigEndian) return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

int32_t RasterImageJPG::RasterExifInfo::ReadS32(const BYTE* p) const { return int32_t(ReadU32(p)); }

bool RasterImageJPG::RasterExifInfo::ReadSections(RasterFile* file, int mode) {
    if (file->GetChar() != 0xFF || file->GetChar() != 0xD8) return false;
    bool commentParsed = false;
    for (;;) {
        if (SectionCount == MAX_SECTIONS) {
            SetError("Too many sections in jpg file");
            return false;
        }
        int marker = 0;
        if (!ReadMarker(file, marker) || !ReadSegment(file, marker)) return false;
        const JpegSection& section = Sections[SectionCount - 1];
        switch (marker) {
        case 0xDA:  // SOS: the image data follows
            return !(mode & SECTIONS_KEEP_IMAGE) || KeepImageData(file);
        case 0xD9:
            SetError("No image in jpeg!");
            return false;
        case 0xFE:
            if ((mode & SECTIONS_PARSE_EXIF) && !commentParsed) {
                ParseComment(section.SegmentBytes, int(section.SegmentLength));
                commentParsed = true;
            } else {
                DropLastSection();
            }
            break;
        case 0xE0:  // JFIF: libjpeg reads it
            DropLastSection();
            break;
        case 0xE1:
            // Shorter than its length field, the Exif header and a TIFF header: not an Exif block.
            if ((mode & SECTIONS_PARSE_EXIF) && section.SegmentLength >= 16 &&
                std::memcmp(section.SegmentBytes + 2, "Exif", 4) == 0) {
                ExifData->HasExif = ParseExifSegment(section.SegmentBytes + 2, section.SegmentLength);
            } else {
                DropLastSection();
            }
            break;
        case 0xC0: case 0xC1: case 0xC2: case 0xC3: case 0xC5: case 0xC6: case 0xC7:
        case 0xC9: case 0xCA: case 0xCB: case 0xCD: case 0xCE: case 0xCF:
            ParseStartOfFrame(section.SegmentBytes, section.SegmentLength, marker);
            break;
        default:
            break;
        }
    }
}

// The marker code after up to six 0xFF padding bytes (the prefix itself is not required).
bool RasterImageJPG::RasterExifInfo::ReadMarker(RasterFile* file, int& marker) {
    for (int i = 0; i < 7; ++i) {
        marker = int(file->GetChar());
        if (marker != 0xFF) return true;
    }
    SetError("too many padding bytes");
    return false;
}

// Reads the segment into the next slot; the slot keeps it, also when the read comes up short.
bool RasterImageJPG::RasterExifInfo::ReadSegment(RasterFile* file, int marker) {
    JpegSection& section = Sections[SectionCount];
    section.SegmentType = marker;
    const long high = file->GetChar();
    const long low = file->GetChar();
    const long length = high < 0 || low < 0 ? -1 : high << 8 | low;
    if (length < 2) {
        SetError("invalid marker");
        return false;
    }
    section.SegmentLength = unsigned(length);
    section.SegmentBytes = new (std::nothrow) BYTE[size_t(length)];
    if (!section.SegmentBytes) {
        SetError("Could not allocate memory");
        return false;
    }
    section.SegmentBytes[0] = BYTE(high);
    section.SegmentBytes[1] = BYTE(low);
    if (file->Read(section.SegmentBytes + 2, 1, size_t(length - 2)) != size_t(length - 2)) {
        SetError("Premature end of file?");
        return false;
    }
    ++SectionCount;
    return true;
}

bool RasterImageJPG::RasterExifInfo::KeepImageData(RasterFile* file) {
    if (SectionCount == MAX_SECTIONS) {
        SetError("Too many sections in jpg file");
        return false;
    }
    const long start = file->Tell();
    file->Seek(0, SEEK_END);
    const long end = file->Tell();
    file->Seek(start, SEEK_SET);
    const size_t size = start >= 0 && end > start ? size_t(end - start) : 0;
    JpegSection& section = Sections[SectionCount];
    section.SegmentBytes = new (std::nothrow) BYTE[size ? size : 1];
    if (!section.SegmentBytes) {
        SetError("could not allocate data for entire image");
        return false;
    }
    section.SegmentType = IMAGE_DATA_SECTION;
    section.SegmentLength = unsigned(size);
    if (file->Read(section.SegmentBytes, 1, size) != size) {
        SetError("could not read the rest of the image");
        return false;
    }
    ++SectionCount;
    return true;
}

void RasterImageJPG::RasterExifInfo::DropLastSection() {
    JpegSection& section = Sections[--SectionCount];
    delete[] section.SegmentBytes;
    section = JpegSection();
}

void RasterImageJPG::RasterExifInfo::ParseStartOfFrame(const BYTE* segment, unsigned length, int marker) {
    if (length < 8) return;
    ExifData->ImageHeight = int32_t(ReadU16BigEndian(segment + 3));
    ExifData->ImageWidth = int32_t(ReadU16BigEndian(segment + 5));
    ExifData->IsColorImage = segment[7] == 3;
    ExifData->SofMarker = marker;
}

void RasterImageJPG::RasterExifInfo::ParseComment(const BYTE* segment, int length) {
    length = std::min(length, kMaxCommentSegment);
    char text[kMaxCommentSegment];
    int n = 0;
    for (int i = 2; i < length; ++i) {
        const BYTE c = segment[i];
        if (c == 13 && i + 1 < length && segment[i + 1] == 10) continue;
        text[n++] = (c >= 32 && c <= 126) || c == 10 || c == 9 ? char(c) : '?';
    }
    text[n] = '\0';
    std::memcpy(ExifData->Comment, text, size_t(n) + 1);
}

bool RasterImageJPG::RasterExifInfo::ParseExifSegment(BYTE* block, unsigned segmentLength) {
    ExifData->FlashFired = 0;
    ExifData->Comment[0] = '\0';
    ExifWidth = 0;
    VisitedCount = 0;
    // The length field, the Exif header and the 8-byte TIFF header at least.
    if (segmentLength < 16 || std::memcmp(block, "Exif\0\0", 6) != 0) {
        SetError("Incorrect Exif header");
        return false;
    }
    if (block[6] == 'I' && block[7] == 'I') {
        IsBigEndian = 0;
    } else if (block[6] == 'M' && block[7] == 'M') {
        IsBigEndian = 1;
    } else {
        SetError("Invalid Exif alignment marker.");
        return false;
    }
    BYTE* offsetBase = block + 6;  // the TIFF header: every offset counts from here
    const unsigned exifLength = segmentLength - 8;
    if (ReadU16(offsetBase + 2) != 0x2A) {
        SetError("Invalid Exif start (1)");
        return false;
    }
    const uint32_t firstOffset = ReadU32(offsetBase + 4);
    if (!ParseDirectory(8, offsetBase, exifLength, ExifData, 0, false)) return false;
    if (int32_t(firstOffset) > 8 && !ParseDirectory(firstOffset, offsetBase, exifLength, ExifData, 0, false))
        return false;
    if (ExifData->FocalPlaneXResolution != 0)
        ExifData->SensorWidth = ToFloat(double(ExifWidth) * ExifData->FocalPlaneUnitFactor /
                                        ExifData->FocalPlaneXResolution);
    return true;
}

// A directory met again adds nothing (its values are in the record already), and past
// MAX_DIRECTORIES a block is taken as hostile.
bool RasterImageJPG::RasterExifInfo::FirstVisitOf(unsigned dirOffset) {
    const int known = std::min(VisitedCount, int(MAX_DIRECTORIES));
    for (int i = 0; i < known; ++i)
        if (VisitedDirectories[i] == dirOffset) return false;
    if (VisitedCount < MAX_DIRECTORIES) VisitedDirectories[VisitedCount] = dirOffset;
    ++VisitedCount;
    return true;
}

// Every test is done on offsets against exifLength before any pointer is formed.
bool RasterImageJPG::RasterExifInfo::ParseDirectory(unsigned dirOffset, BYTE* offsetBase, unsigned exifLength,
                                                    ExifRecord* record, int nesting, bool linked) {
    if (nesting > 4) {
        SetError("Maximum directory nesting exceeded (corrupt exif header)");
        return false;
    }
    if (!FirstVisitOf(dirOffset)) return true;
    if (VisitedCount > MAX_DIRECTORIES) {
        SetError("Too many directories in EXIF");
        return false;
    }
    if (dirOffset > exifLength || exifLength - dirOffset < 2) {
        SetError("Illegally sized directory");
        return false;
    }
    const unsigned count = ReadU16(offsetBase + dirOffset);
    const uint64_t entriesEnd = uint64_t(dirOffset) + 2 + 12 * uint64_t(count);
    if (entriesEnd > exifLength) {
        SetError("Illegally sized directory");
        return false;
    }
    unsigned thumbOffset = 0;
    unsigned thumbLength = 0;
    for (unsigned i = 0; i < count; ++i) {
        BYTE* entry = offsetBase + dirOffset + 2 + 12 * i;
        if (!ParseEntry(entry, offsetBase, exifLength, record, nesting, linked, thumbOffset, thumbLength))
            return false;
    }
    const uint32_t link = entriesEnd + 4 <= exifLength ? ReadU32(offsetBase + entriesEnd) : 0;
    if (link != 0) {
        if (link > exifLength) {
            SetError("Illegal subdirectory link");
            return false;
        }
        // In Exif files this reaches the thumbnail's directory; its failure is its own.
        ParseDirectory(link, offsetBase, exifLength, record, nesting + 1, true);
    }
    if (thumbLength != 0 && thumbOffset != 0 && uint64_t(thumbOffset) + thumbLength <= exifLength) {
        record->Thumbnail = offsetBase + thumbOffset;
        record->ThumbnailLength = thumbLength;
    }
    return true;
}

bool RasterImageJPG::RasterExifInfo::ParseEntry(BYTE* entry, BYTE* offsetBase, unsigned exifLength,
                                                ExifRecord* record, int nesting, bool linked, unsigned& thumbOffset,
                                                unsigned& thumbLength) {
    const unsigned tag = ReadU16(entry);
    const int format = int(ReadU16(entry + 2));
    const uint32_t components = ReadU32(entry + 4);
    if (FormatSize(format) == 0) {
        SetError("Illegal format code in EXIF dir");
        return false;
    }
    const uint64_t byteCount = uint64_t(components) * FormatSize(format);
    BYTE* value = nullptr;
    if (byteCount > 4) {
        const uint32_t valueOffset = ReadU32(entry + 8);
        if (uint64_t(valueOffset) + byteCount > exifLength) {
            SetError("Illegal pointer offset value in EXIF.");
            return false;
        }
        value = offsetBase + valueOffset;
    } else {
        // In the entry itself, inside the directory that was bounded before.
        value = entry + 8;
    }
    const unsigned bytes = unsigned(byteCount);
    const double v = ValueToDouble(value, bytes, format);
    switch (tag) {
    case 0x010F: CopyText(record->Make, sizeof record->Make, value, bytes); break;
    case 0x0110: CopyText(record->Model, sizeof record->Model, value, bytes); break;
    case 0x0112:
        record->Orientation = ToInt(v);
        if (record->Orientation < 1 || record->Orientation > 8) {
            SetError("Undefined rotation value");
            record->Orientation = 0;
        }
        break;
    // The picture's resolution: a linked directory (the thumbnail's) has its own.
    case 0x011A:
        if (!linked) record->XResolution = ToFloat(v);
        break;
    case 0x011B:
        if (!linked) record->YResolution = ToFloat(v);
        break;
    case 0x0128:
        if (!linked) SetUnitFactor(record->ResolutionUnitFactor, ToInt(v));
        break;
    case 0x0201: thumbOffset = unsigned(std::max(ToInt(v), 0)); break;
    case 0x0202: thumbLength = unsigned(std::max(ToInt(v), 0)); break;
    case 0x829A: record->ExposureTime = ToFloat(v); break;
    case 0x829D: record->FNumber = ToFloat(v); break;
    case 0x8822: record->ExposureProgram = ToInt(v); break;
    case 0x8827: {
        const int64_t iso = ToInt(v);
        record->IsoSpeed = ToInt(double(iso < 50 ? iso * 200 : iso));
        break;
    }
    case 0x9000: CopyText(record->ExifVersion, sizeof record->ExifVersion, value, bytes); break;
    case 0x9003: CopyText(record->DateTimeOriginal, sizeof record->DateTimeOriginal, value, bytes); break;
    case 0x9102: record->CompressedBitsPerPixel = ToInt(v); break;
    case 0x9201:
        if (record->ExposureTime == 0) record->ExposureTime = ToFloat(1.0 / std::exp(v * std::log(2.0)));
        break;
    case 0x9202:
    case 0x9205:
        if (record->FNumber == 0) record->FNumber = ToFloat(std::exp(v * std::log(2.0) * 0.5));
        break;
    case 0x9203: record->BrightnessValue = ToFloat(v); break;
    case 0x9204: record->ExposureBiasValue = ToFloat(v); break;
    case 0x9206: record->SubjectDistance = ToFloat(v); break;
    case 0x9207: record->MeteringMode = ToInt(v); break;
    case 0x9208: record->LightSource = ToInt(v); break;
    case 0x9209: record->FlashFired = (ToInt(v) & 7) ? 1 : 0; break;
    case 0x920A: record->FocalLength = ToFloat(v); break;
    case 0x9286: ParseUserComment(value, bytes, record); break;
    case 0xA002:
    case 0xA003:
        if (ToInt(v) > ExifWidth) ExifWidth = ToInt(v);
        break;
    case 0xA20E: record->FocalPlaneXResolution = ToFloat(v); break;
    case 0xA20F: record->FocalPlaneYResolution = ToFloat(v); break;
    case 0xA210: SetUnitFactor(record->FocalPlaneUnitFactor, ToInt(v)); break;
    case 0x8769:
    case 0xA005: {
        const uint32_t sub = bytes >= 4 ? ReadU32(value) : 0;
        if (sub > 8) {
            if (sub > exifLength) {
                SetError("Illegal subdirectory link");
                return false;
            }
            // A bad sub-directory leaves its message; this directory goes on.
            ParseDirectory(sub, offsetBase, exifLength, record, nesting + 1, linked);
        }
        break;
    }
    default: break;
    }
    return true;
}

void RasterImageJPG::RasterExifInfo::ParseUserComment(BYTE* value, unsigned byteCount, ExifRecord* record) {
    for (unsigned i = byteCount; i > 0 && value[i - 1] == ' '; --i) value[i - 1] = 0;
    unsigned start = 0;
    if (byteCount >= 5 && std::memcmp(value, "ASCII", 5) == 0) {
        start = byteCount;
        for (unsigned i = 5; i < 10 && i < byteCount; ++i) {
            if (value[i] != 0 && value[i] != ' ') {
                start = i;
                break;
            }
        }
        if (start == byteCount) return;
    }
    const unsigned available = byteCount - start;
    size_t i = 0;
    for (; i < kUserCommentLength && i < available && value[start + i] != 0; ++i)
        record->Comment[i] = char(value[start + i]);
    // Through the 200th character: a longer comment segment read before must not show behind it.
    std::memset(record->Comment + i, 0, kUserCommentLength + 1 - i);
}

// A value shorter than its format's size reads as 0: the bytes beyond it are not its own.
double RasterImageJPG::RasterExifInfo::ValueToDouble(const BYTE* value, unsigned byteCount, int format) const {
    if (byteCount < FormatSize(format)) return 0;
    switch (format) {
    case 1: return value[0];
    case 3: return ReadU16(value);
    case 4: return ReadU32(value);
    case 5:
    case 10: {
        const int32_t numerator = ReadS32(value);
        const int32_t denominator = ReadS32(value + 4);
        return denominator == 0 ? 0 : double(numerator) / double(denominator);
    }
    case 6: return int8_t(value[0]);
    case 8: return int16_t(ReadU16(value));
    case 9: return ReadS32(value);
    case 11: {
        float f;
        std::memcpy(&f, value, sizeof f);
        return f;
    }
    case 12: {
        double d;
        std::memcpy(&d, value, sizeof d);
        return d;
    }
    default: return 0;
    }
}
