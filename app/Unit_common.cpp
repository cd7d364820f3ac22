/*
 * Builds a TIniFile for each call inside a catch-all handler, so any exception from it ends as
 * defaultValue or false.
 */
#include "Unit_common.h"

#include "IniFiles.h"

std::string IniReadString(std::string file, std::string section, std::string key,
                          std::string defaultValue)
{
    try {
        TIniFile ini(file);
        return ini.ReadString(section, key, defaultValue);
    } catch (...) {
        return defaultValue;
    }
}

int IniReadInteger(std::string file, std::string section, std::string key, int defaultValue)
{
    try {
        TIniFile ini(file);
        return ini.ReadInteger(section, key, defaultValue);
    } catch (...) {
        return defaultValue;
    }
}

bool IniWriteString(std::string file, std::string section, std::string key, std::string value)
{
    try {
        TIniFile ini(file);
        ini.WriteString(section, key, value);
        // Success means only that WriteString threw nothing.
        return true;
    } catch (...) {
        return false;
    }
}
