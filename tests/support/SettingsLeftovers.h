// What a settings write leaves beside cfg.ini when it is killed between naming its new file and
// renaming it over cfg.ini: the new file, made without a name and named "." + the file's name +
// ".qrgen-unfinished-i" + its own inode number in sixteen hexadecimal digits. Where no file can be
// made without a name (FAT, exFAT) the name ends in "n" and random digits instead. And how a
// test finds the new file of a write running in another process.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

inline std::string LeftoverName(const std::string& fileName, char kind, unsigned long long number)
{
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", number);
    return "." + fileName + ".qrgen-unfinished-" + kind + digits;
}

// Leaves in folder, as a killed write of fileName does, a new file holding bytes; its name, or
// "" where the folder takes no file without a name.
inline std::string LeaveSettingsFile(const std::string& folder, const std::string& fileName, const std::string& bytes)
{
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0)
        return "";
    struct stat st;
    std::string name;
    if (::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fstat(fd, &st) == 0) {
        name = LeftoverName(fileName, 'i', st.st_ino);
        const std::string proc = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, (folder + "/" + name).c_str(), AT_SYMLINK_FOLLOW) != 0)
            name.clear();
    }
    ::close(fd);
    return name;
}

// The new file of a write in another process, once it is made, as /proc shows it: its path,
// which for a file without a name ends in " (deleted)"; "" when none came.
inline std::string NewFileOf(pid_t writer, const std::string& folder)
{
    const std::string fds = "/proc/" + std::to_string(writer) + "/fd";
    for (int attempt = 0; attempt < 30000; ++attempt) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
            const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
            struct stat st;
            if (!ec && target.rfind(folder + "/", 0) == 0 && target != folder + "/cfg.ini"
                && stat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
                return target;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return "";
}
