// The symbol file zint writes must scan back to the text's bytes, whatever the settings; a
// bad setting writes nothing; a user's file is replaced only by a symbol actually written.
#include "AnsiText.h"
#include "FatDisk.h"
#include "LocaleScope.h"
#include "LookAlikes.h"
#include "ParamInfo.h"
#include "QrScan.h"
#include "RasterImage.h"
#include "SmallDisk.h"
#include "SymbolFile.h"
#include "SymbolFolders.h"
#include "TempDir.h"
#include "UniqueFd.h"
#include "profile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zint.h>
#include <zlib.h>

#include <atomic>
#include <climits>
#include <clocale>
#include <cstring>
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

// zint is given a short path to the new file: every path the system takes is written, up to
// PATH_MAX bytes with the terminating zero; a longer one is refused and leaves nothing.
TEST(SymbolPath, EveryPathUpToPathMaxIsWrittenALongerOneIsRefused)
{
    TempDir dir;
    std::string folder = dir.path;
    while (PATH_MAX - 1 - folder.size() > 200)
        folder += "/" + std::string(100, 'd');
    fs::create_directories(folder);
    auto pathOfLength = [&](size_t n) { return folder + "/" + std::string(n - folder.size() - 5, 'p') + ".png"; };
    const std::string longest = pathOfLength(PATH_MAX - 1), tooLong = pathOfLength(PATH_MAX);

    for (OutputMode mode : {OutputMode::DeleteFirst, OutputMode::ReplaceOnSuccess}) {
        EXPECT_TRUE(WriteSymbolFile(Defaults(), Hello, longest, mode));
        EXPECT_EQ(qrscan::DecodeQrFile(longest), std::vector<std::string>{Hello});
        EXPECT_FALSE(WriteSymbolFile(Defaults(), Hello, tooLong, mode));
    }
    EXPECT_EQ(TempDir::NamesIn(folder), std::set<std::string>{fs::path(longest).filename().string()});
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
    // A generation is short: as many as it takes for a few links to be planted.
    for (int i = 0; i < 5 || (planted < 3 && i < 2000); ++i)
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

// ---------------------------------------------------------------------------------------
// Only a regular file is ever replaced by a save.

bool MakeSocket(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const UniqueFd fd(socket(AF_UNIX, SOCK_STREAM, 0));
    return fd.ok() && bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

struct NodeCase {
    const char* name;
    bool needsRoot;  // to make the node
    bool (*make)(const std::string& path);
};

const NodeCase NodeCases[] = {
    {"Fifo", false, [](const std::string& path) { return mkfifo(path.c_str(), 0666) == 0; }},
    {"Socket", false, MakeSocket},
    // The null device's numbers: a link to /dev/null itself, saved as root, would replace it.
    {"CharacterDevice", true, [](const std::string& path) { return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }},
    {"Folder", false, [](const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }},
};

std::ostream& operator<<(std::ostream& os, const NodeCase& c) { return os << c.name; }

class SymbolNonRegular : public ::testing::TestWithParam<NodeCase> {};

TEST_P(SymbolNonRegular, IsNeverReplacedNamedDirectlyOrThroughLinks)
{
    const NodeCase& c = GetParam();
    if (c.needsRoot && geteuid() != 0)
        GTEST_SKIP() << "making the node needs root";
    TempDir dir;
    const std::string node = dir.File("node.png");
    ASSERT_TRUE(c.make(node));
    struct stat before, after;
    ASSERT_EQ(lstat(node.c_str(), &before), 0);
    fs::create_symlink(node, dir.File("link.png"));
    fs::create_symlink(dir.File("link.png"), dir.File("chain.png"));

    for (const char* name : {"node.png", "link.png", "chain.png"})
        EXPECT_FALSE(WriteSymbolFile(Defaults(), Hello, dir.File(name), OutputMode::ReplaceOnSuccess)) << name;
    ASSERT_EQ(lstat(node.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
    EXPECT_EQ(fs::read_symlink(dir.File("link.png")), node);
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"node.png", "link.png", "chain.png"}));
}

INSTANTIATE_TEST_SUITE_P(Nodes, SymbolNonRegular, ::testing::ValuesIn(NodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// A PNG counts as whole by its chunks and their checksums, read in pieces; no pixel is
// decoded, so our image library's limits play no part.

// The bytes of one chunk: length, type, data, CRC of type and data.
std::string Chunk(const std::string& type, const std::string& data)
{
    std::string chunk;
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk += static_cast<char>(data.size() >> shift);
    chunk += type + data;
    uLong crc = crc32(0, nullptr, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(chunk.data() + 4), static_cast<uInt>(chunk.size() - 4));
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk += static_cast<char>(crc >> shift);
    return chunk;
}

const std::string Signature("\x89PNG\r\n\x1a\n", 8);

// Width and height (big-endian), bit depth 1, colour type 3 (palette), as zint writes.
std::string Ihdr(uint32_t width, uint32_t height)
{
    std::string data;
    for (uint32_t value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            data += static_cast<char>(value >> shift);
    data += std::string("\x01\x03\x00\x00\x00", 5);
    return Chunk("IHDR", data);
}

// A 100000 x 100000 symbol, far beyond the image library's limit; its data is 200 KB, read in
// several pieces.
std::string HugePng()
{
    return Signature + Ihdr(100000, 100000) + Chunk("PLTE", std::string("\0\0\0\xff\xff\xff", 6))
        + Chunk("IDAT", Scrambled(200000)) + Chunk("IEND", "");
}

class WholePng : public ::testing::Test {
protected:
    TempDir dir;
    bool IsWhole(const std::string& bytes)
    {
        const std::string file = dir.File("check.png");
        EXPECT_TRUE(WriteBytes(file, bytes));
        const UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
        return IsWholePng(fd.get());
    }
};

TEST_F(WholePng, ASymbolZintWroteIsWholeAndEveryCutOrChangedByteIsNot)
{
    const std::string out = dir.File("s.png");
    ASSERT_TRUE(WriteSymbolFile(Defaults(), LongText, out, OutputMode::DeleteFirst));
    const std::string whole = ReadBytes(out);
    EXPECT_TRUE(IsWhole(whole));
    for (size_t n = 0; n < whole.size(); ++n)
        EXPECT_FALSE(IsWhole(whole.substr(0, n))) << "cut to " << n << " bytes";
    for (size_t i = 0; i < whole.size(); ++i) {
        std::string changed = whole;
        changed[i] = static_cast<char>(changed[i] ^ 0x10);
        EXPECT_FALSE(IsWhole(changed)) << "byte " << i << " changed";
    }
    EXPECT_FALSE(IsWhole(whole + '\0')) << "a byte after IEND";
}

TEST_F(WholePng, ASymbolTooLargeForTheImageLibraryIsWhole)
{
    const std::string huge = HugePng();
    EXPECT_TRUE(IsWhole(huge));
    RasterImage image(0);
    EXPECT_FALSE(image.LoadFile(dir.File("check.png").c_str(), IMAGE_TYPE_PNG));
    EXPECT_STREQ(image.GetLastErrorText(), "RASTERIMAGE_MAX_MEMORY exceeded");

    // Changed or cut in a later piece of the reading.
    std::string changed = huge;
    changed[150000] = static_cast<char>(changed[150000] ^ 1);
    EXPECT_FALSE(IsWhole(changed));
    EXPECT_FALSE(IsWhole(huge.substr(0, 140000)));
}

struct ChunkCase {
    const char* name;
    std::string bytes;
};

const std::string Palette = Chunk("PLTE", std::string("\0\0\0\xff\xff\xff", 6));
const std::string Data = Chunk("IDAT", "x");
const std::string End = Chunk("IEND", "");

TEST_F(WholePng, ChunksOutOfOrderOrBeyondTheirBoundsAreNotWhole)
{
    std::string tooLong = Signature + Ihdr(21, 21) + Palette + Data + End;
    tooLong.replace(8 + 25 + 18, 4, "\x80\x00\x00\x00", 4);  // IDAT's length beyond PNG's bound
    const ChunkCase cases[] = {
        {"NoSignature", Ihdr(21, 21) + Palette + Data + End},
        {"IhdrNotFirst", Signature + Palette + Ihdr(21, 21) + Data + End},
        {"SecondIhdr", Signature + Ihdr(21, 21) + Ihdr(21, 21) + Data + End},
        {"NoIend", Signature + Ihdr(21, 21) + Palette + Data},
        {"IendWithData", Signature + Ihdr(21, 21) + Palette + Data + Chunk("IEND", "x")},
        {"ChunkAfterIend", Signature + Ihdr(21, 21) + Palette + Data + End + Data},
        {"LengthBeyondBound", tooLong},
        {"Empty", ""},
    };
    EXPECT_TRUE(IsWhole(Signature + Ihdr(21, 21) + Palette + Data + End));
    for (const ChunkCase& c : cases)
        EXPECT_FALSE(IsWhole(c.bytes)) << c.name;
}

// ---------------------------------------------------------------------------------------
// USB sticks and memory cards: FAT and exFAT keep no owner and no permission bits; every
// entry shows the mount's.

class SymbolOnFat : public ::testing::TestWithParam<FatDisk::Kind> {};

TEST_P(SymbolOnFat, WorkingFileAndSavesAreWritten)
{
    FatDisk disk(GetParam());
    if (!disk.Mounted())
        GTEST_SKIP() << "needs a " << disk.Name() << " disk of its own: " << disk.Why();
    const std::string out = disk.File("out.png"), saved = disk.File("saved.png"), svg = disk.File("s.svg");
    SymbolFolder kept;
    for (const std::string& text : {std::string("first"), LongText}) {
        ASSERT_TRUE(WriteSymbolFile(Defaults(), text, out, OutputMode::DeleteFirst, kept));
        EXPECT_EQ(qrscan::DecodeQrFile(out), std::vector<std::string>{text});
    }
    WriteBytes(saved, "the user's own file");
    ASSERT_TRUE(WriteSymbolFile(Defaults(), Hello, saved, OutputMode::ReplaceOnSuccess));
    EXPECT_EQ(qrscan::DecodeQrFile(saved), std::vector<std::string>{Hello});
    ASSERT_TRUE(WriteSymbolFile(Defaults(), Hello, svg, OutputMode::ReplaceOnSuccess));
    EXPECT_NE(ReadBytes(svg).find("</svg>"), std::string::npos);

    EXPECT_EQ(SymbolFolderNames(disk.Names()).size(), 1u) << "the kept folder, and no other";
    EXPECT_EQ(SymbolFolderNames(disk.Names(), false), (std::set<std::string>{"out.png", "saved.png", "s.svg"}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, SymbolOnFat, ::testing::Values(FatDisk::Kind::ExFat, FatDisk::Kind::Fat),
                         [](const auto& info) { return std::string(info.param == FatDisk::Kind::ExFat ? "ExFat" : "Fat"); });

// Runs body in a child process as the user "nobody"; true when it returned true.
template <class Body>
bool AsNobody(Body body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const bool ok = setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0 && body();
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// exfat-fuse mounted by root with its defaults: everything shows root as owner and mode 0777,
// and another user may write. To that user the folder made is not their own by what the disk
// reports, and the disk takes no permission bits from them.
TEST(SymbolOnFatAsAnotherUser, AStickMountedByRootIsWritten)
{
    FatDisk disk(FatDisk::Kind::ExFat, 16, "umask=0");
    if (!disk.Mounted())
        GTEST_SKIP() << "needs an exFAT disk of its own: " << disk.Why();
    const std::string out = disk.File("out.png"), saved = disk.File("saved.png");
    WriteBytes(saved, "the user's own file");
    EXPECT_TRUE(AsNobody([&] {
        return WriteSymbolFile(Defaults(), Hello, out, OutputMode::DeleteFirst)
            && WriteSymbolFile(Defaults(), Hello, saved, OutputMode::ReplaceOnSuccess);
    }));
    EXPECT_EQ(qrscan::DecodeQrFile(out), std::vector<std::string>{Hello});
    EXPECT_EQ(qrscan::DecodeQrFile(saved), std::vector<std::string>{Hello});
    EXPECT_EQ(disk.Names(), (std::set<std::string>{"out.png", "saved.png"}));
}

// ---------------------------------------------------------------------------------------
// The kept folder, and the folders a killed run leaves.

std::set<std::string> OurFolders(const TempDir& dir)
{
    return SymbolFolderNames(dir.Names());
}

TEST(SymbolFolderKept, ServesEveryWriteInItsFolderAndGoesWithTheObject)
{
    TempDir dir, other;
    {
        SymbolFolder folder;
        ASSERT_TRUE(WriteSymbolFile(Defaults(), "one", dir.File("out.png"), OutputMode::DeleteFirst, folder));
        const std::set<std::string> made = OurFolders(dir);
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(TempDir::NamesIn(dir.File(*made.begin())), std::set<std::string>{"mark"}) << "nothing left but its mark";
        ASSERT_TRUE(WriteSymbolFile(Defaults(), "two", dir.File("out.png"), OutputMode::DeleteFirst, folder));
        EXPECT_EQ(OurFolders(dir), made);

        // Removed by someone: made again.
        ASSERT_EQ(fs::remove_all(dir.File(*made.begin())), 2u);
        ASSERT_TRUE(WriteSymbolFile(Defaults(), "three", dir.File("out.png"), OutputMode::DeleteFirst, folder));
        EXPECT_EQ(OurFolders(dir).size(), 1u);
        EXPECT_NE(OurFolders(dir), made);
        EXPECT_EQ(qrscan::DecodeQrFile(dir.File("out.png")), std::vector<std::string>{"three"});

        // Another folder: the folder moves there.
        ASSERT_TRUE(WriteSymbolFile(Defaults(), "four", other.File("out.png"), OutputMode::DeleteFirst, folder));
        EXPECT_TRUE(OurFolders(dir).empty());
        EXPECT_EQ(OurFolders(other).size(), 1u);
    }
    EXPECT_TRUE(OurFolders(other).empty());
    EXPECT_EQ(other.Names(), std::set<std::string>{"out.png"});
}

// The folder's path comes to name another folder: the next file is written there.
TEST(SymbolFolderKept, FollowsItsFolderPathToAFolderPutInItsPlace)
{
    TempDir dir;
    const std::string work = dir.File("work");
    fs::create_directory(work);
    SymbolFolder folder;
    ASSERT_TRUE(WriteSymbolFile(Defaults(), "one", work + "/out.png", OutputMode::DeleteFirst, folder));
    fs::rename(work, dir.File("moved"));
    fs::create_directory(work);
    ASSERT_TRUE(WriteSymbolFile(Defaults(), "two", work + "/out.png", OutputMode::DeleteFirst, folder));
    EXPECT_EQ(qrscan::DecodeQrFile(work + "/out.png"), std::vector<std::string>{"two"});
    EXPECT_EQ(qrscan::DecodeQrFile(dir.File("moved/out.png")), std::vector<std::string>{"one"});
}

// What killed runs left goes at a start-up, also a folder killed before it got its name; a
// folder that a running writer holds does not, and nor do names of the pattern that are not
// folders of ours (too short, too long, a file, a link to a folder, another user's folder).
TEST(StaleSymbolFolders, OnlyOursThatAKilledRunLeftAreRemoved)
{
    TempDir dir;
    SymbolFolder live;
    ASSERT_TRUE(live.MakeIn(dir.path));
    const std::set<std::string> liveFolder = OurFolders(dir);
    std::set<std::string> left;
    for (int run = 0; run < 2; ++run)
        left.insert(LeaveKilledRunsFolder(dir.path));
    ASSERT_EQ(left.size(), 2u);
    ASSERT_FALSE(left.count(""));
    // Killed after marking its folder, before giving it its name.
    const std::string unnamed = ".qrgen~" + left.begin()->substr(7);
    ASSERT_EQ(rename(dir.File(*left.begin()).c_str(), dir.File(unnamed).c_str()), 0);
    left.erase(left.begin());
    left.insert(unnamed);

    for (const char* name : {".qrgen-abc", ".qrgen-abcdefg", "qrgen-abcdef", ".qrgen-ab_def", "mine"})
        ASSERT_EQ(mkdir(dir.File(name).c_str(), 0700), 0) << name;
    WriteBytes(dir.File(".qrgen-File01"), "a file");
    WriteBytes(dir.File("mine/kept"), "kept");
    fs::create_directory_symlink(dir.File("mine"), dir.File(".qrgen-Link01"));
    if (geteuid() == 0) {
        ASSERT_EQ(mkdir(dir.File(".qrgen-Other1").c_str(), 0700), 0);
        ASSERT_EQ(chown(dir.File(".qrgen-Other1").c_str(), 65534, 65534), 0);
    }
    const auto expected = WithoutTopLevel(TreeOf(dir.path), left);

    RemoveStaleSymbolFolders(dir.path);
    EXPECT_EQ(TreeOf(dir.path), expected);
    EXPECT_TRUE(dir.Exists(*liveFolder.begin())) << "the running writer's folder";
}

// Such a name is an ordinary word a user's folder may have, and what the writer puts in its
// folder (a symbol file, a probe) a user may put in theirs; a copy of a folder a killed run left
// holds what the left one holds. Only the folder that a killed run left, with nothing added, is
// ours to remove: everything else in the start folder stays as it is, and so does what lies
// elsewhere.
class StaleLookAlike : public ::testing::TestWithParam<LookAlike> {};

TEST_P(StaleLookAlike, StaysWhileAKilledRunsFolderBesideItGoes)
{
    const LookAlike& c = GetParam();
    if (c.needsRoot && geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    TempDir dir, outside;
    WriteBytes(dir.File("cfg.ini"), "[barCode]\nScale=2.0\n");
    c.plant(dir.path, outside.path);
    const auto before = TreeOf(dir.path), outsideBefore = TreeOf(outside.path);
    const std::string left = LeaveKilledRunsFolder(dir.path);
    ASSERT_FALSE(left.empty());

    RemoveStaleSymbolFolders(dir.path);
    RemoveStaleProfileFiles(dir.File("cfg.ini"));
    EXPECT_EQ(TreeOf(dir.path), before);
    EXPECT_EQ(TreeOf(outside.path), outsideBefore);
}

INSTANTIATE_TEST_SUITE_P(Folders, StaleLookAlike, ::testing::ValuesIn(LookAlikes),
                         [](const auto& info) { return std::string(info.param.name); });

// FAT and exFAT report every folder and file as the mount's: to the user who mounted the stick,
// each looks like their own.
class StaleLookAlikeOnFat : public ::testing::TestWithParam<FatDisk::Kind> {};

TEST_P(StaleLookAlikeOnFat, AllStayWhileAKilledRunsFolderGoes)
{
    FatDisk disk(GetParam());
    if (!disk.Mounted())
        GTEST_SKIP() << "needs a " << disk.Name() << " disk of its own: " << disk.Why();
    TempDir outside;
    WriteBytes(disk.File("cfg.ini"), "[barCode]\nScale=2.0\n");
    for (const LookAlike& c : LookAlikes)
        if (c.onFat)
            c.plant(disk.Path(), outside.path);
    const auto expected = TreeOf(disk.Path());
    ASSERT_FALSE(LeaveKilledRunsFolder(disk.Path()).empty());

    RemoveStaleSymbolFolders(disk.Path());
    RemoveStaleProfileFiles(disk.File("cfg.ini"));
    EXPECT_EQ(TreeOf(disk.Path()), expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StaleLookAlikeOnFat, ::testing::Values(FatDisk::Kind::ExFat, FatDisk::Kind::Fat),
                         [](const auto& info) { return std::string(info.param == FatDisk::Kind::ExFat ? "ExFat" : "Fat"); });

}  // namespace
