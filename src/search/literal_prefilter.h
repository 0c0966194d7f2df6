// The multi-literal prefilter: a search for the first occurrence of any
// literal of a set (automaton/literal_set.h) of which every match of the
// pattern contains one, so that the scan runs the automaton only on the lines
// that hold one. It takes the must-string prefilter's place when the pattern
// has no must string (an alternation) or a set that promises far fewer
// candidate lines.
//
// Two searches give the same answer. A fingerprint search for up to
// FINGERPRINT_MAX_LITERALS literals tests 16 or 32 window starts at once on
// the first bytes of the literals (SSSE3 or AVX2, chosen when the tables are
// built from what the processor has); an Aho-Corasick automaton over the
// literals' bytes takes larger sets, the last bytes of a range, and
// everything on machines (or builds) without the vector paths.
//
// literal_setup fills a LiteralSearch once; the searches only read it, so any
// number of scans may share one.
#pragma once

#include "automaton/literal_set.h"

#include <cstddef>
#include <cstdint>

enum class LiteralMethod : uint8_t {
    AUTOMATON,
    FINGERPRINT_SSSE3,
    FINGERPRINT_AVX2,
};

constexpr size_t FINGERPRINT_MAX_LITERALS = 32;
constexpr int FINGERPRINT_BUCKETS = 8;
constexpr int FINGERPRINT_MAX_WIDTH = 4;

// The fingerprint of the literals' first `width` bytes: literals are put in
// eight buckets, and for byte k of a window, low[k][n] holds the buckets of
// which some literal allows a byte with low nibble n there, high[k][n] the
// same for the high nibble. A window start is a candidate for the buckets
// that every test allows; only those buckets' literals are compared.
struct FingerprintTables {
    int width;  // 1..FINGERPRINT_MAX_WIDTH, at most the shortest literal
    alignas(16) uint8_t low[FINGERPRINT_MAX_WIDTH][16];
    alignas(16) uint8_t high[FINGERPRINT_MAX_WIDTH][16];
    // The literals of bucket b: members[bucket_start[b] .. bucket_start[b + 1]).
    uint8_t bucket_start[FINGERPRINT_BUCKETS + 1];
    uint8_t members[FINGERPRINT_MAX_LITERALS];
};

// Transition entries of the Aho-Corasick automaton: the byte offset of the
// target's row in the table (state number times class_count times 4), with
// this bit set when a literal ends in the target state.
constexpr uint32_t LITERAL_ACCEPT_BIT = 0x80000000u;

// The automaton's tables may take this many bytes; a larger set is not used.
constexpr size_t LITERAL_AUTOMATON_MAX_BYTES = size_t(32) << 20;

// One compiled literal search. Starts zero-filled; literal_setup and
// literal_release change it, and it owns every block it points to.
struct LiteralSearch {
    LiteralMethod method;  // the search literal_scan runs
    int fold;              // ASCII letters match in either case
    bool exact;            // the set was exact: a line that holds a literal matches
    size_t count;          // literals, at least 1 once set up
    size_t shortest;       // bytes of the shortest literal
    size_t longest;        // bytes of the longest literal
    unsigned char* bytes;  // the literals as compared (lowered when folding)
    size_t* ends;          // literal i ends at ends[i], starts at ends[i - 1] or 0
    unsigned char translate[256];  // a text byte as compared with the literals

    uint8_t byte_class[256];       // text byte -> column of the automaton's rows
    uint32_t column_offset[256];   // text byte -> byte offset of its column in a row
    uint32_t class_count;
    uint32_t* transitions;  // state_count rows of class_count entries
    size_t state_count;

    FingerprintTables fingerprint;  // filled when count <= FINGERPRINT_MAX_LITERALS
};

// Builds the search for the set's literals, lowered when fold is nonzero,
// first releasing whatever the record held. Returns false, with the record
// empty, when the set is empty or holds an empty literal, when the
// automaton would pass LITERAL_AUTOMATON_MAX_BYTES, or when memory runs out.
bool literal_setup(LiteralSearch* search, const LiteralSet* set, int fold);

// Frees the record's blocks and empties it.
void literal_release(LiteralSearch* search);

// Finds, in [text, text + size), the occurrence of a literal that ends
// first and returns the position of its last byte, or null when no literal
// lies wholly inside the range. Reads no byte outside the range.
const unsigned char* literal_scan(const LiteralSearch* search, const unsigned char* text,
                                  size_t size);

// Whether literal_scan_with may run `method` on this search: the automaton
// always; a fingerprint search for a set small enough, in a build with the
// vector paths, on a processor that has the instructions.
bool literal_method_usable(const LiteralSearch* search, LiteralMethod method);

// literal_scan with a chosen (usable) method, for the tests and benchmarks.
const unsigned char* literal_scan_with(const LiteralSearch* search, LiteralMethod method,
                                       const unsigned char* text, size_t size);

// Whether the literal set should be the prefilter, rather than the must
// string (must null: there is none, and the choice is against running the
// automaton on every line): the estimated cost per byte of text, the search
// and the candidate lines it passes to the automaton, is lower. An exact set
// passes no line to the automaton, so without a must string it is always
// preferred, however often its literals turn up.
bool literal_set_preferred(const LiteralSet* set, const char* must, int fold);
