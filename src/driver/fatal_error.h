// The program's fatal-error routines and the name they print.
//
// The driver's alone: the search engine and the automaton matcher return
// their failures, which the driver prints through fatal_error. program_name
// is set before any search starts and only read after.
#pragma once

// The first command-line word after its first '/', or the whole word; set once
// at start-up (set_program_name). Until then it is "moorsift".
extern const char* program_name;

// Derives program_name from argv[0]: the text after the first '/' (not the
// last one), or the whole word when it holds no '/'.
void set_program_name(const char* first_word);

// Prints "<program_name>: <message>\n" on standard error, flushes standard
// output first so that lines already selected are not lost, and ends the
// program with status 2.
[[noreturn]] void fatal_error(const char* message);

// fatal_error with "Memory exhausted (<the system's text for errno>)": how
// the driver and the search engine report an allocation that failed.
[[noreturn]] void fatal_memory_exhausted();
