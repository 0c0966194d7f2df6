// Verification of candidate lines: the project's back-reference verifier
// first, the regex library where the verifier declined the pattern or ran
// out of budget on the line.
#include "search/line_verify.h"

#include "search/search.h"

#include <cstdlib>

bool verify_line_with_library(const re_pattern_buffer* library, re_registers* registers,
                              const unsigned char* text, size_t length, VerifyMode mode)
{
    MatchPart part;
    return library_match_part(library, registers, mode, text, length, 0, &part);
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
    // The verifier's -w is of word bytes; another word test is the library's.
    if (verifier->program != nullptr && (mode.words == nullptr || !mode.match_words)) {
        BackrefVerdict v =
            backref_verify_line(verifier->program, &verifier->scratch, text, length, mode);
        if (v != BACKREF_UNDECIDED)
            return v == BACKREF_MATCH;
    }
    verifier->library_lines += 1;
    return verify_line_with_library(verifier->library, &verifier->registers, text, length, mode);
}
