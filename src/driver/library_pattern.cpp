// A long alternation of plain strings regrouped for the regex library as a
// balanced tree (library_pattern.h says why).
#include "driver/library_pattern.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr char OPEN[] = "\\(";
constexpr char CLOSE[] = "\\)";
constexpr char EITHER[] = "\\|";
constexpr size_t MARK = 2;  // bytes of each of the three

struct Alternative {
    const char* start;
    size_t length;
};

// A byte that stands for itself in every position of an alternative under
// the program's syntax (+ and ? are operators only after a backslash).
bool plain_byte(char c)
{
    return c != '\\' && c != '[' && c != '*' && c != '.' && c != '^' && c != '$' && c != '\n';
}

// The number of alternatives when the pattern is an alternation of
// non-empty plain runs; 0 when it is not.
size_t count_alternatives(const char* pattern, size_t length)
{
    size_t count = 0;
    size_t run = 0;
    for (size_t i = 0; i < length; ++i) {
        const bool separator = pattern[i] == '\n' ||
                               (pattern[i] == '\\' && i + 1 < length && pattern[i + 1] == '|');
        if (separator) {
            if (run == 0)
                return 0;
            ++count;
            run = 0;
            i += pattern[i] == '\\' ? 1 : 0;
        } else if (!plain_byte(pattern[i])) {
            return 0;
        } else {
            ++run;
        }
    }
    return run == 0 ? 0 : count + 1;
}

// The alternatives in order; count_alternatives has checked the pattern.
void list_alternatives(const char* pattern, size_t length, Alternative* out)
{
    size_t n = 0;
    size_t start = 0;
    for (size_t i = 0; i <= length; ++i) {
        if (i < length && pattern[i] != '\n' && pattern[i] != '\\')
            continue;
        out[n++] = {pattern + start, i - start};
        i += i < length && pattern[i] == '\\' ? 1 : 0;
        start = i + 1;
    }
}

// The text of the tree over alternatives [lo, hi): a leaf is the chain of
// its alternatives, any larger range its two halves, each in a group.
// Returns its length; writes it at `out` unless out is null.
size_t write_tree(const Alternative* alternatives, size_t lo, size_t hi, char* out)
{
    size_t n = 0;
    auto put = [&](const char* bytes, size_t count) {
        if (out != nullptr)
            std::memcpy(out + n, bytes, count);
        n += count;
    };
    if (hi - lo <= GROUPED_LEAF_ALTERNATIVES) {
        for (size_t k = lo; k < hi; ++k) {
            if (k > lo)
                put(EITHER, MARK);
            put(alternatives[k].start, alternatives[k].length);
        }
        return n;
    }
    const size_t mid = lo + (hi - lo) / 2;
    put(OPEN, MARK);
    n += write_tree(alternatives, lo, mid, out == nullptr ? nullptr : out + n);
    put(CLOSE, MARK);
    put(EITHER, MARK);
    put(OPEN, MARK);
    n += write_tree(alternatives, mid, hi, out == nullptr ? nullptr : out + n);
    put(CLOSE, MARK);
    return n;
}

}  // namespace

char* group_alternatives(const char* pattern, size_t length, size_t* grouped_length)
{
    const size_t count = count_alternatives(pattern, length);
    if (count < GROUPED_ALTERNATIVES_MIN)
        return nullptr;
    auto* alternatives = static_cast<Alternative*>(std::malloc(count * sizeof(Alternative)));
    if (alternatives == nullptr)
        return nullptr;
    list_alternatives(pattern, length, alternatives);
    const size_t size = write_tree(alternatives, 0, count, nullptr);
    char* grouped = static_cast<char*>(std::malloc(size));
    if (grouped != nullptr) {
        write_tree(alternatives, 0, count, grouped);
        *grouped_length = size;
    }
    std::free(alternatives);
    return grouped;
}
