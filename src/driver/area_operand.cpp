// Area operands: which store an operand names and the path that store opens.
//
// The decision is made from the operand's spelling and from the names of the
// files beside it, never from what a file holds: the stores alone read bases.
// Extensions are matched in any letter case, as bases copied from DOS systems
// have them upper case.
#include "driver/area_names.h"
#include "driver/driver.h"

#include "msgtext/msgtext.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace {

// True when the directory holds a file named base (base_length bytes)
// followed by extension in any letter case.
bool listed_any_case(const char* directory, const char* base, size_t base_length,
                     const char* extension)
{
    DIR* listing = opendir(directory);
    if (listing == nullptr)
        return false;
    bool found = false;
    while (const dirent* entry = readdir(listing)) {
        const char* name = entry->d_name;
        if (std::strlen(name) == base_length + EXTENSION_LENGTH &&
            std::strncmp(name, base, base_length) == 0 &&
            strcasecmp(name + base_length, extension) == 0) {
            found = true;
            break;
        }
    }
    closedir(listing);
    return found;
}

// True when a file named path + extension exists, the extension in any
// letter case: the exact name is tried first, the directory listed only
// when it is missing. False too when memory runs out.
bool exists_any_case(const char* path, const char* extension)
{
    size_t path_length = std::strlen(path);
    const char* slash = std::strrchr(path, '/');
    size_t directory_length = slash == nullptr ? 0 : static_cast<size_t>(slash - path) + 1;
    if (directory_length == path_length)
        return false;  // no file name to put the extension after
    char* name = static_cast<char*>(std::malloc(path_length + EXTENSION_LENGTH + 1));
    if (name == nullptr)
        return false;
    std::memcpy(name, path, path_length);
    std::memcpy(name + path_length, extension, EXTENSION_LENGTH + 1);
    struct stat info;
    bool found = stat(name, &info) == 0;
    if (!found) {
        name[directory_length] = '\0';  // name now holds the directory and its '/'
        found = listed_any_case(directory_length == 0 ? "." : name, path + directory_length,
                                path_length - directory_length, extension);
    }
    std::free(name);
    return found;
}

// The operand's path without its last EXTENSION_LENGTH bytes.
char* without_extension(const char* path)
{
    return copy_prefix(path, std::strlen(path) - EXTENSION_LENGTH);
}

// A '$' operand: the rest is a Squish base's path. A Squish extension after
// it names the same base, unless a base of the longer name exists (as a
// '$' path meant before extensions were understood).
char* squish_operand_path(const char* path)
{
    if (ends_in_any(path, std::strlen(path), SQUISH_EXTENSIONS) && !exists_any_case(path, ".sqd"))
        return without_extension(path);
    return strdup(path);
}

}  // namespace

bool is_directory(const char* path)
{
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool ends_in_extension(const char* name, size_t length, const char* extension)
{
    if (length <= EXTENSION_LENGTH)
        return false;
    const char* tail = name + length - EXTENSION_LENGTH;
    return tail[-1] != '/' && strcasecmp(tail, extension) == 0;
}

char* copy_prefix(const char* name, size_t length)
{
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, name, length);
    copy[length] = '\0';
    return copy;
}

char* joined_path(const char* directory, const char* name)
{
    size_t directory_length = std::strlen(directory);
    size_t name_length = std::strlen(name);
    bool slash = directory_length > 0 && directory[directory_length - 1] != '/';
    auto* path = static_cast<char*>(std::malloc(directory_length + slash + name_length + 1));
    if (path == nullptr)
        return nullptr;
    std::memcpy(path, directory, directory_length);
    if (slash)
        path[directory_length] = '/';
    std::memcpy(path + directory_length + slash, name, name_length + 1);
    return path;
}

bool classify_operand(const char* operand, AreaOperand* area)
{
    size_t length = std::strlen(operand);
    if (operand[0] == '$') {
        area->kind = AREA_KIND_SQUISH;
        area->path = squish_operand_path(operand + 1);
    } else if (ends_in_any(operand, length, JAM_EXTENSIONS)) {
        area->kind = AREA_KIND_JAM;
        area->path = without_extension(operand);
    } else if (ends_in_any(operand, length, SQUISH_EXTENSIONS)) {
        area->kind = AREA_KIND_SQUISH;
        area->path = without_extension(operand);
    } else {
        // A directory stays a *.MSG area even when a base of its name lies
        // beside it: that base is named with its extension or its '$'.
        if (is_directory(operand))
            area->kind = AREA_KIND_MSG;
        else if (exists_any_case(operand, ".jhr"))
            area->kind = AREA_KIND_JAM;
        else if (exists_any_case(operand, ".sqd"))
            area->kind = AREA_KIND_SQUISH;
        else
            area->kind = AREA_KIND_MSG;
        area->path = strdup(operand);
    }
    return area->path != nullptr;
}
