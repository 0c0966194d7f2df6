// The program on damaged areas: every base and message file of the fuzz
// corpora (sound ones, damaged ones, and every input a fuzzer found) searched
// end to end. Each search ends with 0, 1 or 2; a 2 comes with a diagnostic;
// and no byte of the area changes.
#include "driver/e2e.h"
#include "support/jam_fixture.h"
#include "support/squish_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

std::vector<std::string> corpus(const std::string& name)
{
    std::vector<std::string> files;
    for (const auto& entry :
         std::filesystem::directory_iterator(MOORSIFT_SOURCE_DIR "/fuzz/corpus/" + name))
        files.push_back(entry.path().string());
    return files;
}

void expect_defined_end(const ProgramResult& r, const std::string& input)
{
    EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 2) << input << ": " << r.status;
    if (r.status == 2) {
        EXPECT_GT(r.err.size(), std::string(BANNER).size()) << input << ": status 2 without a word";
    }
}

}  // namespace

// A corpus input is the index file's length (two bytes, little-endian), the
// index file, then the data file.
TEST(DamagedAreas, SquishBasesOfTheCorpus)
{
    std::vector<std::string> inputs = corpus("squish");
    ASSERT_FALSE(inputs.empty());
    for (const std::string& input : inputs) {
        std::string bytes = read_file(input);
        if (bytes.size() < 2)
            continue;
        size_t index_length = static_cast<unsigned char>(bytes[0]) |
                              (static_cast<size_t>(static_cast<unsigned char>(bytes[1])) << 8);
        index_length = std::min(index_length, bytes.size() - 2);
        TempDir dir;
        std::string base = dir.file("base");
        std::string index = bytes.substr(2, index_length);
        std::string data = bytes.substr(2 + index_length);
        write_file(squish_index_name(base), index);
        write_file(squish_data_name(base), data);

        expect_defined_end(run_moorsift({"-n", "e", "$" + base}), input);
        EXPECT_EQ(read_file(squish_index_name(base)), index) << input;
        EXPECT_EQ(read_file(squish_data_name(base)), data) << input;
    }
}

uint32_t u16_at(const std::string& bytes, size_t at)
{
    return static_cast<unsigned char>(bytes[at]) | (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8);
}

// A corpus input is the lengths of the index, text and lastread files (two
// bytes each, little-endian; a text length of 0xFFFF: no text file), those
// files, then the header file. A search writes nothing to any of them.
TEST(DamagedAreas, JamBasesOfTheCorpus)
{
    std::vector<std::string> inputs = corpus("jam");
    ASSERT_FALSE(inputs.empty());
    for (const std::string& input : inputs) {
        std::string bytes = read_file(input);
        if (bytes.size() < 6)
            continue;
        TempDir dir;
        std::string base = dir.file("base");
        size_t at = 6;
        const char* const extensions[] = {".jdx", ".jdt", ".jlr"};
        for (int i = 0; i < 3; ++i) {
            size_t length = u16_at(bytes, 2 * i);
            if (i == 1 && length == 0xFFFF)
                continue;
            length = std::min(length, bytes.size() - at);
            write_file(base + extensions[i], bytes.substr(at, length));
            at += length;
        }
        write_file(base + ".jhr", bytes.substr(at));
        std::string before = jam_files(base);
        expect_defined_end(run_moorsift({"-n", "e", base}), input);
        EXPECT_EQ(jam_files(base), before) << input;
    }
}

TEST(DamagedAreas, MessageFilesOfTheCorpus)
{
    std::vector<std::string> inputs = corpus("msg_file");
    ASSERT_FALSE(inputs.empty());
    for (const std::string& input : inputs) {
        std::string bytes = read_file(input);
        TempDir dir;
        std::string area = dir.file("area");
        std::filesystem::create_directory(area);
        write_file(area + "/1.msg", bytes);
        expect_defined_end(run_moorsift({"-c", "e", area}), input);
        EXPECT_EQ(read_file(area + "/1.msg"), bytes) << input;
    }
}
