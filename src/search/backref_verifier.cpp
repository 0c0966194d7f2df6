// The back-reference verifier's run: the backtracking search of a compiled
// program over one line.
//
// The search explores every way through the program until one ends where
// the mode allows, so it answers whether such a match exists, whatever order
// the ways are tried in. The step budget and the stack keep each line short;
// a line that would pass either is left undecided.
#include "search/backref_internal.h"

#include <cstdlib>

namespace {

enum FrameKind : int32_t {
    FRAME_BRANCH,   // resume at pc, pos
    FRAME_RESTORE,  // registers[pc] := value
    FRAME_SPAN,     // resume at pc with pos, then pos - 1, ... down to value
};

struct Run {
    const BackrefProgram* program;
    BackrefScratch* scratch;
    const unsigned char* text;
    int32_t length;
    VerifyMode mode;
    int32_t start;
    int64_t budget;  // steps left for the whole line
};

// is_verify_word_byte as a table, for the assertions tested at every start.
struct WordTable {
    uint8_t word[256];
    constexpr WordTable() : word()
    {
        for (int b = 0; b < 256; ++b)
            word[b] = is_verify_word_byte(static_cast<unsigned char>(b)) ? 1 : 0;
    }
};
constexpr WordTable WORD_BYTES;

bool word_before(const Run* r, int32_t pos)
{
    return pos > 0 && WORD_BYTES.word[r->text[pos - 1]];
}

bool word_at(const Run* r, int32_t pos)
{
    return pos < r->length && WORD_BYTES.word[r->text[pos]];
}

inline bool assertion_holds(const Run* r, uint8_t kind, int32_t pos)
{
    switch (kind) {
    case ASSERT_LINE_START: return pos == 0;
    case ASSERT_LINE_END: return pos == r->length;
    case ASSERT_WORD_START: return !word_before(r, pos) && word_at(r, pos);
    case ASSERT_WORD_END: return word_before(r, pos) && !word_at(r, pos);
    case ASSERT_WORD_EDGE: return word_before(r, pos) != word_at(r, pos);
    default: return word_before(r, pos) == word_at(r, pos);
    }
}

// Whether a match that ends at pos counts under the mode.
bool end_allowed(const Run* r, int32_t pos)
{
    if (r->mode.match_lines)
        return pos == r->length && (!r->mode.match_words || pos > 0);
    if (r->mode.match_words)
        return pos > r->start && !word_at(r, pos);
    return true;
}

// The bytes the capture holds again at pos: the length, or -1.
int32_t recall_length(const Run* r, uint16_t capture, int32_t pos)
{
    const int32_t* regs = r->scratch->registers;
    int32_t from = regs[2 * capture];
    int32_t to = regs[2 * capture + 1];
    if (from < 0 || to < from)
        return -1;
    int32_t n = to - from;
    if (r->length - pos < n)
        return -1;
    const unsigned char* a = r->text + from;
    const unsigned char* b = r->text + pos;
    const unsigned char* t = r->program->translate;
    for (int32_t i = 0; i < n; ++i)
        if (t[a[i]] != t[b[i]])
            return -1;
    return n;
}

enum Outcome { OUTCOME_FAILED, OUTCOME_MATCHED, OUTCOME_EXHAUSTED };

// Every way through the program from r->start, until one ends where the
// mode allows.
Outcome run_from_start(Run* r)
{
    const BackrefInstruction* code = r->program->code;
    const uint8_t(*sets)[256] = r->program->sets;
    BackrefFrame* stack = r->scratch->stack;
    const size_t capacity = r->scratch->stack_capacity;
    int32_t* regs = r->scratch->registers;
    const unsigned char* text = r->text;
    const int32_t length = r->length;
    size_t sp = 0;
    int32_t pc = 0;
    int32_t pos = r->start;
    for (int32_t i = 0; i < 2 * r->program->capture_count; ++i)
        regs[i] = -1;

    for (;;) {
        if (--r->budget < 0)
            return OUTCOME_EXHAUSTED;
        const BackrefInstruction& in = code[pc];
        bool ok = true;
        switch (in.op) {
        case OP_BYTE:
            ok = pos < length && text[pos] == in.arg;
            pos += 1;
            ++pc;
            break;
        case OP_SET:
            ok = pos < length && sets[in.x][text[pos]];
            pos += 1;
            ++pc;
            break;
        case OP_SPAN: {
            int32_t from = pos;
            while (pos < length && sets[in.x][text[pos]])
                ++pos;
            if (pos > from && in.arg == SPAN_GIVES_BACK) {
                if (sp == capacity)
                    return OUTCOME_EXHAUSTED;
                stack[sp++] = {FRAME_SPAN, pc + 1, pos - 1, from};
            }
            ++pc;
            break;
        }
        case OP_FAIL:
            ok = false;
            break;
        case OP_SPLIT:
            if (sp == capacity)
                return OUTCOME_EXHAUSTED;
            stack[sp++] = {FRAME_BRANCH, in.y, pos, 0};
            pc = in.x;
            break;
        case OP_JUMP:
            pc = in.x;
            break;
        case OP_SAVE:
            if (sp == capacity)
                return OUTCOME_EXHAUSTED;
            stack[sp++] = {FRAME_RESTORE, in.reg, 0, regs[in.reg]};
            regs[in.reg] = pos;
            ++pc;
            break;
        case OP_RECALL: {
            int32_t n = recall_length(r, in.reg, pos);
            ok = n >= 0;
            pos += n;
            ++pc;
            break;
        }
        case OP_ASSERT:
            ok = assertion_holds(r, in.arg, pos);
            ++pc;
            break;
        case OP_MATCH:
            if (end_allowed(r, pos))
                return OUTCOME_MATCHED;
            ok = false;
            break;
        }
        while (!ok) {
            if (sp == 0)
                return OUTCOME_FAILED;
            BackrefFrame& f = stack[sp - 1];
            if (f.kind == FRAME_RESTORE) {
                regs[f.pc] = f.value;
                --sp;
                continue;
            }
            pc = f.pc;
            pos = f.pos;
            if (f.kind == FRAME_SPAN && f.pos > f.value)
                --f.pos;
            else
                --sp;
            ok = true;
        }
    }
}

// The step budget of a line: enough for every pattern the verifier meets in
// practice many times over, small enough that a pattern that would take the
// backtracking search exponential time hands the line to the library soon.
int64_t line_budget(int32_t length)
{
    return 4096 + 256 * int64_t(length + 1);
}

// Whether a match may begin at s: the byte there can start one, and the
// program's first step, when it is an assertion, holds.
bool may_start_at(const Run* r, int32_t s)
{
    const BackrefProgram* p = r->program;
    if (!p->starts_empty && (s >= r->length || !p->first_bytes[r->text[s]]))
        return false;
    if (p->code[0].op == OP_ASSERT && !assertion_holds(r, p->code[0].arg, s))
        return false;
    if (r->mode.match_words && word_before(r, s))
        return false;
    return true;
}

}  // namespace

// The backtrack stack holds this many frames; a line that needs more is
// left to the library.
constexpr size_t STACK_FRAMES = 16384;

bool backref_scratch_init(BackrefScratch* scratch, const BackrefProgram* program)
{
    *scratch = BackrefScratch{};
    size_t registers = size_t(2 * program->capture_count);
    scratch->registers =
        static_cast<int32_t*>(std::malloc(sizeof(int32_t) * (registers > 0 ? registers : 1)));
    scratch->stack = static_cast<BackrefFrame*>(std::malloc(sizeof(BackrefFrame) * STACK_FRAMES));
    if (scratch->registers == nullptr || scratch->stack == nullptr) {
        backref_scratch_release(scratch);
        return false;
    }
    scratch->stack_capacity = STACK_FRAMES;
    return true;
}

void backref_scratch_release(BackrefScratch* scratch)
{
    std::free(scratch->registers);
    std::free(scratch->stack);
    *scratch = BackrefScratch{};
}

BackrefVerdict backref_verify_line(const BackrefProgram* program, BackrefScratch* scratch,
                                   const unsigned char* text, size_t length, VerifyMode mode)
{
    if (length > size_t(INT32_MAX / 2))
        return BACKREF_UNDECIDED;
    Run r{program, scratch, text, int32_t(length), mode, 0, line_budget(int32_t(length))};
    int32_t last_start = mode.match_lines ? 0 : r.length;
    for (int32_t s = 0; s <= last_start; ++s) {
        if (!may_start_at(&r, s))
            continue;
        r.start = s;
        Outcome o = run_from_start(&r);
        if (o == OUTCOME_MATCHED)
            return BACKREF_MATCH;
        if (o == OUTCOME_EXHAUSTED)
            return BACKREF_UNDECIDED;
    }
    return BACKREF_NO_MATCH;
}
