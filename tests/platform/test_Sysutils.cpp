// The library's conversions and file helpers, as the handlers rely on them.
#include "LocaleScope.h"
#include "Sysutils.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// Each text is refused, with the conversion's message naming it and the kind of value.
template <class Convert, size_t N>
void ExpectRefused(Convert convert, const char* const (&texts)[N], const std::string& kind)
{
    // Each text is tried on its own. A conversion that returns instead of throwing is recorded by
    // ADD_FAILURE, which is not fatal, so the remaining texts are still checked.
    for (const char* text : texts) {
        try {
            convert(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, "'" + std::string(text) + "' is not a valid " + kind);
        }
    }
}

// StrToInt accepts leading spaces and rejects anything after the number, including a single
// trailing blank. Writing INT_MIN as -2147483647 - 1 keeps the expression an int, because the
// literal 2147483648 alone does not fit an int.
TEST(StrToInt, AcceptsLeadingBlanksASignAndHexButNothingAfterTheNumber)
{
    struct Case {
        const char* text;
        int value;
    } good[] = {
        {"0", 0},     {"42", 42},      {"  7", 7},         {"-5", -5},           {"+5", 5},
        {"007", 7},   {"$1A", 26},     {"0x1a", 26},       {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
    };
    for (const Case& c : good)
        EXPECT_EQ(StrToInt(c.text), c.value) << c.text;

    // Leading spaces pass, but "\t7" shows that a tab is not a leading blank here. Values one past
    // either end of the int range are refused rather than wrapped.
    const char* bad[] = {"", " ", "7 ", "1 2", "1.0", "abc", "2147483648", "-2147483649",
                         "99999999999999999999", "-", "0x", "1e3", "\t7"};
    // The function is passed as is, so the exception's message is checked exactly as the handlers
    // would show it.
    ExpectRefused(StrToInt, bad, "integer value");
}

// Under the C locale and under one whose decimal separator is a comma, set alone or for
// everything: a text typed or stored under one reads under the other.
TEST(StrToFloat, ReadsAPointOrACommaInEveryLocaleWithBlanksAroundIt)
{
    // The same table holds under every locale below. For example, "2,5E1" reads as 2.5 × 10 = 25
    // whichever separator the locale uses.
    struct Case {
        const char* text;
        double value;
    } good[] = {{"1.0", 1.0},   {"1,0", 1.0}, {" 1.5 ", 1.5}, {" 1,5 ", 1.5}, {"-0.5", -0.5}, {"-0,5", -0.5},
                {".5", 0.5},    {",5", 0.5},  {"2", 2},       {"+2", 2},      {"1e3", 1000},  {"1E-2", 0.01},
                {"2,5E1", 25}};
    // These are refused even though strtod alone would take "inf", "nan" and "0x10". A text mixing
    // both separators, like "1.000,5", is refused too, since there is no grouping. "1e999"
    // overflows a double and is refused. So is a no-break space inside the number.
    const char* bad[] = {"", "  ", "abc", "1.0x", "inf", "nan", "0x10", "1e999", "1..0", "1,,0", "1,0.5", "1.000,5",
                         ",", "+-1", "\t1.0", "1\u00A05"};
    // LC_NUMERIC set alone and LC_ALL set together may reach the number parsing by different
    // paths, so both are covered in both directions.
    struct Locale {
        int category;
        const char* name;
    } locales[] = {{LC_NUMERIC, "C"}, {LC_NUMERIC, "de_DE.UTF-8"}, {LC_ALL, "de_DE.UTF-8"}, {LC_ALL, "C"}};
    for (const Locale& l : locales) {
        SCOPED_TRACE(l.name);
        LocaleScope scope(l.category, l.name);
        // ASSERT ends the whole test at the first locale that cannot be set, instead of checking
        // the tables under the wrong one.
        ASSERT_TRUE(scope.ok()) << "the locale is needed (scripts/setup makes it)";
        for (const Case& c : good)
            EXPECT_DOUBLE_EQ(StrToFloat(c.text), c.value) << c.text;
        ExpectRefused(StrToFloat, bad, "floating point value");
    }
}

TEST(FloatToStr, GeneralFormatWithFifteenDigitsAndNoTrailingZeros)
{
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {1.5, "1.5"},    {2.0, "2"},          {0.5, "0.5"},        {0.0, "0"},          {2.5, "2.5"},
        {0.1 + 0.2, "0.3"}, {1e15, "1E15"},   {999999999999999.0, "999999999999999"},
        {1e-5, "1E-5"},  {0.0001, "0.0001"},  {-3.25, "-3.25"},    {1.23456789012345678e17, "1.23456789012346E17"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FloatToStr(c.value), c.text);
}

TEST(FloatToStr, WritesTheCommaOfACommaLocale)
{
    LocaleScope german(LC_NUMERIC, "de_DE.UTF-8");
    ASSERT_TRUE(german.ok()) << "the de_DE.UTF-8 locale is needed (scripts/setup makes it)";
    EXPECT_EQ(DecimalSeparator(), ',');
    EXPECT_EQ(FloatToStr(2.5), "2,5");
    EXPECT_EQ(FloatToStr(1.5e-7), "1,5E-7");
    // The integer 2 converts to 2.0 and prints without any separator.
    EXPECT_EQ(FloatToStr(2), "2");
}

TEST(Trim, StripsBlanksAndControlCharactersOnlyAtTheEnds)
{
    // Only bytes at or below a space are stripped, and only at the ends, so the inner blank of "12
    // 3" stays. The UTF-8 bytes of 比例 are kept whole.
    EXPECT_EQ(Trim(" \t12 3\r\n"), "12 3");
    EXPECT_EQ(Trim("\x01\x1f"), "");
    EXPECT_EQ(Trim(" 比例 "), "比例");
    EXPECT_EQ(LowerCase("FALSE"), "false");
    // LowerCase changes ASCII letters only: the UTF-8 Ä passes through unchanged while B becomes
    // b.
    EXPECT_EQ(LowerCase("ÄB"), "Äb");
}

TEST(ExceptionDisplayText, AppendsAStopAfterACharacterSortingAfterIt)
{
    EXPECT_EQ(ExceptionDisplayText("abc"), "abc.");
    EXPECT_EQ(ExceptionDisplayText("abc."), "abc.");
    EXPECT_EQ(ExceptionDisplayText("abc-"), "abc-");  // '-' sorts before '.'
    // '/' sorts after '.', so it gains a stop, while '-' does not. An empty text stays empty
    // rather than becoming a lone ".".
    EXPECT_EQ(ExceptionDisplayText("abc/"), "abc/.");
    // The full-width mark ends in a byte above 0x7F, and the expected text shows it is treated as
    // sorting after '.'.
    EXPECT_EQ(ExceptionDisplayText("错误！"), "错误！.");
    EXPECT_EQ(ExceptionDisplayText(""), "");
}

TEST(Files, DeleteAndExistReportPlainFilesOnly)
{
    namespace fs = std::filesystem;
    TempDir folder;
    const std::string& dir = folder.path;
    const std::string file = dir + "/out.png", sub = dir + "/a.png";
    std::ofstream(file) << "x";
    fs::create_directory(sub);

    EXPECT_TRUE(FileExists(file));
    EXPECT_FALSE(FileExists(sub));  // a directory does not count
    EXPECT_FALSE(FileExists(dir + "/missing"));
    // DeleteFile refuses a directory and leaves it in place, as the next check confirms.
    EXPECT_FALSE(DeleteFile(sub));
    EXPECT_TRUE(fs::exists(sub));
    EXPECT_TRUE(DeleteFile(file));
    EXPECT_FALSE(FileExists(file));
    EXPECT_FALSE(DeleteFile(file));  // already gone: no error, just false
    // A doubled separator, as at the root, is the same path.
    std::ofstream(file) << "x";
    EXPECT_TRUE(FileExists(dir + "//out.png"));
}

TEST(GetCurrentDir, IsTheFullPathWithoutATrailingSeparatorExceptAtTheRoot)
{
    const std::string saved = GetCurrentDir();
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved, std::filesystem::current_path().string());
    ASSERT_EQ(chdir("/"), 0);
    // At the root, the single separator is kept: the result is "/", not "".
    EXPECT_EQ(GetCurrentDir(), "/");
    ASSERT_EQ(chdir(saved.c_str()), 0);
}

TEST(GetCurrentDir, ARemovedDirectoryIsStillTheOneFilesAreJoinedTo)
{
    const std::string saved = GetCurrentDir();
    std::string gone;
    {
        TempDir dir;
        gone = dir.path;
        ASSERT_EQ(chdir(gone.c_str()), 0);
    }
    // The process still sits in a directory that no longer exists when GetCurrentDir is called.
    ASSERT_FALSE(std::filesystem::exists(gone));
    const std::string current = GetCurrentDir();
    ASSERT_EQ(chdir(saved.c_str()), 0);
    // Not the root: "" + "/cfg.ini" would be a file there.
    EXPECT_EQ(current, ".");
}

} // namespace
