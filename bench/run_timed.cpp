// run_timed: runs a command several times and prints the best wall time in
// milliseconds, the largest peak resident memory in kilobytes and the best
// processor time (user and system) in milliseconds.
//
//   run_timed RUNS OUTPUT-FILE COMMAND [ARGUMENT...]
//
// Standard output of the last run goes to OUTPUT-FILE, standard error to
// /dev/null. Prints "MILLISECONDS KILOBYTES CPU-MILLISECONDS".
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s RUNS OUTPUT-FILE COMMAND [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    int runs = std::atoi(argv[1]);
    double best = -1;
    double best_cpu = -1;
    long peak = 0;
    for (int run = 0; run < runs; ++run) {
        timespec start, end;
        clock_gettime(CLOCK_MONOTONIC, &start);
        pid_t child = fork();
        if (child == 0) {
            int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int null = open("/dev/null", O_WRONLY);
            if (out < 0 || null < 0)
                _exit(127);
            dup2(out, 1);
            dup2(null, 2);
            execvp(argv[3], argv + 3);
            _exit(127);
        }
        int status;
        rusage usage;
        if (child < 0 || wait4(child, &status, 0, &usage) != child)
            return 2;
        clock_gettime(CLOCK_MONOTONIC, &end);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
            return 2;
        double ms = (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6;
        if (best < 0 || ms < best)
            best = ms;
        if (usage.ru_maxrss > peak)
            peak = usage.ru_maxrss;
        double cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                     (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
        if (best_cpu < 0 || cpu < best_cpu)
            best_cpu = cpu;
    }
    std::printf("%.1f %ld %.1f\n", best, peak, best_cpu);
    return 0;
}
