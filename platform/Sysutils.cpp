#include "Sysutils.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

std::string ExceptionDisplayText(const std::string& message)
{
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

bool ParseDigits(const std::string& digits, int base, uint32_t& value)
{
    if (digits.empty())
        return false;
    uint64_t v = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * base + d;
        if (v > UINT32_MAX)
            return false;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

static bool ParseDecimalInt(const std::string& s, long long& value)
{
    // Leading blanks, a sign, then digits or a "$"/"0x" hex number; nothing may follow.
    size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    uint32_t v = 0;
    if (!ParseDigits(s.substr(i), base, v))
        return false;
    if (base == 10) {
        long long signedValue = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
        if (signedValue < INT_MIN || signedValue > INT_MAX)
            return false;
        value = signedValue;
    } else {
        // Hex texts give the 32-bit pattern, as the library's conversion does.
        int32_t bits = static_cast<int32_t>(v);
        value = negative ? -static_cast<long long>(bits) : bits;
    }
    return true;
}

int StrToInt(const std::string& s)
{
    long long value = 0;
    if (!ParseDecimalInt(s, value))
        throw Exception("'" + s + "' is not a valid integer value");
    return static_cast<int>(value);
}

namespace {

// The locale's decimal point as printf writes it and strtod reads it; more than one byte in a
// few locales.
std::string LocalePoint()
{
    const struct lconv* lc = std::localeconv();
    return lc && lc->decimal_point && lc->decimal_point[0] ? lc->decimal_point : ".";
}

std::string ReplaceDecimalPoint(const std::string& s, const std::string& from, const std::string& to)
{
    const size_t at = s.find(from);
    return at == std::string::npos ? s : s.substr(0, at) + to + s.substr(at + from.size());
}

} // namespace

char DecimalSeparator()
{
    return LocalePoint() == "," ? ',' : '.';
}

double StrToFloat(const std::string& s)
{
    // Blanks around the number are allowed (spaces, not other control characters). The
    // decimal separator is "." or ",", whatever the locale, so that a text typed or stored
    // under one locale reads under any other; it is handed to strtod as the locale's own.
    // Letters other than an exponent (inf, nan, hex) are refused.
    const size_t first = s.find_first_not_of(' ');
    const std::string t = first == std::string::npos ? std::string() : s.substr(first, s.find_last_not_of(' ') - first + 1);
    const std::string point = LocalePoint();
    std::string number;
    bool ok = !t.empty();
    for (char ch : t) {
        if (ch == '.' || ch == ',')
            number += point;
        else if ((ch >= '0' && ch <= '9') || ch == '+' || ch == '-' || ch == 'e' || ch == 'E')
            number += ch;
        else
            ok = false;
    }
    double value = 0;
    if (ok) {
        char* end = nullptr;
        errno = 0;
        value = std::strtod(number.c_str(), &end);
        ok = end == number.c_str() + number.size() && errno != ERANGE;
    }
    if (!ok)
        throw Exception("'" + s + "' is not a valid floating point value");
    return value;
}

std::string FloatToStr(double value)
{
    // General format with 15 significant digits; an exponent is written without "+" and
    // without leading zeros ("1E20", "1E-5").
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15G", value);
    std::string s = ReplaceDecimalPoint(buf, LocalePoint(), std::string(1, DecimalSeparator()));
    const size_t e = s.find('E');
    if (e != std::string::npos) {
        std::string mantissa = s.substr(0, e);
        std::string exponent = s.substr(e + 1);
        bool negative = !exponent.empty() && exponent[0] == '-';
        size_t digits = exponent.find_first_not_of("+-0");
        exponent = digits == std::string::npos ? "0" : exponent.substr(digits);
        s = mantissa + "E" + (negative ? "-" : "") + exponent;
    }
    return s;
}

std::string IntToStr(int value)
{
    return std::to_string(value);
}

std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

std::string LowerCase(const std::string& s)
{
    std::string r = s;
    for (char& c : r)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return r;
}

std::string GetCurrentDir()
{
    // getcwd with a null buffer allocates one of the length needed, so long paths work.
    std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
    // Unnamed (a folder removed while current): "." still names it, where an empty text
    // would put the joined file paths at the root.
    if (!cwd)
        return ".";
    std::string buf = cwd.get();
    // A full path without a trailing separator, except at the root.
    while (buf.size() > 1 && buf.back() == '/')
        buf.pop_back();
    return buf;
}

bool DeleteFile(const std::string& fileName)
{
    return ::unlink(fileName.c_str()) == 0;
}

bool FileExists(const std::string& fileName)
{
    struct stat st;
    return ::stat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}
