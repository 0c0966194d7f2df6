// A scratch directory for one test, removed with everything in it when the
// object goes out of scope.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }

    // path() + "/" + name
    std::string file(const std::string& name) const;

private:
    std::string path_;
};

// Whole-file helpers for fixtures.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// Damage: cut a file to size bytes; set the byte at offset.
void shorten_file(const std::string& path, size_t size);
void change_byte(const std::string& path, size_t offset, unsigned char value);

// Damage and inspection, on whole files: bytes or a little-endian word put
// at offset (the file grows with zeros to reach it), a word read back.
void patch_bytes(const std::string& file, uint64_t offset, const std::string& bytes);
void patch_u16(const std::string& file, uint64_t offset, uint16_t value);
void patch_u32(const std::string& file, uint64_t offset, uint32_t value);
uint32_t file_u32(const std::string& file, uint64_t offset);
