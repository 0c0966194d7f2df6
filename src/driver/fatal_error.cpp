/*
 * Ends the run with status 2 after one line on standard error; the out-of-memory routine only
 * words its message for the general one.
 */
#include "driver/fatal_error.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char* program_name = "moorsift";

void set_program_name(const char* first_word)
{
    const char* slash = std::strchr(first_word, '/');
    // Points into first_word, uncopied, so that must outlive every message.
    program_name = slash != nullptr ? slash + 1 : first_word;
}

void fatal_error(const char* message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", program_name, message);
    std::exit(2);
}

void fatal_memory_exhausted()
{
    char message[128];
    // Reads errno before fatal_error's flush can change it.
    std::snprintf(message, sizeof message, "Memory exhausted (%s)", std::strerror(errno));
    fatal_error(message);
}
