/*
 * Keeps the file-system side of a fuzz input and reports broken invariants. The scratch functions
 * share one directory name, which is empty while no directory exists: the first request for a path
 * makes the directory, and removal empties the name so that the next input starts afresh. A
 * failure to make the directory or write a file ends the process through the same abort as a
 * failed check.
 */
#include "support.h"

#include "msgbase/msgbase.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>

namespace {

std::string made_dir;

// Removes what an input left in dir, one level of subdirectories included.
void remove_tree(const std::string& dir)
{
    if (DIR* listing = opendir(dir.c_str())) {
        while (dirent* entry = readdir(listing)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            std::string path = dir + "/" + name;
            // unlink refuses a directory, so a failure here is taken to mean one and the path is
            // walked in turn; rmdir then finds it empty.
            if (unlink(path.c_str()) != 0)
                remove_tree(path);
        }
        closedir(listing);
    }
    rmdir(dir.c_str());
}

}  // namespace

const std::string& scratch_dir()
{
    if (made_dir.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/moorsift-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            invariant_failed("mkdtemp");
        // Stored only after mkdtemp has replaced the X's in place, so a set name is a directory
        // that was made.
        made_dir = pattern;
    }
    return made_dir;
}

void remove_scratch_dir()
{
    if (!made_dir.empty())
        remove_tree(made_dir);
    made_dir.clear();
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
    // With size 0 data is not touched, and the file is still created, empty.
    if (size > 0 && std::fwrite(data, 1, size, file) != size)
        invariant_failed("scratch file written short");
    std::fclose(file);
}

std::string read_whole_file(const std::string& path)
{
    std::string bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened reads the same as an empty one.
    if (file == nullptr)
        return bytes;
    char block[4096];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0)
        bytes.append(block, got);
    std::fclose(file);
    return bytes;
}

void silence_stdout()
{
    static bool done = false;
    if (!done && std::freopen("/dev/null", "w", stdout) != nullptr)
        done = true;
}

void invariant_failed(const char* what)
{
    // Standard error, because standard output may already go to /dev/null.
    std::fprintf(stderr, "fuzz invariant failed: %s\n", what);
    std::abort();
}

namespace {

bool ends_within(const char* field, size_t size)
{
    // strnlen gives size when no NUL is found: "abcd" filling 4 bytes gives 4 and fails, "abc"
    // with its NUL gives 3 and passes.
    return strnlen(field, size) < size;
}

}  // namespace

void check_header_fields(const MessageHeader& header)
{
    FUZZ_CHECK(ends_within(header.sender, sizeof header.sender));
    FUZZ_CHECK(ends_within(header.recipient, sizeof header.recipient));
    FUZZ_CHECK(ends_within(header.subject, sizeof header.subject));
    FUZZ_CHECK(ends_within(header.text_date, sizeof header.text_date));
}
