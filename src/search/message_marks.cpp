// --heading: the marks of the messages in the search buffer, and the heading
// text of a message.
#include "search/message_marks.h"

#include "search/search_output.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Room for the marks of one fill's messages; the buffer holds the text of
// few messages at a time under --heading, since context stays within one.
constexpr size_t FIRST_CAPACITY = 4;

bool make_room(MessageMarks* m)
{
    if (m->count < m->capacity)
        return true;
    size_t capacity = m->capacity == 0 ? FIRST_CAPACITY : 2 * m->capacity;
    void* grown = std::realloc(m->marks, capacity * sizeof(MessageMark));
    if (grown == nullptr)
        return false;
    m->marks = static_cast<MessageMark*>(grown);
    m->capacity = capacity;
    return true;
}

// The offset in the area's text of the buffer byte at p.
uint64_t offset_of(const Search* search, const unsigned char* p)
{
    return search->buffer.bytes_before + static_cast<uint64_t>(p - search->buffer.data);
}

// "zone:net/node.point", the zone and the point only when they are not 0;
// empty for an address of zeros.
void format_address(const NetAddress& a, char* text, size_t size)
{
    text[0] = '\0';
    if (a.zone == 0 && a.net == 0 && a.node == 0 && a.point == 0)
        return;
    int used = 0;
    if (a.zone != 0)
        used = std::snprintf(text, size, "%u:", unsigned{a.zone});
    used += std::snprintf(text + used, size - static_cast<size_t>(used), "%u/%u", unsigned{a.net},
                          unsigned{a.node});
    if (a.point != 0)
        std::snprintf(text + used, size - static_cast<size_t>(used), ".%u", unsigned{a.point});
}

// "YYYY-MM-DD HH:MM" of the packed date; false when it is no date (a header
// of zeros, or fields out of range).
bool format_date(const PackedDateTime& when, char* text, size_t size)
{
    unsigned day = when.date & 31;
    unsigned month = (when.date >> 5) & 15;
    unsigned year = 1980 + (when.date >> 9);
    unsigned minute = (when.time >> 5) & 63;
    unsigned hour = when.time >> 11;
    if (day == 0 || month == 0 || month > 12 || hour > 23 || minute > 59)
        return false;
    std::snprintf(text, size, "%04u-%02u-%02u %02u:%02u", year, month, day, hour, minute);
    return true;
}

void put_text(StagedOutput* out, const char* text)
{
    put_bytes(out, text, std::strlen(text));
}

}  // namespace

void mark_message(Search* search, const MessageStart* start)
{
    MessageMarks* m = &search->marks;
    const SearchBuffer& b = search->buffer;
    const uint64_t at = b.bytes_before + b.length;
    // A message that gave no text is followed by the next at the same place.
    if (m->count > 0 && m->marks[m->count - 1].start == at)
        --m->count;
    // A mark is kept while its message may have a line in the buffer: until
    // the message after it starts at or before the buffer's front.
    size_t gone = 0;
    while (gone < m->count && (gone + 1 < m->count ? m->marks[gone + 1].start : at) <= b.bytes_before)
        ++gone;
    if (gone > 0) {
        std::memmove(m->marks, m->marks + gone, (m->count - gone) * sizeof(MessageMark));
        m->count -= gone;
    }
    if (!make_room(m)) {
        m->failed = true;
        return;
    }
    MessageMark& mark = m->marks[m->count++];
    mark.start = at;
    mark.serial = ++m->serials;
    mark.number = start->number;
    mark.has_heading = start->heading != nullptr;
    if (mark.has_heading)
        mark.heading = *start->heading;
}

void clear_marks(MessageMarks* marks)
{
    marks->count = 0;
    marks->failed = false;
}

void release_marks(MessageMarks* marks)
{
    std::free(marks->marks);
    *marks = MessageMarks{};
}

const MessageMark* message_at(const Search* search, const unsigned char* p)
{
    const MessageMarks& m = search->marks;
    const uint64_t at = offset_of(search, p);
    for (size_t i = m.count; i > 0; --i)
        if (m.marks[i - 1].start <= at)
            return &m.marks[i - 1];
    return nullptr;
}

const unsigned char* message_floor(const Search* search, const unsigned char* p)
{
    const SearchBuffer& b = search->buffer;
    const MessageMark* mark = message_at(search, p);
    if (mark == nullptr || mark->start <= b.bytes_before)
        return b.data;
    return b.data + (mark->start - b.bytes_before);
}

bool in_printed_message(const Search* search, const unsigned char* p)
{
    if (!search->settings->headings || search->settings->suppress_lines)
        return true;
    const MessageMark* mark = message_at(search, p);
    return (mark != nullptr ? mark->serial : 0) == search->output.heading_serial;
}

void print_heading(Search* search, const MessageMark* mark)
{
    const RunSettings& s = *search->settings;
    const MessageHeading& h = mark->heading;
    StagedOutput* out = &search->out;
    const char* colour = s.colours != nullptr ? s.colours->heading : "";
    char number[DECIMAL_ROOM + 2];
    char* end = number + sizeof number - 1;
    *end = '\0';
    char* digits = decimal_before(end, mark->number);
    *--digits = '#';
    char address[48];
    format_address(h.origin, address, sizeof address);
    char date[32];
    const char* written = format_date(h.written_at, date, sizeof date) ? date : h.text_date;

    if (s.colours != nullptr)
        put_colour_start(out, *s.colours, colour);
    if (search->area_name != nullptr) {
        put_text(out, search->area_name);
        put_byte(out, ' ');
    }
    put_text(out, digits);
    put_text(out, "  From: ");
    put_text(out, h.sender);
    if (address[0] != '\0') {
        put_text(out, " (");
        put_text(out, address);
        put_byte(out, ')');
    }
    put_text(out, "  To: ");
    put_text(out, h.recipient);
    if (written[0] != '\0') {
        put_text(out, "  Date: ");
        put_text(out, written);
    }
    if (s.colours != nullptr) {
        put_colour_end(out, *s.colours, colour);
        put_byte(out, '\n');
        put_colour_start(out, *s.colours, colour);
    } else {
        put_byte(out, '\n');
    }
    put_text(out, "Subj: ");
    put_text(out, h.subject);
    if (s.colours != nullptr)
        put_colour_end(out, *s.colours, colour);
    put_byte(out, '\n');
}
