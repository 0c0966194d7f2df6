// Helpers of the end-to-end tests: *.MSG areas written byte by byte, and the
// texts the program prints around the search output.
#pragma once

#include "support/msg_fixture.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

#include <iconv.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// The next number of a small generator that makes the same test areas on
// every run.
inline uint32_t next_random(uint32_t* state)
{
    *state = *state * 1103515245u + 12345u;
    return *state >> 8;
}

// A message body: each line ended by a CR.
inline std::string message_text(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r";
    return text;
}

// The text length the reader announces for a body: the body and its NUL.
inline size_t text_bytes(const std::vector<std::string>& lines)
{
    return message_text(lines).size() + 1;
}

// Writes directory/N.msg for every body, message N holding bodies[N - 1]
// (no kludges, a final NUL). Creates the directory.
inline void write_area(const std::string& directory, const std::vector<std::string>& bodies)
{
    mkdir(directory.c_str(), 0755);
    for (size_t i = 0; i < bodies.size(); ++i)
        write_msg_file(directory + "/" + std::to_string(i + 1) + ".msg", {.body = bodies[i]});
}

// Program arguments as one line, for the message of a failed expectation.
inline std::string shown_args(const std::vector<std::string>& args)
{
    std::string shown;
    for (const std::string& a : args)
        shown += a + " ";
    return shown;
}

// The header line the reader prints when it starts a message.
inline std::string message_line(unsigned number, size_t text_bytes)
{
    return "Message #" + std::to_string(number) + " (" + std::to_string(text_bytes) + " bytes):\n";
}

// Standard output without the message header lines.
inline std::string without_headers(const std::string& out)
{
    std::string kept;
    size_t p = 0;
    while (p < out.size()) {
        size_t end = out.find('\n', p);
        end = end == std::string::npos ? out.size() : end + 1;
        if (out.compare(p, 9, "Message #") != 0)
            kept.append(out, p, end - p);
        p = end;
    }
    return kept;
}

constexpr char BANNER[] =
    "\nMoorsift - Areasift, Version 0.2/a1, compiled 94/03/02.\n"
    "Searches FidoNet message areas; written by the Moorsift developers.\n\n"
    "Message base access: the Moorsift layer for *.MSG, Squish and JAM areas.\n"
    "Search engine: Tarnscan, version 1.6, the Moorsift line search engine.\n\n"
    "NOTE:\tThis is alpha software!\n"
    "\tNo warranty - you are using this program at your own risk.\n\n";

inline std::string usage_text(const std::string& name = "moorsift")
{
    return "Usage: " + name +
           " [-CVbchilnsvwx] [-num] [-A num] [-B num] [-f file] [-e] expr [[$]msg-area-path]\n"
           "$\tIndicates the area being of Squish <tm> type.\n"
           "\tIf not specified *.MSG type is assumed.\n"
           "\tA path to a JAM base (path.jhr), or to one of its files, is searched as one.\n";
}

// The environment of a run in a UTF-8 locale, as a user of --charset has.
const std::vector<std::string> UTF8_LOCALE = {"LC_ALL=C.UTF-8"};

// text converted by iconv from one charset into another; false in *done
// when iconv refuses some of it (what it converted is returned).
inline std::string converted(const char* to, const char* from, const std::string& text,
                             bool* done = nullptr)
{
    iconv_t descriptor = iconv_open(to, from);
    if (descriptor == reinterpret_cast<iconv_t>(-1)) {
        if (done != nullptr)
            *done = false;
        return "";
    }
    std::string out(4 * text.size() + 16, '\0');
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size();
    char* at = out.data();
    size_t room = out.size();
    bool ok = iconv(descriptor, &in, &in_left, &at, &room) != static_cast<size_t>(-1);
    iconv_close(descriptor);
    if (done != nullptr)
        *done = ok;
    out.resize(static_cast<size_t>(at - out.data()));
    return out;
}

// The real Squish base of a Russian echo (CP866), as its store names it:
// MOORSIFT_REALDATA's, else the shared one.
inline std::string real_base()
{
    const char* dir = std::getenv("MOORSIFT_REALDATA");
    return std::string(dir != nullptr ? dir : "/work/shared/realdata") + "/ru.linux.chainik";
}
