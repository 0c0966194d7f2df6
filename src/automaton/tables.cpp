// Lazy state construction: the transition table of one state is computed the
// first time the scan needs it, creating the states it leads to, and all
// tables are discarded together once 1024 have been built, which bounds the
// memory a scan holds whatever the text.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "automaton/automaton_internal.h"

namespace {

constexpr ByteSet make_word_class()
{
    ByteSet set{};
    for (int b = 0; b < 256; ++b)
        if (is_word_byte(b))
            set.words[b >> 4] = uint16_t(set.words[b >> 4] | (1u << (b & 15)));
    return set;
}

constexpr ByteSet WORD_CLASS = make_word_class();

bool classes_meet(const ByteSet* a, const ByteSet* b)
{
    for (int i = 0; i < 16; ++i)
        if (a->words[i] & b->words[i])
            return true;
    return false;
}

bool class_empty(const ByteSet* set)
{
    for (uint16_t word : set->words)
        if (word != 0)
            return false;
    return true;
}

void class_intersect(const ByteSet* a, const ByteSet* b, ByteSet* out)
{
    for (int i = 0; i < 16; ++i)
        out->words[i] = uint16_t(a->words[i] & b->words[i]);
}

void class_subtract(const ByteSet* a, const ByteSet* b, ByteSet* out)
{
    for (int i = 0; i < 16; ++i)
        out->words[i] = uint16_t(a->words[i] & ~b->words[i]);
}

// The bytes of one group lead to the same set of leaves. Labels of the groups
// of one table are disjoint and non-empty, so there are at most 256.
struct Group {
    ByteSet label;
    uint32_t* leaves;  // token indices of the leaves that match the label
    int32_t count;
    int32_t capacity;
};

struct Grouping {
    Group groups[256];
    int32_t count;
};

void group_append(Group* g, uint32_t token_index)
{
    if (g->count >= g->capacity) {
        g->capacity = grow_capacity(g->capacity, g->count);
        g->leaves = static_cast<uint32_t*>(
            resize_or_fail(g->leaves, sizeof(uint32_t) * size_t(g->capacity)));
    }
    g->leaves[g->count++] = token_index;
}

Group* new_group(Grouping* grouping, const ByteSet* label)
{
    Group* g = &grouping->groups[grouping->count++];
    g->label = *label;
    g->leaves = nullptr;
    g->count = g->capacity = 0;
    return g;
}

// The bytes a leaf may match, cut to what its context mask allows after a
// byte of the state's kind (p: newline before, pw: word constituent before).
void cut_to_context(uint32_t mask, int p, int pw, ByteSet* matches)
{
    if (mask == 0xFF)
        return;
    if (!(mask & (1u << (4 + 2 * p + 1))))
        class_remove('\n', matches);
    if (!(mask & (1u << (4 + 2 * p)))) {
        bool had_newline = class_has('\n', matches);
        class_clear(matches);
        if (had_newline)
            class_add('\n', matches);
    }
    if (!(mask & (1u << (2 * pw + 1))))
        class_subtract(matches, &WORD_CLASS, matches);
    if (!(mask & (1u << (2 * pw))))
        class_intersect(matches, &WORD_CLASS, matches);
}

// Sorts the leaves of state s into groups of bytes with the same followers.
void group_leaves(const Automaton* dfa, const AutomatonState* state, Grouping* grouping)
{
    grouping->count = 0;
    for (int32_t k = 0; k < state->leaves.count; ++k) {
        const LeafRef& e = state->leaves.items[k];
        Token t = dfa->token_stream[e.token_index];
        ByteSet matches;
        class_clear(&matches);
        if (is_byte_token(t))
            class_add(t, &matches);
        else if (is_class_token(t))
            matches = dfa->classes[t - TOK_CLASS_BASE];
        else
            continue;
        cut_to_context(e.context_mask, state->after_newline, state->after_word_char, &matches);
        if (class_empty(&matches))
            continue;

        for (int32_t j = 0; j < grouping->count; ++j) {
            Group* g = &grouping->groups[j];
            if (is_byte_token(t) && !class_has(t, &g->label))
                continue;
            ByteSet common, leftovers;
            class_intersect(&matches, &g->label, &common);
            if (class_empty(&common))
                continue;
            class_subtract(&g->label, &matches, &leftovers);
            class_subtract(&matches, &g->label, &matches);
            if (!class_empty(&leftovers)) {
                Group* split = new_group(grouping, &leftovers);
                g = &grouping->groups[j];
                for (int32_t n = 0; n < g->count; ++n)
                    group_append(split, g->leaves[n]);
                g->label = common;
            }
            group_append(g, e.token_index);
            if (class_empty(&matches))
                break;
        }
        if (!class_empty(&matches)) {
            Group* g = new_group(grouping, &matches);
            group_append(g, e.token_index);
        }
    }
}

// Builds the union of many leaf sets in time linear in their sizes: masks
// are gathered per token index, then the indices present are sorted.
struct LeafUnion {
    uint16_t* mask;      // per token; 0 = absent (every real mask is nonzero)
    uint32_t* present;   // indices with a nonzero mask, leaf_count at most
    int32_t count;
    LeafSet set;         // the result, leaf_count entries
};

void union_add(LeafUnion* u, const LeafSet* more)
{
    for (int32_t i = 0; i < more->count; ++i) {
        const LeafRef& e = more->items[i];
        if (u->mask[e.token_index] == 0)
            u->present[u->count++] = e.token_index;
        u->mask[e.token_index] |= e.context_mask;
    }
}

// Moves the gathered leaves into u->set, in descending token order, and
// leaves the union empty for the next group.
void union_finish(LeafUnion* u)
{
    std::sort(u->present, u->present + u->count, [](uint32_t a, uint32_t b) { return a > b; });
    for (int32_t i = 0; i < u->count; ++i) {
        uint32_t index = u->present[i];
        u->set.items[i] = LeafRef{index, u->mask[index]};
        u->mask[index] = 0;
    }
    u->set.count = u->count;
    u->count = 0;
}

// The three states a set of leaves leads to, after an ordinary byte, a newline
// and a word constituent; the latter two differ only when the leaves care.
struct Targets {
    StateId plain;
    StateId newline;
    StateId word;
};

Targets targets_for(Automaton* dfa, const LeafSet* set, bool newline_needed, bool word_needed)
{
    Targets to;
    to.plain = find_or_add_state(dfa, set, 0, 0);
    to.newline = newline_needed ? find_or_add_state(dfa, set, 1, 0) : to.plain;
    to.word = word_needed ? find_or_add_state(dfa, set, 0, 1) : to.plain;
    return to;
}

void set_entry(StateId* table, int b, const Targets& to)
{
    table[b] = b == '\n' ? to.newline : is_word_byte(b) ? to.word : to.plain;
}

void compute_transitions(StateId s, Automaton* dfa, StateId* table)
{
    Grouping* grouping = static_cast<Grouping*>(alloc_or_fail(sizeof(Grouping)));
    group_leaves(dfa, &dfa->state_table[s], grouping);

    size_t leaves = size_t(dfa->leaf_count > 0 ? dfa->leaf_count : 1);
    LeafUnion u{};
    u.mask = static_cast<uint16_t*>(zero_alloc_or_fail(size_t(dfa->token_count), sizeof(uint16_t)));
    u.present = static_cast<uint32_t*>(alloc_or_fail(sizeof(uint32_t) * leaves));
    u.set.items = static_cast<LeafRef*>(alloc_or_fail(sizeof(LeafRef) * leaves));

    // Bytes outside every group: in a search every byte may start a match,
    // so they lead back to the start state's leaves; otherwise nowhere.
    if (dfa->search_mode) {
        const LeafSet* start = &dfa->state_table[0].leaves;
        bool newline_needed = set_needs_newline(start), word_needed = set_needs_word(start);
        leafset_copy(start, &u.set);
        Targets to = targets_for(dfa, &u.set, newline_needed, word_needed);
        for (int b = 0; b < 256; ++b)
            set_entry(table, b, to);
    } else {
        for (int b = 0; b < 256; ++b)
            table[b] = -1;
    }

    for (int32_t i = 0; i < grouping->count; ++i) {
        const Group* g = &grouping->groups[i];
        for (int32_t n = 0; n < g->count; ++n)
            union_add(&u, &dfa->follow_sets[g->leaves[n]]);
        if (dfa->search_mode)
            union_add(&u, &dfa->state_table[0].leaves);
        union_finish(&u);
        bool newline_needed = class_has('\n', &g->label) && set_needs_newline(&u.set);
        bool word_needed = classes_meet(&g->label, &WORD_CLASS) && set_needs_word(&u.set);
        Targets to = targets_for(dfa, &u.set, newline_needed, word_needed);
        for (int b = 0; b < 256; ++b)
            if (class_has(b, &g->label))
                set_entry(table, b, to);
    }

    for (int32_t i = 0; i < grouping->count; ++i)
        std::free(grouping->groups[i].leaves);
    std::free(grouping);
    std::free(u.mask);
    std::free(u.present);
    std::free(u.set.items);
}

// The kinds of next byte before which a state accepts: 4 a newline, 2 a word
// constituent, 1 any other byte.
uint8_t accept_kinds(const AutomatonState* state)
{
    uint32_t m = state->accept_mask;
    int p = state->after_newline, pw = state->after_word_char;
    auto bit = [m](int n) { return (m >> n) & 1; };
    uint8_t kinds = 0;
    if (bit(4 + 2 * p + 1) && bit(2 * pw))
        kinds |= 4;
    if (bit(4 + 2 * p) && bit(2 * pw + 1))
        kinds |= 2;
    if (bit(4 + 2 * p) && bit(2 * pw))
        kinds |= 1;
    return kinds;
}

// Grows the four per-state arrays until state `highest` has an entry; new
// entries hold no table.
void grow_tables(Automaton* dfa, StateId highest)
{
    int32_t old = dfa->table_capacity;
    int32_t capacity = grow_capacity(old, highest, INT32_MAX - 1);
    size_t count = size_t(capacity);
    dfa->table_slots = static_cast<TransitionTable*>(
        resize_or_fail(dfa->table_slots, sizeof(TransitionTable) * (count + 1)));
    dfa->plain_tables = dfa->table_slots + 1;
    dfa->accepting_tables = static_cast<TransitionTable*>(
        resize_or_fail(dfa->accepting_tables, sizeof(TransitionTable) * count));
    dfa->accept_when = static_cast<uint8_t*>(resize_or_fail(dfa->accept_when, count));
    dfa->newline_targets = static_cast<StateId*>(
        resize_or_fail(dfa->newline_targets, sizeof(StateId) * count));
    dfa->fast_rows = static_cast<FastRow*>(resize_or_fail(dfa->fast_rows, sizeof(FastRow) * count));
    for (int32_t i = old; i < capacity; ++i) {
        dfa->fast_rows[i] = nullptr;
        dfa->plain_tables[i] = nullptr;
        dfa->accepting_tables[i] = nullptr;
        dfa->accept_when[i] = 0;
        dfa->newline_targets[i] = 0;
    }
    dfa->table_capacity = capacity;
}

// The scan's row for state s, made from its plain table. Rows already made
// keep pointing at s through its state number until the scan passes that
// way and links them.
void make_fast_row(StateId s, Automaton* dfa)
{
    FastRow row = static_cast<FastRow>(alloc_or_fail(257 * sizeof(uintptr_t))) + 1;
    row[-1] = uintptr_t(uint32_t(s));
    dfa->fast_rows[s] = row;
    const StateId* table = dfa->plain_tables[s];
    for (int b = 0; b < 256; ++b)
        row[b] = fast_entry(table[b], dfa);
}

}  // namespace

void start_tables(Automaton* dfa)
{
    dfa->table_capacity = 1;
    dfa->tables_built = 0;
    dfa->tables_discarded = 0;
    dfa->table_slots = static_cast<TransitionTable*>(zero_alloc_or_fail(2, sizeof(TransitionTable)));
    dfa->plain_tables = dfa->table_slots + 1;
    dfa->accepting_tables =
        static_cast<TransitionTable*>(zero_alloc_or_fail(1, sizeof(TransitionTable)));
    dfa->accept_when = static_cast<uint8_t*>(zero_alloc_or_fail(1, sizeof(uint8_t)));
    dfa->newline_targets = static_cast<StateId*>(zero_alloc_or_fail(1, sizeof(StateId)));
    dfa->fast_rows = static_cast<FastRow*>(zero_alloc_or_fail(1, sizeof(FastRow)));
    build_table(0, dfa);
}

void discard_tables(Automaton* dfa)
{
    for (int32_t i = 0; i < dfa->table_capacity; ++i) {
        if (dfa->fast_rows[i] != nullptr)
            std::free(dfa->fast_rows[i] - 1);
        dfa->fast_rows[i] = nullptr;
        std::free(dfa->plain_tables[i]);
        dfa->plain_tables[i] = nullptr;
        std::free(dfa->accepting_tables[i]);
        dfa->accepting_tables[i] = nullptr;
    }
}

void build_table(StateId s, Automaton* dfa)
{
    if (dfa->tables_built >= TABLE_BUILD_LIMIT) {
        discard_tables(dfa);
        dfa->tables_built = 0;
        ++dfa->tables_discarded;
    }
    ++dfa->tables_built;
    dfa->accept_when[s] = accept_kinds(&dfa->state_table[s]);

    StateId* table = static_cast<StateId*>(alloc_or_fail(256 * sizeof(StateId)));
    compute_transitions(s, dfa, table);
    StateId highest = -1;
    for (int b = 0; b < 256; ++b)
        if (table[b] > highest)
            highest = table[b];
    if (highest >= dfa->table_capacity)
        grow_tables(dfa, highest);

    constexpr int NEWLINE = '\n';
    dfa->newline_targets[s] = table[NEWLINE];
    table[NEWLINE] = -1;
    if (dfa->state_table[s].accept_mask != 0) {
        dfa->accepting_tables[s] = table;
    } else {
        dfa->plain_tables[s] = table;
        make_fast_row(s, dfa);
    }
}

uintptr_t fast_entry(StateId n, const Automaton* dfa)
{
    if (n >= 0 && dfa->fast_rows[n] != nullptr)
        return reinterpret_cast<uintptr_t>(dfa->fast_rows[n]);
    return (uintptr_t(uint32_t(n + 1)) << 1) | 1;
}
