/*
 * Lists a folder's entry names through a descriptor, and opens an entry only when it is still the
 * file the caller stat'ed and nobody else holds an flock on it.
 */
#include "FolderEntries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>

#include <memory>

std::vector<std::string> EntryNames(int folderFd)
{
    std::vector<std::string> names;
    // Opens a descriptor of its own because closedir closes the one given to fdopendir, so
    // folderFd stays open and its read position unchanged.
    UniqueFd own(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::unique_ptr<DIR, int (*)(DIR*)> dir(own.ok() ? ::fdopendir(own.get()) : nullptr, &::closedir);
    if (!dir)
        return names;
    // The DIR now owns the descriptor; had fdopendir failed, own would still close it.
    own.release();
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    return names;
}

UniqueFd LockIfUnused(int folderFd, const std::string& name, const struct stat& named, int flags)
{
    UniqueFd fd(::openat(folderFd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat held, still;
    // Succeeds only if the opened file is the one named, nobody holds an flock on it, and the name
    // still leads to it after locking; otherwise the empty UniqueFd closes it.
    if (!fd.ok() || ::fstat(fd.get(), &held) != 0 || !SameFile(named, held) || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0
        || ::fstatat(folderFd, name.c_str(), &still, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(held, still))
        return UniqueFd();
    return fd;
}
