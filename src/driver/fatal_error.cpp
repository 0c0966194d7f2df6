#include "driver/fatal_error.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

const char* program_name = "moorsift";

void set_program_name(const char* first_word)
{
    const char* slash = std::strchr(first_word, '/');
    program_name = slash != nullptr ? slash + 1 : first_word;
}

void fatal_error(const char* message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", program_name, message);
    std::exit(2);
}
