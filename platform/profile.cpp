#include "profile.h"

// Debian's SimpleIni.h holds its template bodies behind SI_IMPLEMENTATION; used header-only
// with no conversion (bytes in, bytes out: our strings are UTF-8 already), nothing is linked.
#define SI_IMPLEMENTATION
#define SI_NO_CONVERSION
#include <SimpleIni.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <memory>
#include <random>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char kUtf8Bom[] = "\xEF\xBB\xBF";

// ---- The file as lines -------------------------------------------------------------------
//
// SimpleIni's grammar decides what each line is (section header, key line, or anything else:
// comments, blanks, lines it cannot parse). We keep the lines apart instead of letting SimpleIni
// save the file, because its Save rewrites the whole text: spacing around "=", blank lines,
// line breaks, and it drops lines it cannot parse. A write here replaces or inserts one line.

enum class LineKind { Other, Section, Key };

struct ProfileLine {
    std::string text;  // without its line break
    std::string eol;   // "\n", "\r\n", "\r", or "" on a last line without one
    LineKind kind = LineKind::Other;
    std::string name;  // the section's or the key's name
    std::string value; // a key's value, as read
};

void ClassifyLine(ProfileLine& line)
{
    CSimpleIniA ini;
    if (ini.LoadData(line.text.data(), line.text.size()) < 0)
        return;
    CSimpleIniA::TNamesDepend sections;
    ini.GetAllSections(sections);
    if (sections.empty())
        return;
    const char* section = sections.front().pItem;
    CSimpleIniA::TNamesDepend keys;
    ini.GetAllKeys(section, keys);
    if (keys.empty()) {
        line.kind = LineKind::Section;
        line.name = section;
        return;
    }
    line.kind = LineKind::Key;
    line.name = keys.front().pItem;
    line.value = ini.GetValue(section, keys.front().pItem, "");
}

ProfileLine MakeLine(std::string text, std::string eol)
{
    ProfileLine line;
    line.text = std::move(text);
    line.eol = std::move(eol);
    ClassifyLine(line);
    return line;
}

// Line breaks as SimpleIni sees them: "\r\n", "\n" or a lone "\r".
std::vector<ProfileLine> SplitLines(const std::string& data)
{
    std::vector<ProfileLine> lines;
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(MakeLine(data.substr(start), ""));
            break;
        }
        size_t eolLength = (data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n') ? 2 : 1;
        lines.push_back(MakeLine(data.substr(start, end - start), data.substr(end, eolLength)));
        start = end + eolLength;
    }
    return lines;
}

std::string JoinLines(const std::vector<ProfileLine>& lines)
{
    std::string data;
    for (const ProfileLine& line : lines)
        data += line.text + line.eol;
    return data;
}

bool SameName(const std::string& a, const std::string& b)
{
    const SI_NoCase<char> less;
    return !less(a.c_str(), b.c_str()) && !less(b.c_str(), a.c_str());
}

// The first line of the key in the section. A section may be split into several blocks; they
// count as one, as SimpleIni merges them. Lines before the first header are section "".
size_t FindKeyLine(const std::vector<ProfileLine>& lines, const std::string& section,
                   const std::string& key)
{
    bool inSection = SameName("", section);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind == LineKind::Section)
            inSection = SameName(lines[i].name, section);
        else if (inSection && lines[i].kind == LineKind::Key && SameName(lines[i].name, key))
            return i;
    }
    return std::string::npos;
}

size_t FindSectionLine(const std::vector<ProfileLine>& lines, const std::string& section)
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].kind == LineKind::Section && SameName(lines[i].name, section))
            return i;
    return std::string::npos;
}

// New lines follow the file's own line breaks.
std::string LineBreakOf(const std::vector<ProfileLine>& lines)
{
    for (const ProfileLine& line : lines)
        if (!line.eol.empty())
            return line.eol;
    return "\n";
}

void InsertLine(std::vector<ProfileLine>& lines, size_t at, ProfileLine line)
{
    if (at > 0 && lines[at - 1].eol.empty())
        lines[at - 1].eol = line.eol;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

void SetKeyLine(std::vector<ProfileLine>& lines, const std::string& section,
                const std::string& key, const std::string& keyText)
{
    size_t at = FindKeyLine(lines, section, key);
    if (at != std::string::npos) {
        bool keepBom = at == 0 && lines[0].text.compare(0, 3, kUtf8Bom) == 0;
        lines[at] = MakeLine(keepBom ? kUtf8Bom + keyText : keyText, lines[at].eol);
        return;
    }
    std::string eol = LineBreakOf(lines);
    size_t header = FindSectionLine(lines, section);
    if (header == std::string::npos) {
        InsertLine(lines, lines.size(), MakeLine("[" + section + "]", eol));
        InsertLine(lines, lines.size(), MakeLine(keyText, eol));
        return;
    }
    // After the section's last key, so that comments heading the next section stay with it.
    size_t after = header + 1;
    for (size_t i = header + 1; i < lines.size() && lines[i].kind != LineKind::Section; ++i)
        if (lines[i].kind == LineKind::Key)
            after = i + 1;
    InsertLine(lines, after, MakeLine(keyText, eol));
}

// A name or value that would not read back as written must not reach the file: a line break
// in a value would add lines of its own, "=" in a key would move the key's end.
bool StoresAsGiven(const std::string& section, const std::string& key, const std::string& value)
{
    for (const std::string* s : {&section, &key, &value})
        if (s->find_first_of("\r\n") != std::string::npos)
            return false;
    ProfileLine header = MakeLine("[" + section + "]", "");
    ProfileLine keyLine = MakeLine(key + "=" + value, "");
    return header.kind == LineKind::Section && header.name == section
        && keyLine.kind == LineKind::Key && keyLine.name == key;
}

// ---- Files -------------------------------------------------------------------------------

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// NotRegular: a FIFO, a device, a folder ... standing at the file's name.
enum class ReadResult { Ok, Missing, NotRegular, Failed };

// Only a regular file is read. It is opened without blocking, so that a FIFO cannot hold the
// caller up, and checked on the open descriptor before any byte is read: a FIFO would block
// for ever and a device such as /dev/zero would never end.
ReadResult ReadWholeFile(const std::string& fileName, std::string& data)
{
    int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? ReadResult::Missing : errno == EISDIR ? ReadResult::NotRegular : ReadResult::Failed;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return ReadResult::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadResult::NotRegular;
    }
    FilePtr file(::fdopen(fd, "rb"));
    if (!file) {
        ::close(fd);
        return ReadResult::Failed;
    }
    data.clear();
    char chunk[8192];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
        data.append(chunk, n);
    return std::ferror(file.get()) ? ReadResult::Failed : ReadResult::Ok;
}

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() { if (fd_ >= 0) ::close(fd_); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    int get() const { return fd_; }
    // A close can report a write that failed late (NFS, quota): it counts as a failed write.
    bool Close()
    {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Removes the half-made file unless the write got through.
class TempFileGuard {
public:
    explicit TempFileGuard(std::string path) : path_(std::move(path)) {}
    ~TempFileGuard() { if (!path_.empty()) ::unlink(path_.c_str()); }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    void Dismiss() { path_.clear(); }

private:
    std::string path_;
};

std::string FolderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Root may write anything, so a file or folder without any write bit counts as read-only
// here, as the platform's read-only attribute does.
bool MayWrite(const std::string& path, const struct stat& st, int mode)
{
    return (st.st_mode & 0222) != 0 && faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

// Writes go to the file a symbolic link points at, so that the link stays.
bool ResolveTarget(const std::string& fileName, std::string& target)
{
    struct stat st;
    if (lstat(fileName.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        target = fileName;
        return true;
    }
    char resolved[PATH_MAX];
    if (!realpath(fileName.c_str(), resolved))
        return false;
    target = resolved;
    return true;
}

// Mode 0666 lets the umask decide a new file's permissions, as for any file the program makes.
UniqueFd CreateFileBeside(const std::string& target, std::string& tempName)
{
    size_t slash = target.rfind('/');
    std::string prefix = FolderOf(target) + "/."
        + target.substr(slash == std::string::npos ? 0 : slash + 1);
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
        tempName = prefix + suffix;
        int fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return UniqueFd(fd);
        if (errno != EEXIST)
            break;
    }
    tempName.clear();
    return UniqueFd();
}

bool WriteAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The rename itself reaches the disk only with the folder; a failure here loses nothing.
void SyncFolder(const std::string& folder)
{
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        ::fsync(fd.get());
}

// The new text is written and synced beside the file and renamed over it: a reader or a crash
// sees the old file or the new one, never a part. The old file's permission bits are kept.
bool ReplaceFile(const std::string& target, const std::string& data)
{
    struct stat old;
    bool exists = ::stat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT)
        return false;
    if (exists && (!S_ISREG(old.st_mode) || !MayWrite(target, old, W_OK)))
        return false;
    std::string folder = FolderOf(target);
    struct stat folderStat;
    if (::stat(folder.c_str(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode)
        || !MayWrite(folder, folderStat, W_OK | X_OK))
        return false;

    std::string tempName;
    UniqueFd fd = CreateFileBeside(target, tempName);
    if (fd.get() < 0)
        return false;
    TempFileGuard guard(tempName);
    if (exists && ::fchmod(fd.get(), old.st_mode & 07777) != 0)
        return false;
    if (!WriteAll(fd.get(), data) || ::fsync(fd.get()) != 0 || !fd.Close())
        return false;
    if (::rename(tempName.c_str(), target.c_str()) != 0)
        return false;
    guard.Dismiss();
    SyncFolder(folder);
    return true;
}

// A hand-edited value in quotes (Scale="2.0") reads without them: one pair of the same quote
// character, double or single, enclosing the whole value.
std::string WithoutEnclosingQuotes(const std::string& value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

DWORD CopyToBuffer(const char* value, size_t length, char* buffer, DWORD size)
{
    if (!buffer || size == 0)
        return 0;
    size_t count = std::min<size_t>(length, size - 1);
    // A cut value ends on a whole UTF-8 character.
    while (count > 0 && count < length && (static_cast<unsigned char>(value[count]) & 0xC0) == 0x80)
        --count;
    std::memcpy(buffer, value, count);
    buffer[count] = '\0';
    return static_cast<DWORD>(count);
}

} // namespace

DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                               char* buffer, DWORD size, const char* fileName)
{
    const char* fallback = defaultValue ? defaultValue : "";
    try {
        std::string data;
        if (!section || !key || !fileName || ReadWholeFile(fileName, data) != ReadResult::Ok)
            return CopyToBuffer(fallback, std::strlen(fallback), buffer, size);
        std::vector<ProfileLine> lines = SplitLines(data);
        size_t at = FindKeyLine(lines, section, key);
        if (at == std::string::npos)
            return CopyToBuffer(fallback, std::strlen(fallback), buffer, size);
        const std::string value = WithoutEnclosingQuotes(lines[at].value);
        return CopyToBuffer(value.data(), value.size(), buffer, size);
    } catch (const std::exception&) {
        return CopyToBuffer(fallback, std::strlen(fallback), buffer, size);
    }
}

BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const char* fileName)
{
    if (!section || !key || !value || !fileName || !*fileName)
        return FALSE;
    try {
        if (!StoresAsGiven(section, key, value))
            return FALSE;
        std::string target;
        if (!ResolveTarget(fileName, target))
            return FALSE;
        std::string data;
        // Anything but a regular file is never written through.
        ReadResult read = ReadWholeFile(target, data);
        if (read != ReadResult::Ok && read != ReadResult::Missing)
            return FALSE;
        std::vector<ProfileLine> lines = SplitLines(data);
        SetKeyLine(lines, section, key, std::string(key) + "=" + value);
        return ReplaceFile(target, JoinLines(lines)) ? TRUE : FALSE;
    } catch (const std::exception&) {
        return FALSE;
    }
}
