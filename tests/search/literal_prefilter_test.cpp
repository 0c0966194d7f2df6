// The multi-literal search: cases that stress the answer (the occurrence that
// ends first), the case folding, the ends of the range, every method against
// a plain search on random texts and literal sets, the sets the set-up
// refuses, and the choice of prefilter.
#include "search/literal_prefilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// A LiteralSet over strings of the test's own.
struct OwnedSet {
    std::string bytes;
    std::vector<size_t> ends;
    LiteralSet set;

    explicit OwnedSet(const Strings& literals)
    {
        for (const std::string& l : literals) {
            bytes += l;
            ends.push_back(bytes.size());
        }
        set = {reinterpret_cast<unsigned char*>(bytes.data()), ends.data(), ends.size(), false};
    }
};

struct Search {
    LiteralSearch search{};
    bool built;

    Search(const Strings& literals, int fold)
    {
        OwnedSet owned(literals);
        built = literal_setup(&search, &owned.set, fold);
    }
    ~Search() { literal_release(&search); }
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;
};

// The methods this build and processor can run on the search: the
// automaton always, the fingerprint searches where they exist.
std::vector<LiteralMethod> usable_methods(const LiteralSearch* s)
{
    std::vector<LiteralMethod> out;
    for (LiteralMethod m : {LiteralMethod::AUTOMATON, LiteralMethod::FINGERPRINT_SSSE3,
                            LiteralMethod::FINGERPRINT_AVX2})
        if (literal_method_usable(s, m))
            out.push_back(m);
    return out;
}

const char* method_name(LiteralMethod m)
{
    return m == LiteralMethod::AUTOMATON ? "automaton" : m == LiteralMethod::FINGERPRINT_SSSE3 ? "ssse3" : "avx2";
}

// The offset of the last byte of the occurrence that ends first, or -1: the
// plain search every method must agree with.
long reference_scan(const Strings& literals, int fold, const unsigned char* text, size_t size)
{
    auto lower = [fold](unsigned char c) { return fold && c >= 'A' && c <= 'Z' ? c | 0x20 : c; };
    for (size_t end = 0; end < size; end++) {
        for (const std::string& l : literals) {
            if (l.size() > end + 1)
                continue;
            const size_t start = end + 1 - l.size();
            size_t k = 0;
            while (k < l.size() && lower(text[start + k]) == lower(static_cast<unsigned char>(l[k])))
                k++;
            if (k == l.size())
                return long(end);
        }
    }
    return -1;
}

// The range in a block of exactly its own size, so that the sanitizer build
// catches a read past either end.
long scanned(const LiteralSearch* s, LiteralMethod method, const std::string& text)
{
    const std::vector<unsigned char> block(text.begin(), text.end());
    const unsigned char* hit = literal_scan_with(s, method, block.data(), block.size());
    return hit == nullptr ? -1 : long(hit - block.data());
}

TEST(LiteralScan, FindsTheOccurrenceThatEndsFirst)
{
    struct Case {
        const char* name;
        Strings literals;
        int fold;
        std::string text;
        long expected;
    };
    const std::vector<Case> cases = {
        {"one literal", {"sysop"}, 0, "the sysop", 8},
        {"absent", {"sysop", "moderator"}, 0, "the sysadmin", -1},
        {"a later start ends sooner", {"abcdef", "bc"}, 0, "xabcdef", 3},
        {"a prefix of another", {"abc", "ab"}, 0, "xabc", 2},
        {"a suffix of another", {"abc", "bc"}, 0, "xabc", 3},
        {"overlapping copies", {"aab"}, 0, "aaab", 3},
        {"one byte", {"q", "zz"}, 0, "abzzq", 3},
        {"shared fronts", {"abx", "aby", "abz"}, 0, "abwabyabz", 5},
        {"folded", {"sysop"}, 1, "the SySoP", 8},
        {"folded literal in capitals", {"SYSOP"}, 1, "sysop", 4},
        {"not folded", {"sysop"}, 0, "SYSOP SysOp", -1},
        // 0xc4 and 0xe4, '@' and '`', '[' and '{' differ only in the bit
        // that tells ASCII capitals from small letters.
        {"high bytes unfolded", {"\xe4x"}, 1, "\xc4x \xc4X", -1},
        {"punctuation unfolded", {"@[x"}, 1, "`{x `[x @{X", -1},
        {"at the very end", {"abc", "xyz"}, 0, std::string(38, '-') + "abc", 40},
        {"cut off by the end", {"abc", "xyz"}, 0, std::string(38, '-') + "ab", -1},
        {"text shorter", {"abcd"}, 0, "abc", -1},
        {"text empty", {"a"}, 0, "", -1},
        {"a NUL and a line feed", {std::string("a\0b", 3), "c\nd"}, 0, std::string("xc\nda\0b", 7), 3},
    };
    for (const Case& c : cases) {
        Search s(c.literals, c.fold);
        ASSERT_TRUE(s.built) << c.name;
        // Also inside filler, so that the vector searches meet the
        // occurrence in their blocks and not only in the tail they leave to
        // the automaton.
        for (size_t filler : {size_t(0), size_t(100)}) {
            for (size_t after : {size_t(0), filler}) {
                const std::string text = std::string(filler, '-') + c.text + std::string(after, '-');
                const long expected = c.expected < 0 ? -1 : c.expected + long(filler);
                for (LiteralMethod m : usable_methods(&s.search))
                    EXPECT_EQ(scanned(&s.search, m, text), expected)
                        << c.name << ", filler " << filler << " and " << after << ", "
                        << method_name(m);
            }
        }
    }
}

// Literals over a small alphabet of letters in both cases, high bytes and
// their case-bit twins, many of them prefixes or pieces of others; texts of
// the same bytes with copies of literals planted (in random case under
// folding, some broken by one byte), often right at the end of the range.
struct RandomCase {
    std::mt19937 random;
    const std::string alphabet = "abAB`@\xc1\xe1\n";

    size_t pick(size_t n) { return size_t(random() % n); }

    Strings literals(size_t count)
    {
        Strings out;
        while (out.size() < count) {
            if (!out.empty() && pick(3) == 0) {
                const std::string& other = out[pick(out.size())];
                const size_t from = pick(other.size());
                out.push_back(other.substr(from, 1 + pick(other.size() - from)));
                continue;
            }
            std::string l(1 + pick(count > 50 ? 12 : 6), ' ');
            for (char& c : l)
                c = alphabet[pick(alphabet.size())];
            out.push_back(l);
        }
        return out;
    }

    // Most texts are short; some run over several of the blocks that the
    // automaton searches two at a time, with an occurrence across the seam
    // of two blocks.
    std::string text(const Strings& literals, int fold)
    {
        std::string t(pick(3) == 0 ? 4000 + pick(6000) : pick(700), ' ');
        for (char& c : t)
            c = alphabet[pick(alphabet.size())];
        for (size_t plants = pick(4); plants > 0; plants--) {
            std::string copy = literals[pick(literals.size())];
            if (copy.size() > t.size())
                continue;
            if (fold)
                for (char& c : copy)
                    if (((c | 0x20) >= 'a' && (c | 0x20) <= 'z') && pick(2) == 0)
                        c ^= 0x20;
            if (pick(4) == 0)
                copy[pick(copy.size())] = '#';
            size_t at = pick(3) == 0 ? t.size() - copy.size() : pick(t.size() - copy.size() + 1);
            const size_t seam = 2048 * (1 + pick(4));
            if (t.size() > seam + copy.size() && pick(2) == 0)
                at = seam - pick(copy.size());
            t.replace(at, copy.size(), copy);
        }
        return t;
    }
};

void agrees_with_reference(RandomCase& r, size_t count, int rounds)
{
    for (int round = 0; round < rounds; round++) {
        const int fold = round % 2;
        const Strings literals = r.literals(count);
        Search s(literals, fold);
        ASSERT_TRUE(s.built);
        const std::string whole = r.text(literals, fold);
        // Long texts keep their seams where the blocks' are.
        const size_t from = whole.size() > 4000 ? 0 : r.pick(whole.size() / 4 + 1);
        const std::string text = whole.substr(from, whole.size() - from - r.pick(3));
        const std::vector<unsigned char> bytes(text.begin(), text.end());
        const long expected = reference_scan(literals, fold, bytes.data(), bytes.size());
        for (LiteralMethod m : usable_methods(&s.search))
            ASSERT_EQ(scanned(&s.search, m, text), expected)
                << "round " << round << ", " << count << " literals, fold " << fold << ", "
                << method_name(m);
    }
}

TEST(LiteralScan, AgreesWithAPlainSearchOnRandomTexts)
{
    RandomCase r{std::mt19937(4711)};
    for (size_t count = 1; count <= 100; count++)
        agrees_with_reference(r, count, count <= FINGERPRINT_MAX_LITERALS ? 120 : 20);
    agrees_with_reference(r, 1000, 10);
    agrees_with_reference(r, 2500, 4);
}

TEST(LiteralScan, SetsTheSetUpRefuses)
{
    LiteralSearch s{};
    const LiteralSet empty = {};
    EXPECT_FALSE(literal_setup(&s, &empty, 0));

    OwnedSet with_empty({"abc", "", "de"});
    EXPECT_FALSE(literal_setup(&s, &with_empty.set, 0));
    EXPECT_EQ(s.count, 0u);

    // Sixty-four thousand literals of 64 random bytes: millions of states
    // over every byte value, far past the automaton's room.
    std::mt19937 random(5);
    Strings huge(65536, std::string(64, ' '));
    for (std::string& l : huge)
        for (char& c : l)
            c = char(random());
    OwnedSet too_big(huge);
    EXPECT_FALSE(literal_setup(&s, &too_big.set, 0));
    EXPECT_EQ(s.transitions, nullptr);

    // A good set after a refused one.
    OwnedSet fine({"sysop"});
    ASSERT_TRUE(literal_setup(&s, &fine.set, 0));
    EXPECT_EQ(scanned(&s, s.method, "a sysop"), 6);
    literal_release(&s);
}

// count words: `common` and then w1z, w2z, ...
Strings many_words(size_t count, const std::string& common)
{
    Strings words = {common};
    while (words.size() < count) {
        std::string word = "w";
        word += std::to_string(words.size());
        word += 'z';
        words.push_back(word);
    }
    return words;
}

TEST(LiteralScan, ChoosesTheSetWhereItPromisesFewerCandidates)
{
    struct Case {
        Strings literals;
        bool exact;
        const char* must;  // null: no must string
        bool expected;
    };
    const std::vector<Case> cases = {
        {{"Moderator", "Origin", "Sysop"}, false, nullptr, true},
        // Letters that stand on every line: the automaton alone is cheaper.
        {{"a", "e", "t"}, false, nullptr, false},
        // Thousands of words are too many for the automaton's cache, so the
        // automaton alone is slow and even a set of common ones pays; for
        // hundreds it keeps the tables, and a set that passes on nearly
        // every line costs more than it saves.
        {many_words(8000, "the"), false, nullptr, true},
        {many_words(500, "e"), false, nullptr, false},
        // A good must string is kept; a poor one gives way.
        {{"barbaz", "foobaz"}, false, "baz", false},
        {{"eSysop", "eModerator"}, false, "e", true},
        // An exact set is the matcher: without a must string it is chosen
        // however common its literals; against one it costs only its search.
        {{"a", "e", "t"}, true, nullptr, true},
        {{"the"}, true, "the", false},
        {{"eSysop", "the"}, true, "e", true},
    };
    for (const Case& c : cases) {
        OwnedSet owned(c.literals);
        owned.set.exact = c.exact;
        EXPECT_EQ(literal_set_preferred(&owned.set, c.must, 0), c.expected)
            << c.literals[0] << (c.exact ? " (exact)" : "") << ", must " << (c.must ? c.must : "none");
    }
}

}  // namespace
