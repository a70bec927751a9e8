// The Wi-Fi page: the Wi-Fi switch, the joined network (opens the network page) and the
// networks of a fresh scan (each opens the input page for its pass phrase). The page is built
// again whenever the link's completed state changes.
#include <cstdio>
#include <initializer_list>
#include <cstring>

#include "language.h"
#include "layout_home.h"
#include "layout_setting.h"
#include "layout_wifi.h"
#include "lv_freetype.h"
#include "rom_res.h"
#include "setting_kit.h"
#include "user_data.h"
#include "wifi.h"

namespace {

constexpr int ROW_CONFIGURATION = 39;
constexpr int ROW_WIFI = 149;
constexpr int ROW_CONNECTED_NETWORK = 150;
constexpr int ROW_ADD_NETWORK = 154;

constexpr lv_coord_t CONTENT_X = 346;
constexpr lv_coord_t CONNECTED_Y = 190;
constexpr lv_coord_t CAPTION_H = 35;
constexpr lv_coord_t CONNECTED_H = 130;
constexpr lv_coord_t ADD_W = 812;
constexpr lv_coord_t ADD_H = 72;
constexpr lv_coord_t LIST_Y = 285;
constexpr lv_coord_t LIST_H = 400;
constexpr lv_coord_t NET_ROW_H = 75;
constexpr lv_coord_t NET_ROW_STEP = 95;
constexpr uint32_t SWITCH_ON_PAUSE_MS = 1000;

constexpr uint16_t COLOUR_LINE = 0x3186;
constexpr uint16_t COLOUR_LINE_PRESSED = 0x2104;

// The screen's state: the completed flag the page was built with, the scan table the rows
// index, where the list sits, and the scan requests asked since the page was entered.
struct wifi_display_t {
    uint8_t connected;
    int count;
    wifi_scan_entry_t table[WIFI_SCAN_MAX];
    char connected_ssid[WIFI_SSID_FIELD];  // the joined network's name, never cut
    lv_coord_t list_y;
    bool list_shown;
    int scan_requests;
};
wifi_display_t g_page;

void switch_click(lv_obj_t *obj, int event, uint32_t mask);
void connected_click(lv_obj_t *obj, int event, uint32_t mask);
void add_click(lv_obj_t *obj, int event, uint32_t mask);
void scanned_click(lv_obj_t *obj, int event, uint32_t mask);

const layout_btn_cb_t g_switch_record = {nullptr, switch_click, nullptr};
const layout_btn_cb_t g_connected_record = {nullptr, connected_click, nullptr};
const layout_btn_cb_t g_add_record = {nullptr, add_click, nullptr};
const layout_btn_cb_t g_scanned_record = {nullptr, scanned_click, nullptr};

lv_color_t rgb565(uint16_t v)
{
    lv_color_t c;
    c.full = v;
    return c;
}

const rom_img_dsc_t *signal_icon(int level, bool open)
{
    static const rom_img_dsc_t *const OPEN[] = {&rom_img_wifi_0, &rom_img_wifi_1, &rom_img_wifi_2, &rom_img_wifi_3,
                                                &rom_img_wifi_4};
    static const rom_img_dsc_t *const LOCKED[] = {&rom_img_wifi_lock_0, &rom_img_wifi_lock_1, &rom_img_wifi_lock_2,
                                                  &rom_img_wifi_lock_3, &rom_img_wifi_lock_4};
    return open ? OPEN[level] : LOCKED[level];
}

void transparent(lv_obj_t *obj)
{
    lv_obj_set_style_local_bg_opa(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_style_local_border_width(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
}

// One network row: signal icon on the left, the name beside it, a line at the bottom.
lv_obj_t *network_row_create(lv_obj_t *parent, lv_coord_t y, const char *name, int32_t signal, bool open,
                             const layout_btn_cb_t *record)
{
    lv_obj_t *row = lv_obj_create(parent, nullptr);
    if (!row)
        return nullptr;
    lv_obj_set_pos(row, 0, y);
    lv_obj_set_size(row, lv_obj_get_width(parent), NET_ROW_H);
    lv_obj_set_style_local_bg_opa(row, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_style_local_radius(row, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_pattern_image(row, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT,
                                         signal_icon(wifi_signal_level(signal), open));
    lv_obj_set_style_local_pattern_align(row, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_ALIGN_IN_LEFT_MID);
    lv_obj_set_style_local_border_side(row, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_BORDER_SIDE_BOTTOM);
    lv_obj_set_style_local_border_width(row, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 2);
    lv_obj_set_style_local_border_color(row, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, rgb565(COLOUR_LINE));
    lv_obj_set_style_local_border_color(row, LV_OBJ_PART_MAIN, LV_STATE_PRESSED, rgb565(COLOUR_LINE_PRESSED));
    lv_obj_t *label = lv_label_create(row, nullptr);
    if (label) {
        lv_label_set_long_mode(label, LV_LABEL_LONG_CROP);
        lv_obj_set_size(label, 506, 54);
        if (lv_ft_font_28)
            lv_obj_set_style_local_text_font(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, lv_ft_font_28);
        lv_label_set_text(label, name);
        lv_obj_align(label, row, LV_ALIGN_IN_LEFT_MID, 85, 0);
        lv_obj_set_click(label, false);
    }
    layout_obj_action_set(row, record);
    return row;
}

// The joined network: a caption and its row; shown only while the link is complete.
lv_obj_t *connected_create(bool shown)
{
    lv_obj_t *cont = lv_obj_create(lv_scr_act(), nullptr);
    if (!cont)
        return nullptr;
    lv_obj_set_pos(cont, CONTENT_X, CONNECTED_Y);
    lv_obj_set_size(cont, SETTING_ROW_W, CONNECTED_H);
    transparent(cont);
    lv_obj_set_click(cont, false);
    lv_obj_set_id(cont, WIFI_DISPLAY_CONNECTED_ID);
    lv_obj_t *caption = lv_label_create(cont, nullptr);
    if (caption) {
        // As wide as the row: the caption's text is longer than 154 px in every language. As
        // high as a line of its font: 35 px would cut the 28-pixel font's letters at the bottom.
        lv_label_set_long_mode(caption, LV_LABEL_LONG_CROP);
        const lv_font_t *font = lv_ft_font_28 ? lv_ft_font_28 : lv_obj_get_style_text_font(caption, LV_LABEL_PART_MAIN);
        lv_coord_t line_h = font ? lv_font_get_line_height(font) : 0;
        lv_obj_set_size(caption, SETTING_ROW_W, line_h > CAPTION_H ? line_h : CAPTION_H);
        if (lv_ft_font_28)
            lv_obj_set_style_local_text_font(caption, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, lv_ft_font_28);
        lv_label_set_text(caption, language_string_get(ROW_CONNECTED_NETWORK));
        lv_obj_set_pos(caption, 0, 0);
    }
    uint8_t open = 0;
    memset(g_page.connected_ssid, 0, sizeof g_page.connected_ssid);
    wifi_status_get(g_page.connected_ssid, &open, nullptr, nullptr, nullptr, sizeof g_page.connected_ssid);
    network_row_create(cont, CAPTION_H, g_page.connected_ssid, 0, open, &g_connected_record);
    lv_obj_set_hidden(cont, !shown);
    return cont;
}

void add_create(lv_coord_t y, bool shown)
{
    lv_obj_t *btn = lv_obj_create(lv_scr_act(), nullptr);
    if (!btn)
        return;
    lv_obj_set_pos(btn, CONTENT_X, y);
    lv_obj_set_size(btn, ADD_W, ADD_H);
    transparent(btn);
    lv_obj_set_id(btn, WIFI_DISPLAY_ADD_ID);
    lv_obj_set_style_local_value_str(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, language_string_get(ROW_ADD_NETWORK));
    if (lv_ft_font_28)
        lv_obj_set_style_local_value_font(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_ft_font_28);
    lv_obj_set_style_local_value_align(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_ALIGN_IN_LEFT_MID);
    lv_obj_set_style_local_value_color(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(0xFFFFFF));
    lv_obj_set_style_local_pattern_image(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, &rom_img_plus);
    lv_obj_set_style_local_pattern_align(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_ALIGN_IN_RIGHT_MID);
    layout_obj_action_set(btn, &g_add_record);
    lv_obj_set_hidden(btn, !shown);
}

void list_create(lv_coord_t y, bool shown)
{
    g_page.list_y = y;
    g_page.list_shown = shown;
    lv_obj_t *page = lv_page_create(lv_scr_act(), nullptr);
    if (!page)
        return;
    lv_obj_set_pos(page, CONTENT_X, y);
    lv_obj_set_size(page, SETTING_ROW_W, LIST_H);
    lv_obj_set_id(page, WIFI_DISPLAY_LIST_ID);
    lv_page_set_scrollbar_mode(page, LV_SCROLLBAR_MODE_DRAG);
    for (uint8_t part : {(uint8_t)LV_PAGE_PART_BG, (uint8_t)LV_PAGE_PART_SCROLLABLE}) {
        lv_obj_set_style_local_pad_all(page, part, LV_STATE_DEFAULT, 0);
        lv_obj_set_style_local_pad_inner(page, part, LV_STATE_DEFAULT, 0);
    }
    lv_obj_set_style_local_bg_opa(page, LV_PAGE_PART_BG, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_style_local_border_width(page, LV_PAGE_PART_BG, LV_STATE_DEFAULT, 0);
    lv_obj_set_hidden(page, !shown);
    g_page.count = 0;
    if (!wifi_scan_list_get(g_page.table, &g_page.count))
        g_page.count = 0;
    printf("wifi num is :%d\n", g_page.count);
    lv_obj_t *scrl = lv_page_get_scrollable(page);
    // One row per scan entry, the joined network among them: a row's place and id are its
    // entry's index.
    for (int i = 0; i < g_page.count && i < WIFI_SCAN_MAX; i++) {
        const wifi_scan_entry_t &e = g_page.table[i];
        lv_obj_t *row = network_row_create(scrl, (lv_coord_t)(NET_ROW_STEP * i), e.ssid, e.signal, e.open,
                                           &g_scanned_record);
        if (row) {
            lv_obj_set_id(row, (uint32_t)i);
            lv_page_glue_obj(row, true);
        }
    }
}

// The list built again from the scan table (after a scan answered late).
void list_rebuild(void)
{
    lv_obj_t *old = lv_obj_get_child_form_id(lv_scr_act(), WIFI_DISPLAY_LIST_ID);
    if (old)
        lv_obj_del(old);
    list_create(g_page.list_y, g_page.list_shown);
}

void scan_retry_task(lv_task_t *task);

// One scan request. The GUI thread never waits for the supplicant: a refused request is asked
// again from a one-shot task after the retry pause, up to the client's number of requests.
bool scan_request(void)
{
    int r = wifi_scan_request();
    if (r > 0)
        return wifi_scan_result_read() != 0;
    if (r == 0 && ++g_page.scan_requests < WIFI_SCAN_ATTEMPTS)
        lv_task_create_layout(scan_retry_task, WIFI_SCAN_RETRY_PAUSE_MS, LV_TASK_PRIO_MID, nullptr);
    else
        printf("scanf wifi failed ");
    return false;
}

void scan_retry_task(lv_task_t *task)
{
    lv_task_del(task);
    if (scan_request())
        list_rebuild();
}

// The page entered again once the interface had its pause after coming up.
void switch_on_task(lv_task_t *task)
{
    lv_task_del(task);
    layout_switch(&layout_wifi_display);
}

// Re-enters the page when the link's completed state differs from the page's.
void refresh_task(lv_task_t *)
{
    uint8_t completed = 0;
    wifi_status_get(nullptr, nullptr, nullptr, &completed, nullptr);
    if (completed != g_page.connected)
        layout_switch(&layout_wifi_display);
}

void switch_click(lv_obj_t *obj, int, uint32_t)
{
    user_data_t *u = user_data_get();
    u->wifi_enable = lv_switch_get_state(obj) ? 1 : 0;
    user_data_save();
    if (u->wifi_enable) {
        wifi_up();
        lv_task_create_layout(switch_on_task, SWITCH_ON_PAUSE_MS, LV_TASK_PRIO_MID, nullptr);
        return;
    }
    wifi_down();
    layout_switch(&layout_wifi_display);
}

void connected_click(lv_obj_t *, int, uint32_t) { layout_switch(&layout_wifi_info); }

void add_click(lv_obj_t *, int, uint32_t)
{
    wifi_input_mode_set(WIFI_INPUT_NAME);
    layout_switch(&layout_wifi_input);
}

void scanned_click(lv_obj_t *obj, int, uint32_t)
{
    uint32_t i = obj->obj_id;
    if (i >= (uint32_t)g_page.count || i >= (uint32_t)WIFI_SCAN_MAX)
        return;
    wifi_input_mode_set(WIFI_INPUT_PASS_PHRASE);
    wifi_input_ssid_set(g_page.table[i].ssid);
    layout_switch(&layout_wifi_input);
}

} // namespace

int wifi_signal_level(int32_t signal_dbm)
{
    int32_t s = signal_dbm < 0 ? -signal_dbm : signal_dbm;
    if (s <= 54)
        return 4;
    if (s <= 65)
        return 3;
    if (s <= 87)
        return 2;
    if (s <= 99)
        return 1;
    return 0;
}

void layout_wifi_display_enter(void)
{
    user_data_t *u = user_data_get();
    g_page.scan_requests = 0;
    if (u->wifi_enable)
        scan_request();
    home_bg_display();
    setting_head_label_create(language_string_get(ROW_CONFIGURATION));
    setting_cancel_btn_create(nullptr);
    setting_menu_create(SETTING_MENU_WIFI);
    setting_switch_btn_create(nullptr, CONTENT_X, SETTING_ROW_H, SETTING_ROW_W, SETTING_ROW_H,
                              language_string_get(ROW_WIFI), &g_switch_record, u->wifi_enable,
                              SETTING_SWITCH_KIND_SWITCH);

    uint8_t completed = 0;
    wifi_status_get(nullptr, nullptr, nullptr, &completed, nullptr);
    g_page.connected = completed;
    bool enabled = u->wifi_enable != 0;
    bool joined = enabled && completed;
    connected_create(joined);
    lv_coord_t below = joined ? CONNECTED_H : 0;
    add_create((lv_coord_t)(CONNECTED_Y + below), enabled);
    list_create((lv_coord_t)(LIST_Y + below), enabled);
    lv_task_create_layout(refresh_task, WIFI_DISPLAY_REFRESH_MS, LV_TASK_PRIO_MID, nullptr);
}

void layout_wifi_display_quit(void) {}

extern const layout_t layout_wifi_display = {layout_wifi_display_enter, layout_wifi_display_quit};
