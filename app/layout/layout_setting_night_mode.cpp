// The Night Mode page: a switch and, while it is on, the daily window (start and end as hour and
// minute rollers) during which the photo frame stays dark; the window is stored when the page is
// left after a roller was turned.
#include <cstdlib>
#include <initializer_list>

#include "language.h"
#include "layout_home.h"
#include "layout_setting.h"
#include "layout_setting_record.h"
#include "lv_freetype.h"
#include "setting_kit.h"
#include "setting_page_util.h"
#include "user_data.h"

namespace {

// Edits a daily time window that is stored as two minute-of-day numbers but shown as hour and
// minute rollers. window_create splits each number when the page is built, and minute_of_day joins
// the roller texts again when page_quit runs. That write-back depends on g_changed, whose address
// is given to the container, whereas the switch saves its own flag immediately.
constexpr int ROW_NIGHT_MODE = 110;
constexpr int ROW_START = 118;
constexpr int ROW_END = 119;
constexpr int MINUTES_PER_HOUR = 60;
constexpr lv_coord_t ROLLER_W = 100, ROLLER_H = 184, ROLLER_Y = 184;
// Indexes both the local roller array and NIGHT_MODE_ROLLER_IDS, so creation and read-back agree
// on which roller is which.
enum { START_HOUR, START_MINUTE, END_HOUR, END_MINUTE };

int g_changed = 0;

user_data_t *ud(void) { return user_data_get(); }

// Only the enable flag is saved here; roller changes wait until the page is left.
void switch_click(lv_obj_t *obj, int, uint32_t)
{
    int on = lv_switch_get_state(obj) ? 1 : 0;
    ud()->night_mode_enable = (uint8_t)on;
    user_data_save();
    setting_page_cont_show(WINDOW_CONT_ID, on);
}
void back_click(lv_obj_t *, int, uint32_t) { layout_switch(&layout_setting_frame); }
const layout_btn_cb_t g_switch = {nullptr, switch_click, nullptr};

lv_obj_t *text_create(lv_obj_t *parent, const char *text, const lv_font_t *font, lv_coord_t w, lv_coord_t h)
{
    lv_obj_t *label = lv_label_create(parent, nullptr);
    if (!label)
        return nullptr;
    lv_label_set_long_mode(label, LV_LABEL_LONG_CROP);
    lv_obj_set_size(label, w, h);
    lv_label_set_align(label, LV_LABEL_ALIGN_CENTER);
    if (font)
        lv_obj_set_style_local_text_font(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, font);
    lv_obj_set_style_local_text_color(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(0xFFFFFF));
    // The label keeps this pointer without copying, so the text must outlast it.
    lv_label_set_text_static(label, text);
    return label;
}

void window_create(lv_obj_t *cont)
{
    // Minutes since midnight: 1350 splits into 1350 / 60 = 22 and 1350 % 60 = 30, shown as 22 and
    // 30.
    const int start = ud()->night_mode_start, end = ud()->night_mode_end;
    lv_obj_t *r[4];
    r[START_HOUR] = setting_roller_create(cont, 283, ROLLER_Y, ROLLER_W, ROLLER_H, 0, 23, start / MINUTES_PER_HOUR,
                                          NIGHT_MODE_ROLLER_IDS[START_HOUR]);
    r[START_MINUTE] = setting_roller_create(cont, 466, ROLLER_Y, ROLLER_W, ROLLER_H, 0, 59, start % MINUTES_PER_HOUR,
                                            NIGHT_MODE_ROLLER_IDS[START_MINUTE]);
    r[END_HOUR] = setting_roller_create(cont, 842, ROLLER_Y, ROLLER_W, ROLLER_H, 0, 23, end / MINUTES_PER_HOUR,
                                        NIGHT_MODE_ROLLER_IDS[END_HOUR]);
    r[END_MINUTE] = setting_roller_create(cont, 1025, ROLLER_Y, ROLLER_W, ROLLER_H, 0, 59, end % MINUTES_PER_HOUR,
                                          NIGHT_MODE_ROLLER_IDS[END_MINUTE]);
    lv_obj_t *start_label = text_create(cont, language_string_get(ROW_START), lv_ft_font_28, 95, 47);
    lv_obj_t *end_label = text_create(cont, language_string_get(ROW_END), lv_ft_font_28, 95, 47);
    // The label's right edge meets the roller's left edge, so a label 95 wide beside the roller at
    // x 283 starts at 188. Without the roller there is nothing to align to.
    if (start_label && r[START_HOUR])
        lv_obj_align(start_label, r[START_HOUR], LV_ALIGN_OUT_LEFT_MID, 0, 0);
    if (end_label && r[END_HOUR])
        lv_obj_align(end_label, r[END_HOUR], LV_ALIGN_OUT_LEFT_MID, 0, 0);
    // Read after the alignment above, which sets the label's final y. Colons are as tall as the
    // labels, so sharing that y puts them on one line; without the end label they fall back to the
    // rollers' top.
    lv_coord_t colon_y = end_label ? lv_obj_get_y(end_label) : ROLLER_Y;
    // The two positions fall in the gaps between hour and minute rollers, 383 to 466 and 942 to
    // 1025.
    for (lv_coord_t x : {404, 966}) {
        lv_obj_t *colon = text_create(cont, ":", lv_ft_font_40, 44, 47);
        if (colon)
            lv_obj_set_pos(colon, x, colon_y);
    }
}

void page_enter(void)
{
    // A flag left from the previous visit would make page_quit save although nothing was turned.
    g_changed = 0;
    home_bg_display();
    setting_head_label_create(language_string_get(ROW_NIGHT_MODE));
    setting_cancel_btn_create(back_click);
    setting_switch_btn_create(nullptr, 56, 95, 1123, SETTING_ROW_H, language_string_get(ROW_NIGHT_MODE), &g_switch,
                              ud()->night_mode_enable, SETTING_SWITCH_KIND_SWITCH);
    lv_obj_t *cont = setting_page_cont_create(nullptr, 0, 200, 1280, 372, WINDOW_CONT_ID, ud()->night_mode_enable,
                                              &g_changed, "night mode setting cont create failed \n");
    if (cont)
        window_create(cont);
}

// Minute of the day shown by an hour and a minute roller; -1 when one is missing.
int minute_of_day(lv_obj_t *cont, uint32_t hour_id, uint32_t minute_id)
{
    lv_obj_t *h = lv_obj_get_child_form_id(cont, hour_id);
    lv_obj_t *m = lv_obj_get_child_form_id(cont, minute_id);
    if (!h || !m)
        return -1;
    char text[8];
    lv_roller_get_selected_str(h, text, sizeof text);
    // The hour is converted before the next read because both rollers share the one text buffer.
    int hour = (int)strtol(text, nullptr, 10);
    lv_roller_get_selected_str(m, text, sizeof text);
    return hour * MINUTES_PER_HOUR + (int)strtol(text, nullptr, 10);
}

void page_quit(void)
{
    if (!g_changed)
        return;
    lv_obj_t *cont = lv_obj_get_child_form_id(lv_scr_act(), WINDOW_CONT_ID);
    if (!cont)
        return;
    // Start and end are independent and their order is not checked: 22:00 to 06:00 is stored as
    // 1320 and 360.
    int start = minute_of_day(cont, NIGHT_MODE_ROLLER_IDS[START_HOUR], NIGHT_MODE_ROLLER_IDS[START_MINUTE]);
    int end = minute_of_day(cont, NIGHT_MODE_ROLLER_IDS[END_HOUR], NIGHT_MODE_ROLLER_IDS[END_MINUTE]);
    // Zero is midnight and a valid time, so just the -1 of a missing roller is skipped and the
    // stored value kept.
    if (start >= 0)
        ud()->night_mode_start = start;
    if (end >= 0)
        ud()->night_mode_end = end;
    user_data_save();
}

}  // namespace

extern const layout_t layout_setting_night_mode = {page_enter, page_quit};
