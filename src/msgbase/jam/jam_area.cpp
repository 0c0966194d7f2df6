// Opening and closing JAM bases, the JAM operation table, and what the
// whole store learns of the files: their sizes and the base header.
#include "msgbase/jam/jam_store.h"

#include <cerrno>
#include <cstring>

const AreaOps jam_area_ops = {
    jam_close_area,
    jam_open_message,
    jam_close_message,
    jam_read_message,
    jam_write_message,
    jam_kill_message,
    jam_lock_area,
    jam_unlock_area,
    jam_set_position,
    jam_get_position,
    jam_number_to_uid,
    jam_uid_to_number,
    jam_get_high_water,
    jam_set_high_water,
    jam_text_length,
    jam_control_length,
};

namespace {

constexpr const char* EXTENSIONS[JAM_FILE_COUNT] = {".jhr", ".jdt", ".jdx", ".jlr"};

bool cannot_write(int error)
{
    return error == EACCES || error == EROFS || error == EPERM;
}

// The names of the four files: as found, and for a file not found, the path
// with the extension in the letter case of the header file's (lower case
// when there is none). 0, or -1 with msgbase_error set.
int name_files(JamAreaState* state, const char* path)
{
    if (find_files_any_case(path, EXTENSIONS, JAM_FILE_COUNT, state->names) != 0) {
        msgbase_error = msgbase_errno == ENOMEM ? MB_ERR_NO_MEMORY : MB_ERR_IO;
        return -1;
    }
    bool upper = false;
    if (const char* header = state->names[JAM_HEADER_FILE]) {
        const char* extension = header + std::strlen(header) - std::strlen(EXTENSIONS[0]);
        upper = extension[1] == 'J';
    }
    for (int i = 0; i < JAM_FILE_COUNT; ++i) {
        if (state->names[i] != nullptr)
            continue;
        state->names[i] = name_with_extension(path, EXTENSIONS[i], upper);
        if (state->names[i] == nullptr) {
            msgbase_error = MB_ERR_NO_MEMORY;
            return -1;
        }
    }
    return 0;
}

void close_files(JamAreaState* state)
{
    for (FileHandle& file : state->files) {
        if (file != NO_FILE)
            file_close(file);
        file = NO_FILE;
    }
}

// Frees what an open allocated; any of the pointers may be null.
void free_area(AreaHandle* area, AreaOps* ops, JamAreaState* state)
{
    if (state != nullptr) {
        close_files(state);
        for (char* name : state->names)
            mb_free(name);
        mb_free(state->window_room);
    }
    mb_free(state);
    mb_free(ops);
    area->tag = 0;
    mb_free(area);
}

// Opens the files for reading only: the header and index files must be
// there; the text and lastread files are opened when they are.
int open_for_reading(JamAreaState* state, const bool found[JAM_FILE_COUNT])
{
    state->read_only = true;
    for (int i = 0; i < JAM_FILE_COUNT; ++i) {
        bool needed = i == JAM_HEADER_FILE || i == JAM_INDEX_FILE;
        if (!found[i]) {
            if (needed) {
                msgbase_error = MB_ERR_NOT_FOUND;
                return -1;
            }
            continue;
        }
        state->files[i] = file_open(state->names[i], ACCESS_READ, OPEN_EXISTING);
        if (state->files[i] == NO_FILE) {
            msgbase_error = MB_ERR_NOT_FOUND;
            return -1;
        }
    }
    return 0;
}

// Opens an existing base for reading and writing; a base whose files this
// process may not write is opened for reading (and refuses every change).
int open_existing(JamAreaState* state, const bool found[JAM_FILE_COUNT], bool make_missing)
{
    for (int i = 0; i < JAM_FILE_COUNT; ++i) {
        bool needed = i == JAM_HEADER_FILE || i == JAM_INDEX_FILE;
        if (!found[i] && !(make_missing || needed))
            continue;  // made by the first write that needs it
        if (!found[i] && !make_missing) {
            msgbase_error = MB_ERR_NOT_FOUND;
            return -1;
        }
        FileDisposition how = found[i] ? OPEN_EXISTING : OPEN_CREATE_NEW;
        state->files[i] = file_open(state->names[i], ACCESS_READ_WRITE, how);
        if (state->files[i] == NO_FILE) {
            if (found[i] && cannot_write(msgbase_errno)) {
                close_files(state);
                return open_for_reading(state, found);
            }
            msgbase_error = found[i] ? MB_ERR_NOT_FOUND : MB_ERR_WRITE;
            return -1;
        }
    }
    return 0;
}

// Creates the four files. AREA_CREATE empties those that exist; a base made
// because its header file was missing empties only the index (which names
// headers that are gone) and keeps the texts and lastread records it finds.
int create_files(JamAreaState* state, bool keep_texts)
{
    for (int i = 0; i < JAM_FILE_COUNT; ++i) {
        bool keep = keep_texts && (i == JAM_TEXT_FILE || i == JAM_LASTREAD_FILE);
        state->files[i] = file_open(state->names[i], ACCESS_READ_WRITE,
                                    keep ? OPEN_EXISTING : OPEN_CREATE_TRUNCATE);
        if (state->files[i] == NO_FILE && keep)
            state->files[i] = file_open(state->names[i], ACCESS_READ_WRITE, OPEN_CREATE_NEW);
        if (state->files[i] == NO_FILE) {
            msgbase_error = MB_ERR_NOT_FOUND;
            return -1;
        }
    }
    return 0;
}

// The base header of a new, empty base.
void fresh_base_header(JamBaseHeader* base)
{
    std::memset(base, 0, sizeof *base);
    base->signature = JAM_SIGNATURE;
    base->date_created = jam_local_now();
    base->password_crc = JAM_NONE;
    base->base_msg_num = 1;
}

// Opens the files as mode asks; *created tells that the base is new.
// 0, or -1 with msgbase_error set (the files are closed by free_area).
int open_files(JamAreaState* state, uint16_t mode, bool* created)
{
    bool found[JAM_FILE_COUNT];
    for (int i = 0; i < JAM_FILE_COUNT; ++i)
        found[i] = path_is_file(state->names[i]) != 0;
    *created = mode == AREA_CREATE || (mode == AREA_OPEN_OR_CREATE && !found[JAM_HEADER_FILE]);
    if (*created)
        return create_files(state, mode == AREA_OPEN_OR_CREATE);
    if (mode == AREA_OPEN_READ_ONLY)
        return open_for_reading(state, found);
    return open_existing(state, found, mode == AREA_OPEN_OR_CREATE);
}

}  // namespace

uint32_t jam_highest_number(const JamAreaState* state)
{
    return state->slots == 0 ? 0 : state->base.base_msg_num + (state->slots - 1);
}

uint32_t jam_number_below(const AreaHandle* area, uint32_t number)
{
    uint32_t first = jam_state(area)->base.base_msg_num;
    return number <= first || number == 0 ? 0 : number - 1;
}

int jam_learn_sizes(AreaHandle* area)
{
    JamAreaState* state = jam_state(area);
    for (int i = 0; i < JAM_FILE_COUNT; ++i) {
        if (state->files[i] == NO_FILE) {
            state->sizes[i] = 0;
            continue;
        }
        int64_t size = file_size(state->files[i]);
        if (size < 0) {
            msgbase_error = MB_ERR_IO;
            return -1;
        }
        state->sizes[i] = static_cast<uint64_t>(size);
    }
    uint64_t slots = state->sizes[JAM_INDEX_FILE] / JAM_INDEX_RECORD_SIZE;
    uint32_t base = state->base.base_msg_num;
    uint64_t room = base <= JAM_LAST_NUMBER ? uint64_t{JAM_LAST_NUMBER} - base + 1 : 0;
    state->slots = static_cast<uint32_t>(slots < room ? slots : room);
    area->highest_message = jam_highest_number(state);
    return 0;
}

bool jam_within_file(JamAreaState* state, int which, uint64_t end)
{
    if (end <= state->sizes[which])
        return true;
    if (state->files[which] == NO_FILE)
        return false;
    int64_t size = file_size(state->files[which]);
    if (size < 0)
        return false;
    state->sizes[which] = static_cast<uint64_t>(size);
    return end <= state->sizes[which];
}

int jam_read_base_header(AreaHandle* area)
{
    JamAreaState* state = jam_state(area);
    unsigned char bytes[JAM_BASE_HEADER_SIZE];
    if (read_at(state->files[JAM_HEADER_FILE], 0, bytes, sizeof bytes) != sizeof bytes) {
        msgbase_error = MB_ERR_IO;
        return -1;
    }
    JamBaseHeader base;
    decode_jam_base_header(bytes, &base);
    if (base.signature != JAM_SIGNATURE) {
        msgbase_error = MB_ERR_IO;
        return -1;
    }
    state->base = base;
    area->message_count = base.active_msgs;
    return 0;
}

int jam_write_base_header(AreaHandle* area)
{
    JamAreaState* state = jam_state(area);
    unsigned char bytes[JAM_BASE_HEADER_SIZE];
    encode_jam_base_header(&state->base, bytes);
    if (jam_write_file(state, JAM_HEADER_FILE, 0, bytes, sizeof bytes) != sizeof bytes) {
        msgbase_error = MB_ERR_WRITE;
        return -1;
    }
    area->message_count = state->base.active_msgs;
    return 0;
}

AreaHandle* jam_open_area(const char* path, uint16_t mode, uint16_t kind)
{
    if (mode != AREA_CREATE && mode != AREA_OPEN_OR_CREATE && mode != AREA_OPEN_READ_ONLY)
        mode = AREA_OPEN_EXISTING;

    auto* area = static_cast<AreaHandle*>(mb_zero_alloc(1, sizeof(AreaHandle)));
    if (area == nullptr)
        return nullptr;
    auto* ops = static_cast<AreaOps*>(mb_alloc(sizeof(AreaOps)));
    auto* state = ops == nullptr ? nullptr
                                 : static_cast<JamAreaState*>(mb_zero_alloc(1, sizeof(JamAreaState)));
    if (state == nullptr) {
        free_area(area, ops, state);
        msgbase_error = MB_ERR_NO_MEMORY;
        return nullptr;
    }
    for (FileHandle& file : state->files)
        file = NO_FILE;
    area->store_state = state;

    bool created = false;
    if (name_files(state, path) != 0 || open_files(state, mode, &created) != 0) {
        free_area(area, ops, state);
        return nullptr;
    }
    if (created) {
        fresh_base_header(&state->base);
        if (jam_write_base_header(area) != 0) {
            free_area(area, ops, state);
            return nullptr;
        }
        commit_file(state->files[JAM_HEADER_FILE]);
    } else if (jam_read_base_header(area) != 0) {
        free_area(area, ops, state);
        return nullptr;
    }
    if (jam_learn_sizes(area) != 0) {
        free_area(area, ops, state);
        return nullptr;
    }
    std::memcpy(ops, &jam_area_ops, sizeof(AreaOps));
    area->record_length = sizeof(AreaHandle);
    area->kind = AREA_KIND_JAM;
    area->header_length = MESSAGE_HEADER_SIZE;
    area->reserve_first = (kind & AREA_RESERVE_FIRST) != 0 ? 1 : 0;
    area->current_message = 0;
    area->high_water = MB_ALL_ONES;
    area->ops = ops;
    area->tag = AREA_TAG;
    return area;
}

int jam_close_area(AreaHandle* area)
{
    if (check_area_handle(area) != 0)
        return -1;
    JamAreaState* state = jam_state(area);
    // What close writes (the unlock's commit, the high-water mark) is not
    // its result: a caller who cares unlocks and sets the mark's area
    // before, and looks at their results.
    int error = msgbase_error;
    if (area->locked)
        jam_unlock_area(area);
    if (state->high_water_dirty)
        jam_store_high_water(area);
    msgbase_error = error;
    if (state->open_messages != 0) {
        msgbase_error = MB_ERR_MESSAGES_OPEN;
        return -1;
    }
    free_area(area, area->ops, state);
    return 0;
}

int jam_area_exists(const char* path)
{
    char* names[JAM_FILE_COUNT];
    if (find_files_any_case(path, EXTENSIONS, JAM_FILE_COUNT, names) != 0) {
        msgbase_error = msgbase_errno == ENOMEM ? MB_ERR_NO_MEMORY : MB_ERR_IO;
        return 0;
    }
    int exists = names[JAM_HEADER_FILE] != nullptr && names[JAM_INDEX_FILE] != nullptr;
    for (char* name : names)
        mb_free(name);
    return exists;
}
