// A long alternation of simple words regrouped for the regex library as a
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

// A byte that means the same in every position of an alternative under the
// program's syntax (+ and ? are operators only after a backslash, '.' is any
// byte but a line feed wherever it stands).
bool plain_byte(char c)
{
    return c != '\\' && c != '[' && c != '*' && c != '^' && c != '$' && c != '\n';
}

// An operator byte that a backslash before it makes a plain one.
bool escapable_byte(char c)
{
    return c == '\\' || c == '[' || c == '*' || c == '^' || c == '$' || c == '.';
}

// The bytes of the separator at pattern[i] (a line feed or "\|"); 0 when
// there is none.
size_t separator_at(const char* pattern, size_t length, size_t i)
{
    if (pattern[i] == '\n')
        return 1;
    return pattern[i] == '\\' && i + 1 < length && pattern[i + 1] == '|' ? 2 : 0;
}

// The bytes of the piece of an alternative at pattern[i]: a plain byte, or
// a backslash and the operator byte it makes plain; 0 for anything else.
size_t piece_at(const char* pattern, size_t length, size_t i)
{
    if (plain_byte(pattern[i]))
        return 1;
    return pattern[i] == '\\' && i + 1 < length && escapable_byte(pattern[i + 1]) ? 2 : 0;
}

// The number of alternatives when the pattern is an alternation of
// non-empty runs of pieces, each stored in out (unless out is null); 0 when
// it is not.
size_t split_alternatives(const char* pattern, size_t length, Alternative* out)
{
    size_t count = 0;
    size_t start = 0;
    for (size_t i = 0; i <= length;) {
        const size_t separator = i < length ? separator_at(pattern, length, i) : 0;
        if (i == length || separator > 0) {
            if (i == start)
                return 0;
            if (out != nullptr)
                out[count] = {pattern + start, i - start};
            ++count;
            i += i == length ? 1 : separator;
            start = i;
            continue;
        }
        const size_t piece = piece_at(pattern, length, i);
        if (piece == 0)
            return 0;
        i += piece;
    }
    return count;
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
    const size_t count = split_alternatives(pattern, length, nullptr);
    if (count < GROUPED_ALTERNATIVES_MIN)
        return nullptr;
    auto* alternatives = static_cast<Alternative*>(std::malloc(count * sizeof(Alternative)));
    if (alternatives == nullptr)
        return nullptr;
    split_alternatives(pattern, length, alternatives);
    const size_t size = write_tree(alternatives, 0, count, nullptr);
    char* grouped = static_cast<char*>(std::malloc(size));
    if (grouped != nullptr) {
        write_tree(alternatives, 0, count, grouped);
        *grouped_length = size;
    }
    std::free(alternatives);
    return grouped;
}
