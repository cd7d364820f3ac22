// The text's bytes as the symbol carries them: the character set of the user's locale.
#pragma once

#include <string>

// Converts UTF-8 text to the character set named by the current locale's CODESET
// (setlocale must have run, as the application object does). A character that set cannot
// hold, or a byte that is not UTF-8, becomes "?". Every other byte sequence, including
// carriage return and line feed, is kept as it is.
std::string ToAnsiText(const std::string& utf8);

// The same conversion into a named character set (an iconv name such as "GBK").
std::string ToCharset(const std::string& utf8, const std::string& charset);
