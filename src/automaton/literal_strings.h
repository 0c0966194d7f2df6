// Literal-set extraction: the string sets behind derive_literal_set
// (literal_set.h), which keeps for every operand of the token stream sets of
// strings its matches are made of, begin with, end with or contain, and the
// rough byte rates that rank two sets.
//
// Like the must string's lists, these operations use plain allocation (all
// through literal_resize, so that a test can make the Nth one fail): a
// failure is noted in a SetStatus and makes the operation return false, and
// the extraction then ends with no set instead of ending the program.
#pragma once

#include <cstddef>
#include <cstdint>

// Strings one after another in bytes; string i ends at ends[i] and starts at
// ends[i - 1] (0 for the first). The set owns both blocks, which only grow;
// set_free releases them. A set starts zero-filled (no strings).
struct StringSet {
    unsigned char* bytes;
    size_t* ends;
    size_t count;
    size_t length;  // bytes used
    size_t byte_capacity;
    size_t end_capacity;
};

// What an operation reports besides its result.
struct SetStatus {
    bool out_of_memory;  // an allocation failed: the extraction gives up
};

// A product of two sets may hold this many strings, or as many as the larger
// factor holds (a set times one string never grows).
constexpr size_t PRODUCT_MAX_COUNT = 256;

// Sets at most this large are pruned of strings that contain another member
// (which say nothing the other does not); the test is quadratic.
constexpr size_t PRUNE_MAX_COUNT = 64;

// How a product treats a string longer than LITERAL_MAX_LENGTH: not at all
// (the product fails), or cut to its front or its back.
enum class Cut { NONE, KEEP_FRONT, KEEP_BACK };

// The one allocation of the extraction, with realloc's contract.
void* literal_resize(void* block, size_t size);

// String i of the set and its length.
const unsigned char* string_at(const StringSet* set, size_t i, size_t* length);

// Empties the set; its blocks stay for reuse.
void set_clear(StringSet* set);

// Frees the blocks and empties the set.
void set_free(StringSet* set);

void set_swap(StringSet* a, StringSet* b);

// Appends one string. False when memory runs out.
bool set_push(StringSet* set, const unsigned char* s, size_t length, SetStatus* status);

// The set becomes {""}, which says nothing. False when memory runs out.
bool set_make_trivial(StringSet* set, SetStatus* status);

// *to becomes a copy of *from. False when memory runs out.
bool set_copy(const StringSet* from, StringSet* to, SetStatus* status);

// Whether the set holds the empty string (and so says nothing).
bool set_has_empty(const StringSet* set);

// *out = every string of a followed by every string of b. False, with *out
// empty, when the product would hold more than PRODUCT_MAX_COUNT strings
// (and more than either factor), more than LITERAL_SET_MAX_BYTES, or (with
// Cut::NONE) a string longer than LITERAL_MAX_LENGTH, or when memory runs out.
bool set_product(const StringSet* a, const StringSet* b, Cut cut, StringSet* out, SetStatus* status);

// Adds the strings of `add` to *into. False, with *into unchanged, when the
// result would pass LITERAL_SET_MAX_COUNT or LITERAL_SET_MAX_BYTES or memory
// runs out.
bool set_union(StringSet* into, const StringSet* add, SetStatus* status);

// The sum of literal_rate over the strings of the set.
double set_rate(const StringSet* set, int fold);

// Whether candidate is a better factor set than best: expected to turn up
// less often, or as often with fewer strings. A set that says nothing is
// never better.
bool set_better(const StringSet* candidate, const StringSet* best, int fold);

// Drops each string that contains another member (of equal strings the
// first stays); sets larger than PRUNE_MAX_COUNT are left as they are.
void set_prune(StringSet* set);
