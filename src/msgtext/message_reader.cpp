// The message reader: walks an area from its highest message number down and
// hands out the normalised text of every message, piece by piece.
//
// Each message is read in raw pieces of RAW_PIECE_SIZE bytes; a piece is
// opened, read and closed through the area's table and normalised straight
// into the caller's room when its text surely fits there, else into the
// reader's own buffer, from which it is handed out over as many calls as the
// caller's room needs. The transport tail is cut where it begins in the
// whole text: a message of one piece has it found in that piece; a longer
// one of up to 64 KB is read whole into memory once, its tail found there and
// its pieces taken from there; a still longer one is read through once,
// piece by piece, to find its tail before its first piece is handed out. A call hands out either bytes left from the last piece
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
    char* raw;      // one raw piece, and the bytes the tail search keeps before it
    char* scratch;  // the normaliser's scratch room
    char* text;     // the normalised piece, plus room for one line feed
    size_t text_length;
    size_t handed_out;     // bytes of text already given to the caller
    bool message_has_text;  // some byte of the current message has been produced
    bool ends_with_lf;      // ... and the last of them was a line feed

    // Where the search of the current message's text ends: the start of its
    // transport tail, found over the whole text before the first piece of a
    // message longer than one piece. A message of one piece has its tail cut
    // within that piece (tail_known is false).
    bool tail_known;
    uint32_t tail_start;

    // A message of up to WHOLE_ROOM bytes is read whole into raw once, and its
    // pieces are taken from there; held is how many bytes of it were read,
    // and for each piece what text_before_nul found in it.
    bool held_whole;
    uint32_t held;
    size_t piece_text[WHOLE_MESSAGE_ROOM / RAW_PIECE_SIZE];
    size_t piece_controls[WHOLE_MESSAGE_ROOM / RAW_PIECE_SIZE];
};

ReaderWork work = {};

constexpr size_t TEXT_ROOM = normalised_size_bound(RAW_PIECE_SIZE) + 1;

constexpr uint32_t WHOLE_ROOM = WHOLE_MESSAGE_ROOM;
constexpr size_t RAW_ROOM = WHOLE_ROOM + TAIL_HELD_BYTES;
static_assert(WHOLE_ROOM >= RAW_PIECE_SIZE + TAIL_HELD_BYTES, "the tail search's piece fits");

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
    work.raw = static_cast<char*>(mb_alloc(RAW_ROOM));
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
        // No message of that number: the walk goes on at the next number
        // that may hold one, however wide the gap.
        uint32_t number = message_source.next_message;
        end_message(work.text, &work.text_length);
        message_source.next_message = number_below(area, number);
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

// Reads the whole text of the current message, a piece at a time, up to its
// first NUL, and sets work.tail_start to where its transport tail begins.
// The pieces are those the search reads later, so the room stays that of one
// piece however long the message or its tail. false after a failed read.
bool find_message_tail(MessageHandle* message)
{
    const AreaOps* ops = message_source.area->ops;
    const uint32_t length = message_source.text_length;
    TailFinder finder;
    start_tail_finder(&finder);
    size_t held = 0;      // bytes at the front of work.raw that come again
    uint32_t offset = 0;  // of the next byte to read
    for (;;) {
        uint32_t left = length - offset;
        uint32_t want = left < RAW_PIECE_SIZE ? left : static_cast<uint32_t>(RAW_PIECE_SIZE);
        char* piece = work.raw + held;
        uint32_t got = want == 0 ? 0 : ops->read_message(message, nullptr, offset, want, piece, 0, nullptr);
        if (got == MB_ALL_ONES)
            return false;
        if (got > want)
            got = want;
        // A NUL ends the text, and so does a file that has become shorter.
        // The bytes held from the last piece hold no NUL.
        size_t controls;
        size_t bytes = text_before_nul(work.raw, held + got, &controls);
        bool last = bytes < held + got || got == 0 || offset + got >= length;
        got = static_cast<uint32_t>(bytes - held);
        size_t looked = look_for_tail(&finder, work.raw, bytes, controls, uint64_t{offset} - held, last);
        offset += got;
        if (last) {
            work.tail_start = static_cast<uint32_t>(tail_finder_result(&finder, offset));
            work.tail_known = true;
            return true;
        }
        held = bytes - looked;
        std::memmove(work.raw, work.raw + looked, held);
    }
}

// Reads the whole text of the current message (at most WHOLE_ROOM bytes)
// into work.raw, in the pieces the search takes, and finds where its tail
// begins in the text before its first NUL. A short read ends what is held
// (the file is shorter now). false after a failed read.
bool read_whole_message(MessageHandle* message)
{
    const AreaOps* ops = message_source.area->ops;
    const uint32_t length = message_source.text_length;
    uint32_t offset = 0;
    size_t text = 0;      // the bytes before the first NUL
    size_t controls = 0;  // the bytes 1 among them
    for (size_t k = 0; offset < length; ++k) {
        uint32_t left = length - offset;
        uint32_t want = left < RAW_PIECE_SIZE ? left : static_cast<uint32_t>(RAW_PIECE_SIZE);
        uint32_t got = ops->read_message(message, nullptr, offset, want, work.raw + offset, 0, nullptr);
        if (got == MB_ALL_ONES)
            return false;
        if (got > want)
            got = want;
        work.piece_text[k] = text_before_nul(work.raw + offset, got, &work.piece_controls[k]);
        text = offset + work.piece_text[k];
        controls += work.piece_controls[k];
        offset += got;
        if (got < want || work.piece_text[k] < got)
            break;  // the file is shorter now, or a NUL has ended the text
    }
    work.held = offset;
    work.held_whole = true;
    work.tail_start = static_cast<uint32_t>(transport_tail_start(work.raw, text, controls));
    work.tail_known = true;
    return true;
}

// Starts the current message: its header line, and for a message longer
// than one piece the start of its tail. false after the message failed.
bool begin_message(MessageHandle* message)
{
    if (!start_message(message))
        return false;
    work.tail_known = false;
    work.held_whole = false;
    uint32_t length = message_source.text_length;
    if (length <= RAW_PIECE_SIZE ||
        (length <= WHOLE_ROOM ? read_whole_message(message) : find_message_tail(message)))
        return true;
    std::fputs("\bCan not read message.\n", stderr);
    close_after_failure(message, "\bCan not close message.\n");
    message_failed();
    return false;
}

// The length of the piece's text that the search sees, of the length bytes
// before its NUL that begin at piece_start: all of them, or those before the
// message's tail. *last becomes true when the tail begins within the piece
// or right after it; *controls then counts the bytes 1 of what is kept.
size_t before_tail(const char* piece, uint32_t piece_start, size_t length, size_t* controls, bool* last)
{
    if (!work.tail_known)
        return length;
    uint32_t kept = work.tail_start > piece_start ? work.tail_start - piece_start : 0;
    if (kept > length)
        return length;
    *last = true;
    return kept == length ? length : text_before_nul(piece, kept, controls);
}

// The next piece of the current message, read from its file into work.raw:
// its bytes (0 at the end of what the file holds), or all ones after the
// message failed.
uint32_t read_piece(MessageHandle* message)
{
    const AreaOps* ops = message_source.area->ops;
    uint32_t left = message_source.text_length - message_source.read_offset;
    uint32_t want = left < RAW_PIECE_SIZE ? left : static_cast<uint32_t>(RAW_PIECE_SIZE);
    uint32_t got = 0;
    if (want > 0) {
        got = ops->read_message(message, nullptr, message_source.read_offset, want, work.raw, 0, nullptr);
        if (got == MB_ALL_ONES) {
            std::fputs("\bCan not read message.\n", stderr);
            close_after_failure(message, "\bCan not close message.\n");
            message_failed();
            return MB_ALL_ONES;
        }
        if (got > want)
            got = want;
    }
    return got;
}

// The next piece of a message held whole: its place in work.raw and its bytes.
uint32_t held_piece(const char** piece)
{
    uint32_t offset = message_source.read_offset;
    uint32_t left = work.held > offset ? work.held - offset : 0;
    *piece = work.raw + offset;
    return left < RAW_PIECE_SIZE ? left : static_cast<uint32_t>(RAW_PIECE_SIZE);
}

// Opens the current message and brings its next piece: from the file, or
// from memory when the message is held whole (its later pieces need no
// open). The piece's bytes, or all ones when the message was passed over.
uint32_t next_piece(const char** piece)
{
    if (work.held_whole && message_source.read_offset > 0)
        return held_piece(piece);
    MessageHandle* message = open_current();
    if (message == nullptr)
        return MB_ALL_ONES;
    if (message_source.read_offset == 0 && !begin_message(message))
        return MB_ALL_ONES;
    *piece = work.raw;
    uint32_t got = work.held_whole ? held_piece(piece) : read_piece(message);
    if (got == MB_ALL_ONES)
        return MB_ALL_ONES;
    if (message_source.area->ops->close_message(message) < 0) {
        std::fputs("\bCan not close message\n", stderr);
        message_failed();
        return MB_ALL_ONES;
    }
    return got;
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
    const char* piece = nullptr;
    uint32_t got = next_piece(&piece);
    if (got == MB_ALL_ONES)
        return 0;
    if (got == 0) {  // at the measured end, or the file is shorter now
        end_message(work.text, &work.text_length);
        return 0;
    }

    // A NUL ends the message's text, and so does its transport tail.
    size_t controls;
    uint32_t piece_start = message_source.read_offset;
    size_t length;
    if (work.held_whole) {
        length = work.piece_text[piece_start / RAW_PIECE_SIZE];
        controls = work.piece_controls[piece_start / RAW_PIECE_SIZE];
    } else {
        length = text_before_nul(piece, got, &controls);
    }
    message_source.read_offset += got;
    bool last = length < got || message_source.read_offset >= message_source.text_length ||
                (work.held_whole && message_source.read_offset >= work.held);
    length = before_tail(piece, piece_start, length, &controls, &last);
    // The bound leaves room for the line feed that may end the message.
    bool direct = normalised_size_bound(length, controls) < size;
    char* text = direct ? buffer : work.text;
    size_t produced = 0;
    if (length > 0 && work.tail_known)
        produced = normalise_body_piece(piece, length, controls, last, work.scratch, text);
    else if (length > 0)
        produced = normalise_counted_piece(piece, length, controls, last, work.scratch, text);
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

// An area whose index holds fewer entries than its header counts messages
// is searched as far as the index goes; the messages it cannot reach are
// reported and count as failed, so that the run does not pass for whole.
void report_unreachable_messages()
{
    const AreaHandle* area = message_source.area;
    uint32_t beyond = area->messages_beyond_index;
    if (beyond == 0)
        return;
    std::fprintf(stderr,
                 "\bThe index of '%s' holds %lu entries, its header counts %lu messages: "
                 "searched as far as the index goes.\n",
                 message_source.area_path, number_of(area->message_count - beyond),
                 number_of(area->message_count));
    message_source.failed_messages += beyond;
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
    // A search never writes: a base on read-only media, or of another user,
    // is searched like any other, and no file of it changes.
    message_source.area = open_area(message_source.area_path, AREA_OPEN_READ_ONLY, kind);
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
    report_unreachable_messages();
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
