// Profile functions over real files in a temporary folder.
#include "FatDisk.h"
#include "FileEvents.h"
#include "SettingsLeftovers.h"
#include "SmallDisk.h"
#include "TempDir.h"
#include "Utf16Text.h"
#include "profile.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class ProfileTest : public ::testing::Test {
protected:
    static void Put(const std::string& path, const std::string& text) { ASSERT_TRUE(WriteBytes(path, text)); }
    static std::string Get(const std::string& path) { return ReadBytes(path); }
    std::string Read(const char* section, const char* key, const char* defaultValue = "DEF")
    {
        char buffer[2048];
        DWORD n = GetPrivateProfileStringA(section, key, defaultValue, buffer, sizeof buffer, file.c_str());
        EXPECT_EQ(n, std::strlen(buffer));
        return std::string(buffer, n);
    }
    bool Write(const char* section, const char* key, const char* value)
    {
        return WritePrivateProfileStringA(section, key, value, file.c_str()) != FALSE;
    }
    static mode_t ModeOf(const std::string& path)
    {
        struct stat st;
        EXPECT_EQ(stat(path.c_str(), &st), 0);
        return st.st_mode & 07777;
    }

    TempDir dir;
    const std::string& folder = dir.path;
    std::string file = dir.File("cfg.ini");
};

TEST_F(ProfileTest, WritesCreateTheFileAndSectionAndReadBack)
{
    ASSERT_TRUE(Write("barCode", "Ver", "0"));
    ASSERT_TRUE(Write("barCode", "Correct", "0"));
    ASSERT_TRUE(Write("barCode", "Scale", "1.0"));
    ASSERT_TRUE(Write("barCode", "Ver", "3"));
    EXPECT_EQ(Get(file), "[barCode]\nVer=3\nCorrect=0\nScale=1.0\n");
    EXPECT_EQ(Read("barCode", "Ver"), "3");
    EXPECT_EQ(Read("barCode", "Scale"), "1.0");
    EXPECT_EQ(dir.Names(), std::set<std::string>{"cfg.ini"});
}

TEST_F(ProfileTest, NamesMatchWithoutCaseAndAreWrittenAsGiven)
{
    Put(file, "[BARCODE]\nver=1\n");
    EXPECT_EQ(Read("barCode", "Ver"), "1");
    EXPECT_EQ(Read("barcode", "VER"), "1");

    ASSERT_TRUE(Write("barCode", "Ver", "2"));
    ASSERT_TRUE(Write("BarCode", "Scale", "1.5"));
    // The header is another line and stays; the key's own line takes the name as given.
    EXPECT_EQ(Get(file), "[BARCODE]\nVer=2\nScale=1.5\n");
}

struct SpliceCase {
    const char* name;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
};

const SpliceCase kSpliceCases[] = {
    {"replace amid odd spacing, comments and junk",
     "; cfg\n\n[default]\nScale = 2.5   \n  Ver=3\n# note\n[barCode]\nVer = 1\nno equals here\n\n[Other]\nk=v\n",
     "barCode", "Ver", "7",
     "; cfg\n\n[default]\nScale = 2.5   \n  Ver=3\n# note\n[barCode]\nVer=7\nno equals here\n\n[Other]\nk=v\n"},
    {"new key after the section's last key, before the next section's comment",
     "[barCode]\nVer=1\n\n; about Other\n[Other]\nk=v\n", "barCode", "Correct", "0",
     "[barCode]\nVer=1\nCorrect=0\n\n; about Other\n[Other]\nk=v\n"},
    {"new key right under a header without keys",
     "[barCode]\n; nothing yet\n[x]\n", "barCode", "Ver", "0", "[barCode]\nVer=0\n; nothing yet\n[x]\n"},
    {"new section appended to a file without a final line break",
     "[Other]\nk=v", "barCode", "Ver", "0", "[Other]\nk=v\n[barCode]\nVer=0\n"},
    {"CRLF file keeps CRLF", "[barCode]\r\nVer=1\r\n[Other]\r\nk = v\r\n", "barCode", "Scale", "1.0",
     "[barCode]\r\nVer=1\r\nScale=1.0\r\n[Other]\r\nk = v\r\n"},
    {"the first of two equal keys is the one read and written", "[barCode]\nVer=1\nVer=2\n",
     "barCode", "Ver", "5", "[barCode]\nVer=5\nVer=2\n"},
    {"a section split in two blocks counts as one", "[barCode]\nA=1\n[Other]\nk=v\n[barCode]\nVer=1\n",
     "barCode", "Ver", "2", "[barCode]\nA=1\n[Other]\nk=v\n[barCode]\nVer=2\n"},
    {"a new key of a section split in two blocks goes into the first",
     "[barCode]\nA=1\n[Other]\nk=v\n[barCode]\nVer=1\n", "barCode", "Correct", "0",
     "[barCode]\nA=1\nCorrect=0\n[Other]\nk=v\n[barCode]\nVer=1\n"},
    {"last line replaced keeps having no line break", "[barCode]\nVer=1", "barCode", "Ver", "2",
     "[barCode]\nVer=2"},
    {"key added under a last header without line break", "[barCode]", "barCode", "Ver", "0",
     "[barCode]\nVer=0\n"},
    {"empty value", "[barCode]\nScale=1.0\n", "barCode", "Scale", "", "[barCode]\nScale=\n"},
    {"UTF-8 text and a byte-order mark stay", "\xEF\xBB\xBF; \xE8\xAE\xBE\xE7\xBD\xAE\n[barCode]\nVer=1\n",
     "barCode", "Ver", "\xE7\x89\x88", "\xEF\xBB\xBF; \xE8\xAE\xBE\xE7\xBD\xAE\n[barCode]\nVer=\xE7\x89\x88\n"},
};

TEST_F(ProfileTest, AWriteChangesOnlyItsOwnLine)
{
    for (const SpliceCase& c : kSpliceCases) {
        SCOPED_TRACE(c.name);
        Put(file, c.before);
        ASSERT_TRUE(Write(c.section, c.key, c.value));
        EXPECT_EQ(Get(file), c.after);
        EXPECT_EQ(Read(c.section, c.key), c.value);
    }
}

TEST_F(ProfileTest, ReadsPresentEmptyMissingAndMalformedKeys)
{
    Put(file,
        "Top=before any section\n"
        "[barCode]\n"
        "Scale=\n"
        "  Whitespace  =   3   \n"
        "BorderType\n"
        "; Ver=9\n"
        "FgColor=a=b\n"
        "[default]\n"
        "Ver=4\n");
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"barCode", "Scale", ""},         // present and empty: not the default
        {"barCode", "Whitespace", "3"},   // blanks around name and value are not part of them
        {"barCode", "BorderType", "DEF"}, // a line without "=" is no key
        {"barCode", "Ver", "DEF"},        // commented out; the key of [default] is not ours
        {"barCode", "FgColor", "a=b"},    // the first "=" ends the key
        {"default", "Ver", "4"},
        {"missing", "Ver", "DEF"},
        {"", "Top", "before any section"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(Read(c.section, c.key), c.expected);
    }
    EXPECT_EQ(Read("barCode", "Scale", nullptr), "");
    EXPECT_EQ(Read("barCode", "Missing", nullptr), "");
}

TEST_F(ProfileTest, MissingOrUnreadableFileGivesTheDefault)
{
    EXPECT_EQ(Read("barCode", "Ver", "0"), "0");
    EXPECT_FALSE(fs::exists(file)) << "a read never creates the file";
    file = folder + "/no/such/folder/cfg.ini";
    EXPECT_EQ(Read("barCode", "Ver", "0"), "0");
    file = folder; // a folder, not a file
    EXPECT_EQ(Read("barCode", "Ver", "0"), "0");
    EXPECT_FALSE(Write("barCode", "Ver", "1"));
}

TEST_F(ProfileTest, OnePairOfEnclosingQuotesIsNotPartOfTheValue)
{
    struct Case {
        const char* line;
        const char* expected;
    } cases[] = {
        {"Scale=\"2.0\"", "2.0"},
        {"Scale='2.0'", "2.0"},
        {"Scale = \"2.0\"   ", "2.0"},      // blanks around the quotes are not part of the value
        {"Scale=\" 2.0 \"", " 2.0 "},        // blanks inside them are
        {"Scale=\"\"", ""},
        {"Scale=''", ""},
        {"Scale=\"\"2.0\"\"", "\"2.0\""},   // one pair only
        {"Scale=\"", "\""},                 // a quote alone encloses nothing
        {"Scale=\"2.0'", "\"2.0'"},          // not a pair
        {"Scale=\"2.0", "\"2.0"},
        {"Scale=2.0\"", "2.0\""},
        {"Scale=a \"b\"", "a \"b\""},        // quotes inside the value stay
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Put(file, std::string("[barCode]\n") + c.line + "\n");
        EXPECT_EQ(Read("barCode", "Scale"), c.expected);
    }
    // The default is given back as it is.
    EXPECT_EQ(Read("barCode", "Missing", "\"q\""), "\"q\"");
    // A quoted value longer than the buffer is cut after its opening quote is taken off.
    Put(file, "[barCode]\nScale=\"" + std::string(3000, 'a') + "\"\n");
    EXPECT_EQ(Read("barCode", "Scale"), std::string(2047, 'a'));
}

// A field of /proc/self/status, in kB.
unsigned long StatusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0)
            return std::strtoul(line.c_str() + length, nullptr, 10);
    return 0;
}

// Reads and writes run in a child held to a few seconds and a little memory, so that a read
// that waits on a FIFO or runs on through /dev/zero fails the test instead of hanging it or
// exhausting the machine.
constexpr unsigned long kChildMemoryKb = 256 * 1024;
void LimitThisProcess()
{
    alarm(10);
    const rlim_t limit = (StatusKb("VmData:") + kChildMemoryKb) * 1024;
    struct rlimit r = {limit, limit};
    setrlimit(RLIMIT_DATA, &r);
}

TEST_F(ProfileTest, AnythingButARegularFileReadsAsMissingAndIsNeverWrittenThrough)
{
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string linkTarget; // cfg.ini is a link to it; "" makes cfg.ini the FIFO itself
    } cases[] = {
        {"cfg.ini is a FIFO", ""},
        {"a link to a FIFO", fifo},
        {"a link to /dev/zero", "/dev/zero"},
        {"a link to /dev/null", "/dev/null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(file.c_str());
        if (c.linkTarget.empty())
            ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        else
            ASSERT_EQ(symlink(c.linkTarget.c_str(), file.c_str()), 0);
        EXPECT_EXIT(
            {
                LimitThisProcess();
                const unsigned long peakBefore = StatusKb("VmHWM:");
                const bool readsAsMissing = Read("barCode", "Ver", "DEF") == "DEF";
                const bool refused = !Write("barCode", "Ver", "1");
                // Reading on until memory runs out would also end in the default.
                const bool keptSmall = StatusKb("VmHWM:") - peakBefore < kChildMemoryKb / 4;
                _exit(readsAsMissing && refused && keptSmall ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
        struct stat st;
        ASSERT_EQ(lstat(file.c_str(), &st), 0);
        EXPECT_EQ(c.linkTarget.empty() ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode), true);
        EXPECT_EQ(dir.Names(), (std::set<std::string>{"cfg.ini", "fifo"})) << "nothing written beside it";
    }
    struct stat st;
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(ProfileTest, ALongValueIsCutToTheBuffer)
{
    const std::string exact(2047, 'a');
    const std::string longer(3000, 'b');
    std::string wide; // two-byte characters: a cut must not split one
    for (int i = 0; i < 1500; ++i)
        wide += "\xC3\xA9";
    Put(file, "[s]\nexact=" + exact + "\nlonger=" + longer + "\nwide=" + wide + "\n");

    EXPECT_EQ(Read("s", "exact"), exact);
    EXPECT_EQ(Read("s", "longer"), longer.substr(0, 2047));
    EXPECT_EQ(Read("s", "wide"), wide.substr(0, 2046));
    EXPECT_EQ(Read("s", "missing", longer.c_str()), longer.substr(0, 2047));

    char small[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(GetPrivateProfileStringA("s", "longer", "", small, 1, file.c_str()), 0u);
    EXPECT_EQ(small[0], '\0');
    small[0] = 'x';
    EXPECT_EQ(GetPrivateProfileStringA("s", "longer", "", small, 0, file.c_str()), 0u);
    EXPECT_EQ(small[0], 'x') << "a buffer of size 0 is not touched";
}

TEST_F(ProfileTest, NamesOrValuesThatWouldNotReadBackAreRefused)
{
    const std::string before = "[barCode]\nVer=1\n";
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"barCode", "Ver", "1\nAutoSize=true"}, // would add a key of its own
        {"barCode", "Ver", "1\rX=2"},
        {"barCode", "Ver=", "1"},
        {"barCode", "a=b", "1"},
        {"barCode", " Ver", "1"},
        {"barCode", ";Ver", "1"},
        {"barCode", "[x]", "1"},
        {"barCode", "", "1"},
        {"bar]Code", "Ver", "1"},
        {" barCode", "Ver", "1"},
        {"bar\nCode", "Ver", "1"},
        {"barCode", nullptr, "1"},
        {nullptr, "Ver", "1"},
        {"barCode", "Ver", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.section ? c.section : "(null)") << " / "
                                        << (c.key ? c.key : "(null)"));
        Put(file, before);
        EXPECT_FALSE(Write(c.section, c.key, c.value));
        EXPECT_EQ(Get(file), before);
    }
}

TEST_F(ProfileTest, AReadOnlyFileIsNotWritten)
{
    // Tests may run as root, who could write the file anyway: no write bit means read-only.
    const std::string before = "[barCode]\nVer=1\n";
    Put(file, before);
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    EXPECT_FALSE(Write("barCode", "Ver", "2"));
    EXPECT_FALSE(Write("barCode", "Scale", "2"));
    EXPECT_EQ(Get(file), before);
    EXPECT_EQ(ModeOf(file), 0444u);
    EXPECT_EQ(dir.Names(), std::set<std::string>{"cfg.ini"});
    EXPECT_EQ(Read("barCode", "Ver"), "1") << "a read-only file is still read";
}

TEST_F(ProfileTest, AReadOnlyFolderIsNotWritten)
{
    const std::string before = "[barCode]\nVer=1\n";
    Put(file, before);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    EXPECT_FALSE(Write("barCode", "Ver", "2"));
    EXPECT_EQ(Get(file), before);

    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(unlink(file.c_str()), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    EXPECT_FALSE(Write("barCode", "Ver", "2"));
    EXPECT_FALSE(fs::exists(file));

    file = folder + "/missing/cfg.ini";
    EXPECT_FALSE(Write("barCode", "Ver", "2"));
}

TEST_F(ProfileTest, PermissionBitsOfTheOldFileAreKept)
{
    Put(file, "[barCode]\nVer=1\n");
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    ASSERT_TRUE(Write("barCode", "Ver", "2"));
    EXPECT_EQ(ModeOf(file), 0640u);

    const std::string other = folder + "/new.ini";
    mode_t mask = umask(022);
    umask(mask);
    ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "v", other.c_str()));
    EXPECT_EQ(ModeOf(other), 0666u & ~mask);
}

TEST_F(ProfileTest, TheOldFileIsReplacedNotRewrittenInPlace)
{
    const std::string before = "[barCode]\nVer=1\n";
    Put(file, before);
    std::ifstream heldOpen(file, std::ios::binary); // sees the file as it was when opened
    ASSERT_TRUE(Write("barCode", "Ver", "2"));
    std::ostringstream seen;
    seen << heldOpen.rdbuf();
    EXPECT_EQ(seen.str(), before);
    EXPECT_EQ(Get(file), "[barCode]\nVer=2\n");
}

TEST_F(ProfileTest, AWriteCutShortLeavesTheOldFileIntact)
{
    const std::string before = "; keep me\n[barCode]\nVer=1\n";
    Put(file, before);
    const std::string big(64 * 1024, 'x');

    // A file-size limit makes the new file's write fail halfway, as a full disk would.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    BOOL written = Write("barCode", "Scale", big.c_str());
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(Get(file), before);
    EXPECT_EQ(dir.Names(), std::set<std::string>{"cfg.ini"}) << "no half-written file is left";
}

TEST_F(ProfileTest, AWriteThroughASymbolicLinkKeepsTheLink)
{
    const std::string real = folder + "/real.ini";
    Put(real, "[barCode]\nVer=1\n");
    ASSERT_EQ(symlink("real.ini", file.c_str()), 0);
    ASSERT_TRUE(Write("barCode", "Ver", "2"));
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(Get(real), "[barCode]\nVer=2\n");
}

// The new file's name is ten bytes longer than the file's own: it is reached through the
// folder, so a file whose path just fits is written all the same.
TEST_F(ProfileTest, AFileWhosePathFillsPathMaxIsWritten)
{
    std::string deep = folder;
    while (PATH_MAX - 1 - deep.size() > 200)
        deep += "/" + std::string(100, 'd');
    const std::string name = "/cfg.ini";
    deep += "/" + std::string(PATH_MAX - 1 - deep.size() - 1 - name.size(), 'e');
    ASSERT_TRUE(fs::create_directories(deep));
    file = deep + name;
    ASSERT_EQ(file.size(), size_t(PATH_MAX - 1));

    ASSERT_TRUE(Write("barCode", "Ver", "1"));
    ASSERT_TRUE(Write("barCode", "Ver", "2"));
    EXPECT_EQ(Get(file), "[barCode]\nVer=2\n");
    EXPECT_EQ(Read("barCode", "Ver"), "2");
    EXPECT_EQ(TempDir::NamesIn(deep), std::set<std::string>{"cfg.ini"});
}

TEST_F(ProfileTest, AUtf16FileIsReadAndWrittenInItsOwnEncoding)
{
    const std::string before = "; \xE8\xAE\xBE\xE7\xBD\xAE \xF0\x9F\x93\xB7\r\n[barCode]\r\nVer=3\r\nScale = 2.5\r\n"
                               "[default]\r\nVer=1\r\n";
    const std::string after = "; \xE8\xAE\xBE\xE7\xBD\xAE \xF0\x9F\x93\xB7\r\n[barCode]\r\nVer=3\r\nScale=1.5\r\n"
                              "Name=\xE4\xBA\x8C\xE7\xBB\xB4\xE7\xA0\x81\r\n[default]\r\nVer=1\r\n";
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        Put(file, Utf16(before, bigEndian));
        EXPECT_EQ(Read("barCode", "Ver"), "3");
        EXPECT_EQ(Read("barCode", "Scale"), "2.5");
        EXPECT_EQ(Read("default", "Ver"), "1");
        ASSERT_TRUE(Write("barCode", "Scale", "1.5"));
        ASSERT_TRUE(Write("barCode", "Name", "\xE4\xBA\x8C\xE7\xBB\xB4\xE7\xA0\x81"));
        EXPECT_EQ(Get(file), Utf16(after, bigEndian));
        EXPECT_EQ(Read("barCode", "Name"), "\xE4\xBA\x8C\xE7\xBB\xB4\xE7\xA0\x81");
        // A value that is no UTF-8 cannot go into it: a byte no character starts with, an
        // overlong form of "/".
        for (const char* value : {"\xFF", "\xC0\xAF"}) {
            EXPECT_FALSE(Write("barCode", "Ver", value));
            EXPECT_EQ(Get(file), Utf16(after, bigEndian));
        }
    }
    // A file of nothing but the mark stays UTF-16.
    Put(file, "\xFF\xFE");
    ASSERT_TRUE(Write("barCode", "Ver", "0"));
    EXPECT_EQ(Get(file), Utf16("[barCode]\nVer=0\n"));
}

TEST_F(ProfileTest, AFileThatCannotBeReadAsTextReadsAsMissingAndIsNeverWritten)
{
    const std::string ini = "[barCode]\r\nVer=3\r\n";
    std::string utf32 = "\xFF\xFE" + std::string(2, '\0');
    for (char c : ini)
        utf32 += std::string(1, c) + std::string(3, '\0');
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"UTF-16 without its mark", Utf16(ini).substr(2)},
        {"UTF-16 of an odd length", Utf16(ini) + "x"},
        {"UTF-16 with a lone surrogate", Utf16(ini) + std::string("\x00\xD8", 2)},
        {"UTF-16 with a NUL", Utf16(ini) + std::string(2, '\0')},
        {"UTF-32", utf32},
        {"8-bit text with a NUL", ini + std::string(1, '\0') + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(file, c.bytes);
        EXPECT_EQ(Read("barCode", "Ver"), "DEF");
        EXPECT_FALSE(Write("barCode", "Ver", "4"));
        EXPECT_FALSE(Write("barCode", "Scale", "1.0"));
        EXPECT_EQ(Get(file), c.bytes);
        EXPECT_EQ(dir.Names(), std::set<std::string>{"cfg.ini"});
    }
}

TEST_F(ProfileTest, ChangesMadeBetweenCallsAreSeenAtOnce)
{
    // Each rewrite keeps the size and lands within the same moment as the call before it.
    Put(file, "[barCode]\nVer=1\n");
    EXPECT_EQ(Read("barCode", "Ver"), "1");
    Put(file, "[barCode]\nVer=2\n");
    EXPECT_EQ(Read("barCode", "Ver"), "2");
    ASSERT_TRUE(Write("barCode", "Ver", "3"));
    Put(file, "[barCode]\nVer=2\n");
    ASSERT_TRUE(Write("barCode", "Ver", "3")) << "written again, not taken as already there";
    EXPECT_EQ(Get(file), "[barCode]\nVer=3\n");
    const std::string other = dir.File("other.ini");
    Put(other, "[barCode]\nVer=4\n");
    ASSERT_EQ(rename(other.c_str(), file.c_str()), 0);
    EXPECT_EQ(Read("barCode", "Ver"), "4");
    ASSERT_EQ(unlink(file.c_str()), 0);
    EXPECT_EQ(Read("barCode", "Ver"), "DEF");
}

TEST_F(ProfileTest, ASettledFileIsParsedOnceForManyKeysAndAgainWhenItChanges)
{
    FileEvents events(folder);
    ASSERT_TRUE(events.Watching());
    const char* const keys[] = {"Ver", "Correct", "Scale", "Whitespace", "BorderType", "BorderWidth",
                                "FgColor", "BgColor", "printX", "printY", "printSideLen", "AutoSize"};
    std::string text = "; kept by hand\n[barCode]\n";
    for (const char* key : keys)
        text += std::string(key) + "=1\n";
    Put(file, text);
    // Changes within the file system's timestamp granularity would not show; a file is only
    // trusted to be as it was parsed once it has been left alone for longer than that.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const int opened = events.Opened("cfg.ini");
    for (const char* key : keys)
        EXPECT_EQ(Read("barCode", key), "1");
    EXPECT_EQ(events.Opened("cfg.ini") - opened, 1);
    // Writing what is there already leaves the file alone.
    for (const char* key : keys)
        ASSERT_TRUE(Write("barCode", key, "1"));
    EXPECT_EQ(events.Opened("cfg.ini") - opened, 1);
    EXPECT_EQ(events.Replaced("cfg.ini"), 0);
    // One change is one replacement of the file.
    for (const char* key : keys)
        ASSERT_TRUE(Write("barCode", key, std::strcmp(key, "Scale") == 0 ? "2" : "1"));
    EXPECT_EQ(events.Replaced("cfg.ini"), 1);
    EXPECT_EQ(Read("barCode", "Scale"), "2");

    // Someone else's change in place, same size, is seen; also with its modification time put
    // back, as the change time is part of what the file is known by.
    const struct {
        const char* name;
        bool timePutBack;
        const char* from;
        const char* to;
    } edits[] = {{"a new modification time", false, "1", "7"}, {"the modification time put back", true, "7", "8"}};
    for (const auto& e : edits) {
        SCOPED_TRACE(e.name);
        std::this_thread::sleep_for(std::chrono::seconds(4));
        EXPECT_EQ(Read("barCode", "Ver"), e.from);
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        std::string edited = Get(file);
        edited.replace(edited.find(std::string("Ver=") + e.from), 5, std::string("Ver=") + e.to);
        Put(file, edited);
        if (e.timePutBack) {
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        }
        EXPECT_EQ(Read("barCode", "Ver"), e.to);
    }
}

TEST_F(ProfileTest, ABatchLooksAtTheFileOnceAndWritesItOnceAtItsEnd)
{
    // Just written, so without a batch every read would parse the file again.
    Put(file, "; kept by hand\n[barCode]\nVer=1\nScale=1\n[default]\nScale=2\n");
    const std::string link = dir.File("settings-link.ini");
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    const std::string other = dir.File("other.ini");
    FileEvents events(folder);
    ASSERT_TRUE(events.Watching());
    {
        const ProfileBatch batch(link);
        EXPECT_EQ(Read("barCode", "Ver"), "1");
        EXPECT_EQ(Read("default", "Scale"), "2");
        EXPECT_EQ(events.Opened("cfg.ini"), 1);
        ASSERT_TRUE(Write("barCode", "Ver", "3"));
        ASSERT_TRUE(Write("barCode", "AutoSize", "true"));
        {
            const ProfileBatch nested(file);
            ASSERT_TRUE(Write("new", "Key", "x"));
        }
        // Another file's batch is no batch while this one is open: it is written at once.
        {
            const ProfileBatch another(other);
            ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "v", other.c_str()));
            EXPECT_EQ(Get(other), "[s]\nk=v\n");
        }
        EXPECT_EQ(Read("barCode", "Ver"), "3");
        EXPECT_EQ(Read("new", "Key"), "x");
        EXPECT_EQ(events.Replaced("cfg.ini"), 0);
        EXPECT_EQ(Get(file), "; kept by hand\n[barCode]\nVer=1\nScale=1\n[default]\nScale=2\n");
    }
    EXPECT_EQ(events.Replaced("cfg.ini"), 1);
    EXPECT_EQ(Get(file), "; kept by hand\n[barCode]\nVer=3\nScale=1\nAutoSize=true\n[default]\nScale=2\n"
                         "[new]\nKey=x\n");
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // A batch that writes what is there already leaves the file alone; a read-only file still
    // refuses a write.
    {
        const ProfileBatch batch(file);
        ASSERT_TRUE(Write("barCode", "Ver", "3"));
    }
    EXPECT_EQ(events.Replaced("cfg.ini"), 1);
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    {
        const ProfileBatch batch(file);
        EXPECT_FALSE(Write("barCode", "Ver", "4"));
    }
    EXPECT_EQ(events.Replaced("cfg.ini"), 1);
}

// ---- Several writers of one file ------------------------------------------------------

// Another program writing the file, as a second window does: a child process, forked before
// the batch opens (a child forked within it would inherit the open batch), that makes its
// change when told to.
class OtherProgram {
public:
    explicit OtherProgram(bool (*change)(const std::string& file), const std::string& file)
    {
        int go[2], done[2];
        if (pipe(go) != 0 || pipe(done) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(go[1]);
            close(done[0]);
            char c;
            const char ok = read(go[0], &c, 1) == 1 && change(file) ? 1 : 0;
            _exit(write(done[1], &ok, 1) == 1 ? 0 : 1);
        }
        close(go[0]);
        close(done[1]);
        go_ = go[1];
        done_ = done[0];
    }
    // Told nothing, the child ends when its end of the pipe closes.
    ~OtherProgram()
    {
        close(go_);
        close(done_);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
    }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    // Makes the change; false when it failed.
    bool Change()
    {
        char ok = 0;
        return pid_ > 0 && write(go_, "x", 1) == 1 && read(done_, &ok, 1) == 1 && ok == 1;
    }

private:
    int go_ = -1;
    int done_ = -1;
    pid_t pid_ = -1;
};

bool Writes(const std::string& file, std::initializer_list<std::array<const char*, 3>> writes)
{
    for (const auto& w : writes)
        if (!WritePrivateProfileStringA(w[0], w[1], w[2], file.c_str()))
            return false;
    return true;
}

struct MeanwhileCase {
    const char* name;
    bool (*change)(const std::string& file); // while the batch is open, after its first look
    std::string after;                       // the file once the batch has ended
    int replacements;                        // of the file, by the batch's end
};

const MeanwhileCase kMeanwhileCases[] = {
    {"another program writes other keys",
     [](const std::string& file) { return Writes(file, {{"barCode", "Scale", "2"}, {"other", "k", "v"}}); },
     "[barCode]\nVer=3\nScale=2\nAutoSize=true\n[other]\nk=v\n", 1},
    {"another program writes what the batch writes",
     [](const std::string& file) { return Writes(file, {{"barCode", "AutoSize", "true"}, {"barCode", "Ver", "3"}}); },
     "[barCode]\nVer=3\nScale=1\nAutoSize=true\n", 0},
    // Same file, same size, maybe within one tick of the file system's clock: where the times
    // do not show the change, the racy rule does.
    {"an edit in place of the same size",
     [](const std::string& file) { return WriteBytes(file, "[barCode]\nVer=1\nScale=7\n"); },
     "[barCode]\nVer=3\nScale=7\nAutoSize=true\n", 1},
    {"saved again in UTF-16",
     [](const std::string& file) { return WriteBytes(file, Utf16("[barCode]\r\nVer=1\r\nScale=5\r\n")); },
     Utf16("[barCode]\r\nVer=3\r\nScale=5\r\nAutoSize=true\r\n"), 1},
    // Only the batch's first write changes anything on the file as the other program left it.
    {"another program writes the batch's later write and another key",
     [](const std::string& file) { return Writes(file, {{"barCode", "Scale", "2"}, {"barCode", "AutoSize", "true"}}); },
     "[barCode]\nVer=3\nScale=2\nAutoSize=true\n", 1},
    {"removed", [](const std::string& file) { return unlink(file.c_str()) == 0; },
     "[barCode]\nVer=3\nAutoSize=true\n", 1},
    {"replaced by a file that is no text",
     [](const std::string& file) { return WriteBytes(file, std::string("[barCode]\nVer=1\0\n", 17)); },
     std::string("[barCode]\nVer=1\0\n", 17), 0},
};

// A batch's writes reach the file as it is at the batch's end: what another program wrote
// since the batch's first look stays, the batch's own writes are added.
TEST_F(ProfileTest, ABatchKeepsWhatOthersWroteSinceItsLookAndAddsItsOwn)
{
    for (const MeanwhileCase& c : kMeanwhileCases) {
        SCOPED_TRACE(c.name);
        Put(file, "[barCode]\nVer=1\nScale=1\n");
        FileEvents events(folder);
        ASSERT_TRUE(events.Watching());
        OtherProgram other(c.change, file);
        std::optional<ProfileBatch> batch(std::in_place, file);
        EXPECT_EQ(Read("barCode", "Ver"), "1");
        ASSERT_TRUE(Write("barCode", "Ver", "3"));
        ASSERT_TRUE(other.Change());
        ASSERT_TRUE(Write("barCode", "AutoSize", "true"));
        EXPECT_EQ(Read("barCode", "Scale"), "1") << "the batch's look holds for its reads";
        const int before = events.Replaced("cfg.ini");
        batch.reset();
        EXPECT_EQ(events.Replaced("cfg.ini") - before, c.replacements);
        EXPECT_EQ(Get(file), c.after);
        EXPECT_EQ(dir.Names(), std::set<std::string>{"cfg.ini"});
    }
}

// A batch's write of what its look showed is made again on the file as another program left
// it: the batch's value stays, as a write outside a batch would leave it.
TEST_F(ProfileTest, ABatchsWriteOfWhatItsLookShowedStillHoldsAtItsEnd)
{
    Put(file, "[barCode]\nVer=1\nScale=1\n");
    OtherProgram other([](const std::string& f) { return Writes(f, {{"barCode", "Scale", "7"}}); }, file);
    {
        const ProfileBatch batch(file);
        EXPECT_EQ(Read("barCode", "Scale"), "1");
        ASSERT_TRUE(Write("barCode", "Scale", "1"));
        ASSERT_TRUE(other.Change());
    }
    EXPECT_EQ(Get(file), "[barCode]\nVer=1\nScale=1\n");
}

// Writers in several processes at once, each of keys of its own, in the shared section and
// in one of its own, written many times over: every key ends with its writer's last value.
// Without taking turns, a writer's replacement undoes what others wrote since it looked.
constexpr int kWriters = 4;

void WriteOwnKeys(const std::string& file, int writer, int rounds, bool batched)
{
    const std::string own = "writer" + std::to_string(writer);
    const std::string shared = "Writer" + std::to_string(writer);
    for (int round = 0; round < rounds; ++round) {
        const std::string value = "r" + std::to_string(round);
        std::optional<ProfileBatch> batch;
        if (batched)
            batch.emplace(file);
        for (const auto& [section, key] : {std::pair<std::string, std::string>{"barCode", shared},
                                           {own, "k1"}, {own, "k2"}})
            if (!WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), file.c_str()))
                _exit(1);
    }
}

std::string ValueOf(const std::string& file, const std::string& section, const std::string& key)
{
    char buffer[32];
    GetPrivateProfileStringA(section.c_str(), key.c_str(), "missing", buffer, sizeof buffer, file.c_str());
    return buffer;
}

void WritersTakeTurns(const std::string& file, int rounds, bool batched)
{
    ASSERT_TRUE(WriteBytes(file, "; shared by several writers\n[barCode]\nVer=0\n"));
    std::vector<pid_t> writers;
    for (int writer = 0; writer < kWriters; ++writer) {
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(300);
            WriteOwnKeys(file, writer, rounds, batched);
            _exit(0);
        }
        writers.push_back(pid);
    }
    for (pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "every write got through";
    }
    const std::string last = "r" + std::to_string(rounds - 1);
    for (int writer = 0; writer < kWriters; ++writer) {
        SCOPED_TRACE(writer);
        const std::string own = "writer" + std::to_string(writer);
        EXPECT_EQ(ValueOf(file, "barCode", "Writer" + std::to_string(writer)), last);
        EXPECT_EQ(ValueOf(file, own, "k1"), last);
        EXPECT_EQ(ValueOf(file, own, "k2"), last);
    }
    EXPECT_EQ(ValueOf(file, "barCode", "Ver"), "0");
}

enum class Disk { Temp, Tmpfs, ExFat, Fat };

// A folder on the row's disk: the temporary folder's own, a tmpfs, a USB stick's exFAT or FAT.
class DiskFolder {
public:
    explicit DiskFolder(Disk disk)
    {
        if (disk == Disk::Tmpfs)
            tmpfs_ = std::make_unique<SmallDisk>(size_t(16) << 20);
        else if (disk != Disk::Temp)
            fat_ = std::make_unique<FatDisk>(disk == Disk::ExFat ? FatDisk::Kind::ExFat : FatDisk::Kind::Fat);
    }
    std::string Why() const
    {
        return tmpfs_ && !tmpfs_->Mounted() ? tmpfs_->Why() : fat_ && !fat_->Mounted() ? fat_->Why() : "";
    }
    std::string File(const std::string& name) const
    {
        return tmpfs_ ? tmpfs_->File(name) : fat_ ? fat_->File(name) : temp_.File(name);
    }
    std::set<std::string> Names() const { return tmpfs_ ? tmpfs_->Names() : fat_ ? fat_->Names() : temp_.Names(); }

private:
    TempDir temp_;
    std::unique_ptr<SmallDisk> tmpfs_;
    std::unique_ptr<FatDisk> fat_;
};

struct WritersCase {
    const char* name;
    Disk disk;
    bool batched;
    int rounds;
};

class SeveralWritersTest : public ::testing::TestWithParam<WritersCase> {};

TEST_P(SeveralWritersTest, EveryWritersLastValuesStay)
{
    const DiskFolder disk(GetParam().disk);
    if (!disk.Why().empty())
        GTEST_SKIP() << disk.Why();
    WritersTakeTurns(disk.File("cfg.ini"), GetParam().rounds, GetParam().batched);
    EXPECT_EQ(disk.Names(), std::set<std::string>{"cfg.ini"});
}

const WritersCase kWritersCases[] = {
    {"Temp", Disk::Temp, false, 40},          {"TempBatches", Disk::Temp, true, 200},
    {"Tmpfs", Disk::Tmpfs, false, 200},       {"TmpfsBatches", Disk::Tmpfs, true, 1500},
    {"exFAT", Disk::ExFat, false, 20},        {"exFATBatches", Disk::ExFat, true, 100},
    // fusefat replaces a file in steps that a look outside the writers' turns (a batch's first
    // one) can fall between, and then fails: no batches there.
    {"FAT", Disk::Fat, false, 20},
};

INSTANTIATE_TEST_SUITE_P(Disks, SeveralWritersTest, ::testing::ValuesIn(kWritersCases),
                         [](const ::testing::TestParamInfo<WritersCase>& info) { return info.param.name; });

// Another writer's turn, as a second window takes it: in a child process, it locks the folder,
// reads the file, says so, and after a while replaces the file with what it read and its own key.
class TurnElsewhere {
public:
    TurnElsewhere(const std::string& folder, const std::string& file, const std::string& line)
    {
        int up[2];
        if (pipe(up) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(up[0]);
            const int lock = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (lock < 0 || flock(lock, LOCK_EX) != 0)
                _exit(1);
            const std::string text = ReadBytes(file);
            if (write(up[1], "x", 1) != 1)
                _exit(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const std::string next = folder + "/next";
            _exit(WriteBytes(next, text + line) && rename(next.c_str(), file.c_str()) == 0 ? 0 : 1);
        }
        close(up[1]);
        char c;
        taken_ = pid_ > 0 && read(up[0], &c, 1) == 1;
        close(up[0]);
    }
    ~TurnElsewhere() { Ended(); }
    bool Taken() const { return taken_; }
    // Whether it made its change.
    bool Ended()
    {
        int status = 0;
        const bool ended = pid_ > 0 && waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        pid_ = -1;
        return ended;
    }

private:
    pid_t pid_ = -1;
    bool taken_ = false;
};

// A lock on the folder that another program holds and does not let go of holds a write up
// only briefly, and then the write goes on without it; the writes after it go on at once:
// twelve writes that each waited as long would take far longer than the alarm allows. Once
// the lock has been had again, a write waits for another writer's turn as before, and both
// writers' values stay.
TEST_F(ProfileTest, AFolderLockHeldElsewhereDelaysWritesOnlyBriefly)
{
    Put(file, "[barCode]\nVer=1\n");
    EXPECT_EXIT(
        {
            alarm(15);
            const int held = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            bool ok = held >= 0 && flock(held, LOCK_EX) == 0;
            std::string expected = "[barCode]\nVer=2\n";
            for (int i = 0; i < 12; ++i) {
                const std::string key = "k" + std::to_string(i);
                ok = ok && Write("barCode", key.c_str(), "1");
                expected += key + "=1\n";
            }
            {
                const ProfileBatch batch(file);
                ok = ok && Write("barCode", "Ver", "2");
            }
            ok = ok && Get(file) == expected;

            close(held);
            ok = ok && Write("barCode", "Ver", "3");
            TurnElsewhere other(folder, file, "other=1\n");
            ok = ok && other.Taken() && Write("barCode", "Ver", "4") && other.Ended();
            ok = ok && Read("barCode", "Ver") == "4" && Read("barCode", "other") == "1";
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- What killed writes left -----------------------------------------------------------

// Kills a write of a large file midway, while it fills its new file; that file's path as
// NewFileOf gives it.
std::string KillAWriteMidway(const std::string& file, const std::string& folder)
{
    const pid_t writer = fork();
    if (writer == 0)
        _exit(WritePrivateProfileStringA("barCode", "Ver", "9", file.c_str()) ? 0 : 1);
    const std::string path = NewFileOf(writer, folder);
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    return path;
}

// Long enough for a write to be caught while it fills its new file.
std::string LargeSettings(size_t megabytes)
{
    return "[barCode]\nVer=1\n; " + std::string(megabytes << 20, 'x') + "\n";
}

// Where files can be made without a name, a write killed while it fills its new file leaves
// nothing beside the file, and the file as it was.
TEST_F(ProfileTest, AWriteKilledMidwayLeavesNothing)
{
    const std::string before = LargeSettings(32);
    Put(file, before);
    const std::string path = KillAWriteMidway(file, folder);
    ASSERT_FALSE(path.empty());
    EXPECT_NE(path.find(" (deleted)"), std::string::npos) << path;
    EXPECT_EQ(dir.Names(), std::set<std::string>{"cfg.ini"});
    EXPECT_EQ(Get(file), before);
}

struct LeftoverCase {
    const char* name;
    bool removed;
    // Makes it beside file, in folder; outside is another folder of the same disk.
    std::string (*make)(const std::string& folder, const std::string& outside);
    bool held = false;  // by a running write, as it holds its new file
};

void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.name; }

// A file held as a running write holds its new file.
class Held {
public:
    explicit Held(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        ok_ = fd_ >= 0 && flock(fd_, LOCK_EX) == 0;
    }
    ~Held()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return ok_; }

private:
    int fd_;
    bool ok_ = false;
};

const char kLeftText[] = "[barCode]\nVer=1\nSca";

// What a write killed between naming its new file and renaming it leaves goes at a start-up;
// nothing else that is named so, or looks so, does: a copy (another inode than its name says),
// a second name for it, a link named after the file it names, a name of random digits where
// files can be made without one, a file held by a running write, another file's, old names.
const LeftoverCase kLeftoverCases[] = {
    {"LeftByAKilledWrite", true,
     [](const std::string& f, const std::string&) { return LeaveSettingsFile(f, "cfg.ini", kLeftText); }},
    {"ACopyOfOne", false,
     [](const std::string& f, const std::string& outside) {
         const std::string name = LeaveSettingsFile(outside, "cfg.ini", kLeftText);
         WriteBytes(f + "/" + name, ReadBytes(outside + "/" + name));
         return name;
     }},
    {"OneWithASecondName", false,
     [](const std::string& f, const std::string& outside) {
         const std::string name = LeaveSettingsFile(f, "cfg.ini", kLeftText);
         return link((f + "/" + name).c_str(), (outside + "/second").c_str()) == 0 ? name : "";
     }},
    {"ALinkNamedAfterTheFileItNames", false,
     [](const std::string& f, const std::string& outside) {
         WriteBytes(outside + "/mine.ini", kLeftText);
         struct stat st;
         stat((outside + "/mine.ini").c_str(), &st);
         const std::string name = LeftoverName("cfg.ini", 'i', st.st_ino);
         return symlink((outside + "/mine.ini").c_str(), (f + "/" + name).c_str()) == 0 ? name : "";
     }},
    {"RandomDigitsWhereFilesNeedNoName", false,
     [](const std::string& f, const std::string&) {
         const std::string name = LeftoverName("cfg.ini", 'n', 0xfeedfacecafebeefull);
         return WriteBytes(f + "/" + name, kLeftText) ? name : "";
     }},
    {"OneHeldByARunningWrite", false,
     [](const std::string& f, const std::string&) { return LeaveSettingsFile(f, "cfg.ini", kLeftText); }, true},
    {"AnotherFilesLeftover", false,
     [](const std::string& f, const std::string&) { return LeaveSettingsFile(f, "other.ini", kLeftText); }},
    {"ADatedBackup", false,
     [](const std::string& f, const std::string&) {
         return WriteBytes(f + "/.cfg.ini.20261213", kLeftText) ? std::string(".cfg.ini.20261213") : "";
     }},
    {"EightHexDigits", false,
     [](const std::string& f, const std::string&) {
         return WriteBytes(f + "/.cfg.ini.0a1b2c3d", kLeftText) ? std::string(".cfg.ini.0a1b2c3d") : "";
     }},
};

class Leftover : public ProfileTest, public ::testing::WithParamInterface<LeftoverCase> {};

TEST_P(Leftover, OnlyWhatAKilledWriteLeftGoes)
{
    const LeftoverCase& c = GetParam();
    Put(file, "[barCode]\nVer=1\n");
    TempDir outside;
    const std::string name = c.make(folder, outside.path);
    ASSERT_FALSE(name.empty());
    const auto before = TreeOf(folder), outsideBefore = TreeOf(outside.path);
    std::optional<Held> held;
    if (c.held) {
        ASSERT_TRUE(held.emplace(dir.File(name)).ok());
    }

    RemoveStaleProfileFiles(file);
    EXPECT_EQ(TreeOf(folder), c.removed ? WithoutTopLevel(before, {name}) : before);
    EXPECT_EQ(TreeOf(outside.path), outsideBefore);
}

INSTANTIATE_TEST_SUITE_P(Names, Leftover, ::testing::ValuesIn(kLeftoverCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Writes through a link make their new file beside the file the link names: what a killed
// one left there goes, what a user keeps there stays.
TEST_F(ProfileTest, ALinkedFilesLeftoversAreLookedForBesideTheFileItNames)
{
    ASSERT_TRUE(fs::create_directory(dir.File("real")));
    Put(dir.File("real/settings.ini"), "[barCode]\nVer=1\n");
    ASSERT_EQ(symlink("real/settings.ini", file.c_str()), 0);
    Put(dir.File("real/.settings.ini.0badf00d"), "[barCode]\nVe");
    ASSERT_FALSE(LeaveSettingsFile(dir.File("real"), "settings.ini", "[barCode]\nVe").empty());
    RemoveStaleProfileFiles(file);
    EXPECT_EQ(TempDir::NamesIn(dir.File("real")), (std::set<std::string>{".settings.ini.0badf00d", "settings.ini"}));
}

// A second instance starting beside a running one never takes the new file the first is
// writing for a leftover, on any disk.
void WritesAllGetThroughWhileStartUpsCleanUp(const std::string& file)
{
    WriteBytes(file, "[barCode]\n; " + std::string(256 * 1024, 'x') + "\n");
    std::atomic<bool> done{false};
    std::thread startUps([&] {
        while (!done)
            RemoveStaleProfileFiles(file);
    });
    int failed = 0;
    for (int i = 0; i < 100; ++i)
        failed += !WritePrivateProfileStringA("barCode", "Ver", std::to_string(i).c_str(), file.c_str());
    done = true;
    startUps.join();
    EXPECT_EQ(failed, 0);
    char buffer[16];
    GetPrivateProfileStringA("barCode", "Ver", "", buffer, sizeof buffer, file.c_str());
    EXPECT_STREQ(buffer, "99");
}

TEST_F(ProfileTest, AWriteInProgressIsNeverTakenForALeftover)
{
    WritesAllGetThroughWhileStartUpsCleanUp(file);
    EXPECT_EQ(dir.Names(), std::set<std::string>{"cfg.ini"});
}

// USB sticks and memory cards store no permission bits: exFAT shows fixed modes and ignores a
// chmod, FAT (through fusefat) shows 0700 and refuses one.
class ProfileOnFatTest : public ::testing::TestWithParam<FatDisk::Kind> {};

TEST_P(ProfileOnFatTest, TheFileIsCreatedAndRewrittenInPlaceOfTheOld)
{
    FatDisk disk(GetParam());
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Why();
    const std::string file = disk.File("cfg.ini");
    ASSERT_TRUE(WritePrivateProfileStringA("barCode", "Ver", "1", file.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("barCode", "Scale", "1.0", file.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("barCode", "Ver", "7", file.c_str()));
    EXPECT_EQ(ReadBytes(file), "[barCode]\nVer=7\nScale=1.0\n");
    char buffer[16];
    GetPrivateProfileStringA("barCode", "Ver", "", buffer, sizeof buffer, file.c_str());
    EXPECT_STREQ(buffer, "7");
    EXPECT_EQ(disk.Names(), std::set<std::string>{"cfg.ini"}) << "nothing left beside it";
    // Times in steps of two seconds: a change of the same size shows in none of the file's
    // times, and is seen all the same.
    ASSERT_TRUE(WriteBytes(file, "[barCode]\nVer=8\nScale=1.0\n"));
    GetPrivateProfileStringA("barCode", "Ver", "", buffer, sizeof buffer, file.c_str());
    EXPECT_STREQ(buffer, "8");
}

TEST_P(ProfileOnFatTest, AWriteInProgressIsNeverTakenForALeftover)
{
    FatDisk disk(GetParam());
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Why();
    WritesAllGetThroughWhileStartUpsCleanUp(disk.File("cfg.ini"));
    EXPECT_EQ(disk.Names(), std::set<std::string>{"cfg.ini"});
}

// No file is made without a name there: a killed write leaves its new file under a name of
// random digits, which the next start removes, and only that.
TEST_P(ProfileOnFatTest, WhatAKilledWriteLeftGoesAtTheNextStart)
{
    FatDisk disk(GetParam(), 32);
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Why();
    const std::string file = disk.File("cfg.ini");
    ASSERT_TRUE(WriteBytes(file, LargeSettings(4)));
    ASSERT_TRUE(WriteBytes(disk.File(".cfg.ini.20261213"), kLeftText));
    const std::string path = KillAWriteMidway(file, disk.Path());
    ASSERT_FALSE(path.empty());
    const std::string name = fs::path(path).filename();
    EXPECT_EQ(name.rfind(".cfg.ini.qrgen-unfinished-n", 0), 0u) << name;
    EXPECT_EQ(disk.Names(), (std::set<std::string>{".cfg.ini.20261213", "cfg.ini", name}));
    RemoveStaleProfileFiles(file);
    EXPECT_EQ(disk.Names(), (std::set<std::string>{".cfg.ini.20261213", "cfg.ini"}));
}

INSTANTIATE_TEST_SUITE_P(UsbSticks, ProfileOnFatTest, ::testing::Values(FatDisk::Kind::ExFat, FatDisk::Kind::Fat),
                         [](const ::testing::TestParamInfo<FatDisk::Kind>& info) {
                             return info.param == FatDisk::Kind::ExFat ? "exFAT" : "FAT";
                         });

} // namespace
