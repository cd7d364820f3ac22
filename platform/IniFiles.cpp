/*
 * Reads and writes one settings file through the private profile calls. ReadInteger takes
 * ReadString's text and parses it here with ParseHex or ParseDecimal, both built on the shared
 * ParseDigits, and falls back to the caller's default on any failure; WriteString turns a failed
 * write into an Exception.
 */
#include "IniFiles.h"

#include "Sysutils.h"
#include "profile.h"

#include <climits>
#include <cstdint>

namespace {

const DWORD kReadBufferSize = 2048;

// Hexadecimal digits only, up to 32 bits; "0xFFFFFFFF" is -1, as in the platform's own texts.
bool ParseHex(const std::string& digits, int& value)
{
    uint32_t v = 0;
    if (!ParseDigits(digits, 16, v))
        return false;
    // The 32-bit pattern is reused as a signed value: "0x80000000" gives INT_MIN.
    value = static_cast<int32_t>(v);
    return true;
}

// An optional sign and decimal digits, within the range of int.
bool ParseDecimal(const std::string& text, int& value)
{
    const bool hasSign = !text.empty() && (text[0] == '+' || text[0] == '-');
    const bool negative = hasSign && text[0] == '-';
    uint32_t v = 0;
    if (!ParseDigits(text.substr(hasSign ? 1 : 0), 10, v))
        return false;
    // Negating in 64 bits lets "-2147483648" (v = 2147483648) reach INT_MIN, while "2147483648"
    // lies above INT_MAX and fails.
    const int64_t signedValue = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    if (signedValue < INT_MIN || signedValue > INT_MAX)
        return false;
    value = static_cast<int>(signedValue);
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
    // The returned length leaves out the terminating null, so the string holds exactly the bytes
    // copied.
    return std::string(buffer, length);
}

int TIniFile::ReadInteger(const std::string& section, const std::string& ident, int defaultValue) const
{
    // An empty default makes a missing key read like an empty value, and neither one parses.
    std::string text = ReadString(section, ident, "");
    int value = 0;
    // The size test needs at least one digit after the prefix, so "0x" alone goes to ParseDecimal
    // and fails.
    bool isHex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    bool ok = isHex ? ParseHex(text.substr(2), value) : ParseDecimal(text, value);
    return ok ? value : defaultValue;
}

void TIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value)
{
    if (!WritePrivateProfileStringA(section.c_str(), ident.c_str(), value.c_str(), FileName_.c_str()))
        throw Exception("Unable to write to " + FileName_);
}
