// A USB stick's file system for a test: a small exFAT image mounted through a loop device and
// exfat-fuse, or a FAT image mounted through fusefat, over a fresh temporary folder, unmounted
// with the object. Neither stores permission bits: exFAT reports the fixed modes it is mounted
// with (0755 folders, 0755 files, as the kernel's vfat shows them under umask 022) and ignores
// chmod; fusefat reports 0700 and refuses chmod. exfatMasks can give other fixed modes ("umask=0":
// everything 0777, as exfat-fuse mounts by default). Mounting needs root and the FUSE device;
// where it is refused, Mounted() is false and Why() says so, for the test's skip message.
#pragma once

#include "TempDir.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

extern char** environ;

class FatDisk {
public:
    enum class Kind { ExFat, Fat };

    explicit FatDisk(Kind kind, size_t megabytes = 16, const std::string& exfatMasks = "dmask=022,fmask=022")
        : kind_(kind)
    {
        const std::string image = images_.File("disk.img");
        { std::ofstream(image, std::ios::binary).close(); }
        if (::truncate(image.c_str(), static_cast<off_t>(megabytes) << 20) != 0) {
            why_ = "could not size the disk image";
            return;
        }
        if (kind == Kind::ExFat) {
            if (!Run({"mkfs.exfat", image}, why_)) return;
            if (!Run({"losetup", "--find", "--show", image}, why_, &loop_)) return;
            while (!loop_.empty() && loop_.back() == '\n') loop_.pop_back();
            mounted_ = Run({"mount.exfat-fuse", "-o", exfatMasks, loop_, mount_.path}, why_);
        } else {
            if (!Run({"mkfs.vfat", image}, why_)) return;
            mounted_ = Run({"fusefat", "-o", "rw+", image, mount_.path}, why_);
        }
    }
    ~FatDisk()
    {
        std::string ignored;
        if (mounted_) Run({"umount", mount_.path}, ignored);
        if (!loop_.empty()) Run({"losetup", "--detach", loop_}, ignored);
    }
    FatDisk(const FatDisk&) = delete;
    FatDisk& operator=(const FatDisk&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }
    const std::string& Path() const { return mount_.path; }
    std::string File(const std::string& name) const { return mount_.File(name); }
    std::set<std::string> Names() const { return mount_.Names(); }
    const char* Name() const { return kind_ == Kind::ExFat ? "exFAT" : "FAT"; }

private:
    // Runs a tool; false with `why` set when it cannot start or fails. `out` takes its output.
    // The output goes through a file: a FUSE daemon keeps a pipe open long after it forked.
    bool Run(const std::vector<std::string>& args, std::string& why, std::string* out = nullptr) const
    {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const std::string log = images_.File("tool.log");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        const bool ran = started == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)
                         && WEXITSTATUS(status) == 0;
        const std::string output = ReadBytes(log);
        if (!ran) {
            why = "mounting a " + args[0] + " disk was refused: " + (started != 0 ? "cannot start it" : output);
            return false;
        }
        if (out) *out = output;
        return true;
    }

    Kind kind_;
    TempDir images_;
    TempDir mount_;
    std::string loop_;
    bool mounted_ = false;
    std::string why_;
};
