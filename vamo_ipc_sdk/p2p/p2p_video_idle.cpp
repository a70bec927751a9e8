// Stand-in media thread of a session until the live-media sender is built: it lives as long
// as the session (alive flag, run state) and sends nothing. The live-media sender replaces this
// file with its own __p2p_video_send_proc.
#include <pthread.h>

#include "board/board.h"
#include "p2p_slot.h"

namespace {
constexpr uint32_t MEDIA_IDLE_MS = 10;
}

void *__p2p_video_send_proc(void *arg)
{
    pthread_detach(pthread_self());
    pthread_setname_np(pthread_self(), "p2p_video");
    auto *slot = static_cast<p2p_session_slot_t *>(arg);
    slot->media_alive = 1;
    while (slot->media_run == P2P_RUN_RUNNING) {
        board_sleep_ms(MEDIA_IDLE_MS);
    }
    slot->media_alive = 0;
    return nullptr;
}
