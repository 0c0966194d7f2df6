// The back-reference verifier: decides, without the regex library, whether a
// line holds a match of a pattern with back-references, for the patterns it
// can decide exactly as the library does.
//
// The scan's verification (verify_line_with_library) asks the library for
// the leftmost match and its longest end, and under -w for shorter ends at
// the same start. What that procedure selects comes down to one question:
// is there a match [s, e) of the pattern in the line such that
//   - anywhere: any s and e;
//   - -x: s = 0 and e = the line's length (with -w as well, the line is not
//     empty);
//   - -w: e > s, the byte before s (if any) and the byte at e (if any) are
//     not word bytes?
// The verifier answers that question by backtracking over a program compiled
// from its own reading of the pattern, the library's reading: the same
// tokens, groups and bracket expressions, the library's case translation and
// its word bytes for the word anchors.
//
// It takes only the patterns whose back-references have one meaning: each
// group that a back-reference names is matched exactly once before the
// back-reference is reached, on every way through the pattern (the group is
// inside no repetition, and between it and the back-reference lie only
// concatenations). It declines, besides, the shapes whose lines the library
// itself misjudges (a loop whose body may match nothing or holds an anchor;
// a named group that holds a back-reference or an anchor in an
// alternation), and whatever it does not read as the library does (\s, \S,
// \`, \', "[." and "[=" in brackets). For those the caller keeps the
// library. Where the two differ on a pattern it takes, it is because the
// library's record answers a line by what earlier lines taught it (after
// «aa», «\(.\)\1\>» matches «--» there); the verifier answers each line on
// its own, as a fresh record would.
//
// The compiled BackrefProgram is read-only once built and may be shared by
// searches on several threads; each search owns a BackrefScratch. Nothing
// here allocates per line: a line whose search would pass the step budget
// or the backtrack stack is left undecided, for the library to decide.
#pragma once

#include <cstddef>
#include <cstdint>

// Letters, digits and '_': the word bytes of the whole-word check on the
// verification path, and (in the "C" locale) the library's word bytes for its
// word anchors.
constexpr bool is_verify_word_byte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The whole-word test of -w for text whose characters are not bytes (text
// decoded into a locale's charset): whether a word character ends just
// before `at`, or starts at `at`, in the line of `length` bytes.
struct WordTest {
    bool (*before)(const void* context, const unsigned char* line, size_t at);
    bool (*at)(const void* context, const unsigned char* line, size_t length, size_t at);
    const void* context;
};

// How the match must stand in the line: -w and -x, and the word test of -w
// (null: is_verify_word_byte). The verifier decides -w with word bytes
// only; with another word test the library decides.
struct VerifyMode {
    bool match_words;
    bool match_lines;
    const WordTest* words = nullptr;
};

enum BackrefCompile {
    BACKREF_COMPILED,
    BACKREF_NOT_NEEDED,     // the pattern holds no back-reference
    BACKREF_DECLINED,       // outside what the verifier decides exactly
    BACKREF_NO_MEMORY,
};

enum BackrefVerdict {
    BACKREF_NO_MATCH,
    BACKREF_MATCH,
    BACKREF_UNDECIDED,  // the budget ran out: ask the library
};

// One step of the program; what x and y mean depends on op.
struct BackrefInstruction {
    uint8_t op;
    uint8_t arg;   // the assertion kind, or the byte of a one-byte step
    uint16_t reg;  // capture or loop register
    int32_t x;     // set index, or jump target
    int32_t y;     // the second target of a split
};

// The compiled pattern. It owns its arrays; release_backref_program frees
// them.
struct BackrefProgram {
    BackrefInstruction* code;
    int32_t code_length;
    uint8_t (*sets)[256];  // per set: 1 for each raw byte value it takes
    int32_t set_count;
    unsigned char translate[256];  // the library's translation (identity without -i)
    int32_t capture_count;         // groups that back-references name
    // A match can begin at a byte b only when first_bytes[b]; at any
    // position when starts_empty.
    uint8_t first_bytes[256];
    bool starts_empty;
};

// What one verification needs besides the program: registers and the
// backtrack stack, sized for the program once.
struct BackrefFrame {
    int32_t kind;
    int32_t pc;
    int32_t pos;
    int32_t value;
};

struct BackrefScratch {
    int32_t* registers;  // start and end of each capture
    BackrefFrame* stack;
    size_t stack_capacity;
};

// Compiles pattern[0..length), in the program's syntax (escaped + and ?,
// newline alternation), with the library's translate table (null for none).
// The pattern has already been accepted by the library. Returns
// BACKREF_COMPILED with the program filled, or another result with the
// program empty.
BackrefCompile compile_backref_program(const char* pattern, size_t length,
                                       const unsigned char* translate, BackrefProgram* program);

void release_backref_program(BackrefProgram* program);

// Prepares scratch for program; false when memory runs out (scratch is then
// empty).
bool backref_scratch_init(BackrefScratch* scratch, const BackrefProgram* program);

void backref_scratch_release(BackrefScratch* scratch);

// Decides the line [text, text + length), which holds no line feed.
BackrefVerdict backref_verify_line(const BackrefProgram* program, BackrefScratch* scratch,
                                   const unsigned char* text, size_t length, VerifyMode mode);
