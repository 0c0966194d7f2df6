// The Squish store's three on-disk records, field by field, little-endian.
// Nothing else in the store knows an offset of them.
#include "msgbase/squish/squish_store.h"

#include <cstring>

namespace {

// SquishAreaHeader
enum : size_t {
    // Two 16-bit words open the record, 32-bit fields follow up to the name, and each offset is
    // the previous one plus that field's width. These are positions in existing data files, so
    // changing one makes stored bases unreadable.
    AREA_HEADER_LENGTH_AT = 0,
    SPARE_WORD_AT = 2,
    MESSAGE_COUNT_AT = 4,
    HIGHEST_MESSAGE_AT = 8,
    PROTECTED_COUNT_AT = 12,
    HIGH_WATER_UID_AT = 16,
    NEXT_UID_AT = 20,
    BASE_NAME_AT = 24,
    FIRST_FRAME_AT = 104,
    LAST_FRAME_AT = 108,
    FIRST_FREE_FRAME_AT = 112,
    LAST_FREE_FRAME_AT = 116,
    END_OF_DATA_AT = 120,
    MESSAGE_LIMIT_AT = 124,
    EXTRA_LIMIT_AT = 128,
    FRAME_HEADER_SIZE_AT = 130,
    SPARE_BYTES_AT = 132,
};

// 24 + 80 = 104: the codecs copy the name as one 80-byte block, which must stop exactly where the
// first link begins.
static_assert(BASE_NAME_AT + SQUISH_BASE_NAME_SIZE == FIRST_FRAME_AT);
// 132 + 124 = 256, so the block copy of the spare bytes ends with the record and cannot run past
// the buffer.
static_assert(SPARE_BYTES_AT + SQUISH_SPARE_BYTES_SIZE == SQUISH_AREA_HEADER_SIZE);

// SquishIndexEntry
enum : size_t {
    // Three 32-bit fields fill the 12 bytes. Message number 3 is entry 2, so its entry starts at
    // byte 24 of the index file and its uid lies at byte 28.
    FRAME_OFFSET_AT = 0,
    UID_AT = 4,
    NAME_HASH_AT = 8,
};

// SquishFrameHeader
enum : size_t {
    FRAME_ID_AT = 0,
    NEXT_FRAME_AT = 4,
    PREV_FRAME_AT = 8,
    FRAME_CAPACITY_AT = 12,
    STORED_LENGTH_AT = 16,
    CONTROL_LENGTH_AT = 20,
    FRAME_TYPE_AT = 24,
    RESERVED_AT = 26,
};

// Six 32-bit and two 16-bit fields make 28 bytes. This is the size of the record only: the stored
// message header begins at the area's own frame_header_size, which may be larger.
static_assert(RESERVED_AT + 2 == SQUISH_FRAME_HEADER_SIZE);

}  // namespace

// Fields are assembled one at a time, so the result depends on neither the struct's padding nor
// the machine's byte order. Values are passed on unchecked; squish_read_area_header judges them.
void decode_squish_area_header(const unsigned char bytes[SQUISH_AREA_HEADER_SIZE],
                               SquishAreaHeader* header)
{
    header->area_header_length = get_u16(bytes + AREA_HEADER_LENGTH_AT);
    header->spare_word = get_u16(bytes + SPARE_WORD_AT);
    header->message_count = get_u32(bytes + MESSAGE_COUNT_AT);
    header->highest_message = get_u32(bytes + HIGHEST_MESSAGE_AT);
    header->protected_count = get_u32(bytes + PROTECTED_COUNT_AT);
    header->high_water_uid = get_u32(bytes + HIGH_WATER_UID_AT);
    header->next_uid = get_u32(bytes + NEXT_UID_AT);
    // No terminator is added: a damaged file can leave all 80 bytes non-zero, so readers of the
    // name need a bound.
    std::memcpy(header->base_name, bytes + BASE_NAME_AT, SQUISH_BASE_NAME_SIZE);
    header->first_frame = get_u32(bytes + FIRST_FRAME_AT);
    header->last_frame = get_u32(bytes + LAST_FRAME_AT);
    header->first_free_frame = get_u32(bytes + FIRST_FREE_FRAME_AT);
    header->last_free_frame = get_u32(bytes + LAST_FREE_FRAME_AT);
    header->end_of_data = get_u32(bytes + END_OF_DATA_AT);
    header->message_limit = get_u32(bytes + MESSAGE_LIMIT_AT);
    header->extra_limit = get_u16(bytes + EXTRA_LIMIT_AT);
    header->frame_header_size = get_u16(bytes + FRAME_HEADER_SIZE_AT);
    std::memcpy(header->spare_bytes, bytes + SPARE_BYTES_AT, SQUISH_SPARE_BYTES_SIZE);
}

// Every one of the 256 bytes is assigned, so the caller's buffer needs no clearing first.
void encode_squish_area_header(const SquishAreaHeader* header,
                               unsigned char bytes[SQUISH_AREA_HEADER_SIZE])
{
    put_u16(bytes + AREA_HEADER_LENGTH_AT, header->area_header_length);
    put_u16(bytes + SPARE_WORD_AT, header->spare_word);
    put_u32(bytes + MESSAGE_COUNT_AT, header->message_count);
    put_u32(bytes + HIGHEST_MESSAGE_AT, header->highest_message);
    put_u32(bytes + PROTECTED_COUNT_AT, header->protected_count);
    put_u32(bytes + HIGH_WATER_UID_AT, header->high_water_uid);
    put_u32(bytes + NEXT_UID_AT, header->next_uid);
    std::memcpy(bytes + BASE_NAME_AT, header->base_name, SQUISH_BASE_NAME_SIZE);
    put_u32(bytes + FIRST_FRAME_AT, header->first_frame);
    put_u32(bytes + LAST_FRAME_AT, header->last_frame);
    put_u32(bytes + FIRST_FREE_FRAME_AT, header->first_free_frame);
    put_u32(bytes + LAST_FREE_FRAME_AT, header->last_free_frame);
    put_u32(bytes + END_OF_DATA_AT, header->end_of_data);
    put_u32(bytes + MESSAGE_LIMIT_AT, header->message_limit);
    // Must stay a 16-bit write: four bytes at 128 would run over frame_header_size at 130.
    put_u16(bytes + EXTRA_LIMIT_AT, header->extra_limit);
    put_u16(bytes + FRAME_HEADER_SIZE_AT, header->frame_header_size);
    std::memcpy(bytes + SPARE_BYTES_AT, header->spare_bytes, SQUISH_SPARE_BYTES_SIZE);
}

// A frame_offset of 0 is decoded like any other value; recognising an entry without a frame is
// left to the caller.
void decode_squish_index_entry(const unsigned char bytes[SQUISH_INDEX_ENTRY_SIZE],
                               SquishIndexEntry* entry)
{
    entry->frame_offset = get_u32(bytes + FRAME_OFFSET_AT);
    entry->uid = get_u32(bytes + UID_AT);
    entry->name_hash = get_u32(bytes + NAME_HASH_AT);
}

void encode_squish_index_entry(const SquishIndexEntry* entry,
                               unsigned char bytes[SQUISH_INDEX_ENTRY_SIZE])
{
    put_u32(bytes + FRAME_OFFSET_AT, entry->frame_offset);
    put_u32(bytes + UID_AT, entry->uid);
    put_u32(bytes + NAME_HASH_AT, entry->name_hash);
}

// Neither the frame id nor the lengths are tested here, so a successful decode says nothing about
// whether a frame really starts at that offset.
void decode_squish_frame_header(const unsigned char bytes[SQUISH_FRAME_HEADER_SIZE],
                                SquishFrameHeader* frame)
{
    frame->frame_id = get_u32(bytes + FRAME_ID_AT);
    frame->next_frame = get_u32(bytes + NEXT_FRAME_AT);
    frame->prev_frame = get_u32(bytes + PREV_FRAME_AT);
    frame->frame_capacity = get_u32(bytes + FRAME_CAPACITY_AT);
    // The text length is derived from this and control_length: 500 stored with 62 of control
    // leaves 500 - 62 - 238 = 200. The subtraction is unsigned and would wrap on damaged lengths,
    // so they must be checked before it.
    frame->stored_length = get_u32(bytes + STORED_LENGTH_AT);
    frame->control_length = get_u32(bytes + CONTROL_LENGTH_AT);
    frame->frame_type = get_u16(bytes + FRAME_TYPE_AT);
    frame->reserved = get_u16(bytes + RESERVED_AT);
}

// frame_id is written as the struct holds it, so it must be set beforehand.
void encode_squish_frame_header(const SquishFrameHeader* frame,
                                unsigned char bytes[SQUISH_FRAME_HEADER_SIZE])
{
    put_u32(bytes + FRAME_ID_AT, frame->frame_id);
    put_u32(bytes + NEXT_FRAME_AT, frame->next_frame);
    put_u32(bytes + PREV_FRAME_AT, frame->prev_frame);
    put_u32(bytes + FRAME_CAPACITY_AT, frame->frame_capacity);
    put_u32(bytes + STORED_LENGTH_AT, frame->stored_length);
    put_u32(bytes + CONTROL_LENGTH_AT, frame->control_length);
    put_u16(bytes + FRAME_TYPE_AT, frame->frame_type);
    put_u16(bytes + RESERVED_AT, frame->reserved);
}

void set_squish_base_name(char base_name[SQUISH_BASE_NAME_SIZE], const char* path)
{
    // Clearing all 80 bytes first removes the tail of a longer earlier name and supplies the
    // terminator. It also means path must not point into base_name.
    std::memset(base_name, 0, SQUISH_BASE_NAME_SIZE);
    // A 100-character path yields 79, leaving the last byte zero; an empty path yields 0 and the
    // name stays all zeros.
    size_t length = strnlen(path, SQUISH_BASE_NAME_SIZE - 1);
    std::memcpy(base_name, path, length);
}
