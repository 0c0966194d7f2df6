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
        kinds.kind[b] = b == '\n' ? 4 : is_word_byte(b) ? 2 : 1;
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

}  // namespace

unsigned char* run_automaton(Automaton* dfa, unsigned char* begin, unsigned char* end,
                             int newline_continues, int64_t* line_count,
                             int* needs_backref_check)
{
    if (dfa->table_capacity == 0)
        start_tables(dfa);
    *end = '\n';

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
        // that have no table yet, have no row and leave it too.
        uintptr_t* row = s >= 0 ? dfa->fast_rows[s] : nullptr;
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
            if (from != nullptr && dfa->fast_rows[s] != nullptr) {
                // The entry was made before s had its row: link it.
                from[p[-1]] = reinterpret_cast<uintptr_t>(dfa->fast_rows[s]);
                continue;
            }
            const StateId* accepting = dfa->accepting_tables[s];
            if (accepting != nullptr) {
                if (dfa->accept_when[s] & BYTE_KINDS.kind[*p]) {
                    if (needs_backref_check != nullptr)
                        *needs_backref_check = dfa->state_table[s].has_recall;
                    return p;
                }
                prev = s;
                s = accepting[*p++];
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
        if (s >= 0) {
            build_table(s, dfa);
            from = nullptr;
            continue;
        }
        s = (p[-1] == '\n' && newline_continues) ? dfa->newline_targets[prev] : 0;
        from = nullptr;
    }
}
