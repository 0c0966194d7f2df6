// Position analysis: follow sets of the postfix stream's leaves, with the
// zero-width anchors folded into context masks, and the start state's leaves.
#include <cstdlib>
#include <cstring>

#include "automaton/automaton_internal.h"

// ------------------------------------------------------------- leaf sets

void leafset_copy(const LeafSet* src, LeafSet* dst)
{
    if (src->count > 0)
        std::memmove(dst->items, src->items, sizeof(LeafRef) * size_t(src->count));
    dst->count = src->count;
}

void leafset_insert(LeafRef ref, LeafSet* set)
{
    int32_t i = 0;
    while (i < set->count && set->items[i].token_index > ref.token_index)
        ++i;
    if (i < set->count && set->items[i].token_index == ref.token_index) {
        set->items[i].context_mask |= ref.context_mask;
        return;
    }
    std::memmove(set->items + i + 1, set->items + i, sizeof(LeafRef) * size_t(set->count - i));
    set->items[i] = ref;
    ++set->count;
}

namespace {

// The union of a and b into out (which aliases neither). Entries of b enter
// with `b_mask` when it is nonzero, else with their own mask.
void merge_sets(const LeafSet* a, const LeafSet* b, uint16_t b_mask, LeafSet* out)
{
    int32_t i = 0, j = 0, n = 0;
    auto mask_of_b = [&](int32_t k) { return b_mask != 0 ? b_mask : b->items[k].context_mask; };
    while (i < a->count && j < b->count) {
        uint32_t ta = a->items[i].token_index, tb = b->items[j].token_index;
        if (ta > tb) {
            out->items[n++] = a->items[i++];
        } else if (tb > ta) {
            out->items[n++] = LeafRef{tb, mask_of_b(j)};
            ++j;
        } else {
            out->items[n++] = LeafRef{ta, uint16_t(a->items[i].context_mask | mask_of_b(j))};
            ++i;
            ++j;
        }
    }
    while (i < a->count)
        out->items[n++] = a->items[i++];
    for (; j < b->count; ++j)
        out->items[n++] = LeafRef{b->items[j].token_index, mask_of_b(j)};
    out->count = n;
}

}  // namespace

void leafset_merge(const LeafSet* a, const LeafSet* b, LeafSet* out)
{
    merge_sets(a, b, 0, out);
}

void leafset_remove(LeafRef ref, LeafSet* set)
{
    for (int32_t i = 0; i < set->count; ++i) {
        if (set->items[i].token_index == ref.token_index) {
            std::memmove(set->items + i, set->items + i + 1,
                         sizeof(LeafRef) * size_t(set->count - i - 1));
            --set->count;
            return;
        }
    }
}

bool set_needs_newline(const LeafSet* set)
{
    for (int32_t i = 0; i < set->count; ++i)
        if (mask_needs_newline(set->items[i].context_mask))
            return true;
    return false;
}

bool set_needs_word(const LeafSet* set)
{
    for (int32_t i = 0; i < set->count; ++i)
        if (mask_needs_word(set->items[i].context_mask))
            return true;
    return false;
}

// ---------------------------------------------------- zero-width expansion

namespace {

uint16_t anchor_mask(Token t)
{
    switch (t) {
    case TOK_LINE_START: return CONTEXT_LINE_START;
    case TOK_LINE_END: return CONTEXT_LINE_END;
    case TOK_WORD_START: return CONTEXT_WORD_START;
    case TOK_WORD_END: return CONTEXT_WORD_END;
    case TOK_WORD_EDGE: return CONTEXT_WORD_EDGE;
    default: return CONTEXT_NOT_WORD_EDGE;
    }
}

// Working storage of the expansions of one analysis, kept between calls so
// that an expansion costs nothing per token of the stream.
struct Expansion {
    uint8_t* expanded;  // per token: the context bits already expanded
    uint32_t* touched;  // anchors whose entry of `expanded` is set
    int32_t touched_count;
    LeafSet spare;      // merge target, leaf_count entries
};

// Replaces every anchor in `leaves` by the leaves that follow it, each
// restricted to the contexts the anchor allows. An anchor met again through
// another path is expanded again only for contexts not yet expanded, so that
// no path's contexts are lost and loops of anchors end.
void expand_zero_width(LeafSet* leaves, const Automaton* dfa, Expansion* work)
{
    int32_t i = 0;
    while (i < leaves->count) {
        LeafRef e = leaves->items[i];
        Token t = dfa->token_stream[e.token_index];
        if (!is_anchor_token(t)) {
            ++i;
            continue;
        }
        leafset_remove(e, leaves);
        uint8_t done = work->expanded[e.token_index];
        if ((e.context_mask & ~done & CONTEXT_ANY) == 0)
            continue;
        if (done == 0)
            work->touched[work->touched_count++] = e.token_index;
        work->expanded[e.token_index] = uint8_t(done | e.context_mask);
        uint16_t m = e.context_mask & anchor_mask(t);
        if (m != 0) {
            merge_sets(leaves, &dfa->follow_sets[e.token_index], m, &work->spare);
            leafset_copy(&work->spare, leaves);
        }
        i = 0;
    }
    for (int32_t k = 0; k < work->touched_count; ++k)
        work->expanded[work->touched[k]] = 0;
    work->touched_count = 0;
}

// ------------------------------------------------------------- analysis

// The operand stack of the postfix walk. First and last sets live in two
// arrays that grow from the high end down, so that the sets of neighbouring
// operands are adjacent and read upward in descending token order.
struct OperandStack {
    uint8_t* nullable;
    int32_t* first_size;
    int32_t* last_size;
    int32_t depth;
    LeafRef* first_base;
    LeafRef* first_top;
    LeafRef* last_base;
    LeafRef* last_top;
};

struct Analysis {
    Automaton* dfa;
    OperandStack stack;
    int32_t* follow_capacity;
    LeafSet buffer;  // leaf_count entries
    Expansion expansion;
};

LeafSet top_first(const OperandStack* s) { return LeafSet{s->first_top, s->first_size[s->depth - 1]}; }
LeafSet top_last(const OperandStack* s) { return LeafSet{s->last_top, s->last_size[s->depth - 1]}; }

// Stores buffer as the follow set of token p, growing its storage first;
// false when memory runs out.
bool store_follow(Analysis* a, uint32_t p)
{
    LeafSet* follow = &a->dfa->follow_sets[p];
    int32_t& capacity = a->follow_capacity[p];
    if (capacity < a->buffer.count) {
        int32_t grown = grow_capacity(capacity, a->buffer.count - 1);
        if (grown < 0 || !resize_array(&follow->items, size_t(grown)))
            return false;
        capacity = grown;
    }
    leafset_copy(&a->buffer, follow);
    return true;
}

// Every leaf of `lasts` may be followed by every leaf of `firsts`.
bool add_follows(Analysis* a, const LeafSet* lasts, const LeafSet* firsts)
{
    for (int32_t k = 0; k < lasts->count; ++k) {
        uint32_t p = lasts->items[k].token_index;
        leafset_merge(firsts, &a->dfa->follow_sets[p], &a->buffer);
        if (!store_follow(a, p))
            return false;
    }
    return true;
}

void push_operand(OperandStack* s, int nullable, int32_t first, int32_t last)
{
    s->nullable[s->depth] = uint8_t(nullable);
    s->first_size[s->depth] = first;
    s->last_size[s->depth] = last;
    ++s->depth;
}

bool push_leaf(Analysis* a, uint32_t i, Token t)
{
    OperandStack* s = &a->stack;
    *--s->first_top = LeafRef{i, CONTEXT_ANY};
    *--s->last_top = LeafRef{i, CONTEXT_ANY};
    push_operand(s, t == TOK_RECALL, 1, 1);
    a->dfa->follow_sets[i].items = static_cast<LeafRef*>(automaton_malloc(sizeof(LeafRef)));
    a->follow_capacity[i] = 1;
    return a->dfa->follow_sets[i].items != nullptr;
}

bool apply_closure(Analysis* a, Token t)
{
    OperandStack* s = &a->stack;
    LeafSet firsts = top_first(s), lasts = top_last(s);
    if (!add_follows(a, &lasts, &firsts))
        return false;
    if (t == TOK_ZERO_OR_MORE)
        s->nullable[s->depth - 1] = 1;
    return true;
}

bool apply_sequence(Analysis* a)
{
    OperandStack* s = &a->stack;
    int32_t r = s->depth - 1, l = s->depth - 2;
    int32_t first_r = s->first_size[r], first_l = s->first_size[l];
    int32_t last_r = s->last_size[r], last_l = s->last_size[l];
    LeafSet firsts_r{s->first_top, first_r};
    LeafSet lasts_l{s->last_top + last_r, last_l};
    if (!add_follows(a, &lasts_l, &firsts_r))
        return false;

    if (s->nullable[l]) {
        s->first_size[l] = first_l + first_r;
    } else {
        s->first_top += first_r;
    }
    if (s->nullable[r]) {
        s->last_size[l] = last_l + last_r;
    } else {
        std::memmove(s->last_top + last_l, s->last_top, sizeof(LeafRef) * size_t(last_r));
        s->last_top += last_l;
        s->last_size[l] = last_r;
    }
    s->nullable[l] = s->nullable[l] && s->nullable[r];
    --s->depth;
    return true;
}

void apply_either(OperandStack* s)
{
    int32_t r = s->depth - 1, l = s->depth - 2;
    s->first_size[l] += s->first_size[r];
    s->last_size[l] += s->last_size[r];
    s->nullable[l] = s->nullable[l] || s->nullable[r];
    --s->depth;
}

// One step of the postfix walk per token; false when memory runs out.
bool walk_stream(Analysis* a)
{
    const Automaton* dfa = a->dfa;
    bool sound = true;
    for (int32_t i = 0; i < dfa->token_count && sound; ++i) {
        Token t = dfa->token_stream[i];
        switch (t) {
        case TOK_NOTHING:
            push_operand(&a->stack, 1, 0, 0);
            break;
        case TOK_OPTIONAL:
            a->stack.nullable[a->stack.depth - 1] = 1;
            break;
        case TOK_ZERO_OR_MORE:
        case TOK_ONE_OR_MORE:
            sound = apply_closure(a, t);
            break;
        case TOK_SEQUENCE:
            sound = apply_sequence(a);
            break;
        case TOK_EITHER:
            apply_either(&a->stack);
            break;
        default:
            sound = push_leaf(a, uint32_t(i), t);
            break;
        }
    }
    return sound;
}

// Anchors' own follow sets stay as they are: later expansions read them.
bool expand_follow_sets(Analysis* a)
{
    Automaton* dfa = a->dfa;
    for (int32_t i = 0; i < dfa->token_count; ++i) {
        Token t = dfa->token_stream[i];
        if (!(is_byte_token(t) || is_class_token(t) || t == TOK_RECALL || is_accept_marker(t)))
            continue;
        leafset_copy(&dfa->follow_sets[i], &a->buffer);
        expand_zero_width(&a->buffer, dfa, &a->expansion);
        if (!store_follow(a, uint32_t(i)))
            return false;
    }
    return true;
}

template <typename T>
T* scratch(int32_t count)
{
    return static_cast<T*>(automaton_calloc(size_t(count > 0 ? count : 1), sizeof(T)));
}

void free_analysis(Analysis* a)
{
    std::free(a->stack.nullable);
    std::free(a->stack.first_size);
    std::free(a->stack.last_size);
    std::free(a->stack.first_base);
    std::free(a->stack.last_base);
    std::free(a->follow_capacity);
    std::free(a->buffer.items);
    std::free(a->expansion.expanded);
    std::free(a->expansion.touched);
    std::free(a->expansion.spare.items);
}

// The working storage of one analysis; false when some of it cannot be had.
bool start_analysis(Analysis* a, Automaton* dfa)
{
    a->dfa = dfa;
    int32_t leaves = dfa->leaf_count > 0 ? dfa->leaf_count : 1;
    a->stack.nullable = scratch<uint8_t>(dfa->max_depth);
    a->stack.first_size = scratch<int32_t>(dfa->max_depth);
    a->stack.last_size = scratch<int32_t>(dfa->max_depth);
    a->stack.first_base = scratch<LeafRef>(leaves);
    a->stack.last_base = scratch<LeafRef>(leaves);
    a->stack.first_top = a->stack.first_base + leaves;
    a->stack.last_top = a->stack.last_base + leaves;
    a->follow_capacity = scratch<int32_t>(dfa->token_count);
    a->buffer.items = scratch<LeafRef>(leaves);
    a->expansion.expanded = scratch<uint8_t>(dfa->token_count);
    a->expansion.touched = scratch<uint32_t>(dfa->token_count);
    a->expansion.spare.items = scratch<LeafRef>(leaves);
    return a->stack.nullable != nullptr && a->stack.first_size != nullptr &&
           a->stack.last_size != nullptr && a->stack.first_base != nullptr &&
           a->stack.last_base != nullptr && a->follow_capacity != nullptr &&
           a->buffer.items != nullptr && a->expansion.expanded != nullptr &&
           a->expansion.touched != nullptr && a->expansion.spare.items != nullptr;
}

// The start state's leaves: the whole stream's first set with its anchors
// expanded, in storage of their own.
bool store_start_leaves(Analysis* a)
{
    Automaton* dfa = a->dfa;
    LeafSet start = top_first(&a->stack);
    leafset_copy(&start, &a->buffer);
    expand_zero_width(&a->buffer, dfa, &a->expansion);
    dfa->start_leaves.items = scratch<LeafRef>(a->buffer.count);
    if (dfa->start_leaves.items == nullptr)
        return false;
    leafset_copy(&a->buffer, &dfa->start_leaves);
    dfa->start_after_newline = set_needs_newline(&dfa->start_leaves) ? 1 : 0;
    return true;
}

}  // namespace

bool analyse_positions(Automaton* dfa, int search_mode)
{
    dfa->search_mode = search_mode;
    dfa->follow_sets = scratch<LeafSet>(dfa->token_count);
    Analysis a{};
    bool sound = dfa->follow_sets != nullptr && start_analysis(&a, dfa) && walk_stream(&a) &&
                 expand_follow_sets(&a) && store_start_leaves(&a);
    free_analysis(&a);
    return sound;
}
