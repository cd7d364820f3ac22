// The symbol file zint writes must scan back to the text's bytes, whatever the settings; a
// bad setting writes nothing; a user's file is replaced only by a symbol actually written.
#include "AnsiText.h"
#include "LocaleScope.h"
#include "ParamInfo.h"
#include "QrScan.h"
#include "SmallDisk.h"
#include "SymbolFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zint.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The window's initial settings.
ParamInfo Defaults()
{
    ParamInfo p;
    p.Ver = 0;
    p.Correct = 1;
    p.Scale = 1.0;
    p.Whitespace = 0;
    p.BorderType = 0;
    p.BorderWidth = 0;
    p.FgColor = "000000";
    p.BgColor = "ffffff";
    return p;
}

// ---------------------------------------------------------------------------------------
// Settings that must all give a symbol that scans back to the text's bytes.

struct ScanCase {
    const char* name;
    void (*adjust)(ParamInfo&);
    std::string text;
    int expectedWidth;  // pixels; 0 = not checked
};

const std::string Hello = "hello";
const std::string LongText(100, 'A');

void Keep(ParamInfo&) {}

const ScanCase ScanCases[] = {
    {"CorrectL", [](ParamInfo& p) { p.Correct = 1; }, Hello, 42},
    {"CorrectM", [](ParamInfo& p) { p.Correct = 2; }, Hello, 42},
    {"CorrectQ", [](ParamInfo& p) { p.Correct = 3; }, Hello, 42},
    {"CorrectH", [](ParamInfo& p) { p.Correct = 4; }, Hello, 42},
    {"CorrectHLongText", [](ParamInfo& p) { p.Correct = 4; }, LongText, 0},
    {"VersionAutomatic", Keep, Hello, 42},
    {"Version1", [](ParamInfo& p) { p.Ver = 1; }, Hello, 42},
    // Version 1 cannot hold the text: zint takes a larger one.
    {"Version1TooSmall", [](ParamInfo& p) { p.Ver = 1; p.Correct = 4; }, LongText, 0},
    {"Version40", [](ParamInfo& p) { p.Ver = 40; }, Hello, 2 * 177},
    {"ScaleHalf", [](ParamInfo& p) { p.Scale = 0.5; }, Hello, 21},
    {"ScaleOne", [](ParamInfo& p) { p.Scale = 1.0; }, Hello, 42},
    {"ScaleThree", [](ParamInfo& p) { p.Scale = 3.0; }, Hello, 126},
    // Older zint drew scale 0 at its smallest size; the arrows can step down to 0.
    {"ScaleZero", [](ParamInfo& p) { p.Scale = 0.0; }, Hello, 21},
    {"QuietZone", [](ParamInfo& p) { p.Whitespace = 4; }, Hello, 2 * (21 + 8)},
    {"BorderNone", [](ParamInfo& p) { p.BorderType = 0; p.BorderWidth = 3; }, Hello, 42},
    {"BorderBind", [](ParamInfo& p) { p.BorderType = BARCODE_BIND; p.BorderWidth = 2; p.Whitespace = 4; }, Hello, 0},
    {"BorderBox", [](ParamInfo& p) { p.BorderType = BARCODE_BOX; p.BorderWidth = 2; p.Whitespace = 4; }, Hello, 0},
    {"Colours", [](ParamInfo& p) { p.FgColor = "1f3a93"; p.BgColor = "fff4c2"; }, Hello, 42},
    {"UpperCaseColours", [](ParamInfo& p) { p.FgColor = "7F0000"; p.BgColor = "FFFFFF"; }, Hello, 42},
    {"MultiLine", Keep, "123\r\nsecond line\r\n\r\nlast", 0},
    {"InitialText", Keep, "123\r\n", 0},
};

std::ostream& operator<<(std::ostream& os, const ScanCase& c) { return os << c.name; }

// zint draws the bars of a border right against the symbol, with no quiet zone between, which
// no reader accepts; what lies inside them must scan.
qrscan::GreyImage WithoutBorder(const qrscan::GreyImage& grey, const ParamInfo& p)
{
    int bar = static_cast<int>(p.BorderWidth * 2 * p.Scale);  // two pixels a module at scale 1
    if (p.BorderType == BARCODE_BIND)
        return qrscan::Cropped(grey, 0, bar, 0, bar);
    if (p.BorderType == BARCODE_BOX)
        return qrscan::Cropped(grey, bar, bar, bar, bar);
    return grey;
}

class SymbolScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(SymbolScan, DecodesToTheTextsBytes)
{
    const ScanCase& c = GetParam();
    TempDir dir;
    ParamInfo p = Defaults();
    c.adjust(p);
    std::string out = dir.File("out.png");

    ASSERT_TRUE(WriteSymbolFile(p, c.text, out, OutputMode::DeleteFirst));
    qrscan::GreyImage grey = qrscan::ReadPngGrey(out);
    ASSERT_FALSE(grey.pixels.empty());
    if (c.expectedWidth) {
        EXPECT_EQ(grey.width, c.expectedWidth);
    }
    EXPECT_EQ(qrscan::DecodeQrImage(WithoutBorder(grey, p)), std::vector<std::string>{c.text});
}

INSTANTIATE_TEST_SUITE_P(Settings, SymbolScan, ::testing::ValuesIn(ScanCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A border adds to the image: the box on all four sides, the bars only above and below.
TEST(SymbolBorders, GrowTheImageOnTheirSides)
{
    TempDir dir;
    auto size = [&](int type) {
        ParamInfo p = Defaults();
        p.BorderType = type;
        p.BorderWidth = 2;
        std::string out = dir.File("b.png");
        EXPECT_TRUE(WriteSymbolFile(p, Hello, out, OutputMode::DeleteFirst));
        qrscan::GreyImage g = qrscan::ReadPngGrey(out);
        return std::make_pair(g.width, g.height);
    };
    auto none = size(0), bind = size(BARCODE_BIND), box = size(BARCODE_BOX);
    EXPECT_EQ(bind.first, none.first);
    EXPECT_GT(bind.second, none.second);
    EXPECT_GT(box.first, none.first);
    EXPECT_GT(box.second, none.second);
}

// ---------------------------------------------------------------------------------------
// Chinese text: the locale decides the bytes, and the symbol carries exactly those.

struct LocaleCase {
    const char* locale;
    std::string expectedBytes;
};

std::ostream& operator<<(std::ostream& os, const LocaleCase& c) { return os << c.locale; }

class ChineseText : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(ChineseText, ScansToTheLocalesBytes)
{
    const LocaleCase& c = GetParam();
    LocaleScope scope(LC_ALL, c.locale);
    ASSERT_TRUE(scope.ok()) << c.locale << " missing: run scripts/setup";
    const std::string text = "\xE4\xB8\xAD\xE6\x96\x87\xE4\xBA\x8C\xE7\xBB\xB4\xE7\xA0\x81\r\n123";
    std::string bytes = ToAnsiText(text);
    ASSERT_EQ(bytes, c.expectedBytes);

    TempDir dir;
    std::string out = dir.File("out.png");
    ASSERT_TRUE(WriteSymbolFile(Defaults(), bytes, out, OutputMode::DeleteFirst));
    EXPECT_EQ(qrscan::DecodeQrFile(out), std::vector<std::string>{bytes});
}

INSTANTIATE_TEST_SUITE_P(
    Locales, ChineseText,
    ::testing::Values(
        // 中文二维码 in GBK
        LocaleCase{"zh_CN.GBK", "\xD6\xD0\xCE\xC4\xB6\xFE\xCE\xAC\xC2\xEB\r\n123"},
        LocaleCase{"zh_CN.UTF-8",
                   "\xE4\xB8\xAD\xE6\x96\x87\xE4\xBA\x8C\xE7\xBB\xB4\xE7\xA0\x81\r\n123"}),
    [](const auto& info) { return std::string(info.param.locale[6] == 'G' ? "Gbk" : "Utf8"); });

// ---------------------------------------------------------------------------------------
// Settings and paths that must write no file, and leave no empty one behind.

struct RejectCase {
    const char* name;
    void (*adjust)(ParamInfo&);
    std::string text;
};

const RejectCase RejectCases[] = {
    {"FgEmpty", [](ParamInfo& p) { p.FgColor = ""; }, Hello},
    {"FgShort", [](ParamInfo& p) { p.FgColor = "fff"; }, Hello},
    {"FgSeven", [](ParamInfo& p) { p.FgColor = "0000000"; }, Hello},
    // zint itself would take RRGGBBAA.
    {"FgWithAlpha", [](ParamInfo& p) { p.FgColor = "00000080"; }, Hello},
    {"FgOverlong", [](ParamInfo& p) { p.FgColor = std::string(300, '0'); }, Hello},
    {"FgNotHex", [](ParamInfo& p) { p.FgColor = "00g000"; }, Hello},
    {"FgBlank", [](ParamInfo& p) { p.FgColor = " 00000"; }, Hello},
    {"BgShort", [](ParamInfo& p) { p.BgColor = "ffff"; }, Hello},
    {"BgOverlong", [](ParamInfo& p) { p.BgColor = "ffffff" + std::string(20, 'f'); }, Hello},
    {"BgNotHex", [](ParamInfo& p) { p.BgColor = "fffffx"; }, Hello},
    // zint 2.11 fails these encodings but still opened the file: nothing may remain.
    {"TextTooLong", [](ParamInfo& p) { p.Correct = 4; }, std::string(3000, 'x')},
    {"EmptyText", Keep, ""},
    {"ScaleNegative", [](ParamInfo& p) { p.Scale = -1.0; }, Hello},
    {"ScaleHuge", [](ParamInfo& p) { p.Scale = 1e300; }, Hello},
    {"WhitespaceHuge", [](ParamInfo& p) { p.Whitespace = 100000; }, Hello},
    // A border list with nothing selected gives -2: other option flags, standard output among them.
    {"BorderTypeNoItem", [](ParamInfo& p) { p.BorderType = -2; }, Hello},
    {"BorderTypeOdd", [](ParamInfo& p) { p.BorderType = 3; }, Hello},
};

std::ostream& operator<<(std::ostream& os, const RejectCase& c) { return os << c.name; }

class SymbolReject : public ::testing::TestWithParam<RejectCase> {};

TEST_P(SymbolReject, WritesNoFile)
{
    const RejectCase& c = GetParam();
    TempDir dir;
    ParamInfo p = Defaults();
    c.adjust(p);
    std::string out = dir.File("out.png");
    WriteBytes(out, "old");

    EXPECT_FALSE(WriteSymbolFile(p, c.text, out, OutputMode::DeleteFirst));
    EXPECT_TRUE(dir.Names().empty());

    WriteBytes(out, "old");
    EXPECT_FALSE(WriteSymbolFile(p, c.text, out, OutputMode::ReplaceOnSuccess));
    EXPECT_EQ(ReadBytes(out), "old");
    EXPECT_EQ(dir.Names(), std::set<std::string>{"out.png"});
}

INSTANTIATE_TEST_SUITE_P(Settings, SymbolReject, ::testing::ValuesIn(RejectCases),
                         [](const auto& info) { return std::string(info.param.name); });

// zint's output path field holds 255 bytes: a longer path is refused, never cut.
TEST(SymbolPath, LongestPathIsWrittenLongerIsRefused)
{
    TempDir dir;
    std::string stem = dir.File("");
    auto pathOfLength = [&](size_t n) { return stem + std::string(n - stem.size() - 4, 'p') + ".png"; };
    std::string longest = pathOfLength(255), tooLong = pathOfLength(256);

    EXPECT_TRUE(WriteSymbolFile(Defaults(), Hello, longest, OutputMode::DeleteFirst));
    EXPECT_EQ(qrscan::DecodeQrFile(longest), std::vector<std::string>{Hello});
    EXPECT_FALSE(WriteSymbolFile(Defaults(), Hello, tooLong, OutputMode::DeleteFirst));
    EXPECT_FALSE(WriteSymbolFile(Defaults(), Hello, tooLong, OutputMode::ReplaceOnSuccess));
    EXPECT_EQ(dir.Names(), std::set<std::string>{fs::path(longest).filename().string()});
}

// ---------------------------------------------------------------------------------------
// The format follows the path's last three letters; only png, eps and svg are written.

struct EndingCase {
    const char* name;
    std::string file;
    std::string magic;  // the written file's first bytes; empty = nothing written
};

const EndingCase EndingCases[] = {
    {"Png", "s.png", "\x89PNG"},
    {"PngUpperCase", "s.PNG", "\x89PNG"},
    {"PngWithoutDot", "spng", "\x89PNG"},
    {"SeveralDots", "a.b.c.png", "\x89PNG"},
    {"FolderWithDot", "dir.v2/s.png", "\x89PNG"},
    {"Svg", "s.svg", "<?xml"},
    {"Eps", "s.eps", "%!PS"},
    {"Bmp", "s.bmp", ""},
    {"Gif", "s.gif", ""},
    {"Txt", "s.txt", ""},
    {"Jpg", "s.jpg", ""},
    {"NoEnding", "s", ""},
};

std::ostream& operator<<(std::ostream& os, const EndingCase& c) { return os << c.name; }

class SymbolEnding : public ::testing::TestWithParam<EndingCase> {};

TEST_P(SymbolEnding, ChoosesTheFormat)
{
    const EndingCase& c = GetParam();
    TempDir dir;
    std::string out = dir.File(c.file);
    fs::create_directories(fs::path(out).parent_path());
    for (OutputMode mode : {OutputMode::DeleteFirst, OutputMode::ReplaceOnSuccess}) {
        fs::remove(out);
        bool written = WriteSymbolFile(Defaults(), Hello, out, mode);
        EXPECT_EQ(written, !c.magic.empty());
        EXPECT_EQ(ReadBytes(out).substr(0, c.magic.size()), c.magic);
        EXPECT_EQ(fs::exists(out), written);
    }
    std::set<std::string> expected;
    if (!c.magic.empty())
        expected.insert(fs::path(out).filename().string());
    EXPECT_EQ(TempDir::NamesIn(fs::path(out).parent_path()), expected);
}

INSTANTIATE_TEST_SUITE_P(Paths, SymbolEnding, ::testing::ValuesIn(EndingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// The working file is deleted as a generation starts; a user's file survives a failure.

TEST(SymbolOutputMode, PrepareDeletesOnlyTheWorkingFile)
{
    TempDir dir;
    std::string out = dir.File("out.png");
    WriteBytes(out, "old");
    PrepareOutputFile(out, OutputMode::ReplaceOnSuccess);
    EXPECT_EQ(ReadBytes(out), "old");
    PrepareOutputFile(out, OutputMode::DeleteFirst);
    EXPECT_FALSE(fs::exists(out));
}

TEST(SymbolOutputMode, SavedFileIsReplacedOnlyBySuccess)
{
    TempDir dir;
    std::string saved = dir.File("saved.png");
    ASSERT_TRUE(WriteSymbolFile(Defaults(), "first", saved, OutputMode::ReplaceOnSuccess));
    std::string first = ReadBytes(saved);

    ParamInfo bad = Defaults();
    bad.BgColor = "nope";
    EXPECT_FALSE(WriteSymbolFile(bad, "second", saved, OutputMode::ReplaceOnSuccess));
    EXPECT_FALSE(WriteSymbolFile(Defaults(), std::string(8000, 'x'), saved, OutputMode::ReplaceOnSuccess));
    EXPECT_EQ(ReadBytes(saved), first);

    ASSERT_TRUE(WriteSymbolFile(Defaults(), "second", saved, OutputMode::ReplaceOnSuccess));
    EXPECT_EQ(qrscan::DecodeQrFile(saved), std::vector<std::string>{"second"});
    EXPECT_EQ(dir.Names(), std::set<std::string>{"saved.png"});
}

TEST(SymbolOutputMode, ReplacedFileHasTheUsualPermissions)
{
    TempDir dir;
    std::string saved = dir.File("saved.png");
    mode_t mask = umask(0);
    umask(mask);
    ASSERT_TRUE(WriteSymbolFile(Defaults(), Hello, saved, OutputMode::ReplaceOnSuccess));
    struct stat st;
    ASSERT_EQ(stat(saved.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// A file the user made private stays private.
TEST(SymbolOutputMode, AReplacedFileKeepsItsPermissionBits)
{
    TempDir dir;
    std::string saved = dir.File("saved.png");
    for (mode_t mode : {0600, 0640, 0604, 0750, 04755}) {
        SCOPED_TRACE(mode);
        WriteBytes(saved, "old");
        ASSERT_EQ(chmod(saved.c_str(), mode), 0);
        ASSERT_TRUE(WriteSymbolFile(Defaults(), Hello, saved, OutputMode::ReplaceOnSuccess));
        struct stat st;
        ASSERT_EQ(stat(saved.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode & 0777) << "the permission bits, and no set-user-ID";
        EXPECT_EQ(qrscan::DecodeQrFile(saved), std::vector<std::string>{Hello});
    }
    // Through a symbolic link, those of the file it names.
    std::string real = dir.File("real.png");
    WriteBytes(real, "old");
    ASSERT_EQ(chmod(real.c_str(), 0600), 0);
    std::string link = dir.File("link.png");
    fs::create_symlink(real, link);
    ASSERT_TRUE(WriteSymbolFile(Defaults(), Hello, link, OutputMode::ReplaceOnSuccess));
    struct stat st;
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Another user who can write into the working folder puts a link at out.png as soon as the
// generation has deleted it, so that the program would write the symbol into the file the
// link names.
TEST(SymbolOutputMode, ALinkPlantedAtTheWorkingFileIsReplacedNeverWrittenThrough)
{
    TempDir dir;
    const std::string victim = dir.File("victim");
    WriteBytes(victim, "someone else's file");
    const std::string out = dir.File("out.png");
    std::atomic<bool> stop{false};
    std::atomic<int> planted{0};
    std::thread planter([&] {
        while (!stop)
            if (symlink(victim.c_str(), out.c_str()) == 0)
                ++planted;
    });
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(WriteSymbolFile(Defaults(), LongText, out, OutputMode::DeleteFirst));
    stop = true;
    planter.join();
    EXPECT_GT(planted, 0);
    EXPECT_TRUE(ReadBytes(victim) == "someone else's file") << "the symbol was written through the link";
    EXPECT_FALSE(fs::is_symlink(out));
    EXPECT_EQ(qrscan::DecodeQrFile(out), std::vector<std::string>{LongText});
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"out.png", "victim"}));
}

// zint opens its file again by name. Another user who can write into the folder may move the
// new file's folder away and put a folder of theirs with a link in its place before zint
// opens it: the file zint writes is still the one made for it.
TEST(SymbolOutputMode, TheNewFileCannotBeSwappedForALinkBeforeZintWritesIt)
{
    TempDir dir;
    const std::string victim = dir.File("victim");
    WriteBytes(victim, "someone else's file");
    std::atomic<bool> stop{false};
    std::atomic<int> swapped{0};
    std::thread swapper([&] {
        std::set<std::string> done;
        while (!stop) {
            std::error_code ec;
            for (auto it = fs::directory_iterator(dir.path, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
                const std::string name = it->path().filename().string();
                if (name.rfind(".qrgen-", 0) != 0 || done.count(name))
                    continue;
                done.insert(name);
                const std::string folder = dir.File(name);
                if (rename(folder.c_str(), (folder + "-moved").c_str()) == 0 && mkdir(folder.c_str(), 0777) == 0
                    && symlink(victim.c_str(), (folder + "/symbol.png").c_str()) == 0)
                    ++swapped;
            }
        }
    });
    // A long text keeps zint encoding for a while after the folder is made.
    const std::string text(2000, 'A');
    for (int i = 0; i < 5; ++i) {
        for (OutputMode mode : {OutputMode::DeleteFirst, OutputMode::ReplaceOnSuccess})
            WriteSymbolFile(Defaults(), text, dir.File("out.png"), mode);
    }
    stop = true;
    swapper.join();
    EXPECT_GT(swapped, 0);
    EXPECT_TRUE(ReadBytes(victim) == "someone else's file") << "the symbol was written through the link";
    EXPECT_EQ(qrscan::DecodeQrFile(dir.File("out.png")), std::vector<std::string>{text});
}

// ---------------------------------------------------------------------------------------
// A full disk: zint reports no write error and leaves a short or empty file.

// Letters in no order, so that the symbol is larger than a page in every format.
std::string Scrambled(size_t length)
{
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwxyz";
    std::string text;
    unsigned state = 12345;
    for (size_t i = 0; i < length; ++i) {
        state = state * 1103515245u + 12345u;
        text += letters[(state >> 16) % letters.size()];
    }
    return text;
}

struct FullDiskCase {
    const char* name;  // the file written
    size_t textLength;
    double scale;
};

const FullDiskCase FullDiskCases[] = {
    {"symbol.png", 1500, 5.0},
    {"symbol.svg", 100, 1.0},
    {"symbol.eps", 100, 1.0},
};

TEST(SymbolFullDisk, NothingCutShortTakesThePlaceOfAFile)
{
    SmallDisk disk;
    if (!disk.Mounted())
        GTEST_SKIP() << "needs a small disk of its own to fill: " << disk.Why();
    const std::string usersFile(3000, 'u');
    for (const FullDiskCase& c : FullDiskCases) {
        ParamInfo p = Defaults();
        p.Scale = c.scale;
        const std::string text = Scrambled(c.textLength);
        const std::string saved = disk.File(c.name);
        const std::string out = disk.File(std::string("out") + (c.name + 6));
        for (size_t freeBytes : {size_t(0), size_t(4096)}) {
            SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(freeBytes) + " bytes free");
            WriteBytes(saved, usersFile);
            ASSERT_TRUE(disk.FillLeaving(freeBytes));
            EXPECT_FALSE(WriteSymbolFile(p, text, saved, OutputMode::ReplaceOnSuccess));
            EXPECT_TRUE(ReadBytes(saved) == usersFile) << "the user's file is not kept byte for byte";
            EXPECT_FALSE(WriteSymbolFile(p, text, out, OutputMode::DeleteFirst));
            EXPECT_FALSE(fs::exists(out));
            EXPECT_EQ(disk.Names(), (std::set<std::string>{c.name, "filler"}));
            disk.Empty();
        }
        // With room, the same symbol is written whole.
        ASSERT_TRUE(WriteSymbolFile(p, text, saved, OutputMode::ReplaceOnSuccess));
        EXPECT_GT(fs::file_size(saved), 4096u);
        if (std::string(c.name).find(".png") != std::string::npos) {
            EXPECT_EQ(qrscan::DecodeQrFile(saved), std::vector<std::string>{text});
        }
        fs::remove(saved);
    }
}

// zint's EPS ends in "TE", the line that also follows every rectangle: a cut right after one
// of them looks whole. Such a cut is found among a few texts and made by the disk.
TEST(SymbolFullDisk, AnEpsCutRightAfterOneOfItsLinesIsNoSymbol)
{
    SmallDisk disk;
    if (!disk.Mounted())
        GTEST_SKIP() << "needs a small disk of its own to fill: " << disk.Why();
    TempDir roomy;
    const std::string trial = roomy.File("trial.eps");
    std::string text;
    for (size_t length = 60; length < 400 && text.empty(); ++length) {
        ASSERT_TRUE(WriteSymbolFile(Defaults(), Scrambled(length), trial, OutputMode::DeleteFirst));
        const std::string eps = ReadBytes(trial);
        if (eps.size() > 4096 && eps.compare(4092, 4, "\nTE\n") == 0)
            text = Scrambled(length);
    }
    ASSERT_FALSE(text.empty()) << "no text whose EPS has a line ending at 4096 bytes";

    const std::string saved = disk.File("symbol.eps");
    WriteBytes(saved, "the user's own");
    ASSERT_TRUE(disk.FillLeaving(4096));
    EXPECT_FALSE(WriteSymbolFile(Defaults(), text, saved, OutputMode::ReplaceOnSuccess));
    EXPECT_TRUE(ReadBytes(saved) == "the user's own") << "the cut symbol replaced the user's file";
    EXPECT_EQ(disk.Names(), (std::set<std::string>{"symbol.eps", "filler"}));
}

TEST(SymbolOutputMode, UnwritablePlacesLeaveNothing)
{
    TempDir dir;
    // A missing folder, and a folder standing where the file should go.
    EXPECT_FALSE(WriteSymbolFile(Defaults(), Hello, dir.File("missing/s.png"), OutputMode::ReplaceOnSuccess));
    EXPECT_FALSE(WriteSymbolFile(Defaults(), Hello, dir.File("missing/s.png"), OutputMode::DeleteFirst));
    fs::create_directory(dir.File("taken.png"));
    EXPECT_FALSE(WriteSymbolFile(Defaults(), Hello, dir.File("taken.png"), OutputMode::ReplaceOnSuccess));
    EXPECT_FALSE(WriteSymbolFile(Defaults(), Hello, dir.File("taken.png"), OutputMode::DeleteFirst));
    EXPECT_TRUE(fs::is_directory(dir.File("taken.png")));
    EXPECT_EQ(dir.Names(), std::set<std::string>{"taken.png"});
}

// The replacement is a rename, which the target's own permissions do not stop: a file made
// read-only is still not replaced. A symbolic link stays, and the file it names is replaced.
TEST(SymbolOutputMode, ReadOnlyFileStaysAndALinkKeepsPointingAtTheNewSymbol)
{
    TempDir dir;
    std::string locked = dir.File("locked.png");
    WriteBytes(locked, "old");
    ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
    EXPECT_FALSE(WriteSymbolFile(Defaults(), Hello, locked, OutputMode::ReplaceOnSuccess));
    EXPECT_EQ(ReadBytes(locked), "old");

    fs::create_directory(dir.File("real"));
    // The link's name asks for the format, whatever the name of the file it points at.
    std::string real = dir.File("real/t");
    WriteBytes(real, "old");
    std::string link = dir.File("link.png");
    fs::create_symlink(real, link);
    ASSERT_TRUE(WriteSymbolFile(Defaults(), Hello, link, OutputMode::ReplaceOnSuccess));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(qrscan::DecodeQrFile(real), std::vector<std::string>{Hello});
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"link.png", "locked.png", "real"}));
    EXPECT_EQ(TempDir::NamesIn(dir.File("real")), std::set<std::string>{"t"});
}

// A short name in a deep folder: the path fits zint's field, and so does the name of the new
// file that zint writes first, although it lies in a folder of its own beside the target.
TEST(SymbolOutputMode, ANameThatFitsInADeepFolderIsWritten)
{
    TempDir dir;
    std::string deep = dir.File(std::string(250 - 6 - dir.File("").size(), 'd'));
    fs::create_directory(deep);
    std::string saved = deep + "/s.png";
    ASSERT_EQ(saved.size(), 250u);
    WriteBytes(saved, "old");
    for (OutputMode mode : {OutputMode::ReplaceOnSuccess, OutputMode::DeleteFirst}) {
        ASSERT_TRUE(WriteSymbolFile(Defaults(), Hello, saved, mode));
        EXPECT_EQ(qrscan::DecodeQrFile(saved), std::vector<std::string>{Hello});
        EXPECT_EQ(TempDir::NamesIn(deep), std::set<std::string>{"s.png"});
    }
}

}  // namespace
