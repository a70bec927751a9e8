// The Wi-Fi network page: the joined network's name, key management and address, and the
// pairing code for the phone app drawn once into the video plane's memory (the page shows no
// video and borrows it).
#include <cstdio>
#include <cstring>

#include "board/board.h"
#include "language.h"
#include "layout_home.h"
#include "layout_wifi.h"
#include "qr_canvas.h"
#include "setting_kit.h"
#include "vamo_api.h"
#include "video_plane.h"
#include "wifi.h"

namespace {

constexpr int ROW_ENCRYPTION = 152;
constexpr int ROW_IP_ADDRESS = 153;
constexpr lv_coord_t INFO_X = 48;
constexpr lv_coord_t INFO_W = 1184;
constexpr lv_coord_t QR_CANVAS_SIDE = 240;
constexpr lv_coord_t QR_DOWN = 120;
constexpr lv_coord_t QR_OUTLINE = 10;

// Texts the page's value texts point at: they outlive the screen.
struct wifi_info_t {
    char ssid[WIFI_SSID_FIELD];   // as the client prints it, whole
    char title[WIFI_SSID_FIELD];  // as the page shows it
    char key_mgmt[WIFI_VALUE_BUF];
    char ip[WIFI_VALUE_BUF];
    rom_img_dsc_t qr_dsc;
    lv_obj_t *qr_canvas;  // while the page shows the code
};
wifi_info_t g_info;

void back_up(lv_obj_t *, int, uint32_t) { layout_switch(&layout_wifi_display); }

lv_color_t rgb565(uint16_t v)
{
    lv_color_t c;
    c.full = v;
    return c;
}

} // namespace

void wifi_info_qr_task(lv_task_t *task)
{
    lv_task_del(task);
    const char *text = vamo_api_qrcode_get();
    if (!text || !text[0])
        return;
    uint8_t *plane = video_plane_get(nullptr);
    uint32_t handle = plane ? board_handle_of(plane) : 0;
    if (!handle) {
        printf("qr code: no video plane\n");
        return;
    }
    g_info.qr_dsc = rom_img_dsc_t{ROM_IMG_TAG, ROM_IMG_KIND_RAW, 0, handle,
                                  ROM_IMG_RAW_EXTENT(WIFI_INFO_QR_SIDE, WIFI_INFO_QR_SIDE)};
    lv_obj_t *scr = lv_scr_act();
    lv_obj_t *canvas = qr_canvas_create(scr, &g_info.qr_dsc, QR_CANVAS_SIDE, rgb565(0x0000), rgb565(0xFFFF));
    if (!canvas)
        return;
    g_info.qr_canvas = canvas;
    lv_obj_align(canvas, scr, LV_ALIGN_CENTER, 0, QR_DOWN);
    lv_obj_set_style_local_outline_width(canvas, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, QR_OUTLINE);
    lv_obj_set_style_local_outline_color(canvas, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(0xFFFFFF));
    lv_obj_set_style_local_outline_opa(canvas, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    qr_canvas_update(canvas, text, (uint32_t)strnlen(text, QR_CANVAS_TEXT_MAX + 1));
}

void layout_wifi_info_enter(void)
{
    g_info.qr_canvas = nullptr;
    home_bg_display();
    memset(g_info.ssid, 0, sizeof g_info.ssid);
    memset(g_info.key_mgmt, 0, sizeof g_info.key_mgmt);
    memset(g_info.ip, 0, sizeof g_info.ip);
    wifi_status_get(g_info.ssid, nullptr, g_info.ip, nullptr, g_info.key_mgmt, sizeof g_info.ssid);
    wifi_ssid_show_printed(g_info.ssid, g_info.title, sizeof g_info.title);
    setting_head_label_create(g_info.title);
    setting_cancel_btn_create(back_up);
    setting_row_btn_create(nullptr, INFO_X, SETTING_ROW_H, INFO_W, SETTING_ROW_H, language_string_get(ROW_ENCRYPTION),
                           g_info.key_mgmt, nullptr, 0);
    setting_row_btn_create(nullptr, INFO_X, setting_row_y(1), INFO_W, SETTING_ROW_H,
                           language_string_get(ROW_IP_ADDRESS), g_info.ip, nullptr, 0);
    lv_task_t *task = lv_task_create_layout(wifi_info_qr_task, WIFI_INFO_QR_PERIOD_MS, LV_TASK_PRIO_MID, nullptr);
    if (task)
        lv_task_ready(task);
}

// The code's image leaves the image cache with the page.
void layout_wifi_info_quit(void)
{
    if (g_info.qr_canvas)
        qr_canvas_delete(g_info.qr_canvas);
    g_info.qr_canvas = nullptr;
}

extern const layout_t layout_wifi_info = {layout_wifi_info_enter, layout_wifi_info_quit};
