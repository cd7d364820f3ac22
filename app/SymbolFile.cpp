#include "SymbolFile.h"

#include "FolderEntries.h"
#include "Sysutils.h"
#include "UniqueFd.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>
#include <zint.h>
#include <zlib.h>

namespace {

struct ZintDeleter {
    void operator()(zint_symbol* symbol) const { ZBarcode_Delete(symbol); }
};
using ZintSymbol = std::unique_ptr<zint_symbol, ZintDeleter>;

constexpr size_t ColorTextLength = 6;
// Beyond zint's own range (0.01 to 100), and far inside a float's.
constexpr double LargestScale = 1000.0;
// Older zint drew scale 0 at its smallest size; 2.11 rejects it, so ask for that size.
constexpr float SmallestScale = 0.5f;

// zint 2.11 also writes bmp, gif, pcx, tif, emf and txt; the program offers only these.
bool HasSymbolEnding(const std::string& path)
{
    if (path.size() < 4)
        return false;
    std::string ending = LowerCase(path.substr(path.size() - 3));
    return ending == "png" || ending == "eps" || ending == "svg";
}

template <size_t N>
bool FitsField(const char (&)[N], const std::string& s)
{
    return s.size() < N;
}

template <size_t N>
void CopyField(char (&field)[N], const std::string& s)
{
    std::memcpy(field, s.c_str(), s.size() + 1);
}

// zint takes the border type as option flags: anything but none, bind or box (such as the -2
// of a border list with no item selected) sets others, among them the one that prints the
// symbol to standard output instead of the file.
bool IsBorderType(int borderType)
{
    return borderType == 0 || borderType == BARCODE_BIND || borderType == BARCODE_BOX;
}

bool IsScaleInRange(double scale)
{
    return scale >= -LargestScale && scale <= LargestScale;  // false for NaN too
}

float ZintScale(double scale)
{
    return scale == 0.0 ? SmallestScale : static_cast<float>(scale);
}

void SetSymbolFields(zint_symbol& symbol, const ParamInfo& p, const std::string& path)
{
    symbol.symbology = BARCODE_QRCODE;
    symbol.option_1 = p.Correct;
    symbol.option_2 = p.Ver;
    symbol.scale = ZintScale(p.Scale);
    symbol.whitespace_width = p.Whitespace;
    symbol.output_options = p.BorderType;
    symbol.border_width = p.BorderWidth;
    CopyField(symbol.fgcolour, p.FgColor);
    CopyField(symbol.bgcolour, p.BgColor);
    CopyField(symbol.outfile, path);
}

// A record holding the encoded symbol, or null when zint refused the text or a setting.
ZintSymbol EncodedSymbol(const ParamInfo& p, const std::string& textBytes,
                         const std::string& path, int version)
{
    ZintSymbol symbol(ZBarcode_Create());
    if (!symbol || !FitsField(symbol->outfile, path) || !IsScaleInRange(p.Scale))
        return nullptr;
    SetSymbolFields(*symbol, p, path);
    symbol->option_2 = version;
    const auto* text = reinterpret_cast<const unsigned char*>(textBytes.c_str());
    int result = ZBarcode_Encode(symbol.get(), text, 0);
    if (result < ZINT_ERROR)
        return symbol;
    // The version asks for at least that size. zint 2.11 refuses one too small for the
    // text; the smallest that holds it is then zint's own choice.
    if (result == ZINT_ERROR_TOO_LONG && version != 0)
        return EncodedSymbol(p, textBytes, path, 0);
    return nullptr;
}

// zint 2.11 still opens the output file when encoding failed and leaves it empty, so
// printing happens only after a successful encoding; a failed print may leave a partial
// file, which the callers remove.
bool EncodeAndPrint(const ParamInfo& p, const std::string& textBytes, const std::string& path)
{
    ZintSymbol symbol = EncodedSymbol(p, textBytes, path, p.Ver);
    return symbol && ZBarcode_Print(symbol.get(), 0) < ZINT_ERROR;
}

// The folder part of a path ("." without one, "/" at the root) and its last name.
struct PathParts {
    std::string folder;
    std::string name;
};

PathParts SplitPath(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The folders the writer makes: the prefix and six letters or digits. A folder is made under
// the other prefix and renamed once it holds its mark, so that a folder of the first name
// always holds it, however soon after its making the run is killed; on FAT and FUSE, where a
// renamed folder may lose what it holds, it is made under its name.
const char FolderPrefix[] = ".qrgen-";
const char NewFolderPrefix[] = ".qrgen~";
constexpr size_t FolderPrefixLength = sizeof FolderPrefix - 1;
static_assert(sizeof NewFolderPrefix == sizeof FolderPrefix, "one length for both prefixes");
constexpr size_t FolderLetters = 6;
const char FolderAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// A new name is tried again when the last one was taken or its folder vanished under us.
constexpr int FolderAttempts = 8;

// The letters need not be secret: the folder is made exclusively, and a name that is taken
// is tried again. A clock stands in where the kernel gives no random bytes.
std::string NewFolderLetters()
{
    unsigned char random[FolderLetters];
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        auto ticks = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        for (unsigned char& byte : random) {
            byte = static_cast<unsigned char>(ticks);
            ticks = ticks * 6364136223846793005u + 1442695040888963407u;
        }
    }
    std::string letters;
    for (unsigned char byte : random)
        letters += FolderAlphabet[byte % (sizeof FolderAlphabet - 1)];
    return letters;
}

// Either prefix and six letters or digits.
bool IsOurFolderName(const std::string& name)
{
    return name.size() == FolderPrefixLength + FolderLetters
        && (name.compare(0, FolderPrefixLength, FolderPrefix) == 0
            || name.compare(0, FolderPrefixLength, NewFolderPrefix) == 0)
        && name.find_first_not_of(FolderAlphabet, FolderPrefixLength) == std::string::npos;
}

// The names the writer gives the files in its folder: the symbol file, whose name ends in the
// chosen file's last three letters, and the file that tells whether the disk keeps permission
// bits.
const char SymbolFileStem[] = "symbol.";
constexpr size_t SymbolFileStemLength = sizeof SymbolFileStem - 1;
const char ProbeName[] = "probe";
// Written into the folder as it is made: the folder's own device and inode number, and its
// path. A folder is the writer's only where its mark names it: a user's folder of such a name
// has none, and a copy of one of ours names the folder it was copied from. FAT and exFAT
// (and FUSE) number a file anew each time it is looked up after a while unused, so there the
// path names the folder: a copy elsewhere, or beside it under another name, has another.
const char MarkName[] = "mark";
constexpr off_t LargestMark = PATH_MAX + 64;

std::string MarkText(const struct stat& folder, const std::string& path)
{
    return "qrgen folder\n" + std::to_string(folder.st_dev) + " " + std::to_string(folder.st_ino) + "\n" + path
        + "\n";
}

// What a mark says of its folder's path, or "" where it says none.
std::string MarkedPath(const std::string& text)
{
    if (text.rfind("qrgen folder\n", 0) != 0)
        return "";
    const size_t second = text.find('\n');
    const size_t third = second == std::string::npos ? second : text.find('\n', second + 1);
    if (third == std::string::npos || text.size() < third + 2 || text.back() != '\n')
        return "";
    return text.substr(third + 1, text.size() - third - 2);
}

// FAT and exFAT, in the kernel or through FUSE, and FUSE file systems at large: they give a
// file a new number once it has been out of use a while, and the FUSE ones may lose what a
// folder holds when it is renamed.
bool IsFatOrFuse(int fd)
{
    constexpr long FuseMagic = 0x65735546, MsdosMagic = 0x4d44, ExfatMagic = 0x2011BAB0;
    struct statfs disk;
    return ::fstatfs(fd, &disk) == 0
        && (disk.f_type == FuseMagic || disk.f_type == MsdosMagic || disk.f_type == ExfatMagic);
}

// The folder's path as the system names it, "" when it cannot tell.
std::string PathOf(int fd)
{
    char path[PATH_MAX];
    const std::string link = DescriptorPath(fd);
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof path) || path[0] != '/')
        return "";
    return std::string(path, static_cast<size_t>(n));
}

// The path of a folder of ours, named in the parent at parentPath: with the prefix it has once
// it is marked, whatever it has now.
std::string FolderPath(const std::string& parentPath, const std::string& name)
{
    if (parentPath.empty())
        return "";
    return (parentPath == "/" ? "" : parentPath) + "/" + FolderPrefix + name.substr(FolderPrefixLength);
}

// zint 2.11 writes these as the last line of its SVG and EPS files.
const char SvgClosingLine[] = "</svg>\n";
const char EpsClosingLine[] = "\nTE\n";

// Exactly size bytes at offset; false on a short read.
bool ReadAt(int fd, void* buffer, size_t size, off_t offset)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pread(fd, bytes, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

bool EndsWith(int fd, const struct stat& st, const std::string& ending)
{
    if (st.st_size < static_cast<off_t>(ending.size()))
        return false;
    std::string tail(ending.size(), '\0');
    return ReadAt(fd, &tail[0], tail.size(), st.st_size - static_cast<off_t>(tail.size())) && tail == ending;
}

// A write that zint could not finish leaves the disk without room: when one more block does
// not fit behind the file, the symbol may have been cut at any byte, even one that looks like
// an ending (zint's EPS ends in the line that also follows every rectangle). Where the disk
// refuses the probe for another reason (fusefat grows no file but one it is still writing),
// the free blocks it reports stand in.
bool RoomWasLeft(int fd, const struct stat& st)
{
    const std::vector<char> block(std::max<size_t>(st.st_blksize, 4096), '\0');
    const ssize_t written = ::pwrite(fd, block.data(), block.size(), st.st_size);
    if (written < 0 && errno != ENOSPC && errno != EDQUOT) {
        struct statvfs disk;
        return ::fstatvfs(fd, &disk) == 0 && disk.f_bavail > 0;
    }
    return ::ftruncate(fd, st.st_size) == 0 && written == static_cast<ssize_t>(block.size());
}

// FAT and exFAT, and NTFS or CIFS mounted without permissions, report the mount's fixed owner
// and bits for every entry, whoever made it: our own new file does not take a mode we give it.
// Where a file system keeps them, a file's owner can always change them. The owner's execute
// bit is the one tried, as FAT keeps the write bits in its read-only attribute.
bool KeepsPermissionBits(int fd)
{
    struct stat before, after;
    if (::fstat(fd, &before) != 0)
        return true;  // the stricter answer
    const mode_t probe = (before.st_mode & 0777) ^ S_IXUSR;
    return ::fchmod(fd, probe) == 0 && ::fstat(fd, &after) == 0 && (after.st_mode & 0777) == probe;
}

// A file zint wrote in our folder, named after the chosen name's last three letters so that
// zint writes the format that name asks for (a link's target may have another name); removed
// on destruction unless moved over the target. zint opens it by name, with O_TRUNC: made
// beforehand, it would cost every keystroke a disk write, as ext4 flushes a file that was
// emptied when it is closed.
class TemporarySymbolFile {
public:
    TemporarySymbolFile(const SymbolFolder& folder, const std::string& chosenName)
        : folder_(folder),
          ending_(LowerCase(chosenName.substr(chosenName.size() - 3))),
          name_(std::string(SymbolFileStem) + chosenName.substr(chosenName.size() - 3)),
          path_(folder.Path() + "/" + name_)
    {
    }
    ~TemporarySymbolFile()
    {
        fd_.reset();
        if (!moved_)
            ::unlinkat(folder_.Fd(), name_.c_str(), 0);
    }
    TemporarySymbolFile(const TemporarySymbolFile&) = delete;
    TemporarySymbolFile& operator=(const TemporarySymbolFile&) = delete;

    // What zint is given: short, however long the target's path.
    const std::string& Path() const { return path_; }

    // The file zint wrote, opened without following a link.
    bool OpenWritten()
    {
        fd_ = UniqueFd(::openat(folder_.Fd(), name_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        return fd_.ok();
    }

    // The permission bits only: a symbol is no program. Where the file system keeps none, the
    // new file must give nobody more than the replaced one did.
    bool TakeMode(mode_t mode)
    {
        struct stat st;
        return ::fchmod(fd_.get(), mode & 0777) == 0
            || (::fstat(fd_.get(), &st) == 0 && (st.st_mode & 0777 & ~mode) == 0);
    }

    // zint 2.11 reports no write error: on a full disk it leaves a short or empty file. So the
    // file must still be the one opened here and hold the whole symbol; a file the user keeps
    // must also reach the disk. A PNG's checksums show a cut at any byte; the other formats
    // end in a line that a cut can leave too, so for them the disk must still have had room.
    bool IsWhole(bool durable)
    {
        struct stat held, named;
        if (::fstat(fd_.get(), &held) != 0
            || ::fstatat(folder_.Fd(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(named.st_mode) || !SameFile(held, named))
            return false;
        const bool png = ending_ == "png";
        if ((durable || !png) && !RoomWasLeft(fd_.get(), held))
            return false;
        if (durable && ::fsync(fd_.get()) != 0)
            return false;
        if (png)
            return IsWholePng(fd_.get());
        return EndsWith(fd_.get(), held, ending_ == "svg" ? SvgClosingLine : EpsClosingLine);
    }

    // A rename replaces whatever stands at the name, a symbolic link too, and never writes
    // through it.
    bool MoveOver(const std::string& targetName)
    {
        if (::renameat(folder_.Fd(), name_.c_str(), folder_.ParentFd(), targetName.c_str()) != 0)
            return false;
        moved_ = true;
        return true;
    }

private:
    const SymbolFolder& folder_;
    std::string ending_;
    std::string name_;  // in our folder
    std::string path_;
    UniqueFd fd_;
    bool moved_ = false;
};

// The symbol goes into a new file in our folder beside the target, which replaces the target
// only once it is whole; the replaced file's permission bits are kept when there was one.
bool WriteThroughTemporary(const ParamInfo& p, const std::string& textBytes, const std::string& chosenName,
                           const std::string& target, const struct stat* replaced, bool durable, SymbolFolder& folder)
{
    const PathParts parts = SplitPath(target);
    if (!folder.MakeIn(parts.folder))
        return false;
    TemporarySymbolFile temporary(folder, chosenName);
    return EncodeAndPrint(p, textBytes, temporary.Path()) && temporary.OpenWritten()
        && (!replaced || temporary.TakeMode(replaced->st_mode)) && temporary.IsWhole(durable)
        && temporary.MoveOver(parts.name);
}

// The file a save replaces. A rename heeds neither a symbolic link nor the file's own
// permissions: a link's target is replaced instead of the link, and only a regular file with
// some write permission (read-only even to root) is replaced at all. Anything else at the
// path or at the end of the link (a FIFO, a device, a socket, a folder) is never replaced.
// exists tells whether st describes the file that will be replaced.
bool ReplacementTarget(const std::string& outPath, std::string& target, struct stat& st, bool& exists)
{
    target = outPath;
    exists = false;
    if (::lstat(outPath.c_str(), &st) != 0)
        return errno == ENOENT;
    if (S_ISLNK(st.st_mode)) {
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(outPath.c_str(), nullptr), &std::free);
        if (!resolved || ::stat(resolved.get(), &st) != 0)
            return false;
        target = resolved.get();
    }
    exists = true;
    return S_ISREG(st.st_mode) && (st.st_mode & 0222) != 0 && ::access(target.c_str(), W_OK) == 0;
}

// PNG's own bound on a chunk's length.
constexpr uint32_t LargestPngChunk = 0x7fffffffu;
const unsigned char PngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr off_t PngReadPiece = 64 * 1024;

uint32_t BigEndian32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// A file read from its start to its end through one buffer of bounded size.
class SequentialReader {
public:
    SequentialReader(int fd, off_t size)
        : fd_(fd), size_(size), buffer_(static_cast<size_t>(std::min(size, PngReadPiece)))
    {
    }

    // The next n bytes, handed to use piece by piece; false when the file ends first.
    template <class Use>
    bool Next(uint64_t n, Use use)
    {
        while (n > 0) {
            if (begin_ == end_ && !Fill())
                return false;
            const size_t take = static_cast<size_t>(std::min<uint64_t>(n, end_ - begin_));
            use(buffer_.data() + begin_, take);
            begin_ += take;
            n -= take;
        }
        return true;
    }
    bool Copy(unsigned char* out, size_t n)
    {
        return Next(n, [&out](const unsigned char* piece, size_t size) {
            out = std::copy(piece, piece + size, out);
        });
    }
    bool AtEnd() const { return begin_ == end_ && read_ == size_; }

private:
    bool Fill()
    {
        const size_t n = static_cast<size_t>(std::min<off_t>(size_ - read_, static_cast<off_t>(buffer_.size())));
        if (n == 0 || !ReadAt(fd_, buffer_.data(), n, read_))
            return false;
        read_ += static_cast<off_t>(n);
        begin_ = 0;
        end_ = n;
        return true;
    }

    int fd_;
    off_t size_;
    off_t read_ = 0;
    std::vector<unsigned char> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
};

// Whether the entry is one that the writer itself puts in its folder (its mark, the symbol file
// zint writes, named after the chosen file's ending in its case, or the probe) and is still as
// the writer made it.
bool IsWritersEntry(int folderFd, const std::string& name)
{
    const bool ourName = name == ProbeName || name == MarkName
        || (name.size() == SymbolFileStemLength + 3 && name.compare(0, SymbolFileStemLength, SymbolFileStem) == 0
            && HasSymbolEnding(name));
    struct stat st;
    return ourName && ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && IsLoneOwnFile(st);
}

// Whether the open folder, named at path, holds the mark that names it.
bool HoldsItsMark(int folderFd, const std::string& path)
{
    struct stat folder, mark;
    const UniqueFd fd(::openat(folderFd, MarkName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.ok() || ::fstat(folderFd, &folder) != 0 || ::fstat(fd.get(), &mark) != 0 || !S_ISREG(mark.st_mode)
        || mark.st_size > LargestMark)
        return false;
    std::string text(static_cast<size_t>(mark.st_size), '\0');
    if (!ReadAt(fd.get(), &text[0], text.size(), 0))
        return false;
    const std::string marked = MarkedPath(text);
    return text == MarkText(folder, marked) || (!marked.empty() && marked == path && IsFatOrFuse(folderFd));
}

// Removes a folder a killed run left, when it is still the one looked at, nobody holds it, its
// mark names it, and it holds nothing but what the writer puts there. Its name is an ordinary
// one that a user's folder may have, and FAT reports every folder as the user's: a folder
// without its own mark (a user's, a copy of ours) is left as it is, and so is one holding
// anything else (a file of the user's, a folder, a link).
void RemoveIfStale(int parentFd, const std::string& parentPath, const std::string& name)
{
    struct stat named;
    if (::fstatat(parentFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(named.st_mode)
        || named.st_uid != ::geteuid())
        return;
    const UniqueFd folder = LockIfUnused(parentFd, name, named, O_RDONLY | O_DIRECTORY);
    if (!folder.ok() || !HoldsItsMark(folder.get(), FolderPath(parentPath, name)))
        return;
    const std::vector<std::string> entries = EntryNames(folder.get());
    for (const std::string& entry : entries)
        if (!IsWritersEntry(folder.get(), entry))
            return;
    // The mark goes last, and only once the rest has gone: a folder whose removal is cut short
    // is removed by a later start.
    for (const std::string& entry : entries)
        if (entry != MarkName && ::unlinkat(folder.get(), entry.c_str(), 0) != 0 && errno != ENOENT)
            return;
    ::unlinkat(folder.get(), MarkName, 0);
    // Refused unless empty: whatever came in meanwhile stays, and so does the folder.
    ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

bool SymbolFolder::MakeIn(const std::string& folderPath)
{
    struct stat st, named, held;
    // Renamed away it still serves, through its descriptor; removed, it is made again, and so
    // is it when folderPath has come to name another folder.
    if (folder_.ok() && folderPath == parentPath_ && ::fstat(folder_.get(), &st) == 0 && st.st_nlink > 0
        && ::stat(folderPath.c_str(), &named) == 0 && ::fstat(parent_.get(), &held) == 0 && SameFile(named, held))
        return true;
    Remove();
    // O_PATH: a folder that we may write into but not list still takes our folder.
    parent_ = UniqueFd(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent_.ok())
        return false;
    parentPath_ = folderPath;
    for (int attempt = 0; attempt < FolderAttempts && !MakeFolder(); ++attempt) {
        const int reason = errno;
        RemoveFolder();
        if (reason != EEXIST && reason != ENOENT && reason != EWOULDBLOCK)
            break;
    }
    if (!folder_.ok() || !IsPrivate()) {
        Remove();
        return false;
    }
    const std::string pinned = DescriptorPath(folder_.get());
    struct stat viaProc;
    const bool procWorks = ::stat(pinned.c_str(), &viaProc) == 0 && ::fstat(folder_.get(), &st) == 0
                           && SameFile(viaProc, st);
    path_ = procWorks ? pinned : parentPath_ + "/" + name_;
    return true;
}

bool SymbolFolder::MakeFolder()
{
    const std::string letters = NewFolderLetters();
    const bool renamed = !IsFatOrFuse(parent_.get());
    name_ = (renamed ? NewFolderPrefix : FolderPrefix) + letters;
    if (::mkdirat(parent_.get(), name_.c_str(), 0700) != 0) {
        name_.clear();
        return false;
    }
    folder_ = UniqueFd(::openat(parent_.get(), name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder_.ok())
        return false;
    // Held by a start-up that is removing the folder as stale. A file system without locks
    // refuses that start-up's lock as well, so it never removes a folder there.
    if (::flock(folder_.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return false;
    // Such a start-up may have removed it before we held it.
    struct stat held, named;
    if (::fstat(folder_.get(), &held) != 0
        || ::fstatat(parent_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(held, named)) {
        errno = ENOENT;
        return false;
    }
    return WriteMark(held) && (!renamed || Rename(FolderPrefix + letters));
}

// Never over anything of the name: where the file system cannot refuse to replace, a look
// comes first, as a rename would replace an empty folder.
bool SymbolFolder::Rename(const std::string& name)
{
    int renamed = ::renameat2(parent_.get(), name_.c_str(), parent_.get(), name.c_str(), RENAME_NOREPLACE);
    if (renamed != 0 && errno == EINVAL) {
        struct stat st;
        if (::fstatat(parent_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            errno = EEXIST;
            return false;
        }
        renamed = ::renameat(parent_.get(), name_.c_str(), parent_.get(), name.c_str());
    }
    if (renamed != 0)
        return false;
    name_ = name;
    return true;
}

// Without its mark a folder left by a killed run would stay for good, so a folder that cannot
// take one is not used.
bool SymbolFolder::WriteMark(const struct stat& folder)
{
    UniqueFd mark(::openat(folder_.get(), MarkName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const std::string text = MarkText(folder, FolderPath(PathOf(parent_.get()), name_));
    if (!mark.ok())
        return false;
    if (::write(mark.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) || !mark.Close()) {
        const int reason = errno ? errno : ENOSPC;
        ::unlinkat(folder_.get(), MarkName, 0);
        errno = reason;
        return false;
    }
    return true;
}

// Where the file system keeps owners and permission bits, the folder must be ours and closed to
// others, as made. Where it keeps none, what it reports is the mount's and tells nothing of who
// made the folder: there it is ours because we made it under a new name and hold it, reached
// without a link.
bool SymbolFolder::IsPrivate() const
{
    struct stat st;
    if (::fstat(folder_.get(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (st.st_uid == ::geteuid() && (st.st_mode & 077) == 0)
        return true;
    const UniqueFd probe(::openat(folder_.get(), ProbeName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!probe.ok())
        return false;
    const bool keeps = KeepsPermissionBits(probe.get());
    ::unlinkat(folder_.get(), ProbeName, 0);
    return !keeps;
}

// The lock goes with the folder's descriptor, after the folder itself.
void SymbolFolder::RemoveFolder()
{
    if (folder_.ok())
        ::unlinkat(folder_.get(), MarkName, 0);
    if (!name_.empty())
        ::unlinkat(parent_.get(), name_.c_str(), AT_REMOVEDIR);
    name_.clear();
    folder_.reset();
}

void SymbolFolder::Remove()
{
    RemoveFolder();
    parent_.reset();
    parentPath_.clear();
    path_.clear();
}

void PrepareOutputFile(const std::string& path, OutputMode mode)
{
    if (mode == OutputMode::DeleteFirst)
        DeleteFile(path);
}

bool IsColorText(const std::string& s)
{
    if (s.size() != ColorTextLength)
        return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

bool WriteSymbolFile(const ParamInfo& p, const std::string& textBytes, const std::string& outPath, OutputMode mode)
{
    SymbolFolder folder;
    return WriteSymbolFile(p, textBytes, outPath, mode, folder);
}

bool WriteSymbolFile(const ParamInfo& p, const std::string& textBytes, const std::string& outPath, OutputMode mode,
                     SymbolFolder& folder)
{
    PrepareOutputFile(outPath, mode);
    // Written relative to its folder, a longer path would still be written, but nothing else
    // could open it.
    if (!IsColorText(p.FgColor) || !IsColorText(p.BgColor) || !IsBorderType(p.BorderType)
        || !HasSymbolEnding(outPath) || outPath.size() >= PATH_MAX)
        return false;
    // The working file was deleted as the generation started: whatever stands at its name now
    // (another user's symbolic link) is replaced, never written through.
    if (mode == OutputMode::DeleteFirst)
        return WriteThroughTemporary(p, textBytes, outPath, outPath, nullptr, false, folder);
    std::string target;
    struct stat st;
    bool exists;
    return ReplacementTarget(outPath, target, st, exists)
        && WriteThroughTemporary(p, textBytes, outPath, target, exists ? &st : nullptr, true, folder);
}

bool IsWholePng(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    SequentialReader file(fd, st.st_size);
    unsigned char signature[sizeof PngSignature];
    if (!file.Copy(signature, sizeof signature) || std::memcmp(signature, PngSignature, sizeof signature) != 0)
        return false;
    for (bool first = true;; first = false) {
        unsigned char head[8];  // length, type
        if (!file.Copy(head, sizeof head))
            return false;
        const uint32_t length = BigEndian32(head);
        const unsigned char* type = head + 4;
        if (length > LargestPngChunk || first != (std::memcmp(type, "IHDR", 4) == 0))
            return false;
        uLong crc = ::crc32(::crc32(0, nullptr, 0), type, 4);
        unsigned char stored[4];
        const bool read = file.Next(length, [&crc](const unsigned char* piece, size_t size) {
            crc = ::crc32(crc, piece, static_cast<uInt>(size));
        });
        if (!read || !file.Copy(stored, sizeof stored) || BigEndian32(stored) != crc)
            return false;
        if (std::memcmp(type, "IEND", 4) == 0)
            return length == 0 && file.AtEnd();
    }
}

void RemoveStaleSymbolFolders(const std::string& folder)
{
    const UniqueFd parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.ok())
        return;
    const std::string parentPath = PathOf(parent.get());
    for (const std::string& name : EntryNames(parent.get()))
        if (IsOurFolderName(name))
            RemoveIfStale(parent.get(), parentPath, name);
}
