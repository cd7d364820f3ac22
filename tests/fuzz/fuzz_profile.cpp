// Fuzz target: raw bytes as a settings file, read and written through the profile functions.
// A write that succeeds reads back and changes one line only (8-bit text) or keeps the file's
// UTF-16 byte-order mark; a write that fails leaves every byte as it was.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "profile.h"

namespace {

// The settings file, in a folder of its own in the temporary directory, made for the first input
// and removed at exit. libFuzzer ends a run (-runs, -max_total_time, the end of the inputs
// given) with exit(), which destroys this; a crash, a timeout or an interrupt ends it with
// _Exit() and leaves the folder, with the last input in it.
class ScratchFile {
public:
    ScratchFile()
    {
        std::string folder = (std::filesystem::temp_directory_path() / "fuzz_profile.XXXXXX").string();
        if (!mkdtemp(folder.data()))
            std::abort();
        folder_ = folder;
        path_ = folder + "/cfg.ini";
    }
    // Only the names made here: rmdir leaves a folder that holds anything else.
    ~ScratchFile()
    {
        ::unlink(path_.c_str());
        ::rmdir(folder_.c_str());
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string folder_;
    std::string path_;
};

const std::string& FilePath()
{
    static const ScratchFile file;
    return file.Path();
}

std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Only one line's text differs between before and after.
bool OneLineChanged(const std::string& before, const std::string& after)
{
    size_t prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
        ++prefix;
    size_t suffix = 0;
    while (suffix < before.size() - prefix && suffix < after.size() - prefix
           && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    const std::string removed = before.substr(prefix, before.size() - prefix - suffix);
    return removed.find_first_of("\r\n") == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = FilePath();
    const std::string before(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << before;
    }
    char buffer[64];
    GetPrivateProfileStringA("barCode", "Ver", "", buffer, sizeof buffer, path.c_str());
    GetPrivateProfileStringA("", "Scale", "", buffer, sizeof buffer, path.c_str());
    const bool written = WritePrivateProfileStringA("barCode", "Ver", "42", path.c_str());
    const std::string after = Contents(path);
    if (!written) {
        if (after != before)
            std::abort();
        return 0;
    }
    GetPrivateProfileStringA("barCode", "Ver", "", buffer, sizeof buffer, path.c_str());
    if (std::string(buffer) != "42")
        std::abort();
    const bool utf16 = before.compare(0, 2, "\xFF\xFE") == 0 || before.compare(0, 2, "\xFE\xFF") == 0;
    if (utf16 ? after.compare(0, 2, before, 0, 2) != 0 : !OneLineChanged(before, after))
        std::abort();
    return 0;
}
