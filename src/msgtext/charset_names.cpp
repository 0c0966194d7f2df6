// The charset a message names: its CHRS (or CHARSET) kludge, else the older
// CODEPAGE one, and the names FidoNet software writes there mapped to the
// names iconv takes.
#include "msgtext/charset.h"

#include <cstring>
#include <strings.h>

namespace {

struct CharsetAlias {
    const char* fido_name;
    const char* iconv_name;
};

// The names of the charset identifiers in use and their common aliases.
// Level-1 names are the 7-bit national sets of ISO 646.
constexpr CharsetAlias CHARSET_ALIASES[] = {
    {"CP866", "CP866"},       {"IBM866", "CP866"},      {"+7_FIDO", "CP866"},
    {"+7", "CP866"},          {"ALT", "CP866"},         {"RUSSIAN", "CP866"},
    {"IBMPC", "CP437"},       {"CP437", "CP437"},       {"IBM437", "CP437"},
    {"PC-8", "CP437"},        {"CP850", "CP850"},       {"IBM850", "CP850"},
    {"CP852", "CP852"},       {"CP1125", "CP1125"},
    {"CP860", "CP860"},       {"CP863", "CP863"},       {"CP865", "CP865"},
    {"CP1250", "CP1250"},     {"CP1251", "CP1251"},     {"CP1252", "CP1252"},
    {"WINDOWS-1251", "CP1251"}, {"KOI8-R", "KOI8-R"},   {"KOI8", "KOI8-R"},
    {"KOI8-U", "KOI8-U"},     {"LATIN-1", "ISO-8859-1"}, {"LATIN1", "ISO-8859-1"},
    {"ISO-8859-1", "ISO-8859-1"}, {"LATIN-2", "ISO-8859-2"}, {"ISO-8859-2", "ISO-8859-2"},
    {"LATIN-5", "ISO-8859-9"}, {"ISO-8859-5", "ISO-8859-5"}, {"LATIN-9", "ISO-8859-15"},
    {"ISO-8859-15", "ISO-8859-15"}, {"ASCII", "ASCII"},  {"US-ASCII", "ASCII"},
    {"UTF-8", "UTF-8"},       {"UTF8", "UTF-8"},        {"MAC", "MACINTOSH"},
    {"MACINTOSH", "MACINTOSH"}, {"UK", "BS_4730"},      {"GERMAN", "ISO646-DE"},
    {"SWEDISH", "ISO646-SE"}, {"FINNISH", "ISO646-FI"}, {"NORWEG", "ISO646-NO"},
    {"FRENCH", "ISO646-FR"},  {"ITALIAN", "ISO646-IT"}, {"SPANISH", "ISO646-ES"},
    {"PORTU", "ISO646-PT"},   {"CANADIAN", "ISO646-CA"},
};

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Ends a kludge's argument: the next kludge, a NUL, or any line end a store
// may have left in.
bool ends_word(char c)
{
    return c == '\0' || c == 1 || c == '\r' || c == '\n' || is_blank(c);
}

// The argument of the kludge line [line, end) (just after its byte 1) when
// its name is keyword followed by ':', or null.
const char* kludge_argument(const char* line, const char* end, const char* keyword)
{
    // Most kludges begin with another letter: the compare is not needed.
    if (line == end || (*line | 0x20) != (keyword[0] | 0x20))
        return nullptr;
    size_t keyword_length = std::strlen(keyword);
    if (static_cast<size_t>(end - line) <= keyword_length ||
        strncasecmp(line, keyword, keyword_length) != 0 || line[keyword_length] != ':')
        return nullptr;
    const char* at = line + keyword_length + 1;
    while (at < end && is_blank(*at))
        ++at;
    return at;
}

// Copies the word at [at, end) into name; false when it is empty or does not
// fit.
bool copy_word(const char* at, const char* end, char name[CHARSET_NAME_SIZE])
{
    size_t length = 0;
    while (at + length < end && !ends_word(at[length]))
        ++length;
    if (length == 0 || length >= CHARSET_NAME_SIZE)
        return false;
    std::memcpy(name, at, length);
    name[length] = '\0';
    return true;
}

// "CP" and the code page number; false for anything but 1 to 5 digits.
bool code_page_name(const char* at, const char* end, char name[CHARSET_NAME_SIZE])
{
    size_t digits = 0;
    while (at + digits < end && at[digits] >= '0' && at[digits] <= '9')
        ++digits;
    if (digits == 0 || digits > 5 || (at + digits < end && !ends_word(at[digits])))
        return false;
    std::memcpy(name, "CP", 2);
    std::memcpy(name + 2, at, digits);
    name[2 + digits] = '\0';
    return true;
}

}  // namespace

bool control_charset(const char* control, size_t length, char name[CHARSET_NAME_SIZE])
{
    name[0] = '\0';
    if (control == nullptr || length == 0)
        return false;
    const char* nul = static_cast<const char*>(std::memchr(control, '\0', length));
    const char* end = nul != nullptr ? nul : control + length;
    bool have_code_page = false;
    char code_page[CHARSET_NAME_SIZE] = "";
    // Each byte 1 is looked for once: the end of one kludge line is the
    // start of the next.
    const char* next = static_cast<const char*>(std::memchr(control, 1, size_t(end - control)));
    while (next != nullptr) {
        const char* at = next + 1;
        next = static_cast<const char*>(std::memchr(at, 1, size_t(end - at)));
        const char* line_end = next != nullptr ? next : end;
        const char* argument = kludge_argument(at, line_end, "CHRS");
        if (argument == nullptr)
            argument = kludge_argument(at, line_end, "CHARSET");
        if (argument != nullptr && copy_word(argument, line_end, name))
            return true;
        argument = kludge_argument(at, line_end, "CODEPAGE");
        if (argument != nullptr && !have_code_page)
            have_code_page = code_page_name(argument, line_end, code_page);
    }
    std::memcpy(name, code_page, CHARSET_NAME_SIZE);
    return have_code_page;
}

bool names_ibm_pc(const char* name)
{
    return strcasecmp(name, "IBMPC") == 0;
}

bool is_dos_code_page(const char* iconv_name)
{
    // The code pages of DOS: IBM's and the national ones that DOS shipped,
    // and the Ukrainian CP1125 (RUSCII), all written by FidoNet editors.
    static constexpr const char* NUMBERS[] = {"437", "720", "737", "775", "850", "852", "855",
                                              "857", "858", "860", "861", "862", "863", "864",
                                              "865", "866", "869", "1125"};
    const char* number = iconv_name;
    if (strncasecmp(number, "CP", 2) == 0)
        number += 2;
    else if (strncasecmp(number, "IBM", 3) == 0)
        number += 3;
    for (const char* known : NUMBERS)
        if (std::strcmp(number, known) == 0)
            return true;
    return false;
}

const char* iconv_charset_name(const char* name)
{
    for (const CharsetAlias& alias : CHARSET_ALIASES)
        if (strcasecmp(name, alias.fido_name) == 0)
            return alias.iconv_name;
    return nullptr;
}
