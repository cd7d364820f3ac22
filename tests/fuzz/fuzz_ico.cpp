// Fuzz target: raw bytes through the ICO decoder over a memory-backed FILE: the entry that the
// input's last byte names (so directories of several entries are reached), in full and for its
// dimensions only.
#include <cstddef>
#include <cstdint>

#include "FuzzDecode.h"
#include "RasterImageICO.h"

namespace {

struct Decoder : RasterImageICO {
    void Select(LONG frame) { Info.FrameIndex = frame; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzDecode<Decoder>(data, size, [&](Decoder& decoder) { decoder.Select(data[size - 1] & 3); });
}
