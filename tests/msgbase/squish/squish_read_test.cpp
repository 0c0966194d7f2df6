// Finding and reading Squish messages: the walk from the top, the special
// numbers, and what a read hands out.
#include "msgbase/file_services.h"
#include "msgbase/msgbase.h"
#include "support/area_walk.h"
#include "support/squish_base_test.h"
#include "support/squish_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class SquishRead : public SquishBaseTest {};

}  // namespace

TEST_F(SquishRead, WalkFromTheTopReadsTheIndexOnceThenFollowsTheLinks)
{
    open_base(fixture_of_texts({"one", "", "three", "four", "five"}));

    // Each counted call is a seek or a read; read_at counts as both.
    set_fault_injection(0, 0);
    MessageHandle* message = area->ops->open_message(area, MODE_READ, 5);
    ASSERT_NE(message, nullptr);
    // Index entry, one fill of the read window (which takes the whole small
    // base), data file size.
    EXPECT_EQ(fault_injection.io_calls, 5u);
    char text[16] = {};
    EXPECT_EQ(area->ops->read_message(message, nullptr, 0, 16, text, 0, nullptr), 4u);
    EXPECT_EQ(fault_injection.io_calls, 5u);  // the text came from the window
    EXPECT_EQ(area->ops->close_message(message), 0);

    // With the index gone, the rest of the walk still finds every message
    // along the links, here without another call to the system.
    shorten_file(squish_index_name(base), 0);
    set_fault_injection(0, 0);
    message = area->ops->open_message(area, MODE_READ, 5);  // the current message again
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(area->ops->close_message(message), 0);
    message = area->ops->open_message(area, MODE_READ, 4);  // its neighbour
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(area->ops->close_message(message), 0);
    EXPECT_EQ(fault_injection.io_calls, 0u);

    EXPECT_EQ(text_of(3), "three");
    EXPECT_EQ(text_of(2), "");
    EXPECT_EQ(text_of(1), "one");
}

TEST_F(SquishRead, SpecialNumbersMoveAlongTheLinks)
{
    open_base(fixture_of_texts({"one", "two", "three"}));
    shorten_file(squish_index_name(base), 0);  // links only from here on

    EXPECT_EQ(text_of(NUMBER_CURRENT), "error 5");  // no current message yet
    EXPECT_EQ(text_of(0), "error 5");
    EXPECT_EQ(text_of(NUMBER_NEXT), "one");  // from before the first: first_frame
    EXPECT_EQ(area->current_message, 1u);
    EXPECT_EQ(text_of(NUMBER_NEXT), "two");
    EXPECT_EQ(text_of(NUMBER_CURRENT), "two");
    EXPECT_EQ(text_of(NUMBER_PREVIOUS), "one");

    // Nothing before message 1: the position moves to before the first.
    EXPECT_EQ(text_of(NUMBER_PREVIOUS), "error 5");
    EXPECT_EQ(area->current_message, 0u);
    EXPECT_EQ(text_of(1), "one");
    EXPECT_EQ(text_of(2), "two");
    EXPECT_EQ(text_of(3), "three");

    // Nothing after the last: the position stays.
    EXPECT_EQ(text_of(NUMBER_NEXT), "error 5");
    EXPECT_EQ(area->current_message, 3u);
    EXPECT_EQ(text_of(NUMBER_CURRENT), "three");
}

TEST_F(SquishRead, ReadHandsOutTheAskedPartOfTheText)
{
    std::string long_text(70000, '\0');
    for (size_t i = 0; i < long_text.size(); ++i)
        long_text[i] = static_cast<char>('a' + i % 23);
    SquishFixture fixture;
    fixture.messages = {fixture_message(long_text, std::string("\x01MSGID: 2:5020/1 1\0", 19))};
    open_base(fixture);
    MessageHandle* message = area->ops->open_message(area, MODE_READ, 1);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(area->ops->text_length(message), 70000u);
    EXPECT_EQ(area->ops->control_length(message), 19u);

    struct Case {
        uint32_t offset, count, expected;
    };
    const Case cases[] = {
        {0, 40000, 40000},     // 32768 or more come whole
        {40000, 40000, 30000}, // all that is left
        {100, 0, 69900},       // 0: the rest
        {69999, 1, 1},
        {70000, 10, 0},
        {80000, 10, 0},
    };
    std::string buffer(80000, '\0');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        uint32_t got = area->ops->read_message(message, nullptr, c.offset, c.count,
                                               buffer.data(), 0, nullptr);
        ASSERT_EQ(got, c.expected);
        EXPECT_EQ(buffer.substr(0, got), long_text.substr(std::min<size_t>(c.offset, 70000), got));
    }
    EXPECT_EQ(area->ops->read_message(message, nullptr, 100, 10, buffer.data(), 0, nullptr), 10u);
    EXPECT_EQ(area->ops->get_position(message), 110u);
    EXPECT_EQ(area->ops->set_position(message, 5), 0);
    EXPECT_EQ(area->ops->get_position(message), 5u);
    EXPECT_EQ(area->ops->close_message(message), 0);
}

TEST_F(SquishRead, HeaderAndControlTextComeOnRequest)
{
    SquishFixtureMessage stored = fixture_message("body", std::string("\x01PID: x\0", 8));
    stored.sender = "Tab\there";
    stored.recipient = "All";
    stored.subject = std::string(72, 's');  // fills the field: no NUL of its own
    stored.text_date = std::string(20, 'd');
    stored.attributes = 0x102;
    SquishFixture fixture;
    fixture.messages = {stored};
    open_base(fixture);
    MessageHandle* message = area->ops->open_message(area, MODE_READ, 1);
    ASSERT_NE(message, nullptr);

    MessageHeader header;
    std::memset(&header, 0x55, sizeof header);
    char control[16] = {};
    EXPECT_EQ(area->ops->read_message(message, &header, 0, 0, nullptr, sizeof control, control),
              0u);
    EXPECT_EQ(header.attributes, 0x102u);
    EXPECT_STREQ(header.sender, "Tab here");
    EXPECT_STREQ(header.recipient, "All");
    EXPECT_EQ(std::string(header.subject), std::string(71, 's'));
    EXPECT_EQ(std::string(header.text_date), std::string(19, 'd'));
    EXPECT_EQ(std::string(control, 8), std::string("\x01PID: x\0", 8));

    char part[16];
    std::memset(part, '#', sizeof part);
    char text[8] = {};
    EXPECT_EQ(area->ops->read_message(message, nullptr, 0, 8, text, 3, part), 4u);
    EXPECT_EQ(std::string(part, 4), "\x01PI#");  // only what was asked for, unterminated
    EXPECT_STREQ(text, "body");

    // A stored header that the system fails to read is a failed read, not a
    // header of zeros. (Locking empties the read window, so the header comes
    // from the file.)
    ASSERT_EQ(area->ops->lock_area(area), 0);
    ASSERT_EQ(area->ops->unlock_area(area), 0);
    set_fault_injection(0, 1);
    EXPECT_EQ(area->ops->read_message(message, &header, 0, 8, text, 0, nullptr), MB_ALL_ONES);
    set_fault_injection(0, 0);
    EXPECT_EQ(msgbase_error, MB_ERR_IO);
    EXPECT_EQ(area->ops->close_message(message), 0);
}

TEST_F(SquishRead, AFreeFrameOpensButItsTextCannotBeRead)
{
    SquishFixture fixture = fixture_of_texts({"one", "gone"});
    fixture.messages[1].frame_type = 1;
    open_base(fixture);
    MessageHandle* message = area->ops->open_message(area, MODE_READ, 2);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(area->ops->text_length(message), 4u);
    char text[8];
    msgbase_error = MB_ERR_NONE;
    EXPECT_EQ(area->ops->read_message(message, nullptr, 0, 8, text, 0, nullptr), MB_ALL_ONES);
    EXPECT_EQ(msgbase_error, MB_ERR_IO);
    EXPECT_EQ(area->ops->close_message(message), 0);
    EXPECT_EQ(text_of(1), "one");
}

TEST_F(SquishRead, CreateModeOpensNumbersUpToTheCountWithoutReading)
{
    open_base(fixture_of_texts({"one", "two"}));
    shorten_file(squish_data_name(base), 256);  // nothing to read: nothing is read
    for (uint32_t number : {0u, 2u}) {
        MessageHandle* message = area->ops->open_message(area, MODE_CREATE, number);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(area->ops->close_message(message), 0);
    }
    EXPECT_EQ(area->ops->open_message(area, MODE_CREATE, 3), nullptr);
    EXPECT_EQ(msgbase_error, MB_ERR_NOT_FOUND);
}
