// The *.MSG store: an area is a directory in which every message is one file
// named by its number (17.msg).
#pragma once

#include "msgbase/msgbase.h"

// The *.MSG side of open_area: a new handle, or null with msgbase_error set.
AreaHandle* msg_open_area(const char* path, uint16_t mode, uint16_t kind);
