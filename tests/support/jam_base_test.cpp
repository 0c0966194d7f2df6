/*
 * Runs each test against a JAM base written into its own scratch directory. SetUp starts the layer
 * and picks the base path, open_base writes the fixture and opens it, and TearDown closes whatever
 * area is still open. The text helpers open and close their own message handle on each call.
 */
#include "support/jam_base_test.h"

#include <cstring>

void JamBaseTest::SetUp()
{
    LayerSettings settings = {};
    open_layer(&settings);
    base = dir.file("echo");
}

void JamBaseTest::TearDown()
{
    // area stays null when a test opened nothing or its open failed.
    if (area != nullptr) {
        EXPECT_EQ(area->ops->close_area(area), 0);
    }
}

void JamBaseTest::open_base(const JamFixture& fixture, uint16_t mode)
{
    // Does not close an earlier area, so area should be null on entry. The layout keeps the
    // offsets at which the headers and texts were written.
    layout = write_jam_base(base, fixture);
    area = open_area(base.c_str(), mode, AREA_KIND_JAM);
    ASSERT_NE(area, nullptr) << "error " << msgbase_error;
}

void JamBaseTest::reopen(uint16_t mode)
{
    if (area != nullptr) {
        ASSERT_EQ(area->ops->close_area(area), 0);
    }
    area = open_area(base.c_str(), mode, AREA_KIND_JAM);
    ASSERT_NE(area, nullptr) << "error " << msgbase_error;
}

std::string JamBaseTest::text_of(uint32_t number)
{
    MessageHandle* message = area->ops->open_message(area, MODE_READ, number);
    if (message == nullptr)
        return "error " + std::to_string(msgbase_error);
    std::string text(area->ops->text_length(message), '\0');
    uint32_t got = area->ops->read_message(message, nullptr, 0, 0, text.data(), 0, nullptr);
    EXPECT_EQ(area->ops->close_message(message), 0);
    return got == MB_ALL_ONES ? "read error " + std::to_string(msgbase_error) : text;
}

std::string JamBaseTest::control_of(uint32_t number)
{
    MessageHandle* message = area->ops->open_message(area, MODE_READ, number);
    if (message == nullptr)
        return "error " + std::to_string(msgbase_error);
    std::string control(area->ops->control_length(message), '\0');
    // A null text buffer: only the control text is fetched.
    uint32_t got = area->ops->read_message(message, nullptr, 0, 0, nullptr,
                                           static_cast<uint32_t>(control.size()), control.data());
    EXPECT_EQ(area->ops->close_message(message), 0);
    if (got == MB_ALL_ONES)
        return "read error " + std::to_string(msgbase_error);
    // Going through c_str cuts the string at its first NUL.
    return std::string(control.c_str());
}
