// The Squish store: an area is a data file (path.sqd) and an index file
// (path.sqi).
#pragma once

#include "msgbase/msgbase.h"

// The Squish side of open_area: a new handle, or null with msgbase_error set.
AreaHandle* squish_open_area(const char* path, uint16_t mode, uint16_t kind);

// 1 when both path.sqd and path.sqi exist, else 0.
int squish_area_exists(const char* path);
