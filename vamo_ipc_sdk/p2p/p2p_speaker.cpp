// The speaker thread: reads talk-back audio from the session that holds talk and hands it to
// the application. Reading channel 2 is not built yet: the thread idles until it is stopped.
#include "p2p_ctx.h"
#include "uni_system.h"

namespace {
constexpr uint32_t SPEAKER_IDLE_MS = 300;
}

void *__p2p_sessions_speaker_task(void *)
{
    p2p_transfer_ctx_t &c = p2p_ctx();
    while (c.speaker.run.load() == P2P_RUN_RUNNING)
        uni_sleep_ms(SPEAKER_IDLE_MS);
    return nullptr;
}
