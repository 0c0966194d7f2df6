// Writing, killing and locking. The writing side of the store is not built
// yet: each operation checks its handle and fails without touching the base.
#include "msgbase/squish/squish_store.h"

int squish_write_message(MessageHandle* message, int, const MessageHeader*, const char*, uint32_t,
                         uint32_t, uint32_t, const char*)
{
    if (check_message_handle(message) != 0)
        return -1;
    msgbase_error = MB_ERR_WRITE;
    return -1;
}

int squish_kill_message(AreaHandle* area, uint32_t)
{
    if (check_area_handle(area) != 0)
        return -1;
    msgbase_error = MB_ERR_WRITE;
    return -1;
}

int squish_lock_area(AreaHandle* area)
{
    if (check_area_handle(area) != 0)
        return -1;
    msgbase_error = MB_ERR_WRITE;
    return -1;
}

int squish_unlock_area(AreaHandle* area)
{
    if (check_area_handle(area) != 0)
        return -1;
    msgbase_error = MB_ERR_WRITE;
    return -1;
}
