// Writing the QR Code symbol file through zint.
//
// A generation: PrepareOutputFile(path, mode) first, before anything is checked; then
// WriteSymbolFile(p, ToAnsiText(text), path, mode). Its result says whether a symbol was
// written: in ReplaceOnSuccess mode an older file may stand at the path after a failure, so
// the path's existence says nothing.
#pragma once

#include "ParamInfo.h"
#include "UniqueFd.h"

#include <sys/stat.h>

#include <string>

// What becomes of a file that already exists at the output path. In both modes the symbol is
// written into a new file, in a folder of our own made beside the path where nobody else can
// put a link in its way, and renamed over the path only once it is whole: a PNG's chunks and
// their checksums hold from its signature through IEND (no pixel is decoded, so a symbol too
// large to preview still counts), an SVG or EPS ends in the format's closing line and the
// disk still had room after it. A full disk therefore never leaves a cut symbol at the path.
enum class OutputMode {
    // The working file: deleted as a generation starts, so it exists only while the last
    // generation for it succeeded. Whatever appears at the path in the meantime (a symbolic
    // link planted by another user) is replaced by the rename, never written through. It is
    // written again on every keystroke and needs no durability: it is not synced.
    DeleteFirst,
    // A file the user chose: replaced only by a symbol that was actually written, synced to
    // the disk, and left untouched when the generation fails for any reason. Only a regular
    // file is replaced: a read-only file, a FIFO, a device, a socket or a folder at the path
    // fails the save, also when a symbolic link names it. Through a symbolic link to a regular
    // file, that file is replaced and the link stays. The replaced file's permission bits are
    // kept where the file system keeps any.
    ReplaceOnSuccess,
};

// A folder of our own in the folder of the files we write, where zint writes each new symbol
// file before it is renamed into place (the rename stays on one disk). Nobody else can put
// anything in it: where the file system keeps owners and permission bits, it is ours and
// closed to others; where it keeps none (FAT, exFAT), what it reports is the mount's, and the
// folder is ours because we made it under a new name and hold it. zint reaches it through our
// descriptor (/proc/self/fd), which still names it if someone renames it away. Made when first
// needed and kept until destroyed, so that a file written on every keystroke costs no new
// folder; marked as it is made with a file naming the folder itself, so that a start-up can tell
// one that a killed run left from anything else of its name, and locked for its whole life, so
// that a start-up never takes it for one that a killed run left (RemoveStaleSymbolFolders).
class SymbolFolder {
public:
    SymbolFolder() = default;
    ~SymbolFolder() { Remove(); }
    SymbolFolder(const SymbolFolder&) = delete;
    SymbolFolder& operator=(const SymbolFolder&) = delete;

    // Ready for a new file in folderPath: made there, unless it was made there before and is
    // still there. False when no folder of ours alone can be had in folderPath.
    bool MakeIn(const std::string& folderPath);

    int ParentFd() const { return parent_.get(); }
    int Fd() const { return folder_.get(); }
    // The folder as zint is to open files in it: short, however long folderPath.
    const std::string& Path() const { return path_; }

private:
    bool MakeFolder();
    bool WriteMark(const struct stat& folder);
    bool Rename(const std::string& name);
    bool IsPrivate() const;
    void RemoveFolder();
    void Remove();

    std::string parentPath_;
    std::string name_;  // in the parent folder
    std::string path_;
    UniqueFd parent_;
    UniqueFd folder_;
};

// The first step of a generation, before anything is checked: deletes the file at path in
// DeleteFirst mode, does nothing in ReplaceOnSuccess mode.
void PrepareOutputFile(const std::string& path, OutputMode mode);

// Whether s is a colour that the writer takes: six hexadecimal digits, red first.
bool IsColorText(const std::string& s);

// Encodes textBytes (the text's bytes, see ToAnsiText) as a QR Code symbol with the settings
// of p and writes it to outPath, in the format named by the path's last three letters: png,
// eps or svg, in any case. True when the symbol was written at outPath. On false no file is
// left at outPath in DeleteFirst mode, and the file that was there is unchanged in
// ReplaceOnSuccess mode. No temporary file outlives the call.
//
// Rejected before zint is called: a colour that is not six hexadecimal digits, a path
// whose name has another ending. zint is given a short path to the new file, so any path the
// system takes (up to PATH_MAX) can be written.
bool WriteSymbolFile(const ParamInfo& p, const std::string& textBytes,
                     const std::string& outPath, OutputMode mode);

// The same through a folder that the caller keeps for the next call, instead of one made and
// removed by this call.
bool WriteSymbolFile(const ParamInfo& p, const std::string& textBytes, const std::string& outPath, OutputMode mode,
                     SymbolFolder& folder);

// Whether the open file holds a whole PNG: the signature, then chunks from IHDR through IEND
// whose lengths and checksums hold, and nothing after. Read in pieces of a fixed size; no
// pixel is decoded.
bool IsWholePng(int fd);

// Removes the folders of ours that a killed run left in folder: named as the writer names
// them (".qrgen-", or ".qrgen~" before the folder had its mark, and six letters or digits),
// owned by this user, not a link, not in use (a running writer holds a lock on its folder for
// the folder's whole life), holding the mark that names the folder itself (its device and inode
// number) and nothing but the files the writer puts there. Such a name is an ordinary one that a
// folder of the user's may have: one without its own mark (a user's folder, a copy of one of
// ours) or holding anything else is left as it is, with all in it.
void RemoveStaleSymbolFolders(const std::string& folder);
