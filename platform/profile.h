// Private profile (INI file) access: the read and write calls the settings file goes through.
//
// The file: "[section]" lines and "key=value" lines; ";" and "#" start a comment. Section and
// key names match without regard to ASCII case; a write puts the names in as given. Blanks
// around names and values are not part of them. A file is 8-bit text (taken as the bytes it
// holds, UTF-8 with or without its byte-order mark), or UTF-16 with its byte-order mark, whose
// values are given and taken as UTF-8 and which is written back in UTF-16. A file that is no
// such text (a NUL byte, as in UTF-16 without its mark, UTF-32, broken UTF-16) reads as
// missing and is never written.
//
// As the platform does, the last file used is kept parsed (the keys of the sections asked for,
// not the file), so that reading its keys one at a time parses it once; it is parsed again
// when its identity, size or times show a change, and on every call while its last change is
// within a few seconds of the parse, where a file system's coarse times could hide one.
#pragma once

#include "wintypes.h"

#include <string>

// Copies the value of key in section into buffer (at most size - 1 bytes, never splitting a
// UTF-8 sequence, always terminated when size > 0) and returns the number of bytes copied.
// One pair of double or single quotes enclosing the whole value is removed ("2.0" and '2.0'
// read as 2.0; the default is taken as it is). A key that is present with an empty value gives
// the empty string; a missing key, section or file gives defaultValue (null counts as ""), and
// so does anything at fileName that is not a regular file (a FIFO, a device, a folder), which is
// not waited for and not read. Listing sections or keys (a null section or key) is not
// supported and gives the default as well.
DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                               char* buffer, DWORD size, const char* fileName);

// Sets key in section to value, creating the file, the section and the key as needed. The
// key's own line is rewritten; every other line of the file stays as it was, byte for byte.
// When the key's line already reads exactly key=value, the file is left as it is.
// The new file replaces the old one in one step (written beside it, then renamed over it), so
// the file is never left half-written; any path the system takes for the file will do.
// Programs writing one file take turns (a lock on its folder): each write is made on the file
// as it is at that moment, so writes of different keys never undo each other. A lock that
// another program keeps is waited for at most two seconds, and then not again until it has been
// had; a write goes on without the lock then, as it does where the folder takes no lock.
// Returns FALSE, with the file untouched, when something other than a regular file stands at
// the name, the file or its folder is read-only (no write permission bit, or no access), the
// file cannot be read or is no text (see above), the value cannot be put into a UTF-16 file (no
// UTF-8), or the names or the value cannot be stored on one line (a line break, a key with "="
// or surrounding blanks, a section with "]" ...). Deleting keys or sections (a null value or key) is not supported and gives FALSE.
BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const char* fileName);

// Removes the new files that writes of fileName killed midway left beside the file they write
// (the file its name links to), and nothing that only looks like one. A write makes its new file
// without a name where the file system allows it and names it, just before the rename over the
// file, "." + the file's name + ".qrgen-unfinished-i" + its own inode number in sixteen
// hexadecimal digits: only the file that its name names is removed, never a copy or a file
// renamed to such a name. Where no file can be made without a name (FAT, exFAT), the name ends
// in "n" and random digits, and only there is such a file removed. Either must be a regular
// file of this user with no other name that no running write holds (a write locks its new file
// from its making). For the start of a program.
void RemoveStaleProfileFiles(const std::string& fileName);

// The calls on one file within its life look at the file once (the first call's look holds
// for the rest) and gather their writes, which reach the file in one replacement when it ends:
// loading or storing several settings reads and writes the file once. The writes are made, in
// their order, on the file as it is at the end, taking their turn as a write does: what another
// program wrote since the batch's look stays, unless the batch writes that key too, also with
// the value its look showed. Where the file may have changed since (as the
// kept parse would tell), it is read again and the writes are made again on it; when it is no
// text any more, they are dropped, and when they would change nothing, it is not replaced. A
// write reports what it would: FALSE where it would fail; a failure of the final replacement is
// not reported. Batches on the same file nest; one opened while another file's batch is open
// does nothing.
class ProfileBatch {
public:
    explicit ProfileBatch(const std::string& fileName);
    ~ProfileBatch();
    ProfileBatch(const ProfileBatch&) = delete;
    ProfileBatch& operator=(const ProfileBatch&) = delete;

private:
    bool active_ = false;
};
