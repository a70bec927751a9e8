// The device core's "cmmod" module and its timer-message forwarder.
#include "cmmod.h"

#include <mutex>

#include "mqtt_client.h"
#include "uni_error.h"

namespace {

struct Cmmod {
    std::mutex lock;
    MSG_MODULE_S *mod = nullptr;
};

Cmmod &cmmod()
{
    static Cmmod c;
    return c;
}

}  // namespace

int cmmod_init(void)
{
    std::lock_guard<std::mutex> g(cmmod().lock);
    // A non-null mod marks the module as ready, so repeated calls succeed without a second module.
    if (cmmod().mod)
        return OPRT_OK;
    THRD_CREATE_PARAM_S p = {CMMOD_STACK, CMMOD_PRIO, CMMOD_NAME};
    int ret = module_create(&cmmod().mod, nullptr, nullptr, &p);
    if (ret != OPRT_OK) {
        cmmod().mod = nullptr;
        return ret;
    }
    // Registered only once the module exists, since the creator rejects requests without one.
    mqtt_reg_tm_msg_creator(cmmod_cr_tm_msg_hand);
    return OPRT_OK;
}

int cmmod_cr_tm_msg_hand(TM_MSG_CB cb, void *data, TIMER_MSG_S **out)
{
    MSG_MODULE_S *mod;
    {
        // Only the pointer is read under the lock; the timer message is created without holding
        // it.
        std::lock_guard<std::mutex> g(cmmod().lock);
        mod = cmmod().mod;
    }
    if (!mod || !cb)
        return OPRT_INVALID_PARM;
    return module_create_tm_msg(mod, data, cb, out);
}
