// The 238-byte message header record, byte for byte.
#include "msgbase/msgbase.h"

#include "msgbase/file_services.h"

#include <cstring>

namespace {

// Moves a MessageHeader to and from one flat record, each field at a fixed offset, so the record
// does not depend on how the compiler pads or aligns the struct. The decoder and the encoder
// mirror each other over the same offsets, and a change to one needs the same change in the other.
// Numbers pass through the get and put helpers, which matters at offsets such as 174 that are not
// multiples of four.
enum : size_t {
    ATTRIBUTES_AT = 0,
    SENDER_AT = 4,
    RECIPIENT_AT = 40,
    SUBJECT_AT = 76,
    ORIGIN_AT = 148,
    DESTINATION_AT = 156,
    WRITTEN_AT = 164,
    ARRIVED_AT = 168,
    SPARE_FIELD_AT = 172,
    REPLY_TO_AT = 174,
    REPLIES_AT = 178,
    TEXT_DATE_AT = 218,
};

// Ties the last field to the end of the record. Earlier offsets are not compared with their
// fields, so resizing one means moving every offset behind it.
static_assert(TEXT_DATE_AT + sizeof(MessageHeader::text_date) == MESSAGE_HEADER_SIZE);

void decode_address(const unsigned char* p, NetAddress* address)
{
    address->zone = get_u16(p);
    address->net = get_u16(p + 2);
    address->node = get_u16(p + 4);
    address->point = get_u16(p + 6);
}

void encode_address(const NetAddress* address, unsigned char* p)
{
    put_u16(p, address->zone);
    put_u16(p + 2, address->net);
    put_u16(p + 4, address->node);
    put_u16(p + 6, address->point);
}

void decode_date(const unsigned char* p, PackedDateTime* date)
{
    date->date = get_u16(p);
    date->time = get_u16(p + 2);
}

void encode_date(const PackedDateTime* date, unsigned char* p)
{
    put_u16(p, date->date);
    put_u16(p + 2, date->time);
}

}  // namespace

// Indexed from 0: month number m is at m - 1. The date scan of the *.MSG store compares three
// letters of each name.
const char* const MONTH_NAMES[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void decode_message_header(const unsigned char bytes[MESSAGE_HEADER_SIZE], MessageHeader* header)
{
    header->attributes = get_u32(bytes + ATTRIBUTES_AT);
    // The length is that of the struct's field and no NUL is added, so a field filled to its last
    // byte arrives without one.
    std::memcpy(header->sender, bytes + SENDER_AT, sizeof header->sender);
    std::memcpy(header->recipient, bytes + RECIPIENT_AT, sizeof header->recipient);
    std::memcpy(header->subject, bytes + SUBJECT_AT, sizeof header->subject);
    decode_address(bytes + ORIGIN_AT, &header->origin);
    decode_address(bytes + DESTINATION_AT, &header->destination);
    decode_date(bytes + WRITTEN_AT, &header->written_at);
    decode_date(bytes + ARRIVED_AT, &header->arrived_at);
    header->spare_field = get_u16(bytes + SPARE_FIELD_AT);
    header->reply_to = get_u32(bytes + REPLY_TO_AT);
    // Ten numbers of 4 bytes fill offsets 178 to 217, right up to the text date at 218.
    for (int i = 0; i < 10; ++i)
        header->replies[i] = get_u32(bytes + REPLIES_AT + 4 * i);
    std::memcpy(header->text_date, bytes + TEXT_DATE_AT, sizeof header->text_date);
}

void encode_message_header(const MessageHeader* header, unsigned char bytes[MESSAGE_HEADER_SIZE])
{
    put_u32(bytes + ATTRIBUTES_AT, header->attributes);
    std::memcpy(bytes + SENDER_AT, header->sender, sizeof header->sender);
    std::memcpy(bytes + RECIPIENT_AT, header->recipient, sizeof header->recipient);
    std::memcpy(bytes + SUBJECT_AT, header->subject, sizeof header->subject);
    encode_address(&header->origin, bytes + ORIGIN_AT);
    encode_address(&header->destination, bytes + DESTINATION_AT);
    encode_date(&header->written_at, bytes + WRITTEN_AT);
    encode_date(&header->arrived_at, bytes + ARRIVED_AT);
    put_u16(bytes + SPARE_FIELD_AT, header->spare_field);
    put_u32(bytes + REPLY_TO_AT, header->reply_to);
    for (int i = 0; i < 10; ++i)
        put_u32(bytes + REPLIES_AT + 4 * i, header->replies[i]);
    std::memcpy(bytes + TEXT_DATE_AT, header->text_date, sizeof header->text_date);
}
