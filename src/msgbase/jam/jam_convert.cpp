// What the layer's MessageHeader holds in other forms than JAM keeps it:
// dates (seconds since 1970, a wall clock, against the packed DOS form),
// attribute bits (the *.MSG bits against JAM's) and addresses (numbers
// against the text of an address subfield).
#include "msgbase/jam/jam_store.h"

#include <cstdio>
#include <ctime>

namespace {

constexpr uint32_t SECONDS_PER_DAY = 86400;
constexpr int FIRST_PACKED_YEAR = 1980;
// The year has seven bits in the packed date and counts from 1980, so 2107 is the last year it can
// hold.
constexpr int LAST_PACKED_YEAR = FIRST_PACKED_YEAR + 127;

// The attribute bits of a *.MSG message header.
enum : uint32_t {
    MSG_PRIVATE = 0x0001,
    MSG_CRASH = 0x0002,
    MSG_RECEIVED = 0x0004,
    MSG_SENT = 0x0008,
    MSG_FILE_ATTACHED = 0x0010,
    MSG_IN_TRANSIT = 0x0020,
    MSG_ORPHAN = 0x0040,
    MSG_KILL_SENT = 0x0080,
    MSG_LOCAL = 0x0100,
    MSG_HOLD = 0x0200,
    MSG_FILE_REQUEST = 0x0800,
    MSG_RECEIPT_REQUEST = 0x1000,
};

// One row serves both directions: jam_msg_attributes tests the jam side and sets the msg side,
// jam_attributes_of does the reverse. A pair added to the table therefore reaches both, and
// jam_mapped_bits too.
struct AttributePair {
    uint32_t msg;
    uint32_t jam;
};

// The bits that mean the same in both; the other bits of either have no
// counterpart.
constexpr AttributePair ATTRIBUTE_PAIRS[] = {
    {MSG_PRIVATE, JAM_MSG_PRIVATE},         {MSG_CRASH, JAM_MSG_CRASH},
    {MSG_RECEIVED, JAM_MSG_READ},           {MSG_SENT, JAM_MSG_SENT},
    {MSG_FILE_ATTACHED, JAM_MSG_FILEATTACH}, {MSG_IN_TRANSIT, JAM_MSG_INTRANSIT},
    {MSG_ORPHAN, JAM_MSG_ORPHAN},           {MSG_KILL_SENT, JAM_MSG_KILLSENT},
    {MSG_LOCAL, JAM_MSG_LOCAL},             {MSG_HOLD, JAM_MSG_HOLD},
    {MSG_FILE_REQUEST, JAM_MSG_FILEREQUEST}, {MSG_RECEIPT_REQUEST, JAM_MSG_RECEIPTREQ},
};

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar
// (month 1 to 12; a day past the month's end runs into the next).
int64_t days_from_civil(int64_t year, unsigned month, unsigned day)
{
    // The year is taken to begin in March: January and February belong to the year before, which
    // puts the leap day at the very end, where it shifts no other month.
    year -= month <= 2 ? 1 : 0;
    // Division truncates toward zero, so a negative year is moved down by 399 first to land in the
    // era below it; year_of_era then stays within 0 to 399.
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    auto year_of_era = static_cast<unsigned>(year - era * 400);
    // (153 * m + 2) / 5 gives the days before month m counted from March: 0 for March, 31 for
    // April, 61 for May.
    unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    // For 1970-01-01 itself the era is 4 and day_of_era 135080: 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(day_of_era) - 719468;
}

struct CivilDate {
    int64_t year;
    unsigned month;  // 1 to 12
    unsigned day;    // 1 to 31
};

// The inverse of days_from_civil.
CivilDate civil_from_days(int64_t days)
{
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    auto day_of_era = static_cast<unsigned>(days - era * 146097);
    // The leap days are taken out before the division by 365; otherwise the last day of a leap
    // year would count as the first of the next. Day 0 gives day_of_era 135080, and (135080 - 92 +
    // 3 - 0) / 365 = 369.
    unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    unsigned shifted_month = (5 * day_of_year + 2) / 153;
    unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    // Back from months counted from March: 0 to 9 are March to December, 10 and 11 are January and
    // February, whose year is raised by one below.
    unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    int64_t year = static_cast<int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

unsigned within(unsigned value, unsigned low, unsigned high)
{
    return value < low ? low : value > high ? high : value;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Reads a decimal number of at most 16 bits at text[*at]: true and *at past it.
bool read_number(const char* text, size_t length, size_t* at, uint16_t* value)
{
    uint64_t number = 0;
    bool exceeded = false;
    size_t digits = read_decimal(text + *at, length - *at, 0xFFFF, &number, &exceeded);
    *at += digits;
    *value = static_cast<uint16_t>(number);
    // No digits and a number over 65535 both fail. *at and *value have been changed even then, so
    // callers give up the whole parse on false.
    return !exceeded && digits > 0;
}

}  // namespace

// Gives {0, 0} for no date and for years the packed form cannot hold. 1000000000 is 2001-09-09
// 01:46:40 and packs to date 0x2B29 and time 0x0DD4. Seconds are stored halved, so an odd second
// comes back one lower.
PackedDateTime jam_packed_date(uint32_t seconds)
{
    PackedDateTime packed = {0, 0};
    if (seconds == 0)
        return packed;
    CivilDate date = civil_from_days(seconds / SECONDS_PER_DAY);
    if (date.year < FIRST_PACKED_YEAR || date.year > LAST_PACKED_YEAR)
        return packed;
    uint32_t in_day = seconds % SECONDS_PER_DAY;
    packed.date = static_cast<uint16_t>(date.day | (date.month << 5) |
                                        (static_cast<unsigned>(date.year - FIRST_PACKED_YEAR) << 9));
    packed.time = static_cast<uint16_t>(((in_day % 60) / 2) | (((in_day / 60) % 60) << 5) |
                                        ((in_day / 3600) << 11));
    return packed;
}

uint32_t jam_seconds(PackedDateTime packed)
{
    if (packed.date == 0)
        return 0;
    // Fields out of range are pulled to the nearest legal value, so a month of 0 reads as January.
    // A day the month lacks is left to days_from_civil: 31 February 2001 becomes 3 March.
    unsigned day = within(packed.date & 0x1Fu, 1, 31);
    unsigned month = within((packed.date >> 5) & 0x0Fu, 1, 12);
    int64_t year = FIRST_PACKED_YEAR + (packed.date >> 9);
    unsigned hours = within(packed.time >> 11, 0, 23);
    unsigned minutes = within((packed.time >> 5) & 0x3Fu, 0, 59);
    unsigned seconds = within((packed.time & 0x1Fu) * 2, 0, 58);
    int64_t total = days_from_civil(year, month, day) * SECONDS_PER_DAY + hours * 3600 +
                    minutes * 60 + seconds;
    // Packed years reach 2107, past what 32 bits of seconds can count, so the sum is made in 64
    // bits and capped. The cap stays one below 0xFFFFFFFF, which is thus never returned.
    return total >= 0xFFFFFFFF ? 0xFFFFFFFEu : static_cast<uint32_t>(total);
}

uint32_t jam_local_now()
{
    time_t now = std::time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr)
        return static_cast<uint32_t>(now);
    // The local clock fields are counted as if they were UTC, which gives wall-clock seconds: two
    // hours east of UTC the result is 7200 more than time() returns. tm_year counts from 1900 and
    // tm_mon from 0.
    int64_t wall = days_from_civil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                   static_cast<unsigned>(local.tm_mday)) * SECONDS_PER_DAY +
                   local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    return wall < 0 ? 0 : static_cast<uint32_t>(wall);
}

void jam_date_text(uint32_t seconds, char* text, size_t size)
{
    // Written before size is looked at, so text needs room for at least one byte. A date of 0
    // leaves the text empty.
    text[0] = '\0';
    if (seconds == 0)
        return;
    CivilDate date = civil_from_days(seconds / SECONDS_PER_DAY);
    uint32_t in_day = seconds % SECONDS_PER_DAY;
    std::snprintf(text, size, "%02u %s %02u  %02u:%02u:%02u", date.day, MONTH_NAMES[date.month - 1],
                  static_cast<unsigned>(date.year % 100), in_day / 3600, (in_day / 60) % 60,
                  in_day % 60);
}

uint32_t jam_msg_attributes(uint32_t jam_attribute)
{
    uint32_t msg = 0;
    for (const AttributePair& pair : ATTRIBUTE_PAIRS) {
        if ((jam_attribute & pair.jam) != 0)
            msg |= pair.msg;
    }
    return msg;
}

uint32_t jam_attributes_of(uint32_t msg_attributes)
{
    uint32_t jam = 0;
    for (const AttributePair& pair : ATTRIBUTE_PAIRS) {
        if ((msg_attributes & pair.msg) != 0)
            jam |= pair.jam;
    }
    return jam;
}

uint32_t jam_mapped_bits()
{
    // With all bits set on the *.MSG side, each pair adds its JAM bit, so the mask follows the
    // table.
    return jam_attributes_of(0xFFFFFFFFu);
}

bool jam_parse_address(const char* text, size_t length, NetAddress* address)
{
    *address = {0, 0, 0, 0};
    size_t at = 0;
    while (at < length && is_blank(text[at]))
        ++at;
    NetAddress parsed = {0, 0, 0, 0};
    // Holds the zone or the net; which one is known only when the next character is seen.
    // "2:345/6" reads 2, then 345 over it, while "345/6" leaves the zone 0.
    uint16_t first;
    if (!read_number(text, length, &at, &first))
        return false;
    if (at < length && text[at] == ':') {
        parsed.zone = first;
        ++at;
        if (!read_number(text, length, &at, &first))
            return false;
    }
    parsed.net = first;
    if (at >= length || text[at] != '/')
        return false;
    ++at;
    if (!read_number(text, length, &at, &parsed.node))
        return false;
    if (at < length && text[at] == '.') {
        ++at;
        if (!read_number(text, length, &at, &parsed.point))
            return false;
    }
    // A domain may follow; anything else is no address of this form.
    if (at < length && text[at] != '@' && !is_blank(text[at]))
        return false;
    *address = parsed;
    return true;
}

// The caller's buffer must hold 32 bytes; four numbers of five digits with their separators take
// 23 and the end mark. A point of 0 is left out, and jam_parse_address reads a missing point back
// as 0.
size_t jam_format_address(const NetAddress& address, char* text)
{
    int length = address.point != 0
                     ? std::snprintf(text, 32, "%u:%u/%u.%u", address.zone, address.net,
                                     address.node, address.point)
                     : std::snprintf(text, 32, "%u:%u/%u", address.zone, address.net, address.node);
    return length > 0 ? static_cast<size_t>(length) : 0;
}
