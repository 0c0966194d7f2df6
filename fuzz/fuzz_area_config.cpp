// A tosser's configuration given as arbitrary bytes, read for --areas: the
// input up to its first NUL is the file named, the rest a second file
// "inc.cfg" beside it that the first may include (and that may include the
// first). Every '/' becomes '_', and the environment is emptied, so that an
// include can reach nothing but these two files.
//
// What must hold: the reader ends and does not run out of memory, every area
// it lists has a name, a path and a known kind, and it counts exactly one
// problem for every diagnostic line it writes.
#include "support.h"

#include "driver/driver.h"
#include "msgbase/msgbase.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void write_part(const std::string& name, const uint8_t* data, size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    for (char& c : bytes)
        if (c == '/')
            c = '_';
    write_whole_file(scratch_file(name), reinterpret_cast<const uint8_t*>(bytes.data()),
                     bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool environment_emptied = false;
    if (!environment_emptied) {
        clearenv();
        environment_emptied = true;
    }
    const auto* nul = static_cast<const uint8_t*>(std::memchr(data, '\0', size));
    size_t first = nul != nullptr ? static_cast<size_t>(nul - data) : size;
    write_part("main.cfg", data, first);
    write_part("inc.cfg", data + first + (nul != nullptr ? 1 : 0), size - first - (nul != nullptr ? 1 : 0));

    char* text = nullptr;
    size_t length = 0;
    FILE* diagnostics = open_memstream(&text, &length);
    const char* globs[] = {"*"};
    TagFilter filter = {globs, size % 2};  // every other input through a glob that keeps all
    AreaList list = {};
    bool ok = add_listed_areas(&list, scratch_file("main.cfg").c_str(), &filter, diagnostics);
    std::fclose(diagnostics);
    FUZZ_CHECK(ok);

    uint64_t lines = 0;
    for (size_t i = 0; i < length; ++i)
        lines += text[i] == '\n' ? 1 : 0;
    FUZZ_CHECK(lines == list.problems);
    for (size_t i = 0; i < list.count; ++i) {
        const SearchArea& area = list.areas[i];
        FUZZ_CHECK(area.name != nullptr && area.path != nullptr);
        FUZZ_CHECK(area.kind == AREA_KIND_MSG || area.kind == AREA_KIND_SQUISH ||
                   area.kind == AREA_KIND_JAM);
    }
    std::free(text);
    free_area_list(&list);
    remove_scratch_dir();
    return 0;
}
