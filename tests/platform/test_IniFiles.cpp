// TIniFile over real files in a temporary folder.
#include "IniFiles.h"
#include "Sysutils.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <sys/stat.h>

namespace {

class IniFileTest : public ::testing::Test {
protected:
    void Put(const std::string& text) { WriteBytes(file, text); }

    TempDir dir;
    const std::string& folder = dir.path;
    const std::string file = dir.File("cfg.ini");
};

TEST_F(IniFileTest, ReadIntegerTakesHexAfter0xAndSignedDecimalsOnly)
{
    struct Case {
        const char* text;
        int expected; // -99 is the default
    } cases[] = {
        {"12", 12},
        {"-7", -7},
        {"+5", 5},
        {"007", 7},
        {"0x0A", 10},
        {"0X1a", 26},
        {"0x7FFFFFFF", INT_MAX},
        {"0xFFFFFFFF", -1},       // the 32-bit pattern
        {"0x000000010", 16},      // leading zeros do not count against 32 bits
        {"0x100000000", -99},     // more than 32 bits
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"2147483648", -99},
        {"-2147483649", -99},
        {"0x", -99},              // no digits after the prefix
        {"0xG1", -99},
        {"0x-1", -99},
        {"-0x10", -99},           // the prefix only counts at the start
        {"$1A", -99},             // no other hexadecimal notation
        {"1.5", -99},
        {"12abc", -99},
        {"1 2", -99},
        {"abc", -99},
        {"-", -99},
        {"", -99},                // present but empty
        {"   42   ", 42},         // blanks around a value are not part of it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("value \"") + c.text + "\"");
        Put(std::string("[barCode]\nVer=") + c.text + "\n");
        EXPECT_EQ(TIniFile(file).ReadInteger("barCode", "Ver", -99), c.expected);
    }
    EXPECT_EQ(TIniFile(file).ReadInteger("barCode", "Missing", -99), -99);
    EXPECT_EQ(TIniFile(folder + "/none.ini").ReadInteger("barCode", "Ver", 3), 3);
}

TEST_F(IniFileTest, ReadStringAndWriteStringRoundTrip)
{
    TIniFile ini(file);
    EXPECT_EQ(ini.FileName(), file);
    EXPECT_EQ(ini.ReadString("barCode", "Scale", "1.0"), "1.0");
    ini.WriteString("barCode", "Scale", "2.5");
    ini.WriteString("barCode", "Whitespace", "");
    EXPECT_EQ(ini.ReadString("barCode", "Scale", "1.0"), "2.5");
    EXPECT_EQ(ini.ReadString("barCode", "Whitespace", "0"), "");
    // Section and key names match without regard to case.
    EXPECT_EQ(TIniFile(file).ReadString("BARCODE", "scale", ""), "2.5");
    ini.WriteString("barCode", "Long", std::string(3000, 'z'));
    EXPECT_EQ(ini.ReadString("barCode", "Long", ""), std::string(2047, 'z'));
}

TEST_F(IniFileTest, AFailedWriteRaisesUnableToWrite)
{
    Put("[barCode]\nVer=1\n");
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    TIniFile ini(file);
    try {
        ini.WriteString("barCode", "Ver", "2");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Unable to write to " + file);
    }
    EXPECT_EQ(ini.ReadString("barCode", "Ver", ""), "1");
}

} // namespace
