// Red, green, blue rows into blue, green, red: sixteen pixels at a time where the processor
// shuffles bytes (asked at run time), the rest one pixel at a time.
#include "RasterRgbToBgr.h"

#include <cstdint>
#include <cstring>

#include "RasterCpu.h"

#ifdef RASTERIMAGE_X86
#include <tmmintrin.h>
#endif

namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool kLittleEndianHost = false;
#else
constexpr bool kLittleEndianHost = true;
#endif

// One pixel at a time. On little-endian hosts each pixel but the last is loaded and stored as
// four bytes, the fourth stored being the next pixel's first: one swap instead of three moves.
void RgbToBgrPlain(const BYTE* src, size_t srcPixelBytes, BYTE* dst, size_t pixels) {
    size_t x = 0;
    if (kLittleEndianHost) {
        for (; x + 1 < pixels; ++x, dst += 3, src += srcPixelBytes) {
            uint32_t rgb;
            std::memcpy(&rgb, src, sizeof rgb);
            const uint32_t bgr = __builtin_bswap32(rgb) >> 8;
            std::memcpy(dst, &bgr, sizeof bgr);
        }
    }
    for (; x < pixels; ++x, dst += 3, src += srcPixelBytes) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
    }
}

#ifdef RASTERIMAGE_X86
// Byte shuffles that turn sixteen pixels of spp bytes, held in spp 16-byte registers, into
// sixteen blue, green, red triples: output register o takes from input register i the bytes that
// masks[o][i] names (0x80: none).
struct SixteenPixelMasks {
    BYTE masks[3][4][16];
};

constexpr SixteenPixelMasks MakeSixteenPixelMasks(int spp) {
    SixteenPixelMasks s{};
    for (int o = 0; o < 48; ++o) {
        const int source = spp * (o / 3) + 2 - o % 3;
        for (int i = 0; i < 4; ++i) s.masks[o / 16][i][o % 16] = source / 16 == i ? BYTE(source % 16) : BYTE(0x80);
    }
    return s;
}

alignas(16) constexpr SixteenPixelMasks kSixteenPixelMasks[2] = {MakeSixteenPixelMasks(3), MakeSixteenPixelMasks(4)};

// Whether output register o takes any byte of input register i.
constexpr bool Takes(int spp, int o, int i) {
    for (BYTE b : kSixteenPixelMasks[spp - 3].masks[o][i])
        if (b != 0x80) return true;
    return false;
}

template <int spp, int o, int i>
__attribute__((target("ssse3"))) __m128i Part(const __m128i* in) {
    if constexpr (!Takes(spp, o, i)) return _mm_setzero_si128();
    const BYTE* mask = kSixteenPixelMasks[spp - 3].masks[o][i];
    return _mm_shuffle_epi8(in[i], _mm_load_si128(reinterpret_cast<const __m128i*>(mask)));
}

template <int spp, int o>
__attribute__((target("ssse3"))) __m128i Output(const __m128i* in) {
    __m128i out = _mm_or_si128(_mm_or_si128(Part<spp, o, 0>(in), Part<spp, o, 1>(in)), Part<spp, o, 2>(in));
    if constexpr (spp == 4) out = _mm_or_si128(out, Part<spp, o, 3>(in));
    return out;
}

template <int spp>
__attribute__((target("ssse3"))) void RgbToBgrSixteen(const BYTE* src, BYTE* dst) {
    __m128i in[spp];
    for (int i = 0; i < spp; ++i) in[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), Output<spp, 0>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), Output<spp, 1>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), Output<spp, 2>(in));
}

// The pixels that make whole groups of sixteen; returns how many that was.
template <int spp>
__attribute__((target("ssse3"))) size_t RgbToBgrGroups(const BYTE* src, BYTE* dst, size_t pixels) {
    size_t x = 0;
    for (; x + 16 <= pixels; x += 16, src += 16 * spp, dst += 48) RgbToBgrSixteen<spp>(src, dst);
    return x;
}
#endif

}  // namespace

void RgbToBgrRow(const BYTE* src, size_t srcPixelBytes, BYTE* dst, size_t pixels) {
    size_t x = 0;
#ifdef RASTERIMAGE_X86
    if (HasSsse3()) {
        if (srcPixelBytes == 3) x = RgbToBgrGroups<3>(src, dst, pixels);
        else if (srcPixelBytes == 4) x = RgbToBgrGroups<4>(src, dst, pixels);
    }
#endif
    RgbToBgrPlain(src + x * srcPixelBytes, srcPixelBytes, dst + 3 * x, pixels - x);
}
