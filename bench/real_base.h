// The real Squish base that some benchmarks read: ru.linux.chainik in the
// directory MOORSIFT_REALDATA names (default: the shared copy).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

// Copies the base into the scratch directory scratch_name under the
// temporary directory, writable, since a close rewrites the header; returns
// the copy's path without extension.
inline std::string copy_of_real_base(const char* scratch_name)
{
    const char* dir = std::getenv("MOORSIFT_REALDATA");
    std::string from = std::string(dir != nullptr ? dir : "/work/shared/realdata") +
                       "/ru.linux.chainik";
    std::filesystem::path to = std::filesystem::temp_directory_path() / scratch_name;
    std::filesystem::create_directories(to);
    std::string base = (to / "ru.linux.chainik").string();
    for (const char* extension : {".sqd", ".sqi"}) {
        std::filesystem::copy_file(from + extension, base + extension,
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(base + extension, std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::owner_write);
    }
    return base;
}
