/*
 * Gives tests a scratch directory and helpers that read, write and damage files. The patch
 * functions load the whole file, change it in memory and store it through write_file, while
 * change_byte and shorten_file work on the file in place. A failed write is reported with
 * ADD_FAILURE, which marks the test failed but lets it run on.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/moorsift-test-XXXXXX";
    // mkdtemp replaces the X's inside pattern itself, so pattern holds the finished name
    // afterwards.
    char* made = mkdtemp(pattern.data());
    if (made == nullptr)
        ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name) const
{
    return path_ + "/" + name;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        ADD_FAILURE() << "cannot write " << path;
}

void shorten_file(const std::string& path, size_t size)
{
    std::error_code error;
    std::filesystem::resize_file(path, size, error);
    if (error)
        ADD_FAILURE() << "cannot shorten " << path;
}

void change_byte(const std::string& path, size_t offset, unsigned char value)
{
    // Opening for input as well keeps the contents; output alone would truncate the file.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(offset));
    file.put(static_cast<char>(value));
    if (!file)
        ADD_FAILURE() << "cannot change byte " << offset << " of " << path;
}

void patch_bytes(const std::string& file, uint64_t offset, const std::string& bytes)
{
    std::string content = read_file(file);
    // Four bytes at offset 12 of a 10-byte file grow it to 16, with bytes 10 and 11 zero.
    if (offset + bytes.size() > content.size())
        content.resize(offset + bytes.size(), '\0');
    content.replace(offset, bytes.size(), bytes);
    write_file(file, content);
}

void patch_u16(const std::string& file, uint64_t offset, uint16_t value)
{
    // The braces make a string of these two characters; parentheses would mean a count and a fill
    // character.
    patch_bytes(file, offset, std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)});
}

void patch_u32(const std::string& file, uint64_t offset, uint32_t value)
{
    std::string bytes;
    for (int i = 0; i < 4; ++i)
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    patch_bytes(file, offset, bytes);
}

uint32_t file_u32(const std::string& file, uint64_t offset)
{
    std::string content = read_file(file);
    if (offset + 4 > content.size()) {
        ADD_FAILURE() << file << " has no word at " << offset;
        return 0;
    }
    uint32_t value = 0;
    // Starts at the highest byte; the unsigned cast keeps a byte of 0x80 or more from
    // sign-extending over the others.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(content[offset + i]);
    return value;
}
