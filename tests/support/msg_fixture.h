// Builds *.MSG message files byte by byte from a short description, and
// damages files in small, exact ways.
//
//   write_msg_file(dir.file("17.msg"), {.kludges = {"MSGID: 1:2/3 1234"}, .body = "Hello\r"});
//
// The stored header is written field by field at its offsets; the text is
// the AREA: line, the kludges, the body, the seen-by and path lines, and a
// NUL, in this order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct MsgDescription {
    std::string from = "Sender";
    std::string to = "All";
    std::string subject = "Subject";
    std::string date_text = "01 Jan 99  00:00:00";
    uint16_t times_read = 0;
    uint16_t destination_node = 0;
    uint16_t origin_node = 0;
    uint16_t cost = 0;
    uint16_t origin_net = 0;
    uint16_t destination_net = 0;
    uint16_t written_date = 0, written_time = 0;
    uint16_t arrived_date = 0, arrived_time = 0;
    uint16_t reply_to = 0;
    uint16_t attribute = 0;
    uint16_t next_reply = 0;

    std::string area_tag = {};              // "AREA:<tag>\r" first, when not empty
    std::vector<std::string> kludges = {};  // each as "\x01<line>\r"
    std::string body = {};                  // as given
    std::vector<std::string> seen_by = {};  // each as "SEEN-BY: <line>\r"
    std::vector<std::string> path = {};     // each as "\x01PATH: <line>\r"
    bool final_nul = true;              // a NUL after the text, as most tossers write
};

// The 190 bytes of the stored header.
std::string stored_header_bytes(const MsgDescription& description);

// The text that follows the stored header.
std::string message_text_bytes(const MsgDescription& description);

// The whole file: header and text.
std::string msg_file_bytes(const MsgDescription& description);

void write_msg_file(const std::string& path, const MsgDescription& description);

// A file of the given size: a stored header (cut when size is below 190)
// followed by filler text.
void write_msg_file_of_size(const std::string& path, size_t size);

