// Helpers of the area discovery tests: a list of areas as readable lines, the
// diagnostics written while it was made, and a working directory changed for
// one test, so that paths in the tables stay short.
#pragma once

#include "driver/driver.h"
#include "msgbase/msgbase.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

inline std::string kind_name(uint16_t kind)
{
    switch (kind) {
    case AREA_KIND_MSG: return "msg";
    case AREA_KIND_SQUISH: return "squish";
    case AREA_KIND_JAM: return "jam";
    default: return "kind " + std::to_string(kind);
    }
}

// What a discovery function made: one "NAME kind PATH" line per area, what
// it printed and the problems it counted.
struct Collected {
    std::vector<std::string> areas;
    std::string diagnostics;
    uint64_t problems = 0;
    bool names_shown = false;
};

// Runs fill(list, diagnostics) on an empty list and collects the result.
template <typename Fill>
Collected collect(Fill fill)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* diagnostics = open_memstream(&text, &size);
    AreaList list = {};
    EXPECT_TRUE(fill(&list, diagnostics));
    std::fclose(diagnostics);
    Collected found;
    found.diagnostics.assign(text, size);
    std::free(text);
    for (size_t i = 0; i < list.count; ++i) {
        const SearchArea& a = list.areas[i];
        found.areas.push_back(std::string(a.name) + " " + kind_name(a.kind) + " " + a.path);
    }
    found.problems = list.problems;
    found.names_shown = list.names_shown;
    free_area_list(&list);
    return found;
}

// Makes dir the working directory until the object goes out of scope.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& dir) : before_(std::filesystem::current_path())
    {
        std::filesystem::current_path(dir);
    }
    ~WorkingDirectory() { std::filesystem::current_path(before_); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path before_;
};

// Creates every directory on the way and an empty file at path.
inline void touch(const std::string& path)
{
    std::filesystem::path p(path);
    if (p.has_parent_path())
        std::filesystem::create_directories(p.parent_path());
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    std::fclose(f);
}
