// The cloud's upgrade description (image address, size, digest, version) as the device asks
// for it after an upgrade offer, for itself (first byte even) or a sub-device (odd): the rest
// is the result the cloud's signed answer carries. An offer taken goes to the application,
// one refused is reported back to the cloud.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cloud_core.h"
#include "cloud_server.h"
#include "fw_ug_info.h"
#include "gw_active.h"

namespace {

constexpr uint32_t ANSWER_TIME = 1700000000;

void check_info(const fw_ug_info_t *info)
{
    // Every text of the description ends inside its field.
    if (strnlen(info->fw_url, sizeof info->fw_url) == sizeof info->fw_url ||
        strnlen(info->sw_ver, sizeof info->sw_ver) == sizeof info->sw_ver ||
        strnlen(info->fw_hmac, sizeof info->fw_hmac) == sizeof info->fw_hmac ||
        strnlen(info->dev_id, sizeof info->dev_id) == sizeof info->dev_id)
        abort();
}
void on_gw_upgrade(const fw_ug_info_t *info) { check_info(info); }
void on_dev_upgrade(const char *dev_id, const fw_ug_info_t *info)
{
    fuzz::touch_text(dev_id);
    check_info(info);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::core_once();
    static bool bound = [] {
        fuzz::cloud_fields_bind(fuzz::DEV_ID, fuzz::SEC_KEY);
        get_gw_cntl()->gw_cbs.on_gw_upgrade = on_gw_upgrade;
        get_gw_cntl()->gw_cbs.on_dev_upgrade = on_dev_upgrade;
        return true;
    }();
    (void)bound;
    if (size == 0)
        return 0;
    std::string result(reinterpret_cast<const char *>(data + 1), size - 1);
    std::string inner = "{\"success\":true,\"t\":" + std::to_string(ANSWER_TIME) + ",\"result\":" + result + "}";
    fuzz::cloud_server::get().serve({fuzz::http_ok(fuzz::signed_answer(inner, ANSWER_TIME, fuzz::SEC_KEY))});
    auto *req = static_cast<fw_ug_info_t *>(Malloc(sizeof(fw_ug_info_t)));
    memset(req, 0, sizeof *req);
    req->cloud_tp = 9;
    if (data[0] & 1)
        snprintf(req->dev_id, sizeof req->dev_id, "%s", "sub0001");
    MSG_ENTRY_S msg{GW_MSG_ID_NONE, req, sizeof *req};
    __get_upgrd_if_cb(&msg);  // takes the request
    set_gw_ext_stat(EXT_NORMAL_S);
    return 0;
}
