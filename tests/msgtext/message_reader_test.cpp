// The message reader over *.MSG areas: the walk from the highest number
// down, header lines, pieces, failures that do not end the walk, and the
// text it hands out.
#include "msgbase/file_services.h"
#include "msgbase/msgbase.h"
#include "msgtext/msgtext.h"
#include "msgtext/normalise_reference.h"
#include "support/msg_fixture.h"
#include "support/squish_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iconv.h>
#include <map>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

struct AreaRun {
    int opened = 0;
    int open_errno = 0;
    std::string out;   // header lines and text, in the order they were produced
    std::string text;  // the text alone
    std::string err;
    uint64_t failed = 0;
    size_t calls = 0;
};

// The header line the search prints when the reader starts a message.
void print_header(void*, const MessageStart* start)
{
    std::printf("Message #%lu (%lu bytes):\n", static_cast<unsigned long>(start->number),
                static_cast<unsigned long>(start->length));
}

// One reader for every area of the tests, as a search keeps one for all its
// areas: what one area leaves behind would show in the next.
MessageSource& reader()
{
    static MessageSource source = {nullptr, nullptr, 0, 0, 0, 0, {print_header, nullptr, nullptr}, nullptr};
    return source;
}

// Reads a whole area the way the search buffer does, with `size` bytes of
// room per call; the text is written to standard output after each call so
// that `out` shows where the header lines fall. `between` runs after the
// area was opened and after every call.
AreaRun read_area(const std::string& path, size_t size = 8192,
              const std::function<void(size_t calls)>& between = {})
{
    AreaRun run;
    MessageSource* source = &reader();
    uint64_t failed_before = source->failed_messages;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    errno = 0;
    // A leading '$' names a Squish base, as on the command line.
    bool squish = !path.empty() && path[0] == '$';
    run.opened = open_message_source(source, path.c_str() + (squish ? 1 : 0),
                                     squish ? AREA_KIND_SQUISH : AREA_KIND_MSG);
    run.open_errno = errno;
    if (run.opened == 0) {
        std::vector<char> buffer(size + 1, '\x7f');
        for (;;) {
            if (between)
                between(run.calls);
            size_t n = read_message_text(source, buffer.data(), size);
            EXPECT_LE(n, size);
            EXPECT_EQ(buffer[size], '\x7f');  // nothing written past the room
            if (n == 0)
                break;
            ++run.calls;
            run.text.append(buffer.data(), n);
            std::fwrite(buffer.data(), 1, n, stdout);
            if (run.calls > 1000000) {
                ADD_FAILURE() << "the reader does not end";
                break;
            }
        }
        EXPECT_EQ(read_message_text(source, buffer.data(), size), 0u);  // and stays ended
        EXPECT_EQ(close_message_source(source), 0);
    }
    std::fflush(stdout);
    run.out = testing::internal::GetCapturedStdout();
    run.err = testing::internal::GetCapturedStderr();
    run.failed = source->failed_messages - failed_before;
    return run;
}

std::string header(unsigned number, size_t length)
{
    return "Message #" + std::to_string(number) + " (" + std::to_string(length) + " bytes):\n";
}

void write_message(const TempDir& dir, unsigned number, const MsgDescription& description)
{
    write_msg_file(dir.file(std::to_string(number) + ".msg"), description);
}

std::string normalised(const std::string& piece, bool last)
{
    std::string scratch(normalise_scratch_size(piece.size()), '\0');
    std::string out(normalised_size_bound(piece.size()), '\0');
    out.resize(normalise_piece(piece.data(), piece.size(), last, scratch.data(), out.data()));
    return out;
}

// Normalises raw text the way the reader must: pieces of 8192 bytes.
std::string in_pieces(const std::string& raw)
{
    std::string result;
    for (size_t at = 0; at < raw.size(); at += RAW_PIECE_SIZE)
        result += normalised(raw.substr(at, RAW_PIECE_SIZE), at + RAW_PIECE_SIZE >= raw.size());
    return result;
}

// A long paragraph text: words of varying length, a CR now and then.
std::string long_text(size_t length, unsigned seed)
{
    std::string text;
    unsigned state = seed;
    while (text.size() < length) {
        state = state * 1103515245 + 12345;
        size_t word = 1 + (state >> 16) % 11;
        text += std::string(word, static_cast<char>('a' + (state >> 8) % 26));
        text += (state >> 20) % 23 == 0 ? '\r' : ' ';
    }
    text.resize(length);
    return text;
}

// Every file of a directory tree with its bytes and modification time.
std::map<std::string, std::pair<std::string, fs::file_time_type>> snapshot(const std::string& root)
{
    std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file())
            files[entry.path()] = {read_file(entry.path()), entry.last_write_time()};
    }
    return files;
}

}  // namespace

TEST(MessageReader, WalksFromTheHighestNumberDownWithAHeaderLineEach)
{
    TempDir dir;
    write_message(dir, 1, {.body = "one\r"});
    write_message(dir, 2, {.kludges = {"MSGID: 1:2/3 1", "PID: X"}, .body = "two\r"});
    write_message(dir, 3, {.area_tag = "TEST", .body = "three\r", .seen_by = {"1/2"}, .path = {"1/2"}});
    AreaRun run = read_area(dir.path());
    ASSERT_EQ(run.opened, 0);
    EXPECT_EQ(run.out, header(3, 31) + "three\n" + header(2, 5) + "two\n" + header(1, 5) + "one\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.failed, 0u);
}

TEST(MessageReader, GapsAndEmptyMessagesArePassedOver)
{
    TempDir dir;
    write_message(dir, 9, {.body = "nine\r"});
    write_msg_file_of_size(dir.file("7.msg"), 190);         // empty text
    write_message(dir, 6, {.body = ""});                    // only the NUL
    write_message(dir, 5, {.body = "\r\x01PATH: 1/2\r"});  // only control lines
    write_message(dir, 2, {.body = "two\r"});
    AreaRun run = read_area(dir.path());
    EXPECT_EQ(run.out, header(9, 6) + "nine\n" + header(7, 0) + header(6, 1) + header(5, 1) +
                           header(2, 5) + "two\n");
    EXPECT_EQ(run.err, "");
}

TEST(MessageReader, NumbersAboveTheSignedRangePrintInFull)
{
    TempDir dir;
    write_message(dir, 65535, {.body = "top\r"});
    write_message(dir, 40000, {.body = "middle\r"});
    write_message(dir, 1, {.body = "bottom\r"});
    AreaRun run = read_area(dir.path());
    EXPECT_EQ(run.out, header(65535, 5) + "top\n" + header(40000, 8) + "middle\n" + header(1, 8) +
                           "bottom\n");
}

// A message that is there but cannot be read is reported and counted; a
// number whose file has gone is passed over silently; the walk goes on.
TEST(MessageReader, AFailedMessageDoesNotEndTheWalk)
{
    TempDir dir;
    for (unsigned n = 1; n <= 6; ++n)
        write_message(dir, n, {.body = "text " + std::to_string(n) + "\r"});
    // Message 5 is longer than the reader holds in memory, so its second
    // piece comes from the file again.
    const size_t long_body = WHOLE_MESSAGE_ROOM + 4000;
    write_message(dir, 5, {.body = std::string(long_body, 'x') + "\r"});
    AreaRun run = read_area(dir.path(), 8192, [&](size_t calls) {
        if (calls == 0) {
            fs::remove(dir.file("4.msg"));                   // gone: a gap
            fs::remove(dir.file("3.msg"));
            fs::create_directory(dir.file("3.msg"));         // opens, but does not read
            fs::remove(dir.file("2.msg"));
            fs::create_symlink("2.msg", dir.file("2.msg"));  // a loop: does not open
        }
        // Message 5: its first bytes, its size and the tail search's reads
        // of its pieces after the first (two calls each) before the first
        // piece; for the second piece, the first bytes again, then its text
        // fails.
        if (calls == 1)
            set_fault_injection(0, 3 + 2 * (long_body / RAW_PIECE_SIZE) + 3);
    });
    set_fault_injection(0, 0);
    std::string first_piece;  // 8192 bytes wrapped, and the line feed that ends the message
    for (int line = 0; line < 103; ++line)
        first_piece += std::string(79, 'x') + "\n";
    first_piece += std::string(55, 'x') + "\n";
    EXPECT_EQ(run.out, header(6, 8) + "text 6\n" + header(5, long_body + 2) + first_piece + header(1, 8) +
                           "text 1\n");
    EXPECT_EQ(run.err, "\bCan not read message.\n\bCan not read message length\n"
                       "\bCan not open message #2.\n");
    EXPECT_EQ(run.failed, 3u);
}

TEST(MessageReader, NoMemoryForTheReaderFailsTheOpen)
{
    TempDir dir;
    write_message(dir, 1, {});
    for (uint64_t allocation = 1; allocation <= 4; ++allocation) {  // the path, then the buffers
        set_fault_injection(allocation, 0);
        AreaRun run = read_area(dir.path());
        set_fault_injection(0, 0);
        EXPECT_EQ(run.opened, -1);
        EXPECT_EQ(run.open_errno, ENOMEM);
        EXPECT_EQ(run.err, "\bOut of memory.\n");
    }
}

// Raw pieces are 8192 bytes of text whatever the room the caller offers, the
// normalised bytes that do not fit are handed out by the next calls, and the
// control lines of a long message never come back in a later piece.
TEST(MessageReader, LongMessagesGiveTheSameTextWhateverTheRoom)
{
    TempDir dir;
    const std::string body = long_text(20000, 7);
    write_message(dir, 2, {.kludges = {"MSGID: 1:2/3 cafe", "CHRS: CP866 2"}, .body = body,
                           .final_nul = false});
    write_message(dir, 1, {.body = "after\r"});
    const std::string expected = header(2, body.size()) + in_pieces(body) + header(1, 7) + "after\n";
    for (size_t size : {1, 7, 80, 8192, 12288, 65536}) {
        AreaRun run = read_area(dir.path(), size);
        EXPECT_EQ(run.out, expected) << size;
        EXPECT_EQ(run.text.find("MSGID"), std::string::npos) << size;
    }
}

TEST(MessageReader, ANulEndsTheMessageInAnyPiece)
{
    TempDir dir;
    std::string first = "seen\0"s + std::string(9000, 'x');
    std::string second = long_text(10000, 3) + "\0hidden text\r"s + long_text(5000, 4);
    write_message(dir, 2, {.body = first});
    write_message(dir, 1, {.body = second});
    AreaRun run = read_area(dir.path());
    EXPECT_EQ(run.out, header(2, first.size() + 1) + "seen\n" + header(1, second.size() + 1) +
                           in_pieces(second.substr(0, 10000)));
    EXPECT_EQ(run.text.find("hidden"), std::string::npos);
}

// The last line of every message ends with a line feed, however the message ends.
TEST(MessageReader, MessagesNeverRunTogether)
{
    TempDir dir;
    std::string piece = long_text(RAW_PIECE_SIZE, 5);
    piece.back() = 'z';  // the first piece ends mid-line
    write_message(dir, 3, {.body = "no line end"});
    write_message(dir, 2, {.body = piece + "\r\x01PATH: 1/2 3/4\r"});  // the last piece gives no text
    // Shortened while read: longer than the reader holds in memory, it is
    // read from the file piece by piece.
    write_message(dir, 1, {.body = piece + long_text(WHOLE_MESSAGE_ROOM, 6)});
    AreaRun run = read_area(dir.path(), RAW_PIECE_SIZE * 4, [&](size_t calls) {
        if (calls == 3)  // after the first piece of message 1
            shorten_file(dir.file("1.msg"), 190 + RAW_PIECE_SIZE);
    });
    const std::string first_piece = normalised(piece, false);
    ASSERT_NE(first_piece.back(), '\n');
    EXPECT_EQ(run.out, header(3, 12) + "no line end\n" + header(2, piece.size() + 17) + first_piece +
                           "\n" + header(1, piece.size() + WHOLE_MESSAGE_ROOM + 1) + first_piece + "\n");
}

TEST(MessageReader, AreasThatCannotBeOpenedNameTheCause)
{
    TempDir dir;
    write_file(dir.file("plain"), "x");
    struct Case {
        std::string argument;
        std::string shown;
        int errno_value;
    };
    const Case cases[] = {
        {dir.file("missing"), dir.file("missing"), ENOENT},
        {dir.file("plain"), dir.file("plain"), ENOTDIR},
        {"", "", ENOENT},
        {std::string("$").append(dir.file("nobase")), dir.file("nobase"), ENOENT},  // a Squish base
    };
    for (const Case& c : cases) {
        AreaRun run = read_area(c.argument);
        EXPECT_EQ(run.opened, -1) << c.argument;
        EXPECT_EQ(run.open_errno, c.errno_value) << c.argument;
        EXPECT_EQ(run.err, std::string("\bCan not open message area '").append(c.shown).append("'.\n"));
        EXPECT_EQ(run.out, "");
    }
    // Nothing is left open: the next area reads normally.
    write_message(dir, 1, {.body = "fine\r"});
    EXPECT_EQ(read_area(dir.path()).out, header(1, 6) + "fine\n");
}

TEST(MessageReader, WithoutAnAreaNothingComes)
{
    char buffer[16];
    testing::internal::CaptureStdout();
    MessageSource source = {};
    EXPECT_EQ(read_message_text(&source, buffer, sizeof buffer), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The transport tail is found over the whole text of a message, however
// long the message and its tail and wherever the piece boundaries fall: the
// reader gives what the step by step model gives for whole messages, in
// rooms of any size.
TEST(MessageReader, TheTailIsCutWhereItBeginsInTheWholeMessage)
{
    const std::vector<std::string> parts = {
        "word ", "words and more words ", "\r", "\r\r", " * Origin: Bridge Stone BBS, Tallinn (2:5030/704)\r",
        "SEEN-BY: 5030/91 115 202 203 204 205 206 207 208 209 210 211 212 213 214 215\r",
        "\rSEEN-BY: 5030/91", "\x01PATH: 5030/704 91\r", "\r\x01PATH: 5020/1042", "\x01MSGID: 2:5030/704 1\r",
        std::string(100, 'q'), std::string(1, '\0'),
    };
    std::mt19937 random(4);
    std::vector<std::string> texts;
    for (int message = 0; message < 60; ++message) {
        std::string text;
        // Mostly long messages whose seen-by block may cross a piece
        // boundary, some with hundreds of seen-by lines, some longer than
        // the reader holds in memory.
        size_t length = random() % 4 == 0   ? random() % 9000
                        : random() % 4 == 0 ? WHOLE_MESSAGE_ROOM - 20000 + random() % 40000
                                            : 8000 + random() % 30000;
        while (text.size() < length) {
            size_t part = random() % parts.size();
            if (part == parts.size() - 1 && random() % 20 != 0)
                continue;  // NULs are rare
            text += parts[part];
        }
        if (random() % 2 == 0) {
            for (size_t lines = random() % 400; lines > 0; --lines)
                text += parts[5];
            text += parts[7];
        }
        texts.push_back(text);
    }
    TempDir dir;
    const std::string base = dir.file("echo");
    write_squish_base(base, fixture_of_texts(texts));
    std::string expected;
    for (size_t number = texts.size(); number > 0; --number) {
        const std::string& text = texts[number - 1];
        std::string lines = reference::normalise_message(text, RAW_PIECE_SIZE);
        expected += header(static_cast<unsigned>(number), text.size()) + lines;
    }
    for (size_t size : {100, 8192, 65536}) {
        AreaRun run = read_area("$" + base, size);
        EXPECT_EQ(run.out, expected) << size;
        EXPECT_EQ(run.failed, 0u);
    }
}

// ------------------------------------------------------------ decoding

// Text in charset (an iconv name) as UTF-8.
std::string utf8_from(const char* charset, const std::string& text)
{
    iconv_t descriptor = iconv_open("UTF-8", charset);
    EXPECT_NE(descriptor, reinterpret_cast<iconv_t>(-1)) << charset;
    std::string out(4 * text.size() + 16, '\0');
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size();
    char* at = out.data();
    size_t room = out.size();
    EXPECT_NE(iconv(descriptor, &in, &in_left, &at, &room), static_cast<size_t>(-1)) << charset;
    iconv_close(descriptor);
    out.resize(size_t(at - out.data()));
    return out;
}

// Words of Cyrillic letters (in UTF-8: two bytes each) and ASCII, a CR now
// and then: the wrap never has to cut a word, and the piece boundaries fall
// inside characters.
std::string cyrillic_text(size_t length, unsigned seed)
{
    std::string text;
    unsigned state = seed;
    while (text.size() < length) {
        state = state * 1103515245 + 12345;
        for (size_t letters = 1 + (state >> 16) % 9; letters > 0; --letters)
            text += (state >> 12) % 5 == 0 ? "x" : "\u0436";
        text += (state >> 20) % 23 == 0 ? '\r' : ' ';
    }
    return text;
}

// With decoding, every message's normalised text comes out in UTF-8 from the
// charset its control text names (or the default), whatever the room: a
// piece that decoding makes longer is handed out whole over as many calls
// as it needs, and a character cut by a piece boundary is decoded whole.
TEST(MessageReader, DecodedTextIsTheSameWhateverTheRoom)
{
    TempDir dir;
    const std::string utf8 = cyrillic_text(20000, 3);
    const std::string cp866 = std::string(9000, '\xae') + "\r" + std::string(9000, '\xe2');
    const std::string koi8 = "\xf0\xd2\xc9\xd7\xc5\xd4\r";  // Привет
    const std::string plain = "\x81" "ber\r";                      // über in CP437
    write_message(dir, 5, {.kludges = {"MSGID: 1:2/3 1", "CHRS: UTF-8 4"}, .body = utf8});
    write_message(dir, 4, {.kludges = {"CHRS: CP866 2"}, .body = cp866});
    write_message(dir, 3, {.kludges = {"CODEPAGE: 866"}, .body = "\xaf\xe0\xa8\r"});
    write_message(dir, 2, {.kludges = {"CHRS: KOI8-R 2"}, .body = koi8});
    write_message(dir, 1, {.kludges = {"CHRS: NO-SUCH 2"}, .body = plain});
    const std::string expected =
        header(5, utf8.size() + 1) + in_pieces(utf8) + header(4, cp866.size() + 1) +
        utf8_from("CP866", in_pieces(cp866)) + header(3, 5) + "при\n" + header(2, 8) +
        "Привет\n" + header(1, 6) + "über\n";
    ReaderOptions options = {"UTF-8", nullptr, nullptr, false};
    reader().options = &options;
    for (size_t size : {size_t(1), size_t(7), size_t(80), size_t(8192), WHOLE_PIECE_ROOM}) {
        AreaRun run = read_area(dir.path(), size);
        EXPECT_TRUE(run.out == expected) << size;  // (too long to print)
        EXPECT_EQ(run.failed, 0u);
    }
    // A charset for every message; a default for those that name none. (The
    // source keeps its decoder from one area to the next, for the options it
    // was made with.)
    write_message(dir, 1, {.body = plain});
    release_message_source(&reader());
    options = {"UTF-8", "KOI8-R", nullptr, false};
    std::string text = read_area(dir.path()).text;
    EXPECT_EQ(text.substr(text.size() - 20), "Привет\n\u2502ber\n");
    release_message_source(&reader());
    options = {"UTF-8", nullptr, "CP850", false};
    text = read_area(dir.path()).text;
    EXPECT_EQ(text.substr(text.size() - 6), "über\n");
    release_message_source(&reader());
    reader().options = nullptr;
}

// ASCII letters lowered, as a folded search compares them.
std::string ascii_lowered(std::string text)
{
    for (char& c : text)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
}

// The text of a read with every line of the messages but `whole` that does
// not hold `held` (in either case of ASCII letters when folded) reduced to
// its line feed, or to nothing without lines: what a reader that decodes
// only the lines that may hold it hands out.
std::string only_lines_holding(const std::string& out, const std::string& held, bool folded,
                               unsigned whole, bool lines)
{
    std::string result;
    bool all = false;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        end = end == std::string::npos ? out.size() : end + 1;
        const std::string line = out.substr(at, end - at);
        const bool holds = folded ? ascii_lowered(line).find(ascii_lowered(held)) != std::string::npos
                                  : line.find(held) != std::string::npos;
        if (line.rfind("Message #", 0) == 0) {
            all = std::stoul(line.substr(9)) == whole;
            result += line;
        } else if (all || holds) {
            result += line;
        } else if (lines) {
            result += '\n';
        }
        at = end;
    }
    return result;
}

// Sets the options' needed text (needed must outlive the reads).
void ask_needed(ReaderOptions* options, const std::string& needed, bool folded, bool lines)
{
    options->needed_text = needed.c_str();
    options->needed_length = needed.size();
    options->needed_folded = folded;
    options->needed_lines = lines;
}

// With a needed text, a message of one piece is decoded only in the lines
// that may hold it: every other line is handed out as its line feed alone
// (or as nothing). The needed text is looked for as the bytes of each
// message's charset, in either case for ASCII letters when folded, cut to
// whole characters, and never in a charset that has none of its characters;
// a message longer than a piece is decoded whole.
TEST(MessageReader, OnlyTheLinesThatMayHoldTheNeededTextAreDecoded)
{
    TempDir dir;
    write_message(dir, 5, {.kludges = {"CHRS: CP866 2"},
                           .body = "\x8f\xe0\xa8\xa2\xa5\xe2, Linux\r\xa2\xe2\xae\xe0\xa0\xef\r"});
    write_message(dir, 4, {.kludges = {"CHRS: KOI8-R 2"}, .body = "\xf0\xd2\xc9\xd7\xc5\xd4 kiev\r"});
    write_message(dir, 3, {.kludges = {"CHRS: LATIN-1 2"}, .body = "Gr\xfc\xdf" "e aus K\xf6ln\rzwei"});
    write_message(dir, 2, {.kludges = {"CHRS: UTF-8 4"}, .body = "Пока, LINUX ещё\rи ещё\r"});
    write_message(dir, 1, {.kludges = {"CHRS: UTF-8 4"}, .body = cyrillic_text(9000, 7)});
    ReaderOptions options = {"UTF-8", nullptr, "CP866", false};
    reader().options = &options;
    const AreaRun whole = read_area(dir.path());
    release_message_source(&reader());
    const struct {
        std::string needed;
        bool folded;
        std::string held;  // what the decoded lines that are kept hold
    } cases[] = {
        {"Привет", false, "Привет"},
        {"привет", false, "привет"},
        {"linux", true, "linux"},
        {"linux", false, "linux"},
        {"\xb8" "вет\xd0", false, "вет"},  // bytes of characters cut at both ends
        {"ö", false, "ö"},                 // neither CP866 nor KOI8-R has it
        {"e aus K", true, "e aus K"},
        {"zwei", false, "zwei"},           // the last line, which no CR ends
        {"ещё", false, "ещё"},
    };
    for (bool lines : {true, false}) {
        for (const auto& c : cases) {
            ask_needed(&options, c.needed, c.folded, lines);
            const AreaRun run = read_area(dir.path(), 80);
            EXPECT_TRUE(run.out == only_lines_holding(whole.out, c.held, c.folded, 1, lines))
                << c.needed << " " << lines << "\n" << run.out;
            EXPECT_EQ(run.failed, 0u);
            release_message_source(&reader());
        }
    }
    reader().options = nullptr;
}

// The messages of out (header lines and text) with the text of only those
// numbered in given; every header line stays.
std::string given_messages(const std::string& out, const std::set<unsigned>& given)
{
    std::string result;
    bool keep = false;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        end = end == std::string::npos ? out.size() : end + 1;
        const std::string line = out.substr(at, end - at);
        if (line.rfind("Message #", 0) == 0) {
            keep = given.count(static_cast<unsigned>(std::stoul(line.substr(9)))) != 0;
            result += line;
        } else if (keep) {
            result += line;
        }
        at = end;
    }
    return result;
}

// Without decoding, a message of one piece whose raw bytes cannot hold the
// needed text gives no text, only its header line, unless its lines must be
// kept; one that may hold it, or is longer than a piece, comes whole. A byte
// 1 shows as "^A" only once normalised, so the "A" it makes counts.
TEST(MessageReader, WithoutDecodingOnlyMessagesThatMayHoldTheNeededTextGiveText)
{
    TempDir dir;
    write_message(dir, 5, {.body = "Lightning strikes\rtwice\r"});
    write_message(dir, 4, {.body = "An \x01pple pie\r"});  // "An ^Apple pie" once normalised
    write_message(dir, 3, {.body = "nothing here\r"});
    write_message(dir, 2, {.body = "LIGHTNING, loud\rand caret ^ too\r"});
    write_message(dir, 1, {.body = long_text(9000, 3)});
    const AreaRun whole = read_area(dir.path());
    release_message_source(&reader());
    ReaderOptions options = {};
    reader().options = &options;
    const struct {
        std::string needed;
        bool folded;
        std::set<unsigned> given;
    } cases[] = {
        {"Lightning", false, {5, 1}},
        {"lightning", true, {5, 2, 1}},
        {"Apple", false, {4, 1}},
        {"aPPLE", true, {4, 1}},
        {"strikes\ntwice", false, {5, 4, 3, 2, 1}},  // a line feed: not looked for
        {"^", false, {5, 4, 3, 2, 1}},                // a caret: not looked for
        {"AAA", false, {5, 4, 3, 2, 1}},              // only letters A: nothing is left
        {"loud", false, {2, 1}},
    };
    for (bool lines : {false, true}) {
        for (const auto& c : cases) {
            ask_needed(&options, c.needed, c.folded, lines);
            const AreaRun run = read_area(dir.path(), 80);
            const std::string expected = lines ? whole.out : given_messages(whole.out, c.given);
            EXPECT_TRUE(run.out == expected) << c.needed << " " << lines << "\n" << run.out;
            EXPECT_EQ(run.failed, 0u);
            release_message_source(&reader());
        }
    }
    reader().options = nullptr;
}

// With decoding and headings, every allocation and every read of the walk
// of three kinds of area fails once in turn: the text comes out as without
// the failure, or the failure is reported and counted (or the open fails),
// never passed off as a whole text.
TEST(MessageReader, FailuresWhileDecodingAreReported)
{
    TempDir dir;
    const std::string text = cyrillic_text(9000, 5);
    std::vector<std::string> areas = {dir.file("msg"), std::string("$").append(dir.file("squish"))};
    mkdir(areas[0].c_str(), 0755);
    write_msg_file(areas[0] + "/1.msg", {.kludges = {"CHRS: UTF-8 4"}, .body = text});
    write_msg_file(areas[0] + "/2.msg", {.kludges = {"CHRS: CP866 2"}, .body = "\xaf\xe0\xa8\r"});
    SquishFixture base;
    base.messages = {fixture_message(text, "\x01" "CHRS: UTF-8 4"),
                     fixture_message("\xaf\xe0\xa8\r", "\x01" "CHRS: CP866 2")};
    write_squish_base(dir.file("squish"), base);
    ReaderOptions options = {"UTF-8", nullptr, nullptr, true};
    for (const std::string& area : areas) {
        reader().options = &options;
        const AreaRun whole = read_area(area);
        ASSERT_EQ(whole.failed, 0u) << area;
        ASSERT_EQ(whole.text, std::string("при\n").append(in_pieces(text))) << area;
        for (bool io : {false, true}) {
            for (uint64_t n = 1;; ++n) {
                release_message_source(&reader());
                set_fault_injection(io ? 0 : n, io ? n : 0);
                AreaRun run = read_area(area);
                const bool injected = io ? fault_injection.io_calls >= n
                                         : fault_injection.allocations >= n;
                set_fault_injection(0, 0);
                if (!injected)
                    break;
                const bool reported = run.opened != 0 || run.failed > 0;
                EXPECT_TRUE(run.text == whole.text || reported) << area << (io ? " read " : " allocation ") << n;
                EXPECT_EQ(reported, run.err != "") << area << (io ? " read " : " allocation ") << n;
            }
        }
    }
    release_message_source(&reader());
    reader().options = nullptr;
}

namespace {

// Reads the area the way reading ahead in runs does, but on this thread:
// the whole source only opens it, and one run source reads its runs of
// `length` messages one after another, with `size` bytes of room per call.
AreaRun read_in_runs(const std::string& path, size_t length, size_t size, const ReaderOptions* options)
{
    AreaRun run;
    MessageSource whole{};
    whole.events = {print_header, nullptr, nullptr};
    whole.options = options;
    MessageSource part{};
    part.events = whole.events;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run.opened = open_message_source(&whole, path.c_str(), AREA_KIND_MSG);
    if (run.opened == 0 && open_run_source(&part, &whole) == 0) {
        std::vector<char> buffer(size);
        for (uint32_t first = whole.next_message; first != 0;) {
            uint32_t last = walk_below(&whole, first, length - 1);
            start_message_run(&part, first, last);
            while (size_t n = read_message_text(&part, buffer.data(), size)) {
                run.text.append(buffer.data(), n);
                std::fwrite(buffer.data(), 1, n, stdout);
            }
            first = walk_below(&whole, last, 1);
        }
        run.failed = part.failed_messages + whole.failed_messages;
        close_run_source(&part);
    }
    if (run.opened == 0)
        close_message_source(&whole);
    release_message_source(&whole);
    std::fflush(stdout);
    run.out = testing::internal::GetCapturedStdout();
    run.err = testing::internal::GetCapturedStderr();
    return run;
}

}  // namespace

// Runs of the walk read one after another by a run source give what the
// walk gives: the header lines where they fall, the text decoded, the tails
// cut, the diagnostics and the failed messages, whatever the run's length,
// the room, and whichever read of the walk fails.
TEST(MessageReader, RunsOfTheWalkGiveTheWalk)
{
    TempDir dir;
    for (unsigned n = 1; n <= 24; ++n)
        write_message(dir, n + n / 3, {.body = "text " + std::to_string(n) + "\r"});
    write_message(dir, 20, {.body = std::string(WHOLE_MESSAGE_ROOM + 4000, 'x') + "\r",
                            .seen_by = {"2/3 4"}, .path = {"2/3"}});
    write_message(dir, 14, {.body = std::string(20000, 'y') + "\r", .seen_by = {"2/3 5"}});
    write_message(dir, 11, {.kludges = {"CHRS: CP866 2"}, .body = "\xaf\xe0\xa8\r"});
    write_message(dir, 9, {.body = "", .final_nul = false});
    write_msg_file_of_size(dir.file("8.msg"), 100);
    fs::create_directory(dir.file("15.msg"));
    const ReaderOptions decoding = {"UTF-8", nullptr, nullptr, true};
    for (const ReaderOptions* options : {static_cast<const ReaderOptions*>(nullptr), &decoding}) {
        reader().options = options;
        const AreaRun whole = read_area(dir.path(), WHOLE_PIECE_ROOM);
        ASSERT_NE(whole.out.find("Message #20 "), std::string::npos);
        for (size_t length : {size_t(1), size_t(3), size_t(7), size_t(100)}) {
            for (size_t size : {size_t(80), WHOLE_PIECE_ROOM}) {
                const AreaRun runs = read_in_runs(dir.path(), length, size, options);
                EXPECT_TRUE(runs.out == whole.out) << length << " " << size;
                EXPECT_EQ(runs.failed, 0u);
            }
        }
        // The runs make the same reads as the walk, so the same read fails.
        for (uint64_t n = 1;; ++n) {
            release_message_source(&reader());
            set_fault_injection(0, n);
            const AreaRun failed_whole = read_area(dir.path(), WHOLE_PIECE_ROOM);
            const bool injected = fault_injection.io_calls >= n;
            set_fault_injection(0, n);
            const AreaRun failed_runs = read_in_runs(dir.path(), 3, WHOLE_PIECE_ROOM, options);
            set_fault_injection(0, 0);
            if (!injected)
                break;
            EXPECT_TRUE(failed_runs.out == failed_whole.out) << n;
            EXPECT_EQ(failed_runs.err, failed_whole.err) << n;
            EXPECT_EQ(failed_runs.failed, failed_whole.failed) << n;
        }
        release_message_source(&reader());
    }
    reader().options = nullptr;
}

TEST(MessageReader, ReadingNeverChangesAFile)
{
    TempDir dir;
    write_message(dir, 1, {.kludges = {"MSGID: 1:2/3 1"}, .body = long_text(30000, 9)});
    write_message(dir, 2, {.area_tag = "ECHO", .body = "x\r", .seen_by = {"1/2"}, .path = {"1/2"}});
    write_msg_file_of_size(dir.file("3.msg"), 190);
    write_msg_file_of_size(dir.file("4.msg"), 150);
    write_file(dir.file("5.msg"), msg_file_bytes({.body = "cut"}).substr(0, 192));
    write_file(dir.file("readme.txt"), "not a message");
    const auto before = snapshot(dir.path());
    AreaRun run = read_area(dir.path());
    EXPECT_EQ(run.failed, 0u);
    EXPECT_EQ(snapshot(dir.path()), before);
}
