// A disk of its own that a test can fill: a small tmpfs mounted over a fresh temporary folder
// and unmounted with the object. Mounting needs root; where it is refused, Mounted() is false
// and Why() says so, for the test's skip message.
#pragma once

#include "TempDir.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

class SmallDisk {
public:
    explicit SmallDisk(size_t bytes = 256 * 1024)
    {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        mounted_ = ::mount("qrgen-test", dir_.path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                           options.c_str()) == 0;
        if (!mounted_)
            why_ = std::string("mounting a tmpfs was refused: ") + std::strerror(errno);
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(dir_.path.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }
    const std::string& Path() const { return dir_.path; }
    std::string File(const std::string& name) const { return dir_.File(name); }
    std::set<std::string> Names() const { return dir_.Names(); }

    size_t FreeBytes() const
    {
        struct statvfs v;
        return ::statvfs(dir_.path.c_str(), &v) == 0 ? static_cast<size_t>(v.f_bavail) * v.f_frsize : 0;
    }

    // Fills the disk with the file "filler" until exactly freeBytes (whole pages) are left.
    bool FillLeaving(size_t freeBytes) const
    {
        const int fd = ::open(File("filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const std::vector<char> page(4096, 'f');
        while (::write(fd, page.data(), page.size()) > 0) {
        }
        struct stat st;
        const bool cut = ::fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= freeBytes
                         && ::ftruncate(fd, st.st_size - static_cast<off_t>(freeBytes)) == 0;
        ::close(fd);
        return cut && FreeBytes() == freeBytes;
    }
    // Gives the filler's space back.
    void Empty() const { ::unlink(File("filler").c_str()); }

private:
    TempDir dir_;
    bool mounted_ = false;
    std::string why_;
};
