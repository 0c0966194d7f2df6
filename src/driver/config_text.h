// Tossers' configurations as text: a file read whole, the words of a line,
// comments, and the [NAME] variables that "set" defines. Private to the
// driver; the formats themselves are read in area_config.cpp.
#pragma once

#include <sys/types.h>

#include <cstddef>

// A configuration is read whole; one larger than this is refused.
constexpr size_t MAX_CONFIG_SIZE = 64u << 20;

// Which file a configuration is, to see an include loop.
struct FileIdentity {
    dev_t device;
    ino_t inode;
};

// One file's bytes; bytes is heap, freed with std::free.
struct ConfigText {
    char* bytes;
    size_t length;
};

// Reads the file at path whole, and its identity: 0, or the errno of the
// failure (EISDIR for a directory, EFBIG for a file beyond MAX_CONFIG_SIZE,
// which is read no further). Nothing is left allocated on failure.
int read_config_file(const char* path, ConfigText* text, FileIdentity* identity);

// Space, tab, carriage return, form feed and vertical tab.
bool is_config_blank(char c);

// The next white-space separated word at *cursor, ended in place with a
// NUL; *cursor moves past it. With quotes, a word that begins with '"' runs
// to the next '"' (or the end of the line) and comes without the quotes.
// Null when the line holds no more words.
char* next_word(char** cursor, bool quotes);

// Keywords and base types compare in any letter case.
bool same_word(const char* a, const char* b);

// Cuts a husky comment off the line: from a '#' that begins the line or
// follows white space, outside double quotes.
void cut_comment(char* line);

struct ConfigVariable {
    char* name;   // heap
    char* value;  // heap
};

// The variables that "set" defined, in the order set; the last of a name
// counts.
struct ConfigVariables {
    ConfigVariable* entries;
    size_t count;
    size_t capacity;
};

// Defines name as value (copies of the given bytes). False when memory runs
// out.
bool set_config_variable(ConfigVariables* variables, const char* name, size_t name_length,
                         const char* value, size_t value_length);

// Writes line into out with every [NAME] replaced by its value: the
// variable's, else the environment's, else nothing. A name holds no white
// space and no bracket, so a '[' not closed that way stands for itself (and
// each byte is looked at about once). out has room for limit bytes and a
// NUL; false when the result would pass limit.
bool expand_config_variables(const ConfigVariables* variables, const char* line, char* out,
                             size_t limit);

void free_config_variables(ConfigVariables* variables);
