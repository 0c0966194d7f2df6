// Opening *.MSG areas. (The store is not built yet: every open fails.)
#include "msgbase/msg/msg_store.h"

AreaHandle* msg_open_area(const char*, uint16_t, uint16_t)
{
    msgbase_error = MB_ERR_NOT_FOUND;
    return nullptr;
}
