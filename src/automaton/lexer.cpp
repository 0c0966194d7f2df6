// Class interning and the lexer: pattern bytes in, one token at a time out,
// under the six syntax bits and case folding.
#include "automaton/automaton_internal.h"
#include "ascii.h"

// Only the first message is kept, so a later failure cannot hide the cause. Zeroing remaining
// makes each later next_token call return TOK_INPUT_END, which ends the parse through its ordinary
// end-of-input path.
void parse_failed(ParseContext* ctx, const char* message)
{
    if (ctx->error == nullptr)
        ctx->error = message;
    ctx->remaining = 0;
    ctx->current_token = TOK_INPUT_END;
}

// Returns the index of an equal class already stored, or appends a copy, so equal sets share one
// token however they were spelled. Gives -1 when the array cannot grow. Growth may move the array:
// hold on to the index, not to a pointer into classes.
int32_t intern_class(Automaton* dfa, const ByteSet* set)
{
    for (int32_t k = 0; k < dfa->class_count; ++k)
        if (class_equal(set, &dfa->classes[k]))
            return k;
    if (dfa->class_count >= dfa->class_capacity) {
        // Class tokens are TOK_CLASS_BASE + k and must stay within a Token.
        int32_t capacity =
            grow_capacity(dfa->class_capacity, dfa->class_count, INT32_MAX - TOK_CLASS_BASE);
        if (capacity < 0 || !resize_array(&dfa->classes, size_t(capacity)))
            return -1;
        // Recorded only after the resize has succeeded, so that a failed one does not leave a
        // capacity the array lacks.
        dfa->class_capacity = capacity;
    }
    class_copy(set, &dfa->classes[dfa->class_count]);
    return dfa->class_count++;
}

namespace {

bool syntax_has(const ParseContext* ctx, uint32_t bit)
{
    return (ctx->settings->syntax_flags & bit) != 0;
}

int other_case(int c) { return ascii_other_case(c); }

// Turns a failed interning into a parse error, so callers can return the result as it is.
Token class_token(ParseContext* ctx, const ByteSet* set)
{
    int32_t k = intern_class(ctx->target, set);
    if (k < 0) {
        parse_failed(ctx, MEMORY_EXHAUSTED);
        return TOK_INPUT_END;
    }
    return TOK_CLASS_BASE + k;
}

// The two flags are the lexer's only memory of earlier tokens: after_operand lets a following "*"
// repeat, and a cleared at_expression_start makes a following "^" an ordinary byte unless
// operators are free.
void operand_seen(ParseContext* ctx)
{
    ctx->at_expression_start = 0;
    ctx->after_operand = 1;
}

void expression_starts(ParseContext* ctx)
{
    ctx->at_expression_start = 1;
    ctx->after_operand = 0;
}

// Under folding a letter becomes the class of its two cases, so "a" and "A" intern to the same
// token. Any other byte is its own token value.
Token ordinary_byte(ParseContext* ctx, int c)
{
    operand_seen(ctx);
    if (ctx->settings->fold_case && is_ascii_letter(static_cast<unsigned>(c))) {
        ByteSet both;
        class_clear(&both);
        class_add(c, &both);
        class_add(other_case(c), &both);
        return class_token(ctx, &both);
    }
    return c;
}

// True when the unread bytes begin with `text` of `length` bytes.
bool next_bytes_are(const ParseContext* ctx, const char* text, size_t length)
{
    if (ctx->remaining < length)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (ctx->cursor[i] != static_cast<unsigned char>(text[i]))
            return false;
    return true;
}

// "$" is an anchor at the end of the pattern, in front of a group close or an
// alternation, or anywhere under SYNTAX_FREE_OPERATORS.
bool dollar_is_anchor(const ParseContext* ctx)
{
    if (syntax_has(ctx, SYNTAX_FREE_OPERATORS) || ctx->remaining == 0)
        return true;
    // The end of the pattern was accepted above, so here more bytes follow and "$" is an ordinary
    // byte.
    if (syntax_has(ctx, SYNTAX_WHOLE_PATTERN_ANCHORS))
        return false;
    // Only the spelling that the syntax treats as an operator counts: without SYNTAX_BARE_GROUPS,
    // the "$" in "a$\)" is an anchor and the one in "a$)" is a byte.
    bool closes = syntax_has(ctx, SYNTAX_BARE_GROUPS) ? next_bytes_are(ctx, ")", 1)
                                                 : next_bytes_are(ctx, "\\)", 2);
    bool alternates = syntax_has(ctx, SYNTAX_BARE_ALTERNATION) ? next_bytes_are(ctx, "|", 1)
                                                          : next_bytes_are(ctx, "\\|", 2);
    return closes || alternates;
}

// `at` is the position of the "^" itself, as the cursor has already moved past it.
bool caret_is_anchor(const ParseContext* ctx, const unsigned char* at)
{
    if (syntax_has(ctx, SYNTAX_FREE_OPERATORS))
        return true;
    if (!ctx->at_expression_start)
        return false;
    return !syntax_has(ctx, SYNTAX_WHOLE_PATTERN_ANCHORS) || at == ctx->pattern_start;
}

Token alternation(ParseContext* ctx)
{
    expression_starts(ctx);
    return TOK_EITHER;
}

Token group_open(ParseContext* ctx)
{
    expression_starts(ctx);
    return TOK_GROUP_OPEN;
}

Token group_close(ParseContext* ctx)
{
    operand_seen(ctx);
    return TOK_GROUP_CLOSE;
}

// A repetition operator applies only after an operand, unless every operator
// is free to stand anywhere; elsewhere it is the byte itself.
Token repetition(ParseContext* ctx, Token op, int c)
{
    // The flags stay as they are when an operator is returned, so both stars of "a**" are
    // operators. In a leading "**" the first is a byte, which then serves as the operand of the
    // second.
    if (syntax_has(ctx, SYNTAX_FREE_OPERATORS) || ctx->after_operand)
        return op;
    return ordinary_byte(ctx, c);
}

// The next byte inside a bracket expression, or -1 (with the error set) when
// the pattern ends there; what the expression collected is then dropped.
int read_bracket_byte(ParseContext* ctx)
{
    if (ctx->remaining == 0) {
        parse_failed(ctx, "Unbalanced [");
        return -1;
    }
    --ctx->remaining;
    return *ctx->cursor++;
}

void bracket_add(const ParseContext* ctx, int b, ByteSet* set)
{
    class_add(b, set);
    if (ctx->settings->fold_case && b < 128)
        class_add(other_case(b), set);
}

// A bracket expression, "[" already read. The byte right after "[" or "[^"
// is always a member; a range whose end is below its start adds nothing.
Token bracket_expression(ParseContext* ctx)
{
    ByteSet members;
    class_clear(&members);
    int c = read_bracket_byte(ctx);
    bool invert = c == '^';
    if (invert)
        c = read_bracket_byte(ctx);
    // c is the member waiting to be added and d the byte after it, read ahead to spot a range. In
    // "[a-c]", c is "a", d is "-" and then "c", three bytes are added, and the next c is "]",
    // which ends the loop. The test comes last so that the first "]" of "[]a]" is a member.
    do {
        int d = read_bracket_byte(ctx);
        if (d == '-') {
            d = read_bracket_byte(ctx);
            for (int b = c; b <= d; ++b)
                bracket_add(ctx, b, &members);
            c = read_bracket_byte(ctx);
        } else {
            bracket_add(ctx, c, &members);
            c = d;
        }
    } while (c != ']' && ctx->error == nullptr);
    if (ctx->error != nullptr)
        return TOK_INPUT_END;
    // Inverting after folding makes "[^a]" exclude both cases under folding. A line feed stays in
    // an inverted class unless it was listed, unlike with ".".
    if (invert)
        class_invert(&members);
    operand_seen(ctx);
    return class_token(ctx, &members);
}

Token word_class(ParseContext* ctx, bool inverted)
{
    // A copy, because class_invert works in place.
    ByteSet words = WORD_BYTES;
    if (inverted)
        class_invert(&words);
    operand_seen(ctx);
    return class_token(ctx, &words);
}

Token escaped(ParseContext* ctx)
{
    if (ctx->remaining == 0) {
        parse_failed(ctx, "Unfinished \\ quote");
        return TOK_INPUT_END;
    }
    --ctx->remaining;
    int e = *ctx->cursor++;
    switch (e) {
    case '1': case '2': case '3': case '4': case '5':
    case '6': case '7': case '8': case '9':
        // The digit is dropped: the automaton does not compare the repeated text, and
        // run_automaton reports has_recall to its caller instead.
        operand_seen(ctx);
        return TOK_RECALL;
    case '<':
    case '>':
    case 'b':
    case 'B':
        // after_operand is left alone, so the star in "a\b*" is an operator while in a group
        // opening with "\b*" it is a byte, unless operators are free.
        ctx->at_expression_start = 0;
        return e == '<' ? TOK_WORD_START : e == '>' ? TOK_WORD_END
               : e == 'b' ? TOK_WORD_EDGE : TOK_NOT_WORD_EDGE;
    case 'w':
    case 'W':
        return word_class(ctx, e == 'W');
    case '|':
        // The bare and the escaped spelling swap roles with the syntax bit, so exactly one of "|"
        // and "\|" alternates; groups work the same way.
        return syntax_has(ctx, SYNTAX_BARE_ALTERNATION) ? ordinary_byte(ctx, e) : alternation(ctx);
    case '(':
        return syntax_has(ctx, SYNTAX_BARE_GROUPS) ? ordinary_byte(ctx, e) : group_open(ctx);
    case ')':
        return syntax_has(ctx, SYNTAX_BARE_GROUPS) ? ordinary_byte(ctx, e) : group_close(ctx);
    case '+':
    case '?':
        if (!syntax_has(ctx, SYNTAX_ESCAPED_REPEATS))
            return ordinary_byte(ctx, e);
        return repetition(ctx, e == '+' ? TOK_ONE_OR_MORE : TOK_OPTIONAL, e);
    default:
        return ordinary_byte(ctx, e);
    }
}

}  // namespace

// The meaning of a byte depends on flags set by the tokens before it, so a pattern must be read in
// order from its start. At the end, repeated calls keep returning TOK_INPUT_END.
Token next_token(ParseContext* ctx)
{
    if (ctx->remaining == 0)
        return TOK_INPUT_END;
    const unsigned char* at = ctx->cursor;
    int c = *ctx->cursor++;
    // Must come before the switch: dollar_is_anchor takes remaining as the count of bytes after
    // the "$".
    --ctx->remaining;
    switch (c) {
    case '\n':
        return syntax_has(ctx, SYNTAX_NEWLINE_ALTERNATION) ? alternation(ctx)
                                                            : ordinary_byte(ctx, c);
    case '$':
        if (!dollar_is_anchor(ctx))
            return ordinary_byte(ctx, c);
        return syntax_has(ctx, SYNTAX_WHOLE_PATTERN_ANCHORS) ? TOK_PATTERN_LINE_END : TOK_LINE_END;
    case '^':
        if (!caret_is_anchor(ctx, at))
            return ordinary_byte(ctx, c);
        // A second "^" in "^^" is therefore a byte, unless operators are free.
        ctx->at_expression_start = 0;
        return syntax_has(ctx, SYNTAX_WHOLE_PATTERN_ANCHORS) ? TOK_PATTERN_LINE_START
                                                             : TOK_LINE_START;
    case '(':
        return syntax_has(ctx, SYNTAX_BARE_GROUPS) ? group_open(ctx) : ordinary_byte(ctx, c);
    case ')':
        return syntax_has(ctx, SYNTAX_BARE_GROUPS) ? group_close(ctx) : ordinary_byte(ctx, c);
    case '|':
        return syntax_has(ctx, SYNTAX_BARE_ALTERNATION) ? alternation(ctx) : ordinary_byte(ctx, c);
    case '*':
        return repetition(ctx, TOK_ZERO_OR_MORE, c);
    case '+':
    case '?':
        // The mirror of the test in escaped; "*" has no such bit and is written bare in each
        // syntax.
        if (syntax_has(ctx, SYNTAX_ESCAPED_REPEATS))
            return ordinary_byte(ctx, c);
        return repetition(ctx, c == '+' ? TOK_ONE_OR_MORE : TOK_OPTIONAL, c);
    case '.': {
        ByteSet any;
        class_clear(&any);
        class_invert(&any);
        class_remove('\n', &any);
        operand_seen(ctx);
        return class_token(ctx, &any);
    }
    case '[':
        return bracket_expression(ctx);
    case '\\':
        return escaped(ctx);
    default:
        return ordinary_byte(ctx, c);
    }
}
