// What happens to the files of one folder, counted through inotify: how often a file was opened
// and how often another file was renamed onto its name (a replacement).
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

class FileEvents {
public:
    explicit FileEvents(const std::string& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        watching_ = fd_ >= 0 && inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_MOVED_TO) >= 0;
    }
    ~FileEvents()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    FileEvents(const FileEvents&) = delete;
    FileEvents& operator=(const FileEvents&) = delete;

    bool Watching() const { return watching_; }
    // Since the object was made.
    int Opened(const std::string& name) { return Count(name, IN_OPEN); }
    int Replaced(const std::string& name) { return Count(name, IN_MOVED_TO); }

private:
    int Count(const std::string& name, uint32_t event)
    {
        alignas(struct inotify_event) char buffer[4096];
        ssize_t n;
        while ((n = read(fd_, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* e = reinterpret_cast<const struct inotify_event*>(p);
                for (uint32_t kind : {uint32_t(IN_OPEN), uint32_t(IN_MOVED_TO)})
                    if (e->len > 0 && (e->mask & kind))
                        ++counts_[{e->name, kind}];
                p += sizeof(struct inotify_event) + e->len;
            }
        }
        return counts_[{name, event}];
    }

    int fd_;
    bool watching_ = false;
    std::map<std::pair<std::string, uint32_t>, int> counts_;
};
