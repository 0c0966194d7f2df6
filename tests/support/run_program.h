// Runs a built program as a child process and collects what it wrote.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct ProgramResult {
    std::string out;  // standard output
    std::string err;  // standard error
    int status;       // the exit status, or 128 + the signal that ended it
};

// Runs program with args (argv[0] is argv0, the program's name as it sees
// it). The environment is the test's own without POSIXLY_CORRECT, MUSTDEBUG,
// MOORSIFT_OPTIONS and MOORSIFT_COLORS, plus env ("NAME=value" entries).
// Standard input reads input (empty: /dev/null); stdout_path, when given,
// receives standard output instead of a pipe.
ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {},
                          const std::string& argv0 = "moorsift",
                          const std::string& stdout_path = "", const std::string& input = "");

// run_program with standard output on a pseudo-terminal, which passes the
// bytes through unchanged; standard input is /dev/null.
ProgramResult run_program_on_terminal(const std::string& program,
                                      const std::vector<std::string>& args,
                                      const std::vector<std::string>& env = {});

// run_program as another user: the child drops its groups and takes the
// user's id and group id before it runs the program. A child that cannot
// take them ends with status 126; one that cannot run the program, 127.
ProgramResult run_program_as(uid_t user, gid_t group, const std::string& program,
                             const std::vector<std::string>& args);

#ifdef MOORSIFT_PROGRAM
// run_program on the built moorsift.
inline ProgramResult run_moorsift(const std::vector<std::string>& args,
                                  const std::vector<std::string>& env = {})
{
    return run_program(MOORSIFT_PROGRAM, args, env);
}

// ... with input on its standard input.
inline ProgramResult run_moorsift_reading(const std::string& input,
                                          const std::vector<std::string>& args,
                                          const std::vector<std::string>& env = {})
{
    return run_program(MOORSIFT_PROGRAM, args, env, "moorsift", "", input);
}
#endif

#ifdef MOORSIFT_AREABUILD
// run_program on the built area-building tool.
inline ProgramResult run_areabuild(const std::vector<std::string>& args)
{
    return run_program(MOORSIFT_AREABUILD, args, {}, "areabuild");
}
#endif
