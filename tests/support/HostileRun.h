// Small hostile files, each decoded in a child process: a file that makes a decoder abort, hang
// on to gigabytes or run away cannot take the test or benchmark program down with it.
#pragma once

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "RasterFile.h"
#include "RasterImage.h"

struct HostileCase {
    std::string name;
    DWORD type;  // the typed attempt; IMAGE_TYPE_UNKNOWN runs detection only
    std::vector<unsigned char> bytes;
    long frameIndex = 0;
    bool allFrames = false;
    const char* failText = nullptr;  // null: loading or a clean failure both do
};

// A failed row names its case, not its bytes.
inline void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

struct HostileOutcome {
    bool finished = false;  // the child ran to its end: no signal, no abort
    bool loaded = false;
    std::string errorText;
    double seconds = 0;
    long peakKb = 0;  // the child's peak resident size
};

namespace hostile_detail {

class Decoder : public RasterImage {
public:
    Decoder() : RasterImage(IMAGE_TYPE_UNKNOWN) {}
    void Prepare(const HostileCase& c)
    {
        Info.FrameIndex = c.frameIndex;
        SetDecodeAllFrames(c.allFrames);
    }
};

// The child's own address space so far, from /proc: the limit comes on top of it.
inline rlim_t AddressSpaceInUse()
{
    unsigned long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

inline bool UnderSanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

}  // namespace hostile_detail

// Decodes the case in a child; `extraAddressSpace` bytes beyond what the child already maps
// (0: no limit). The sanitizers reserve terabytes of shadow memory, so they run without one.
inline HostileOutcome DecodeInChild(const HostileCase& c, rlim_t extraAddressSpace)
{
    HostileOutcome outcome;
    int fds[2];
    if (pipe(fds) != 0) return outcome;
    std::fflush(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (extraAddressSpace && !hostile_detail::UnderSanitizer()) {
            const rlim_t limit = hostile_detail::AddressSpaceInUse() + extraAddressSpace;
            const rlimit rl{limit, limit};
            setrlimit(RLIMIT_AS, &rl);
        }
        std::vector<unsigned char> bytes = c.bytes;
        std::string report = "0";
        if (FILE* fp = fmemopen(bytes.data(), bytes.size(), "rb")) {
            RasterIOFile file(fp);
            hostile_detail::Decoder image;
            image.Prepare(c);
            const bool ok = image.Decode(&file, c.type);
            report = std::string(ok ? "1" : "0") + image.GetLastErrorText();
            std::fclose(fp);
        }
        ssize_t written = write(fds[1], report.data(), report.size());
        (void)written;
        _exit(0);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return outcome;
    }
    std::string report;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome.peakKb = usage.ru_maxrss;
    outcome.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !report.empty();
    if (outcome.finished) {
        outcome.loaded = report[0] == '1';
        outcome.errorText = report.substr(1);
    }
    return outcome;
}
