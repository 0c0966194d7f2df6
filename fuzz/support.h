// What the fuzz targets share: a private scratch directory for the files an
// input becomes, quiet standard output, a check that ends the run with a
// report when an invariant of the code under test does not hold, and the
// checks of a header read from a message.
//
// Every target defines LLVMFuzzerTestOneInput. Built with -DMOORSIFT_FUZZ=ON
// (clang), each is a libFuzzer program; otherwise each is linked with
// replay.cpp into a program that feeds it every file of its corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

struct MessageHeader;

// The scratch directory, made on first use.
const std::string& scratch_dir();

// Removes the scratch directory with everything in it; the next
// scratch_dir() makes a new one. Every target calls it at the end of each
// input, so that no way of ending the process leaves files behind.
void remove_scratch_dir();

// scratch_dir() + "/" + name
std::string scratch_file(const std::string& name);

void write_whole_file(const std::string& path, const uint8_t* data, size_t size);
std::string read_whole_file(const std::string& path);

// Sends standard output to /dev/null once: the reader prints a header line
// per message, which is not what a fuzzer looks at.
void silence_stdout();

// Reports what failed and aborts, so that the fuzzer keeps the input.
[[noreturn]] void invariant_failed(const char* what);

// Checks that each text field of a header read from a message ends within
// its field.
void check_header_fields(const MessageHeader& header);

#define FUZZ_CHECK(condition)                         \
    do {                                              \
        if (!(condition))                             \
            invariant_failed(#condition);             \
    } while (0)
