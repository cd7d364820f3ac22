// Files for tests: whole-file reads and writes, and a folder of its own for one test.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

// The file's bytes; "" when it cannot be read.
inline std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file with the bytes; false when they were not all written.
inline bool WriteBytes(const std::string& path, const void* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return out.good();
}
inline bool WriteBytes(const std::string& path, const std::string& bytes)
{
    return WriteBytes(path, bytes.data(), bytes.size());
}

// What lies under a folder, by path below it: the bytes of each regular file, the target of
// each link, "/" for each folder and "?" for anything else (a FIFO is not read). Links are not
// followed.
inline std::map<std::string, std::string> TreeOf(const std::string& folder)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string path = fs::relative(entry.path(), folder).string();
        if (entry.is_symlink())
            tree[path] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            tree[path] = "/";
        else if (entry.is_regular_file())
            tree[path] = ReadBytes(entry.path().string());
        else
            tree[path] = "?";
    }
    return tree;
}

// The tree without what lies under the names of its top level that are given, those included.
inline std::map<std::string, std::string> WithoutTopLevel(std::map<std::string, std::string> tree,
                                                          const std::set<std::string>& names)
{
    for (auto it = tree.begin(); it != tree.end();)
        it = names.count(std::filesystem::path(it->first).begin()->string()) ? tree.erase(it) : std::next(it);
    return tree;
}

// A folder of its own under the temporary directory, removed with the object, folders a
// test made read-only included.
class TempDir {
public:
    TempDir() = default;
    ~TempDir()
    {
        std::error_code ec;
        chmod(path.c_str(), 0700);
        for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec))
                chmod(it->path().c_str(), 0700);
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string File(const std::string& name) const { return path + "/" + name; }
    bool Exists(const std::string& name) const { return std::filesystem::exists(File(name)); }
    void Remove(const std::string& name) const { std::filesystem::remove(File(name)); }
    std::string Read(const std::string& name) const { return ReadBytes(File(name)); }
    // The written file's path.
    std::string Write(const std::string& name, const std::string& bytes) const
    {
        const std::string file = File(name);
        WriteBytes(file, bytes);
        return file;
    }
    std::string Write(const std::string& name, const std::vector<unsigned char>& bytes) const
    {
        const std::string file = File(name);
        WriteBytes(file, bytes.data(), bytes.size());
        return file;
    }
    // The names of the entries in a folder (this one by default).
    static std::set<std::string> NamesIn(const std::filesystem::path& folder)
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }
    std::set<std::string> Names() const { return NamesIn(path); }

    const std::string path = Make();

private:
    static std::string Make()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qrgen-test-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed for " + pattern);
        return pattern;
    }
};
