// The compile entry and the lifecycle of the Automaton record.
#include <cstdlib>

#include "automaton/automaton_internal.h"
#include "driver/fatal_error.h"

namespace {

void clear_must_string(Automaton* dfa)
{
    dfa->must_length = 0;
    dfa->must_text[0] = 0;
}

// The pattern with every ASCII upper-case letter lowered, in a block of its
// own; "out of memory" when that block cannot be had.
char* lowered_copy(const char* pattern, size_t length)
{
    char* copy = static_cast<char*>(std::malloc(length > 0 ? length : 1));
    if (copy == nullptr)
        fatal_error("out of memory");
    for (size_t i = 0; i < length; ++i) {
        char c = pattern[i];
        copy[i] = (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
    }
    return copy;
}

}  // namespace

void drop_analysis(Automaton* dfa)
{
    if (dfa->follow_sets != nullptr) {
        for (int32_t i = 0; i < dfa->token_count; ++i)
            std::free(dfa->follow_sets[i].items);
        std::free(dfa->follow_sets);
        dfa->follow_sets = nullptr;
    }
    for (StateId s = 0; s < dfa->state_count; ++s)
        std::free(dfa->state_table[s].leaves.items);
    std::free(dfa->state_table);
    dfa->state_table = nullptr;
    dfa->state_count = dfa->state_capacity = 0;

    if (dfa->table_slots != nullptr) {
        discard_tables(dfa);
        std::free(dfa->table_slots);
        std::free(dfa->accepting_tables);
        std::free(dfa->accept_when);
        std::free(dfa->newline_targets);
        std::free(dfa->fast_rows);
    }
    dfa->table_slots = dfa->plain_tables = dfa->accepting_tables = nullptr;
    dfa->accept_when = nullptr;
    dfa->newline_targets = nullptr;
    dfa->fast_rows = nullptr;
    dfa->table_capacity = dfa->tables_built = 0;
}

void reset_automaton(Automaton* dfa)
{
    drop_analysis(dfa);
    std::free(dfa->classes);
    std::free(dfa->token_stream);
    dfa->class_capacity = 1;
    dfa->classes = static_cast<ByteSet*>(alloc_or_fail(sizeof(ByteSet)));
    dfa->class_count = 0;
    dfa->token_capacity = 1;
    dfa->token_stream = static_cast<Token*>(alloc_or_fail(sizeof(Token)));
    dfa->pattern_count = dfa->leaf_count = dfa->max_depth = dfa->token_count = 0;
    dfa->search_mode = 0;
}

void compile_automaton(const char* pattern, size_t length, Automaton* dfa, int search_mode)
{
    if (matcher_settings.fold_case) {
        // The must string comes from the pattern lowered and parsed without
        // folding, so that it holds plain lower-case letters rather than the
        // two-letter classes that folding makes of them.
        char* lowered = lowered_copy(pattern, length);
        matcher_settings.fold_case = 0;
        reset_automaton(dfa);
        clear_must_string(dfa);
        parse_pattern(lowered, length, dfa);
        std::free(lowered);
        derive_must_string(dfa);

        matcher_settings.fold_case = 1;
        reset_automaton(dfa);
        parse_pattern(pattern, length, dfa);
    } else {
        reset_automaton(dfa);
        clear_must_string(dfa);
        parse_pattern(pattern, length, dfa);
        derive_must_string(dfa);
    }
    analyse_positions(dfa, search_mode);
}

void release_automaton(Automaton* dfa)
{
    drop_analysis(dfa);
    std::free(dfa->classes);
    std::free(dfa->token_stream);
    dfa->classes = nullptr;
    dfa->token_stream = nullptr;
    dfa->class_count = dfa->class_capacity = 0;
    dfa->token_count = dfa->token_capacity = 0;
    dfa->pattern_count = dfa->leaf_count = dfa->max_depth = 0;
}
