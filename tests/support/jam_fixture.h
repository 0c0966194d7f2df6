// JAM bases for tests, written byte by byte from a list of messages. The
// builder knows the file format on its own (its own offsets, its own CRC),
// so that it checks the store rather than repeats it.
//
//   JamFixture fixture;
//   fixture.messages = {jam_fixture_message("Hello\r"), ...};   // message 1 first
//   JamLayout layout = write_jam_base(dir.file("echo"), fixture);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Subfield kinds the tests use.
namespace jam_ids {
constexpr uint16_t OADDRESS = 0;
constexpr uint16_t DADDRESS = 1;
constexpr uint16_t SENDERNAME = 2;
constexpr uint16_t RECEIVERNAME = 3;
constexpr uint16_t MSGID = 4;
constexpr uint16_t REPLYID = 5;
constexpr uint16_t SUBJECT = 6;
constexpr uint16_t PID = 7;
constexpr uint16_t TRACE = 8;
constexpr uint16_t ENCLOSEDFILE = 9;
constexpr uint16_t FTSKLUDGE = 2000;
constexpr uint16_t SEENBY2D = 2001;
constexpr uint16_t PATH2D = 2002;
constexpr uint16_t FLAGS = 2003;
constexpr uint16_t TZUTCINFO = 2004;
}  // namespace jam_ids

struct JamFixtureSubfield {
    uint16_t id;
    std::string data;
    uint16_t hi_id = 0;
};

struct JamFixtureMessage {
    std::string text;
    std::vector<JamFixtureSubfield> subfields;  // in the order stored
    uint32_t attribute = 0;
    uint32_t attribute2 = 0;
    uint16_t reserved_word = 0;
    uint32_t times_read = 0;
    uint32_t reply_to = 0, reply_first = 0, reply_next = 0;
    uint32_t date_written = 0, date_received = 0, date_processed = 0;
    uint32_t cost = 0;
    bool empty_slot = false;     // the slot is the empty pair; no header is written
    bool slot_crc_none = false;  // the slot's name CRC is all ones (a kill's mark)
};

// A message with a sender, a receiver and a subject subfield and this text.
JamFixtureMessage jam_fixture_message(const std::string& text, const std::string& sender = "Sender",
                                      const std::string& receiver = "Recipient",
                                      const std::string& subject = "Subject");

struct JamFixture {
    std::vector<JamFixtureMessage> messages;  // the message of slot 0 first
    uint32_t base_msg_num = 1;
    uint32_t mod_counter = 0;
    uint32_t date_created = 0;
    std::optional<uint32_t> active_msgs;  // else the messages not deleted
    std::string reserved;                 // the first bytes of the base header's reserved room
    bool text_file = true;                // path.jdt is written
    bool upper_case = false;              // the extensions in upper case
};

// A fixture whose messages hold these texts, message 1 first.
JamFixture jam_fixture_of_texts(const std::vector<std::string>& texts);

// Where the builder put things: headers[i] and texts[i] are the offsets of
// slot i's header record and text.
struct JamLayout {
    std::vector<uint32_t> headers;
    std::vector<uint32_t> texts;
    uint32_t header_file_size = 0;
};

// Writes path.jhr, path.jdt, path.jdx and path.jlr (empty).
JamLayout write_jam_base(const std::string& path, const JamFixture& fixture);

// path + ".jhr" and the others, in lower case.
std::string jam_header_name(const std::string& path);
std::string jam_text_name(const std::string& path);
std::string jam_index_name(const std::string& path);
std::string jam_lastread_name(const std::string& path);

// The format's CRC of a string (ASCII letters folded to lower case).
uint32_t jam_fixture_crc(const std::string& bytes);

// Offsets of the fields that tests read or damage.
namespace jam_offsets {
// The base header.
constexpr uint64_t MOD_COUNTER = 8;
constexpr uint64_t ACTIVE_MSGS = 12;
constexpr uint64_t BASE_MSG_NUM = 20;
constexpr uint64_t RESERVED = 24;
constexpr uint64_t FIRST_HEADER = 1024;

// Within a message header.
constexpr uint64_t SIGNATURE = 0;
constexpr uint64_t REVISION = 4;
constexpr uint64_t SUBFIELD_LENGTH = 8;
constexpr uint64_t MSGID_CRC = 16;
constexpr uint64_t MESSAGE_NUMBER = 48;
constexpr uint64_t ATTRIBUTE = 52;
constexpr uint64_t TEXT_OFFSET = 60;
constexpr uint64_t TEXT_LENGTH = 64;
constexpr uint64_t FIXED_SIZE = 76;

// Within a subfield.
constexpr uint64_t DATA_LENGTH = 4;

// The index: slot i at 8 * i.
constexpr uint64_t SLOT = 8;
constexpr uint64_t HEADER_OFFSET = 4;
}  // namespace jam_offsets

constexpr uint32_t JAM_DELETED_BIT = 0x80000000u;

// Copies the four files of path (those that exist) to copy.
void copy_jam_base(const std::string& path, const std::string& copy);

// The four files of a base, read whole, for before-and-after comparisons.
std::string jam_files(const std::string& path);
