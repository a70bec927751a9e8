// The media thread of a session until live media is built: it sends nothing, idles until the
// end of the session asks it to stop and then clears its alive flag, so the session's end and
// the slot's cleaning run as they will with media.
#include <pthread.h>

#include "p2p_slot.h"
#include "uni_system.h"

namespace {
constexpr uint32_t MEDIA_IDLE_MS = 30;
}

void *__p2p_video_send_proc(void *arg)
{
    pthread_detach(pthread_self());
    p2p_session_slot_t *slot = static_cast<p2p_session_slot_t *>(arg);
    slot->media_alive = 1;
    while (slot->media_run.load() == P2P_RUN_RUNNING)
        uni_sleep_ms(MEDIA_IDLE_MS);
    slot->media_alive = 0;
    return nullptr;
}
