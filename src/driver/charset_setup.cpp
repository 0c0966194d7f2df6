// The charsets of a run: --charset and --default-charset checked against
// what iconv knows, the locale's charset opened for the pattern (never made
// the process's locale: the regex library keeps matching bytes in the "C"
// locale), and the reader told what to decode into.
#include "driver/driver.h"

#include "driver/fatal_error.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The charset word that leaves the text as it is stored.
bool is_raw(const char* charset)
{
    return charset == nullptr || std::strcmp(charset, "raw") == 0;
}

// The locale of the environment (LC_ALL, LC_CTYPE, LANG), or the "C" locale
// when that cannot be had.
void open_locale_charset(PatternCharset* charset)
{
    if (open_pattern_charset(charset, "") == 0)
        return;
    int cause = errno;
    if (cause == ENOMEM)
        fatal_memory_exhausted();
    std::fprintf(stderr, "%s: the locale of the environment cannot be had; the \"C\" locale is used\n",
                 program_name);
    if (open_pattern_charset(charset, "C") != 0)
        fatal_memory_exhausted();
}

// Whether a decoder can decode name (null: the decoder's default) into
// target; runs out of memory fatally.
bool decodes(const char* target, const char* name)
{
    CharsetDecoder decoder;
    int result = open_decoder(&decoder, target, name);
    if (result == DECODER_NO_MEMORY) {
        errno = ENOMEM;
        fatal_memory_exhausted();
    }
    if (result != DECODER_OK)
        return false;
    close_decoder(&decoder);
    return true;
}

[[noreturn]] void unknown_charset(const char* option, const char* name)
{
    char what[160];
    std::snprintf(what, sizeof what, "option %s: unknown charset '%.64s'", option, name);
    usage_error(what);
}

}  // namespace

bool setup_charsets(const CommandOptions* options, RunSettings* settings, PatternCharset* charset)
{
    if (is_raw(options->charset))
        return false;
    open_locale_charset(charset);
    const char* target = charset->codeset;
    ReaderOptions& reader = settings->reader;
    reader.decode_into = target;
    if (std::strcmp(options->charset, "auto") != 0)
        reader.fixed_charset = options->charset;
    reader.default_charset = options->default_charset;
    // One decoder checks the target and the charset the text is decoded
    // from when there is nothing wrong; on a failure the culprit is sought.
    const char* main = reader.fixed_charset != nullptr ? reader.fixed_charset : reader.default_charset;
    if (decodes(target, main) &&
        (reader.fixed_charset == nullptr || reader.default_charset == nullptr ||
         decodes(target, reader.default_charset)))
        return true;
    if (!decodes(target, nullptr)) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: the locale's charset %s cannot be decoded into\n", program_name,
                     target);
        std::exit(2);
    }
    if (reader.fixed_charset != nullptr && !decodes(target, reader.fixed_charset))
        unknown_charset("--charset", reader.fixed_charset);
    unknown_charset("--default-charset", reader.default_charset);
}
