// The text's bytes follow the user's locale: GBK bytes under a GBK locale, UTF-8 under a
// UTF-8 one, "?" for what the set cannot hold, line breaks kept as carriage return + line feed.
#include "AnsiText.h"
#include "LocaleScope.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Conversion {
    const char* name;
    const char* locale;
    std::string utf8;
    std::string expected;
};

class AnsiTextByLocale : public ::testing::TestWithParam<Conversion> {};

TEST_P(AnsiTextByLocale, GivesTheLocalesBytes)
{
    const Conversion& c = GetParam();
    LocaleScope scope(LC_ALL, c.locale);
    ASSERT_TRUE(scope.ok()) << c.locale << " missing: run scripts/setup";
    EXPECT_EQ(ToAnsiText(c.utf8), c.expected);
}

const std::string Zhongwen = "\xE4\xB8\xAD\xE6\x96\x87";           // 中文 in UTF-8
const std::string ZhongwenGbk = "\xD6\xD0\xCE\xC4";                // 中文 in GBK
const std::string Grin = "\xF0\x9F\x98\x80";                       // an emoji, outside GBK

INSTANTIATE_TEST_SUITE_P(
    Cases, AnsiTextByLocale,
    ::testing::Values(
        Conversion{"GbkChinese", "zh_CN.GBK", Zhongwen, ZhongwenGbk},
        Conversion{"GbkLineBreaksKept", "zh_CN.GBK", "123\r\n" + Zhongwen + "\r\nabc\r\n", "123\r\n" + ZhongwenGbk + "\r\nabc\r\n"},
        Conversion{"GbkLacksCharacter", "zh_CN.GBK", "a" + Grin + "b", "a?b"},
        Conversion{"GbkLacksTwo", "zh_CN.GBK", Grin + Grin, "??"},
        Conversion{"Utf8LineBreaksKept", "zh_CN.UTF-8", "123\r\n" + Zhongwen + "\r\n", "123\r\n" + Zhongwen + "\r\n"},
        Conversion{"Utf8Emoji", "zh_CN.UTF-8", Grin, Grin},
        Conversion{"CLocaleAscii", "C", "x" + Zhongwen + "\r\n", "x??\r\n"},
        // Bytes that are not UTF-8: one "?" for each broken sequence, the rest kept.
        Conversion{"BadByte", "zh_CN.GBK", std::string("a\xFF") + "b", "a?b"},
        Conversion{"CutSequenceMidText", "zh_CN.GBK", std::string("\xE4\xB8") + "b", "?b"},
        Conversion{"CutSequenceAtEnd", "zh_CN.UTF-8", std::string("a\xE4\xB8"), "a?"},
        Conversion{"Empty", "zh_CN.GBK", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnsiText, LongTextsConvertWhole)
{
    LocaleScope scope(LC_ALL, "zh_CN.GBK");
    ASSERT_TRUE(scope.ok());
    std::string utf8, gbk;
    for (int i = 0; i < 1000; ++i) {
        utf8 += Zhongwen + "\r\n";
        gbk += ZhongwenGbk + "\r\n";
    }
    EXPECT_EQ(ToAnsiText(utf8), gbk);
}

}  // namespace
