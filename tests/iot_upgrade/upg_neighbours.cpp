// Recording doubles (see upg_neighbours.h).
#include "upg_neighbours.h"

#include <cstdint>
#include <string>

#include "direct_connect.h"
#include "log_seq.h"
#include "smart_frame.h"

namespace upg_neighbours {
record_t &rec()
{
    static record_t *r = new record_t;  // threads of the core may outlive a test
    return *r;
}
void reset()
{
    std::lock_guard<std::mutex> g(rec().lock);
    rec().online = 0;
    rec().mqc_inits = 0;
    rec().progress.clear();
    rec().progress_ret = 0;
    rec().dp_cmds.clear();
}
void set_online(int on)
{
    std::lock_guard<std::mutex> g(rec().lock);
    rec().online = on;
}
int mqc_inits()
{
    std::lock_guard<std::mutex> g(rec().lock);
    return rec().mqc_inits;
}
}  // namespace upg_neighbours

using upg_neighbours::rec;

int mqc_app_init(int)
{
    std::lock_guard<std::mutex> g(rec().lock);
    rec().mqc_inits++;
    return 0;
}
int mqc_get_conn_stat(void)
{
    std::lock_guard<std::mutex> g(rec().lock);
    return rec().online;
}
int mqc_upgd_progress_rept_v41(uint32_t progress, const char *cid, int fw_type)
{
    std::lock_guard<std::mutex> g(rec().lock);
    rec().progress.push_back(std::to_string(progress) + "," + (cid ? cid : "-") + "," + std::to_string(fw_type));
    return rec().progress_ret;
}
// The log notice of the core's log upload, which these tests do not reach.
int mqc_log_notify(const char *, const char *, const char *, const char *, const char *) { return 0; }
std::vector<std::string> upg_neighbours::progress()
{
    std::lock_guard<std::mutex> g(rec().lock);
    return rec().progress;
}
// The data-point core's command queue: what a due timer hands over, as "origin:{json}".
int send_gw_dev_cmd(const sf_dp_cmd_msg_t *msg)
{
    char *text = cJSON_PrintUnformatted(msg->cmd_js);
    {
        std::lock_guard<std::mutex> g(rec().lock);
        rec().dp_cmds.push_back(std::to_string(msg->cmd_tp) + ":" + (text ? text : ""));
    }
    cJSON_free(text);
    cJSON_Delete(msg->cmd_js);  // the core owns a command it took
    return 0;
}
std::vector<std::string> upg_neighbours::dp_cmds()
{
    std::lock_guard<std::mutex> g(rec().lock);
    return rec().dp_cmds;
}
int direct_connect_vamo_cloud(const direct_con_param_t *) { return 0; }
int direct_connect_quit(void) { return 0; }
int lan_pro_cntl_init(int) { return 0; }
int iot_gw_reset_cb(void) { return 0; }
void log_serv_handle_err_log_seq_cb(log_seq *, uint32_t, uint8_t) {}
int log_serv_init(const char *, const char *) { return 0; }
