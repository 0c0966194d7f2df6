// The pattern rewrite: a pattern typed in the locale's charset, read token
// by token under the automaton's own rules (escaped + and ?, a line feed
// alternates, "^" and "$" anchors by context, bracket expressions without
// escapes), written back as a byte pattern in which every operand matches
// whole characters. Each operand is held back until the next token shows
// whether a repetition follows it, since a sequence of several bytes then
// needs a group.
#include "driver/pattern_charset.h"
#include "ascii.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <cwchar>
#include <cwctype>
#include <langinfo.h>

const char PATTERN_MEMORY_EXHAUSTED[] = "Memory exhausted";

namespace {

constexpr int BACK_REFERENCE_LIMIT = 9;

bool is_ascii_digit(uint32_t c)
{
    return c >= '0' && c <= '9';
}

bool is_escaped_byte(uint32_t symbol)
{
    return symbol >= ESCAPED_BYTE_BASE && symbol <= ESCAPED_BYTE_BASE + 0xFF;
}

// ------------------------------------------------------------- the charset

void read_byte_symbols(PatternCharset* charset)
{
    locale_t previous = uselocale(charset->locale);
    for (unsigned b = 0; b < 256; ++b) {
        char byte = static_cast<char>(b);
        wchar_t wide = 0;
        std::mbstate_t state = {};
        size_t used = std::mbrtowc(&wide, &byte, 1, &state);
        charset->byte_symbols[b] = used <= 1 ? static_cast<uint32_t>(wide) : ESCAPED_BYTE_BASE + b;
    }
    uselocale(previous);
}

void make_universe(PatternCharset* charset)
{
    if (charset->utf8) {
        add_range(&charset->universe, 0, 0xD7FF);
        add_range(&charset->universe, 0xE000, LAST_CODE_POINT);
    } else {
        for (uint32_t symbol : charset->byte_symbols)
            add_symbol(&charset->universe, symbol);
    }
    normalise_set(&charset->universe);
    SymbolSet line_feed = {};
    add_symbol(&line_feed, charset->utf8 ? '\n' : charset->byte_symbols[static_cast<unsigned char>('\n')]);
    complement_set(&line_feed, &charset->universe, &charset->dot);
    release_set(&line_feed);
}

// The word sets: ASCII letters and digits and the characters beyond ASCII
// that the locale calls letters or digits, and for the -w wrapper '_' too
// (the word characters of the verification's word test, and the byte
// wrapper's, so that "5020/110" is no word of "2:5020/1100.4").
bool make_word_sets(PatternCharset* charset)
{
    if (charset->have_words)
        return true;
    SymbolSet* letters = &charset->word_letters;
    SymbolSet* alnum = &charset->word_alnum;
    for (SymbolSet* set : {letters, alnum}) {
        add_range(set, 'A', 'Z');
        add_range(set, 'a', 'z');
        add_range(set, '0', '9');
    }
    add_symbol(letters, '_');
    const SymbolSet* universe = &charset->universe;
    for (size_t i = 0; i < universe->count; ++i)
        for (uint32_t c = universe->ranges[i].first; c <= universe->ranges[i].last; ++c) {
            if (c < 0x80 || is_escaped_byte(c))
                continue;
            if (iswalnum_l(static_cast<wint_t>(c), charset->locale)) {
                add_symbol(letters, c);
                add_symbol(alnum, c);
            }
        }
    normalise_set(letters);
    normalise_set(alnum);
    charset->have_words = !letters->failed && !alnum->failed;
    return charset->have_words;
}

bool make_folding(PatternCharset* charset)
{
    if (charset->have_folding)
        return true;
    charset->have_folding = build_case_folding(charset->locale, &charset->universe, &charset->folding);
    return charset->have_folding;
}

// ------------------------------------------------------------- the rewrite

struct Rewrite {
    PatternCharset* charset;
    SymbolEncoding encoding;
    bool fold;
    const unsigned char* at;
    size_t left;
    PatternText out;
    PatternText held;  // the last operand, not yet written
    bool holding;
    SetShape held_shape;
    // The automaton's two lexer flags.
    bool at_expression_start;
    bool after_operand;
    int output_groups;
    int user_groups;
    int group_numbers[BACK_REFERENCE_LIMIT + 1];  // user group -> rewritten group
    const char* error;
};

void fail(Rewrite* r, const char* error)
{
    if (r->error == nullptr)
        r->error = error;
}

void write_held(Rewrite* r)
{
    if (r->holding)
        put_bytes(&r->out, r->held.bytes, r->held.length);
    r->held.length = 0;
    r->holding = false;
}

void operand_seen(Rewrite* r)
{
    r->at_expression_start = false;
    r->after_operand = true;
}

void expression_starts(Rewrite* r)
{
    r->at_expression_start = true;
    r->after_operand = false;
}

// One operand that matches one character of set (normalised).
void hold_set(Rewrite* r, const SymbolSet* set)
{
    write_held(r);
    r->held_shape = put_set(&r->held, set, &r->encoding);
    if (r->held_shape == SetShape::GROUP)
        ++r->output_groups;
    r->held.failed = r->held.failed || set->failed;
    r->holding = true;
    operand_seen(r);
}

// A repetition operator: a held sequence of several bytes is put in a group
// first. The group opens after every group already written, so its number
// follows theirs.
void repetition(Rewrite* r, const char* op)
{
    if (r->holding && r->held_shape == SetShape::SEQUENCE) {
        put_text(&r->out, "\\(");
        ++r->output_groups;
        put_bytes(&r->out, r->held.bytes, r->held.length);
        put_text(&r->out, "\\)");
        r->held.length = 0;
        r->holding = false;
    }
    write_held(r);
    put_text(&r->out, op);
}

void put_token(Rewrite* r, const char* text)
{
    write_held(r);
    put_text(&r->out, text);
}

// The next character of the pattern (at least one byte is left).
uint32_t take_symbol(Rewrite* r)
{
    size_t used = 1;
    uint32_t symbol = r->encoding.utf8 ? decode_utf8(r->at, r->left, &used)
                                       : r->charset->byte_symbols[*r->at];
    r->at += used;
    r->left -= used;
    return symbol;
}

// Under -i a character beyond ASCII matches its case variants; an ASCII
// letter is left to the matchers' own folding, unless the set is to be
// inverted (then both cases must be in it first).
void fold_set(Rewrite* r, SymbolSet* set, bool ascii_too)
{
    normalise_set(set);
    if (!r->fold)
        return;
    if (ascii_too) {
        SymbolSet other_cases = {};
        for (uint32_t c = 'A'; c <= 'Z'; ++c)
            if (set_has(set, c) || set_has(set, c + 32)) {
                add_symbol(&other_cases, c);
                add_symbol(&other_cases, c + 32);
            }
        add_set(set, &other_cases);
        release_set(&other_cases);
        normalise_set(set);
    }
    add_case_variants(&r->charset->folding, set);
}

void ordinary(Rewrite* r, uint32_t symbol)
{
    SymbolSet set = {};
    add_symbol(&set, symbol);
    fold_set(r, &set, false);
    hold_set(r, &set);
    release_set(&set);
}

// A range of characters; between two characters it holds no surrogate (so
// no byte that is no character), between escaped bytes those bytes.
void add_bracket_range(SymbolSet* set, uint32_t first, uint32_t last)
{
    if (is_escaped_byte(first) || is_escaped_byte(last)) {
        add_range(set, first, last);
        return;
    }
    add_range(set, first, last < 0xD800 ? last : 0xD7FF);
    add_range(set, first > 0xDFFF ? first : 0xE000, last);
}

bool take_bracket_symbol(Rewrite* r, uint32_t* symbol)
{
    if (r->left == 0) {
        fail(r, "Unbalanced [");
        return false;
    }
    *symbol = take_symbol(r);
    return true;
}

// A bracket expression, "[" taken: the automaton's reading, by characters.
// The character right after "[" or "[^" is a member, even "]" or "-". A
// range whose end comes before its start is refused, as the library refuses
// it, once the whole expression has been read (an unfinished one is
// "Unbalanced [" first, as the automaton reports it).
void bracket(Rewrite* r)
{
    SymbolSet members = {};
    uint32_t c = 0;
    bool invert = false;
    bool reversed = false;
    if (take_bracket_symbol(r, &c) && c == '^') {
        invert = true;
        take_bracket_symbol(r, &c);
    }
    while (r->error == nullptr) {
        uint32_t d = 0;
        if (!take_bracket_symbol(r, &d))
            break;
        if (d == '-') {
            uint32_t last = 0;
            if (!take_bracket_symbol(r, &last))
                break;
            if (last < c)
                reversed = true;
            else
                add_bracket_range(&members, c, last);
            if (!take_bracket_symbol(r, &c))
                break;
        } else {
            add_symbol(&members, c);
            c = d;
        }
        if (c == ']')
            break;
    }
    if (reversed)
        fail(r, "Invalid range end");
    if (r->error == nullptr) {
        fold_set(r, &members, true);
        if (invert) {
            SymbolSet inverted = {};
            complement_set(&members, &r->charset->universe, &inverted);
            hold_set(r, &inverted);
            release_set(&inverted);
        } else {
            hold_set(r, &members);
        }
    }
    release_set(&members);
}

void back_reference(Rewrite* r, int user_group)
{
    if (user_group > r->user_groups) {
        fail(r, "Invalid back reference");
        return;
    }
    int number = r->group_numbers[user_group];
    if (number > BACK_REFERENCE_LIMIT) {
        fail(r, "Too many groups before a back reference");
        return;
    }
    write_held(r);
    char text[3] = {'\\', static_cast<char>('0' + number), '\0'};
    put_text(&r->held, text);
    r->held_shape = SetShape::ONE_BYTE;
    r->holding = true;
    operand_seen(r);
}

void group_open(Rewrite* r)
{
    put_token(r, "\\(");
    ++r->output_groups;
    ++r->user_groups;
    if (r->user_groups <= BACK_REFERENCE_LIMIT)
        r->group_numbers[r->user_groups] = r->output_groups;
    expression_starts(r);
}

void word_class(Rewrite* r, bool inverted)
{
    if (!make_word_sets(r->charset)) {
        fail(r, PATTERN_MEMORY_EXHAUSTED);
        return;
    }
    if (!inverted) {
        hold_set(r, &r->charset->word_alnum);
        return;
    }
    SymbolSet others = {};
    complement_set(&r->charset->word_alnum, &r->charset->universe, &others);
    hold_set(r, &others);
    release_set(&others);
}

void escaped(Rewrite* r)
{
    if (r->left == 0) {
        fail(r, "Unfinished \\ quote");
        return;
    }
    unsigned char e = *r->at;
    if (e >= '1' && e <= '9') {
        ++r->at;
        --r->left;
        back_reference(r, e - '0');
        return;
    }
    const char* token = nullptr;
    switch (e) {
    case '<': token = "\\<"; break;
    case '>': token = "\\>"; break;
    case 'b': token = "\\b"; break;
    case 'B': token = "\\B"; break;
    default: break;
    }
    if (token != nullptr || std::strchr("wW|()+?", e) != nullptr) {
        ++r->at;
        --r->left;
    }
    if (token != nullptr) {
        put_token(r, token);
        r->at_expression_start = false;
    } else if (e == 'w' || e == 'W') {
        word_class(r, e == 'W');
    } else if (e == '|') {
        put_token(r, "\\|");
        expression_starts(r);
    } else if (e == '(') {
        group_open(r);
    } else if (e == ')') {
        put_token(r, "\\)");
        operand_seen(r);
    } else if (e == '+' || e == '?') {
        if (r->after_operand)
            repetition(r, e == '+' ? "\\+" : "\\?");
        else
            ordinary(r, e);
    } else {
        ordinary(r, take_symbol(r));
    }
}

bool next_bytes_are(const Rewrite* r, const char* text)
{
    size_t length = std::strlen(text);
    return r->left >= length && std::memcmp(r->at, text, length) == 0;
}

void next_token(Rewrite* r)
{
    unsigned char c = *r->at;
    if (c == '\\' || c == '\n' || c == '$' || c == '^' || c == '*' || c == '.' || c == '[') {
        ++r->at;
        --r->left;
    }
    switch (c) {
    case '\\':
        escaped(r);
        return;
    case '\n':
        put_token(r, "\n");
        expression_starts(r);
        return;
    case '$':
        if (r->left == 0 || next_bytes_are(r, "\\)") || next_bytes_are(r, "\\|"))
            put_token(r, "$");
        else
            ordinary(r, '$');
        return;
    case '^':
        if (r->at_expression_start) {
            put_token(r, "^");
            r->at_expression_start = false;
        } else {
            ordinary(r, '^');
        }
        return;
    case '*':
        if (r->after_operand)
            repetition(r, "*");
        else
            ordinary(r, '*');
        return;
    case '.':
        hold_set(r, &r->charset->dot);
        return;
    case '[':
        bracket(r);
        return;
    default:
        ordinary(r, take_symbol(r));
        return;
    }
}

// The -w wrapper: the pattern between a non-word character (or the line's
// start) and a non-word character (or its end).
void wrap_words(Rewrite* r, const PatternText* body, PatternText* wrapped)
{
    SymbolSet others = {};
    complement_set(&r->charset->word_letters, &r->charset->universe, &others);
    put_text(wrapped, "\\(^\\|");
    put_set(wrapped, &others, &r->encoding);
    put_text(wrapped, "\\)\\(");
    put_bytes(wrapped, body->bytes, body->length);
    put_text(wrapped, "\\)\\(");
    put_set(wrapped, &others, &r->encoding);
    put_text(wrapped, "\\|$\\)");
    wrapped->failed = wrapped->failed || others.failed;
    release_set(&others);
}

void wrap_lines(const PatternText* body, PatternText* wrapped)
{
    put_text(wrapped, "^\\(");
    put_bytes(wrapped, body->bytes, body->length);
    put_text(wrapped, "\\)$");
}

// Rewritten text into an owned block of exactly its length (one byte at
// least, so that an empty pattern is a block too).
char* owned_copy(const PatternText* text)
{
    auto* copy = static_cast<char*>(std::malloc(text->length + 1));
    if (copy != nullptr && text->length > 0)
        std::memcpy(copy, text->bytes, text->length);
    return copy;
}

}  // namespace

int open_pattern_charset(PatternCharset* charset, const char* locale_name)
{
    *charset = PatternCharset{};
    charset->locale = newlocale(LC_CTYPE_MASK, locale_name, static_cast<locale_t>(nullptr));
    if (charset->locale == static_cast<locale_t>(nullptr))
        return -1;
    const char* codeset = nl_langinfo_l(CODESET, charset->locale);
    std::strncpy(charset->codeset, codeset, sizeof charset->codeset - 1);
    charset->utf8 = std::strcmp(codeset, "UTF-8") == 0;
    read_byte_symbols(charset);
    make_universe(charset);
    if (charset->universe.failed || charset->dot.failed) {
        close_pattern_charset(charset);
        errno = ENOMEM;
        return -1;
    }
    return 0;
}

void close_pattern_charset(PatternCharset* charset)
{
    release_set(&charset->universe);
    release_set(&charset->dot);
    release_set(&charset->word_letters);
    release_set(&charset->word_alnum);
    release_case_folding(&charset->folding);
    if (charset->locale != static_cast<locale_t>(nullptr))
        freelocale(charset->locale);
    *charset = PatternCharset{};
}

const char* rewrite_pattern(PatternCharset* charset, const char* pattern, size_t length,
                            const PatternOptions* options, CharsetPattern* out)
{
    *out = CharsetPattern{};
    Rewrite r = {};
    r.charset = charset;
    r.encoding = {charset->utf8, charset->byte_symbols};
    r.fold = options->fold_case;
    r.at = reinterpret_cast<const unsigned char*>(pattern);
    r.left = length;
    r.at_expression_start = true;
    if (r.fold && !make_folding(charset))
        fail(&r, PATTERN_MEMORY_EXHAUSTED);
    if (options->match_words && !make_word_sets(charset))
        fail(&r, PATTERN_MEMORY_EXHAUSTED);
    while (r.left > 0 && r.error == nullptr)
        next_token(&r);
    write_held(&r);

    PatternText wrapped = {};
    if (r.error == nullptr) {
        if (options->match_words)
            wrap_words(&r, &r.out, &wrapped);
        else if (options->match_lines)
            wrap_lines(&r.out, &wrapped);
        else
            put_bytes(&wrapped, r.out.bytes, r.out.length);
        if (r.out.failed || r.held.failed || wrapped.failed)
            fail(&r, PATTERN_MEMORY_EXHAUSTED);
    }
    if (r.error == nullptr) {
        out->library_text = owned_copy(&r.out);
        out->library_length = r.out.length;
        out->automaton_text = owned_copy(&wrapped);
        out->automaton_length = wrapped.length;
        if (out->library_text == nullptr || out->automaton_text == nullptr) {
            release_charset_pattern(out);
            fail(&r, PATTERN_MEMORY_EXHAUSTED);
        }
    }
    release_text(&r.out);
    release_text(&r.held);
    release_text(&wrapped);
    return r.error;
}

void release_charset_pattern(CharsetPattern* pattern)
{
    std::free(pattern->library_text);
    std::free(pattern->automaton_text);
    *pattern = CharsetPattern{};
}

void locale_fold_table(const PatternCharset* charset, unsigned char table[256])
{
    for (unsigned b = 0; b < 256; ++b)
        table[b] = ascii_lower(static_cast<unsigned char>(b));
    if (charset->utf8)
        return;
    for (unsigned b = 0x80; b < 256; ++b) {
        uint32_t symbol = charset->byte_symbols[b];
        if (is_escaped_byte(symbol))
            continue;
        auto lower = static_cast<uint32_t>(towlower_l(static_cast<wint_t>(symbol), charset->locale));
        for (unsigned other = 0x80; other < 256 && lower != symbol; ++other)
            if (charset->byte_symbols[other] == lower) {
                table[b] = static_cast<unsigned char>(other);
                break;
            }
    }
}

bool word_character_at(const PatternCharset* charset, const char* line, size_t length, size_t at)
{
    if (at >= length)
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(line);
    size_t used = 1;
    uint32_t c = charset->utf8 ? decode_utf8(bytes + at, length - at, &used)
                               : charset->byte_symbols[bytes[at]];
    if (c < 0x80)
        return is_ascii_letter(c) || is_ascii_digit(c) || c == '_';
    return !is_escaped_byte(c) && iswalnum_l(static_cast<wint_t>(c), charset->locale);
}

bool word_character_before(const PatternCharset* charset, const char* line, size_t at)
{
    if (at == 0)
        return false;
    if (!charset->utf8)
        return word_character_at(charset, line, at, at - 1);
    // The character that ends at `at` starts at most three continuation
    // bytes before its last byte; a lone byte there is none.
    const auto* bytes = reinterpret_cast<const unsigned char*>(line);
    size_t start = at - 1;
    while (start > 0 && at - start < 4 && (bytes[start] & 0xC0) == 0x80)
        --start;
    size_t used = 1;
    decode_utf8(bytes + start, at - start, &used);
    if (start + used != at)
        return word_character_at(charset, line, at, at - 1);
    return word_character_at(charset, line, at, start);
}
