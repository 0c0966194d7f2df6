// ASCII letter case, the one definition every room uses: only the 26 ASCII
// letters have a case here; every other byte (bytes 128 to 255 included,
// whatever code page the text is in) is its own upper and lower case.
// Header-only, so that it adds no call between rooms.
#pragma once

constexpr bool is_ascii_upper(unsigned c)
{
    return c >= 'A' && c <= 'Z';
}

constexpr bool is_ascii_lower(unsigned c)
{
    return c >= 'a' && c <= 'z';
}

constexpr bool is_ascii_letter(unsigned c)
{
    return is_ascii_upper(c) || is_ascii_lower(c);
}

// c in lower case: an ASCII capital becomes its small letter.
constexpr unsigned char ascii_lower(unsigned char c)
{
    return is_ascii_upper(c) ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

constexpr char ascii_lower(char c)
{
    return static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
}

// c in upper case: an ASCII small letter becomes its capital.
constexpr char ascii_upper(char c)
{
    return is_ascii_lower(static_cast<unsigned char>(c)) ? static_cast<char>(c - ('a' - 'A')) : c;
}

// c in the other case: a capital becomes small and a small letter capital.
constexpr int ascii_other_case(int c)
{
    return is_ascii_upper(static_cast<unsigned>(c))   ? c + ('a' - 'A')
           : is_ascii_lower(static_cast<unsigned>(c)) ? c - ('a' - 'A')
                                                      : c;
}
