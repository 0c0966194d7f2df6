// The fingerprint search of the literal prefilter, for small sets: 16 (SSSE3)
// or 32 (AVX2) window starts tested at once against the first one to four
// bytes of every literal. Each byte of a window is split into its two
// nibbles, and a byte shuffle looks up, per nibble, the buckets of literals
// that allow it there; a start is a candidate for the buckets that all
// lookups allow. The fingerprint passes a superset of the true starts; the
// literals of a candidate's buckets are then compared.
//
// The vector code is compiled for the instruction sets it names, whatever
// the build's baseline, and runs only where the processor has them.
#include "search/literal_internal.h"

#include <algorithm>
#include <cstring>

#if LITERAL_VECTOR_PATHS
#include <immintrin.h>
#endif

namespace {

bool is_lower(unsigned c)
{
    return c >= 'a' && c <= 'z';
}

// Orders literals by their first `width` bytes, so that literals with the
// same front end up next to each other and then in one bucket.
void order_by_front(const LiteralSearch* s, int width, uint8_t* order)
{
    for (size_t i = 0; i < s->count; i++)
        order[i] = static_cast<uint8_t>(i);
    std::sort(order, order + s->count, [s, width](uint8_t a, uint8_t b) {
        size_t length;
        const unsigned char* x = literal_bytes(s, a, &length);
        const unsigned char* y = literal_bytes(s, b, &length);
        const int c = std::memcmp(x, y, size_t(width));
        return c < 0 || (c == 0 && a < b);
    });
}

// Bucket of each literal (in front order): literals with one front share a
// bucket; with more fronts than buckets, neighbouring fronts share too.
void assign_buckets(const LiteralSearch* s, int width, const uint8_t* order, uint8_t* bucket)
{
    size_t group[FINGERPRINT_MAX_LITERALS];
    size_t groups = 0;
    for (size_t k = 0; k < s->count; k++) {
        size_t length;
        const bool same = k > 0 && std::memcmp(literal_bytes(s, order[k - 1], &length),
                                               literal_bytes(s, order[k], &length), size_t(width)) == 0;
        if (!same)
            groups++;
        group[k] = groups - 1;
    }
    for (size_t k = 0; k < s->count; k++) {
        const size_t b = groups <= FINGERPRINT_BUCKETS ? group[k] : group[k] * FINGERPRINT_BUCKETS / groups;
        bucket[order[k]] = static_cast<uint8_t>(b);
    }
}

// Allows byte c at position k of the window for the bucket's bit (and its
// capital when folding: the low nibble is the same, the high one differs).
void allow_byte(FingerprintTables* f, int k, unsigned c, uint8_t bit, int fold)
{
    f->low[k][c & 15] |= bit;
    f->high[k][c >> 4] |= bit;
    if (fold && is_lower(c))
        f->high[k][(c ^ 0x20) >> 4] |= bit;
}

#if LITERAL_VECTOR_PATHS

// The first occurrence among the candidate starts of one block: bit j of
// lanes marks the start block + j, whose buckets are buckets[j].
const unsigned char* verify_block(const LiteralSearch* s, const unsigned char* text, size_t size,
                                  size_t block, const uint8_t* buckets, uint64_t lanes)
{
    const FingerprintTables& f = s->fingerprint;
    for (; lanes != 0; lanes &= lanes - 1) {
        const int lane = __builtin_ctzll(lanes);
        const size_t start = block + size_t(lane);
        size_t end = 0;
        bool found = false;
        for (unsigned bits = buckets[lane]; bits != 0; bits &= bits - 1) {
            const int b = __builtin_ctz(bits);
            for (int m = f.bucket_start[b]; m < f.bucket_start[b + 1]; m++) {
                size_t length;
                literal_bytes(s, f.members[m], &length);
                if ((!found || start + length - 1 < end) &&
                    literal_at(s, f.members[m], text + start, size - start)) {
                    end = start + length - 1;
                    found = true;
                }
            }
        }
        if (found)
            return text + earliest_end(s, text, size, start, end);
    }
    return nullptr;
}

template <int W>
__attribute__((target("ssse3"))) const unsigned char*
scan_blocks_ssse3(const LiteralSearch* s, const unsigned char* text, size_t size)
{
    const FingerprintTables& f = s->fingerprint;
    __m128i low[W], high[W];
    for (int k = 0; k < W; k++) {
        low[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(f.low[k]));
        high[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(f.high[k]));
    }
    const __m128i nibble = _mm_set1_epi8(0x0f);
    const __m128i zero = _mm_setzero_si128();
    size_t block = 0;
    for (; block + 16 + W - 1 <= size; block += 16) {
        __m128i found = _mm_set1_epi8(-1);
        for (int k = 0; k < W; k++) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + block + k));
            const __m128i lo = _mm_and_si128(v, nibble);
            const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
            found = _mm_and_si128(found, _mm_and_si128(_mm_shuffle_epi8(low[k], lo),
                                                       _mm_shuffle_epi8(high[k], hi)));
        }
        const unsigned lanes = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(found, zero))) ^ 0xffffu;
        if (lanes == 0)
            continue;
        alignas(16) uint8_t buckets[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(buckets), found);
        const unsigned char* hit = verify_block(s, text, size, block, buckets, lanes);
        if (hit != nullptr)
            return hit;
    }
    // No literal starts before block; the automaton takes the rest.
    return literal_automaton_scan(s, text + block, size - block);
}

template <int W>
__attribute__((target("avx2"))) const unsigned char*
scan_blocks_avx2(const LiteralSearch* s, const unsigned char* text, size_t size)
{
    const FingerprintTables& f = s->fingerprint;
    __m256i low[W], high[W];
    for (int k = 0; k < W; k++) {
        low[k] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(f.low[k])));
        high[k] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(f.high[k])));
    }
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i zero = _mm256_setzero_si256();
    size_t block = 0;
    for (; block + 32 + W - 1 <= size; block += 32) {
        __m256i found = _mm256_set1_epi8(-1);
        for (int k = 0; k < W; k++) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + block + k));
            const __m256i lo = _mm256_and_si256(v, nibble);
            const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
            found = _mm256_and_si256(found, _mm256_and_si256(_mm256_shuffle_epi8(low[k], lo),
                                                             _mm256_shuffle_epi8(high[k], hi)));
        }
        const uint32_t lanes = ~uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(found, zero)));
        if (lanes == 0)
            continue;
        alignas(32) uint8_t buckets[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(buckets), found);
        const unsigned char* hit = verify_block(s, text, size, block, buckets, lanes);
        if (hit != nullptr)
            return hit;
    }
    return literal_automaton_scan(s, text + block, size - block);
}

#endif

}  // namespace

void fingerprint_build(LiteralSearch* s)
{
    FingerprintTables* f = &s->fingerprint;
    *f = FingerprintTables{};
    // With one literal per bucket the nibble tests of three bytes pass only
    // that literal's first three bytes; with several, their nibbles mix and
    // pass other bytes too, and a fourth byte keeps the candidates rare.
    const size_t width = s->count <= size_t(FINGERPRINT_BUCKETS) ? 3 : FINGERPRINT_MAX_WIDTH;
    f->width = int(std::min(width, s->shortest));
    uint8_t order[FINGERPRINT_MAX_LITERALS];
    uint8_t bucket[FINGERPRINT_MAX_LITERALS];
    order_by_front(s, f->width, order);
    assign_buckets(s, f->width, order, bucket);
    for (size_t i = 0; i < s->count; i++) {
        size_t length;
        const unsigned char* literal = literal_bytes(s, i, &length);
        const uint8_t bit = static_cast<uint8_t>(1u << bucket[i]);
        for (int k = 0; k < f->width; k++)
            allow_byte(f, k, literal[k], bit, s->fold);
    }
    // Members listed bucket by bucket.
    int m = 0;
    for (int b = 0; b < FINGERPRINT_BUCKETS; b++) {
        f->bucket_start[b] = static_cast<uint8_t>(m);
        for (size_t i = 0; i < s->count; i++)
            if (bucket[i] == b)
                f->members[m++] = static_cast<uint8_t>(i);
    }
    f->bucket_start[FINGERPRINT_BUCKETS] = static_cast<uint8_t>(m);
}

#if LITERAL_VECTOR_PATHS

bool fingerprint_supported(LiteralMethod method)
{
    if (method == LiteralMethod::FINGERPRINT_SSSE3)
        return __builtin_cpu_supports("ssse3");
    if (method == LiteralMethod::FINGERPRINT_AVX2)
        return __builtin_cpu_supports("avx2");
    return false;
}

const unsigned char* fingerprint_scan_ssse3(const LiteralSearch* s, const unsigned char* text,
                                            size_t size)
{
    switch (s->fingerprint.width) {
    case 1:
        return scan_blocks_ssse3<1>(s, text, size);
    case 2:
        return scan_blocks_ssse3<2>(s, text, size);
    case 3:
        return scan_blocks_ssse3<3>(s, text, size);
    default:
        return scan_blocks_ssse3<4>(s, text, size);
    }
}

const unsigned char* fingerprint_scan_avx2(const LiteralSearch* s, const unsigned char* text,
                                           size_t size)
{
    switch (s->fingerprint.width) {
    case 1:
        return scan_blocks_avx2<1>(s, text, size);
    case 2:
        return scan_blocks_avx2<2>(s, text, size);
    case 3:
        return scan_blocks_avx2<3>(s, text, size);
    default:
        return scan_blocks_avx2<4>(s, text, size);
    }
}

#endif
