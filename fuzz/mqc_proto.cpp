// A message of the cloud's MQTT channel as the session receives it: the JSON text framed with
// the unit's protocol version and key, decoded as the session decodes it and handed to the
// protocol handlers (data-point commands and queries, the timer-change notice, the upgrade
// offer, data requests and the summer-time table). The reset message is left out: it ends the
// activation, and no later input would reach an activated unit.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cloud_core.h"
#include "frame_codec.h"
#include "mqc_app.h"
#include "mqc_proto_priv.h"

namespace {

const mqc_handler_t ROWS[] = {
    {PRO_CMD, __mqc_proto_cb_CMD_5},           {PRO_TIMER_UG, __mqc_proto_cb_TIMER_UG_13},
    {PRO_UPGRD_REQ, __mqc_proto_cb_UPGRADE_15}, {PRO_DATA_REQ, __mqc_proto_cb_DATA_REQ_22},
    {PRO_QUERY, __mqc_proto_cb_QUERY_31},       {PRO_SUMMER_TABLE, __mqc_proto_cb_SUMMER_TABLE_41},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::core_once();
    std::string body(reinterpret_cast<const char *>(data), size);
    uint8_t *frame = nullptr;
    uint32_t len = 0;
    if (pack_data_with_cmd(FRAME_CH_MQTT, body.c_str(), PRO_CMD, 1, &frame, &len) != 0)
        return 0;
    mqc_replay_reset(0);  // every input is a new message
    char *text = nullptr;
    cJSON *root = mqc_decode_msg(frame, len, &text);
    Free(frame);
    if (root) {
        mqc_dispatch(ROWS, sizeof ROWS / sizeof ROWS[0], root, text);
        cJSON_Delete(root);
        Free(text);
    }
    set_gw_ext_stat(EXT_NORMAL_S);  // an upgrade offer taken holds the state
    board_cmd_log_clear();  // the board keeps every command run
    fuzz::cmmod_drain();
    return 0;
}
