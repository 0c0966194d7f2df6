// The operations of the *.MSG table that change an area, and the uid and
// high-water slots. They are not built yet: each checks its handle and
// returns its failure value.
#include "msgbase/msg/msg_store.h"

int msg_write_message(MessageHandle* message, int, const MessageHeader*, const char*, uint32_t,
                      uint32_t, uint32_t, const char*)
{
    if (check_message_handle(message) == 0)
        msgbase_error = MB_ERR_WRITE;
    return -1;
}

int msg_kill_message(AreaHandle* area, uint32_t)
{
    if (check_area_handle(area) == 0)
        msgbase_error = MB_ERR_WRITE;
    return -1;
}

int msg_lock_area(AreaHandle* area)
{
    if (check_area_handle(area) == 0)
        msgbase_error = MB_ERR_WRITE;
    return -1;
}

int msg_unlock_area(AreaHandle* area)
{
    if (check_area_handle(area) == 0)
        msgbase_error = MB_ERR_WRITE;
    return -1;
}

uint32_t msg_number_to_uid(AreaHandle* area, uint32_t)
{
    if (check_area_handle(area) == 0)
        msgbase_error = MB_ERR_NOT_FOUND;
    return MB_ALL_ONES;
}

uint32_t msg_uid_to_number(AreaHandle* area, uint32_t, uint16_t)
{
    if (check_area_handle(area) == 0)
        msgbase_error = MB_ERR_NOT_FOUND;
    return 0;
}

uint32_t msg_get_high_water(AreaHandle* area)
{
    if (check_area_handle(area) == 0)
        msgbase_error = MB_ERR_NOT_FOUND;
    return MB_ALL_ONES;
}

int msg_set_high_water(AreaHandle* area, uint32_t)
{
    if (check_area_handle(area) == 0)
        msgbase_error = MB_ERR_WRITE;
    return -1;
}
