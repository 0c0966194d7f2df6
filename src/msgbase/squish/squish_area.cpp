// Opening Squish bases. (The store is not built yet: every open fails.)
#include "msgbase/squish/squish_store.h"

AreaHandle* squish_open_area(const char*, uint16_t, uint16_t)
{
    msgbase_error = MB_ERR_NOT_FOUND;
    return nullptr;
}

int squish_area_exists(const char*)
{
    return 0;
}
