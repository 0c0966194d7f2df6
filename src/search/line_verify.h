// Verification of the lines on which the automaton's match involved a
// back-reference: the project's verifier where it decides the pattern, the
// regex library everywhere else.
//
// The compiled records (the library's re_pattern_buffer, the BackrefProgram)
// are read-only during a search. A LineVerifier holds what one search
// writes while verifying: the library's registers and the verifier's
// scratch, made once and reused for every line.
#pragma once

#include "search/backref_verifier.h"

#include <regex.h>

#include <cstddef>
#include <cstdint>

struct LineVerifier {
    const re_pattern_buffer* library;  // compiled from the unwrapped pattern
    const BackrefProgram* program;     // null, or the verifier's program for the same pattern
    re_registers registers;            // the library's, allocated on first use
    BackrefScratch scratch;            // sized for program
    uint64_t library_lines;            // lines the library decided
};

// Prepares verifier for the two compiled forms (program null or empty: the
// library decides every line). Returns false when memory runs out; the
// verifier then uses the library alone.
bool line_verifier_init(LineVerifier* verifier, const re_pattern_buffer* library,
                        const BackrefProgram* program);

void line_verifier_release(LineVerifier* verifier);

// Whether the line [text, text + length) (without its line feed) matches
// under the mode: decided by the program when it can, else by the library.
bool verify_line(LineVerifier* verifier, const unsigned char* text, size_t length, VerifyMode mode);

// The library's answer alone: re_search for the leftmost match, its length
// from the registers, and under -w shorter matches at the same start through
// re_match_2.
bool verify_line_with_library(const re_pattern_buffer* library, re_registers* registers,
                              const unsigned char* text, size_t length, VerifyMode mode);

struct MatchPart;

// The first match of library in the line [text, text + length) (no line
// feed) that starts at or after `from` and meets the mode, as find_match_part
// (search.h) describes it, with the given registers; without (null), the
// length of the match comes from re_match at its start, which for a pattern
// without back-references is the same. False when there is none.
bool library_match_part(const re_pattern_buffer* library, re_registers* registers, VerifyMode mode,
                        const unsigned char* text, size_t length, size_t from, MatchPart* part);
