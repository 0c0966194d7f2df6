// The automaton against the C library's regex: for random patterns over a
// small alphabet and random lines, the lines on which run_automaton finds a
// match must be exactly those on which re_search finds one, compiled with the
// program's syntax (escaped + and ?, newline alternation).
//
// The generator steers clear of the readings that differ on purpose; those
// have a table of their own at the end of this file.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <regex.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "automaton_test_util.h"

namespace {

// The C library's answer, line by line.
class LibraryMatcher {
public:
    LibraryMatcher(const std::string& pattern, bool fold)
    {
        for (int c = 0; c < 256; ++c)
            translate_[c] = char((c >= 'A' && c <= 'Z') ? c + 32 : c);
        buffer_.translate = fold ? reinterpret_cast<RE_TRANSLATE_TYPE>(translate_) : nullptr;
        re_set_syntax(RE_BK_PLUS_QM | RE_NEWLINE_ALT);
        error_ = re_compile_pattern(pattern.data(), pattern.size(), &buffer_);
    }
    ~LibraryMatcher()
    {
        buffer_.translate = nullptr;  // ours, not the library's to free
        regfree(&buffer_);
    }
    const char* error() const { return error_; }

    std::vector<int64_t> matching_lines(const std::vector<std::string>& lines)
    {
        std::vector<int64_t> found;
        for (size_t i = 0; i < lines.size(); ++i) {
            regoff_t n = regoff_t(lines[i].size());
            if (re_search(&buffer_, lines[i].data(), n, 0, n, nullptr) >= 0)
                found.push_back(int64_t(i));
        }
        return found;
    }

private:
    re_pattern_buffer buffer_{};
    char translate_[256];
    const char* error_ = nullptr;
};

class PatternMaker {
public:
    explicit PatternMaker(uint32_t seed) : random_(seed) {}

    std::string pattern()
    {
        std::string p;
        alternation(&p, 0);
        return p;
    }

    std::string line()
    {
        static const char alphabet[] = "abcABCx.+?*$^|()-]\\ ";
        std::string s;
        int length = pick(7);
        for (int i = 0; i < length; ++i)
            s += alphabet[pick(int(sizeof alphabet) - 1)];
        return s;
    }

private:
    int pick(int n) { return int(random_() % uint32_t(n)); }

    void alternation(std::string* p, int depth)
    {
        sequence(p, depth);
        while (pick(4) == 0) {
            *p += pick(3) == 0 ? "\n" : "\\|";
            sequence(p, depth);
        }
    }

    void sequence(std::string* p, int depth)
    {
        int pieces = pick(4);
        bool after_caret_group = false;
        for (int i = 0; i < pieces; ++i) {
            size_t start = p->size();
            bool group = atom(p, depth);
            // The library lets a "^" inside a group repeated with "\+" match
            // again in later rounds, away from the line start. A "\+" made as
            // an atom right after such a group repeats it as well.
            if (after_caret_group && p->compare(start, std::string::npos, "\\+") == 0)
                p->replace(start, 2, "\\?");
            bool no_plus = group && p->find('^', start) != std::string::npos;
            after_caret_group = no_plus;
            for (int n = 0; n < 2 && pick(3) == 0; ++n) {
                static const char* const ops[] = {"*", "\\?", "\\+"};
                *p += ops[pick(no_plus ? 2 : 3)];
            }
        }
    }

    // Appends one atom; true when it is a group.
    bool atom(std::string* p, int depth)
    {
        switch (pick(12)) {
        case 0: case 1: case 2: {
            static const char literals[] = "abcABx+?|(){";
            *p += literals[pick(int(sizeof literals) - 1)];
            break;
        }
        case 3:
            *p += '.';
            break;
        case 4:
            bracket(p);
            break;
        case 5: case 6:
            if (depth < 3) {
                *p += "\\(";
                alternation(p, depth + 1);
                *p += "\\)";
                return true;
            } else {
                *p += 'a';
            }
            break;
        case 7:
            *p += '^';
            break;
        case 8:
            *p += '$';
            break;
        case 9: {
            // Operators where they have nothing to apply to read as bytes.
            static const char* const odd[] = {"*", "\\+", "\\?", "\\.", "\\*", "\\["};
            *p += odd[pick(6)];
            break;
        }
        default:
            *p += "ab"[pick(2)];
            break;
        }
        return false;
    }

    // Members are letters, ranges within one case and a few punctuation
    // bytes; "]" and "-" stand only where both readings take them alike,
    // and "[" never, since the library reads "[." and "[=" as collation.
    void bracket(std::string* p)
    {
        *p += '[';
        if (pick(3) == 0)
            *p += '^';
        bool leading = pick(4) == 0;
        if (leading)
            *p += pick(2) ? ']' : '-';
        int members = 1 + pick(3);
        for (int i = 0; i < members; ++i) {
            switch (pick(4)) {
            case 0: {
                char from = char('a' + pick(3));
                *p += from;
                *p += '-';
                *p += char(from + pick(3));
                break;
            }
            case 1: {
                char from = char('A' + pick(3));
                *p += from;
                *p += '-';
                *p += char(from + pick(3));
                break;
            }
            case 2:
                // "^" first would read as the inversion.
                *p += (leading || i > 0) ? ".*$^\\x"[pick(6)] : ".*$\\x"[pick(5)];
                break;
            default:
                *p += "abcAB"[pick(5)];
                break;
            }
        }
        *p += ']';
    }

    std::mt19937 random_;
};

std::string show(const std::string& s)
{
    std::string out;
    for (char c : s)
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

TEST(Differential, RandomPatternsMatchTheLibraryLineByLine)
{
    PatternMaker maker(3);
    int compared = 0;
    for (int round = 0; round < 10000; ++round) {
        std::string pattern = maker.pattern();
        if (pattern.find("$\n") != std::string::npos)
            continue;  // "$" before a newline alternation is a byte here
        std::vector<std::string> lines;
        std::string text;
        for (int i = 0; i < 24; ++i) {
            lines.push_back(maker.line());
            text += lines.back() + '\n';
        }
        for (bool fold : {false, true}) {
            LibraryMatcher library(pattern, fold);
            ASSERT_EQ(library.error(), nullptr) << show(pattern);
            Compiled ours(pattern, fold);
            bool sentinel_kept = false;
            std::vector<int64_t> got = matching_lines(&ours.cache, text, &sentinel_kept);
            ASSERT_EQ(got, library.matching_lines(lines))
                << "pattern «" << show(pattern) << "» fold " << fold << " text «" << show(text)
                << "»";
            ASSERT_TRUE(sentinel_kept);
            ++compared;
        }
    }
    EXPECT_GT(compared, 15000);
}

// A pattern of thousands of tokens, of which a state holds only a few leaves
// at a time (where the union of the leaves' follow sets is sorted from a list
// of those present rather than read from a bit map of every token), against
// the library on lines that hold a match and on lines with one byte changed.
TEST(Differential, LongSequencesMatchTheLibrary)
{
    struct Piece {
        const char* pattern;
        const char* texts[2];  // two of the texts it matches
    };
    static const Piece pieces[] = {
        {"[ab]", {"a", "b"}}, {"c", {"c", "c"}}, {"d*", {"", "dd"}}, {"\\(a\\|bd\\)", {"a", "bd"}},
    };
    std::mt19937 random(7);
    std::string pattern;
    std::vector<int> chosen;
    for (int i = 0; i < 700; ++i) {
        chosen.push_back(int(random() % 4));
        pattern += pieces[chosen.back()].pattern;
    }
    std::vector<std::string> lines;
    std::string text;
    for (int i = 0; i < 40; ++i) {
        std::string line = std::string(random() % 3, 'c');
        for (int piece : chosen)
            line += pieces[piece].texts[random() % 2];
        if (i % 2 == 1)
            line[random() % line.size()] = "abcd"[random() % 4];
        lines.push_back(line);
        text += line + '\n';
    }
    LibraryMatcher library(pattern, false);
    ASSERT_EQ(library.error(), nullptr);
    Compiled ours(pattern);
    ASSERT_GT(ours.dfa.token_count, 64 * 32);
    const std::vector<int64_t> expected = library.matching_lines(lines);
    EXPECT_EQ(matching_lines(&ours.cache, text), expected);
    EXPECT_GE(expected.size(), 20u);
    EXPECT_LT(expected.size(), 40u);
}

// The readings that differ from the library's on purpose, and one fault of
// the library; the generator above avoids all of them. `library` is the
// library's answer where it is known to differ, -1 where it is not compared.
TEST(Differential, ReadingsThatDifferOnPurpose)
{
    struct {
        const char* pattern;
        const char* line;
        int ours;
        int library;
    } cases[] = {
        // Word bytes are letters and digits; the library adds the underscore.
        {"\\w", "_", 0, 1},
        {"\\W", "_", 1, 0},
        {"x\\b", "x_", 1, 0},
        {"x\\>", "x_", 1, 0},
        {"\\<_", "x_", 0, -1},
        // A range whose end is "]" takes that "]" as its end: «[a-]x]» is {x}.
        {"[a-]x]", "x", 1, 0},
        {"[a-]x]", "a-x]", 1, 1},
        {"[a-]x]", "-", 0, -1},
        // A range whose end is below its start is empty, which some libraries
        // refuse.
        {"[z-a]", "a", 0, -1},
        {"[z-a]", "-", 0, -1},
        {"[^z-a]", "q", 1, -1},
        // "$" before a newline alternation is a byte here, an anchor there.
        {"a$\nb", "a$", 1, 0},
        {"a$\nb", "xa", 0, 1},
        // The library lets "^" inside a group repeated with "\\+" match again
        // away from the line start.
        {"\\(^.\\)\\+x", ".Cx", 0, 1},
        {"\\(^.\\)\\+x", ".x", 1, 1},
    };
    for (const auto& c : cases) {
        std::string line = c.line;
        EXPECT_EQ(matching_lines(c.pattern, line + "\n").size(), size_t(c.ours))
            << "«" << show(c.pattern) << "» on «" << c.line << "»";
        if (c.library < 0)
            continue;
        LibraryMatcher library(c.pattern, false);
        ASSERT_EQ(library.error(), nullptr) << show(c.pattern);
        EXPECT_EQ(library.matching_lines({line}).size(), size_t(c.library))
            << "«" << show(c.pattern) << "» on «" << c.line << "»";
    }
}

}  // namespace
