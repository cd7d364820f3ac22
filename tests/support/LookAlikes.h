// What a user may keep in the folder the program starts in that looks like what a killed run of
// ours leaves there: folders named as the symbol writer names its own, files named like the new
// file of a settings write, copies and links of real leftovers, a cfg.ini that is a link. A
// start-up removes none of it. Also real leftovers: the folder of a run killed while it wrote a
// symbol.
#pragma once

#include "SettingsLeftovers.h"
#include "SymbolFile.h"
#include "SymbolFolders.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <set>
#include <string>

// Leaves in folder what a run of ours killed (SIGKILL) while zint wrote a symbol leaves: its
// folder with a partly written symbol file. The folder's name, or "" when none was left.
inline std::string LeaveKilledRunsFolder(const std::string& folder)
{
    const std::set<std::string> before = SymbolFolderNames(TempDir::NamesIn(folder));
    int up[2];
    if (::pipe(up) != 0)
        return "";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(up[0]);
        SymbolFolder made;
        char ready = 'n';
        if (made.MakeIn(folder)) {
            const int partial = ::openat(made.Fd(), "symbol.png", O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
            if (partial >= 0 && ::write(partial, "\x89PNG", 4) == 4)
                ready = 'y';
        }
        if (::write(up[1], &ready, 1) == 1)
            ::pause();
        ::_exit(1);
    }
    ::close(up[1]);
    char ready = 'n';
    const bool made = pid > 0 && ::read(up[0], &ready, 1) == 1 && ready == 'y';
    ::close(up[0]);
    int status;
    if (pid > 0 && ::kill(pid, SIGKILL) == 0)
        ::waitpid(pid, &status, 0);
    std::set<std::string> left = SymbolFolderNames(TempDir::NamesIn(folder));
    for (const std::string& name : before)
        left.erase(name);
    return made && left.size() == 1 ? *left.begin() : "";
}

// A copy of a folder's files, as a user makes one with a file manager (no links, no owners kept).
inline void CopyFolder(const std::string& from, const std::string& to)
{
    ::mkdir(to.c_str(), 0755);
    for (const std::string& name : TempDir::NamesIn(from))
        WriteBytes(to + "/" + name, ReadBytes(from + "/" + name));
}

struct LookAlike {
    const char* name;  // the case
    bool needsRoot;    // to give something to another user
    bool onFat;        // can be made where there are no links, one owner and no nameless files
    // Plants it in folder, where cfg.ini may lie; outside is a folder elsewhere on the same disk
    // or another, for links to point at and copies to come from.
    void (*plant)(const std::string& folder, const std::string& outside);
};

// A failed row names its case.
inline void PrintTo(const LookAlike& c, std::ostream* os) { *os << c.name; }

namespace look_alike {

inline void Put(const std::string& path, const std::string& bytes = "the user's own") { WriteBytes(path, bytes); }
inline void GiveAway(const std::string& path) { (void)::lchown(path.c_str(), 65534, 65534); }
inline std::string Make(const std::string& folder, const std::string& name)
{
    ::mkdir((folder + "/" + name).c_str(), 0755);
    return folder + "/" + name + "/";
}
const char Settings[] = "[barCode]\nScale=2.0\n";

}  // namespace look_alike

inline const LookAlike LookAlikes[] = {
    // Beside cfg.ini.
    {"ADatedSettingsBackup", false, true,
     [](const std::string& f, const std::string&) { look_alike::Put(f + "/.cfg.ini.20261213", look_alike::Settings); }},
    {"ASettingsBackupOfEightHexDigits", false, true,
     [](const std::string& f, const std::string&) { look_alike::Put(f + "/.cfg.ini.deadbeef", "[barCode]\nVer=1\nSca"); }},
    {"ABackupNamedAsOurs", false, true,
     [](const std::string& f, const std::string&) {
         look_alike::Put(f + "/" + LeftoverName("cfg.ini", 'i', 12345), look_alike::Settings);
     }},
    {"ABackupNamedAtRandomAsOurs", false, false,
     [](const std::string& f, const std::string&) {
         look_alike::Put(f + "/" + LeftoverName("cfg.ini", 'n', 0x0123456789abcdefull), look_alike::Settings);
     }},
    {"ACopyOfALeftSettingsFile", false, true,
     [](const std::string& f, const std::string& outside) {
         const std::string left = LeaveSettingsFile(outside, "cfg.ini", look_alike::Settings);
         ASSERT_FALSE(left.empty());
         look_alike::Put(f + "/" + left, ReadBytes(outside + "/" + left));
     }},
    {"ALeftSettingsFileLinkedElsewhere", false, false,
     [](const std::string& f, const std::string& outside) {
         const std::string left = LeaveSettingsFile(f, "cfg.ini", look_alike::Settings);
         ASSERT_FALSE(left.empty());
         (void)::link((f + "/" + left).c_str(), (outside + "/kept.ini").c_str());
     }},
    {"ALinkNamedAsALeftSettingsFile", false, false,
     [](const std::string& f, const std::string& outside) {
         look_alike::Put(outside + "/notes.ini", look_alike::Settings);
         struct stat st;
         ::stat((outside + "/notes.ini").c_str(), &st);
         (void)::symlink((outside + "/notes.ini").c_str(), (f + "/" + LeftoverName("cfg.ini", 'i', st.st_ino)).c_str());
     }},
    {"ASettingsFileThatIsALink", false, false,
     [](const std::string& f, const std::string&) {
         const std::string notes = look_alike::Make(f, "notes");
         look_alike::Put(notes + "settings.ini", ReadBytes(f + "/cfg.ini"));
         look_alike::Put(notes + ".settings.ini.0badf00d", look_alike::Settings);
         look_alike::Put(notes + ".settings.ini.20261213", look_alike::Settings);
         ::unlink((f + "/cfg.ini").c_str());
         (void)::symlink("notes/settings.ini", (f + "/cfg.ini").c_str());
     }},
    // Named as the symbol writer's folders.
    {"AnEmptyFolder", false, true, [](const std::string& f, const std::string&) { look_alike::Make(f, ".qrgen-empty0"); }},
    {"AHalfWrittenSymbol", false, true,
     [](const std::string& f, const std::string&) {
         look_alike::Put(look_alike::Make(f, ".qrgen-a1B2c3") + "symbol.png", "\x89PNG\r\n");
     }},
    {"ASymbolInAnyCase", false, true,
     [](const std::string& f, const std::string&) {
         look_alike::Put(look_alike::Make(f, ".qrgen-Sv9Eps") + "symbol.Svg", "<?xml");
     }},
    {"AnEpsBackup", false, true,
     [](const std::string& f, const std::string&) {
         look_alike::Put(look_alike::Make(f, ".qrgen-backup") + "symbol.eps", "%!PS-Adobe-3.0 EPSF-3.0\n");
     }},
    {"ACopyOfARealSymbol", false, true,
     [](const std::string& f, const std::string& outside) {
         ParamInfo p;
         p.FgColor = "000000";
         p.BgColor = "ffffff";
         WriteSymbolFile(p, "kept", outside + "/kept.png", OutputMode::ReplaceOnSuccess);
         look_alike::Put(look_alike::Make(f, ".qrgen-kept01") + "symbol.png", ReadBytes(outside + "/kept.png"));
     }},
    {"AProbeOfNotes", false, true,
     [](const std::string& f, const std::string&) {
         look_alike::Put(look_alike::Make(f, ".qrgen-notes1") + "probe", "notes to self");
     }},
    {"AMarkOfNotes", false, true,
     [](const std::string& f, const std::string&) {
         const std::string folder = look_alike::Make(f, ".qrgen-notes2");
         look_alike::Put(folder + "mark", "check the marks");
         look_alike::Put(folder + "symbol.png", "\x89PNG\r\n");
     }},
    {"AUserFile", false, true,
     [](const std::string& f, const std::string&) {
         look_alike::Put(look_alike::Make(f, ".qrgen-import") + "important.txt");
     }},
    {"ASymbolBesideAUserFile", false, true,
     [](const std::string& f, const std::string&) {
         const std::string folder = look_alike::Make(f, ".qrgen-photos");
         look_alike::Put(folder + "symbol.png", "\x89PNG\r\n");
         look_alike::Put(folder + "notes.txt");
     }},
    {"AFolderInside", false, true,
     [](const std::string& f, const std::string&) {
         const std::string folder = look_alike::Make(f, ".qrgen-albums");
         look_alike::Make(folder, "2024");
         look_alike::Put(folder + "2024/letter.txt");
         look_alike::Put(folder + "symbol.png", "\x89PNG\r\n");
     }},
    {"ACopyOfALeftFolder", false, true,
     [](const std::string& f, const std::string& outside) {
         const std::string left = LeaveKilledRunsFolder(outside);
         ASSERT_FALSE(left.empty());
         CopyFolder(outside + "/" + left, f + "/.qrgen-copy01");
     }},
    {"ACopyOfALeftFolderUnderItsOwnName", false, true,
     [](const std::string& f, const std::string& outside) {
         const std::string left = LeaveKilledRunsFolder(outside);
         ASSERT_FALSE(left.empty());
         CopyFolder(outside + "/" + left, f + "/" + left);
     }},
    {"ALeftFolderTheUserPutAFileIn", false, true,
     [](const std::string& f, const std::string&) {
         const std::string left = LeaveKilledRunsFolder(f);
         ASSERT_FALSE(left.empty());
         look_alike::Put(f + "/" + left + "/letter.txt");
     }},
    {"ALinkToALeftFolder", false, false,
     [](const std::string& f, const std::string& outside) {
         const std::string left = LeaveKilledRunsFolder(outside);
         ASSERT_FALSE(left.empty());
         (void)::symlink((outside + "/" + left).c_str(), (f + "/.qrgen-Link01").c_str());
     }},
    {"ALinkNamedAsTheSymbol", false, false,
     [](const std::string& f, const std::string& outside) {
         look_alike::Put(outside + "/linked.txt");
         (void)::symlink((outside + "/linked.txt").c_str(), (look_alike::Make(f, ".qrgen-links1") + "symbol.png").c_str());
     }},
    {"AHardLinkNamedAsTheSymbol", false, false,
     [](const std::string& f, const std::string& outside) {
         look_alike::Put(outside + "/hard.txt");
         (void)::link((outside + "/hard.txt").c_str(), (look_alike::Make(f, ".qrgen-links2") + "symbol.png").c_str());
     }},
    {"AnotherUsersFolder", true, false,
     [](const std::string& f, const std::string&) {
         const std::string folder = look_alike::Make(f, ".qrgen-others");
         look_alike::Put(folder + "symbol.png", "\x89PNG\r\n");
         look_alike::GiveAway(folder + "symbol.png");
         look_alike::GiveAway(folder);
     }},
};
