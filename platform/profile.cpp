#include "profile.h"

#include "FolderEntries.h"
#include "UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <limits.h>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdlib.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// ---- Encodings ---------------------------------------------------------------------------
//
// A file is edited in its own encoding. UTF-16 files (with their byte-order mark) are taken
// apart as UTF-8 and put back as UTF-16; everything else is handled as the bytes it holds, so
// that comments in any 8-bit code page stay as they are. What cannot be taken apart and put
// back unchanged is not text we may edit: a NUL (UTF-16 without a mark, UTF-32, a binary
// file), UTF-32, odd-length or broken UTF-16. Such a file reads as missing and is never written.

enum class Encoding { Bytes, Utf8Bom, Utf16LE, Utf16BE };

const std::string_view kUtf8Bom = "\xEF\xBB\xBF";

struct ProfileText {
    Encoding encoding = Encoding::Bytes;
    std::string text; // without its byte-order mark; UTF-8 for the UTF-16 encodings
};

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool Utf16ToUtf8(std::string_view bytes, bool bigEndian, std::string& out)
{
    if (bytes.size() % 2 != 0)
        return false;
    auto unit = [&](size_t i) -> char32_t {
        const auto b0 = static_cast<unsigned char>(bytes[i]), b1 = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? (b0 << 8 | b1) : (b1 << 8 | b0);
    };
    out.clear();
    out.reserve(bytes.size() / 2);
    for (size_t i = 0; i < bytes.size(); i += 2) {
        char32_t c = unit(i);
        if (c == 0 || (c >= 0xDC00 && c < 0xE000))
            return false;
        if (c >= 0xD800 && c < 0xDC00) {
            if (i + 2 >= bytes.size())
                return false;
            const char32_t low = unit(i + 2);
            if (low < 0xDC00 || low >= 0xE000)
                return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        AppendUtf8(out, c);
    }
    return true;
}

// The next character of well-formed UTF-8 at text[i], or false.
bool NextUtf8(std::string_view text, size_t& i, char32_t& c)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size())
        return false;
    c = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80)
            return false;
        c = c << 6 | (b & 0x3F);
    }
    static const char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000))
        return false;
    i += length;
    return true;
}

void AppendUtf16(std::string& out, char16_t unit, bool bigEndian)
{
    const char hi = static_cast<char>(unit >> 8), lo = static_cast<char>(unit & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
}

bool Utf8ToUtf16(std::string_view text, bool bigEndian, std::string& out)
{
    out.reserve(out.size() + text.size() * 2);
    for (size_t i = 0; i < text.size();) {
        char32_t c;
        if (!NextUtf8(text, i, c))
            return false;
        if (c >= 0x10000) {
            AppendUtf16(out, static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)), bigEndian);
            AppendUtf16(out, static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)), bigEndian);
        } else {
            AppendUtf16(out, static_cast<char16_t>(c), bigEndian);
        }
    }
    return true;
}

bool StartsWith(std::string_view s, std::string_view prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

// False when the bytes are not text that can be edited and put back unchanged.
bool Decode(std::string&& bytes, ProfileText& out)
{
    const std::string_view view(bytes);
    if (StartsWith(view, std::string_view("\xFF\xFE\0\0", 4)) || StartsWith(view, std::string_view("\0\0\xFE\xFF", 4)))
        return false; // UTF-32
    if (StartsWith(view, "\xFF\xFE") || StartsWith(view, "\xFE\xFF")) {
        out.encoding = view[0] == '\xFF' ? Encoding::Utf16LE : Encoding::Utf16BE;
        return Utf16ToUtf8(view.substr(2), out.encoding == Encoding::Utf16BE, out.text);
    }
    if (std::memchr(bytes.data(), 0, bytes.size()))
        return false;
    const bool bom = StartsWith(view, kUtf8Bom);
    out.encoding = bom ? Encoding::Utf8Bom : Encoding::Bytes;
    out.text = std::move(bytes);
    if (bom)
        out.text.erase(0, kUtf8Bom.size());
    return true;
}

// ---- Lines -------------------------------------------------------------------------------
//
// What each line is follows the grammar of the INI files the settings have always been kept in:
// "[name]" (anything after the "]" is ignored) is a section header, "key=value" a key line,
// with blanks around names and values not part of them; everything else (comments starting
// with ";" or "#", blank lines, lines without "=" or with nothing before it, a "[" without "]")
// is no entry. A write replaces or inserts one line and copies every other byte as it was.

enum class LineKind { Other, Section, Key };

struct ParsedLine {
    LineKind kind = LineKind::Other;
    std::string_view name;
    std::string_view value;
};

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view TrimEnd(std::string_view s)
{
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string_view TrimStart(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    return s;
}

ParsedLine ParseLine(std::string_view line)
{
    ParsedLine parsed;
    line = TrimStart(line);
    if (line.empty() || line[0] == ';' || line[0] == '#')
        return parsed;
    if (line[0] == '[') {
        const size_t close = line.find(']');
        if (close == std::string_view::npos)
            return parsed;
        parsed.kind = LineKind::Section;
        parsed.name = TrimEnd(TrimStart(line.substr(1, close - 1)));
        return parsed;
    }
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0)
        return parsed;
    parsed.kind = LineKind::Key;
    parsed.name = TrimEnd(line.substr(0, equals));
    parsed.value = TrimEnd(TrimStart(line.substr(equals + 1)));
    return parsed;
}

struct Line {
    size_t begin;          // offset of the line in the text
    std::string_view text; // without its line break
    std::string_view eol;  // "\n", "\r\n", "\r", or "" on a last line without one
};

// Calls visit(line) for each line, in order, until it returns false. Line breaks are "\r\n",
// "\n" or a lone "\r". Both kinds of break are looked for once each over the whole text.
template <class Visit>
void ForEachLine(std::string_view text, Visit visit)
{
    const char* const data = text.data();
    const char* const end = data + text.size();
    auto next = [end](const char* from, char c) {
        const void* at = std::memchr(from, c, static_cast<size_t>(end - from));
        return at ? static_cast<const char*>(at) : end;
    };
    const char* nextLf = next(data, '\n');
    const char* nextCr = next(data, '\r');
    for (const char* start = data; start < end;) {
        if (nextLf < start)
            nextLf = next(start, '\n');
        if (nextCr < start)
            nextCr = next(start, '\r');
        const char* stop = std::min(nextLf, nextCr);
        size_t eolLength = stop == end ? 0 : (*stop == '\r' && stop + 1 < end && stop[1] == '\n') ? 2 : 1;
        const Line line{static_cast<size_t>(start - data), std::string_view(start, static_cast<size_t>(stop - start)),
                        std::string_view(stop, eolLength)};
        if (!visit(line))
            return;
        start = stop + eolLength;
    }
}

// Names match without regard to ASCII case.
char FoldCase(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Folded(std::string_view name)
{
    std::string folded(name);
    for (char& c : folded)
        c = FoldCase(c);
    return folded;
}

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i]))
            return false;
    return true;
}

// ---- The sections a caller asks for, from one parse --------------------------------------

struct KeyLine {
    std::string text;  // the whole line, to tell whether a write would change it
    std::string value; // as read
};
// By folded name; only the first line of each key counts.
using SectionKeys = std::unordered_map<std::string, KeyLine>;
// By folded name. A section may be split into several blocks; they count as one. Lines before
// the first header are section "".
using Sections = std::map<std::string, SectionKeys>;

Sections CollectSections(std::string_view text, const std::set<std::string>& wanted)
{
    Sections sections;
    for (const std::string& name : wanted)
        sections[name];
    const auto beforeAnyHeader = sections.find("");
    SectionKeys* current = beforeAnyHeader == sections.end() ? nullptr : &beforeAnyHeader->second;
    ForEachLine(text, [&](const Line& line) {
        const ParsedLine parsed = ParseLine(line.text);
        if (parsed.kind == LineKind::Section) {
            const auto at = sections.find(Folded(parsed.name));
            current = at == sections.end() ? nullptr : &at->second;
        } else if (parsed.kind == LineKind::Key && current) {
            current->try_emplace(Folded(parsed.name), KeyLine{std::string(line.text), std::string(parsed.value)});
        }
        return true;
    });
    return sections;
}

// ---- Where a write goes ------------------------------------------------------------------

// Replace text[begin, end) with insert.
struct Splice {
    size_t begin = 0;
    size_t end = 0;
    std::string insert;
};

// New lines follow the file's own line breaks.
std::string_view LineBreakOf(std::string_view text)
{
    const size_t at = text.find_first_of("\r\n");
    if (at == std::string_view::npos)
        return "\n";
    return text.compare(at, 2, "\r\n") == 0 ? "\r\n" : text.substr(at, 1);
}

// The key's first line in the section is replaced. A missing key goes after the last key of the
// section's first block (so that comments heading the next section stay with it), or right
// under its header; a missing section is added at the end of the file.
Splice PlanWrite(std::string_view text, std::string_view section, std::string_view key, const std::string& keyText)
{
    const std::string eol(LineBreakOf(text));
    bool inSection = section.empty();
    bool inFirstBlock = false;
    bool haveHeader = false;
    size_t insertAt = 0;
    bool insertAfterLastLine = false; // the line before has no line break of its own
    bool found = false;
    Splice splice;
    ForEachLine(text, [&](const Line& line) {
        const ParsedLine parsed = ParseLine(line.text);
        if (parsed.kind == LineKind::Section) {
            inSection = SameName(parsed.name, section);
            inFirstBlock = inSection && !haveHeader;
            haveHeader = haveHeader || inSection;
        } else if (parsed.kind == LineKind::Key && inSection && SameName(parsed.name, key)) {
            splice = {line.begin, line.begin + line.text.size(), keyText};
            found = true;
            return false;
        }
        if (inFirstBlock && parsed.kind != LineKind::Other) {
            insertAt = line.begin + line.text.size() + line.eol.size();
            insertAfterLastLine = line.eol.empty();
        }
        return true;
    });
    if (found)
        return splice;
    const std::string before = insertAfterLastLine ? eol : "";
    if (haveHeader)
        return {insertAt, insertAt, before + keyText + eol};
    const bool openLastLine = !text.empty() && text.back() != '\n' && text.back() != '\r';
    const std::string header = "[" + std::string(section) + "]";
    return {text.size(), text.size(), (openLastLine ? eol : "") + header + eol + keyText + eol};
}

// A name or value that would not read back as written must not reach the file: a line break
// in a value would add lines of its own, "=" in a key would move the key's end.
bool StoresAsGiven(std::string_view section, std::string_view key, std::string_view value)
{
    for (std::string_view s : {section, key, value})
        if (s.find_first_of("\r\n") != std::string_view::npos)
            return false;
    const std::string headerText = "[" + std::string(section) + "]";
    const std::string keyText = std::string(key) + "=" + std::string(value);
    const ParsedLine header = ParseLine(headerText);
    const ParsedLine keyLine = ParseLine(keyText);
    return header.kind == LineKind::Section && header.name == section
        && keyLine.kind == LineKind::Key && keyLine.name == key;
}

// ---- Files -------------------------------------------------------------------------------

// What a file's content is known by: a change of content changes one of these, unless it
// falls within the file system's timestamp granularity (see ProfileCache).
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {};
    struct timespec changed = {};
};

bool operator==(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool operator==(const FileId& a, const FileId& b)
{
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified == b.modified
        && a.changed == b.changed;
}

FileId IdOf(const struct stat& st)
{
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// NotRegular: a FIFO, a device, a folder ... standing at the file's name. NotText: a file whose
// encoding cannot be edited (see Decode).
enum class ReadResult { Ok, Missing, NotRegular, Failed, NotText };

constexpr size_t kRoomForALine = 4096;

// Only a regular file is read. It is opened without blocking, so that a FIFO cannot hold the
// caller up, and checked on the open descriptor before any byte is read: a FIFO would block
// for ever and a device such as /dev/zero would never end.
ReadResult ReadWholeFile(const std::string& fileName, std::string& data, FileId& id)
{
    UniqueFd fd(::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0)
        return errno == ENOENT ? ReadResult::Missing : errno == EISDIR ? ReadResult::NotRegular : ReadResult::Failed;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return ReadResult::Failed;
    if (!S_ISREG(st.st_mode))
        return ReadResult::NotRegular;
    id = IdOf(st);
    // One buffer of the file's size, with room for a line more so that a write's new line
    // fits without a second copy of the file; a file that grows meanwhile is read on to its end.
    data.reserve(static_cast<size_t>(st.st_size) + 1 + kRoomForALine);
    data.assign(static_cast<size_t>(st.st_size) + 1, '\0');
    size_t done = 0;
    for (;;) {
        if (done == data.size())
            data.resize(data.size() * 2);
        const ssize_t n = ::read(fd.get(), &data[done], data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return ReadResult::Failed;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    data.resize(done);
    return ReadResult::Ok;
}

ReadResult ReadProfile(const std::string& fileName, ProfileText& profile, FileId& id)
{
    std::string data;
    const ReadResult read = ReadWholeFile(fileName, data, id);
    if (read != ReadResult::Ok)
        return read;
    return Decode(std::move(data), profile) ? ReadResult::Ok : ReadResult::NotText;
}

struct timespec Now()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

// ---- The last file, parsed once ----------------------------------------------------------
//
// As the platform does, the last file used is kept parsed, so that reading or writing its keys
// one at a time does not parse the whole file each time. Only the keys of the sections that
// have been asked for are kept, not the file. The file is parsed again when it changed, as its
// identity, size and times tell. A change within the file system's timestamp granularity of
// the last parse would not show in the times ("racy", as version control tools call it): so
// while the file's last change is that close to the parse, it is parsed again each time.

// A folder, as a file system knows it.
struct FolderId {
    dev_t device = 0;
    ino_t inode = 0;
};

bool operator==(const FolderId& a, const FolderId& b)
{
    return a.device == b.device && a.inode == b.inode;
}

bool WriteProfile(const std::string& target, const ProfileText& profile);
UniqueFd LockFolderOf(const std::string& target, FolderId& lockedElsewhere);

// FAT stores modification times in steps of two seconds.
constexpr time_t kTimestampGranularity = 3;

// Whether the file known now by `now` is still the content that was read at `readAt`, when it
// was known by `then`. The change time counts too: tools that copy a file may set its
// modification time back.
bool StillAsRead(const FileId& now, const FileId& then, const struct timespec& readAt)
{
    const time_t touched = std::max(then.modified.tv_sec, then.changed.tv_sec);
    const bool racy = touched + kTimestampGranularity >= readAt.tv_sec;
    return now == then && !racy;
}

// A file as a batch read it: its text is edited by the batch's writes.
struct FileSeen {
    bool exists = false;
    FileId id;
    struct timespec readAt = {};
};

// Whether the file at the name is still as it was seen: missing then and now, or unchanged.
bool StillAsSeen(const std::string& fileName, const FileSeen& seen)
{
    struct stat st;
    if (::stat(fileName.c_str(), &st) != 0)
        return errno == ENOENT && !seen.exists;
    return seen.exists && StillAsRead(IdOf(st), seen.id, seen.readAt);
}

// Makes the splice; false when it would change nothing (the line reads so already).
bool Apply(std::string& text, const Splice& splice)
{
    const size_t length = splice.end - splice.begin;
    if (length == splice.insert.size() && text.compare(splice.begin, length, splice.insert) == 0)
        return false;
    text.replace(splice.begin, length, splice.insert);
    return true;
}

// One write of a batch, to be made again on the file as another writer left it.
struct KeyWrite {
    std::string section;
    std::string key;
    std::string keyText;
};

class ProfileCache {
public:
    // The keys of section in the file. When the file had to be read, `profile` holds its text
    // and `haveText` is set.
    ReadResult Lookup(const std::string& fileName, std::string_view section, const SectionKeys*& keys,
                      ProfileText& profile, bool& haveText)
    {
        haveText = false;
        keys = nullptr;
        const std::string folded = Folded(section);
        wanted_.insert(folded);
        if (InBatch(fileName) && batch_.looked) {
            // A section first asked for now: from the batch's text, which holds its writes.
            if (batch_.result == ReadResult::Ok && !sections_.count(folded) && batch_.haveText)
                sections_ = CollectSections(batch_.profile.text, wanted_);
            if (batch_.result != ReadResult::Ok || sections_.count(folded)) {
                if (batch_.result == ReadResult::Ok)
                    keys = &sections_.at(folded);
                return batch_.result;
            }
        }
        const ReadResult result = LookupFile(fileName, folded, keys, profile, haveText);
        if (InBatch(fileName)) {
            batch_.looked = true;
            batch_.result = result;
        }
        return result;
    }

    // ---- Batches: the calls on one file between BeginBatch and EndBatch look at the file
    // once and write it once, at the end.

    // False when a batch on another file is open: that one goes on, this file is not batched.
    // The file is known by its name and by the file its name links to, where writes go.
    bool BeginBatch(const std::string& fileName, const std::string& target)
    {
        if (batch_.depth > 0 && !InBatch(fileName))
            return false;
        if (batch_.depth++ == 0) {
            batch_ = Batch();
            batch_.fileName = fileName;
            batch_.target = target;
            batch_.depth = 1;
        }
        return true;
    }

    // The batch's writes reach the file as it is now, with no other writer between the look
    // and the replacement: where another program changed it since the batch read it, it is
    // read again and the writes are made again on it, in order.
    void EndBatch()
    {
        if (--batch_.depth > 0)
            return;
        Batch batch = std::move(batch_);
        batch_ = Batch();
        if (batch.writes.empty())
            return;
        const UniqueFd lock = LockFolder(batch.target);
        if (!StillAsSeen(batch.target, batch.textOf)) {
            valid_ = false;
            std::string().swap(batch.profile.text); // not kept beside the file's new text
            ProfileText now;
            if (Reapply(batch.target, batch.writes, now))
                WriteProfile(batch.target, now);
            return;
        }
        if (!batch.dirty)
            return;
        const struct timespec before = Now();
        struct stat st;
        if (!WriteProfile(batch.target, batch.profile) || ::stat(batch.target.c_str(), &st) != 0) {
            valid_ = false;
            return;
        }
        // The sections already hold every write of the batch.
        id_ = IdOf(st);
        parsedAt_ = before;
    }

    bool InBatch(const std::string& name) const
    {
        return batch_.depth > 0 && (name == batch_.fileName || name == batch_.target);
    }

    // While a batch is open, another file's calls go through a cache of their own, so that
    // they leave the batch's keys alone.
    bool BatchOnAnotherFile(const std::string& name, const std::string& target) const
    {
        return batch_.depth > 0 && !InBatch(name) && !InBatch(target);
    }

    // The whole text of the batch's file, read once for its first write; false when it cannot be.
    bool BatchText(const std::string& target, ProfileText& profile, bool haveText, ProfileText*& text)
    {
        if (!batch_.haveText) {
            if (haveText) {
                // Just read by the look, which the cache holds as of then.
                batch_.profile = std::move(profile);
                batch_.textOf = {true, id_, parsedAt_};
            } else {
                FileSeen& seen = batch_.textOf;
                seen.readAt = Now();
                const ReadResult read = ReadProfile(target, batch_.profile, seen.id);
                if (read != ReadResult::Ok && read != ReadResult::Missing)
                    return false;
                seen.exists = read == ReadResult::Ok;
            }
            batch_.haveText = true;
        }
        text = &batch_.profile;
        return true;
    }

    // A write that the batch's look showed made already.
    void KeepUnchangedWrite(const std::string& section, const std::string& key, const std::string& keyText)
    {
        batch_.writes.push_back({section, key, keyText});
    }

    // The batch's text now holds key's new line: so do the keys kept, for the reads that follow.
    void KeepBatchWrite(const std::string& section, const std::string& key, const std::string& keyText,
                        std::string_view value)
    {
        batch_.writes.push_back({section, key, keyText});
        // A file that was missing has no keys yet, whatever was kept before.
        if (batch_.result != ReadResult::Ok)
            sections_.clear();
        isText_ = true;
        valid_ = true;
        batch_.result = ReadResult::Ok;
        batch_.dirty = true;
        sections_[Folded(section)][Folded(key)] = KeyLine{keyText, std::string(value)};
    }

    // The file known by id holds text (null: no text we can edit), as of `before`.
    void Keep(const FileId& id, const struct timespec& before, const std::string* text)
    {
        Sections sections = text ? CollectSections(*text, wanted_) : Sections();
        sections_ = std::move(sections);
        valid_ = true;
        id_ = id;
        parsedAt_ = before;
        isText_ = text != nullptr;
    }

    void Forget() { valid_ = false; }

    // The lock for a write of target (see LockFolderOf).
    UniqueFd LockFolder(const std::string& target) { return LockFolderOf(target, lockedElsewhere_); }

private:
    ReadResult LookupFile(const std::string& fileName, const std::string& folded, const SectionKeys*& keys,
                          ProfileText& profile, bool& haveText)
    {
        struct stat st;
        if (::stat(fileName.c_str(), &st) != 0)
            return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
        if (!S_ISREG(st.st_mode))
            return ReadResult::NotRegular;
        if (!Holds(IdOf(st), folded)) {
            const struct timespec before = Now();
            FileId id;
            const ReadResult read = ReadProfile(fileName, profile, id);
            if (read != ReadResult::Ok && read != ReadResult::NotText)
                return read;
            haveText = read == ReadResult::Ok;
            Keep(id, before, read == ReadResult::Ok ? &profile.text : nullptr);
        }
        if (!isText_)
            return ReadResult::NotText;
        keys = &sections_.at(folded);
        return ReadResult::Ok;
    }

    struct Batch {
        std::string fileName;
        int depth = 0;
        bool looked = false;     // the file was looked at for the batch
        ReadResult result = ReadResult::Missing;
        bool haveText = false;   // profile holds the file's text and the batch's writes
        ProfileText profile;
        FileSeen textOf;         // the file as it was when profile was read
        std::vector<KeyWrite> writes; // the writes made on profile, in order
        std::string target;      // the file the name links to, where the text is written at the end
        bool dirty = false;
    };

    // The file as it is now, read again, with the writes made on it; false when it is no longer
    // a file that may be written, or when the writes would change nothing.
    static bool Reapply(const std::string& target, const std::vector<KeyWrite>& writes, ProfileText& profile)
    {
        FileId ignored;
        const ReadResult read = ReadProfile(target, profile, ignored);
        if (read != ReadResult::Ok && read != ReadResult::Missing)
            return false;
        bool changed = false;
        for (const KeyWrite& w : writes)
            changed |= Apply(profile.text, PlanWrite(profile.text, w.section, w.key, w.keyText));
        return changed;
    }

    bool Holds(const FileId& id, const std::string& section) const
    {
        return valid_ && StillAsRead(id, id_, parsedAt_) && (!isText_ || sections_.count(section));
    }

    std::set<std::string> wanted_;
    bool valid_ = false;
    FileId id_;
    struct timespec parsedAt_ = {};
    bool isText_ = false;
    Sections sections_;
    Batch batch_;
    FolderId lockedElsewhere_;
};

// The profile functions may be called from any thread, as the platform's are.
std::mutex& CacheLock()
{
    static std::mutex lock;
    return lock;
}

ProfileCache& Cache()
{
    static ProfileCache cache;
    return cache;
}

// ---- Writing -----------------------------------------------------------------------------

std::string FolderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Root may write anything, so a file or folder without any write bit counts as read-only
// here, as the platform's read-only attribute does.
bool MayWrite(const std::string& path, const struct stat& st, int mode)
{
    return (st.st_mode & 0222) != 0 && faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

// Whether the file (if it exists, into `old`) and its folder may be written.
bool MayReplace(const std::string& target, bool& exists, struct stat& old)
{
    exists = ::stat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT)
        return false;
    if (exists && (!S_ISREG(old.st_mode) || !MayWrite(target, old, W_OK)))
        return false;
    const std::string folder = FolderOf(target);
    struct stat folderStat;
    return ::stat(folder.c_str(), &folderStat) == 0 && S_ISDIR(folderStat.st_mode)
        && MayWrite(folder, folderStat, W_OK | X_OK);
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

// ---- Taking turns with other writers ----------------------------------------------------
//
// Several programs may write one file (two windows started in one folder). A writer looks at
// the file, edits its text and replaces it while it holds an exclusive lock on the file's
// folder, so that no other writer's replacement lands in between and is undone. The folder
// keeps its identity across the replacements and is there before the file is. The lock binds
// only writers that take it: an editor neither waits for it nor holds it.
//
// A write is neither held up long nor lost for the lock: where the folder takes no lock (a file
// system without locks, a folder that may be written but not read), and when the lock does not
// come within kLockWait (another program may lock the user's folder for reasons of its own), it
// goes on without it. flock cannot wait for a limited time: a busy lock is tried again every
// kLockRetry. The start-up clean-up takes no such lock and waits for none, so a writer that
// holds its folder and waits for its new file's lock (NewFile) waits only for a removal.

constexpr std::chrono::seconds kLockWait(2);
constexpr std::chrono::milliseconds kLockRetry(1);

// The lock on the folder of target, held while the descriptor is open; not ok without it.
// `lockedElsewhere` is the folder whose lock last did not come in time: until it is had again,
// a write there goes on at once rather than wait again, so that a lock someone keeps does not
// hold up every change of a setting.
UniqueFd LockFolderOf(const std::string& target, FolderId& lockedElsewhere)
{
    UniqueFd folder(::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!folder.ok() || ::fstat(folder.get(), &st) != 0)
        return UniqueFd();
    const FolderId id{st.st_dev, st.st_ino};
    const std::chrono::seconds wait = id == lockedElsewhere ? std::chrono::seconds(0) : kLockWait;
    const auto giveUp = std::chrono::steady_clock::now() + wait;
    while (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return UniqueFd();
        if (std::chrono::steady_clock::now() >= giveUp) {
            lockedElsewhere = id;
            return UniqueFd();
        }
        std::this_thread::sleep_for(kLockRetry);
    }
    lockedElsewhere = FolderId();
    return folder;
}

// The file's folder, worked in through its descriptor: the new file's longer name is reached
// wherever the file's own name is. Opened for reading where it can be, to be listed and synced;
// a folder that may be written but not read is still written in.
UniqueFd OpenFolder(const std::string& folder)
{
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.ok() && errno == EACCES)
        fd = UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return fd;
}

// A write's new file is made without a name where the file system allows it, and named only
// for the moment between its last byte and the rename that makes it the file: a write killed
// before that leaves nothing. Its name then holds its own inode number, so that a start-up can
// tell it from anything a user made, copied or linked under such a name. Where files cannot be
// made without a name (FAT, exFAT), it is made under a name no user would type: "." + the
// file's name + the mark + "n" + random digits.
const char kNewFileMark[] = ".qrgen-unfinished-";
constexpr char kNamedForInode = 'i';
constexpr char kNamedAtRandom = 'n';
constexpr size_t kNewFileDigits = 16;

// Cut where a long file name would leave no room for the mark and the digits.
std::string NewFilePrefix(const std::string& fileName)
{
    const size_t room = NAME_MAX - 1 - (sizeof kNewFileMark - 1) - 1 - kNewFileDigits;
    return "." + fileName.substr(0, room) + kNewFileMark;
}

std::string NewFileName(const std::string& prefix, char kind, unsigned long long number)
{
    char digits[kNewFileDigits + 1];
    std::snprintf(digits, sizeof digits, "%016llx", number);
    return prefix + kind + digits;
}

// The kind and number of a new file's name for fileName; false for any other name.
bool ParseNewFileName(const std::string& name, const std::string& fileName, char& kind, unsigned long long& number)
{
    const std::string prefix = NewFilePrefix(fileName);
    if (name.size() != prefix.size() + 1 + kNewFileDigits || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    kind = name[prefix.size()];
    const std::string digits = name.substr(prefix.size() + 1);
    if (digits.find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
    number = std::strtoull(digits.c_str(), nullptr, 16);
    return kind == kNamedForInode || kind == kNamedAtRandom;
}

// Whether the folder takes files without a name; the one made to tell is gone with its descriptor.
bool TakesUnnamedFiles(int folder)
{
    return UniqueFd(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600)).ok();
}

// The new file a write makes beside the file it replaces, removed with the object unless it
// took the file's place. It is locked from its making to its end, so that a start-up never
// takes it for one that a killed write left (RemoveStaleProfileFiles).
class NewFile {
public:
    // Mode 0666 lets the umask decide a new file's permissions, as for any file the program makes.
    NewFile(int folder, const std::string& fileName) : folder_(folder), prefix_(NewFilePrefix(fileName))
    {
        if (!MakeUnnamed())
            MakeNamed();
    }
    ~NewFile()
    {
        if (!name_.empty())
            ::unlinkat(folder_, name_.c_str(), 0);
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    bool ok() const { return fd_.ok(); }
    int Fd() const { return fd_.get(); }

    // Synced, named where it has no name yet, closed (a late write failure counts), then
    // renamed over the file.
    bool Replace(const std::string& fileName)
    {
        if (::fsync(fd_.get()) != 0 || (name_.empty() && !NameForInode()) || !fd_.Close())
            return false;
        if (::renameat(folder_, name_.c_str(), folder_, fileName.c_str()) != 0)
            return false;
        name_.clear();
        return true;
    }

private:
    // Named later through /proc (linkat by descriptor alone needs a privilege); without /proc a
    // named file is made instead.
    bool MakeUnnamed()
    {
        UniqueFd fd(::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
        struct stat st;
        if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || ::access(DescriptorPath(fd.get()).c_str(), F_OK) != 0)
            return false;
        while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
        inode_ = st.st_ino;
        lock_ = UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
        fd_ = std::move(fd);
        return true;
    }

    bool NameForInode()
    {
        const std::string name = NewFileName(prefix_, kNamedForInode, inode_);
        if (::linkat(AT_FDCWD, DescriptorPath(fd_.get()).c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return false;
        name_ = name;
        return true;
    }

    void MakeNamed()
    {
        std::random_device random;
        for (int attempt = 0; attempt < 16; ++attempt) {
            const unsigned long long number = static_cast<unsigned long long>(random()) << 32 | random();
            name_ = NewFileName(prefix_, kNamedAtRandom, number);
            UniqueFd fd(::openat(folder_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (!fd.ok() && errno != EEXIST)
                break;
            if (fd.ok() && Hold(fd.get())) {
                fd_ = std::move(fd);
                return;
            }
        }
        name_.clear();
    }

    // A start-up that locked the file first has removed it as a killed write's: another name is
    // made then. The lock outlives the close that reports a late write failure, on a second
    // descriptor of the same open file. Where the file system keeps no locks, no start-up can
    // take one either.
    bool Hold(int fd)
    {
        int locked;
        while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        struct stat held, named;
        if (locked == 0 && (::fstat(fd, &held) != 0 || ::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0
                            || !SameFile(held, named)))
            return false;
        lock_ = UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
        return true;
    }

    int folder_;
    std::string prefix_;
    std::string name_;  // in the folder; empty while it has none, once renamed, or when none could be made
    ino_t inode_ = 0;
    UniqueFd fd_;
    UniqueFd lock_;
};

// The new file gets the old one's permission bits. File systems without permission bits (FAT,
// exFAT, some network shares) show fixed modes and ignore or refuse a chmod; there the new
// file already shows no more than the old one did, and that is all the chmod is for.
bool KeepMode(int fd, mode_t mode)
{
    if (::fchmod(fd, mode) == 0)
        return true;
    struct stat st;
    return ::fstat(fd, &st) == 0 && ((st.st_mode & 07777) & ~mode) == 0;
}

bool WriteAll(int fd, std::string_view data)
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

// The new content (the pieces, one after the other) is written and synced beside the file and
// renamed over it: a reader or a crash sees the old file or the new one, never a part. The old
// file's permission bits are kept. The rename reaches the disk only with the folder; a failed
// sync of the folder loses nothing.
bool ReplaceFile(const std::string& target, std::initializer_list<std::string_view> pieces)
{
    bool exists = false;
    struct stat old;
    if (!MayReplace(target, exists, old))
        return false;
    const UniqueFd folder = OpenFolder(FolderOf(target));
    if (!folder.ok())
        return false;
    const std::string name = NameOf(target);
    NewFile file(folder.get(), name);
    if (!file.ok())
        return false;
    if (exists && !KeepMode(file.Fd(), old.st_mode & 07777))
        return false;
    for (std::string_view piece : pieces)
        if (!WriteAll(file.Fd(), piece))
            return false;
    if (!file.Replace(name))
        return false;
    ::fsync(folder.get());
    return true;
}

// Removes a new file that a killed write left, when it is still the one looked at: a regular
// file of this user with no other name, that no write holds, and, where its name holds an inode
// number, that file itself (a copy has another).
void RemoveIfLeftOver(int folder, const std::string& name, bool inodeKnown, unsigned long long inode)
{
    struct stat named;
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !IsLoneOwnFile(named)
        || (inodeKnown && named.st_ino != inode))
        return;
    // Held until it is gone: a write that made it waits for the lock, then finds it gone.
    const UniqueFd held = LockIfUnused(folder, name, named, O_RDONLY);
    if (held.ok())
        ::unlinkat(folder, name.c_str(), 0);
}

// Writes the text in the file's own encoding; false with the file untouched when it cannot be
// encoded that way or written.
bool WriteProfile(const std::string& target, const ProfileText& profile)
{
    switch (profile.encoding) {
    case Encoding::Bytes:
        return ReplaceFile(target, {profile.text});
    case Encoding::Utf8Bom:
        return ReplaceFile(target, {kUtf8Bom, profile.text});
    case Encoding::Utf16LE:
    case Encoding::Utf16BE: {
        const bool bigEndian = profile.encoding == Encoding::Utf16BE;
        std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        return Utf8ToUtf16(profile.text, bigEndian, bytes) && ReplaceFile(target, {bytes});
    }
    }
    return false;
}

// ---- Reading -----------------------------------------------------------------------------

// A hand-edited value in quotes (Scale="2.0") reads without them: one pair of the same quote
// character, double or single, enclosing the whole value.
std::string_view WithoutEnclosingQuotes(std::string_view value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

DWORD CopyToBuffer(std::string_view value, char* buffer, DWORD size)
{
    if (!buffer || size == 0)
        return 0;
    size_t count = std::min<size_t>(value.size(), size - 1);
    // A cut value ends on a whole UTF-8 character.
    while (count > 0 && count < value.size() && (static_cast<unsigned char>(value[count]) & 0xC0) == 0x80)
        --count;
    std::memcpy(buffer, value.data(), count);
    buffer[count] = '\0';
    return static_cast<DWORD>(count);
}

BOOL WriteKey(const std::string& section, const std::string& key, const std::string& value,
              const std::string& fileName)
{
    if (!StoresAsGiven(section, key, value))
        return FALSE;
    std::string target;
    if (!ResolveTarget(fileName, target))
        return FALSE;
    const std::string keyText = key + "=" + value;
    ProfileCache scratch;
    ProfileCache& cache = Cache().BatchOnAnotherFile(fileName, target) ? scratch : Cache();
    const bool batched = cache.InBatch(fileName) || cache.InBatch(target);
    // Outside a batch the file is looked at, edited and replaced with no other writer in between;
    // a batch takes its turn at its end.
    const UniqueFd lock = batched ? UniqueFd() : Cache().LockFolder(target);
    const SectionKeys* keys = nullptr;
    ProfileText profile;
    bool haveText = false;
    // Anything but a regular text file is never written through.
    ReadResult read = cache.Lookup(target, section, keys, profile, haveText);
    if (read != ReadResult::Ok && read != ReadResult::Missing)
        return FALSE;
    if (keys) {
        // A line that would be written as it stands is left alone: storing all settings after
        // one changed rewrites the file once, not once per key.
        const auto at = keys->find(Folded(key));
        if (at != keys->end() && at->second.text == keyText) {
            bool exists = false;
            struct stat old;
            if (!MayReplace(target, exists, old))
                return FALSE;
            // Made again at the batch's end where another program changed the file since.
            if (batched)
                cache.KeepUnchangedWrite(section, key, keyText);
            return TRUE;
        }
    }
    if (batched) {
        ProfileText* text = nullptr;
        if (!cache.BatchText(target, profile, haveText, text))
            return FALSE;
        Apply(text->text, PlanWrite(text->text, section, key, keyText));
        cache.KeepBatchWrite(section, key, keyText, ParseLine(keyText).value);
        bool exists = false;
        struct stat old;
        return MayReplace(target, exists, old) ? TRUE : FALSE;
    }
    if (read == ReadResult::Ok && !haveText) {
        FileId ignored;
        read = ReadProfile(target, profile, ignored);
        if (read != ReadResult::Ok && read != ReadResult::Missing)
            return FALSE;
    }
    Apply(profile.text, PlanWrite(profile.text, section, key, keyText));
    const struct timespec before = Now();
    if (!WriteProfile(target, profile))
        return FALSE;
    struct stat st;
    if (::stat(target.c_str(), &st) == 0)
        cache.Keep(IdOf(st), before, &profile.text);
    else
        cache.Forget();
    return TRUE;
}

} // namespace

DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                               char* buffer, DWORD size, const char* fileName)
{
    const std::string_view fallback = defaultValue ? defaultValue : "";
    if (!section || !key || !fileName)
        return CopyToBuffer(fallback, buffer, size);
    try {
        std::lock_guard<std::mutex> lock(CacheLock());
        const SectionKeys* keys = nullptr;
        ProfileText ignored;
        bool haveText = false;
        ProfileCache scratch;
        ProfileCache& cache = Cache().BatchOnAnotherFile(fileName, fileName) ? scratch : Cache();
        if (cache.Lookup(fileName, section, keys, ignored, haveText) != ReadResult::Ok)
            return CopyToBuffer(fallback, buffer, size);
        const auto at = keys->find(Folded(key));
        if (at == keys->end())
            return CopyToBuffer(fallback, buffer, size);
        return CopyToBuffer(WithoutEnclosingQuotes(at->second.value), buffer, size);
    } catch (const std::exception&) {
        return CopyToBuffer(fallback, buffer, size);
    }
}

BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const char* fileName)
{
    if (!section || !key || !value || !fileName || !*fileName)
        return FALSE;
    try {
        std::lock_guard<std::mutex> lock(CacheLock());
        return WriteKey(section, key, value, fileName);
    } catch (const std::exception&) {
        return FALSE;
    }
}

ProfileBatch::ProfileBatch(const std::string& fileName)
{
    std::string target;
    if (!ResolveTarget(fileName, target))
        return;
    std::lock_guard<std::mutex> lock(CacheLock());
    active_ = Cache().BeginBatch(fileName, target);
}

ProfileBatch::~ProfileBatch()
{
    if (!active_)
        return;
    try {
        std::lock_guard<std::mutex> lock(CacheLock());
        Cache().EndBatch();
    } catch (const std::exception&) {
    }
}

void RemoveStaleProfileFiles(const std::string& fileName)
{
    std::string target;
    if (!ResolveTarget(fileName, target))
        return;
    const UniqueFd folder = OpenFolder(FolderOf(target));
    if (!folder.ok())
        return;
    const std::string name = NameOf(target);
    int takesUnnamed = -1;  // not asked yet
    for (const std::string& entry : EntryNames(folder.get())) {
        char kind;
        unsigned long long number;
        if (!ParseNewFileName(entry, name, kind, number))
            continue;
        if (kind == kNamedForInode) {
            RemoveIfLeftOver(folder.get(), entry, true, number);
            continue;
        }
        // Writes make files under random names only where they cannot make them without one.
        if (takesUnnamed < 0)
            takesUnnamed = TakesUnnamedFiles(folder.get());
        if (!takesUnnamed)
            RemoveIfLeftOver(folder.get(), entry, false, 0);
    }
}
