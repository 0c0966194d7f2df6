// Area operands: which store an operand names and the path that store opens.
//
// A leading '$' names a Squish base (the '$' is not part of the path). A
// path that ends in one of the four JAM extensions, or that is no directory
// and beside which a JAM header file exists, names a JAM base; the
// extensions are matched in any letter case, as bases copied from DOS
// systems have them upper case. Any other path, and every directory, is a
// *.MSG area.
#include "driver/driver.h"

#include "msgtext/msgtext.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

constexpr const char* JAM_EXTENSIONS[] = {".jhr", ".jdt", ".jdx", ".jlr"};
constexpr size_t JAM_EXTENSION_LENGTH = 4;

// True when path ends in one of the JAM extensions (any letter case).
bool has_jam_extension(const char* path, size_t length)
{
    if (length <= JAM_EXTENSION_LENGTH)
        return false;
    const char* tail = path + length - JAM_EXTENSION_LENGTH;
    if (tail[-1] == '/')
        return false;  // a bare ".jhr" is a file name of its own, not an extension
    for (const char* extension : JAM_EXTENSIONS)
        if (strcasecmp(tail, extension) == 0)
            return true;
    return false;
}

// True when the directory of path holds a file named path's last component
// followed by ".jhr" in any letter case.
bool jam_header_beside(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    const char* base = slash != nullptr ? slash + 1 : path;
    size_t base_length = std::strlen(base);
    if (base_length == 0)
        return false;
    char* directory = nullptr;
    if (slash == path) {
        directory = strdup("/");
    } else if (slash != nullptr) {
        directory = strndup(path, static_cast<size_t>(slash - path));
    } else {
        directory = strdup(".");
    }
    if (directory == nullptr)
        return false;
    DIR* listing = opendir(directory);
    std::free(directory);
    if (listing == nullptr)
        return false;
    bool found = false;
    while (const dirent* entry = readdir(listing)) {
        const char* name = entry->d_name;
        if (std::strlen(name) == base_length + JAM_EXTENSION_LENGTH &&
            std::strncmp(name, base, base_length) == 0 &&
            strcasecmp(name + base_length, ".jhr") == 0) {
            found = true;
            break;
        }
    }
    closedir(listing);
    return found;
}

bool is_directory(const char* path)
{
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool classify_operand(const char* operand, AreaOperand* area)
{
    size_t length = std::strlen(operand);
    if (operand[0] == '$') {
        area->kind = AREA_KIND_SQUISH;
        area->path = strdup(operand + 1);
    } else if (has_jam_extension(operand, length)) {
        area->kind = AREA_KIND_JAM;
        area->path = strndup(operand, length - JAM_EXTENSION_LENGTH);
    } else if (!is_directory(operand) && jam_header_beside(operand)) {
        area->kind = AREA_KIND_JAM;
        area->path = strdup(operand);
    } else {
        area->kind = AREA_KIND_MSG;
        area->path = strdup(operand);
    }
    return area->path != nullptr;
}
