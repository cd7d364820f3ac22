// Text in UTF-16 with its byte-order mark, made by glibc's converter, for settings files as
// Windows editors save them.
#pragma once

#include <gtest/gtest.h>

#include <iconv.h>

#include <memory>
#include <string>

inline std::string Utf16(const std::string& utf8, bool bigEndian = false)
{
    std::unique_ptr<void, int (*)(iconv_t)> cd(iconv_open(bigEndian ? "UTF-16BE" : "UTF-16LE", "UTF-8"), iconv_close);
    EXPECT_NE(cd.get(), reinterpret_cast<iconv_t>(-1));
    std::string out(utf8.size() * 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* to = &out[0];
    size_t outLeft = out.size();
    EXPECT_NE(iconv(cd.get(), &in, &inLeft, &to, &outLeft), static_cast<size_t>(-1));
    out.resize(out.size() - outLeft);
    return (bigEndian ? "\xFE\xFF" : "\xFF\xFE") + out;
}
