#include "SymbolFile.h"

#include "RasterFile.h"
#include "RasterImagePNG.h"
#include "Sysutils.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zint.h>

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

bool IsColorText(const std::string& s)
{
    if (s.size() != ColorTextLength)
        return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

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

std::string DirectoryPart(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// zint 2.11 writes these as the last line of its SVG and EPS files.
const char SvgClosingLine[] = "</svg>\n";
const char EpsClosingLine[] = "\nTE\n";

bool EndsWith(int fd, const struct stat& st, const std::string& ending)
{
    if (st.st_size < static_cast<off_t>(ending.size()))
        return false;
    std::string tail(ending.size(), '\0');
    return ::pread(fd, &tail[0], tail.size(), st.st_size - static_cast<off_t>(tail.size()))
        == static_cast<ssize_t>(tail.size()) && tail == ending;
}

// A write that zint could not finish leaves the disk without room: when one more block does
// not fit behind the file, the symbol may have been cut at any byte, even one that looks like
// an ending (zint's EPS ends in the line that also follows every rectangle).
bool RoomWasLeft(int fd, const struct stat& st)
{
    const std::vector<char> block(std::max<size_t>(st.st_blksize, 4096), '\0');
    const bool fits = ::pwrite(fd, block.data(), block.size(), st.st_size) == static_cast<ssize_t>(block.size());
    return ::ftruncate(fd, st.st_size) == 0 && fits;
}

// Read to its end through our own PNG decoder: every chunk with its checksum, up to IEND.
bool IsWholePng(int fd)
{
    int copy = ::dup(fd);
    if (copy < 0)
        return false;
    FILE* stream = ::fdopen(copy, "rb");
    if (!stream) {
        ::close(copy);
        return false;
    }
    bool whole = false;
    {
        RasterIOFile file(stream);
        RasterImagePNG image;
        whole = file.Seek(0, SEEK_SET) && image.Decode(&file) && image.IsValid();
    }
    std::fclose(stream);
    return whole;
}

// An empty file, created exclusively and held open, in a folder of our own made beside the
// target (so that the rename stays on one disk), named after the chosen name's last three
// letters so zint writes the format that name asks for (a link's target may have another
// name). zint opens the file again by name, so the name must not be one that others can
// replace: nobody else may write in our folder, and zint reaches it through the descriptor we
// hold (/proc/self/fd), which still names it if someone renames the folder away. Removed, with
// its folder, on destruction unless moved over the target.
class TemporarySymbolFile {
public:
    TemporarySymbolFile(const std::string& target, const std::string& chosenName)
        : ending_(LowerCase(chosenName.substr(chosenName.size() - 3))),
          name_("symbol." + chosenName.substr(chosenName.size() - 3))
    {
        std::string folder = DirectoryPart(target) + ".qrgen-XXXXXX";
        if (!::mkdtemp(&folder[0]))
            return;
        folder_ = folder;
        folderFd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Still the folder made here, not one put in its place before it was opened.
        struct stat own;
        if (folderFd_ < 0 || ::fstat(folderFd_, &own) != 0 || own.st_uid != ::geteuid()
            || (own.st_mode & 077) != 0)
            return;
        fd_ = ::openat(folderFd_, name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ < 0)
            return;
        const std::string pinned = "/proc/self/fd/" + std::to_string(folderFd_);
        struct stat viaProc, held;
        const bool procWorks = ::stat(pinned.c_str(), &viaProc) == 0 && ::fstat(folderFd_, &held) == 0
                               && viaProc.st_dev == held.st_dev && viaProc.st_ino == held.st_ino;
        path_ = (procWorks ? pinned : folder_) + "/" + name_;
    }
    ~TemporarySymbolFile()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            if (!moved_)
                ::unlinkat(folderFd_, name_.c_str(), 0);
        }
        if (folderFd_ >= 0)
            ::close(folderFd_);
        if (!folder_.empty())
            ::rmdir(folder_.c_str());
    }
    TemporarySymbolFile(const TemporarySymbolFile&) = delete;
    TemporarySymbolFile& operator=(const TemporarySymbolFile&) = delete;

    bool Created() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }

    // The permission bits only: a symbol is no program.
    bool TakeMode(mode_t mode) { return ::fchmod(fd_, mode & 0777) == 0; }

    // zint 2.11 reports no write error: on a full disk it leaves a short or empty file. So the
    // file must still be the one made here, reach the disk, and hold the whole symbol.
    bool IsWhole()
    {
        struct stat held, named;
        if (::fstat(fd_, &held) != 0 || ::fstatat(folderFd_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(named.st_mode) || held.st_dev != named.st_dev || held.st_ino != named.st_ino)
            return false;
        if (!RoomWasLeft(fd_, held) || ::fsync(fd_) != 0 || ::fstat(fd_, &held) != 0)
            return false;
        if (ending_ == "svg")
            return EndsWith(fd_, held, SvgClosingLine);
        if (ending_ == "eps")
            return EndsWith(fd_, held, EpsClosingLine);
        return IsWholePng(fd_);
    }

    // A rename replaces whatever stands at the target, a symbolic link too, and never writes
    // through it.
    bool MoveOver(const std::string& target)
    {
        if (::renameat(folderFd_, name_.c_str(), AT_FDCWD, target.c_str()) != 0)
            return false;
        moved_ = true;
        return true;
    }

private:
    std::string ending_;
    std::string name_;   // in our folder
    std::string folder_; // as made beside the target
    std::string path_;   // what zint is given
    int folderFd_ = -1;
    int fd_ = -1;
    bool moved_ = false;
};

// The symbol goes into a new file beside the target, which replaces the target only once it
// is whole; the replaced file's permission bits are kept when there was one.
bool WriteThroughTemporary(const ParamInfo& p, const std::string& textBytes, const std::string& chosenName,
                           const std::string& target, const struct stat* replaced)
{
    TemporarySymbolFile temporary(target, chosenName);
    return temporary.Created() && EncodeAndPrint(p, textBytes, temporary.Path())
        && (!replaced || temporary.TakeMode(replaced->st_mode)) && temporary.IsWhole()
        && temporary.MoveOver(target);
}

// The file a save replaces. A rename heeds neither a symbolic link nor the file's own
// permissions: a link's target is replaced instead of the link, and a file without any
// write permission (read-only, even to root) is not replaced at all, as writing into it
// would be refused. replacesFile tells whether st describes a regular file that will be
// replaced.
bool ReplacementTarget(const std::string& outPath, std::string& target, struct stat& st, bool& replacesFile)
{
    target = outPath;
    replacesFile = false;
    if (::lstat(outPath.c_str(), &st) != 0)
        return errno == ENOENT;
    if (S_ISLNK(st.st_mode)) {
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(outPath.c_str(), nullptr), &std::free);
        if (!resolved || ::stat(resolved.get(), &st) != 0)
            return false;
        target = resolved.get();
    }
    replacesFile = S_ISREG(st.st_mode);
    return (st.st_mode & 0222) != 0 && ::access(target.c_str(), W_OK) == 0;
}

// The working file was deleted as the generation started: whatever stands at its name now
// (another user's symbolic link) is replaced, never written through.
bool WriteInPlace(const ParamInfo& p, const std::string& textBytes, const std::string& outPath)
{
    return WriteThroughTemporary(p, textBytes, outPath, outPath, nullptr);
}

bool WriteAndReplace(const ParamInfo& p, const std::string& textBytes, const std::string& outPath)
{
    std::string target;
    struct stat st;
    bool replacesFile;
    if (!ReplacementTarget(outPath, target, st, replacesFile))
        return false;
    return WriteThroughTemporary(p, textBytes, outPath, target, replacesFile ? &st : nullptr);
}

}  // namespace

void PrepareOutputFile(const std::string& path, OutputMode mode)
{
    if (mode == OutputMode::DeleteFirst)
        DeleteFile(path);
}

bool WriteSymbolFile(const ParamInfo& p, const std::string& textBytes,
                     const std::string& outPath, OutputMode mode)
{
    PrepareOutputFile(outPath, mode);
    if (!IsColorText(p.FgColor) || !IsColorText(p.BgColor) || !IsBorderType(p.BorderType)
        || !HasSymbolEnding(outPath) || outPath.size() >= sizeof(zint_symbol::outfile))
        return false;
    if (mode == OutputMode::DeleteFirst)
        return WriteInPlace(p, textBytes, outPath);
    return WriteAndReplace(p, textBytes, outPath);
}
