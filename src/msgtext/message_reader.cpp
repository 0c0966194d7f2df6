// The message reader: walks an area from its highest message number down and
// hands out the normalised text of every message, piece by piece.
//
// Each message is read in raw pieces of RAW_PIECE_SIZE bytes; a piece is
// opened, read (taken where the store holds it in memory, when it does) and
// closed through the area's table, and normalised straight into the caller's
// room when its text surely fits there, else into the reader's own buffer,
// from which it is handed out over as many calls as the caller's room needs.
// The transport tail is cut where it begins in the whole text: a message of
// one piece has it found in that piece; a longer one of up to 64 KB is read
// whole into memory once, its tail found there and its pieces taken from
// there; a still longer one is read through once, piece by piece, to find
// its tail before its first piece is handed out. A call hands out either
// bytes left from the last piece or one new piece, so a message is reported
// as started only once every byte of the message before it has gone out. A
// message that fails is reported and passed over; the walk stops only when
// no message is left.
//
// The reader prints nothing on standard output: the start of every message
// goes to the source's events, and so do its diagnostics (to standard error
// when the events take none).
//
// With a charset to decode into, each piece is normalised into the reader's
// own room and decoded from there, after the wrap, straight into the
// caller's room when the decoded text surely fits there, else into the
// reader's buffer to be handed out: decoding never cuts a piece.
#include "msgtext/msgtext.h"

#include "line_feeds.h"
#include "msgbase/file_services.h"
#include "msgtext/message_decoding.h"
#include "msgtext/needed_text.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// The reader's working room, allocated when an area is opened.
struct ReaderWork {
    char* raw;      // one raw piece, and the bytes the tail search keeps before it
    char* scratch;  // the normaliser's scratch room
    char* text;     // the piece handed out (normalised, decoded), plus room for one line feed
    size_t text_room;
    char* lines;    // with decoding: the normalised piece before it is decoded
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
    // pieces are taken from there; held is how many bytes of it were read.
    bool held_whole;
    uint32_t held;

    MessageDecoding* decoding;  // the source's, or null when the options want nothing
    // Without decoding, and unless the lines must be kept: the needed text,
    // as looked for in a message's raw bytes.
    NeededText raw_needed;
};

namespace {

// The normalised text of one piece, plus the line feed that may end its
// message; decoded, the bound of that.
constexpr size_t LINES_ROOM = normalised_size_bound(RAW_PIECE_SIZE) + 1;
constexpr size_t DECODED_ROOM = WHOLE_PIECE_ROOM;

constexpr uint32_t WHOLE_ROOM = WHOLE_MESSAGE_ROOM;
constexpr size_t RAW_ROOM = WHOLE_ROOM + TAIL_HELD_BYTES;
static_assert(WHOLE_ROOM >= RAW_PIECE_SIZE + TAIL_HELD_BYTES, "the tail search's piece fits");

unsigned long number_of(uint32_t number)
{
    return static_cast<unsigned long>(number);
}

void release_work(MessageSource* src)
{
    ReaderWork* w = src->work;
    if (w == nullptr)
        return;
    mb_free(w->raw);
    mb_free(w->scratch);
    mb_free(w->text);
    mb_free(w->lines);
    mb_free(w);
    src->work = nullptr;
}

// The reader's room for the source's options; -1 with errno ENOMEM, or
// EINVAL for a charset the decoder cannot convert.
int allocate_work(MessageSource* src)
{
    auto* w = static_cast<ReaderWork*>(mb_alloc(sizeof(ReaderWork)));
    if (w == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    *w = ReaderWork{};
    src->work = w;
    if (src->decoding == nullptr && src->options != nullptr &&
        (src->options->decode_into != nullptr || src->options->headings)) {
        auto* decoding = static_cast<MessageDecoding*>(mb_alloc(sizeof(MessageDecoding)));
        if (decoding == nullptr || open_message_decoding(decoding, src->options) < 0) {
            int cause = decoding == nullptr ? ENOMEM : errno;
            mb_free(decoding);
            release_work(src);
            errno = cause;
            return -1;
        }
        src->decoding = decoding;
    }
    w->decoding = src->decoding;
    const bool decoding = w->decoding != nullptr && w->decoding->decoder != nullptr;
    if (!decoding && src->options != nullptr && !src->options->needed_lines)
        prepare_raw_needed_text(&w->raw_needed, src->options);
    w->text_room = decoding ? DECODED_ROOM : LINES_ROOM;
    w->raw = static_cast<char*>(mb_alloc(RAW_ROOM));
    w->scratch = static_cast<char*>(mb_alloc(normalise_scratch_size(RAW_PIECE_SIZE)));
    w->text = static_cast<char*>(mb_alloc(w->text_room));
    w->lines = decoding ? static_cast<char*>(mb_alloc(LINES_ROOM)) : nullptr;
    if (w->raw == nullptr || w->scratch == nullptr || w->text == nullptr ||
        (decoding && w->lines == nullptr)) {
        release_work(src);
        errno = ENOMEM;
        return -1;
    }
    return 0;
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

// Hands one diagnostic line to the events, or writes it on standard error.
void report(const MessageSource* src, const char* text)
{
    if (src->events.diagnostic != nullptr)
        src->events.diagnostic(src->events.context, text);
    else
        std::fputs(text, stderr);
}

// report of a formatted line, which may name a path of any length.
__attribute__((format(printf, 2, 3))) void report_format(const MessageSource* src,
                                                         const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    char* text = line;
    if (n >= 0 && static_cast<size_t>(n) >= sizeof line) {
        text = static_cast<char*>(mb_alloc(static_cast<size_t>(n) + 1));
        if (text != nullptr)
            std::vsnprintf(text, static_cast<size_t>(n) + 1, format, again);
    }
    va_end(again);
    report(src, text != nullptr ? text : "\bOut of memory.\n");
    if (text != line)
        mb_free(text);
}

// Ends the current message, finished or abandoned: when bytes of it went out
// and the last was not a line feed, one is added to text (which has room for
// it), so that its last line does not run into the next message.
void end_message(MessageSource* src, char* text, size_t* text_length)
{
    ReaderWork* w = src->work;
    if (w->message_has_text && !w->ends_with_lf)
        text[(*text_length)++] = '\n';
    w->message_has_text = false;
    w->ends_with_lf = false;
    src->read_offset = 0;
    --src->next_message;
}

void message_failed(MessageSource* src)
{
    ++src->failed_messages;
    end_message(src, src->work->text, &src->work->text_length);
}

void close_after_failure(MessageSource* src, MessageHandle* message, const char* diagnostic)
{
    if (src->area->ops->close_message(message) < 0)
        report(src, diagnostic);
}

// Opens the current message: the handle, or null after the message was
// passed over (silently when the area does not hold that number).
MessageHandle* open_current(MessageSource* src)
{
    AreaHandle* area = src->area;
    msgbase_error = MB_ERR_NONE;
    MessageHandle* message = area->ops->open_message(area, MODE_READ, src->next_message);
    if (message != nullptr)
        return message;
    if (msgbase_error == MB_ERR_NONE || msgbase_error == MB_ERR_NOT_FOUND) {
        // No message of that number: the walk goes on at the next number
        // that may hold one, however wide the gap.
        uint32_t number = src->next_message;
        end_message(src, src->work->text, &src->work->text_length);
        src->next_message = number_below(area, number);
    } else {
        report_format(src, "\bCan not open message #%lu.\n", number_of(src->next_message));
        message_failed(src);
    }
    return nullptr;
}

// Measures a message that is being started, reads what the options want of
// its header and control text, and reports its start. A message whose
// header or control text cannot be read is still searched (in the default
// charset), but counts as failed.
bool start_message(MessageSource* src, MessageHandle* message)
{
    uint32_t length = src->area->ops->text_length(message);
    if (length == MB_ALL_ONES) {
        report(src, "\bCan not read message length\n");
        close_after_failure(src, message, "\bCan not close message\n");
        message_failed(src);
        return false;
    }
    src->text_length = length;
    MessageDecoding* decoding = src->work->decoding;
    if (decoding != nullptr && !start_message_decoding(decoding, src->area, message)) {
        report_format(src, "\bCan not read the header or control information of message #%lu.\n",
                      number_of(src->next_message));
        ++src->failed_messages;
    }
    const MessageStart start = {src->next_message, length,
                                decoding != nullptr ? decoded_heading(decoding) : nullptr};
    if (src->events.message_started != nullptr)
        src->events.message_started(src->events.context, &start);
    return true;
}

// Reads the whole text of the current message, a piece at a time, up to its
// first NUL, and sets w->tail_start to where its transport tail begins.
// The pieces are those the search reads later, so the room stays that of one
// piece however long the message or its tail. false after a failed read.
bool find_message_tail(MessageSource* src, MessageHandle* message)
{
    ReaderWork* w = src->work;
    const AreaOps* ops = src->area->ops;
    const uint32_t length = src->text_length;
    TailFinder finder;
    start_tail_finder(&finder);
    size_t held = 0;      // bytes at the front of w->raw that come again
    uint32_t offset = 0;  // of the next byte to read
    for (;;) {
        uint32_t left = length - offset;
        uint32_t want = left < RAW_PIECE_SIZE ? left : static_cast<uint32_t>(RAW_PIECE_SIZE);
        char* piece = w->raw + held;
        uint32_t got = want == 0 ? 0 : ops->read_message(message, nullptr, offset, want, piece, 0, nullptr);
        if (got == MB_ALL_ONES)
            return false;
        if (got > want)
            got = want;
        // A NUL ends the text, and so does a file that has become shorter.
        // The bytes held from the last piece hold no NUL.
        size_t controls;
        size_t bytes = text_before_nul(w->raw, held + got, &controls);
        bool last = bytes < held + got || got == 0 || offset + got >= length;
        got = static_cast<uint32_t>(bytes - held);
        size_t looked = look_for_tail(&finder, w->raw, bytes, controls, uint64_t{offset} - held, last);
        offset += got;
        if (last) {
            w->tail_start = static_cast<uint32_t>(tail_finder_result(&finder, offset));
            w->tail_known = true;
            return true;
        }
        held = bytes - looked;
        std::memmove(w->raw, w->raw + looked, held);
    }
}

// Reads the whole text of the current message (at most WHOLE_ROOM bytes)
// into w->raw, in the pieces the search takes, and finds where its tail
// begins in the text before its first NUL. A short read ends what is held
// (the file is shorter now). false after a failed read.
bool read_whole_message(MessageSource* src, MessageHandle* message)
{
    ReaderWork* w = src->work;
    const AreaOps* ops = src->area->ops;
    const uint32_t length = src->text_length;
    uint32_t offset = 0;
    size_t text = 0;  // the bytes before the first NUL
    while (offset < length) {
        uint32_t left = length - offset;
        uint32_t want = left < RAW_PIECE_SIZE ? left : static_cast<uint32_t>(RAW_PIECE_SIZE);
        char* piece = w->raw + offset;
        uint32_t got = ops->read_message(message, nullptr, offset, want, piece, 0, nullptr);
        if (got == MB_ALL_ONES)
            return false;
        if (got > want)
            got = want;
        const auto* nul = static_cast<const char*>(std::memchr(piece, '\0', got));
        text = offset + (nul != nullptr ? static_cast<size_t>(nul - piece) : got);
        offset += got;
        if (got < want || nul != nullptr)
            break;  // the file is shorter now, or a NUL has ended the text
    }
    w->held = offset;
    w->held_whole = true;
    w->tail_start = static_cast<uint32_t>(transport_tail_start(w->raw, text, 1));
    w->tail_known = true;
    return true;
}

// Starts the current message: its header line, and for a message longer
// than one piece the start of its tail. false after the message failed.
bool begin_message(MessageSource* src, MessageHandle* message)
{
    ReaderWork* w = src->work;
    if (!start_message(src, message))
        return false;
    w->tail_known = false;
    w->held_whole = false;
    uint32_t length = src->text_length;
    if (length <= RAW_PIECE_SIZE ||
        (length <= WHOLE_ROOM ? read_whole_message(src, message) : find_message_tail(src, message)))
        return true;
    report(src, "\bCan not read message.\n");
    close_after_failure(src, message, "\bCan not close message.\n");
    message_failed(src);
    return false;
}

// The bytes of the piece of length bytes at piece_start that the search
// sees: all of them, or those before the message's tail. *last becomes true
// when the tail begins within the piece or right after it.
size_t before_tail(const ReaderWork* w, uint32_t piece_start, size_t length, bool* last)
{
    if (!w->tail_known)
        return length;
    uint32_t kept = w->tail_start > piece_start ? w->tail_start - piece_start : 0;
    if (kept > length)
        return length;
    *last = true;
    return kept;
}

// The next piece of the current message: where the store holds it in
// memory, or read from its file into w->raw. Its bytes (0 at the end of what
// the file holds), or all ones after the message failed.
uint32_t read_piece(MessageSource* src, MessageHandle* message, const char** piece)
{
    ReaderWork* w = src->work;
    const AreaHandle* area = src->area;
    uint32_t left = src->text_length - src->read_offset;
    uint32_t want = left < RAW_PIECE_SIZE ? left : static_cast<uint32_t>(RAW_PIECE_SIZE);
    uint32_t got = 0;
    if (want > 0 && area->text_in_memory != nullptr) {
        const char* held = area->text_in_memory(message, src->read_offset, want, &got);
        if (held != nullptr) {
            *piece = held;
            return got;
        }
    }
    *piece = w->raw;
    if (want > 0) {
        got = area->ops->read_message(message, nullptr, src->read_offset, want, w->raw, 0, nullptr);
        if (got == MB_ALL_ONES) {
            report(src, "\bCan not read message.\n");
            close_after_failure(src, message, "\bCan not close message.\n");
            message_failed(src);
            return MB_ALL_ONES;
        }
        if (got > want)
            got = want;
    }
    return got;
}

// The next piece of a message held whole: its place in w->raw and its bytes.
uint32_t held_piece(MessageSource* src, const char** piece)
{
    const ReaderWork* w = src->work;
    uint32_t offset = src->read_offset;
    uint32_t left = w->held > offset ? w->held - offset : 0;
    *piece = w->raw + offset;
    return left < RAW_PIECE_SIZE ? left : static_cast<uint32_t>(RAW_PIECE_SIZE);
}

// Opens the current message and brings its next piece: from the file, or
// from memory when the message is held whole (its later pieces need no
// open). The piece's bytes, or all ones when the message was passed over.
uint32_t next_piece(MessageSource* src, const char** piece)
{
    ReaderWork* w = src->work;
    if (w->held_whole && src->read_offset > 0)
        return held_piece(src, piece);
    MessageHandle* message = open_current(src);
    if (message == nullptr)
        return MB_ALL_ONES;
    if (src->read_offset == 0 && !begin_message(src, message))
        return MB_ALL_ONES;
    uint32_t got = w->held_whole ? held_piece(src, piece) : read_piece(src, message, piece);
    if (got == MB_ALL_ONES)
        return MB_ALL_ONES;
    if (src->area->ops->close_message(message) < 0) {
        report(src, "\bCan not close message\n");
        message_failed(src);
        return MB_ALL_ONES;
    }
    return got;
}

// Decodes the normalised lines [lines, lines + length) of the current
// message into out (room bytes, of which one is left for the line feed that
// may end the message; at least decoded_size_bound(length) + 1), the last of
// the message when message_end: *written becomes their count. Without
// decoding, nothing is done (length must be 0 then). False after the
// message failed for want of memory.
bool decode_lines(MessageSource* src, const char* lines, size_t length, bool message_end, char* out,
                  size_t room, size_t* written)
{
    CharsetDecoder* decoder = src->work->decoding != nullptr ? src->work->decoding->decoder : nullptr;
    if (decoder == nullptr)
        return true;
    ptrdiff_t n = decode_text(decoder, lines, length, message_end, out, room - 1);
    if (n >= 0) {
        *written = static_cast<size_t>(n);
        return true;
    }
    report(src, "\bOut of memory.\n");
    src->work->text_length = 0;
    message_failed(src);
    return false;
}

// The line feeds of the lines [lines, lines + length), written to out; their
// count.
size_t line_feeds_of(const char* lines, size_t length, char* out)
{
    size_t count = count_line_feeds(reinterpret_cast<const unsigned char*>(lines), length);
    std::memset(out, '\n', count);
    return count;
}

// decode_lines of a message's whole normalised text, of length bytes, where
// the needed text tells which lines may be selected: the lines that may hold
// it are decoded, and every other line is handed out as its line feed alone
// when the options need the lines, else left out (its text is not decoded:
// nothing of it would be printed). Its lines end as the decoded ones would.
bool decode_needed_lines(MessageSource* src, const char* lines, size_t length, char* out, size_t room,
                         size_t* written)
{
    const NeededText* needed = &src->work->decoding->needed;
    const bool keep_lines = src->options->needed_lines;
    size_t at = 0;
    size_t o = 0;
    while (at < length) {
        const size_t hit = at + find_needed(needed, lines + at, length - at);
        if (hit == length) {
            // The rest, its last line too when no line feed ends it.
            if (keep_lines) {
                o += line_feeds_of(lines + at, length - at, out + o);
                if (lines[length - 1] != '\n')
                    out[o++] = '\n';
            }
            break;
        }
        const auto* before = static_cast<const char*>(memrchr(lines + at, '\n', hit - at));
        const size_t start = before != nullptr ? size_t(before - lines) + 1 : at;
        if (keep_lines)
            o += line_feeds_of(lines + at, start - at, out + o);
        const auto* feed = static_cast<const char*>(std::memchr(lines + hit, '\n', length - hit));
        size_t end = feed != nullptr ? size_t(feed - lines) + 1 : length;
        size_t n = 0;
        if (!decode_lines(src, lines + start, end - start, end == length, out + o, room - o, &n))
            return false;
        o += n;
        at = end;
    }
    *written = o;
    return true;
}

bool lacks_raw_needed(const ReaderWork* w, const char* raw, size_t length)
{
    return w->raw_needed.test == NeededTest::SEARCH && find_needed(&w->raw_needed, raw, length) == length;
}

// Reads and normalises the next piece of the current message, or ends the
// message. A piece whose text surely fits in the caller's room is normalised
// straight into buffer, and the count of its bytes returned; otherwise the
// text is queued in w->text (which may hold nothing: the piece gave no
// text, or the message was passed over) and the result is 0.
size_t read_next_piece(MessageSource* src, char* buffer, size_t size)
{
    ReaderWork* w = src->work;
    w->text_length = 0;
    w->handed_out = 0;
    const char* piece = nullptr;
    uint32_t got = next_piece(src, &piece);
    if (got == MB_ALL_ONES)
        return 0;
    if (got == 0) {  // at the measured end, or the file is shorter now
        // A character left unfinished by the last piece is undecodable now.
        if (!decode_lines(src, nullptr, 0, true, w->text, w->text_room, &w->text_length))
            return 0;
        if (w->text_length > 0) {
            w->message_has_text = true;
            w->ends_with_lf = w->text[w->text_length - 1] == '\n';
        }
        end_message(src, w->text, &w->text_length);
        return 0;
    }

    // The message's text ends at its transport tail, and at a NUL (which
    // the normaliser finds).
    uint32_t piece_start = src->read_offset;
    src->read_offset += got;
    bool last = src->read_offset >= src->text_length || (w->held_whole && src->read_offset >= w->held);
    size_t length = before_tail(w, piece_start, got, &last);
    const bool decoding = w->decoding != nullptr && w->decoding->decoder != nullptr;
    if (!decoding && piece_start == 0 && last && lacks_raw_needed(w, piece, length)) {
        // A message of one piece whose raw bytes lack the needed text lacks
        // it once normalised too: none of its lines would be selected, so it
        // gives no text at all.
        end_message(src, w->text, &w->text_length);
        return 0;
    }
    // The bound leaves room for the line feed that may end the message.
    bool direct = !decoding && normalised_size_bound(length) < size;
    char* text = direct ? buffer : decoding ? w->lines : w->text;
    PieceLines lines = normalise_raw_piece(piece, length, last, !w->tail_known, w->scratch, text);
    last = last || lines.text_length < length;
    size_t produced = lines.length;
    if (decoding) {
        direct = decoded_size_bound(produced) < size;
        char* decoded = direct ? buffer : w->text;
        const size_t room = direct ? size : w->text_room;
        // A message of one piece is decoded only where it may hold the
        // needed text, when its charset lets that be told.
        const bool by_lines =
            piece_start == 0 && last && needed_text_applies(&w->decoding->needed, w->decoding->decoder);
        if (!(by_lines ? decode_needed_lines(src, text, produced, decoded, room, &produced)
                       : decode_lines(src, text, produced, last, decoded, room, &produced)))
            return 0;
        text = decoded;
    }
    if (produced > 0) {
        w->message_has_text = true;
        w->ends_with_lf = text[produced - 1] == '\n';
    }
    if (last)
        end_message(src, text, &produced);
    if (direct)
        return produced;
    w->text_length = produced;
    return 0;
}

size_t hand_out(ReaderWork* w, char* buffer, size_t size)
{
    size_t n = w->text_length - w->handed_out;
    if (n > size)
        n = size;
    std::memcpy(buffer, w->text + w->handed_out, n);
    w->handed_out += n;
    return n;
}

void reset_position(MessageSource* src)
{
    src->next_message = 0;
    src->read_offset = 0;
    src->text_length = 0;
    src->last_message = 0;
}

// An area whose index holds fewer entries than its header counts messages
// is searched as far as the index goes; the messages it cannot reach are
// reported and count as failed, so that the run does not pass for whole.
void report_unreachable_messages(MessageSource* src)
{
    const AreaHandle* area = src->area;
    uint32_t beyond = area->messages_beyond_index;
    if (beyond == 0)
        return;
    report_format(src,
                 "\bThe index of '%s' holds %lu entries, its header counts %lu messages: "
                 "searched as far as the index goes.\n",
                 src->area_path, number_of(area->message_count - beyond),
                 number_of(area->message_count));
    src->failed_messages += beyond;
}

// Undoes a partly done open_message_source; errno_value is left in errno.
int open_failed(MessageSource* src, int errno_value)
{
    if (src->area != nullptr)
        src->area->ops->close_area(src->area);
    src->area = nullptr;
    close_layer();
    mb_free(src->area_path);
    src->area_path = nullptr;
    release_work(src);
    reset_position(src);
    errno = errno_value;
    return -1;
}

}  // namespace

int open_message_source(MessageSource* src, const char* path, uint16_t kind)
{
    reset_position(src);
    src->area_kind = kind;
    src->area_path = mb_copy_string(path);
    if (src->area_path == nullptr) {
        report(src, "\bOut of memory.\n");
        return open_failed(src, ENOMEM);
    }
    if (allocate_work(src) < 0) {
        int cause = errno;
        report(src, cause == ENOMEM ? "\bOut of memory.\n" : "\bCan not convert the charsets asked for.\n");
        return open_failed(src, cause);
    }
    const LayerSettings settings = {0, 0, 0};
    if (open_layer(&settings) < 0) {
        report(src, "\bCan not open message base.\n");
        return open_failed(src, EIO);
    }
    msgbase_errno = 0;
    // A search never writes: a base on read-only media, or of another user,
    // is searched like any other, and no file of it changes. It only walks
    // the area, so the sizes of *.MSG files are checked as they are read.
    src->area = open_area(src->area_path, AREA_OPEN_READ_ONLY, kind | AREA_CHECK_SIZES_LATE);
    if (src->area == nullptr) {
        int cause = layer_errno();
        report_format(src, "\bCan not open message area '%s'.\n", src->area_path);
        return open_failed(src, cause);
    }
    if (src->area->highest_message == MB_ALL_ONES) {
        report(src, "\bCan not read area\n");
        return open_failed(src, EIO);
    }
    src->next_message = src->area->highest_message;
    report_unreachable_messages(src);
    return 0;
}

size_t read_message_text(MessageSource* src, char* buffer, size_t size)
{
    ReaderWork* w = src->work;
    if (size == 0 || w == nullptr)
        return 0;
    if (w->handed_out < w->text_length)
        return hand_out(w, buffer, size);
    while (src->next_message != 0 && src->next_message >= src->last_message) {
        if (size_t direct = read_next_piece(src, buffer, size))
            return direct;
        if (w->text_length > 0)
            return hand_out(w, buffer, size);
    }
    return 0;
}

int close_message_source(MessageSource* src)
{
    int result = 0;
    if (src->area != nullptr &&
        src->area->ops->close_area(src->area) < 0) {
        report_format(src, "\bCan not close message area '%s'.\n", src->area_path);
        result = -1;
    }
    src->area = nullptr;
    mb_free(src->area_path);
    src->area_path = nullptr;
    if (close_layer() < 0) {
        report(src, "\bCan not close message base.\n");
        result = -1;
    }
    release_work(src);
    reset_position(src);
    return result;
}

void release_message_source(MessageSource* src)
{
    if (src->decoding != nullptr)
        close_message_decoding(src->decoding);
    mb_free(src->decoding);
    src->decoding = nullptr;
}

bool walk_reads_side_by_side(const MessageSource* source)
{
    if (source->area == nullptr)
        return false;
    return reads_side_by_side(source->area) != 0 || source->area_kind == AREA_KIND_SQUISH ||
           source->area_kind == AREA_KIND_JAM;
}

bool walk_opens_files(const MessageSource* source)
{
    return source->area != nullptr && reads_side_by_side(source->area) != 0;
}

namespace {

// Opens whole's base once more for a run source: the same messages, read
// through windows of the run's own. -1 with errno set on failure.
int open_own_area(MessageSource* run, const MessageSource* whole)
{
    msgbase_errno = 0;
    run->area = open_area(whole->area_path, AREA_OPEN_READ_ONLY, whole->area_kind);
    if (run->area == nullptr) {
        errno = layer_errno();
        return -1;
    }
    run->own_area = true;
    const AreaHandle* a = run->area;
    const AreaHandle* b = whole->area;
    if (a->highest_message != b->highest_message || a->message_count != b->message_count ||
        a->messages_beyond_index != b->messages_beyond_index) {
        errno = ESTALE;  // written to between the two opens
        return -1;
    }
    return 0;
}

void close_own_area(MessageSource* run)
{
    if (run->own_area)
        run->area->ops->close_area(run->area);
    run->own_area = false;
    run->area = nullptr;
}

}  // namespace

uint32_t walk_below(const MessageSource* source, uint32_t number, size_t count)
{
    for (; count > 0 && number != 0; --count)
        number = number_below(source->area, number);
    return number;
}

int open_run_source(MessageSource* run, const MessageSource* whole)
{
    run->area = whole->area;
    run->area_kind = whole->area_kind;
    run->options = whole->options;
    reset_position(run);
    if (reads_side_by_side(whole->area) == 0 && open_own_area(run, whole) < 0) {
        int cause = errno;
        close_own_area(run);
        errno = cause;
        return -1;
    }
    if (allocate_work(run) < 0) {
        int cause = errno;
        release_message_source(run);  // a decoder made before the room ran out
        close_own_area(run);
        errno = cause;
        return -1;
    }
    return 0;
}

void start_message_run(MessageSource* run, uint32_t first, uint32_t last)
{
    ReaderWork* w = run->work;
    reset_position(run);
    run->next_message = first;
    run->last_message = last;
    w->text_length = 0;
    w->handed_out = 0;
    w->message_has_text = false;
    w->ends_with_lf = false;
    w->tail_known = false;
    w->held_whole = false;
}

void close_run_source(MessageSource* run)
{
    release_work(run);
    release_message_source(run);
    close_own_area(run);
}
