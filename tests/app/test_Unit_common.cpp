// The settings file's access functions over real files in a temporary folder.
#include "TempDir.h"
#include "Unit_common.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Each test gets its own TempDir, and cfg.ini inside it is the settings file that every read and
// write here targets.
class UnitCommonTest : public ::testing::Test {
protected:
    // Put and Get move raw bytes, so the checks compare exact file contents, including the line
    // endings and the key order.
    void Put(const std::string& text) { WriteBytes(file, text); }
    std::string Get() const { return ReadBytes(file); }

    TempDir dir;
    // folder binds to dir.path, so dir must stay declared before it; file is also built from dir,
    // so the member order here matters.
    const std::string& folder = dir.path;
    const std::string file = dir.File("cfg.ini");
};

// Twelve key and default pairs, in the order they are written; the expected file lists them in
// this same order, so each new key is appended at the end of its section.
const char* const kDefaults[][2] = {
    {"Ver", "0"}, {"Correct", "0"}, {"Scale", "1.0"}, {"Whitespace", "0"},
    {"BorderType", "0"}, {"BorderWidth", "0"}, {"FgColor", "000000"}, {"BgColor", "ffffff"},
    {"printX", "0"}, {"printY", "0"}, {"printSideLen", "100"}, {"AutoSize", "false"},
};

TEST_F(UnitCommonTest, TwelveWritesMakeTheSettingsFileKeyByKey)
{
    for (auto& kv : kDefaults)
        EXPECT_TRUE(IniWriteString(file, "barCode", kv[0], kv[1]));
    // The first write creates the file and the [barCode] header, and later keys follow with plain
    // "\n" endings.
    EXPECT_EQ(Get(),
              "[barCode]\nVer=0\nCorrect=0\nScale=1.0\nWhitespace=0\nBorderType=0\nBorderWidth=0\n"
              "FgColor=000000\nBgColor=ffffff\nprintX=0\nprintY=0\nprintSideLen=100\nAutoSize=false\n");
    for (auto& kv : kDefaults)
        EXPECT_EQ(IniReadString(file, "barCode", kv[0], "?"), kv[1]);
    // The default of -1 cannot be mistaken for a parsed 100, so a failed parse would show.
    EXPECT_EQ(IniReadInteger(file, "barCode", "printSideLen", -1), 100);
}

TEST_F(UnitCommonTest, ReadsGiveTheirDefaultOnlyWhenThereIsNoValue)
{
    // A key that is present with an empty value counts as a value; hex, words and negatives each
    // test the integer reader.
    Put("[barCode]\nScale=\nVer=0x0A\nCorrect=high\nBorderType=-1\nAutoSize=FALSE\n");
    EXPECT_EQ(IniReadString(file, "barCode", "Scale", "1.0"), "");
    // The key lookup ignores case ("autosize" finds AutoSize), but the value comes back exactly as
    // written, "FALSE".
    EXPECT_EQ(IniReadString(file, "barCode", "autosize", "false"), "FALSE");
    EXPECT_EQ(IniReadString(file, "default", "Scale", "1.0"), "1.0");
    // "0x0A" is read as hexadecimal, giving 10.
    EXPECT_EQ(IniReadInteger(file, "barCode", "Ver", 0), 10);
    EXPECT_EQ(IniReadInteger(file, "barCode", "Correct", 0), 0);
    EXPECT_EQ(IniReadInteger(file, "barCode", "BorderType", 0), -1);
    // An empty value is no number, so the integer read gives its default of 7, while the string
    // read above gave "".
    EXPECT_EQ(IniReadInteger(file, "barCode", "Scale", 7), 7);

    // The folder does not exist, so both reads fall back to their defaults.
    const std::string nowhere = folder + "/missing/cfg.ini";
    EXPECT_EQ(IniReadString(nowhere, "barCode", "Scale", "1.0"), "1.0");
    EXPECT_EQ(IniReadInteger(nowhere, "barCode", "Ver", 0), 0);
}

TEST_F(UnitCommonTest, AFailedWriteGivesFalseAndKeepsTheFile)
{
    const std::string before = "[barCode]\nVer=1\n";
    Put(before);
    // The file is made read-only, so the write must fail and leave the old bytes in place.
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    EXPECT_FALSE(IniWriteString(file, "barCode", "Ver", "2"));
    EXPECT_EQ(Get(), before);

    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    // With the file writable again but the folder closed to new entries, the test still expects
    // the write to fail.
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    EXPECT_FALSE(IniWriteString(file, "barCode", "Ver", "2"));
    // Creating a new file in the closed folder fails too, and it must leave nothing behind.
    EXPECT_FALSE(IniWriteString(folder + "/new.ini", "barCode", "Ver", "2"));
    EXPECT_EQ(Get(), before);
    EXPECT_FALSE(fs::exists(folder + "/new.ini"));
}

TEST_F(UnitCommonTest, WritingTheCurrentSettingsLeavesTheRestOfAPreparedFile)
{
    // The prepared file has CRLF line endings, a comment line and spaces around '='.
    const std::string defaults = "; factory settings\r\n[default]\r\nScale = 2.0\r\nBorderType=4\r\n";
    Put(defaults + "[barCode]\r\nver=3\r\n");
    // The key "ver" matches regardless of case and is rewritten as "Ver=5" in place. Scale is
    // appended to [barCode] with CRLF, and the [default] section stays byte for byte.
    EXPECT_TRUE(IniWriteString(file, "barCode", "Ver", "5"));
    EXPECT_TRUE(IniWriteString(file, "barCode", "Scale", "1.5"));
    EXPECT_EQ(Get(), defaults + "[barCode]\r\nVer=5\r\nScale=1.5\r\n");
    // Spaces around '=' are trimmed on read, so "Scale = 2.0" gives "2.0".
    EXPECT_EQ(IniReadString(file, "default", "Scale", "1.0"), "2.0");
}

} // namespace
