// Recording doubles of the MQTT session's neighbours.
#include "mqc_doubles.h"

#include <cstring>

#include "fw_ug_info.h"
#include "mem_pool.h"
#include "mqc_proto_priv.h"

using mqc_doubles::add;
using mqc_doubles::rec;

// The call is recorded before the preset post_ret comes back, so a post told to fail still shows
// up in the list.
int gw_unregister(const uint8_t *type)
{
    add("unregister(" + std::to_string(*type) + ")");
    return rec().post_ret;
}
int gw_unactive(const uint8_t *type)
{
    add("unactive(" + std::to_string(*type) + ")");
    return rec().post_ret;
}
int gw_get_upgrd_if(fw_ug_info_t *req)
{
    add("upgrd(" + std::to_string(req->cloud_tp) + "," + req->dev_id + ")");
    // Ownership passes only on success: with a nonzero post_ret the block stays the caller's to
    // free.
    if (rec().post_ret == 0)
        Free(req);
    return rec().post_ret;
}
int gw_upload_log(const char *uuid, uint32_t len)
{
    // Built from pointer and length, so the text needs no terminator.
    add("upload_log(" + std::string(uuid, len) + ")");
    if (rec().post_ret == 0)
        Free(const_cast<char *>(uuid));
    return rec().post_ret;
}
int send_gw_dev_cmd(const sf_dp_cmd_msg_t *msg)
{
    // Printed before the tree can be deleted below; cmd_js goes to this side only when post_ret is
    // 0.
    char *t = cJSON_PrintUnformatted(msg->cmd_js);
    add("dp_cmd(" + std::to_string(msg->cmd_tp) + "," + t + ")");
    cJSON_free(t);
    if (rec().post_ret == 0)
        cJSON_Delete(msg->cmd_js);
    return rec().post_ret;
}
uint32_t sf_get_serial_no(void)
{
    std::lock_guard<std::mutex> g(rec().lock);
    // Post-increment under the lock: callers get 100, then 101, with no number handed out twice.
    return rec().serial++;
}
int sf_respone_obj_dp_query(const cJSON *cid, const cJSON *dpid)
{
    char *a = cid ? cJSON_PrintUnformatted(cid) : nullptr;
    char *b = dpid ? cJSON_PrintUnformatted(dpid) : nullptr;
    // A null argument is recorded as "-".
    add(std::string("query(") + (a ? a : "-") + "," + (b ? b : "-") + ")");
    cJSON_free(a);
    cJSON_free(b);
    return 0;
}
int sf_start_dp_sync_timer(void)
{
    add("dp_sync");
    return 0;
}
