// A signalling message of the P2P library (offer, answer, candidate, disconnect) as it comes
// from the cloud, the LAN or a relay: taken in as the public entry takes it (session-id list,
// repeated offers), then handled as the worker handles it, which makes a session for a new
// offer and feeds it descriptions and candidates. The same text is read as a connect token.
// The library runs on a context of this target's own, without its threads: every session is
// freed again after each input.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rtc_internal.h"
#include "vamo_p2p/vamo_p2p_log.h"
#include "vamo_p2p/vamo_p2p_misc.h"

namespace {

constexpr const char *LOCAL_ID = "vdevo1c2d3e4f5a6b7c8";
constexpr int WORKER_BUF = 8191;

rtc_ctx_t *make_ctx()
{
    vamo_p2p_log_set_level(VAMO_P2P_LOG_ERROR);
    if (vamo_p2p_misc_drbg_seed() != 0)  // session ids, keys and ICE credentials come from it
        abort();
    vamo_p2p_rtc_options_t opt{};
    snprintf(opt.local_id, sizeof opt.local_id, "%s", LOCAL_ID);
    opt.max_channel_number = 4;
    opt.max_session_number = 4;
    rtc_ctx_t *ctx = ctx_new(&opt);
    if (!ctx)
        abort();
    return ctx;
}

// What the worker does with its queue: each signalling text parsed and handled.
void worker_pass(rtc_ctx_t *ctx)
{
    std::vector<char> buf(WORKER_BUF + 1);
    for (;;) {
        int32_t tag = -1;
        int len = WORKER_BUF;
        int n = vamo_p2p_msg_try_pop(ctx->worker_q, &tag, buf.data(), &len);
        if (n == VAMO_P2P_MSG_TOO_LONG) {
            std::vector<char> big(static_cast<size_t>(len));
            vamo_p2p_msg_try_pop(ctx->worker_q, &tag, big.data(), &len);
            continue;
        }
        if (n <= 0)
            return;
        buf[size_t(n)] = '\0';
        cJSON *json = cJSON_ParseWithLength(buf.data(), size_t(n));
        if (json && tag == RTC_TAG_SIGNALING)
            ctx_signaling_process(ctx, json, buf.data());
        cJSON_Delete(json);
    }
}

void empty_queue(vamo_p2p_msg_queue *q)
{
    std::vector<char> buf(WORKER_BUF + 1);
    for (;;) {
        int32_t tag = -1;
        int len = WORKER_BUF;
        int n = vamo_p2p_msg_try_pop(q, &tag, buf.data(), &len);
        if (n == VAMO_P2P_MSG_TOO_LONG) {
            std::vector<char> big(static_cast<size_t>(len));
            vamo_p2p_msg_try_pop(q, &tag, big.data(), &len);
            continue;
        }
        if (n <= 0)
            return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static rtc_ctx_t *ctx = make_ctx();
    const char *text = reinterpret_cast<const char *>(data);
    int len = int(size);
    if (len <= 0)
        return 0;
    // Twice: the second time an offer is a repeated one.
    for (int pass = 0; pass < 2; pass++) {
        ctx_put_signaling(ctx, text, len, pass ? "user-1" : nullptr);
        worker_pass(ctx);
    }
    for (int lan_mode : {0, 1})
        cJSON_Delete(ctx_parse_connect_token(text, len, lan_mode));
    ctx_destroy_all_sessions(ctx);
    ctx->sids.clear();
    empty_queue(ctx->mqtt_q);
    empty_queue(ctx->lan_q);
    uv_run(&ctx->loop, UV_RUN_NOWAIT);  // the sessions' timers close
    return 0;
}
