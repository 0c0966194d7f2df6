/*
 * Reads the messages of an open area through its operation table, from the highest number down,
 * and turns the outcome into a string that tests can compare. walk_area calls walk_message for
 * each number; an open or read that fails is recorded in that message's entry and the walk goes
 * on. walk_summary then renders the entries in the same order.
 */
#include "support/area_walk.h"

#include <gtest/gtest.h>

namespace {

// Reads message number whole, one open and close per piece. A read that
// returns 0 before the end of the text would make the reader spin: it counts
// as a failure here.
WalkedMessage walk_message(AreaHandle* area, uint32_t number, uint32_t piece_size)
{
    WalkedMessage walked;
    walked.number = number;
    std::string piece(piece_size, '\0');
    uint32_t offset = 0;
    do {
        MessageHandle* message = area->ops->open_message(area, MODE_READ, number);
        if (message == nullptr) {
            walked.error = msgbase_error;
            return walked;
        }
        walked.opened = true;
        if (offset == 0)
            walked.text_length = area->ops->text_length(message);
        uint32_t got = area->ops->read_message(message, nullptr, offset, piece_size, piece.data(),
                                               0, nullptr);
        // Saved before the close, which is another call into the layer and may set msgbase_error
        // itself.
        int read_error = msgbase_error;
        EXPECT_EQ(area->ops->close_message(message), 0);
        // Zero bytes are fine only at the end: an empty message reads 0 at offset 0, leaves the
        // loop and counts as read.
        if (got == MB_ALL_ONES || (got == 0 && offset < walked.text_length)) {
            walked.error = read_error;
            return walked;
        }
        walked.text.append(piece, 0, got);
        offset += got;
    } while (offset < walked.text_length);
    walked.read = true;
    return walked;
}

}  // namespace

std::vector<WalkedMessage> walk_area(AreaHandle* area, uint32_t piece_size)
{
    std::vector<WalkedMessage> walk;
    // number is unsigned, so the loop must stop at 0 rather than below it.
    for (uint32_t number = area->highest_message; number != 0; --number)
        walk.push_back(walk_message(area, number, piece_size));
    return walk;
}

std::string walk_summary(const std::vector<WalkedMessage>& walk)
{
    std::string summary;
    for (const WalkedMessage& walked : walk) {
        if (!summary.empty())
            summary += "\n";
        summary += std::to_string(walked.number);
        if (walked.read)
            summary += " " + walked.text;
        else
            summary += (walked.opened ? " read error " : " error ") + std::to_string(walked.error);
    }
    return summary;
}
