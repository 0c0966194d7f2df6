// The two texts the environment gives the options: MOORSIFT_OPTIONS split
// into words as a shell would, and the GREP_COLORS-style settings of
// MOORSIFT_COLORS.
#include "driver/driver.h"
#include "search/search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> words_of(const SplitWords& split)
{
    return std::vector<std::string>(split.words, split.words + split.count);
}

TEST(OptionWords, SplitAsAShellDoes)
{
    const struct {
        const char* text;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {" \t\n ", {}},
        {"-n  --heading\t-i\n", {"-n", "--heading", "-i"}},
        {"-e 'two words'", {"-e", "two words"}},
        {"'a'\"b\"c", {"abc"}},
        {"'' \"\"", {"", ""}},
        {"'\"\\'", {"\"\\"}},                         // nothing is special between single quotes
        {"\"\\\"\\\\\\$\\a\"", {"\"\\$\\a"}},        // \" \\ \$ escaped, \a kept as it is
        {"\"a\\\nb\" c\\\nd", {"ab", "cd"}},         // an escaped line feed joins
        {"a\\ b \\'c", {"a b", "'c"}},
        {"x\\", {"x"}},
        {"\"\\\\\n\"", {"\\\n"}},                    // an escaped backslash does not escape the line feed
    };
    for (const auto& c : cases) {
        SplitWords split;
        ASSERT_EQ(split_option_words(c.text, &split), SPLIT_OK) << c.text;
        EXPECT_EQ(words_of(split), c.words) << c.text;
        free_split_words(&split);
    }
    for (const char* open : {"'a", "a\"b", "\"a\\\"", "x 'y\" z"}) {
        SplitWords split;
        EXPECT_EQ(split_option_words(open, &split), SPLIT_OPEN_QUOTE) << open;
        EXPECT_EQ(split.count, 0u) << open;
    }
}

struct ColourCase {
    std::string settings;
    const char* OutputColours::*field;
    std::string value;
};

TEST(ColourSettings, CapabilitiesOverTheDefaults)
{
    const ColourCase cases[] = {
        {"", &OutputColours::selected_match, "01;31"},
        {"ms=4", &OutputColours::selected_match, "4"},
        {"ms=4", &OutputColours::context_match, "01;31"},
        {"mt=7;1", &OutputColours::context_match, "7;1"},
        {"mt=7;1", &OutputColours::selected_match, "7;1"},
        {"sl=1:cx=2", &OutputColours::context_line, "2"},
        {"fn=:ln=33", &OutputColours::area_name, ""},
        {"fn=:ln=33", &OutputColours::line_number, "33"},
        {"bn=34::se=35", &OutputColours::separator, "35"},
        {"xy=9:rv:bn=34", &OutputColours::byte_offset, "34"},  // unknown names are passed over
        {"ln", &OutputColours::line_number, "32"},             // a colour without a value
    };
    for (const ColourCase& c : cases) {
        OutputColours colours = DEFAULT_COLOURS;
        std::string text = c.settings;
        size_t fault = 0;
        EXPECT_TRUE(apply_colour_settings(text.data(), &colours, &fault)) << c.settings;
        EXPECT_EQ(colours.*c.field, c.value) << c.settings;
        EXPECT_TRUE(colours.erase_line);
    }
    OutputColours colours = DEFAULT_COLOURS;
    std::string text = "ne:ms=1";
    size_t fault = 0;
    EXPECT_TRUE(apply_colour_settings(text.data(), &colours, &fault));
    EXPECT_FALSE(colours.erase_line);
}

// A value with any byte but digits and ';' would reach the terminal as it
// is: the settings stop there.
TEST(ColourSettings, IllFormedValuesStopTheSettings)
{
    for (const char* bad : {"ms=1:ln=3\33]0;x", "ms=1:ln=x", "ms=1:ln=1m", "ms=1:ln= 2"}) {
        OutputColours colours = DEFAULT_COLOURS;
        std::string text = bad;
        size_t fault = 0;
        EXPECT_FALSE(apply_colour_settings(text.data(), &colours, &fault)) << bad;
        EXPECT_EQ(fault, 5u) << bad;
        EXPECT_STREQ(colours.selected_match, "1") << bad;
        EXPECT_STREQ(colours.line_number, "32") << bad;
    }
}

}  // namespace
