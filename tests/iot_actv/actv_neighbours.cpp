// Recording doubles of the activation flow's neighbours (see actv_neighbours.h).
#include "actv_neighbours.h"

#include <algorithm>

#include "gw_active.h"
#include "log_seq.h"

namespace actv_neighbours {
// Initialisation of the local static is thread-safe, so any thread may make the first call; taking
// the lock is left to the caller.
record_t &rec()
{
    static record_t *r = new record_t;  // threads of the core may outlive a test
    return *r;
}
void add(const std::string &call)
{
    std::lock_guard<std::mutex> g(rec().lock);
    rec().calls.push_back(call);
}
std::vector<std::string> calls()
{
    std::lock_guard<std::mutex> g(rec().lock);
    return rec().calls;
}
// Compares the whole text, argument included: after lan_pro_cntl_init(0), "lan(0)" matches and
// "lan" does not.
size_t count(const std::string &call)
{
    auto c = calls();
    return size_t(std::count(c.begin(), c.end(), call));
}
// Also puts the results back to 0 and drops the hook, so a test sets these after the fixture's
// SetUp.
void reset()
{
    std::lock_guard<std::mutex> g(rec().lock);
    rec().calls.clear();
    rec().lan_ret = 0;
    rec().timer_task_ret = 0;
    rec().on_p2p_reset = nullptr;
}
}  // namespace actv_neighbours

using actv_neighbours::add;
using actv_neighbours::rec;

int lan_pro_cntl_init(int mode)
{
    // Recorded before the lock is taken here, since add() locks the same non-recursive mutex.
    add("lan(" + std::to_string(mode) + ")");
    std::lock_guard<std::mutex> g(rec().lock);
    return rec().lan_ret;
}
int timer_task_init(int capacity)
{
    add("timer_task(" + std::to_string(capacity) + ")");
    std::lock_guard<std::mutex> g(rec().lock);
    return rec().timer_task_ret;
}
void __get_upgrd_if_cb(MSG_ENTRY_S *) { add("upgrade_info"); }
void __tmm_gw_if_sync_cb(TIMER_MSG_S *) { add("ver_sync"); }
void __gw_fw_ug__cb(TIMER_MSG_S *) { add("silent_upgrade"); }
void __gw_ug_cfg_cb(TIMER_MSG_S *) { add("dyn_cfg"); }
int gw_load_sum_time_zone_tbl(const char *text)
{
    // A null text is recorded as "dst()", just like an empty one.
    add(std::string("dst(") + (text ? text : "") + ")");
    return 0;
}
int iot_gw_reset_cb(void)
{
    add("p2p_reset");
    void (*hook)() = nullptr;
    {
        // The hook is only copied under the lock and runs after its release, so it can call add()
        // or count() without deadlock.
        std::lock_guard<std::mutex> g(rec().lock);
        hook = rec().on_p2p_reset;
    }
    if (hook)
        hook();
    return 0;
}
void log_serv_handle_err_log_seq_cb(log_seq *, uint32_t, uint8_t) {}
int log_serv_init(const char *, const char *) { return 0; }
