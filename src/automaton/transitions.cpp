// One state's transitions: its leaves sorted into groups of bytes that lead
// to the same leaves, and for each group the state those leaves make. This
// runs once per table built, so that apart from the new states it allocates
// only while the cache's scratch storage grows to what the pattern needs.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "automaton/automaton_internal.h"

namespace {

// Tokens (in 64-bit words of the bit map) up to which a union is always read
// from its bit map, and the list of the indices present is not kept.
constexpr size_t LISTED_UNION_WORDS = 16;

bool classes_meet(const ByteSet* a, const ByteSet* b)
{
    for (int i = 0; i < 16; ++i)
        if (a->words[i] & b->words[i])
            return true;
    return false;
}

bool class_empty(const ByteSet* set)
{
    uint32_t any = 0;
    for (uint16_t word : set->words)
        any |= word;
    return any == 0;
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

bool group_append(TransitionGroup* g, uint32_t token_index)
{
    if (g->count >= g->capacity) {
        int32_t capacity = grow_capacity(g->capacity, g->count);
        if (capacity < 0 || !resize_array(&g->leaves, size_t(capacity)))
            return false;
        g->capacity = capacity;
    }
    g->leaves[g->count++] = token_index;
    g->origin = -1;
    return true;
}

// A new group with this label and no leaf; its bytes are marked as its own.
TransitionGroup* new_group(TableScratch* w, const ByteSet* label)
{
    int16_t k = int16_t(w->group_count++);
    TransitionGroup* g = &w->groups[k];
    g->label = *label;
    g->size = 0;
    g->count = 0;
    g->origin = -1;
    for_each_byte(label, [w, g, k](int b) {
        w->byte_group[b] = k;
        ++g->size;
    });
    return g;
}

// Cuts the bytes `moved` (part of group j's label, not all of it) out of
// group j into a new group with a copy of j's leaves; false when memory runs
// out.
bool split_group(TableScratch* w, int32_t j, const ByteSet* moved)
{
    TransitionGroup* split = new_group(w, moved);
    TransitionGroup* g = &w->groups[j];
    class_subtract(&g->label, moved, &g->label);
    g->size -= split->size;
    for (int32_t n = 0; n < g->count; ++n)
        if (!group_append(split, g->leaves[n]))
            return false;
    split->origin = g->origin;  // the same leaves, and a part of the label
    return true;
}

// The bytes a leaf may match, cut to what its context mask allows after a
// byte of the state's kind (p: newline before, pw: word constituent before).
void cut_to_context(uint32_t mask, int p, int pw, ByteSet* matches)
{
    if (mask == CONTEXT_ANY)
        return;
    if (!(mask & line_context(p, 1)))
        class_remove('\n', matches);
    if (!(mask & line_context(p, 0))) {
        bool had_newline = class_has('\n', matches);
        class_clear(matches);
        if (had_newline)
            class_add('\n', matches);
    }
    if (!(mask & word_context(pw, 1)))
        class_subtract(matches, &WORD_BYTES, matches);
    if (!(mask & word_context(pw, 0)))
        class_intersect(matches, &WORD_BYTES, matches);
}

// Sorts a leaf that matches the one byte b into the groups: it joins the
// group that holds b, which first gives up its other bytes to a group of
// their own, or makes a group of b.
bool group_byte_leaf(TableScratch* w, uint32_t token_index, int b)
{
    int32_t j = w->byte_group[b];
    if (j < 0) {
        ByteSet label;
        class_clear(&label);
        class_add(b, &label);
        return group_append(new_group(w, &label), token_index);
    }
    if (w->groups[j].size > 1) {
        ByteSet others = w->groups[j].label;
        class_remove(b, &others);
        if (!split_group(w, j, &others))
            return false;
    }
    return group_append(&w->groups[j], token_index);
}

// Sorts a leaf that matches `matches` into the groups: it joins every group
// whose label it shares, splitting a label it covers only in part, and the
// bytes left over make a group of their own. False when memory runs out.
bool group_class_leaf(TableScratch* w, uint32_t token_index, ByteSet matches)
{
    int32_t groups = w->group_count;
    for (int32_t j = 0; j < groups && !class_empty(&matches); ++j) {
        TransitionGroup* g = &w->groups[j];
        ByteSet common, leftovers;
        class_intersect(&matches, &g->label, &common);
        if (class_empty(&common))
            continue;
        class_subtract(&g->label, &matches, &leftovers);
        class_subtract(&matches, &g->label, &matches);
        if (!class_empty(&leftovers) && !split_group(w, j, &leftovers))
            return false;
        if (!group_append(&w->groups[j], token_index))
            return false;
    }
    return class_empty(&matches) || group_append(new_group(w, &matches), token_index);
}

// Whether a leaf of the byte b with this context mask may match after a byte
// of the state's kind (p: newline before, pw: word constituent before).
bool byte_allowed(uint32_t mask, int b, int p, int pw)
{
    return (mask & line_context(p, b == '\n')) != 0 &&
           (mask & word_context(pw, is_word_byte(b))) != 0;
}

// Sorts the leaves of `leaves` into the groups, as matched after a byte of
// the state's kind (p: newline before, pw: word constituent before).
bool group_set(const Automaton* dfa, const LeafSet* leaves, int p, int pw, TableScratch* w)
{
    const Token* tokens = dfa->token_stream;
    const LeafRef* items = leaves->items;
    for (int32_t k = 0; k < leaves->count; ++k) {
        const LeafRef e = items[k];
        Token t = tokens[e.token_index];
        bool sound = true;
        if (is_byte_token(t)) {
            if (e.context_mask != CONTEXT_ANY && !byte_allowed(e.context_mask, t, p, pw))
                continue;
            // Most often the byte has a group of its own with room to spare:
            // the leaf joins it (read through locals, which the stores into
            // the leaves could otherwise alias).
            const int32_t j = w->byte_group[t];
            if (j >= 0) {
                TransitionGroup* g = &w->groups[j];
                const int32_t count = g->count;
                if (g->size == 1 && count < g->capacity) {
                    g->leaves[count] = e.token_index;
                    g->count = count + 1;
                    g->origin = -1;
                    continue;
                }
            }
            sound = group_byte_leaf(w, e.token_index, t);
        } else if (is_class_token(t)) {
            ByteSet matches = dfa->classes[t - TOK_CLASS_BASE];
            cut_to_context(e.context_mask, p, pw, &matches);
            if (!class_empty(&matches))
                sound = group_class_leaf(w, e.token_index, matches);
        }
        if (!sound)
            return false;
    }
    return true;
}

// Empties the working groups; the bytes of the last build's groups are all
// that is marked.
void clear_groups(TableScratch* w)
{
    for (int32_t j = 0; j < w->group_count; ++j)
        for_each_byte(&w->groups[j].label, [w](int b) { w->byte_group[b] = -1; });
    w->group_count = 0;
}

bool copy_group(const TransitionGroup* from, TransitionGroup* to)
{
    if (to->capacity < from->count) {
        if (!resize_array(&to->leaves, size_t(from->count)))
            return false;
        to->capacity = from->count;
    }
    to->label = from->label;
    to->size = from->size;
    to->count = from->count;
    if (from->count > 0)
        std::memcpy(to->leaves, from->leaves, sizeof(uint32_t) * size_t(from->count));
    return true;
}

void free_start_grouping(StartGrouping* g)
{
    for (int32_t j = 0; g->groups != nullptr && j < g->group_count; ++j)
        std::free(g->groups[j].leaves);
    std::free(g->groups);
    std::free(g->targets);
    std::free(g->targets_epoch);
    *g = StartGrouping{};
}

// Groups the start state's leaves alone, after a byte of the kind given, and
// keeps the result in g; false (g left empty) when memory runs out.
bool make_start_grouping(const Automaton* dfa, int p, int pw, TableScratch* w, StartGrouping* g)
{
    clear_groups(w);
    if (!group_set(dfa, &dfa->start_leaves, p, pw, w))
        return false;
    size_t count = size_t(w->group_count);
    g->groups = static_cast<TransitionGroup*>(automaton_calloc(count, sizeof(TransitionGroup)));
    g->targets =
        static_cast<TransitionTargets*>(automaton_calloc(count, sizeof(TransitionTargets)));
    g->targets_epoch = static_cast<uint64_t*>(automaton_calloc(count, sizeof(uint64_t)));
    if (g->groups == nullptr || g->targets == nullptr || g->targets_epoch == nullptr) {
        free_start_grouping(g);
        return false;
    }
    for (int32_t j = 0; j < w->group_count; ++j) {
        g->group_count = j + 1;
        if (!copy_group(&w->groups[j], &g->groups[j])) {
            free_start_grouping(g);
            return false;
        }
    }
    std::memcpy(g->byte_group, w->byte_group, sizeof g->byte_group);
    g->made = true;
    return true;
}

// Sets the working groups to those of the start state's leaves.
bool start_from_start_grouping(const Automaton* dfa, int p, int pw, TableScratch* w)
{
    StartGrouping* g = &w->start_groupings[p][pw];
    if (!g->made && !make_start_grouping(dfa, p, pw, w, g))
        return false;
    for (int32_t j = 0; j < g->group_count; ++j) {
        if (!copy_group(&g->groups[j], &w->groups[j]))
            return false;
        w->groups[j].origin = j;
    }
    w->group_count = g->group_count;
    std::memcpy(w->byte_group, g->byte_group, sizeof w->byte_group);
    w->grouped_from = g;
    return true;
}

// Sorts the leaves of a state into groups of bytes with the same followers:
// in a search the start state's first, grouped once for the whole cache,
// then the state's own. (A start leaf whose mask the state widens is met
// twice; the narrower meeting only adds its followers to groups that have
// them already.)
bool group_leaves(const Automaton* dfa, const AutomatonState* state, TableScratch* w)
{
    const int p = state->after_newline, pw = state->after_word_char;
    w->grouped_from = nullptr;
    if (dfa->search_mode) {
        if (!start_from_start_grouping(dfa, p, pw, w))
            return false;
    } else {
        clear_groups(w);
    }
    return group_set(dfa, &state->leaves, p, pw, w);
}

// Gathers the entries of `more` into the union. (The working storage is
// read through locals: the compiler cannot tell that the stores into the sets
// leave the scratch's own fields alone.)
void union_add(TableScratch* w, const LeafSet* more)
{
    uint16_t* mask = w->mask;
    uint64_t* seen = w->seen;
    const LeafRef* items = more->items;
    const int32_t n = more->count;
    if (!w->listed) {
        for (int32_t i = 0; i < n; ++i) {
            const LeafRef e = items[i];
            seen[e.token_index >> 6] |= uint64_t(1) << (e.token_index & 63);
            mask[e.token_index] = uint16_t(mask[e.token_index] | e.context_mask);
        }
        return;
    }
    uint32_t* present = w->present;
    int32_t count = w->present_count;
    for (int32_t i = 0; i < n; ++i) {
        const LeafRef e = items[i];
        if (mask[e.token_index] == 0) {
            present[count++] = e.token_index;
            seen[e.token_index >> 6] |= uint64_t(1) << (e.token_index & 63);
        }
        mask[e.token_index] = uint16_t(mask[e.token_index] | e.context_mask);
    }
    w->present_count = count;
}

// Moves the gathered leaves into w->set, in descending token order, as a
// state keeps them: in a search the start state's leaves are there without
// being listed, so a gathered start leaf is dropped unless its mask is wider
// (and is then listed with the start leaf's mask added). Leaves the union
// empty for the next group. Few leaves among many tokens are sorted from
// their list; otherwise the bit map of the tokens present is read from the
// top.
void union_finish(TableScratch* w, int32_t token_count)
{
    uint16_t* mask = w->mask;
    uint64_t* seen = w->seen;
    const uint8_t* accepting = w->accepting_leaf;
    const uint16_t* start_mask = w->start_mask;
    LeafRef* items = w->set.items;
    int32_t count = 0;
    bool needs_newline = false, needs_word = false;
    // Start leaves that care, whose masks were widened here.
    int32_t widened_newline = 0, widened_word = 0;
    uint32_t accepts = 0;
    uint64_t hash_sum = 0;
    const uint64_t* token_hash = w->token_hash;
    auto take = [&](uint32_t index) {
        uint16_t m = mask[index];
        mask[index] = 0;
        if (uint16_t start = start_mask[index]; start != 0) {
            if ((m | start) == start)
                return;
            m = uint16_t(m | start);
            widened_newline += mask_needs_newline(start) ? 1 : 0;
            widened_word += mask_needs_word(start) ? 1 : 0;
        }
        items[count++] = LeafRef{index, m};
        hash_sum += leaf_hash(token_hash, index, m);
        if (m != CONTEXT_ANY) {
            needs_newline = needs_newline || mask_needs_newline(m);
            needs_word = needs_word || mask_needs_word(m);
        }
        accepts |= accepting[index];
    };
    size_t words = (size_t(token_count) + 63) / 64;
    if (w->listed && size_t(w->present_count) * 16 < words) {
        uint32_t* present = w->present;
        std::sort(present, present + w->present_count,
                  [](uint32_t a, uint32_t b) { return a > b; });
        for (int32_t i = 0; i < w->present_count; ++i) {
            seen[present[i] >> 6] = 0;
            take(present[i]);
        }
    } else {
        for (size_t word = words; word-- > 0;) {
            for (uint64_t bits = seen[word]; bits != 0;) {
                int top = 63 - __builtin_clzll(bits);
                bits &= ~(uint64_t(1) << top);
                take(uint32_t(word * 64 + size_t(top)));
            }
            seen[word] = 0;
        }
    }
    w->set.count = count;
    w->set_hash_sum = hash_sum;
    // The start leaves whose masks stand unwidened count as well.
    w->set_needs_newline = needs_newline || w->start_newline_needs > widened_newline;
    w->set_needs_word = needs_word || w->start_word_needs > widened_word;
    w->set_may_accept = accepts != 0 || w->start_may_accept;
    w->present_count = 0;
}

// The three states a set of leaves leads to, after an ordinary byte, a newline
// and a word constituent; the latter two differ only when the leaves care.
// False when one of them cannot be had.
bool targets_for(AutomatonCache* cache, const LeafSet* set, uint64_t sum, bool newline_needed,
                 bool word_needed, bool may_accept, TransitionTargets* to)
{
    to->plain = find_or_add_summed(cache, set, sum, 0, 0, may_accept);
    to->newline =
        newline_needed ? find_or_add_summed(cache, set, sum, 1, 0, may_accept) : to->plain;
    to->word = word_needed ? find_or_add_summed(cache, set, sum, 0, 1, may_accept) : to->plain;
    return to->plain >= 0 && to->newline >= 0 && to->word >= 0;
}

StateId entry_for(int b, const TransitionTargets& to)
{
    return b == '\n' ? to.newline : is_word_byte(b) ? to.word : to.plain;
}

StateId highest_of(const TransitionTargets& to)
{
    return std::max(to.plain, std::max(to.newline, to.word));
}

// Bytes outside every group: in a search every byte may start a match, so
// they lead back to the start state's leaves; otherwise nowhere. The entries
// are the same in every table until the next discard.
bool fill_defaults(AutomatonCache* cache, StateId* table, StateId* highest)
{
    const Automaton* dfa = cache->dfa;
    TableScratch* w = cache->scratch;
    if (!w->have_defaults) {
        TransitionTargets to = {-1, -1, -1};
        // The start state's leaves alone: in a search, nothing of their own.
        const LeafSet none = {nullptr, 0};
        if (dfa->search_mode &&
            !targets_for(cache, &none, 0, w->start_newline_needs > 0, w->start_word_needs > 0,
                         w->start_may_accept, &to))
            return false;
        for (int b = 0; b < 256; ++b)
            w->default_table[b] = entry_for(b, to);
        w->defaults = to;
        w->have_defaults = true;
    }
    std::memcpy(table, w->default_table, sizeof w->default_table);
    *highest = highest_of(w->defaults);
    return true;
}

// The states the bytes of group g lead to: those of its leaves' followers.
// A group of start leaves alone leads where it led before in this epoch.
bool group_targets(AutomatonCache* cache, const TransitionGroup* g, TransitionTargets* to)
{
    const Automaton* dfa = cache->dfa;
    TableScratch* w = cache->scratch;
    StartGrouping* start = g->origin >= 0 ? w->grouped_from : nullptr;
    if (start != nullptr && start->targets_epoch[g->origin] == w->epoch) {
        *to = start->targets[g->origin];
        return true;
    }
    const LeafSet* follows = w->follows;
    for (int32_t n = 0; n < g->count; ++n)
        union_add(w, &follows[g->leaves[n]]);
    union_finish(w, dfa->token_count);
    // The variants are made as the start group's whole label needs them, so
    // that they serve every part of it.
    const ByteSet* label = start != nullptr ? &start->groups[g->origin].label : &g->label;
    bool newline_needed = w->set_needs_newline && class_has('\n', label);
    bool word_needed = w->set_needs_word && classes_meet(label, &WORD_BYTES);
    if (!targets_for(cache, &w->set, w->set_hash_sum, newline_needed, word_needed,
                     w->set_may_accept, to))
        return false;
    if (start != nullptr) {
        start->targets[g->origin] = *to;
        start->targets_epoch[g->origin] = w->epoch;
    }
    return true;
}

}  // namespace

bool compute_transitions(StateId s, AutomatonCache* cache, StateId* table, StateId* highest)
{
    const Automaton* dfa = cache->dfa;
    TableScratch* w = cache->scratch;
    // The state table may move while targets are added; s's leaves stay.
    if (!group_leaves(dfa, &cache->state_table[s], w) || !fill_defaults(cache, table, highest))
        return false;

    for (int32_t i = 0; i < w->group_count; ++i) {
        const TransitionGroup* g = &w->groups[i];
        TransitionTargets to;
        if (!group_targets(cache, g, &to))
            return false;
        for_each_byte(&g->label, [table, &to](int b) { table[b] = entry_for(b, to); });
        *highest = std::max(*highest, highest_of(to));
    }
    return true;
}

bool compute_step(StateId s, int b, AutomatonCache* cache, StateId* target)
{
    const Automaton* dfa = cache->dfa;
    TableScratch* w = cache->scratch;
    const AutomatonState* state = &cache->state_table[s];
    const int p = state->after_newline, pw = state->after_word_char;
    const LeafSet* follows = w->follows;
    bool matched = false;
    // The leaves that match b: in a search those of the start state's group
    // of b, then the state's own (a start leaf whose mask the state widens
    // is met twice, which the union takes as once).
    if (dfa->search_mode) {
        StartGrouping* g = &w->start_groupings[p][pw];
        if (!g->made && !make_start_grouping(dfa, p, pw, w, g))
            return false;
        if (int32_t j = g->byte_group[b]; j >= 0) {
            const TransitionGroup* start = &g->groups[j];
            matched = start->count > 0;
            for (int32_t n = 0; n < start->count; ++n)
                union_add(w, &follows[start->leaves[n]]);
        }
    }
    const Token* tokens = dfa->token_stream;
    const LeafRef* items = state->leaves.items;
    for (int32_t k = 0; k < state->leaves.count; ++k) {
        const LeafRef e = items[k];
        Token t = tokens[e.token_index];
        bool matches = is_byte_token(t)    ? t == b
                       : is_class_token(t) ? class_has(b, &dfa->classes[t - TOK_CLASS_BASE]) != 0
                                           : false;
        if (matches && (e.context_mask == CONTEXT_ANY || byte_allowed(e.context_mask, b, p, pw))) {
            union_add(w, &follows[e.token_index]);
            matched = true;
        }
    }
    union_finish(w, dfa->token_count);
    if (!dfa->search_mode && !matched) {
        *target = -1;  // outside a search, bytes no leaf matches lead nowhere
        return true;
    }
    // The variant its table's entry for b would name.
    *target = find_or_add_summed(cache, &w->set, w->set_hash_sum, 0,
                                 is_word_byte(b) && w->set_needs_word, w->set_may_accept);
    return *target >= 0;
}

namespace {

// What the start state's leaves add to every state of a search.
void note_start_leaves(const Automaton* dfa, TableScratch* w)
{
    if (!dfa->search_mode)
        return;
    for (int32_t i = 0; i < dfa->start_leaves.count; ++i) {
        const LeafRef e = dfa->start_leaves.items[i];
        Token t = dfa->token_stream[e.token_index];
        w->start_mask[e.token_index] = e.context_mask;
        w->start_newline_needs += mask_needs_newline(e.context_mask) ? 1 : 0;
        w->start_word_needs += mask_needs_word(e.context_mask) ? 1 : 0;
        if (t == TOK_RECALL)
            w->start_has_recall = true;
        if (t == TOK_RECALL || is_accept_marker(t))
            w->start_may_accept = true;
        if (!is_accept_marker(t))
            continue;
        for (int newline : {0, 1})
            for (int word : {0, 1})
                if (allowed_after(e.context_mask, newline, word))
                    w->start_accept_mask[newline][word] |= uint8_t(e.context_mask);
    }
}

// The follow sets the unions read: in a search each set less the start
// leaves that add nothing to the start state's (their mask within the start
// leaf's); false when memory runs out.
bool make_follows(const Automaton* dfa, TableScratch* w)
{
    if (!dfa->search_mode) {
        w->follows = dfa->follow_sets;
        return true;
    }
    size_t entries = 0;
    for (int32_t i = 0; i < dfa->token_count; ++i)
        entries += size_t(dfa->follow_sets[i].count);
    size_t tokens = size_t(dfa->token_count > 0 ? dfa->token_count : 1);
    w->beyond_start = static_cast<LeafSet*>(automaton_calloc(tokens, sizeof(LeafSet)));
    w->beyond_start_items =
        static_cast<LeafRef*>(automaton_malloc(sizeof(LeafRef) * (entries > 0 ? entries : 1)));
    if (w->beyond_start == nullptr || w->beyond_start_items == nullptr)
        return false;
    LeafRef* next = w->beyond_start_items;
    for (int32_t i = 0; i < dfa->token_count; ++i) {
        const LeafSet& all = dfa->follow_sets[i];
        LeafSet* own = &w->beyond_start[i];
        own->items = next;
        own->count = 0;
        for (int32_t k = 0; k < all.count; ++k) {
            const LeafRef e = all.items[k];
            uint16_t start = w->start_mask[e.token_index];
            if ((e.context_mask | start) != start)
                own->items[own->count++] = e;
        }
        next += own->count;
    }
    w->follows = w->beyond_start;
    return true;
}

}  // namespace

bool make_scratch(AutomatonCache* cache)
{
    if (cache->scratch != nullptr)
        return true;
    const Automaton* dfa = cache->dfa;
    size_t leaves = size_t(dfa->leaf_count > 0 ? dfa->leaf_count : 1);
    size_t tokens = size_t(dfa->token_count > 0 ? dfa->token_count : 1);
    auto* w = static_cast<TableScratch*>(automaton_calloc(1, sizeof(TableScratch)));
    if (w == nullptr)
        return false;
    std::memset(w->byte_group, 0xFF, sizeof w->byte_group);  // every byte -1
    w->mask = static_cast<uint16_t*>(automaton_calloc(tokens, sizeof(uint16_t)));
    w->seen = static_cast<uint64_t*>(automaton_calloc((tokens + 63) / 64, sizeof(uint64_t)));
    w->present = static_cast<uint32_t*>(automaton_malloc(sizeof(uint32_t) * leaves));
    w->accepting_leaf = static_cast<uint8_t*>(automaton_calloc(tokens, sizeof(uint8_t)));
    w->start_mask = static_cast<uint16_t*>(automaton_calloc(tokens, sizeof(uint16_t)));
    w->token_hash = static_cast<uint64_t*>(automaton_malloc(sizeof(uint64_t) * tokens));
    for (int32_t i = 0; w->accepting_leaf != nullptr && i < dfa->token_count; ++i) {
        Token t = dfa->token_stream[i];
        w->accepting_leaf[i] = is_accept_marker(t) || t == TOK_RECALL ? 1 : 0;
    }
    for (int32_t i = 0; w->token_hash != nullptr && i < dfa->token_count; ++i)
        w->token_hash[i] = scramble(scramble(uint64_t(i) + 1));
    w->set.items = static_cast<LeafRef*>(automaton_malloc(sizeof(LeafRef) * leaves));
    w->carried.items = static_cast<LeafRef*>(automaton_malloc(sizeof(LeafRef) * leaves));
    if (w->mask == nullptr || w->seen == nullptr || w->present == nullptr ||
        w->accepting_leaf == nullptr || w->token_hash == nullptr || w->start_mask == nullptr ||
        w->set.items == nullptr || w->carried.items == nullptr) {
        release_scratch(w);
        return false;
    }
    w->listed = (tokens + 63) / 64 > LISTED_UNION_WORDS;
    note_start_leaves(dfa, w);
    if (!make_follows(dfa, w)) {
        release_scratch(w);
        return false;
    }
    w->epoch = 1;
    cache->scratch = w;
    return true;
}

void release_scratch(TableScratch* w)
{
    if (w == nullptr)
        return;
    for (TransitionGroup& g : w->groups)
        std::free(g.leaves);
    for (auto& by_word : w->start_groupings)
        for (StartGrouping& g : by_word)
            free_start_grouping(&g);
    std::free(w->mask);
    std::free(w->seen);
    std::free(w->present);
    std::free(w->accepting_leaf);
    std::free(w->token_hash);
    std::free(w->start_mask);
    std::free(w->set.items);
    std::free(w->carried.items);
    std::free(w->beyond_start);
    std::free(w->beyond_start_items);
    std::free(w);
}
