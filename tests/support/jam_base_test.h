// The frame of a test of one JAM base: the layer started, a scratch
// directory, the base's path in it, and the area that the test opens there,
// whose close is checked when the test ends.
#pragma once

#include "msgbase/msgbase.h"
#include "support/jam_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

class JamBaseTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the fixture as the base and opens it into area.
    void open_base(const JamFixture& fixture, uint16_t mode = AREA_OPEN_EXISTING);

    // Closes area (checked) and opens the base again.
    void reopen(uint16_t mode = AREA_OPEN_EXISTING);

    // The whole text of message number through the layer; "error N" when it
    // cannot be opened, "read error N" when its text cannot be read.
    std::string text_of(uint32_t number);

    // The control text of message number, without its NUL.
    std::string control_of(uint32_t number);

    TempDir dir;
    std::string base;
    JamLayout layout;
    AreaHandle* area = nullptr;
};
