// The multi-literal prefilter: building a search for a literal set, the
// choice of method, and the choice between it, the must string and the
// automaton alone.
#include "search/literal_internal.h"
#include "ascii.h"

#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Rough costs on a current x86-64 machine, in nanoseconds per byte of
// message text, of each search (bench_must_scan, bench_literal_scan: the
// fingerprint search of a few literals and of a few dozen, the literal
// automaton) and of the pattern's automaton. They only choose the
// prefilter; a poor guess costs speed, never a result.
constexpr double MUST_SCAN_NS_PER_BYTE = 0.05;
constexpr double FINGERPRINT_FEW_NS_PER_BYTE = 0.1;  // one literal per bucket
constexpr double FINGERPRINT_NS_PER_BYTE = 0.3;
constexpr double LITERAL_AUTOMATON_NS_PER_BYTE = 0.8;
constexpr double AUTOMATON_NS_PER_BYTE = 1.2;
// An alternation of more literal bytes than this has more states on message
// text than the automaton's cache holds, so it builds and discards tables as
// the lines pass: the words of a base's text cost it 2 ns a byte up to 5,000
// of them (34 KB), 10,000 words (68 KB) 35 to 55.
constexpr size_t LARGE_SET_BYTES = 40000;
constexpr double LARGE_AUTOMATON_NS_PER_BYTE = 50;
// A candidate line costs the automaton over its bytes and this much besides
// (cutting it out, the next search call); lines are this long on average.
constexpr double CANDIDATE_LINE_NS = 50;
constexpr double LINE_BYTES = 60;

// The literals, lowered when folding, in blocks of the search's own.
bool copy_literals(LiteralSearch* s, const LiteralSet* set)
{
    const size_t length = set->ends[set->count - 1];
    s->bytes = static_cast<unsigned char*>(std::malloc(length));
    s->ends = static_cast<size_t*>(std::malloc(set->count * sizeof(size_t)));
    if (s->bytes == nullptr || s->ends == nullptr)
        return false;
    for (size_t i = 0; i < length; i++)
        s->bytes[i] = s->translate[set->bytes[i]];
    std::memcpy(s->ends, set->ends, set->count * sizeof(size_t));
    s->count = set->count;
    s->shortest = length;
    s->longest = 0;
    for (size_t i = 0; i < set->count; i++) {
        size_t n;
        literal_bytes(s, i, &n);
        s->shortest = n < s->shortest ? n : s->shortest;
        s->longest = n > s->longest ? n : s->longest;
    }
    return true;
}

// Every literal has at least one byte, and the ends never go back.
bool set_well_formed(const LiteralSet* set)
{
    if (set->count == 0)
        return false;
    for (size_t i = 0; i < set->count; i++)
        if (set->ends[i] <= (i == 0 ? 0 : set->ends[i - 1]))
            return false;
    return true;
}

// The method literal_scan runs: the widest fingerprint search the processor
// has when the set is small enough, else the automaton.
LiteralMethod best_method(const LiteralSearch* s)
{
    if (literal_method_usable(s, LiteralMethod::FINGERPRINT_AVX2))
        return LiteralMethod::FINGERPRINT_AVX2;
    if (literal_method_usable(s, LiteralMethod::FINGERPRINT_SSSE3))
        return LiteralMethod::FINGERPRINT_SSSE3;
    return LiteralMethod::AUTOMATON;
}

}  // namespace

bool literal_at(const LiteralSearch* s, size_t i, const unsigned char* at, size_t room)
{
    size_t length;
    const unsigned char* literal = literal_bytes(s, i, &length);
    if (length > room)
        return false;
    if (!s->fold)
        return std::memcmp(at, literal, length) == 0;
    for (size_t k = 0; k < length; k++)
        if (s->translate[at[k]] != literal[k])
            return false;
    return true;
}

size_t earliest_end(const LiteralSearch* s, const unsigned char* text, size_t size, size_t start,
                    size_t end)
{
    for (size_t t = start + 1; t + s->shortest - 1 < end; t++) {
        for (size_t i = 0; i < s->count; i++) {
            size_t length;
            literal_bytes(s, i, &length);
            if (t + length - 1 < end && literal_at(s, i, text + t, size - t))
                end = t + length - 1;
        }
    }
    return end;
}

bool literal_setup(LiteralSearch* search, const LiteralSet* set, int fold)
{
    literal_release(search);
    if (!set_well_formed(set))
        return false;
    LiteralSearch* s = search;
    s->fold = fold;
    s->exact = set->exact;
    for (unsigned b = 0; b < 256; b++)
        s->translate[b] = fold ? ascii_lower(static_cast<unsigned char>(b)) : static_cast<unsigned char>(b);
    if (!copy_literals(s, set) || !literal_automaton_build(s)) {
        literal_release(s);
        return false;
    }
    if (s->count <= FINGERPRINT_MAX_LITERALS)
        fingerprint_build(s);
    s->method = best_method(s);
    return true;
}

void literal_release(LiteralSearch* search)
{
    std::free(search->bytes);
    std::free(search->ends);
    std::free(search->transitions);
    *search = LiteralSearch{};
}

bool literal_method_usable(const LiteralSearch* search, LiteralMethod method)
{
    if (method == LiteralMethod::AUTOMATON)
        return true;
#if LITERAL_VECTOR_PATHS
    return search->count <= FINGERPRINT_MAX_LITERALS && fingerprint_supported(method);
#else
    (void)search;
    (void)method;
    return false;
#endif
}

const unsigned char* literal_scan_with(const LiteralSearch* search, LiteralMethod method,
                                       const unsigned char* text, size_t size)
{
    assert(search->count > 0 && literal_method_usable(search, method));
    (void)method;  // only the assertion reads it in a build without the vector paths
#if LITERAL_VECTOR_PATHS
    if (method == LiteralMethod::FINGERPRINT_AVX2)
        return fingerprint_scan_avx2(search, text, size);
    if (method == LiteralMethod::FINGERPRINT_SSSE3)
        return fingerprint_scan_ssse3(search, text, size);
#endif
    return literal_automaton_scan(search, text, size);
}

const unsigned char* literal_scan(const LiteralSearch* search, const unsigned char* text,
                                  size_t size)
{
    return literal_scan_with(search, search->method, text, size);
}

namespace {

// The cost per byte of a prefilter whose strings start at a position at
// `rate`: its search, and the automaton on the lines that hold one of them
// (a line is passed on once however many it holds).
double prefilter_ns(double search_ns, double rate, double automaton_ns)
{
    const double candidate_lines = 1 - std::exp(-rate * LINE_BYTES);
    return search_ns + candidate_lines * (automaton_ns + CANDIDATE_LINE_NS / LINE_BYTES);
}

}  // namespace

bool literal_set_preferred(const LiteralSet* set, const char* must, int fold)
{
    if (set->count == 0)
        return false;
    bool fingerprint = set->count <= FINGERPRINT_MAX_LITERALS;
#if LITERAL_VECTOR_PATHS
    fingerprint = fingerprint && (fingerprint_supported(LiteralMethod::FINGERPRINT_SSSE3) ||
                                  fingerprint_supported(LiteralMethod::FINGERPRINT_AVX2));
#else
    fingerprint = false;
#endif
    const double search_ns = !fingerprint ? LITERAL_AUTOMATON_NS_PER_BYTE
                             : set->count <= size_t(FINGERPRINT_BUCKETS) ? FINGERPRINT_FEW_NS_PER_BYTE
                                                                         : FINGERPRINT_NS_PER_BYTE;
    const double automaton_ns = set->ends[set->count - 1] > LARGE_SET_BYTES
                                    ? LARGE_AUTOMATON_NS_PER_BYTE
                                    : AUTOMATON_NS_PER_BYTE;
    const double set_ns =
        prefilter_ns(search_ns, literal_set_rate(set, fold), set->exact ? 0 : automaton_ns);
    if (must == nullptr)
        return set->exact || set_ns < automaton_ns;
    const auto* m = reinterpret_cast<const unsigned char*>(must);
    const double must_rate = literal_rate(m, std::strlen(must), fold);
    return set_ns < prefilter_ns(MUST_SCAN_NS_PER_BYTE, must_rate, automaton_ns);
}
