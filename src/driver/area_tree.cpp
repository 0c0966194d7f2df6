// The areas under a directory, found by their file names for -r.
//
// A directory that holds a message file (a decimal number and ".msg", in any
// letter case) is a *.MSG area; a file NAME.sqd is a Squish base and a file
// NAME.jhr a JAM base, both named without the extension.
//
// Each directory is walked once, known by its device and inode, so no link
// makes the walk loop. Symbolic links are followed, but a linked directory
// only after every directory that can be reached without a link: a directory
// is named by its own path when it lies inside the tree, and by the link's
// path only when it lies outside.
#include "driver/area_names.h"
#include "driver/driver.h"
#include "driver/fatal_error.h"

#include "msgtext/msgtext.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

struct DirectoryIdentity {
    dev_t device;
    ino_t inode;
};

// Names met in one directory, heap copies.
struct NameList {
    char** names;
    size_t count;
    size_t capacity;
};

struct Walk {
    AreaList* list;
    FILE* diagnostics;
    DirectoryIdentity* walked;  // every directory walked so far
    size_t walked_count;
    size_t walked_capacity;
    NameList linked;  // paths of linked directories still to walk, in the order met
};

struct DirectoryContents {
    bool holds_messages;
    NameList subdirectories;
    NameList linked_subdirectories;
    NameList squish_bases;  // without the extension
    NameList jam_bases;
};

enum class EntryType { FILE, DIRECTORY, LINKED_DIRECTORY, OTHER };

bool push_name(NameList* names, const char* name, size_t length)
{
    if (names->count == names->capacity) {
        size_t capacity = names->capacity == 0 ? 8 : names->capacity * 2;
        void* grown = std::realloc(names->names, capacity * sizeof(char*));
        if (grown == nullptr)
            return false;
        names->names = static_cast<char**>(grown);
        names->capacity = capacity;
    }
    char* copy = copy_prefix(name, length);
    if (copy == nullptr)
        return false;
    names->names[names->count++] = copy;
    return true;
}

void free_names(NameList* names)
{
    for (size_t i = 0; i < names->count; ++i)
        std::free(names->names[i]);
    std::free(names->names);
    *names = {};
}

void free_contents(DirectoryContents* contents)
{
    free_names(&contents->subdirectories);
    free_names(&contents->linked_subdirectories);
    free_names(&contents->squish_bases);
    free_names(&contents->jam_bases);
}

// A decimal number other than 0 followed by ".msg" in any letter case: the
// name the *.MSG store gives a message file.
bool is_message_file_name(const char* name, size_t length)
{
    if (!ends_in_extension(name, length, ".msg"))
        return false;
    bool nonzero = false;
    for (size_t i = 0; i < length - EXTENSION_LENGTH; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return false;
        nonzero |= name[i] != '0';
    }
    return nonzero;
}

// What an entry is, links followed; OTHER for a link to nowhere.
EntryType entry_type(DIR* listing, const dirent* entry)
{
    if (entry->d_type == DT_DIR)
        return EntryType::DIRECTORY;
    if (entry->d_type == DT_REG)
        return EntryType::FILE;
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
        return EntryType::OTHER;
    struct stat info;
    if (fstatat(dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return EntryType::OTHER;
    bool link = S_ISLNK(info.st_mode);
    if (link && fstatat(dirfd(listing), entry->d_name, &info, 0) != 0)
        return EntryType::OTHER;
    if (S_ISDIR(info.st_mode))
        return link ? EntryType::LINKED_DIRECTORY : EntryType::DIRECTORY;
    return S_ISREG(info.st_mode) ? EntryType::FILE : EntryType::OTHER;
}

void sort_names(NameList* names)
{
    std::sort(names->names, names->names + names->count,
              [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
}

// Sorts one entry into the contents; false when memory runs out.
bool take_entry(DIR* listing, const dirent* entry, DirectoryContents* contents)
{
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return true;
    size_t length = std::strlen(name);
    bool message_name = is_message_file_name(name, length);
    bool squish_name = ends_in_extension(name, length, ".sqd");
    bool jam_name = ends_in_extension(name, length, ".jhr");
    if (message_name && contents->holds_messages && entry->d_type == DT_REG)
        return true;  // one message file is enough: no need to look at the rest
    bool may_be_directory =
        entry->d_type == DT_DIR || entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN;
    if (!message_name && !squish_name && !jam_name && !may_be_directory)
        return true;  // a file of no interest: no need to look closer
    EntryType type = entry_type(listing, entry);
    if (type == EntryType::DIRECTORY)
        return push_name(&contents->subdirectories, name, length);
    if (type == EntryType::LINKED_DIRECTORY)
        return push_name(&contents->linked_subdirectories, name, length);
    if (type != EntryType::FILE)
        return true;
    if (message_name)
        contents->holds_messages = true;
    else if (squish_name)
        return push_name(&contents->squish_bases, name, length - EXTENSION_LENGTH);
    else if (jam_name)
        return push_name(&contents->jam_bases, name, length - EXTENSION_LENGTH);
    return true;
}

void report(Walk* walk, const char* path, int cause)
{
    std::fprintf(walk->diagnostics, "%s: %s: %s\n", program_name, path, std::strerror(cause));
    ++walk->list->problems;
}

// True when the directory was walked before; else it is remembered. False
// in *memory_ok when memory runs out.
bool walked_before(Walk* walk, DIR* listing, bool* memory_ok)
{
    *memory_ok = true;
    struct stat info;
    if (fstat(dirfd(listing), &info) != 0)
        return false;
    for (size_t i = 0; i < walk->walked_count; ++i)
        if (walk->walked[i].device == info.st_dev && walk->walked[i].inode == info.st_ino)
            return true;
    if (walk->walked_count == walk->walked_capacity) {
        size_t capacity = walk->walked_capacity == 0 ? 16 : walk->walked_capacity * 2;
        void* grown = std::realloc(walk->walked, capacity * sizeof(DirectoryIdentity));
        if (grown == nullptr) {
            *memory_ok = false;
            return false;
        }
        walk->walked = static_cast<DirectoryIdentity*>(grown);
        walk->walked_capacity = capacity;
    }
    walk->walked[walk->walked_count++] = {info.st_dev, info.st_ino};
    return false;
}

// Lists the directory at path (the working directory when path is empty)
// into contents, reporting a directory that cannot be read. *skip is set
// when there is nothing to walk: unreadable, or walked before. False when
// memory runs out.
bool list_directory(Walk* walk, const char* path, DirectoryContents* contents, bool* skip)
{
    const char* shown = path[0] != '\0' ? path : ".";
    *skip = true;
    DIR* listing = opendir(shown);
    if (listing == nullptr) {
        report(walk, shown, errno);
        return true;
    }
    bool memory_ok;
    if (walked_before(walk, listing, &memory_ok) || !memory_ok) {
        closedir(listing);
        return memory_ok;
    }
    *skip = false;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(listing);
        if (entry == nullptr) {
            if (errno != 0)
                report(walk, shown, errno);
            break;
        }
        if (!take_entry(listing, entry, contents)) {
            closedir(listing);
            return false;
        }
    }
    closedir(listing);
    return true;
}

// Adds the bases named in names, found in the directory at path.
bool add_bases(AreaList* list, const char* path, const NameList* names, uint16_t kind)
{
    for (size_t i = 0; i < names->count; ++i) {
        char* base = joined_path(path, names->names[i]);
        // The name is copied and the path taken over: base is the list's now.
        if (base == nullptr || !add_area(list, base, base, kind))
            return false;
    }
    return true;
}

// Adds the areas of the directory at path and of every directory below it.
bool walk_directory(Walk* walk, const char* path)
{
    DirectoryContents contents = {};
    bool skip;
    if (!list_directory(walk, path, &contents, &skip)) {
        free_contents(&contents);
        return false;
    }
    bool ok = true;
    if (!skip && contents.holds_messages) {
        const char* name = path[0] != '\0' ? path : ".";
        char* area_path = strdup(name);
        ok = area_path != nullptr && add_area(walk->list, name, area_path, AREA_KIND_MSG);
    }
    ok = ok && add_bases(walk->list, path, &contents.squish_bases, AREA_KIND_SQUISH) &&
         add_bases(walk->list, path, &contents.jam_bases, AREA_KIND_JAM);
    // In name order, so that which of two links to one directory names it
    // does not depend on the order the system lists them in.
    sort_names(&contents.subdirectories);
    sort_names(&contents.linked_subdirectories);
    for (size_t i = 0; ok && i < contents.subdirectories.count; ++i) {
        char* child = joined_path(path, contents.subdirectories.names[i]);
        ok = child != nullptr && walk_directory(walk, child);
        std::free(child);
    }
    for (size_t i = 0; ok && i < contents.linked_subdirectories.count; ++i) {
        char* child = joined_path(path, contents.linked_subdirectories.names[i]);
        ok = child != nullptr && push_name(&walk->linked, child, std::strlen(child));
        std::free(child);
    }
    free_contents(&contents);
    return ok;
}

}  // namespace

bool add_directory_areas(AreaList* list, const char* directory, FILE* diagnostics)
{
    size_t first = list->count;
    Walk walk = {list, diagnostics, nullptr, 0, 0, {}};
    bool ok = walk_directory(&walk, directory);
    // Each linked directory in turn, the links met in them joining the end.
    for (size_t i = 0; ok && i < walk.linked.count; ++i)
        ok = walk_directory(&walk, walk.linked.names[i]);
    std::free(walk.walked);
    free_names(&walk.linked);
    std::sort(list->areas + first, list->areas + list->count,
              [](const SearchArea& a, const SearchArea& b) {
                  int order = std::strcmp(a.name, b.name);
                  return order != 0 ? order < 0 : a.kind < b.kind;
              });
    return ok;
}
