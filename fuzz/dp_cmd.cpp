// A data-point command as the cloud and local apps send it ({"dps":{...}} with an optional
// device id and transfer type), checked against the schema and handed to the application in
// the "cmmod" thread, as the command queue does; then a query of the points it names.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "cloud_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::core_once();
    cJSON *js = cJSON_ParseWithLength(reinterpret_cast<const char *>(data), size);
    if (!js)
        return 0;
    // The query takes the same members a query message carries.
    cJSON *cid = cJSON_Duplicate(cJSON_GetObjectItem(js, "cid"), 1);
    cJSON *dpid = cJSON_Duplicate(cJSON_GetObjectItem(js, "dpId"), 1);
    // The queue owns what it is given: each origin gets its own copy.
    cJSON *copy = cJSON_Duplicate(js, 1);
    for (auto [origin, cmd] : {std::pair{uint32_t(DP_CMD_MQ), js}, std::pair{uint32_t(DP_CMD_LAN), copy}}) {
        sf_dp_cmd_msg_t msg = {origin, cmd};
        if (!cmd || send_gw_dev_cmd(&msg) != 0)
            cJSON_Delete(cmd);
    }
    fuzz::cmmod_drain();
    sf_respone_obj_dp_query(cid, dpid);
    cJSON_Delete(cid);
    cJSON_Delete(dpid);
    return 0;
}
