// The entries of a folder reached through its descriptor, as the start-up clean-ups look at
// them: the names it holds, and whether an entry is still the file looked at and unused.
#pragma once

#include "UniqueFd.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

inline bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A regular file of this user with no other name, as the clean-ups' own files are made.
inline bool IsLoneOwnFile(const struct stat& st)
{
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

// The name under /proc by which the open file is reached again, whatever its own name.
inline std::string DescriptorPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// The names in an open folder, "." and ".." left out.
std::vector<std::string> EntryNames(int folderFd);

// The entry, opened with flags (O_RDONLY, with O_DIRECTORY for a folder) without following a
// link or waiting on a FIFO, and locked exclusively; not ok unless it is still the file that
// `named` describes and nobody holds a lock on it. So what a running writer holds locked is
// never taken for what a killed run left; where the file system takes no locks, nothing is.
UniqueFd LockIfUnused(int folderFd, const std::string& name, const struct stat& named, int flags);
