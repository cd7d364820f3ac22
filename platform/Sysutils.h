// The GUI class library's exception class and its string, number and file helpers.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// Strings are UTF-8 throughout the program; they are converted only where bytes leave it.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : Message(std::move(message)) {}
    const char* what() const noexcept override { return Message.c_str(); }
    std::string Message;
};

// An exception's message as the library shows it: "." appended when the last character
// sorts after ".".
std::string ExceptionDisplayText(const std::string& message);

// Digits of the base (10 or 16) and nothing else, at least one, the value within 32 bits.
bool ParseDigits(const std::string& digits, int base, uint32_t& value);

int StrToInt(const std::string& s);         // raises "'%s' is not a valid integer value"
// "." or "," as the decimal separator, in any locale; raises "'%s' is not a valid floating
// point value".
double StrToFloat(const std::string& s);
std::string FloatToStr(double value);       // general format, 15 significant digits, DecimalSeparator()
std::string IntToStr(int value);
std::string Trim(const std::string& s);     // strips leading and trailing characters <= ' '
std::string LowerCase(const std::string& s); // ASCII letters only
// The decimal separator written: "," where the user's locale writes one, else "." (also where
// the locale's is neither, so that what is written always reads back).
char DecimalSeparator();

std::string GetCurrentDir();
bool DeleteFile(const std::string& fileName);
bool FileExists(const std::string& fileName);
