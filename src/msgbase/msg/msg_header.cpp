// The stored header of a *.MSG file and its conversion to and from the
// layer's MessageHeader, with the dates that it keeps twice: packed, and as
// text.
//
// Everything here reads bytes that came from a file: no text field is
// assumed to hold its NUL, and every number is cut to the bits it is stored in.
#include "msgbase/msg/msg_store.h"
#include "ascii.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

enum : size_t {
    FROM_NAME_AT = 0,
    TO_NAME_AT = 36,
    SUBJECT_AT = 72,
    DATE_TEXT_AT = 144,
    TIMES_READ_AT = 164,
    DESTINATION_NODE_AT = 166,
    ORIGIN_NODE_AT = 168,
    COST_AT = 170,
    ORIGIN_NET_AT = 172,
    DESTINATION_NET_AT = 174,
    DATE_WRITTEN_AT = 176,
    DATE_ARRIVED_AT = 180,
    REPLY_TO_AT = 184,
    ATTRIBUTE_AT = 186,
    NEXT_REPLY_AT = 188,
};

static_assert(NEXT_REPLY_AT + 2 == MSG_STORED_HEADER_SIZE);

constexpr PackedDateTime DEFAULT_DATE = {(1 << 5) | 1, 0};  // 1 January 1980, 00:00:00

PackedDateTime get_date(const unsigned char* p)
{
    return {get_u16(p), get_u16(p + 2)};
}

void put_date(unsigned char* p, PackedDateTime date)
{
    put_u16(p, date.date);
    put_u16(p + 2, date.time);
}

// Copies the text of a field of source_size bytes (up to its NUL, if any)
// into a cleared field of target_size bytes, leaving its last byte NUL.
void copy_text(char* target, size_t target_size, const char* source, size_t source_size)
{
    size_t length = strnlen(source, source_size);
    if (length > target_size - 1)
        length = target_size - 1;
    std::memcpy(target, source, length);
    target[length] = '\0';
}

// The name of a month number; months 0 and 13 to 15 take the name of January.
const char* month_name(unsigned month)
{
    return month >= 1 && month <= 12 ? MONTH_NAMES[month - 1] : MONTH_NAMES[0];
}

// The year field (years since 1980) of a scanned year. Two-digit years are
// those of 1980 to 2079, so that a date text written this century reads back
// as the year it names; four-digit years from 1980 to 2107 are taken as they
// are. Any other number keeps its low bits, counted from 1900.
uint32_t year_field(uint32_t year)
{
    if (year < 80)
        return year + 20;
    if (year < 100)
        return year - 80;
    if (year >= 1980 && year <= 1980 + 0x7F)
        return year - 1980;
    return (year - 80) & 0x7F;
}

PackedDateTime pack_date(uint32_t day, uint32_t month, uint32_t year, uint32_t hours,
                         uint32_t minutes, uint32_t seconds)
{
    return {static_cast<uint16_t>((day & 0x1F) | ((month & 0x0F) << 5) | (year_field(year) << 9)),
            static_cast<uint16_t>(((seconds / 2) & 0x1F) | ((minutes & 0x3F) << 5) |
                                  ((hours & 0x1F) << 11))};
}

bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The month (1 to 12) that a word names, letter case ignored; 1 for any other word.
uint32_t month_of_word(const char* word, size_t length)
{
    if (length == 3) {
        for (uint32_t m = 0; m < 12; ++m) {
            const char* name = MONTH_NAMES[m];
            if (ascii_lower(word[0]) == ascii_lower(name[0]) &&
                ascii_lower(word[1]) == ascii_lower(name[1]) &&
                ascii_lower(word[2]) == ascii_lower(name[2]))
                return m + 1;
        }
    }
    return 1;
}

// The date scans, in the manner of the C library's formatted scanning over a
// bounded text: in a form, ' ' passes over any run of blanks, 'd' reads a
// decimal number (blanks first, a sign allowed), 'm' a month word, 'w' a word
// that is skipped; any other character must be there. Numbers wrap at 32
// bits, which keeps the low bits that are packed exact.
struct DateForm {
    const char* form;
    const char* fields;  // what each 'd' and 'm' fills: d day, m month, y year, H M S
};

const DateForm DATE_FORMS[] = {
    {"d m d d:d:d", "dmyHMS"},
    {"d m d d:d", "dmyHM"},
    {"w d m d d:d", "dmyHM"},
    {"d/d/d d:d:d", "mdyHMS"},
};

struct TextCursor {
    const char* at;
    const char* end;
};

void skip_blanks(TextCursor* cursor)
{
    while (cursor->at < cursor->end && is_space(*cursor->at))
        ++cursor->at;
}

bool scan_number(TextCursor* cursor, uint32_t* value)
{
    skip_blanks(cursor);
    bool negative = false;
    if (cursor->at < cursor->end && (*cursor->at == '-' || *cursor->at == '+'))
        negative = *cursor->at++ == '-';
    if (cursor->at == cursor->end || *cursor->at < '0' || *cursor->at > '9')
        return false;
    uint64_t read = 0;
    bool exceeded = false;
    cursor->at += read_decimal(cursor->at, static_cast<size_t>(cursor->end - cursor->at), 0, &read,
                               &exceeded);
    auto number = static_cast<uint32_t>(read);
    *value = negative ? 0u - number : number;
    return true;
}

bool scan_word(TextCursor* cursor, const char** word, size_t* length)
{
    skip_blanks(cursor);
    *word = cursor->at;
    while (cursor->at < cursor->end && !is_space(*cursor->at))
        ++cursor->at;
    *length = static_cast<size_t>(cursor->at - *word);
    return *length > 0;
}

// true when the text fills every field of the form; values in the order of
// "dmyHMS", seconds 0 when the form has none.
bool scan_date(const char* text, size_t length, const DateForm& form, uint32_t values[6])
{
    TextCursor cursor = {text, text + length};
    const char* field = form.fields;
    values[5] = 0;
    for (const char* f = form.form; *f != '\0'; ++f) {
        uint32_t value = 0;
        const char* word;
        size_t word_length;
        switch (*f) {
        case ' ': skip_blanks(&cursor); continue;
        case 'w':
            if (!scan_word(&cursor, &word, &word_length))
                return false;
            continue;
        case 'd':
            if (!scan_number(&cursor, &value))
                return false;
            break;
        case 'm':
            if (!scan_word(&cursor, &word, &word_length))
                return false;
            value = month_of_word(word, word_length);
            break;
        default:
            if (cursor.at == cursor.end || *cursor.at != *f)
                return false;
            ++cursor.at;
            continue;
        }
        values[std::strchr("dmyHMS", *field++) - "dmyHMS"] = value;
    }
    return true;
}

// Writes the current local time into the field as "05 Mar 93 14:07:09".
void fill_with_current_time(char text[DATE_TEXT_SIZE])
{
    time_t now = std::time(nullptr);
    struct tm local = {};
    localtime_r(&now, &local);
    char formatted[48];
    std::snprintf(formatted, sizeof formatted, "%02d %s %02d %02d:%02d:%02d", local.tm_mday,
                  month_name(static_cast<unsigned>(local.tm_mon + 1)), local.tm_year % 100,
                  local.tm_hour, local.tm_min, local.tm_sec);
    std::memset(text, 0, DATE_TEXT_SIZE);
    copy_text(text, DATE_TEXT_SIZE, formatted, sizeof formatted);
}

// The date text that header_to_stored makes from a packed date:
// "12 Mar 93  14:05:06".
void format_packed_date(PackedDateTime date, char text[DATE_TEXT_SIZE])
{
    unsigned day = date.date & 0x1F;
    unsigned month = (date.date >> 5) & 0x0F;
    unsigned year = ((date.date >> 9) + 80) % 100;
    char formatted[48];
    std::snprintf(formatted, sizeof formatted, "%02u %s %02u  %02u:%02u:%02u", day == 0 ? 1 : day,
                  month_name(month), year, static_cast<unsigned>(date.time >> 11),
                  static_cast<unsigned>((date.time >> 5) & 0x3F),
                  static_cast<unsigned>((date.time & 0x1F) * 2));
    copy_text(text, DATE_TEXT_SIZE, formatted, sizeof formatted);
}

}  // namespace

void decode_msg_file_header(const unsigned char bytes[MSG_STORED_HEADER_SIZE], MsgFileHeader* stored)
{
    std::memcpy(stored->from_name, bytes + FROM_NAME_AT, sizeof stored->from_name);
    std::memcpy(stored->to_name, bytes + TO_NAME_AT, sizeof stored->to_name);
    std::memcpy(stored->subject, bytes + SUBJECT_AT, sizeof stored->subject);
    std::memcpy(stored->date_text, bytes + DATE_TEXT_AT, sizeof stored->date_text);
    stored->times_read = get_u16(bytes + TIMES_READ_AT);
    stored->destination_node = get_u16(bytes + DESTINATION_NODE_AT);
    stored->origin_node = get_u16(bytes + ORIGIN_NODE_AT);
    stored->cost = get_u16(bytes + COST_AT);
    stored->origin_net = get_u16(bytes + ORIGIN_NET_AT);
    stored->destination_net = get_u16(bytes + DESTINATION_NET_AT);
    stored->date_written = get_date(bytes + DATE_WRITTEN_AT);
    stored->date_arrived = get_date(bytes + DATE_ARRIVED_AT);
    stored->reply_to = get_u16(bytes + REPLY_TO_AT);
    stored->attribute = get_u16(bytes + ATTRIBUTE_AT);
    stored->next_reply = get_u16(bytes + NEXT_REPLY_AT);
}

void encode_msg_file_header(const MsgFileHeader* stored, unsigned char bytes[MSG_STORED_HEADER_SIZE])
{
    std::memcpy(bytes + FROM_NAME_AT, stored->from_name, sizeof stored->from_name);
    std::memcpy(bytes + TO_NAME_AT, stored->to_name, sizeof stored->to_name);
    std::memcpy(bytes + SUBJECT_AT, stored->subject, sizeof stored->subject);
    std::memcpy(bytes + DATE_TEXT_AT, stored->date_text, sizeof stored->date_text);
    put_u16(bytes + TIMES_READ_AT, stored->times_read);
    put_u16(bytes + DESTINATION_NODE_AT, stored->destination_node);
    put_u16(bytes + ORIGIN_NODE_AT, stored->origin_node);
    put_u16(bytes + COST_AT, stored->cost);
    put_u16(bytes + ORIGIN_NET_AT, stored->origin_net);
    put_u16(bytes + DESTINATION_NET_AT, stored->destination_net);
    put_date(bytes + DATE_WRITTEN_AT, stored->date_written);
    put_date(bytes + DATE_ARRIVED_AT, stored->date_arrived);
    put_u16(bytes + REPLY_TO_AT, stored->reply_to);
    put_u16(bytes + ATTRIBUTE_AT, stored->attribute);
    put_u16(bytes + NEXT_REPLY_AT, stored->next_reply);
}

bool packed_date_valid(PackedDateTime date)
{
    unsigned day = date.date & 0x1F;
    unsigned year_field = date.date >> 9;
    unsigned hours = date.time >> 11;
    unsigned minutes = (date.time >> 5) & 0x3F;
    return day != 0 && year_field <= 50 && hours <= 23 && minutes <= 59;
}

PackedDateTime current_packed_time()
{
    time_t now = std::time(nullptr);
    struct tm local = {};
    localtime_r(&now, &local);
    if (local.tm_year < 80)
        return DEFAULT_DATE;
    return pack_date(static_cast<uint32_t>(local.tm_mday), static_cast<uint32_t>(local.tm_mon + 1),
                     static_cast<uint32_t>(local.tm_year) + 1900, static_cast<uint32_t>(local.tm_hour),
                     static_cast<uint32_t>(local.tm_min), static_cast<uint32_t>(local.tm_sec));
}

void parse_date_text(char text[DATE_TEXT_SIZE], PackedDateTime* date)
{
    size_t length = strnlen(text, DATE_TEXT_SIZE);
    if (length == 0) {
        fill_with_current_time(text);
        *date = DEFAULT_DATE;
        return;
    }
    for (const DateForm& form : DATE_FORMS) {
        uint32_t v[6];
        if (scan_date(text, length, form, v)) {
            *date = pack_date(v[0], v[1], v[2], v[3], v[4], v[5]);
            return;
        }
    }
    *date = DEFAULT_DATE;
}

void stored_to_header(MsgFileHeader* stored, MessageHeader* header)
{
    std::memset(header, 0, sizeof *header);
    stored->from_name[sizeof stored->from_name - 1] = '\0';
    stored->to_name[sizeof stored->to_name - 1] = '\0';
    stored->subject[sizeof stored->subject - 1] = '\0';
    stored->date_text[sizeof stored->date_text - 1] = '\0';

    copy_text(header->sender, sizeof header->sender, stored->from_name, sizeof stored->from_name);
    copy_text(header->recipient, sizeof header->recipient, stored->to_name, sizeof stored->to_name);
    copy_text(header->subject, sizeof header->subject, stored->subject, sizeof stored->subject);
    header->origin = {layer_settings.default_zone, stored->origin_net, stored->origin_node, 0};
    header->destination = {layer_settings.default_zone, stored->destination_net,
                           stored->destination_node, 0};

    // The arrival date parses the same text, which the first parse may just have filled.
    if (packed_date_valid(stored->date_written))
        header->written_at = stored->date_written;
    else
        parse_date_text(stored->date_text, &header->written_at);
    if (packed_date_valid(stored->date_arrived))
        header->arrived_at = stored->date_arrived;
    else
        parse_date_text(stored->date_text, &header->arrived_at);

    copy_text(header->text_date, sizeof header->text_date, stored->date_text, sizeof stored->date_text);
    header->spare_field = 0;
    header->reply_to = stored->reply_to;
    header->replies[0] = stored->next_reply;
    header->attributes = stored->attribute;
    if (stored->times_read != 0 && stored->cost == static_cast<uint16_t>(~stored->times_read))
        header->origin.point = stored->times_read;
}

void header_to_stored(const MessageHeader* header, MsgFileHeader* stored)
{
    std::memset(stored, 0, sizeof *stored);
    copy_text(stored->from_name, sizeof stored->from_name, header->sender, sizeof header->sender);
    copy_text(stored->to_name, sizeof stored->to_name, header->recipient, sizeof header->recipient);
    copy_text(stored->subject, sizeof stored->subject, header->subject, sizeof header->subject);
    stored->origin_net = header->origin.net;
    stored->origin_node = header->origin.node;
    stored->destination_net = header->destination.net;
    stored->destination_node = header->destination.node;

    if (header->text_date[0] != '\0')
        copy_text(stored->date_text, sizeof stored->date_text, header->text_date,
                  sizeof header->text_date);
    else
        format_packed_date(header->written_at, stored->date_text);

    stored->date_written = header->written_at;
    stored->date_arrived = header->arrived_at;
    stored->reply_to = static_cast<uint16_t>(header->reply_to);
    stored->next_reply = static_cast<uint16_t>(header->replies[0]);
    stored->attribute = static_cast<uint16_t>(header->attributes);
    if (header->origin.point != 0) {
        stored->times_read = header->origin.point;
        stored->cost = static_cast<uint16_t>(~header->origin.point);
    }
}
