// Byte sets: 256 bits in 16 words of 16 bits, byte b being bit (b mod 16)
// of word (b div 16).
#include "automaton/automaton.h"

void class_copy(const ByteSet* src, ByteSet* dst)
{
    *dst = *src;
}

void class_clear(ByteSet* set)
{
    for (uint16_t& word : set->words)
        word = 0;
}

void class_add(int b, ByteSet* set)
{
    set->words[(b >> 4) & 15] |= static_cast<uint16_t>(1u << (b & 15));
}

void class_remove(int b, ByteSet* set)
{
    set->words[(b >> 4) & 15] &= static_cast<uint16_t>(~(1u << (b & 15)));
}

int class_has(int b, const ByteSet* set)
{
    return (set->words[(b >> 4) & 15] >> (b & 15)) & 1;
}

void class_invert(ByteSet* set)
{
    for (uint16_t& word : set->words)
        word = static_cast<uint16_t>(~word);
}

int class_equal(const ByteSet* a, const ByteSet* b)
{
    for (int i = 0; i < 16; ++i)
        if (a->words[i] != b->words[i])
            return 0;
    return 1;
}
