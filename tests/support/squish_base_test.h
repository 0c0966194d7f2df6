// The frame of a test of one Squish base: the layer started, a scratch
// directory, the base's path in it, and the area that the test opens there,
// whose close is checked when the test ends.
#pragma once

#include "msgbase/msgbase.h"
#include "support/squish_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

class SquishBaseTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the fixture as the base, stored under the base's own path (so
    // that a close changes no name), and opens it into area.
    void open_base(const SquishFixture& fixture);

    // The whole text of message number through the layer; "error N" when it
    // cannot be opened, "read error N" when its text cannot be read.
    std::string text_of(uint32_t number);

    std::string data_name() const { return squish_data_name(base); }
    std::string index_name() const { return squish_index_name(base); }

    TempDir dir;
    std::string base;
    SquishLayout layout;
    AreaHandle* area = nullptr;
};

// The number of file descriptors the process holds open: what a test
// compares to see that an open or a failure leaves none behind.
int open_descriptors();
