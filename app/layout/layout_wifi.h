// The Wi-Fi pages: the Wi-Fi page (switch, connected network, scanned networks), the Wi-Fi
// network page (details of the joined network and the pairing code) and the Wi-Fi input page
// (network name or pass phrase on the full keyboard, then the join). GUI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gui/layout.h"

struct _lv_obj_t;
struct _lv_task_t;

extern const layout_t layout_wifi_display;  // also in layout_setting.h
extern const layout_t layout_wifi_info;
extern const layout_t layout_wifi_input;

void layout_wifi_display_enter(void);
void layout_wifi_display_quit(void);
void layout_wifi_info_enter(void);
void layout_wifi_info_quit(void);
void layout_wifi_input_enter(void);
void layout_wifi_input_quit(void);

// ---- Wi-Fi page ------------------------------------------------------------------------------

// Object ids on the screen; scanned rows carry their scan-table index as id inside the list.
constexpr uint32_t WIFI_DISPLAY_CONNECTED_ID = 0;
constexpr uint32_t WIFI_DISPLAY_ADD_ID = 1;
constexpr uint32_t WIFI_DISPLAY_LIST_ID = 2;
constexpr uint32_t WIFI_DISPLAY_REFRESH_MS = 500;

// Signal icon level of a scan entry's signal in dBm: 4 strongest .. 0 weakest.
int wifi_signal_level(int32_t signal_dbm);

// ---- Wi-Fi network page ----------------------------------------------------------------------

constexpr uint32_t WIFI_INFO_QR_PERIOD_MS = 2000;
constexpr int WIFI_INFO_QR_SIDE = 300;  // pixels of the code's buffer
// The task that draws the pairing code and deletes itself.
void wifi_info_qr_task(struct _lv_task_t *task);

// ---- Wi-Fi input page and the state it keeps for the process ------------------------------------

enum wifi_input_mode_e { WIFI_INPUT_NAME = 0, WIFI_INPUT_PASS_PHRASE = 1 };
constexpr size_t WIFI_INPUT_TEXT_MAX = 63;  // characters of a name or pass phrase
constexpr int WIFI_JOIN_WAIT_S = 16;         // ticks of the join task before it gives up

constexpr uint32_t WIFI_INPUT_TITLE_ID = 0;
constexpr uint32_t WIFI_INPUT_TEXT_ID = 1;
constexpr uint32_t WIFI_INPUT_KEYBOARD_ID = 3;
constexpr uint32_t WIFI_INPUT_LOADING_ID = 4;
constexpr uint32_t WIFI_JOIN_PERIOD_MS = 1000;

// Key indexes of the keyboard's maps.
constexpr uint16_t WIFI_KEY_DELETE = 37;
constexpr uint16_t WIFI_KEY_CLEAR = 41;
constexpr uint16_t WIFI_KEY_OK = 44;
constexpr int WIFI_KEY_COUNT = 45;

void wifi_input_mode_set(int mode);
int wifi_input_mode_get(void);
// The selected network name (cut to WIFI_INPUT_TEXT_MAX characters).
void wifi_input_ssid_set(const char *name);
const char *wifi_input_ssid_get(void);

void wifi_input_kbd_event(struct _lv_obj_t *obj, int event);
void wifi_input_kbd_ok_btn_up(void);
void wifi_input_animation_connecting_task(struct _lv_task_t *task);
