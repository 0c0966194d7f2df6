// The pattern end to end: where it comes from (-e, -f, the operand), the
// errors of both matchers, and the lines the regex library verifies
// (back-references, with -w and -x on that path).
#include "driver/e2e.h"

#include <gtest/gtest.h>

namespace {

// One message; returns the area path.
std::string one_message_area(const TempDir& dir, const std::vector<std::string>& lines)
{
    std::string area = dir.file("area");
    write_area(area, {message_text(lines)});
    return area;
}

struct SearchCase {
    std::vector<std::string> args;  // before the area path
    std::string lines;              // the printed lines (after the header line)
    int status;
};

void expect_searches(const std::vector<std::string>& lines, const std::vector<SearchCase>& cases)
{
    TempDir dir;
    std::string area = one_message_area(dir, lines);
    for (const SearchCase& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(area);
        ProgramResult r = run_moorsift(args);
        std::string shown = shown_args(c.args);
        EXPECT_EQ(r.out, message_line(1, text_bytes(lines)) + c.lines) << shown;
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(r.err, BANNER) << shown;
    }
}

// The automaton cannot decide back-references; the library rejects the lines
// it accepts wrongly, and the lines after a rejected one keep their numbers.
TEST(Verification, BackReferences)
{
    expect_searches({"abcd", "abab", "xyz", "ab ab ab", "zzabab", "ABAB"},
                    {
                        {{"-n", "\\(ab\\)\\1"}, "2:abab\n5:zzabab\n", 0},
                        {{"-n", "-i", "\\(ab\\)\\1"}, "2:abab\n5:zzabab\n6:ABAB\n", 0},
                        {{"-c", "\\(ab\\)\\1"}, "2\n", 0},
                        {{"-n", "-v", "\\(ab\\)\\1"}, "1:abcd\n3:xyz\n4:ab ab ab\n6:ABAB\n", 0},
                        {{"-n", "-A", "1", "\\(ab\\)\\1"}, "2:abab\n3-xyz\n----------\n5:zzabab\n6-ABAB\n", 0},
                        {{"-n", "\\(ab\\)z\\1"}, "", 1},
                    });
}

// -w and -x on the verification path count letters, digits and '_' as word
// bytes and look at the library's match bounds.
TEST(Verification, WholeWordsAndLines)
{
    expect_searches(
        {"xaa aa", "xaa", "aa_", "a-a-ab", "ab", "aa1", "aa", "baa", "aab"},
        {
            // The match at 1 touches x; the one at 4 stands alone.
            {{"-n", "-w", "\\(a\\)\\1"}, "1:xaa aa\n7:aa\n", 0},
            // The longest match at 0 runs into b; a shorter one ends at '-'.
            {{"-n", "-w", "\\(a\\)\\(-\\1\\)*"}, "4:a-a-ab\n", 0},
            {{"-n", "-x", "\\(a\\)\\1"}, "7:aa\n", 0},
            {{"-n", "-x", "-w", "\\(a\\)\\1"}, "7:aa\n", 0},
            {{"-n", "-x", "-v", "\\(a\\)\\1"}, "1:xaa aa\n2:xaa\n3:aa_\n4:a-a-ab\n5:ab\n6:aa1\n8:baa\n9:aab\n", 0},
        });
}

// Asked for a shorter match with back-references, the library can answer
// with one that runs past the stop it was given; the whole-word check takes
// no such answer and ends (it used to ask again for ever).
TEST(Verification, WholeWordsWhenTheLibraryOverrunsItsStop)
{
    expect_searches({"aaaaa", "aaaa x", "x aaaa"},
                    {
                        {{"-n", "-w", "\\(a[&-z]\\)\\1"}, "2:aaaa x\n3:x aaaa\n", 0},
                        {{"-n", "-i", "-w", "\\(a[&-z]\\)\\1"}, "2:aaaa x\n3:x aaaa\n", 0},
                    });
}

// The library's record keeps what the lines before taught it: after «aa» it
// took «--» for a match of «\(.\)\1\>», whose \> needs a word byte before
// it. The project's verifier decides such patterns, line by line alike.
TEST(Verification, AnswersDoNotDependOnTheLinesBefore)
{
    expect_searches({"aa", "--", "bb", ".."}, {{{"-n", "\\(.\\)\\1\\>"}, "1:aa\n3:bb\n", 0}});
}

// Without back-references the automaton's word wrapper decides; it counts
// letters, digits and '_' as word bytes, as the verification path does (the
// last pattern goes that way), so node numbers are whole words only where
// they end. With -x too, only lines that the pattern matches whole count.
TEST(Verification, WordWrapperWithoutBackReferences)
{
    expect_searches({"foo1", "foo_", "(foo)", "food", "2:5020/1100.4", "via 2:5020/110.", "foo"},
                    {
                        {{"-n", "-w", "foo"}, "3:(foo)\n7:foo\n", 0},
                        {{"-n", "-w", "5020/110"}, "6:via 2:5020/110.\n", 0},
                        {{"-n", "-w", "5020/11"}, "", 1},
                        {{"-n", "-x", "-w", "foo"}, "7:foo\n", 0},
                        {{"-n", "-w", "-x", "[a-z]*"}, "4:food\n7:foo\n", 0},
                        {{"-n", "-x", "foo"}, "7:foo\n", 0},
                        {{"-n", "-w", "f\\(o\\)\\1*"}, "3:(foo)\n7:foo\n", 0},
                    });
}

// The pattern from -e (the last one wins), from the operand, or from a file.
TEST(PatternSource, ExpressionsAndFiles)
{
    TempDir files;
    std::string two_lines = files.file("two");
    write_file(two_lines, "foo\nbar\n");
    std::string two_feeds = files.file("feeds");
    write_file(two_feeds, "foo\n\n");
    std::string empty = files.file("empty");
    write_file(empty, "");
    std::string no_feed = files.file("nofeed");
    write_file(no_feed, "ba");

    expect_searches({"foo", "bar", "baz", "a+b", "a?"},
                    {
                        {{"-n", "-f", two_lines}, "1:foo\n2:bar\n", 0},
                        {{"-n", "-f", two_feeds}, "1:foo\n2:bar\n3:baz\n4:a+b\n5:a?\n", 0},
                        {{"-n", "-f", empty}, "1:foo\n2:bar\n3:baz\n4:a+b\n5:a?\n", 0},
                        {{"-n", "-f", no_feed}, "2:bar\n3:baz\n", 0},
                        {{"-n", "-f", empty, "-f", no_feed}, "2:bar\n3:baz\n", 0},
                        {{"-n", "-e", "foo", "-e", "baz"}, "3:baz\n", 0},
                        {{"-n", "-e", "-v"}, "", 1},
                        // + and ? are operators only after a backslash.
                        {{"-n", "a+b"}, "4:a+b\n", 0},
                        {{"-n", "-x", "a\\?"}, "", 1},
                        {{"-n", "-x", "a?"}, "5:a?\n", 0},
                        {{"-n", "^ba\\+[rz]$"}, "2:bar\n3:baz\n", 0},
                    });
}

// Lists of words long enough that the library gets them as a tree of
// groups; plain words are decided by the literal search alone, a list with a
// '.' in it by the automaton. The matched parts, counts and numbers are
// those of the words.
TEST(PatternSource, LongWordLists)
{
    TempDir files;
    std::string list = "Sysop\n";
    for (int i = 0; i < 200; i++) {
        list += 'w';
        list += std::to_string(i);
        list += "z\n";
    }
    std::string words = files.file("words");
    write_file(words, list);
    std::string dotted = files.file("dotted");
    write_file(dotted, list + "foo.bar\n");
    expect_searches({"the Sysop said w7z", "w77z W7Z w1z", "nothing", "fooxbar w2"},
                    {
                        {{"-n", "-f", words}, "1:the Sysop said w7z\n2:w77z W7Z w1z\n", 0},
                        {{"-o", "-f", words}, "Sysop\nw7z\nw77z\nw1z\n", 0},
                        {{"-c", "-i", "-f", words}, "2\n", 0},
                        {{"-o", "-i", "-w", "-f", words}, "Sysop\nw7z\nw77z\nW7Z\nw1z\n", 0},
                        {{"-c", "-v", "-f", words}, "2\n", 0},
                        {{"-n", "-f", dotted}, "1:the Sysop said w7z\n2:w77z W7Z w1z\n4:fooxbar w2\n", 0},
                        {{"-o", "-i", "-f", dotted}, "Sysop\nw7z\nw77z\nW7Z\nw1z\nfooxbar\n", 0},
                    });
}

// MUSTDEBUG shows the must string before any search output, lowered under
// -i; -n and -v show none.
TEST(PatternSource, MustDebugLine)
{
    TempDir dir;
    std::string area = one_message_area(dir, {"say Hello there", "hello"});
    const std::string header = message_line(1, text_bytes({"say Hello there", "hello"}));
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"Hello"}, "must have: \"Hello\"\n" + header + "say Hello there\n"},
        {{"-i", "HeLLo"}, "must have: \"hello\"\n" + header + "say Hello there\nhello\n"},
        {{"-c", "x*Hel\\(lo\\|p\\)"}, "must have: \"Hel\"\n" + header + "1\n"},
        {{"-n", "Hello"}, header + "1:say Hello there\n"},
        {{"-v", "Hello"}, header + "hello\n"},
        {{"."}, header + "say Hello there\nhello\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(area);
        ProgramResult r = run_moorsift(args, {"MUSTDEBUG="});
        EXPECT_EQ(r.out, c.out) << c.args[0];
    }
}

// Pattern errors end the run before any area is searched: the banner, then
// "<name>: <text>", status 2.
TEST(PatternErrors, Texts)
{
    TempDir dir;
    std::string area = one_message_area(dir, {"abc"});
    std::string directory = dir.file("subdir");
    write_area(directory, {});
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"a\\1"}, "Invalid back reference"},
        {{"\\(ab"}, "Unbalanced ("},
        {{"ab\\)"}, "Unbalanced )"},
        {{"[ab"}, "Unbalanced ["},
        {{"ab\\"}, "Unfinished \\ quote"},
        {{"-f", dir.file("missing")}, dir.file("missing") + ": No such file or directory"},
        // A directory opens for reading but cannot be read: not an empty pattern.
        {{"-f", directory}, directory + ": Is a directory"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(area);
        ProgramResult r = run_moorsift(args);
        EXPECT_EQ(r.err, BANNER + ("moorsift: " + c.message + "\n")) << c.args.back();
        EXPECT_EQ(r.out, "") << c.args.back();
        EXPECT_EQ(r.status, 2) << c.args.back();
    }
}

}  // namespace
