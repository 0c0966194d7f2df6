// The search record: what one search owns, made and freed as a whole, and
// the reader's events that come back to it.
#include "search/message_marks.h"
#include "search/search_output.h"

#include <cerrno>
#include <cstdlib>

namespace {

// "Message #%lu (%lu bytes):\n", written at the moment the reader starts the
// message: during the buffer fill that brings its first byte. Under
// --heading the message is marked instead, for the heading that comes
// before its first printed line.
void message_started(void* context, const MessageStart* start)
{
    auto* search = static_cast<Search*>(context);
    const RunSettings& s = *search->settings;
    if (s.quiet)
        return;  // standard output stays empty
    if (s.headings) {
        if (!s.suppress_lines)
            mark_message(search, start);
        return;
    }
    const uint32_t number = start->number;
    const uint32_t length = start->length;
    static constexpr char head[] = "Message #";
    static constexpr char tail[] = " bytes):\n";
    char line[sizeof head + sizeof tail + 2 * DECIMAL_ROOM + 2];
    char* end = line + sizeof line;
    char* p = end - (sizeof tail - 1);
    std::memcpy(p, tail, sizeof tail - 1);
    p = decimal_before(p, length);
    *--p = '(';
    *--p = ' ';
    p = decimal_before(p, number);
    p -= sizeof head - 1;
    std::memcpy(p, head, sizeof head - 1);
    put_bytes(&search->out, p, static_cast<size_t>(end - p));
}

void reader_diagnostic(void* context, const char* line)
{
    put_diagnostic(static_cast<Search*>(context), line);
}

size_t read_from_source(void* context, char* buffer, size_t size)
{
    return read_message_text(static_cast<MessageSource*>(context), buffer, size);
}

}  // namespace

const char* init_search(Search* search, const RunSettings* settings, const SearchPattern* pattern,
                        const OutputSink* sink, size_t staging)
{
    *search = Search{};
    search->settings = settings;
    search->pattern = pattern;
    search->output.first_group = true;
    search->out.sink = *sink;
    search->source.events = {message_started, reader_diagnostic, search};
    search->source.options = &settings->reader;
    search->text = {read_from_source, &search->source};
    // The automaton's states and tables are built as the scans need them
    // and kept from one area to the next.
    init_automaton_cache(&search->cache, pattern->automaton);
    search->regex.translate = const_cast<unsigned char*>(pattern->translate);
    // With a fastmap the library skips the start positions at which no match
    // can begin, instead of trying a match at every one. The record owns it
    // (regfree frees it).
    search->regex.fastmap = static_cast<char*>(std::malloc(256));
    if (search->regex.fastmap == nullptr) {
        errno = ENOMEM;
        release_search(search);
        return SEARCH_OUT_OF_MEMORY;
    }
    if (const char* error = re_compile_pattern(pattern->regex_text, pattern->regex_length, &search->regex)) {
        release_search(search);
        return error;
    }
    re_compile_fastmap(&search->regex);
    if (staging > 0) {
        search->out.staged = static_cast<unsigned char*>(std::malloc(staging));
        search->out.room = staging;
    }
    if ((staging > 0 && search->out.staged == nullptr) || !buffer_init(&search->buffer)) {
        errno = ENOMEM;
        release_search(search);
        return SEARCH_OUT_OF_MEMORY;
    }
    return nullptr;
}

void release_search(Search* search)
{
    search_flush(search);
    buffer_release(&search->buffer);
    std::free(search->out.staged);
    search->regex.translate = nullptr;  // the pattern's table, not the library's to free
    if (search->regex.buffer != nullptr || search->regex.fastmap != nullptr)
        regfree(&search->regex);
    std::free(search->registers.start);
    std::free(search->registers.end);
    release_marks(&search->marks);
    release_message_source(&search->source);
    if (search->cache.dfa != nullptr)
        release_automaton_cache(&search->cache);
    *search = Search{};
}

void start_area(Search* search, const char* name)
{
    buffer_reset(&search->buffer);
    search->area_name = name;
    clear_marks(&search->marks);
    if (search->out.sink.areas_apart) {
        search->output.first_group = true;
        search->output.heading_serial = 0;
    }
}
