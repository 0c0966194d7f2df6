// Literal-set extraction: the string sets its operands are made of, and the
// rough byte rates that rank them.
#include "automaton/literal_strings.h"

#include "automaton/literal_set.h"
#include "ascii.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Builds and combines sets of byte strings, and rates how often such strings are likely to turn up
// in text. Growth goes through one reserving step that ends in a counted allocation, which a test
// can make fail; appending then only writes into room already obtained. Products and unions build
// larger sets under count and byte limits, pruning compacts a set in place, and a comparison picks
// the rarer of two sets. Failed allocations are noted in the caller's status, while a refusal by
// limit leaves that status untouched.
LiteralFaultInjection literal_fault_injection = {};

void set_literal_fault_injection(uint64_t fail_at)
{
    literal_fault_injection = {fail_at, 0};
}

void* literal_resize(void* block, size_t size)
{
    // Counted before the test, so numbering starts at 1: with fail_at 3 the third call fails, and
    // later calls go through again because the counter has moved past it.
    ++literal_fault_injection.allocations;
    if (literal_fault_injection.fail_at != 0 &&
        literal_fault_injection.allocations == literal_fault_injection.fail_at)
        return nullptr;
    return std::realloc(block, size);
}

namespace {

// Room for `count` more strings of `bytes` more bytes; false (and memory
// noted as run out) when it cannot be had.
bool set_reserve(StringSet* set, size_t count, size_t bytes, SetStatus* status)
{
    if (set->length + bytes > set->byte_capacity) {
        // Doubling keeps repeated appends cheap; the exact need wins when doubling falls short, as
        // it does from capacity 0. With capacity 8 and length 6, 5 more bytes give 16, but 40 more
        // give 46.
        size_t capacity = std::max(set->byte_capacity * 2, set->length + bytes);
        auto* grown = static_cast<unsigned char*>(literal_resize(set->bytes, capacity));
        if (grown == nullptr) {
            status->out_of_memory = true;
            return false;
        }
        // Stored before the second block is tried: realloc may have moved the bytes, so the set
        // must already own the new block if growing the ends fails.
        set->bytes = grown;
        set->byte_capacity = capacity;
    }
    if (set->count + count > set->end_capacity) {
        size_t capacity = std::max(set->end_capacity * 2, set->count + count);
        auto* grown = static_cast<size_t*>(literal_resize(set->ends, capacity * sizeof(size_t)));
        if (grown == nullptr) {
            status->out_of_memory = true;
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
    // The length tests keep null pointers, which stand for empty strings here, away from memcpy.
    if (a_length > 0)
        std::memcpy(set->bytes + set->length, a, a_length);
    if (b_length > 0)
        std::memcpy(set->bytes + set->length + a_length, b, b_length);
    set->length += a_length + b_length;
    // An empty string repeats the previous end: "ab", "", "c" give ends 2, 2, 3.
    set->ends[set->count++] = set->length;
}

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
    // A second pass, because 'A' needs the rate of 'a', which comes later in the table. Both cases
    // get the same sum: for 'e' and 'E', 0.09398 + 0.00508 = 0.09906.
    for (int b = 0; b < 256; b++) {
        r.folded[b] = is_ascii_letter(b) ? r.plain[b | 0x20] + r.plain[b & ~0x20] : r.plain[b];
    }
    return r;
}

constexpr ByteRates BYTE_RATES = make_byte_rates();

bool contains(const unsigned char* hay, size_t hay_length, const unsigned char* needle,
              size_t needle_length)
{
    if (needle_length > hay_length)
        return false;
    if (needle_length == 0)
        return true;
    return memmem(hay, hay_length, needle, needle_length) != nullptr;
}

}  // namespace

const unsigned char* string_at(const StringSet* set, size_t i, size_t* length)
{
    // The returned pointer lies inside the set's own block, so it holds only until the set next
    // grows, is compacted or is freed. i must be below count.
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

bool set_push(StringSet* set, const unsigned char* s, size_t length, SetStatus* status)
{
    if (!set_reserve(set, 1, length, status))
        return false;
    set_push_joined(set, s, length, nullptr, 0);
    return true;
}

bool set_make_trivial(StringSet* set, SetStatus* status)
{
    // The result has count 1 and length 0, unlike a cleared set with count 0: a product with it
    // yields the other factor's strings, a product with a cleared set yields none.
    set_clear(set);
    return set_push(set, nullptr, 0, status);
}

bool set_copy(const StringSet* from, StringSet* to, SetStatus* status)
{
    // Emptied before anything is read, so the two sets must be distinct. The ends are offsets, not
    // pointers, and can be copied as they are.
    set_clear(to);
    if (!set_reserve(to, from->count, from->length, status))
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

bool set_product(const StringSet* a, const StringSet* b, Cut cut, StringSet* out, SetStatus* status)
{
    set_clear(out);
    const size_t count = a->count * b->count;
    // Dividing back detects a product that wrapped around; a zero first count is excluded from the
    // division.
    if (a->count != 0 && count / a->count != b->count)
        return false;
    // 20 times 20 strings is 400 and refused, while 300 times 1 passes this first limit because a
    // factor already holds 300.
    if (count > std::max({PRODUCT_MAX_COUNT, a->count, b->count}) ||
        count > LITERAL_SET_MAX_COUNT)
        return false;
    // Reserves the worst case at once, so the loops below can append without checking for room.
    if (!set_reserve(out, count, count * LITERAL_MAX_LENGTH, status))
        return false;
    for (size_t i = 0; i < a->count; i++) {
        size_t a_length;
        const unsigned char* a_string = string_at(a, i, &a_length);
        for (size_t j = 0; j < b->count; j++) {
            size_t b_length;
            const unsigned char* y = string_at(b, j, &b_length);
            const unsigned char* x = a_string;
            size_t x_length = a_length, y_length = b_length;
            if (x_length + y_length > LITERAL_MAX_LENGTH) {
                if (cut == Cut::NONE) {
                    set_clear(out);
                    return false;
                }
                if (cut == Cut::KEEP_FRONT) {
                    // If the limit were 8, a 6-byte x and a 5-byte y would keep all of x and the
                    // first 2 bytes of y.
                    x_length = std::min(x_length, LITERAL_MAX_LENGTH);
                    y_length = LITERAL_MAX_LENGTH - x_length;
                } else {
                    // y is cut to its tail first, or the subtraction below would wrap. With a
                    // limit of 8, a 5-byte y stays whole and a 6-byte x gives its last 3 bytes.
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
    // Tested only now, when the lengths after cutting are known.
    if (out->length <= LITERAL_SET_MAX_BYTES)
        return true;
    set_clear(out);
    return false;
}

bool set_union(StringSet* into, const StringSet* add, SetStatus* status)
{
    if (into->count + add->count > LITERAL_SET_MAX_COUNT ||
        into->length + add->length > LITERAL_SET_MAX_BYTES)
        return false;
    // Reserving everything up front means the loop cannot fail halfway and leave a partial union.
    // Duplicates are kept.
    if (!set_reserve(into, add->count, add->length, status))
        return false;
    for (size_t i = 0; i < add->count; i++) {
        size_t length;
        const unsigned char* s = string_at(add, i, &length);
        set_push_joined(into, s, length, nullptr, 0);
    }
    return true;
}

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

bool set_better(const StringSet* candidate, const StringSet* best, int fold)
{
    // The empty string is ruled out before rating. A set with no strings rates 0 and so beats a
    // best set that has some.
    if (set_has_empty(candidate))
        return false;
    if (set_has_empty(best))
        return true;
    const double c = set_rate(candidate, fold), b = set_rate(best, fold);
    return c < b || (c == b && candidate->count < best->count);
}

void set_prune(StringSet* set)
{
    // The upper bound also keeps the indexes within the fixed array below.
    if (set->count < 2 || set->count > PRUNE_MAX_COUNT)
        return;
    bool redundant[PRUNE_MAX_COUNT] = {};
    for (size_t i = 0; i < set->count; i++) {
        size_t length;
        const unsigned char* s = string_at(set, i, &length);
        for (size_t j = 0; j < set->count && !redundant[i]; j++) {
            size_t other_length;
            const unsigned char* other = string_at(set, j, &other_length);
            // For "abc", "b", "b" the first goes because it contains a shorter string, the second
            // stays because its equal comes later, and the third goes.
            if (j != i && contains(s, length, other, other_length))
                redundant[i] = other_length < length || j < i;
        }
    }
    // Compacts in place: neither write position overtakes the string being read, so ends still to
    // be read keep their values. Source and target may overlap, hence memmove.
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

double literal_rate(const unsigned char* text, size_t length, int fold)
{
    const double* rates = fold ? BYTE_RATES.folded : BYTE_RATES.plain;
    // Bytes are treated as independent, so longer strings rate lower: "the" comes to about
    // 0.00029, below "z" at about 0.00052. The empty string rates 1.
    double rate = 1;
    for (size_t i = 0; i < length; i++)
        rate *= rates[text[i]];
    return rate;
}
