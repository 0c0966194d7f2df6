// Opening, listing and closing *.MSG areas, and the slots that work on the
// list alone: the locks and the uids.
#include "msgbase/msg/msg_store.h"
#include "ascii.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

// Holds a directory of numbered message files as an array sorted by number, and answers lookups
// from that array. Opening builds the handle and its state, scans the directory, and copies this
// table into the handle only once the scan has succeeded. A scan appends the accepted entries in
// listing order and then sorts them; every binary search here relies on that order, which
// insert_number and remove_number preserve. File names that cannot be rebuilt from their number
// lie in one pool, addressed by offset because the pool may move as it grows.
const AreaOps msg_area_ops = {
    msg_close_area,    msg_open_message,   msg_close_message,  msg_read_message,
    msg_write_message, msg_kill_message,   msg_lock_area,      msg_unlock_area,
    msg_set_position,  msg_get_position,   msg_number_to_uid,  msg_uid_to_number,
    msg_get_high_water, msg_set_high_water, msg_text_length,   msg_control_length,
};

namespace {

constexpr size_t FIRST_CAPACITY = 256;

// Room that the path buffer keeps behind the directory: any file name a
// directory entry can have, and its NUL.
constexpr size_t NAME_ROOM = NAME_MAX + 1;

// True when text is ".msg" in any letter case, and nothing after it.
bool is_msg_extension(const char* text)
{
    // The tests stop at the first mismatch, so a shorter text is never read past its NUL.
    return text[0] == '.' && ascii_lower(text[1]) == 'm' && ascii_lower(text[2]) == 's' &&
           ascii_lower(text[3]) == 'g' && text[4] == '\0';
}

void release_state(MsgAreaState* state)
{
    // The state is null when msg_open_area ran out of memory before it had one.
    if (state == nullptr)
        return;
    if (state->directory_file != NO_FILE)
        file_close(state->directory_file);
    mb_free(state->directory);
    mb_free(state->path);
    mb_free(state->numbers);
    mb_free(state->names);
    mb_free(state->spare_head);
    mb_free(state);
}

void release_area(AreaHandle* area)
{
    release_state(msg_state(area));
    mb_free(area->ops);
    area->tag = 0;
    mb_free(area);
}

// The area path with '/' appended unless it is empty or ends with one, and
// the buffer that file names are formed in. false when memory runs out.
bool set_directory(MsgAreaState* state, const char* path)
{
    // Comes before anything that can fail, because release_state closes whatever is here that
    // differs from NO_FILE.
    state->directory_file = NO_FILE;
    size_t length = std::strlen(path);
    bool add_slash = length > 0 && path[length - 1] != '/';
    // "mail" becomes "mail/" with length 5, and "mail/" stays as it is, also 5.
    state->directory_length = length + (add_slash ? 1 : 0);
    state->directory = static_cast<char*>(mb_alloc(state->directory_length + 1));
    state->path = static_cast<char*>(mb_alloc(state->directory_length + NAME_ROOM));
    if (state->directory == nullptr || state->path == nullptr)
        return false;
    std::memcpy(state->directory, path, length);
    if (add_slash)
        state->directory[length] = '/';
    state->directory[state->directory_length] = '\0';
    // The path buffer starts with the directory for good; area_file_path rewrites only what
    // follows it.
    std::memcpy(state->path, state->directory, state->directory_length + 1);
    return true;
}

// Keeps a name that is not "<number>.msg" in the name pool: its offset, or
// CANONICAL_NAME when none is needed; false when memory runs out.
bool keep_name(MsgAreaState* state, const char* name, uint32_t number, uint32_t* name_at)
{
    // Ten digits, ".msg" and the NUL take 15 bytes at most.
    char canonical[16];
    // "7.msg" can be formed again from 7 and takes no room; "7.MSG" cannot and goes into the pool.
    if (std::strcmp(name, canonical_name(number, canonical)) == 0) {
        *name_at = CANONICAL_NAME;
        return true;
    }
    size_t length = std::strlen(name) + 1;
    if (state->names_length + length > state->names_capacity) {
        size_t capacity = state->names_capacity == 0 ? 4096 : state->names_capacity;
        // With 4090 bytes used and 10 more wanted, 4096 is too small and the capacity becomes
        // 8192.
        while (capacity < state->names_length + length)
            capacity *= 2;
        // Offsets are 32-bit and must stay below CANONICAL_NAME, which marks an entry without a
        // pooled name. Keeping the capacity under it keeps every offset under it.
        if (capacity >= CANONICAL_NAME) {
            msgbase_errno = ENOMEM;
            return false;
        }
        void* grown = mb_resize(state->names, capacity);
        if (grown == nullptr)
            return false;
        state->names = static_cast<char*>(grown);
        state->names_capacity = capacity;
    }
    std::memcpy(state->names + state->names_length, name, length);
    *name_at = static_cast<uint32_t>(state->names_length);
    state->names_length += length;
    return true;
}

// UNCHECKED is accepted like COUNTS, but its size has not been seen and the list entry records
// that. SKIP passes over the entry, while FAILED ends the whole scan.
enum class EntryCheck { COUNTS, UNCHECKED, SKIP, FAILED };

// Whether a directory entry is a message file: its name gives a number, it
// is an ordinary file and holds at least the stored header. With sizes_late,
// an entry the listing reports as an ordinary file counts unchecked: the
// size is seen when the file is read anyway, and a system call per file is
// most of a listing's time.
EntryCheck check_entry(int directory_fd, const dirent* entry, bool sizes_late, uint32_t* number)
{
    const char* name = entry->d_name;
    *number = msg_name_number(name);
    // msg_name_number gives 0 for any name that is not a message file's, so no message can have
    // number 0.
    if (*number == 0)
        return EntryCheck::SKIP;
    // Links, and entries whose type the file system does not report, are not DT_REG and take the
    // full check below.
    if (sizes_late && entry->d_type == DT_REG)
        return EntryCheck::UNCHECKED;
    if (io_fault_injected())
        return EntryCheck::FAILED;
    struct stat info;
    // The name is looked up within the open directory, and links are followed, so a link to an
    // ordinary file counts as a message.
    if (fstatat(directory_fd, name, &info, 0) != 0) {
        if (errno == ENOENT || errno == ELOOP)  // removed since it was listed, or a link to nowhere
            return EntryCheck::SKIP;
        msgbase_errno = errno;
        return EntryCheck::FAILED;
    }
    // The type test drops a directory named "5.msg"; the size test drops a file of 189 bytes, one
    // short of the stored header.
    if (!S_ISREG(info.st_mode) || info.st_size < static_cast<off_t>(MSG_STORED_HEADER_SIZE))
        return EntryCheck::SKIP;
    return EntryCheck::COUNTS;
}

// Appends every message file of the open directory listing; msgbase_error
// set on failure.
bool list_entries(MsgAreaState* state, DIR* listing)
{
    // This descriptor belongs to the listing and is closed with it by closedir, so it must not be
    // closed separately.
    int directory_fd = dirfd(listing);
    for (;;) {
        if (io_fault_injected()) {
            msgbase_error = MB_ERR_IO;
            return false;
        }
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared on every pass because check_entry may have left ENOENT behind.
        errno = 0;
        const dirent* entry = readdir(listing);
        if (entry == nullptr) {
            if (errno == 0)
                return true;
            msgbase_errno = errno;
            msgbase_error = MB_ERR_IO;
            return false;
        }
        uint32_t number;
        EntryCheck check = check_entry(directory_fd, entry, state->sizes_late, &number);
        if (check == EntryCheck::SKIP)
            continue;
        if (check == EntryCheck::FAILED) {
            msgbase_error = MB_ERR_IO;
            return false;
        }
        uint32_t name_at;
        // The name has to be copied now, since the next readdir may overwrite the entry.
        if (!grow_numbers(state) || !keep_name(state, entry->d_name, number, &name_at)) {
            msgbase_error = MB_ERR_NO_MEMORY;
            return false;
        }
        // Nothing is merged: "5.msg" and "5.MSG" in one directory give two entries with number 5.
        state->numbers[state->message_total++] = {number, name_at, check == EntryCheck::UNCHECKED};
    }
}

}  // namespace

// "<number>.msg", the name of message number's file, in room: every file
// of an area is named so when the area is listed and when it is opened.
const char* canonical_name(uint32_t number, char room[16])
{
    char digits[10];
    size_t count = 0;
    // Runs at least once, so that 0 still gets a digit. The digits come out lowest first, 120 as
    // '0', '2', '1', and the next loop turns them round.
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    for (size_t k = 0; k < count; ++k)
        room[k] = digits[count - 1 - k];
    std::memcpy(room + count, ".msg", 5);
    return room;
}

// Makes sure of room for one more entry and adds none. The array may move, so pointers into it
// from before the call must not be used afterwards.
bool grow_numbers(MsgAreaState* state)
{
    if (state->message_total < state->number_capacity)
        return true;
    size_t capacity = state->number_capacity == 0 ? FIRST_CAPACITY : state->number_capacity * 2;
    // Keeps the byte count below from wrapping round to a small allocation.
    if (capacity > SIZE_MAX / sizeof(MsgFileEntry)) {
        msgbase_errno = ENOMEM;
        return false;
    }
    void* grown = mb_resize(state->numbers, capacity * sizeof(MsgFileEntry));
    if (grown == nullptr)
        return false;
    state->numbers = static_cast<MsgFileEntry*>(grown);
    state->number_capacity = capacity;
    return true;
}

uint32_t msg_name_number(const char* name)
{
    uint64_t value = 0;
    bool exceeded = false;
    const char* p = name + read_decimal(name, SIZE_MAX, MSG_HIGHEST_NAMED, &value, &exceeded);
    // "12.msg" leaves p at ".msg" and gives 12. Names without leading digits, with anything
    // between digits and extension, with number 0 or with one above the limit all give 0.
    if (exceeded || p == name || value == 0 || !is_msg_extension(p))
        return 0;
    return static_cast<uint32_t>(value);
}

uint32_t msg_number_below(const AreaHandle* area, uint32_t number)
{
    const MsgAreaState* state = msg_state(area);
    const MsgFileEntry* below = first_not_below(state, number);
    // The search stops at the first entry that is not below number, so the one before it is the
    // answer even when a number occurs twice. With 3 and 7 listed, 7 and 5 both give 3, while 3
    // gives 0, as does an empty list.
    return below == state->numbers ? 0 : below[-1].number;
}

// The result points either into the name pool or into room, so it lasts only until the pool
// changes or room goes away. The room needs 16 bytes.
const char* entry_name(const MsgAreaState* state, const MsgFileEntry* entry, char* room)
{
    if (entry->name_at != CANONICAL_NAME)
        return state->names + entry->name_at;
    return canonical_name(entry->number, room);
}

void sort_numbers(MsgAreaState* state)
{
    std::sort(state->numbers, state->numbers + state->message_total,
              [state](const MsgFileEntry& a, const MsgFileEntry& b) {
                  // Equal numbers are ordered by name, so the result does not depend on the order
                  // of the listing: "5.MSG" comes before "5.msg" and is the one a search finds
                  // first.
                  if (a.number != b.number)
                      return a.number < b.number;
                  char room_a[16];
                  char room_b[16];
                  return std::strcmp(entry_name(state, &a, room_a), entry_name(state, &b, room_b)) < 0;
              });
}

MsgFileEntry* first_not_below(const MsgAreaState* state, uint32_t number)
{
    return std::lower_bound(
        state->numbers, state->numbers + state->message_total, number,
        [](const MsgFileEntry& entry, uint32_t wanted) { return entry.number < wanted; });
}

static void count_entries(AreaHandle* area, const MsgAreaState* state)
{
    // The handle's count is 32 bits wide and stops at its maximum instead of wrapping.
    area->message_count = state->message_total > UINT32_MAX ? UINT32_MAX
                                                            : static_cast<uint32_t>(state->message_total);
}

// The caller must have made room with grow_numbers first, because nothing is checked here. The
// entry is recorded under its canonical name, so the file must bear that name.
void insert_number(AreaHandle* area, uint32_t number)
{
    MsgAreaState* state = msg_state(area);
    MsgFileEntry* at = first_not_below(state, number);
    MsgFileEntry* end = state->numbers + state->message_total;
    std::memmove(at + 1, at, static_cast<size_t>(end - at) * sizeof *at);
    *at = {number, CANONICAL_NAME, false};
    ++state->message_total;
    count_entries(area, state);
}

// The index must be below message_total. A pooled name stays in the pool until the next scan.
void remove_number(AreaHandle* area, size_t index)
{
    MsgAreaState* state = msg_state(area);
    MsgFileEntry* at = state->numbers + index;
    std::memmove(at, at + 1, (state->message_total - index - 1) * sizeof *at);
    --state->message_total;
    count_entries(area, state);
}

// Each call overwrites the area's one path buffer, so a path must be used before the next is
// formed.
const char* area_file_path(MsgAreaState* state, const char* name)
{
    // Cut to the longest name that NAME_ROOM allows for.
    size_t length = strnlen(name, NAME_MAX);
    std::memcpy(state->path + state->directory_length, name, length);
    state->path[state->directory_length + length] = '\0';
    return state->path;
}

// The index holds only until the list is changed; -1 means that no entry has the number.
ptrdiff_t find_number(const MsgAreaState* state, uint32_t number)
{
    const MsgFileEntry* found = first_not_below(state, number);
    if (found == state->numbers + state->message_total || found->number != number)
        return -1;
    return found - state->numbers;
}

int msg_scan_directory(AreaHandle* area)
{
    MsgAreaState* state = msg_state(area);
    // Only the lengths are reset, so the buffers of an earlier scan are used again.
    state->message_total = 0;
    state->names_length = 0;
    area->message_count = 0;
    // Done before the listing so that an empty area has an array too.
    if (!grow_numbers(state)) {
        msgbase_error = MB_ERR_NO_MEMORY;
        return 0;
    }
    DIR* listing = nullptr;
    if (!io_fault_injected()) {
        listing = opendir(state->directory);
        if (listing == nullptr)
            msgbase_errno = errno;
    }
    if (listing == nullptr) {
        msgbase_error = MB_ERR_IO;
        return 0;
    }
    bool listed = list_entries(state, listing);
    closedir(listing);
    if (!listed)
        return 0;
    sort_numbers(state);
    count_entries(area, state);
    // After the sort the last entry has the highest number. A scan only ever raises
    // highest_message, even when the files at the top are gone.
    if (state->message_total > 0 && state->numbers[state->message_total - 1].number > area->highest_message)
        area->highest_message = state->numbers[state->message_total - 1].number;
    return 1;
}

int msg_rescan_directory(AreaHandle* area)
{
    MsgAreaState* state = msg_state(area);
    // The copy takes over the old arrays while the state starts with null ones, so the scan
    // allocates anew and cannot overwrite the old list. A failed scan thus leaves the area as it
    // was, with msgbase_error telling why.
    MsgAreaState kept = *state;
    uint32_t kept_count = area->message_count;
    uint32_t kept_highest = area->highest_message;
    state->numbers = nullptr;
    state->message_total = 0;
    state->number_capacity = 0;
    state->names = nullptr;
    state->names_length = 0;
    state->names_capacity = 0;
    if (msg_scan_directory(area) == 0) {
        // What the failed scan had gathered is freed before the old pointers are put back.
        mb_free(state->numbers);
        mb_free(state->names);
        *state = kept;
        area->message_count = kept_count;
        area->highest_message = kept_highest;
        return 0;
    }
    mb_free(kept.numbers);
    mb_free(kept.names);
    return 1;
}

AreaHandle* msg_open_area(const char* path, uint16_t mode, uint16_t kind)
{
    auto* area = static_cast<AreaHandle*>(mb_zero_alloc(1, sizeof(AreaHandle)));
    if (area == nullptr) {
        msgbase_error = MB_ERR_NO_MEMORY;
        return nullptr;
    }
    area->tag = AREA_TAG;
    area->reserve_first = (kind & AREA_RESERVE_FIRST) != 0 ? 1 : 0;
    area->ops = static_cast<AreaOps*>(mb_zero_alloc(1, sizeof(AreaOps)));
    auto* state = area->ops == nullptr
                      ? nullptr
                      : static_cast<MsgAreaState*>(mb_zero_alloc(1, sizeof(MsgAreaState)));
    // Stored before the test, so that release_area can find and free a state that is only partly
    // set up.
    area->store_state = state;
    if (state == nullptr || !set_directory(state, path)) {
        release_area(area);
        msgbase_error = MB_ERR_NO_MEMORY;
        return nullptr;
    }
    area->record_length = sizeof(AreaHandle);
    area->message_count = 0;
    area->highest_message = 0;
    area->high_water = MB_ALL_ONES;

    state->read_only = mode == AREA_OPEN_READ_ONLY;
    state->sizes_late = state->read_only && (kind & AREA_CHECK_SIZES_LATE) != 0;
    // Neither of these two modes creates a missing directory; the open then fails with
    // MB_ERR_NOT_FOUND.
    bool may_create = mode != AREA_OPEN_EXISTING && mode != AREA_OPEN_READ_ONLY;
    if (!path_is_directory(path) && (!may_create || make_directory(path) != 0)) {
        release_area(area);
        msgbase_error = MB_ERR_NOT_FOUND;
        return nullptr;
    }
    if (msg_scan_directory(area) == 0) {
        // Kept across the release, so that the caller gets the scan's error whatever the cleanup
        // does to msgbase_error.
        int reason = msgbase_error;
        release_area(area);
        msgbase_error = reason;
        return nullptr;
    }
    // Messages are opened by name within the open directory, so that its path
    // is not looked up for every one; without it, by their whole path.
    state->directory_file = directory_open(path[0] != '\0' ? path : ".");
    *area->ops = msg_area_ops;
    // The length of the layer's record of 238 bytes, not of the 190-byte header in the file.
    area->header_length = MESSAGE_HEADER_SIZE;
    msgbase_error = MB_ERR_NONE;
    return area;
}

int msg_close_area(AreaHandle* area)
{
    if (check_area_handle(area) != 0)
        return -1;
    MsgAreaState* state = msg_state(area);
    // Written while the state still exists, and even when the close is then refused.
    if (state->high_water_dirty != 0)
        write_high_water_message(area);
    // Open messages still refer to this area, so it is left whole; the caller can close them and
    // try again.
    if (state->open_messages != 0) {
        msgbase_error = MB_ERR_MESSAGES_OPEN;
        return -1;
    }
    release_area(area);
    msgbase_error = MB_ERR_NONE;
    return 0;
}

int msg_check_writable(const AreaHandle* area)
{
    if (!msg_state(area)->read_only)
        return 0;
    msgbase_error = MB_ERR_WRITE;
    return -1;
}

// Takes no lock: it succeeds for any valid area that may be written.
int msg_lock_area(AreaHandle* area)
{
    if (check_area_handle(area) != 0 || msg_check_writable(area) != 0)
        return -1;
    msgbase_error = MB_ERR_NONE;
    return 0;
}

int msg_unlock_area(AreaHandle* area)
{
    return msg_lock_area(area);
}

// The number is returned without being looked up, so a result does not show that the message
// exists.
uint32_t msg_number_to_uid(AreaHandle* area, uint32_t number)
{
    if (check_area_handle(area) != 0)
        return MB_ALL_ONES;
    msgbase_error = MB_ERR_NONE;
    return number;
}

// A uid is the message number itself, compared as a whole 32-bit value.
uint32_t msg_uid_to_number(AreaHandle* area, uint32_t uid, uint16_t match_mode)
{
    if (check_area_handle(area) != 0)
        return 0;
    const MsgAreaState* state = msg_state(area);
    const MsgFileEntry* begin = state->numbers;
    const MsgFileEntry* end = begin + state->message_total;
    // With 3, 7 and 9 listed, uid 5 gives 7 in mode 1 and 3 in mode 2; any other mode wants an
    // exact match and returns 0. Uid 12 has nothing above it for mode 1, and uid 2 nothing below
    // it for mode 2.
    const MsgFileEntry* at = first_not_below(state, uid);
    msgbase_error = MB_ERR_NONE;
    if (at != end && at->number == uid)
        return uid;
    if (match_mode == 1 && at != end)
        return at->number;
    if (match_mode == 2 && at != begin)
        return at[-1].number;
    msgbase_error = MB_ERR_NOT_FOUND;
    return 0;
}
