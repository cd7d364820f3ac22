// Writing the QR Code symbol file through zint.
//
// A generation: PrepareOutputFile(path, mode) first, before anything is checked; then
// WriteSymbolFile(p, ToAnsiText(text), path, mode). Its result says whether a symbol was
// written: in ReplaceOnSuccess mode an older file may stand at the path after a failure, so
// the path's existence says nothing.
#pragma once

#include "ParamInfo.h"

#include <string>

// What becomes of a file that already exists at the output path. In both modes the symbol is
// written into a new file, in a folder of our own made beside the path where nobody else can
// put a link in its way, and renamed over the path only once it is whole: the disk still had
// room after it, it is synced to the disk, and a PNG reads to its end through our own
// decoder, an SVG or EPS ends in the format's closing line. A full disk therefore never
// leaves a cut symbol at the path.
enum class OutputMode {
    // The working file: deleted as a generation starts, so it exists only while the last
    // generation for it succeeded. Whatever appears at the path in the meantime (a symbolic
    // link planted by another user) is replaced by the rename, never written through.
    DeleteFirst,
    // A file the user chose: replaced only by a symbol that was actually written, and left
    // untouched when the generation fails for any reason. A read-only file is not replaced;
    // through a symbolic link, the file it names is. The replaced file's permission bits are
    // kept.
    ReplaceOnSuccess,
};

// The first step of a generation, before anything is checked: deletes the file at path in
// DeleteFirst mode, does nothing in ReplaceOnSuccess mode.
void PrepareOutputFile(const std::string& path, OutputMode mode);

// Encodes textBytes (the text's bytes, see ToAnsiText) as a QR Code symbol with the settings
// of p and writes it to outPath, in the format named by the path's last three letters: png,
// eps or svg, in any case. True when the symbol was written at outPath. On false no file is
// left at outPath in DeleteFirst mode, and the file that was there is unchanged in
// ReplaceOnSuccess mode. No temporary file outlives the call.
//
// Rejected before zint is called: a colour that is not six hexadecimal digits, a path
// whose name has another ending, a path longer than zint's field holds (255 bytes).
bool WriteSymbolFile(const ParamInfo& p, const std::string& textBytes,
                     const std::string& outPath, OutputMode mode);
