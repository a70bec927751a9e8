// A message of the cloud's MQTT channel as the session receives it: the JSON text framed with
// the unit's protocol version and key as the cloud frames it, taken by the session's receive
// path (the upgrade state, the frame and its replay check, the acknowledgement; the time window
// is off, as the session always runs over TLS) and handed to the protocol handlers (data-point commands and queries, the timer-change notice, the
// upgrade offer, data requests and the summer-time table). The reset message is left out: it
// ends the activation, and no later input would reach an activated unit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cloud_core.h"

// The receive path is the session unit's own; it is built in here, so that a message reaches
// it without a broker.
#include "mqc_app.cpp"

namespace {

const mqc_handler_t ROWS[] = {
    {PRO_CMD, __mqc_proto_cb_CMD_5},           {PRO_TIMER_UG, __mqc_proto_cb_TIMER_UG_13},
    {PRO_UPGRD_REQ, __mqc_proto_cb_UPGRADE_15}, {PRO_DATA_REQ, __mqc_proto_cb_DATA_REQ_22},
    {PRO_QUERY, __mqc_proto_cb_QUERY_31},       {PRO_SUMMER_TABLE, __mqc_proto_cb_SUMMER_TABLE_41},
};

void session_once()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    for (const mqc_handler_t &r : ROWS)
        if (mqc_app_register_cb(r.pro, r.handler) != 0)
            abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::core_once();
    session_once();
    std::vector<uint8_t> frame = fuzz::frame_of(GW_PV, std::string(reinterpret_cast<const char *>(data), size));
    if (frame.empty())
        return 0;
    mqc_replay_reset(0);  // every input is a new message
    __mqc_app_recv(frame.data(), uint32_t(frame.size()));
    set_gw_ext_stat(EXT_NORMAL_S);  // an upgrade offer taken holds the state
    fuzz::cmmod_drain();
    board_cmd_log_clear();  // the board keeps every command run
    return 0;
}
