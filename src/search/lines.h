// Lines in a search buffer: every line there ends with a line feed (the
// buffer supplies a final one), so its end is found without a bound.
#pragma once

#include <cstddef>
#include <cstring>

// Just past the line feed that ends the line holding p.
template <typename Byte>
Byte* line_end(Byte* p)
{
    return static_cast<Byte*>(rawmemchr(p, '\n')) + 1;
}

// The start of the line that holds p: just after the last line feed in
// [floor, p), or floor when there is none.
template <typename Byte>
Byte* line_start(Byte* floor, Byte* p)
{
    auto* feed = static_cast<Byte*>(memrchr(floor, '\n', static_cast<size_t>(p - floor)));
    return feed != nullptr ? feed + 1 : floor;
}

// The start of the line before the one that starts at p (p > floor, and the
// byte before p is a line feed), never before floor.
template <typename Byte>
Byte* previous_line(Byte* p, Byte* floor)
{
    return line_start(floor, p - 1);
}

// Just past the last line feed of [front, end), or null when there is none.
template <typename Byte>
Byte* last_line_end(Byte* front, Byte* end)
{
    auto* feed = static_cast<Byte*>(memrchr(front, '\n', static_cast<size_t>(end - front)));
    return feed != nullptr ? feed + 1 : nullptr;
}
