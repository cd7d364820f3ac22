// What the processor offers beyond the build's baseline, asked once at run time, so that one
// binary takes the wider instructions where they exist.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#define RASTERIMAGE_X86 1

inline bool HasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif
