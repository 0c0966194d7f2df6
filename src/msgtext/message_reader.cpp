// The message reader: walks an area from its highest message number down and
// hands out the normalised text of every message, piece by piece.
//
// Each message is read in raw pieces of RAW_PIECE_SIZE bytes; a piece is
// opened, read and closed through the area's table and normalised straight
// into the caller's room when its text surely fits there, else into the
// reader's own buffer, from which it is handed out over as many calls as the
// caller's room needs. A call hands out either bytes left from the last piece
// or one new piece, so a message's header line is printed only once every
// byte of the message before it has gone out. A message that fails is reported and
// passed over; the walk stops only when no message is left.
#include "msgtext/msgtext.h"

#include "msgbase/file_services.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

MessageSource message_source = {};

namespace {

// The reader's working room, allocated when an area is opened.
struct ReaderWork {
    char* raw;      // one raw piece
    char* scratch;  // the normaliser's scratch room
    char* text;     // the normalised piece, plus room for one line feed
    size_t text_length;
    size_t handed_out;     // bytes of text already given to the caller
    bool message_has_text;  // some byte of the current message has been produced
    bool ends_with_lf;      // ... and the last of them was a line feed
};

ReaderWork work = {};

constexpr size_t TEXT_ROOM = normalised_size_bound(RAW_PIECE_SIZE) + 1;

unsigned long number_of(uint32_t number)
{
    return static_cast<unsigned long>(number);
}

void release_work()
{
    mb_free(work.raw);
    mb_free(work.scratch);
    mb_free(work.text);
    work = {};
}

bool allocate_work()
{
    work.raw = static_cast<char*>(mb_alloc(RAW_PIECE_SIZE));
    work.scratch = static_cast<char*>(mb_alloc(normalise_scratch_size(RAW_PIECE_SIZE)));
    work.text = static_cast<char*>(mb_alloc(TEXT_ROOM));
    if (work.raw == nullptr || work.scratch == nullptr || work.text == nullptr) {
        release_work();
        return false;
    }
    return true;
}

// The system error that best names why the layer failed.
int layer_errno()
{
    if (msgbase_errno != 0)
        return msgbase_errno;
    switch (msgbase_error) {
    case MB_ERR_NOT_FOUND: return ENOENT;
    case MB_ERR_NO_MEMORY: return ENOMEM;
    default: return EIO;
    }
}

// Ends the current message, finished or abandoned: when bytes of it went out
// and the last was not a line feed, one is added to text (which has room for
// it), so that its last line does not run into the next message.
void end_message(char* text, size_t* text_length)
{
    if (work.message_has_text && !work.ends_with_lf)
        text[(*text_length)++] = '\n';
    work.message_has_text = false;
    work.ends_with_lf = false;
    message_source.read_offset = 0;
    --message_source.next_message;
}

void message_failed()
{
    ++message_source.failed_messages;
    end_message(work.text, &work.text_length);
}

void close_after_failure(MessageHandle* message, const char* diagnostic)
{
    if (message_source.area->ops->close_message(message) < 0)
        std::fputs(diagnostic, stderr);
}

// Opens the current message: the handle, or null after the message was
// passed over (silently when the area does not hold that number).
MessageHandle* open_current()
{
    AreaHandle* area = message_source.area;
    msgbase_error = MB_ERR_NONE;
    MessageHandle* message = area->ops->open_message(area, MODE_READ, message_source.next_message);
    if (message != nullptr)
        return message;
    if (msgbase_error == MB_ERR_NONE || msgbase_error == MB_ERR_NOT_FOUND) {
        end_message(work.text, &work.text_length);
    } else {
        std::fprintf(stderr, "\bCan not open message #%lu.\n", number_of(message_source.next_message));
        message_failed();
    }
    return nullptr;
}

// Writes value in decimal just before end; returns where the digits begin.
char* decimal_before(char* end, uint32_t value)
{
    do {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return end;
}

// "Message #%lu (%lu bytes):\n" on standard output, in one write to the
// stream's buffer: the line is printed for every message of an area.
void print_header_line(uint32_t number, uint32_t length)
{
    char line[64];
    char* end = line + sizeof line;
    char* p = end;
    static constexpr char tail[] = " bytes):\n";
    p -= sizeof tail - 1;
    std::memcpy(p, tail, sizeof tail - 1);
    p = decimal_before(p, length);
    *--p = '(';
    *--p = ' ';
    p = decimal_before(p, number);
    static constexpr char head[] = "Message #";
    p -= sizeof head - 1;
    std::memcpy(p, head, sizeof head - 1);
    fwrite_unlocked(p, 1, static_cast<size_t>(end - p), stdout);
}

// Measures a message that is being started and prints its header line.
bool start_message(MessageHandle* message)
{
    uint32_t length = message_source.area->ops->text_length(message);
    if (length == MB_ALL_ONES) {
        std::fputs("\bCan not read message length\n", stderr);
        close_after_failure(message, "\bCan not close message\n");
        message_failed();
        return false;
    }
    message_source.text_length = length;
    if (!message_source.header_lines_off)
        print_header_line(message_source.next_message, length);
    return true;
}

// Reads and normalises the next piece of the current message, or ends the
// message. A piece whose text surely fits in the caller's room is normalised
// straight into buffer, and the count of its bytes returned; otherwise the
// text is queued in work.text (which may hold nothing: the piece gave no
// text, or the message was passed over) and the result is 0.
size_t read_next_piece(char* buffer, size_t size)
{
    work.text_length = 0;
    work.handed_out = 0;
    MessageHandle* message = open_current();
    if (message == nullptr)
        return 0;
    const AreaOps* ops = message_source.area->ops;
    if (message_source.read_offset == 0 && !start_message(message))
        return 0;

    uint32_t left = message_source.text_length - message_source.read_offset;
    uint32_t want = left < RAW_PIECE_SIZE ? left : static_cast<uint32_t>(RAW_PIECE_SIZE);
    uint32_t got = 0;
    if (want > 0) {
        got = ops->read_message(message, nullptr, message_source.read_offset, want, work.raw, 0, nullptr);
        if (got == MB_ALL_ONES) {
            std::fputs("\bCan not read message.\n", stderr);
            close_after_failure(message, "\bCan not close message.\n");
            message_failed();
            return 0;
        }
        if (got > want)
            got = want;
    }
    if (ops->close_message(message) < 0) {
        std::fputs("\bCan not close message\n", stderr);
        message_failed();
        return 0;
    }
    if (got == 0) {  // at the measured end, or the file is shorter now
        end_message(work.text, &work.text_length);
        return 0;
    }

    // A NUL ends the message's text.
    size_t controls;
    size_t length = text_before_nul(work.raw, got, &controls);
    message_source.read_offset += got;
    bool last = length < got || message_source.read_offset >= message_source.text_length;
    // The bound leaves room for the line feed that may end the message.
    bool direct = normalised_size_bound(length, controls) < size;
    char* text = direct ? buffer : work.text;
    size_t produced = 0;
    if (length > 0)
        produced = normalise_counted_piece(work.raw, length, controls, last, work.scratch, text);
    if (produced > 0) {
        work.message_has_text = true;
        work.ends_with_lf = text[produced - 1] == '\n';
    }
    if (last)
        end_message(text, &produced);
    if (direct)
        return produced;
    work.text_length = produced;
    return 0;
}

size_t hand_out(char* buffer, size_t size)
{
    size_t n = work.text_length - work.handed_out;
    if (n > size)
        n = size;
    std::memcpy(buffer, work.text + work.handed_out, n);
    work.handed_out += n;
    return n;
}

void reset_position()
{
    message_source.next_message = 0;
    message_source.read_offset = 0;
    message_source.text_length = 0;
}

// Undoes a partly done open_message_source; errno_value is left in errno.
int open_failed(int errno_value)
{
    if (message_source.area != nullptr)
        message_source.area->ops->close_area(message_source.area);
    message_source.area = nullptr;
    close_layer();
    mb_free(message_source.area_path);
    message_source.area_path = nullptr;
    release_work();
    reset_position();
    errno = errno_value;
    return -1;
}

}  // namespace

int open_message_source(const char* path, uint16_t kind)
{
    reset_position();
    message_source.area_path = mb_copy_string(path);
    if (message_source.area_path == nullptr || !allocate_work()) {
        std::fputs("\bOut of memory.\n", stderr);
        return open_failed(ENOMEM);
    }
    const LayerSettings settings = {0, 0, 0};
    if (open_layer(&settings) < 0) {
        std::fputs("\bCan not open message base.\n", stderr);
        return open_failed(EIO);
    }
    msgbase_errno = 0;
    message_source.area = open_area(message_source.area_path, AREA_OPEN_EXISTING, kind);
    if (message_source.area == nullptr) {
        int cause = layer_errno();
        std::fprintf(stderr, "\bCan not open message area '%s'.\n", message_source.area_path);
        return open_failed(cause);
    }
    if (message_source.area->highest_message == MB_ALL_ONES) {
        std::fputs("\bCan not read area\n", stderr);
        return open_failed(EIO);
    }
    message_source.next_message = message_source.area->highest_message;
    return 0;
}

size_t read_message_text(char* buffer, size_t size)
{
    if (size == 0)
        return 0;
    if (work.handed_out < work.text_length)
        return hand_out(buffer, size);
    while (message_source.next_message != 0) {
        if (size_t direct = read_next_piece(buffer, size))
            return direct;
        if (work.text_length > 0)
            return hand_out(buffer, size);
    }
    return 0;
}

int close_message_source()
{
    int result = 0;
    if (message_source.area != nullptr &&
        message_source.area->ops->close_area(message_source.area) < 0) {
        std::fprintf(stderr, "\bCan not close message area '%s'.\n", message_source.area_path);
        result = -1;
    }
    message_source.area = nullptr;
    mb_free(message_source.area_path);
    message_source.area_path = nullptr;
    if (close_layer() < 0) {
        std::fputs("\bCan not close message base.\n", stderr);
        result = -1;
    }
    release_work();
    reset_position();
    return result;
}
