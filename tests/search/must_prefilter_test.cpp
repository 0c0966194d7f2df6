// The must-string search: skip tables, the cases that stress them, and a
// randomized comparison of both searches with a plain one.
#include "search/must_prefilter.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

namespace {

// The text in a block of exactly its own size, so that the sanitizer build
// catches any read past either end.
std::vector<unsigned char> exact_block(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

// Offset of the last byte of the first occurrence, or -1.
long offset_of(const unsigned char* hit, const unsigned char* text)
{
    return hit == nullptr ? -1 : long(hit - text);
}

// The plain search the two fast ones must agree with.
long reference_scan(const std::string& must, int fold, const unsigned char* text, size_t size)
{
    auto same = [fold](unsigned char a, unsigned char b) {
        if (fold && a >= 'A' && a <= 'Z')
            a |= 0x20;
        if (fold && b >= 'A' && b <= 'Z')
            b |= 0x20;
        return a == b;
    };
    for (size_t start = 0; start + must.size() <= size; start++) {
        size_t k = 0;
        while (k < must.size() && same(text[start + k], static_cast<unsigned char>(must[k])))
            k++;
        if (k == must.size())
            return long(start + must.size() - 1);
    }
    return -1;
}

struct ScanCase {
    const char* name;
    std::string must;
    int fold;
    std::string text;
    long expected;  // offset of the last byte of the first occurrence, -1 none
};

TEST(MustScan, FindsTheFirstOccurrenceByItsLastByte)
{
    MustTables tables = {};
    const std::string high_must = "\xc4q\xe4";
    const std::vector<ScanCase> cases = {
        {"one byte", "x", 0, "abxcx", 2},
        {"one byte absent", "x", 0, "abcabc", -1},
        {"one letter folded", "k", 1, "abKk", 2},
        {"folded upper", "abc", 1, "xxABCx", 4},
        {"folded mixed", "abc", 1, "aBc", 2},
        {"folded lower", "abc", 1, "zabc", 3},
        {"upper must folded", "ABC", 1, "xabc", 3},
        {"not folded", "abc", 0, "ABCaBc", -1},
        {"repeated byte", "abca", 0, "abcbabcaa", 7},
        {"overlapping start", "aab", 0, "aaab", 3},
        {"at the very end", "abc", 0, "zzzzzzzzzzzzzzzzzzzzzzzzzzzzab" "abc", 32},
        {"cut off by the end", "abc", 0, "zzzzab", -1},
        {"text shorter", "abcd", 0, "abc", -1},
        {"text empty", "a", 0, "", -1},
        {"whole text", "abcd", 0, "abcd", 3},
        // 0xc4 and 0xe4 differ only in the case bit of ASCII letters.
        {"high bytes unfolded", high_must, 1, "\xe4Q\xe4 \xc4Q\xc4 \xc4Q\xe4", 10},
        {"high bytes plain", high_must, 0, "\xc4Q\xe4\xc4q\xe4", 5},
        // '@' and '`', '[' and '{' differ in the same bit but are not letters.
        {"punctuation unfolded", "@[x", 1, "`{x `[x @{x @[X", 14},
        {"longest string", std::string(49, 'q') , 0, std::string(48, 'q') + "x" + std::string(49, 'q'), 97},
    };
    for (const ScanCase& c : cases) {
        must_setup(&tables, c.must.c_str(), c.fold);
        // Also behind a long run of filler, so that the vector search meets
        // the occurrence rather than the skip search alone.
        for (size_t filler : {size_t(0), size_t(100)}) {
            const std::string text = std::string(filler, '-') + c.text;
            const std::vector<unsigned char> block = exact_block(text);
            const long expected = c.expected < 0 ? -1 : c.expected + long(filler);
            EXPECT_EQ(offset_of(must_scan(&tables, block.data(), block.size()), block.data()), expected)
                << c.name << ", filler " << filler;
            EXPECT_EQ(offset_of(must_skip_scan(&tables, block.data(), block.size()), block.data()), expected)
                << c.name << ", filler " << filler << ", skip search";
        }
    }
}

TEST(MustScan, SkipTablesGiveDistancesFromTheEnd)
{
    MustTables tables = {};
    must_setup(&tables, "abca", 0);
    EXPECT_EQ(tables.skip['a'], 0);
    EXPECT_EQ(tables.skip['b'], 2);
    EXPECT_EQ(tables.skip['c'], 1);
    EXPECT_EQ(tables.skip['A'], 4);
    EXPECT_EQ(tables.skip['z'], 4);

    must_setup(&tables, "AbC", 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tables.pattern), 3), "abc");
    EXPECT_EQ(tables.skip['a'], 2);
    EXPECT_EQ(tables.skip['A'], 2);
    EXPECT_EQ(tables.skip['c'], 0);
    EXPECT_EQ(tables.skip['C'], 0);
    EXPECT_EQ(tables.translate['Q'], 'q');
    EXPECT_EQ(tables.translate[0xc4], 0xc4);
}

// Random strings over a small alphabet of letters in both cases, high bytes
// and their case-bit twins, with copies of the must string planted (in random
// case) so that occurrences, near misses and overlaps are common.
TEST(MustScan, AgreesWithAPlainSearchOnRandomTexts)
{
    MustTables tables = {};
    std::mt19937 random(20240611);
    const std::string alphabet = "abAB`@\xc1\xe1\n";
    auto pick = [&](size_t n) { return size_t(random() % n); };
    for (int round = 0; round < 6000; round++) {
        const int fold = round % 2;
        std::string must(1 + pick(round % 3 == 0 ? 49 : 6), ' ');
        for (char& c : must)
            c = alphabet[pick(alphabet.size() - 1)];  // never a newline
        std::string text(pick(400), ' ');
        for (char& c : text)
            c = alphabet[pick(alphabet.size())];
        for (size_t plants = pick(3); plants > 0 && text.size() >= must.size(); plants--) {
            std::string copy = must;
            if (fold)
                for (char& c : copy)
                    if (isalpha(static_cast<unsigned char>(c)) && pick(2) == 0)
                        c ^= 0x20;
            if (pick(4) == 0)
                copy[pick(copy.size())] = 'b';  // a near miss
            text.replace(pick(text.size() - must.size() + 1), copy.size(), copy);
        }
        must_setup(&tables, must.c_str(), fold);
        const std::vector<unsigned char> block = exact_block(text);
        const size_t from = pick(block.size() + 1);
        const size_t size = block.size() - from;
        const unsigned char* range = block.data() + from;
        const long expected = reference_scan(must, fold, range, size);
        ASSERT_EQ(offset_of(must_scan(&tables, range, size), range), expected)
            << "round " << round << " must \"" << must << "\" fold " << fold;
        ASSERT_EQ(offset_of(must_skip_scan(&tables, range, size), range), expected)
            << "round " << round << " must \"" << must << "\" fold " << fold;
    }
}

}  // namespace
