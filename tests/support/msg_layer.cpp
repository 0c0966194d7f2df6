/*
 * Creates and reads back messages through the operation table of an open area, going through open,
 * write or read, and close for each message. A failure comes back as 0 or as a ReadMessage whose
 * read is false, and the layer's reason is in the global msgbase_error. The remaining functions
 * build headers and packed dates, or turn the layer's data into values that a test can compare.
 */
#include "support/msg_layer.h"

#include "msgbase/msg/msg_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

// A text of size bytes or more fills the field and leaves no NUL in it; field() below copes with
// that by bounding its scan with the field's size.
void put_text(char* field, size_t size, const std::string& text)
{
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size));
}

std::string address(const NetAddress& a)
{
    std::ostringstream text;
    text << a.zone << ":" << a.net << "/" << a.node << "." << a.point;
    return text.str();
}

std::string field(const char* text, size_t size)
{
    return std::string(text, strnlen(text, size));
}

}  // namespace

// This body runs before the member dir is destroyed, so the area is closed while its directory
// object still exists.
MsgTestArea::~MsgTestArea()
{
    if (area != nullptr)
        close();
}

// ASSERT_NE returns from this function only. The calling test runs on with a null area unless it
// checks for the failure itself.
void MsgTestArea::open(uint16_t kind)
{
    area = open_area(dir.path().c_str(), AREA_OPEN_EXISTING, kind);
    ASSERT_NE(area, nullptr);
}

void MsgTestArea::close()
{
    EXPECT_EQ(area->ops->close_area(area), 0);
    // Cleared even when the close failed, so that the destructor does not close the same handle
    // again.
    area = nullptr;
}

void MsgTestArea::write(const std::string& name, const MsgDescription& description)
{
    write_msg_file(dir.file(name), description);
}

std::vector<unsigned> listed_numbers(const AreaHandle* area)
{
    // Reads the area's private state directly, so the area must be open and of the *.MSG kind.
    const MsgAreaState* state = msg_state(area);
    std::vector<unsigned> numbers;
    for (size_t i = 0; i < state->message_total; ++i)
        numbers.push_back(state->numbers[i].number);
    return numbers;
}

// Date: day from bit 0, month from bit 5, years since 1980 from bit 9, so 1 January 1999 is 1 + 32
// + 19 * 512 = 9761. Time: half seconds from bit 0, minutes from bit 5, hours from bit 11. An odd
// second is lost: 45 is stored as 22 and means 44.
PackedDateTime packed_date(unsigned day, unsigned month, unsigned year, unsigned hours,
                           unsigned minutes, unsigned seconds)
{
    return {static_cast<uint16_t>(day | (month << 5) | ((year - 1980) << 9)),
            static_cast<uint16_t>((seconds / 2) | (minutes << 5) | (hours << 11))};
}

MessageHeader make_header(const std::string& sender, const std::string& recipient,
                          const std::string& subject, NetAddress origin, NetAddress destination)
{
    MessageHeader header = {};
    put_text(header.sender, sizeof header.sender, sender);
    put_text(header.recipient, sizeof header.recipient, recipient);
    put_text(header.subject, sizeof header.subject, subject);
    header.origin = origin;
    header.destination = destination;
    return header;
}

std::string describe_header(const MessageHeader& h)
{
    std::ostringstream text;
    text << "attributes " << h.attributes << " from '" << field(h.sender, sizeof h.sender) << "' to '"
         << field(h.recipient, sizeof h.recipient) << "' subject '" << field(h.subject, sizeof h.subject)
         << "' " << address(h.origin) << " -> " << address(h.destination) << " written "
         << h.written_at.date << "/" << h.written_at.time << " arrived " << h.arrived_at.date << "/"
         << h.arrived_at.time << " spare " << h.spare_field << " reply to " << h.reply_to << " replies";
    for (uint32_t reply : h.replies)
        text << " " << reply;
    text << " date '" << field(h.text_date, sizeof h.text_date) << "'";
    return text.str();
}

uint32_t create_message(AreaHandle* area, uint32_t number, const MessageHeader* header,
                        const std::string& control, const std::string& text)
{
    MessageHandle* message = area->ops->open_message(area, MODE_CREATE, number);
    if (message == nullptr)
        return 0;
    // The result is the area's current message as the open left it, not the number that was asked
    // for.
    uint32_t given = area->current_message;
    int written = area->ops->write_message(
        message, 0, header, text.data(), static_cast<uint32_t>(text.size()),
        static_cast<uint32_t>(text.size()), static_cast<uint32_t>(control.size()),
        control.empty() ? nullptr : control.c_str());
    // The message is closed even after a failed write, and that close may set msgbase_error too.
    // The write's error is kept here and put back, so the caller sees the first cause.
    int error = msgbase_error;
    int closed = area->ops->close_message(message);
    if (written != 0) {
        msgbase_error = error;
        return 0;
    }
    return closed == 0 ? given : 0;
}

uint32_t create_message_in(const std::string& path, uint16_t kind, uint32_t number,
                           const MessageHeader* header, const std::string& control,
                           const std::string& text)
{
    AreaHandle* area = open_area(path.c_str(), AREA_OPEN_OR_CREATE, kind);
    if (area == nullptr)
        return 0;
    uint32_t given = create_message(area, number, header, control, text);
    // As in create_message, the earlier error survives a close that succeeds. A failed close
    // returns 0 with its own error, even if the message was written.
    int error = msgbase_error;
    if (area->ops->close_area(area) != 0)
        return 0;
    msgbase_error = error;
    return given;
}

ReadMessage read_message_back(AreaHandle* area, uint32_t number)
{
    ReadMessage back;
    MessageHandle* message = area->ops->open_message(area, MODE_READ, number);
    if (message == nullptr)
        return back;
    uint32_t length = area->ops->text_length(message);
    uint32_t control_length = area->ops->control_length(message);
    // The failure value has to be ruled out before the buffers are sized from these lengths.
    if (length != MB_ALL_ONES && control_length != MB_ALL_ONES) {
        std::vector<char> text(length + 1);
        std::vector<char> control(control_length + 1);
        // Asks for one byte more than the reported length, so text beyond that length would show
        // up in got.
        uint32_t got = area->ops->read_message(message, &back.header, 0, length + 1, text.data(),
                                               control_length + 1, control.data());
        if (got != MB_ALL_ONES) {
            back.read = true;
            // The text is taken by count and keeps any NUL inside it; the control text ends at its
            // first NUL.
            back.text.assign(text.data(), got);
            back.control.assign(control.data(), strnlen(control.data(), control.size()));
        }
    }
    area->ops->close_message(message);
    return back;
}
