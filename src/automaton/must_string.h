// Must-string extraction: the records and string operations behind
// derive_must_string (automaton.h), which walks the postfix token stream and
// keeps, for every operand, strings that each of its matches must contain.
//
// Unlike the rest of the room these operations use plain allocation: a
// failure makes them return null, and the extraction then ends with no must
// string instead of ending the program.
//
// A string list is an array of owned NUL-terminated strings closed by a null
// entry. A list operation that fails frees the list it was given (strings and
// array) and returns null, so a caller only ever owns the list it got back.
#pragma once

#include <cstddef>
#include <cstdint>

// What is known of one operand of the token stream; it owns its list and its
// three strings, which grow by reallocation.
struct MustInfo {
    char** contains;  // every match contains each of these strings
    char* prefix;     // every match begins with it ("" = nothing known)
    char* suffix;     // every match ends with it
    char* exact;      // the one string the operand matches; "" when not known
};

// old with add appended, in old's storage grown to fit; a null old gives a new
// copy of add (of "" when add is null too). When old is not null an empty or
// null add returns old unchanged. On failure null, and old stays valid and
// owned by the caller. add must not lie inside old.
char* concat_alloc(char* old, const char* add);

// A new copy of s, or null.
char* copy_alloc(const char* s);

// The first position in hay where needle occurs, or null. An empty needle is
// found at the first byte of a non-empty hay; an empty hay holds nothing.
const char* find_substring(const char* hay, const char* needle);

// A new empty list, or null.
char** new_list();

// Frees every string of the list and empties it; the array stays.
void clear_list(char** list);

// Frees the strings and the array; a null list is ignored.
void free_list(char** list);

// Adds the first len bytes of s to the list unless an entry already contains
// them; entries that the new string contains are dropped (the list's last
// entry moves into the freed slot). Returns the list, perhaps moved, or null.
char** list_add(char** list, const char* s, size_t len);

// A new list of the longest strings that occur in both left and right: for
// each start in left, the longest run from there that right holds. Null when
// either is null or on failure.
char** common_substrings(const char* left, const char* right);

// list_add of every string of other, in order; the list or null. Null when
// either is null (other is never freed here).
char** list_add_all(char** list, char** other);

// A new list of the strings common to some string of left and some string of
// right, or null.
char** common_to_both(char** left, char** right);

// Nothing is known any more: the three strings become "", the list empty.
void forget_must(MustInfo* info);

// A test-only switch: when fail_at is N > 0, the Nth allocation of these
// operations (counted on this thread from the switch being set) fails. 0
// turns it off.
struct MustFaultInjection {
    uint64_t fail_at;
    uint64_t allocations;
};

extern thread_local MustFaultInjection must_fault_injection;

// Sets the switch and restarts the counter.
void set_must_fault_injection(uint64_t fail_at);
