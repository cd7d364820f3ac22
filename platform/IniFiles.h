// The GUI class library's settings-file object over the private profile calls.
#pragma once

#include <string>

class TIniFile {
public:
    explicit TIniFile(const std::string& fileName);

    const std::string& FileName() const { return FileName_; }

    // The value through a 2048-byte buffer: a longer value comes back cut to 2047 bytes.
    // A present key with an empty value gives "", a missing one defaultValue.
    std::string ReadString(const std::string& section, const std::string& ident,
                           const std::string& defaultValue) const;
    // "0x" or "0X" followed by hexadecimal digits (up to 32 bits, read as their bit pattern),
    // or a signed decimal integer; anything else, an empty value or a missing key gives
    // defaultValue.
    int ReadInteger(const std::string& section, const std::string& ident, int defaultValue) const;
    // Raises Exception("Unable to write to " + FileName()) when the file cannot be written.
    void WriteString(const std::string& section, const std::string& ident, const std::string& value);

private:
    std::string FileName_;
};
