// Verification of candidate lines: the project's back-reference verifier
// first, the regex library where the verifier declined the pattern or ran
// out of budget on the line.
#include "search/line_verify.h"

#include <cstdlib>

namespace {

// The library's functions take the record as writable, though a search only
// reads it once the fastmap is computed (the set-up computes it), except for
// the allocation mode of the registers, which stays the same after the
// first call.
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

// -w on the verification path: the match at s of length len must not touch a
// word byte on either side; shorter matches at the same start are tried when
// only the end touches one. Returns true when some match at s stands alone.
bool word_match_at(const re_pattern_buffer* library, re_registers* registers, const char* line,
                   regoff_t length, regoff_t s, regoff_t len)
{
    if (s > 0 && is_verify_word_byte(static_cast<unsigned char>(line[s - 1])))
        return false;
    while (len > 0) {
        if (s + len < length && is_verify_word_byte(static_cast<unsigned char>(line[s + len])))
            len = match_within(library, registers, line, length, s, len - 1);
        else
            return true;
    }
    return false;
}

}  // namespace

bool verify_line_with_library(const re_pattern_buffer* library, re_registers* registers,
                              const unsigned char* text, size_t length, VerifyMode mode)
{
    const char* line = reinterpret_cast<const char*>(text);
    auto end = static_cast<regoff_t>(length);
    for (regoff_t i = 0; i <= end;) {
        regoff_t s = re_search(writable(library), line, end, i, end - i, registers);
        if (s < 0)
            return false;
        regoff_t len = registers->end[0] - s;
        if (mode.match_lines && (s != 0 || len != end))
            return false;
        if (!mode.match_words)
            return true;
        if (word_match_at(library, registers, line, end, s, len))
            return true;
        i = s + 1;
    }
    return false;
}

bool line_verifier_init(LineVerifier* verifier, const re_pattern_buffer* library,
                        const BackrefProgram* program)
{
    *verifier = LineVerifier{};
    verifier->library = library;
    if (program == nullptr || program->code == nullptr)
        return true;
    if (!backref_scratch_init(&verifier->scratch, program))
        return false;
    verifier->program = program;
    return true;
}

void line_verifier_release(LineVerifier* verifier)
{
    backref_scratch_release(&verifier->scratch);
    std::free(verifier->registers.start);
    std::free(verifier->registers.end);
    *verifier = LineVerifier{};
}

bool verify_line(LineVerifier* verifier, const unsigned char* text, size_t length, VerifyMode mode)
{
    if (verifier->program != nullptr) {
        BackrefVerdict v =
            backref_verify_line(verifier->program, &verifier->scratch, text, length, mode);
        if (v != BACKREF_UNDECIDED)
            return v == BACKREF_MATCH;
    }
    verifier->library_lines += 1;
    return verify_line_with_library(verifier->library, &verifier->registers, text, length, mode);
}
