// The automaton matcher: one regular expression compiled into a deterministic
// automaton over bytes whose states and transition tables are built lazily
// while text is scanned.
//
// What the room offers: byte sets, the syntax settings, the compiled
// `Automaton` record (`compile_automaton` / `release_automaton`), the
// per-search `AutomatonCache` that holds the states and tables one search
// builds (`init_automaton_cache` / `release_automaton_cache`), and
// `run_automaton`. Nothing here prints, reads a file or ends the program:
// pattern errors and exhausted memory come back as error texts.
//
// A compiled Automaton is only read after compile_automaton returns, so any
// number of searches (on any threads) may share one; each search needs a
// cache of its own.
//
// Counts, token values and state numbers are 32-bit: a pattern that fits in
// memory compiles whole. Growth that would pass the 32-bit range is reported
// as "Memory exhausted", never wrapped.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------- byte sets

// A set of byte values: byte b is bit (b mod 16) of word (b div 16).
struct ByteSet {
    uint16_t words[16];
};

void class_copy(const ByteSet* src, ByteSet* dst);
void class_clear(ByteSet* set);
void class_add(int b, ByteSet* set);
void class_remove(int b, ByteSet* set);
int class_has(int b, const ByteSet* set);
void class_invert(ByteSet* set);
int class_equal(const ByteSet* a, const ByteSet* b);

// ------------------------------------------------------------ syntax bits

enum : uint32_t {
    SYNTAX_BARE_GROUPS = 1,
    SYNTAX_BARE_ALTERNATION = 2,
    SYNTAX_ESCAPED_REPEATS = 4,
    SYNTAX_WHOLE_PATTERN_ANCHORS = 8,
    SYNTAX_NEWLINE_ALTERNATION = 16,
    SYNTAX_FREE_OPERATORS = 32,
};

// How compile_automaton reads a pattern.
struct MatcherSettings {
    uint32_t syntax_flags;  // SYNTAX_* bits
    int fold_case;          // nonzero: ASCII letters match both cases
};

// ------------------------------------------------------------------ tokens

// 0..255 are byte tokens, TOK_CLASS_BASE + k is class k of the record, and
// -1 - k is the accept marker of pattern k.
using Token = int32_t;

enum : Token {
    TOK_INPUT_END = -1,
    TOK_NOTHING = 256,
    TOK_RECALL = 257,
    TOK_LINE_START = 258,
    TOK_PATTERN_LINE_START = 259,
    TOK_LINE_END = 260,
    TOK_PATTERN_LINE_END = 261,
    TOK_WORD_START = 262,
    TOK_WORD_END = 263,
    TOK_WORD_EDGE = 264,
    TOK_NOT_WORD_EDGE = 265,
    TOK_OPTIONAL = 266,
    TOK_ZERO_OR_MORE = 267,
    TOK_ONE_OR_MORE = 268,
    TOK_SEQUENCE = 269,
    TOK_EITHER = 270,
    TOK_GROUP_OPEN = 271,
    TOK_GROUP_CLOSE = 272,
    TOK_CLASS_BASE = 273,
};

// A state number; -1 means no state.
using StateId = int32_t;

// ------------------------------------------------------------- positions

// One leaf occurrence in a set: the leaf's index in the token stream and the
// contexts (newline and word bytes before and after) in which it may match,
// as CONTEXT_* bits (automaton_internal.h).
struct LeafRef {
    uint32_t token_index;
    uint16_t context_mask;
};

// Entries in strictly descending token_index order, no index twice. The set
// does not know its capacity: its owner guarantees room (leaf_count entries
// always suffice).
struct LeafSet {
    LeafRef* items;
    int32_t count;
};

// ------------------------------------------------------- the automaton record

constexpr int MUST_TEXT_SIZE = 50;

// The compiled automaton: written by compile_automaton, then only read. It
// owns every array it points to; release_automaton frees them all. A record
// starts zero-filled (a static one, or `Automaton dfa{}`).
struct Automaton {
    ByteSet* classes;
    int32_t class_count;
    int32_t class_capacity;

    Token* token_stream;  // the pattern in postfix order
    int32_t token_count;
    int32_t token_capacity;
    int32_t max_depth;  // operand-stack depth the stream needs
    int32_t leaf_count;
    int32_t pattern_count;

    LeafSet* follow_sets;  // one per token
    int search_mode;       // every state also holds the start state's leaves

    // The start state: its leaves, and whether it stands after a newline
    // (when some start leaf cares about one).
    LeafSet start_leaves;
    int start_after_newline;

    char must_text[MUST_TEXT_SIZE];  // NUL-terminated, at most 49 bytes
    int32_t must_length;
};

// Compiles pattern[0..length) into dfa under `settings`: parses the pattern
// (twice under case folding, the first time lowered and unfolded, for the
// must string) and runs the position analysis. No state beyond the start
// state and no table is built here. Whatever dfa held before is released.
// Returns null, or the error text ("Unbalanced (", "Memory exhausted", ...)
// with dfa left empty (as after release_automaton). Null settings give "No
// syntax specified".
const char* compile_automaton(const char* pattern, size_t length, const MatcherSettings* settings,
                              Automaton* dfa, int search_mode);

// Derives from dfa->token_stream a string that every match contains and
// stores at most its first 49 bytes in must_text (NUL-terminated, zero-filled)
// with its length in must_length; 0 means no must string. Never fails: a
// token stream it cannot use, or memory running out, gives length 0.
void derive_must_string(Automaton* dfa);

// Frees everything the record owns and leaves it empty.
void release_automaton(Automaton* dfa);

// --------------------------------------------------------- the state cache

// One state of a cache. In a search (search_mode) every state holds the
// start state's leaves as well as its own, so `leaves` lists only the rest:
// the leaves that are not the start state's, and those of the start state's
// whose context mask the state widens (with the wider mask). A long list of
// alternatives thus costs each state only the alternatives in progress.
struct AutomatonState {
    uint64_t hash;    // of the leaves and the two context flags
    LeafSet leaves;   // storage in the cache's arena
    uint8_t after_newline;
    uint8_t after_word_char;
    uint8_t has_recall;
    uint8_t accept_mask;  // contexts in which the state accepts; 0: never
    uint8_t stepped;      // the scan has left it once without a table
};

// One transition table: 256 state numbers indexed by byte value.
using TransitionTable = StateId*;

// The scan's copy of a plain table, one entry per byte: either the address of
// the target state's row (bit 0 clear), so that a byte costs one load, or the
// target state number n as ((n + 1) << 1) | 1 when the target has no row
// (it accepts, or has no table or no row yet, or n is -1). The entry before
// the row holds the row's own state number. A row made before its target had
// a row is linked to it the first time the scan takes that entry. A state's
// row is made when the scan comes back to it after the build of its plain
// table, while the budget has room; rows are discarded with the tables.
using FastRow = uintptr_t*;

struct CacheArena;
struct TableScratch;

// What the states and tables of one cache may take, in bytes, before they
// are discarded together: far above what ordinary patterns build (tens of KB;
// a list of 5,000 words some 12 MB by the table-build limit), and a bound
// for patterns whose states the text can multiply without end.
constexpr size_t AUTOMATON_CACHE_BUDGET = size_t(32) << 20;

// States left since the last discard (each counted once, at its first exit,
// a step or a table) after which the cache is discarded whatever memory it
// holds: TABLE_BUILD_LIMIT, or for a large pattern one per
// TABLE_BUILD_LEAVES leaves, up to TABLE_BUILD_LIMIT_MAX. A long list of
// words has many states on real text, which recur: 10,000 words under -w
// build 1,024 tables over and over again (6.3 s over 57 MB of text, 0.5 s with
// 16,384). A small pattern whose states the text multiplies without end
// (bench_automaton's BM_ManyStates) keeps the small limit: more tables would
// not make its builds fewer, only slower, as they touch more memory.
constexpr int32_t TABLE_BUILD_LIMIT = 1024;
constexpr int32_t TABLE_BUILD_LIMIT_MAX = 16384;
constexpr int32_t TABLE_BUILD_LEAVES = 2;

// The table-build limit of a cache over dfa.
int32_t table_build_limit(const Automaton* dfa);

// The states and transition tables that one search builds over a compiled
// automaton, which it only reads. Each search (each thread) has its own; the
// cache is emptied and rebuilt from the start state when it passes its budget
// or its build_limit of builds, so its memory stays bounded whatever the text.
// The state the scan is in is carried into the emptied cache, so a discard
// loses no match in progress. State numbers are valid until the next discard.
struct AutomatonCache {
    const Automaton* dfa;
    size_t budget;      // see AUTOMATON_CACHE_BUDGET; a test may lower it
    size_t bytes_held;  // states, tables, rows and the per-state arrays now
    int32_t build_limit;  // table_build_limit(dfa); a test may lower it

    AutomatonState* state_table;
    int32_t state_count;
    int32_t state_capacity;
    StateId* state_index;  // open addressing by hash; -1 is a free slot
    uint32_t index_capacity;  // a power of two, or 0

    // Per-state tables, table_capacity entries each; table_capacity 0 means
    // the tables have not been started. plain_tables is table_slots shifted
    // by one, so plain_tables[-1] is valid and always null.
    int32_t table_capacity;
    int32_t tables_built;  // states left since the last discard (each once: its step or its table)
    int64_t discards;      // since the cache was made
    TransitionTable* plain_tables;
    TransitionTable* table_slots;
    TransitionTable* accepting_tables;
    uint8_t* accept_when;  // BYTE_KIND_* of the next bytes before which the state accepts
    StateId* newline_targets;
    FastRow* fast_rows;  // per state: the row made from its plain table, or null

    CacheArena* arena;      // leaves, tables and rows; reused after a discard
    TableScratch* scratch;  // working storage of the table builds

    // Set when run_automaton stopped because memory ran out; null otherwise.
    const char* failure;
};

// Prepares an empty cache for dfa; nothing is allocated until the first
// run_automaton. dfa must stay compiled (and unchanged) while the cache is
// used.
void init_automaton_cache(AutomatonCache* cache, const Automaton* dfa);

// Frees everything the cache holds; it is then empty again, for the same
// automaton.
void release_automaton_cache(AutomatonCache* cache);

// Runs the cache's automaton over [begin, end), which holds whole lines (the
// byte before end is a newline, or the range is empty). Writes a newline
// sentinel at *end and leaves it there: the caller owns that byte and
// restores it. Each call starts in state 0 at begin, so begin must be the
// start of a line; states and tables are built, discarded and rebuilt on the
// way and kept across calls. An empty range holds no line and gives null.
//
// Returns the first position p such that a match ends right before p and the
// byte at p is of a kind the accepting state accepts before; null when no
// match ends in the range. p is always before end: acceptance is never tested
// at the sentinel, where it could only be an empty match on the line after
// the last one. line_count, when given, grows by the newlines in
// [begin, p) or, when null is returned, in [begin, end). needs_backref_check,
// when given, is written only when a match is reported: 1 when the accepting
// state holds a back-reference (the match must be verified elsewhere).
//
// When memory runs out while states or tables are built, returns null with
// cache->failure set to "Memory exhausted" (line_count then says nothing);
// the cache has been emptied and may be used again.
unsigned char* run_automaton(AutomatonCache* cache, unsigned char* begin, unsigned char* end,
                             int newline_continues, int64_t* line_count,
                             int* needs_backref_check);
