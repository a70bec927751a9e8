// The photo frame: the lock-screen wallpaper with a large clock, the date and the weather, or a
// dark screen inside the night window. A touch (night) or the close button (day) goes home.
#include <cstdio>
#include <initializer_list>

#include "board_io.h"
#include "clock_service.h"
#include "display.h"
#include "language.h"
#include "layout_close.h"
#include "layout_home.h"
#include "lv_freetype.h"
#include "lvgl.h"
#include "rom_res.h"
#include "standby.h"
#include "user_data.h"
#include "vamo_api.h"
#include "video_input.h"

namespace {

// Shifts an end time past midnight onto the same scale as the start, so 06:00 (360) becomes 1800
// when the window began the evening before.
constexpr int MINUTES_PER_DAY = 1440;
constexpr uint32_t FRAME_CLOCK_MS = 1000;
constexpr uint32_t FRAME_WEATHER_MS = 1000;
// Inclusive upper bound of the ids that the enter handler hides before it brings its own widgets
// back.
constexpr uint32_t FRAME_LAST_HIDDEN_ID = 18;
constexpr int CLOSE_X = 1166, CLOSE_Y = 16, CLOSE_SIZE = 100;
constexpr int TEMP_X = 817, TEMP_Y = 272;
constexpr int ICON_X = 750, ICON_Y = 288, ICON_W = 72, ICON_H = 70;
constexpr int PRESSURE_X = 750, PRESSURE_Y = 337;
constexpr int PM25_X = 750, PM25_Y = 377;
// With the weather shown the clock and the date move left: hour, minute, colon, date.
constexpr int WEATHER_X[4] = {337, 544, 519, 347};
constexpr int LANGUAGE_RUSSIAN = 2;
// The product is cut to a whole number, not rounded: 1013 gives 759.75 and is shown as 759.
constexpr double HPA_TO_MMHG = 0.75;
constexpr int VIDEO_SKIP_AFTER_LEAVE = 1000;

// Only the middle slot, the release handler, is filled. The actions have static storage because
// widgets are handed their address and may use it long after the creating function has returned.
const layout_btn_cb_t night_wake_action = {nullptr, layout_frame_show_wake_btn_up, nullptr};
const layout_btn_cb_t close_action = {nullptr, layout_frame_show_close_btn_up, nullptr};

// Searches the active screen only. The result is null when the widget was not created, for example
// during the night window, so callers test it before use.
lv_obj_t *frame_obj(uint32_t id) { return lv_obj_get_child_form_id(lv_scr_act(), id); }

void renumber(lv_obj_t *scr, uint32_t from, uint32_t to)
{
    if (lv_obj_t *obj = lv_obj_get_child_form_id(scr, from))
        lv_obj_set_id(obj, to);
}

// The home screen's clock and date widgets under the photo frame's own ids.
void frame_clock_create(lv_obj_t *scr)
{
    // Creation has to come before the renumbering, which finds the widgets by the ids home gave
    // them. Afterwards home's own update functions no longer find them, which is why the frame has
    // its own clock task.
    home_clock_create(scr);
    home_date_label_create(scr);
    renumber(scr, HOME_OBJ_HOUR, FRAME_OBJ_HOUR);
    renumber(scr, HOME_OBJ_MINUTE, FRAME_OBJ_MINUTE);
    renumber(scr, HOME_OBJ_COLON, FRAME_OBJ_COLON);
    renumber(scr, HOME_OBJ_DATE, FRAME_OBJ_DATE);
}

// Text and visibility change together because the weather labels are created empty and hidden; the
// first successful fetch is what reveals them.
void label_text_set(uint32_t id, const char *text)
{
    if (lv_obj_t *label = frame_obj(id)) {
        lv_label_set_text(label, text);
        lv_obj_set_hidden(label, false);
    }
}

// Does not use its task argument. The enter handler also calls it directly, so the digits are
// right at once and not only after the first period. Widgets that are absent are skipped.
void frame_show_clock_task(lv_task_t *)
{
    date_time_t now{};
    local_time_get(&now);
    // Large enough for the date as well as the two digits; the localised day and month names can
    // take several bytes per character.
    char text[128];
    std::snprintf(text, sizeof text, "%02d", int(now.hour));
    if (lv_obj_t *hour = frame_obj(FRAME_OBJ_HOUR))
        lv_label_set_text(hour, text);
    std::snprintf(text, sizeof text, "%02d", int(now.minute));
    if (lv_obj_t *minute = frame_obj(FRAME_OBJ_MINUTE))
        lv_label_set_text(minute, text);
    if (lv_obj_t *colon = frame_obj(FRAME_OBJ_COLON))
        lv_obj_set_hidden(colon, !lv_obj_get_hidden(colon));  // 1 Hz blink
    // The formatter returns 0 for a language number it has no pattern for. The label then keeps
    // its earlier text and the buffer, which still holds the minute, is not shown as a date.
    if (lv_obj_t *date = frame_obj(FRAME_OBJ_DATE))
        if (home_date_text_format(text, sizeof text, language_current_get(), now.year, now.month, now.day, now.weekday))
            lv_label_set_text(date, text);
}

// Polls once a second. The request flag is raised on each online run, and the layout stays in its
// centred form until a result with a non-zero condition arrives; from then on each run repeats the
// move and refreshes the values.
void frame_show_weather_task(lv_task_t *)
{
    if (!vamo_api_cloud_online())
        return;
    vamo_api_weather_request_set(1);
    vamo_weather_t w{};
    vamo_api_weather_get(&w);
    if (w.condition == 0)
        return;  // nothing fetched yet: asked again on the next run
    const uint32_t moved[4] = {FRAME_OBJ_HOUR, FRAME_OBJ_MINUTE, FRAME_OBJ_COLON, FRAME_OBJ_DATE};
    // Only x changes, so each widget keeps the row it was created on. The order of this id list
    // must match WEATHER_X: 337 for the hour, 544 for the minute, 519 for the colon, 347 for the
    // date.
    for (int i = 0; i < 4; i++)
        if (lv_obj_t *obj = frame_obj(moved[i]))
            lv_obj_set_x(obj, WEATHER_X[i]);
    for (uint32_t id : {FRAME_OBJ_PM25, FRAME_OBJ_WEATHER_ICON, FRAME_OBJ_TEMPERATURE, FRAME_OBJ_PRESSURE})
        if (lv_obj_t *obj = frame_obj(id))
            lv_obj_set_hidden(obj, false);
    if (lv_obj_t *icon = frame_obj(FRAME_OBJ_WEATHER_ICON)) {
        lv_img_set_src(icon, weather_icon_of(w.condition));
        // Set after the source, because lv_img_set_src can resize the object to the picture it is
        // given.
        lv_obj_set_size(icon, ICON_W, ICON_H);
    }
    char text[64];
    const char *unit = user_data_get()->language == LANGUAGE_RUSSIAN ? "мм.рт.ст." : "mmHg";
    std::snprintf(text, sizeof text, "%d %s", int(w.pressure * HPA_TO_MMHG), unit);
    label_text_set(FRAME_OBJ_PRESSURE, text);
    std::snprintf(text, sizeof text, "%d℃", int(w.temperature));
    label_text_set(FRAME_OBJ_TEMPERATURE, text);
    std::snprintf(text, sizeof text, "PM2.5: %d", int(w.pm25));
    label_text_set(FRAME_OBJ_PM25, text);
}

// Builds a label that stays invisible until the weather task has a value for it. A null font is
// tolerated and leaves the label with its inherited font.
lv_obj_t *weather_label_create(lv_obj_t *scr, uint32_t id, int x, int y, const lv_font_t *font)
{
    lv_obj_t *label = lv_label_create(scr, nullptr);
    if (label == nullptr)
        return nullptr;
    if (font != nullptr)
        lv_obj_set_style_local_text_font(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, font);
    lv_obj_set_style_local_text_color(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
    lv_label_set_text(label, "");
    lv_obj_set_pos(label, x, y);
    lv_obj_set_id(label, id);
    lv_obj_set_hidden(label, true);
    return label;
}

void frame_show_weather_create(lv_obj_t *scr)
{
    weather_label_create(scr, FRAME_OBJ_TEMPERATURE, TEMP_X, TEMP_Y, lv_ft_font_40);
    if (lv_obj_t *icon = lv_img_create(scr, nullptr)) {
        lv_img_set_src(icon, &rom_img_weather_sunny);
        lv_obj_set_size(icon, ICON_W, ICON_H);
        lv_obj_set_pos(icon, ICON_X, ICON_Y);
        lv_obj_set_id(icon, FRAME_OBJ_WEATHER_ICON);
        lv_obj_set_hidden(icon, true);
    }
    weather_label_create(scr, FRAME_OBJ_PM25, PM25_X, PM25_Y, lv_ft_font_28);
    weather_label_create(scr, FRAME_OBJ_PRESSURE, PRESSURE_X, PRESSURE_Y, lv_ft_font_28);
    // The task comes last, when the widgets it looks up already exist.
    lv_task_create_layout(frame_show_weather_task, FRAME_WEATHER_MS, LV_TASK_PRIO_MID, nullptr);
}

void close_btn_create(lv_obj_t *scr)
{
    lv_obj_t *btn = lv_img_create(scr, nullptr);
    if (btn == nullptr)
        return;
    lv_img_set_src(btn, &rom_img_frame_close);
    lv_obj_set_size(btn, CLOSE_SIZE, CLOSE_SIZE);
    lv_obj_set_pos(btn, CLOSE_X, CLOSE_Y);
    lv_obj_set_id(btn, FRAME_OBJ_CLOSE);
    layout_obj_action_set(btn, &close_action);
}

}  // namespace

// All arguments are minutes since midnight and both ends are exclusive. With start 1320 and end
// 360, a time of 1400 passes the first test (1320 < 1400 < 1800); a time of 100 fails it but
// passes the second (100 < 360). Equal start and end give an empty window.
bool frame_show_night_window(int cur, int start, int end)
{
    int until = start > end ? end + MINUTES_PER_DAY : end;
    if (start < cur && cur < until)
        return true;
    // Across midnight: the early hours of the next day.
    return start > end && cur < end;
}

void layout_frame_show_wake_btn_up(lv_obj_t *, int, uint32_t)
{
    layout_switch(&layout_home);
}

void layout_frame_show_close_btn_up(lv_obj_t *, int, uint32_t)
{
    layout_switch(&layout_home);
}

// Takes one of two paths. Inside the night window it darkens the screen, makes the whole screen
// the wake button and returns without creating a widget or task. Otherwise it draws the wallpaper,
// hides leftovers, then creates or reuses its own widgets and starts the two tasks.
void layout_frame_show_enter(void)
{
    std::printf("enter\n");
    standby_disable();
    const user_data_t *u = user_data_get();
    lv_obj_t *scr = lv_scr_act();
    if (u->night_mode_enable) {
        date_time_t now{};
        local_time_get(&now);
        int cur = now.hour * 60 + now.minute;
        int start = u->night_mode_start;
        // This unrolled end serves the log line only; the window test below receives the stored
        // value and does its own unrolling.
        int end = start > u->night_mode_end ? u->night_mode_end + MINUTES_PER_DAY : u->night_mode_end;
        std::printf("===================================>[%d]end:%d start:%d cur:%d\n", __LINE__, end, start, cur);
        if (frame_show_night_window(cur, start, u->night_mode_end)) {
            std::printf("[%s] =========================>%d\n", "frame_show_restart", cur);
            // Only the backlight goes dark here. The quit handler restores the user's brightness,
            // so leaving by another route must still pass through it.
            backlight_level_set(0);
            layout_obj_action_set(scr, &night_wake_action);
            return;
        }
    }
    home_bg_display();
    for (uint32_t id = 0; id <= FRAME_LAST_HIDDEN_ID; id++)
        if (lv_obj_t *obj = lv_obj_get_child_form_id(scr, id))
            lv_obj_set_hidden(obj, true);
    // The clock first: the home widgets come with the ids 1 to 4 and take the frame's ids after.
    if (frame_obj(FRAME_OBJ_HOUR) == nullptr)
        frame_clock_create(scr);
    // Needed after the loop above, which may have hidden these same widgets if they were already
    // on the screen.
    for (uint32_t id : {FRAME_OBJ_HOUR, FRAME_OBJ_MINUTE, FRAME_OBJ_COLON, FRAME_OBJ_DATE})
        if (lv_obj_t *obj = frame_obj(id))
            lv_obj_set_hidden(obj, false);
    if (frame_obj(FRAME_OBJ_CLOSE) == nullptr)
        close_btn_create(scr);
    if (lv_obj_t *close = frame_obj(FRAME_OBJ_CLOSE))
        lv_obj_set_hidden(close, false);
    lv_task_t *clock = lv_task_create_layout(frame_show_clock_task, FRAME_CLOCK_MS, LV_TASK_PRIO_MID, nullptr);
    if (clock != nullptr)
        frame_show_clock_task(clock);
    frame_show_weather_create(scr);
}

// Undoes both paths of the enter handler without asking which was taken: wallpaper, touch action
// on the screen, standby and backlight are all put back.
void layout_frame_show_quit(void)
{
    thumb_media_stop();
    lv_obj_t *scr = lv_scr_act();
    if (scr != nullptr) {
        // The picture's address is read from the style, so the cache entry has to be dropped
        // before the property is removed on the next statement.
        if (const void *bg = lv_obj_get_style_pattern_image(scr, LV_OBJ_PART_MAIN))
            lv_img_cache_invalidate_src(bg);
        lv_obj_remove_style_local_prop(scr, LV_OBJ_PART_MAIN, LV_STYLE_PATTERN_IMAGE);
        // Takes back the night path's touch action. The screen object itself carries it, so a
        // touch on the next layout could otherwise still trigger the wake handler.
        scr->obj_btn_cb = nullptr;
        lv_obj_set_event_cb(scr, nullptr);
        lv_obj_set_click(scr, false);
    }
    gui_layer_flush_post_set(1);
    refresh_video_compose_set(0);
    video_display_skip_set(VIDEO_SKIP_AFTER_LEAVE);
    gui_layer_fill_rect(0, 0, 0, GUI_LAYER_WIDTH, 800);
    refresh_screen_post();
    standby_timer_restart(1);
    backlight_level_set(user_data_get()->brightness);
}

namespace {

// Meant to be filled in place inside a static table: the number lists then live as long as the
// table. A copy built from a temporary would be left pointing at a dead array.
struct weather_group_t {
    const rom_img_dsc_t *icon;
    std::initializer_list<int> codes;
};

}  // namespace

// Searches the groups in order and returns the first match, so 104 gives the snowy icon. A number
// in no group gives the sunny one, as does 0, though both weather tasks return before asking for
// that. The result points to static image data and is not null.
const rom_img_dsc_t *weather_icon_of(int condition)
{
    static const weather_group_t GROUPS[] = {
        {&rom_img_weather_cloudy, {19, 120, 146}},
        {&rom_img_weather_rainy,
         {101, 107, 108, 111, 112, 113, 118, 122, 123, 125, 134, 136, 137, 139, 141, 143, 144, 145}},
        {&rom_img_weather_snowy, {104, 105, 115, 124, 126, 127, 128, 130, 131, 133, 138}},
    };
    for (const weather_group_t &g : GROUPS)
        for (int c : g.codes)
            if (c == condition)
                return g.icon;
    return &rom_img_weather_sunny;
}

const layout_t layout_frame_show = {layout_frame_show_enter, layout_frame_show_quit};
