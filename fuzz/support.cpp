#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string made_dir;

// Removes the scratch directory and what the last input left in it (the
// targets remove their files, but an input may stop half-way).
void remove_scratch_dir()
{
    if (made_dir.empty())
        return;
    if (DIR* dir = opendir(made_dir.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                unlink((made_dir + "/" + name).c_str());
        }
        closedir(dir);
    }
    rmdir(made_dir.c_str());
}

}  // namespace

const std::string& scratch_dir()
{
    if (made_dir.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/moorsift-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            invariant_failed("mkdtemp");
        made_dir = pattern;
        std::atexit(remove_scratch_dir);
    }
    return made_dir;
}

std::string scratch_file(const std::string& name)
{
    return scratch_dir() + "/" + name;
}

void write_whole_file(const std::string& path, const uint8_t* data, size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        invariant_failed("scratch file cannot be written");
    if (size > 0 && std::fwrite(data, 1, size, file) != size)
        invariant_failed("scratch file written short");
    std::fclose(file);
}

std::string read_whole_file(const std::string& path)
{
    std::string bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return bytes;
    char block[4096];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0)
        bytes.append(block, got);
    std::fclose(file);
    return bytes;
}

void remove_file(const std::string& path)
{
    unlink(path.c_str());
}

void silence_stdout()
{
    static bool done = false;
    if (!done && std::freopen("/dev/null", "w", stdout) != nullptr)
        done = true;
}

void invariant_failed(const char* what)
{
    std::fprintf(stderr, "fuzz invariant failed: %s\n", what);
    std::abort();
}
