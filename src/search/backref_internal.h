// What the back-reference verifier's source files share: the pattern
// tree that the parse builds and the compile turns into a program, and the
// steps of that program, which the run executes.
#pragma once

#include "search/backref_verifier.h"

#include <cstddef>
#include <cstdint>

enum NodeKind : uint8_t {
    NODE_EMPTY,     // matches the empty string
    NODE_BYTE,      // value: the byte as the library compares it (translated)
    NODE_SET,       // value: index into PatternTree::sets
    NODE_RECALL,    // value: the group number named
    NODE_ASSERT,    // value: an AssertKind
    NODE_CONCAT,    // left, then right
    NODE_EITHER,    // left or right
    NODE_STAR,      // left, zero or more times
    NODE_PLUS,      // left, one or more times
    NODE_OPTIONAL,  // left or nothing
    NODE_GROUP,     // left, remembered as group `value`
};

// The zero-width assertions, each a test of the bytes on either side.
enum AssertKind : uint8_t {
    ASSERT_LINE_START,
    ASSERT_LINE_END,
    ASSERT_WORD_START,
    ASSERT_WORD_END,
    ASSERT_WORD_EDGE,
    ASSERT_NOT_WORD_EDGE,
};

struct PatternNode {
    NodeKind kind;
    int32_t value;
    int32_t left;    // -1 when none
    int32_t right;   // -1 when none
    int32_t parent;  // -1 at the root
};

// Set members are bytes as the library compares them, i.e. translated.
struct PatternTree {
    PatternNode* nodes;
    int32_t node_count;
    int32_t node_capacity;
    uint8_t (*sets)[256];
    int32_t set_count;
    int32_t set_capacity;
    int32_t root;
    int32_t group_count;
    uint32_t recalled_groups;  // bit g: some back-reference names group g
};

// Groups that back-references can name: \1 to \9.
constexpr int MAX_RECALLED_GROUP = 9;

// Reads pattern[0..length) as the library reads it with the program's syntax
// and translate (never null here: the identity without -i). Returns
// BACKREF_COMPILED with the tree filled, BACKREF_DECLINED for a reading the
// verifier does not share (or an error the library would report),
// BACKREF_NO_MEMORY. The tree is the caller's to release either way.
BackrefCompile parse_backref_pattern(const unsigned char* pattern, size_t length,
                                     const unsigned char* translate, PatternTree* tree);

// Turns the tree into program's code and sets (program's translate is set).
// BACKREF_COMPILED, BACKREF_DECLINED for a shape the library misjudges or a
// tree too deep, or BACKREF_NO_MEMORY.
BackrefCompile compile_tree(const PatternTree* tree, BackrefProgram* program);

// Whether every back-reference names a group that is matched exactly once
// before it on every way through the pattern, and that holds no other
// back-reference and no anchor in an alternation (where the library's
// answers are wrong).
bool recalls_are_decidable(const PatternTree* tree);

void release_pattern_tree(PatternTree* tree);

// ----------------------------------------------------------- the program

// The steps of a BackrefProgram.
enum Op : uint8_t {
    OP_BYTE,        // arg: the raw byte
    OP_SET,         // x: set
    OP_SPAN,        // x: set; as many bytes of it as there are, giving back one at a time
                    // (arg SPAN_KEEPS: never giving any back)
    OP_FAIL,
    OP_SPLIT,       // x first, then y
    OP_JUMP,        // x
    OP_SAVE,        // reg: capture register := position
    OP_RECALL,      // reg: capture (registers 2 reg and 2 reg + 1)
    OP_ASSERT,      // arg: AssertKind
    OP_MATCH,
};

enum : uint8_t { SPAN_GIVES_BACK, SPAN_KEEPS };
