// The verifier's reading of a pattern: the regex library's grammar for the
// program's syntax (groups, alternation and + ? written with a backslash, a
// line feed alternating), turned into a tree.
//
// The library reads the pattern through its translate table: every byte is
// translated, except the byte after a backslash, which is taken as typed (so
// under -i an escaped capital letter is a byte that no translated text byte
// equals). "^" is an anchor at the start of the pattern, of a group and of an
// alternative, and after a line feed; "$" at the end of the pattern and
// before a group close or an alternation; a repetition operator with nothing
// to repeat, or right after an anchor, is the byte itself. The GNU operators
// \s, \S, \` and \', and collating elements and equivalence classes inside
// brackets, are declined.
#include "search/backref_internal.h"

#include <cstdlib>
#include <cstring>

namespace {

enum TokenKind : uint8_t {
    T_BYTE,       // byte: the byte as compared
    T_ANY,        // "."
    T_BRACKET,    // "["
    T_RECALL,     // byte: group number 0..8
    T_ANCHOR,     // byte: AssertKind
    T_WORD,       // "\w", byte 1 for "\W"
    T_OPEN,
    T_CLOSE,
    T_EITHER,
    T_STAR,
    T_PLUS,
    T_OPTIONAL,
    T_END,
    T_UNSUPPORTED,  // a reading the verifier does not share
};

struct PatternToken {
    TokenKind kind;
    unsigned char byte;
    size_t length;  // pattern bytes it takes
};

// Nesting deeper than this is declined; the parse descends once per group.
constexpr int MAX_NESTING = 200;

struct Parser {
    const unsigned char* pattern;
    size_t length;
    size_t at;  // start of the current token
    const unsigned char* translate;
    PatternToken token;
    PatternTree* tree;
    uint32_t completed_groups;  // bit g: group g is closed and may be named
    int nesting;
    BackrefCompile failure;  // BACKREF_COMPILED while none
};

// Whether the token at `at` is a group close or an alternation.
bool closes_or_alternates(const Parser* p, size_t at)
{
    unsigned char c = p->translate[p->pattern[at]];
    if (c == '\n')
        return true;
    return c == '\\' && at + 1 < p->length && (p->pattern[at + 1] == '|' || p->pattern[at + 1] == ')');
}

// The token at `at`; caret_here: a "^" here is an anchor (the start of the
// pattern, a group or an alternative).
PatternToken peek_token(const Parser* p, size_t at, bool caret_here)
{
    if (at >= p->length)
        return {T_END, 0, 0};
    unsigned char c = p->translate[p->pattern[at]];
    if (c == '\\') {
        if (at + 1 >= p->length)
            return {T_UNSUPPORTED, 0, 1};
        unsigned char e = p->pattern[at + 1];
        switch (e) {
        case '|': return {T_EITHER, 0, 2};
        case '1': case '2': case '3': case '4': case '5':
        case '6': case '7': case '8': case '9':
            return {T_RECALL, static_cast<unsigned char>(e - '1'), 2};
        case '<': return {T_ANCHOR, ASSERT_WORD_START, 2};
        case '>': return {T_ANCHOR, ASSERT_WORD_END, 2};
        case 'b': return {T_ANCHOR, ASSERT_WORD_EDGE, 2};
        case 'B': return {T_ANCHOR, ASSERT_NOT_WORD_EDGE, 2};
        case 'w': return {T_WORD, 0, 2};
        case 'W': return {T_WORD, 1, 2};
        case 's': case 'S': case '`': case '\'':
            return {T_UNSUPPORTED, 0, 2};
        case '(': return {T_OPEN, 0, 2};
        case ')': return {T_CLOSE, 0, 2};
        case '+': return {T_PLUS, '+', 2};
        case '?': return {T_OPTIONAL, '?', 2};
        default: return {T_BYTE, e, 2};
        }
    }
    switch (c) {
    case '\n': return {T_EITHER, 0, 1};
    case '*': return {T_STAR, '*', 1};
    case '[': return {T_BRACKET, 0, 1};
    case '.': return {T_ANY, 0, 1};
    case '^':
        if (caret_here || at == 0 || p->pattern[at - 1] == '\n')
            return {T_ANCHOR, ASSERT_LINE_START, 1};
        return {T_BYTE, c, 1};
    case '$':
        if (at + 1 == p->length || closes_or_alternates(p, at + 1))
            return {T_ANCHOR, ASSERT_LINE_END, 1};
        return {T_BYTE, c, 1};
    default:
        return {T_BYTE, c, 1};
    }
}

void fetch(Parser* p, bool caret_here = false)
{
    p->at += p->token.length;
    p->token = peek_token(p, p->at, caret_here);
}

void fail(Parser* p, BackrefCompile why)
{
    if (p->failure == BACKREF_COMPILED)
        p->failure = why;
}

// Trees past this many nodes are declined: such a pattern is a long list of
// alternatives, not what back-references are written in.
constexpr int32_t MAX_NODES = 1 << 16;

int32_t add_node(Parser* p, NodeKind kind, int32_t value, int32_t left, int32_t right)
{
    PatternTree* t = p->tree;
    if (t->node_count == t->node_capacity) {
        if (t->node_capacity >= MAX_NODES)
            return fail(p, BACKREF_DECLINED), -1;
        int32_t capacity = t->node_capacity == 0 ? 64 : t->node_capacity * 2;
        void* grown = std::realloc(t->nodes, sizeof(PatternNode) * size_t(capacity));
        if (grown == nullptr)
            return fail(p, BACKREF_NO_MEMORY), -1;
        t->nodes = static_cast<PatternNode*>(grown);
        t->node_capacity = capacity;
    }
    int32_t n = t->node_count++;
    t->nodes[n] = {kind, value, left, right, -1};
    if (left >= 0)
        t->nodes[left].parent = n;
    if (right >= 0)
        t->nodes[right].parent = n;
    return n;
}

// Patterns with more distinct sets than this are declined: each new set is
// compared with every one before it.
constexpr int32_t MAX_SETS = 256;

// Index of a set equal to members, added when there is none.
int32_t intern_set(Parser* p, const uint8_t* members)
{
    PatternTree* t = p->tree;
    for (int32_t k = 0; k < t->set_count; ++k)
        if (std::memcmp(t->sets[k], members, 256) == 0)
            return k;
    if (t->set_count == t->set_capacity) {
        int32_t capacity = t->set_capacity == 0 ? 8 : t->set_capacity * 2;
        if (capacity > MAX_SETS) {
            fail(p, BACKREF_DECLINED);
            return -1;
        }
        void* grown = std::realloc(t->sets, 256 * size_t(capacity));
        if (grown == nullptr) {
            fail(p, BACKREF_NO_MEMORY);
            return -1;
        }
        t->sets = static_cast<uint8_t(*)[256]>(grown);
        t->set_capacity = capacity;
    }
    std::memcpy(t->sets[t->set_count], members, 256);
    return t->set_count++;
}

int32_t set_node(Parser* p, const uint8_t* members)
{
    int32_t k = intern_set(p, members);
    return k < 0 ? -1 : add_node(p, NODE_SET, k, -1, -1);
}

bool is_alnum(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// "\w": the translated letters and digits and '_'; "\W" every other byte.
int32_t word_node(Parser* p, bool inverted)
{
    uint8_t members[256] = {};
    for (int c = 0; c < 256; ++c)
        if (is_alnum(c))
            members[p->translate[c]] = 1;
    members[static_cast<unsigned char>('_')] = 1;
    if (inverted)
        for (uint8_t& m : members)
            m ^= 1;
    return set_node(p, members);
}

int32_t any_node(Parser* p)
{
    uint8_t members[256];
    std::memset(members, 1, sizeof members);
    members[static_cast<unsigned char>('\n')] = 0;
    return set_node(p, members);
}

enum BracketKind : uint8_t { B_BYTE, B_RANGE, B_CLOSE, B_END, B_SYMBOL };

struct BracketToken {
    BracketKind kind;
    unsigned char byte;
};

// The bracket token at `at`: "-" and "]" are operators wherever they stand
// (the caller decides when they are members); "[." and "[=" open a
// collating element or an equivalence class, which the verifier declines.
BracketToken peek_bracket(const Parser* p, size_t at)
{
    if (at >= p->length)
        return {B_END, 0};
    unsigned char c = p->translate[p->pattern[at]];
    if (c == '[' && at + 1 < p->length) {
        unsigned char d = p->translate[p->pattern[at + 1]];
        if (d == '.' || d == '=')
            return {B_SYMBOL, c};
    }
    return {c == '-' ? B_RANGE : c == ']' ? B_CLOSE : B_BYTE, c};
}

// A bracket expression, "[" the current token. After "[" or "[^" a "]" is a
// member; a "-" is a range operator except right before the closing "]",
// and a member only first or last (elsewhere the library reports an
// error); a range whose end is below its start is empty. Members are
// translated bytes. Leaves p->at at the closing "]", the current token.
int32_t bracket_node(Parser* p)
{
    size_t at = p->at + 1;
    uint8_t members[256] = {};
    bool invert = false;
    if (at < p->length && p->translate[p->pattern[at]] == '^') {
        invert = true;
        ++at;
    }
    BracketToken token = peek_bracket(p, at);
    if (token.kind == B_CLOSE)
        token.kind = B_BYTE;
    for (bool first = true;; first = false) {
        if (token.kind == B_END || token.kind == B_SYMBOL)
            return fail(p, BACKREF_DECLINED), -1;
        if (token.kind == B_RANGE && !first && peek_bracket(p, at + 1).kind != B_CLOSE)
            return fail(p, BACKREF_DECLINED), -1;
        int start = token.byte;
        int end = start;
        token = peek_bracket(p, ++at);
        if (token.kind == B_RANGE) {
            BracketToken last = peek_bracket(p, at + 1);
            if (last.kind == B_END || last.kind == B_SYMBOL)
                return fail(p, BACKREF_DECLINED), -1;
            if (last.kind == B_CLOSE) {
                token.kind = B_BYTE;  // "-" right before "]": a member
            } else {
                end = last.byte;
                at += 2;
                token = peek_bracket(p, at);
            }
        }
        for (int b = start; b <= end; ++b)
            members[b] = 1;
        if (token.kind == B_END)
            return fail(p, BACKREF_DECLINED), -1;
        if (token.kind == B_CLOSE)
            break;
    }
    if (invert)
        for (uint8_t& m : members)
            m ^= 1;
    p->at = at;
    p->token = {T_BRACKET, 0, 1};
    return set_node(p, members);
}

int32_t parse_alternation(Parser* p);

int32_t parse_group(Parser* p)
{
    if (++p->nesting > MAX_NESTING)
        return fail(p, BACKREF_DECLINED), -1;
    int32_t group = p->tree->group_count++;
    fetch(p, true);
    int32_t inside;
    if (p->token.kind == T_CLOSE) {
        inside = add_node(p, NODE_EMPTY, 0, -1, -1);
    } else {
        inside = parse_alternation(p);
        if (p->token.kind != T_CLOSE)
            return fail(p, BACKREF_DECLINED), -1;
    }
    --p->nesting;
    if (group < MAX_RECALLED_GROUP)
        p->completed_groups |= 1u << group;
    return inside < 0 ? -1 : add_node(p, NODE_GROUP, group, inside, -1);
}

NodeKind repetition_kind(TokenKind t)
{
    return t == T_STAR ? NODE_STAR : t == T_PLUS ? NODE_PLUS : NODE_OPTIONAL;
}

bool is_repetition(TokenKind t)
{
    return t == T_STAR || t == T_PLUS || t == T_OPTIONAL;
}

// One operand and the repetition operators after it; an empty node at the
// end of an alternative. An anchor takes no operator: a "*" after it is the
// byte.
int32_t parse_expression(Parser* p)
{
    int32_t node = -1;
    switch (p->token.kind) {
    case T_BYTE:
    case T_STAR:
    case T_PLUS:
    case T_OPTIONAL:
        node = add_node(p, NODE_BYTE, p->token.byte, -1, -1);
        break;
    case T_ANY:
        node = any_node(p);
        break;
    case T_BRACKET:
        node = bracket_node(p);
        break;
    case T_WORD:
        node = word_node(p, p->token.byte != 0);
        break;
    case T_RECALL:
        if ((p->completed_groups & (1u << p->token.byte)) == 0)
            return fail(p, BACKREF_DECLINED), -1;
        p->tree->recalled_groups |= 1u << p->token.byte;
        node = add_node(p, NODE_RECALL, p->token.byte, -1, -1);
        break;
    case T_OPEN:
        node = parse_group(p);
        break;
    case T_ANCHOR:
        node = add_node(p, NODE_ASSERT, p->token.byte, -1, -1);
        fetch(p);
        return node;
    case T_EITHER:
    case T_END:
        return add_node(p, NODE_EMPTY, 0, -1, -1);
    default:
        return fail(p, BACKREF_DECLINED), -1;
    }
    if (node < 0)
        return -1;
    fetch(p);
    while (is_repetition(p->token.kind) && node >= 0) {
        node = add_node(p, repetition_kind(p->token.kind), 0, node, -1);
        fetch(p);
    }
    return node;
}

bool ends_branch(const Parser* p)
{
    TokenKind t = p->token.kind;
    return t == T_EITHER || t == T_END || (p->nesting > 0 && t == T_CLOSE);
}

int32_t parse_branch(Parser* p)
{
    int32_t tree = parse_expression(p);
    while (tree >= 0 && !ends_branch(p)) {
        int32_t next = parse_expression(p);
        tree = next < 0 ? -1 : add_node(p, NODE_CONCAT, 0, tree, next);
    }
    return tree;
}

// A group named in one alternative cannot be named in the next: each
// alternative starts from the groups closed before the alternation.
int32_t parse_alternation(Parser* p)
{
    uint32_t before = p->completed_groups;
    int32_t tree = parse_branch(p);
    while (tree >= 0 && p->token.kind == T_EITHER) {
        fetch(p, true);
        int32_t branch;
        if (ends_branch(p)) {
            branch = add_node(p, NODE_EMPTY, 0, -1, -1);
        } else {
            uint32_t so_far = p->completed_groups;
            p->completed_groups = before;
            branch = parse_branch(p);
            p->completed_groups |= so_far;
        }
        tree = branch < 0 ? -1 : add_node(p, NODE_EITHER, 0, tree, branch);
    }
    return tree;
}

// Whether the pattern holds a backslash and a digit 1 to 9 in a row: without
// one it has no back-reference.
bool may_recall(const unsigned char* pattern, size_t length)
{
    for (size_t i = 0; i + 1 < length; ++i)
        if (pattern[i] == '\\' && pattern[i + 1] >= '1' && pattern[i + 1] <= '9')
            return true;
    return false;
}

}  // namespace

BackrefCompile parse_backref_pattern(const unsigned char* pattern, size_t length,
                                     const unsigned char* translate, PatternTree* tree)
{
    *tree = PatternTree{};
    tree->root = -1;
    if (!may_recall(pattern, length))
        return BACKREF_NOT_NEEDED;
    Parser p{};
    p.pattern = pattern;
    p.length = length;
    p.translate = translate;
    p.tree = tree;
    p.failure = BACKREF_COMPILED;
    p.token = peek_token(&p, 0, true);
    tree->root = parse_alternation(&p);
    if (p.failure != BACKREF_COMPILED)
        return p.failure;
    if (tree->root < 0 || p.token.kind != T_END)
        return BACKREF_DECLINED;
    return tree->recalled_groups == 0 ? BACKREF_NOT_NEEDED : BACKREF_COMPILED;
}

void release_pattern_tree(PatternTree* tree)
{
    std::free(tree->nodes);
    std::free(tree->sets);
    *tree = PatternTree{};
    tree->root = -1;
}

namespace {

bool is_repetition_node(NodeKind k)
{
    return k == NODE_STAR || k == NODE_PLUS || k == NODE_OPTIONAL;
}

// Every subtree of the parse occupies the index range [low[n], n]: a node is
// added right after the nodes below it. low and anchored (the subtree holds
// an anchor) per node.
void subtree_ranges(const PatternTree* t, int32_t* low, uint8_t* anchored)
{
    for (int32_t n = 0; n < t->node_count; ++n) {
        const PatternNode& node = t->nodes[n];
        low[n] = node.left >= 0 ? low[node.left] : n;
        anchored[n] = node.kind == NODE_ASSERT || (node.left >= 0 && anchored[node.left]) ||
                      (node.right >= 0 && anchored[node.right]);
    }
}

// Whether the back-references that name the group at node g can all be
// decided: the group is matched exactly once before each of them, and the
// library judges them right.
//
// Exactly once: no repetition holds the group, and the nearest node holding
// the group and a back-reference is a concatenation with the group on its
// left, reached from the group through concatenations and groups only.
// Every node of the subtree of the highest such ancestor that comes after
// the group in index order is on the right of one of those concatenations.
// (The library misjudges lines when a repetition holds both a named group
// and its back-reference: it finds no match of «a\(\(a\)\1\|\>\W\)\+» in
// « a\xe9 », which the second alternative matches.)
//
// Judged right: the group holds no back-reference and no anchor inside an
// alternation (the library finds no match of «\($\|^\)b\1» in «b», and in
// «a» only the empty match of «.\?\(\)\(\1a\|\1\)\2» at 0, not «a»).
bool group_decidable(const PatternTree* t, const int32_t* low, const uint8_t* anchored,
                     int32_t g, int32_t group_number)
{
    int32_t top = g;
    bool sequence_only = true;
    for (int32_t n = t->nodes[g].parent; n >= 0; n = t->nodes[n].parent) {
        NodeKind kind = t->nodes[n].kind;
        if (is_repetition_node(kind))
            return false;
        if (kind != NODE_CONCAT && kind != NODE_GROUP)
            sequence_only = false;
        if (sequence_only)
            top = n;
    }
    for (int32_t n = low[g]; n < g; ++n) {
        const PatternNode& node = t->nodes[n];
        if (node.kind == NODE_RECALL || (node.kind == NODE_EITHER && anchored[n]))
            return false;
    }
    for (int32_t n = 0; n < t->node_count; ++n) {
        const PatternNode& node = t->nodes[n];
        if (node.kind == NODE_RECALL && node.value == group_number && (n <= g || n < low[top] || n > top))
            return false;
    }
    return true;
}

}  // namespace

bool recalls_are_decidable(const PatternTree* tree)
{
    size_t count = size_t(tree->node_count);
    auto* low = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * count));
    auto* anchored = static_cast<uint8_t*>(std::malloc(count));
    bool decidable = low != nullptr && anchored != nullptr;
    if (decidable)
        subtree_ranges(tree, low, anchored);
    for (int32_t n = 0; n < tree->node_count && decidable; ++n) {
        const PatternNode& node = tree->nodes[n];
        if (node.kind == NODE_GROUP && node.value < MAX_RECALLED_GROUP &&
            ((tree->recalled_groups >> node.value) & 1) != 0)
            decidable = group_decidable(tree, low, anchored, n, node.value);
    }
    std::free(low);
    std::free(anchored);
    return decidable;
}
