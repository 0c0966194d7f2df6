// What the floor programs (msg_file_floor, system_floor) share: their clock
// and the reads a walk of a *.MSG area makes, with no other work.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

inline double now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Opens, reads the first 16 KB of and closes every file named in the
// directory, in the order given; the bytes read.
inline long read_message_files(int directory, const std::vector<std::string>& names)
{
    static thread_local char room[16384];
    long total = 0;
    for (const std::string& name : names) {
        int file = openat(directory, name.c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0)
            continue;
        ssize_t got = pread(file, room, sizeof room, 0);
        total += got > 0 ? got : 0;
        close(file);
    }
    return total;
}
