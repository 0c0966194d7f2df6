// What the automaton room's source files share and nothing outside uses: the
// memory operations, the parse state, and the steps of compiling and of
// building tables. automaton.h holds the room's public face.
#pragma once

#include "automaton/automaton.h"

// ------------------------------------------------------------------ memory

// These never return failure: when memory cannot be had they end the program
// through fatal_error with "Memory exhausted". A request for zero bytes from
// alloc_or_fail or resize_or_fail is a programming error.
void* zero_alloc_or_fail(size_t count, size_t size);
void* alloc_or_fail(size_t size);
void* resize_or_fail(void* block, size_t size);

// The capacity after doubling `capacity` (at least 1) until it exceeds
// `needed`; "Memory exhausted" when that would pass `limit`.
int32_t grow_capacity(int32_t capacity, int32_t needed, int32_t limit = INT32_MAX);

// ------------------------------------------------------------ token kinds

inline bool is_byte_token(Token t) { return t >= 0 && t < 256; }
inline bool is_class_token(Token t) { return t >= TOK_CLASS_BASE; }
inline bool is_accept_marker(Token t) { return t < 0; }
inline bool is_anchor_token(Token t)
{
    return t == TOK_LINE_START || t == TOK_LINE_END ||
           (t >= TOK_WORD_START && t <= TOK_NOT_WORD_EDGE);
}

// The word constituents: ASCII letters and digits (the underscore is not one).
constexpr bool is_word_byte(int b)
{
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

// ---------------------------------------------------------------- parsing

// The working state of one parse, shared by the lexer and the parser.
struct ParseContext {
    Automaton* target;
    const unsigned char* cursor;         // next unread pattern byte
    size_t remaining;                    // unread bytes
    const unsigned char* pattern_start;  // first pattern byte
    int at_expression_start;
    int after_operand;
    Token current_token;  // the parser's one token of look-ahead
    int32_t stack_depth;  // operand-stack depth of the tokens emitted so far
    int32_t group_depth;  // groups open around the current token
};

// Groups nest at most this deep. The parser descends once per group, and
// deeper nesting would exhaust the stack, so it is reported as exhausted
// memory; a 70,000-byte pattern cannot nest deeper than 35,000.
constexpr int32_t MAX_GROUP_DEPTH = 40000;

// Index of a class equal to `set` in dfa->classes, adding a copy when none is.
int32_t intern_class(Automaton* dfa, const ByteSet* set);

// The next token of the pattern; TOK_INPUT_END when it is used up.
Token next_token(ParseContext* ctx);

// Parses pattern[0..length) into dfa as a postfix token stream ended by the
// pattern's accept marker. Expects a record prepared by reset_automaton.
void parse_pattern(const char* pattern, size_t length, Automaton* dfa);

// ----------------------------------------------------------- leaf sets

void leafset_copy(const LeafSet* src, LeafSet* dst);
void leafset_insert(LeafRef ref, LeafSet* set);
void leafset_merge(const LeafSet* a, const LeafSet* b, LeafSet* out);
void leafset_remove(LeafRef ref, LeafSet* set);

// Context-mask tests: does a leaf with this mask care whether the byte before
// it was a newline / a word constituent?
inline bool mask_needs_newline(uint32_t mask) { return ((mask & 0xC0) >> 2) != (mask & 0x30); }
inline bool mask_needs_word(uint32_t mask) { return ((mask & 0x0C) >> 2) != (mask & 0x03); }
bool set_needs_newline(const LeafSet* set);
bool set_needs_word(const LeafSet* set);

// The state for these leaves and context flags, created when it is new.
StateId find_or_add_state(Automaton* dfa, const LeafSet* leaves, int after_newline,
                          int after_word_char);

// Fills follow_sets, search_mode and the state table with the start state.
void analyse_positions(Automaton* dfa, int search_mode);

// Frees the follow sets, the states and every table; the record then holds
// no analysis (follow_sets and state_table null, table_capacity 0).
void drop_analysis(Automaton* dfa);

// ------------------------------------------------------------------ tables

// Starts the per-state arrays and builds the table of state 0.
void start_tables(Automaton* dfa);

// Computes and stores the table of state s, first discarding every table
// once 1024 have been built since the last discard.
void build_table(StateId s, Automaton* dfa);

// Frees every table; states and follow sets stay.
void discard_tables(Automaton* dfa);

// The fast-row entry that leads to state n: its row when it has one, else
// its state number tagged with bit 0.
uintptr_t fast_entry(StateId n, const Automaton* dfa);

constexpr int32_t TABLE_BUILD_LIMIT = 1024;
