/*
 * Writes and reads back whole messages through an area's operation table, for round-trip tests. A
 * header from test_header goes in through write_whole, comes back in the ReadBack of read_whole,
 * and same_header compares the two. Each transfer opens its own message handle and closes it
 * before returning.
 */
#include "support/area_write.h"

#include <gtest/gtest.h>

#include <cstring>

MessageHeader test_header(const std::string& sender, const std::string& recipient,
                          const std::string& subject)
{
    MessageHeader header;
    // string::copy writes no terminating NUL. The zeroed header supplies it, since each copy stops
    // one byte short of its field; longer names are cut.
    std::memset(&header, 0, sizeof header);
    header.attributes = 0x10001;
    sender.copy(header.sender, sizeof header.sender - 1);
    recipient.copy(header.recipient, sizeof header.recipient - 1);
    subject.copy(header.subject, sizeof header.subject - 1);
    header.origin = {2, 5020, 1042, 5};
    header.destination = {2, 5030, 7, 0};
    header.written_at = {0x5A21, 0x6C3F};
    header.arrived_at = {0x5A22, 0x0101};
    header.reply_to = 17;
    header.replies[0] = 19;
    header.replies[9] = 23;
    std::string("22 Dec 26  15:14:17").copy(header.text_date, sizeof header.text_date - 1);
    return header;
}

int write_whole(AreaHandle* area, uint32_t number, const std::string& text,
                const std::string& control, const MessageHeader* header)
{
    MessageHandle* message = area->ops->open_message(area, MODE_CREATE, number);
    if (message == nullptr)
        return -2;
    auto length = static_cast<uint32_t>(text.size());
    int result = area->ops->write_message(message, 0, header, text.data(), length, length,
                                          static_cast<uint32_t>(control.size()),
                                          control.empty() ? nullptr : control.data());
    // The close runs even after a failed write, so the handle is not left open, but the write's
    // own error takes precedence over -3.
    if (area->ops->close_message(message) != 0 && result == 0)
        return -3;
    return result;
}

ReadBack read_whole(AreaHandle* area, uint32_t number)
{
    ReadBack back;
    MessageHandle* message = area->ops->open_message(area, MODE_READ, number);
    if (message == nullptr)
        return back;
    back.opened = true;
    back.text.assign(area->ops->text_length(message), '\0');
    back.control.assign(area->ops->control_length(message), '\0');
    // The size argument 0 asks for the whole text here, as the check on got shows, so both buffers
    // must already have their full lengths.
    uint32_t got = area->ops->read_message(message, &back.header, 0, 0, back.text.data(),
                                           static_cast<uint32_t>(back.control.size()),
                                           back.control.data());
    EXPECT_EQ(got, back.text.size()) << "message " << number;
    EXPECT_EQ(area->ops->close_message(message), 0);
    return back;
}

bool same_header(const MessageHeader& a, const MessageHeader& b)
{
    // The encoded forms are compared because memcmp on the structs would also see any padding
    // bytes.
    unsigned char x[MESSAGE_HEADER_SIZE], y[MESSAGE_HEADER_SIZE];
    encode_message_header(&a, x);
    encode_message_header(&b, y);
    return std::memcmp(x, y, sizeof x) == 0;
}
