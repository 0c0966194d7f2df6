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
#include "automaton/literal_set.h"

#include "automaton/automaton_internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

LiteralFaultInjection literal_fault_injection = {};

void set_literal_fault_injection(uint64_t fail_at)
{
    literal_fault_injection = {fail_at, 0};
}

namespace {

// A product of two sets may hold this many strings, or as many as the larger
// factor holds (a set times one string never grows).
constexpr size_t PRODUCT_MAX_COUNT = 256;

// Factor sets at most this large are pruned of strings that contain another
// member (which say nothing the other does not); the test is quadratic.
constexpr size_t PRUNE_MAX_COUNT = 64;

// The one allocation of this file, with realloc's contract.
void* literal_resize(void* block, size_t size)
{
    ++literal_fault_injection.allocations;
    if (literal_fault_injection.fail_at != 0 &&
        literal_fault_injection.allocations == literal_fault_injection.fail_at)
        return nullptr;
    return std::realloc(block, size);
}

// ------------------------------------------------------------ string sets

// Strings one after another in bytes; string i ends at ends[i]. The set owns
// both blocks, which only grow until the walk ends.
struct StringSet {
    unsigned char* bytes;
    size_t* ends;
    size_t count;
    size_t length;  // bytes used
    size_t byte_capacity;
    size_t end_capacity;
};

struct Walk {
    int fold;
    const ByteSet* classes;
    bool failed;  // memory ran out: the walk gives up
};

const unsigned char* string_at(const StringSet* set, size_t i, size_t* length)
{
    const size_t start = i == 0 ? 0 : set->ends[i - 1];
    *length = set->ends[i] - start;
    return set->bytes + start;
}

void set_clear(StringSet* set)
{
    set->count = 0;
    set->length = 0;
}

void set_free(StringSet* set)
{
    std::free(set->bytes);
    std::free(set->ends);
    *set = StringSet{};
}

void set_swap(StringSet* a, StringSet* b)
{
    StringSet t = *a;
    *a = *b;
    *b = t;
}

// Room for `count` more strings of `bytes` more bytes; false (and the walk
// failed) when memory runs out.
bool set_reserve(StringSet* set, size_t count, size_t bytes, Walk* w)
{
    if (set->length + bytes > set->byte_capacity) {
        size_t capacity = std::max(set->byte_capacity * 2, set->length + bytes);
        auto* grown = static_cast<unsigned char*>(literal_resize(set->bytes, capacity));
        if (grown == nullptr) {
            w->failed = true;
            return false;
        }
        set->bytes = grown;
        set->byte_capacity = capacity;
    }
    if (set->count + count > set->end_capacity) {
        size_t capacity = std::max(set->end_capacity * 2, set->count + count);
        auto* grown = static_cast<size_t*>(literal_resize(set->ends, capacity * sizeof(size_t)));
        if (grown == nullptr) {
            w->failed = true;
            return false;
        }
        set->ends = grown;
        set->end_capacity = capacity;
    }
    return true;
}

// Appends a + b (either may be empty) as one string; room must be reserved.
void set_push_joined(StringSet* set, const unsigned char* a, size_t a_length, const unsigned char* b,
                     size_t b_length)
{
    if (a_length > 0)
        std::memcpy(set->bytes + set->length, a, a_length);
    if (b_length > 0)
        std::memcpy(set->bytes + set->length + a_length, b, b_length);
    set->length += a_length + b_length;
    set->ends[set->count++] = set->length;
}

bool set_push(StringSet* set, const unsigned char* s, size_t length, Walk* w)
{
    if (!set_reserve(set, 1, length, w))
        return false;
    set_push_joined(set, s, length, nullptr, 0);
    return true;
}

// The set becomes {""}: nothing is known.
bool set_make_trivial(StringSet* set, Walk* w)
{
    set_clear(set);
    return set_push(set, nullptr, 0, w);
}

bool set_copy(const StringSet* from, StringSet* to, Walk* w)
{
    set_clear(to);
    if (!set_reserve(to, from->count, from->length, w))
        return false;
    if (from->length > 0)
        std::memcpy(to->bytes, from->bytes, from->length);
    if (from->count > 0)
        std::memcpy(to->ends, from->ends, from->count * sizeof(size_t));
    to->count = from->count;
    to->length = from->length;
    return true;
}

bool set_has_empty(const StringSet* set)
{
    for (size_t i = 0; i < set->count; i++) {
        size_t length;
        string_at(set, i, &length);
        if (length == 0)
            return true;
    }
    return false;
}

// How a product treats a string longer than LITERAL_MAX_LENGTH: not at all
// (the product fails), or cut to its front or its back.
enum class Cut { NONE, KEEP_FRONT, KEEP_BACK };

// *out = every string of a followed by every string of b. False when the
// product would hold too many strings or bytes, or (Cut::NONE) a string that
// is too long; *out is then empty, and the walk failed if memory ran out.
bool set_product(const StringSet* a, const StringSet* b, Cut cut, StringSet* out, Walk* w)
{
    set_clear(out);
    const size_t count = a->count * b->count;
    if (a->count != 0 && count / a->count != b->count)
        return false;
    if (count > std::max({PRODUCT_MAX_COUNT, a->count, b->count}) ||
        count > LITERAL_SET_MAX_COUNT)
        return false;
    if (!set_reserve(out, count, count * LITERAL_MAX_LENGTH, w))
        return false;
    for (size_t i = 0; i < a->count; i++) {
        size_t a_length;
        const unsigned char* x = string_at(a, i, &a_length);
        for (size_t j = 0; j < b->count; j++) {
            size_t b_length;
            const unsigned char* y = string_at(b, j, &b_length);
            size_t x_length = a_length, y_length = b_length;
            if (x_length + y_length > LITERAL_MAX_LENGTH) {
                if (cut == Cut::NONE) {
                    set_clear(out);
                    return false;
                }
                if (cut == Cut::KEEP_FRONT) {
                    x_length = std::min(x_length, LITERAL_MAX_LENGTH);
                    y_length = LITERAL_MAX_LENGTH - x_length;
                } else {
                    if (y_length > LITERAL_MAX_LENGTH) {
                        y += y_length - LITERAL_MAX_LENGTH;
                        y_length = LITERAL_MAX_LENGTH;
                    }
                    x += x_length - (LITERAL_MAX_LENGTH - y_length);
                    x_length = LITERAL_MAX_LENGTH - y_length;
                }
            }
            set_push_joined(out, x, x_length, y, y_length);
        }
    }
    return out->length <= LITERAL_SET_MAX_BYTES;
}

// Adds the strings of `add` to *into. False, with *into unchanged, when the
// result would outgrow the limits or memory runs out (the walk then failed).
bool set_union(StringSet* into, const StringSet* add, Walk* w)
{
    if (into->count + add->count > LITERAL_SET_MAX_COUNT ||
        into->length + add->length > LITERAL_SET_MAX_BYTES)
        return false;
    if (!set_reserve(into, add->count, add->length, w))
        return false;
    for (size_t i = 0; i < add->count; i++) {
        size_t length;
        const unsigned char* s = string_at(add, i, &length);
        set_push_joined(into, s, length, nullptr, 0);
    }
    return true;
}

// ----------------------------------------------------------------- rates

// Rough shares of message text per byte value: English letters at their
// usual frequencies (capitals a twentieth as often), spaces, line feeds,
// digits and punctuation; everything else rare.
struct ByteRates {
    double plain[256];
    double folded[256];
};

constexpr ByteRates make_byte_rates()
{
    // Per cent of the letters of English prose, a to z.
    constexpr double letter_share[26] = {8.2, 1.5, 2.8, 4.3, 12.7, 2.2, 2.0, 6.1, 7.0,
                                         0.15, 0.8, 4.0, 2.4, 6.7, 7.5, 1.9, 0.1, 6.0,
                                         6.3, 9.1, 2.8, 1.0, 2.4, 0.15, 2.0, 0.07};
    ByteRates r{};
    for (int b = 0; b < 256; b++) {
        double rate = b < ' ' ? 0.0001 : b < 0x7f ? 0.001 : 0.002;
        if (b == ' ')
            rate = 0.16;
        else if (b == '\n')
            rate = 0.0125;
        else if (b == '.' || b == ',')
            rate = 0.008;
        else if (b >= '0' && b <= '9')
            rate = 0.003;
        else if (b >= 'a' && b <= 'z')
            rate = 0.0074 * letter_share[b - 'a'];
        else if (b >= 'A' && b <= 'Z')
            rate = 0.0004 * letter_share[b - 'A'];
        r.plain[b] = rate;
    }
    for (int b = 0; b < 256; b++) {
        const bool letter = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
        r.folded[b] = letter ? r.plain[b | 0x20] + r.plain[b & ~0x20] : r.plain[b];
    }
    return r;
}

constexpr ByteRates BYTE_RATES = make_byte_rates();

double set_rate(const StringSet* set, int fold)
{
    double sum = 0;
    for (size_t i = 0; i < set->count; i++) {
        size_t length;
        const unsigned char* s = string_at(set, i, &length);
        sum += literal_rate(s, length, fold);
    }
    return sum;
}

// Whether candidate is a better factor set than best: expected to turn up
// less often, or as often with fewer strings. A set that says nothing is
// never better.
bool set_better(const StringSet* candidate, const StringSet* best, int fold)
{
    if (set_has_empty(candidate))
        return false;
    if (set_has_empty(best))
        return true;
    const double c = set_rate(candidate, fold), b = set_rate(best, fold);
    return c < b || (c == b && candidate->count < best->count);
}

bool contains(const unsigned char* hay, size_t hay_length, const unsigned char* needle,
              size_t needle_length)
{
    if (needle_length > hay_length)
        return false;
    if (needle_length == 0)
        return true;
    return memmem(hay, hay_length, needle, needle_length) != nullptr;
}

// Drops each string that contains another member (of equal strings the
// first stays); a small set only.
void set_prune(StringSet* set)
{
    if (set->count < 2 || set->count > PRUNE_MAX_COUNT)
        return;
    bool redundant[PRUNE_MAX_COUNT] = {};
    for (size_t i = 0; i < set->count; i++) {
        size_t length;
        const unsigned char* s = string_at(set, i, &length);
        for (size_t j = 0; j < set->count && !redundant[i]; j++) {
            size_t other_length;
            const unsigned char* other = string_at(set, j, &other_length);
            if (j != i && contains(s, length, other, other_length))
                redundant[i] = other_length < length || j < i;
        }
    }
    size_t kept = 0, write = 0;
    for (size_t i = 0; i < set->count; i++) {
        size_t length;
        const unsigned char* s = string_at(set, i, &length);
        if (redundant[i])
            continue;
        if (length > 0)
            std::memmove(set->bytes + write, s, length);
        write += length;
        set->ends[kept++] = write;
    }
    set->count = kept;
    set->length = write;
}

// ------------------------------------------------------------- operands

struct Operand {
    bool exact_known;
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
// byte, the members of a small class, "" for an anchor).
bool operand_exact(Operand* o, const StringSet* strings, Walk* w)
{
    o->exact_known = true;
    return set_copy(strings, &o->exact, w) && set_copy(strings, &o->factor, w);
}

// An operand about whose matches nothing is known.
bool operand_any(Operand* o, Walk* w)
{
    o->exact_known = false;
    set_clear(&o->exact);
    return set_make_trivial(&o->prefix, w) && set_make_trivial(&o->suffix, w) &&
           set_make_trivial(&o->factor, w);
}

bool operand_byte(Operand* o, unsigned char b, Walk* w, StringSet* scratch)
{
    if (w->fold && b >= 'A' && b <= 'Z')
        b = static_cast<unsigned char>(b | 0x20);
    set_clear(scratch);
    return set_push(scratch, &b, 1, w) && operand_exact(o, scratch, w);
}

// A class: its members when there are few (each ASCII letter lowered and
// counted once under folding), else any byte.
bool operand_class(Operand* o, const ByteSet* members, Walk* w, StringSet* scratch)
{
    bool seen[256] = {};
    int count = 0;
    for (int b = 0; b < 256; b++) {
        if (!class_has(b, members))
            continue;
        const int as_searched = w->fold && b >= 'A' && b <= 'Z' ? b | 0x20 : b;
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
        if (seen[b] && !set_push(scratch, &byte, 1, w))
            return false;
    }
    return operand_exact(o, scratch, w);
}

bool operand_empty(Operand* o, Walk* w, StringSet* scratch)
{
    return set_make_trivial(scratch, w) && operand_exact(o, scratch, w);
}

// Before an exact set is dropped, its strings become the prefix and suffix
// sets, which it implied.
bool forget_exact(Operand* o, Walk* w)
{
    if (!o->exact_known)
        return true;
    o->exact_known = false;
    return set_copy(&o->exact, &o->prefix, w) && set_copy(&o->exact, &o->suffix, w);
}

// o? : the empty string joins the exact set; nothing else is known.
bool operand_optional(Operand* o, Walk* w)
{
    if (!set_make_trivial(&o->factor, w))
        return false;
    if (o->exact_known)
        return set_push(&o->exact, nullptr, 0, w);
    return set_make_trivial(&o->prefix, w) && set_make_trivial(&o->suffix, w);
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
                          set_product(&left->exact, &right->exact, Cut::NONE, exact, w);
    // Every match holds the end of a left match right before the start of a
    // right match (when both are exact, that is the exact set itself).
    const bool seam_ok =
        !exact_ok && set_product(back_of(left), front_of(right), Cut::KEEP_FRONT, seam, w);
    if (w->failed)
        return false;

    if (set_better(&right->factor, &left->factor, w->fold))
        set_swap(&right->factor, &left->factor);
    if (seam_ok && set_better(seam, &left->factor, w->fold))
        set_swap(seam, &left->factor);
    if (exact_ok && set_better(exact, &left->factor, w->fold) && !set_copy(exact, &left->factor, w))
        return false;
    set_prune(&left->factor);

    if (exact_ok) {
        set_swap(exact, &left->exact);
        return true;
    }
    // No exact set: every match begins as left's exact strings followed by
    // the start of a right match do (or at least as left's exact strings),
    // and ends likewise.
    if (left->exact_known) {
        if (!set_product(&left->exact, front_of(right), Cut::KEEP_FRONT, prefix, w) &&
            (w->failed || !set_copy(&left->exact, prefix, w)))
            return false;
        set_swap(&left->prefix, prefix);
    }
    if (right->exact_known) {
        if (!set_product(back_of(left), &right->exact, Cut::KEEP_BACK, suffix, w) &&
            (w->failed || !set_copy(&right->exact, suffix, w)))
            return false;
    } else {
        set_swap(&right->suffix, suffix);
    }
    set_swap(&left->suffix, suffix);
    left->exact_known = false;
    return true;
}

// Joins one of left's sets with right's in place; when the union outgrows
// the limits the set says nothing any more.
bool join_or_trivial(StringSet* into, const StringSet* add, Walk* w)
{
    if (set_union(into, add, w))
        return true;
    return !w->failed && set_make_trivial(into, w);
}

// left becomes left or right.
bool operand_either(Operand* left, Operand* right, Walk* w)
{
    if (!join_or_trivial(&left->factor, &right->factor, w))
        return false;
    set_prune(&left->factor);
    if (left->exact_known && right->exact_known && set_union(&left->exact, &right->exact, w))
        return true;
    if (w->failed || !forget_exact(left, w))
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
            w->failed = true;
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
        return operand_empty(o, w, scratch);  // an anchor, an empty operand, the pattern's end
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

// The factor set as the caller's LiteralSet: sorted, each string once.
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
    *set = {bytes, ends, count};
    return true;
}

}  // namespace

double literal_rate(const unsigned char* text, size_t length, int fold)
{
    const double* rates = fold ? BYTE_RATES.folded : BYTE_RATES.plain;
    double rate = 1;
    for (size_t i = 0; i < length; i++)
        rate *= rates[text[i]];
    return rate;
}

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
    Walk w = {fold, classes, false};
    Stack stack = {};
    StringSet scratch[4] = {};
    bool usable = true;
    for (int32_t i = 0; i < token_count && usable; i++)
        usable = apply_token(tokens[i], &stack, &w, scratch);
    // One operand is left: the whole pattern. A factor set that is empty
    // belongs to a pattern that matches nothing; it is left to the automaton.
    usable = usable && !w.failed && stack.depth == 1;
    const StringSet* factor = usable ? &stack.records[0].factor : nullptr;
    usable = usable && factor->count > 0 && !set_has_empty(factor) && make_result(factor, set);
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
