// The program itself, started in a folder of its own: a run killed while it generates leaves
// its folder behind, and the next start removes it.
#include "SymbolFolders.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

extern char** environ;

namespace {

// The program running in a folder, its output discarded; killed with the object.
class Program {
public:
    explicit Program(const std::string& folder)
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        char name[] = "qrgen";
        char* argv[] = {name, nullptr};
        if (posix_spawn(&pid_, QRGEN_PROGRAM, &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() { Stop(SIGKILL); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Started() const { return pid_ > 0; }
    void Stop(int signal)
    {
        int status;
        if (pid_ > 0 && kill(pid_, signal) == 0)
            waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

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
            return !left.empty();
        }));
        killed.Stop(SIGTERM);
    }
    ASSERT_EQ(SymbolFolderNames(dir.Names()), left);

    // Started without settings, the program generates nothing and makes no folder of its own.
    dir.Remove("cfg.ini");
    Program next(dir.path);
    ASSERT_TRUE(next.Started());
    EXPECT_TRUE(Eventually([&] { return SymbolFolderNames(dir.Names()).empty(); }));
}

} // namespace
