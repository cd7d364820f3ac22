// The folders that the symbol writer makes beside the files it writes (".qrgen-" and six
// letters), told apart from the other names of a folder; and folders that only look like them.
#pragma once

#include "TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <set>
#include <string>

inline bool IsSymbolFolderName(const std::string& name)
{
    return name.rfind(".qrgen-", 0) == 0;
}

// The names that are (ours true) or are not (ours false) the writer's folders.
inline std::set<std::string> SymbolFolderNames(const std::set<std::string>& names, bool ours = true)
{
    std::set<std::string> chosen;
    for (const std::string& name : names)
        if (IsSymbolFolderName(name) == ours)
            chosen.insert(name);
    return chosen;
}

// A folder named as the writer names its own (each case its own name), holding what a run of
// ours killed while it wrote leaves there, or what a user may keep in a folder of that name.
// A start-up removes only the first kind; a folder of the second is kept with all in it.
struct LookAlikeFolder {
    const char* name;    // the case
    const char* folder;  // ".qrgen-" and six letters or digits
    bool removed;
    bool needsRoot;      // to give something to another user
    bool onFat;          // can be made where there are no links and one owner
    // Fills the folder (made, mode 0755); outside is a folder beside it for links to point at.
    void (*fill)(const std::string& folder, const std::string& outside);
};

// A failed row names its case.
inline void PrintTo(const LookAlikeFolder& c, std::ostream* os) { *os << c.name; }

namespace look_alike {

inline void Put(const std::string& path, const std::string& bytes = "the user's own") { WriteBytes(path, bytes); }
inline void GiveAway(const std::string& path) { (void)::lchown(path.c_str(), 65534, 65534); }

}  // namespace look_alike

inline const LookAlikeFolder LookAlikeFolders[] = {
    {"Empty", ".qrgen-empty0", true, false, true, [](const std::string&, const std::string&) {}},
    {"AHalfWrittenSymbol", ".qrgen-a1B2c3", true, false, true,
     [](const std::string& f, const std::string&) { look_alike::Put(f + "/symbol.png", "\x89PNG\r\n"); }},
    {"ASavedSymbolInTheChosenCase", ".qrgen-Sv9Eps", true, false, true,
     [](const std::string& f, const std::string&) { look_alike::Put(f + "/symbol.Svg", "<?xml"); }},
    {"TheWritersProbe", ".qrgen-prob3d", true, false, true,
     [](const std::string& f, const std::string&) { look_alike::Put(f + "/probe", ""); }},
    {"AUserFile", ".qrgen-backup", false, false, true,
     [](const std::string& f, const std::string&) { look_alike::Put(f + "/important.txt"); }},
    {"ASymbolBesideAUserFile", ".qrgen-photos", false, false, true,
     [](const std::string& f, const std::string&) {
         look_alike::Put(f + "/symbol.png", "\x89PNG\r\n");
         look_alike::Put(f + "/notes.txt");
     }},
    {"ANameCloseToTheSymbols", ".qrgen-drafts", false, false, true,
     [](const std::string& f, const std::string&) { look_alike::Put(f + "/symbol.png.bak"); }},
    {"AFolderInside", ".qrgen-albums", false, false, true,
     [](const std::string& f, const std::string&) {
         ::mkdir((f + "/2024").c_str(), 0755);
         look_alike::Put(f + "/2024/letter.txt");
         look_alike::Put(f + "/symbol.png", "\x89PNG\r\n");
     }},
    {"AnEmptyFolderInside", ".qrgen-cache0", false, false, true,
     [](const std::string& f, const std::string&) { ::mkdir((f + "/sub").c_str(), 0755); }},
    {"ALinkNamedAsTheSymbol", ".qrgen-links1", false, false, false,
     [](const std::string& f, const std::string& outside) {
         look_alike::Put(outside + "/linked.txt");
         (void)::symlink((outside + "/linked.txt").c_str(), (f + "/symbol.png").c_str());
     }},
    {"AHardLinkNamedAsTheSymbol", ".qrgen-links2", false, false, false,
     [](const std::string& f, const std::string& outside) {
         look_alike::Put(outside + "/hard.txt");
         (void)::link((outside + "/hard.txt").c_str(), (f + "/symbol.png").c_str());
     }},
    {"AnotherUsersFolder", ".qrgen-others", false, true, false,
     [](const std::string& f, const std::string&) {
         look_alike::Put(f + "/symbol.png", "\x89PNG\r\n");
         look_alike::GiveAway(f + "/symbol.png");
         look_alike::GiveAway(f);
     }},
    {"AnotherUsersSymbol", ".qrgen-other2", false, true, false,
     [](const std::string& f, const std::string&) {
         look_alike::Put(f + "/symbol.png", "\x89PNG\r\n");
         look_alike::GiveAway(f + "/symbol.png");
     }},
};
