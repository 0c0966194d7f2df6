// *.MSG messages: opening by number, measuring, separating the control lines
// from the body, and reading the body from any offset.
#include "msgbase/file_services.h"
#include "msgbase/msg/msg_store.h"
#include "support/msg_fixture.h"
#include "support/msg_layer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::string_literals;

namespace {

struct Area : MsgTestArea {
    void write(unsigned number, const MsgDescription& description)
    {
        MsgTestArea::write(std::to_string(number) + ".msg", description);
    }
    MessageHandle* open_message(uint32_t number) { return msg_open_message(area, MODE_READ, number); }
};

std::string read_text(MessageHandle* message, uint32_t offset, uint32_t count)
{
    std::string text(count, '\0');
    uint32_t got = msg_read_message(message, nullptr, offset, count, text.data(), 0, nullptr);
    if (got == MB_ALL_ONES)
        return "<failed>";
    text.resize(got);
    return text;
}

const std::string CONTROL_34 = "\x01MSGID: 1:2/3 1234\r\x01PID: X\rHello\r";

}  // namespace

TEST(MsgMessage, ControlLinesAreSeparatedFromTheBody)
{
    Area a;
    a.write(1, {.body = CONTROL_34});  // 34 bytes of text with the NUL: a 224-byte file
    a.open();
    ASSERT_EQ(std::filesystem::file_size(a.dir.file("1.msg")), 224u);
    MessageHandle* m = a.open_message(1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(msg_text_length(m), 7u);
    EXPECT_EQ(std::string(msg_message(m)->control_text), "\x01MSGID: 1:2/3 1234\x01PID: X");
    EXPECT_EQ(msg_message(m)->control_length, 26u);
    EXPECT_EQ(msg_message(m)->body_offset, 27u);
    EXPECT_EQ(read_text(m, 0, 100), std::string("Hello\r\0", 7));
    EXPECT_EQ(msg_get_position(m), 7u);
    EXPECT_EQ(read_text(m, 3, 100), std::string("lo\r\0", 4));
    EXPECT_EQ(msg_control_length(m), 26u);

    char control[40];
    std::memset(control, 'x', sizeof control);
    EXPECT_EQ(msg_read_message(m, nullptr, 0, 0, nullptr, sizeof control, control), 0u);
    EXPECT_STREQ(control, "\x01MSGID: 1:2/3 1234\x01PID: X");
    std::memset(control, 'x', sizeof control);
    msg_read_message(m, nullptr, 0, 0, nullptr, 4, control);  // cut: no NUL
    EXPECT_EQ(std::string(control, 5), "\x01MSGx");
    EXPECT_EQ(msg_close_message(m), 0);
}

TEST(MsgMessage, WhatCountsAsControlLines)
{
    struct Case {
        std::string text;
        std::string control;
        uint32_t body_offset;
    };
    const Case cases[] = {
        {"AREA:FIDO.TEST\r\x01MSGID: x\rBody", "\x01" "AREA:FIDO.TEST\x01MSGID: x", 25},
        {"\r\nHello", "", 2},                                   // leading line ends only
        {"\r\x8D\n\x01K\n\r\x01L\x8D" "Body", "\x01K\x01L", 10},  // any run of line ends is one
        {"area:x\rBody", "", 0},                                // AREA: is upper case
        {"AREA\rBody", "", 0},
        {"\x01K1\r\x01K2", "\x01K1\x01K2", 7},                 // the text ends in a control line
        {"\x01K\0\x01L\r"s, "\x01K", 2},                         // a NUL ends line and run
        {"", "", 0},
    };
    for (const Case& c : cases) {
        Area a;
        a.write(1, {.body = c.text, .final_nul = false});
        a.open();
        MessageHandle* m = a.open_message(1);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(msg_control_length(m), c.control.size() + 1) << c.text;
        EXPECT_EQ(std::string(msg_message(m)->control_text), c.control) << c.text;
        EXPECT_EQ(msg_message(m)->body_offset, c.body_offset) << c.text;
        EXPECT_EQ(msg_text_length(m), c.text.size() - c.body_offset) << c.text;
        EXPECT_EQ(read_text(m, 0, 100), c.text.substr(c.body_offset)) << c.text;
        msg_close_message(m);
    }
}

TEST(MsgMessage, OnlyTheFirst512BytesAreLookedAtForControlLines)
{
    std::string control = "\x01" + std::string(600, 'K') + "\rBody\r";
    for (bool measure_first : {true, false}) {
        Area a;
        a.write(1, {.body = control, .final_nul = false});
        a.open();
        MessageHandle* m = a.open_message(1);
        if (measure_first) {
            EXPECT_EQ(msg_text_length(m), control.size() - 512);
        }
        // A first read larger than 512 bytes finds the same body.
        EXPECT_EQ(read_text(m, 0, 8192), control.substr(512));
        EXPECT_EQ(msg_message(m)->body_offset, 512u);
        EXPECT_EQ(msg_message(m)->control_length, 513u);  // byte 1, 511 K and the NUL
        msg_close_message(m);
    }
}

// Every read counts its offset from the body, also the first read of a
// fresh handle at an offset other than 0, and also when it asks for fewer
// than 512 bytes.
TEST(MsgMessage, OffsetsCountFromTheBodyWhateverTheFirstCall)
{
    const std::string body = "0123456789abcdef";
    Area a;
    a.write(1, {.kludges = {"MSGID: 1:2/3 4", "PID: Y"}, .body = body, .final_nul = false});
    a.open();
    struct Case {
        uint32_t offset;
        uint32_t count;
    };
    for (const Case& c : {Case{3, 600}, Case{3, 5}, Case{0, 200}, Case{10, 8192}, Case{16, 8}, Case{99, 8}}) {
        MessageHandle* m = a.open_message(1);
        EXPECT_EQ(read_text(m, c.offset, c.count), body.substr(std::min<size_t>(c.offset, 16), c.count))
            << c.offset << " " << c.count;
        EXPECT_EQ(msg_text_length(m), 16u);
        msg_close_message(m);
    }
}

TEST(MsgMessage, ShortAndShrunkenFiles)
{
    Area a;
    write_msg_file_of_size(a.dir.file("1.msg"), 190);
    a.write(2, {.body = "Some text\r"});
    a.write(3, {.kludges = {"MSGID: x"}, .body = "Some text\r"});
    a.write(4, {.body = std::string(3 * MSG_HEAD_SIZE, 'y')});
    a.open();

    MessageHandle* m = a.open_message(1);
    EXPECT_EQ(msg_text_length(m), 0u);
    EXPECT_EQ(msg_control_length(m), 1u);
    EXPECT_EQ(read_text(m, 0, 100), "");
    msg_close_message(m);

    shorten_file(a.dir.file("2.msg"), 100);  // a stored header shorter than 190 bytes
    m = a.open_message(2);
    EXPECT_EQ(msg_text_length(m), 0u);
    EXPECT_EQ(read_text(m, 0, 100), "");
    msg_close_message(m);

    m = a.open_message(3);
    EXPECT_EQ(msg_text_length(m), 11u);
    shorten_file(a.dir.file("3.msg"), 190 + 10 + 4);  // cut after measuring
    // The handle read the file's first bytes when it measured it: it reads
    // on from what it found then, and the measured length stays.
    EXPECT_EQ(read_text(m, 0, 100), std::string("Some text\r\0", 11));
    EXPECT_EQ(msg_text_length(m), 11u);
    msg_close_message(m);
    m = a.open_message(3);  // a new handle sees the cut
    EXPECT_EQ(msg_text_length(m), 4u);
    EXPECT_EQ(read_text(m, 0, 100), "Some");
    msg_close_message(m);

    // Past the bytes a handle reads at its start, reads go to the file.
    m = a.open_message(4);
    EXPECT_EQ(msg_text_length(m), 3 * MSG_HEAD_SIZE + 1);
    shorten_file(a.dir.file("4.msg"), 190 + 2 * MSG_HEAD_SIZE + 5);
    EXPECT_EQ(read_text(m, 2 * MSG_HEAD_SIZE, 100), "yyyyy");
    EXPECT_EQ(read_text(m, 0, 3), "yyy");
    msg_close_message(m);
}

TEST(MsgMessage, NumbersAndTheSpecialNumbers)
{
    Area a;
    for (unsigned n : {2u, 17u, 40000u})
        a.write(n, {.body = std::to_string(n)});
    a.open();
    for (uint32_t absent : {0u, 1u, 3u, 65553u, 65536u + 17u, 0xFFFFFFFCu}) {
        msgbase_error = MB_ERR_NONE;
        EXPECT_EQ(a.open_message(absent), nullptr) << absent;
        EXPECT_EQ(msgbase_error, MB_ERR_NOT_FOUND) << absent;
    }
    EXPECT_EQ(a.area->current_message, 0u);
    EXPECT_EQ(a.open_message(NUMBER_CURRENT), nullptr);  // nothing opened yet

    struct Step {
        uint32_t asked;
        uint32_t opened;  // 0: none
    };
    const Step steps[] = {
        {NUMBER_NEXT, 2},     {NUMBER_NEXT, 17},     {NUMBER_NEXT, 40000}, {NUMBER_NEXT, 0},
        {NUMBER_CURRENT, 40000}, {NUMBER_PREVIOUS, 17}, {NUMBER_PREVIOUS, 2}, {NUMBER_PREVIOUS, 0},
        {40000, 40000},       {NUMBER_PREVIOUS, 17},
    };
    for (const Step& s : steps) {
        MessageHandle* m = a.open_message(s.asked);
        if (s.opened == 0) {
            EXPECT_EQ(m, nullptr);
            EXPECT_EQ(msgbase_error, MB_ERR_NOT_FOUND);
            continue;
        }
        ASSERT_NE(m, nullptr) << s.asked;
        EXPECT_EQ(a.area->current_message, s.opened);
        EXPECT_EQ(read_text(m, 0, 10), std::to_string(s.opened) + std::string(1, '\0'));
        msg_close_message(m);
    }
}

TEST(MsgMessage, FilesGoneOrUnreadableSinceTheListing)
{
    Area a;
    a.write(1, {});
    a.write(2, {});
    a.open();
    std::filesystem::remove(a.dir.file("1.msg"));
    EXPECT_EQ(a.open_message(1), nullptr);
    EXPECT_EQ(msgbase_error, MB_ERR_NOT_FOUND);  // not there: a gap
    if (geteuid() != 0) {
        chmod(a.dir.file("2.msg").c_str(), 0);
        EXPECT_EQ(a.open_message(2), nullptr);
        EXPECT_EQ(msgbase_error, MB_ERR_IO);  // there, but it cannot be read
    }
}

TEST(MsgMessage, ReadFailuresAreReported)
{
    Area a;
    a.write(1, {.kludges = {"K"}, .body = "Body"});
    a.write(2, {.kludges = {"K"}, .body = std::string(2 * MSG_HEAD_SIZE, 'z')});
    a.open();
    // The read of the file's first bytes, then (for a text longer than
    // those) the text read.
    for (uint64_t call = 1; call <= 2; ++call) {
        MessageHandle* m = a.open_message(call);
        set_fault_injection(0, call * 2);  // read_at counts a seek and a read
        EXPECT_EQ(msg_read_message(m, nullptr, 0, MSG_HEAD_SIZE, std::string(MSG_HEAD_SIZE, ' ').data(),
                                   0, nullptr),
                  MB_ALL_ONES);
        set_fault_injection(0, 0);
        EXPECT_EQ(msgbase_error, MB_ERR_IO);
        msg_close_message(m);
    }
    MessageHandle* m = a.open_message(1);
    set_fault_injection(0, 1);
    EXPECT_EQ(msg_text_length(m), MB_ALL_ONES);  // the first bytes cannot be read
    // The first bytes' room is the one the last close gave back: the first
    // allocation is the control text's.
    set_fault_injection(1, 0);
    EXPECT_EQ(msg_text_length(m), MB_ALL_ONES);  // no room for the control text
    EXPECT_EQ(msgbase_error, MB_ERR_NO_MEMORY);
    set_fault_injection(0, 0);
    EXPECT_EQ(msg_text_length(m), 5u);  // the next call tries again
    msg_close_message(m);
}

TEST(MsgMessage, OpenMessagesKeepTheAreaOpen)
{
    Area a;
    a.write(1, {});
    a.write(2, {});
    a.open();
    MessageHandle* one = a.open_message(1);
    MessageHandle* two = a.open_message(2);
    MsgAreaState* state = msg_state(a.area);
    EXPECT_EQ(state->open_messages, 2u);
    EXPECT_EQ(msg_close_area(a.area), -1);
    EXPECT_EQ(msgbase_error, MB_ERR_MESSAGES_OPEN);
    EXPECT_EQ(msg_close_message(one), 0);
    EXPECT_EQ(msg_close_area(a.area), -1);
    EXPECT_EQ(read_text(two, 0, 4), std::string("\0", 1));  // the area is still usable
    EXPECT_EQ(msg_close_message(two), 0);
    EXPECT_EQ(state->open_messages, 0u);
}

TEST(MsgMessage, PositionFollowsReads)
{
    Area a;
    a.write(1, {.body = "abcdef", .final_nul = false});
    a.open();
    MessageHandle* m = a.open_message(1);
    EXPECT_EQ(msg_get_position(m), 0u);
    read_text(m, 2, 3);
    EXPECT_EQ(msg_get_position(m), 5u);
    EXPECT_EQ(msg_set_position(m, 1), 0);
    EXPECT_EQ(msg_get_position(m), 1u);
    read_text(m, 4, 100);
    EXPECT_EQ(msg_get_position(m), 6u);
    msg_close_message(m);
    m = a.open_message(1);
    EXPECT_EQ(msg_set_position(m, 4), 0);
    set_fault_injection(0, 2);
    EXPECT_EQ(read_text(m, 0, 3), "<failed>");
    set_fault_injection(0, 0);
    EXPECT_EQ(msg_get_position(m), 4u);  // a failed read does not move it
    msg_close_message(m);
}

TEST(MsgMessage, OpeningForWritingChangesNothing)
{
    Area a;
    a.write(1, {});
    a.open();
    for (uint16_t mode : {MODE_WRITE, MODE_UPDATE}) {  // opening for writing changes nothing
        MessageHandle* m = msg_open_message(a.area, mode, 1);
        ASSERT_NE(m, nullptr);
        msg_close_message(m);
    }
    EXPECT_EQ(read_file(a.dir.file("1.msg")), msg_file_bytes({}));
}

// A header request converts the stored header and completes its addresses
// from the INTL line, which then leaves the control text.
TEST(MsgMessage, HeadersAreReadFromTheStoredHeader)
{
    Area a;
    a.write(1, {.from = "Bell\x07Ringer", .date_text = "12 Mar 93  14:05:07", .destination_node = 1,
                .origin_node = 9, .origin_net = 250, .destination_net = 250,
                .kludges = {"INTL 2:250/1 2:250/9", "MSGID: 2:250/9 1"}, .body = "Body\r"});
    write_msg_file_of_size(a.dir.file("2.msg"), 190);
    a.open();
    MessageHandle* m = a.open_message(1);
    MessageHeader h;
    char control[64];
    char text[64];
    ASSERT_EQ(msg_read_message(m, &h, 0, sizeof text, text, sizeof control, control), 6u);
    EXPECT_STREQ(h.sender, "Bell Ringer");
    EXPECT_EQ(h.origin.zone * 1000 + h.origin.node, 2009);
    EXPECT_EQ(h.destination.zone * 1000 + h.destination.node, 2001);
    EXPECT_EQ(h.written_at.date, 12 | (3 << 5) | (13 << 9));
    EXPECT_STREQ(control, "\x01MSGID: 2:250/9 1");
    EXPECT_EQ(std::string(text, 6), std::string("Body\r\0", 6));
    msg_close_message(m);

    m = a.open_message(2);
    shorten_file(a.dir.file("2.msg"), 189);
    EXPECT_EQ(msg_read_message(m, &h, 0, 0, nullptr, 0, nullptr), MB_ALL_ONES);
    EXPECT_EQ(msgbase_error, MB_ERR_IO);
    msg_close_message(m);
}
