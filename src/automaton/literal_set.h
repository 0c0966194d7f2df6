// Literal sets: from a compiled pattern's postfix token stream, a small set of
// byte strings of which every match of the pattern contains at least one. The
// search room's multi-literal prefilter looks for them, so that the automaton
// runs only on the lines that hold one.
//
// Where the single must string knows one string that every match contains,
// a literal set also covers alternations: «Sysop\|Moderator\|Origin» gives
// its three words, «\(foo\|bar\)baz» gives foobaz and barbaz, and a class of
// a few bytes expands («[Ss]ysop» gives Sysop and sysop).
//
// Like the must string, the extraction never ends the program: a token it
// cannot use, a set that outgrows its limits, or memory running out all give
// no set, which callers read as "every line is a candidate".
#pragma once

#include "automaton/automaton.h"

#include <cstddef>
#include <cstdint>

// The literals one after another in `bytes`: literal i is the bytes from
// ends[i - 1] (0 for the first) to ends[i]. None is empty, none appears
// twice, and they are in byte order. Under case folding every ASCII letter is
// lower case. The set owns both blocks; release_literal_set frees them.
//
// An exact set is the pattern's whole language: a line holds a match if and
// only if it holds one of the literals (in either case of its ASCII letters
// under folding), so a literal found needs no confirmation. Sets are exact
// for patterns of bytes, small classes, groups, alternation and "\?" alone:
// no anchor (nor the -w and -x wrappers, which are made of them), no
// back-reference, no closure, no class of more than LITERAL_CLASS_MAX_BYTES
// bytes or that holds a line feed, and under folding no letter that the
// pattern takes in one case only.
struct LiteralSet {
    unsigned char* bytes;
    size_t* ends;
    size_t count;
    bool exact;
};

// No literal is longer: a longer string is cut to a part of it that every
// match still contains (or, where the whole string is needed, not used).
constexpr size_t LITERAL_MAX_LENGTH = 64;

// Bounds of one set while it is built: beyond them the set is given up (a
// pattern of that many alternatives is left to the automaton alone).
constexpr size_t LITERAL_SET_MAX_COUNT = 65536;
constexpr size_t LITERAL_SET_MAX_BYTES = size_t(2) << 20;

// A class of at most this many bytes (counted after lowering under folding)
// expands into its bytes; a larger one matches "some byte".
constexpr int LITERAL_CLASS_MAX_BYTES = 10;

// Derives from the token stream (tokens[0..token_count), classes indexed by
// class token) a set of literals of which every match contains one: the
// pattern's exact set where it has one, else, among the sets it can prove,
// the one whose literals are expected to turn up least often in message
// text. fold nonzero: the stream was compiled with case folding, and the
// literals come out lower-cased, to be searched without regard to the case
// of ASCII letters. Returns false, with *set empty, when no set exists (some
// match could avoid every literal, or the stream holds a token the
// extraction does not know) or memory runs out.
bool derive_literal_set(const Token* tokens, int32_t token_count, const ByteSet* classes, int fold,
                        LiteralSet* set);

// Frees what the set holds and empties it.
void release_literal_set(LiteralSet* set);

// How often a string is expected to begin at a given position of message
// text: the product of rough per-byte frequencies (English prose, ASCII
// letters in either case under folding). Only comparisons of these values
// mean anything; they choose between prefilters and never change a result.
double literal_rate(const unsigned char* text, size_t length, int fold);

// The sum of literal_rate over the literals of the set.
double literal_set_rate(const LiteralSet* set, int fold);

// A test-only switch: when fail_at is N > 0, the Nth allocation of the
// extraction counted from the switch being set fails. 0 turns it off.
struct LiteralFaultInjection {
    uint64_t fail_at;
    uint64_t allocations;
};

extern LiteralFaultInjection literal_fault_injection;

void set_literal_fault_injection(uint64_t fail_at);
