// The compile entry and the lifecycle of the Automaton record.
#include <cstdlib>

#include "automaton/automaton_internal.h"
#include "ascii.h"

namespace {

void clear_must_string(Automaton* dfa)
{
    dfa->must_length = 0;
    dfa->must_text[0] = 0;
}

// The pattern with every ASCII upper-case letter lowered, in a block of its
// own; null when that block cannot be had.
char* lowered_copy(const char* pattern, size_t length)
{
    char* copy = static_cast<char*>(automaton_malloc(length));
    if (copy == nullptr)
        return nullptr;
    for (size_t i = 0; i < length; ++i) {
        copy[i] = ascii_lower(pattern[i]);
    }
    return copy;
}

// Frees the follow sets and the start state's leaves.
void drop_analysis(Automaton* dfa)
{
    if (dfa->follow_sets != nullptr) {
        for (int32_t i = 0; i < dfa->token_count; ++i)
            std::free(dfa->follow_sets[i].items);
        std::free(dfa->follow_sets);
        dfa->follow_sets = nullptr;
    }
    std::free(dfa->start_leaves.items);
    dfa->start_leaves = LeafSet{nullptr, 0};
    dfa->start_after_newline = 0;
}

// The must string comes from the pattern lowered and parsed without folding,
// so that it holds plain lower-case letters rather than the two-letter
// classes that folding makes of them. The parse meets every error the folded
// one would.
const char* derive_folded_must_string(const char* pattern, size_t length,
                                      const MatcherSettings* settings, Automaton* dfa)
{
    char* lowered = lowered_copy(pattern, length);
    if (lowered == nullptr)
        return "out of memory";
    MatcherSettings unfolded = *settings;
    unfolded.fold_case = 0;
    const char* error = parse_pattern(lowered, length, &unfolded, dfa);
    std::free(lowered);
    if (error == nullptr)
        derive_must_string(dfa);
    return error;
}

const char* compile_steps(const char* pattern, size_t length, const MatcherSettings* settings,
                          Automaton* dfa, int search_mode)
{
    if (!reset_automaton(dfa))
        return MEMORY_EXHAUSTED;
    clear_must_string(dfa);
    if (settings != nullptr && settings->fold_case) {
        if (const char* error = derive_folded_must_string(pattern, length, settings, dfa))
            return error;
        // The tokens and classes of the lowered parse are dropped; the must
        // string stays.
        if (!reset_automaton(dfa))
            return MEMORY_EXHAUSTED;
        if (const char* error = parse_pattern(pattern, length, settings, dfa))
            return error;
    } else {
        if (const char* error = parse_pattern(pattern, length, settings, dfa))
            return error;
        derive_must_string(dfa);
    }
    return analyse_positions(dfa, search_mode) ? nullptr : MEMORY_EXHAUSTED;
}

}  // namespace

bool reset_automaton(Automaton* dfa)
{
    release_automaton(dfa);
    dfa->classes = static_cast<ByteSet*>(automaton_malloc(sizeof(ByteSet)));
    dfa->token_stream = static_cast<Token*>(automaton_malloc(sizeof(Token)));
    if (dfa->classes == nullptr || dfa->token_stream == nullptr) {
        release_automaton(dfa);
        return false;
    }
    dfa->class_capacity = 1;
    dfa->token_capacity = 1;
    return true;
}

const char* compile_automaton(const char* pattern, size_t length, const MatcherSettings* settings,
                              Automaton* dfa, int search_mode)
{
    const char* error = compile_steps(pattern, length, settings, dfa, search_mode);
    if (error != nullptr) {
        release_automaton(dfa);
        clear_must_string(dfa);
    }
    return error;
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
    dfa->search_mode = 0;
}
