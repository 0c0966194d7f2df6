// The number of line feeds in a stretch of text, the one definition the
// scan (line numbers past the prefilter) and the reader (lines handed out
// undecoded) share. Header-only, so that it adds no call between rooms.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) && !defined(MOORSIFT_NO_SIMD)
#include <emmintrin.h>
#endif

inline size_t count_line_feeds(const unsigned char* text, size_t length)
{
    size_t count = 0;
    size_t i = 0;
#if defined(__SSE2__) && !defined(MOORSIFT_NO_SIMD)
    // Up to 255 blocks add their line feeds (each -1) into byte counters,
    // which are then summed (the baseline has no population count).
    const __m128i feed = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    while (length - i >= 16) {
        __m128i counters = zero;
        for (int blocks = 0; blocks < 255 && length - i >= 16; ++blocks, i += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
            counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(v, feed));
        }
        __m128i sums = _mm_sad_epu8(counters, zero);
        count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
#endif
    for (; i < length; ++i)
        count += text[i] == '\n' ? 1 : 0;
    return count;
}
