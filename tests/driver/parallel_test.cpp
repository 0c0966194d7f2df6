// Areas searched on several threads print exactly what one thread prints:
// standard output, standard error and the exit status of -j 4 and -j 8 equal
// those of -j 1 over dozens of areas of the three kinds, some of them long,
// some damaged and some missing, for a table of option sets.
#include "driver/e2e.h"
#include "support/jam_fixture.h"
#include "support/squish_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

const char* const WORDS[] = {"apple", "echo", "sysop", "net", "Node", "zone", "pie", "tree",
                             "Fido", "mail", "point", "APPLE", "2:5020/1100", "x"};

// Message bodies of a seeded random text: lines of words, a few of them
// longer than the wrap width.
std::vector<std::string> random_bodies(uint32_t* state, size_t messages, size_t lines_each)
{
    std::vector<std::string> bodies;
    for (size_t m = 0; m < messages; ++m) {
        std::vector<std::string> lines;
        for (size_t l = 1 + next_random(state) % lines_each; l > 0; --l) {
            std::string line;
            for (uint32_t w = next_random(state) % (next_random(state) % 9 == 0 ? 30 : 8); w > 0; --w)
                line += std::string(WORDS[next_random(state) % std::size(WORDS)]) + " ";
            lines.push_back(line);
        }
        bodies.push_back(message_text(lines));
    }
    return bodies;
}

// The areas of the run, in the order they are named: *.MSG directories,
// Squish and JAM bases in turn, every fifth one long, and among them a
// missing area, a damaged Squish base and a *.MSG file of garbage.
std::vector<std::string> make_areas(const TempDir& dir)
{
    uint32_t state = 2024;
    std::vector<std::string> names;
    for (int i = 0; i < 33; ++i) {
        const bool long_area = i % 5 == 4;
        std::vector<std::string> bodies = random_bodies(&state, long_area ? 400 : 1 + i % 4, long_area ? 40 : 6);
        std::string path = dir.file("area" + std::to_string(i));
        switch (i % 3) {
        case 0:
            write_area(path, bodies);
            names.push_back(path);
            break;
        case 1:
            write_squish_base(path, fixture_of_texts(bodies));
            names.push_back("$" + path);
            break;
        default:
            write_jam_base(path, jam_fixture_of_texts(bodies));
            names.push_back(path + ".jhr");
            break;
        }
    }
    names.insert(names.begin() + 7, dir.file("missing"));
    // A Squish base whose index names frames past the end of its data file.
    std::string cut = dir.file("cut");
    write_squish_base(cut, fixture_of_texts(random_bodies(&state, 5, 4)));
    std::string data = read_file(squish_data_name(cut));
    write_file(squish_data_name(cut), data.substr(0, data.size() / 2));
    names.insert(names.begin() + 15, "$" + cut);
    std::string garbage = dir.file("garbage");
    write_area(garbage, random_bodies(&state, 3, 3));
    write_file(garbage + "/2.msg", "short");
    names.insert(names.begin() + 22, garbage);
    return names;
}

TEST(Parallel, OutputEqualsOneThreadForEveryOptionSet)
{
    TempDir dir;
    const std::vector<std::string> areas = make_areas(dir);
    ASSERT_GE(areas.size(), 36u);
    const std::vector<std::vector<std::string>> option_sets = {
        {"apple"},
        {"-c", "apple"},
        {"-l", "sysop"},
        {"-n", "-b", "zone"},
        {"-n", "-C", "Fido"},
        {"-2", "-v", "e"},
        {"-v", "-c", "tree"},
        {"-h", "-n", "-A", "1", "pie"},
        {"-i", "-w", "-B", "3", "apple"},
        {"-x", "-n", "x"},
        {"-o", "-b", "[0-9]*:[0-9]*/[0-9]*"},
        {"-m", "2", "-A", "2", "net"},
        {"-q", "point"},
        {"-s", "mail"},
        {"--color=always", "-n", "-1", "Node"},
        {"-n", "\\(ap\\)p\\1*le"},
        {"nothing matches this"},
    };
    for (const std::vector<std::string>& options : option_sets) {
        std::vector<std::string> args = {"-j", "1"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), areas.begin(), areas.end());
        const ProgramResult alone = run_moorsift(args);
        ASSERT_TRUE(alone.status == 0 || alone.status == 1 || alone.status == 2);
        for (const char* threads : {"4", "8"}) {
            args[1] = threads;
            const ProgramResult together = run_moorsift(args);
            const std::string shown = "-j " + std::string(threads) + " " + shown_args(options);
            EXPECT_EQ(together.out, alone.out) << shown;
            EXPECT_EQ(together.err, alone.err) << shown;
            EXPECT_EQ(together.status, alone.status) << shown;
        }
    }
}

// The areas of a directory walked under -r, and the default number of
// threads: as with one thread.
TEST(Parallel, WalkedDirectoryWithTheDefaultThreads)
{
    TempDir dir;
    make_areas(dir);
    const ProgramResult alone = run_moorsift({"-j", "1", "-n", "-1", "apple", "-r", dir.path()});
    const ProgramResult together = run_moorsift({"-n", "-1", "apple", "-r", dir.path()});
    EXPECT_NE(alone.out, "");
    EXPECT_EQ(together.out, alone.out);
    EXPECT_EQ(together.err, alone.err);
    EXPECT_EQ(together.status, alone.status);
}

// Far more output than the threads may hold: the areas after the head wait
// for it, and every byte still comes out in order.
TEST(Parallel, OutputBeyondWhatIsHeldComesOutInOrder)
{
    TempDir dir;
    uint32_t state = 7;
    std::vector<std::string> args = {"-j", "1", "-v", "-n", "-b", "qqqq"};
    for (int i = 0; i < 12; ++i) {
        std::string path = dir.file("big" + std::to_string(i));
        write_squish_base(path, fixture_of_texts(random_bodies(&state, 2000, 12)));
        args.push_back("$" + path);
    }
    const ProgramResult alone = run_moorsift(args);
    ASSERT_GT(alone.out.size(), size_t(8) << 20);
    args[1] = "6";
    const ProgramResult together = run_moorsift(args);
    EXPECT_TRUE(together.out == alone.out);  // megabytes: no diff printed
    EXPECT_EQ(together.err, alone.err);
    EXPECT_EQ(together.status, alone.status);
}

}  // namespace

namespace {

// A Squish base whose data file lost its first half: the messages whose
// frames lay there fail, and they are the last the walk reaches.
std::string cut_base(const TempDir& dir)
{
    uint32_t state = 99;
    std::vector<std::string> bodies = random_bodies(&state, 700, 8);
    bodies.back() = message_text({"the very first line read: sysop"});
    const std::string base = dir.file("cut_front");
    write_squish_base(base, fixture_of_texts(bodies));
    const std::string data = read_file(squish_data_name(base));
    write_file(squish_data_name(base), data.substr(0, 256) + std::string(data.size() / 2 - 256, '\0') +
                                           data.substr(data.size() / 2));
    return "$" + base;
}

}  // namespace

// One area searched with threads to spare: its text is read ahead on a
// second thread, and the output, the diagnostics and the exit status are
// those of -j 1, also when the scan stops early (-m, -q) while messages that
// fail lie in what was read ahead.
TEST(Parallel, OneAreaReadAheadAsOnOneThread)
{
    TempDir dir;
    uint32_t state = 5;
    const std::string big = dir.file("big");
    write_area(big, random_bodies(&state, 900, 20));
    const std::string cut = cut_base(dir);
    const std::vector<std::vector<std::string>> option_sets = {
        {"-n", "-C", "apple", big},
        {"-v", "-c", "e", big},
        {"-b", "-o", "2:[0-9]*/[0-9]*", big},
        {"-m", "3", "-A", "2", "sysop", big},
        {"-n", "sysop", cut},
        {"-m", "1", "sysop", cut},
        {"-q", "sysop", cut},
        {"-c", "nothing matches this", cut},
    };
    for (const std::vector<std::string>& options : option_sets) {
        std::vector<std::string> args = {"-j", "1"};
        args.insert(args.end(), options.begin(), options.end());
        const ProgramResult alone = run_moorsift(args);
        args.erase(args.begin(), args.begin() + 2);
        const ProgramResult ahead = run_moorsift(args);
        EXPECT_TRUE(ahead.out == alone.out) << shown_args(options);
        EXPECT_EQ(ahead.err, alone.err) << shown_args(options);
        EXPECT_EQ(ahead.status, alone.status) << shown_args(options);
    }
    // The damaged base fails messages when it is read to its end, and not
    // when the scan stops at its first line.
    EXPECT_EQ(run_moorsift({"-c", "sysop", cut}).status, 2);
    EXPECT_EQ(run_moorsift({"-m", "1", "sysop", cut}).status, 0);
}

// A search buffer that cannot grow (here under a small address-space limit,
// with before-context that keeps a whole area of 22 MB) ends the run with
// "Memory exhausted" and status 2, after the output of the areas before it
// and of the area itself so far, with one thread as with three.
TEST(Parallel, ABufferThatCannotGrowEndsTheRunAsOnOneThread)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtimes need more address space than the limit leaves";
#endif
    TempDir dir;
    const std::string big = dir.file("big");
    const std::string small = dir.file("small");
    ASSERT_EQ(run_areabuild({"-g", "8000", "-s", "2", "$" + big}).status, 0);
    ASSERT_EQ(run_areabuild({"-g", "5", "-s", "3", small}).status, 0);
    auto limited = [&](const char* threads) {
        return run_program("/bin/sh",
                           {"-c", "ulimit -v 80000; exec \"$0\" \"$@\"", MOORSIFT_PROGRAM, "-j",
                            threads, "-B", "999999999", "no line holds this", small, "$" + big, small},
                           {}, "sh");
    };
    const ProgramResult alone = limited("1");
    const ProgramResult together = limited("3");
    EXPECT_EQ(alone.status, 2);
    const std::string last = "Memory exhausted (Cannot allocate memory)\n";
    ASSERT_GE(alone.err.size(), last.size());
    EXPECT_EQ(alone.err.substr(alone.err.size() - last.size()), last);
    EXPECT_NE(alone.out.find("Message #"), std::string::npos);
    EXPECT_TRUE(together.out == alone.out);
    EXPECT_EQ(together.err, alone.err);
    EXPECT_EQ(together.status, alone.status);
}

namespace {

// A file that every listing takes for a message (an ordinary file of a few
// KB) but that no one, not even the superuser, can open for reading: a
// write-only attribute of the kernel's. Empty when the machine has none.
std::string unopenable_file()
{
    for (const char* path : {"/sys/bus/pci/rescan", "/sys/bus/pci/drivers_probe", "/sys/module/kernel/uevent"}) {
        struct stat info;
        if (stat(path, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 190)
            continue;
        int fd = open(path, O_RDONLY);
        if (fd < 0)
            return path;
        close(fd);
    }
    return "";
}

// A *.MSG area of several hundred messages: numbers with gaps, long
// messages (read whole, and read through for their tails), tails, charsets,
// empty messages, files that are no messages, and (where the machine has
// one) messages that cannot be opened.
std::string make_msg_area(const TempDir& dir)
{
    uint32_t state = 314;
    const std::string area = dir.file("runs");
    mkdir(area.c_str(), 0755);
    std::vector<std::string> bodies = random_bodies(&state, 600, 12);
    for (size_t i = 0; i < bodies.size(); ++i) {
        const unsigned number = static_cast<unsigned>(i + 1 + i / 7 * 3);
        MsgDescription message = {.body = bodies[i]};
        if (i % 97 == 5)
            message.body += std::string(70000, 'x') + "\r";
        if (i % 41 == 3)
            message.body += std::string(20000, 'y') + " apple\r";
        if (i % 13 == 0) {
            message.seen_by = {"2/3 4 5"};
            message.path = {"2/3"};
        }
        if (i % 11 == 0) {
            message.kludges = {"CHRS: CP866 2"};
            message.body += "\xaf\xe0\xa8 apple\r";
        }
        if (i % 89 == 7)
            message = {.body = "", .final_nul = false};
        write_msg_file(area + "/" + std::to_string(number) + ".msg", message);
    }
    write_msg_file_of_size(area + "/40.msg", 100);
    write_msg_file_of_size(area + "/0300.msg", 10);
    std::filesystem::create_directory(area + "/200.msg");
    std::filesystem::create_symlink("nowhere", area + "/500.msg");
    // Stretches of messages that give no text, longer than a run: some run
    // of the walk ends with such a message, whose events then come with
    // the run's end.
    for (unsigned number = 900; number < 940; ++number)
        write_msg_file(area + "/" + std::to_string(number) + ".msg", {.body = "", .final_nul = false});
    const std::string unopenable = unopenable_file();
    if (!unopenable.empty()) {
        std::vector<unsigned> numbers = {100, 101, 400, 641};
        for (unsigned number = 950; number < 990; ++number)
            numbers.push_back(number);
        for (unsigned number : numbers) {
            std::filesystem::remove(area + "/" + std::to_string(number) + ".msg");
            std::filesystem::create_symlink(unopenable, area + "/" + std::to_string(number) + ".msg");
        }
    }
    return area;
}

// Runs the options over the area with -j 1 and then with each of threads
// ("" for the default), and expects the same output, diagnostics and exit
// status from every run; returns the -j 1 run.
ProgramResult expect_threads_print_as_one(const std::vector<std::string>& options, const std::string& area,
                                          std::initializer_list<const char*> threads)
{
    std::vector<std::string> args = {"-j", "1"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(area);
    const ProgramResult alone = run_moorsift(args);
    for (const char* count : threads) {
        std::vector<std::string> threaded = args;
        if (count[0] == '\0')
            threaded.erase(threaded.begin(), threaded.begin() + 2);
        else
            threaded[1] = count;
        const ProgramResult together = run_moorsift(threaded);
        const std::string shown = area + " -j " + count + " " + shown_args(options);
        EXPECT_TRUE(together.out == alone.out) << shown;
        EXPECT_EQ(together.err, alone.err) << shown;
        EXPECT_EQ(together.status, alone.status) << shown;
    }
    return alone;
}

}  // namespace

// One *.MSG area with threads to spare is read in runs on several threads:
// the output, the diagnostics and the exit status are those of -j 1 for
// every option set and every number of threads, also when the scan stops
// early.
TEST(Parallel, OneMessageDirectoryReadInRunsAsOnOneThread)
{
    TempDir dir;
    const std::string area = make_msg_area(dir);
    const std::vector<std::vector<std::string>> option_sets = {
        {"-n", "apple"},
        {"-b", "-h", "sysop"},
        {"-c", "e"},
        {"-l", "tree"},
        {"-v", "-c", "e"},
        {"-C", "-n", "Fido"},
        {"--heading", "-n", "mail"},
        {"--charset=auto", "-n", "-i", "APPLE"},
        {"-i", "-w", "-x", "apple"},
        {"-o", "-b", "2:[0-9]*/[0-9]*"},
        {"-m", "5", "-A", "1", "zone"},
        {"-q", "point"},
    };
    if (!unopenable_file().empty()) {
        const ProgramResult failures = run_moorsift({"-j", "1", "-c", "e", area});
        EXPECT_NE(failures.err.find("\bCan not open message #641.\n"), std::string::npos) << failures.err;
        EXPECT_EQ(failures.status, 2);
    }
    for (const std::vector<std::string>& options : option_sets)
        expect_threads_print_as_one(options, area, {"", "2", "4", "8"});
}

// A Squish or JAM base with threads to spare is read in runs too, each
// reader through a handle of its own: the output, the diagnostics and the
// exit status are those of -j 1, over more runs than the readers take in
// one round, with killed messages among them.
TEST(Parallel, OneBaseReadInRunsAsOnOneThread)
{
    TempDir dir;
    const std::string squish = "$" + dir.file("squish");
    const std::string jam = dir.file("jam");
    ASSERT_EQ(run_areabuild({"-g", "2500", "-s", "5", "-k", "40", squish}).status, 0);
    ASSERT_EQ(run_areabuild({"-g", "2500", "-s", "6", "-k", "40", jam + ".jhr"}).status, 0);
    const std::vector<std::vector<std::string>> option_sets = {
        {"-n", "the"},
        {"-b", "-c", "e"},
        {"-v", "-c", "e"},
        {"-1", "-n", "Fido"},
        {"--heading", "-n", "system"},
        {"-m", "3", "-o", "[0-9]:[0-9]*/[0-9]*"},
        {"-q", "Lightning"},
    };
    for (const std::string& area : {squish, jam}) {
        for (const std::vector<std::string>& options : option_sets) {
            const ProgramResult alone = expect_threads_print_as_one(options, area, {"", "3", "8"});
            EXPECT_NE(alone.status, 2) << area << " " << shown_args(options) << alone.err;
        }
    }
}
