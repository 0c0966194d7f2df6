// Patterns typed in the charset of the user's locale, rewritten for the two
// byte matchers: the automaton and the regex library, which run over the
// decoded text as bytes (the library in the "C" locale).
//
// In a UTF-8 locale a character of several bytes becomes the sequence of
// its bytes (in a group where a repetition follows it), "." and bracket
// expressions match whole characters (alternations of UTF-8 sequences),
// ranges are of code points, "\w" and "\W" and the -w wrapper count
// letters beyond ASCII, and under -i a letter beyond ASCII becomes the set
// of its case variants. In a single-byte locale every byte is a character,
// ranges are still of the characters' code points, and case variants are
// bytes. ASCII letters outside bracket expressions are left as typed: the
// matchers fold them themselves under -i (the automaton's fold_case, the
// library's ASCII translate table), as they do today. The word anchors
// "\<", "\>", "\b" and "\B" stay the automaton's (ASCII letters and digits).
//
// Group numbers: the groups the rewrite adds shift the user's groups, so a
// back-reference "\N" is rewritten to the number its group has in the
// rewritten pattern.
//
// The caller owns a PatternCharset for the run and passes it by pointer;
// nothing here changes the process's locale or prints.
#pragma once

#include "driver/symbol_sets.h"

#include <cstddef>
#include <cstdint>
#include <locale.h>

struct PatternCharset {
    locale_t locale;  // LC_CTYPE of the user's locale; owned
    bool utf8;        // its charset is UTF-8
    char codeset[32];
    // Single-byte charsets: the character each byte is (its code point, or
    // ESCAPED_BYTE_BASE + b for a byte that is none).
    uint32_t byte_symbols[256];
    SymbolSet universe;  // every character a text can hold
    SymbolSet dot;       // the universe less the line feed
    // Made when a pattern first needs them.
    bool have_words;
    SymbolSet word_letters;  // the -w wrapper's word characters: letters, digits and '_'
    SymbolSet word_alnum;    // "\w": letters and digits
    bool have_folding;
    CaseFolding folding;
};

// Opens the LC_CTYPE of locale_name ("" : the environment's, as setlocale
// takes it) for the patterns of one run. 0, or -1 when the locale cannot be
// had or memory runs out (errno says which).
int open_pattern_charset(PatternCharset* charset, const char* locale_name);
void close_pattern_charset(PatternCharset* charset);

struct PatternOptions {
    bool fold_case;    // -i
    bool match_words;  // -w
    bool match_lines;  // -x
};

// The two texts a typed pattern becomes; both owned (release_charset_pattern
// frees them).
struct CharsetPattern {
    char* library_text;  // for re_compile_pattern: the rewrite alone
    size_t library_length;
    char* automaton_text;  // for compile_automaton: the rewrite in the -w or -x wrapper
    size_t automaton_length;
};

// The error rewrite_pattern returns when memory runs out.
extern const char PATTERN_MEMORY_EXHAUSTED[];

// Rewrites pattern[0..length) (in the locale's charset, the program's
// syntax) into out. Returns null, or the error text for a pattern that
// cannot be rewritten ("Unbalanced [", "Unfinished \\ quote", "Invalid range
// end", "Invalid back reference", "Too many groups before a back
// reference") or PATTERN_MEMORY_EXHAUSTED; out then holds nothing.
const char* rewrite_pattern(PatternCharset* charset, const char* pattern, size_t length,
                            const PatternOptions* options, CharsetPattern* out);
void release_charset_pattern(CharsetPattern* pattern);

// The regex library's translate table under -i: every byte to the byte of
// its lower case. In a UTF-8 locale that is the ASCII letters alone (the
// rewrite spells out the case variants of the others); in a single-byte
// locale the letters above ASCII fold too, so that a back-reference matches
// its group's text in either case.
void locale_fold_table(const PatternCharset* charset, unsigned char table[256]);

// The word test of the verification path on text in the locale's charset:
// whether the character that starts at line[at] (word_character_at) or ends
// just before it (word_character_before) is a letter, a digit or '_'. A
// position outside [0, length], or a byte that is no character, is no word
// character.
bool word_character_at(const PatternCharset* charset, const char* line, size_t length, size_t at);
bool word_character_before(const PatternCharset* charset, const char* line, size_t at);
