// What an installer and the phone app's pairing do to a unit before a person uses it, run once on
// the unit's board root (MONITOR_BOARD_ROOT) by the world launcher:
//
//   world_unit settings UNIT_ID WIFI INTERCOM
//                                      the installer's settings: the unit's bus address
//                                      (0 = first unit), Wi-Fi and the intercom between
//                                      units on (1) or off (0); every camera input on
//   world_unit language COLUMN         the language the unit starts in (the column of the
//                                      language table; 0 = English), the rest kept
//   world_unit intercom ON             the intercom between units on (1) or off (0) in the
//                                      stored settings, the rest of them kept
//   world_unit activate TOKEN          the pairing: the camera SDK activated with a binding
//                                      token against the cloud the board's names lead to, in
//                                      this process of its own; returns once the activated
//                                      state is stored
//
// Exit status 0 on success; a non-zero status names the step that stopped short. Secrets (the
// registered key, the token) are never printed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/board.h"
#include "file_writer.h"
#include "kv_storge.h"
#include "user_data.h"
#include "vamo_api.h"
#include "vamo_ipc_api.h"

namespace {

constexpr const char *STORE_DIR = "/app/vamo/vamo_key/";
constexpr const char *FW_VERSION = "1.2.3";  // the monitor's own (app/cloud/vamo_api.cpp)
constexpr int SDK_REGION = 1;
constexpr int ACTIVATE_WAIT_MS = 60000;
constexpr int ACTIVATE_POLL_MS = 100;
constexpr int UNIT_ID_MAX = 3;  // four units on one bus
constexpr int LANGUAGE_COLUMN_MAX = 16;  // the language page's 17 columns

enum exit_e { EXIT_OK = 0, EXIT_USAGE = 1, EXIT_SAVE = 2, EXIT_NO_KEY = 3, EXIT_INIT = 4, EXIT_START = 5,
              EXIT_NOT_STORED = 6 };

int usage()
{
    fprintf(stderr, "usage: world_unit settings UNIT_ID WIFI INTERCOM | world_unit language COLUMN | "
                    "world_unit intercom ON | "
                    "world_unit activate TOKEN\n");
    return EXIT_USAGE;
}

// The settings saved and on the medium before this process ends.
bool saved(void)
{
    user_data_save();
    return file_writer_sync(USER_DATA_PATH) == 1;
}

int settings(int unit_id, int wifi, int intercom)
{
    user_data_init();  // the stored settings, or the defaults of a new unit
    user_data_t &u = *user_data_get();
    u.unit_id = uint8_t(unit_id);
    u.wifi_enable = uint8_t(wifi);
    u.intercom_enable = uint8_t(intercom);
    u.home_mode = 1;
    u.motion_enable = 0;
    // A camera is plugged on every input of the world's units: each input on, in door 1's format.
    u.door2_video_format = u.cctv1_video_format = u.cctv2_video_format = u.door1_video_format;
    if (!saved())
        return EXIT_SAVE;
    printf("world_unit: unit %d set up (Wi-Fi %s)\n", unit_id + 1, wifi ? "on" : "off");
    return EXIT_OK;
}

// One of the stored settings changed, the rest of them kept, as a person changes it on the
// unit's Settings pages.
int stored_set(uint8_t user_data_t::*field, int value)
{
    user_data_init();
    user_data_get()->*field = uint8_t(value);
    return saved() ? EXIT_OK : EXIT_SAVE;
}

int language(int column)
{
    int rc = stored_set(&user_data_t::language, column);
    if (rc == EXIT_OK)
        printf("world_unit: language column %d\n", column);
    return rc;
}

// A unit set up before the world had a second one has the intercom off.
int intercom(int on)
{
    int rc = stored_set(&user_data_t::intercom_enable, on);
    if (rc == EXIT_OK)
        printf("world_unit: intercom %s\n", on ? "on" : "off");
    return rc;
}

bool stored_text_has(const char *key, const char *what)
{
    uint8_t *v = nullptr;
    uint32_t n = 0;
    bool has = false;
    if (kvs_read(key, &v, &n) == 0 && v && n > 0) {
        std::string text(reinterpret_cast<const char *>(v), strnlen(reinterpret_cast<const char *>(v), n));
        has = text.find(what) != std::string::npos;
    }
    if (v)
        kvs_free_data(v);
    return has;
}

// The device core writes the work state, the device's ids and its keys; activated once all are
// in the store, not just in memory (the process ends right after).
bool activation_stored()
{
    return stored_text_has("gw_wsm", "\"stat\":2") && stored_text_has("gw_di", "\"") && stored_text_has("gw_ai", "");
}

void status_ignored(int) {}

int activate(const char *token)
{
    if (vamo_key_storage_check() != 1)
        return EXIT_NO_KEY;
    char uuid[64] = {}, key[64] = {};
    if (!vamo_uuid_and_key_read(uuid, key))
        return EXIT_NO_KEY;
    vamo_ipc_env_var_t env{};
    snprintf(env.storage_path, sizeof env.storage_path, "%s", STORE_DIR);
    snprintf(env.product_key, sizeof env.product_key, "%s", VAMO_PRODUCT_ID);
    snprintf(env.uuid, sizeof env.uuid, "%s", uuid);
    snprintf(env.auth_key, sizeof env.auth_key, "%s", key);
    snprintf(env.dev_sw_version, sizeof env.dev_sw_version, "%s", FW_VERSION);
    memset(key, 0, sizeof key);
    env.status_changed_cb = status_ignored;
    if (vamo_ipc_init_sdk(&env) != 0)
        return EXIT_INIT;
    memset(env.auth_key, 0, sizeof env.auth_key);
    if (activation_stored()) {
        printf("world_unit: already activated\n");
        return EXIT_OK;
    }
    vamo_ipc_set_region(SDK_REGION);
    board_cmd_run({"ifconfig", "wlan0", "up"});
    if (vamo_ipc_start_sdk(IPC_START_MODE_WIRED_WIFI, token) != 0)
        return EXIT_START;
    for (int waited = 0; waited < ACTIVATE_WAIT_MS && !activation_stored(); waited += ACTIVATE_POLL_MS)
        board_sleep_ms(ACTIVATE_POLL_MS);
    if (!activation_stored())
        return EXIT_NOT_STORED;
    printf("world_unit: activated\n");
    return EXIT_OK;
}

bool parse_small(const char *text, int hi, int *out)
{
    char *end = nullptr;
    long v = strtol(text, &end, 10);
    if (!*text || *end || v < 0 || v > hi)
        return false;
    *out = int(v);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    int rc = EXIT_USAGE;
    if (argc == 5 && strcmp(argv[1], "settings") == 0) {
        int unit = 0, wifi = 0, intercom = 0;
        if (!parse_small(argv[2], UNIT_ID_MAX, &unit) || !parse_small(argv[3], 1, &wifi) ||
            !parse_small(argv[4], 1, &intercom))
            return usage();
        rc = settings(unit, wifi, intercom);
    } else if (argc == 3 && strcmp(argv[1], "language") == 0) {
        int column = 0;
        if (!parse_small(argv[2], LANGUAGE_COLUMN_MAX, &column))
            return usage();
        rc = language(column);
    } else if (argc == 3 && strcmp(argv[1], "intercom") == 0) {
        int on = 0;
        if (!parse_small(argv[2], 1, &on))
            return usage();
        rc = intercom(on);
    } else if (argc == 3 && strcmp(argv[1], "activate") == 0) {
        rc = activate(argv[2]);
    } else {
        return usage();
    }
    fflush(nullptr);
    // The SDK's threads are not stopped one by one: the unit's state is on its root now.
    _exit(rc);
}
