// The back-reference verifier's compile: the pattern tree, read by
// backref_parse.cpp, turned into the program that backref_verifier.cpp runs.
//
// Greedy repetition comes first in every split; the order only decides how
// soon a match is found, never whether. Every round of a loop takes at least
// one byte (loops whose body may match the empty string are declined), so
// the search over the program always ends.
#include "search/backref_internal.h"

#include <cstdlib>
#include <cstring>

namespace {

// Trees deeper than this are declined: the compile descends once per level
// (but not along a chain of sequences or alternatives, which it walks).
constexpr int32_t MAX_COMPILE_DEPTH = 1000;

// A one-byte step: the program set it tests (-1 while not made), how many
// raw bytes that set takes, and the byte when it takes one.
struct OneByte {
    int32_t set;
    int members;
    int only;
};

struct Compiler {
    const PatternTree* tree;
    BackrefProgram* program;
    int32_t capacity;
    int32_t capture_of_group[MAX_RECALLED_GROUP];  // -1: not named
    uint8_t* nullable;                             // per node
    uint8_t* anchored;                             // per node: it holds an anchor
    OneByte* for_tree_set;                         // per set of the tree
    OneByte for_byte[256];
    BackrefCompile failure;
};

int32_t emit(Compiler* c, uint8_t op, uint8_t arg = 0, uint16_t reg = 0, int32_t x = 0,
             int32_t y = 0)
{
    BackrefProgram* p = c->program;
    if (p->code_length == c->capacity) {
        int32_t capacity = c->capacity == 0 ? 64 : c->capacity * 2;
        void* grown = std::realloc(p->code, sizeof(BackrefInstruction) * size_t(capacity));
        if (grown == nullptr) {
            c->failure = BACKREF_NO_MEMORY;
            return -1;
        }
        p->code = static_cast<BackrefInstruction*>(grown);
        c->capacity = capacity;
    }
    p->code[p->code_length] = {op, arg, reg, x, y};
    return p->code_length++;
}

int32_t here(const Compiler* c)
{
    return c->program->code_length;
}

// The one-byte step of a set or byte node, made once per tree set and per
// byte value: the raw bytes whose translation the node takes.
const OneByte* one_byte_step(Compiler* c, int32_t n)
{
    const PatternNode& node = c->tree->nodes[n];
    OneByte* step = node.kind == NODE_SET ? &c->for_tree_set[node.value] : &c->for_byte[node.value];
    if (step->set >= 0)
        return step;
    BackrefProgram* p = c->program;
    uint8_t* raw = p->sets[p->set_count];
    const unsigned char* translate = p->translate;
    for (int b = 0; b < 256; ++b) {
        raw[b] = node.kind == NODE_SET ? c->tree->sets[node.value][translate[b]]
                                       : translate[b] == node.value;
        if (raw[b]) {
            ++step->members;
            step->only = b;
        }
    }
    step->set = p->set_count++;
    return step;
}

bool is_one_byte(const Compiler* c, int32_t n)
{
    NodeKind kind = c->tree->nodes[n].kind;
    return kind == NODE_SET || kind == NODE_BYTE;
}

// One byte of the step's set, as the cheapest instruction that tests it;
// span: as many as there are.
void emit_one_byte(Compiler* c, const OneByte* step, bool span)
{
    if (step->members == 0) {
        if (!span)
            emit(c, OP_FAIL);
        return;
    }
    if (step->members == 1 && !span)
        emit(c, OP_BYTE, uint8_t(step->only));
    else
        emit(c, span ? OP_SPAN : OP_SET, 0, 0, step->set);
}

void compile_node(Compiler* c, int32_t n);

// A sequence: the leftmost operand of its chain of concatenations, then the
// right-hand sides on the way back up, so that a long sequence is compiled
// without descending once per operand.
void compile_concat(Compiler* c, int32_t n)
{
    const PatternNode* nodes = c->tree->nodes;
    int32_t first = n;
    while (nodes[first].kind == NODE_CONCAT)
        first = nodes[first].left;
    compile_node(c, first);
    for (int32_t m = nodes[first].parent; c->failure == BACKREF_COMPILED; m = nodes[m].parent) {
        compile_node(c, nodes[m].right);
        if (m == n)
            break;
    }
}

// One alternative of several; all but the last behind a split whose second
// way is the next alternative, and followed by a jump to the end. The jumps
// wait for the end in a chain through their targets, *pending its head.
void compile_alternative(Compiler* c, int32_t alternative, bool last, int32_t* pending)
{
    if (last) {
        compile_node(c, alternative);
        return;
    }
    int32_t split = emit(c, OP_SPLIT, 0, 0, here(c) + 1);
    compile_node(c, alternative);
    int32_t jump = emit(c, OP_JUMP, 0, 0, *pending);
    if (c->failure != BACKREF_COMPILED)
        return;
    *pending = jump;
    c->program->code[split].y = here(c);
}

// Alternatives in order, the leftmost one of the chain of alternations first,
// then the right-hand sides on the way back up.
void compile_either(Compiler* c, int32_t n)
{
    const PatternNode* nodes = c->tree->nodes;
    int32_t first = n;
    while (nodes[first].kind == NODE_EITHER)
        first = nodes[first].left;
    int32_t pending = -1;
    compile_alternative(c, first, false, &pending);
    for (int32_t m = nodes[first].parent; c->failure == BACKREF_COMPILED; m = nodes[m].parent) {
        compile_alternative(c, nodes[m].right, m == n, &pending);
        if (m == n)
            break;
    }
    while (pending >= 0 && c->failure == BACKREF_COMPILED) {
        int32_t next = c->program->code[pending].x;
        c->program->code[pending].x = here(c);
        pending = next;
    }
}

// A loop over `body`, greedy; one_or_more: one round before the first split.
// A body that may match the empty string is declined: with one anywhere in
// the pattern the library misjudges back-references (it finds no match of
// «\(\(a\)\?*\)\1b» in «b») and reports short match ends (the match of
// «x\(b\?\)*\(a\)\1» in «xaa» as two bytes). Every round therefore
// takes at least one byte. So is a body that holds an anchor: with one the
// library can miss every match («  \|\(\W\)\1\(\<.\)\+» finds none in
// «ab x»).
void compile_loop(Compiler* c, int32_t body, bool one_or_more)
{
    if (is_one_byte(c, body)) {
        const OneByte* step = one_byte_step(c, body);
        if (one_or_more)
            emit_one_byte(c, step, false);
        emit_one_byte(c, step, true);
        return;
    }
    if (c->nullable[body] || c->anchored[body]) {
        c->failure = BACKREF_DECLINED;
        return;
    }
    if (one_or_more) {
        int32_t top = here(c);
        compile_node(c, body);
        emit(c, OP_SPLIT, 0, 0, top, here(c) + 1);
        return;
    }
    int32_t top = emit(c, OP_SPLIT, 0, 0, here(c) + 1);
    compile_node(c, body);
    emit(c, OP_JUMP, 0, 0, top);
    if (c->failure == BACKREF_COMPILED)
        c->program->code[top].y = here(c);
}

void compile_node(Compiler* c, int32_t n)
{
    if (c->failure != BACKREF_COMPILED)
        return;
    const PatternNode& node = c->tree->nodes[n];
    switch (node.kind) {
    case NODE_EMPTY:
        break;
    case NODE_BYTE:
    case NODE_SET:
        emit_one_byte(c, one_byte_step(c, n), false);
        break;
    case NODE_RECALL:
        emit(c, OP_RECALL, 0, uint16_t(c->capture_of_group[node.value]));
        break;
    case NODE_ASSERT:
        emit(c, OP_ASSERT, uint8_t(node.value));
        break;
    case NODE_CONCAT:
        compile_concat(c, n);
        break;
    case NODE_EITHER:
        compile_either(c, n);
        break;
    case NODE_STAR:
    case NODE_PLUS:
        compile_loop(c, node.left, node.kind == NODE_PLUS);
        break;
    case NODE_OPTIONAL: {
        int32_t split = emit(c, OP_SPLIT, 0, 0, here(c) + 1);
        compile_node(c, node.left);
        if (c->failure == BACKREF_COMPILED)
            c->program->code[split].y = here(c);
        break;
    }
    case NODE_GROUP: {
        int32_t capture = node.value < MAX_RECALLED_GROUP ? c->capture_of_group[node.value] : -1;
        if (capture >= 0)
            emit(c, OP_SAVE, 0, uint16_t(2 * capture));
        compile_node(c, node.left);
        if (capture >= 0)
            emit(c, OP_SAVE, 0, uint16_t(2 * capture + 1));
        break;
    }
    }
}

// Per node, in index order (children come before their parents, and a group
// before the back-references that name it): whether it may match the empty
// string, the bytes its matches can begin with (into
// first, 32 bytes a node), and how deep the compile descends for it.
bool analyse_nodes(const PatternTree* t, const unsigned char* translate, uint8_t* nullable,
                   uint8_t* anchored, uint8_t (*first)[32])
{
    int32_t* depth = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * size_t(t->node_count)));
    if (depth == nullptr)
        return false;
    bool shallow = true;
    int32_t group_node[MAX_RECALLED_GROUP];
    for (int32_t& g : group_node)
        g = -1;
    for (int32_t n = 0; n < t->node_count; ++n) {
        const PatternNode& node = t->nodes[n];
        if (node.kind == NODE_GROUP && node.value < MAX_RECALLED_GROUP)
            group_node[node.value] = n;
        uint8_t* f = first[n];
        std::memset(f, 0, 32);
        const uint8_t* lf = node.left >= 0 ? first[node.left] : nullptr;
        const uint8_t* rf = node.right >= 0 ? first[node.right] : nullptr;
        bool ln = node.left >= 0 && nullable[node.left];
        bool rn = node.right >= 0 && nullable[node.right];
        int32_t ld = node.left >= 0 ? depth[node.left] : 0;
        int32_t rd = node.right >= 0 ? depth[node.right] : 0;
        depth[n] = 1 + (ld > rd ? ld : rd);
        anchored[n] = node.kind == NODE_ASSERT || (node.left >= 0 && anchored[node.left]) ||
                      (node.right >= 0 && anchored[node.right]);
        switch (node.kind) {
        case NODE_EMPTY:
        case NODE_ASSERT:
            nullable[n] = 1;
            break;
        case NODE_BYTE:
            nullable[n] = 0;
            for (int b = 0; b < 256; ++b)
                if (translate[b] == node.value)
                    f[b >> 3] |= uint8_t(1u << (b & 7));
            break;
        case NODE_SET:
            nullable[n] = 0;
            for (int b = 0; b < 256; ++b)
                if (t->sets[node.value][translate[b]])
                    f[b >> 3] |= uint8_t(1u << (b & 7));
            break;
        case NODE_RECALL:
            // Empty when its group can be; it begins with whatever the group
            // matched.
            nullable[n] = group_node[node.value] >= 0 ? nullable[group_node[node.value]] : 1;
            std::memset(f, 0xFF, 32);
            break;
        case NODE_CONCAT:
            nullable[n] = ln && rn;
            for (int i = 0; i < 32; ++i)
                f[i] = uint8_t(lf[i] | (ln ? rf[i] : 0));
            depth[n] = ld > rd + 1 ? ld : rd + 1;
            break;
        case NODE_EITHER:
            nullable[n] = ln || rn;
            for (int i = 0; i < 32; ++i)
                f[i] = uint8_t(lf[i] | rf[i]);
            depth[n] = ld > rd + 1 ? ld : rd + 1;
            break;
        case NODE_STAR:
        case NODE_OPTIONAL:
            nullable[n] = 1;
            std::memcpy(f, lf, 32);
            break;
        case NODE_PLUS:
        case NODE_GROUP:
            nullable[n] = ln;
            std::memcpy(f, lf, 32);
            break;
        }
        if (depth[n] > MAX_COMPILE_DEPTH)
            shallow = false;
    }
    std::free(depth);
    return shallow;
}

// Whether the step at pc can take the byte b.
bool step_takes(const BackrefProgram* p, int32_t pc, int b)
{
    const BackrefInstruction& in = p->code[pc];
    return in.op == OP_SET ? p->sets[in.x][b] != 0 : in.arg == b;
}

// A span needs to give bytes back only when what follows it could take one
// of them. When the next step that tests a byte (past the captures, which
// test none) takes no byte of the span's set, any byte given back would
// stand before that step and fail it, so the span keeps them all: a word
// before a space costs one step, not one per letter.
void mark_keeping_spans(BackrefProgram* p)
{
    for (int32_t i = 0; i < p->code_length; ++i) {
        if (p->code[i].op != OP_SPAN)
            continue;
        int32_t j = i + 1;
        while (p->code[j].op == OP_SAVE)
            ++j;
        uint8_t next = p->code[j].op;
        if (next != OP_BYTE && next != OP_SET && next != OP_FAIL)
            continue;
        bool disjoint = true;
        for (int b = 0; b < 256 && disjoint; ++b)
            if (p->sets[p->code[i].x][b] && next != OP_FAIL && step_takes(p, j, b))
                disjoint = false;
        if (disjoint)
            p->code[i].arg = SPAN_KEEPS;
    }
}

}  // namespace

BackrefCompile compile_tree(const PatternTree* tree, BackrefProgram* program)
{
    size_t count = size_t(tree->node_count);
    auto* nullable = static_cast<uint8_t*>(std::malloc(count));
    auto* anchored = static_cast<uint8_t*>(std::malloc(count));
    auto* first = static_cast<uint8_t(*)[32]>(std::malloc(32 * count));
    size_t tree_sets = size_t(tree->set_count);
    auto* for_tree_set = static_cast<OneByte*>(std::malloc(sizeof(OneByte) * (tree_sets + 1)));
    // Room for one program set per tree set and per byte value.
    program->sets = static_cast<uint8_t(*)[256]>(std::malloc(256 * (tree_sets + 256)));
    if (nullable == nullptr || anchored == nullptr || first == nullptr ||
        for_tree_set == nullptr || program->sets == nullptr) {
        std::free(nullable);
        std::free(anchored);
        std::free(first);
        std::free(for_tree_set);
        return BACKREF_NO_MEMORY;
    }
    Compiler c{};
    c.tree = tree;
    c.program = program;
    c.nullable = nullable;
    c.anchored = anchored;
    c.for_tree_set = for_tree_set;
    for (size_t k = 0; k < tree_sets; ++k)
        for_tree_set[k] = {-1, 0, 0};
    for (OneByte& step : c.for_byte)
        step = {-1, 0, 0};
    c.failure = BACKREF_COMPILED;
    if (!analyse_nodes(tree, program->translate, nullable, anchored, first))
        c.failure = BACKREF_DECLINED;
    for (int g = 0; g < MAX_RECALLED_GROUP; ++g)
        c.capture_of_group[g] =
            (tree->recalled_groups >> g) & 1 ? program->capture_count++ : -1;
    for (int b = 0; b < 256; ++b)
        program->first_bytes[b] = (first[tree->root][b >> 3] >> (b & 7)) & 1;
    program->starts_empty = nullable[tree->root] != 0;
    compile_node(&c, tree->root);
    emit(&c, OP_MATCH);
    if (c.failure == BACKREF_COMPILED)
        mark_keeping_spans(program);
    std::free(nullable);
    std::free(anchored);
    std::free(first);
    std::free(for_tree_set);
    return c.failure;
}

BackrefCompile compile_backref_program(const char* pattern, size_t length,
                                       const unsigned char* translate, BackrefProgram* program)
{
    *program = BackrefProgram{};
    for (int b = 0; b < 256; ++b)
        program->translate[b] = translate != nullptr ? translate[b] : static_cast<unsigned char>(b);
    PatternTree tree;
    BackrefCompile result = parse_backref_pattern(reinterpret_cast<const unsigned char*>(pattern),
                                                  length, program->translate, &tree);
    if (result == BACKREF_COMPILED && !recalls_are_decidable(&tree))
        result = BACKREF_DECLINED;
    if (result == BACKREF_COMPILED)
        result = compile_tree(&tree, program);
    release_pattern_tree(&tree);
    if (result != BACKREF_COMPILED)
        release_backref_program(program);
    return result;
}

void release_backref_program(BackrefProgram* program)
{
    std::free(program->code);
    std::free(program->sets);
    *program = BackrefProgram{};
}
