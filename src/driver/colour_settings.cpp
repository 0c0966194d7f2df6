// The colours of --color: grep's defaults, changed by a GREP_COLORS-style
// text (MOORSIFT_COLORS).
#include "driver/driver.h"

#include "search/search.h"

#include <cstring>

const OutputColours DEFAULT_COLOURS = {
    "01;31",  // ms
    "01;31",  // mc
    "",       // sl
    "",       // cx
    "35",     // fn
    "32",     // ln
    "32",     // bn
    "36",     // se
    "01",     // hd
    true,     // erase_line (no ne)
};

namespace {

// The capabilities that take an SGR value, by name.
struct ColourCapability {
    const char* name;
    const char* OutputColours::*first;
    const char* OutputColours::*second;  // mt sets two; else null
};

const ColourCapability CAPABILITIES[] = {
    {"ms", &OutputColours::selected_match, nullptr},
    {"mc", &OutputColours::context_match, nullptr},
    {"mt", &OutputColours::selected_match, &OutputColours::context_match},
    {"sl", &OutputColours::selected_line, nullptr},
    {"cx", &OutputColours::context_line, nullptr},
    {"fn", &OutputColours::area_name, nullptr},
    {"ln", &OutputColours::line_number, nullptr},
    {"bn", &OutputColours::byte_offset, nullptr},
    {"se", &OutputColours::separator, nullptr},
    {"hd", &OutputColours::heading, nullptr},
};

// An SGR value is passed to the terminal as it is; only the bytes of SGR
// parameters are let through.
bool is_sgr_value(const char* value)
{
    return value[std::strspn(value, "0123456789;")] == '\0';
}

// Applies one entry, NAME or NAME=VALUE (NUL-ended). False when its value
// is not an SGR value.
bool apply_entry(char* entry, OutputColours* colours)
{
    char* value = std::strchr(entry, '=');
    if (value != nullptr)
        *value++ = '\0';
    if (value == nullptr) {
        if (std::strcmp(entry, "ne") == 0)
            colours->erase_line = false;
        return true;
    }
    if (!is_sgr_value(value))
        return false;
    for (const ColourCapability& c : CAPABILITIES) {
        if (std::strcmp(entry, c.name) != 0)
            continue;
        colours->*c.first = value;
        if (c.second != nullptr)
            colours->*c.second = value;
    }
    return true;
}

}  // namespace

bool apply_colour_settings(char* text, OutputColours* colours, size_t* fault)
{
    char* entry = text;
    for (;;) {
        char* end = entry + std::strcspn(entry, ":");
        bool last = *end == '\0';
        *end = '\0';
        if (!apply_entry(entry, colours)) {
            *fault = static_cast<size_t>(entry - text);
            return false;
        }
        if (last)
            return true;
        entry = end + 1;
    }
}
