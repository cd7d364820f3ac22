#include "IniFiles.h"

#include "Sysutils.h"
#include "profile.h"

#include <climits>
#include <cstdint>

namespace {

const DWORD kReadBufferSize = 2048;

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Hexadecimal digits only, up to 32 bits; "0xFFFFFFFF" is -1, as in the platform's own texts.
bool ParseHex(const std::string& digits, int& value)
{
    if (digits.empty())
        return false;
    uint64_t v = 0;
    for (char c : digits) {
        int d = HexDigit(c);
        if (d < 0)
            return false;
        v = v * 16 + static_cast<uint64_t>(d);
        if (v > UINT32_MAX)
            return false;
    }
    value = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
}

// An optional sign and decimal digits, within the range of int.
bool ParseDecimal(const std::string& text, int& value)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
        if (v > static_cast<int64_t>(INT_MAX) + 1)
            return false;
    }
    v = negative ? -v : v;
    if (v > INT_MAX)
        return false;
    value = static_cast<int>(v);
    return true;
}

} // namespace

TIniFile::TIniFile(const std::string& fileName) : FileName_(fileName) {}

std::string TIniFile::ReadString(const std::string& section, const std::string& ident,
                                 const std::string& defaultValue) const
{
    char buffer[kReadBufferSize];
    DWORD length = GetPrivateProfileStringA(section.c_str(), ident.c_str(), defaultValue.c_str(),
                                            buffer, kReadBufferSize, FileName_.c_str());
    return std::string(buffer, length);
}

int TIniFile::ReadInteger(const std::string& section, const std::string& ident, int defaultValue) const
{
    std::string text = ReadString(section, ident, "");
    int value = 0;
    bool isHex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    bool ok = isHex ? ParseHex(text.substr(2), value) : ParseDecimal(text, value);
    return ok ? value : defaultValue;
}

void TIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value)
{
    if (!WritePrivateProfileStringA(section.c_str(), ident.c_str(), value.c_str(), FileName_.c_str()))
        throw Exception("Unable to write to " + FileName_);
}
