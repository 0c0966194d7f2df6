// A search never writes: areas that the user may only read, on read-only
// media or owned by the tosser's user, are searched like any other, and no
// file of them changes.
#include "driver/e2e.h"
#include "support/squish_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// The unprivileged user that root's tests drop to ("nobody").
constexpr uid_t NOBODY = 65534;

// Every file below root with its bytes and modification time.
std::map<std::string, std::pair<std::string, fs::file_time_type>> snapshot(const std::string& root)
{
    std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file())
            files[entry.path()] = {read_file(entry.path()), entry.last_write_time()};
    }
    return files;
}

// Gives every file below root the mode file_mode and every directory
// directory_mode (root itself included).
void set_modes(const std::string& root, mode_t file_mode, mode_t directory_mode)
{
    for (const auto& entry : fs::recursive_directory_iterator(root))
        chmod(entry.path().c_str(), entry.is_directory() ? directory_mode : file_mode);
    chmod(root.c_str(), directory_mode);
}

}  // namespace

// The areas are made by root (or the test's user) with modes that deny
// writing: files 0444, directories 0555, so that the user the search runs
// as cannot write them; a search still finds what they hold.
TEST(ReadOnlyAreas, AreSearchedByAUserWhoMayNotWriteThem)
{
    TempDir dir;
    chmod(dir.path().c_str(), 0755);  // the user must reach the areas
    const uid_t user = geteuid() == 0 ? NOBODY : geteuid();
    const gid_t group = geteuid() == 0 ? NOBODY : getegid();

    // The program is run from a copy beside the areas, which the user can
    // reach wherever the build tree lies.
    const std::string program = dir.file("moorsift");
    fs::copy_file(MOORSIFT_PROGRAM, program);
    fs::permissions(program, fs::perms(0755));

    const std::string msg_area = dir.file("msg");
    write_area(msg_area, {"one hit\r", "two\r", "three hit\r"});
    const std::string squish_dir = dir.file("squish");
    fs::create_directory(squish_dir);
    const std::string base = squish_dir + "/echo";
    // The texts end with a NUL, as in the *.MSG files, so both announce the same lengths.
    SquishFixture fixture = fixture_of_texts({"one hit\r"s + '\0', "two\r"s + '\0', "three hit\r"s + '\0'});
    fixture.base_name = "";
    write_squish_base(base, fixture);
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
    for (const std::string& name : {squish_data_name(base), squish_index_name(base)})
        fs::last_write_time(name, old_time);
    set_modes(msg_area, 0444, 0555);
    set_modes(squish_dir, 0444, 0555);
    const auto before = snapshot(dir.path());

    // The user must be able to read the areas but not write them, or the
    // test proves nothing.
    ProgramResult readable = run_program_as(user, group, "/usr/bin/test", {"-r", squish_data_name(base)});
    ProgramResult writable = run_program_as(user, group, "/usr/bin/test", {"-w", squish_data_name(base)});
    if (readable.status != 0 || writable.status == 0 || writable.status >= 126) {
        set_modes(msg_area, 0644, 0755);
        set_modes(squish_dir, 0644, 0755);
        GTEST_SKIP() << "cannot run as a user who may read the areas but not write them";
    }

    const std::string hits = message_line(3, 11) + "1:three hit\n" + message_line(2, 5) +
                             message_line(1, 9) + "3:one hit\n";
    const std::string none = message_line(3, 11) + message_line(2, 5) + message_line(1, 9) + "0\n";
    struct Case {
        std::string operand;
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    const Case cases[] = {
        {msg_area, {"-n", "hit"}, hits, 0},
        {"$" + base, {"-n", "hit"}, hits, 0},
        {msg_area, {"-c", "nothing"}, none, 1},
        {"$" + base, {"-c", "nothing"}, none, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(c.operand);
        SCOPED_TRACE(shown_args(args));
        ProgramResult r = run_program_as(user, group, program, args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, BANNER);
        EXPECT_EQ(r.status, c.status);
    }
    EXPECT_EQ(snapshot(dir.path()), before);
    set_modes(msg_area, 0644, 0755);
    set_modes(squish_dir, 0644, 0755);
}
