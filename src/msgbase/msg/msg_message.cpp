// Opening, measuring and reading single messages of a *.MSG area.
//
// A message's text begins with its control lines; the body is what follows
// them. The control lines are separated once per handle, always from the
// first 512 bytes of the stored text, so every text offset counts from the
// same first byte of the body however the message is read. A header, when
// asked for, comes from the stored header and the address lines.
#include "msgbase/msg/msg_store.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#if defined(__SSE2__) && !defined(MOORSIFT_NO_SIMD)
#include <emmintrin.h>
#endif

namespace {

bool is_line_end(unsigned char c)
{
    return c == '\r' || c == '\n' || c == 0x8D;
}

// A control line starts with byte 1, or with "AREA:" (which has no byte 1 in the file).
bool starts_control_line(const unsigned char* bytes, size_t at, size_t length)
{
    if (at >= length)
        return false;
    if (bytes[at] == 1)
        return true;
    return length - at >= 5 && std::memcmp(bytes + at, "AREA:", 5) == 0;
}

size_t skip_line_ends(const unsigned char* bytes, size_t at, size_t length)
{
    while (at < length && is_line_end(bytes[at]))
        ++at;
    return at;
}

// The first NUL or line end at or after at, or length. Control lines are
// tens of bytes long, so they are looked at 16 bytes at a time.
size_t line_end(const unsigned char* bytes, size_t at, size_t length)
{
#if defined(__SSE2__) && !defined(MOORSIFT_NO_SIMD)
    const __m128i nul = _mm_setzero_si128();
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i soft_cr = _mm_set1_epi8(static_cast<char>(0x8D));
    for (; at + 16 <= length; at += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
        __m128i ends = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, nul), _mm_cmpeq_epi8(v, cr)),
                                    _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, soft_cr)));
        if (auto mask = static_cast<unsigned>(_mm_movemask_epi8(ends)))
            return at + static_cast<size_t>(__builtin_ctz(mask));
    }
#endif
    while (at < length && bytes[at] != 0 && !is_line_end(bytes[at]))
        ++at;
    return at;
}

// Walks the control lines: the bytes their text needs (each line with its
// byte 1, no NUL) and the bytes they take off the front. When out is given,
// the text is written there.
size_t walk_control_lines(const unsigned char* bytes, size_t length, char* out, uint32_t* taken)
{
    size_t at = skip_line_ends(bytes, 0, length);
    size_t text = 0;
    while (starts_control_line(bytes, at, length)) {
        if (bytes[at] == 1)
            ++at;
        size_t end = line_end(bytes, at, length);
        if (out != nullptr) {
            out[text] = 1;
            std::memcpy(out + text + 1, bytes + at, end - at);
        }
        text += 1 + (end - at);
        at = skip_line_ends(bytes, end, length);
    }
    *taken = static_cast<uint32_t>(at);
    return text;
}

FileAccess access_for(uint16_t mode)
{
    switch (mode) {
    case MODE_READ: return ACCESS_READ;
    case MODE_WRITE: return ACCESS_WRITE;
    default: return ACCESS_READ_WRITE;
    }
}

// Gives a head's room back to the area for the next message, or frees it
// when the area has one already. Readers on several threads may share a
// read-only area, so the spare room changes hands in one atomic step.
void give_back_head(MsgAreaState* state, unsigned char* head)
{
    unsigned char* none = nullptr;
    if (!std::atomic_ref<unsigned char*>(state->spare_head).compare_exchange_strong(none, head))
        mb_free(head);
}

// The spare head room of the area, which then has none; null when it has none.
unsigned char* take_spare_head(MsgAreaState* state)
{
    return std::atomic_ref<unsigned char*>(state->spare_head).exchange(nullptr);
}

// Reads the file's first bytes into the handle's head, once: true, or false
// when memory runs out (msgbase_error 3) or the read fails (2); the next
// call tries again. A walk reads a file per message: the room is the one
// the last close gave back, when there is one.
bool load_head(MsgMessage* message)
{
    if (message->head != nullptr)
        return true;
    if (message->head_read_failed) {
        message->head_read_failed = false;
        msgbase_error = MB_ERR_IO;
        return false;
    }
    MsgAreaState* state = msg_state(message->handle.area);
    unsigned char* head = take_spare_head(state);
    if (head == nullptr)
        head = static_cast<unsigned char*>(mb_alloc(MSG_HEAD_SIZE));
    if (head == nullptr) {
        msgbase_error = MB_ERR_NO_MEMORY;
        return false;
    }
    uint32_t got = read_once_at(message->file, 0, head, MSG_HEAD_SIZE);
    if (got == RAW_ERROR) {
        give_back_head(state, head);
        msgbase_error = MB_ERR_IO;
        return false;
    }
    message->head = head;
    message->head_length = got;
    return true;
}

bool head_holds_file(const MsgMessage* message)
{
    return message->head != nullptr && message->head_length < MSG_HEAD_SIZE;
}

// Reads count bytes of the file at offset: from the head when it holds them
// (or holds the whole file), else from the file. The bytes read, or
// RAW_ERROR.
uint32_t read_bytes(const MsgMessage* message, uint64_t offset, void* buffer, uint32_t count)
{
    const uint32_t held = message->head_length;
    if (message->head == nullptr || (offset + count > held && !head_holds_file(message)))
        return read_at(message->file, offset, buffer, count);
    if (offset >= held)
        return 0;
    uint32_t n = held - offset < count ? static_cast<uint32_t>(held - offset) : count;
    std::memcpy(buffer, message->head + offset, n);
    return n;
}

// Reads the first bytes of the stored text and separates the control lines
// from the body. false with msgbase_error set when the read fails or memory
// runs out; the handle then stays unseparated.
bool separate_control_lines(MsgMessage* message)
{
    static_assert(MSG_HEAD_SIZE >= MSG_STORED_HEADER_SIZE + CONTROL_SCAN_SIZE,
                  "the first bytes hold the bytes looked at for control lines");
    if (!load_head(message))
        return false;
    // The head holds them, or the whole file: they are looked at in place.
    uint32_t after_header = message->head_length > MSG_STORED_HEADER_SIZE
                                ? message->head_length - MSG_STORED_HEADER_SIZE
                                : 0;
    uint32_t got = after_header < CONTROL_SCAN_SIZE ? after_header : CONTROL_SCAN_SIZE;
    uint32_t taken;
    char* control = extract_control_info(message->head + MSG_STORED_HEADER_SIZE, got, &taken);
    if (control == nullptr) {
        msgbase_error = MB_ERR_NO_MEMORY;
        return false;
    }
    message->control_text = control;
    message->control_length = static_cast<uint32_t>(std::strlen(control)) + 1;
    message->body_offset = taken;
    return true;
}

bool ensure_separated(MsgMessage* message)
{
    return message->control_text != nullptr || separate_control_lines(message);
}

// Reads the stored header into a MessageHeader; false with msgbase_error 2
// when the file holds less than a whole stored header.
bool read_header(MsgMessage* message, MessageHeader* header)
{
    unsigned char bytes[MSG_STORED_HEADER_SIZE];
    if (!load_head(message) || read_bytes(message, 0, bytes, sizeof bytes) != sizeof bytes) {
        msgbase_error = MB_ERR_IO;
        return false;
    }
    MsgFileHeader stored;
    decode_msg_file_header(bytes, &stored);
    stored_to_header(&stored, header);
    blank_control_chars(header->sender);
    blank_control_chars(header->recipient);
    blank_control_chars(header->subject);
    return true;
}

// Completes the header's addresses from the address lines of the separated
// control text. The first time takes those lines out of the text and keeps
// what they gave for the next header read; false with msgbase_error 3.
bool complete_addresses(MsgMessage* message, MessageHeader* header)
{
    if (!message->addresses_known) {
        if (!apply_address_kludges(message->control_text, header)) {
            msgbase_error = MB_ERR_NO_MEMORY;
            return false;
        }
        message->control_length = static_cast<uint32_t>(std::strlen(message->control_text)) + 1;
        message->kludge_origin = header->origin;
        message->kludge_destination = header->destination;
        message->addresses_known = true;
    }
    header->origin = message->kludge_origin;
    header->destination = message->kludge_destination;
    return true;
}

// Opens the file called name of the area: within the open directory, or by
// its whole path, formed on the stack so that readers on several threads
// can open files side by side. NO_FILE on failure; a path longer than the
// system takes fails as the system would fail it (ENAMETOOLONG).
FileHandle open_entry_file(const MsgAreaState* state, const char* name, FileAccess access)
{
    if (state->directory_file != NO_FILE)
        return file_open_in(state->directory_file, name, access, OPEN_EXISTING);
    char path[PATH_MAX];
    size_t length = strnlen(name, NAME_MAX);
    if (state->directory_length + length >= sizeof path) {
        msgbase_errno = ENAMETOOLONG;
        return NO_FILE;
    }
    std::memcpy(path, state->directory, state->directory_length);
    std::memcpy(path + state->directory_length, name, length);
    path[state->directory_length + length] = '\0';
    return file_open(path, access, OPEN_EXISTING);
}

// A record for the entry's file, opened but not yet admitted; null with
// msgbase_error set when the file cannot be opened or memory runs out.
MsgMessage* open_entry(AreaHandle* area, const MsgFileEntry* entry, uint16_t mode)
{
    const MsgAreaState* state = msg_state(area);
    char room[16];
    FileHandle file = open_entry_file(state, entry_name(state, entry, room), access_for(mode));
    if (file == NO_FILE) {
        // A file removed since the area was listed is a message that is not
        // there; any other refusal is a failure to read one that is.
        msgbase_error = msgbase_errno == ENOENT ? MB_ERR_NOT_FOUND : MB_ERR_IO;
        return nullptr;
    }
    MsgMessage* message = allocate_message(area);
    if (message == nullptr) {
        file_close(file);
        return nullptr;
    }
    message->file = file;
    return message;
}

// Whether the file of a record that open_entry made holds a whole stored
// header, seen from its first bytes, which are kept for the reads after.
// A failed read counts as a file that does: the next need of the bytes
// then fails as that read did (where memory ran out, it tries again).
bool holds_stored_header(MsgMessage* message)
{
    if (!load_head(message)) {
        message->head_read_failed = msgbase_error == MB_ERR_IO;
        return true;
    }
    return message->head_length >= MSG_STORED_HEADER_SIZE;
}

// Frees a record that open_entry made, and closes its file.
void discard_message(MsgMessage* message)
{
    if (message->head != nullptr)
        give_back_head(msg_state(message->handle.area), message->head);
    file_close(message->file);
    message->handle.tag = 0;
    mb_free(message);
}

// The entry read for number when the file of entry index is too short to be
// a message, as if that file were not listed: the next file of its number,
// else for NUMBER_NEXT the first file above it and for NUMBER_PREVIOUS the
// first file of the number below. -1 when there is none.
ptrdiff_t next_candidate(const MsgAreaState* state, ptrdiff_t index, uint32_t number)
{
    const MsgFileEntry* begin = state->numbers;
    auto total = static_cast<ptrdiff_t>(state->message_total);
    uint32_t passed = begin[index].number;
    if (index + 1 < total && (begin[index + 1].number == passed || number == NUMBER_NEXT))
        return index + 1;
    if (number != NUMBER_PREVIOUS)
        return -1;
    const MsgFileEntry* first = first_not_below(state, passed);
    return first == begin ? -1 : find_number(state, first[-1].number);
}

}  // namespace

ptrdiff_t resolve_number(const AreaHandle* area, const MsgAreaState* state, uint32_t number)
{
    const uint32_t current =
        std::atomic_ref<const uint32_t>(area->current_message).load(std::memory_order_relaxed);
    const MsgFileEntry* begin = state->numbers;
    const MsgFileEntry* end = begin + state->message_total;
    ptrdiff_t index = -1;
    if (number == NUMBER_PREVIOUS) {
        // The first file of the number below: the one that is read for it.
        const MsgFileEntry* not_below = first_not_below(state, current);
        if (not_below != begin)
            index = find_number(state, not_below[-1].number);
    } else if (number == NUMBER_NEXT) {
        const MsgFileEntry* above = current < MB_ALL_ONES ? first_not_below(state, current + 1) : end;
        if (above != end)
            index = above - begin;
    } else {
        index = find_number(state, number == NUMBER_CURRENT ? current : number);
    }
    if (index < 0)
        msgbase_error = MB_ERR_NOT_FOUND;
    return index;
}

MsgMessage* allocate_message(AreaHandle* area)
{
    auto* message = static_cast<MsgMessage*>(mb_zero_alloc(1, sizeof(MsgMessage)));
    if (message == nullptr) {
        msgbase_error = MB_ERR_NO_MEMORY;
        return nullptr;
    }
    // The record is zeroed: only the fields whose fresh value is not 0.
    message->handle.area = area;
    message->handle.tag = MESSAGE_TAG;
    message->file = NO_FILE;
    message->control_length = MB_ALL_ONES;
    message->message_length = MB_ALL_ONES;
    return message;
}

MessageHandle* admit_message(MsgMessage* message, FileHandle file, uint32_t number)
{
    message->file = file;
    // Readers on several threads may open messages of one read-only area at
    // once: the two fields the opens share change atomically.
    std::atomic_ref<uint32_t>(message->handle.area->current_message).store(number, std::memory_order_relaxed);
    std::atomic_ref<uint32_t>(msg_state(message->handle.area)->open_messages).fetch_add(1);
    msgbase_error = MB_ERR_NONE;
    return &message->handle;
}

char* extract_control_info(const unsigned char* bytes, size_t length, uint32_t* taken)
{
    size_t size = walk_control_lines(bytes, length, nullptr, taken);
    auto* text = static_cast<char*>(mb_zero_alloc(size + 1, 1));
    if (text == nullptr) {
        *taken = 0;
        return nullptr;
    }
    walk_control_lines(bytes, length, text, taken);
    return text;
}

MessageHandle* msg_open_message(AreaHandle* area, uint16_t mode, uint32_t number)
{
    if (check_area_handle(area) != 0 || (mode != MODE_READ && msg_check_writable(area) != 0))
        return nullptr;
    if (mode == MODE_CREATE)
        return msg_create_message(area, number);
    MsgAreaState* state = msg_state(area);
    ptrdiff_t index = resolve_number(area, state, number);
    if (index < 0)
        return nullptr;
    for (;;) {
        const MsgFileEntry* entry = &state->numbers[index];
        MsgMessage* message = open_entry(area, entry, mode);
        if (message == nullptr)
            return nullptr;
        if (!entry->size_unchecked || holds_stored_header(message))
            return admit_message(message, message->file, entry->number);
        discard_message(message);
        index = next_candidate(state, index, number);
        if (index < 0) {
            msgbase_error = MB_ERR_NOT_FOUND;
            return nullptr;
        }
    }
}

int msg_close_message(MessageHandle* handle)
{
    if (check_message_handle(handle) != 0)
        return -1;
    MsgMessage* message = msg_message(handle);
    MsgAreaState* state = msg_state(message->handle.area);
    std::atomic_ref<uint32_t>(state->open_messages).fetch_sub(1);
    mb_free(message->control_text);
    if (message->head != nullptr)
        give_back_head(state, message->head);
    int closed = 0;
    if (message->replacement_path != nullptr) {
        closed = msg_finish_replacement(message);
    } else if (file_close(message->file) != 0) {
        msgbase_error = MB_ERR_IO;
        closed = -1;
    }
    message->handle.tag = 0;
    mb_free(message);
    if (closed != 0)
        return -1;
    msgbase_error = MB_ERR_NONE;
    return 0;
}

uint32_t msg_read_message(MessageHandle* handle, MessageHeader* header, uint32_t offset,
                          uint32_t count, char* text, uint32_t control_size, char* control)
{
    if (check_message_handle(handle) != 0)
        return MB_ALL_ONES;
    MsgMessage* message = msg_message(handle);
    if (control_size == 0 || control == nullptr) {
        control_size = 0;
        control = nullptr;
    }
    if (text == nullptr || count == 0) {
        text = nullptr;
        count = 0;
    }
    MessageHeader filled;
    if (header != nullptr && !read_header(message, &filled))
        return MB_ALL_ONES;
    if (!ensure_separated(message))
        return MB_ALL_ONES;
    if (header != nullptr && !complete_addresses(message, &filled))
        return MB_ALL_ONES;

    uint32_t result = 0;
    if (text != nullptr) {
        uint64_t at = uint64_t{MSG_STORED_HEADER_SIZE} + message->body_offset + offset;
        uint32_t got = read_bytes(message, at, text, count);
        if (got == RAW_ERROR) {
            msgbase_error = MB_ERR_IO;
            return MB_ALL_ONES;
        }
        message->position = offset + got;
        result = got;
    }
    if (control != nullptr) {
        uint32_t size = message->control_length < control_size ? message->control_length : control_size;
        std::memcpy(control, message->control_text, size);
    }
    if (header != nullptr)
        *header = filled;
    msgbase_error = MB_ERR_NONE;
    return result;
}

uint32_t msg_text_length(MessageHandle* handle)
{
    if (check_message_handle(handle) != 0)
        return MB_ALL_ONES;
    MsgMessage* message = msg_message(handle);
    if (message->message_length == MB_ALL_ONES) {
        // A head that holds the whole file gives its size.
        if (!load_head(message))
            return MB_ALL_ONES;
        int64_t size = head_holds_file(message) ? int64_t{message->head_length} : file_size(message->file);
        if (size < 0) {
            msgbase_error = MB_ERR_IO;
            return MB_ALL_ONES;
        }
        uint64_t text = size < MSG_STORED_HEADER_SIZE ? 0 : uint64_t(size) - MSG_STORED_HEADER_SIZE;
        message->message_length = text >= MB_ALL_ONES ? MB_ALL_ONES - 1 : static_cast<uint32_t>(text);
    }
    if (!ensure_separated(message))
        return MB_ALL_ONES;
    msgbase_error = MB_ERR_NONE;
    if (message->body_offset > message->message_length)  // the file shrank after its first bytes were read
        return 0;
    return message->message_length - message->body_offset;
}

uint32_t msg_control_length(MessageHandle* handle)
{
    if (check_message_handle(handle) != 0)
        return MB_ALL_ONES;
    MsgMessage* message = msg_message(handle);
    if (!ensure_separated(message))
        return MB_ALL_ONES;
    msgbase_error = MB_ERR_NONE;
    return message->control_length;
}

int msg_set_position(MessageHandle* handle, uint32_t position)
{
    if (check_message_handle(handle) != 0)
        return 0;
    // Every read positions the file itself, so only the field moves.
    msg_message(handle)->position = position;
    msgbase_error = MB_ERR_NONE;
    return 0;
}

uint32_t msg_get_position(MessageHandle* handle)
{
    if (check_message_handle(handle) != 0)
        return MB_ALL_ONES;
    msgbase_error = MB_ERR_NONE;
    return msg_message(handle)->position;
}
