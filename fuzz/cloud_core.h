// The cloud device core as messages from the cloud and from local apps meet it: a board, an
// open key-value store, the gateway record of an activated unit bound with a schema of every
// data-point kind, the "cmmod" thread, and application callbacks that read every byte they
// are handed. Set up once per process.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "aes_inf.h"
#include "cmmod.h"
#include "dev_cntl.h"
#include "dp_types.h"
#include "frame_codec.h"
#include "fuzz_board.h"
#include "gw_cntl.h"
#include "hash_map.h"
#include "kv_storge.h"
#include "mem_pool.h"
#include "smart_frame.h"
#include "uni_log.h"
#include "uni_thread.h"

namespace fuzz {

constexpr const char *DEV_ID = "vdevo1c2d3e4f5a6b7c8";
constexpr const char *LOCAL_KEY = "0123456789abcdef";  // 16 characters, as activation stores it
constexpr const char *SEC_KEY = "fedcba9876543210";
constexpr const char *KV_DIR = "/app/vamo/vamo_key/";
// Every property kind, a raw point, read-only, write-only and statistics points.
constexpr const char *SCHEMA =
    R"([{"id":1,"mode":"rw","type":"obj","property":{"type":"bool"}},)"
    R"({"id":2,"mode":"rw","property":{"type":"value","min":0,"max":100,"scale":1}},)"
    R"({"id":3,"mode":"rw","property":{"type":"string","maxlen":8}},)"
    R"({"id":4,"mode":"rw","property":{"type":"enum","range":["low","mid","high"]}},)"
    R"({"id":5,"mode":"rw","type":"raw"},)"
    R"({"id":6,"mode":"ro","trigger":"direct","property":{"type":"bool"}},)"
    R"({"id":7,"mode":"wr","passive":true,"property":{"type":"bool"}},)"
    R"({"id":8,"mode":"rw","property":{"type":"bitmap","maxlen":8}},)"
    R"({"id":9,"mode":"ro","stat":"total","property":{"type":"value","min":0,"max":1000}},)"
    R"({"id":101,"mode":"rw","property":{"type":"string","maxlen":255}}])";

// Reads what a pointer designates, so that the sanitizers see a bad one.
inline void touch(const void *p, size_t n)
{
    if (p && n)
        (void)*static_cast<volatile const uint8_t *>(static_cast<const uint8_t *>(p) + n - 1);
}
inline void touch_text(const char *s)
{
    if (s)
        touch(s, strlen(s) + 1);
}

inline void on_obj(const obj_dp_cmd_t *cmd)
{
    touch_text(cmd->cid);
    for (uint32_t i = 0; i < cmd->dps_cnt; i++)
        if (cmd->dps[i].type == PROP_STR)
            touch_text(cmd->dps[i].value.dp_str);
}
inline void on_raw(const raw_dp_cmd_t *cmd)
{
    touch_text(cmd->cid);
    touch(cmd->data, cmd->len + 1);
}
inline void on_query(const dp_query_t *q)
{
    touch_text(q->cid);
    touch(q->dpid, q->cnt);
}

struct drain_t {
    std::mutex lock;
    std::condition_variable cv;
    uint32_t done = 0;
    uint32_t posted = 0;
    uint16_t msg = GW_MSG_ID_NONE;
};
inline drain_t &drain_state()
{
    static drain_t *d = new drain_t;  // the cmmod thread outlives every exit handler
    return *d;
}
inline void drain_cb(MSG_ENTRY_S *msg)
{
    uint32_t n = 0;
    memcpy(&n, msg->pMsgData, sizeof n);
    Free(msg->pMsgData);
    drain_t &d = drain_state();
    std::lock_guard<std::mutex> g(d.lock);
    d.done = n;
    d.cv.notify_all();
}

// Waits until everything posted to "cmmod" before the call has run, and what those handlers
// posted in turn (a command's answer to the apps), so that an input leaves nothing behind.
inline void cmmod_drain()
{
    drain_t &d = drain_state();
    for (int pass = 0; pass < 2; pass++) {
        uint32_t n = ++d.posted;
        if (cmmod_post_msg_copy(d.msg, &n, sizeof n) != 0)
            abort();
        std::unique_lock<std::mutex> g(d.lock);
        d.cv.wait(g, [&] { return d.done >= n; });
    }
}

// A frame as the cloud (version "2.2") or a local app ("3.3") sends it: the binary family's
// head (version, CRC-32 of what follows it, sequence, source) and the text, as it stands,
// encrypted with the local key.
inline std::vector<uint8_t> frame_of(const char *ver, const std::string &text, uint32_t seq = 1, uint32_t source = 2)
{
    uint8_t *enc = nullptr;
    int n = 0;
    if (aes128_ecb_encode(reinterpret_cast<const uint8_t *>(text.data()), int(text.size()), &enc, &n,
                          reinterpret_cast<const uint8_t *>(LOCAL_KEY)) != 0)
        return {};
    auto put_be32 = [](uint8_t *p, uint32_t v) {
        for (int i = 0; i < 4; i++)
            p[i] = uint8_t(v >> (24 - 8 * i));
    };
    std::vector<uint8_t> f(PV22_HEAD_LEN + size_t(n));
    memcpy(f.data(), ver, FRAME_VER_LEN);
    put_be32(&f[offsetof(pv22_frame_head_t, seq)], seq);
    put_be32(&f[offsetof(pv22_frame_head_t, source)], source);
    memcpy(&f[PV22_HEAD_LEN], enc, size_t(n));
    aes_buf_free(enc);
    size_t covered = offsetof(pv22_frame_head_t, seq);
    put_be32(&f[offsetof(pv22_frame_head_t, crc)], frame_crc32(&f[covered], uint32_t(f.size() - covered)));
    return f;
}

inline void core_once()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    board_once();
    // Every line is formatted (its arguments come from the input too) and dropped.
    uni_log_init(LOG_LEVEL_TRACE, UNI_LOG_DEFAULT_BUF_SIZE, [](const char *) {});
    board_mkdirs(KV_DIR);
    static const uint8_t KV_KEY[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    if (kvs_init(KV_DIR, KV_KEY, sizeof KV_KEY) != 0)
        abort();
    gw_cntl_t *gw = get_gw_cntl();
    memset(gw, 0, sizeof *gw);
    CreateMutexAndInit(&gw->mutex);
    CreateMutexAndInit(&gw->dev_mutex);
    gw->dev_map = hash_map_create(DEV_MAP_BUCKETS, Malloc, Free);
    gw->ext_stat = EXT_NORMAL_S;
    gw->gw_wsm.stat = GW_ACTIVATED;
    strcpy(gw->gw_if.id, DEV_ID);
    strcpy(gw->gw_if.pv, GW_PV);
    strcpy(gw->gw_if.lpv, GW_LPV);
    strcpy(gw->gw_actv.key, SEC_KEY);
    strcpy(gw->gw_actv.lckey, LOCAL_KEY);
    gw->gw_cbs.on_obj_dp_cmd = on_obj;
    gw->gw_cbs.on_raw_dp_cmd = on_raw;
    gw->gw_cbs.on_dp_query = on_query;
    if (smart_frame_init() != 0)
        abort();
    drain_t &d = drain_state();
    if (cmmod_take_free_msgid(drain_cb, &d.msg) != 0)
        abort();
    // The work state's messages (binding token, upgrade offer, log upload...) are taken and
    // dropped: the work-state module would start cloud exchanges no input here answers.
    for (uint16_t *id : {&gw->start_msg, &gw->actv_msg, &gw->ug_info_msg, &gw->log_up_msg, &gw->unreg_msg,
                         &gw->unactive_msg})
        if (cmmod_take_free_msgid([](MSG_ENTRY_S *m) { Free(m->pMsgData); }, id) != 0)
            abort();
    dev_if_t di{};
    strcpy(di.id, DEV_ID);
    di.bind = 1;
    if (__gw_lc_bind_device(&di, SCHEMA) != 0)
        abort();
    // Half the points as the cloud already has them, so that unchanged values are answered.
    for (uint8_t id : {1, 2, 3, 4, 8})
        get_dev_dp_cntl(nullptr, id)->pv_stat = PV_STAT_CLOUD;
}

}  // namespace fuzz
