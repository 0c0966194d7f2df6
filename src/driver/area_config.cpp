// The areas listed in a tosser's configuration, for --areas.
//
// Two formats are read. A husky-style configuration is a list of keyword
// lines: "EchoArea TAG PATH [options]" (and NetmailArea, LocalArea, BadArea,
// DupeArea), where "-b Squish|Jam|Msg" names the base type (else the one of
// the last "EchoAreaDefault" for echo areas, else *.MSG) and the path
// "Passthrough" means no base; "include FILE" reads another file (relative
// to the directory of the one that names it); "set NAME=value" defines
// [NAME], which like the environment's variables is replaced in every later
// line; "#" begins a comment at the start of a line or after white space.
// Keywords are matched in any letter case, and every other keyword (a tosser's
// configuration has hundreds) is passed over. A classic AREAS.BBS is an
// origin line and then "PATH TAG links..." lines, '$' before a Squish path and
// ';' or '#' beginning a comment; a path without '$' is read by the operand
// rules. A file that holds none of the husky keywords is an AREAS.BBS.
#include "driver/area_names.h"
#include "driver/config_text.h"
#include "driver/driver.h"
#include "driver/fatal_error.h"

#include "msgtext/msgtext.h"

#include <fnmatch.h>
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The longest line either format may hold, before and after [NAME] is
// replaced: room for an area with some hundred links.
constexpr size_t MAX_LINE = 65536;

// The keywords that begin an area's line; the first is that of echo areas.
constexpr const char* AREA_KEYWORDS[] = {"EchoArea", "NetmailArea", "LocalArea", "BadArea",
                                         "DupeArea"};

// State over one configuration and the files it includes.
struct ConfigReader {
    AreaList* list;
    const TagFilter* filter;
    FILE* diagnostics;
    ConfigVariables variables;
    FileIdentity* reading;  // the files being read, the outermost first
    size_t reading_count;
    size_t reading_capacity;
    uint16_t default_kind;  // the base type of echo areas without -b
    char* line;             // the current line, MAX_LINE + 1 bytes
    char* expanded;         // ... with [NAME] replaced, MAX_LINE + 1 bytes
};

// Where a line stands, for its diagnostics.
struct LinePlace {
    const char* file;
    size_t number;
};

template <typename T>
bool grow(T** items, size_t* capacity)
{
    size_t more = *capacity == 0 ? 8 : *capacity * 2;
    void* grown = std::realloc(*items, more * sizeof(T));
    if (grown == nullptr)
        return false;
    *items = static_cast<T*>(grown);
    *capacity = more;
    return true;
}

void report_line(ConfigReader* reader, const LinePlace* place, const char* what,
                 const char* detail = nullptr)
{
    std::fprintf(reader->diagnostics, "%s: %s:%zu: %s", program_name, place->file, place->number,
                 what);
    if (detail != nullptr)
        std::fprintf(reader->diagnostics, " '%s'", detail);
    std::fputc('\n', reader->diagnostics);
    ++reader->list->problems;
}

// AREA_KIND_* of a -b value; 0 for one not known.
uint16_t base_kind(const char* type)
{
    if (same_word(type, "Squish"))
        return AREA_KIND_SQUISH;
    if (same_word(type, "Jam"))
        return AREA_KIND_JAM;
    if (same_word(type, "Msg"))
        return AREA_KIND_MSG;
    return 0;
}

// Reads the options after an area's path (or after EchoAreaDefault) for
// -b into *kind. False, after a diagnostic, when -b is not followed by a
// known type.
bool read_base_type(ConfigReader* reader, const LinePlace* place, char* cursor, uint16_t* kind)
{
    while (char* option = next_word(&cursor, true)) {
        if (!same_word(option, "-b"))
            continue;
        char* type = next_word(&cursor, true);
        if (type == nullptr) {
            report_line(reader, place, "missing base type after -b");
            return false;
        }
        *kind = base_kind(type);
        if (*kind == 0) {
            report_line(reader, place, "unknown base type", type);
            return false;
        }
    }
    return true;
}

bool tag_wanted(const TagFilter* filter, const char* tag)
{
    if (filter->count == 0)
        return true;
    for (size_t i = 0; i < filter->count; ++i)
        if (fnmatch(filter->globs[i], tag, FNM_CASEFOLD) == 0)
            return true;
    return false;
}

bool add_tagged_area(ConfigReader* reader, const char* tag, char* path, uint16_t kind)
{
    if (!tag_wanted(reader->filter, tag)) {
        std::free(path);
        return true;
    }
    return add_area(reader->list, tag, path, kind);
}

// "EchoArea TAG PATH [options]" and its kin. False when memory runs out.
bool read_area_line(ConfigReader* reader, const LinePlace* place, char* cursor, bool echo_area)
{
    char* tag = next_word(&cursor, true);
    char* path = next_word(&cursor, true);
    if (tag == nullptr || path == nullptr) {
        report_line(reader, place, tag == nullptr ? "missing area tag" : "missing path");
        return true;
    }
    if (same_word(path, "Passthrough"))
        return true;
    uint16_t kind = echo_area ? reader->default_kind : uint16_t{AREA_KIND_MSG};
    if (!read_base_type(reader, place, cursor, &kind))
        return true;
    char* copy = strdup(path);
    return copy != nullptr && add_tagged_area(reader, tag, copy, kind);
}

// "set NAME=value"; the value runs to the end of the line, white space
// around it dropped. False when memory runs out.
bool read_set_line(ConfigReader* reader, const LinePlace* place, char* rest)
{
    char* equals = std::strchr(rest, '=');
    while (is_config_blank(*rest))
        ++rest;
    char* name_end = equals;
    while (name_end != nullptr && name_end > rest && is_config_blank(name_end[-1]))
        --name_end;
    if (equals == nullptr || name_end == rest) {
        report_line(reader, place, "set wants NAME=value");
        return true;
    }
    char* value = equals + 1;
    while (is_config_blank(*value))
        ++value;
    size_t value_length = std::strlen(value);
    while (value_length > 0 && is_config_blank(value[value_length - 1]))
        --value_length;
    return set_config_variable(&reader->variables, rest, static_cast<size_t>(name_end - rest), value,
                               value_length);
}

bool read_husky_file(ConfigReader* reader, const char* path, const LinePlace* included_at);

// "include FILE": a relative name is taken from the directory of the file
// that names it. False when memory runs out.
bool read_include_line(ConfigReader* reader, const LinePlace* place, char* cursor)
{
    char* name = next_word(&cursor, true);
    if (name == nullptr) {
        report_line(reader, place, "missing file name after include");
        return true;
    }
    char* path;
    const char* slash = std::strrchr(place->file, '/');
    if (name[0] == '/' || slash == nullptr) {
        path = strdup(name);
    } else {
        char* directory = copy_prefix(place->file, static_cast<size_t>(slash - place->file) + 1);
        path = directory != nullptr ? joined_path(directory, name) : nullptr;
        std::free(directory);
    }
    if (path == nullptr)
        return false;
    bool ok = read_husky_file(reader, path, place);
    std::free(path);
    return ok;
}

// One line of a husky configuration, in reader->line. False when memory
// runs out.
bool read_husky_line(ConfigReader* reader, const LinePlace* place)
{
    cut_comment(reader->line);
    if (!expand_config_variables(&reader->variables, reader->line, reader->expanded, MAX_LINE)) {
        report_line(reader, place, "line too long");
        return true;
    }
    char* cursor = reader->expanded;
    char* keyword = next_word(&cursor, true);
    if (keyword == nullptr)
        return true;
    for (const char* area_keyword : AREA_KEYWORDS)
        if (same_word(keyword, area_keyword))
            return read_area_line(reader, place, cursor, area_keyword == AREA_KEYWORDS[0]);
    if (same_word(keyword, "EchoAreaDefault")) {
        uint16_t kind = AREA_KIND_MSG;
        if (read_base_type(reader, place, cursor, &kind))
            reader->default_kind = kind;
        return true;
    }
    if (same_word(keyword, "include"))
        return read_include_line(reader, place, cursor);
    if (same_word(keyword, "set"))
        return read_set_line(reader, place, cursor);
    return true;
}

// One line of an AREAS.BBS, in reader->line; *origin_seen says whether the
// origin line has gone by. False when memory runs out.
bool read_areas_bbs_line(ConfigReader* reader, const LinePlace* place, bool* origin_seen)
{
    char* cursor = reader->line;
    while (is_config_blank(*cursor))
        ++cursor;
    if (*cursor == '\0' || *cursor == ';' || *cursor == '#')
        return true;
    if (!*origin_seen) {
        *origin_seen = true;
        return true;
    }
    char* path = next_word(&cursor, false);
    char* tag = next_word(&cursor, false);
    if (std::strcmp(path, "$") == 0) {
        report_line(reader, place, "missing path");
        return true;
    }
    if (tag == nullptr) {
        report_line(reader, place, "missing area tag");
        return true;
    }
    AreaOperand named;
    if (!classify_operand(path, &named))
        return false;
    return add_tagged_area(reader, tag, named.path, named.kind);
}

// Calls take_line(place) with every line of text copied into reader->line,
// its line feed and a carriage return before it dropped; a line longer
// than MAX_LINE is reported instead. False as soon as take_line is.
template <typename TakeLine>
bool for_each_line(ConfigReader* reader, const char* file, const ConfigText* text,
                   TakeLine take_line)
{
    LinePlace place = {file, 0};
    size_t at = 0;
    while (at < text->length) {
        const char* start = text->bytes + at;
        const auto* feed = static_cast<const char*>(std::memchr(start, '\n', text->length - at));
        size_t length = feed != nullptr ? static_cast<size_t>(feed - start) : text->length - at;
        at += length + (feed != nullptr ? 1 : 0);
        ++place.number;
        if (length > 0 && start[length - 1] == '\r')
            --length;
        if (length > MAX_LINE) {
            report_line(reader, &place, "line too long");
            continue;
        }
        std::memcpy(reader->line, start, length);
        reader->line[length] = '\0';
        if (!take_line(&place))
            return false;
    }
    return true;
}

// True when a line of the text begins with a husky keyword: an area
// keyword, EchoAreaDefault or include, or set before a word with '=' (an
// AREAS.BBS's origin line may well begin with "Set").
bool holds_husky_keywords(const ConfigText* text)
{
    const char* bytes = text->bytes;
    size_t at = 0;
    while (at < text->length) {
        const void* feed = std::memchr(bytes + at, '\n', text->length - at);
        size_t end = feed != nullptr ? static_cast<size_t>(static_cast<const char*>(feed) - bytes)
                                     : text->length;
        while (at < end && is_config_blank(bytes[at]))
            ++at;
        size_t start = at;
        while (at < end && !is_config_blank(bytes[at]))
            ++at;
        auto is_word = [&](const char* keyword) {
            size_t length = std::strlen(keyword);
            return at - start == length && strncasecmp(bytes + start, keyword, length) == 0;
        };
        for (const char* keyword : AREA_KEYWORDS)
            if (is_word(keyword))
                return true;
        if (is_word("EchoAreaDefault") || is_word("include"))
            return true;
        if (is_word("set") && std::memchr(bytes + at, '=', end - at) != nullptr)
            return true;
        at = end + 1;
    }
    return false;
}

// Reads a file for the reader: reports one that cannot be read (at the
// include line that names it, when there is one) and refuses one that is
// being read already. 1 with text filled when there is a file to read, 0
// when there is none, -1 when memory runs out.
int open_config(ConfigReader* reader, const char* path, const LinePlace* included_at,
                ConfigText* text, FileIdentity* identity)
{
    int cause = read_config_file(path, text, identity);
    if (cause == ENOMEM)
        return -1;
    if (cause != 0) {
        if (included_at != nullptr) {
            std::fprintf(reader->diagnostics, "%s: %s:%zu: cannot read include file '%s' (%s)\n",
                         program_name, included_at->file, included_at->number, path,
                         std::strerror(cause));
        } else {
            std::fprintf(reader->diagnostics, "%s: %s: %s\n", program_name, path,
                         std::strerror(cause));
        }
        ++reader->list->problems;
        return 0;
    }
    for (size_t i = 0; i < reader->reading_count; ++i) {
        if (reader->reading[i].device == identity->device &&
            reader->reading[i].inode == identity->inode) {
            report_line(reader, included_at, "include loop: already reading", path);
            std::free(text->bytes);
            *text = {};
            return 0;
        }
    }
    return 1;
}

// Reads the lines of a husky file (its text read already) and every file
// it includes. False when memory runs out.
bool read_husky_text(ConfigReader* reader, const char* path, const ConfigText* text,
                     const FileIdentity* identity)
{
    if (reader->reading_count == reader->reading_capacity &&
        !grow(&reader->reading, &reader->reading_capacity))
        return false;
    reader->reading[reader->reading_count++] = *identity;
    bool ok = for_each_line(reader, path, text,
                            [reader](const LinePlace* place) { return read_husky_line(reader, place); });
    --reader->reading_count;
    return ok;
}

bool read_husky_file(ConfigReader* reader, const char* path, const LinePlace* included_at)
{
    ConfigText text;
    FileIdentity identity;
    int opened = open_config(reader, path, included_at, &text, &identity);
    if (opened <= 0)
        return opened == 0;
    bool ok = read_husky_text(reader, path, &text, &identity);
    std::free(text.bytes);
    return ok;
}

void free_reader(ConfigReader* reader)
{
    free_config_variables(&reader->variables);
    std::free(reader->reading);
    std::free(reader->line);
    std::free(reader->expanded);
}

}  // namespace

bool add_listed_areas(AreaList* list, const char* file, const TagFilter* filter,
                      FILE* diagnostics)
{
    ConfigReader reader = {};
    reader.list = list;
    reader.filter = filter;
    reader.diagnostics = diagnostics;
    reader.default_kind = AREA_KIND_MSG;
    reader.line = static_cast<char*>(std::malloc(MAX_LINE + 1));
    reader.expanded = static_cast<char*>(std::malloc(MAX_LINE + 1));
    ConfigText text = {};
    FileIdentity identity;
    int opened = reader.line != nullptr && reader.expanded != nullptr
                     ? open_config(&reader, file, nullptr, &text, &identity)
                     : -1;
    bool ok = opened >= 0;
    if (opened > 0) {
        if (holds_husky_keywords(&text)) {
            ok = read_husky_text(&reader, file, &text, &identity);
        } else {
            bool origin_seen = false;
            ok = for_each_line(&reader, file, &text, [&](const LinePlace* place) {
                return read_areas_bbs_line(&reader, place, &origin_seen);
            });
        }
    }
    std::free(text.bytes);
    free_reader(&reader);
    return ok;
}
