// Reading tossers' configurations as text: whole files, the words of a
// line, comments and [NAME] variables.
#include "driver/config_text.h"

#include "driver/area_names.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The value of [name] (length bytes): the last set of it, else the
// environment's, else empty.
const char* variable_value(const ConfigVariables* variables, const char* name, size_t length)
{
    // The index is tested before it is decremented, so the walk covers the last entry down to
    // entry 0 without the unsigned value wrapping.
    for (size_t i = variables->count; i-- > 0;) {
        const ConfigVariable& v = variables->entries[i];
        // Comparing lengths first keeps memcmp inside v.name and stops AB from matching ABC.
        if (std::strlen(v.name) == length && std::memcmp(v.name, name, length) == 0)
            return v.value;
    }
    // getenv needs a NUL-ended name, while this one is a slice of the line being expanded.
    char* copy = copy_prefix(name, length);
    const char* value = copy != nullptr ? std::getenv(copy) : nullptr;
    std::free(copy);
    return value != nullptr ? value : "";
}

}  // namespace

// A newline does not count as blank, so next_word would keep one as part of a word.
bool is_config_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// Returns 0 or an errno value. On success the caller owns text->bytes, which is not NUL-ended, so
// length must be used; on failure text is left empty.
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
    // Opening a directory read-only succeeds, so directories are turned away here.
    int cause = fstat(fd, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
    if (cause == 0)
        *identity = {info.st_dev, info.st_ino};
    size_t capacity = 0;
    while (cause == 0) {
        if (text->length == capacity) {
            if (capacity > MAX_CONFIG_SIZE) {
                cause = EFBIG;
                break;
            }
            // Growth is capped one byte past the limit: a file of exactly MAX_CONFIG_SIZE bytes
            // still has room for the read that finds its end, while one more byte fills the buffer
            // and gives EFBIG.
            size_t more = capacity == 0 ? 4096 : std::min(2 * capacity, MAX_CONFIG_SIZE + 1);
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

// Cuts words in place, so the results point into the line and live as long as it does. With quotes
// set, a "b c" d gives a, then b c, then d. An empty pair of quotes gives an empty word; null
// means only that the line is used up.
char* next_word(char** cursor, bool quotes)
{
    char* p = *cursor;
    while (is_config_blank(*p))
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
        while (*p != '\0' && !is_config_blank(*p))
            ++p;
    }
    // The cursor never steps past the line's own end, so the next call returns null.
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
    // In a#b # c only the second '#' cuts. A quote left open protects the rest of the line.
    bool quoted = false;
    for (char* p = line; *p != '\0'; ++p) {
        if (*p == '"')
            quoted = !quoted;
        else if (*p == '#' && !quoted && (p == line || is_config_blank(p[-1]))) {
            *p = '\0';
            return;
        }
    }
}

// The out buffer needs limit + 1 bytes, as limit leaves out the closing NUL. Inserted values are
// not expanded again. On false, out is not NUL-ended.
bool expand_config_variables(const ConfigVariables* variables, const char* line, char* out,
                             size_t limit)
{
    size_t length = 0;
    auto append = [&](const char* bytes, size_t count) {
        // Since length never exceeds limit, this subtraction cannot wrap, whereas length + count
        // might.
        if (count > limit - length)
            return false;
        std::memcpy(out + length, bytes, count);
        length += count;
        return true;
    };
    for (const char* p = line; *p != '\0';) {
        // The name ends at a bracket or blank, so [] and [a b] fail the test below and are copied
        // as they stand.
        size_t name_length = *p == '[' ? std::strcspn(p + 1, "[] \t\r\f\v") : 0;
        if (name_length > 0 && p[1 + name_length] == ']') {
            const char* value = variable_value(variables, p + 1, name_length);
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


// Setting a name again appends a second entry rather than replacing the first; variable_value
// searches from the end, so the newer one wins.
bool set_config_variable(ConfigVariables* variables, const char* name, size_t name_length,
                         const char* value, size_t value_length)
{
    if (variables->count == variables->capacity) {
        size_t capacity = variables->capacity == 0 ? 8 : variables->capacity * 2;
        void* grown = std::realloc(variables->entries, capacity * sizeof(ConfigVariable));
        if (grown == nullptr)
            return false;
        variables->entries = static_cast<ConfigVariable*>(grown);
        variables->capacity = capacity;
    }
    ConfigVariable v = {copy_prefix(name, name_length), copy_prefix(value, value_length)};
    // Either copy may have failed alone; free accepts null, and count has not moved, so the list
    // stays as it was.
    if (v.name == nullptr || v.value == nullptr) {
        std::free(v.name);
        std::free(v.value);
        return false;
    }
    variables->entries[variables->count++] = v;
    return true;
}

void free_config_variables(ConfigVariables* variables)
{
    for (size_t i = 0; i < variables->count; ++i) {
        std::free(variables->entries[i].name);
        std::free(variables->entries[i].value);
    }
    std::free(variables->entries);
    *variables = {};
}
