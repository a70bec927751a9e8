// The home screen: the resting screen of the monitor.
#include "layout_home.h"

#include <cstdio>
#include <cstring>

#include "board/board.h"
#include "board_io.h"
#include "clock_service.h"
#include "gui_event.h"
#include "intercom.h"
#include "intercom_session.h"
#include "language.h"
#include "layout_alarm.h"
#include "layout_calendar.h"
#include "layout_close.h"
#include "layout_default.h"
#include "layout_intercom.h"
#include "layout_monitor.h"
#include "layout_playback.h"
#include "layout_security.h"
#include "layout_system_password.h"
#include "layout_vamo.h"
#include "lv_freetype.h"
#include "lvgl.h"
#include "media_codec.h"
#include "media_store.h"
#include "monitor_channel.h"
#include "ak/ak_platform.h"
#include "ringplay.h"
#include "rom_res.h"
#include "setting_kit.h"
#include "standby.h"
#include "unlock_release.h"
#include "user_data.h"
#include "vamo_api.h"

namespace {

// ---- geometry --------------------------------------------------------------------------------
constexpr int MAIN_BTN_COUNT = 5;
// Six buttons share one row: five start at 108 in steps of 178 (108, 286, 464, 642, 820) and the
// mode button at 998 is the next step. Changing the step means changing MODE_BTN_X too.
constexpr int MAIN_BTN_W = 138;
constexpr int MAIN_BTN_H = 120;
constexpr int MAIN_BTN_Y = 602;
constexpr int MAIN_BTN_X0 = 108;
constexpr int MAIN_BTN_STEP = 178;
constexpr int MODE_BTN_X = 998;
// Offsets from the button's centre: the icon sits 16 pixels above it, the caption 36 below. The
// mode button reuses them when it is redrawn.
constexpr int BTN_ICON_DY = -16;
constexpr int BTN_CAPTION_DY = 36;
constexpr int BADGE_SIZE = 30;
constexpr int NEW_MEDIA_SIZE = 20;
constexpr int ICON_BTN_SIZE = 50;
constexpr int ICON_BTN_Y = 30;
constexpr int SETTINGS_X = 1190;
// Added on each side of the 50-pixel settings icon, which makes its touch area 98 by 98.
constexpr int SETTINGS_CLICK_PAD = 24;
constexpr int SECURITY_X = 1003;
constexpr int SDCARD_X = 1096;
constexpr int WIFI_X = 907;
constexpr int LOGO_X = 65;
constexpr int LOGO_Y = 57;
// Invisible touch area over the clock and date that opens the calendar; the offset lifts it above
// the centre of the screen.
constexpr int CALENDAR_AREA_W = 400;
constexpr int CALENDAR_AREA_H = 220;
constexpr int CALENDAR_AREA_DY = -120;
constexpr int BANNER_DY = 60;
constexpr int BANNER_RADIUS = 20;

// Clock and date, without and with the weather beside them.
constexpr int HOUR_X = 420, HOUR_Y = 230, TIME_W = 180, TIME_H = 200;
constexpr int MINUTE_X = 640;
constexpr int COLON_X = 615, COLON_Y = 285, COLON_W = 10, COLON_H = 70;
constexpr int DATE_X = 420, DATE_Y = 402, DATE_W = 400, DATE_H = 60;
// Clock and date positions once the weather is shown. The photo frame has the same numbers in its
// own table, so the two screens look alike only while both are kept equal.
constexpr int WEATHER_HOUR_X = 337, WEATHER_MINUTE_X = 544, WEATHER_COLON_X = 519, WEATHER_DATE_X = 347;
constexpr int TEMP_X = 817, TEMP_Y = 272;
constexpr int PRESSURE_X = 750, PRESSURE_Y = 337;
constexpr int PM25_X = 750, PM25_Y = 377;
constexpr int WEATHER_ICON_X = 750, WEATHER_ICON_Y = 288;

// Arrangements of the main buttons when CCTV and/or Intercom are hidden.
constexpr int BOTH_HIDDEN_X[4] = {290, 470, 650, 830};  // Monitor, PlayBack, Unlock, mode
// The step is 180 with a gap at 390, between Monitor and PlayBack. Whichever of CCTV and Intercom
// is still visible goes there.
constexpr int ONE_HIDDEN_X[4] = {210, 570, 750, 930};
constexpr int ONE_HIDDEN_OTHER_X = 390;

// ---- colours ---------------------------------------------------------------------------------
constexpr uint32_t BTN_COLOUR = 0x404040;
constexpr uint32_t BTN_ON_COLOUR = 0x808080;
constexpr uint32_t MODE_AT_HOME_COLOUR = 0x0A85FF;
constexpr uint32_t MODE_LEAVE_COLOUR = 0x404040;
constexpr uint32_t MODE_DND_COLOUR = 0xB22D00;
constexpr uint32_t MODE_OTHER_COLOUR = 0xFFFFFF;
constexpr uint32_t NEW_MEDIA_COLOUR = 0xDD3D3D;
constexpr uint32_t BANNER_COLOUR = 0x404040;

// ---- language rows ---------------------------------------------------------------------------
constexpr int ROW_MAIN_CAPTION = 11;  // + button index
constexpr int ROW_AT_HOME = 16;
constexpr int ROW_LEAVE_HOME = 17;
constexpr int ROW_DND = 18;
// A base, not a row of its own: weekdays 1 to 7 use rows 19 to 25 and months 1 to 12 use rows 26
// to 37. Sharing the number 18 with the do-not-disturb caption is therefore harmless as long as
// the weekday starts at 1.
constexpr int ROW_WEEKDAY = 18;  // + weekday 1..7
constexpr int ROW_MONTH = 25;    // + month 1..12
constexpr int ROW_USING_BY_APP = 38;
constexpr int ROW_DEVICE_BUSY = 173;

// ---- periods and counts ------------------------------------------------------------------------
constexpr uint32_t CLOCK_PERIOD_MS = 1000;
constexpr uint32_t WEATHER_PERIOD_MS = 1000;
constexpr uint32_t BUSY_CHECK_PERIOD_MS = 100;
constexpr uint32_t NETWORK_PERIOD_MS = 1000;
constexpr uint32_t VIEW_CHECK_PERIOD_MS = 10;
constexpr int BUS_RELEASE_RUNS = 1200;  // 120 s of busy-check runs
constexpr uint32_t INTERCOM_ENTER_UNIT_MS = 100;
constexpr uint32_t INTERCOM_ENTER_EXTRA_MS = 5;

// ---- the rest --------------------------------------------------------------------------------
constexpr const char *WALLPAPER_PATH = "/app/app/wallpaper/bg.jpg";
constexpr int WALLPAPER_W = 1280;
constexpr int WALLPAPER_H = 800;
// Two bytes per pixel: 1280 x 800 x 2 is 2048000, which the assertion below pins so that a changed
// size is noticed when building.
constexpr size_t WALLPAPER_BYTES = size_t(WALLPAPER_W) * WALLPAPER_H * 2;
static_assert(WALLPAPER_BYTES == 2048000);
constexpr int VIDEO_FORMAT_OFF = 7;
constexpr int BUS_ADDR_MASTER = 1;
constexpr int BUS_ADDR_ALL = 255;
constexpr int RING_UNLOCK = 13;
constexpr int RING_UNLOCK_VOLUME = 100;
// The three modes must stay consecutive from 0, because the mode button steps through them by
// adding one and wraps after the last.
constexpr int HOME_MODE_LEAVE = 0;
constexpr int HOME_MODE_AT_HOME = 1;
constexpr int HOME_MODE_DND = 2;
constexpr int LANGUAGE_RUSSIAN = 2;
constexpr double HPA_TO_MMHG = 0.75;
// Children of the mode button.
constexpr uint32_t BTN_CHILD_ICON = 1;
constexpr uint32_t BTN_CHILD_CAPTION = 2;

// State of the home screen that is kept between visits. Entering the screen reloads the network,
// view, bus and hidden fields; the gate flag and the wallpaper deliberately carry over.
struct home_ctx_t {
    uint8_t net_state;       // shown by the Wi-Fi icon
    uint8_t gate_open;       // set by Unlock, cleared by the gate close task; outlives the screen
    int32_t mode_row;        // caption row of the mode button
    uint8_t *wallpaper;      // DMA memory, decoded once, kept for the life of the process
    // The screen's style is given the address of this descriptor, so it lives here with the buffer
    // it describes and not on the stack.
    rom_img_dsc_t wallpaper_dsc;
    uint8_t net_state_entry;
    // Reloaded whenever the bus is seen free, so it counts uninterrupted busy time only.
    int32_t bus_release_runs;  // busy-check runs left before a stuck bus is freed
    uint8_t view_state;        // the phone app's live view as last seen
    // Set with its neighbour when the buttons are laid out. The busy display reads intercom_hidden
    // later, so the buttons must be created before the badges.
    bool cctv_hidden;
    bool intercom_hidden;
};

// GUI thread only.
home_ctx_t g_home;

// As the widgets receive the address of these actions, they have static storage. Only the release
// slot is used, so a press that has not ended triggers nothing.
const layout_btn_cb_t monitor_action = {nullptr, home_monitor_btn_up, nullptr};
const layout_btn_cb_t cctv_action = {nullptr, home_CCTV_btn_up, nullptr};
const layout_btn_cb_t intercom_action = {nullptr, home_inter_btn_up, nullptr};
const layout_btn_cb_t playback_action = {nullptr, home_playback_btn_up, nullptr};
const layout_btn_cb_t gate_action = {nullptr, home_gate_btn_up, nullptr};
const layout_btn_cb_t mode_action = {nullptr, home_mode_btn_up, nullptr};
const layout_btn_cb_t setting_action = {nullptr, home_setting_btn_up, nullptr};
const layout_btn_cb_t security_action = {nullptr, home_security_icon_btn_fun_up, nullptr};
const layout_btn_cb_t sdcard_action = {nullptr, home_sdcard_icon_btn_fun_up, nullptr};
const layout_btn_cb_t wifi_action = {nullptr, home_wifi_icon_btn_fun_up, nullptr};
const layout_btn_cb_t date_action = {nullptr, home_date_btn_up, nullptr};

struct main_btn_t {
    uint32_t id;
    const rom_img_dsc_t *icon;
    const layout_btn_cb_t *action;
};
// The order is significant. The index sets the x position and the caption row, 11 + index, and
// main_btns_create addresses CCTV, Intercom, PlayBack and Unlock as 1, 2, 3 and 4. The screen also
// relies on the first four ids being consecutive.
const main_btn_t main_btns[MAIN_BTN_COUNT] = {
    {HOME_OBJ_BTN_MONITOR, &rom_img_home_btn_monitor, &monitor_action},
    {HOME_OBJ_BTN_CCTV, &rom_img_home_btn_cctv, &cctv_action},
    {HOME_OBJ_BTN_INTERCOM, &rom_img_home_btn_intercom, &intercom_action},
    {HOME_OBJ_BTN_PLAYBACK, &rom_img_home_btn_playback, &playback_action},
    {HOME_OBJ_BTN_UNLOCK, &rom_img_home_btn_unlock, &gate_action},
};

// Weather condition numbers by icon; any other number takes the fourth icon.

bool home_shown(void) { return cur_layout_get() == &layout_home; }

// Looks on whatever screen is active, not on home as such. Ids are reused between screens, so code
// that can run after home was left checks home_shown first.
lv_obj_t *home_obj(uint32_t id) { return lv_obj_get_child_form_id(lv_scr_act(), id); }

user_data_t *ud(void) { return user_data_get(); }

// One usable input is enough to keep the CCTV button.
bool cctv_inputs_off(void)
{
    return ud()->cctv1_video_format == VIDEO_FORMAT_OFF && ud()->cctv2_video_format == VIDEO_FORMAT_OFF;
}

// Only unit 0 can lose the button; the other units keep it whatever the enable setting says.
bool intercom_btn_hidden(void) { return ud()->unit_id == 0 && ud()->intercom_enable == 0; }

// Unit 0 gets address 1, the master address, and unit 3 gets address 4.
int own_bus_address(void) { return ud()->unit_id + 1; }

// A main button: a container with its icon above the centre and its caption below.
lv_obj_t *main_btn_create(lv_obj_t *parent, int x, const rom_img_dsc_t *icon, int caption_row, uint32_t id,
                          const layout_btn_cb_t *action)
{
    // Without the container nothing is built and null is returned. A missing icon or caption is
    // tolerated, and the button still works without it.
    lv_obj_t *cont = bare_obj_create(parent);
    if (cont == nullptr) {
        std::printf("button cont create fail...\n");
        return nullptr;
    }
    lv_obj_set_size(cont, MAIN_BTN_W, MAIN_BTN_H);
    lv_obj_set_pos(cont, x, MAIN_BTN_Y);
    lv_obj_set_style_local_radius(cont, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 12);
    lv_obj_set_style_local_bg_opa(cont, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_80);
    lv_obj_set_style_local_bg_color(cont, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(BTN_COLOUR));
    lv_obj_set_style_local_bg_color(cont, LV_OBJ_PART_MAIN, LV_STATE_PRESSED, lv_color_hex(BTN_ON_COLOUR));
    // The checked look is what Unlock shows while the gate is open; it stays until the state is
    // cleared, unlike the pressed look.
    lv_obj_set_style_local_bg_color(cont, LV_OBJ_PART_MAIN, LV_STATE_CHECKED, lv_color_hex(BTN_ON_COLOUR));
    lv_obj_set_id(cont, id);
    layout_obj_action_set(cont, action);

    lv_obj_t *img = lv_img_create(cont, nullptr);
    if (img == nullptr) {
        std::printf("icon creat fail...\n");
    } else {
        lv_img_set_src(img, icon);
        lv_obj_set_id(img, BTN_CHILD_ICON);
        // Aligned only after the source is set, since centring depends on the size of the picture.
        lv_obj_align(img, cont, LV_ALIGN_CENTER, 0, BTN_ICON_DY);
    }
    lv_obj_t *caption = lv_label_create(cont, nullptr);
    if (caption != nullptr) {
        label_font_set(caption, lv_ft_font_20);
        lv_obj_set_style_local_text_color(caption, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
        // Row 0 stands for no caption yet. The mode button is created this way and receives its
        // text from home_mode_btn_display.
        lv_label_set_text(caption, caption_row > 0 ? language_string_get(caption_row) : "");
        lv_obj_set_id(caption, BTN_CHILD_CAPTION);
        lv_obj_align(caption, cont, LV_ALIGN_CENTER, 0, BTN_CAPTION_DY);
    }
    return cont;
}

// A 50 x 50 icon button of the top bar with its picture centred.
lv_obj_t *icon_btn_create(lv_obj_t *parent, int x, int y, const rom_img_dsc_t *icon, const layout_btn_cb_t *action)
{
    lv_obj_t *btn = bare_obj_create(parent);
    if (btn == nullptr) {
        std::printf("home btn btn create failed \n");
        return nullptr;
    }
    lv_obj_set_size(btn, ICON_BTN_SIZE, ICON_BTN_SIZE);
    lv_obj_set_pos(btn, x, y);
    layout_obj_action_set(btn, action);
    lv_obj_t *img = lv_img_create(btn, nullptr);
    if (img != nullptr) {
        lv_img_set_src(img, icon);
        lv_obj_set_id(img, BTN_CHILD_ICON);
        lv_obj_align(img, btn, LV_ALIGN_CENTER, 0, 0);
    }
    return btn;
}

// Swaps the picture of an icon button and records its look in the object's state.
void icon_btn_look_set(lv_obj_t *btn, const rom_img_dsc_t *icon, bool on)
{
    // Accepts null so that callers can pass the result of a lookup directly.
    if (btn == nullptr)
        return;
    if (on)
        lv_obj_add_state(btn, LV_STATE_CHECKED);
    else
        lv_obj_clear_state(btn, LV_STATE_CHECKED);
    lv_obj_t *img = lv_obj_get_child_form_id(btn, BTN_CHILD_ICON);
    if (img != nullptr) {
        lv_img_set_src(img, icon);
        // The new picture may differ in size from the old one, so it is centred again after each
        // swap.
        lv_obj_align(img, btn, LV_ALIGN_CENTER, 0, 0);
    }
}

// Common builder of the hour, minute and date labels. It sets no text; the update functions find
// the labels by id and fill them.
lv_obj_t *time_label_create(lv_obj_t *parent, uint32_t id, int x, int y, int w, int h, const lv_font_t *font,
                            const char *failure)
{
    lv_obj_t *label = lv_label_create(parent, nullptr);
    if (label == nullptr) {
        std::printf("%s", failure);
        return nullptr;
    }
    label_font_set(label, font);
    lv_obj_set_style_local_text_color(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
    // Has to come before the size: a label in its default mode fits itself to its text and would
    // not keep the fixed width and height. The fixed box also stops the digits from shifting as
    // they change.
    lv_label_set_long_mode(label, LV_LABEL_LONG_CROP);
    lv_label_set_align(label, LV_LABEL_ALIGN_CENTER);
    lv_obj_set_size(label, w, h);
    lv_obj_set_pos(label, x, y);
    lv_obj_set_id(label, id);
    return label;
}

// The colon keeps its glyph's own size, centred on its 10 x 70 place.
void colon_place(lv_obj_t *colon, int x)
{
    if (colon == nullptr)
        return;
    // Converts the left edge of the place into its middle: x 615 gives the point 620, 320. Both
    // the plain and the weather position go through here, so the glyph is centred the same way in
    // each.
    lv_obj_align_mid(colon, lv_obj_get_parent(colon), LV_ALIGN_IN_TOP_LEFT, x + COLON_W / 2, COLON_Y + COLON_H / 2);
}

// ---- sections of the screen ----------------------------------------------------------------------

void main_btns_create(lv_obj_t *scr)
{
    // Starts as null pointers, and later steps test each entry, so one button that fails to be
    // created does not stop the others from being placed.
    lv_obj_t *btns[MAIN_BTN_COUNT] = {};
    for (int i = 0; i < MAIN_BTN_COUNT; i++)
        btns[i] = main_btn_create(scr, MAIN_BTN_X0 + MAIN_BTN_STEP * i, main_btns[i].icon, ROW_MAIN_CAPTION + i,
                                  main_btns[i].id, main_btns[i].action);
    lv_obj_t *unlock = btns[4];
    // The gate may have been opened on an earlier visit and still be waiting for its release, so
    // the new button takes over the open look and refuses a second press.
    if (unlock != nullptr && g_home.gate_open)
        lv_obj_add_state(unlock, LV_STATE_CHECKED);
    lv_obj_t *mode = main_btn_create(scr, MODE_BTN_X, &rom_img_mode_leave_home, 0, HOME_OBJ_BTN_MODE, &mode_action);
    // The leave-home icon given above is only a placeholder; this call applies the stored mode's
    // icon, caption and colour.
    if (mode != nullptr)
        home_mode_btn_display(mode);

    // Sampled once per visit. A setting changed elsewhere takes effect in the layout on the next
    // entry.
    g_home.cctv_hidden = cctv_inputs_off();
    g_home.intercom_hidden = intercom_btn_hidden();
    if (btns[1] != nullptr)
        lv_obj_set_hidden(btns[1], g_home.cctv_hidden);
    if (btns[2] != nullptr)
        lv_obj_set_hidden(btns[2], g_home.intercom_hidden);
    if (!g_home.cctv_hidden && !g_home.intercom_hidden)
        return;
    // Reached only when at least one button is hidden, so two tables are enough. The default
    // positions above stand when neither is.
    const int *xs = g_home.cctv_hidden && g_home.intercom_hidden ? BOTH_HIDDEN_X : ONE_HIDDEN_X;
    // Same order as the position tables: Monitor, PlayBack, Unlock, mode.
    lv_obj_t *moved[4] = {btns[0], btns[3], btns[4], mode};
    for (int i = 0; i < 4; i++)
        if (moved[i] != nullptr)
            lv_obj_set_x(moved[i], xs[i]);
    // Names the survivor when exactly one button is hidden. With both hidden it points to a hidden
    // button, and the test below leaves that one alone.
    lv_obj_t *other = g_home.cctv_hidden ? btns[2] : btns[1];
    if (!(g_home.cctv_hidden && g_home.intercom_hidden) && other != nullptr)
        lv_obj_set_x(other, ONE_HIDDEN_OTHER_X);
}

void security_icon_display(lv_obj_t *icon)
{
    if (icon == nullptr)
        return;
    // An armed alarm takes precedence over the sensors. The warning needs both sensors to report
    // 0; one non-zero sensor is enough for the plain icon.
    if (ud()->alarm1_armed || ud()->alarm2_armed)
        icon_btn_look_set(icon, &rom_img_topbar_security_on, true);
    else if (alarm_sensor1_ready() == 0 && alarm_sensor2_ready() == 0)
        icon_btn_look_set(icon, &rom_img_topbar_security_warn, false);
    else
        icon_btn_look_set(icon, &rom_img_topbar_security, false);
}

void sdcard_icon_display(lv_obj_t *icon)
{
    bool missing = !sdcard_mounted();
    // Here the checked state marks the missing card, while on the security and Wi-Fi icons it
    // marks the active look.
    icon_btn_look_set(icon, missing ? &rom_img_topbar_sd_off : &rom_img_topbar_sd, missing);
}

void home_network_icon_display(lv_obj_t *icon)
{
    if (icon == nullptr)
        return;
    // The icon belongs to unit 0 only and is hidden on the others before the network state is
    // looked at.
    if (ud()->unit_id != 0) {
        lv_obj_set_hidden(icon, true);
        return;
    }
    int state = g_home.net_state;
    // Disabled Wi-Fi wins over the reported state. A link without internet uses the same icon and
    // differs only in the log; any remaining state counts as connected.
    if (state == VAMO_NET_LINK_DOWN || ud()->wifi_enable == 0) {
        icon_btn_look_set(icon, &rom_img_topbar_wifi_off, false);
    } else if (state == VAMO_NET_NO_INTERNET) {
        icon_btn_look_set(icon, &rom_img_topbar_wifi_off, false);
        std::printf("\e[1;31mwifi linked, internet not reachable\n\e[0m");
    } else {
        icon_btn_look_set(icon, &rom_img_topbar_wifi, true);
    }
}

void top_bar_create(lv_obj_t *scr)
{
    lv_obj_t *logo = lv_img_create(scr, nullptr);
    if (logo != nullptr) {
        lv_img_set_src(logo, &rom_img_logo);
        lv_obj_set_pos(logo, LOGO_X, LOGO_Y);
    }
    lv_obj_t *settings = icon_btn_create(scr, SETTINGS_X, ICON_BTN_Y, &rom_img_topbar_settings, &setting_action);
    if (settings != nullptr)
        lv_obj_set_ext_click_area(settings, SETTINGS_CLICK_PAD, SETTINGS_CLICK_PAD, SETTINGS_CLICK_PAD,
                                  SETTINGS_CLICK_PAD);
    lv_obj_t *security = icon_btn_create(scr, SECURITY_X, ICON_BTN_Y, &rom_img_topbar_security, &security_action);
    if (security != nullptr) {
        lv_obj_set_id(security, HOME_OBJ_SECURITY);
        // Hidden on units other than 0, yet still created, so a lookup by id works on each of
        // them.
        lv_obj_set_hidden(security, ud()->unit_id != 0);
        security_icon_display(security);
    }
    lv_obj_t *sd = icon_btn_create(scr, SDCARD_X, ICON_BTN_Y, &rom_img_topbar_sd, &sdcard_action);
    if (sd != nullptr) {
        lv_obj_set_id(sd, HOME_OBJ_SDCARD);
        sdcard_icon_display(sd);
    }
}

void clock_area_create(lv_obj_t *scr)
{
    home_clock_create(scr);
    home_date_label_create(scr);
    // Created after the labels so that it lies above them and receives the touch for the whole
    // clock and date.
    lv_obj_t *area = bare_obj_create(scr);
    if (area != nullptr) {
        lv_obj_set_size(area, CALENDAR_AREA_W, CALENDAR_AREA_H);
        lv_obj_align(area, scr, LV_ALIGN_CENTER, 0, CALENDAR_AREA_DY);
        layout_obj_action_set(area, &date_action);
    }
}

// Requires the main buttons on the active screen, because the badges are aligned to them. Without
// its button a badge still exists but keeps its default position.
void badges_create(lv_obj_t *scr)
{
    lv_obj_t *playback = home_obj(HOME_OBJ_BTN_PLAYBACK);
    lv_obj_t *dot = lv_obj_create(scr, nullptr);
    if (dot != nullptr) {
        lv_obj_set_size(dot, NEW_MEDIA_SIZE, NEW_MEDIA_SIZE);
        lv_obj_set_style_local_radius(dot, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_RADIUS_CIRCLE);
        lv_obj_set_style_local_bg_opa(dot, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
        lv_obj_set_style_local_bg_color(dot, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(NEW_MEDIA_COLOUR));
        lv_obj_set_style_local_border_width(dot, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
        lv_obj_set_click(dot, false);
        lv_obj_set_id(dot, HOME_OBJ_NEW_MEDIA);
        if (playback != nullptr)
            lv_obj_align_mid(dot, playback, LV_ALIGN_IN_TOP_RIGHT, 0, 0);
        // Hidden first, because the update that follows may return early and would then leave the
        // dot visible.
        lv_obj_set_hidden(dot, true);
        home_new_media_badge_display();
    }
    // Pairs badge and button by offset: 0 is Monitor, 1 CCTV, 2 Intercom, 3 PlayBack. Both id
    // ranges must keep that order. Unlock and mode have no badge, as neither is blocked by a busy
    // bus.
    for (uint32_t i = 0; i < 4; i++) {
        lv_obj_t *badge = lv_img_create(scr, nullptr);
        if (badge == nullptr)
            continue;
        lv_img_set_src(badge, &rom_img_home_busy);
        lv_obj_set_size(badge, BADGE_SIZE, BADGE_SIZE);
        lv_obj_set_id(badge, HOME_OBJ_BUSY_MONITOR + i);
        lv_obj_t *btn = home_obj(HOME_OBJ_BTN_MONITOR + i);
        if (btn != nullptr)
            lv_obj_align_mid(badge, btn, LV_ALIGN_IN_TOP_MID, 0, 0);
        lv_obj_set_hidden(badge, true);
    }
    // Brings badges and buttons in line at once, in case the bus was already busy when the screen
    // opened.
    home_busy_icon_display();
}

void banner_create(lv_obj_t *scr)
{
    lv_obj_t *banner = lv_label_create(scr, nullptr);
    if (banner == nullptr)
        return;
    label_font_set(banner, lv_ft_font_20);
    lv_obj_set_style_local_bg_opa(banner, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_bg_color(banner, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(BANNER_COLOUR));
    lv_obj_set_style_local_radius(banner, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, BANNER_RADIUS);
    lv_obj_set_style_local_pad_hor(banner, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, BANNER_RADIUS);
    lv_obj_set_style_local_pad_ver(banner, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, 8);
    lv_obj_set_style_local_text_color(banner, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
    lv_label_set_text(banner, "");
    lv_obj_set_id(banner, HOME_OBJ_APP_BANNER);
    // The top edge lands at 60 + 30 + 50 = 140, below the icon row, with 20 pixels kept free at
    // the right.
    lv_obj_align(banner, scr, LV_ALIGN_IN_TOP_RIGHT, -BANNER_RADIUS, BANNER_DY + ICON_BTN_Y + ICON_BTN_SIZE);
    // Placed while still empty: the label grows with its text, rightwards off the screen unless
    // the right alignment is repeated whenever its size changes.
    lv_obj_set_auto_realign(banner, true);
    lv_obj_set_hidden(banner, true);
}

// Label for one weather value, empty and hidden until weather_show has data, so no blank or
// outdated value appears while the cloud is offline.
lv_obj_t *weather_label_create(lv_obj_t *scr, uint32_t id, int x, int y, const lv_font_t *font)
{
    lv_obj_t *label = lv_label_create(scr, nullptr);
    if (label == nullptr)
        return nullptr;
    label_font_set(label, font);
    lv_obj_set_style_local_text_color(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
    lv_label_set_text(label, "");
    lv_obj_set_pos(label, x, y);
    lv_obj_set_id(label, id);
    lv_obj_set_hidden(label, true);
    return label;
}

void weather_create(lv_obj_t *scr)
{
    lv_obj_t *icon = lv_img_create(scr, nullptr);
    if (icon != nullptr) {
        lv_img_set_src(icon, &rom_img_weather_sunny);
        lv_obj_set_pos(icon, WEATHER_ICON_X, WEATHER_ICON_Y);
        lv_obj_set_id(icon, HOME_OBJ_WEATHER_ICON);
        lv_obj_set_hidden(icon, true);
    }
    weather_label_create(scr, HOME_OBJ_TEMPERATURE, TEMP_X, TEMP_Y, lv_ft_font_40);
    weather_label_create(scr, HOME_OBJ_PRESSURE, PRESSURE_X, PRESSURE_Y, lv_ft_font_28);
    weather_label_create(scr, HOME_OBJ_PM25, PM25_X, PM25_Y, lv_ft_font_28);
}

// Moves clock and date left and fills in the values. It runs again on each weather poll and can be
// repeated freely, because it sets absolute positions. Nothing here moves the clock back; a fresh
// entry to the screen starts in the centred form.
void weather_show(lv_obj_t *scr, const vamo_weather_t &w)
{
    lv_obj_t *hour = lv_obj_get_child_form_id(scr, HOME_OBJ_HOUR);
    lv_obj_t *minute = lv_obj_get_child_form_id(scr, HOME_OBJ_MINUTE);
    lv_obj_t *date = lv_obj_get_child_form_id(scr, HOME_OBJ_DATE);
    if (hour != nullptr)
        lv_obj_set_x(hour, WEATHER_HOUR_X);
    if (minute != nullptr)
        lv_obj_set_x(minute, WEATHER_MINUTE_X);
    colon_place(lv_obj_get_child_form_id(scr, HOME_OBJ_COLON), WEATHER_COLON_X);
    if (date != nullptr)
        lv_obj_set_x(date, WEATHER_DATE_X);

    char text[64];
    if (lv_obj_t *temp = lv_obj_get_child_form_id(scr, HOME_OBJ_TEMPERATURE)) {
        std::snprintf(text, sizeof text, "%d℃", int(w.temperature));
        lv_label_set_text(temp, text);
        lv_obj_set_hidden(temp, false);
    }
    if (lv_obj_t *pressure = lv_obj_get_child_form_id(scr, HOME_OBJ_PRESSURE)) {
        const char *unit = ud()->language == LANGUAGE_RUSSIAN ? "мм.рт.ст." : "mmHg";
        // The factor is applied before the cut to a whole number, so 1000 is shown as 750.
        std::snprintf(text, sizeof text, "%d %s", int(w.pressure * HPA_TO_MMHG), unit);
        lv_label_set_text(pressure, text);
        lv_obj_set_hidden(pressure, false);
    }
    if (lv_obj_t *pm = lv_obj_get_child_form_id(scr, HOME_OBJ_PM25)) {
        std::snprintf(text, sizeof text, "PM2.5: %d", int(w.pm25));
        lv_label_set_text(pm, text);
        lv_obj_set_hidden(pm, false);
    }
    if (lv_obj_t *icon = lv_obj_get_child_form_id(scr, HOME_OBJ_WEATHER_ICON)) {
        lv_img_set_src(icon, weather_icon_of(w.condition));
        // Follows the source change, which may have resized the image object.
        lv_obj_set_size(icon, 72, 70);
        lv_obj_set_hidden(icon, false);
    }
}

// ---- tasks -----------------------------------------------------------------------------------------

void home_clock_task(lv_task_t *)
{
    lv_obj_t *scr = lv_scr_act();
    home_clock_update(scr);
    home_date_update(scr);
}

// Keeps the request flag raised while the cloud is online; the quit handler lowers it. Until a
// non-zero condition arrives the screen stays in its form without weather.
void home_weather_task(lv_task_t *)
{
    if (!vamo_api_cloud_online())
        return;
    vamo_api_weather_request_set(1);
    vamo_weather_t w{};
    vamo_api_weather_get(&w);
    if (w.condition == 0)
        return;  // nothing fetched yet
    weather_show(lv_scr_act(), w);
}

void app_banner_update(void)
{
    lv_obj_t *banner = home_obj(HOME_OBJ_APP_BANNER);
    if (banner == nullptr)
        return;
    // Once the last viewer has gone the text is emptied as well as hidden. The comparison further
    // down treats matching text as already shown, so without this the banner would not return for
    // the next viewer.
    if (vamo_api_viewer_count() == 0) {
        if (!lv_obj_get_hidden(banner)) {
            lv_obj_set_hidden(banner, true);
            lv_label_set_text(banner, "");
        }
        return;
    }
    const char *text = language_string_get(ROW_USING_BY_APP);
    // This runs ten times a second; leaving unchanged text alone avoids needless redrawing and
    // realigning.
    if (std::strcmp(lv_label_get_text(banner), text) == 0)
        return;
    lv_label_set_text(banner, text);
    lv_obj_set_hidden(banner, false);
    std::printf(vamo_talk_state_get() ? "talk\n" : "not talk \n");
}

// Runs every 100 ms and does two jobs: it counts how long the bus has been busy without a break,
// and it repairs the busy display when the state changed without anyone calling for a redraw.
void home_busy_check_task(lv_task_t *)
{
    if (intercom_busy_get()) {
        if (g_home.bus_release_runs > 0)
            g_home.bus_release_runs--;
        if (g_home.bus_release_runs == 0 && intercom_busy_get()) {
            // A bus that stays busy this long while nobody uses it here is forced free.
            intercom_data_release_receive_event(BUS_ADDR_ALL);
            // Reloaded after the forced release, so if the bus is still busy the next attempt
            // comes another full period later and not on the next run.
            g_home.bus_release_runs = BUS_RELEASE_RUNS;
            home_busy_icon_display();
        }
    } else {
        g_home.bus_release_runs = BUS_RELEASE_RUNS;
    }
    lv_obj_t *badge = home_obj(HOME_OBJ_BUSY_MONITOR);
    // Hidden while busy, or visible while free, means the display is out of step. The Monitor
    // badge is the one to test because it follows the busy state alone, whereas CCTV and Intercom
    // also depend on settings.
    if (badge != nullptr && lv_obj_get_hidden(badge) == (intercom_busy_get() != 0))
        home_busy_icon_display();
    app_banner_update();
}

void home_network_state_task(lv_task_t *)
{
    int state = vamo_api_network_state_get();
    // The icon is redrawn only on a change. The enter handler stores and draws the first state, so
    // the first run has something to compare with.
    if (state == g_home.net_state)
        return;
    g_home.net_state = uint8_t(state);
    home_network_icon_display(home_obj(HOME_OBJ_WIFI));
}

void home_vamo_view_check_task(lv_task_t *)
{
    uint8_t view = vamo_pview_state_get();
    // Reacts to the change from off to on, not to the state itself. The enter handler stores the
    // current state first, so returning home during a running view does not jump straight back to
    // it.
    bool started = view && !g_home.view_state;
    g_home.view_state = view;
    if (started)
        layout_switch(&layout_vamo);
}

void home_intercom_enter_task(lv_task_t *task)
{
    // Makes this a one-shot task. It is deleted before the busy test so that the early return does
    // not leave it running again and again.
    lv_task_del(task);
    // The bus was free when the button was pressed, but another unit may have claimed it during
    // the delay, so it is tested again here.
    if (intercom_busy_get())
        return;
    intercom_peer_set(own_bus_address());
    // The claim is broadcast before the screen changes, which gives units still waiting in their
    // own delay the chance to see a busy bus and give up.
    intercom_cmd_send(BUS_ADDR_ALL, CMD_DATA_BUSY);
    layout_switch(&layout_intercom_call);
}

// Home's part of the gate's release, which runs even after home was left. Only the Unlock
// button of home is put back; an object with the same id on another screen is another object,
// so there the button is not found.
void home_gate_close_task(void)
{
    lv_obj_t *gate = home_shown() ? home_obj(HOME_OBJ_BTN_UNLOCK) : nullptr;
    if (gate != nullptr)
        lv_obj_clear_state(gate, LV_STATE_CHECKED);
    else
        std::printf("gate not find\n");
    // Cleared even when the button is not on screen; otherwise the next visit to home would show
    // the gate as open and ignore presses on Unlock.
    g_home.gate_open = 0;
    vamo_api_garage_door_report(0);
}

// Handed to the ring player as its start and end callbacks, so the amplifier is switched around
// the unlock sound.
void home_ring_amp_on_cb(int) { ring_amp_enable(1); }
void home_ring_amp_off_cb(int) { ring_amp_enable(0); }

// Shared by Monitor and CCTV. A busy bus only produces a toast. Units other than 0 send a request
// to the master and stay on home. Unit 0 selects the channel, claims the bus and opens the monitor
// screen itself.
void monitor_btn_common(bool cctv)
{
    if (intercom_busy_get()) {
        toast_message(language_string_get(ROW_DEVICE_BUSY), TOAST_ICON_INFO, 0, 0);
        return;
    }
    if (ud()->unit_id != 0) {
        intercom_cmd_send(BUS_ADDR_MASTER, cctv ? CMD_CCTV_ENTER : CMD_DOOR_ENTER);
        return;  // the master answers over the bus
    }
    // Channel, peer, busy flag and monitor state are all in place before the layout switch at the
    // end, so the monitor screen starts from finished settings.
    monitor_channel_set(cctv ? MONITOR_CHANNEL_CCTV1 : MONITOR_CHANNEL_DOOR1);
    intercom_peer_set(own_bus_address());
    std::printf(cctv ? "cctv btn up and set intercom to busy...\n" : "monitor btn up and set intercom to busy...\n");
    intercom_busy_set(1);
    intercom_cmd_send(BUS_ADDR_ALL, CMD_DATA_BUSY);
    monitor_state_set(cctv ? MONITOR_STATE_CCTV : MONITOR_STATE_DOOR);
    // Only the door path opens a line; CCTV needs none.
    if (!cctv)
        door1_line_open();
    layout_switch(&layout_monitor);
}

void click_log(const char *name) { std::printf("click %s\n", name); }

}  // namespace

const layout_t layout_home = {layout_home_enter, layout_home_quit};

// ---- wallpaper ----------------------------------------------------------------------------------

int home_bg_display(void)
{
    // Allocates and decodes on the first call only; later calls, including those of the photo
    // frame, reuse the buffer. If the allocation failed the pointer is still null, so the next
    // call tries again. A decode that failed is not repeated.
    if (g_home.wallpaper == nullptr) {
        g_home.wallpaper = static_cast<uint8_t *>(
            ak_mem_dma_alloc_(AK_MEM_KIND_DMA, WALLPAPER_BYTES, "wallpaper", ak_get_os_timestamp()));
        // A failed decode still shows what the buffer holds.
        if (g_home.wallpaper != nullptr && lv_jpg_decode_data(WALLPAPER_PATH, g_home.wallpaper, WALLPAPER_W, WALLPAPER_H))
            std::printf("image display scuess\n");
        // Separate from the decode test, so the descriptor is filled even when the picture could
        // not be read.
        if (g_home.wallpaper != nullptr)
            g_home.wallpaper_dsc = {ROM_IMG_TAG, ROM_IMG_KIND_RAW, 0, board_handle_of(g_home.wallpaper),
                                    ROM_IMG_RAW_EXTENT(WALLPAPER_W, WALLPAPER_H)};
    }
    // The pattern is a property of the active screen object and must be set again on each entry,
    // since the quit handlers remove it. Without a buffer the background is left as it is, and the
    // function still returns 1.
    if (g_home.wallpaper != nullptr) {
        lv_obj_t *scr = lv_scr_act();
        lv_obj_set_style_local_bg_opa(scr, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
        lv_obj_set_style_local_pattern_image(scr, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, &g_home.wallpaper_dsc);
    }
    return 1;
}

// ---- mode button --------------------------------------------------------------------------------

int home_mode_btn_id(void) { return HOME_OBJ_BTN_MODE; }

// Redraws the button from the stored mode, both at creation and after a change. The caller
// supplies the button, and null is accepted for the case that it is not on screen.
void home_mode_btn_display(lv_obj_t *btn)
{
    if (btn == nullptr)
        return;
    const rom_img_dsc_t *icon = nullptr;
    uint32_t colour = MODE_OTHER_COLOUR;
    switch (ud()->home_mode) {
    case HOME_MODE_AT_HOME:
        icon = &rom_img_mode_at_home;
        g_home.mode_row = ROW_AT_HOME;
        colour = MODE_AT_HOME_COLOUR;
        break;
    case HOME_MODE_LEAVE:
        icon = &rom_img_mode_leave_home;
        g_home.mode_row = ROW_LEAVE_HOME;
        colour = MODE_LEAVE_COLOUR;
        break;
    case HOME_MODE_DND:
        icon = &rom_img_mode_dnd;
        g_home.mode_row = ROW_DND;
        colour = MODE_DND_COLOUR;
        break;
    default:
        break;  // icon and caption stay
    }
    // Applied for an unknown mode too, which gives a white button that keeps its previous icon and
    // caption.
    lv_obj_set_style_local_bg_color(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(colour));
    if (icon == nullptr)
        return;
    if (lv_obj_t *img = lv_obj_get_child_form_id(btn, BTN_CHILD_ICON)) {
        lv_img_set_src(img, icon);
        // Icon and caption are both aligned again after their change, since their sizes vary with
        // the mode and the language.
        lv_obj_align(img, btn, LV_ALIGN_CENTER, 0, BTN_ICON_DY);
    }
    if (lv_obj_t *caption = lv_obj_get_child_form_id(btn, BTN_CHILD_CAPTION)) {
        lv_label_set_text(caption, language_string_get(g_home.mode_row));
        lv_obj_align(caption, btn, LV_ALIGN_CENTER, 0, BTN_CAPTION_DY);
    }
}

// ---- clock and date -------------------------------------------------------------------------------

void home_clock_create(lv_obj_t *parent)
{
    // The two labels report their own failures and creation goes on. The photo frame calls this as
    // well and then changes the ids, so ids added here need a matching renumbering there.
    time_label_create(parent, HOME_OBJ_HOUR, HOUR_X, HOUR_Y, TIME_W, TIME_H, lv_ft_font_144,
                      "home create time(hour) label failed \n");
    time_label_create(parent, HOME_OBJ_MINUTE, MINUTE_X, HOUR_Y, TIME_W, TIME_H, lv_ft_font_144,
                      "home create time(min) label failed \n");
    lv_obj_t *colon = lv_label_create(parent, nullptr);
    if (colon == nullptr) {
        std::printf("home create time(:) obj failed \n");
        return;
    }
    // Font and text come before the placing, because the glyph's final size decides where its
    // centre falls.
    label_font_set(colon, lv_ft_font_144);
    lv_obj_set_style_local_text_color(colon, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
    lv_label_set_text(colon, ":");
    lv_obj_set_id(colon, HOME_OBJ_COLON);
    colon_place(colon, COLON_X);
}

void home_date_label_create(lv_obj_t *parent)
{
    time_label_create(parent, HOME_OBJ_DATE, DATE_X, DATE_Y, DATE_W, DATE_H, lv_ft_font_30,
                      "home create date label failed \n");
}

// Reads the time once for both labels, so hour and minute cannot come from different moments
// around a full hour. Labels that are absent are skipped.
void home_clock_update(lv_obj_t *parent)
{
    date_time_t now{};
    local_time_get(&now);
    char text[16];
    if (lv_obj_t *hour = lv_obj_get_child_form_id(parent, HOME_OBJ_HOUR)) {
        std::snprintf(text, sizeof text, "%02d", int(now.hour));
        lv_label_set_text(hour, text);
    }
    if (lv_obj_t *minute = lv_obj_get_child_form_id(parent, HOME_OBJ_MINUTE)) {
        std::snprintf(text, sizeof text, "%02d", int(now.minute));
        lv_label_set_text(minute, text);
    }
    if (lv_obj_t *colon = lv_obj_get_child_form_id(parent, HOME_OBJ_COLON))
        lv_obj_set_hidden(colon, !lv_obj_get_hidden(colon));  // 1 Hz blink
}

// Writes the date in the order the language uses. Returns 1 when the buffer was filled and 0 when
// it was left untouched, so callers must not show the buffer after a 0. Text that does not fit is
// cut and still terminated.
int home_date_text_format(char *buf, int size, int language, int year, int month, int day, int weekday)
{
    if (buf == nullptr || size <= 0)
        return 0;
    // Weekday 3 reads row 21 and month 3 reads row 28. Nothing checks the ranges here, so callers
    // must pass 1 to 7 and 1 to 12.
    const char *w = language_string_get(ROW_WEEKDAY + weekday);
    const char *m = language_string_get(ROW_MONTH + month);
    size_t n = size_t(size);
    switch (language) {
    case 0:
    case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15: case 16:
        std::snprintf(buf, n, "%s, %s %d, %04d", w, m, day, year);
        return 1;
    case 1: std::snprintf(buf, n, "%04d년%d월%d일, %s", year, month, day, w); return 1;
    case 2: std::snprintf(buf, n, "%s, %s, %d,%04d", w, m, day, year); return 1;
    case 3: std::snprintf(buf, n, "%s, %d-%s-%04d", w, day, m, year); return 1;
    case 4: std::snprintf(buf, n, "%04d年%d月%d日, %s", year, month, day, w); return 1;
    case 5: std::snprintf(buf, n, "%d %s %04d, %s", day, m, year, w); return 1;
    case 6:
    case 7: std::snprintf(buf, n, "%s, %d %s %04d", w, day, m, year); return 1;
    default: return 0;
    }
}

void home_date_update(lv_obj_t *parent)
{
    lv_obj_t *date = lv_obj_get_child_form_id(parent, HOME_OBJ_DATE);
    if (date == nullptr) {
        std::printf("not find child obj date \n");
        return;
    }
    date_time_t now{};
    local_time_get(&now);
    char text[128];
    // With an unsupported language the label keeps its previous text.
    if (home_date_text_format(text, sizeof text, language_current_get(), now.year, now.month, now.day, now.weekday))
        lv_label_set_text(date, text);
}

// ---- badges, icons and events -------------------------------------------------------------------

void home_busy_icon_display(void)
{
    // Other screens may use the same ids, and standby is theirs to control while they are shown,
    // so nothing is touched unless home is the current layout.
    if (!home_shown())
        return;
    // Standby follows the bus: switched off while it is busy, its timer restarted when free. Each
    // call has this effect, so calling it periodically without a change would keep restarting the
    // timer.
    int busy = intercom_busy_get();
    if (busy)
        standby_disable();
    else
        standby_timer_restart(1);
    std::printf("busy:%d\n", busy);
    // Badges of hidden buttons stay hidden, since they are separate objects on the screen and
    // would otherwise float over an empty place.
    const bool shown[4] = {busy != 0, busy && !cctv_inputs_off(), busy && !g_home.intercom_hidden, busy != 0};
    for (uint32_t i = 0; i < 4; i++) {
        if (lv_obj_t *badge = home_obj(HOME_OBJ_BUSY_MONITOR + i))
            lv_obj_set_hidden(badge, !shown[i]);
        // The busy tests in the click handlers are still needed, because this blocking can lag
        // behind the bus by one run of the check task.
        if (lv_obj_t *btn = home_obj(HOME_OBJ_BTN_MONITOR + i))
            lv_obj_set_click(btn, !busy);
    }
}

void home_new_media_badge_display(void)
{
    if (!home_shown())
        return;
    lv_obj_t *dot = home_obj(HOME_OBJ_NEW_MEDIA);
    if (dot == nullptr)
        return;
    // Photos are counted on the card when one is mounted and in internal flash otherwise, so
    // inserting or removing a card can change the dot. Starting from 0 keeps it hidden if no count
    // is delivered.
    int unviewed = 0;
    media_file_count_get(sdcard_mounted() ? MEDIA_KIND_SD_PHOTO : MEDIA_KIND_FLASH_PHOTO, nullptr, &unviewed);
    lv_obj_set_hidden(dot, unviewed == 0);
}

// Registered while home is shown and called on card events. It refreshes the dot too, because the
// storage being counted has changed. The return value tells whether home handled the event.
int home_sdcard_event(void)
{
    if (!home_shown())
        return 0;
    home_new_media_badge_display();
    sdcard_icon_display(home_obj(HOME_OBJ_SDCARD));
    return 1;
}

// ---- the screen ------------------------------------------------------------------------------------

void layout_home_enter(void)
{
    // Comes before any widget or task exists, so handing over to the alarm screen leaves nothing
    // half built.
    if (alarm_trigger_pending_check())
        return;  // the alarm screen follows
    if (vamo_pview_state_get())
        ring_amp_enable(0);
    std::printf("enter home\n");
    home_bg_display();
    lv_obj_t *scr = lv_scr_act();

    // The order of the sections matters: the badges align to the main buttons, and the busy
    // display reads the hidden flag that the button layout sets.
    main_btns_create(scr);
    top_bar_create(scr);
    clock_area_create(scr);
    // Fills the labels immediately; the periodic task would leave them without a time for the
    // first second.
    home_clock_task(nullptr);
    lv_task_create_layout(home_clock_task, CLOCK_PERIOD_MS, LV_TASK_PRIO_MID, nullptr);
    badges_create(scr);
    banner_create(scr);
    weather_create(scr);
    lv_task_create_layout(home_weather_task, WEATHER_PERIOD_MS, LV_TASK_PRIO_MID, nullptr);

    gui_event_register_sdcard(home_sdcard_event);
    g_home.bus_release_runs = BUS_RELEASE_RUNS;
    lv_task_create_layout(home_busy_check_task, BUSY_CHECK_PERIOD_MS, LV_TASK_PRIO_MID, nullptr);
    vamo_api_home_page_flag_set(1);

    lv_obj_t *wifi = icon_btn_create(scr, WIFI_X, ICON_BTN_Y, &rom_img_topbar_wifi_off, &wifi_action);
    if (wifi != nullptr)
        lv_obj_set_id(wifi, HOME_OBJ_WIFI);
    // Read before the icon is drawn, because the drawing takes its state from this field and not
    // from the network service.
    g_home.net_state = uint8_t(vamo_api_network_state_get());
    g_home.net_state_entry = g_home.net_state;
    home_network_icon_display(wifi);
    lv_task_create_layout(home_network_state_task, NETWORK_PERIOD_MS, LV_TASK_PRIO_MID, nullptr);

    int index = vamo_api_register_index_get();
    if (index > 0) {
        char text[64];
        std::snprintf(text, sizeof text, "Automatic burning uuid succeeded [%d]", index);
        toast_message(text, TOAST_ICON_OK, 0, 0);
        std::printf("%s\n", text);
        // Resets the number so that the message appears once and not on each later visit to home.
        vamo_api_register_index_set(0);
    }
    // Must precede the view task, which compares against this value to recognise a view that
    // starts while home is open.
    g_home.view_state = vamo_pview_state_get();
    lv_task_create_layout(home_vamo_view_check_task, VIEW_CHECK_PERIOD_MS, LV_TASK_PRIO_MID, nullptr);
}

// Drops only the reference to the wallpaper; the buffer stays allocated for the next visit. The
// weather request, the page flag and the card handler are withdrawn because they are meant for a
// visible home screen.
void layout_home_quit(void)
{
    lv_obj_remove_style_local_prop(lv_scr_act(), LV_OBJ_PART_MAIN, LV_STYLE_PATTERN_IMAGE);
    vamo_api_weather_request_set(0);
    vamo_api_home_page_flag_set(0);
    gui_event_register_sdcard(nullptr);
}

// ---- click actions ---------------------------------------------------------------------------------

void home_monitor_btn_up(lv_obj_t *, int, uint32_t)
{
    click_log(__func__);
    monitor_btn_common(false);
}

void home_CCTV_btn_up(lv_obj_t *, int, uint32_t)
{
    click_log(__func__);
    monitor_btn_common(true);
}

// Does not open the call screen itself: it starts a delayed task that checks the bus once more and
// only then claims it.
void home_inter_btn_up(lv_obj_t *, int, uint32_t)
{
    click_log(__func__);
    if (intercom_busy_get()) {
        toast_message(language_string_get(ROW_DEVICE_BUSY), TOAST_ICON_INFO, 0, 0);
        return;
    }
    // Staggered by unit number, so that units pressing together do not claim the bus at once.
    uint32_t delay = uint32_t(ud()->unit_id) * INTERCOM_ENTER_UNIT_MS + INTERCOM_ENTER_EXTRA_MS;
    // Unit 0 waits 5 ms and unit 3 waits 3 x 100 + 5 = 305 ms, so a lower unit number gets its
    // claim out first.
    lv_task_create_layout(home_intercom_enter_task, delay, LV_TASK_PRIO_MID, nullptr);
}

void home_playback_btn_up(lv_obj_t *, int, uint32_t)
{
    click_log(__func__);
    // Resets the playback parameters before the screen that reads them is opened.
    layout_playback_parm_init();
    layout_switch(&layout_playback);
}

void home_gate_btn_up(lv_obj_t *obj, int, uint32_t)
{
    click_log(__func__);
    // The checked state acts as the lock against a second press while the release is pending. It
    // is restored from gate_open when home is entered again, so leaving the screen does not lift
    // it.
    if (obj == nullptr || (lv_obj_get_state(obj, LV_OBJ_PART_MAIN) & LV_STATE_CHECKED))
        return;  // the gate is already open
    g_home.gate_open = 1;
    gate_relay_set(1);
    vamo_api_garage_door_report(1);
    ringplay_start(RING_UNLOCK, RING_UNLOCK_VOLUME, home_ring_amp_on_cb, home_ring_amp_off_cb, 0, 1);
    lv_obj_add_state(obj, LV_STATE_CHECKED);
    // The setting is in seconds and the timer takes milliseconds: 5 becomes 5000. The callback
    // ends the cycle by clearing the flag, the button state and the cloud report.
    unlock_release_start(UNLOCK_RELAY_GATE, uint32_t(ud()->door1_unlock_time) * 1000u, home_gate_close_task);
}

void home_mode_btn_up(lv_obj_t *, int, uint32_t)
{
    click_log(__func__);
    // Steps 0, 1, 2 and back to 0. A stored number above the known modes also falls back to 0.
    int mode = ud()->home_mode + 1;
    if (mode > HOME_MODE_DND)
        mode = HOME_MODE_LEAVE;
    ud()->home_mode = uint8_t(mode);
    // Saved before the event is sent, so the handler that redraws the button works from the new
    // mode.
    user_data_save();
    // The cloud-command handler reports the mode and redraws the button.
    gui_event_send(GUI_EVENT_CLOUD, vamo_event_updata_mode, 0);
}

// Settings, storage and Wi-Fi share one password screen. The target must be set before the switch,
// because it is what tells the three entries apart.
void home_setting_btn_up(lv_obj_t *, int, uint32_t)
{
    click_log(__func__);
    system_password_target_set(SYSTEM_PASSWORD_TARGET_RECORD);
    layout_switch(&layout_system_password);
}

void home_security_icon_btn_fun_up(lv_obj_t *, int, uint32_t)
{
    click_log(__func__);
    // Clears the mark for arrival from the settings before switching, so a value left by an
    // earlier visit does not carry over.
    layout_security_from_setting_set(0);
    layout_switch(&layout_security);
}

void home_sdcard_icon_btn_fun_up(lv_obj_t *, int, uint32_t)
{
    click_log(__func__);
    system_password_target_set(SYSTEM_PASSWORD_TARGET_STORAGE);
    layout_switch(&layout_system_password);
}

void home_wifi_icon_btn_fun_up(lv_obj_t *, int, uint32_t)
{
    click_log(__func__);
    system_password_target_set(SYSTEM_PASSWORD_TARGET_WIFI);
    layout_switch(&layout_system_password);
}

void home_date_btn_up(lv_obj_t *, int, uint32_t)
{
    click_log(__func__);
    layout_switch(&layout_calendar);
}
