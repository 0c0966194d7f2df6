// The command line and driver: the banner, the options, the pattern set-up,
// the loop over the area arguments, the per-area count or name lines and the
// exit status.
//
// The settings go into run_settings and run_state of the search room; the
// compiled matchers into search_automaton and search_regex.
#pragma once

#include <cstdint>

// Where the pattern comes from: -e, -f, or (both null) the next operand.
struct PatternSource {
    const char* expression;  // -e
    const char* file_name;   // -f
};

// The area an operand names: the kind of its store (AREA_KIND_MSG,
// AREA_KIND_SQUISH or AREA_KIND_JAM) and the path that store opens.
struct AreaOperand {
    uint16_t kind;
    char* path;  // heap; the caller frees it with std::free
};

// Decides which store an area operand names: '$' first is a Squish base;
// a path ending in a JAM extension, or a path that is no directory and
// beside which PATH.jhr exists (any letter case), a JAM base; anything else
// a *.MSG directory. False when memory runs out.
bool classify_operand(const char* operand, AreaOperand* area);

// The whole run: returns the exit status (0 something selected, 1 nothing,
// 2 after an error). Usage and pattern errors end the program with status 2.
int run_moorsift(int argc, char** argv);

// Prints the four usage lines on standard error and ends the program with
// status 2.
[[noreturn]] void print_usage();

// Reads a context count the way "%d" would (leading white space and a sign
// allowed, trailing text ignored). False for no number, a negative one, or one
// beyond 64 bits.
bool parse_count(const char* text, uint64_t* value);

// ASCII letters to lower case, every other byte to itself: the regex
// library's translate table under -i.
extern unsigned char fold_table[256];

// Obtains the pattern text (consuming argv[*next_operand] when neither -e nor
// -f was given), compiles it into search_automaton (wrapped for -w / -x) and
// into search_regex (unwrapped). Returns only on success.
void setup_pattern(const PatternSource* source, int argc, char** argv, int* next_operand);
