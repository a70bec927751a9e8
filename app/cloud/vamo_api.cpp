// The cloud bridge: the bridge thread (Wi-Fi, network wait, SDK bring-up, the 5-second loop),
// the SDK's status and reset callbacks and the small entry points the screens call.
//
// Several threads enter here (the bridge thread, the SDK's timer, MQTT and "cmmod" threads, the
// GUI thread). Every word they share is an atomic; texts are written once by the bridge thread
// and published through an atomic flag, so no reader sees half a text.
#include "vamo_bridge.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>

#include "board/board.h"
#include "clock_service.h"
#include "device/dev_common.h"
#include "device/wifi.h"
#include "file_writer.h"
#include "fw_ug_info.h"
#include "gw_cntl.h"
#include "gui/gui_event.h"
#include "intercom/intercom.h"
#include "layout/layout_default.h"
#include "user_data.h"
#include "vamo_dp.h"
#include "vamo_ipc_p2p.h"
#include "vamo_ipc_ring_buffer.h"
#include "vamo_ipc_skills.h"

#define VAMO_LOG(fmt, ...) printf("\033[1;36m[%s][%d]" fmt "\033[0m\n", __func__, __LINE__, ##__VA_ARGS__)

namespace {

constexpr int WEATHER_COUNT = 9;
constexpr int64_t TEXT_READ_MAX = 4096;        // the settings file
constexpr size_t PING_LINE = 128;
constexpr const char *CREDENTIAL_DIR = "/app/vamo/vamo_key/";
constexpr const char *FW_VERSION = "1.2.3";
constexpr const char *SDK_NAME = "vamo_ipc";
constexpr int SDK_REGION = 1;
constexpr int SDK_LOG_ERRORS = 0;
constexpr int RING_P2P_SLOT = 5;
constexpr int BUS_ALL_UNITS = 255;
constexpr uint32_t DRIVER_WAIT_MS = 10;
constexpr uint32_t UNBIND_WAIT_MS = 1000;

// Ring-buffer channels the bridge sets up and the media they carry.
constexpr int CH_MAIN = 0, CH_SUB = 1, CH_AUDIO = 9;
constexpr uint32_t VIDEO_FPS = 25, VIDEO_GOP = 30, VIDEO_W = 640, VIDEO_H = 360, VIDEO_CLOCK = 90000;
constexpr uint32_t VIDEO_CODEC_H264 = 2;
constexpr uint32_t MAIN_KBPS = 2048, SUB_KBPS = 512;
constexpr uint32_t AUDIO_CODEC_G711U = 105, AUDIO_FPS = 25, AUDIO_RATE = 8000, AUDIO_BITS = 16;

struct weather_member_t {
    const char *name;
    int index;         // into the nine weather values
    const char *scan;  // how the member's JSON text holds the number
};
// Indexes follow vamo_weather_t: temperature, condition, humidity, pressure, pm10, pm25, aqi,
// high, low.
constexpr weather_member_t WEATHER_MEMBERS[] = {
    {"w.temp", 0, "%d"},   {"w.conditionNum", 1, "\"%d\""}, {"w.humidity", 2, "%d"},
    {"w.pressure", 3, "%d"}, {"w.pm10", 4, "%d"},           {"w.pm25", 5, "%d"},
    {"w.aqi", 6, "%d"},    {"w.thigh.0", 7, "%d"},          {"w.tlow.0", 8, "%d"},
};
constexpr const char *WEATHER_ACTION = "vamo.device.public.data.get";
constexpr const char *WEATHER_VERSION = "1.0";
constexpr const char *WEATHER_BODY =
    "{\"codes\":[\"w.date.1\",\"w.currdate\",\"w.conditionNum\",\"w.temp\",\"w.humidity\",\"w.pressure\","
    "\"w.pm10\",\"w.pm25\",\"w.aqi\",\"w.thigh\",\"w.tlow\",\"c.city\"]}";

struct bridge_state_t {
    std::atomic<int32_t> weather[WEATHER_COUNT] = {};
    char uuid[VAMO_CREDENTIAL_BUF] = {};
    char auth_key[VAMO_CREDENTIAL_BUF] = {};
    std::atomic<uint8_t> weather_request{0};
    std::atomic<uint8_t> home_page{0};
    std::atomic<int> network_state{VAMO_NET_LINK_DOWN};
    char qrcode[VAMO_QRCODE_BUF] = {};
    std::atomic<bool> qrcode_held{false};  // set once qrcode is complete
    std::atomic<uint8_t> cloud_online{0};
    std::atomic<int64_t> last_clock_sync{0};
    std::atomic<uint8_t> first_online_done{0};

    std::mutex settings_lock;
    vamo_bridge_settings_t settings{};
};

vamo_bridge_settings_t settings_defaults()
{
    vamo_bridge_settings_t s{};
    snprintf(s.ping_host, sizeof s.ping_host, "%s", VAMO_PING_HOST_DEFAULT);
    snprintf(s.operstate_path, sizeof s.operstate_path, "%s", VAMO_OPERSTATE_PATH_DEFAULT);
    snprintf(s.product_key, sizeof s.product_key, "%s", VAMO_PRODUCT_KEY_DEFAULT);
    return s;
}

bridge_state_t &st()
{
    // Never destroyed: the SDK's threads may still call in while the process exits.
    static bridge_state_t *s = [] {
        auto *p = new bridge_state_t;
        p->settings = settings_defaults();
        return p;
    }();
    return *s;
}

// A host handed to ping as one argument: letters, digits, '.', '-' and ':' only, so it can
// never read as an option.
bool host_ok(const char *h)
{
    if (!h[0] || h[0] == '-')
        return false;
    for (const char *p = h; *p; p++)
        if (!isalnum((unsigned char)*p) && *p != '.' && *p != '-' && *p != ':')
            return false;
    return true;
}

bool text_fits(const char *field, size_t size) { return memchr(field, '\0', size) != nullptr; }

// Copies at most size - 1 characters and terminates.
void text_copy(char *dst, size_t size, const char *src)
{
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// Copies value into a settings field; false when it does not fit (the field keeps its text).
bool setting_take(char *field, size_t size, const std::string &value)
{
    if (value.empty() || value.size() >= size)
        return false;
    memcpy(field, value.c_str(), value.size() + 1);
    return true;
}

void settings_line(vamo_bridge_settings_t &s, const std::string &line)
{
    size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos)
        return;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' '))
        value.pop_back();
    bool ok;
    if (key == "ping_host")
        ok = host_ok(value.c_str()) && setting_take(s.ping_host, sizeof s.ping_host, value);
    else if (key == "operstate_path")
        ok = !value.empty() && value[0] == '/' && setting_take(s.operstate_path, sizeof s.operstate_path, value);
    else if (key == "product_key")
        ok = setting_take(s.product_key, sizeof s.product_key, value);
    else
        ok = false;
    if (!ok)
        VAMO_LOG("setting ignored: %s", key.c_str());
}

// Reads what the kernel says of the link: "up" or anything else.
bool link_up(const char *operstate_path)
{
    FILE *f = board_fopen(operstate_path, "rb");
    if (!f)
        return false;
    char buf[2];
    size_t n = fread(buf, 1, sizeof buf, f);
    fclose(f);
    return n == 2 && buf[0] == 'u' && buf[1] == 'p';
}

// Runs ping and looks for a reply line, as the system's ping prints it.
bool host_answers(const char *host)
{
    board_cmd_result_t r = board_cmd_run({"ping", "-W", "2", "-c", "2", "-i", "1", host});
    if (r.status == 127) {
        VAMO_LOG("ping could not be started");
        return false;
    }
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line))
        if (line.substr(0, PING_LINE - 1).find("ttl=") != std::string::npos)
            return true;
    return false;
}

bool associated(void)
{
    uint8_t done = 0;
    return wifi_status_get(nullptr, nullptr, nullptr, &done, nullptr) && done;
}

// Says what the cloud gave, also nothing: a failed fetch prints an empty text and is asked
// again on the next pass.
void qrcode_fetch(bridge_state_t &s)
{
    VAMO_LOG("get vamo qrcode");
    char buf[VAMO_QRCODE_BUF] = {};
    if (vamo_ipc_get_qrcode(nullptr, buf, sizeof buf) == IPC_OK && buf[0]) {
        memcpy(s.qrcode, buf, sizeof buf);
        s.qrcode_held.store(true, std::memory_order_release);
    }
    VAMO_LOG("vamo qrcode info is :[%s] ", buf);
}

void bridge_loop_pass(bridge_state_t &s)
{
    s.network_state.store(vamo_network_online_check());
    if (s.network_state.load() == VAMO_NET_ONLINE && vamo_clock_resync_due(board_wall_sec()))
        vamo_api_time_sync();
    if (s.weather_request.load() && vamo_api_cloud_online())
        vamo_api_weather_fetch();
    if (!s.qrcode_held.load(std::memory_order_acquire) && s.network_state.load() == VAMO_NET_ONLINE)
        qrcode_fetch(s);
}

void driver_reload(void)
{
    board_cmd_line("killall udhcpc");
    board_cmd_line("rmmod hi3881");
    board_cmd_line("rmmod ak_mci");
    board_cmd_line("insmod /usr/modules/ak_mci.ko");
    board_sleep_ms(DRIVER_WAIT_MS);
    board_cmd_line("insmod /usr/modules/hi3881.ko");
    board_sleep_ms(DRIVER_WAIT_MS);
    board_cmd_line("udhcpc -i wlan0 -B &");
}

void status_offline(bridge_state_t &s)
{
    VAMO_LOG("############### vamo off-line ###############");
    // Only the report that takes the flag down reloads the driver; a second one finds it clear.
    if (s.cloud_online.exchange(0) && user_data_get()->wifi_enable)
        driver_reload();
}

void status_online(bridge_state_t &s)
{
    VAMO_LOG("############### vamo on-line ###############");
    if (!s.first_online_done.exchange(1)) {
        // The P2P transfer module (which starts the cloud streamer) sets the skills it offers
        // before they are uploaded.
        if (!vamo_api_p2p_init())
            vamo_ipc_upload_skills();
    }
    s.cloud_online.store(1);
    gui_event_send(GUI_EVENT_CLOUD, vamo_event_cmd_report_channel, 0);
    gui_event_send(GUI_EVENT_CLOUD, vamo_event_updata_mode, 0);
    vamo_api_dp238_report();
    vamo_api_time_sync();
}

void dp_query_ignored(const dp_query_t *) {}
// The monitor takes no firmware offers; the SDK holds the upgrade state (in which every cloud
// message is dropped) until the taker says otherwise, so declining hands the normal state back.
void upgrade_inform_ignored(const fw_ug_info_t *) { set_gw_ext_stat(EXT_NORMAL_S); }
void slot_ignored(void) {}

}  // namespace

// ---- settings -------------------------------------------------------------------------------------

int vamo_bridge_settings_load(void)
{
    vamo_bridge_settings_t s = settings_defaults();
    std::string text;
    bool read = board_read_file(VAMO_BRIDGE_SETTINGS_PATH, text) && int64_t(text.size()) <= TEXT_READ_MAX;
    if (read) {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line))
            settings_line(s, line);
    }
    std::lock_guard<std::mutex> g(st().settings_lock);
    st().settings = s;
    return read ? 1 : 0;
}

vamo_bridge_settings_t vamo_bridge_settings_get(void)
{
    std::lock_guard<std::mutex> g(st().settings_lock);
    return st().settings;
}

int vamo_bridge_settings_set(const vamo_bridge_settings_t *s)
{
    if (!s || !text_fits(s->ping_host, sizeof s->ping_host) ||
        !text_fits(s->operstate_path, sizeof s->operstate_path) || !text_fits(s->product_key, sizeof s->product_key) ||
        !host_ok(s->ping_host))
        return 0;
    std::lock_guard<std::mutex> g(st().settings_lock);
    st().settings = *s;
    return 1;
}

// ---- the bridge thread ----------------------------------------------------------------------------

int vamo_network_online_check(void)
{
    vamo_bridge_settings_t set = vamo_bridge_settings_get();
    if (!link_up(set.operstate_path))
        return VAMO_NET_LINK_DOWN;
    return host_answers(set.ping_host) ? VAMO_NET_ONLINE : VAMO_NET_NO_INTERNET;
}

void *vamo_api_task(void *)
{
    bridge_state_t &s = st();
    if (!associated()) {
        wifi_connect_saved();
        wifi_up();
    }
    while (!(associated() && s.network_state.load() == VAMO_NET_ONLINE)) {
        s.network_state.store(vamo_network_online_check());
        board_sleep_ms(VAMO_NET_WAIT_MS);
    }
    vamo_sdk_init();
    if (!s.uuid[0]) {
        VAMO_LOG("no uuid");
        return nullptr;
    }
    int ret = vamo_ipc_set_log_level(SDK_LOG_ERRORS, nullptr);
    VAMO_LOG("set log attr:%d", ret);
    for (;;) {
        bridge_loop_pass(s);
        board_sleep_ms(VAMO_POLL_MS);
    }
}

void vamo_bridge_loop_pass(void) { bridge_loop_pass(st()); }

int vamo_api_task_start(const char *pid)
{
    printf("==========================================pid:%s==========================================\n",
           pid ? pid : "");
    vamo_bridge_settings_load();
    pthread_t tid;
    if (pthread_create(&tid, app_thread_attr_get(), vamo_api_task, nullptr) != 0)
        VAMO_LOG("bridge thread not started");
    return 1;
}

void vamo_media_info_fill(vamo_ipc_media_info_t *info)
{
    memset(info, 0, sizeof *info);
    for (int ch : {CH_MAIN, CH_SUB}) {
        info->channel_enable[ch] = 1;
        info->video_fps[ch] = VIDEO_FPS;
        info->video_gop[ch] = VIDEO_GOP;
        info->video_bitrate[ch] = ch == CH_MAIN ? MAIN_KBPS : SUB_KBPS;
        info->video_width[ch] = VIDEO_W;
        info->video_height[ch] = VIDEO_H;
        info->video_freq[ch] = VIDEO_CLOCK;
        info->video_codec[ch] = VIDEO_CODEC_H264;
    }
    info->channel_enable[CH_AUDIO] = 1;
    info->audio_codec[CH_AUDIO] = AUDIO_CODEC_G711U;
    info->audio_fps[CH_AUDIO] = AUDIO_FPS;
    info->audio_sample[CH_AUDIO] = AUDIO_RATE;
    info->audio_databits[CH_AUDIO] = AUDIO_BITS;
}

void vamo_env_fill(vamo_ipc_env_var_t *env)
{
    bridge_state_t &s = st();
    vamo_bridge_settings_t set = vamo_bridge_settings_get();
    memset(env, 0, sizeof *env);
    snprintf(env->storage_path, sizeof env->storage_path, "%s", CREDENTIAL_DIR);
    snprintf(env->product_key, sizeof env->product_key, "%s", set.product_key);
    text_copy(env->uuid, sizeof env->uuid, s.uuid);  // lengths checked when read
    text_copy(env->auth_key, sizeof env->auth_key, s.auth_key);
    snprintf(env->dev_sw_version, sizeof env->dev_sw_version, "%s", FW_VERSION);
    snprintf(env->dev_name, sizeof env->dev_name, "%s", SDK_NAME);
    env->dev_obj_dp_cb = vamo_dp_handle_func;
    env->dev_raw_dp_cb = nullptr;
    env->dev_dp_query_cb = dp_query_ignored;
    env->status_changed_cb = vamo_status_channge_func;
    env->gw_ug_cb = upgrade_inform_ignored;
    env->gw_rst_cb = vamo_reset_system_func;
    env->unused_cb[0] = reinterpret_cast<void *>(slot_ignored);
}

int vamo_credentials_load(void)
{
    bridge_state_t &s = st();
    char uuid[VAMO_CREDENTIAL_BUF] = {}, key[VAMO_CREDENTIAL_BUF] = {};
    vamo_uuid_and_key_read(uuid, key);
    // The SDK's fields are shorter than the monitor's buffers: a longer credential would be cut
    // into another device's id, so it is refused whole.
    if (uuid[0] && (strlen(uuid) >= size_t(IPC_UUID_LEN) || strlen(key) >= size_t(IPC_AUTH_KEY_LEN))) {
        VAMO_LOG("uuid or key too long");
        uuid[0] = '\0';
    }
    memcpy(s.uuid, uuid, sizeof uuid);
    memcpy(s.auth_key, key, sizeof key);
    return s.uuid[0] ? 1 : 0;
}

int vamo_sdk_init(void)
{
    if (!vamo_credentials_load()) {
        VAMO_LOG("no uuid");
        return 0;
    }
    vamo_ipc_media_info_t media;
    vamo_media_info_fill(&media);
    vamo_ipc_ring_buffer_init(CH_MAIN, media.video_bitrate[CH_MAIN], media.video_fps[CH_MAIN], 0, nullptr);
    vamo_ipc_ring_buffer_init(CH_AUDIO, media.audio_sample[CH_AUDIO] * media.audio_databits[CH_AUDIO] / 1024,
                              media.audio_fps[CH_AUDIO], 0, nullptr);
    vamo_ipc_ring_buffer_init(CH_SUB, media.video_bitrate[CH_SUB], media.video_fps[CH_SUB], 0, nullptr);
    vamo_ipc_env_var_t env;
    vamo_env_fill(&env);
    vamo_ipc_init_sdk(&env);
    vamo_ipc_set_region(SDK_REGION);
    vamo_ipc_start_sdk(IPC_START_MODE_WIRED_WIFI, nullptr);
    return 1;
}

// ---- clock ------------------------------------------------------------------------------------------

int vamo_clock_resync_due(int64_t wall_sec)
{
    int64_t last = st().last_clock_sync.load();
    vamo_ipc_time_t tm{};
    if (last <= 0 || vamo_ipc_get_local_time(uint32_t(last), &tm) != IPC_OK)
        return 1;  // never synchronised
    struct tm t {};
    t.tm_sec = tm.tm_sec;
    t.tm_min = tm.tm_min;
    t.tm_hour = tm.tm_hour;
    t.tm_mday = tm.tm_mday;
    t.tm_mon = tm.tm_mon - 1;
    t.tm_year = tm.tm_year - 1900;
    // The last synchronisation in local seconds, as the wall clock keeps them: the wall clock
    // less the zone, against the stored UTC.
    int64_t apart = wall_sec - int64_t(timegm(&t));
    return apart > VAMO_CLOCK_RESYNC_S || apart < -VAMO_CLOCK_RESYNC_S ? 1 : 0;
}

int vamo_api_time_apply(uint32_t utc)
{
    vamo_ipc_time_t tm{};
    if (vamo_ipc_get_local_time(utc, &tm) != IPC_OK)
        return 0;
    date_time_t t{};
    t.second = tm.tm_sec;
    t.minute = tm.tm_min;
    t.hour = tm.tm_hour;
    t.day = tm.tm_mday;
    t.month = tm.tm_mon;
    t.year = tm.tm_year;
    t.weekday = tm.tm_wday == 0 ? 7 : tm.tm_wday;  // the bus counts Monday as 1
    local_time_set(&t);
    intercom_time_broadcast(BUS_ALL_UNITS, &t);
    st().last_clock_sync.store(int64_t(utc));
    board_cmd_run({"hwclock", "-s"});
    return 1;
}

int vamo_api_time_sync(void)
{
    if (!vamo_api_cloud_online())
        return 0;
    uint32_t utc = 0;
    int zone = 0;
    if (vamo_ipc_get_service_time(&utc, &zone) != IPC_OK)
        return 0;
    return vamo_api_time_apply(utc);
}

// ---- weather ------------------------------------------------------------------------------------------

const char *vamo_weather_request_body(void) { return WEATHER_BODY; }

void vamo_weather_result_take(const cJSON *result)
{
    const cJSON *first = result ? result->child : nullptr;
    if (!first)
        return;
    for (const weather_member_t &m : WEATHER_MEMBERS) {
        const cJSON *item = cJSON_GetObjectItemCaseSensitive(first, m.name);
        if (!item)
            continue;
        char *text = cJSON_PrintUnformatted(item);
        if (!text)
            continue;
        VAMO_LOG("%s:%s", m.name, text);
        int v = 0;
        if (sscanf(text, m.scan, &v) == 1)
            st().weather[m.index].store(v);
        cJSON_free(text);
    }
}

int vamo_api_weather_fetch(void)
{
    if (!vamo_api_cloud_online())
        return 0;
    cJSON *result = nullptr;
    if (http_gw_ipc_custom_msg(WEATHER_ACTION, WEATHER_VERSION, WEATHER_BODY, &result) != 0) {
        VAMO_LOG("================http_gw_ipc_custom_msg");
        cJSON_Delete(result);
        return 0;
    }
    vamo_weather_result_take(result);
    cJSON_Delete(result);
    return 1;
}

// ---- callbacks ------------------------------------------------------------------------------------------

void vamo_status_channge_func(int status)
{
    bridge_state_t &s = st();
    switch (status) {
    case VAMO_STATUS_OFFLINE:
    case VAMO_STATUS_MQTT_OFFLINE:
        status_offline(s);
        break;
    case VAMO_STATUS_CLOUD_ONLINE:
        status_online(s);
        break;
    case VAMO_STATUS_MQTT_ONLINE:
        VAMO_LOG("STAT MQTT ONLINE");
        break;
    default:
        VAMO_LOG("############### status change unkonw:%d ###############", status);
        break;
    }
}

void vamo_reset_system_func(int)
{
    vaom_api_data_reset();
    VAMO_LOG("##### vamo unbundle #####");
    board_sleep_ms(UNBIND_WAIT_MS);
    file_writer_sync();  // the settings and lists saved so far survive the reboot
    board_cmd_line("reboot");
}

int vamo_upgrade_data_cb(const fw_ug_info_t *info, uint32_t total, uint32_t offset, const uint8_t *data,
                         uint32_t len, void *, FILE *file)
{
    VAMO_LOG("Rev File Data: %u %s %u %u", total, info ? info->fw_url : "", offset, len);
    vamo_ipc_upgrade_progress_report(uint32_t(uint64_t(offset) * 100u / (uint64_t(total) + 1u)));
    if (file && data)
        fwrite(data, 1, len, file);
    return 0;
}

void vamo_upgrade_finish_cb(const fw_ug_info_t *info, int result, FILE *file)
{
    if (file)
        fclose(file);
    VAMO_LOG("Upgrade Finish %d %s", result, info ? info->fw_url : "");
    file_writer_sync();
    board_cmd_line("reboot");
}

// ---- entry points ------------------------------------------------------------------------------------

int vamo_api_network_state_get(void) { return st().network_state.load(); }

int vamo_api_cloud_online(void) { return st().cloud_online.load() && vamo_ipc_cloud_online() ? 1 : 0; }

void vamo_api_weather_request_set(uint8_t flag) { st().weather_request.store(flag); }

vamo_weather_t *vamo_api_weather_get(vamo_weather_t *out)
{
    if (!out)
        return out;
    int32_t v[WEATHER_COUNT];
    for (int i = 0; i < WEATHER_COUNT; i++)
        v[i] = st().weather[i].load();
    *out = vamo_weather_t{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]};
    return out;
}

int vamo_api_home_page_flag_set(uint8_t flag)
{
    st().home_page.store(flag);
    return 1;
}

const char *vamo_api_qrcode_get(void)
{
    return st().qrcode_held.load(std::memory_order_acquire) ? st().qrcode : nullptr;
}

int vamo_api_wifi_connected_notify(void)
{
    int online = vamo_api_cloud_online();
    if (online)
        vamo_ipc_wifi_connected_hook();
    return online;
}

// The P2P transfer module counts the viewers; before it has started (-1) there are none.
int vamo_api_viewer_count(void)
{
    if (!vamo_api_cloud_online())
        return 0;
    int n = vamo_ipc_get_client_online_num();
    return n > 0 ? n : 0;
}

int vamo_api_ring_buffer_reset(void)
{
    int online = vamo_api_cloud_online();
    if (online)
        for (int ch : {CH_MAIN, CH_AUDIO, CH_SUB})
            vamo_ipc_ring_buffer_clean_user_state_and_buffer(ch, RING_P2P_SLOT);
    return online;
}

int vaom_api_data_reset(void)
{
    int status = board_system("rm -rf -v /app/vamo/vamo_key/vamo_*.*");
    // The factory reset page calls it: the flush is the durable writer's wait (the reboot's
    // file_writer_sync() waits for it), never the GUI thread's.
    file_writer_flush({"sync"});
    return status;
}

// ---- state for tests ------------------------------------------------------------------------------------

vamo_bridge_view_t vamo_bridge_view(void)
{
    bridge_state_t &s = st();
    vamo_bridge_view_t v{};
    v.network_state = s.network_state.load();
    v.cloud_online = s.cloud_online.load();
    v.first_online_done = s.first_online_done.load();
    v.last_clock_sync = s.last_clock_sync.load();
    memcpy(v.uuid, s.uuid, sizeof v.uuid);
    return v;
}

void vamo_bridge_state_reset(void)
{
    bridge_state_t &s = st();
    for (auto &w : s.weather)
        w.store(0);
    memset(s.uuid, 0, sizeof s.uuid);
    memset(s.auth_key, 0, sizeof s.auth_key);
    s.weather_request.store(0);
    s.home_page.store(0);
    s.network_state.store(VAMO_NET_LINK_DOWN);
    s.qrcode_held.store(false);
    memset(s.qrcode, 0, sizeof s.qrcode);
    s.cloud_online.store(0);
    s.last_clock_sync.store(0);
    s.first_online_done.store(0);
    std::lock_guard<std::mutex> g(s.settings_lock);
    s.settings = settings_defaults();
}
