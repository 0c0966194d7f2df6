/*
 * Builds the files of a JAM base in memory from a JamFixture and writes them out, so that tests
 * control the stored fields directly. In one pass over the messages, each adds its text, its
 * header record and an 8-byte index slot, and the offsets come from the sizes of the growing
 * strings. JamLayout hands those offsets to the test. The other functions name, copy and dump the
 * files of a base.
 */
#include "support/jam_fixture.h"

#include "support/temp_dir.h"

#include <cctype>
#include <filesystem>

namespace {

// Appends the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void put32(std::string* bytes, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put16(std::string* bytes, uint16_t v)
{
    bytes->push_back(static_cast<char>(v & 0xFF));
    bytes->push_back(static_cast<char>(v >> 8));
}

// The explicit length keeps the NUL as the fourth byte; the literal alone would give three.
const std::string SIGNATURE("JAM\0", 4);

// The first subfield with the id wins. The flag tells a missing subfield from one whose data is
// empty, as both return an empty string.
std::string first_data(const JamFixtureMessage& m, uint16_t id, bool* present)
{
    for (const JamFixtureSubfield& sub : m.subfields) {
        if (sub.id == id) {
            *present = true;
            return sub.data;
        }
    }
    *present = false;
    return "";
}

// The header record of a message: 76 fixed bytes, then the subfields.
std::string header_record(const JamFixtureMessage& m, uint32_t number, uint32_t text_offset)
{
    // Built first because the fixed part stores their total size. Each takes 8 bytes plus its
    // data, so a three-letter name takes 11.
    std::string subfields;
    for (const JamFixtureSubfield& sub : m.subfields) {
        put16(&subfields, sub.id);
        put16(&subfields, sub.hi_id);
        put32(&subfields, static_cast<uint32_t>(sub.data.size()));
        subfields += sub.data;
    }
    bool has_msgid, has_reply;
    std::string msgid = first_data(m, jam_ids::MSGID, &has_msgid);
    std::string reply = first_data(m, jam_ids::REPLYID, &has_reply);
    std::string record = SIGNATURE;
    put16(&record, 1);
    put16(&record, m.reserved_word);
    put32(&record, static_cast<uint32_t>(subfields.size()));
    put32(&record, m.times_read);
    // All ones marks a missing MSGID. An empty one gives the same value, since the CRC of no bytes
    // is its starting value.
    put32(&record, has_msgid ? jam_fixture_crc(msgid) : 0xFFFFFFFFu);
    put32(&record, has_reply ? jam_fixture_crc(reply) : 0xFFFFFFFFu);
    put32(&record, m.reply_to);
    put32(&record, m.reply_first);
    put32(&record, m.reply_next);
    put32(&record, m.date_written);
    put32(&record, m.date_received);
    put32(&record, m.date_processed);
    put32(&record, number);
    put32(&record, m.attribute);
    put32(&record, m.attribute2);
    put32(&record, text_offset);
    put32(&record, static_cast<uint32_t>(m.text.size()));
    put32(&record, 0xFFFFFFFFu);
    put32(&record, m.cost);
    return record + subfields;
}

std::string with_extension(const std::string& path, const char* extension, bool upper)
{
    std::string name = path + extension;
    // Starts after the path, so only the extension changes case; the directory and base name must
    // stay as given.
    if (upper) {
        for (size_t i = path.size(); i < name.size(); ++i)
            name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    }
    return name;
}

}  // namespace

// CRC-32 taken bit by bit, lowest bit first, over the bytes with A to Z lowered, so "Ann" and
// "ANN" give the same value. There is no final inversion: the result is the complement of what the
// common CRC-32 gives for the lowered bytes.
uint32_t jam_fixture_crc(const std::string& bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        if (b >= 'A' && b <= 'Z')
            b = static_cast<unsigned char>(b + 32);
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0xEDB88320u : 0);
    }
    return crc;
}

JamFixtureMessage jam_fixture_message(const std::string& text, const std::string& sender,
                                      const std::string& receiver, const std::string& subject)
{
    JamFixtureMessage m;
    m.text = text;
    m.subfields = {{jam_ids::SENDERNAME, sender}, {jam_ids::RECEIVERNAME, receiver},
                   {jam_ids::SUBJECT, subject}};
    return m;
}

JamFixture jam_fixture_of_texts(const std::vector<std::string>& texts)
{
    JamFixture fixture;
    for (const std::string& text : texts)
        fixture.messages.push_back(jam_fixture_message(text));
    return fixture;
}

JamLayout write_jam_base(const std::string& path, const JamFixture& fixture)
{
    JamLayout layout;
    std::string header_file = SIGNATURE;
    put32(&header_file, fixture.date_created);
    put32(&header_file, fixture.mod_counter);
    uint32_t active = 0;
    for (const JamFixtureMessage& m : fixture.messages)
        active += !m.empty_slot && (m.attribute & JAM_DELETED_BIT) == 0 ? 1 : 0;
    // A test may set a count that disagrees with the messages; otherwise it is the number of slots
    // neither empty nor marked deleted.
    put32(&header_file, fixture.active_msgs.value_or(active));
    put32(&header_file, 0xFFFFFFFFu);
    put32(&header_file, fixture.base_msg_num);
    std::string reserved = fixture.reserved;
    // Pads or cuts to exactly 1000 bytes. With the 24 bytes before it the file header is 1024
    // bytes, so the first message's record starts at offset 1024.
    reserved.resize(1000, '\0');
    header_file += reserved;

    std::string text_file, index_file;
    for (size_t i = 0; i < fixture.messages.size(); ++i) {
        const JamFixtureMessage& m = fixture.messages[i];
        // An empty slot still uses up a message number: with base_msg_num 1 and the second slot
        // empty, the third message is number 3. The zeros keep the layout's vectors in step with
        // fixture.messages.
        if (m.empty_slot) {
            put32(&index_file, 0xFFFFFFFFu);
            put32(&index_file, 0xFFFFFFFFu);
            layout.headers.push_back(0);
            layout.texts.push_back(0);
            continue;
        }
        // Both offsets must be taken before the appends below, while the sizes still point at
        // where this message will start.
        auto text_offset = static_cast<uint32_t>(text_file.size());
        auto header_offset = static_cast<uint32_t>(header_file.size());
        text_file += m.text;
        header_file += header_record(m, fixture.base_msg_num + static_cast<uint32_t>(i), text_offset);
        bool has_receiver;
        std::string receiver = first_data(m, jam_ids::RECEIVERNAME, &has_receiver);
        // The slot holds the CRC of the receiver's name, then the header's offset. slot_crc_none
        // stores all ones in place of the CRC, whatever the name.
        put32(&index_file, m.slot_crc_none ? 0xFFFFFFFFu : jam_fixture_crc(receiver));
        put32(&index_file, header_offset);
        layout.headers.push_back(header_offset);
        layout.texts.push_back(text_offset);
    }
    bool upper = fixture.upper_case;
    write_file(with_extension(path, ".jhr", upper), header_file);
    if (fixture.text_file)
        write_file(with_extension(path, ".jdt", upper), text_file);
    write_file(with_extension(path, ".jdx", upper), index_file);
    write_file(with_extension(path, ".jlr", upper), "");
    layout.header_file_size = static_cast<uint32_t>(header_file.size());
    return layout;
}

std::string jam_header_name(const std::string& path)
{
    return path + ".jhr";
}

std::string jam_text_name(const std::string& path)
{
    return path + ".jdt";
}

std::string jam_index_name(const std::string& path)
{
    return path + ".jdx";
}

std::string jam_lastread_name(const std::string& path)
{
    return path + ".jlr";
}

void copy_jam_base(const std::string& path, const std::string& copy)
{
    // Looks for lower-case extensions only, so files written with upper_case are passed over where
    // names are case-sensitive. copy_file throws if the target already exists.
    for (const char* extension : {".jhr", ".jdt", ".jdx", ".jlr"}) {
        if (!std::filesystem::exists(path + extension))
            continue;
        std::filesystem::copy_file(path + extension, copy + extension);
        // A copy of read-only files is one the test may change.
        std::filesystem::permissions(copy + extension, std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
    }
}

// One string for the contents of all four files, for comparing a base before and after an
// operation. A missing file shows as "(none)", which keeps it apart from an empty one.
std::string jam_files(const std::string& path)
{
    std::string all;
    for (const char* extension : {".jhr", ".jdt", ".jdx", ".jlr"}) {
        std::string name = path + extension;
        all += std::string(extension) + ":";
        all += std::filesystem::exists(name) ? read_file(name) : std::string("(none)");
        all += "\n";
    }
    return all;
}
