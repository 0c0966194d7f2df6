// msg_file_floor: the least a search of a *.MSG area must ask of the kernel,
// timed. It lists the directory and checks the size of every message file
// (as opening the area does), then opens, reads the first 16 KB of and
// closes every file from the highest number down (as the walk does), with
// no other work, and prints the best wall times of RUNS rounds in
// milliseconds: "LISTING READING".
//
//   msg_file_floor DIRECTORY [RUNS]
#include "file_floor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// The names of the directory's ordinary files of at least 190 bytes whose
// names begin with a number, highest number first.
std::vector<std::string> list_messages(int directory)
{
    std::vector<std::pair<long, std::string>> found;
    int listing_fd = openat(directory, ".", O_RDONLY | O_DIRECTORY);
    DIR* listing = listing_fd < 0 ? nullptr : fdopendir(listing_fd);
    if (listing == nullptr)
        return {};
    while (const dirent* entry = readdir(listing)) {
        long number = std::atol(entry->d_name);
        struct stat info;
        if (number > 0 && fstatat(directory, entry->d_name, &info, 0) == 0 &&
            S_ISREG(info.st_mode) && info.st_size >= 190)
            found.emplace_back(number, entry->d_name);
    }
    closedir(listing);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> names;
    for (auto& [number, name] : found)
        names.push_back(std::move(name));
    return names;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY [RUNS]\n", argv[0]);
        return 2;
    }
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    int directory = open(argv[1], O_RDONLY | O_DIRECTORY);
    if (directory < 0) {
        std::perror(argv[1]);
        return 2;
    }
    double best_listing = -1, best_reading = -1;
    for (int run = 0; run < runs; ++run) {
        double start = now_ms();
        std::vector<std::string> names = list_messages(directory);
        double listed = now_ms();
        if (read_message_files(directory, names) == 0 && !names.empty())
            return 2;  // nothing could be read: no floor to report
        double read = now_ms();
        if (best_listing < 0 || listed - start < best_listing)
            best_listing = listed - start;
        if (best_reading < 0 || read - listed < best_reading)
            best_reading = read - listed;
    }
    std::printf("%.1f %.1f\n", best_listing, best_reading);
    return 0;
}
