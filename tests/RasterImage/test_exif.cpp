// The Exif reader: marker segments read from bytes laid out here, Exif blocks built field by
// field in both byte orders and parsed from blocks of exactly their size.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "RasterFile.h"
#include "RasterImageJPG.h"
#include "jpeg_fixtures.h"

using jpegfix::TiffWriter;
using ExifInfo = RasterImageJPG::RasterExifInfo;
using Tags = std::vector<TiffWriter::Tag>;

namespace {

// A marker segment: 0xFF, the code, the length (which counts itself), the payload.
std::string Segment(int marker, const std::string& payload) {
    // The length counts its own two bytes, so a 15-byte payload is written as 17, high byte first.
    const size_t length = payload.size() + 2;
    return std::string{char(0xFF), char(marker), char(length >> 8), char(length & 0xFF)} + payload;
}

// SOI and EOI are bare markers with no length field.
const std::string kSoi("\xFF\xD8", 2);
const std::string kEoi("\xFF\xD9", 2);
// Precision 8, height 16, width 24, 3 components (their ids and tables are not looked at).
const std::string kSof = Segment(0xC0, std::string("\x08\x00\x10\x00\x18\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 15));
// The reader stops at SOS; bytes after it are scan data.
const std::string kSos = Segment(0xDA, std::string("\x01\x01\x00\x00\x3f\x00", 6));
// A 65-byte table segment used as filler that the reader keeps as a section.
const std::string kDqt = Segment(0xDB, std::string(65, '\x01'));

bool ReadSections(ExifInfo& reader, const std::string& bytes, int mode = ExifInfo::SECTIONS_PARSE_EXIF) {
    std::string copy = bytes;
    // The bytes are copied because fmemopen needs a writable buffer. If it returns null, as it may
    // for an empty buffer, an empty temporary file is read instead.
    FILE* fp = fmemopen(copy.empty() ? nullptr : &copy[0], copy.size(), "rb");
    if (!fp) fp = std::tmpfile();
    RasterIOFile file(fp);
    const bool result = reader.ReadSections(&file, mode);
    // The stream is closed here once ReadSections has returned.
    std::fclose(fp);
    return result;
}

// Parses the APP1 payload from a heap block of exactly its size, so a read past it shows.
struct Parsed {
    bool ok;
    ExifRecord record;
    std::string error;
    int32_t bigEndian;
    long thumbnailOffset;  // in the block; -1 for none
};

Parsed Parse(const std::string& payload) {
    std::vector<BYTE> block(payload.begin(), payload.end());
    ExifRecord record{};
    ExifInfo reader(&record);
    // The length passed is the payload size plus 2, the same count a segment's length field holds.
    const bool ok = reader.ParseExifSegment(block.data(), unsigned(block.size() + 2));
    // The record's thumbnail points into the block, which ends with this call.
    const long thumbnail = record.Thumbnail ? long(record.Thumbnail - block.data()) : -1;
    // Cleared so that the returned copy holds no pointer into the block freed on return.
    record.Thumbnail = nullptr;
    return {ok, record, reader.LastErrorText, reader.IsBigEndian, thumbnail};
}

TEST(ExifSections, MarkersAreKeptOrDropped) {
    const std::string exif = jpegfix::ExifWith(true, {});
    ExifRecord record{};
    ExifInfo reader(&record);
    // The segments are APP0, APP1 holding Exif, DQT, SOF, DHT (0xC4) and SOS, followed by scan
    // data.
    ASSERT_TRUE(ReadSections(reader, kSoi + Segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14)) +
                                         Segment(0xE1, exif) + kDqt + kSof + Segment(0xC4, std::string(20, '\0')) +
                                         kSos + "scan data"));
    // APP0 is missing from the list, so it was dropped; the other segments are kept in file order.
    const int expected[] = {0xE1, 0xDB, 0xC0, 0xC4, 0xDA};
    ASSERT_EQ(reader.SectionCount, 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(reader.Sections[i].SegmentType, expected[i]);
    // SegmentLength includes the two length bytes.
    EXPECT_EQ(reader.Sections[0].SegmentLength, exif.size() + 2);
    EXPECT_TRUE(record.HasExif);
    // kSof holds height 0x0010 = 16, width 0x0018 = 24 and three components, which makes the image
    // colour.
    EXPECT_EQ(record.ImageHeight, 16);
    EXPECT_EQ(record.ImageWidth, 24);
    EXPECT_EQ(record.IsColorImage, 1);
    EXPECT_EQ(record.SofMarker, 0xC0);
}

struct SectionCase {
    const char* name;
    std::string bytes;
    int mode;
    bool result;
    int sections;
    const char* text;
};

TEST(ExifSections, ReadingStopsWhereTheMarkersDo) {
    const std::string padding6(6, '\xFF');
    const std::string padding7(7, '\xFF');
    std::string twentyOne;
    for (int i = 0; i < 21; ++i) twentyOne += kDqt;
    const int parse = ExifInfo::SECTIONS_PARSE_EXIF;
    // Padding 0xFF bytes are allowed up to six; a marker code with no 0xFF before it is still
    // read; 21 tables stop after 20 kept sections. The substr(2) cases drop the table's own 0xFF
    // and code so the padding joins the "\xDB" written before it.
    const SectionCase cases[] = {
        {"no SOI", "GIF89a", parse, false, 0, ""},
        {"empty", "", parse, false, 0, ""},
        {"21 DQT", kSoi + twentyOne + kSos, parse, false, 20, "Too many sections in jpg file"},
        {"six padding bytes", kSoi + padding6 + "\xDB" + kDqt.substr(2) + kSos, parse, true, 2, ""},
        {"seven padding bytes", kSoi + padding7 + "\xDB" + kDqt.substr(2) + kSos, parse, false, 0,
         "too many padding bytes"},
        {"no 0xFF before the code", kSoi + kDqt.substr(1) + kSos, parse, true, 2, ""},
        {"end inside the marker", kSoi + kDqt + "\xFF\xFF", parse, false, 1, "invalid marker"},
        {"end inside the length", kSoi + "\xFF\xDB\x00", parse, false, 0, "invalid marker"},
        {"length 1", kSoi + std::string("\xFF\xDB\x00\x01", 4), parse, false, 0, "invalid marker"},
        {"segment past the end", kSoi + kDqt.substr(0, 30), parse, false, 0, "Premature end of file?"},
        // EOI is read with a length like any marker: at the end of the file it has none.
        {"EOI at the end", kSoi + kDqt + kEoi, parse, false, 1, "invalid marker"},
        {"EOI before SOS", kSoi + kDqt + kEoi + std::string("\0\2", 2), parse, false, 2, "No image in jpeg!"},
        {"comments: the first kept", kSoi + Segment(0xFE, "one") + Segment(0xFE, "two") + kSos, parse, true, 2, ""},
        {"comments not parsed: dropped", kSoi + Segment(0xFE, "one") + kSos, 0, true, 1, ""},
        {"image data kept", kSoi + kDqt + kSos + "0123456789", parse | ExifInfo::SECTIONS_KEEP_IMAGE, true, 3, ""},
    };
    for (const SectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A reader with no record still reads and counts sections.
        ExifInfo reader(nullptr);
        EXPECT_EQ(ReadSections(reader, c.bytes, c.mode), c.result);
        EXPECT_EQ(reader.SectionCount, c.sections);
        EXPECT_STREQ(reader.LastErrorText, c.text);
    }
    ExifInfo reader(nullptr);
    // SECTIONS_KEEP_IMAGE adds the bytes after SOS as a third section.
    ASSERT_TRUE(ReadSections(reader, kSoi + kDqt + kSos + "0123456789", parse | ExifInfo::SECTIONS_KEEP_IMAGE));
    EXPECT_EQ(reader.Sections[2].SegmentType, ExifInfo::IMAGE_DATA_SECTION);
    ASSERT_EQ(reader.Sections[2].SegmentLength, 10u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reader.Sections[2].SegmentBytes), 10), "0123456789");
}

TEST(ExifSections, AnExifSegmentBeforeTooManySectionsCounts) {
    // The Exif segment comes first, so it is parsed before the section limit is reached.
    std::string bytes = kSoi + Segment(0xE1, jpegfix::ExifWith(false, {}));
    for (int i = 0; i < 20; ++i) bytes += kDqt;
    ExifRecord record{};
    ExifInfo reader(&record);
    EXPECT_FALSE(ReadSections(reader, bytes + kSos));
    EXPECT_STREQ(reader.LastErrorText, "Too many sections in jpg file");
    EXPECT_TRUE(record.HasExif);
}

TEST(ExifSections, CommentSegmentKeepsPrintableText) {
    ExifRecord record{};
    ExifInfo reader(&record);
    // "\r\n" becomes "\n", a lone "\r" and byte 0x80 become '?', and the tab is kept.
    ASSERT_TRUE(ReadSections(reader, kSoi + Segment(0xFE, "a\r\nb\x80\tc\rd") + kSos));
    EXPECT_STREQ(record.Comment, "a\nb?\tc?d");
    // At most 998 characters from a long segment.
    ExifRecord longRecord{};
    ExifInfo longReader(&longRecord);
    ASSERT_TRUE(ReadSections(longReader, kSoi + Segment(0xFE, std::string(5000, 'x')) + kSos));
    EXPECT_EQ(std::string(longRecord.Comment).size(), 998u);
}

// APP1 segments shorter than 16 bytes hold no Exif block: the header test and the parse would
// read past the segment, and a length below 8 would wrap every later bounds test.
TEST(ExifSections, ShortApp1SegmentsAreNotParsed) {
    // A complete 14-byte header: "Exif", two zero bytes, MM, 0x002a, and first offset 8.
    const std::string header("Exif\0\0MM\0\x2a\0\0\0\x08", 14);
    for (size_t n = 0; n <= 13; ++n) {
        SCOPED_TRACE("payload " + std::to_string(n));
        ExifRecord record{};
        ExifInfo reader(&record);
        // Reading still succeeds; only the APP1 segment is dropped.
        EXPECT_TRUE(ReadSections(reader, kSoi + Segment(0xE1, header.substr(0, n)) + kSos));
        EXPECT_FALSE(record.HasExif);
        EXPECT_EQ(reader.SectionCount, 1);  // the segment is dropped, SOS kept
    }
    for (unsigned length = 2; length < 16; ++length) {
        // Each block is length - 2 bytes, the payload size that the length implies.
        std::vector<BYTE> block(header.begin(), header.begin() + (length - 2));
        ExifInfo reader(nullptr);
        EXPECT_FALSE(reader.ParseExifSegment(block.data(), length));
        EXPECT_STREQ(reader.LastErrorText, "Incorrect Exif header");
    }
}

struct TagCase {
    const char* name;
    // tags builds entries with a writer of the case's byte order; field reduces the record to one
    // number.
    std::function<Tags(const TiffWriter&)> tags;
    std::function<double(const ExifRecord&)> field;
    double expected;
};

// Widens a float, so expectations carry the same float rounding as the record's fields.
double Float(float v) { return double(v); }

// Values that must be read or refused: ResolutionUnit 2 gives factor 1, 3 gives inches per cm, and
// 7 leaves 0. Orientation 9 is refused. ISO 2 becomes 400. ShutterSpeedValue 8 gives 2^-8 seconds.
// ApertureValue 4 gives FNumber 4. ExposureTime and FNumber win over the APEX tags that follow
// them. Flash sets FlashFired only when bit 0 is set. A zero denominator reads as 0.
const TagCase kTagCases[] = {
    {"XResolution 72/1, inch", [](const TiffWriter& w) { return Tags{w.Rational(0x011A, 72, 1), w.Short(0x0128, 2)}; },
     [](const ExifRecord& r) { return r.XResolution * 1000.0 + r.ResolutionUnitFactor; }, 72001.0},
    {"ResolutionUnit cm", [](const TiffWriter& w) { return Tags{w.Short(0x0128, 3)}; },
     [](const ExifRecord& r) { return Float(r.ResolutionUnitFactor); }, Float(0.39370078f)},
    {"ResolutionUnit mm", [](const TiffWriter& w) { return Tags{w.Short(0x0128, 4)}; },
     [](const ExifRecord& r) { return Float(r.ResolutionUnitFactor); }, Float(0.039370079f)},
    {"ResolutionUnit 7 leaves it", [](const TiffWriter& w) { return Tags{w.Short(0x0128, 7)}; },
     [](const ExifRecord& r) { return Float(r.ResolutionUnitFactor); }, 0},
    {"YResolution", [](const TiffWriter& w) { return Tags{w.Rational(0x011B, 300, 2)}; },
     [](const ExifRecord& r) { return Float(r.YResolution); }, 150},
    {"Orientation 8", [](const TiffWriter& w) { return Tags{w.Short(0x0112, 8)}; },
     [](const ExifRecord& r) { return r.Orientation; }, 8},
    {"Orientation 9", [](const TiffWriter& w) { return Tags{w.Short(0x0112, 9)}; },
     [](const ExifRecord& r) { return r.Orientation; }, 0},
    {"ISO 2", [](const TiffWriter& w) { return Tags{w.Short(0x8827, 2)}; },
     [](const ExifRecord& r) { return r.IsoSpeed; }, 400},
    {"ISO 100", [](const TiffWriter& w) { return Tags{w.Short(0x8827, 100)}; },
     [](const ExifRecord& r) { return r.IsoSpeed; }, 100},
    {"ShutterSpeedValue 8", [](const TiffWriter& w) { return Tags{w.SRational(0x9201, 8, 1)}; },
     [](const ExifRecord& r) { return Float(r.ExposureTime); }, Float(1.0f / 256)},
    {"ExposureTime before ShutterSpeedValue",
     [](const TiffWriter& w) { return Tags{w.Rational(0x829A, 1, 100), w.SRational(0x9201, 8, 1)}; },
     [](const ExifRecord& r) { return Float(r.ExposureTime); }, Float(0.01f)},
    {"ApertureValue 4", [](const TiffWriter& w) { return Tags{w.Rational(0x9202, 4, 1)}; },
     [](const ExifRecord& r) { return Float(r.FNumber); }, 4},
    {"MaxApertureValue after FNumber",
     [](const TiffWriter& w) { return Tags{w.Rational(0x829D, 56, 10), w.Rational(0x9205, 2, 1)}; },
     [](const ExifRecord& r) { return Float(r.FNumber); }, Float(5.6f)},
    {"Flash 0x10", [](const TiffWriter& w) { return Tags{w.Short(0x9209, 0x10)}; },
     [](const ExifRecord& r) { return r.FlashFired; }, 0},
    {"Flash 0x19", [](const TiffWriter& w) { return Tags{w.Short(0x9209, 0x19)}; },
     [](const ExifRecord& r) { return r.FlashFired; }, 1},
    {"ExposureBiasValue -1/3", [](const TiffWriter& w) { return Tags{w.SRational(0x9204, -1, 3)}; },
     [](const ExifRecord& r) { return Float(r.ExposureBiasValue); }, Float(float(-1.0 / 3))},
    {"zero denominator", [](const TiffWriter& w) { return Tags{w.Rational(0x920A, 5, 0)}; },
     [](const ExifRecord& r) { return Float(r.FocalLength); }, 0},
    {"SubjectDistance", [](const TiffWriter& w) { return Tags{w.Rational(0x9206, 5, 2)}; },
     [](const ExifRecord& r) { return Float(r.SubjectDistance); }, 2.5},
    {"BrightnessValue", [](const TiffWriter& w) { return Tags{w.SRational(0x9203, -3, 2)}; },
     [](const ExifRecord& r) { return Float(r.BrightnessValue); }, -1.5},
    {"MeteringMode, LightSource, ExposureProgram, CompressedBitsPerPixel",
     [](const TiffWriter& w) {
         // 5323 reads as MeteringMode 5, LightSource 3, ExposureProgram 2, and a
         // CompressedBitsPerPixel of 3 from 7/2.
         return Tags{w.Short(0x9207, 5), w.Short(0x9208, 3), w.Short(0x8822, 2), w.Rational(0x9102, 7, 2)};
     },
     [](const ExifRecord& r) { return r.MeteringMode * 1000 + r.LightSource * 100 + r.ExposureProgram * 10 + r.CompressedBitsPerPixel; },
     5323},
    // 4000 pixels across a plane of 2000 per centimetre: 2 cm, 0.787 in.
    {"SensorWidth",
     [](const TiffWriter& w) {
         return Tags{w.Long(0xA002, 4000), w.Long(0xA003, 3000), w.Rational(0xA20E, 2000, 1), w.Short(0xA210, 3)};
     },
     [](const ExifRecord& r) { return Float(r.SensorWidth); }, Float(float(4000.0 * 0.39370078f / 2000.0f))},
    {"FocalPlaneYResolution", [](const TiffWriter& w) { return Tags{w.Rational(0xA20F, 10, 4)}; },
     [](const ExifRecord& r) { return Float(r.FocalPlaneYResolution); }, 2.5},
};

TEST(ExifParse, TagsFillTheRecordInBothByteOrders) {
    for (bool big : {true, false}) {
        for (const TagCase& c : kTagCases) {
            SCOPED_TRACE(std::string(c.name) + (big ? " MM" : " II"));
            TiffWriter w(big);
            const Parsed p = Parse(jpegfix::ExifWith(big, c.tags(w)));
            ASSERT_TRUE(p.ok) << p.error;
            // IsBigEndian is 1 for MM and 0 for II.
            EXPECT_EQ(p.bigEndian, big ? 1 : 0);
            EXPECT_DOUBLE_EQ(c.field(p.record), c.expected);
        }
    }
}

TEST(ExifParse, TextTags) {
    for (bool big : {true, false}) {
        TiffWriter w(big);
        // Make is cut to 31 characters, DateTimeOriginal to its first 19, and UserComment loses
        // its 8-byte "ASCII" prefix and its trailing spaces.
        const Parsed p = Parse(jpegfix::ExifWith(
            big, {w.Ascii(0x010F, std::string(50, 'M')), w.Ascii(0x0110, "Model"), w.Undefined(0x9000, "0230"),
                  w.Ascii(0x9003, "2024:01:02 03:04:05 and more"),
                  w.Undefined(0x9286, std::string("ASCII\0\0\0Hello   ", 16))}));
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(std::string(p.record.Make), std::string(31, 'M'));
        EXPECT_STREQ(p.record.Model, "Model");
        EXPECT_STREQ(p.record.ExifVersion, "0230");
        EXPECT_STREQ(p.record.DateTimeOriginal, "2024:01:02 03:04:05");
        EXPECT_STREQ(p.record.Comment, "Hello");
    }
    TiffWriter w(false);
    // A comment without a prefix is kept but trimmed; a prefix followed only by zero bytes gives
    // ""; 300 characters are cut to 199.
    EXPECT_STREQ(Parse(jpegfix::ExifWith(false, {w.Undefined(0x9286, "plain text  ")})).record.Comment, "plain text");
    EXPECT_STREQ(Parse(jpegfix::ExifWith(false, {w.Undefined(0x9286, std::string("ASCII\0\0\0\0\0", 10))})).record.Comment,
                 "");
    EXPECT_EQ(std::string(Parse(jpegfix::ExifWith(false, {w.Undefined(0x9286, std::string(300, 'c'))})).record.Comment),
              std::string(199, 'c'));
}

TEST(ExifParse, FirstDirectoryOffset) {
    for (uint32_t first : {8u, 26u}) {
        TiffWriter w(false);
        // Header sets the first-directory offset. The two directories land at TIFF offsets 8 and
        // 26 whichever offset is given.
        w.Header(first);
        ASSERT_EQ(w.Directory({w.Ascii(0x010F, "A")}), 8u);
        ASSERT_EQ(w.Directory({w.Ascii(0x0110, "B")}), 26u);
        const Parsed p = Parse(jpegfix::ExifPayload(w.bytes));
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_STREQ(p.record.Make, "A");
        // Make comes from the directory at 8 in both runs; Model from the one at 26 appears only
        // when the first offset is 26.
        EXPECT_STREQ(p.record.Model, first == 26 ? "B" : "");
    }
}

TEST(ExifParse, ThumbnailInsideTheDataOnly) {
    // The thumbnail starts at TIFF offset 40. 16 bytes fit in the 40 bytes of 't' that follow;
    // 4000 run past the data, so the record gets no thumbnail.
    for (uint32_t length : {16u, 4000u}) {
        TiffWriter w(true);
        w.Header(8);
        const uint32_t ifd0 = w.Directory({w.Short(0x0112, 1)});
        const uint32_t ifd1 = w.Directory({w.Long(0x0201, 40), w.Long(0x0202, length)});
        // Points the next-directory link after IFD0's single entry at ifd1.
        w.Patch(TiffWriter::LinkField(ifd0, 1), ifd1);
        w.bytes += std::string(40, 't');
        const Parsed p = Parse(jpegfix::ExifPayload(w.bytes));
        ASSERT_TRUE(p.ok) << p.error;
        // The TIFF data starts at 6 in the block.
        EXPECT_EQ(p.thumbnailOffset, length == 16 ? 6 + 40 : -1);
        EXPECT_EQ(p.record.ThumbnailLength, length == 16 ? 16u : 0u);
    }
}

// IFD0 -> Exif -> interoperability -> link -> link: levels 0 to 4 are read; the sixth
// directory (level 5) fails alone and the levels above go on.
TEST(ExifParse, NestingStopsAtLevelFive) {
    TiffWriter w(true);
    w.Header(8);
    const uint32_t ifd0 = w.Directory({w.Long(0x8769, 0), w.Ascii(0x010F, "0")});
    const uint32_t exif = w.Directory({w.Long(0xA005, 0), w.Short(0x8827, 100)});
    const uint32_t interop = w.Directory({w.Short(0x9207, 2)});
    const uint32_t level3 = w.Directory({w.Short(0x9208, 3)});
    const uint32_t level4 = w.Directory({w.Short(0x8822, 4)});
    const uint32_t level5 = w.Directory({w.Ascii(0x0110, "5")});
    // Directories are written before the offsets that point at them are known, so the pointer
    // values are patched in afterwards.
    w.Patch(TiffWriter::ValueField(ifd0, 0), exif);
    w.Patch(TiffWriter::ValueField(exif, 0), interop);
    w.Patch(TiffWriter::LinkField(interop, 1), level3);
    w.Patch(TiffWriter::LinkField(level3, 1), level4);
    w.Patch(TiffWriter::LinkField(level4, 1), level5);
    const Parsed p = Parse(jpegfix::ExifPayload(w.bytes));
    ASSERT_TRUE(p.ok);
    // The parse still succeeds: the nesting error is recorded in the text but does not fail the
    // block.
    EXPECT_EQ(p.error, "Maximum directory nesting exceeded (corrupt exif header)");
    EXPECT_EQ(p.record.IsoSpeed, 100);
    EXPECT_EQ(p.record.MeteringMode, 2);
    EXPECT_EQ(p.record.LightSource, 3);
    EXPECT_EQ(p.record.ExposureProgram, 4);
    // Model stays empty because the level-5 directory is never read.
    EXPECT_STREQ(p.record.Model, "");
}

struct ErrorCase {
    const char* name;
    std::string payload;
    bool ok;
    const char* text;
};

TEST(ExifParse, BrokenBlocksFailWithTheirText) {
    TiffWriter w(false);
    TiffWriter big(true);
    std::string badStart = jpegfix::ExifWith(false, {});
    // Byte 8 is the first byte of 0x002a after "Exif", two zero bytes and "II"; changing it breaks
    // the start check.
    badStart[8] = 0x2B;
    std::string countTooBig = jpegfix::ExifWith(false, {w.Short(0x0112, 1)});
    // Byte 14 is TIFF offset 8, the low byte of IFD0's entry count. Claiming 9 entries when only
    // one was written runs the directory past the data.
    countTooBig[14] = 9;
    // Format codes 0 and 13 fall outside the accepted range. 0x20000001 RATIONALs of 8 bytes each
    // make a byte count that wraps to 8 in 32 bits. A sub-directory offset of 8 or less is skipped
    // without error.
    const ErrorCase cases[] = {
        {"Exif header", std::string("Exig\0\0II\x2a\0\x08\0\0\0\0\0", 16), false, "Incorrect Exif header"},
        {"alignment", std::string("Exif\0\0IM\x2a\0\x08\0\0\0\0\0", 16), false, "Invalid Exif alignment marker."},
        {"start", badStart, false, "Invalid Exif start (1)"},
        {"format 0", jpegfix::ExifWith(false, {w.Raw(0x0112, 0, 1, 1)}), false, "Illegal format code in EXIF dir"},
        {"format 13", jpegfix::ExifWith(true, {big.Raw(0x0112, 13, 1, 1)}), false, "Illegal format code in EXIF dir"},
        {"directory past the data", countTooBig, false, "Illegally sized directory"},
        {"no room for the count", std::string("Exif\0\0II\x2a\0\x08\0\0\0", 14) + std::string(1, '\0'), false,
         "Illegally sized directory"},
        {"value past the data", jpegfix::ExifWith(false, {w.Raw(0x010F, 2, 100, 20)}), false,
         "Illegal pointer offset value in EXIF."},
        // 0xFFFFFFF8 + 16 wraps to 8 in 32 bits.
        {"value offset that wraps", jpegfix::ExifWith(false, {w.Raw(0x010F, 2, 16, 0xFFFFFFF8)}), false,
         "Illegal pointer offset value in EXIF."},
        {"count whose byte count wraps", jpegfix::ExifWith(false, {w.Raw(0x011A, 5, 0x20000001, 8)}), false,
         "Illegal pointer offset value in EXIF."},
        {"sub-directory past the data", jpegfix::ExifWith(false, {w.Raw(0x8769, 4, 1, 0xFFFFFFFF)}), false,
         "Illegal subdirectory link"},
        {"sub-directory of 8 or less skipped", jpegfix::ExifWith(false, {w.Raw(0x8769, 4, 1, 4)}), true, ""},
        {"first offset past the data", std::string("Exif\0\0II\x2a\0\0\1\0\0", 14) + std::string(6, '\0'), false,
         "Illegally sized directory"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed p = Parse(c.payload);
        EXPECT_EQ(p.ok, c.ok);
        EXPECT_EQ(p.error, c.text);
    }
    // A bad link ends its directory with a failure; the values before it stay.
    TiffWriter l(false);
    l.Header(8);
    const uint32_t ifd0 = l.Directory({l.Short(0x8827, 100)});
    // A link at 0x7FFFFFFF lies past the data, which fails the parse while IsoSpeed keeps the
    // value read before it.
    l.Patch(TiffWriter::LinkField(ifd0, 1), 0x7FFFFFFF);
    const Parsed p = Parse(jpegfix::ExifPayload(l.bytes));
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, "Illegal subdirectory link");
    EXPECT_EQ(p.record.IsoSpeed, 100);
}

// A value is read only within its own bytes: a RATIONAL with no components in the last entry
// of a block that ends right after it reads nothing past the block.
TEST(ExifParse, ValuesAreReadWithinTheirByteCount) {
    for (bool big : {true, false}) {
        TiffWriter w(big);
        w.Header(8);
        // Every entry has a count of 0, so nothing may be read from it. The Orientation entry's
        // value field holds 6 in both halves, so any read would show as 6.
        w.Directory({w.Raw(0x0112, 3, 0, 0x00060006), w.Raw(0x9209, 12, 0, 1), w.Raw(0x8769, 1, 1, 0xFFFFFFFF),
                     w.Raw(0x011A, 5, 0, 0x01020304)});
        // Dropping the last 4 bytes removes the next-directory link, so the block ends right after
        // the final entry.
        const Parsed p = Parse(jpegfix::ExifPayload(w.bytes.substr(0, w.bytes.size() - 4)));
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.record.XResolution, 0);
        EXPECT_EQ(p.record.Orientation, 0);
        EXPECT_EQ(p.record.FlashFired, 0);
    }
}

// One directory of 300 entries (and its link) that all point back at itself: each directory is
// parsed once. Without that it costs about 300^4 calls; the child process gets two seconds.
TEST(ExifParseDeathTest, SelfReferencingDirectoriesEndQuickly) {
    TiffWriter w(false);
    w.Header(8);
    const uint32_t ifd0 = w.Directory({w.Long(0x8769, 0)});
    // 300 identical entries; each is patched below to point back at this same directory.
    const uint32_t loop = w.Directory(Tags(300, w.Long(0x8769, 0)));
    w.Patch(TiffWriter::ValueField(ifd0, 0), loop);
    for (uint32_t i = 0; i < 300; ++i) w.Patch(TiffWriter::ValueField(loop, i), loop);
    // The link after the 300 entries also points back at the directory itself.
    w.Patch(TiffWriter::LinkField(loop, 300), loop);
    const std::string payload = jpegfix::ExifPayload(w.bytes);
    EXPECT_EXIT(
        {
            alarm(2);
            const Parsed p = Parse(payload);
            std::exit(p.ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ExifParse, AtMost32DirectoriesPerBlock) {
    TiffWriter w(true);
    w.Header(8);
    // 40 Exif sub-directory pointers in IFD0; each points at its own directory holding ISO 100 +
    // i.
    const Tags subs(40, w.Long(0x8769, 0));
    const uint32_t ifd0 = w.Directory(subs);
    for (uint32_t i = 0; i < 40; ++i) w.Patch(TiffWriter::ValueField(ifd0, i), w.Directory({w.Short(0x8827, 100 + i)}));
    const Parsed p = Parse(jpegfix::ExifPayload(w.bytes));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.error, "Too many directories in EXIF");
    // Each directory read overwrites IsoSpeed, so the value left over comes from the last
    // directory read.
    EXPECT_EQ(p.record.IsoSpeed, 100 + 30);  // IFD0 and the first 31 sub-directories
}

}  // namespace
