// Match bounds from the regex library: where the pattern matches in one line,
// under the whole-word and whole-line conditions. The verification of lines
// the automaton cannot decide (back-references) falls back on it, and the
// line output uses it to print (-o) or colour the matched parts.
#include "search/line_verify.h"
#include "search/search.h"

namespace {

// The library's functions take the record as writable; each search
// compiles its own, and computes its fastmap before the first line.
re_pattern_buffer* writable(const re_pattern_buffer* library)
{
    return const_cast<re_pattern_buffer*>(library);
}

// The length of a match at s of at most `most` bytes, or -1 when there is
// none. With back-references the library can answer with a match that runs
// past the stop it was given; such an answer is passed over and a nearer
// stop asked for, so that the result always keeps within the bound.
regoff_t match_within(const re_pattern_buffer* library, re_registers* registers, const char* line,
                      regoff_t length, regoff_t s, regoff_t most)
{
    for (regoff_t stop = s + most; stop >= s; --stop) {
        regoff_t len = re_match_2(writable(library), nullptr, 0, line, length, s, registers, stop);
        if (len < 0)
            return -1;
        if (len <= stop - s)
            return len;
    }
    return -1;
}

// Whether a word character ends just before `at` / starts at `at` in the
// line: the mode's word test, or word bytes.
bool word_before(const VerifyMode& mode, const char* line, regoff_t at)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(line);
    if (mode.words != nullptr)
        return mode.words->before(mode.words->context, bytes, static_cast<size_t>(at));
    return at > 0 && is_verify_word_byte(bytes[at - 1]);
}

bool word_at(const VerifyMode& mode, const char* line, regoff_t length, regoff_t at)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(line);
    if (mode.words != nullptr)
        return mode.words->at(mode.words->context, bytes, static_cast<size_t>(length),
                              static_cast<size_t>(at));
    return at < length && is_verify_word_byte(bytes[at]);
}

// -w: the match at s of length len must not touch a word character on
// either side; shorter matches at the same start are tried when only the end
// touches one. Returns the length of the longest match at s that stands
// alone, or -1 when none does.
regoff_t word_match_at(const re_pattern_buffer* library, re_registers* registers,
                       const VerifyMode& mode, const char* line, regoff_t length, regoff_t s,
                       regoff_t len)
{
    if (word_before(mode, line, s))
        return -1;
    while (len > 0) {
        if (word_at(mode, line, length, s + len))
            len = match_within(library, registers, line, length, s, len - 1);
        else
            return len;
    }
    return -1;
}

}  // namespace

bool library_match_part(const re_pattern_buffer* library, re_registers* registers, VerifyMode mode,
                        const unsigned char* text, size_t text_length, size_t from, MatchPart* part)
{
    const char* line = reinterpret_cast<const char*>(text);
    auto length = static_cast<regoff_t>(text_length);
    // Under -x the one match that counts starts the line.
    if (mode.match_lines && from > 0)
        return false;
    for (auto i = static_cast<regoff_t>(from); i <= length;) {
        regoff_t start = re_search(writable(library), line, length, i, length - i, registers);
        if (start < 0)
            return false;
        regoff_t len = registers != nullptr
                           ? registers->end[0] - start
                           : re_match(writable(library), line, length, start, nullptr);
        if (len < 0)
            return false;
        if (mode.match_lines && (start != 0 || len != length))
            return false;
        if (mode.match_words)
            len = word_match_at(library, registers, mode, line, length, start, len);
        if (len >= 0) {
            part->start = static_cast<size_t>(start);
            part->length = static_cast<size_t>(len);
            return true;
        }
        i = start + 1;
    }
    return false;
}

bool find_match_part(Search* search, const unsigned char* text, size_t text_length, size_t from,
                     MatchPart* part)
{
    const VerifyMode mode = {search->settings->match_words, search->settings->match_lines,
                             search->pattern->words};
    re_registers* registers = search->pattern->regex_regrouped ? nullptr : &search->registers;
    return library_match_part(&search->regex, registers, mode, text, text_length, from, part);
}
