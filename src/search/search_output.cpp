// A search's output: staged in the search's room, handed to its sink, and
// the sink of the standard streams.
#include "search/search_output.h"

#include <cstdio>

namespace {

// Gathers a search's output in its staging room and passes it to the sink in order. Small writes
// collect until one no longer fits; put_through then empties the room before dealing with the new
// bytes. Diagnostics skip the room but empty it first, and search_flush has to run before the room
// is freed, or staged bytes are lost.
void write_standard_stream(void*, SinkStream stream, const void* bytes, size_t length)
{
    fwrite_unlocked(bytes, 1, length, stream == SINK_OUTPUT ? stdout : stderr);
}

void flush_standard_output(void*)
{
    std::fflush(stdout);
}

void hand_over(StagedOutput* out)
{
    if (out->used == 0)
        return;
    out->sink.write(out->sink.context, SINK_OUTPUT, out->staged, out->used);
    out->used = 0;
}

}  // namespace

OutputSink standard_streams_sink()
{
    return {write_standard_stream, flush_standard_output, nullptr, false};
}

void put_through(StagedOutput* out, const void* bytes, size_t length)
{
    hand_over(out);
    if (length == 0)
        return;
    // Strictly less: a block of exactly room bytes, or any block when room is 0, goes to the sink
    // uncopied.
    if (length < out->room) {
        std::memcpy(out->staged, bytes, length);
        out->used = length;
        return;
    }
    out->sink.write(out->sink.context, SINK_OUTPUT, bytes, length);
}

void put_colour_start(StagedOutput* out, const OutputColours& colours, const char* colour)
{
    if (*colour == '\0')
        return;
    put_bytes(out, "\33[", 2);
    put_bytes(out, colour, std::strlen(colour));
    put_byte(out, 'm');
    if (colours.erase_line)
        put_bytes(out, "\33[K", 3);
}

void put_colour_end(StagedOutput* out, const OutputColours& colours, const char* colour)
{
    if (*colour == '\0')
        return;
    put_bytes(out, "\33[m", 3);
    if (colours.erase_line)
        put_bytes(out, "\33[K", 3);
}

char* decimal_before(char* end, uint64_t value)
{
    // Digits come out lowest first, so they are stored backwards from end; testing after the first
    // digit makes 0 give "0".
    do {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return end;
}

void put_output(Search* search, const void* bytes, size_t length)
{
    put_bytes(&search->out, bytes, length);
}

void put_decimal(Search* search, uint64_t value, char separator)
{
    char text[DECIMAL_ROOM + 1];
    char* end = text + sizeof text;
    char* p = end;
    // Built from the back, so the separator goes in first: 42 with ':' becomes "42:".
    if (separator != '\0')
        *--p = separator;
    p = decimal_before(p, value);
    put_bytes(&search->out, p, static_cast<size_t>(end - p));
}

void put_diagnostic(Search* search, const char* line)
{
    // The sink must receive earlier output before the diagnostic that follows it.
    hand_over(&search->out);
    search->out.sink.write(search->out.sink.context, SINK_DIAGNOSTICS, line, std::strlen(line));
}

void search_flush(Search* search)
{
    hand_over(&search->out);
    if (search->out.sink.flush != nullptr)
        search->out.sink.flush(search->out.sink.context);
}
