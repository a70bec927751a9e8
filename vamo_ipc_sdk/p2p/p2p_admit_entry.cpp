// The running module's entries of session admission: the loops of p2p_admit.cpp over the one
// module state and the real calls. Kept apart so the loops link in tests without the thread
// bodies, the library and the module start.
#include <pthread.h>

#include "p2p_slot.h"
#include "vamo_ipc_ring_buffer.h"

const p2p_admit_ops_t p2p_admit_default_ops = {
    vamo_p2p_rtc_listen,
    vamo_p2p_rtc_get_session_info,
    vamo_p2p_rtc_recv,
    vamo_p2p_rtc_close,
    vamo_ipc_p2p_update_pw,
    p2p_webrtc_create_announced,
    __p2p_sessions_proc,
    __p2p_video_send_proc,
    __p2p_session_trans_speaker_stop,
    vamo_ipc_ring_buffer_clean_user_state,
    p2p_event_raise,
    p2p_log_normal,
    p2p_log_error,
    vamo_p2p_rtc_listen_break,
};

static p2p_admit_env_t module_env()
{
    return p2p_admit_env_t{&p2p_ctx(), &p2p_admit_default_ops};
}

void *__p2p_mqtt_listen_sessions(void *)
{
    pthread_detach(pthread_self());
    pthread_setname_np(pthread_self(), "p2p_mqtt");
    p2p_admit_env_t env = module_env();
    p2p_admit_listen_loop(&env);
    return nullptr;
}

void *__p2p_session_detech(void *)
{
    p2p_admit_env_t env = module_env();
    p2p_admit_detect_loop(&env);
    return nullptr;
}

void __p2p_session_all_stop(p2p_session_slot_t *slot)
{
    p2p_admit_env_t env = module_env();
    p2p_admit_session_stop(&env, slot);
}

void __p2p_session_init(p2p_session_slot_t *slot)
{
    p2p_admit_env_t env = module_env();
    p2p_admit_session_clean(&env, slot);
}

void __p2p_wait_concurr_idle(p2p_session_slot_t *slot)
{
    p2p_admit_wait_idle(slot);
}
