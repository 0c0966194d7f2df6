// The JAM store's five on-disk records, field by field, little-endian, and
// the CRC the format keys names with. Nothing else in the store knows an
// offset of them.
#include "msgbase/jam/jam_store.h"
#include "ascii.h"

#include <array>
#include <cstring>

namespace {

// JamBaseHeader
enum : size_t {
    // The enumerators are unscoped and share one namespace, so a name can appear only once in the
    // file. That is why this record's signature, password and reserved offsets carry a BASE_
    // prefix: the message header has a signature and a password CRC too.
    BASE_SIGNATURE_AT = 0,
    DATE_CREATED_AT = 4,
    MOD_COUNTER_AT = 8,
    ACTIVE_MSGS_AT = 12,
    BASE_PASSWORD_CRC_AT = 16,
    BASE_MSG_NUM_AT = 20,
    BASE_RESERVED_AT = 24,
};

// 24 + 1000 = 1024. The check ties the last field to the record size, but it would not notice two
// earlier offsets that overlap.
static_assert(BASE_RESERVED_AT + JAM_BASE_RESERVED_SIZE == JAM_BASE_HEADER_SIZE);

// JamMessageHeader
enum : size_t {
    SIGNATURE_AT = 0,
    REVISION_AT = 4,
    // The revision and this word take two bytes each, so they go through the 16-bit helpers; with
    // a 32-bit write, the revision would run over this word.
    RESERVED_WORD_AT = 6,
    SUBFIELD_LENGTH_AT = 8,
    TIMES_READ_AT = 12,
    MSGID_CRC_AT = 16,
    REPLY_CRC_AT = 20,
    REPLY_TO_AT = 24,
    REPLY_FIRST_AT = 28,
    REPLY_NEXT_AT = 32,
    DATE_WRITTEN_AT = 36,
    DATE_RECEIVED_AT = 40,
    DATE_PROCESSED_AT = 44,
    MESSAGE_NUMBER_AT = 48,
    ATTRIBUTE_AT = 52,
    ATTRIBUTE2_AT = 56,
    TEXT_OFFSET_AT = 60,
    TEXT_LENGTH_AT = 64,
    PASSWORD_CRC_AT = 68,
    COST_AT = 72,
};

// The last field is four bytes wide: 72 + 4 = 76. The subfields start right there, so a wrong size
// would shift the whole list.
static_assert(COST_AT + 4 == JAM_MESSAGE_HEADER_SIZE);

// JamSubfieldHeader
enum : size_t {
    LO_ID_AT = 0,
    HI_ID_AT = 2,
    DATA_LENGTH_AT = 4,
};

static_assert(DATA_LENGTH_AT + 4 == JAM_SUBFIELD_HEADER_SIZE);

// JamIndexRecord
enum : size_t {
    USER_CRC_AT = 0,
    HEADER_OFFSET_AT = 4,
};

static_assert(HEADER_OFFSET_AT + 4 == JAM_INDEX_RECORD_SIZE);

// JamLastRead
enum : size_t {
    // USER_CRC_AT is already taken by the index record, hence the longer name for the same kind of
    // field.
    LASTREAD_USER_CRC_AT = 0,
    USER_ID_AT = 4,
    LAST_READ_AT = 8,
    HIGH_READ_AT = 12,
};

static_assert(HIGH_READ_AT + 4 == JAM_LASTREAD_RECORD_SIZE);

constexpr uint32_t CRC_POLYNOMIAL = 0xEDB88320u;

// Builds the remainder of every byte value, so that jam_crc can take a whole byte per step instead
// of eight single bits.
constexpr std::array<uint32_t, 256> crc_table()
{
    std::array<uint32_t, 256> table = {};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        // The low bit leaves first because the polynomial is reflected. For n = 128, seven plain
        // shifts bring c to 1 and the eighth folds in the polynomial, so table[128] is 0xEDB88320;
        // table[0] stays 0.
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) != 0 ? (c >> 1) ^ CRC_POLYNOMIAL : c >> 1;
        table[n] = c;
    }
    return table;
}

// Computed at compile time, so jam_crc works even when called while other static objects are being
// initialized.
constexpr std::array<uint32_t, 256> CRC_TABLE = crc_table();

}  // namespace

// Converts only: the signature is not compared here, so a caller must check it before using the
// counts. The array bound in the parameter is not enforced by the language; the caller must supply
// all 1024 bytes.
void decode_jam_base_header(const unsigned char bytes[JAM_BASE_HEADER_SIZE], JamBaseHeader* header)
{
    header->signature = get_u32(bytes + BASE_SIGNATURE_AT);
    header->date_created = get_u32(bytes + DATE_CREATED_AT);
    header->mod_counter = get_u32(bytes + MOD_COUNTER_AT);
    header->active_msgs = get_u32(bytes + ACTIVE_MSGS_AT);
    header->password_crc = get_u32(bytes + BASE_PASSWORD_CRC_AT);
    header->base_msg_num = get_u32(bytes + BASE_MSG_NUM_AT);
    // The reserved bytes are carried along so that a header that is read, changed and written back
    // keeps them unaltered.
    std::memcpy(header->reserved, bytes + BASE_RESERVED_AT, JAM_BASE_RESERVED_SIZE);
}

// Must mirror decode_jam_base_header field for field. Going through the offsets keeps the host's
// byte order and struct padding out of the file.
void encode_jam_base_header(const JamBaseHeader* header, unsigned char bytes[JAM_BASE_HEADER_SIZE])
{
    put_u32(bytes + BASE_SIGNATURE_AT, header->signature);
    put_u32(bytes + DATE_CREATED_AT, header->date_created);
    put_u32(bytes + MOD_COUNTER_AT, header->mod_counter);
    put_u32(bytes + ACTIVE_MSGS_AT, header->active_msgs);
    put_u32(bytes + BASE_PASSWORD_CRC_AT, header->password_crc);
    put_u32(bytes + BASE_MSG_NUM_AT, header->base_msg_num);
    std::memcpy(bytes + BASE_RESERVED_AT, header->reserved, JAM_BASE_RESERVED_SIZE);
}

// Covers only the 76 fixed bytes. Signature, revision, subfield_length and the text range come out
// as stored, and a caller has to check them before following them.
void decode_jam_message_header(const unsigned char bytes[JAM_MESSAGE_HEADER_SIZE],
                               JamMessageHeader* header)
{
    header->signature = get_u32(bytes + SIGNATURE_AT);
    header->revision = get_u16(bytes + REVISION_AT);
    header->reserved_word = get_u16(bytes + RESERVED_WORD_AT);
    header->subfield_length = get_u32(bytes + SUBFIELD_LENGTH_AT);
    header->times_read = get_u32(bytes + TIMES_READ_AT);
    header->msgid_crc = get_u32(bytes + MSGID_CRC_AT);
    header->reply_crc = get_u32(bytes + REPLY_CRC_AT);
    header->reply_to = get_u32(bytes + REPLY_TO_AT);
    header->reply_first = get_u32(bytes + REPLY_FIRST_AT);
    header->reply_next = get_u32(bytes + REPLY_NEXT_AT);
    header->date_written = get_u32(bytes + DATE_WRITTEN_AT);
    header->date_received = get_u32(bytes + DATE_RECEIVED_AT);
    header->date_processed = get_u32(bytes + DATE_PROCESSED_AT);
    header->message_number = get_u32(bytes + MESSAGE_NUMBER_AT);
    header->attribute = get_u32(bytes + ATTRIBUTE_AT);
    header->attribute2 = get_u32(bytes + ATTRIBUTE2_AT);
    header->text_offset = get_u32(bytes + TEXT_OFFSET_AT);
    header->text_length = get_u32(bytes + TEXT_LENGTH_AT);
    header->password_crc = get_u32(bytes + PASSWORD_CRC_AT);
    header->cost = get_u32(bytes + COST_AT);
}

// Fills all 76 bytes from the struct and computes nothing, so subfield_length and the text fields
// must already match what is stored with the record.
void encode_jam_message_header(const JamMessageHeader* header,
                               unsigned char bytes[JAM_MESSAGE_HEADER_SIZE])
{
    put_u32(bytes + SIGNATURE_AT, header->signature);
    put_u16(bytes + REVISION_AT, header->revision);
    put_u16(bytes + RESERVED_WORD_AT, header->reserved_word);
    put_u32(bytes + SUBFIELD_LENGTH_AT, header->subfield_length);
    put_u32(bytes + TIMES_READ_AT, header->times_read);
    put_u32(bytes + MSGID_CRC_AT, header->msgid_crc);
    put_u32(bytes + REPLY_CRC_AT, header->reply_crc);
    put_u32(bytes + REPLY_TO_AT, header->reply_to);
    put_u32(bytes + REPLY_FIRST_AT, header->reply_first);
    put_u32(bytes + REPLY_NEXT_AT, header->reply_next);
    put_u32(bytes + DATE_WRITTEN_AT, header->date_written);
    put_u32(bytes + DATE_RECEIVED_AT, header->date_received);
    put_u32(bytes + DATE_PROCESSED_AT, header->date_processed);
    put_u32(bytes + MESSAGE_NUMBER_AT, header->message_number);
    put_u32(bytes + ATTRIBUTE_AT, header->attribute);
    put_u32(bytes + ATTRIBUTE2_AT, header->attribute2);
    put_u32(bytes + TEXT_OFFSET_AT, header->text_offset);
    put_u32(bytes + TEXT_LENGTH_AT, header->text_length);
    put_u32(bytes + PASSWORD_CRC_AT, header->password_crc);
    put_u32(bytes + COST_AT, header->cost);
}

// data_length is passed on unchecked. jam_each_subfield advances by it, which is why its list must
// first have been found sound.
void decode_jam_subfield_header(const unsigned char bytes[JAM_SUBFIELD_HEADER_SIZE],
                                JamSubfieldHeader* subfield)
{
    subfield->lo_id = get_u16(bytes + LO_ID_AT);
    subfield->hi_id = get_u16(bytes + HI_ID_AT);
    subfield->data_length = get_u32(bytes + DATA_LENGTH_AT);
}

// Writes the eight header bytes only; the data that follows is the caller's to place, data_length
// bytes of it.
void encode_jam_subfield_header(const JamSubfieldHeader* subfield,
                                unsigned char bytes[JAM_SUBFIELD_HEADER_SIZE])
{
    put_u16(bytes + LO_ID_AT, subfield->lo_id);
    put_u16(bytes + HI_ID_AT, subfield->hi_id);
    put_u32(bytes + DATA_LENGTH_AT, subfield->data_length);
}

// An empty slot needs no special case: its 0xFFFFFFFF words decode to JAM_NONE, which
// jam_slot_empty then looks for in header_offset.
void decode_jam_index_record(const unsigned char bytes[JAM_INDEX_RECORD_SIZE], JamIndexRecord* record)
{
    record->user_crc = get_u32(bytes + USER_CRC_AT);
    record->header_offset = get_u32(bytes + HEADER_OFFSET_AT);
}

// The record does not contain its own number; the position gives it. Slot 3 belongs at byte 24 and
// stands for message base_msg_num + 3.
void encode_jam_index_record(const JamIndexRecord* record, unsigned char bytes[JAM_INDEX_RECORD_SIZE])
{
    put_u32(bytes + USER_CRC_AT, record->user_crc);
    put_u32(bytes + HEADER_OFFSET_AT, record->header_offset);
}

// The record that holds the high-water mark has this same layout, so it decodes here too and is
// told apart only by its CRC and id.
void decode_jam_lastread(const unsigned char bytes[JAM_LASTREAD_RECORD_SIZE], JamLastRead* record)
{
    record->user_crc = get_u32(bytes + LASTREAD_USER_CRC_AT);
    record->user_id = get_u32(bytes + USER_ID_AT);
    record->last_read = get_u32(bytes + LAST_READ_AT);
    record->high_read = get_u32(bytes + HIGH_READ_AT);
}

void encode_jam_lastread(const JamLastRead* record, unsigned char bytes[JAM_LASTREAD_RECORD_SIZE])
{
    put_u32(bytes + LASTREAD_USER_CRC_AT, record->user_crc);
    put_u32(bytes + USER_ID_AT, record->user_id);
    put_u32(bytes + LAST_READ_AT, record->last_read);
    put_u32(bytes + HIGH_READ_AT, record->high_read);
}

// Runs the table-driven CRC over the bytes in order. With length 0 nothing is read and the
// starting value comes back, which equals JAM_NONE.
uint32_t jam_crc(const void* bytes, size_t length)
{
    const auto* p = static_cast<const unsigned char*>(bytes);
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        // Folding case before the CRC gives "Bob" and "BOB" the same key. It works on a copy of
        // the byte, so the caller's buffer is unchanged.
        unsigned char b = ascii_lower(p[i]);
        // The mask keeps the index within 0 to 255. For a first byte 'a' (0x61) the index is 0xFF
        // ^ 0x61 = 0x9E, and that entry is combined with 0x00FFFFFF.
        crc = CRC_TABLE[(crc ^ b) & 0xFF] ^ (crc >> 8);
    }
    // Returned without the usual inversion, so a common CRC-32 routine given the same lower-cased
    // bytes yields the bitwise complement of this value. Adding the inversion would stop names
    // from matching the keys already stored in the files.
    return crc;
}
