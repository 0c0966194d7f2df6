// Squish bases for tests, written byte by byte from a list of messages, and
// small helpers that damage them (change bytes, shorten a file, break a
// link). The builder knows the file format on its own, so that it checks the
// store rather than repeats it.
#pragma once

#include "support/temp_dir.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct SquishFixtureMessage {
    std::string text;
    std::string control;  // stored as given (no NUL is added)
    std::string sender = "Sender";
    std::string recipient = "Recipient";
    std::string subject = "Subject";
    std::string text_date;
    uint32_t attributes = 0;
    uint32_t uid = 0;          // 0: the message's number
    uint32_t spare = 0;        // unused capacity behind the stored bytes
    uint16_t frame_type = 0;   // 1: a free frame
};

// A message with the given text and control text and default header fields.
SquishFixtureMessage fixture_message(const std::string& text, const std::string& control = "");

// A fixture whose messages hold these texts, message 1 first.
struct SquishFixture;
SquishFixture fixture_of_texts(const std::vector<std::string>& texts);

struct SquishFixture {
    std::vector<SquishFixtureMessage> messages;  // message 1 first
    std::string base_name;                       // stored name, cut to 79 bytes
    uint32_t message_limit = 0;
    uint32_t protected_count = 0;
    uint16_t extra_limit = 0;
    uint32_t high_water_uid = 0;
    uint16_t frame_header_size = 28;  // at least 28; written to the header and used for the frames
    // Written instead of the values the messages give, when set.
    std::optional<uint32_t> message_count;
    std::optional<uint32_t> highest_message;
    std::optional<uint32_t> next_uid;
};

// Where the builder put the frames: frames[i] is message i + 1's.
struct SquishLayout {
    std::vector<uint32_t> frames;
    uint32_t end_of_data = 0;
};

// Writes path.sqd and path.sqi.
SquishLayout write_squish_base(const std::string& path, const SquishFixture& fixture);

std::string squish_data_name(const std::string& path);
std::string squish_index_name(const std::string& path);

// Offsets of the fields that tests read or damage.
namespace squish_offsets {
constexpr uint64_t MESSAGE_COUNT = 4;
constexpr uint64_t HIGHEST_MESSAGE = 8;
constexpr uint64_t PROTECTED_COUNT = 12;
constexpr uint64_t HIGH_WATER_UID = 16;
constexpr uint64_t NEXT_UID = 20;
constexpr uint64_t BASE_NAME = 24;
constexpr uint64_t FIRST_FRAME = 104;
constexpr uint64_t END_OF_DATA = 120;
constexpr uint64_t MESSAGE_LIMIT = 124;
constexpr uint64_t FRAME_HEADER_SIZE = 130;
constexpr uint64_t SPARE_BYTES = 132;

// Within a frame.
constexpr uint64_t FRAME_ID = 0;
constexpr uint64_t NEXT_FRAME = 4;
constexpr uint64_t PREV_FRAME = 8;
constexpr uint64_t STORED_LENGTH = 16;
constexpr uint64_t CONTROL_LENGTH = 20;
constexpr uint64_t FRAME_TYPE = 24;

// Within the index: entry i at 12 * i.
constexpr uint64_t INDEX_ENTRY = 12;
}  // namespace squish_offsets

// Copies path.sqd and path.sqi to copy.sqd and copy.sqi.
void copy_squish_base(const std::string& path, const std::string& copy);
