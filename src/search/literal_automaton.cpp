// The Aho-Corasick automaton of the literal search: a trie of the literals
// whose missing edges lead where the longest suffix of the text read so far
// that begins some literal leads, so that the text is read once, one table
// load per byte, whatever the number of literals.
//
// Bytes that no literal holds share column 0 and lead back towards the root;
// under case folding a capital shares its small letter's column. Rows hold
// byte offsets of rows rather than state numbers, and an entry that enters a
// state where a literal ends carries LITERAL_ACCEPT_BIT, so the search does
// one load and one test per byte. Each load depends on the one before, so a
// range of some length is searched as two halves side by side, whose chains
// of loads the processor runs at the same time.
#include "search/literal_internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Columns: 1.. for the bytes the literals hold, in byte order; 0 for all
// others; a capital letter under folding takes its small letter's column.
void assign_classes(LiteralSearch* s)
{
    bool used[256] = {};
    const size_t length = s->ends[s->count - 1];
    for (size_t i = 0; i < length; i++)
        used[s->bytes[i]] = true;
    uint32_t next = 1;
    for (unsigned b = 0; b < 256; b++)
        s->byte_class[b] = used[b] ? static_cast<uint8_t>(next++) : 0;
    // At most 256 bytes are used; the 256th would wrap the column to 0.
    if (next == 257) {
        for (unsigned b = 0; b < 256; b++)
            s->byte_class[b] = static_cast<uint8_t>(b);
        next = 256;
    }
    s->class_count = next;
    uint8_t own[256];
    std::memcpy(own, s->byte_class, sizeof own);
    for (unsigned b = 0; b < 256; b++) {
        s->byte_class[b] = own[s->translate[b]];
        s->column_offset[b] = uint32_t(s->byte_class[b]) * uint32_t(sizeof(uint32_t));
    }
}

// The number of states of the trie: the root and one per distinct nonempty
// prefix of the literals; sorting brings the prefixes a literal shares with
// others next to it. 0 when memory runs out.
size_t count_states(const LiteralSearch* s)
{
    auto* order = static_cast<size_t*>(std::malloc(s->count * sizeof(size_t)));
    if (order == nullptr)
        return 0;
    for (size_t i = 0; i < s->count; i++)
        order[i] = i;
    std::sort(order, order + s->count, [s](size_t a, size_t b) {
        size_t a_length, b_length;
        const unsigned char* x = literal_bytes(s, a, &a_length);
        const unsigned char* y = literal_bytes(s, b, &b_length);
        const int c = std::memcmp(x, y, std::min(a_length, b_length));
        return c < 0 || (c == 0 && a_length < b_length);
    });
    size_t states = 1;
    const unsigned char* previous = nullptr;
    size_t previous_length = 0;
    for (size_t k = 0; k < s->count; k++) {
        size_t length;
        const unsigned char* literal = literal_bytes(s, order[k], &length);
        size_t shared = 0;
        while (shared < length && shared < previous_length && literal[shared] == previous[shared])
            shared++;
        states += length - shared;
        previous = literal;
        previous_length = length;
    }
    std::free(order);
    return states;
}

// The trie: edges for the literals' bytes (0, the root's offset, where there
// is none); accepting[state] set where a literal ends.
void insert_literals(LiteralSearch* s, uint8_t* accepting)
{
    const uint32_t columns = s->class_count;
    uint32_t next_row = columns;
    for (size_t i = 0; i < s->count; i++) {
        size_t length;
        const unsigned char* literal = literal_bytes(s, i, &length);
        uint32_t row = 0;
        for (size_t k = 0; k < length; k++) {
            uint32_t* edge = &s->transitions[row + s->byte_class[literal[k]]];
            if (*edge == 0) {
                *edge = next_row;
                next_row += columns;
            }
            row = *edge;
        }
        accepting[row / columns] = 1;
    }
}

// Breadth first from the root: each state's failure target is where its
// parent's failure target goes on the same column, and each missing edge
// copies the failure target's edge, which is complete by then because that
// state is nearer the root. A state accepts when its failure target does.
// Finally the entries become byte offsets, tagged where they enter an
// accepting state.
void complete_edges(LiteralSearch* s, uint8_t* accepting, uint32_t* failure, uint32_t* queue)
{
    const uint32_t columns = s->class_count;
    uint32_t* t = s->transitions;
    size_t head = 0, tail = 0;
    queue[tail++] = 0;
    failure[0] = 0;
    while (head < tail) {
        const uint32_t row = queue[head++];
        const uint32_t fail = failure[row / columns];
        for (uint32_t c = 0; c < columns; c++) {
            const uint32_t child = t[row + c];
            if (child == 0) {
                t[row + c] = row == 0 ? 0 : t[fail + c];
                continue;
            }
            const uint32_t child_fail = row == 0 ? 0 : t[fail + c];
            failure[child / columns] = child_fail;
            accepting[child / columns] |= accepting[child_fail / columns];
            queue[tail++] = child;
        }
    }
    const size_t entries = s->state_count * columns;
    for (size_t e = 0; e < entries; e++) {
        const bool accepts = accepting[t[e] / columns] != 0;
        t[e] = t[e] * uint32_t(sizeof(uint32_t)) | (accepts ? LITERAL_ACCEPT_BIT : 0);
    }
}

}  // namespace

bool literal_automaton_build(LiteralSearch* s)
{
    assign_classes(s);
    const size_t states = count_states(s);
    const size_t columns = s->class_count;
    if (states == 0 || states > LITERAL_AUTOMATON_MAX_BYTES / sizeof(uint32_t) / columns)
        return false;
    static_assert(LITERAL_AUTOMATON_MAX_BYTES < LITERAL_ACCEPT_BIT,
                  "row offsets stay below the accept bit");
    s->state_count = states;
    s->transitions = static_cast<uint32_t*>(std::calloc(states * columns, sizeof(uint32_t)));
    auto* accepting = static_cast<uint8_t*>(std::calloc(states, 1));
    auto* failure = static_cast<uint32_t*>(std::malloc(states * sizeof(uint32_t)));
    auto* queue = static_cast<uint32_t*>(std::malloc(states * sizeof(uint32_t)));
    const bool built = s->transitions != nullptr && accepting != nullptr && failure != nullptr &&
                       queue != nullptr;
    if (built) {
        insert_literals(s, accepting);
        complete_edges(s, accepting, failure, queue);
    } else {
        std::free(s->transitions);
        s->transitions = nullptr;
        s->state_count = 0;
    }
    std::free(accepting);
    std::free(failure);
    std::free(queue);
    return built;
}

namespace {

// The range is searched in pairs of blocks of this many bytes.
constexpr size_t BLOCK = 2048;

// The entry of the row at byte offset `row` for text byte b.
inline uint32_t step(const LiteralSearch* s, uint32_t row, unsigned char b)
{
    const auto* table = reinterpret_cast<const unsigned char*>(s->transitions);
    uint32_t entry;
    std::memcpy(&entry, table + row + s->column_offset[b], sizeof entry);
    return entry;
}

// Runs the automaton from the state whose row is at *row over [p, end); the
// position of the first byte that enters an accepting state, or null with
// *row the state at end.
const unsigned char* run_chain(const LiteralSearch* s, uint32_t* row, const unsigned char* p,
                               const unsigned char* end)
{
    uint32_t r = *row;
    for (; p < end; p++) {
        r = step(s, r, *p);
        if (r & LITERAL_ACCEPT_BIT)
            return p;
    }
    *row = r;
    return nullptr;
}

// One pair of blocks from `first`: the first block continues the chain in
// *row, the second starts afresh longest - 1 bytes before its block, so that
// it meets every occurrence that ends in its block; the two chains advance
// side by side. A hit of the first block ends before any the second can
// add, so it wins. Null, with *row the state at the end of the pair, when
// neither block holds the end of an occurrence.
const unsigned char* run_pair(const LiteralSearch* s, uint32_t* row, const unsigned char* first)
{
    const unsigned char* a = first;
    const unsigned char* b = first + BLOCK - (s->longest - 1);
    uint32_t row_a = *row, row_b = 0;
    size_t i = 0;
    for (; i < BLOCK; i++) {
        row_a = step(s, row_a, a[i]);
        row_b = step(s, row_b, b[i]);
        if ((row_a | row_b) & LITERAL_ACCEPT_BIT)
            break;
    }
    if (i < BLOCK && (row_a & LITERAL_ACCEPT_BIT))
        return a + i;
    const unsigned char* second = nullptr;
    if (i < BLOCK) {
        second = b + i;
        const unsigned char* hit = run_chain(s, &row_a, a + i + 1, a + BLOCK);
        return hit != nullptr ? hit : second;
    }
    *row = row_b;
    return run_chain(s, row, b + BLOCK, first + 2 * BLOCK);
}

}  // namespace

const unsigned char* literal_automaton_scan(const LiteralSearch* s, const unsigned char* text,
                                            size_t size)
{
    uint32_t row = 0;
    const unsigned char* p = text;
    const unsigned char* end = text + size;
    if (s->longest <= BLOCK / 2) {
        for (; size_t(end - p) >= 2 * BLOCK; p += 2 * BLOCK) {
            const unsigned char* hit = run_pair(s, &row, p);
            if (hit != nullptr)
                return hit;
        }
    }
    return run_chain(s, &row, p, end);
}
