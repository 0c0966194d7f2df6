// Option words from one text (MOORSIFT_OPTIONS), split the way a shell
// splits a command line, without any expansion.
#include "driver/driver.h"

#include <cstdlib>
#include <cstring>

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The bytes a backslash escapes inside double quotes.
bool escapable_in_quotes(char c)
{
    return c == '$' || c == '`' || c == '"' || c == '\\' || c == '\n';
}

// Copies the word that starts at *p (not blank) to *out, NUL-ended, and
// moves *p past it and *out past the NUL. False when a quote is not closed.
bool copy_word(const char** p, char** out)
{
    const char* in = *p;
    char* to = *out;
    while (*in != '\0' && !is_blank(*in)) {
        if (*in == '\'') {
            const char* close = std::strchr(in + 1, '\'');
            if (close == nullptr)
                return false;
            std::memcpy(to, in + 1, static_cast<size_t>(close - in - 1));
            to += close - in - 1;
            in = close + 1;
        } else if (*in == '"') {
            for (++in; *in != '"'; ++in) {
                if (*in == '\0')
                    return false;
                if (*in == '\\' && escapable_in_quotes(in[1])) {
                    ++in;
                    if (*in == '\n')
                        continue;  // an escaped line feed joins the lines
                }
                *to++ = *in;
            }
            ++in;
        } else if (*in == '\\') {
            ++in;
            if (*in == '\0')
                break;
            if (*in != '\n')
                *to++ = *in;
            ++in;
        } else {
            *to++ = *in++;
        }
    }
    *to++ = '\0';
    *p = in;
    *out = to;
    return true;
}

}  // namespace

SplitResult split_option_words(const char* text, SplitWords* split)
{
    *split = {};
    size_t length = std::strlen(text);
    // A word is never longer than its text, and words are apart by a blank
    // or quotes, so count + 1 NULs and length bytes leave room for all.
    auto* bytes = static_cast<char*>(std::malloc(2 * length + 2));
    auto** words = static_cast<char**>(std::malloc((length / 2 + 2) * sizeof(char*)));
    if (bytes == nullptr || words == nullptr) {
        std::free(bytes);
        std::free(words);
        return SPLIT_NO_MEMORY;
    }
    size_t count = 0;
    char* out = bytes;
    const char* p = text;
    for (;;) {
        while (is_blank(*p))
            ++p;
        if (*p == '\0')
            break;
        words[count++] = out;
        if (!copy_word(&p, &out)) {
            std::free(bytes);
            std::free(words);
            return SPLIT_OPEN_QUOTE;
        }
    }
    *split = {words, count, bytes};
    return SPLIT_OK;
}

void free_split_words(SplitWords* split)
{
    std::free(split->words);
    std::free(split->text);
    *split = {};
}
