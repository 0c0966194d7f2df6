// The single-byte table of a charset: what each byte becomes, built once
// through iconv, and the decoding by it. A byte at a time through the packed
// table anywhere; where every byte of a block of 16 becomes itself or two
// bytes that follow from its value (the Cyrillic and Latin-1 letters of
// CP866, CP1251 and Latin-1 into UTF-8), 16 or 32 at a time with vector
// shuffles, on processors that have them.
#include "msgtext/charset_internal.h"

#include <cerrno>
#include <cstring>

#if defined(__SSE2__) && !defined(MOORSIFT_NO_SIMD)
#include <immintrin.h>
#endif

namespace {

enum : uint8_t { NIBBLE_ONE = 0, NIBBLE_TWO = 1, NIBBLE_OTHER = 0x80 };

// What the bytes of high nibble h become, for the vector loop.
void classify_nibble(DecoderCharset* charset, int h)
{
    const int first = 16 * h;
    const unsigned char lead = charset->bytes[first][0];
    const auto delta = static_cast<uint8_t>(charset->bytes[first][1] - first);
    bool one = true;
    bool two = true;
    for (int b = first; b < first + 16; ++b) {
        const unsigned char* bytes = charset->bytes[b];
        one = one && charset->lengths[b] == 1 && bytes[0] == b;
        two = two && charset->lengths[b] == 2 && bytes[0] == lead &&
              static_cast<uint8_t>(bytes[1] - b) == delta;
    }
    charset->nibble_kind[h] = one ? NIBBLE_ONE : two ? NIBBLE_TWO : NIBBLE_OTHER;
    charset->nibble_lead[h] = lead;
    charset->nibble_delta[h] = two ? delta : 0;
}

// The packed form of the table, and the nibbles of the vector loop.
void pack_table(DecoderCharset* charset)
{
    for (int b = 0; b < 256; ++b) {
        const unsigned char* bytes = charset->bytes[b];
        uint64_t value = uint64_t{bytes[0]} | uint64_t{bytes[1]} << 8 | uint64_t{bytes[2]} << 16 |
                         uint64_t{bytes[3]} << 24;
        charset->packed[b] = value | uint64_t{charset->lengths[b]} << 32;
    }
    bool ascii = true;
    bool any_two = false;
    for (int h = 0; h < 16; ++h) {
        classify_nibble(charset, h);
        ascii = ascii && (h >= 8 || charset->nibble_kind[h] == NIBBLE_ONE);
        any_two = any_two || charset->nibble_kind[h] == NIBBLE_TWO;
    }
    charset->vector_ready = ascii && any_two;
}

}  // namespace

// Fills the table of a charset whose every byte, alone, is a whole character
// or one iconv refuses; false for any other charset (a byte that starts a
// longer character, or one that only shifts state).
bool build_table(const CharsetDecoder* decoder, iconv_t to_utf8, DecoderCharset* charset)
{
    for (int b = 0; b < 256; ++b) {
        char byte = static_cast<char>(b);
        char utf8[16];
        char* in = &byte;
        char* out = utf8;
        size_t in_left = 1;
        size_t out_left = sizeof utf8;
        reset_state(to_utf8);
        size_t result = iconv(to_utf8, &in, &in_left, &out, &out_left);
        if (result == static_cast<size_t>(-1) && errno != EILSEQ)
            return false;
        if (result == static_cast<size_t>(-1)) {
            replacement_entry(decoder, charset->bytes[b], &charset->lengths[b]);
            continue;
        }
        char* before_flush = out;
        if (iconv(to_utf8, nullptr, nullptr, &out, &out_left) == static_cast<size_t>(-1) ||
            out != before_flush || out == utf8)
            return false;
        // Only the byte that is a line feed may decode to one: a charset
        // that puts it elsewhere (the EBCDIC code pages) must not make lines.
        bool line_feed = out - utf8 == 1 && utf8[0] == '\n';
        if (line_feed || !target_entry(decoder, reinterpret_cast<unsigned char*>(utf8),
                                       size_t(out - utf8), charset->bytes[b], &charset->lengths[b]))
            replacement_entry(decoder, charset->bytes[b], &charset->lengths[b]);
    }
    constexpr unsigned char LINE_FEED = '\n';
    charset->bytes[LINE_FEED][0] = LINE_FEED;
    charset->lengths[LINE_FEED] = 1;
    pack_table(charset);
    return true;
}

namespace {

// Bytes [from, to) of in through the table, at `at`; 4 bytes are written for
// each, of which the entry's count stay.
inline char* table_bytes(const DecoderCharset* charset, const unsigned char* in, size_t from,
                         size_t to, char* at)
{
    for (size_t i = from; i < to; ++i) {
        uint64_t entry = charset->packed[in[i]];
        auto value = static_cast<uint32_t>(entry);
        std::memcpy(at, &value, 4);
        at += entry >> 32;
    }
    return at;
}

#if defined(__SSE2__) && !defined(MOORSIFT_NO_SIMD)

// For 8 bytes of which those in mask become two: the shuffle that takes the
// first of each pair of (first, second) bytes, and the second where the bit
// is set, in order; and how many it takes.
struct PairShuffles {
    alignas(16) uint8_t order[256][16];
    uint8_t count[256];
};

constexpr PairShuffles make_pair_shuffles()
{
    PairShuffles p = {};
    for (int mask = 0; mask < 256; ++mask) {
        int k = 0;
        for (int j = 0; j < 8; ++j) {
            p.order[mask][k++] = static_cast<uint8_t>(2 * j);
            if ((mask >> j) & 1)
                p.order[mask][k++] = static_cast<uint8_t>(2 * j + 1);
        }
        p.count[mask] = static_cast<uint8_t>(k);
        for (; k < 16; ++k)
            p.order[mask][k] = 0x80;
    }
    return p;
}

constexpr PairShuffles PAIR_SHUFFLES = make_pair_shuffles();

// 16 bytes at a time where each byte of the block becomes itself or two
// bytes (a lead by its high nibble, then itself plus a delta by that
// nibble): the pairs are made side by side and squeezed together with one
// shuffle per 8 bytes. A block with any other byte goes through the table.
// Writes at most 32 bytes per block, within the 4 per byte of input.
__attribute__((target("ssse3"))) char* vector_bytes(const DecoderCharset* charset,
                                                   const unsigned char* in, size_t length,
                                                   size_t* done, char* at)
{
    const __m128i kinds = _mm_load_si128(reinterpret_cast<const __m128i*>(charset->nibble_kind));
    const __m128i leads = _mm_load_si128(reinterpret_cast<const __m128i*>(charset->nibble_lead));
    const __m128i deltas = _mm_load_si128(reinterpret_cast<const __m128i*>(charset->nibble_delta));
    const __m128i nibble = _mm_set1_epi8(0x0f);
    const __m128i two = _mm_set1_epi8(NIBBLE_TWO);
    size_t i = 0;
    for (; length - i >= 16; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i high = _mm_and_si128(_mm_srli_epi16(block, 4), nibble);
        const __m128i kind = _mm_shuffle_epi8(kinds, high);
        if (_mm_movemask_epi8(kind) != 0) {
            at = table_bytes(charset, in, i, i + 16, at);
            continue;
        }
        const __m128i pairs = _mm_cmpeq_epi8(kind, two);
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(pairs));
        const __m128i first = _mm_or_si128(_mm_and_si128(pairs, _mm_shuffle_epi8(leads, high)),
                                           _mm_andnot_si128(pairs, block));
        const __m128i second = _mm_add_epi8(block, _mm_shuffle_epi8(deltas, high));
        const unsigned low_mask = mask & 0xff;
        const unsigned high_mask = mask >> 8;
        const __m128i low_order =
            _mm_load_si128(reinterpret_cast<const __m128i*>(PAIR_SHUFFLES.order[low_mask]));
        const __m128i high_order =
            _mm_load_si128(reinterpret_cast<const __m128i*>(PAIR_SHUFFLES.order[high_mask]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                         _mm_shuffle_epi8(_mm_unpacklo_epi8(first, second), low_order));
        at += PAIR_SHUFFLES.count[low_mask];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                         _mm_shuffle_epi8(_mm_unpackhi_epi8(first, second), high_order));
        at += PAIR_SHUFFLES.count[high_mask];
    }
    *done = i;
    return at;
}

__attribute__((target("avx2"))) inline __m256i both_lanes(const uint8_t* table)
{
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table)));
}

// The shuffles of two sets of 8 bytes, one for each lane.
__attribute__((target("avx2"))) inline __m256i lane_orders(unsigned low, unsigned high)
{
    const __m128i first = _mm_load_si128(reinterpret_cast<const __m128i*>(PAIR_SHUFFLES.order[low]));
    const __m128i second = _mm_load_si128(reinterpret_cast<const __m128i*>(PAIR_SHUFFLES.order[high]));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1);
}

// The same 32 bytes at a time: the lanes of 16 hold bytes 0-15 and 16-31,
// and their pairs are squeezed 8 bytes by 8 as above. Writes at most 64
// bytes per block, within the 4 per byte of input.
__attribute__((target("avx2"))) char* vector_bytes_avx2(const DecoderCharset* charset,
                                                       const unsigned char* in, size_t length,
                                                       size_t* done, char* at)
{
    const __m256i kinds = both_lanes(charset->nibble_kind);
    const __m256i leads = both_lanes(charset->nibble_lead);
    const __m256i deltas = both_lanes(charset->nibble_delta);
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i two = _mm256_set1_epi8(NIBBLE_TWO);
    size_t i = 0;
    for (; length - i >= 32; i += 32) {
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi16(block, 4), nibble);
        const __m256i kind = _mm256_shuffle_epi8(kinds, high);
        if (_mm256_movemask_epi8(kind) != 0) {
            at = table_bytes(charset, in, i, i + 32, at);
            continue;
        }
        const __m256i pairs = _mm256_cmpeq_epi8(kind, two);
        const auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(pairs));
        const __m256i first = _mm256_or_si256(_mm256_and_si256(pairs, _mm256_shuffle_epi8(leads, high)),
                                              _mm256_andnot_si256(pairs, block));
        const __m256i second = _mm256_add_epi8(block, _mm256_shuffle_epi8(deltas, high));
        const unsigned m0 = mask & 0xff, m1 = (mask >> 8) & 0xff;
        const unsigned m2 = (mask >> 16) & 0xff, m3 = mask >> 24;
        // unpacklo pairs bytes 0-7 and 16-23, unpackhi bytes 8-15 and 24-31.
        const __m256i low = _mm256_shuffle_epi8(_mm256_unpacklo_epi8(first, second), lane_orders(m0, m2));
        const __m256i upper = _mm256_shuffle_epi8(_mm256_unpackhi_epi8(first, second), lane_orders(m1, m3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm256_castsi256_si128(low));
        at += PAIR_SHUFFLES.count[m0];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm256_castsi256_si128(upper));
        at += PAIR_SHUFFLES.count[m1];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm256_extracti128_si256(low, 1));
        at += PAIR_SHUFFLES.count[m2];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm256_extracti128_si256(upper, 1));
        at += PAIR_SHUFFLES.count[m3];
    }
    *done = i;
    return at;
}

// The widest vector loop the processor has: 2 (AVX2), 1 (SSSE3) or 0.
int vector_width()
{
    static const int width = __builtin_cpu_supports("avx2") ? 2 : __builtin_cpu_supports("ssse3") ? 1 : 0;
    return width;
}

#endif

}  // namespace

// Decoding through the table; with the vector loop where the charset and
// the processor allow it.
size_t decode_by_table(const DecoderCharset* charset, const unsigned char* in, size_t length,
                       char* out)
{
    char* at = out;
    size_t done = 0;
#if defined(__SSE2__) && !defined(MOORSIFT_NO_SIMD)
    const int width = charset->vector_ready ? vector_width() : 0;
    if (width == 2)
        at = vector_bytes_avx2(charset, in, length, &done, at);
    else if (width == 1)
        at = vector_bytes(charset, in, length, &done, at);
#endif
    at = table_bytes(charset, in, done, length, at);
    return static_cast<size_t>(at - out);
}
