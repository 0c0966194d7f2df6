// The pattern rewrite for the locale's charset: the rewritten pattern,
// matched as bytes the way the program matches (the regex library in the
// "C" locale, with the ASCII translate table under -i, and the automaton),
// selects what the typed pattern selects as a pattern of characters. The
// reference is the regex library itself in a UTF-8 locale; the cases where
// the two differ on purpose have a table of their own.
#include "automaton/automaton.h"
#include "driver/pattern_charset.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdlib>
#include <cstring>
#include <random>
#include <regex.h>
#include <string>
#include <vector>

namespace {

constexpr reg_syntax_t PROGRAM_SYNTAX = RE_BK_PLUS_QM | RE_NEWLINE_ALT;

const unsigned char* ascii_fold_table()
{
    static unsigned char table[256];
    for (int b = 0; b < 256; ++b)
        table[b] = static_cast<unsigned char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
    return table;
}

// Where the first match of a line starts and ends; {-1, -1} for none, and
// {-2, -2} when the pattern does not compile.
struct Match {
    int start;
    int end;
    bool operator==(const Match&) const = default;
};

// Matches pattern against line with the regex library, in the locale the
// calling thread has.
Match library_match(const std::string& pattern, const std::string& line, reg_syntax_t syntax,
                    const unsigned char* translate)
{
    re_pattern_buffer buffer{};
    buffer.translate = const_cast<unsigned char*>(translate);
    re_set_syntax(syntax);
    if (re_compile_pattern(pattern.data(), pattern.size(), &buffer) != nullptr) {
        buffer.translate = nullptr;  // the caller's table: regfree would free it
        regfree(&buffer);
        return {-2, -2};
    }
    re_registers registers{};
    auto length = static_cast<regoff_t>(line.size());
    regoff_t start = re_search(&buffer, line.data(), length, 0, length, &registers);
    Match m = start < 0 ? Match{-1, -1} : Match{int(start), int(registers.end[0])};
    if (registers.num_regs > 0) {
        std::free(registers.start);
        std::free(registers.end);
    }
    buffer.translate = nullptr;
    regfree(&buffer);
    return m;
}

// The typed pattern over UTF-8 text, as the library matches characters.
Match typed_match(locale_t utf8, const std::string& pattern, const std::string& line, bool fold)
{
    locale_t previous = uselocale(utf8);
    Match m = library_match(pattern, line, PROGRAM_SYNTAX | (fold ? RE_ICASE : 0), nullptr);
    uselocale(previous);
    return m;
}

struct Rewritten {
    std::string library;
    std::string automaton;
    std::string error;
};

Rewritten rewrite(PatternCharset* charset, const std::string& pattern, bool fold = false,
                  bool words = false, bool lines = false)
{
    PatternOptions options = {fold, words, lines};
    CharsetPattern out{};
    const char* error = rewrite_pattern(charset, pattern.data(), pattern.size(), &options, &out);
    if (error != nullptr)
        return {"", "", error};
    Rewritten r = {std::string(out.library_text, out.library_length),
                   std::string(out.automaton_text, out.automaton_length), ""};
    release_charset_pattern(&out);
    return r;
}

// The rewritten pattern as the program's verification path matches it: the
// library in the "C" locale (the test program never leaves it).
Match rewritten_match(const std::string& rewritten, const std::string& line, bool fold)
{
    return library_match(rewritten, line, PROGRAM_SYNTAX, fold ? ascii_fold_table() : nullptr);
}

// The lines (numbered from 0) in which the automaton finds a match.
std::vector<int> automaton_lines(const std::string& pattern, const std::vector<std::string>& lines,
                                 bool fold)
{
    const MatcherSettings settings = {SYNTAX_ESCAPED_REPEATS | SYNTAX_NEWLINE_ALTERNATION, fold ? 1 : 0};
    Automaton dfa{};
    EXPECT_EQ(compile_automaton(pattern.data(), pattern.size(), &settings, &dfa, 1), nullptr) << pattern;
    AutomatonCache cache{};
    init_automaton_cache(&cache, &dfa);
    std::vector<int> found;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string text = lines[i] + "\n#";
        auto* begin = reinterpret_cast<unsigned char*>(text.data());
        if (run_automaton(&cache, begin, begin + text.size() - 1, 0, nullptr, nullptr) != nullptr)
            found.push_back(int(i));
    }
    release_automaton_cache(&cache);
    release_automaton(&dfa);
    return found;
}

// The pattern with every range "x-y" of a bracket expression written out as
// its members, in code point order. Brackets of the tests only: "]" is never
// their first member.
std::string ranges_listed(const std::string& pattern)
{
    std::string out;
    size_t at = 0;
    auto take = [&](size_t* next) {
        size_t used = 1;
        uint32_t c = decode_utf8(reinterpret_cast<const unsigned char*>(pattern.data()) + *next,
                                 pattern.size() - *next, &used);
        *next += used;
        return c;
    };
    auto put = [&](uint32_t c) {
        unsigned char bytes[4];
        out.append(reinterpret_cast<char*>(bytes), encode_utf8(c, bytes));
    };
    while (at < pattern.size()) {
        char c = pattern[at];
        if (c == '\\' && at + 1 < pattern.size()) {
            out += pattern.substr(at, 2);
            at += 2;
            continue;
        }
        ++at;
        out += c;
        if (c != '[')
            continue;
        if (pattern[at] == '^')
            out += pattern[at++];
        while (at < pattern.size() && pattern[at] != ']') {
            uint32_t first = take(&at);
            if (at + 1 < pattern.size() && pattern[at] == '-' && pattern[at + 1] != ']') {
                ++at;
                uint32_t last = take(&at);
                for (uint32_t k = first; k <= last; ++k)
                    put(k);
            } else {
                put(first);
            }
        }
    }
    return out;
}

class Utf8Patterns : public ::testing::Test {
protected:
    void SetUp() override
    {
        utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        ASSERT_NE(utf8, static_cast<locale_t>(nullptr));
        ASSERT_EQ(open_pattern_charset(&charset, "C.UTF-8"), 0);
        ASSERT_TRUE(charset.utf8);
    }
    void TearDown() override
    {
        close_pattern_charset(&charset);
        if (utf8 != static_cast<locale_t>(nullptr))
            freelocale(utf8);
    }

    // The rewrite selects what the typed pattern selects, at the same bytes.
    // The library has no ranges of code points beyond ASCII in a UTF-8
    // locale ("Invalid collation character"), so its copy of the pattern
    // lists the members of each range instead.
    void expect_same(const std::string& pattern, const std::vector<std::string>& lines, bool fold)
    {
        Rewritten r = rewrite(&charset, pattern, fold);
        if (r.error == "Too many groups before a back reference") {
            ++too_many_groups;
            return;
        }
        ASSERT_EQ(r.error, "") << pattern;
        std::string listed = ranges_listed(pattern);
        for (const std::string& line : lines)
            ASSERT_EQ(rewritten_match(r.library, line, fold), typed_match(utf8, listed, line, fold))
                << "pattern «" << pattern << "» line «" << line << "»" << (fold ? " -i" : "");
    }

    locale_t utf8 = static_cast<locale_t>(nullptr);
    PatternCharset charset{};
    int too_many_groups = 0;  // patterns whose back-references cannot be renumbered
};

// ------------------------------------------------------ random patterns

// Characters of both cases in ASCII, Cyrillic and Latin-1, and a few that
// have no case.
const char* const LETTERS[] = {"a", "b", "x", "A", "B", " ", "-", "1", "а", "б", "я", "ё", "ж",
                               "А", "Б", "Я", "Ё", "Ж", "é", "É", "à", "ç", "Ç", "€", "—", "«"};

// Ranges inside one case of one script, so that folding a range gives the
// range of the other case.
const char* const RANGES[] = {"а-я", "А-Я", "б-ж", "a-x", "B-X", "à-ç", "À-Ç", "0-9", "€-€"};

class PatternMaker {
public:
    explicit PatternMaker(unsigned seed) : random_(seed) {}

    // back_references: under -i the library folds the text a back-reference
    // matches again, which the byte matchers do for ASCII letters only.
    std::string pattern(bool back_references)
    {
        groups_ = 0;
        closed_ = 0;
        back_references_ = back_references;
        return expression(2);
    }

    std::string line()
    {
        std::string text;
        for (int n = pick(9); n > 0; --n)
            text += LETTERS[pick(sizeof LETTERS / sizeof *LETTERS)];
        return text;
    }

private:
    int pick(int n) { return int(random_() % unsigned(n)); }

    std::string expression(int depth)
    {
        std::string text = branch(depth);
        for (int n = depth > 0 ? pick(3) : 0; n > 0; --n)
            text += "\\|" + branch(depth);
        return text;
    }

    // "^" only at the start of a top branch: the library misses matches in
    // a UTF-8 locale when a "^" inside a repeated group comes before a
    // character of several bytes (\(1\|\(^а\)*\(^ё\)\)\+ finds no "1"), and
    // it is the reference here.
    std::string branch(int depth)
    {
        std::string text = depth == 2 && pick(10) == 0 ? "^" : "";
        for (int n = 1 + pick(3); n > 0; --n)
            text += piece(depth);
        return text + (pick(10) == 0 ? "$" : "");
    }

    std::string piece(int depth)
    {
        static const char* const repeats[] = {"*", "\\+", "\\?"};
        std::string text = atom(depth);
        if (pick(10) < 3)
            text += repeats[pick(3)];
        return text;
    }

    std::string atom(int depth)
    {
        int kind = pick(20);
        if (kind < 2)
            return ".";
        if (kind < 5)
            return bracket();
        if (kind < 7 && depth > 0 && groups_ < 9) {
            ++groups_;
            std::string inner = expression(depth - 1);
            ++closed_;
            return "\\(" + inner + "\\)";
        }
        if (kind < 8 && closed_ > 0 && back_references_)
            return "\\" + std::to_string(1 + pick(closed_));
        return LETTERS[pick(sizeof LETTERS / sizeof *LETTERS)];
    }

    std::string bracket()
    {
        std::string text = pick(3) == 0 ? "[^" : "[";
        for (int n = 1 + pick(3); n > 0; --n) {
            std::string member = pick(2) == 0 ? RANGES[pick(sizeof RANGES / sizeof *RANGES)]
                                              : LETTERS[pick(sizeof LETTERS / sizeof *LETTERS)];
            text += member == "-" ? "x" : member;  // a '-' would make a range of its neighbours
        }
        return text + "]";
    }

    std::mt19937 random_;
    int groups_ = 0;
    int closed_ = 0;  // groups closed so far: a back-reference names one of them
    bool back_references_ = true;
};

TEST_F(Utf8Patterns, RandomPatternsMatchAsTyped)
{
    for (bool fold : {false, true}) {
        PatternMaker maker(fold ? 17 : 5);
        for (int n = 0; n < 1500; ++n) {
            std::string pattern = maker.pattern(!fold);
            std::vector<std::string> lines;
            for (int k = 0; k < 25; ++k)
                lines.push_back(maker.line());
            expect_same(pattern, lines, fold);
            if (HasFatalFailure())
                return;
        }
    }
    EXPECT_LT(too_many_groups, 100);
}

// ------------------------------------------------------------ fixed cases

TEST_F(Utf8Patterns, CharactersOfSeveralBytes)
{
    const struct {
        std::string pattern;
        std::vector<std::string> lines;
        bool fold;
    } cases[] = {
        {"xя*y", {"xy", "xяy", "xяяy", "xёy", "xя"}, false},
        {"x.y", {"xжy", "xжжy", "xy", "x€y", "x—y"}, false},
        {"^..$", {"жж", "ж", "жжж", "a€", "ab"}, false},
        {"[а-я]\\+", {"ж", "Ж", "ё", "abc", "яя"}, false},
        {"[^а-я]", {"жж", "ж1", "Ж", "", "ёё"}, false},
        {"ж\\(ук\\)\\?\\(и\\)\\2", {"жии", "жукии", "жукиж", "жи"}, false},
        {".\\(а\\)\\1", {"жаа", "аа", "ааа", "жаб"}, false},
        {"\\(.\\).\\1", {"жaж", "жaб", "ёёё", "aёa"}, false},
        {"привет", {"ПРИВЕТ", "Привет", "пРиВеТ", "прівет", "привет"}, true},
        {"[а-я]", {"Ж", "ж", "1"}, true},
        {"[^а]", {"а", "А", "б", "аА"}, true},
        {"ÉTÉ", {"été", "ÉTÉ", "ete"}, true},
    };
    for (const auto& c : cases)
        expect_same(c.pattern, c.lines, c.fold);
}

// The automaton reads the same rewritten text (wrapped for -w and -x) and
// selects the same lines.
TEST_F(Utf8Patterns, AutomatonSelectsTheSameLines)
{
    const struct {
        std::string pattern;
        bool fold;
        bool words;
        bool lines;
        std::vector<std::string> text;
        std::vector<int> selected;
    } cases[] = {
        {"xя*y", false, false, false, {"xy", "xяяy", "xёy", "x\xd1y"}, {0, 1}},
        {"x.y", false, false, false, {"xжy", "xжжy", "xy", "x€y"}, {0, 3}},
        {"[^а-я]", false, false, false, {"жж", "ж1", "Ж"}, {1, 2}},
        {"привет", true, false, false, {"ПРИВЕТ", "Привет", "прівет"}, {0, 1}},
        {"[^а]", true, false, false, {"аА", "Аб"}, {1}},
        {"кот", false, true, false, {"кот", "котик", "«кот»", "скот", "кот_", "мой кот."}, {0, 2, 5}},
        {"кот", true, true, false, {"КОТ", "КОТЫ", "Кот!"}, {0, 2}},
        // Digits are word characters, as in the verification's word test
        // and the byte wrapper.
        {"é", false, true, false, {"é", "éa", "é1", "aé", "é-1"}, {0, 4}},
        {"5020/110", false, true, false, {"2:5020/1100.4", "2:5020/110.4", "ж5020/110"}, {1}},
        {"к.т", false, false, true, {"кот", "кит!", "кёт"}, {0, 2}},
    };
    for (const auto& c : cases) {
        Rewritten r = rewrite(&charset, c.pattern, c.fold, c.words, c.lines);
        ASSERT_EQ(r.error, "") << c.pattern;
        EXPECT_EQ(automaton_lines(r.automaton, c.text, c.fold), c.selected) << c.pattern;
    }
}

// The groups the rewrite adds come before the user's, so back-references
// are renumbered; past the ninth group that cannot be written.
TEST_F(Utf8Patterns, ErrorsAreTheMatchersOwn)
{
    const struct {
        std::string pattern;
        std::string error;
    } cases[] = {
        {"[а-я", "Unbalanced ["},
        {"[]", "Unbalanced ["},
        {"x\\", "Unfinished \\ quote"},
        {"[я-а]", "Invalid range end"},
        {"\\1", "Invalid back reference"},
        {"\\(a\\)\\2", "Invalid back reference"},
        {".........\\(a\\)\\1", "Too many groups before a back reference"},
        {"........\\(a\\)\\1", ""},
        {"[a-]", "Unbalanced ["},  // the automaton reads "-]" as a range
        {"ж*ж*ж*ж*ж*ж*ж*ж*\\(a\\)\\1", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rewrite(&charset, c.pattern).error, c.error) << c.pattern;
    Rewritten r = rewrite(&charset, "........\\(a\\)\\1");
    EXPECT_EQ(rewritten_match(r.library, "1234567жaa", false), (Match{0, 11}));
    EXPECT_EQ(rewritten_match(r.library, "1234567жab", false), (Match{-1, -1}));
}

// Where the wanted behaviour and the library's UTF-8 reading differ on
// purpose: (1) ASCII letters fold only with ASCII letters, so that a plain
// ASCII pattern under -i means what it means today; (2) case variants are
// linked both ways through towupper and towlower (ß and ẞ), where the
// library compares upper cases only; (3) "$" before a line feed in the
// pattern is a plain byte, as the automaton reads it; (4) under -i a
// back-reference matches its group's letters beyond ASCII in the same case
// only (the library's translate table folds bytes, not UTF-8 sequences).
TEST_F(Utf8Patterns, DifferencesOnPurpose)
{
    const struct {
        std::string pattern;
        std::string line;
        bool fold;
        Match wanted;
    } cases[] = {
        {"s", "\u017f", true, {-1, -1}},       // LONG S
        {"ß", "\u1e9e", true, {0, 3}},         // CAPITAL SHARP S
        {"a$\nb", "a$", false, {0, 2}},
        {"\\(ж\\)\\1", "жЖ", true, {-1, -1}},
    };
    for (const auto& c : cases) {
        Rewritten r = rewrite(&charset, c.pattern, c.fold);
        ASSERT_EQ(r.error, "") << c.pattern;
        Match ours = rewritten_match(r.library, c.line, c.fold);
        EXPECT_EQ(ours, c.wanted) << c.pattern;
        EXPECT_NE(ours, typed_match(utf8, c.pattern, c.line, c.fold)) << c.pattern;
    }
}

TEST_F(Utf8Patterns, WordCharactersOfTheText)
{
    const struct {
        std::string line;
        size_t at;
        bool before;
        bool at_word;
    } cases[] = {
        {"кот", 0, false, true},
        {"a кот", 2, false, true},
        {"«кот»", 2, false, true},
        {"«кот»", 8, true, false},
        {"Жук", 2, true, true},
        {"x\xd0", 2, false, false},   // a lead byte alone is no character
        {"x\xd0", 1, true, false},
        {"\xb0y", 1, false, true},    // nor a continuation byte
        {"1_", 1, true, true},
        {"—é", 3, false, true},
        {"é", 2, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(word_character_before(&charset, c.line.data(), c.at), c.before) << c.line << c.at;
        EXPECT_EQ(word_character_at(&charset, c.line.data(), c.line.size(), c.at), c.at_word)
            << c.line << c.at;
    }
}

// ----------------------------------------------------- a single-byte locale

// A KOI8-R locale made under a scratch directory; skipped where the locale
// sources are not installed.
class Koi8Patterns : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string command = "localedef -i ru_RU -f KOI8-R " + dir.file("ru_RU.KOI8-R") +
                              " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            GTEST_SKIP() << "cannot make a KOI8-R locale with localedef";
        const char* previous = std::getenv("LOCPATH");
        saved = previous != nullptr ? previous : "";
        had_path = previous != nullptr;
        setenv("LOCPATH", dir.path().c_str(), 1);
        // The C library's newlocale keeps the list it makes of LOCPATH and
        // never frees it: not a leak of ours.
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable();
#endif
        int opened_status = open_pattern_charset(&charset, "ru_RU.KOI8-R");
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
        ASSERT_EQ(opened_status, 0);
        opened = true;
    }
    void TearDown() override
    {
        if (opened)
            close_pattern_charset(&charset);
        if (had_path)
            setenv("LOCPATH", saved.c_str(), 1);
        else
            unsetenv("LOCPATH");
    }

    TempDir dir;
    std::string saved;
    bool had_path = false;
    bool opened = false;
    PatternCharset charset{};
};

TEST_F(Koi8Patterns, BytesAreCharacters)
{
    EXPECT_FALSE(charset.utf8);
    EXPECT_STREQ(charset.codeset, "KOI8-R");
    EXPECT_EQ(charset.byte_symbols[0xC1], 0x430u);  // а
    EXPECT_EQ(charset.byte_symbols[0xE1], 0x410u);  // А
    EXPECT_EQ(charset.byte_symbols[0xA3], 0x451u);  // ё
    EXPECT_EQ(charset.byte_symbols['k'], uint32_t('k'));

    // Under -i each letter matches its other case: the byte table of the
    // locale's case pairs, both ways, ё and Ё too.
    for (int lower = 0xC0; lower <= 0xDF; ++lower)
        for (auto [typed, other] : {std::pair{lower, lower + 0x20}, std::pair{lower + 0x20, lower}}) {
            Rewritten r = rewrite(&charset, std::string(1, char(typed)), true);
            EXPECT_EQ(rewritten_match(r.library, std::string(1, char(other)), true), (Match{0, 1}))
                << typed;
            EXPECT_EQ(automaton_lines(r.automaton, {std::string(1, char(other))}, true),
                      std::vector<int>{0})
                << typed;
        }
    unsigned char table[256];
    locale_fold_table(&charset, table);
    EXPECT_EQ(table[0xE1], 0xC1);
    EXPECT_EQ(table[0xC1], 0xC1);
    EXPECT_EQ(table[0xB3], 0xA3);
    EXPECT_EQ(table['Q'], 'q');
    EXPECT_EQ(table[0x9D], 0x9D);
    // With the locale's table a back-reference folds too, and the ranges
    // the rewrite writes stay whole under it.
    Rewritten again = rewrite(&charset, "\\(\xc1[\xc1-\xc5]\\)\\1", true);
    EXPECT_EQ(library_match(again.library, "\xc1\xe2\xe1\xc2", PROGRAM_SYNTAX, table), (Match{0, 4}));
    EXPECT_EQ(library_match(again.library, "\xc1\xe2\xe1\xc3", PROGRAM_SYNTAX, table), (Match{-1, -1}));

    Rewritten yo = rewrite(&charset, "\xa3", true);
    EXPECT_EQ(rewritten_match(yo.library, "\xb3", true), (Match{0, 1}));
    EXPECT_EQ(rewritten_match(yo.library, "\xc5", true), (Match{-1, -1}));  // е
}

// Ranges are of the characters' code points, not of KOI8-R's byte order:
// [а-я] holds ю (0xC0, below а's 0xC1) and ъ (0xDF), not ё.
TEST_F(Koi8Patterns, RangesAndWords)
{
    Rewritten range = rewrite(&charset, "[\xc1-\xd1]");
    for (int b = 0xC0; b <= 0xDF; ++b)
        EXPECT_EQ(rewritten_match(range.library, std::string(1, char(b)), false), (Match{0, 1})) << b;
    EXPECT_EQ(rewritten_match(range.library, "\xa3", false), (Match{-1, -1}));
    EXPECT_EQ(rewritten_match(range.library, "\xe1", false), (Match{-1, -1}));

    Rewritten word = rewrite(&charset, "\xcb\xcf\xd4", false, true);  // кот
    EXPECT_EQ(automaton_lines(word.automaton, {"\xcb\xcf\xd4", "\xd3\xcb\xcf\xd4", "\xcb\xcf\xd4!"},
                              false),
              (std::vector<int>{0, 2}));
    EXPECT_TRUE(word_character_at(&charset, "\xcb", 1, 0));
    EXPECT_FALSE(word_character_at(&charset, "\x9d", 1, 0));  // a box-drawing character
}

}  // namespace
