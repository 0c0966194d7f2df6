#include "support/msg_fixture.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

void put_text(std::string& bytes, size_t at, size_t size, const std::string& text)
{
    for (size_t i = 0; i < size - 1 && i < text.size(); ++i)
        bytes[at + i] = text[i];
}

void put_word(std::string& bytes, size_t at, uint16_t value)
{
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

}  // namespace

std::string stored_header_bytes(const MsgFileSpec& spec)
{
    std::string bytes(190, '\0');
    put_text(bytes, 0, 36, spec.from);
    put_text(bytes, 36, 36, spec.to);
    put_text(bytes, 72, 72, spec.subject);
    put_text(bytes, 144, 20, spec.date_text);
    put_word(bytes, 164, spec.times_read);
    put_word(bytes, 166, spec.destination_node);
    put_word(bytes, 168, spec.origin_node);
    put_word(bytes, 170, spec.cost);
    put_word(bytes, 172, spec.origin_net);
    put_word(bytes, 174, spec.destination_net);
    put_word(bytes, 176, spec.written_date);
    put_word(bytes, 178, spec.written_time);
    put_word(bytes, 180, spec.arrived_date);
    put_word(bytes, 182, spec.arrived_time);
    put_word(bytes, 184, spec.reply_to);
    put_word(bytes, 186, spec.attribute);
    put_word(bytes, 188, spec.next_reply);
    return bytes;
}

std::string message_text_bytes(const MsgFileSpec& spec)
{
    std::string text;
    if (!spec.area_tag.empty())
        text += "AREA:" + spec.area_tag + "\r";
    for (const std::string& line : spec.kludges)
        text += "\x01" + line + "\r";
    text += spec.body;
    for (const std::string& line : spec.seen_by)
        text += "SEEN-BY: " + line + "\r";
    for (const std::string& line : spec.path)
        text += "\x01PATH: " + line + "\r";
    if (spec.final_nul)
        text += '\0';
    return text;
}

std::string msg_file_bytes(const MsgFileSpec& spec)
{
    return stored_header_bytes(spec) + message_text_bytes(spec);
}

void write_msg_file(const std::string& path, const MsgFileSpec& spec)
{
    write_file(path, msg_file_bytes(spec));
}

void write_msg_file_of_size(const std::string& path, size_t size)
{
    std::string bytes = stored_header_bytes({});
    while (bytes.size() < size)
        bytes += static_cast<char>('a' + bytes.size() % 26);
    bytes.resize(size);
    write_file(path, bytes);
}

void shorten_file(const std::string& path, size_t size)
{
    std::error_code error;
    std::filesystem::resize_file(path, size, error);
    if (error)
        ADD_FAILURE() << "cannot shorten " << path;
}

void change_byte(const std::string& path, size_t offset, unsigned char value)
{
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(offset));
    file.put(static_cast<char>(value));
    if (!file)
        ADD_FAILURE() << "cannot change byte " << offset << " of " << path;
}
