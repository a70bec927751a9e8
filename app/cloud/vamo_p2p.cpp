// The bridge's side of the P2P transfer module: its start on the first "online" and the two
// callbacks handed to it. The credentials check may fetch for minutes, so it runs on the
// credentials worker (never in the system timer's thread that reports the status), and the
// module starts from there once the check is done; the skills go to the cloud after it, with
// the values the module set.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "vamo_bridge.h"
#include "vamo_ipc_p2p.h"
#include "vamo_ipc_p2p_auth.h"
#include "vamo_ipc_skills.h"

#define VAMO_P2P_LOG(fmt, ...) printf("[%s][%d]" fmt "\n", __func__, __LINE__, ##__VA_ARGS__)

namespace {

constexpr uint32_t TALK_CODEC_G711U = 105, TALK_RATE = 8000, TALK_BITS = 16, TALK_MONO = 0;
constexpr int32_t P2P_MAX_CLIENTS = 5;
constexpr int32_t DEF_LIVE_MODE = 0;

void spare_cb(void) {}

void transfer_var_fill(vamo_ipc_transfer_var_t *var)
{
    memset(var, 0, sizeof *var);
    var->spare_cb = spare_cb;
    var->on_talk_audio = vamo_api_talk_audio_cb;
    var->talk_codec = TALK_CODEC_G711U;
    var->talk_sample_rate = TALK_RATE;
    var->talk_databits = TALK_BITS;
    var->talk_channels = TALK_MONO;
    var->on_event = vamo_api_p2p_event_cb;
    var->max_clients = P2P_MAX_CLIENTS;
    vamo_media_info_fill(&var->media);
    var->def_live_mode = DEF_LIVE_MODE;
}

// On the credentials worker: the check's result only matters to the module's own read of the
// stored configuration, which it makes next.
void p2p_auth_checked(int result, void *)
{
    if (result != 0)
        VAMO_P2P_LOG("p2p auth check %d", result);
    vamo_ipc_transfer_var_t var;
    transfer_var_fill(&var);
    int ret = vamo_ipc_tranfser_init(&var);
    VAMO_P2P_LOG("transfer init %d", ret);
    vamo_ipc_upload_skills();
}

}  // namespace

int vamo_api_p2p_init(void)
{
    int ret = vamo_ipc_check_p2p_auth_update_async(p2p_auth_checked, nullptr);
    if (ret != 0) {
        VAMO_P2P_LOG("p2p start not begun %d", ret);
        return 0;
    }
    return 1;
}

void vamo_api_transfer_var_fill(vamo_ipc_transfer_var_t *var) { transfer_var_fill(var); }

int vamo_api_p2p_event_cb(int event, void *arg)
{
    (void)arg;
    printf("=================>>>>>>>>>p2p_event[%d]\n", event);
    return 0;
}

int vamo_api_talk_audio_cb(vamo_ipc_audio_frame_t *frame)
{
    // The speaker path of talk-back is not part of the monitor yet: the frame is dropped.
    (void)frame;
    return 0;
}
