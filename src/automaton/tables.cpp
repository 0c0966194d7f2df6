// Lazy state construction: the first time the scan leaves a state it finds
// the one state the byte at hand leads to; the second time the state's
// transition table is computed, creating the states it leads to; the third
// time the table gets its fast row. A cache that has left its build_limit of
// states (each counted once, by its step or its table), or whose states and
// tables have passed its budget, is emptied and started again from the start state,
// so that its memory stays bounded whatever the text: the budget plus what
// one table's build adds.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "automaton/automaton_internal.h"

namespace {

// The kinds of next byte before which a state accepts.
uint8_t accept_kinds(const AutomatonState* state)
{
    uint32_t m = state->accept_mask;
    int p = state->after_newline, pw = state->after_word_char;
    auto allows = [m](uint16_t line, uint16_t word) { return (m & line) != 0 && (m & word) != 0; };
    uint8_t kinds = 0;
    // A newline is not a word constituent.
    if (allows(line_context(p, 1), word_context(pw, 0)))
        kinds |= BYTE_KIND_NEWLINE;
    if (allows(line_context(p, 0), word_context(pw, 1)))
        kinds |= BYTE_KIND_WORD;
    if (allows(line_context(p, 0), word_context(pw, 0)))
        kinds |= BYTE_KIND_OTHER;
    return kinds;
}

// Bytes of the per-state arrays for `capacity` states.
size_t per_state_bytes(int32_t capacity)
{
    constexpr size_t each = 2 * sizeof(TransitionTable) + sizeof(uint8_t) + sizeof(StateId) +
                            sizeof(FastRow);
    return each * size_t(capacity);
}

// Grows the per-state arrays until state `highest` has an entry; new entries
// hold no table. False when memory runs out (the arrays that did grow keep
// their old entries).
bool grow_tables(AutomatonCache* cache, StateId highest)
{
    int32_t old = cache->table_capacity;
    int32_t capacity = grow_capacity(old, highest, INT32_MAX - 1);
    if (capacity < 0)
        return false;
    size_t count = size_t(capacity);
    if (!resize_array(&cache->table_slots, count + 1))
        return false;
    cache->plain_tables = cache->table_slots + 1;
    if (!resize_array(&cache->accepting_tables, count) ||
        !resize_array(&cache->accept_when, count) ||
        !resize_array(&cache->newline_targets, count) || !resize_array(&cache->fast_rows, count))
        return false;
    for (int32_t i = old; i < capacity; ++i) {
        cache->fast_rows[i] = nullptr;
        cache->plain_tables[i] = nullptr;
        cache->accepting_tables[i] = nullptr;
        cache->accept_when[i] = 0;
        cache->newline_targets[i] = 0;
    }
    cache->table_capacity = capacity;
    cache->bytes_held += per_state_bytes(capacity) - per_state_bytes(old);
    return true;
}

// The per-state arrays for one state and the start state as state 0, no
// table built; false when memory runs out.
bool open_tables(AutomatonCache* cache)
{
    if (!make_scratch(cache))
        return false;
    cache->table_slots =
        static_cast<TransitionTable*>(automaton_calloc(2, sizeof(TransitionTable)));
    cache->plain_tables = cache->table_slots != nullptr ? cache->table_slots + 1 : nullptr;
    cache->accepting_tables =
        static_cast<TransitionTable*>(automaton_calloc(1, sizeof(TransitionTable)));
    cache->accept_when = static_cast<uint8_t*>(automaton_calloc(1, sizeof(uint8_t)));
    cache->newline_targets = static_cast<StateId*>(automaton_calloc(1, sizeof(StateId)));
    cache->fast_rows = static_cast<FastRow*>(automaton_calloc(1, sizeof(FastRow)));
    if (cache->table_slots == nullptr || cache->accepting_tables == nullptr ||
        cache->accept_when == nullptr || cache->newline_targets == nullptr ||
        cache->fast_rows == nullptr)
        return false;
    cache->table_capacity = 1;
    cache->bytes_held += per_state_bytes(1);
    const Automaton* dfa = cache->dfa;
    const LeafSet none = {nullptr, 0};
    const LeafSet* own = dfa->search_mode ? &none : &dfa->start_leaves;
    return find_or_add_state(cache, own, dfa->start_after_newline, 0) == 0;
}

// Empties the cache and opens it again from the start state, carrying state
// s over; returns its number there, or -1 when memory runs out.
StateId restart_cache(AutomatonCache* cache, StateId s)
{
    TableScratch* w = cache->scratch;
    const AutomatonState* state = &cache->state_table[s];
    leafset_copy(&state->leaves, &w->carried);
    int after_newline = state->after_newline, after_word_char = state->after_word_char;
    discard_cache(cache);
    ++cache->discards;
    if (!open_tables(cache))
        return -1;
    return find_or_add_state(cache, &w->carried, after_newline, after_word_char);
}

StateId build_failed(AutomatonCache* cache)
{
    discard_cache(cache);
    return -1;
}

// Makes room for an exit of state s, a step or a table. Each state counts
// once towards the build limit, at its first exit (a table built for a
// state that was stepped from is not counted again, or a set of states that
// recur would pass the limit at half its size and be rebuilt without end).
// When a first exit finds the limit reached, or the cache holds more than
// its budget, the cache is emptied and s carried over (as a state not yet
// left). Returns s, perhaps under a new number, or -1 after the failure
// emptied the cache.
StateId room_for_exit(AutomatonCache* cache, StateId s)
{
    const bool first = cache->state_table[s].stepped == 0;
    if ((first && cache->tables_built >= cache->build_limit) || cache->bytes_held > cache->budget) {
        s = restart_cache(cache, s);
        if (s < 0 || (s >= cache->table_capacity && !grow_tables(cache, s)))
            return build_failed(cache);
    }
    if (cache->state_table[s].stepped == 0)
        ++cache->tables_built;
    return s;
}

}  // namespace

bool start_tables(AutomatonCache* cache)
{
    cache->tables_built = 0;
    if (!open_tables(cache) || build_table(0, cache) < 0) {
        discard_cache(cache);
        return false;
    }
    return true;
}

void discard_cache(AutomatonCache* cache)
{
    drop_states(cache);
    std::free(cache->table_slots);
    std::free(cache->accepting_tables);
    std::free(cache->accept_when);
    std::free(cache->newline_targets);
    std::free(cache->fast_rows);
    cache->table_slots = cache->plain_tables = cache->accepting_tables = nullptr;
    cache->accept_when = nullptr;
    cache->newline_targets = nullptr;
    cache->fast_rows = nullptr;
    cache->table_capacity = cache->tables_built = 0;
    cache->bytes_held = 0;
    rewind_arena(cache->arena);
    if (cache->scratch != nullptr) {
        // Targets found before name states that are gone.
        cache->scratch->have_defaults = false;
        ++cache->scratch->epoch;
    }
}

StateId step_without_table(StateId s, int b, AutomatonCache* cache)
{
    s = room_for_exit(cache, s);
    if (s < 0)
        return -2;
    StateId target = -1;
    if (!compute_step(s, b, cache, &target) ||
        (target >= cache->table_capacity && !grow_tables(cache, target))) {
        build_failed(cache);
        return -2;
    }
    cache->state_table[s].stepped = 1;
    return target;
}

StateId build_table(StateId s, AutomatonCache* cache)
{
    s = room_for_exit(cache, s);
    if (s < 0)
        return s;
    cache->accept_when[s] = accept_kinds(&cache->state_table[s]);

    auto* table = static_cast<StateId*>(arena_alloc(cache, 256 * sizeof(StateId)));
    StateId highest = -1;
    if (table == nullptr || !compute_transitions(s, cache, table, &highest))
        return build_failed(cache);
    if (highest >= cache->table_capacity && !grow_tables(cache, highest))
        return build_failed(cache);

    constexpr int NEWLINE = '\n';
    cache->newline_targets[s] = table[NEWLINE];
    table[NEWLINE] = -1;
    if (cache->state_table[s].accept_mask != 0)
        cache->accepting_tables[s] = table;
    else
        cache->plain_tables[s] = table;
    return s;
}

int make_fast_row(StateId s, AutomatonCache* cache)
{
    if (!fast_row_fits(cache))
        return 0;
    auto* block = static_cast<uintptr_t*>(arena_alloc(cache, FAST_ROW_BYTES));
    if (block == nullptr) {
        discard_cache(cache);
        return -1;
    }
    FastRow row = block + 1;
    row[-1] = uintptr_t(uint32_t(s));
    cache->fast_rows[s] = row;  // first, so that entries of s to itself lead here
    const StateId* table = cache->plain_tables[s];
    // Runs of equal entries are common (the bytes outside every group): the
    // entry of the last target is reused rather than looked up again.
    StateId last = table[0];
    uintptr_t entry = fast_entry(last, cache);
    for (int b = 0; b < 256; ++b) {
        if (table[b] != last) {
            last = table[b];
            entry = fast_entry(last, cache);
        }
        row[b] = entry;
    }
    return 1;
}

uintptr_t fast_entry(StateId n, const AutomatonCache* cache)
{
    if (n >= 0 && cache->fast_rows[n] != nullptr)
        return reinterpret_cast<uintptr_t>(cache->fast_rows[n]);
    return (uintptr_t(uint32_t(n + 1)) << 1) | 1;
}

int32_t table_build_limit(const Automaton* dfa)
{
    const int32_t by_leaves = dfa->leaf_count / TABLE_BUILD_LEAVES;
    return std::clamp(by_leaves, TABLE_BUILD_LIMIT, TABLE_BUILD_LIMIT_MAX);
}

void init_automaton_cache(AutomatonCache* cache, const Automaton* dfa)
{
    *cache = AutomatonCache{};
    cache->dfa = dfa;
    cache->budget = AUTOMATON_CACHE_BUDGET;
    cache->build_limit = table_build_limit(dfa);
}

void release_automaton_cache(AutomatonCache* cache)
{
    discard_cache(cache);
    free_arena(cache->arena);
    release_scratch(cache->scratch);
    init_automaton_cache(cache, cache->dfa);
}
