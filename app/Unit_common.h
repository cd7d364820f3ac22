// The settings file's access functions. Each opens the file for its one operation and keeps
// nothing open between calls; no failure escapes and none is shown.
#pragma once

#include <string>

// The value, or defaultValue when the key, section or file is missing or the read fails.
// A present key with an empty value gives "".
std::string IniReadString(std::string file, std::string section, std::string key,
                          std::string defaultValue);
// The value as a number ("0x" hexadecimal or signed decimal), else defaultValue.
int IniReadInteger(std::string file, std::string section, std::string key, int defaultValue);
// True when the value was written, false otherwise (read-only file or folder ...).
bool IniWriteString(std::string file, std::string section, std::string key, std::string value);
