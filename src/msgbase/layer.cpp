// The layer's entry points: start and end, opening an area by kind, and the
// identity checks of the two handles.
#include "msgbase/msgbase.h"

#include "msgbase/file_services.h"
#include "msgbase/jam/jam_store.h"
#include "msgbase/msg/msg_store.h"
#include "msgbase/squish/squish_store.h"

#include <mutex>

thread_local int msgbase_error = MB_ERR_NONE;
thread_local int msgbase_errno = 0;
LayerSettings layer_settings = {};

// Searches on several threads each open the layer with the same settings;
// the copy is written only when they change, under a lock, so that a store
// reading it on one thread never meets a write from another.
int open_layer(const LayerSettings* settings)
{
    static std::mutex change;
    LayerSettings wanted = *settings;
    wanted.sharing_present = static_cast<uint16_t>(sharing_installed());
    std::lock_guard<std::mutex> guard(change);
    if (layer_settings.reserved != wanted.reserved || layer_settings.default_zone != wanted.default_zone ||
        layer_settings.sharing_present != wanted.sharing_present)
        layer_settings = wanted;
    return 0;
}

int close_layer()
{
    return 0;
}

AreaHandle* open_area(const char* path, uint16_t mode, uint16_t kind)
{
    if ((kind & AREA_KIND_SQUISH) != 0)
        return squish_open_area(path, mode, kind);
    if ((kind & AREA_KIND_JAM) != 0)
        return jam_open_area(path, mode, kind);
    return msg_open_area(path, mode, kind);
}

int area_exists(uint16_t kind, const char* path)
{
    if ((kind & AREA_KIND_SQUISH) != 0)
        return squish_area_exists(path);
    if ((kind & AREA_KIND_JAM) != 0)
        return jam_area_exists(path);
    msgbase_error = MB_ERR_NONE;
    return path_is_directory(path);
}

uint32_t number_below(const AreaHandle* area, uint32_t number)
{
    if (area->kind == 0)  // a *.MSG area
        return msg_number_below(area, number);
    if (area->kind == AREA_KIND_JAM)
        return jam_number_below(area, number);
    return number == 0 ? 0 : number - 1;
}

int reads_side_by_side(const AreaHandle* area)
{
    // A *.MSG area opened for reading only keeps nothing that a read changes
    // but what the store changes atomically; the bases read through windows
    // kept in the area.
    return area->kind == 0 && msg_state(area)->read_only ? 1 : 0;
}

int check_area_handle(const AreaHandle* area)
{
    if (area == nullptr || area->tag != AREA_TAG) {
        msgbase_error = MB_ERR_BAD_HANDLE;
        return 1;
    }
    return 0;
}

int check_message_handle(const MessageHandle* message)
{
    if (message == nullptr || message->tag != MESSAGE_TAG || check_area_handle(message->area) != 0) {
        msgbase_error = MB_ERR_BAD_HANDLE;
        return 1;
    }
    return 0;
}
