// The scan: runs the automaton over whole lines of a buffer and reports where
// the first match is recognised. This is the program's innermost loop.
#include "automaton/automaton_internal.h"

namespace {

// Kinds of byte that accept_when is tested against.
struct ByteKinds {
    uint8_t kind[256];
};

constexpr ByteKinds make_byte_kinds()
{
    ByteKinds kinds{};
    for (int b = 0; b < 256; ++b)
        kinds.kind[b] = byte_kind(b);
    return kinds;
}

constexpr ByteKinds BYTE_KINDS = make_byte_kinds();

// The state number an exit entry of a fast row carries.
inline StateId exit_state(uintptr_t entry)
{
    return StateId(uint32_t(entry >> 1)) - 1;
}

// The state whose row this is.
inline StateId row_state(const uintptr_t* row)
{
    return StateId(uint32_t(row[-1]));
}

unsigned char* out_of_memory(AutomatonCache* cache)
{
    cache->failure = MEMORY_EXHAUSTED;
    return nullptr;
}

}  // namespace

unsigned char* run_automaton(AutomatonCache* cache, unsigned char* begin, unsigned char* end,
                             int newline_continues, int64_t* line_count,
                             int* needs_backref_check)
{
    cache->failure = nullptr;
    *end = '\n';
    if (cache->table_capacity == 0 && !start_tables(cache))
        return out_of_memory(cache);

    StateId s = 0;
    StateId prev = 0;
    unsigned char* p = begin;
    unsigned char* counted = begin;  // just past the last newline counted
    // The row whose entry led to s, while that entry may still name s by
    // number although s has a row by now; null once tables may have moved.
    uintptr_t* from = nullptr;
    for (;;) {
        // Two bytes per round, one load each, and no range test: every
        // newline entry leaves the loop (the stored newline entry is -1), so
        // the sentinel at end stops it at the latest. States that accept, or
        // that have no table or no row yet, have no row and leave it too.
        uintptr_t* row = s >= 0 ? cache->fast_rows[s] : nullptr;
        if (row != nullptr) {
            uintptr_t entry;
            for (;;) {
                entry = row[*p++];
                if (entry & 1)
                    break;
                uintptr_t* next = reinterpret_cast<uintptr_t*>(entry);
                entry = next[*p++];
                if (entry & 1) {
                    row = next;
                    break;
                }
                row = reinterpret_cast<uintptr_t*>(entry);
            }
            prev = row_state(row);
            s = exit_state(entry);
            from = row;
        }

        if (s >= 0 && p < end) {
            if (from != nullptr && cache->fast_rows[s] != nullptr) {
                // The entry was made before s had its row: link it.
                from[p[-1]] = reinterpret_cast<uintptr_t>(cache->fast_rows[s]);
                continue;
            }
            const StateId* accepting = cache->accepting_tables[s];
            if (accepting != nullptr) {
                if (cache->accept_when[s] & BYTE_KINDS.kind[*p]) {
                    if (needs_backref_check != nullptr)
                        *needs_backref_check = cache->state_table[s].has_recall;
                    return p;
                }
                prev = s;
                s = accepting[*p++];
                from = nullptr;
                continue;
            }
            const StateId* plain = cache->plain_tables[s];
            if (plain != nullptr) {
                // A state met again after its build gets its row, when the
                // budget has room.
                if (fast_row_fits(cache)) {
                    int made = make_fast_row(s, cache);
                    if (made < 0)
                        return out_of_memory(cache);
                    if (made > 0) {
                        if (from != nullptr)
                            from[p[-1]] = reinterpret_cast<uintptr_t>(cache->fast_rows[s]);
                        continue;
                    }
                }
                prev = s;
                s = plain[*p++];
                from = nullptr;
                continue;
            }
        }
        if (p > counted && p <= end && p[-1] == '\n') {
            if (line_count != nullptr)
                ++*line_count;
            counted = p;
        }
        if (p >= end)
            return nullptr;
        if (s >= 0 && !cache->state_table[s].stepped && cache->state_table[s].accept_mask == 0 &&
            *p != '\n') {
            // The first time the scan leaves a state, it steps without a
            // table; the step, like a build, may empty the cache.
            s = step_without_table(s, *p++, cache);
            if (s == -2)
                return out_of_memory(cache);
            from = nullptr;
            continue;
        }
        if (s >= 0) {
            // The build may empty the cache and carry s over under a new
            // number; the states before it are gone, but the scan needs only
            // s to go on.
            s = build_table(s, cache);
            if (s < 0)
                return out_of_memory(cache);
            // The first step after the build goes by the table (p < end
            // here): the row waits until the scan comes back.
            if (const StateId* plain = cache->plain_tables[s]) {
                prev = s;
                s = plain[*p++];
            }
            from = nullptr;
            continue;
        }
        s = (p[-1] == '\n' && newline_continues) ? cache->newline_targets[prev] : 0;
        from = nullptr;
    }
}
