// The regex library's copy of a long alternation of simple words (no group,
// class, closure or anchor in them).
//
// The library compiles a chain of n alternatives in time and memory that grow
// with n * n: the 10,000 words of a -f list take it a third of a second and
// 800 MB, 16,000 words 2 GB. The same alternatives nested as a balanced tree
// of groups, a few alternatives at each leaf, take it 30 MB. Grouping an
// alternation changes neither its language nor where a match starts and ends,
// and words hold no back-reference whose number the added groups could
// shift, so the library gets the tree and answers as it would for the chain.
#pragma once

#include <cstddef>

// An alternation of fewer alternatives is left as it is.
constexpr size_t GROUPED_ALTERNATIVES_MIN = 64;

// The alternatives of one leaf of the tree.
constexpr size_t GROUPED_LEAF_ALTERNATIVES = 16;

// When pattern[0..length) is an alternation of at least
// GROUPED_ALTERNATIVES_MIN alternatives (separated by line feeds or "\|"),
// each a non-empty run of bytes that mean the same wherever they stand: any
// byte but '\\', '[', '*', '^' and '$' ('.' among them), and those five and
// '.' after a backslash. Returns the same alternatives as a tree of groups
// in a block of its own (the caller frees it) and its length in
// *grouped_length. Null, for any other pattern or when memory runs out: the
// library then gets the pattern as it is.
char* group_alternatives(const char* pattern, size_t length, size_t* grouped_length);
