// The texts the environment gives the options, as arbitrary bytes: up to the
// first NUL a MOORSIFT_OPTIONS text, after it a MOORSIFT_COLORS text.
//
// What must hold: the split ends inside its room, and its words, each put
// back between single quotes, split into the same words again; the colour
// settings end, and every colour is a default or a value of the text made
// only of digits and ';'.
#include "support.h"

#include "driver/driver.h"
#include "search/search.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// The words quoted so that a shell (and the split) reads them back as they
// are: each between single quotes, a single quote as '\''.
std::string quoted(const SplitWords& split)
{
    std::string text;
    for (size_t i = 0; i < split.count; ++i) {
        text += " '";
        for (const char* p = split.words[i]; *p != '\0'; ++p)
            text += *p == '\'' ? std::string("'\\''") : std::string(1, *p);
        text += "'";
    }
    return text;
}

void check_split(const std::string& text)
{
    SplitWords split;
    SplitResult result = split_option_words(text.c_str(), &split);
    FUZZ_CHECK(result != SPLIT_NO_MEMORY);
    if (result != SPLIT_OK) {
        FUZZ_CHECK(split.count == 0 && split.words == nullptr);
        return;
    }
    FUZZ_CHECK(split.count <= text.size() / 2 + 1);
    std::vector<std::string> words;
    for (size_t i = 0; i < split.count; ++i) {
        FUZZ_CHECK(split.words[i] >= split.text && split.words[i] < split.text + 2 * text.size() + 2);
        words.emplace_back(split.words[i]);
    }
    SplitWords again;
    FUZZ_CHECK(split_option_words(quoted(split).c_str(), &again) == SPLIT_OK);
    FUZZ_CHECK(again.count == words.size());
    for (size_t i = 0; i < again.count; ++i)
        FUZZ_CHECK(words[i] == again.words[i]);
    free_split_words(&again);
    free_split_words(&split);
}

bool is_default(const char* colour)
{
    const OutputColours& d = DEFAULT_COLOURS;
    for (const char* c : {d.selected_match, d.context_match, d.selected_line, d.context_line,
                          d.area_name, d.line_number, d.byte_offset, d.separator, d.heading})
        if (colour == c)
            return true;
    return false;
}

void check_colours(std::string text)
{
    OutputColours colours = DEFAULT_COLOURS;
    size_t fault = 0;
    bool ok = apply_colour_settings(text.data(), &colours, &fault);
    FUZZ_CHECK(ok || fault < text.size());
    for (const char* c : {colours.selected_match, colours.context_match, colours.selected_line,
                          colours.context_line, colours.area_name, colours.line_number,
                          colours.byte_offset, colours.separator, colours.heading}) {
        if (is_default(c))
            continue;
        FUZZ_CHECK(c >= text.data() && c <= text.data() + text.size());
        FUZZ_CHECK(c[std::strspn(c, "0123456789;")] == '\0');
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto* bytes = reinterpret_cast<const char*>(data);
    const auto* nul = static_cast<const char*>(std::memchr(bytes, '\0', size));
    size_t first = nul != nullptr ? static_cast<size_t>(nul - bytes) : size;
    check_split(std::string(bytes, first));
    if (nul != nullptr) {
        std::string rest(nul + 1, size - first - 1);
        check_colours(rest.substr(0, std::strlen(rest.c_str())));
    }
    return 0;
}
