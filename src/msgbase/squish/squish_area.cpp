// Opening and closing Squish bases, and the Squish operation table.
#include "msgbase/squish/squish_store.h"

#include <cstring>

const AreaOps squish_area_ops = {
    squish_close_area,
    squish_open_message,
    squish_close_message,
    squish_read_message,
    squish_write_message,
    squish_kill_message,
    squish_lock_area,
    squish_unlock_area,
    squish_set_position,
    squish_get_position,
    squish_number_to_uid,
    squish_uid_to_number,
    squish_get_high_water,
    squish_set_high_water,
    squish_text_length,
    squish_control_length,
};

namespace {

// A heap copy of the name of the base's file path + extension ("path.sqd"),
// with the extension in the letter case the directory holds it in, or null.
char* file_name(const char* path, const char* extension)
{
    return file_name_any_case(path, extension);
}

// Opens one file of the base. In AREA_CREATE it is created or emptied; in
// AREA_OPEN_OR_CREATE a missing file is created, and *created says so; in
// AREA_OPEN_READ_ONLY it is opened for reading alone, so that a base the
// user may not write can still be read.
FileHandle open_base_file(const char* name, uint16_t mode, bool* created)
{
    *created = false;
    if (mode == AREA_CREATE)
        return file_open(name, ACCESS_READ_WRITE, OPEN_CREATE_TRUNCATE);
    if (mode == AREA_OPEN_READ_ONLY)
        return file_open(name, ACCESS_READ, OPEN_EXISTING);
    FileHandle file = file_open(name, ACCESS_READ_WRITE, OPEN_EXISTING);
    if (file != NO_FILE || mode != AREA_OPEN_OR_CREATE)
        return file;
    file = file_open(name, ACCESS_READ_WRITE, OPEN_CREATE_NEW);
    *created = file != NO_FILE;
    return file;
}

// Opens one file named path + extension; NO_FILE with MB_ERR_NOT_FOUND (or
// MB_ERR_NO_MEMORY for the name) on failure.
FileHandle open_named_file(const char* path, const char* extension, uint16_t mode, bool* created)
{
    *created = false;
    char* name = file_name(path, extension);
    if (name == nullptr) {
        msgbase_error = MB_ERR_NO_MEMORY;
        return NO_FILE;
    }
    FileHandle file = open_base_file(name, mode, created);
    mb_free(name);
    if (file == NO_FILE)
        msgbase_error = MB_ERR_NOT_FOUND;
    return file;
}

// The header of a new, empty base.
void fresh_header(SquishAreaHeader* header)
{
    std::memset(header, 0, sizeof *header);
    header->area_header_length = SQUISH_AREA_HEADER_SIZE;
    header->next_uid = 1;
    header->end_of_data = SQUISH_AREA_HEADER_SIZE;
    header->frame_header_size = SQUISH_FRAME_HEADER_SIZE;
}

void close_files(SquishAreaState* state)
{
    if (state->data_file != NO_FILE)
        file_close(state->data_file);
    if (state->index_file != NO_FILE)
        file_close(state->index_file);
}

// Frees what an open allocated; any of the pointers may be null.
void free_area(AreaHandle* area, AreaOps* ops, SquishAreaState* state)
{
    if (state != nullptr) {
        mb_free(state->index_cache);
        squish_free_windows(state);
        mb_free(state->spare_message);
        mb_free(state->area_path);
    }
    mb_free(state);
    mb_free(ops);
    area->tag = 0;
    mb_free(area);
}

// The area's state with its files open and its header read (or made):
// 0, or -1 with msgbase_error set and nothing left open.
int open_state(SquishAreaState* state, uint16_t* mode, SquishAreaHeader* header)
{
    if (squish_open_files(state, mode) != 0)
        return -1;
    if (*mode == AREA_CREATE) {
        fresh_header(header);
        return 0;
    }
    if (squish_read_area_header(state->data_file, header) != 0) {
        close_files(state);
        return -1;
    }
    return 0;
}

}  // namespace

int squish_open_files(SquishAreaState* state, uint16_t* mode)
{
    bool created;
    state->data_file = open_named_file(state->area_path, ".sqd", *mode, &created);
    if (state->data_file == NO_FILE)
        return -1;
    // A base whose data file had to be made is a new base: its index is
    // created or emptied with it.
    if (created)
        *mode = AREA_CREATE;
    // An existing data file is never emptied because only its index was
    // missing: the index is created empty and the data file kept as it is.
    state->index_file = open_named_file(state->area_path, ".sqi", *mode, &created);
    if (state->index_file == NO_FILE) {
        file_close(state->data_file);
        state->data_file = NO_FILE;
        return -1;
    }
    return 0;
}

AreaHandle* squish_open_area(const char* path, uint16_t mode, uint16_t kind)
{
    if (mode != AREA_CREATE && mode != AREA_OPEN_OR_CREATE && mode != AREA_OPEN_READ_ONLY)
        mode = AREA_OPEN_EXISTING;

    auto* area = static_cast<AreaHandle*>(mb_zero_alloc(1, sizeof(AreaHandle)));
    if (area == nullptr)
        return nullptr;
    auto* ops = static_cast<AreaOps*>(mb_alloc(sizeof(AreaOps)));
    auto* state = ops == nullptr ? nullptr
                                 : static_cast<SquishAreaState*>(
                                       mb_zero_alloc(1, sizeof(SquishAreaState)));
    if (state != nullptr)
        state->area_path = mb_copy_string(path);
    if (state == nullptr || state->area_path == nullptr) {
        free_area(area, ops, state);
        msgbase_error = MB_ERR_NO_MEMORY;
        return nullptr;
    }
    state->data_file = NO_FILE;
    state->index_file = NO_FILE;
    state->read_only = mode == AREA_OPEN_READ_ONLY ? 1 : 0;

    SquishAreaHeader header;
    if (open_state(state, &mode, &header) != 0) {
        free_area(area, ops, state);
        return nullptr;
    }
    std::memcpy(ops, &squish_area_ops, sizeof(AreaOps));
    area->record_length = sizeof(AreaHandle);
    area->kind = AREA_KIND_SQUISH;
    area->header_length = MESSAGE_HEADER_SIZE;
    area->reserve_first = (kind & AREA_RESERVE_FIRST) != 0 ? 1 : 0;
    area->ops = ops;
    area->store_state = state;
    area->text_in_memory = squish_text_in_memory;

    state->saved_header = header;
    set_squish_base_name(header.base_name, path);
    squish_load_header(area, &header);

    squish_move_before_first(area);

    if (mode == AREA_CREATE) {
        state->changed = 1;
        squish_write_header(area);
    }
    area->tag = AREA_TAG;
    return area;
}

int squish_reopen_files(AreaHandle* area)
{
    SquishAreaState* state = squish_state(area);
    SquishAreaState fresh = *state;
    uint16_t mode = AREA_OPEN_EXISTING;
    if (squish_open_files(&fresh, &mode) != 0)
        return -1;
    close_files(state);
    state->data_file = fresh.data_file;
    state->index_file = fresh.index_file;
    state->record_locked = 0;  // closing the old data file dropped any lock on it
    squish_drop_window(state);
    return 0;
}

int squish_close_area(AreaHandle* area)
{
    if (check_area_handle(area) != 0)
        return -1;
    // A failed unlock says so in msgbase_error (the caller who cares unlocks
    // before closing); the close goes on all the same.
    if (area->locked)
        squish_unlock_area(area);
    // A handle that only read leaves both files exactly as they were: no
    // lock, no rewrite, no commit.
    if (squish_state(area)->changed) {
        int error = msgbase_error;
        squish_merge_header(area, 1);
        msgbase_error = error;
    }

    SquishAreaState* state = squish_state(area);
    if (state->open_messages != 0) {
        msgbase_error = MB_ERR_MESSAGES_OPEN;
        return -1;
    }
    close_files(state);
    free_area(area, area->ops, state);
    return 0;
}

int squish_begin_change(AreaHandle* area)
{
    SquishAreaState* state = squish_state(area);
    if (state->read_only) {
        msgbase_error = MB_ERR_WRITE;
        return -1;
    }
    state->changed = 1;
    return 0;
}

int squish_area_exists(const char* path)
{
    char* data_name = file_name(path, ".sqd");
    char* index_name = file_name(path, ".sqi");
    int exists = data_name != nullptr && index_name != nullptr && path_is_file(data_name) &&
                 path_is_file(index_name);
    if (data_name == nullptr || index_name == nullptr)
        msgbase_error = MB_ERR_NO_MEMORY;
    mb_free(data_name);
    mb_free(index_name);
    return exists;
}
