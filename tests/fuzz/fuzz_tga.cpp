// Fuzz target: raw bytes through the TGA decoder over a memory-backed FILE, decoded in full and
// for its dimensions only.
#include <cstddef>
#include <cstdint>

#include "FuzzDecode.h"
#include "RasterImageTGA.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzDecode<RasterImageTGA>(data, size);
}
