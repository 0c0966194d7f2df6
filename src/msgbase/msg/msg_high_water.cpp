// The high-water mark of a *.MSG area. It is kept in message 1: when that
// message's sender is the marker name, its reply-to field holds the mark.
// A changed mark is written back, as a whole new message 1, when the area
// is closed.
#include "msgbase/msg/msg_store.h"

#include <cstring>

// The mark is read lazily and cached in the area's high_water, where MB_ALL_ONES means not read
// yet. Setting a mark changes only that cache and raises a dirty flag; write_high_water_message
// does not test the flag, so its caller must decide when to write. A successful open moves
// current_message, so both functions that open message 1 save and restore it.
const char HIGH_WATER_SENDER[] = "Moorsift HighWater";

static_assert(sizeof HIGH_WATER_SENDER - 1 == 18);

const char HIGH_WATER_NOTICE[] =
    "NOECHO\r"
    "\r"
    "This message only keeps the high-water mark of this area.\r"
    "It is no mail: please do not read, answer or delete it.\r"
    "\r"
    "\r"
    "\r"
    "--- Moorsift\r";

namespace {

constexpr char HIGH_WATER_SUBJECT[] = "High wadda' mark";
constexpr uint32_t HIGH_WATER_ATTRIBUTES = 0x10D;

}  // namespace

uint32_t msg_get_high_water(AreaHandle* area)
{
    if (check_area_handle(area) != 0)
        return MB_ALL_ONES;
    if (area->high_water != MB_ALL_ONES)
        return area->high_water;
    uint32_t current = area->current_message;
    MessageHandle* first = msg_open_message(area, MODE_READ, 1);
    // A failed open leaves the cache unset, so the next call tries again.
    if (first == nullptr)
        return 0;
    MessageHeader header;
    uint32_t read = msg_read_message(first, &header, 0, 0, nullptr, 0, nullptr);
    // The header is filled only by a successful read, so the result must be tested before the
    // sender.
    bool marker = read != MB_ALL_ONES && std::strcmp(header.sender, HIGH_WATER_SENDER) == 0;
    area->high_water = marker ? header.reply_to : 0;
    msg_close_message(first);
    area->current_message = current;
    return area->high_water;
}

int msg_set_high_water(AreaHandle* area, uint32_t mark)
{
    if (check_area_handle(area) != 0 || msg_check_writable(area) != 0)
        return -1;
    // Before the first read the cache holds MB_ALL_ONES, so setting 40 raises the flag even if
    // message 1 already holds 40.
    if (mark != area->high_water)
        msg_state(area)->high_water_dirty = 1;
    area->high_water = mark;
    return 0;
}

void write_high_water_message(AreaHandle* area)
{
    uint32_t current = area->current_message;
    MessageHandle* first = msg_open_message(area, MODE_CREATE, 1);
    if (first == nullptr)
        return;
    MessageHeader header = {};
    header.written_at = current_packed_time();
    header.arrived_at = header.written_at;
    std::memcpy(header.sender, HIGH_WATER_SENDER, sizeof HIGH_WATER_SENDER);
    std::memcpy(header.recipient, HIGH_WATER_SENDER, sizeof HIGH_WATER_SENDER);
    std::memcpy(header.subject, HIGH_WATER_SUBJECT, sizeof HIGH_WATER_SUBJECT);
    // With both zones at the default and both points 0, write_address_lines produces no lines.
    header.origin.zone = layer_settings.default_zone;
    header.destination.zone = layer_settings.default_zone;
    header.reply_to = area->high_water;
    header.attributes = HIGH_WATER_ATTRIBUTES;
    msg_write_message(first, 0, &header, HIGH_WATER_NOTICE, sizeof HIGH_WATER_NOTICE,
                      sizeof HIGH_WATER_NOTICE, 0, nullptr);
    msg_close_message(first);
    area->current_message = current;
}
