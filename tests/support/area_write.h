// Writing and reading whole messages through the layer's operation table,
// the way a program that keeps a message base would.
#pragma once

#include "msgbase/msgbase.h"

#include <cstdint>
#include <string>

// A header with the given names and subject and a few other fields set, so
// that a round trip shows every field.
MessageHeader test_header(const std::string& sender, const std::string& recipient,
                          const std::string& subject);

// open_message(MODE_CREATE, number) (0: a new message), one write_message
// of the whole text and control text, close_message. The write's result;
// -2 when the open failed, -3 when only the close failed.
int write_whole(AreaHandle* area, uint32_t number, const std::string& text,
                const std::string& control = "", const MessageHeader* header = nullptr);

struct ReadBack {
    bool opened = false;
    MessageHeader header = {};
    std::string control;  // control_length bytes, as stored
    std::string text;
};

// open_message(MODE_READ, number), read_message of everything, close.
ReadBack read_whole(AreaHandle* area, uint32_t number);

// Byte-for-byte equality of two headers.
bool same_header(const MessageHeader& a, const MessageHeader& b);
