// The must-string prefilter: skip tables and the search over the buffer.
//
// Two searches give the same answer, the leftmost occurrence. The skip search
// moves by the distance of the byte under the string's last position from the
// string's end and works anywhere. The vector search tests sixteen window
// starts at once on two rare bytes of the string and verifies only where both
// fit; it covers the bulk of a range and leaves the last few windows (and every
// window on machines without the vector unit) to the skip search.
#include "search/must_prefilter.h"
#include "ascii.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__) && !defined(MOORSIFT_NO_SIMD)
#include <emmintrin.h>
#endif

namespace {

// A rough rank of how often byte b turns up in message text, higher meaning
// more often. Only the order matters: it picks the bytes the vector search
// tests, so a poor guess costs speed, never a result.
int commonness(unsigned char b, int fold)
{
    static const char letters_by_frequency[] = "etaoinshrdlcumwfgypbvkjxqz";
    if (b == ' ')
        return 1000;
    if (is_ascii_lower(b) || (fold && is_ascii_upper(b)))
        return 900 - 20 * int(strchr(letters_by_frequency, b | 0x20) - letters_by_frequency);
    if (is_ascii_upper(b))
        return 500 - 10 * int(strchr(letters_by_frequency, b | 0x20) - letters_by_frequency);
    if (b == '\n')
        return 700;
    if (b == '.' || b == ',')
        return 550;
    if (b >= '0' && b <= '9')
        return 350;
    if (b > ' ' && b < 0x7f)
        return 200;
    // In UTF-8 text the lead bytes of a script's letters (0xD0 and 0xD1 for
    // Cyrillic) come before every other letter; each continuation byte is
    // far rarer. (In an 8-bit code page the upper half holds letters either
    // way.)
    if (b >= 0xC0)
        return 400;
    if (b >= 0x80)
        return 150;
    return 50;
}

// Picks the two positions the vector search tests: the rarest byte of the
// string, and the rarest byte that differs from it (any other position when
// all bytes are equal; the same position for a one-byte string). Among
// equally rare bytes the second is the one farthest from the first: bytes
// close together often come together (in UTF-8 text the continuation bytes
// of two neighbouring letters, which all rank alike, make a common pair).
void choose_rare_bytes(MustTables* m, int fold)
{
    int first = 0;
    for (int i = 1; i < m->length; i++)
        if (commonness(m->pattern[i], fold) < commonness(m->pattern[first], fold))
            first = i;
    int second = first == 0 ? m->length - 1 : 0;
    int second_differs = 0;
    for (int i = 0; i < m->length; i++) {
        if (m->pattern[i] == m->pattern[first])
            continue;
        const int rank = commonness(m->pattern[i], fold);
        const int best = commonness(m->pattern[second], fold);
        if (!second_differs || rank < best || (rank == best && std::abs(i - first) > std::abs(second - first))) {
            second = i;
            second_differs = 1;
        }
    }
    const int offsets[2] = {first, second};
    for (int k = 0; k < 2; k++) {
        const unsigned char b = m->pattern[offsets[k]];
        m->rare_offset[k] = int16_t(offsets[k]);
        m->rare_byte[k] = b;
        m->rare_case_bit[k] = fold && is_ascii_lower(b) ? 0x20 : 0;
    }
}

#if defined(__SSE2__) && !defined(MOORSIFT_NO_SIMD)

// Whether the window at text matches the string, byte by byte through the
// translate table.
bool window_matches(const MustTables& m, const unsigned char* text)
{
    for (int k = 0; k < m.length; k++)
        if (m.translate[text[k]] != m.pattern[k])
            return false;
    return true;
}

// The bytes of one rare position as compared: or-ing case_bit into a text
// byte and comparing with byte.
struct RareByte {
    __m128i case_bit;
    __m128i byte;
};

// Marks with 0xff each of the sixteen windows starting at text whose byte at
// the rare position fits.
inline __m128i fits(const RareByte& rare, const unsigned char* text)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    return _mm_cmpeq_epi8(_mm_or_si128(v, rare.case_bit), rare.byte);
}

// Marks the windows starting at text where both rare bytes fit.
inline __m128i both_fit(const RareByte* rare, const unsigned char* first, const unsigned char* second)
{
    return _mm_and_si128(fits(rare[0], first), fits(rare[1], second));
}

// Verifies the windows marked in mask, lowest first, for the block of window
// starts at block; returns the first that matches, or null.
const unsigned char* verify_marked(const MustTables& m, const unsigned char* block, unsigned mask)
{
    for (; mask != 0; mask &= mask - 1) {
        const unsigned char* window = block + __builtin_ctz(mask);
        if (window_matches(m, window))
            return window;
    }
    return nullptr;
}

// Searches the window starts of the size bytes at text block by block, as far
// as whole blocks of windows lie inside the text. Returns the first matching
// window, or null with *done set to the number of window starts examined.
const unsigned char* vector_scan(const MustTables& m, const unsigned char* text, size_t size, size_t* done)
{
    RareByte rare[2];
    for (int k = 0; k < 2; k++)
        rare[k] = {_mm_set1_epi8(char(m.rare_case_bit[k])), _mm_set1_epi8(char(m.rare_byte[k]))};
    const unsigned char* first = text + m.rare_offset[0];
    const unsigned char* second = text + m.rare_offset[1];
    const size_t window_starts = size - size_t(m.length) + 1;
    size_t start = 0;
    for (; start + 64 <= window_starts; start += 64) {
        const __m128i a = both_fit(rare, first + start, second + start);
        const __m128i b = both_fit(rare, first + start + 16, second + start + 16);
        const __m128i c = both_fit(rare, first + start + 32, second + start + 32);
        const __m128i d = both_fit(rare, first + start + 48, second + start + 48);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0)
            continue;
        const __m128i marks[4] = {a, b, c, d};
        for (int i = 0; i < 4; i++) {
            const unsigned mask = unsigned(_mm_movemask_epi8(marks[i]));
            const unsigned char* hit = verify_marked(m, text + start + 16 * i, mask);
            if (hit != nullptr)
                return hit;
        }
    }
    for (; start + 16 <= window_starts; start += 16) {
        const unsigned mask = unsigned(_mm_movemask_epi8(both_fit(rare, first + start, second + start)));
        const unsigned char* hit = verify_marked(m, text + start, mask);
        if (hit != nullptr)
            return hit;
    }
    *done = start;
    return nullptr;
}

#endif

}  // namespace

void must_setup(MustTables* m, const char* must, int fold)
{
    const size_t length = strlen(must);
    assert(length >= 1 && length <= size_t(MUST_MAX_LENGTH));
    m->length = int16_t(length);
    for (int i = 0; i < m->length; i++) {
        const unsigned char b = static_cast<unsigned char>(must[i]);
        m->pattern[i] = fold ? ascii_lower(b) : b;
    }
    for (int b = 0; b < 256; b++) {
        m->skip[b] = uint16_t(m->length);
        const auto byte = static_cast<unsigned char>(b);
        m->translate[b] = fold ? ascii_lower(byte) : byte;
    }
    // Later positions overwrite earlier ones: each byte keeps the distance of
    // its rightmost occurrence before the last position.
    for (int i = 0; i + 1 < m->length; i++) {
        m->skip[m->pattern[i]] = uint16_t(m->length - 1 - i);
        if (fold && is_ascii_lower(m->pattern[i]))
            m->skip[m->pattern[i] ^ 0x20] = uint16_t(m->length - 1 - i);
    }
    const unsigned char last = m->pattern[m->length - 1];
    m->skip[last] = 0;
    if (fold && is_ascii_lower(last))
        m->skip[last ^ 0x20] = 0;
    choose_rare_bytes(m, fold);
}

const unsigned char* must_skip_scan(const MustTables* tables, const unsigned char* text, size_t size)
{
    const MustTables& m = *tables;
    const size_t length = size_t(m.length);
    if (length > size)
        return nullptr;
    const unsigned char* end = text + size;
    // Below the fast bound three moves of at most length bytes each stay
    // inside the text, so they need only one test.
    const unsigned char* fast_bound = 4 * length < size ? end - 4 * length : text;
    const unsigned char* t = text + length - 1;
    for (;;) {
        while (t < fast_bound) {
            const unsigned d = m.skip[*t];
            if (d == 0)
                break;
            t += d;
            t += m.skip[*t];
            t += m.skip[*t];
        }
        while (t < end && m.skip[*t] != 0)
            t++;
        if (t == end)
            return nullptr;
        // The byte at t has skip 0, so it is the last byte in either case;
        // compare the others right to left.
        size_t k = 0;
        while (k + 1 < length && m.translate[t[-1 - ptrdiff_t(k)]] == m.pattern[length - 2 - k])
            k++;
        if (k + 1 >= length)
            return t;
        t++;
    }
}

const unsigned char* must_scan(const MustTables* tables, const unsigned char* text, size_t size)
{
    const size_t length = size_t(tables->length);
    assert(length >= 1);  // must_setup has run
    if (length > size)
        return nullptr;
    size_t done = 0;
#if defined(__SSE2__) && !defined(MOORSIFT_NO_SIMD)
    const unsigned char* window = vector_scan(*tables, text, size, &done);
    if (window != nullptr)
        return window + length - 1;
#endif
    return must_skip_scan(tables, text + done, size - done);
}
