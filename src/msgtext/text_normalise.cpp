// Text normalisation: one raw piece of message text into search lines.
//
// A piece is normalised in one pass (normalise_pass.h) that finds the CRs,
// spaces, bytes 1 and the NUL that ends the text with vector compares, 64
// bytes at a time, and writes the lines straight to their place. A piece
// that holds the whole message has its transport tail found first, by a
// short look back from its end, and the pass stops where the tail begins.
//
// The pass is built for SSE2, the baseline, and again for AVX2, which is
// chosen at run time where the processor has it; the program itself stays
// on the baseline instruction set.
#include "msgtext/msgtext.h"

#include <cstring>

#if defined(__SSE2__) && !defined(MOORSIFT_NO_SIMD)
#define NORMALISE_VECTORS 1
#include <immintrin.h>
#else
#define NORMALISE_VECTORS 0
#endif

namespace {

// How the line that one_line wrote ended.
enum class LineEnd {
    AT_CR,     // at its CR within the width
    AT_WIDTH,  // broken at the width: the paragraph goes on
    TEXT_END,  // the text ended (a NUL, or the end of the piece)
};

// The state of one pass. The text ends at end: the piece's length until a
// NUL has been met, then the NUL.
struct Pass {
    const char* raw;
    size_t end;
    char* scratch;
    char* out;
    size_t o;          // bytes of lines written to out
    bool end_written;  // the line feed of the CR imagined after the text is written
};

// What decides the line at a line start: the first CR and the first NUL or
// byte 1 among the bytes looked at (their count when there is none), and
// the end of the last space among them (0 when there is none). The space is
// only found when neither of the others is there.
struct Look {
    size_t cr;
    size_t special;
    size_t space_end;
};

// The Look of the avail bytes at text (at most WRAP_WIDTH + 1), copied to
// out on the way: up to the first CR, NUL or byte 1, or all of them.
Look look_scalar(const char* text, size_t avail, char* out)
{
    Look look = {avail, avail, 0};
    for (size_t i = 0; i < avail; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        out[i] = static_cast<char>(c);
        if (c == '\r') {
            look.cr = i;
            break;
        }
        if (c <= 1) {
            look.special = i;
            break;
        }
        if (c == ' ')
            look.space_end = i + 1;
    }
    return look;
}

}  // namespace

#if NORMALISE_VECTORS

namespace {

// The Look of 80 bytes from their CRs and their NULs and bytes 1 as bits
// (bytes 0 to 63 in low, 64 to 79 in high), of the bytes from skip on.
inline Look first_marks(uint64_t crs, uint32_t crs_high, uint64_t specials, uint32_t specials_high,
                        size_t skip)
{
    if (skip >= 64) {
        crs = 0;
        specials = 0;
        crs_high &= ~0u << (skip - 64);
        specials_high &= ~0u << (skip - 64);
    } else {
        crs &= ~uint64_t{0} << skip;
        specials &= ~uint64_t{0} << skip;
    }
    Look look = {80, 80, 0};
    if (crs != 0)
        look.cr = static_cast<size_t>(__builtin_ctzll(crs));
    else if (crs_high != 0)
        look.cr = 64 + static_cast<size_t>(__builtin_ctz(crs_high));
    if (specials != 0)
        look.special = static_cast<size_t>(__builtin_ctzll(specials));
    else if (specials_high != 0)
        look.special = 64 + static_cast<size_t>(__builtin_ctz(specials_high));
    look.cr -= skip;
    look.special -= skip;
    return look;
}

inline uint64_t bits16(__m128i mask, int block)
{
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(mask))) << (16 * block);
}

// The bytes 0 and 1 of v: min(v, 1) is v only for them.
inline __m128i specials_of(__m128i v)
{
    return _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(1)), v);
}

// The block operations in 16-byte vectors, the baseline.
struct Sse2Blocks {
    // The CRs of the 64 bytes at p as bits; the bytes are stored at o with
    // every CR turned into a line feed. *special: some byte is a 0 or a 1.
    static inline uint64_t convert64(const char* p, char* o, bool* special)
    {
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i cr_to_lf = _mm_set1_epi8('\r' ^ '\n');
        uint64_t crs = 0;
        __m128i least = _mm_set1_epi8(-1);  // the smallest byte at each place
        for (int k = 0; k < 4; ++k) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            __m128i is_cr = _mm_cmpeq_epi8(v, cr);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16 * k),
                             _mm_xor_si128(v, _mm_and_si128(is_cr, cr_to_lf)));
            crs |= bits16(is_cr, k);
            least = _mm_min_epu8(least, v);
        }
        *special = _mm_movemask_epi8(specials_of(least)) != 0;
        return crs;
    }

    // The bytes 0 and 1 of the 64 bytes at p, as bits.
    static inline uint64_t specials64(const char* p)
    {
        uint64_t bits = 0;
        for (int k = 0; k < 4; ++k)
            bits |= bits16(specials_of(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k))), k);
        return bits;
    }

    static inline Look marks80(const __m128i v[5], size_t skip)
    {
        const __m128i cr = _mm_set1_epi8('\r');
        uint64_t crs = 0;
        uint64_t specials = 0;
        for (int k = 0; k < 4; ++k) {
            crs |= bits16(_mm_cmpeq_epi8(v[k], cr), k);
            specials |= bits16(specials_of(v[k]), k);
        }
        return first_marks(crs, static_cast<uint32_t>(bits16(_mm_cmpeq_epi8(v[4], cr), 0)), specials,
                           static_cast<uint32_t>(bits16(specials_of(v[4]), 0)), skip);
    }

    // The CRs and the NULs or bytes 1 of the 80 bytes at p from skip on, as
    // a Look of the bytes from there (without the space).
    static inline Look look_last(const char* p, size_t skip)
    {
        __m128i v[5];
        for (int k = 0; k < 5; ++k)
            v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        return marks80(v, skip);
    }

    // The Look of the 80 bytes at p, which are copied to o.
    static inline Look look80(const char* p, char* o)
    {
        static_assert(WRAP_WIDTH + 1 == 80, "five blocks of 16 bytes");
        const __m128i cr = _mm_set1_epi8('\r');
        __m128i v[5];
        __m128i crs = _mm_setzero_si128();
        __m128i least = _mm_set1_epi8(-1);
        for (int k = 0; k < 5; ++k) {
            v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16 * k), v[k]);
            crs = _mm_or_si128(crs, _mm_cmpeq_epi8(v[k], cr));
            least = _mm_min_epu8(least, v[k]);
        }
        __m128i hit = _mm_or_si128(crs, specials_of(least));
        if (_mm_movemask_epi8(hit) != 0)
            return marks80(v, 0);
        Look look = {80, 80, 0};
        // The last space, looked for from the end: usually in the last block.
        const __m128i space = _mm_set1_epi8(' ');
        for (int k = 4; k >= 0; --k) {
            auto spaces = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v[k], space)));
            if (spaces != 0) {
                look.space_end = 16 * static_cast<size_t>(k) + static_cast<size_t>(31 - __builtin_clz(spaces)) + 1;
                break;
            }
        }
        return look;
    }
};

}  // namespace

namespace sse2 {
namespace {
using V = Sse2Blocks;
#include "msgtext/normalise_pass.h"
}  // namespace
}  // namespace sse2

// The same pass in 32-byte vectors, for processors that have AVX2: every
// function from here to the end of the region is built for AVX2.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace {

inline uint64_t bits32(__m256i mask)
{
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(mask)));
}

inline __m256i specials_of(__m256i v)
{
    return _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(1)), v);
}

struct Avx2Blocks {
    static inline uint64_t convert64(const char* p, char* o, bool* special)
    {
        const __m256i cr = _mm256_set1_epi8('\r');
        const __m256i cr_to_lf = _mm256_set1_epi8('\r' ^ '\n');
        __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        __m256i cr0 = _mm256_cmpeq_epi8(v0, cr);
        __m256i cr1 = _mm256_cmpeq_epi8(v1, cr);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_xor_si256(v0, _mm256_and_si256(cr0, cr_to_lf)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32),
                            _mm256_xor_si256(v1, _mm256_and_si256(cr1, cr_to_lf)));
        __m256i least = _mm256_min_epu8(v0, v1);
        *special = !_mm256_testz_si256(specials_of(least), specials_of(least));
        return bits32(cr0) | bits32(cr1) << 32;
    }

    static inline uint64_t specials64(const char* p)
    {
        __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        return bits32(specials_of(v0)) | bits32(specials_of(v1)) << 32;
    }

    // The 80 bytes are the blocks at 0, 32 and 48: the last overlaps the
    // second by 16 bytes, so that no byte past the 80 is read.
    static inline Look marks80(__m256i v0, __m256i v1, __m256i v2, size_t skip)
    {
        const __m256i cr = _mm256_set1_epi8('\r');
        return first_marks(bits32(_mm256_cmpeq_epi8(v0, cr)) | bits32(_mm256_cmpeq_epi8(v1, cr)) << 32,
                           static_cast<uint32_t>(bits32(_mm256_cmpeq_epi8(v2, cr)) >> 16),
                           bits32(specials_of(v0)) | bits32(specials_of(v1)) << 32,
                           static_cast<uint32_t>(bits32(specials_of(v2)) >> 16), skip);
    }

    static inline Look look_last(const char* p, size_t skip)
    {
        return marks80(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)),
                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 48)), skip);
    }

    static inline Look look80(const char* p, char* o)
    {
        const __m256i cr = _mm256_set1_epi8('\r');
        __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 48));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), v1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 48), v2);
        __m256i hit = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v0, cr), _mm256_cmpeq_epi8(v1, cr)),
                                      _mm256_cmpeq_epi8(v2, cr));
        hit = _mm256_or_si256(hit, specials_of(_mm256_min_epu8(_mm256_min_epu8(v0, v1), v2)));
        if (!_mm256_testz_si256(hit, hit))
            return marks80(v0, v1, v2, 0);
        Look look = {80, 80, 0};
        const __m256i space = _mm256_set1_epi8(' ');
        if (auto spaces = static_cast<uint32_t>(bits32(_mm256_cmpeq_epi8(v2, space))))
            look.space_end = 48 + static_cast<size_t>(31 - __builtin_clz(spaces)) + 1;
        else if (auto spaces1 = static_cast<uint32_t>(bits32(_mm256_cmpeq_epi8(v1, space))))
            look.space_end = 32 + static_cast<size_t>(31 - __builtin_clz(spaces1)) + 1;
        else if (auto spaces0 = static_cast<uint32_t>(bits32(_mm256_cmpeq_epi8(v0, space))))
            look.space_end = static_cast<size_t>(31 - __builtin_clz(spaces0)) + 1;
        return look;
    }
};

}  // namespace

namespace avx2 {
namespace {
using V = Avx2Blocks;
#include "msgtext/normalise_pass.h"
}  // namespace
}  // namespace avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace {

PieceLines normalise_pass(const char* raw, size_t length, char* scratch, char* out, VectorWidth width)
{
    if (width == VectorWidth::WIDEST && __builtin_cpu_supports("avx2"))
        return avx2::normalise_pass(raw, length, scratch, out);
    return sse2::normalise_pass(raw, length, scratch, out);
}

}  // namespace

#else  // no vectors: the scalar code does all of it

namespace {
#include "msgtext/normalise_pass.h"

PieceLines normalise_pass(const char* raw, size_t length, char* scratch, char* out, VectorWidth)
{
    return normalise_pass(raw, length, scratch, out);
}

}  // namespace

#endif

namespace {

// Whether the bytes after a NUL can have changed where the tail begins: only
// a CR or a byte 1 there can (a mark across the NUL matches neither way).
bool holds_tail_bytes(const char* bytes, size_t length)
{
    return std::memchr(bytes, '\r', length) != nullptr || std::memchr(bytes, '\x01', length) != nullptr;
}

// The pass over a piece that holds a whole message: the tail is found in
// the piece taken as text to its end, and the pass stops where it begins.
// When a NUL ends the text sooner, the tail is that of the shorter text; a
// tail that begins elsewhere than where the pass stopped makes the pass run
// again to its start (texts that hold a NUL are rare).
PieceLines cut_tail_pass(const char* raw, size_t length, char* scratch, char* out, VectorWidth width)
{
    size_t kept = transport_tail_start(raw, length, 1);
    PieceLines lines = normalise_pass(raw, kept, scratch, out, width);
    size_t text = lines.text_length;
    if (text == kept) {
        const auto* nul = static_cast<const char*>(std::memchr(raw + kept, '\0', length - kept));
        text = nul != nullptr ? static_cast<size_t>(nul - raw) : length;
    }
    size_t tail = text + 1 < length && holds_tail_bytes(raw + text + 1, length - text - 1)
                      ? transport_tail_start(raw, text, 1)
                      : kept;
    if (tail != lines.text_length)
        lines.length = normalise_pass(raw, tail, scratch, out, width).length;
    lines.text_length = text;
    return lines;
}

}  // namespace

size_t text_before_nul(const char* raw, size_t length, size_t* controls)
{
    size_t count = 0;
    size_t at = 0;
#if NORMALISE_VECTORS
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

PieceLines normalise_raw_piece(const char* raw, size_t length, bool last_piece, bool cut_tail,
                               char* scratch, char* out, VectorWidth width)
{
    if (length == 0)
        return {0, 0};
    PieceLines lines = cut_tail ? cut_tail_pass(raw, length, scratch, out, width)
                                : normalise_pass(raw, length, scratch, out, width);
    // A NUL ends the message's text.
    bool last = last_piece || lines.text_length < length;
    if (!last && lines.length > 0 && raw[lines.text_length - 1] != '\r')
        --lines.length;  // the next piece goes on with this line
    return lines;
}

size_t normalise_piece(const char* raw, size_t length, bool last_piece, char* scratch, char* out)
{
    return normalise_raw_piece(raw, length, last_piece, true, scratch, out).length;
}
