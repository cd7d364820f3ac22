// The program itself, started in a folder of its own: what a killed run of ours left there goes
// at the next start, and nothing else does; a termination signal ends it as closing its window
// does, through its usual clean-up.
#include "LookAlikes.h"
#include "SettingsLeftovers.h"
#include "SymbolFolders.h"
#include "TempDir.h"
#include "profile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Whether the condition comes to hold within half a minute.
template <class Condition>
bool Eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A child process, killed with the object unless it has ended.
class Child {
public:
    Child() = default;
    ~Child() { Kill(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    bool Signal(int signal) const { return pid_ > 0 && kill(pid_, signal) == 0; }
    // Whether it ended within half a minute; status as waitpid gives it.
    bool Ended(int& status)
    {
        const bool ended = pid_ > 0 && Eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
        if (ended)
            pid_ = -1;
        return ended;
    }
    void Kill()
    {
        int status;
        if (pid_ > 0 && kill(pid_, SIGKILL) == 0)
            waitpid(pid_, &status, 0);
        pid_ = -1;
    }

protected:
    pid_t pid_ = -1;
};

// The program running in a folder, its output discarded, with the termination signals at their
// defaults whatever the test runner ignores.
class Program : public Child {
public:
    explicit Program(const std::string& folder)
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            sigaddset(&defaults, signal);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        char name[] = "qrgen";
        char* argv[] = {name, nullptr};
        if (posix_spawn(&pid_, QRGEN_PROGRAM, &actions, &attributes, argv, environ) != 0)
            pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
};

bool EndedCleanly(int status)
{
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(StartUp, RemovesTheFolderThatARunKilledWhileGeneratingLeft)
{
    TempDir dir;
    // Showing the window loads the scale 30 after the version 40: a symbol of 10620 x 10620
    // pixels, generated while the window is shown.
    dir.Write("cfg.ini", "[barCode]\nVer=40\nScale=30\n");
    std::set<std::string> left;
    {
        Program killed(dir.path);
        ASSERT_TRUE(killed.Started());
        ASSERT_TRUE(Eventually([&] {
            left = SymbolFolderNames(dir.Names());
            return !left.empty() && TempDir::NamesIn(dir.File(*left.begin())).count("symbol.png");
        }));
    }  // killed outright, as SIGKILL ends a program
    ASSERT_EQ(SymbolFolderNames(dir.Names()), left);

    // Started without settings, the program generates nothing and makes no folder of its own.
    dir.Remove("cfg.ini");
    Program next(dir.path);
    ASSERT_TRUE(next.Started());
    EXPECT_TRUE(Eventually([&] { return SymbolFolderNames(dir.Names()).empty(); }));
}

// Settings that generate a symbol as the window is shown: the program's folder appears.
const char Generating[] = "[barCode]\nScale=2.0\n";

// The start folder holds what a user may keep there that looks like what our runs leave (every
// row of the look-alikes), what killed runs of ours left, and another instance of the program
// is running there. The second start removes only what the killed runs left; each instance's
// own folder goes when it ends, and every look-alike is still there after both.
TEST(StartUp, RemovesOnlyWhatKilledRunsOfOursLeft)
{
    TempDir dir, outside;
    dir.Write("cfg.ini", Generating);
    Program first(dir.path);
    ASSERT_TRUE(first.Started());
    std::set<std::string> firstFolder;
    ASSERT_TRUE(Eventually([&] {
        firstFolder = SymbolFolderNames(dir.Names());
        return !firstFolder.empty() && dir.Exists("out.png");
    }));

    for (const LookAlike& c : LookAlikes)
        if (!c.needsRoot || geteuid() == 0)
            c.plant(dir.path, outside.path);
    const auto planted = TreeOf(dir.path);
    const std::set<std::string> plantedFolders = SymbolFolderNames(dir.Names());
    // A run killed while it wrote a symbol, and a settings write killed just before its rename,
    // beside the file that cfg.ini names.
    const std::string leftFolder = LeaveKilledRunsFolder(dir.path);
    ASSERT_FALSE(leftFolder.empty());
    const fs::path settings = fs::canonical(dir.File("cfg.ini"));
    const std::string leftFile = LeaveSettingsFile(settings.parent_path(), settings.filename(), Generating);
    ASSERT_FALSE(leftFile.empty());

    Program second(dir.path);
    ASSERT_TRUE(second.Started());
    std::set<std::string> secondFolder;
    ASSERT_TRUE(Eventually([&] {
        secondFolder.clear();
        for (const std::string& name : SymbolFolderNames(dir.Names()))
            if (!plantedFolders.count(name) && name != leftFolder)
                secondFolder.insert(name);
        return !secondFolder.empty() && !dir.Exists(leftFolder);
    }));
    secondFolder.insert("out.png");  // written again by the second instance
    EXPECT_EQ(WithoutTopLevel(TreeOf(dir.path), secondFolder), WithoutTopLevel(planted, {"out.png"}));
    EXPECT_FALSE(fs::exists(settings.parent_path() / leftFile));

    int status;
    for (Program* instance : {&second, &first}) {
        ASSERT_TRUE(instance->Signal(SIGTERM));
        ASSERT_TRUE(instance->Ended(status));
        EXPECT_TRUE(EndedCleanly(status));
    }
    firstFolder.insert("out.png");
    EXPECT_EQ(WithoutTopLevel(TreeOf(dir.path), {"out.png"}), WithoutTopLevel(planted, firstFolder));
}

// One settings write, in a child process of its own.
class SettingsWriter : public Child {
public:
    SettingsWriter(const std::string& file, const char* value)
    {
        pid_ = fork();
        if (pid_ == 0)
            _exit(WritePrivateProfileStringA("barCode", "Ver", value, file.c_str()) ? 0 : 1);
    }
};

// A settings write killed while it fills its new file leaves nothing beside cfg.ini; one killed
// just before its rename leaves its new file, which the next start removes; a write still going
// on (stopped as the start comes) gets through.
TEST(StartUp, KilledSettingsWritesLeaveNothingAfterTheNextStartAndAWriteGoingOnGetsThrough)
{
    TempDir dir;
    const std::string file = dir.Write("cfg.ini", std::string(Generating) + "; " + std::string(64 << 20, 'x') + "\n");
    {
        SettingsWriter killed(file, "1");
        ASSERT_TRUE(killed.Started());
        ASSERT_FALSE(NewFileOf(killed.Pid(), dir.path).empty());
    }  // killed outright
    EXPECT_EQ(dir.Names(), std::set<std::string>{"cfg.ini"});
    const std::string left = LeaveSettingsFile(dir.path, "cfg.ini", Generating);
    ASSERT_FALSE(left.empty());
    SettingsWriter stopped(file, "2");
    ASSERT_TRUE(stopped.Started());
    ASSERT_FALSE(NewFileOf(stopped.Pid(), dir.path).empty());
    ASSERT_TRUE(stopped.Signal(SIGSTOP));

    Program program(dir.path);
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(Eventually([&] { return dir.Exists("out.png"); }));
    EXPECT_FALSE(dir.Exists(left));

    int status;
    ASSERT_TRUE(stopped.Signal(SIGCONT));
    ASSERT_TRUE(stopped.Ended(status));
    EXPECT_TRUE(EndedCleanly(status)) << "the write got through";
    char value[8];
    GetPrivateProfileStringA("barCode", "Ver", "", value, sizeof value, file.c_str());
    EXPECT_STREQ(value, "2");
    ASSERT_TRUE(program.Signal(SIGTERM));
    ASSERT_TRUE(program.Ended(status));
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"cfg.ini", "out.png"}));
}

// ---------------------------------------------------------------------------------------
// SIGTERM (a desktop session ends with it), SIGINT and SIGHUP end the program as closing its
// window does: its folder goes, nothing is written, and it exits as it always does.

struct EndCase {
    const char* name;
    int signal;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

const EndCase EndCases[] = {{"Term", SIGTERM}, {"Int", SIGINT}, {"Hup", SIGHUP}};

class ProgramEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(ProgramEnd, OnATerminationSignalAsWhenItsWindowCloses)
{
    TempDir dir;
    dir.Write("cfg.ini", Generating);
    Program program(dir.path);
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(Eventually([&] { return !SymbolFolderNames(dir.Names()).empty() && dir.Exists("out.png"); }));

    ASSERT_TRUE(program.Signal(GetParam().signal));
    int status;
    ASSERT_TRUE(program.Ended(status)) << "still running";
    EXPECT_TRUE(EndedCleanly(status));
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"cfg.ini", "out.png"}));
    EXPECT_EQ(dir.Read("cfg.ini"), Generating);
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramEnd, ::testing::ValuesIn(EndCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
