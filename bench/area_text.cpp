// area_text: writes the text that a search of an area sees, without the
// per-message header lines, to a plain file, so that another line-search
// tool can be timed on exactly the same text.
//
//   area_text [$]AREA-PATH[.jhr] OUTPUT-FILE
//
// A leading '$' names a Squish base, a path ending in .jhr a JAM base, any
// other path a *.MSG directory.
//
// The text comes from the message reader as the search buffer takes it, with
// the line feed the buffer supplies when the text does not end with one.
#include "msgtext/msgtext.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s [$]AREA-PATH[.jhr] OUTPUT-FILE\n", argv[0]);
        return 2;
    }
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        std::perror(argv[2]);
        return 2;
    }
    std::string area = argv[1];
    uint16_t kind = AREA_KIND_MSG;
    if (area[0] == '$') {
        kind = AREA_KIND_SQUISH;
        area.erase(0, 1);
    } else if (area.size() > 4 && area.compare(area.size() - 4, 4, ".jhr") == 0) {
        kind = AREA_KIND_JAM;
        area.resize(area.size() - 4);
    }
    MessageSource source = {};
    if (open_message_source(&source, area.c_str(), kind) != 0)
        return 2;
    std::vector<char> buffer(8192);
    char last = '\n';
    while (size_t n = read_message_text(&source, buffer.data(), buffer.size())) {
        std::fwrite(buffer.data(), 1, n, out);
        last = buffer[n - 1];
    }
    if (last != '\n')
        std::fputc('\n', out);
    int closed = close_message_source(&source);
    return std::fclose(out) == 0 && closed == 0 && source.failed_messages == 0 ? 0 : 2;
}
