/*
 * Turns a message description into the exact bytes of a *.MSG file and writes them out. Two small
 * helpers fill a zeroed 190-byte header at fixed offsets, the text is strung together after it,
 * and both go to write_file as one string. The variant driven by size starts from a default header
 * and pads or cuts it.
 */
#include "support/msg_fixture.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// Copies at most size - 1 bytes and writes no NUL itself: the last byte of the field stays NUL
// only because the buffer starts zeroed. A 40-character name in a 36-byte field keeps its first
// 35.
void put_text(std::string& bytes, size_t at, size_t size, const std::string& text)
{
    for (size_t i = 0; i < size - 1 && i < text.size(); ++i)
        bytes[at + i] = text[i];
}

// Low byte first, whatever the host's byte order: 0x1234 is stored as 34 12.
void put_word(std::string& bytes, size_t at, uint16_t value)
{
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

}  // namespace

std::string stored_header_bytes(const MsgDescription& description)
{
    std::string bytes(190, '\0');
    put_text(bytes, 0, 36, description.from);
    put_text(bytes, 36, 36, description.to);
    put_text(bytes, 72, 72, description.subject);
    put_text(bytes, 144, 20, description.date_text);
    put_word(bytes, 164, description.times_read);
    put_word(bytes, 166, description.destination_node);
    put_word(bytes, 168, description.origin_node);
    put_word(bytes, 170, description.cost);
    put_word(bytes, 172, description.origin_net);
    put_word(bytes, 174, description.destination_net);
    put_word(bytes, 176, description.written_date);
    put_word(bytes, 178, description.written_time);
    put_word(bytes, 180, description.arrived_date);
    put_word(bytes, 182, description.arrived_time);
    put_word(bytes, 184, description.reply_to);
    put_word(bytes, 186, description.attribute);
    put_word(bytes, 188, description.next_reply);
    return bytes;
}

std::string message_text_bytes(const MsgDescription& description)
{
    std::string text;
    if (!description.area_tag.empty())
        text += "AREA:" + description.area_tag + "\r";
    for (const std::string& line : description.kludges)
        text += "\x01" + line + "\r";
    text += description.body;
    for (const std::string& line : description.seen_by)
        text += "SEEN-BY: " + line + "\r";
    for (const std::string& line : description.path)
        text += "\x01PATH: " + line + "\r";
    if (description.final_nul)
        text += '\0';
    return text;
}

std::string msg_file_bytes(const MsgDescription& description)
{
    return stored_header_bytes(description) + message_text_bytes(description);
}

void write_msg_file(const std::string& path, const MsgDescription& description)
{
    write_file(path, msg_file_bytes(description));
}

void write_msg_file_of_size(const std::string& path, size_t size)
{
    std::string bytes = stored_header_bytes({});
    // Each filler letter follows from its offset in the file, so misplaced text can be recognised.
    // The first, at offset 190, is 'i' (190 % 26 = 8).
    while (bytes.size() < size)
        bytes += static_cast<char>('a' + bytes.size() % 26);
    // Cuts the header when size is below 190; otherwise the loop has already stopped at exactly
    // size.
    bytes.resize(size);
    write_file(path, bytes);
}

