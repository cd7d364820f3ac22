// Include in a test program that must see no printer at all: its CUPS client looks for the
// server at a socket path that cannot exist, so it finds no printer and no default printer.
// Only this process is affected; the shared CUPS server is left alone.
#pragma once

#include <cstdlib>

namespace noprintserver {

// Runs before main, so before Qt's print support asks CUPS anything.
inline const bool installed = [] {
    setenv("CUPS_SERVER", "/dev/null/no-cups.sock", 1);
    // Both name a default printer to the CUPS client.
    unsetenv("PRINTER");
    unsetenv("LPDEST");
    return true;
}();

} // namespace noprintserver
