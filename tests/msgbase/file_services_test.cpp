// The file services' name finding: a file named by a path and an extension
// is found whatever the letter case of its extension.
#include "msgbase/file_services.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string found_name(const std::string& path, const char* extension)
{
    char* name = file_name_any_case(path.c_str(), extension);
    std::string kept = name != nullptr ? name : "(null)";
    mb_free(name);
    return kept;
}

TEST(FileNameAnyCase, TakesTheExtensionsCaseFromTheDirectory)
{
    struct Case {
        std::vector<std::string> files;  // in the scratch directory
        std::string path;                // below it
        std::string found;               // below it
    } cases[] = {
        {{"echo.sqd"}, "echo", "echo.sqd"},
        {{"echo.SQD"}, "echo", "echo.SQD"},
        {{"echo.sQd"}, "echo", "echo.sQd"},
        // The given case wins when it exists; else the smallest of the others.
        {{"echo.SQD", "echo.sqd"}, "echo", "echo.sqd"},
        {{"echo.Sqd", "echo.SQD"}, "echo", "echo.SQD"},
        // Only the extension's case is free: the base name must match exactly.
        {{"ECHO.sqd"}, "echo", "echo.sqd"},
        {{"echo.sqdx", "echo.sq"}, "echo", "echo.sqd"},
        // Nothing there: the name as given, for a file to be made.
        {{}, "echo", "echo.sqd"},
        {{"sub/echo.SQD"}, "sub/echo", "sub/echo.SQD"},
        {{}, "none/echo", "none/echo.sqd"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir.file("keep"), "");
        for (const std::string& file : c.files) {
            if (file.find('/') != std::string::npos)
                std::filesystem::create_directories(dir.file(file.substr(0, file.find('/'))));
            write_file(dir.file(file), "x");
        }
        EXPECT_EQ(found_name(dir.file(c.path), ".sqd"), dir.file(c.found)) << c.found;
    }
}

// A path without a directory is looked up in the working directory.
TEST(FileNameAnyCase, PathWithoutDirectory)
{
    TempDir dir;
    write_file(dir.file("ECHO.SQI"), "x");
    std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    std::string found = found_name("ECHO", ".sqi");
    std::filesystem::current_path(before);
    EXPECT_EQ(found, "ECHO.SQI");
}

}  // namespace

// The one decimal reader of the stores: it stops at the first byte that is
// not a digit and at the end of the range, stops before a digit that passes
// the limit, and without a limit wraps as the fields of fixed width do.
TEST(ReadDecimal, DigitsLimitAndWrap)
{
    struct Case {
        std::string text;
        size_t length;  // bytes of text it may read
        uint64_t limit;
        size_t digits;
        uint64_t value;
        bool exceeded;
    } cases[] = {
        {"", 0, 0, 0, 0, false},
        {"x12", 3, 0, 0, 0, false},
        {"0042.msg", 8, 0, 4, 42, false},
        {"12345", 3, 0, 3, 123, false},  // the end of the range ends it
        {"65535 ", 6, 0xFFFF, 5, 65535, false},
        {"65536", 5, 0xFFFF, 4, 6553, true},  // the digit that would pass stops it
        {"9", 1, 5, 0, 0, true},
        {"18446744073709551615", 20, 0, 20, UINT64_MAX, false},
        {"18446744073709551616", 20, 0, 20, 0, false},  // wraps modulo 2^64
        {"65537", 5, 0, 5, 65537, false},  // a 16-bit field keeps 1
    };
    for (const Case& c : cases) {
        uint64_t value = 7;
        bool exceeded = true;
        EXPECT_EQ(read_decimal(c.text.c_str(), c.length, c.limit, &value, &exceeded), c.digits) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(exceeded, c.exceeded) << c.text;
    }
}
