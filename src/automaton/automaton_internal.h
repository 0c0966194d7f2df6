// What the automaton room's source files share and nothing outside uses: the
// memory operations, the context bits, the parse state, and the steps of
// compiling and of building states and tables. automaton.h holds the room's
// public face.
#pragma once

#include "automaton/automaton.h"

// The one text for exhausted memory, in the compile and in the scan.
inline constexpr const char MEMORY_EXHAUSTED[] = "Memory exhausted";

// ------------------------------------------------------------------ memory

// calloc, malloc and realloc, with one switch that tests use to make an
// allocation fail. Null means failure. The block of a failed resize stays
// valid and owned by the caller. A zero-byte request still gets a block, so
// that null always means failure.
void* automaton_calloc(size_t count, size_t size);
void* automaton_malloc(size_t size);
void* automaton_realloc(void* block, size_t size);

// The test switch: when fail_at is N > 0, the Nth allocation of this room
// (counted on this thread from the switch being set) fails; 0 turns it off.
struct AutomatonFaultInjection {
    uint64_t fail_at;
    uint64_t allocations;
};

extern thread_local AutomatonFaultInjection automaton_fault_injection;

// Sets the switch and restarts the counter.
void set_automaton_fault_injection(uint64_t fail_at);

// The capacity after doubling `capacity` (at least 1) until it exceeds
// `needed`, or the limit itself when doubling passes it; -1 when `needed`
// is already at the limit.
int32_t grow_capacity(int32_t capacity, int32_t needed, int32_t limit = INT32_MAX);

// Resizes *array to `count` elements of `size` bytes; false (the array kept
// as it was) when memory runs out or the size does not fit.
bool resize_array(void** array, size_t count, size_t size);

template <typename T>
bool resize_array(T** array, size_t count)
{
    void* block = *array;
    if (!resize_array(&block, count, sizeof(T)))
        return false;
    *array = static_cast<T*>(block);
    return true;
}

// Calls fn(b) for every byte b of the set, in ascending order, taking the
// set 64 bytes at a time.
template <typename Fn>
void for_each_byte(const ByteSet* set, Fn fn)
{
    for (int quarter = 0; quarter < 4; ++quarter) {
        const uint16_t* w = set->words + 4 * quarter;
        uint64_t bits = uint64_t(w[0]) | uint64_t(w[1]) << 16 | uint64_t(w[2]) << 32 |
                        uint64_t(w[3]) << 48;
        for (; bits != 0; bits &= bits - 1)
            fn(quarter * 64 + __builtin_ctzll(bits));
    }
}

// ------------------------------------------------------------ token kinds

inline bool is_byte_token(Token t) { return t >= 0 && t < 256; }
inline bool is_class_token(Token t) { return t >= TOK_CLASS_BASE; }
inline bool is_accept_marker(Token t) { return t < 0; }
inline bool is_anchor_token(Token t)
{
    return t == TOK_LINE_START || t == TOK_LINE_END ||
           (t >= TOK_WORD_START && t <= TOK_NOT_WORD_EDGE);
}

// ------------------------------------------------------------- word bytes

// The word constituents of the whole room: ASCII letters and digits (the
// underscore is not one; bytes 128..255 never are).
constexpr bool is_word_byte(int b)
{
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

constexpr ByteSet make_word_bytes()
{
    ByteSet set{};
    for (int b = 0; b < 256; ++b)
        if (is_word_byte(b))
            set.words[b >> 4] = uint16_t(set.words[b >> 4] | (1u << (b & 15)));
    return set;
}

// The same bytes as a set: the class of "\w", and what word contexts cut.
inline constexpr ByteSet WORD_BYTES = make_word_bytes();

// What kind of byte comes next, as accept_when records it.
enum : uint8_t {
    BYTE_KIND_OTHER = 1,
    BYTE_KIND_WORD = 2,
    BYTE_KIND_NEWLINE = 4,
};

constexpr uint8_t byte_kind(int b)
{
    return b == '\n' ? BYTE_KIND_NEWLINE : is_word_byte(b) ? BYTE_KIND_WORD : BYTE_KIND_OTHER;
}

// ------------------------------------------------------------ context bits

// A leaf's context mask says around which bytes it may match. A context is
// two facts about the byte before the leaf and the byte after it: whether
// each is a newline (the line context) and whether each is a word byte (the
// word context). The mask holds one bit per line context and one per word
// context; a leaf may match where both the bit of the line context and the
// bit of the word context are set.
constexpr uint16_t word_context(int word_before, int word_after)
{
    return uint16_t(1u << (2 * (word_before != 0) + (word_after != 0)));
}

constexpr uint16_t line_context(int newline_before, int newline_after)
{
    return uint16_t(1u << (4 + 2 * (newline_before != 0) + (newline_after != 0)));
}

// Both word contexts with the given byte before, and every word context.
constexpr uint16_t words_after(int word_before)
{
    return word_context(word_before, 0) | word_context(word_before, 1);
}
constexpr uint16_t CONTEXT_ANY_WORD = words_after(0) | words_after(1);

// Both line contexts with the given byte before, and every line context.
constexpr uint16_t lines_after(int newline_before)
{
    return line_context(newline_before, 0) | line_context(newline_before, 1);
}
constexpr uint16_t CONTEXT_ANY_LINE = lines_after(0) | lines_after(1);

// A leaf that may match anywhere.
constexpr uint16_t CONTEXT_ANY = CONTEXT_ANY_WORD | CONTEXT_ANY_LINE;

// What each anchor allows.
constexpr uint16_t CONTEXT_LINE_START = CONTEXT_ANY_WORD | lines_after(1);
constexpr uint16_t CONTEXT_LINE_END = CONTEXT_ANY_WORD | line_context(0, 1) | line_context(1, 1);
constexpr uint16_t CONTEXT_WORD_START = CONTEXT_ANY_LINE | word_context(0, 1);
constexpr uint16_t CONTEXT_WORD_END = CONTEXT_ANY_LINE | word_context(1, 0);
constexpr uint16_t CONTEXT_WORD_EDGE = CONTEXT_WORD_START | CONTEXT_WORD_END;
constexpr uint16_t CONTEXT_NOT_WORD_EDGE =
    CONTEXT_ANY_LINE | word_context(0, 0) | word_context(1, 1);

// Does a leaf with this mask care whether the byte before it was a newline
// / a word constituent? It does when the contexts it allows after one differ
// from those it allows after any other byte.
inline bool mask_needs_newline(uint32_t mask)
{
    return ((mask & lines_after(1)) >> 2) != (mask & lines_after(0));
}
inline bool mask_needs_word(uint32_t mask)
{
    return ((mask & words_after(1)) >> 2) != (mask & words_after(0));
}

// Does a leaf with this mask match in some context whose byte before is as
// given?
inline bool allowed_after(uint32_t mask, int after_newline, int after_word_char)
{
    return (mask & lines_after(after_newline)) != 0 && (mask & words_after(after_word_char)) != 0;
}

// ---------------------------------------------------------------- parsing

// The working state of one parse, shared by the lexer and the parser.
struct ParseContext {
    Automaton* target;
    const MatcherSettings* settings;
    const unsigned char* cursor;         // next unread pattern byte
    size_t remaining;                    // unread bytes
    const unsigned char* pattern_start;  // first pattern byte
    int at_expression_start;
    int after_operand;
    Token current_token;  // the parser's one token of look-ahead
    int32_t stack_depth;  // operand-stack depth of the tokens emitted so far
    int32_t group_depth;  // groups open around the current token
    const char* error;    // the first error met; the lexer then gives TOK_INPUT_END
};

// Groups nest at most this deep. The parser descends once per group, and
// deeper nesting would exhaust the stack, so it is reported as exhausted
// memory; a 70,000-byte pattern cannot nest deeper than 35,000.
constexpr int32_t MAX_GROUP_DEPTH = 40000;

// Records the first error of the parse and stops the lexer: the current
// token and every later one is TOK_INPUT_END, so the parser unwinds.
void parse_failed(ParseContext* ctx, const char* message);

// Index of a class equal to `set` in dfa->classes, adding a copy when none
// is; -1 when memory runs out.
int32_t intern_class(Automaton* dfa, const ByteSet* set);

// The next token of the pattern; TOK_INPUT_END when it is used up or after
// an error (ctx->error).
Token next_token(ParseContext* ctx);

// Parses pattern[0..length) into dfa as a postfix token stream ended by the
// pattern's accept marker. Expects a record prepared by reset_automaton.
// Returns null or the error text.
const char* parse_pattern(const char* pattern, size_t length, const MatcherSettings* settings,
                          Automaton* dfa);

// Drops whatever an earlier parse left and prepares the record for one;
// false when memory runs out (the record is then empty).
bool reset_automaton(Automaton* dfa);

// ----------------------------------------------------------- leaf sets

void leafset_copy(const LeafSet* src, LeafSet* dst);
void leafset_insert(LeafRef ref, LeafSet* set);
void leafset_merge(const LeafSet* a, const LeafSet* b, LeafSet* out);
void leafset_remove(LeafRef ref, LeafSet* set);

bool set_needs_newline(const LeafSet* set);
bool set_needs_word(const LeafSet* set);

// Fills follow_sets, search_mode and the start state's leaves; false when
// memory runs out (what was made stays for release_automaton to free).
bool analyse_positions(Automaton* dfa, int search_mode);

// ----------------------------------------------------------------- states

// The state for these leaves and context flags (any nonzero flag is 1),
// created when it is new; -1 when memory runs out. In a search the leaves
// are those beyond the start state's, as AutomatonState keeps them (the
// start state itself has none). may_accept false says that no leaf of the
// whole state is an accept marker or a back-reference, which spares a new
// state the look at each leaf. Needs the cache's scratch (start_tables
// makes it).
StateId find_or_add_state(AutomatonCache* cache, const LeafSet* leaves, int after_newline,
                          int after_word_char, bool may_accept = true);

// The same, with the sum of the leaves' leaf_hash already taken (as a union
// takes it while it gathers them).
StateId find_or_add_summed(AutomatonCache* cache, const LeafSet* leaves, uint64_t leaf_sum,
                           int after_newline, int after_word_char, bool may_accept);

// A state's hash adds up one value per leaf, so that the leaves do not wait
// for each other and a set can be hashed while it is gathered; equal hashes
// are checked leaf by leaf. A leaf's value is a scrambled number drawn once
// per token (token_hash, in the cache's scratch), with its mask in the top
// bits.
inline uint64_t scramble(uint64_t value)
{
    value *= 0x9E3779B97F4A7C15u;
    return value ^ (value >> 32);
}

inline uint64_t leaf_hash(const uint64_t* token_hash, uint32_t token_index, uint16_t context_mask)
{
    return token_hash[token_index] ^ (uint64_t(context_mask) << 48);
}

inline uint64_t leaf_hash_sum(const uint64_t* token_hash, const LeafSet* leaves)
{
    uint64_t sum = 0;
    for (int32_t i = 0; i < leaves->count; ++i)
        sum += leaf_hash(token_hash, leaves->items[i].token_index, leaves->items[i].context_mask);
    return sum;
}

// Frees the state table and the index; the states' leaves are the arena's.
void drop_states(AutomatonCache* cache);

// A block of `size` bytes from the cache's arena (made on first use), which
// lives until the arena is rewound; counted in bytes_held. Null when memory
// runs out.
void* arena_alloc(AutomatonCache* cache, size_t size);

// Gives the arena's space back for reuse: its chunks stay, blocks of their
// own are freed. A null arena is ignored.
void rewind_arena(CacheArena* arena);

// Frees the arena and everything in it; a null arena is ignored.
void free_arena(CacheArena* arena);

// ------------------------------------------------------------------ tables

// The bytes of one group lead to the same set of leaves. Labels of the groups
// of one table are disjoint and non-empty, so there are at most 256.
struct TransitionGroup {
    ByteSet label;
    int32_t size;      // bytes in the label
    uint32_t* leaves;  // token indices of the leaves that match the label
    int32_t count;
    int32_t capacity;  // kept from build to build
    int32_t origin;    // the start grouping's group whose leaves it has, unchanged; or -1
};

// The three states a set of leaves leads to, after an ordinary byte, a newline
// and a word constituent; the latter two differ only when the leaves care.
struct TransitionTargets {
    StateId plain;
    StateId newline;
    StateId word;
};

// The groups that the start state's leaves alone make after a byte of one
// kind: in a search every state's grouping starts from a copy. A group that
// a state leaves as it is leads where it leads from every state, so its
// targets are kept until the next discard (the epoch they were found in).
struct StartGrouping {
    bool made;
    int32_t group_count;
    TransitionGroup* groups;    // group_count entries, each owning its leaves
    TransitionTargets* targets; // per group, valid when found in the current epoch
    uint64_t* targets_epoch;
    int16_t byte_group[256];
};

// Working storage of the table builds of one cache, made with its first table
// and kept until the cache is released, so that a build allocates only its
// table, its row and its new states.
struct TableScratch {
    TransitionGroup groups[256];
    int32_t group_count;
    int16_t byte_group[256];  // the group whose label holds the byte, or -1

    // The union of many leaf sets, built in time linear in their sizes: masks
    // are gathered per token index, then the indices present are put in
    // descending order, from their list when few come together among many
    // tokens, else from the bit map.
    uint16_t* mask;     // per token; 0 = absent (every real mask is nonzero)
    uint64_t* seen;     // per token, one bit: present
    uint32_t* present;  // indices with a nonzero mask, leaf_count at most (when listed)
    int32_t present_count;
    bool listed;        // the pattern has tokens enough for the list to pay
    LeafSet set;        // the union, leaf_count entries
    uint64_t set_hash_sum;   // leaf_hash_sum of the union
    bool set_needs_newline;  // some leaf of the union cares about a newline before
    bool set_needs_word;     // ... about a word constituent before
    bool set_may_accept;     // ... is an accept marker or a back-reference
    uint8_t* accepting_leaf; // per token: 1 for accept markers and back-references
    uint64_t* token_hash;    // per token: its part of a state's hash (leaf_hash)

    // In a search, what the start state's leaves add to every state.
    uint16_t* start_mask;          // per token: its mask among the start leaves, 0 if none
    int32_t start_newline_needs;   // start leaves whose mask cares about a newline before
    int32_t start_word_needs;      // ... about a word constituent before
    bool start_may_accept;         // some start leaf is an accept marker or a back-reference
    bool start_has_recall;
    uint8_t start_accept_mask[2][2];  // by after_newline, after_word_char
    StartGrouping start_groupings[2][2];  // by after_newline, after_word_char
    StartGrouping* grouped_from;          // the one the working groups started from
    uint64_t epoch;                       // discards of the cache's states, plus one

    LeafSet carried;  // a state's leaves kept over a discard, leaf_count entries

    // Per token, its follow set less the start leaves whose masks the start
    // state's cover (in a search those are in every state anyway, so a union
    // drops them); the automaton's follow sets themselves outside a search.
    // Made with the scratch, so it outlives discards.
    const LeafSet* follows;
    LeafSet* beyond_start;  // the search's own sets, or null
    LeafRef* beyond_start_items;

    // The entries of bytes outside every group (in a search they lead back
    // to the start state's leaves, else nowhere): the same in every table
    // until the next discard.
    bool have_defaults;
    TransitionTargets defaults;
    StateId default_table[256];
};

bool make_scratch(AutomatonCache* cache);
void release_scratch(TableScratch* scratch);

// Fills table with the transitions of state s, creating the states it leads
// to, and sets *highest to the greatest of them; false when memory runs out.
bool compute_transitions(StateId s, AutomatonCache* cache, StateId* table, StateId* highest);

// The state that state s leads to after the byte b (not a newline), found
// from the leaves that match b alone, as its table would have it; creates it
// when it is new. Sets *target (-1: no state) and returns false when memory
// runs out.
bool compute_step(StateId s, int b, AutomatonCache* cache, StateId* target);

// The scan's step out of state s, which accepts nowhere and has no table,
// after the byte b (not a newline), without building the table: a state the
// text passes once (a pattern whose states the text multiplies) never costs
// one. Counts as a build towards the build limit, and empties the cache
// first as build_table does. Returns the state the step leads to (-1: none),
// or -2 when memory ran out (the cache is then emptied).
StateId step_without_table(StateId s, int b, AutomatonCache* cache);

// Starts the per-state arrays, adds the start state as state 0 and builds
// its table; false when memory runs out (the cache is then emptied).
bool start_tables(AutomatonCache* cache);

// Computes and stores the table of state s. When the cache has passed its
// budget or its build_limit of builds, it is first emptied and restarted
// from the start state, with s carried over under a new number. Returns the
// number of s after the build, or -1 when memory ran out (the cache is then
// emptied).
StateId build_table(StateId s, AutomatonCache* cache);

// Frees every state, table and row and the per-state arrays; the arena is
// kept for reuse and scratch storage for the next build.
void discard_cache(AutomatonCache* cache);

// The bytes of a fast row: its 256 entries and the state number before them.
constexpr size_t FAST_ROW_BYTES = 257 * sizeof(uintptr_t);

// Whether the cache's budget has room for one more fast row. What the cache
// holds only grows until it is emptied, so once there is no room there is
// none until then, and the scan need not ask for a row.
inline bool fast_row_fits(const AutomatonCache* cache)
{
    return cache->bytes_held <= cache->budget && cache->budget - cache->bytes_held >= FAST_ROW_BYTES;
}

// Makes the scan's row of state s, which has a plain table and no row yet,
// when the cache's budget has room for it. The scan asks for it when it
// comes back to s: a state the text passes once (a pattern whose states the
// text multiplies) never costs a row. Returns 1 when the row was made, 0
// when the budget has no room (the scan then takes the table byte by byte),
// and -1 when memory ran out (the cache is then emptied).
int make_fast_row(StateId s, AutomatonCache* cache);

// The fast-row entry that leads to state n: its row when it has one, else
// its state number tagged with bit 0.
uintptr_t fast_entry(StateId n, const AutomatonCache* cache);
