// Names beside cfg.ini that look like the new file a settings write makes before it renames it
// over cfg.ini ("." + "cfg.ini" + "." + eight lower-case hexadecimal digits). A start-up removes
// only one that a killed write of ours left: a regular file of the user's, with no other name.
#pragma once

#include "TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>

struct SettingsLeftover {
    const char* name;  // the case
    const char* file;  // its name beside cfg.ini
    bool removed;
    bool needsRoot;    // to give it to another user
    // Makes it; folder is the one cfg.ini lies in.
    void (*make)(const std::string& path, const std::string& folder);
};

// A failed row names its case.
inline void PrintTo(const SettingsLeftover& c, std::ostream* os) { *os << c.name; }

namespace settings_leftover {

inline void Cut(const std::string& path, const std::string&) { WriteBytes(path, "[barCode]\nVer=1\nSca"); }
inline void Own(const std::string& path, const std::string&) { WriteBytes(path, "the user's own"); }

}  // namespace settings_leftover

inline const SettingsLeftover SettingsLeftovers[] = {
    {"CutShort", ".cfg.ini.0a1b2c3d", true, false, settings_leftover::Cut},
    {"Empty", ".cfg.ini.00000000", true, false, [](const std::string& p, const std::string&) { WriteBytes(p, ""); }},
    {"UpperCaseDigits", ".cfg.ini.0A1B2C3D", false, false, settings_leftover::Own},
    {"SevenDigits", ".cfg.ini.0a1b2c3", false, false, settings_leftover::Own},
    {"NineDigits", ".cfg.ini.0a1b2c3d4", false, false, settings_leftover::Own},
    {"NotHexadecimal", ".cfg.ini.0a1b2c3g", false, false, settings_leftover::Own},
    {"AnEnding", ".cfg.ini.0a1b2c3d.bak", false, false, settings_leftover::Own},
    {"WithoutTheDot", "cfg.ini.0a1b2c3d", false, false, settings_leftover::Own},
    {"AnotherFilesName", ".out.png.0a1b2c3d", false, false, settings_leftover::Own},
    {"ALink", ".cfg.ini.11111111", false, false,
     [](const std::string& p, const std::string& folder) {
         WriteBytes(folder + "/linked.txt", "the user's own");
         (void)::symlink("linked.txt", p.c_str());
     }},
    {"AHardLink", ".cfg.ini.22222222", false, false,
     [](const std::string& p, const std::string& folder) {
         WriteBytes(folder + "/hard.txt", "the user's own");
         (void)::link((folder + "/hard.txt").c_str(), p.c_str());
     }},
    {"AFolder", ".cfg.ini.33333333", false, false,
     [](const std::string& p, const std::string&) {
         ::mkdir(p.c_str(), 0755);
         WriteBytes(p + "/inside.txt", "the user's own");
     }},
    {"AFifo", ".cfg.ini.44444444", false, false,
     [](const std::string& p, const std::string&) { ::mkfifo(p.c_str(), 0644); }},
    {"AnotherUsers", ".cfg.ini.55555555", false, true,
     [](const std::string& p, const std::string& folder) {
         settings_leftover::Cut(p, folder);
         (void)::chown(p.c_str(), 65534, 65534);
     }},
};
