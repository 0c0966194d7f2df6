// What the literal search's source files share and nothing outside uses:
// the comparison of one literal, the automaton's build and search, and the
// fingerprint's build and searches.
#pragma once

#include "search/literal_prefilter.h"

#if defined(__SSE2__) && !defined(MOORSIFT_NO_SIMD)
#define LITERAL_VECTOR_PATHS 1
#else
#define LITERAL_VECTOR_PATHS 0
#endif

// Literal i: its first byte and its length.
inline const unsigned char* literal_bytes(const LiteralSearch* s, size_t i, size_t* length)
{
    const size_t start = i == 0 ? 0 : s->ends[i - 1];
    *length = s->ends[i] - start;
    return s->bytes + start;
}

// Whether literal i stands at `at`, which has `room` bytes up to the end of
// the range.
bool literal_at(const LiteralSearch* s, size_t i, const unsigned char* at, size_t room);

// The end (offset of the last byte) of the occurrence that ends first among
// those starting after `start`, given one from `start` that ends at `end`:
// a shorter literal that starts later may end sooner. Compares every
// literal at every start in between; for the fingerprint's small sets.
size_t earliest_end(const LiteralSearch* s, const unsigned char* text, size_t size, size_t start,
                    size_t end);

// Builds byte_class, class_count, transitions and state_count from the
// literals. False (nothing allocated) when the tables would pass
// LITERAL_AUTOMATON_MAX_BYTES or memory runs out.
bool literal_automaton_build(LiteralSearch* s);

// The automaton's search, with literal_scan's result.
const unsigned char* literal_automaton_scan(const LiteralSearch* s, const unsigned char* text,
                                            size_t size);

// Fills s->fingerprint; count must be at most FINGERPRINT_MAX_LITERALS.
void fingerprint_build(LiteralSearch* s);

#if LITERAL_VECTOR_PATHS
// Whether the processor has the instructions of the method.
bool fingerprint_supported(LiteralMethod method);

// The fingerprint searches, with literal_scan's result; the automaton takes
// the window starts too close to the end for a whole block.
const unsigned char* fingerprint_scan_ssse3(const LiteralSearch* s, const unsigned char* text,
                                            size_t size);
const unsigned char* fingerprint_scan_avx2(const LiteralSearch* s, const unsigned char* text,
                                           size_t size);
#endif
