// Reading an area description as a stream of build steps. The format is
// described at the top of tools/areabuild.cpp.
#pragma once

#include "areabuild/area_message.h"

#include <cstdint>
#include <fstream>
#include <istream>
#include <string>

struct DescriptionReader {
    std::ifstream file;
    std::istream* in = nullptr;
    std::string name;
    unsigned line_number = 0;
    std::string pending;  // a directive line read ahead, when have_pending
    bool have_pending = false;

    // Set by the lines before the first message or kill.
    std::string area_tag;
    uint16_t zone = 0;
};

// Opens the description ("-": standard input) and reads the lines before the
// first message or kill. Ends the program when the file cannot be read or
// those lines are not understood.
void open_description(DescriptionReader* reader, const char* name);

// The next step; StepKind::END at the end of the description. Ends the
// program on a line it does not understand.
void next_description_step(DescriptionReader* reader, BuildStep* step);
