// Creating, replacing, writing and killing messages of a *.MSG area.
//
// The area's list follows the files on disk: a created message is listed,
// a killed one taken out. A message that the store has a file for is always
// rewritten or deleted through that file (17.MSG stays 17.MSG); a new file is
// named N.msg. Other programs keep numbers in 16 bits, so no number above
// 65535 is made (a file of a higher number that another program made is read).
// A message that takes the place of a file is written to a new file beside
// it and renamed over it once written whole, so that no failure on the way
// costs the old message its text.
#include "msgbase/msg/msg_store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr uint32_t HIGHEST_NUMBER = 0xFFFF;

// The letter cases in which an extension names a message file.
constexpr const char* EXTENSION_SPELLINGS[] = {"msg", "msG", "mSg", "mSG",
                                               "Msg", "MsG", "MSg", "MSG"};

// 1 when some directory entry is named number.msg in any letter case, 0 when
// none is, -1 with msgbase_error 2 when the directory cannot be asked.
int number_file_exists(MsgAreaState* state, uint32_t number)
{
    for (const char* extension : EXTENSION_SPELLINGS) {
        char name[24];
        std::snprintf(name, sizeof name, "%u.%s", number, extension);
        if (io_fault_injected()) {
            msgbase_error = MB_ERR_IO;
            return -1;
        }
        struct stat info;
        if (lstat(area_file_path(state, name), &info) == 0)
            return 1;
        if (errno != ENOENT) {
            msgbase_errno = errno;
            msgbase_error = MB_ERR_IO;
            return -1;
        }
    }
    return 0;
}

// The number one above highest_message, or 2 when number 1 is reserved.
uint32_t following_number(const AreaHandle* area)
{
    uint32_t next = area->highest_message + 1;
    return area->reserve_first != 0 && next == 1 ? 2 : next;
}

// The number for a new message, to which highest_message is raised. When
// another program has made the file for that number, the directory is
// listed again, and a number whose file is there but does not count as a
// message (yet) is passed over too. false with msgbase_error set.
bool take_new_number(AreaHandle* area, uint32_t* number)
{
    MsgAreaState* state = msg_state(area);
    uint32_t next = following_number(area);
    if (area->locked == 0 && next <= HIGHEST_NUMBER) {
        int exists = number_file_exists(state, next);
        if (exists > 0) {
            if (msg_rescan_directory(area) == 0)
                return false;
            next = following_number(area);
        }
        while (exists > 0 && next <= HIGHEST_NUMBER) {
            exists = number_file_exists(state, next);
            if (exists > 0)
                ++next;
        }
        if (exists < 0)
            return false;
    }
    if (next > HIGHEST_NUMBER) {
        msgbase_error = MB_ERR_NOT_FOUND;
        return false;
    }
    area->highest_message = next;
    *number = next;
    return true;
}

// The number that MODE_CREATE acts on: the special numbers as for reading,
// except that the current message need not be listed; 0 for a new message.
bool resolve_create_number(AreaHandle* area, uint32_t asked, uint32_t* number)
{
    MsgAreaState* state = msg_state(area);
    if (asked == NUMBER_PREVIOUS || asked == NUMBER_NEXT) {
        ptrdiff_t index = resolve_number(area, state, asked);
        if (index < 0)
            return false;
        *number = state->numbers[index].number;
        return true;
    }
    *number = asked == NUMBER_CURRENT ? area->current_message : asked;
    if (*number > HIGHEST_NUMBER) {
        msgbase_error = MB_ERR_NOT_FOUND;
        return false;
    }
    return true;
}

// A handle's separated control lines and measured length describe the file
// as it was; after a write they are found again on the next read.
void forget_what_was_read(MsgMessage* message)
{
    mb_free(message->control_text);
    message->control_text = nullptr;
    message->control_length = MB_ALL_ONES;
    message->body_offset = 0;
    message->message_length = MB_ALL_ONES;
    message->addresses_known = false;
    mb_free(message->head);
    message->head = nullptr;
    message->head_length = 0;
}

bool write_whole(FileHandle file, uint64_t at, const void* bytes, uint32_t count)
{
    if (write_at(file, at, bytes, count) != count) {
        msgbase_error = MB_ERR_WRITE;
        return false;
    }
    return true;
}

// The stored header, and on a message's first write the address lines it
// needs right after it.
bool write_stored_header(MsgMessage* message, int append, const MessageHeader* header)
{
    MsgFileHeader stored;
    header_to_stored(header, &stored);
    unsigned char bytes[MSG_STORED_HEADER_SIZE];
    encode_msg_file_header(&stored, bytes);
    if (!write_whole(message->file, 0, bytes, sizeof bytes))
        return false;
    bool first_write = message->message_length == 0 || message->message_length == MB_ALL_ONES;
    if (append != 0 || !first_write || message->control_written != 0)
        return true;
    char lines[ADDRESS_LINES_SIZE];
    uint32_t length = write_address_lines(header, lines);
    if (!write_whole(message->file, MSG_STORED_HEADER_SIZE, lines, length))
        return false;
    message->control_written = length;
    return true;
}

// The control text as stored lines at *at, which moves past them.
bool write_control_lines(MsgMessage* message, const char* control, uint32_t control_length,
                         uint64_t* at)
{
    char* lines = control_to_lines(control, control_length);
    if (lines == nullptr) {
        msgbase_error = MB_ERR_NO_MEMORY;
        return false;
    }
    auto length = static_cast<uint32_t>(std::strlen(lines));
    bool written = write_whole(message->file, *at, lines, length);
    mb_free(lines);
    *at += length;
    return written;
}

// The two paths of a replacement of the file at path; false with
// msgbase_error 3 when memory runs out.
bool prepare_replacement(MsgMessage* message, const char* path)
{
    size_t length = std::strlen(path);
    message->replaced_path = mb_copy_string(path);
    message->replacement_path = static_cast<char*>(mb_alloc(length + BESIDE_NAME_ROOM));
    if (message->replaced_path == nullptr || message->replacement_path == nullptr) {
        release_replacement(message);
        msgbase_error = MB_ERR_NO_MEMORY;
        return false;
    }
    return true;
}

}  // namespace

void release_replacement(MsgMessage* message)
{
    mb_free(message->replaced_path);
    mb_free(message->replacement_path);
    message->replaced_path = nullptr;
    message->replacement_path = nullptr;
}

int msg_finish_replacement(MsgMessage* message)
{
    bool put_in_place = !message->replacement_failed;
    if (put_in_place)
        commit_file(message->file);
    int closed = file_close(message->file);
    int result = 0;
    if (put_in_place && (closed != 0 || file_rename(message->replacement_path, message->replaced_path) != 0)) {
        put_in_place = false;
        msgbase_error = MB_ERR_WRITE;
        result = -1;
    }
    if (!put_in_place)
        file_delete(message->replacement_path);
    release_replacement(message);
    return result;
}

MessageHandle* msg_create_message(AreaHandle* area, uint32_t asked)
{
    MsgAreaState* state = msg_state(area);
    uint32_t number;
    if (!resolve_create_number(area, asked, &number))
        return nullptr;
    // Everything that can fail for want of memory comes before the file is
    // created or emptied, so a failure never costs a message its text.
    MsgMessage* message = allocate_message(area);
    if (message == nullptr)
        return nullptr;
    bool is_new = number == 0;
    if (is_new && !take_new_number(area, &number)) {
        mb_free(message);
        return nullptr;
    }
    ptrdiff_t listed = is_new ? -1 : find_number(state, number);
    if (listed < 0 && !grow_numbers(state)) {
        mb_free(message);
        msgbase_error = MB_ERR_NO_MEMORY;
        return nullptr;
    }
    char room[16];
    const char* name =
        listed >= 0 ? entry_name(state, &state->numbers[listed], room) : canonical_name(number, room);
    // A new number's file was just found missing: it is made afresh, so a
    // file that another program makes meanwhile is never emptied. Any other
    // number may have a file: the message goes to a file beside it.
    const char* path = area_file_path(state, name);
    if (!is_new && !prepare_replacement(message, path)) {
        mb_free(message);
        return nullptr;
    }
    FileHandle file = is_new ? file_open(path, ACCESS_READ_WRITE, OPEN_CREATE_NEW)
                             : file_create_beside(message->replaced_path, message->replacement_path);
    if (file == NO_FILE) {
        release_replacement(message);
        mb_free(message);
        msgbase_error = MB_ERR_IO;
        return nullptr;
    }
    if (listed < 0) {
        insert_number(area, number);
        if (number > area->highest_message)
            area->highest_message = number;
    }
    message->message_length = 0;
    return admit_message(message, file, number);
}

int msg_write_message(MessageHandle* handle, int append, const MessageHeader* header,
                      const char* text, uint32_t text_length, uint32_t, uint32_t control_length,
                      const char* control)
{
    if (control_length == 0 || control == nullptr) {
        control_length = 0;
        control = nullptr;
    }
    if (check_message_handle(handle) != 0)
        return -1;
    MsgMessage* message = msg_message(handle);
    bool written = header == nullptr || write_stored_header(message, append, header);
    // Control lines and text go after the address lines, whether or not this
    // call wrote them.
    uint64_t at = uint64_t{MSG_STORED_HEADER_SIZE} + message->control_written;
    if (written && control != nullptr)
        written = write_control_lines(message, control, control_length, &at);
    if (written && append != 0) {
        int64_t size = file_size(message->file);
        if (size < 0) {
            msgbase_error = MB_ERR_IO;
            written = false;
        }
        at = static_cast<uint64_t>(size);
    }
    if (written && text != nullptr)
        written = write_whole(message->file, at, text, text_length);
    forget_what_was_read(message);
    if (!written) {
        message->replacement_failed = true;
        return -1;
    }
    msgbase_error = MB_ERR_NONE;
    return 0;
}

int msg_kill_message(AreaHandle* area, uint32_t number)
{
    if (check_area_handle(area) != 0 || msg_check_writable(area) != 0)
        return -1;
    MsgAreaState* state = msg_state(area);
    ptrdiff_t index = find_number(state, number);
    if (index < 0) {
        msgbase_error = MB_ERR_NOT_FOUND;
        return -1;
    }
    char room[16];
    if (file_delete(area_file_path(state, entry_name(state, &state->numbers[index], room))) != 0) {
        msgbase_error = MB_ERR_NOT_FOUND;
        return -1;
    }
    remove_number(area, static_cast<size_t>(index));
    if (number == area->highest_message) {
        size_t left = state->message_total;
        area->highest_message = left == 0 ? 0 : state->numbers[left - 1].number;
    }
    uint32_t mark = msg_get_high_water(area);
    if (mark != MB_ALL_ONES && mark != 0 && mark >= number)
        msg_set_high_water(area, number - 1);
    msgbase_error = MB_ERR_NONE;
    return 0;
}
