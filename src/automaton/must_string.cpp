// Must-string extraction: a string that every match of the pattern contains,
// derived from the postfix token stream with a stack of MustInfo records.
#include "automaton/must_string.h"

#include "automaton/automaton_internal.h"

#include <cstdlib>
#include <cstring>

thread_local MustFaultInjection must_fault_injection = {};

void set_must_fault_injection(uint64_t fail_at)
{
    must_fault_injection = {fail_at, 0};
}

namespace {

// The one allocation of this file, with realloc's contract.
void* must_resize(void* block, size_t size)
{
    ++must_fault_injection.allocations;
    if (must_fault_injection.fail_at != 0 &&
        must_fault_injection.allocations == must_fault_injection.fail_at)
        return nullptr;
    return std::realloc(block, size);
}

size_t list_count(char** list)
{
    size_t count = 0;
    while (list[count] != nullptr)
        count++;
    return count;
}

}  // namespace

char* concat_alloc(char* old, const char* add)
{
    if (old != nullptr && (add == nullptr || add[0] == '\0'))
        return old;
    const size_t old_length = old == nullptr ? 0 : strlen(old);
    const size_t add_length = add == nullptr ? 0 : strlen(add);
    char* grown = static_cast<char*>(must_resize(old, old_length + add_length + 1));
    if (grown == nullptr)
        return nullptr;
    if (add_length > 0)
        memcpy(grown + old_length, add, add_length);
    grown[old_length + add_length] = '\0';
    return grown;
}

char* copy_alloc(const char* s)
{
    return concat_alloc(nullptr, s);
}

const char* find_substring(const char* hay, const char* needle)
{
    const size_t hay_length = strlen(hay);
    const size_t needle_length = strlen(needle);
    if (hay_length == 0 || needle_length > hay_length)
        return nullptr;
    for (size_t start = 0; start + needle_length <= hay_length; start++)
        if (memcmp(hay + start, needle, needle_length) == 0)
            return hay + start;
    return nullptr;
}

char** new_list()
{
    char** list = static_cast<char**>(must_resize(nullptr, sizeof(char*)));
    if (list != nullptr)
        list[0] = nullptr;
    return list;
}

void clear_list(char** list)
{
    for (size_t i = 0; list[i] != nullptr; i++)
        free(list[i]);
    list[0] = nullptr;
}

void free_list(char** list)
{
    if (list == nullptr)
        return;
    clear_list(list);
    free(list);
}

char** list_add(char** list, const char* s, size_t len)
{
    if (list == nullptr)
        return nullptr;
    char* added = static_cast<char*>(must_resize(nullptr, len + 1));
    if (added == nullptr) {
        free_list(list);
        return nullptr;
    }
    memcpy(added, s, len);
    added[len] = '\0';
    size_t count = list_count(list);
    for (size_t i = 0; i < count; i++) {
        if (find_substring(list[i], added) != nullptr) {
            free(added);
            return list;
        }
    }
    // An entry the new string contains says less than it: drop it and look
    // at the entry moved into its slot.
    for (size_t i = 0; i < count;) {
        if (find_substring(added, list[i]) != nullptr) {
            free(list[i]);
            list[i] = list[count - 1];
            list[--count] = nullptr;
        } else {
            i++;
        }
    }
    char** grown = static_cast<char**>(must_resize(list, (count + 2) * sizeof(char*)));
    if (grown == nullptr) {
        free(added);
        free_list(list);
        return nullptr;
    }
    grown[count] = added;
    grown[count + 1] = nullptr;
    return grown;
}

char** common_substrings(const char* left, const char* right)
{
    if (left == nullptr || right == nullptr)
        return nullptr;
    char** list = new_list();
    for (size_t i = 0; list != nullptr && left[i] != '\0'; i++) {
        size_t longest = 0;
        for (const char* at = strchr(right, left[i]); at != nullptr; at = strchr(at + 1, left[i])) {
            size_t run = 1;
            while (at[run] != '\0' && at[run] == left[i + run])
                run++;
            if (run > longest)
                longest = run;
        }
        if (longest > 0)
            list = list_add(list, left + i, longest);
    }
    return list;
}

char** list_add_all(char** list, char** other)
{
    if (other == nullptr) {
        free_list(list);
        return nullptr;
    }
    for (size_t i = 0; list != nullptr && other[i] != nullptr; i++)
        list = list_add(list, other[i], strlen(other[i]));
    return list;
}

char** common_to_both(char** left, char** right)
{
    if (left == nullptr || right == nullptr)
        return nullptr;
    char** result = new_list();
    for (size_t i = 0; result != nullptr && left[i] != nullptr; i++) {
        for (size_t j = 0; result != nullptr && right[j] != nullptr; j++) {
            char** common = common_substrings(left[i], right[j]);
            if (common == nullptr) {
                free_list(result);
                return nullptr;
            }
            result = list_add_all(result, common);
            free_list(common);
        }
    }
    return result;
}

void forget_must(MustInfo* info)
{
    info->exact[0] = '\0';
    info->prefix[0] = '\0';
    info->suffix[0] = '\0';
    clear_list(info->contains);
}

namespace {

// Replaces *field by *field followed by add; false when memory runs out (the
// field then still holds its old string).
bool append(char** field, const char* add)
{
    char* grown = concat_alloc(*field, add);
    if (grown == nullptr)
        return false;
    *field = grown;
    return true;
}

// A record that matches exactly the one byte b.
bool set_byte(MustInfo* info, Token b)
{
    const char one[2] = {char(b), '\0'};
    forget_must(info);
    if (!append(&info->exact, one) || !append(&info->prefix, one) || !append(&info->suffix, one))
        return false;
    info->contains = list_add(info->contains, one, 1);
    return info->contains != nullptr;
}

// left becomes what is known of left followed by right.
bool join_sequence(MustInfo* left, const MustInfo* right)
{
    left->contains = list_add_all(left->contains, right->contains);
    if (left->contains == nullptr)
        return false;
    if (left->suffix[0] != '\0' && right->prefix[0] != '\0') {
        // Every match holds left's suffix right before right's prefix.
        char* seam = copy_alloc(left->suffix);
        if (seam == nullptr || !append(&seam, right->prefix)) {
            free(seam);
            return false;
        }
        left->contains = list_add(left->contains, seam, strlen(seam));
        free(seam);
        if (left->contains == nullptr)
            return false;
    }
    if (left->exact[0] != '\0' && !append(&left->prefix, right->prefix))
        return false;
    if (right->exact[0] == '\0')
        left->suffix[0] = '\0';
    if (!append(&left->suffix, right->suffix))
        return false;
    if (left->exact[0] != '\0' && right->exact[0] != '\0')
        return append(&left->exact, right->exact);
    left->exact[0] = '\0';
    return true;
}

// left becomes what is known of left or right.
bool join_either(MustInfo* left, const MustInfo* right)
{
    if (strcmp(left->exact, right->exact) != 0)
        left->exact[0] = '\0';
    size_t same = 0;
    while (left->prefix[same] != '\0' && left->prefix[same] == right->prefix[same])
        same++;
    left->prefix[same] = '\0';
    const size_t left_length = strlen(left->suffix);
    const size_t right_length = strlen(right->suffix);
    same = 0;
    while (same < left_length && same < right_length &&
           left->suffix[left_length - 1 - same] == right->suffix[right_length - 1 - same])
        same++;
    memmove(left->suffix, left->suffix + left_length - same, same);
    left->suffix[same] = '\0';
    char** both = common_to_both(left->contains, right->contains);
    if (both == nullptr)
        return false;
    free_list(left->contains);
    left->contains = both;
    return true;
}

// The longest string of the list, the earliest of equally long ones; "" for
// an empty list.
const char* longest_entry(char** list)
{
    const char* longest = "";
    size_t longest_length = 0;
    for (size_t i = 0; list[i] != nullptr; i++) {
        const size_t length = strlen(list[i]);
        if (length > longest_length) {
            longest = list[i];
            longest_length = length;
        }
    }
    return longest;
}

// Walks the token stream over the stack of `count` records, ready for use.
// Returns the must string, pointing into a record, or "" when the walk gives
// up, the stream would need more records or has no end marker.
const char* walk_tokens(const Automaton* dfa, MustInfo* stack, int32_t count)
{
    int32_t depth = 0;
    for (int32_t i = 0; i < dfa->token_count; i++) {
        const Token t = dfa->token_stream[i];
        const bool operand = t == TOK_NOTHING || t == TOK_RECALL || is_anchor_token(t) ||
                             is_class_token(t) || (t >= 1 && t <= 255);
        if (operand && depth == count)
            return "";
        if (t == TOK_NOTHING || t == TOK_RECALL || is_anchor_token(t) || is_class_token(t)) {
            forget_must(&stack[depth++]);
        } else if (t >= 1 && t <= 255) {
            if (!set_byte(&stack[depth++], t))
                return "";
        } else if (t == TOK_OPTIONAL || t == TOK_ZERO_OR_MORE) {
            if (depth < 1)
                return "";
            forget_must(&stack[depth - 1]);
        } else if (t == TOK_ONE_OR_MORE) {
            if (depth < 1)
                return "";
            stack[depth - 1].exact[0] = '\0';
        } else if (t == TOK_SEQUENCE || t == TOK_EITHER) {
            if (depth < 2)
                return "";
            depth--;
            const bool joined = t == TOK_SEQUENCE ? join_sequence(&stack[depth - 1], &stack[depth])
                                                  : join_either(&stack[depth - 1], &stack[depth]);
            if (!joined)
                return "";
        } else if (t == TOK_INPUT_END) {
            return depth == 1 ? longest_entry(stack[0].contains) : "";
        } else {
            return "";  // byte 0, another pattern's end, tokens of the lexer alone
        }
    }
    return "";
}

// Gives each record an empty list and three empty strings; false when memory
// runs out (records not reached stay all null).
bool prepare_records(MustInfo* records, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        MustInfo* info = &records[i];
        info->contains = new_list();
        info->prefix = copy_alloc("");
        info->suffix = copy_alloc("");
        info->exact = copy_alloc("");
        if (info->contains == nullptr || info->prefix == nullptr || info->suffix == nullptr ||
            info->exact == nullptr)
            return false;
    }
    return true;
}

void free_records(MustInfo* records, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        free_list(records[i].contains);
        free(records[i].prefix);
        free(records[i].suffix);
        free(records[i].exact);
    }
    free(records);
}

}  // namespace

void derive_must_string(Automaton* dfa)
{
    dfa->must_length = 0;
    memset(dfa->must_text, 0, sizeof dfa->must_text);
    // The walk's stack is as deep as the parser found the stream to need: a
    // long alternation needs a few records, not one per token.
    const size_t count = size_t(dfa->max_depth) + 1;
    auto* records = static_cast<MustInfo*>(must_resize(nullptr, count * sizeof(MustInfo)));
    if (records == nullptr)
        return;
    memset(records, 0, count * sizeof(MustInfo));
    if (prepare_records(records, count)) {
        const char* result = walk_tokens(dfa, records, int32_t(count));
        strncpy(dfa->must_text, result, MUST_TEXT_SIZE - 1);
        dfa->must_text[MUST_TEXT_SIZE - 1] = '\0';
        dfa->must_length = int32_t(strlen(dfa->must_text));
    }
    free_records(records, count);
}
