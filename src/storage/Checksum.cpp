#include "storage/Checksum.h"

#include <climits>
#include <cstring>
#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tabula {

namespace {

uint32_t ZlibCrc32(uint32_t crc, const uint8_t *p, size_t length)
{
    uLong c = crc;
    // zlib takes at most a uInt's worth at a time.
    while (length > 0) {
        const uInt n = length > UINT_MAX ? UINT_MAX : uInt(length);
        c = crc32(c, p, n);
        p += n;
        length -= n;
    }
    return uint32_t(c);
}

#if defined(__x86_64__)

// Carry-less multiplication folds 64 bytes at a time into four 128-bit
// lanes, then into one, and a Barrett reduction takes that to 32 bits
// (the folding of Intel's "Fast CRC Computation for Generic Polynomials
// Using PCLMULQDQ", with the constants of the reflected IEEE polynomial).
// `state` is the register without zlib's inversions; length is a multiple
// of 16, at least 64.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Load(const uint8_t *at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

// x's two halves multiplied by k's and added to the next 16 bytes.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

__attribute__((target("pclmul,sse4.1"))) uint32_t FoldCrc32(uint32_t state, const uint8_t *p, size_t length)
{
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(int(state)));
    __m128i x2 = Load(p + 16);
    __m128i x3 = Load(p + 32);
    __m128i x4 = Load(p + 48);
    p += 64;
    length -= 64;
    for (; length >= 64; p += 64, length -= 64) {
        x1 = Fold(x1, k1k2, Load(p));
        x2 = Fold(x2, k1k2, Load(p + 16));
        x3 = Fold(x3, k1k2, Load(p + 32));
        x4 = Fold(x4, k1k2, Load(p + 48));
    }
    x1 = Fold(x1, k3k4, x2);
    x1 = Fold(x1, k3k4, x3);
    x1 = Fold(x1, k3k4, x4);
    for (; length >= 16; p += 16, length -= 16)
        x1 = Fold(x1, k3k4, Load(p));

    // 128 bits to 64, then to 32 (the 32 zero bits the CRC appends).
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(k3k4, x1, 0x01));
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00));
    // Barrett reduction, bit-reflected.
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
    return uint32_t(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

bool HasCarrylessMultiply()
{
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}

#endif

} // namespace

uint32_t Crc32(uint32_t crc, const void *data, size_t length)
{
    const auto *p = static_cast<const uint8_t *>(data);
#if defined(__x86_64__)
    // Below a few lanes' worth the set-up costs more than it saves.
    if (length >= 256 && HasCarrylessMultiply()) {
        const size_t whole = length & ~size_t(15);
        crc = ~FoldCrc32(~crc, p, whole);
        p += whole;
        length -= whole;
    }
#endif
    return ZlibCrc32(crc, p, length);
}

} // namespace tabula
