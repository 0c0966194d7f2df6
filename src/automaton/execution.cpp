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
    TransitionTable* plain = dfa->plain_tables;
    for (;;) {
        // Two bytes per round and no range test: every stored newline entry
        // is -1 and plain[-1] is null, so the sentinel at end stops the loop
        // at the latest. States that accept, or that have no table yet, have
        // no plain table and end the loop too.
        const StateId* table = plain[s];
        while (table != nullptr) {
            StateId next = table[*p++];
            const StateId* next_table = plain[next];
            if (next_table == nullptr) {
                prev = s;
                s = next;
                break;
            }
            prev = next;
            s = next_table[*p++];
            table = plain[s];
        }

        if (s >= 0 && p < end) {
            const StateId* accepting = dfa->accepting_tables[s];
            if (accepting != nullptr) {
                if (dfa->accept_when[s] & BYTE_KINDS.kind[*p]) {
                    if (needs_backref_check != nullptr)
                        *needs_backref_check = dfa->state_table[s].has_recall;
                    return p;
                }
                prev = s;
                s = accepting[*p++];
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
            plain = dfa->plain_tables;
            continue;
        }
        s = (p[-1] == '\n' && newline_continues) ? dfa->newline_targets[prev] : 0;
    }
}
