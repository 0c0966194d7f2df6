// The transport tail of a message text: its last path line and everything
// after it, and the block of seen-by lines that ends the text before that.
//
// The tail is found once over the whole text of a message (up to its first
// NUL), so that a seen-by block or a path line that a piece boundary cuts
// is found whole, and a path line inside the text is no tail. A text held
// in memory is searched backwards from its end; a text read piece by piece
// is looked at front to back with a few bytes kept between pieces.
#include "msgtext/msgtext.h"

#include <cstring>

namespace {

constexpr char PATH_MARK[] = "\r\x01PATH";
constexpr size_t PATH_MARK_LENGTH = sizeof PATH_MARK - 1;
constexpr char SEEN_BY_MARK[] = "\rSEEN-BY:";
constexpr size_t SEEN_BY_MARK_LENGTH = sizeof SEEN_BY_MARK - 1;

static_assert(SEEN_BY_MARK_LENGTH - 1 == TAIL_HELD_BYTES && PATH_MARK_LENGTH <= SEEN_BY_MARK_LENGTH,
              "a piece keeps the bytes a mark needs after its CR");

const char* find_back(const char* text, char byte, size_t length)
{
    return static_cast<const char*>(memrchr(text, byte, length));
}

// The length of the text before its last path mark (the CR in front of the
// path line), or length when there is none. Every mark holds the one byte 1
// after its CR, so the marks are found among the byte-1 positions.
size_t cut_path(const char* text, size_t length)
{
    size_t end = length;
    while (const char* control = find_back(text, '\x01', end)) {
        size_t at = static_cast<size_t>(control - text);
        if (at > 0 && text[at - 1] == '\r' && length - (at - 1) >= PATH_MARK_LENGTH &&
            std::memcmp(text + at - 1, PATH_MARK, PATH_MARK_LENGTH) == 0)
            return at - 1;
        end = at;
    }
    return length;
}

// Removes seen-by lines from the end while the text's last line is one and
// has no line end. Such a line is the one behind the text's last CR.
size_t cut_seen_by(const char* text, size_t length)
{
    while (const char* cr = find_back(text, '\r', length)) {
        size_t at = static_cast<size_t>(cr - text);
        if (length - at < SEEN_BY_MARK_LENGTH ||
            std::memcmp(cr, SEEN_BY_MARK, SEEN_BY_MARK_LENGTH) != 0)
            break;
        length = at;
    }
    return length;
}

bool mark_at(const char* bytes, size_t length, size_t at, const char* mark, size_t mark_length)
{
    return length - at >= mark_length && std::memcmp(bytes + at, mark, mark_length) == 0;
}

// Where the tail would begin if a path line began at pos (a CR of bytes, or
// the end of what has been looked at): at the first of the seen-by lines
// that run up to pos, or at pos itself. The run is followed back line by
// line, into what earlier pieces left in the finder when it reaches the
// front of bytes.
uint64_t run_before(const TailFinder* f, const char* bytes, size_t length, uint64_t offset, size_t pos)
{
    while (const char* cr = static_cast<const char*>(memrchr(bytes, '\r', pos))) {
        size_t at = static_cast<size_t>(cr - bytes);
        if (!mark_at(bytes, length, at, SEEN_BY_MARK, SEEN_BY_MARK_LENGTH))
            return offset + pos;
        pos = at;
    }
    return f->have_cr && f->last_line_seen_by ? f->run_start : offset + pos;
}

}  // namespace

size_t transport_tail_start(const char* text, size_t length, size_t controls)
{
    // Without a byte 1 there is no path line.
    return cut_seen_by(text, controls != 0 ? cut_path(text, length) : length);
}

void start_tail_finder(TailFinder* finder)
{
    *finder = {};
}

// Only the CRs that matter are visited: those of the path marks (found by
// their byte 1, which is rare) and the last one that the bytes decide; from
// each, the run of seen-by lines before it is followed back.
size_t look_for_tail(TailFinder* finder, const char* bytes, size_t length, size_t controls,
                     uint64_t offset, bool last)
{
    // A CR in the last bytes waits for the next piece to tell what its line is.
    size_t decided = last ? length : length > TAIL_HELD_BYTES ? length - TAIL_HELD_BYTES : 0;
    size_t search_end = controls == 0 ? 0 : decided < length ? decided + 1 : length;
    for (size_t at = 1; at < search_end;) {
        const auto* control = static_cast<const char*>(std::memchr(bytes + at, '\x01', search_end - at));
        if (control == nullptr)
            break;
        size_t cr = static_cast<size_t>(control - bytes) - 1;
        if (mark_at(bytes, length, cr, PATH_MARK, PATH_MARK_LENGTH)) {
            finder->have_path = true;
            finder->path_tail = run_before(finder, bytes, length, offset, cr);
        }
        at = cr + 2;
    }
    if (const char* cr = static_cast<const char*>(memrchr(bytes, '\r', decided))) {
        size_t at = static_cast<size_t>(cr - bytes);
        uint64_t run = run_before(finder, bytes, length, offset, at);
        finder->run_start = run;
        finder->last_line_seen_by = mark_at(bytes, length, at, SEEN_BY_MARK, SEEN_BY_MARK_LENGTH);
        finder->have_cr = true;
    }
    const auto* held = static_cast<const char*>(std::memchr(bytes + decided, '\r', length - decided));
    return held != nullptr ? static_cast<size_t>(held - bytes) : length;
}

uint64_t tail_finder_result(const TailFinder* finder, uint64_t length)
{
    if (finder->have_path)
        return finder->path_tail;
    if (finder->have_cr && finder->last_line_seen_by)
        return finder->run_start;
    return length;
}
