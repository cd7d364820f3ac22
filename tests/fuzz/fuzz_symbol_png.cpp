// Fuzz target: raw bytes through the check that a symbol file zint wrote is a whole PNG, over
// a memory-backed file descriptor.
#include <cstddef>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

#include "SymbolFile.h"
#include "UniqueFd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const UniqueFd fd(memfd_create("symbol.png", MFD_CLOEXEC));
    if (fd.ok() && write(fd.get(), data, size) == static_cast<ssize_t>(size))
        IsWholePng(fd.get());
    return 0;
}
