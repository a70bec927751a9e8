// The Standby mode page: the standby time-out and what standby shows (the screen off, or the
// lock-screen wallpaper with its night mode).
#include <cstdio>

#include "language.h"
#include "layout_setting.h"
#include "setting_page.h"
#include "standby.h"
#include "user_data.h"

using namespace setting_page;

namespace {

constexpr int ROW_LCD_OFF = 77;
constexpr int ROW_WALLPAPER = 78;
constexpr int ROW_NIGHT_MODE = 110;
constexpr int ROW_STANDBY_TIME = 205;

// These are object ids for screen_obj, separate from the ROW_ numbers above, which select language
// strings.
constexpr uint32_t LCD_OFF_ID = 1;
constexpr uint32_t WALLPAPER_ID = 2;
constexpr uint32_t NIGHT_CONT_ID = 3;
constexpr uint32_t STANDBY_TIME_ID = 4;

constexpr lv_coord_t ROW_X = 72;
constexpr lv_coord_t ROW_W = 1123;
constexpr int STANDBY_LEVELS = 4;
// Indexed by the stored standby_time_level, so the order is part of the saved setting: level 2
// means 200 seconds.
constexpr int STANDBY_SECONDS[STANDBY_LEVELS] = {60, 120, 200, 300};

// The shown standby time; value texts keep the pointer.
char g_standby_text[5] = "60s";

lv_obj_t *screen_obj(uint32_t id) { return lv_obj_get_child_form_id(lv_scr_act(), id); }

void back_click(lv_obj_t *, int, uint32_t) { layout_switch(&layout_setting_display); }

// Writes into the one shared buffer, so each call also changes the text returned earlier. A level
// outside 0 to 3 reads as "60s". The buffer holds three digits, the "s" and the terminator; "300s"
// fills it exactly, so a time of 1000 seconds or more needs a larger one.
const char *standby_time_text(int level)
{
    int seconds = level >= 0 && level < STANDBY_LEVELS ? STANDBY_SECONDS[level] : STANDBY_SECONDS[0];
    snprintf(g_standby_text, sizeof g_standby_text, "%ds", seconds);
    return g_standby_text;
}

// Goes through the levels 0, 1, 2, 3 and back to 0. A stored level outside the range, such as -1
// or 7, also goes to 0.
void standby_time_click(lv_obj_t *, int, uint32_t)
{
    user_data_t *u = user_data_get();
    u->standby_time_level = u->standby_time_level >= 0 && u->standby_time_level < STANDBY_LEVELS - 1
                                ? u->standby_time_level + 1
                                : 0;
    user_data_save();
    setting_frame_time_refresh();
}

// Makes the two check boxes act as one choice: both are set on every click, so exactly one ends up
// checked. The night mode row is shown with the wallpaper choice alone, and the choice is stored
// at once.
void wallpaper_choose(bool wallpaper)
{
    check_set(screen_obj(LCD_OFF_ID), !wallpaper);
    check_set(screen_obj(WALLPAPER_ID), wallpaper);
    lv_obj_t *cont = screen_obj(NIGHT_CONT_ID);
    if (cont)
        lv_obj_set_hidden(cont, !wallpaper);
    user_data_get()->standby_wallpaper = wallpaper ? 1 : 0;
    user_data_save();
}

void lcd_off_click(lv_obj_t *, int, uint32_t) { wallpaper_choose(false); }
void wallpaper_click(lv_obj_t *, int, uint32_t) { wallpaper_choose(true); }
void night_mode_click(lv_obj_t *, int, uint32_t) { layout_switch(&layout_setting_night_mode); }

const layout_btn_cb_t g_standby_time_record = {nullptr, standby_time_click, nullptr};
const layout_btn_cb_t g_lcd_off_record = {nullptr, lcd_off_click, nullptr};
const layout_btn_cb_t g_wallpaper_record = {nullptr, wallpaper_click, nullptr};
const layout_btn_cb_t g_night_mode_record = {nullptr, night_mode_click, nullptr};

void layout_setting_frame_enter(void)
{
    user_data_t *u = user_data_get();
    frame_create(-1, back_click);
    // The level 0 text is a placeholder that gives the row its value object and id; the refresh at
    // the end of this method puts in the stored time.
    setting_row_btn_create(nullptr, ROW_X, 100, ROW_W, SETTING_ROW_H, language_string_get(ROW_STANDBY_TIME),
                           standby_time_text(0), &g_standby_time_record, STANDBY_TIME_ID);
    lv_obj_t *off = setting_switch_btn_create(nullptr, ROW_X, 189, ROW_W, SETTING_ROW_H, language_string_get(ROW_LCD_OFF),
                                              &g_lcd_off_record, u->standby_wallpaper == 0, SETTING_SWITCH_KIND_CHOICE);
    if (off)
        lv_obj_set_id(off, LCD_OFF_ID);
    lv_obj_t *wp = setting_switch_btn_create(nullptr, ROW_X, 284, ROW_W, SETTING_ROW_H, language_string_get(ROW_WALLPAPER),
                                             &g_wallpaper_record, u->standby_wallpaper != 0, SETTING_SWITCH_KIND_CHOICE);
    if (wp)
        lv_obj_set_id(wp, WALLPAPER_ID);
    // The night mode row sits in a transparent container, so that hiding the container hides the
    // whole row. Positions inside it count from the container's corner.
    lv_obj_t *cont = lv_obj_create(lv_scr_act(), nullptr);
    if (cont) {
        lv_obj_set_id(cont, NIGHT_CONT_ID);
        lv_obj_set_pos(cont, 194, 390);
        lv_obj_set_size(cont, 1000, 200);
        lv_obj_set_style_local_bg_opa(cont, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
        lv_obj_set_style_local_border_width(cont, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
        lv_obj_set_hidden(cont, u->standby_wallpaper == 0);
        setting_row_btn_create(cont, 0, 0, 1000, SETTING_ROW_H, language_string_get(ROW_NIGHT_MODE),
                               on_off_text(u->night_mode_enable), &g_night_mode_record, 0);
    }
    // Has to come after the standby time row is created, because it finds the value object by its
    // id.
    setting_frame_time_refresh();
}

void layout_setting_frame_quit(void) {}

} // namespace

// Brings the shown time and the standby timer into line with the stored level; used on entry and
// after each click. If the value object is not on the screen it returns before touching the timer.
void setting_frame_time_refresh(void)
{
    lv_obj_t *value = screen_obj(STANDBY_TIME_ID);
    if (!value) {
        printf("obj not found\n");
        return;
    }
    int level = user_data_get()->standby_time_level;
    lv_obj_set_style_local_value_str(value, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, standby_time_text(level));
    standby_time_level_set(level);
}

extern const layout_t layout_setting_frame = {layout_setting_frame_enter, layout_setting_frame_quit};
