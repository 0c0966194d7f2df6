// The back-reference verifier against the regex library: for random patterns
// with groups, alternation, repetition and back-references, and random lines,
// the verifier's answer must be the library verification's under every mode
// (-w, -x, both) with and without case folding, wherever it gives one.
#include "search/line_verify.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

unsigned char fold_table[256];

const unsigned char* folding(bool fold)
{
    for (int c = 0; c < 256; ++c)
        fold_table[c] = static_cast<unsigned char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
    return fold ? fold_table : nullptr;
}

// The library's record compiled as the set-up compiles it.
struct Library {
    re_pattern_buffer buffer{};
    re_registers registers{};
    const char* error = nullptr;

    Library(const std::string& pattern, bool fold)
    {
        re_set_syntax(RE_BK_PLUS_QM | RE_NEWLINE_ALT);
        buffer.translate = reinterpret_cast<RE_TRANSLATE_TYPE>(const_cast<unsigned char*>(folding(fold)));
        buffer.fastmap = static_cast<char*>(std::malloc(256));
        error = re_compile_pattern(pattern.data(), pattern.size(), &buffer);
    }
    ~Library()
    {
        buffer.translate = nullptr;  // ours, not the library's to free
        regfree(&buffer);
        std::free(registers.start);
        std::free(registers.end);
    }
    bool selects(const std::string& line, VerifyMode mode)
    {
        return verify_line_with_library(&buffer, &registers,
                                        reinterpret_cast<const unsigned char*>(line.data()),
                                        line.size(), mode);
    }
};

struct Verifier {
    BackrefProgram program{};
    BackrefScratch scratch{};
    BackrefCompile result;

    Verifier(const std::string& pattern, bool fold)
    {
        result = compile_backref_program(pattern.data(), pattern.size(), folding(fold), &program);
        if (result == BACKREF_COMPILED && !backref_scratch_init(&scratch, &program))
            result = BACKREF_NO_MEMORY;
    }
    ~Verifier()
    {
        backref_scratch_release(&scratch);
        release_backref_program(&program);
    }
    BackrefVerdict verdict(const std::string& line, VerifyMode mode)
    {
        return backref_verify_line(&program, &scratch,
                                   reinterpret_cast<const unsigned char*>(line.data()),
                                   line.size(), mode);
    }
};

constexpr VerifyMode MODES[] = {{false, false}, {true, false}, {false, true}, {true, true}};

std::string show(const std::string& s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c == '\n')
            out += "\\n";
        else if (c < 32 || c >= 127)
            out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
        else
            out += char(c);
    }
    return out;
}

std::string show_mode(VerifyMode m)
{
    return std::string(m.match_words ? " -w" : "") + (m.match_lines ? " -x" : "");
}

class PatternMaker {
public:
    explicit PatternMaker(uint32_t seed) : random_(seed) {}

    std::string pattern()
    {
        std::string p;
        groups_ = 0;
        closed_ = 0;
        alternation(&p, 0);
        return p;
    }

    std::string line()
    {
        static const char alphabet[] = "aabbcAB _-x1\xe9.";
        std::string s;
        int length = pick(10);
        for (int i = 0; i < length; ++i)
            s += alphabet[pick(int(sizeof alphabet) - 1)];
        return s;
    }

private:
    int pick(int n) { return int(random_() % uint32_t(n)); }

    void alternation(std::string* p, int depth)
    {
        uint32_t before = closed_;
        sequence(p, depth);
        while (pick(5) == 0) {
            *p += pick(4) == 0 ? "\n" : "\\|";
            uint32_t so_far = closed_;
            closed_ = before;
            sequence(p, depth);
            closed_ |= so_far;
        }
    }

    void sequence(std::string* p, int depth)
    {
        int pieces = 1 + pick(4);
        for (int i = 0; i < pieces; ++i) {
            // Groups repeat less often: the verifier declines most shapes
            // where a repeated group is named.
            bool group = atom(p, depth);
            for (int n = 0; n < 2 && pick(group ? 8 : 4) == 0; ++n) {
                static const char* const ops[] = {"*", "\\?", "\\+"};
                *p += ops[pick(3)];
            }
        }
    }

    // Appends one atom; true when it is a group.
    bool atom(std::string* p, int depth)
    {
        switch (pick(16)) {
        case 0: case 1: case 2: {
            static const char literals[] = "abcAB x-_1+?|{}\xe9";
            *p += literals[pick(int(sizeof literals) - 1)];
            break;
        }
        case 3:
            *p += '.';
            break;
        case 4:
            bracket(p);
            break;
        case 5: case 6: case 7:
            if (depth < 3) {
                int group = groups_++;
                *p += "\\(";
                alternation(p, depth + 1);
                *p += "\\)";
                if (group < 9)
                    closed_ |= 1u << group;
                return true;
            } else {
                *p += 'a';
            }
            break;
        case 8: case 9: case 10:
            recall(p);
            break;
        case 11: {
            static const char* const anchors[] = {"^", "$", "\\<", "\\>", "\\b", "\\B"};
            *p += anchors[pick(6)];
            break;
        }
        case 12: {
            static const char* const escapes[] = {"\\w", "\\W", "\\.", "\\*", "\\a", "\\A", "\\[", "\\n"};
            *p += escapes[pick(8)];
            break;
        }
        default:
            *p += "ab"[pick(2)];
            break;
        }
        return false;
    }

    // Mostly a group closed before it in the same alternative.
    void recall(std::string* p)
    {
        std::vector<int> named;
        for (int g = 0; g < 9; ++g)
            if (closed_ & (1u << g))
                named.push_back(g);
        if (named.empty()) {
            *p += 'a';
            return;
        }
        *p += '\\';
        *p += char('1' + named[size_t(pick(int(named.size())))]);
    }

    void bracket(std::string* p)
    {
        *p += '[';
        if (pick(3) == 0)
            *p += '^';
        if (pick(4) == 0)
            *p += pick(2) ? ']' : '-';
        int members = 1 + pick(3);
        for (int i = 0; i < members; ++i) {
            switch (pick(5)) {
            case 0: {
                char from = "aA "[pick(3)];
                *p += from;
                *p += '-';
                *p += char(from + pick(3));
                break;
            }
            case 1:
                *p += "Z-a";
                break;
            case 2:
                *p += ".*$^\\x_\xe9"[pick(8)];
                break;
            default:
                *p += "abcAB"[pick(5)];
                break;
            }
        }
        if (pick(4) == 0)
            *p += '-';
        *p += ']';
    }

    std::mt19937 random_;
    int groups_ = 0;
    uint32_t closed_ = 0;  // groups a back-reference may name here
};

TEST(BackrefVerifier, AgreesWithTheLibraryOnRandomPatterns)
{
    PatternMaker maker(11);
    int64_t compared = 0;
    int patterns = 0;
    int declined = 0;
    int64_t history_faults = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string pattern = maker.pattern();
        std::vector<std::string> lines;
        for (int i = 0; i < 24; ++i)
            lines.push_back(maker.line());
        for (bool fold : {false, true}) {
            Library library(pattern, fold);
            if (library.error != nullptr)
                continue;
            Verifier verifier(pattern, fold);
            if (verifier.result == BACKREF_NOT_NEEDED)
                continue;
            ++patterns;
            if (verifier.result != BACKREF_COMPILED) {
                ++declined;
                continue;
            }
            for (const std::string& line : lines) {
                for (VerifyMode mode : MODES) {
                    BackrefVerdict v = verifier.verdict(line, mode);
                    if (v == BACKREF_UNDECIDED)
                        continue;
                    bool selected = library.selects(line, mode);
                    if (selected != (v == BACKREF_MATCH)) {
                        // The library's record keeps what earlier lines
                        // taught it, and that can change its answer (after
                        // «aa», «\(.\)\1\>» matches «--»): a record that
                        // has seen no other line decides.
                        Library fresh(pattern, fold);
                        selected = fresh.selects(line, mode);
                        ++history_faults;
                    }
                    ASSERT_EQ(v == BACKREF_MATCH, selected)
                        << "pattern «" << show(pattern) << "» fold " << fold << show_mode(mode)
                        << " line «" << show(line) << "»";
                    ++compared;
                }
            }
        }
    }
    std::printf("%d patterns, %d declined, %lld answers compared, %lld against a fresh record\n",
                patterns, declined, static_cast<long long>(compared),
                static_cast<long long>(history_faults));
    // Most random patterns repeat a named group or hold a loop that may
    // match nothing, which the verifier declines; enough others remain.
    EXPECT_GT(patterns - declined, 2500);
    EXPECT_GT(compared, 200000);
}

}  // namespace

namespace {

VerifyMode mode_of(const char* options)
{
    return {std::strchr(options, 'w') != nullptr, std::strchr(options, 'x') != nullptr};
}

// Readings of the library's that the verifier shares; each row is checked
// against the library too.
TEST(BackrefVerifier, ReadsPatternsAsTheLibraryDoes)
{
    struct {
        const char* pattern;
        const char* options;  // i: fold, w, x
        const char* line;
        bool selected;
    } cases[] = {
        {"\\(ab\\)\\1", "", "zabab", true},
        {"\\(ab\\)\\1", "", "abAB", false},
        {"\\(ab\\)\\1", "i", "abAB", true},  // the back-reference compares folded bytes
        // Under -i an escaped capital letter stays as typed and no folded
        // text byte equals it.
        {"\\(.\\)\\1\\A", "", "xxA", true},
        {"\\(.\\)\\1\\A", "i", "xxA", false},
        {"\\(.\\)\\1\\a", "i", "xxA", true},
        // A "*" after an anchor is the byte; "$" anchors before "\|" only.
        {"^*\\(a\\)\\1", "", "*aa", true},
        {"^*\\(a\\)\\1", "", "aa", false},
        {"\\(a\\)\\1$\\|x", "", "aab", false},
        {"\\(a\\)\\1$b", "", "aa$b", true},
        // "^" anchors after a line feed, which alternates.
        {"x\n^\\(a\\)\\1", "", "baa", false},
        {"x\n^\\(a\\)\\1", "", "aab", true},
        // "]" first and "-" last are members; "\w" and the word anchors
        // count '_'.
        {"\\([]a]\\)\\1", "", "]]", true},
        {"\\([a-]\\)\\1", "", "--", true},
        {"\\(\\w\\)\\1", "", "__", true},
        {"\\<\\(a\\)\\1", "", "_aa", false},
        // -w: a match must stand alone; a shorter one at the same start will
        // do. -x: the whole line; with -w as well, not an empty one.
        {"\\(a\\)\\1", "w", "xaa aa", true},
        {"\\(a\\)\\1", "w", "xaa", false},
        {"\\(a\\)\\(-\\1\\)*", "w", "a-a-ab", true},
        {"\\(a\\)\\1", "x", "aab", false},
        {"\\(a\\)\\1", "wx", "aa", true},
        {"\\(\\)\\1", "x", "", true},
        {"\\(\\)\\1", "wx", "", false},
    };
    for (const auto& c : cases) {
        bool fold = std::strchr(c.options, 'i') != nullptr;
        VerifyMode mode = mode_of(c.options);
        std::string shown = std::string("«") + show(c.pattern) + "» -" + c.options + " «" + c.line + "»";
        Verifier verifier(c.pattern, fold);
        ASSERT_EQ(verifier.result, BACKREF_COMPILED) << shown;
        EXPECT_EQ(verifier.verdict(c.line, mode), c.selected ? BACKREF_MATCH : BACKREF_NO_MATCH)
            << shown;
        Library library(c.pattern, fold);
        ASSERT_EQ(library.error, nullptr) << shown;
        EXPECT_EQ(library.selects(c.line, mode), c.selected) << shown;
    }
}

// Shapes the library misjudges, readings the verifier does not share, and
// patterns without back-references: all left to the library.
TEST(BackrefVerifier, DeclinesWhatItCannotDecideAsTheLibraryDoes)
{
    struct {
        const char* pattern;
        BackrefCompile result;
    } cases[] = {
        {"\\<\\([a-z][a-z]*\\) \\1\\>", BACKREF_COMPILED},
        {"\\(a\\|b\\)x\\1\\|c", BACKREF_COMPILED},
        {"\\(a\\)\\(-\\1\\)*", BACKREF_COMPILED},
        // A named group that repeats, or is not matched on every way to its
        // back-reference.
        {"\\(a\\)*\\1", BACKREF_DECLINED},
        {"\\(a\\)\\?\\1", BACKREF_DECLINED},
        {"\\(\\(a\\)\\2\\|b\\)\\+", BACKREF_DECLINED},
        // A loop that may match nothing, or holds an anchor.
        {"\\(\\(a\\)\\?*\\)\\1b", BACKREF_DECLINED},
        {"x\\(b\\?\\)*\\(a\\)\\2", BACKREF_DECLINED},
        {" \\|\\(\\W\\)\\1\\(\\<.\\)\\+", BACKREF_DECLINED},
        // A named group holding an anchor in an alternation, or a
        // back-reference.
        {"\\($\\|^\\)b\\1", BACKREF_DECLINED},
        {".\\?\\(\\)\\(\\1a\\|\\1\\)\\2", BACKREF_DECLINED},
        // GNU operators and bracket symbols.
        {"\\(a\\)\\1\\s", BACKREF_DECLINED},
        {"\\(a\\)\\1\\`", BACKREF_DECLINED},
        {"\\(a\\)\\1[[.a.]]", BACKREF_DECLINED},
        {"abc", BACKREF_NOT_NEEDED},
        {"[\\1]", BACKREF_NOT_NEEDED},
    };
    for (const auto& c : cases) {
        Verifier verifier(c.pattern, false);
        EXPECT_EQ(verifier.result, c.result) << "«" << show(c.pattern) << "»";
    }
}

// A line whose search would take too many steps, or too deep a backtrack
// stack, is left undecided, and verify_line asks the library.
TEST(BackrefVerifier, HandsOverLinesPastItsBudget)
{
    const std::string pattern = "\\(x\\)\\1\\(a\\|a\\)*c";  // 2^n ways through n a's
    struct {
        std::string line;
        bool selected;
        uint64_t library_lines;
    } cases[] = {
        {"xx" + std::string(60, 'a'), false, 1},        // the budget runs out
        {"xx" + std::string(60, 'a') + "c", true, 0},   // the first way matches
        {"xx" + std::string(40000, 'a') + "c", true, 1},  // the stack runs out
    };
    for (const auto& c : cases) {
        Verifier verifier(pattern, false);
        ASSERT_EQ(verifier.result, BACKREF_COMPILED);
        const auto* text = reinterpret_cast<const unsigned char*>(c.line.data());
        if (!c.selected) {
            EXPECT_EQ(verifier.verdict(c.line, {}), BACKREF_UNDECIDED);
        }
        Library library(pattern, false);
        LineVerifier lines;
        ASSERT_TRUE(line_verifier_init(&lines, &library.buffer, &verifier.program));
        EXPECT_EQ(verify_line(&lines, text, c.line.size(), {}), c.selected) << c.line.size();
        EXPECT_EQ(lines.library_lines, c.library_lines) << c.line.size();
        line_verifier_release(&lines);
    }
}

}  // namespace
