// system_floor: the least the kernel must do for a search of many areas,
// timed. THREADS threads each take the next area of the list, as a parallel
// search does, with a file table of their own: a *.MSG area's directory is
// listed and every message file opened, read (its first 16 KB) and closed;
// a Squish or JAM base's files are read whole, 64 KB at a time. Nothing is
// searched. Prints the best wall time of RUNS rounds in milliseconds.
//
//   system_floor THREADS RUNS AREA...
//
// Areas are named as bench/run_parallel names them: a directory, $PATH for
// the Squish base PATH.sqd/.sqi, PATH.jhr for the JAM base PATH.jhr/.jdt/.jdx/.jlr.
#include "file_floor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Round {
    const std::vector<std::string>* areas;
    std::atomic<size_t> next;
    std::atomic<long> bytes;
};

long read_directory(const std::string& path)
{
    int directory = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return 0;
    std::vector<std::string> names;
    if (DIR* listing = fdopendir(dup(directory))) {
        while (const dirent* entry = readdir(listing))
            if (std::atol(entry->d_name) > 0)
                names.emplace_back(entry->d_name);
        closedir(listing);
    }
    const long total = read_message_files(directory, names);
    close(directory);
    return total;
}

long read_whole(const std::string& path)
{
    static thread_local char room[65536];
    int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return 0;
    long total = 0;
    for (ssize_t got; (got = pread(file, room, sizeof room, total)) > 0;)
        total += got;
    close(file);
    return total;
}

long read_area(const std::string& name)
{
    auto ends_with = [&](const char* tail) {
        const std::string t = tail;
        return name.size() > t.size() && name.compare(name.size() - t.size(), t.size(), t) == 0;
    };
    if (name[0] == '$') {
        const std::string base = name.substr(1);
        return read_whole(base + ".sqd") + read_whole(base + ".sqi");
    }
    if (ends_with(".jhr")) {
        const std::string base = name.substr(0, name.size() - 4);
        long total = 0;
        for (const char* extension : {".jhr", ".jdt", ".jdx", ".jlr"})
            total += read_whole(base + extension);
        return total;
    }
    return read_directory(name);
}

void work(Round* round)
{
    unshare(CLONE_FILES);
    long total = 0;
    for (size_t i; (i = round->next++) < round->areas->size();)
        total += read_area((*round->areas)[i]);
    round->bytes += total;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s THREADS RUNS AREA...\n", argv[0]);
        return 2;
    }
    const int threads = std::atoi(argv[1]);
    const int runs = std::atoi(argv[2]);
    const std::vector<std::string> areas(argv + 3, argv + argc);
    double best = -1;
    for (int run = 0; run < runs; ++run) {
        Round round{&areas, {0}, {0}};
        const double start = now_ms();
        std::vector<std::thread> workers;
        for (int k = 1; k < threads; ++k)
            workers.emplace_back(work, &round);
        work(&round);
        for (std::thread& worker : workers)
            worker.join();
        const double took = now_ms() - start;
        if (round.bytes == 0)
            return 2;  // nothing could be read: no floor to report
        if (best < 0 || took < best)
            best = took;
    }
    std::printf("%.1f\n", best);
    return 0;
}
