// The state cache of one search: its states, found by hashing their leaves
// and context flags, the arena that holds their leaves, tables and rows, and
// what the cache's memory adds up to. Everything a cache holds goes at once
// when it is discarded; only the arena's blocks stay, for reuse.
#include <cstdlib>
#include <cstring>

#include "automaton/automaton_internal.h"

// ------------------------------------------------------------------ arena

namespace {

constexpr size_t ARENA_CHUNK_BYTES = size_t(64) << 10;
constexpr size_t ARENA_ALIGN = 16;
// A block's header takes one alignment unit before its bytes.
constexpr size_t BLOCK_HEADER = ARENA_ALIGN;

struct ArenaBlock {
    ArenaBlock* next;
};

unsigned char* block_bytes(ArenaBlock* block)
{
    return reinterpret_cast<unsigned char*>(block) + BLOCK_HEADER;
}

void free_blocks(ArenaBlock* block)
{
    while (block != nullptr) {
        ArenaBlock* next = block->next;
        std::free(block);
        block = next;
    }
}

}  // namespace

// Chunks are filled in list order and kept across discards; a request larger
// than a quarter chunk gets a block of its own, freed at the discard.
struct CacheArena {
    ArenaBlock* chunks;   // every chunk made, in fill order
    ArenaBlock* current;  // the chunk being filled; null before the first
    size_t used;          // bytes of current given out
    ArenaBlock* large;    // blocks of their own
};

namespace {

// Moves to the next chunk, making one when the list ends there.
bool next_chunk(CacheArena* arena)
{
    ArenaBlock* next = arena->current != nullptr ? arena->current->next : arena->chunks;
    if (next == nullptr) {
        next = static_cast<ArenaBlock*>(automaton_malloc(BLOCK_HEADER + ARENA_CHUNK_BYTES));
        if (next == nullptr)
            return false;
        next->next = nullptr;
        if (arena->current != nullptr)
            arena->current->next = next;
        else
            arena->chunks = next;
    }
    arena->current = next;
    arena->used = 0;
    return true;
}

void* large_block(CacheArena* arena, size_t size)
{
    if (size > SIZE_MAX - BLOCK_HEADER)
        return nullptr;
    auto* block = static_cast<ArenaBlock*>(automaton_malloc(BLOCK_HEADER + size));
    if (block == nullptr)
        return nullptr;
    block->next = arena->large;
    arena->large = block;
    return block_bytes(block);
}

}  // namespace

void rewind_arena(CacheArena* arena)
{
    if (arena == nullptr)
        return;
    free_blocks(arena->large);
    arena->large = nullptr;
    arena->current = nullptr;
    arena->used = 0;
}

void free_arena(CacheArena* arena)
{
    if (arena == nullptr)
        return;
    rewind_arena(arena);
    free_blocks(arena->chunks);
    std::free(arena);
}

void* arena_alloc(AutomatonCache* cache, size_t size)
{
    CacheArena* arena = cache->arena;
    if (arena == nullptr) {
        arena = static_cast<CacheArena*>(automaton_calloc(1, sizeof(CacheArena)));
        if (arena == nullptr)
            return nullptr;
        cache->arena = arena;
    }
    if (size > SIZE_MAX - ARENA_ALIGN)
        return nullptr;
    size = (size + ARENA_ALIGN - 1) & ~(ARENA_ALIGN - 1);
    void* bytes;
    if (size > ARENA_CHUNK_BYTES / 4) {
        bytes = large_block(arena, size);
    } else {
        if (arena->current == nullptr || arena->used + size > ARENA_CHUNK_BYTES) {
            if (!next_chunk(arena))
                return nullptr;
        }
        bytes = block_bytes(arena->current) + arena->used;
        arena->used += size;
    }
    if (bytes != nullptr)
        cache->bytes_held += size;
    return bytes;
}

// ----------------------------------------------------------------- states

namespace {

constexpr uint32_t FIRST_INDEX_CAPACITY = 64;

// The hash of a state from the sum of its leaves' hashes.
uint64_t state_hash(uint64_t leaf_sum, int32_t count, int after_newline, int after_word_char)
{
    uint64_t h = uint64_t(count) << 2 | uint64_t(after_newline * 2 + after_word_char);
    return scramble(scramble(h + leaf_sum));
}

bool same_state(const AutomatonState* state, const LeafSet* leaves, uint64_t hash,
                int after_newline, int after_word_char)
{
    if (state->hash != hash || state->leaves.count != leaves->count ||
        state->after_newline != after_newline || state->after_word_char != after_word_char)
        return false;
    for (int32_t i = 0; i < leaves->count; ++i) {
        const LeafRef& a = state->leaves.items[i];
        const LeafRef& b = leaves->items[i];
        if (a.token_index != b.token_index || a.context_mask != b.context_mask)
            return false;
    }
    return true;
}

// The index slot that holds the state with this hash and these leaves, or
// the free slot where it would go.
uint32_t index_slot(const AutomatonCache* cache, const LeafSet* leaves, uint64_t hash,
                    int after_newline, int after_word_char)
{
    uint32_t mask = cache->index_capacity - 1;
    uint32_t slot = uint32_t(hash) & mask;
    for (;;) {
        StateId j = cache->state_index[slot];
        if (j < 0 ||
            same_state(&cache->state_table[j], leaves, hash, after_newline, after_word_char))
            return slot;
        slot = (slot + 1) & mask;
    }
}

// Doubles the index (or makes the first one) and puts every state back in;
// false when memory runs out (the old index stays).
bool grow_index(AutomatonCache* cache)
{
    uint32_t old = cache->index_capacity;
    uint32_t capacity = old == 0 ? FIRST_INDEX_CAPACITY : old * 2;
    if (capacity == 0)
        return false;
    auto* index = static_cast<StateId*>(automaton_malloc(sizeof(StateId) * size_t(capacity)));
    if (index == nullptr)
        return false;
    std::memset(index, 0xFF, sizeof(StateId) * size_t(capacity));  // every slot -1
    uint32_t mask = capacity - 1;
    for (StateId j = 0; j < cache->state_count; ++j) {
        uint32_t slot = uint32_t(cache->state_table[j].hash) & mask;
        while (index[slot] >= 0)
            slot = (slot + 1) & mask;
        index[slot] = j;
    }
    std::free(cache->state_index);
    cache->state_index = index;
    cache->index_capacity = capacity;
    cache->bytes_held += sizeof(StateId) * size_t(capacity - old);
    return true;
}

bool grow_state_table(AutomatonCache* cache)
{
    int32_t old = cache->state_capacity;
    // State numbers index the per-state arrays, which hold one more slot.
    int32_t capacity = grow_capacity(old, cache->state_count, INT32_MAX - 1);
    if (capacity < 0 || !resize_array(&cache->state_table, size_t(capacity)))
        return false;
    cache->state_capacity = capacity;
    cache->bytes_held += sizeof(AutomatonState) * size_t(capacity - old);
    return true;
}

// The accept mask and back-reference flag of a new state, from its own
// leaves and, in a search, the start state's. (Gathered in locals: a store
// through a byte field could alias anything the loop reads.)
void settle_acceptance(const AutomatonCache* cache, AutomatonState* state)
{
    const Automaton* dfa = cache->dfa;
    const TableScratch* w = cache->scratch;
    const Token* tokens = dfa->token_stream;
    const LeafRef* items = state->leaves.items;
    const int after_newline = state->after_newline, after_word_char = state->after_word_char;
    uint32_t accept_mask = 0;
    bool has_recall = false;
    if (dfa->search_mode) {
        accept_mask = w->start_accept_mask[after_newline][after_word_char];
        has_recall = w->start_has_recall;
    }
    for (int32_t i = 0; i < state->leaves.count; ++i) {
        const LeafRef e = items[i];
        Token t = tokens[e.token_index];
        if (is_accept_marker(t) && allowed_after(e.context_mask, after_newline, after_word_char))
            accept_mask |= e.context_mask;
        else if (t == TOK_RECALL)
            has_recall = true;
    }
    // The automaton cannot decide a back-reference: the state is taken as
    // accepting everywhere and the match verified outside.
    state->accept_mask = uint8_t(has_recall ? CONTEXT_ANY : accept_mask);
    state->has_recall = has_recall ? 1 : 0;
}

}  // namespace

StateId find_or_add_state(AutomatonCache* cache, const LeafSet* leaves, int after_newline,
                          int after_word_char, bool may_accept)
{
    return find_or_add_summed(cache, leaves, leaf_hash_sum(cache->scratch->token_hash, leaves),
                              after_newline, after_word_char, may_accept);
}

StateId find_or_add_summed(AutomatonCache* cache, const LeafSet* leaves, uint64_t leaf_sum,
                           int after_newline, int after_word_char, bool may_accept)
{
    after_newline = after_newline != 0;
    after_word_char = after_word_char != 0;
    uint64_t hash = state_hash(leaf_sum, leaves->count, after_newline, after_word_char);
    // Half full at most, so that probes stay short; grown before a new
    // state could need the room.
    if (uint64_t(cache->state_count + 1) * 2 > cache->index_capacity && !grow_index(cache))
        return -1;
    uint32_t slot = index_slot(cache, leaves, hash, after_newline, after_word_char);
    if (cache->state_index[slot] >= 0)
        return cache->state_index[slot];

    if (cache->state_count >= cache->state_capacity && !grow_state_table(cache))
        return -1;
    size_t count = size_t(leaves->count);
    auto* items =
        static_cast<LeafRef*>(arena_alloc(cache, sizeof(LeafRef) * (count > 0 ? count : 1)));
    if (items == nullptr)
        return -1;
    StateId j = cache->state_count;
    AutomatonState* state = &cache->state_table[j];
    state->hash = hash;
    state->leaves.items = items;
    leafset_copy(leaves, &state->leaves);
    state->after_newline = uint8_t(after_newline);
    state->after_word_char = uint8_t(after_word_char);
    state->stepped = 0;
    if (may_accept) {
        settle_acceptance(cache, state);
    } else {
        state->accept_mask = 0;
        state->has_recall = 0;
    }
    cache->state_index[slot] = j;
    ++cache->state_count;
    return j;
}

void drop_states(AutomatonCache* cache)
{
    std::free(cache->state_table);
    std::free(cache->state_index);
    cache->state_table = nullptr;
    cache->state_count = cache->state_capacity = 0;
    cache->state_index = nullptr;
    cache->index_capacity = 0;
}
