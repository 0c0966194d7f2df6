// Sets of characters and their byte patterns, for the pattern rewrite.
//
// A character is a symbol: its code point, or 0xDC00 + b for a byte b of
// the pattern that is no character of the locale's charset (the symbol then
// stands for that byte alone). A SymbolSet holds sorted, disjoint ranges of
// symbols; a PatternText is the growing output. Both own heap blocks and
// record a failed allocation instead of returning each one: the rewrite
// checks `failed` once at its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <locale.h>

constexpr uint32_t LAST_CODE_POINT = 0x10FFFF;
constexpr uint32_t ESCAPED_BYTE_BASE = 0xDC00;  // + b: the byte b, no character

struct SymbolRange {
    uint32_t first;
    uint32_t last;
};

struct SymbolSet {
    SymbolRange* ranges;  // owned
    size_t count;
    size_t capacity;
    bool sorted;  // false after an add until normalise_set
    bool failed;  // an allocation failed
};

void add_range(SymbolSet* set, uint32_t first, uint32_t last);
void add_symbol(SymbolSet* set, uint32_t symbol);
void add_set(SymbolSet* set, const SymbolSet* other);
// Sorts the ranges and merges those that overlap or touch.
void normalise_set(SymbolSet* set);
bool set_has(const SymbolSet* set, uint32_t symbol);  // set normalised
// universe less set (both normalised) into result.
void complement_set(const SymbolSet* set, const SymbolSet* universe, SymbolSet* result);
void clear_set(SymbolSet* set);
void release_set(SymbolSet* set);

struct PatternText {
    char* bytes;  // owned
    size_t length;
    size_t capacity;
    bool failed;
};

void put_bytes(PatternText* text, const char* bytes, size_t length);
void put_text(PatternText* text, const char* nul_terminated);
void put_byte(PatternText* text, unsigned char byte);
void release_text(PatternText* text);

// The UTF-8 bytes of a code point (at most 4) into bytes; their count.
size_t encode_utf8(uint32_t code_point, unsigned char bytes[4]);

// The character at text[0..length) (length > 0) in UTF-8: its code point and
// *used its bytes, or, when it is no well-formed character, the escaped
// symbol of its first byte with *used 1.
uint32_t decode_utf8(const unsigned char* text, size_t length, size_t* used);

// How the symbols of a set become bytes.
struct SymbolEncoding {
    bool utf8;
    // Single-byte charsets: the symbol of each byte.
    const uint32_t* byte_symbols;
};

// How a set's byte pattern may be used: whether it needs a group to carry a
// repetition operator, and whether it is one already.
enum class SetShape {
    ONE_BYTE,    // one byte or one bracket expression
    SEQUENCE,    // a concatenation: a repetition needs a group around it
    GROUP,       // an alternation inside an added group
};

// Writes a pattern in the program's byte syntax that matches exactly one
// character of set (normalised) as its bytes: literal bytes, bracket
// expressions, and for a set that takes more than one byte sequence, their
// alternation inside one added group. An empty set gives a bracket
// expression that matches no byte. Bracket expressions are written so that
// the automaton and the regex library read them alike (no range crosses
// the bounds of the ASCII letters, so the library's case-folding translate
// table maps each range whole).
SetShape put_set(PatternText* text, const SymbolSet* set, const SymbolEncoding* encoding);

// ------------------------------------------------------------ case folding

// The characters beyond ASCII that case links, in groups: a character, its
// upper and its lower case (towupper_l and towlower_l of the locale), and
// every character linked to one of them. ASCII letters are left out: the
// matchers fold those themselves, and a link such as KELVIN SIGN to 'k' or
// LONG S to 's' would make a plain ASCII letter match characters beyond
// ASCII.
struct FoldEntry {
    uint32_t symbol;
    uint32_t group;  // the smallest symbol of its group
};

struct CaseFolding {
    FoldEntry* entries;  // sorted by symbol; owned
    size_t count;
};

// Builds the groups of the candidates (symbols beyond ASCII of the charset)
// under locale. False when memory runs out.
bool build_case_folding(locale_t locale, const SymbolSet* candidates, CaseFolding* folding);
// Adds to set (normalised) every character of the groups it touches, and
// normalises it again.
void add_case_variants(const CaseFolding* folding, SymbolSet* set);
void release_case_folding(CaseFolding* folding);
