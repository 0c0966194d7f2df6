// Sets of characters and the byte patterns that match one character of a
// set: UTF-8 sequences split into ranges of bytes position by position, or
// the bytes of a single-byte charset.
#include "driver/symbol_sets.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// UTF-8 has no form for a surrogate, so utf8_sequences cuts these code points out of its ranges
// and decode_utf8 refuses a sequence that yields one.
constexpr uint32_t SURROGATE_FIRST = 0xD800;
constexpr uint32_t SURROGATE_LAST = 0xDFFF;

// Doubles the capacity from 16 until needed fits (17 items: 32), so appending one at a time stays
// cheap. On failure the block and its capacity are left as they were, and the owner still has to
// free it. Items are moved by realloc, so T must be a plain type.
template <typename T>
bool grow(T** block, size_t* capacity, size_t needed)
{
    if (needed <= *capacity)
        return true;
    size_t wanted = *capacity == 0 ? 16 : *capacity;
    while (wanted < needed)
        wanted *= 2;
    auto* grown = static_cast<T*>(std::realloc(*block, wanted * sizeof(T)));
    if (grown == nullptr)
        return false;
    *block = grown;
    *capacity = wanted;
    return true;
}

// Compares instead of subtracting, since the difference of two uint32_t may not fit an int. Ranges
// with the same first come in no fixed order, which normalise_set allows for.
int compare_ranges(const void* a, const void* b)
{
    uint32_t x = static_cast<const SymbolRange*>(a)->first;
    uint32_t y = static_cast<const SymbolRange*>(b)->first;
    return x < y ? -1 : x > y ? 1 : 0;
}

// ------------------------------------------------------------- byte sets

struct Bytes {
    // Byte b is bit b & 63 of word b >> 6: 'A' (65) is bit 1 of word 1.
    uint64_t bits[4];
};

void bytes_add(Bytes* set, unsigned b)
{
    set->bits[b >> 6] |= uint64_t(1) << (b & 63);
}

bool bytes_has(const Bytes* set, unsigned b)
{
    return (set->bits[b >> 6] >> (b & 63)) & 1;
}

void bytes_remove(Bytes* set, unsigned b)
{
    set->bits[b >> 6] &= ~(uint64_t(1) << (b & 63));
}

int bytes_count(const Bytes* set)
{
    int count = 0;
    for (uint64_t word : set->bits)
        count += __builtin_popcountll(word);
    return count;
}

// Bytes that a bracket expression must hold alone, in a place of their own:
// ']' first, '-' where it cannot make a range, '^' never first, '[' where it
// cannot open "[." "[=" "[:" in the library.
bool is_bracket_special(unsigned b)
{
    return b == ']' || b == '-' || b == '^' || b == '[';
}

// A range inside a bracket expression ends before a special byte and at the
// bounds of the ASCII letters.
bool range_breaks_between(unsigned b, unsigned next)
{
    return is_bracket_special(b) || is_bracket_special(next) || next == 'A' || next == 'a' ||
           b == 'Z' || b == 'z';
}

void put_literal(PatternText* text, unsigned char b)
{
    if (b == '\n') {
        put_text(text, "[\n]");  // a bare line feed separates alternatives
        return;
    }
    // strchr also finds the terminating NUL, so a zero byte is excluded by hand. '+', '?', '(',
    // ')' and '|' must go without a backslash: in this syntax the backslash is what turns them
    // into operators.
    if (std::strchr("\\*.[^$", b) != nullptr && b != '\0')
        put_byte(text, '\\');
    put_byte(text, b);
}

void put_run(PatternText* text, unsigned first, unsigned last)
{
    put_byte(text, static_cast<unsigned char>(first));
    if (last == first)
        return;
    // Two neighbours need no '-': 'a' and 'b' give "ab", 'a' to 'c' give "a-c".
    if (last > first + 1)
        put_byte(text, '-');
    put_byte(text, static_cast<unsigned char>(last));
}

// The runs of members that are not special, each a range or a byte. Bytes
// above ASCII make ranges only when high_ranges: in a single-byte charset
// they are letters that the library's translate table may fold.
void put_plain_runs(PatternText* text, const Bytes* set, bool high_ranges)
{
    // With all of '0' to 'z' in the set this writes "0-@", "A-Z", the backslash, "_`" and "a-z";
    // '[', ']', '^' and '-' are left to put_bytes_set.
    for (unsigned b = 0; b < 256; ++b) {
        if (!bytes_has(set, b) || is_bracket_special(b))
            continue;
        unsigned last = b;
        // The test against 255 keeps bytes_has inside its four words. Without high_ranges a run
        // stops at 0x7F, and each byte from 0x80 up is written by itself.
        while (last < 255 && bytes_has(set, last + 1) && !range_breaks_between(last, last + 1) &&
               (high_ranges || last + 1 < 0x80))
            ++last;
        put_run(text, b, last);
        b = last;
    }
}

// One byte of set: the byte itself when it is the only one, else a bracket
// expression. The caller never hands over ']' and '-' together.
void put_bytes_set(PatternText* text, const Bytes* set, bool high_ranges = true)
{
    // The complement of all 256 bytes, which matches nothing. The length is given because the text
    // holds a NUL, where put_text would stop.
    if (bytes_count(set) == 0) {
        put_bytes(text, "[^\0-\xff]", 6);
        return;
    }
    // A lone byte has to go outside brackets: '^' as the only member would give "[^]", which opens
    // a negated set, while put_literal writes "\^".
    if (bytes_count(set) == 1) {
        for (unsigned b = 0; b < 256; ++b)
            if (bytes_has(set, b))
                put_literal(text, static_cast<unsigned char>(b));
        return;
    }
    put_byte(text, '[');
    for (unsigned char first : {']', '-'})
        if (bytes_has(set, first))
            put_byte(text, first);
    put_plain_runs(text, set, high_ranges);
    // At least two members are present here, so something always stands before '^'. '[' comes
    // after the runs, followed by '^' or the closing bracket, and so cannot open a class.
    for (unsigned char last : {'[', '^'})
        if (bytes_has(set, last))
            put_byte(text, last);
    put_byte(text, ']');
}

// ------------------------------------------------------ UTF-8 sequences

// A sequence of one to four byte positions, each a range of bytes.
struct ByteSequence {
    unsigned char first[4];
    unsigned char last[4];
    size_t length;
};

struct Sequences {
    // Grown by add_sequence and freed by put_set.
    ByteSequence* items;
    size_t count;
    size_t capacity;
    Bytes single;  // the one-byte sequences, as one set
    // Memory ran out and a sequence is missing; put_set passes this on to the text.
    bool failed;
};

// Both ends must have UTF-8 forms of the same length, as split_utf8 ensures, because only the
// length of the first is kept. U+00E0 to U+00FF becomes C3 to C3, then A0 to BF.
void add_sequence(Sequences* sequences, uint32_t first, uint32_t last)
{
    unsigned char a[4];
    unsigned char z[4];
    size_t length = encode_utf8(first, a);
    encode_utf8(last, z);
    // One-byte forms are gathered in one set, so scattered ASCII characters become a single
    // bracket expression and not an alternative each.
    if (length == 1) {
        for (unsigned b = a[0]; b <= z[0]; ++b)
            bytes_add(&sequences->single, b);
        return;
    }
    if (!grow(&sequences->items, &sequences->capacity, sequences->count + 1)) {
        sequences->failed = true;
        return;
    }
    ByteSequence* s = &sequences->items[sequences->count++];
    std::memcpy(s->first, a, 4);
    std::memcpy(s->last, z, 4);
    s->length = length;
}

// Splits [first, last] (no surrogate inside) into ranges whose UTF-8 forms
// have one length and differ only in a trailing run of positions, each
// position a whole range of bytes: such a range is one ByteSequence.
void split_utf8(Sequences* sequences, uint32_t first, uint32_t last)
{
    // Cuts where the encoded length changes, so that what gets past this loop has one length.
    for (uint32_t bound : {0x7Fu, 0x7FFu, 0xFFFFu}) {
        if (first <= bound && last > bound) {
            split_utf8(sequences, first, bound);
            split_utf8(sequences, bound + 1, last);
            return;
        }
    }
    // Step i looks at the last i continuation bytes, six bits each. If the bytes before them vary,
    // those i must run over their whole range, so ragged ends are split off. U+0100 to U+01A0 ends
    // raggedly: it becomes U+0100 to U+017F (C4-C5, 80-BF) and U+0180 to U+01A0 (C6, 80-A0).
    for (int i = 1; i < 4; ++i) {
        uint32_t low_bits = (uint32_t(1) << (6 * i)) - 1;
        if ((first & ~low_bits) == (last & ~low_bits))
            continue;
        if ((first & low_bits) != 0) {
            // The ends differ above low_bits, so first | low_bits is below last: both halves are
            // non-empty and smaller than the whole, and the recursion ends.
            split_utf8(sequences, first, first | low_bits);
            split_utf8(sequences, (first | low_bits) + 1, last);
            return;
        }
        if ((last & low_bits) != low_bits) {
            split_utf8(sequences, first, (last & ~low_bits) - 1);
            split_utf8(sequences, last & ~low_bits, last);
            return;
        }
    }
    add_sequence(sequences, first, last);
}

// The sequences of a set in UTF-8: characters as their forms, escaped bytes
// as themselves, the other surrogates not at all.
void utf8_sequences(const SymbolSet* set, Sequences* sequences)
{
    for (size_t i = 0; i < set->count; ++i) {
        uint32_t first = set->ranges[i].first;
        uint32_t last = set->ranges[i].last > LAST_CODE_POINT ? LAST_CODE_POINT : set->ranges[i].last;
        if (first > last)
            continue;
        // A range that spans the surrogates leaves a piece on each side: U+D000 to U+E000 gives
        // U+D000 to U+D7FF and U+E000 alone. A range wholly inside them leaves neither.
        if (first < SURROGATE_FIRST)
            split_utf8(sequences, first, last < SURROGATE_FIRST ? last : SURROGATE_FIRST - 1);
        if (last > SURROGATE_LAST)
            split_utf8(sequences, first > SURROGATE_LAST ? first : SURROGATE_LAST + 1, last);
        for (uint32_t b = 0x80; b < 0x100; ++b)
            if (ESCAPED_BYTE_BASE + b >= first && ESCAPED_BYTE_BASE + b <= last)
                bytes_add(&sequences->single, b);
    }
}

// Asks for each byte's character, not its value: in ISO-8859-15 byte 0xA4 is U+20AC, so a set with
// U+20AC takes that byte. The set must be normalised, since set_has searches it by halves.
void single_byte_sequences(const SymbolSet* set, const uint32_t* byte_symbols, Sequences* sequences)
{
    for (unsigned b = 0; b < 256; ++b)
        if (set_has(set, byte_symbols[b]))
            bytes_add(&sequences->single, b);
}

// Every position is a byte from 0x80 up, since one-byte forms go to the single set; the special
// bracket bytes cannot turn up here.
void put_sequence(PatternText* text, const ByteSequence* s)
{
    for (size_t i = 0; i < s->length; ++i) {
        Bytes position = {};
        for (unsigned b = s->first[i]; b <= s->last[i]; ++b)
            bytes_add(&position, b);
        put_bytes_set(text, &position);
    }
}

}  // namespace

// ---------------------------------------------------------------- sets

void add_range(SymbolSet* set, uint32_t first, uint32_t last)
{
    // A reversed range adds nothing and is no error.
    if (first > last)
        return;
    if (!grow(&set->ranges, &set->capacity, set->count + 1)) {
        // The range is lost but the flag stays, so callers can add many ranges and test once at
        // the end.
        set->failed = true;
        return;
    }
    set->ranges[set->count++] = {first, last};
    // Ranges are appended in any order and may overlap; normalise_set must run before set_has or
    // complement_set reads the set.
    set->sorted = false;
}

void add_symbol(SymbolSet* set, uint32_t symbol)
{
    add_range(set, symbol, symbol);
}

void add_set(SymbolSet* set, const SymbolSet* other)
{
    // other must not be set itself, whose count would grow with each range added.
    for (size_t i = 0; i < other->count; ++i)
        add_range(set, other->ranges[i].first, other->ranges[i].last);
    set->failed = set->failed || other->failed;
}

void normalise_set(SymbolSet* set)
{
    // Without this return an empty set would end with a count of 1.
    if (set->count == 0) {
        set->sorted = true;
        return;
    }
    std::qsort(set->ranges, set->count, sizeof(SymbolRange), compare_ranges);
    size_t kept = 0;
    // Merges in place: kept stays below i, so no unread range is overwritten. 1-3, 4-4 and 5-9
    // become 1-9.
    for (size_t i = 1; i < set->count; ++i) {
        SymbolRange& top = set->ranges[kept];
        const SymbolRange& next = set->ranges[i];
        // Ranges that merely touch are joined too. Subtracting, after the first test has ruled out
        // a negative result, avoids top.last + 1, which would wrap at UINT32_MAX.
        if (next.first <= top.last || next.first - top.last == 1) {
            // next may lie inside top, as 3-4 does in 1-9; the end must not move back.
            if (next.last > top.last)
                top.last = next.last;
        } else {
            set->ranges[++kept] = next;
        }
    }
    set->count = kept + 1;
    set->sorted = true;
}

bool set_has(const SymbolSet* set, uint32_t symbol)
{
    // Needs sorted, disjoint ranges; the candidates are those from low up to but not including
    // high.
    size_t low = 0;
    size_t high = set->count;
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        if (set->ranges[middle].last < symbol)
            low = middle + 1;
        else if (set->ranges[middle].first > symbol)
            high = middle;
        else
            return true;
    }
    return false;
}

void complement_set(const SymbolSet* set, const SymbolSet* universe, SymbolSet* result)
{
    // The universe's symbols stay far below UINT32_MAX, so last + 1 cannot wrap.
    for (size_t u = 0; u < universe->count; ++u) {
        uint32_t from = universe->ranges[u].first;
        uint32_t to = universe->ranges[u].last;
        // from is the first symbol not yet dealt with. For the universe range 0-100 and the set
        // 10-19, 50-100, it adds 0-9, moves to 20, adds 20-49 and moves to 101, which ends the
        // loop with nothing left over. The break relies on the set being sorted.
        for (size_t i = 0; i < set->count && from <= to; ++i) {
            const SymbolRange& r = set->ranges[i];
            if (r.last < from)
                continue;
            if (r.first > to)
                break;
            if (r.first > from)
                add_range(result, from, r.first - 1);
            from = r.last >= to ? to + 1 : r.last + 1;
        }
        if (from <= to)
            add_range(result, from, to);
    }
    // A range missing from either input would make the result wrong, so their failures carry over.
    result->failed = result->failed || set->failed || universe->failed;
    normalise_set(result);
}

void clear_set(SymbolSet* set)
{
    // Keeps the block for reuse, and leaves failed as it is, so an earlier loss of memory still
    // shows.
    set->count = 0;
    set->sorted = true;
}

void release_set(SymbolSet* set)
{
    std::free(set->ranges);
    *set = SymbolSet{};
}

// ---------------------------------------------------------------- text

void put_bytes(PatternText* text, const char* bytes, size_t length)
{
    // On failure the bytes are dropped and later writes may still succeed, leaving a gap: a text
    // with failed set must not be used. The bytes are counted and no NUL is added.
    if (!grow(&text->bytes, &text->capacity, text->length + length)) {
        text->failed = true;
        return;
    }
    std::memcpy(text->bytes + text->length, bytes, length);
    text->length += length;
}

void put_text(PatternText* text, const char* nul_terminated)
{
    put_bytes(text, nul_terminated, std::strlen(nul_terminated));
}

void put_byte(PatternText* text, unsigned char byte)
{
    char c = static_cast<char>(byte);
    put_bytes(text, &c, 1);
}

void release_text(PatternText* text)
{
    std::free(text->bytes);
    *text = PatternText{};
}

// ---------------------------------------------------------------- UTF-8

size_t encode_utf8(uint32_t c, unsigned char bytes[4])
{
    // c must be at most 0x10FFFF and no surrogate; neither is checked here.
    if (c < 0x80) {
        bytes[0] = static_cast<unsigned char>(c);
        return 1;
    }
    if (c < 0x800) {
        bytes[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        bytes[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        // U+20AC gives E2 82 AC: the top four bits, then two groups of six.
        bytes[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
        bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        bytes[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 3;
    }
    bytes[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
    bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
    bytes[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    bytes[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 4;
}

// Needs at least one byte. Whatever is malformed uses up a single byte and comes back as an
// escaped byte, so the next call resumes right behind it: E2 82 41 gives escaped E2, escaped 82,
// then 'A'.
uint32_t decode_utf8(const unsigned char* text, size_t length, size_t* used)
{
    unsigned char lead = text[0];
    *used = 1;
    if (lead < 0x80)
        return lead;
    // C0 and C1 could only start overlong forms, F5 and above lie beyond the last code point, and
    // 80 to BF are continuation bytes: none of them can lead.
    size_t extra = lead >= 0xC2 && lead <= 0xDF ? 1 : lead >= 0xE0 && lead <= 0xEF ? 2
                 : lead >= 0xF0 && lead <= 0xF4 ? 3 : 0;
    if (extra == 0 || extra >= length)
        return ESCAPED_BYTE_BASE + lead;
    // Keeps the lead's payload: five bits for one extra byte, four for two, three for three.
    uint32_t c = lead & (0x3F >> extra);
    for (size_t i = 1; i <= extra; ++i) {
        if ((text[i] & 0xC0) != 0x80)
            return ESCAPED_BYTE_BASE + lead;
        c = (c << 6) | (text[i] & 0x3F);
    }
    static const uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, such as E0 80 80 for zero, which the lead byte alone does not rule
    // out.
    if (c < smallest[extra] || c > LAST_CODE_POINT || (c >= SURROGATE_FIRST && c <= SURROGATE_LAST))
        return ESCAPED_BYTE_BASE + lead;
    *used = extra + 1;
    return c;
}

// ------------------------------------------------------------ patterns

SetShape put_set(PatternText* text, const SymbolSet* set, const SymbolEncoding* encoding)
{
    Sequences sequences = {};
    if (encoding->utf8)
        utf8_sequences(set, &sequences);
    else
        single_byte_sequences(set, encoding->byte_symbols, &sequences);
    // Writing goes on regardless; the caller learns of the failure from text->failed.
    if (sequences.failed)
        text->failed = true;

    // ']' and '-' cannot share one bracket expression: '-' goes alone.
    bool dash_alone = bytes_has(&sequences.single, ']') && bytes_has(&sequences.single, '-');
    if (dash_alone)
        bytes_remove(&sequences.single, '-');
    size_t single_alternatives = bytes_count(&sequences.single) > 0 ? 1 : 0;
    size_t alternatives = single_alternatives + (dash_alone ? 1 : 0) + sequences.count;

    // Tells the caller what was written. A repetition placed straight after a SEQUENCE would bind
    // to its last byte only, and a GROUP takes up a group number.
    SetShape shape = SetShape::ONE_BYTE;
    // No alternatives at all also comes here, and put_bytes_set writes the expression that matches
    // nothing. A '-' set apart cannot, since ']' is then present and makes two.
    if (alternatives == 0 || (alternatives == 1 && single_alternatives == 1)) {
        put_bytes_set(text, &sequences.single, encoding->utf8);
    } else if (alternatives == 1) {
        put_sequence(text, &sequences.items[0]);
        shape = SetShape::SEQUENCE;
    } else {
        // For ']', '-' and U+00E9 this writes "\(]\|-\|", the bytes C3 A9 and "\)".
        put_text(text, "\\(");
        const char* separator = "";
        if (single_alternatives != 0) {
            put_bytes_set(text, &sequences.single, encoding->utf8);
            separator = "\\|";
        }
        if (dash_alone) {
            put_text(text, separator);
            put_literal(text, '-');
            separator = "\\|";
        }
        for (size_t i = 0; i < sequences.count; ++i) {
            put_text(text, separator);
            put_sequence(text, &sequences.items[i]);
            separator = "\\|";
        }
        put_text(text, "\\)");
        shape = SetShape::GROUP;
    }
    std::free(sequences.items);
    return shape;
}
