// --charset end to end: on the real CP866 base, patterns typed in UTF-8 find
// exactly the lines that their CP866 forms find in the stored bytes, and the
// output is valid UTF-8 that converts back to the stored lines; areas of
// the three kinds with messages in many charsets (named by CHRS or
// CODEPAGE, by no kludge, by an unknown name, with undecodable bytes) read
// as they should; the options' errors; a locale whose charset is not UTF-8.
#include "driver/e2e.h"
#include "support/squish_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// The characters the -w wrapper takes for word characters in a CP866 text
// decoded, written as a bracket expression of CP866's byte order: the
// Cyrillic letters (а-п and р-я lie apart there), Ёё Єє Її Ўў, ASCII
// letters, digits and '_'.
const std::string NOT_WORD = "[^а-пр-яА-ЯЁёЄєЇїЎўa-zA-Z0-9_]";

// pattern in the -w wrapper, for a search of the stored bytes.
std::string as_word(const std::string& pattern)
{
    return "\\(^\\|" + NOT_WORD + "\\)" + pattern + "\\(" + NOT_WORD + "\\|$\\)";
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(CharsetRealBase, Utf8PatternsFindTheLinesOfTheirCp866Forms)
{
    if (!std::filesystem::exists(squish_data_name(real_base())))
        GTEST_SKIP() << "no copy of the real base at " << real_base();
    const std::string area = std::string("$").append(real_base());
    // Each row: a search with --charset and a pattern typed in UTF-8, and a
    // search of the stored bytes with the pattern (written here in UTF-8,
    // converted to CP866) that means the same there.
    const struct {
        std::vector<std::string> options;
        std::string pattern;
        std::vector<std::string> raw_options;
        std::string raw_pattern;
    } cases[] = {
        {{}, "привет", {}, "привет"},
        {{"-i"}, "привет", {}, "[пП][рР][иИ][вВ][еЕ][тТ]"},
        {{"-w"}, "ядр[ао]", {}, as_word("ядр[ао]")},
        {{"-i", "-w"}, "ЯДР[АО]", {}, as_word("[яЯ][дД][рР][аоАО]")},
        {{"-i", "-w"}, "linux", {"-i"}, as_word("linux")},
        // [а-я] is the code points а to я (ё is not among them).
        {{}, "[а-я]\\+ция", {}, "[а-пр-я]\\+ция"},
        {{"-i"}, "[а-я]\\+ЦИЯ", {}, "[а-пр-яА-Я]\\+[цЦ][иИ][яЯ]"},
        {{}, "[А-Я][^ а-я]", {}, "[А-Я][^ а-пр-я]"},
        {{}, "ви.т", {}, "ви.т"},
        {{"-x"}, "Привет!", {"-x"}, "Привет!"},
        // Back-references: verified on the decoded text, under -w with its
        // letters.
        {{}, "\\(о\\)\\1", {}, "\\(о\\)\\1"},
        {{"-w"}, "\\([а-я]\\+\\)-\\1", {}, as_word("\\([а-пр-я]\\+\\)-\\2")},
        {{"-v", "-c"}, "е", {"-v", "-c"}, "е"},
    };
    const std::vector<std::string> charset = {"--no-banner", "--charset=auto",
                                              "--default-charset=CP866", "-n"};
    for (const auto& c : cases) {
        const std::string shown = shown_args(c.options) + c.pattern;
        bool converts = false;
        const std::string raw_pattern = converted("CP866", "UTF-8", c.raw_pattern, &converts);
        ASSERT_TRUE(converts) << shown;
        ProgramResult decoded = run_moorsift(with(charset, with(c.options, {c.pattern, area})), UTF8_LOCALE);
        ProgramResult raw =
            run_moorsift(with({"--no-banner", "-n"}, with(c.raw_options, {raw_pattern, area})), UTF8_LOCALE);
        EXPECT_EQ(decoded.status, 0) << shown << decoded.err;
        EXPECT_EQ(raw.status, 0) << shown << raw.err;
        EXPECT_GT(without_headers(raw.out).size(), 0u) << shown;
        bool valid = false;
        converted("UTF-16LE", "UTF-8", decoded.out, &valid);
        EXPECT_TRUE(valid) << shown;
        bool back = false;
        EXPECT_TRUE(converted("CP866", "UTF-8", decoded.out, &back) == raw.out) << shown;
        EXPECT_TRUE(back) << shown;
    }
    // Without line numbers the messages that cannot hold a word are handed
    // out as no text at all (under -v as empty lines): counts, lists and
    // headings stay the same.
    const std::vector<std::string> outputs[] = {{"-c"}, {"-l"}, {"--heading"}, {"-o"}, {"-v", "-c"}};
    for (const auto& options : outputs) {
        const std::string shown = shown_args(options);
        const std::string raw_pattern = converted("CP866", "UTF-8", "Привет", nullptr);
        ProgramResult decoded = run_moorsift(
            with({"--no-banner", "--charset=auto", "--default-charset=CP866"}, with(options, {"Привет", area})),
            UTF8_LOCALE);
        ProgramResult raw = run_moorsift(with({"--no-banner"}, with(options, {raw_pattern, area})), UTF8_LOCALE);
        EXPECT_EQ(decoded.status, 0) << shown << decoded.err;
        EXPECT_FALSE(without_headers(raw.out).empty()) << shown;
        EXPECT_TRUE(converted("CP866", "UTF-8", decoded.out, nullptr) == raw.out) << shown;
    }
}

// A description for tools/areabuild of messages in many charsets; each
// names its own charset in the text too.
std::string mixed_description()
{
    struct Message {
        std::string kludge;   // the charset kludge, or none
        std::string charset;  // what areabuild stores the UTF-8 lines in; empty: as written
        std::string from;
        std::string body;
    };
    const Message messages[] = {
        {"CHRS: CP866 2", "CP866", "Иван Петров", "Привет из Москвы (CP866)"},
        {"CHRS: KOI8-R 2", "KOI8-R", "Пётр", "Привет из Киева (KOI8-R)"},
        {"CHRS: LATIN-1 2", "ISO-8859-1", "Jürgen", "Grüße aus Köln (Latin-1)"},
        {"CHRS: UTF-8 4", "", "Олег", "Привет из Минска, € и ё (UTF-8)"},
        {"", "CP437", "Anna", "Grüße ohne CHRS (default)"},
        {"CHRS: NO-SUCH-SET 2", "CP437", "Bob", "Mañana (unknown)"},
        {"CHRS: CP1251 2", "", "Vera", "a\x98z (undecodable)"},
        {"CODEPAGE: 866", "CP866", "Саша", "Привет (CODEPAGE)"},
        {"CHRS: IBMPC 2", "CP437", "Karl", "Größe (IBMPC)"},
    };
    std::string d = "@area MIXED\n@zone 2\n";
    for (const Message& m : messages) {
        d += "@message\nFrom: " + m.from + "\nTo: All\nSubject: " + m.from +
             "\nDate: 01 Mar 24 10:00:00\nOrigin: 2:5020/1\n";
        if (!m.kludge.empty())
            d += "Kludge: " + m.kludge + "\n";
        if (!m.charset.empty())
            d += "Charset: " + m.charset + "\n";
        d += "Body:\n" + m.body + "\n\n";
    }
    return d;
}

// Areas of the three kinds built from the same messages read alike: each
// message in the charset it names, the default for one that names none or
// one iconv lacks, U+FFFD for a byte that does not decode.
TEST(CharsetAreas, MixedCharsetsInEveryKind)
{
    TempDir dir;
    const std::string description = dir.file("mixed.area");
    write_file(description, mixed_description());
    const std::vector<std::string> areas = {dir.file("msg"), std::string("$").append(dir.file("squish")),
                                            dir.file("jam.jhr")};
    for (const std::string& area : areas)
        ASSERT_EQ(run_areabuild({description, area}).status, 0) << area;

    const std::string lines =
        "Größe (IBMPC)\nПривет (CODEPAGE)\na\xEF\xBF\xBDz (undecodable)\nMañana (unknown)\n"
        "Grüße ohne CHRS (default)\nПривет из Минска, € и ё (UTF-8)\nGrüße aus Köln (Latin-1)\n"
        "Привет из Киева (KOI8-R)\nПривет из Москвы (CP866)\n";
    for (const std::string& area : areas) {
        ProgramResult r = run_moorsift({"--no-banner", "--charset=auto", "-h", ".", area}, UTF8_LOCALE);
        EXPECT_EQ(without_headers(r.out), lines) << area;
        EXPECT_EQ(r.status, 0) << area << r.err;
        r = run_moorsift({"--no-banner", "--charset=auto", "-n", "-i", "ПРИВЕТ", area}, UTF8_LOCALE);
        EXPECT_EQ(without_headers(r.out),
                  "2:Привет (CODEPAGE)\n6:Привет из Минска, € и ё (UTF-8)\n8:Привет из Киева (KOI8-R)\n"
                  "9:Привет из Москвы (CP866)\n")
            << area;
        // A default that is a DOS code page is what IBMPC means; with any
        // other it is CP437.
        r = run_moorsift({"--no-banner", "--charset=auto", "--default-charset=CP866", "-c", "GrФсe", area},
                         UTF8_LOCALE);
        EXPECT_EQ(without_headers(r.out), "1\n") << area;
        r = run_moorsift({"--no-banner", "--charset=auto", "--default-charset=KOI8-R", "-c", "Größe", area},
                         UTF8_LOCALE);
        EXPECT_EQ(without_headers(r.out), "1\n") << area;
    }

    // Headings decode the names as the text; -b counts the decoded bytes.
    ProgramResult r = run_moorsift({"--no-banner", "--charset=auto", "--heading", "-b", "Москв", areas[1]},
                                   UTF8_LOCALE);
    EXPECT_EQ(r.out, areas[1] + " #1  From: Иван Петров (2:5020/1)  To: All  Date: 2024-03-01 10:00\n"
                     "Subj: Иван Петров\n" +
                         std::to_string(lines.size() - std::string("Привет из Москвы (CP866)\n").size()) +
                         ":Привет из Москвы (CP866)\n");
    // Without -b the messages that cannot hold the word are not decoded:
    // the heading and the numbers stay those of the decoded text.
    r = run_moorsift({"--no-banner", "--charset=auto", "--heading", "-n", "Киев", areas[1]}, UTF8_LOCALE);
    EXPECT_EQ(r.out, areas[1] + " #2  From: Пётр (2:5020/1)  To: All  Date: 2024-03-01 10:00\n"
                     "Subj: Пётр\n8:Привет из Киева (KOI8-R)\n");
}

// One charset for every message, and the errors of the two options.
TEST(CharsetOptions, NamedCharsetAndErrors)
{
    TempDir dir;
    const std::string area = dir.file("area");
    mkdir(area.c_str(), 0755);
    write_msg_file(area + "/1.msg", {.kludges = {"CHRS: CP866 2"}, .body = "\xf0\xd2\xc9\xd7\xc5\xd4\r"});
    struct Case {
        std::vector<std::string> options;
        std::string out;
        std::string err;
        int status;
        std::vector<std::string> env = UTF8_LOCALE;
    } cases[] = {
        {{"--charset=KOI8-R", "Привет"}, "Привет\n", "", 0},
        {{"--charset=koi8-r", "-c", "Привет"}, "1\n", "", 0},
        {{"--charset=auto", "Привет"}, "", "", 1},
        {{"--charset=raw", "-c", "\xf0\xd2\xc9"}, "1\n", "", 0},
        {{"--charset=auto", "-c", "\xf0\xd2\xc9"}, "0\n", "", 1},
        // Outside a UTF-8 locale the text is in the locale's charset: ASCII
        // has no Cyrillic.
        {{"--charset=KOI8-R", "."}, "??????\n", "", 0, {"LC_ALL=C"}},
        {{"--charset=KOI8-R", "-c", "x"},
         "0\n",
         "moorsift: the locale of the environment cannot be had; the \"C\" locale is used\n",
         1,
         {"LC_ALL=xx_NOWHERE.UTF-8"}},
        {{"--charset=NO-SUCH", "x"}, "", "moorsift: option --charset: unknown charset 'NO-SUCH'\n" + usage_text(), 2},
        {{"--charset=auto", "--default-charset=CP866//IGNORE", "x"},
         "",
         "moorsift: option --default-charset: unknown charset 'CP866//IGNORE'\n" + usage_text(),
         2},
        {{"--charset=", "x"}, "", "moorsift: option --charset needs auto, raw or a charset name\n" + usage_text(), 2},
        {{"--default-charset", "", "x"}, "", "moorsift: option --default-charset needs a charset name\n" + usage_text(), 2},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = with({"--no-banner"}, c.options);
        args.push_back(area);
        ProgramResult r = run_moorsift(args, c.env);
        const std::string shown = shown_args(args);
        EXPECT_EQ(without_headers(r.out), c.out) << shown;
        EXPECT_EQ(r.err, c.err) << shown;
        EXPECT_EQ(r.status, c.status) << shown;
    }
}

// In a KOI8-R locale (made with localedef; skipped where the locale
// sources are missing) patterns are KOI8-R, the output is too, and -i folds
// its Cyrillic letters, in a back-reference as well.
TEST(CharsetOptions, SingleByteLocale)
{
    TempDir dir;
    if (std::system(("localedef -i ru_RU -f KOI8-R " + dir.file("ru_RU.KOI8-R") + " >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "cannot make a KOI8-R locale with localedef";
    const std::string area = dir.file("area");
    mkdir(area.c_str(), 0755);
    write_msg_file(area + "/1.msg", {.kludges = {"CHRS: CP866 2"},
                                     .body = "\x8f\xe0\xa8\xa2\xa5\xe2 \xa2\xe1\xa5\xac\r"  // Привет всем
                                             "\xae\xae \xae\x8e\r"});                       // оо оО
    // The C library keeps the list it makes of LOCPATH and never frees it:
    // a sanitized build is told that this is not a leak of the program's.
    write_file(dir.file("leaks"), "leak:__argz_add_sep\n");
    const std::vector<std::string> env = {"LOCPATH=" + dir.path(), "LC_ALL=ru_RU.KOI8-R",
                                          "LSAN_OPTIONS=print_suppressions=0:suppressions=" + dir.file("leaks")};
    const struct {
        std::vector<std::string> options;
        std::string out;
    } cases[] = {
        {{"\xf0\xd2\xc9\xd7\xc5\xd4"}, "\xf0\xd2\xc9\xd7\xc5\xd4 \xd7\xd3\xc5\xcd\n"},
        {{"-i", "\xd0\xd2\xc9\xd7\xc5\xd4"}, "\xf0\xd2\xc9\xd7\xc5\xd4 \xd7\xd3\xc5\xcd\n"},
        {{"-i", "-w", "\xf7\xf3\xc5\xcd"}, "\xf0\xd2\xc9\xd7\xc5\xd4 \xd7\xd3\xc5\xcd\n"},
        {{"-w", "\xd7\xd3\xc5"}, ""},
        {{"-i", "-x", "\\(\xcf\\)\\1 \\1\\1"}, "\xcf\xcf \xcf\xef\n"},
        {{"-x", "\\(\xcf\\)\\1 \\1\\1"}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = with({"--no-banner", "--charset=auto", "-h"}, c.options);
        args.push_back(area);
        ProgramResult r = run_moorsift(args, env);
        EXPECT_EQ(without_headers(r.out), c.out) << shown_args(args);
        EXPECT_EQ(r.err, "") << shown_args(args);
    }
}

}  // namespace
