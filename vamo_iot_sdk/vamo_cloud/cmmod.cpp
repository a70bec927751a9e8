// The "cmmod" module and its wrappers.
#include "cmmod.h"

#include <mutex>

#include "mqtt_client.h"
#include "sys_timer.h"
#include "uni_error.h"
#include "uni_log.h"

namespace {

// Holds one shared message module and forwards calls to it. cmmod_init must succeed first: until
// then, and again after cmmod_release, the wrappers that look the module up return
// OPRT_INVALID_PARM. Creation and release are serialized by the lock, while the wrappers read the
// pointer atomically without it.
std::mutex g_lock;  // guards creation and release
MSG_MODULE_S *g_mod = nullptr;

// The acquire load pairs with the release store in cmmod_init, so a thread that sees the pointer
// also sees the module's finished setup.
MSG_MODULE_S *mod() { return __atomic_load_n(&g_mod, __ATOMIC_ACQUIRE); }

}  // namespace

// Repeated calls return OPRT_OK without a second module. The pointer is published only after
// module_create succeeds, so a failed call can be tried again.
int cmmod_init(void)
{
    std::lock_guard<std::mutex> g(g_lock);
    if (g_mod)
        return OPRT_OK;
    int ret = system_timer_init();
    if (ret != OPRT_OK)
        return ret;
    THRD_CREATE_PARAM_S param = {CMMOD_STACK, CMMOD_PRIORITY, CMMOD_NAME};
    MSG_MODULE_S *m = nullptr;
    ret = module_create(&m, nullptr, nullptr, &param);
    if (ret != OPRT_OK) {
        PR_ERR("cmmod create fails %d", ret);
        return ret;
    }
    __atomic_store_n(&g_mod, m, __ATOMIC_RELEASE);
    // Registered after the pointer is stored, because the creator refuses to work while there is
    // no module.
    mqtt_reg_tm_msg_creator(cmmod_cr_tm_msg_hand);  // the MQTT clients' keep-alive pings
    return OPRT_OK;
}

// The pointer is cleared whatever module_release returns, so a later cmmod_init builds a new
// module.
int cmmod_release(void)
{
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_mod)
        return OPRT_OK;
    int ret = module_release(g_mod);
    __atomic_store_n(&g_mod, static_cast<MSG_MODULE_S *>(nullptr), __ATOMIC_RELEASE);
    return ret;
}

int cmmod_get_free_msgid(uint16_t *id)
{
    return mod() ? module_get_free_msg_id(mod(), id) : OPRT_INVALID_PARM;
}

int cmmod_reg_msgcb(uint16_t id, MSG_CALLBACK cb) { return mod() ? module_reg_msg_cb(mod(), id, cb) : OPRT_INVALID_PARM; }

int cmmod_take_free_msgid(MSG_CALLBACK cb, uint16_t *id)
{
    return mod() ? module_take_free_msg_id(mod(), cb, id) : OPRT_INVALID_PARM;
}

int cmmod_unreg_msgcb(uint16_t id) { return mod() ? module_unreg_msg_cb(mod(), id) : OPRT_INVALID_PARM; }

int cmmod_post_msg(uint16_t id, void *data, uint32_t len)
{
    return mod() ? module_post_msg(mod(), id, data, len) : OPRT_INVALID_PARM;
}

int cmmod_post_msg_copy(uint16_t id, const void *data, uint32_t len)
{
    return mod() ? module_post_msg_copy(mod(), id, data, len) : OPRT_INVALID_PARM;
}

int cmmod_post_urgent_msg(uint16_t id, void *data, uint32_t len)
{
    return mod() ? module_post_urgent_msg(mod(), id, data, len) : OPRT_INVALID_PARM;
}

int cmmod_cr_tm_msg_hand(TM_MSG_CB cb, void *data, TIMER_MSG_S **out)
{
    if (!mod() || !cb || !out)
        return OPRT_INVALID_PARM;
    return module_create_tm_msg(mod(), data, cb, out);
}

int cmmod_start_tm_msg(TIMER_MSG_S *tm, uint32_t interval_ms, int cyclic)
{
    return module_start_tm_msg(tm, interval_ms, cyclic);
}

int cmmod_stop_tm_msg(TIMER_MSG_S *tm) { return module_stop_tm_msg(tm); }

int cmmod_release_tm_msg(TIMER_MSG_S *tm) { return module_release_tm_msg(tm); }
