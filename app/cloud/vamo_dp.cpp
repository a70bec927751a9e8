// The monitor's data points: commands from the phone app become cloud commands for the GUI
// thread; the GUI thread's results go back as reports of one data point each.
#include "vamo_dp.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "board/board.h"
#include "device/monitor_channel.h"
#include "dp_types.h"
#include "gui/gui_event.h"
#include "intercom/intercom_session.h"
#include "layout/layout_default.h"
#include "vamo_api.h"
#include "vamo_ipc_api.h"

namespace {

enum dp_type_e { DP_TYPE_BOOL = 0, DP_TYPE_VALUE = 1, DP_TYPE_STR = 2, DP_TYPE_ENUM = 3 };

constexpr const char *OFFLINE_LINE = "###### device off line ###### \n";
constexpr const char *ACCEPTED_DPS = "148,239";
constexpr uint32_t DP238_RETRY_WAIT_MS = 1000;

// Channel texts of data point 231: the switch prefix, and the rename prefix whose digit at
// CHANNEL_DIGIT_AT is 1..4.
constexpr const char SWITCH_PREFIX[] = "{\"cmd\":1,\"cc\":";
constexpr const char RENAME_PREFIX[] = "{\"cmd\":2,\"cc\":1,\"chs\":";
constexpr size_t SWITCH_PREFIX_LEN = sizeof(SWITCH_PREFIX) - 1;
constexpr size_t RENAME_PREFIX_LEN = sizeof(RENAME_PREFIX) - 1;
constexpr size_t CHANNEL_DIGIT_AT = 14;
static_assert(SWITCH_PREFIX_LEN == CHANNEL_DIGIT_AT && RENAME_PREFIX_LEN == 22);

// The names the app set. Written by the SDK's thread, read by the GUI thread: copies under the
// lock, never pointers, so a rename cannot free a name a reader is using.
struct channel_names_t {
    std::mutex lock;
    char name[VAMO_CHANNEL_COUNT][VAMO_CHANNEL_NAME_MAX + 1];
};
channel_names_t s_names;

// One data point to the cloud for the gateway itself: bools by address, strings and enums as
// text; the SDK's result (0 sent).
int dp_report_bool(uint8_t dpid, int value)
{
    const int32_t v = value ? 1 : 0;
    return vamo_ipc_dp_report(nullptr, dpid, DP_TYPE_BOOL, &v, 1);
}

int dp_report_enum(uint8_t dpid, uint32_t index)
{
    char text[12];
    snprintf(text, sizeof text, "%u", index);
    return vamo_ipc_dp_report(nullptr, dpid, DP_TYPE_ENUM, text, 1);
}

int dp_report_str(uint8_t dpid, const char *text)
{
    return vamo_ipc_dp_report(nullptr, dpid, DP_TYPE_STR, text, 1);
}

// A name the app may set: a JSON string of 1..VAMO_CHANNEL_NAME_MAX bytes that cannot break
// out of the report's quoted, escaped text (no quote, backslash or control character).
bool channel_name_acceptable(const cJSON *n)
{
    if (!cJSON_IsString(n) || n->valuestring == nullptr) return false;
    const size_t len = strnlen(n->valuestring, VAMO_CHANNEL_NAME_MAX + 1);
    if (len == 0 || len > VAMO_CHANNEL_NAME_MAX) return false;
    for (size_t i = 0; i < len; i++) {
        const unsigned char c = static_cast<unsigned char>(n->valuestring[i]);
        if (c < 0x20 || c == '"' || c == '\\') return false;
    }
    return true;
}

// Step 1 of the channel handling: the digit picks which door line stays open.
void door_lines_drive(int digit)
{
    if (digit == 1) {
        if (door2_line_open_get()) door2_line_close();
        if (!door1_line_open_get()) door1_line_open();
    } else if (digit == 2) {
        if (door1_line_open_get()) door1_line_close();
        if (!door2_line_open_get()) door2_line_open();
    } else if (digit == 3 || digit == 4) {
        if (door1_line_open_get()) door1_line_close();
        if (door2_line_open_get()) door2_line_close();
    }
}

bool is_rename(const char *text)
{
    if (strncmp(text, RENAME_PREFIX, CHANNEL_DIGIT_AT) != 0) return false;
    const char d = text[CHANNEL_DIGIT_AT];
    return d >= '1' && d <= '4' &&
           strncmp(text + CHANNEL_DIGIT_AT + 1, RENAME_PREFIX + CHANNEL_DIGIT_AT + 1,
                   RENAME_PREFIX_LEN - CHANNEL_DIGIT_AT - 1) == 0;
}

// Keeps the names of a rename; 0 when the text does not parse. An element without an
// acceptable name leaves that position's name as it was.
int channel_rename(const char *text)
{
    cJSON *root = cJSON_Parse(text);
    if (root == nullptr) {
        printf("parse fail.\n");
        return 0;
    }
    const cJSON *found = cJSON_GetObjectItemCaseSensitive(root, "chs");
    const cJSON *chs = cJSON_IsArray(found) ? found : nullptr;
    int pos = 0;
    const cJSON *el = nullptr;
    cJSON_ArrayForEach(el, chs) {
        if (pos >= VAMO_CHANNEL_COUNT) break;
        const cJSON *n = cJSON_GetObjectItemCaseSensitive(el, "n");
        if (channel_name_acceptable(n)) {
            std::lock_guard<std::mutex> g(s_names.lock);
            snprintf(s_names.name[pos], sizeof s_names.name[pos], "%s", n->valuestring);
        } else {
            printf("channel %d name refused\n", pos + 1);
        }
        pos++;
    }
    cJSON_Delete(root);
    return 1;
}

void channel_list_report_kept(void)
{
    char name[VAMO_CHANNEL_COUNT][VAMO_CHANNEL_NAME_MAX + 1];
    for (int i = 0; i < VAMO_CHANNEL_COUNT; i++) vamo_dp_channel_name_copy(i + 1, name[i], sizeof name[i]);
    vamo_api_channel_list_report(monitor_channel_get(), monitor_channel_valid_get(1), name[0],
                                 monitor_channel_valid_get(2), name[1], monitor_channel_valid_get(3), name[2],
                                 monitor_channel_valid_get(4), name[3]);
}

void channel_handle(const char *text)
{
    const size_t len = strnlen(text, CHANNEL_DIGIT_AT + 1);
    const char c = len > CHANNEL_DIGIT_AT ? text[CHANNEL_DIGIT_AT] : '\0';
    const int digit = (c >= '0' && c <= '9') ? c - '0' : 0;
    door_lines_drive(digit);
    printf("%s\n", text);
    if (!is_rename(text)) {
        if (strncmp(text, SWITCH_PREFIX, SWITCH_PREFIX_LEN) == 0) {
            if (digit >= 1 && digit <= VAMO_CHANNEL_COUNT)
                gui_event_send(GUI_EVENT_CLOUD, vamo_event_cmd_ch_channge, digit);
        } else {
            printf("String error\n");
        }
        return;
    }
    if (channel_rename(text)) channel_list_report_kept();
}

// The cloud command a bool or enum data point posts; -1 for those without one.
int dp_cloud_command(int dpid)
{
    switch (dpid) {
    case VAMO_DP_MOTION: return vamo_event_cmd_motion_enable;
    case VAMO_DP_UNLOCK: return vamo_event_cmd_door_open;
    case VAMO_DP_LEAVE_HOME: return vamo_event_cmd_leave_home;
    case VAMO_DP_HOUSE_MODE: return vamo_event_cmd_scene_mode;
    case VAMO_DP_AT_HOME: return vamo_event_cmd_at_home;
    case VAMO_DP_SLEEP: return vamo_event_cmd_sleep;
    case VAMO_DP_GATE: return vamo_event_cmd_gate_open;
    default: return -1;
    }
}

}  // namespace

void vamo_dp_handle_func(const obj_dp_cmd_t *cmd)
{
    if (cmd == nullptr || cmd->dps_cnt == 0) return;
    const obj_dp_item_t &item = cmd->dps[0];
    const int dpid = item.dpid;
    if (dpid == VAMO_DP_CHANNEL) {
        printf("dp cmd %d\n", dpid);
        if (item.type == DP_TYPE_STR && item.value.dp_str != nullptr) channel_handle(item.value.dp_str);
        return;
    }
    const int code = dp_cloud_command(dpid);
    if (code < 0) {
        printf("############### dp unkonw:%d ###############\n", dpid);
        return;
    }
    printf("dp cmd %d\n", dpid);
    const int arg = dpid == VAMO_DP_HOUSE_MODE ? static_cast<int>(item.value.dp_enum) : (item.value.dp_bool ? 1 : 0);
    if (dpid == VAMO_DP_MOTION) dp_report_bool(VAMO_DP_MOTION, arg);
    gui_event_send(GUI_EVENT_CLOUD, code, arg);
}

int vamo_dp_channel_name_copy(int input, char *out, size_t size)
{
    if (out == nullptr || size == 0) return 0;
    out[0] = '\0';
    if (input < 1 || input > VAMO_CHANNEL_COUNT) return 0;
    std::lock_guard<std::mutex> g(s_names.lock);
    snprintf(out, size, "%s", s_names.name[input - 1]);
    return out[0] != '\0';
}

// The caller keeps the pointer while it reports (the GUI thread); each thread reads into its
// own copies, so a rename from the SDK's thread never changes a text a reader holds.
const char *vamo_api_channel_name_get(int input)
{
    thread_local char copy[VAMO_CHANNEL_COUNT][VAMO_CHANNEL_NAME_MAX + 1];
    if (input < 1 || input > VAMO_CHANNEL_COUNT) return nullptr;
    char *out = copy[input - 1];
    return vamo_dp_channel_name_copy(input, out, sizeof copy[0]) ? out : nullptr;
}

void vamo_dp_channel_names_clear(void)
{
    std::lock_guard<std::mutex> g(s_names.lock);
    memset(s_names.name, 0, sizeof s_names.name);
}

// ---- reports ------------------------------------------------------------------------------

static int report_bool_online(uint8_t dpid, int value)
{
    if (!vamo_api_cloud_online()) {
        printf("%s", OFFLINE_LINE);
        return 0;
    }
    printf("dp %d report: %d\n", dpid, dp_report_bool(dpid, value));
    return 1;
}

int vamo_api_open_door_report(int value) { return report_bool_online(VAMO_DP_UNLOCK, value); }

int vamo_api_garage_door_report(int value) { return report_bool_online(VAMO_DP_GATE, value); }

int vamo_api_home_mode_report(int home_mode)
{
    if (!vamo_api_cloud_online()) {
        printf("%s", OFFLINE_LINE);
        return 0;
    }
    if (home_mode < 0 || home_mode > 2) {
        printf("ERR: unknow %d\n", home_mode);
        return 1;
    }
    dp_report_bool(VAMO_DP_LEAVE_HOME, home_mode == 0);
    dp_report_bool(VAMO_DP_AT_HOME, home_mode == 1);
    dp_report_bool(VAMO_DP_SLEEP, home_mode == 2);
    dp_report_enum(VAMO_DP_HOUSE_MODE, static_cast<uint32_t>(home_mode));
    return 1;
}

int vamo_api_channel_list_report(int current, int valid1, const char *name1, int valid2, const char *name2,
                                 int valid3, const char *name3, int valid4, const char *name4)
{
    if (!vamo_api_cloud_online()) return 0;
    const int valid[VAMO_CHANNEL_COUNT] = {valid1, valid2, valid3, valid4};
    const char *name[VAMO_CHANNEL_COUNT] = {name1, name2, name3, name4};
    if (!valid1 && !valid2 && !valid3 && !valid4) return 0;
    const int cc = current == 0 ? 1 : current;
    char text[VAMO_CHANNEL_REPORT_SIZE];
    int used = snprintf(text, sizeof text, "{\\\"cmd\\\":1,\\\"cc\\\":%d,\\\"chs\\\":[", cc);
    for (int i = 0; i < VAMO_CHANNEL_COUNT; i++) {
        if (!valid[i]) continue;
        char entry[VAMO_CHANNEL_ENTRY_SIZE];
        const int n = snprintf(entry, sizeof entry, "{\\\"id\\\":%d,\\\"n\\\":\\\"%.*s%s\\\"},", i + 1,
                               static_cast<int>(VAMO_CHANNEL_NAME_MAX), name[i] ? name[i] : "",
                               i + 1 == cc ? " current" : "");
        if (n < 0 || static_cast<size_t>(n) >= sizeof entry) return 0;
        // Room for the entry and the four closing characters with the terminator.
        if (static_cast<size_t>(used + n) + 4 >= sizeof text) return 0;
        memcpy(text + used, entry, static_cast<size_t>(n) + 1);
        used += n;
    }
    used--;  // the trailing comma
    memcpy(text + used, "]}\"}", 5);
    dp_report_str(VAMO_DP_CHANNEL, text);
    return 1;
}

int vamo_api_dp238_report(void)
{
    if (!vamo_api_cloud_online()) return 0;
    if (dp_report_str(VAMO_DP_ACCEPTED, ACCEPTED_DPS) != 0) {
        printf("dp 238 report %s failed\n", ACCEPTED_DPS);
        board_sleep_ms(DP238_RETRY_WAIT_MS);
    }
    return 1;
}

int vamo_api_number_report(int value)
{
    if (!vamo_api_cloud_online()) {
        printf("%s", OFFLINE_LINE);
        return 0;
    }
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    printf("dp %d report: %d\n", VAMO_DP_NUMBER, dp_report_str(VAMO_DP_NUMBER, text));
    return 1;
}
