// Text normalisation: one raw piece of message text into search lines.
//
// The work is done in a few forward and backward sweeps with the C library's
// byte searches: the tail cuts look backwards from the end, the control-byte
// rendering copies only pieces that hold a byte 1, and the wrap copies the
// text line by line, finding each line's end with one search for the next CR
// and, for a paragraph longer than a line, one short backward search for the
// last space that fits.
#include "msgtext/msgtext.h"

#include <cstring>

namespace {

constexpr char PATH_MARK[] = "\r\x01PATH";
constexpr size_t PATH_MARK_LENGTH = sizeof PATH_MARK - 1;
constexpr char SEEN_BY_MARK[] = "\rSEEN-BY:";
constexpr size_t SEEN_BY_MARK_LENGTH = sizeof SEEN_BY_MARK - 1;

const char* find_back(const char* text, char byte, size_t length)
{
    return static_cast<const char*>(memrchr(text, byte, length));
}

// The length of the text before its last path mark (the CR in front of the
// path line), or length when there is none. Every mark holds the one byte 1
// after its CR, so the marks are found among the byte-1 positions; *controls
// tells whether the kept text may still hold a byte 1.
size_t cut_path(const char* text, size_t length, bool* controls)
{
    size_t end = length;
    while (const char* control = find_back(text, '\x01', end)) {
        size_t at = static_cast<size_t>(control - text);
        if (at > 0 && text[at - 1] == '\r' && length - (at - 1) >= PATH_MARK_LENGTH &&
            std::memcmp(text + at - 1, PATH_MARK, PATH_MARK_LENGTH) == 0) {
            *controls = true;
            return at - 1;
        }
        *controls = true;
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

// Copies text to out with every byte 1 written as "^A"; returns the new length.
size_t show_control_bytes(const char* text, size_t length, const char* first_control, char* out)
{
    const char* end = text + length;
    char* o = out;
    const char* p = text;
    const char* control = first_control;
    while (control != nullptr) {
        size_t span = static_cast<size_t>(control - p);
        std::memcpy(o, p, span);
        o += span;
        *o++ = '^';
        *o++ = 'A';
        p = control + 1;
        control = static_cast<const char*>(std::memchr(p, '\x01', static_cast<size_t>(end - p)));
    }
    std::memcpy(o, p, static_cast<size_t>(end - p));
    return static_cast<size_t>(o - out) + static_cast<size_t>(end - p);
}

// Breaks text into lines at every CR and between words, at most WRAP_WIDTH
// columns plus the space that follows the last word; every line ends with a
// line feed. A text that does not end with CR is treated as if it did.
//
// Each line starts at column 0. When the text up to the next CR fits, that is
// the line. Otherwise the line takes every word whose end is within the
// width, with the space that follows the last of them; a first word that
// does not fit alone is cut at the width. Runs of spaces stay as they are.
size_t wrap_text(const char* text, size_t length, char* out)
{
    const bool imagined_cr = text[length - 1] != '\r';
    const size_t end = imagined_cr ? length + 1 : length;  // past the final CR
    char* o = out;
    size_t p = 0;
    size_t cr = 0;  // the next CR at or after p (length: the imagined one)
    bool cr_known = false;
    while (p < end) {
        if (!cr_known || cr < p) {
            const char* found = static_cast<const char*>(std::memchr(text + p, '\r', length - p));
            cr = found != nullptr ? static_cast<size_t>(found - text) : length;
            cr_known = true;
        }
        size_t take;
        size_t next;
        if (cr - p <= WRAP_WIDTH) {
            take = cr - p;
            next = cr + 1;
        } else if (const char* space = find_back(text + p, ' ', WRAP_WIDTH + 1)) {
            take = static_cast<size_t>(space - text) - p + 1;
            next = p + take;
        } else {
            take = WRAP_WIDTH;
            next = p + take;
        }
        std::memcpy(o, text + p, take);
        o += take;
        *o++ = '\n';
        p = next;
    }
    return static_cast<size_t>(o - out);
}

}  // namespace

size_t normalise_piece(const char* raw, size_t length, bool last_piece, char* scratch, char* out)
{
    bool controls = false;
    size_t kept = cut_seen_by(raw, cut_path(raw, length, &controls));
    if (kept == 0)
        return 0;
    const char* text = raw;
    const char* control = controls ? static_cast<const char*>(std::memchr(raw, '\x01', kept)) : nullptr;
    if (control != nullptr) {
        kept = show_control_bytes(raw, kept, control, scratch);
        text = scratch;
    }
    size_t produced = wrap_text(text, kept, out);
    if (!last_piece && raw[length - 1] != '\r')
        --produced;  // the next piece goes on with this line
    return produced;
}
