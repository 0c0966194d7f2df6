// Text normalisation: one raw piece of message text into search lines.
//
// The work is done in a few forward sweeps with the C library's byte
// searches (the transport tail is found in transport_tail.cpp): the
// control-byte rendering copies only pieces that hold a byte 1, and the wrap
// copies the text line by line, finding each line's end with one search for
// the next CR and, for a paragraph longer than a line, one short backward
// search for the last space that fits.
#include "msgtext/msgtext.h"

#include <cstring>

#if defined(__SSE2__) && !defined(MOORSIFT_NO_SIMD)
#include <emmintrin.h>
#endif

namespace {

const char* find_back(const char* text, char byte, size_t length)
{
    return static_cast<const char*>(memrchr(text, byte, length));
}

// Copies text to out with every byte 1 written as "^A"; returns the new length.
size_t show_control_bytes(const char* text, size_t length, const char* first_control, char* out)
{
    const char* end = text + length;
    char* o = out;
    const char* p = text;
    const char* control = first_control;
    while (control != nullptr) {
        size_t span = static_cast<size_t>(control - p);
        std::memcpy(o, p, span);
        o += span;
        *o++ = '^';
        *o++ = 'A';
        p = control + 1;
        control = static_cast<const char*>(std::memchr(p, '\x01', static_cast<size_t>(end - p)));
    }
    std::memcpy(o, p, static_cast<size_t>(end - p));
    return static_cast<size_t>(o - out) + static_cast<size_t>(end - p);
}

// Copies [from, to) of text to out with every CR written as a line feed: a
// run of lines that each end at their CR.
char* copy_lines(const char* text, size_t from, size_t to, char* out)
{
    size_t p = from;
#if defined(__SSE2__) && !defined(MOORSIFT_NO_SIMD)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i cr_to_lf = _mm_set1_epi8('\r' ^ '\n');
    auto convert = [&](size_t at, char* o) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
        v = _mm_xor_si128(v, _mm_and_si128(_mm_cmpeq_epi8(v, cr), cr_to_lf));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
    };
    if (to - from >= 16) {
        for (; p + 16 <= to; p += 16)
            convert(p, out + (p - from));
        if (p < to)  // the last block again, ending at to
            convert(to - 16, out + (to - 16 - from));
        return out + (to - from);
    }
#endif
    for (; p < to; ++p)
        out[p - from] = text[p] == '\r' ? '\n' : text[p];
    return out + (to - from);
}

// Finds the CRs of a text going forward, looking at each byte about once
// however the lines are broken.
struct CrFinder {
    const char* text;
    size_t length;
    size_t found;  // the first CR at or after clear_from (length: none)
    size_t clear_from;  // no CR in [clear_from, found)
    size_t searched_to;  // the search has looked at [clear_from, searched_to)
};

// The first CR at or after p when it lies before p + span, else p + span
// (or the text's length when the text ends first without one).
size_t next_cr(CrFinder& f, size_t p, size_t span)
{
    if (f.found < f.length && f.found >= p && p >= f.clear_from)
        return f.found;
    if (p < f.clear_from || p > f.searched_to) {
        f.clear_from = p;
        f.searched_to = p;
    }
    size_t at = f.searched_to;
    const size_t want = p + span;
#if defined(__SSE2__) && !defined(MOORSIFT_NO_SIMD)
    const __m128i cr = _mm_set1_epi8('\r');
    while (at < want && at + 16 <= f.length) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f.text + at));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
        if (mask != 0) {
            f.found = at + static_cast<size_t>(__builtin_ctz(mask));
            f.searched_to = f.found + 1;
            return f.found < want ? f.found : want;
        }
        at += 16;
    }
#endif
    while (at < want && at < f.length) {
        if (f.text[at] == '\r') {
            f.found = at;
            f.searched_to = at + 1;
            return at;
        }
        ++at;
    }
    f.searched_to = at;
    f.found = f.length;
    return f.length < want ? f.length : want;
}

// The length of a line that starts at p and holds no CR within its WRAP_WIDTH
// + 1 bytes, which all lie inside the text: every word whose end is within
// the width, with the space after the last of them, or a cut at the width.
size_t break_long_line(const char* text, size_t p)
{
    if (const char* space = find_back(text + p, ' ', WRAP_WIDTH + 1))
        return static_cast<size_t>(space - text) - p + 1;
    return WRAP_WIDTH;
}

#if defined(__SSE2__) && !defined(MOORSIFT_NO_SIMD)

// The line at p from the WRAP_WIDTH + 1 bytes there, all inside the text, in
// five blocks of 16 bytes: the first CR among them ends the line; without
// one the last space does, or else the width. The 80 bytes are copied to out
// on the way (only take of them count), which the bound on out leaves room
// for. Returns take; *at_cr tells whether the line ended at a CR.
size_t break_line_in_blocks(const char* text, size_t p, char* out, bool* at_cr)
{
    static_assert(WRAP_WIDTH + 1 == 80, "five blocks of 16 bytes");
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i space = _mm_set1_epi8(' ');
    __m128i v[5];
    __m128i any_cr = _mm_setzero_si128();
    for (int block = 0; block < 5; ++block) {
        v[block] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p + 16 * block));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * block), v[block]);
        any_cr = _mm_or_si128(any_cr, _mm_cmpeq_epi8(v[block], cr));
    }
    *at_cr = _mm_movemask_epi8(any_cr) != 0;
    if (*at_cr) {  // the first CR ends the line
        for (int block = 0;; ++block) {
            auto crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v[block], cr)));
            if (crs != 0)
                return 16 * static_cast<size_t>(block) + static_cast<size_t>(__builtin_ctz(crs));
        }
    }
    // The last space, looked for from the end: usually in the last block.
    for (int block = 4; block >= 0; --block) {
        auto spaces = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v[block], space)));
        if (spaces != 0)
            return 16 * static_cast<size_t>(block) + static_cast<size_t>(31 - __builtin_clz(spaces)) + 1;
    }
    return WRAP_WIDTH;
}

#endif

// The start of the first line at or after p (itself a line start) that is
// longer than WRAP_WIDTH; length when every line from p ends at its CR (or
// at the text's end) within the width. Every line before it ends at its CR,
// so the lines are told apart by the gaps between the CRs alone.
//
// On the way the text from p is copied to out with every CR turned into a
// line feed, so that the lines before the long one are written in the same
// pass; the copy runs on up to 63 bytes past them (within the text's own
// length from out), where the long line's output then goes.
size_t find_long_line(const char* text, size_t length, size_t p, char* out)
{
    size_t start = p;  // the line being measured begins here
    size_t at = p;
#if defined(__SSE2__) && !defined(MOORSIFT_NO_SIMD)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i cr_to_lf = _mm_set1_epi8('\r' ^ '\n');
    auto block = [&](size_t k) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + 16 * k));
        __m128i crs = _mm_cmpeq_epi8(v, cr);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (at - p) + 16 * k),
                         _mm_xor_si128(v, _mm_and_si128(crs, cr_to_lf)));
        return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(crs)));
    };
    // The CRs of the `bytes` bytes at `at` are the bits of mask: start moves
    // past the last of them; false when the line being measured passes the
    // width first.
    auto lines_fit = [&](uint64_t mask, size_t bytes) {
        if (mask == 0)
            return at + bytes - start <= WRAP_WIDTH;
        if (at + static_cast<size_t>(__builtin_ctzll(mask)) - start > WRAP_WIDTH)
            return false;
        start = at + 64 - static_cast<size_t>(__builtin_clzll(mask));
        return true;
    };
    for (; at + 64 <= length; at += 64)
        if (!lines_fit(block(0) | block(1) << 16 | block(2) << 32 | block(3) << 48, 64))
            return start;
    for (; at + 16 <= length; at += 16)
        if (!lines_fit(block(0), 16))
            return start;
#endif
    for (; at < length; ++at) {
        if (text[at] != '\r') {
            out[at - p] = text[at];
            continue;
        }
        if (at - start > WRAP_WIDTH)
            return start;
        out[at - p] = '\n';
        start = at + 1;
    }
    return length - start > WRAP_WIDTH ? start : length;
}

// Breaks text into lines at every CR and between words, at most WRAP_WIDTH
// columns plus the space that follows the last word; every line ends with a
// line feed. A text that does not end with CR is treated as if it did.
//
// Each line starts at column 0. When the text up to the next CR fits, that is
// the line. Otherwise the line takes every word whose end is within the
// width, with the space that follows the last of them; a first word that
// does not fit alone is cut at the width. Runs of spaces stay as they are.
//
// Lines that end at their CR within the width are copied in runs, with
// every CR turned into a line feed; a longer paragraph is broken line by
// line up to the line that ends at its CR.
size_t wrap_text(const char* text, size_t length, char* out)
{
    char* o = out;
    CrFinder finder = {text, length, length, 0, 0};
    size_t p = 0;
    while (p < length) {
        size_t long_line = find_long_line(text, length, p, o);
        o += long_line - p;
        p = long_line;
        while (p < length) {
#if defined(__SSE2__) && !defined(MOORSIFT_NO_SIMD)
            if (p + WRAP_WIDTH + 1 <= length) {
                bool at_cr;
                size_t take = break_line_in_blocks(text, p, o, &at_cr);
                o += take;
                *o++ = '\n';
                p += at_cr ? take + 1 : take;
                if (at_cr)
                    break;
                continue;
            }
#endif
            size_t cr = next_cr(finder, p, WRAP_WIDTH + 1);
            if (cr - p <= WRAP_WIDTH) {
                // At the text's end the line is ended by the imagined CR.
                size_t next = cr < length ? cr + 1 : length;
                o = copy_lines(text, p, next, o);
                p = next;
                break;
            }
            size_t take = break_long_line(text, p);
            std::memcpy(o, text + p, take);
            o += take;
            *o++ = '\n';
            p += take;
        }
    }
    if (text[length - 1] != '\r')
        *o++ = '\n';  // the line the imagined CR ends
    return static_cast<size_t>(o - out);
}

}  // namespace

size_t text_before_nul(const char* raw, size_t length, size_t* controls)
{
    size_t count = 0;
    size_t at = 0;
#if defined(__SSE2__) && !defined(MOORSIFT_NO_SIMD)
    const __m128i nul = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    const __m128i two = _mm_set1_epi8(2);
    // The NUL and the bytes 1 of 16 bytes at text: true at the NUL (with
    // *nul_at set), after counting the bytes 1 before it.
    auto look = [&](size_t block, size_t* nul_at) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + block));
        auto nuls = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, nul)));
        auto ones = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, one)));
        if (nuls != 0)
            ones &= (nuls & -nuls) - 1;  // the bytes before the first NUL
        // Bytes 1 are rare: the count is taken only where there are some
        // (the plain build has no population-count instruction).
        if (ones != 0)
            count += static_cast<size_t>(__builtin_popcount(ones));
        if (nuls == 0)
            return false;
        *nul_at = block + static_cast<size_t>(__builtin_ctz(nuls));
        return true;
    };
    size_t nul_at;
    for (; at + 64 <= length; at += 64) {
        // Both bytes are rare, so one test covers 64 bytes: min(v, 2) is v
        // only for the bytes 0, 1 and 2.
        __m128i any = _mm_setzero_si128();
        for (int k = 0; k < 4; ++k) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + at + 16 * k));
            any = _mm_or_si128(any, _mm_cmpeq_epi8(_mm_min_epu8(v, two), v));
        }
        if (_mm_movemask_epi8(any) == 0)
            continue;
        for (size_t k = 0; k < 4; ++k) {
            if (look(at + 16 * k, &nul_at)) {
                *controls = count;
                return nul_at;
            }
        }
    }
    for (; at + 16 <= length; at += 16) {
        if (look(at, &nul_at)) {
            *controls = count;
            return nul_at;
        }
    }
#endif
    for (; at < length && raw[at] != '\0'; ++at)
        count += raw[at] == '\x01' ? 1 : 0;
    *controls = count;
    return at;
}

size_t normalise_piece(const char* raw, size_t length, bool last_piece, char* scratch, char* out)
{
    size_t controls = 0;
    for (const char* p = raw; (p = static_cast<const char*>(
                                   std::memchr(p, '\x01', static_cast<size_t>(raw + length - p)))) != nullptr;
         ++p)
        ++controls;
    return normalise_counted_piece(raw, length, controls, last_piece, scratch, out);
}

size_t normalise_counted_piece(const char* raw, size_t length, size_t controls, bool last_piece,
                               char* scratch, char* out)
{
    size_t kept = transport_tail_start(raw, length, controls);
    if (kept == 0)
        return 0;
    // The bytes 1 left are those not in the cut tail.
    for (const char* p = raw + kept; controls != 0;) {
        p = static_cast<const char*>(std::memchr(p, '\x01', static_cast<size_t>(raw + length - p)));
        if (p == nullptr)
            break;
        --controls;
        ++p;
    }
    size_t produced = normalise_body_piece(raw, kept, controls, true, scratch, out);
    if (!last_piece && raw[length - 1] != '\r')
        --produced;  // the next piece goes on with this line
    return produced;
}

size_t normalise_body_piece(const char* raw, size_t length, size_t controls, bool last_piece,
                            char* scratch, char* out)
{
    if (length == 0)
        return 0;
    const char* text = raw;
    size_t text_length = length;
    const char* control = controls != 0 ? static_cast<const char*>(std::memchr(raw, '\x01', length)) : nullptr;
    if (control != nullptr) {
        text_length = show_control_bytes(raw, length, control, scratch);
        text = scratch;
    }
    size_t produced = wrap_text(text, text_length, out);
    if (!last_piece && raw[length - 1] != '\r')
        --produced;  // the next piece goes on with this line
    return produced;
}
