// The entries of a folder reached through its descriptor, as the start-up clean-ups look at
// them: the names it holds, and whether an entry is still the file looked at and unused.
#pragma once

#include "UniqueFd.h"

#include <sys/stat.h>

#include <string>
#include <vector>

inline bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The names in an open folder, "." and ".." left out.
std::vector<std::string> EntryNames(int folderFd);

// The entry, opened with flags (O_RDONLY, with O_DIRECTORY for a folder) without following a
// link or waiting on a FIFO, and locked exclusively; not ok unless it is still the file that
// `named` describes and nobody holds a lock on it. So what a running writer holds locked is
// never taken for what a killed run left; where the file system takes no locks, nothing is.
UniqueFd LockIfUnused(int folderFd, const std::string& name, const struct stat& named, int flags);
