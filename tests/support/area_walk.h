// Walking an open area the way the program's reader does: for every number
// from highest_message down to 1, and for every piece of its text, open the
// message for reading, ask for the text length at the first piece, read one
// piece with no header and no control text, close the message.
#pragma once

#include "msgbase/msgbase.h"

#include <cstdint>
#include <string>
#include <vector>

struct WalkedMessage {
    uint32_t number = 0;
    bool opened = false;  // false: the open failed, and error holds msgbase_error
    bool read = false;    // false: the open or a read failed
    int error = 0;
    uint32_t text_length = 0;
    std::string text;
};

std::vector<WalkedMessage> walk_area(AreaHandle* area, uint32_t piece_size = 8192);

// One line per message: "3 text" for a message read whole, "3 error 2" for
// one that did not open, "3 read error 2" for one whose text could not be
// read; the lines joined with "\n".
std::string walk_summary(const std::vector<WalkedMessage>& walk);
