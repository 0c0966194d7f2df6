// Literal-set extraction: walks the postfix token stream with a stack of
// operands, keeping for each what is known of the strings it matches, and
// ends with the best set of literals that every match contains one of.
//
// What is known of one operand, each set an over-estimate that stays true
// of every match:
//   exact  (when known) the operand matches only strings of this set;
//   prefix (when exact is not known) every match begins with one of these;
//   suffix (likewise) every match ends with one of these;
//   factor every match contains one of these.
// A set holding the empty string says nothing; "any string" is an unknown
// exact set. Anchors match the empty string between bytes, so as far as the
// bytes of a match go they are the empty string, and a back-reference or a
// large class is "any string". Sets that would outgrow their limits fall back
// to weaker ones that are still true: a product that grows too large keeps
// its left (prefix) or right (suffix) part alone, a factor is cut to its
// front.
//
// An operand is pure when its exact set is all that is known of it and all
// that matters: it holds exactly the operand's matches, none of which needs
// a context (no anchor), holds a line feed or, under folding, a letter that
// the automaton takes in one case only. A line then holds a match of a pure
// pattern if and only if it holds a string of the set, which is what makes
// a set exact.
#include "automaton/literal_set.h"
#include "ascii.h"

#include "automaton/automaton_internal.h"
#include "automaton/literal_strings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

struct Walk {
    int fold;
    const ByteSet* classes;
    SetStatus status;
};

// ------------------------------------------------------------- operands

struct Operand {
    bool exact_known;
    bool pure;  // exact_known, and exact is the operand's language (see above)
    StringSet exact;
    StringSet prefix;  // meaningful when !exact_known
    StringSet suffix;  // meaningful when !exact_known
    StringSet factor;
};

const StringSet* front_of(const Operand* o)
{
    return o->exact_known ? &o->exact : &o->prefix;
}

const StringSet* back_of(const Operand* o)
{
    return o->exact_known ? &o->exact : &o->suffix;
}

// An operand that matches exactly the strings of `strings` (one string for a
// byte, the members of a small class, "" for an anchor); `pure` as the
// operand is.
bool operand_exact(Operand* o, const StringSet* strings, bool pure, Walk* w)
{
    o->exact_known = true;
    o->pure = pure;
    return set_copy(strings, &o->exact, &w->status) && set_copy(strings, &o->factor, &w->status);
}

// An operand about whose matches nothing is known.
bool operand_any(Operand* o, Walk* w)
{
    o->exact_known = false;
    o->pure = false;
    set_clear(&o->exact);
    return set_make_trivial(&o->prefix, &w->status) && set_make_trivial(&o->suffix, &w->status) &&
           set_make_trivial(&o->factor, &w->status);
}

// Under folding the literal search takes a letter in either case, which a
// byte token (the lexer makes two-letter classes of letters) would not.
bool operand_byte(Operand* o, unsigned char b, Walk* w, StringSet* scratch)
{
    const bool pure = b != '\n' && !(w->fold && is_ascii_letter(b));
    if (w->fold)
        b = ascii_lower(b);
    set_clear(scratch);
    return set_push(scratch, &b, 1, &w->status) && operand_exact(o, scratch, pure, w);
}

// A class: its members when there are few (each ASCII letter lowered and
// counted once under folding), else any byte. It is pure when it holds no
// line feed and, under folding, each letter together with its other case.
bool operand_class(Operand* o, const ByteSet* members, Walk* w, StringSet* scratch)
{
    bool seen[256] = {};
    int count = 0;
    bool pure = !class_has('\n', members);
    for (int b = 0; b < 256; b++) {
        if (w->fold && is_ascii_letter(b) && class_has(b, members) != class_has(b ^ 0x20, members))
            pure = false;
        if (!class_has(b, members))
            continue;
        const int as_searched = w->fold ? ascii_lower(static_cast<unsigned char>(b)) : b;
        if (!seen[as_searched]) {
            seen[as_searched] = true;
            count++;
        }
    }
    if (count > LITERAL_CLASS_MAX_BYTES)
        return operand_any(o, w);
    set_clear(scratch);
    for (int b = 0; b < 256; b++) {
        const unsigned char byte = static_cast<unsigned char>(b);
        if (seen[b] && !set_push(scratch, &byte, 1, &w->status))
            return false;
    }
    return operand_exact(o, scratch, pure, w);
}

// The empty string: an empty operand or the pattern's end (pure), or an
// anchor, which matches it only in some contexts.
bool operand_empty(Operand* o, bool pure, Walk* w, StringSet* scratch)
{
    return set_make_trivial(scratch, &w->status) && operand_exact(o, scratch, pure, w);
}

// Before an exact set is dropped, its strings become the prefix and suffix
// sets, which it implied.
bool forget_exact(Operand* o, Walk* w)
{
    if (!o->exact_known)
        return true;
    o->exact_known = false;
    o->pure = false;
    return set_copy(&o->exact, &o->prefix, &w->status) && set_copy(&o->exact, &o->suffix, &w->status);
}

// o? : the empty string joins the exact set; nothing else is known.
bool operand_optional(Operand* o, Walk* w)
{
    if (!set_make_trivial(&o->factor, &w->status))
        return false;
    if (o->exact_known)
        return set_push(&o->exact, nullptr, 0, &w->status);
    return set_make_trivial(&o->prefix, &w->status) && set_make_trivial(&o->suffix, &w->status);
}

// o+ : every match begins, ends and contains as a match of o does.
bool operand_one_or_more(Operand* o, Walk* w)
{
    return forget_exact(o, w);
}

// left becomes left followed by right. scratch holds four sets.
bool operand_sequence(Operand* left, Operand* right, Walk* w, StringSet* scratch)
{
    StringSet* exact = &scratch[0];
    StringSet* seam = &scratch[1];
    StringSet* prefix = &scratch[2];
    StringSet* suffix = &scratch[3];

    const bool exact_ok = left->exact_known && right->exact_known &&
                          set_product(&left->exact, &right->exact, Cut::NONE, exact, &w->status);
    // Every match holds the end of a left match right before the start of a
    // right match (when both are exact, that is the exact set itself).
    const bool seam_ok =
        !exact_ok && set_product(back_of(left), front_of(right), Cut::KEEP_FRONT, seam, &w->status);
    if (w->status.out_of_memory)
        return false;

    if (set_better(&right->factor, &left->factor, w->fold))
        set_swap(&right->factor, &left->factor);
    if (seam_ok && set_better(seam, &left->factor, w->fold))
        set_swap(seam, &left->factor);
    if (exact_ok && set_better(exact, &left->factor, w->fold) && !set_copy(exact, &left->factor, &w->status))
        return false;
    set_prune(&left->factor);

    if (exact_ok) {
        set_swap(exact, &left->exact);
        left->pure = left->pure && right->pure;
        return true;
    }
    // No exact set: every match begins as left's exact strings followed by
    // the start of a right match do (or at least as left's exact strings),
    // and ends likewise.
    if (left->exact_known) {
        if (!set_product(&left->exact, front_of(right), Cut::KEEP_FRONT, prefix, &w->status) &&
            (w->status.out_of_memory || !set_copy(&left->exact, prefix, &w->status)))
            return false;
        set_swap(&left->prefix, prefix);
    }
    if (right->exact_known) {
        if (!set_product(back_of(left), &right->exact, Cut::KEEP_BACK, suffix, &w->status) &&
            (w->status.out_of_memory || !set_copy(&right->exact, suffix, &w->status)))
            return false;
    } else {
        set_swap(&right->suffix, suffix);
    }
    set_swap(&left->suffix, suffix);
    left->exact_known = false;
    left->pure = false;
    return true;
}

// Joins one of left's sets with right's in place; when the union outgrows
// the limits the set says nothing any more.
bool join_or_trivial(StringSet* into, const StringSet* add, Walk* w)
{
    if (set_union(into, add, &w->status))
        return true;
    return !w->status.out_of_memory && set_make_trivial(into, &w->status);
}

// left becomes left or right.
bool operand_either(Operand* left, Operand* right, Walk* w)
{
    if (!join_or_trivial(&left->factor, &right->factor, w))
        return false;
    set_prune(&left->factor);
    if (left->exact_known && right->exact_known && set_union(&left->exact, &right->exact, &w->status)) {
        left->pure = left->pure && right->pure;
        return true;
    }
    if (w->status.out_of_memory || !forget_exact(left, w))
        return false;
    return join_or_trivial(&left->prefix, front_of(right), w) &&
           join_or_trivial(&left->suffix, back_of(right), w);
}

void operand_free(Operand* o)
{
    set_free(&o->exact);
    set_free(&o->prefix);
    set_free(&o->suffix);
    set_free(&o->factor);
}

// ------------------------------------------------------------------ walk

// The operand stack; records above depth keep their blocks for reuse.
struct Stack {
    Operand* records;
    size_t depth;
    size_t capacity;
};

// The next free record, the stack grown when it is full; null when memory
// runs out.
Operand* stack_push(Stack* stack, Walk* w)
{
    if (stack->depth == stack->capacity) {
        const size_t capacity = stack->capacity == 0 ? 16 : stack->capacity * 2;
        auto* grown = static_cast<Operand*>(literal_resize(stack->records, capacity * sizeof(Operand)));
        if (grown == nullptr) {
            w->status.out_of_memory = true;
            return nullptr;
        }
        for (size_t i = stack->capacity; i < capacity; i++)
            grown[i] = Operand{};
        stack->records = grown;
        stack->capacity = capacity;
    }
    return &stack->records[stack->depth++];
}

// One token applied to the stack; false when the walk must give up.
bool apply_token(Token t, Stack* stack, Walk* w, StringSet* scratch)
{
    if (is_byte_token(t) || is_class_token(t) || t == TOK_NOTHING || t == TOK_RECALL ||
        is_anchor_token(t) || t == TOK_INPUT_END) {
        Operand* o = stack_push(stack, w);
        if (o == nullptr)
            return false;
        if (is_byte_token(t))
            return operand_byte(o, static_cast<unsigned char>(t), w, scratch);
        if (is_class_token(t))
            return operand_class(o, &w->classes[t - TOK_CLASS_BASE], w, scratch);
        if (t == TOK_RECALL)
            return operand_any(o, w);
        return operand_empty(o, !is_anchor_token(t), w, scratch);
    }
    if (t == TOK_OPTIONAL || t == TOK_ZERO_OR_MORE || t == TOK_ONE_OR_MORE) {
        if (stack->depth < 1)
            return false;
        Operand* o = &stack->records[stack->depth - 1];
        if (t == TOK_OPTIONAL)
            return operand_optional(o, w);
        if (t == TOK_ONE_OR_MORE)
            return operand_one_or_more(o, w);
        return operand_any(o, w);
    }
    if (t == TOK_SEQUENCE || t == TOK_EITHER) {
        if (stack->depth < 2)
            return false;
        Operand* right = &stack->records[--stack->depth];
        Operand* left = right - 1;
        return t == TOK_SEQUENCE ? operand_sequence(left, right, w, scratch)
                                 : operand_either(left, right, w);
    }
    return false;  // another pattern's end, tokens of the lexer alone
}

bool byte_order(const StringSet* set, size_t a, size_t b)
{
    size_t a_length, b_length;
    const unsigned char* x = string_at(set, a, &a_length);
    const unsigned char* y = string_at(set, b, &b_length);
    const int c = std::memcmp(x, y, std::min(a_length, b_length));
    return c < 0 || (c == 0 && a_length < b_length);
}

// The chosen set as the caller's LiteralSet: sorted, each string once.
bool make_result(const StringSet* factor, LiteralSet* set)
{
    auto* order = static_cast<size_t*>(literal_resize(nullptr, factor->count * sizeof(size_t)));
    auto* bytes = static_cast<unsigned char*>(literal_resize(nullptr, factor->length));
    auto* ends = static_cast<size_t*>(literal_resize(nullptr, factor->count * sizeof(size_t)));
    if (order == nullptr || bytes == nullptr || ends == nullptr) {
        std::free(order);
        std::free(bytes);
        std::free(ends);
        return false;
    }
    for (size_t i = 0; i < factor->count; i++)
        order[i] = i;
    std::sort(order, order + factor->count,
              [factor](size_t a, size_t b) { return byte_order(factor, a, b); });
    size_t count = 0, length = 0;
    for (size_t k = 0; k < factor->count; k++) {
        if (k > 0 && !byte_order(factor, order[k - 1], order[k]))
            continue;  // the same string again
        size_t n;
        const unsigned char* s = string_at(factor, order[k], &n);
        std::memcpy(bytes + length, s, n);
        length += n;
        ends[count++] = length;
    }
    std::free(order);
    *set = {bytes, ends, count, false};
    return true;
}

}  // namespace
double literal_set_rate(const LiteralSet* set, int fold)
{
    double sum = 0;
    for (size_t i = 0; i < set->count; i++) {
        const size_t start = i == 0 ? 0 : set->ends[i - 1];
        sum += literal_rate(set->bytes + start, set->ends[i] - start, fold);
    }
    return sum;
}

bool derive_literal_set(const Token* tokens, int32_t token_count, const ByteSet* classes, int fold,
                        LiteralSet* set)
{
    *set = LiteralSet{};
    Walk w = {fold, classes, {false}};
    Stack stack = {};
    StringSet scratch[4] = {};
    bool usable = true;
    for (int32_t i = 0; i < token_count && usable; i++)
        usable = apply_token(tokens[i], &stack, &w, scratch);
    // One operand is left: the whole pattern. A set that is empty belongs to
    // a pattern that matches nothing; it is left to the automaton. A pure
    // pattern's exact set is its language, and better than any factor set:
    // a line that holds one of its strings needs no other test.
    usable = usable && !w.status.out_of_memory && stack.depth == 1;
    Operand* whole = usable ? &stack.records[0] : nullptr;
    const bool exact = usable && whole->pure && whole->exact.count > 0 && !set_has_empty(&whole->exact);
    if (exact)
        set_prune(&whole->exact);
    const StringSet* chosen = exact ? &whole->exact : usable ? &whole->factor : nullptr;
    usable = usable && chosen->count > 0 && !set_has_empty(chosen) && make_result(chosen, set);
    set->exact = usable && exact;
    for (size_t i = 0; i < stack.capacity; i++)
        operand_free(&stack.records[i]);
    std::free(stack.records);
    for (StringSet& s : scratch)
        set_free(&s);
    return usable;
}

void release_literal_set(LiteralSet* set)
{
    std::free(set->bytes);
    std::free(set->ends);
    *set = LiteralSet{};
}
