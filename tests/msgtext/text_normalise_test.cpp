// Normalisation of raw message text into search lines: the transport tail,
// control bytes, the wrap and the joins between pieces. The plain, step by
// step version of the algorithm (normalise_reference.h) checks the fast one
// on random texts, and the tail that a text read piece by piece gives.
#include "msgtext/msgtext.h"
#include "msgtext/needed_text.h"
#include "msgtext/normalise_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// ------------------------------------------------------------ the real one

std::string normalise(const std::string& raw, bool last_piece = true)
{
    std::string scratch(normalise_scratch_size(raw.size()), '\0');
    std::string out(normalised_size_bound(raw.size()), '\0');
    size_t n = normalise_piece(raw.data(), raw.size(), last_piece, scratch.data(), out.data());
    EXPECT_LE(n, out.size());
    out.resize(n);
    return out;
}

std::string repeat(const std::string& text, size_t times)
{
    std::string result;
    while (times-- > 0)
        result += text;
    return result;
}

// What the step by step model makes of a raw piece as read: its text ends
// at its first NUL, which also makes the piece the message's last.
std::string expected_lines(const std::string& raw, bool last, bool cut_tail)
{
    size_t nul = raw.find('\0');
    std::string text = raw.substr(0, nul);
    bool ends = last || nul != std::string::npos;
    if (cut_tail)
        return reference::normalise_piece(text, ends);
    return reference::normalise_body(text, ends, text.empty() ? '\0' : text.back());
}

// normalise_raw_piece in both vector widths, each into rooms exactly as
// large as the bounds say, with guard bytes behind them: the lines, once
// both widths agree and neither wrote past a room.
std::string normalise_raw(const std::string& raw, bool last, bool cut_tail)
{
    const size_t text = raw.find('\0') == std::string::npos ? raw.size() : raw.find('\0');
    const auto controls = static_cast<size_t>(std::count(raw.begin(), raw.begin() + text, '\x01'));
    const size_t bound = normalised_size_bound(raw.size(), controls);
    const std::string guard(64, '\xAA');
    // The piece in a room of its own size, so that a sanitizer build sees a
    // read past its end.
    const std::vector<char> piece(raw.begin(), raw.end());
    std::string results[2];
    for (VectorWidth width : {VectorWidth::WIDEST, VectorWidth::BASELINE}) {
        std::string scratch(normalise_scratch_size(raw.size()), '\0');
        scratch += guard;
        std::string out(bound, '\0');
        out += guard;
        PieceLines lines =
            normalise_raw_piece(piece.data(), piece.size(), last, cut_tail, scratch.data(), out.data(), width);
        EXPECT_EQ(lines.text_length, text);
        EXPECT_LE(lines.length, bound);
        EXPECT_EQ(out.substr(bound), guard) << "written past the bound";
        EXPECT_EQ(scratch.substr(scratch.size() - guard.size()), guard) << "written past the scratch room";
        results[width == VectorWidth::BASELINE] = out.substr(0, std::min(lines.length, bound));
    }
    EXPECT_EQ(results[0], results[1]) << "the vector widths differ";
    return results[0];
}

}  // namespace

TEST(Normalise, TransportTailIsCut)
{
    struct Case {
        const char* what;
        std::string raw;
        std::string lines;
    };
    const Case cases[] = {
        {"echomail tail",
         "Body\r * Origin: Home (1:2/3)\rSEEN-BY: 1/2 3/4\rSEEN-BY: 5/6\r\x01PATH: 1/2\r",
         "Body\n * Origin: Home (1:2/3)\n"},
        {"seen-by in the middle stays", "A\rSEEN-BY: 1/2\rB\r", "A\nSEEN-BY: 1/2\nB\n"},
        {"seen-by that is the last line", "A\rSEEN-BY: 1/2", "A\n"},
        {"seen-by ended by CR, no path", "A\rSEEN-BY: 1/2\r", "A\nSEEN-BY: 1/2\n"},
        {"only the path line", "\r\x01PATH: 1/2 3/4\r", ""},
        {"the last path mark counts", "A\r\x01PATH: 1\rB\r\x01PATH: 2\r", "A\n^APATH: 1\nB\n"},
        {"path mark needs its CR", "A\x01PATH: 1\r", "A^APATH: 1\n"},
        {"mark at the very end", "A\r\x01PATH", "A\n"},
        {"seen-by mark is case-sensitive", "A\rSeen-by: 1\r\x01PATH: 2\r", "A\nSeen-by: 1\n"},
        {"text shorter than the marks", "\r\x01PA", "\n^APA\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(normalise(c.raw), c.lines) << c.what;
}

TEST(Normalise, ControlBytesShowAsCaretA)
{
    EXPECT_EQ(normalise("\x01MSGID: 1:2/3 4f8dc814\rHello there\r"),
              "^AMSGID: 1:2/3 4f8dc814\nHello there\n");
    EXPECT_EQ(normalise("a\x01\x01" "b"), "a^A^Ab\n");
    // A rendered ^A counts two columns.
    EXPECT_EQ(normalise(repeat("\x01", 40) + "\r"), repeat("^A", 39) + "^\nA\n");
}

TEST(Normalise, WrapRules)
{
    const std::string word4 = "abcd ";
    const std::string letters200 = repeat("x", 200);
    struct Case {
        const char* what;
        std::string raw;
        std::string lines;
    };
    const Case cases[] = {
        {"empty stays empty", "", ""},
        {"a lone CR is one empty line", "\r", "\n"},
        {"every CR ends a line", "a\r\rb\r", "a\n\nb\n"},
        {"100 words of four letters",
         repeat(word4, 99) + "abcd\r",
         repeat(repeat(word4, 16) + "\n", 6) + "abcd abcd abcd abcd\n"},
        {"a word of 200 letters", letters200 + " tail\r",
         repeat("x", 79) + "\n" + repeat("x", 79) + "\n" + repeat("x", 42) + " tail\n"},
        {"a CR inside a word that does not fit",
         repeat("y", 70) + " abcdefghij\rrest\r",
         repeat("y", 70) + " \nabcdefghij\nrest\n"},
        {"a CR that still fits ends the line there",
         repeat("y", 70) + " abcdefgh\rrest\r",
         repeat("y", 70) + " abcdefgh\nrest\n"},
        {"a line feed stays in its word and keeps the column",
         repeat("z", 70) + " ab\ncd efghijkl\r",
         repeat("z", 70) + " ab\ncd \nefghijkl\n"},
        {"runs of spaces survive", "a   b\r", "a   b\n"},
        {"tabs and high bytes are word bytes", "\t\x80\xff x\r", "\t\x80\xff x\n"},
        {"79 columns fit", repeat("w", 79) + "\r", repeat("w", 79) + "\n"},
        {"the space after a full line stays", repeat("w", 79) + " v\r", repeat("w", 79) + " \nv\n"},
        {"a space at column 80 before a CR gives an empty line",
         repeat(word4, 16) + "\r", repeat(word4, 16) + "\n\n"},
        {"no CR at the end: one is imagined", "last words", "last words\n"},
        {"trailing space, no CR", "ab ", "ab \n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalise(c.raw), c.lines) << c.what;
        EXPECT_EQ(reference::normalise_piece(c.raw, true), c.lines) << c.what;
    }
}

// A piece that is not the message's last continues its last line into the
// next piece unless its raw text ended with a CR; the last piece always
// ends its last line.
TEST(Normalise, PiecesJoinMidLineAndMessagesNeverRunTogether)
{
    EXPECT_EQ(normalise("first half of a li", false), "first half of a li");
    EXPECT_EQ(normalise("whole line\r", false), "whole line\n");
    EXPECT_EQ(normalise("ne\r", true), "ne\n");
    EXPECT_EQ(normalise("no line end", true), "no line end\n");
    EXPECT_EQ(normalise("cut here\rSEEN-BY: 1/2", false), "cut here");
    EXPECT_EQ(normalise("ends \r\x01PATH: 2/3\r", false), "ends \n");
}

TEST(Normalise, AgreesWithTheStepByStepAlgorithmOnRandomTexts)
{
    const std::vector<std::string> parts = {
        "a", "b", "word", " ", " ", " ", "\r", "\r", "\n", "\x01", "\t", "\xe4",
        "\rSEEN-BY: 1/2", "\rSEEN-BY:", "\r\x01PATH: 5/6", "\x01PATH", "SEEN-BY:",
        std::string(50, 'q'), std::string(79, 'r'), std::string(80, 's'), std::string(30, ' '),
    };
    std::mt19937 random(20240611);
    for (int round = 0; round < 20000; ++round) {
        std::string raw;
        size_t pieces = random() % 60;
        for (size_t i = 0; i < pieces; ++i)
            raw += parts[random() % parts.size()];
        bool last = random() % 2 == 0;
        ASSERT_EQ(normalise(raw, last), reference::normalise_piece(raw, last))
            << "round " << round << " last " << last << " raw " << testing::PrintToString(raw);
    }
}

// The reader passes over a message of one piece whose raw bytes lack the
// needed text (as prepare_raw_needed_text takes it: without its leading
// letters A, and not at all with a line feed or a caret). That is sound when
// every text the normalised lines hold is found in the raw bytes that way:
// here texts are taken from the lines of random messages, around their byte
// 1s, CRs, NULs, wraps and tails, and each must be found.
TEST(Normalise, WhatTheLinesHoldTheRawBytesHold)
{
    const std::vector<std::string> parts = {
        "a", "A", "b", "word", "Apple", " ", " ", "\r", "\n", "\x01", "\x01" "A", "\x01" "pple",
        "^", "\t", "\xe4", "\rSEEN-BY: 1/2", "\r\x01PATH: 5/6", std::string(1, '\0'),
        std::string(50, 'q'), std::string(79, 'r'), std::string(80, 's'), std::string(30, ' '),
    };
    std::mt19937 random(20261224);
    size_t looked_for = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string raw;
        for (size_t i = random() % 40; i > 0; --i)
            raw += parts[random() % parts.size()];
        const std::string lines = normalise(raw);
        for (int k = 0; k < 8 && !lines.empty(); ++k) {
            const size_t start = random() % lines.size();
            std::string text = lines.substr(start, 1 + random() % 12);
            const bool folded = random() % 2 == 0;
            if (folded) {
                for (char& c : text)
                    c = random() % 2 == 0 ? static_cast<char>(std::toupper(c)) : c;
            }
            ReaderOptions options = {};
            options.needed_text = text.data();
            options.needed_length = text.size();
            options.needed_folded = folded;
            NeededText needed;
            prepare_raw_needed_text(&needed, &options);
            if (needed.test != NeededTest::SEARCH)
                continue;
            ++looked_for;
            ASSERT_NE(find_needed(&needed, raw.data(), raw.size()), raw.size())
                << testing::PrintToString(text) << " folded " << folded << " in "
                << testing::PrintToString(raw);
        }
    }
    EXPECT_GT(looked_for, 50000u);
}

// The tail found front to back, in pieces of any size (a mark may straddle
// any boundary, or lie wholly in the bytes a piece keeps back), is the tail
// of the whole text.
TEST(TransportTail, FoundPieceByPieceAsInTheWholeText)
{
    const std::vector<std::string> parts = {
        "a", "word", " ", "\r", "\r", "\x01", "\rSEEN-BY: 1/2", "\rSEEN-BY:", "\rSEEN-BY", "\r\x01PATH: 5/6",
        "\r\x01PATH", "\r\x01PAT", "SEEN-BY:", "\x01PATH", "\rSEEN-BY: 5030/91 115 202 203", "\r\r\r",
        std::string(20, 'q'),
    };
    std::mt19937 random(20261224);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (size_t i = random() % 40; i > 0; --i)
            text += parts[random() % parts.size()];
        const size_t expected = reference::without_tail(text).size();
        size_t controls = 0;
        text_before_nul(text.data(), text.size(), &controls);
        ASSERT_EQ(transport_tail_start(text.data(), text.size(), controls), expected)
            << testing::PrintToString(text);

        TailFinder finder;
        start_tail_finder(&finder);
        std::string held;
        size_t at = 0;
        const size_t piece_size = 1 + random() % 24;
        for (;;) {
            size_t take = std::min(piece_size, text.size() - at);
            bool last = at + take == text.size();
            std::string bytes = held + text.substr(at, take);
            auto piece_controls = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\x01'));
            size_t looked = look_for_tail(&finder, bytes.data(), bytes.size(), piece_controls, at - held.size(), last);
            ASSERT_LE(bytes.size() - looked, last ? 0 : TAIL_HELD_BYTES);
            held = bytes.substr(looked);
            at += take;
            if (last)
                break;
        }
        ASSERT_EQ(tail_finder_result(&finder, text.size()), expected)
            << "pieces of " << piece_size << ": " << testing::PrintToString(text);
    }
}

TEST(Normalise, TheSizeBoundsHoldForTheWorstTexts)
{
    for (const std::string& raw : {repeat("\x01 ", 4096), repeat("\x01", 8192), repeat("\x01\r", 4096),
                                   repeat(" ", 8192), repeat("\r", 8192), repeat("a ", 4096),
                                   repeat("a", 8192), repeat("a\r", 4096), repeat(" \x01", 100)}) {
        std::string scratch(normalise_scratch_size(raw.size()), '\0');
        std::string out(normalised_size_bound(raw.size()) + 64, '\xAA');
        size_t n = normalise_piece(raw.data(), raw.size(), true, scratch.data(), out.data());
        EXPECT_LE(n, normalised_size_bound(raw.size()));
        EXPECT_EQ(out.substr(normalised_size_bound(raw.size())), std::string(64, '\xAA'));
        EXPECT_EQ(out.substr(0, n), reference::normalise_piece(raw, true));

        // The tighter bound of a piece whose bytes 1 are counted.
        size_t controls = 0;
        EXPECT_EQ(text_before_nul(raw.data(), raw.size(), &controls), raw.size());
        const size_t bound = normalised_size_bound(raw.size(), controls);
        std::string room(bound + 64, '\xAA');
        for (bool last : {false, true}) {
            n = normalise_raw_piece(raw.data(), raw.size(), last, true, scratch.data(), room.data()).length;
            EXPECT_LE(n, bound);
            EXPECT_EQ(room.substr(bound), std::string(64, '\xAA'));
            EXPECT_EQ(room.substr(0, n), reference::normalise_piece(raw, last));
        }
    }
}

// The length before the first NUL and the bytes 1 before it, for NULs and
// bytes 1 at every place around the blocks the search takes at once.
TEST(Normalise, TextBeforeNulFindsTheNulAndCountsTheBytesOne)
{
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        std::string raw(random() % 300, 'x');
        for (size_t marks = random() % 6; marks > 0 && !raw.empty(); --marks)
            raw[random() % raw.size()] = "\x01\x01\x02\0"[random() % 4];
        size_t expected_length = raw.find('\0');
        if (expected_length == std::string::npos)
            expected_length = raw.size();
        size_t expected_controls = 0;
        for (size_t i = 0; i < expected_length; ++i)
            expected_controls += raw[i] == '\x01' ? 1 : 0;
        size_t controls = 99;
        ASSERT_EQ(text_before_nul(raw.data(), raw.size(), &controls), expected_length) << round;
        ASSERT_EQ(controls, expected_controls) << round;
    }
}

// The one pass against the step by step model, in both vector widths and
// both modes, on texts drawn to reach every branch of the pass: paragraphs
// many lines long, runs of spaces, words that fill or pass the width, CRs
// inside words, bytes 1 and NULs anywhere, and transport tails.
TEST(Normalise, OnePassAgreesWithTheStepByStepAlgorithm)
{
    std::mt19937 random(20251224);
    auto words = [&](size_t length) {
        std::string text;
        while (text.size() < length) {
            text += std::string(1 + random() % 12, static_cast<char>('a' + random() % 26));
            text += ' ';
        }
        return text;
    };
    const std::vector<std::function<std::string()>> parts = {
        [&] { return words(1 + random() % 40) + "\r"; },    // a short line
        [&] { return words(80 + random() % 2000) + "\r"; },  // a paragraph
        [&] { return std::string(1 + random() % 200, ' '); },
        [&] { return std::string(78 + random() % 4, 'w'); },
        [&] { return std::string(1 + random() % 300, 'x'); },
        [&] { return std::string(1 + random() % 5, '\r'); },
        [&] { return std::string("\x01"); },
        [&] { return std::string(1, '\0'); },
        [&] { return std::string("\n"); },
        [&] { return std::string("\x01MSGID: 2:5020/1042 4f8dc814\r"); },
        [&] { return std::string("\rSEEN-BY: 5020/1042 1043\r"); },
        [&] { return std::string("\rSEEN-BY: 1/2"); },
        [&] { return std::string("\r\x01PATH: 5020/1042 50/0\r"); },
        [&] { return words(60) + "\x01" + words(60); },
    };
    for (int round = 0; round < 4000; ++round) {
        std::string raw;
        for (size_t n = random() % 12; n > 0; --n) {
            size_t part = random() % parts.size();
            if (part == 7 && random() % 4 != 0)
                continue;  // a NUL ends the text: not too often
            raw += parts[part]();
        }
        bool last = random() % 2 == 0;
        bool cut_tail = random() % 2 == 0;
        ASSERT_EQ(normalise_raw(raw, last, cut_tail), expected_lines(raw, last, cut_tail))
            << "round " << round << " last " << last << " cut_tail " << cut_tail << " raw "
            << testing::PrintToString(raw);
    }
}

// A text of short lines, a paragraph and a run of spaces cut at every length,
// and with a NUL or a byte 1 put at every place: every alignment of the
// blocks and of the 80 bytes that decide a line, against the model.
TEST(Normalise, EveryLengthAndEveryPlaceOfANulOrAByteOne)
{
    const std::string text = "Short line.\r" + repeat("a paragraph of words ", 12) + "\r\r" +
                             std::string(90, ' ') + "x\r" + repeat("wrapped at seventy ", 4) + "\r" +
                             std::string(85, 'y') + " end";
    for (size_t length = 0; length <= text.size(); ++length) {
        std::string piece = text.substr(0, length);
        for (bool cut_tail : {false, true})
            ASSERT_EQ(normalise_raw(piece, false, cut_tail), expected_lines(piece, false, cut_tail))
                << length;
    }
    for (size_t at = 0; at < text.size(); ++at) {
        for (char byte : {'\0', '\x01'}) {
            std::string raw = text;
            raw[at] = byte;
            for (bool last : {false, true})
                ASSERT_EQ(normalise_raw(raw, last, true), expected_lines(raw, last, true))
                    << "byte " << int(byte) << " at " << at;
        }
    }
}
