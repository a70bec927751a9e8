// Cloud credentials: the device id and its key, provisioned in the factory from a dated sheet on
// the SD card ("/mnt/tf/vamo_key/YYYY-MM-DD.xls") into a dated file in flash
// ("/app/vamo/vamo_key/YYYY-MM-DD-NNNNN.conf"). The row comes from the card's counter file
// ("burn_config.txt", key "vamo_index") or from the logo screen's keypad.
//
// The calls the monitor makes (vamo_key_storage_check, vamo_key_auto_burn,
// vamo_key_and_key_xls_register, vamo_uuid_and_key_read, vamo_key_conf_name_get,
// vamo_api_register_index_get/set) are declared in vamo_api.h. GUI thread only.
#pragma once

#include "vamo_api.h"

constexpr const char *VAMO_KEY_DIR = "/app/vamo/vamo_key/";
constexpr const char *VAMO_KEY_SD_DIR = "/mnt/tf/vamo_key";
constexpr const char *VAMO_KEY_BURN_CONFIG = "/mnt/tf/vamo_key/burn_config.txt";
constexpr int VAMO_KEY_CONF_NAME_LEN = 21; // "YYYY-MM-DD-NNNNN.conf"
constexpr int VAMO_KEY_XLS_NAME_LEN = 14;  // "YYYY-MM-DD.xls"
// The monitor reads the id and the key into 64-byte buffers; longer texts are never stored.
constexpr int VAMO_KEY_TEXT_MAX = 63;
// Values of the counter file's helpers (row numbers); longer values are refused.
constexpr int VAMO_KEY_VALUE_MAX = 63;

// Where the operator's messages go (the monitor's toast_message; text, icon 0 ok / 1 info /
// 2 error, repeat, position). Unset, they are only printed.
using vamo_key_toast_fn = int (*)(const char *text, int icon, int repeat, int position);
void vamo_key_toast_set(vamo_key_toast_fn fn);

// 1 when the counter file exists.
int vamo_key_auto_burn_file_check(void);
// Wipes the credential directory when the counter file holds "clean_uuid=1"; 0 when the
// counter file is missing, 1 otherwise.
int check_vamo_clean_config(void);

// Counter-file helpers (device paths). The texts returned live in a static buffer.
int IsFileDataExists(const char *key, const char *path);
const char *FileDataGet(const char *key, const char *path);
int FileDataAppend(const char *key, const char *value, const char *path);
int vamo_key_config_value_set(const char *key, const char *value, const char *path);

// Forgets the registration and the pending sheet (the state of a fresh process).
void vamo_key_state_reset(void);
