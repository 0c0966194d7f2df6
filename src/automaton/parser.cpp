// The recursive-descent parser: tokens of the lexer in, the pattern as a
// postfix token stream in the record out, with the leaf count and the
// operand-stack depth that walking the stream needs.
#include "automaton/automaton_internal.h"

namespace {

// Does nothing once an error is recorded, so the parse functions can emit without checking for
// failure. It also simulates the later walk's operand stack: for "ab" the stream is a, b,
// TOK_SEQUENCE, the depth goes 1, 2, 1, and max_depth must be at least 2.
void emit_token(ParseContext* ctx, Token t)
{
    Automaton* dfa = ctx->target;
    if (ctx->error != nullptr)
        return;
    if (dfa->token_count >= dfa->token_capacity) {
        int32_t capacity = grow_capacity(dfa->token_capacity, dfa->token_count);
        if (capacity < 0 || !resize_array(&dfa->token_stream, size_t(capacity))) {
            parse_failed(ctx, MEMORY_EXHAUSTED);
            return;
        }
        // Recorded only after the resize succeeded, so the capacity never exceeds the storage.
        dfa->token_capacity = capacity;
    }
    dfa->token_stream[dfa->token_count++] = t;
    switch (t) {
    case TOK_OPTIONAL:
    case TOK_ZERO_OR_MORE:
    case TOK_ONE_OR_MORE:
        break;
    // Two operands become one, whereas a repetition replaces its single operand in place.
    case TOK_SEQUENCE:
    case TOK_EITHER:
        --ctx->stack_depth;
        break;
    // Takes a stack slot but is no leaf, since it adds nothing to the first and last sets sized by
    // leaf_count.
    case TOK_NOTHING:
        ++ctx->stack_depth;
        break;
    default:
        ++dfa->leaf_count;
        ++ctx->stack_depth;
        break;
    }
    if (dfa->max_depth < ctx->stack_depth)
        dfa->max_depth = ctx->stack_depth;
}

void advance(ParseContext* ctx)
{
    ctx->current_token = next_token(ctx);
}

// A token that parse_atom does not consume must be listed here or be a repetition operator, or
// parse_sequence would loop without advancing.
bool ends_sequence(Token t)
{
    // A whole-pattern start anchor can only stand first; anywhere else it
    // ends the sequence, and the caller reports the leftover input.
    return t == TOK_GROUP_CLOSE || t == TOK_EITHER || t == TOK_PATTERN_LINE_END ||
           t == TOK_PATTERN_LINE_START || t < 0;
}

bool is_repetition(Token t)
{
    return t == TOK_OPTIONAL || t == TOK_ZERO_OR_MORE || t == TOK_ONE_OR_MORE;
}

void parse_alternation(ParseContext* ctx);

void parse_atom(ParseContext* ctx)
{
    Token t = ctx->current_token;
    if (is_byte_token(t) || is_class_token(t) || t == TOK_RECALL || is_anchor_token(t)) {
        emit_token(ctx, t);
        advance(ctx);
    } else if (t == TOK_GROUP_OPEN) {
        // Groups recurse through parse_alternation, so this limit bounds the call stack. Only open
        // groups count: "(a)(b)" reaches depth 1, "((a))" depth 2.
        if (++ctx->group_depth > MAX_GROUP_DEPTH) {
            parse_failed(ctx, MEMORY_EXHAUSTED);
            return;
        }
        advance(ctx);
        parse_alternation(ctx);
        if (ctx->current_token != TOK_GROUP_CLOSE) {
            parse_failed(ctx, "Unbalanced (");
            return;
        }
        --ctx->group_depth;
        advance(ctx);
    } else {
        // An empty operand: an empty group or alternative, or an operator
        // with nothing before it.
        emit_token(ctx, TOK_NOTHING);
    }
}

void parse_repetition(ParseContext* ctx)
{
    parse_atom(ctx);
    while (is_repetition(ctx->current_token)) {
        emit_token(ctx, ctx->current_token);
        advance(ctx);
    }
}

// Joins to the left: "abc" gives a b SEQUENCE c SEQUENCE, which needs two stack slots however long
// the sequence is.
void parse_sequence(ParseContext* ctx)
{
    parse_repetition(ctx);
    while (!ends_sequence(ctx->current_token)) {
        parse_repetition(ctx);
        emit_token(ctx, TOK_SEQUENCE);
    }
}

void parse_alternation(ParseContext* ctx)
{
    parse_sequence(ctx);
    while (ctx->current_token == TOK_EITHER) {
        advance(ctx);
        parse_sequence(ctx);
        emit_token(ctx, TOK_EITHER);
    }
}

}  // namespace

const char* parse_pattern(const char* pattern, size_t length, const MatcherSettings* settings,
                          Automaton* dfa)
{
    if (settings == nullptr)
        return "No syntax specified";
    ParseContext ctx{};
    ctx.target = dfa;
    ctx.settings = settings;
    ctx.cursor = ctx.pattern_start = reinterpret_cast<const unsigned char*>(pattern);
    ctx.remaining = length;
    ctx.at_expression_start = 1;
    ctx.after_operand = 0;

    advance(&ctx);
    // Operands of earlier patterns still occupy the stack, so counting resumes from the old
    // maximum, an upper bound on the real depth.
    ctx.stack_depth = dfa->max_depth;
    // The anchor is sequenced with the whole alternation, not just its first branch.
    if (ctx.current_token == TOK_PATTERN_LINE_START) {
        emit_token(&ctx, TOK_LINE_START);
        advance(&ctx);
        parse_alternation(&ctx);
        emit_token(&ctx, TOK_SEQUENCE);
    } else {
        parse_alternation(&ctx);
    }
    if (ctx.current_token == TOK_PATTERN_LINE_END) {
        emit_token(&ctx, TOK_LINE_END);
        emit_token(&ctx, TOK_SEQUENCE);
        advance(&ctx);
    }
    if (ctx.current_token != TOK_INPUT_END)
        parse_failed(&ctx, "Unbalanced )");
    // Keeps the increment of pattern_count below from overflowing.
    if (dfa->pattern_count == INT32_MAX)
        parse_failed(&ctx, MEMORY_EXHAUSTED);

    // Accept markers are negative: pattern 0 gets -1, pattern 1 gets -2.
    emit_token(&ctx, -1 - dfa->pattern_count);
    emit_token(&ctx, TOK_SEQUENCE);
    // Joins this pattern to the earlier ones, leaving one operand for the whole stream.
    if (dfa->pattern_count > 0)
        emit_token(&ctx, TOK_EITHER);
    if (ctx.error == nullptr)
        ++dfa->pattern_count;
    return ctx.error;
}
