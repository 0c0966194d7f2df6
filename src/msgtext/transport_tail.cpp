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

// One CR of the text, at offset cr: the line it begins is a seen-by line or
// the path line, or neither.
void look_at_cr(TailFinder* f, uint64_t cr, bool seen_by, bool path)
{
    // Where the tail would begin if a path line began here: at the first of
    // the seen-by lines that run up to this CR, or at the CR itself.
    uint64_t run = f->have_cr && f->last_line_seen_by ? f->run_start : cr;
    if (path) {
        f->have_path = true;
        f->path_tail = run;
    }
    f->run_start = run;
    f->last_line_seen_by = seen_by;
    f->have_cr = true;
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

size_t look_for_tail(TailFinder* finder, const char* bytes, size_t length, uint64_t offset, bool last)
{
    size_t at = 0;
    while (at < length) {
        const auto* cr = static_cast<const char*>(std::memchr(bytes + at, '\r', length - at));
        if (cr == nullptr)
            return length;
        at = static_cast<size_t>(cr - bytes);
        if (!last && length - at < SEEN_BY_MARK_LENGTH)
            return at;  // the next piece tells what this line is
        look_at_cr(finder, offset + at, mark_at(bytes, length, at, SEEN_BY_MARK, SEEN_BY_MARK_LENGTH),
                   mark_at(bytes, length, at, PATH_MARK, PATH_MARK_LENGTH));
        ++at;
    }
    return length;
}

uint64_t tail_finder_result(const TailFinder* finder, uint64_t length)
{
    if (finder->have_path)
        return finder->path_tail;
    if (finder->have_cr && finder->last_line_seen_by)
        return finder->run_start;
    return length;
}
