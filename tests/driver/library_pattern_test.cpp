// The library's copy of a long alternation: which patterns are regrouped, and
// that the regex library, given the tree (and asked for no registers, as the
// line output then asks), finds the same match parts as with the chain, on
// random word lists and lines, folded or not, under -w and -x.
#include "driver/library_pattern.h"
#include "search/line_verify.h"
#include "search/search.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

std::string chain(const std::vector<std::string>& words, const char* separator)
{
    std::string p;
    for (size_t i = 0; i < words.size(); i++)
        p.append(i > 0 ? separator : "").append(words[i]);
    return p;
}

std::vector<std::string> numbered_words(size_t count)
{
    std::vector<std::string> words;
    for (size_t i = 0; i < count; i++) {
        std::string word = "w";
        word += std::to_string(i);
        words.push_back(word);
    }
    return words;
}

bool regrouped(const std::string& pattern)
{
    size_t length = 0;
    char* grouped = group_alternatives(pattern.data(), pattern.size(), &length);
    std::free(grouped);
    return grouped != nullptr;
}

TEST(LibraryPattern, LongAlternationsOfSimpleWordsAreRegrouped)
{
    const std::vector<std::string> words = numbered_words(GROUPED_ALTERNATIVES_MIN);
    const std::string lines = chain(words, "\n");
    struct Case {
        std::string pattern;
        bool grouped;
    };
    const std::vector<Case> cases = {
        {lines, true},
        {chain(words, "\\|"), true},
        {std::string("x+y?{(|)}\n") + lines, true},  // bytes that are operators only after a backslash
        {std::string("a.b\n") + lines, true},
        {std::string("\\.\\*\\[\\^\\$\\\\\n") + lines, true},
        {std::string("a\\\\|b\n") + lines, true},  // an escaped backslash, then '|'
        {chain(numbered_words(GROUPED_ALTERNATIVES_MIN - 1), "\n"), false},
        {std::string("a*\n") + lines, false},
        {std::string("\\w\n") + lines, false},
        {std::string("\\+\n") + lines, false},
        {std::string("[ab]\n") + lines, false},
        {std::string("^ab\n") + lines, false},
        {std::string("ab$\n") + lines, false},
        {std::string("\\(ab\\)\n") + lines, false},
        {std::string("a\\1\n") + lines, false},
        {std::string("\\<ab\n") + lines, false},
        {lines + "\n\\", false},
        {std::string("\n") + lines, false},    // an empty alternative matches every line
        {lines + "\n", false},
        {lines + "\\|\\|x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(regrouped(c.pattern), c.grouped) << c.pattern.substr(0, 24);
}

struct Library {
    re_pattern_buffer record{};
    re_registers registers{};

    Library(const std::string& pattern, unsigned char* translate)
    {
        re_set_syntax(RE_BK_PLUS_QM | RE_NEWLINE_ALT);
        record.translate = translate;
        const char* error = re_compile_pattern(pattern.data(), pattern.size(), &record);
        EXPECT_EQ(error, nullptr) << pattern.substr(0, 40);
    }
    ~Library()
    {
        record.translate = nullptr;  // the test's table
        regfree(&record);
        std::free(registers.start);
        std::free(registers.end);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
};

std::string match_parts(Library* library, bool registers, VerifyMode mode, const std::string& line)
{
    std::string parts;
    const auto* text = reinterpret_cast<const unsigned char*>(line.data());
    for (size_t from = 0; from <= line.size(); from++) {
        MatchPart part;
        if (library_match_part(&library->record, registers ? &library->registers : nullptr, mode,
                               text, line.size(), from, &part))
            parts += std::to_string(part.start) + "+" + std::to_string(part.length) + " ";
        else
            parts += "- ";
    }
    return parts;
}

TEST(LibraryPattern, TheTreeMatchesAsTheChainDoes)
{
    unsigned char fold[256];
    for (int b = 0; b < 256; b++)
        fold[b] = static_cast<unsigned char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
    // Few bytes, so that words are prefixes and suffixes of each other and
    // lines hold many of them; '_' and '(' for the word check and the syntax,
    // '.', and a backslash before '.' or before another backslash, for the
    // pieces that are not bytes of their own.
    const std::string alphabet = "abcA _(\xe4.\\";
    const std::vector<std::string> pieces = {"a", "b", "c", "A", " ", "_", "(", "\xe4", ".", "\\.", "\\\\"};
    std::mt19937 r(4242);
    auto below = [&r](size_t n) { return size_t(r() % n); };
    int compared = 0;
    for (int round = 0; round < 60; round++) {
        std::vector<std::string> words;
        for (size_t n = GROUPED_ALTERNATIVES_MIN + below(200); n > 0; n--) {
            std::string w;
            for (size_t k = 1 + below(4); k > 0; k--)
                w += pieces[below(pieces.size())];
            words.push_back(w);
        }
        const std::string pattern = chain(words, round % 2 ? "\n" : "\\|");
        size_t length = 0;
        char* grouped = group_alternatives(pattern.data(), pattern.size(), &length);
        ASSERT_NE(grouped, nullptr);
        unsigned char* translate = round % 3 == 0 ? fold : nullptr;
        Library as_given(pattern, translate);
        Library as_tree(std::string(grouped, length), translate);
        std::free(grouped);
        ASSERT_GT(as_tree.record.re_nsub, 0u);
        for (int n = 0; n < 40; n++) {
            std::string line;
            for (size_t k = below(16); k > 0; k--)
                line += alphabet[below(alphabet.size())];
            for (VerifyMode mode : {VerifyMode{false, false}, VerifyMode{true, false},
                                    VerifyMode{false, true}}) {
                ASSERT_EQ(match_parts(&as_tree, false, mode, line),
                          match_parts(&as_given, true, mode, line))
                    << "line '" << line << "' words " << pattern.substr(0, 60)
                    << (translate ? " -i" : "") << (mode.match_words ? " -w" : "")
                    << (mode.match_lines ? " -x" : "");
                compared++;
            }
        }
    }
    EXPECT_EQ(compared, 60 * 40 * 3);
}

}  // namespace
