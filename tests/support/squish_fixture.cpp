/*
 * Builds a Squish base in memory and writes it as a data file and an index. write_squish_base goes
 * over the messages twice: the first pass fixes where each frame lies, because a frame stores the
 * offset of its successor, and the second appends frames and index entries. The area header is
 * filled last, from that layout and the fixture's settings. Both passes rely on stored_length(),
 * so it has to agree with what frame() appends.
 */
#include "support/squish_fixture.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

constexpr uint32_t AREA_HEADER_SIZE = 256;
constexpr uint32_t STORED_HEADER_SIZE = 238;

void put16(std::string& bytes, size_t at, uint16_t value)
{
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

void put32(std::string& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Copies text into a field of the given size; a text that fills the field
// has no NUL in it.
void put_text(std::string& bytes, size_t at, size_t size, const std::string& text)
{
    // Takes out as many bytes as it puts in, so later fields keep their offsets: 40 bytes of text
    // for a 36-byte field write 36, "Sender" writes 6.
    bytes.replace(at, std::min(size, text.size()), text.substr(0, size));
}

std::string stored_header(const SquishFixtureMessage& message)
{
    std::string bytes(STORED_HEADER_SIZE, '\0');
    put32(bytes, 0, message.attributes);
    put_text(bytes, 4, 36, message.sender);
    put_text(bytes, 40, 36, message.recipient);
    put_text(bytes, 76, 72, message.subject);
    put_text(bytes, 218, 20, message.text_date);
    return bytes;
}

// Leaves out the spare bytes: 10 bytes of control text and 20 of text give 238 + 10 + 20 = 268.
uint32_t stored_length(const SquishFixtureMessage& message)
{
    return STORED_HEADER_SIZE + static_cast<uint32_t>(message.control.size() + message.text.size());
}

std::string frame(const SquishFixtureMessage& message, uint16_t header_size, uint32_t next,
                  uint32_t prev)
{
    std::string bytes(28, '\0');
    put32(bytes, squish_offsets::FRAME_ID, 0xAFAE4453u);
    put32(bytes, squish_offsets::NEXT_FRAME, next);
    put32(bytes, squish_offsets::PREV_FRAME, prev);
    // The capacity includes the spare bytes, the stored length does not: 268 stored with 32 spare
    // give 300 here.
    put32(bytes, 12, stored_length(message) + message.spare);
    put32(bytes, squish_offsets::STORED_LENGTH, stored_length(message));
    put32(bytes, squish_offsets::CONTROL_LENGTH, static_cast<uint32_t>(message.control.size()));
    put16(bytes, squish_offsets::FRAME_TYPE, message.frame_type);
    // Has to precede the message bytes: a header size of 32 adds four zero bytes, so the message
    // begins at byte 32 of the frame.
    bytes.resize(header_size);
    bytes += stored_header(message) + message.control + message.text;
    bytes.append(message.spare, '\0');
    return bytes;
}

}  // namespace

SquishFixtureMessage fixture_message(const std::string& text, const std::string& control)
{
    SquishFixtureMessage message;
    message.text = text;
    message.control = control;
    return message;
}

SquishFixture fixture_of_texts(const std::vector<std::string>& texts)
{
    SquishFixture fixture;
    for (const std::string& text : texts)
        fixture.messages.push_back(fixture_message(text));
    return fixture;
}

std::string squish_data_name(const std::string& path)
{
    return path + ".sqd";
}

std::string squish_index_name(const std::string& path)
{
    return path + ".sqi";
}

SquishLayout write_squish_base(const std::string& path, const SquishFixture& fixture)
{
    SquishLayout layout;
    if (fixture.frame_header_size < 28)
        ADD_FAILURE() << "frames need 28 header bytes; patch the header to damage it";
    // Frames lie back to back behind the area header: two messages of 268 stored bytes, with
    // 28-byte headers and no spare, start at 256 and 552, and the data ends at 848.
    uint32_t at = AREA_HEADER_SIZE;
    for (const SquishFixtureMessage& message : fixture.messages) {
        layout.frames.push_back(at);
        at += fixture.frame_header_size + stored_length(message) + message.spare;
    }
    layout.end_of_data = at;

    std::string data(AREA_HEADER_SIZE, '\0');
    std::string index;
    auto count = static_cast<uint32_t>(fixture.messages.size());
    for (uint32_t i = 0; i < count; ++i) {
        // 0 ends the chain in either direction. A message with frame_type 1 is linked here like
        // its neighbours, not into a free chain.
        uint32_t next = i + 1 < count ? layout.frames[i + 1] : 0;
        uint32_t prev = i > 0 ? layout.frames[i - 1] : 0;
        const SquishFixtureMessage& message = fixture.messages[i];
        data += frame(message, fixture.frame_header_size, next, prev);
        std::string entry(12, '\0');
        put32(entry, 0, layout.frames[i]);
        // A uid of 0 becomes the message number; bytes 8 to 11 of the entry stay zero.
        put32(entry, 4, message.uid != 0 ? message.uid : i + 1);
        index += entry;
    }

    put16(data, 0, AREA_HEADER_SIZE);
    // An override changes this header field alone; the frames and the index still hold count
    // messages.
    put32(data, squish_offsets::MESSAGE_COUNT, fixture.message_count.value_or(count));
    put32(data, squish_offsets::HIGHEST_MESSAGE, fixture.highest_message.value_or(count));
    put32(data, squish_offsets::PROTECTED_COUNT, fixture.protected_count);
    put32(data, squish_offsets::HIGH_WATER_UID, fixture.high_water_uid);
    put32(data, squish_offsets::NEXT_UID, fixture.next_uid.value_or(count + 1));
    // The cut at 79 leaves byte 103 zero, so the name stays terminated ahead of the first frame's
    // offset.
    put_text(data, squish_offsets::BASE_NAME, 79, fixture.base_name);
    put32(data, squish_offsets::FIRST_FRAME, count > 0 ? layout.frames.front() : 0);
    put32(data, squish_offsets::FIRST_FRAME + 4, count > 0 ? layout.frames.back() : 0);
    put32(data, squish_offsets::END_OF_DATA, layout.end_of_data);
    put32(data, squish_offsets::MESSAGE_LIMIT, fixture.message_limit);
    put16(data, squish_offsets::MESSAGE_LIMIT + 4, fixture.extra_limit);
    put16(data, squish_offsets::FRAME_HEADER_SIZE, fixture.frame_header_size);

    write_file(squish_data_name(path), data);
    write_file(squish_index_name(path), index);
    return layout;
}

void copy_squish_base(const std::string& path, const std::string& copy)
{
    write_file(squish_data_name(copy), read_file(squish_data_name(path)));
    write_file(squish_index_name(copy), read_file(squish_index_name(path)));
}
