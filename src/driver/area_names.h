// What the driver's area discovery knows of file names: the extensions of
// the stores' files and how paths are put together. Private to the driver.
#pragma once

#include <cstddef>

// Every extension of a store's files is a dot and three letters.
constexpr size_t EXTENSION_LENGTH = 4;

constexpr const char* JAM_EXTENSIONS[] = {".jhr", ".jdt", ".jdx", ".jlr"};
constexpr const char* SQUISH_EXTENSIONS[] = {".sqd", ".sqi"};

// True when the name of length bytes ends in extension, in any letter case,
// after at least one byte of its own: ".sqd" alone, or "dir/.sqd", is a
// file name, not an extension.
bool ends_in_extension(const char* name, size_t length, const char* extension);

// ends_in_extension for any of the extensions.
template <size_t N>
bool ends_in_any(const char* name, size_t length, const char* const (&extensions)[N])
{
    for (const char* extension : extensions)
        if (ends_in_extension(name, length, extension))
            return true;
    return false;
}

// True when path names a directory (symbolic links followed).
bool is_directory(const char* path);

// A heap copy of name's first length bytes, or null.
char* copy_prefix(const char* name, size_t length);

// directory and name joined by one '/' (none when directory is empty or
// already ends with one), on the heap; null when memory runs out.
char* joined_path(const char* directory, const char* name);
