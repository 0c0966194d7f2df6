// The list of areas a run searches, made from the operands, the directories
// walked under -r and the tossers' area lists.
#include "driver/area_names.h"
#include "driver/driver.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t FIRST_CAPACITY = 16;

// Capacity runs 0, 16, 32, 64. The realloc result is held apart until it is checked, so on failure
// the list keeps its old block and capacity and can still be freed.
bool grow_list(AreaList* list)
{
    size_t capacity = list->capacity == 0 ? FIRST_CAPACITY : list->capacity * 2;
    void* grown = std::realloc(list->areas, capacity * sizeof(SearchArea));
    if (grown == nullptr)
        return false;
    list->areas = static_cast<SearchArea*>(grown);
    list->capacity = capacity;
    return true;
}

// The areas one operand names: itself, or under -r what its directory holds.
bool add_operand_areas(AreaList* list, const char* operand, bool recursive, FILE* diagnostics,
                       bool* walked)
{
    // An operand with a leading '$' is not walked even if a directory has that name: it goes on to
    // classify_operand as a Squish base.
    if (recursive && operand[0] != '$' && is_directory(operand)) {
        *walked = true;
        return add_directory_areas(list, operand, diagnostics);
    }
    AreaOperand named;
    if (!classify_operand(operand, &named))
        return false;
    // The area is named by the operand as typed, so "$base" keeps its '$' in the name while its
    // path is "base".
    return add_area(list, operand, named.path, named.kind);
}

}  // namespace

// Takes ownership of path, which must be on the heap, and frees it on failure too. The name is
// copied first, so a caller may pass one string as both.
bool add_area(AreaList* list, const char* name, char* path, uint16_t kind)
{
    char* name_copy = strdup(name);
    if (name_copy == nullptr || (list->count == list->capacity && !grow_list(list))) {
        std::free(name_copy);
        std::free(path);
        return false;
    }
    list->areas[list->count++] = {name_copy, path, kind};
    return true;
}

// On false the areas added so far stay in the list, still to be released with free_area_list.
bool collect_areas(const AreaSources* sources, AreaList* list, FILE* diagnostics)
{
    bool walked = false;
    for (size_t i = 0; i < sources->operand_count; ++i)
        if (!add_operand_areas(list, sources->operands[i], sources->recursive, diagnostics, &walked))
            return false;
    if (sources->recursive && sources->operand_count == 0) {
        walked = true;
        if (!add_directory_areas(list, "", diagnostics))
            return false;
    }
    const TagFilter filter = {sources->tag_globs, sources->tag_glob_count};
    for (size_t i = 0; i < sources->area_file_count; ++i)
        if (!add_listed_areas(list, sources->area_files[i], &filter, diagnostics))
            return false;
    // One plain operand leaves this false, even under -r when it is no directory; a walk sets it
    // even if it finds a single area.
    list->names_shown = sources->operand_count >= 2 || walked || sources->area_file_count > 0;
    return true;
}

void free_area_list(AreaList* list)
{
    for (size_t i = 0; i < list->count; ++i) {
        std::free(list->areas[i].name);
        std::free(list->areas[i].path);
    }
    std::free(list->areas);
    *list = {};
}
