/*
 * Runs a program in a forked child, collects its standard output and error, and reports how it
 * ended. Descriptors, arguments and environment are prepared before the fork, so the child has
 * little to do but redirect its streams and call execve. The parent then closes its copies of the
 * child's ends, drains both streams and only after that waits for the child. When the preparation
 * fails, a test failure is recorded and the result has status -1.
 */
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

// Names are compared up to and including the '=', so an extra "TERM=dumb" replaces "TERM=xterm"
// but leaves "TERMINFO=..." alone. Each extra entry must therefore have the form NAME=value.
std::vector<std::string> child_environment(const std::vector<std::string>& extra)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        bool dropped = false;
        for (const char* name : {"POSIXLY_CORRECT=", "MUSTDEBUG=", "MOORSIFT_OPTIONS=", "MOORSIFT_COLORS="})
            dropped |= entry.rfind(name, 0) == 0;
        // An extra entry replaces the test's own of the same name.
        for (const std::string& added : extra)
            dropped |= entry.compare(0, added.find('=') + 1, added, 0, added.find('=') + 1) == 0;
        if (dropped)
            continue;
        env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The null-terminated array that execve expects. It points into the strings themselves, so the
// vector must be complete before this call, and must stay alive and unchanged while the pointers
// are in use.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (std::string& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// A descriptor that reads input: a memory file holding it, or /dev/null.
int input_descriptor(const std::string& input)
{
    if (input.empty())
        return open("/dev/null", O_RDONLY);
    // A memory file holds the whole input before the child starts, so the parent need not feed a
    // pipe while it drains the output. The child shares the file offset, hence the seek back to
    // the start; without it the child would read nothing.
    int fd = memfd_create("standard-input", 0);
    if (fd < 0 || write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size()) ||
        lseek(fd, 0, SEEK_SET) != 0)
        return -1;
    return fd;
}

// Reads both pipes until both are closed, so neither child stream can block.
void drain(int out_fd, int err_fd, ProgramResult& result)
{
    // poll skips negative descriptors. That covers both a standard output that goes to a file
    // (out_fd is -1 from the start) and a stream that has been closed below.
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = (out_fd >= 0) + (err_fd >= 0);
    char chunk[65536];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, a hang-up included, because data may still be waiting in
            // the pipe after the writer has gone.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                sinks[i]->append(chunk, static_cast<size_t>(got));
            } else {
                // Reached on end of file (0) and on a read error (-1) alike; either one ends this
                // stream, and the loop goes on with the other.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

// The identity a child takes before it runs the program.
struct ChildUser {
    uid_t user;
    gid_t group;
};

// A null as_user keeps the test's own identity. With a stdout_path there is no output pipe, and
// result.out stays empty.
ProgramResult run_child(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& env, const std::string& argv0,
                        const std::string& stdout_path, const std::string& input,
                        const ChildUser* as_user)
{
    ProgramResult result{"", "", -1};
    int out_pipe[2] = {-1, -1};
    int err_pipe[2];
    if ((stdout_path.empty() && pipe(out_pipe) != 0) || pipe(err_pipe) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return result;
    }
    int in = input_descriptor(input);
    if (in < 0) {
        ADD_FAILURE() << "standard input: " << std::strerror(errno);
        return result;
    }
    std::vector<std::string> argv_strings = {argv0};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<std::string> env_strings = child_environment(env);
    std::vector<char*> argv_ptrs = pointers(argv_strings);
    std::vector<char*> env_ptrs = pointers(env_strings);

    pid_t child = fork();
    if (child == 0) {
        dup2(in, 0);
        if (stdout_path.empty()) {
            dup2(out_pipe[1], 1);
        } else {
            int out = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
        }
        dup2(err_pipe[1], 2);
        // The user id goes last, since giving it up also gives up the right to change the groups.
        // The output file has been opened before this point, so the new user needs no access to
        // its directory.
        if (as_user != nullptr &&
            (setgroups(0, nullptr) != 0 || setgid(as_user->group) != 0 || setuid(as_user->user) != 0))
            _exit(126);
        execve(program.c_str(), argv_ptrs.data(), env_ptrs.data());
        // _exit, not exit: the child is a copy of the test process, and exit would run its exit
        // handlers and flush its buffered output a second time.
        _exit(127);
    }
    close(in);
    // While the parent holds a write end, the pipe never reports end of file and drain would not
    // return.
    if (out_pipe[1] >= 0)
        close(out_pipe[1]);
    close(err_pipe[1]);
    drain(out_pipe[0], err_pipe[0], result);
    int status = 0;
    // Waiting comes after draining: a child blocked on a full pipe would never end.
    waitpid(child, &status, 0);
    // A child ended by signal 9 gives 128 + 9 = 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, const std::string& argv0,
                          const std::string& stdout_path, const std::string& input)
{
    return run_child(program, args, env, argv0, stdout_path, input, nullptr);
}

ProgramResult run_program_as(uid_t user, gid_t group, const std::string& program,
                             const std::vector<std::string>& args)
{
    const ChildUser as_user = {user, group};
    return run_child(program, args, {}, "moorsift", "", "", &as_user);
}

ProgramResult run_program_on_terminal(const std::string& program,
                                      const std::vector<std::string>& args,
                                      const std::vector<std::string>& env)
{
    ProgramResult result{"", "", -1};
    // O_NOCTTY, here and for the other side, keeps the terminal from becoming the test process's
    // controlling terminal.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    int err_pipe[2];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || pipe(err_pipe) != 0) {
        ADD_FAILURE() << "terminal: " << std::strerror(errno);
        return result;
    }
    // The terminal side is opened here, so that it is open from the fork on
    // and the reads of the other side end only when the child has ended.
    int out = open(ptsname(master), O_RDWR | O_NOCTTY);
    termios raw;
    if (out < 0 || tcgetattr(out, &raw) != 0) {
        ADD_FAILURE() << "terminal: " << std::strerror(errno);
        return result;
    }
    cfmakeraw(&raw);  // no line feed becomes CR LF
    // Set before the fork, so that raw mode is in force for the child's first byte.
    tcsetattr(out, TCSANOW, &raw);
    std::vector<std::string> argv_strings = {"moorsift"};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<std::string> env_strings = child_environment(env);
    std::vector<char*> argv_ptrs = pointers(argv_strings);
    std::vector<char*> env_ptrs = pointers(env_strings);

    pid_t child = fork();
    if (child == 0) {
        dup2(open("/dev/null", O_RDONLY), 0);
        dup2(out, 1);
        dup2(err_pipe[1], 2);
        execve(program.c_str(), argv_ptrs.data(), env_ptrs.data());
        _exit(127);
    }
    // Like the pipe's write end, this copy has to go, or reads from master would not end with the
    // child.
    close(out);
    close(err_pipe[1]);
    // The terminal reads end with EIO once the child has closed its side.
    drain(master, err_pipe[0], result);
    int status = 0;
    waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}
