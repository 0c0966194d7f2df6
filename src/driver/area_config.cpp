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
#include "driver/driver.h"
#include "driver/fatal_error.h"

#include "msgtext/msgtext.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The longest line either format may hold, before and after [NAME] is
// replaced: room for an area with some hundred links.
constexpr size_t MAX_LINE = 65536;

// A configuration is read whole; one larger than this is refused.
constexpr size_t MAX_FILE_SIZE = 64u << 20;

// The keywords that begin an area's line; the first is that of echo areas.
constexpr const char* AREA_KEYWORDS[] = {"EchoArea", "NetmailArea", "LocalArea", "BadArea",
                                         "DupeArea"};


struct FileIdentity {
    dev_t device;
    ino_t inode;
};

struct Variable {
    char* name;
    char* value;
};

// State over one configuration and the files it includes.
struct ConfigReader {
    AreaList* list;
    const TagFilter* filter;
    FILE* diagnostics;
    Variable* variables;  // set NAME=value, in the order set
    size_t variable_count;
    size_t variable_capacity;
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

// One file's bytes.
struct ConfigText {
    char* bytes;
    size_t length;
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

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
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

// Reads the file at path whole, and its identity: 0, or the errno of the
// failure (EFBIG for a file beyond MAX_FILE_SIZE, which is read no further).
int read_config_file(const char* path, ConfigText* text, FileIdentity* identity)
{
    *text = {};
    int fd;
    do {
        fd = open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno;
    struct stat info;
    int cause = fstat(fd, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
    if (cause == 0)
        *identity = {info.st_dev, info.st_ino};
    size_t capacity = 0;
    while (cause == 0) {
        if (text->length == capacity) {
            if (capacity > MAX_FILE_SIZE) {
                cause = EFBIG;
                break;
            }
            size_t more = capacity == 0 ? 4096 : std::min(2 * capacity, MAX_FILE_SIZE + 1);
            void* grown = std::realloc(text->bytes, more);
            if (grown == nullptr) {
                cause = ENOMEM;
                break;
            }
            text->bytes = static_cast<char*>(grown);
            capacity = more;
        }
        ssize_t got = read(fd, text->bytes + text->length, capacity - text->length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            cause = got < 0 ? errno : 0;
            break;
        }
        text->length += static_cast<size_t>(got);
    }
    close(fd);
    if (cause != 0) {
        std::free(text->bytes);
        *text = {};
    }
    return cause;
}

// The next white-space separated word at *cursor, ended in place with a
// NUL; *cursor moves past it. With quotes, a word that begins with '"' runs
// to the next '"' (or the end of the line) and comes without the quotes.
// Null when the line holds no more words.
char* next_word(char** cursor, bool quotes)
{
    char* p = *cursor;
    while (is_blank(*p))
        ++p;
    if (*p == '\0') {
        *cursor = p;
        return nullptr;
    }
    char* word = p;
    if (quotes && *p == '"') {
        word = ++p;
        while (*p != '\0' && *p != '"')
            ++p;
    } else {
        while (*p != '\0' && !is_blank(*p))
            ++p;
    }
    if (*p != '\0')
        *p++ = '\0';
    *cursor = p;
    return word;
}

bool same_word(const char* a, const char* b)
{
    return strcasecmp(a, b) == 0;
}

// Cuts a husky comment off the line: from a '#' that begins the line or
// follows white space, outside double quotes.
void cut_comment(char* line)
{
    bool quoted = false;
    for (char* p = line; *p != '\0'; ++p) {
        if (*p == '"')
            quoted = !quoted;
        else if (*p == '#' && !quoted && (p == line || is_blank(p[-1]))) {
            *p = '\0';
            return;
        }
    }
}

// The value of [name] (length bytes): the last set of it, else the
// environment's, else empty.
const char* variable_value(const ConfigReader* reader, const char* name, size_t length)
{
    for (size_t i = reader->variable_count; i-- > 0;) {
        const Variable& v = reader->variables[i];
        if (std::strlen(v.name) == length && std::memcmp(v.name, name, length) == 0)
            return v.value;
    }
    char* copy = copy_prefix(name, length);
    const char* value = copy != nullptr ? std::getenv(copy) : nullptr;
    std::free(copy);
    return value != nullptr ? value : "";
}

// Writes line into reader->expanded with every [NAME] replaced by its value.
// A name holds no white space and no bracket, so a '[' that is not closed
// that way stands for itself (and each byte is looked at about once). False
// when the result would pass MAX_LINE.
bool expand_variables(const ConfigReader* reader, const char* line)
{
    char* out = reader->expanded;
    size_t length = 0;
    auto append = [&](const char* bytes, size_t count) {
        if (count > MAX_LINE - length)
            return false;
        std::memcpy(out + length, bytes, count);
        length += count;
        return true;
    };
    for (const char* p = line; *p != '\0';) {
        size_t name_length = *p == '[' ? std::strcspn(p + 1, "[] \t\r\f\v") : 0;
        if (name_length > 0 && p[1 + name_length] == ']') {
            const char* value = variable_value(reader, p + 1, name_length);
            if (!append(value, std::strlen(value)))
                return false;
            p += name_length + 2;
        } else {
            if (!append(p, 1))
                return false;
            ++p;
        }
    }
    out[length] = '\0';
    return true;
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
    while (is_blank(*rest))
        ++rest;
    char* name_end = equals;
    while (name_end != nullptr && name_end > rest && is_blank(name_end[-1]))
        --name_end;
    if (equals == nullptr || name_end == rest) {
        report_line(reader, place, "set wants NAME=value");
        return true;
    }
    char* value = equals + 1;
    while (is_blank(*value))
        ++value;
    size_t value_length = std::strlen(value);
    while (value_length > 0 && is_blank(value[value_length - 1]))
        --value_length;
    if (reader->variable_count == reader->variable_capacity &&
        !grow(&reader->variables, &reader->variable_capacity))
        return false;
    Variable v = {copy_prefix(rest, static_cast<size_t>(name_end - rest)),
                  copy_prefix(value, value_length)};
    if (v.name == nullptr || v.value == nullptr) {
        std::free(v.name);
        std::free(v.value);
        return false;
    }
    reader->variables[reader->variable_count++] = v;
    return true;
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
    if (!expand_variables(reader, reader->line)) {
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
    while (is_blank(*cursor))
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
        while (at < end && is_blank(bytes[at]))
            ++at;
        size_t start = at;
        while (at < end && !is_blank(bytes[at]))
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
    for (size_t i = 0; i < reader->variable_count; ++i) {
        std::free(reader->variables[i].name);
        std::free(reader->variables[i].value);
    }
    std::free(reader->variables);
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
