// The replay check of received binary frames: per source the last sequence seen, in a small
// table with its own lock. It outlives the session's context: the pairing session decodes
// binary frames before the session starts. A module of its own, so that the local network's
// users can have it without the MQTT session.
#include <mutex>

#include "mqc_app.h"
#include "uni_error.h"

namespace {

struct replay_ent_t {
    uint32_t source;
    uint32_t seq;
};

struct replay_cntl_t {
    std::mutex lock;
    replay_ent_t ents[MQC_REPLAY_SLOTS];
    uint8_t cnt;
    uint8_t next;
    int32_t time_check;  // the session's flag: 1 turns mqc_pcmcd_check on
};

replay_cntl_t g_replay;

}  // namespace

void mqc_replay_reset(int32_t time_check)
{
    std::lock_guard<std::mutex> g(g_replay.lock);
    for (replay_ent_t &e : g_replay.ents)
        e = {};
    g_replay.cnt = 0;
    g_replay.next = 0;
    g_replay.time_check = time_check;
}

int mqc_pcmcd_check(uint32_t source, uint32_t seq)
{
    std::lock_guard<std::mutex> g(g_replay.lock);
    if (g_replay.time_check != 1 || source == 0)
        return OPRT_OK;
    for (uint8_t i = 0; i < g_replay.cnt; i++) {
        replay_ent_t &e = g_replay.ents[i];
        if (e.source != source)
            continue;
        if (seq > e.seq) {
            e.seq = seq;
            return OPRT_OK;
        }
        return OPRT_MQC_REPLAY;
    }
    g_replay.ents[g_replay.next] = {source, seq};
    g_replay.next = uint8_t((g_replay.next + 1) % MQC_REPLAY_SLOTS);
    if (g_replay.cnt < MQC_REPLAY_SLOTS)
        g_replay.cnt++;
    return OPRT_OK;
}
