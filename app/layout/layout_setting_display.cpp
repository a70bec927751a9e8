// The Display page: standby settings, the cleaning screen, the backlight and the video format
// of each camera input (the decoder applies the stored choice).
#include <cstdio>

#include "board_io.h"
#include "language.h"
#include "layout_close.h"
#include "layout_setting.h"
#include "lv_freetype.h"
#include "setting_page.h"
#include "user_data.h"

using namespace setting_page;

namespace {

constexpr int ROW_STANDBY_MODE = 74;
constexpr int ROW_CLEANING_MODE = 75;
constexpr int ROW_DISPLAY = 76;
constexpr int ROW_DOOR1_FORMAT = 80;  // Door 2, CCTV 1, CCTV 2 follow

constexpr uint32_t SLIDER_ID = 2;
constexpr uint32_t BRIGHTNESS_LABEL_ID = 3;
// An input's value is found under 5 + its number, so ids 5 to 8 are taken: Door 1 has 5 and CCTV 2
// has 8.
constexpr uint32_t FORMAT_VALUE_ID = 5;  // Door 1; the other inputs follow

constexpr int FORMAT_COUNT = 8;
constexpr int FORMAT_DOOR1_LAST = 6;  // door 1 offers no "OFF"

// The stored choice is the index into either table, so both must keep the same order and length.
const char *const FORMAT_NAMES[FORMAT_COUNT] = {"Auto", "CVBS-PAL", "CVBS-NTSC", "AHD-720P-25FPS",
                                                "AHD-720P-30FPS", "AHD-1080P-25FPS", "AHD-1080P-30FPS", "OFF"};
const char *const FORMAT_NAMES_RU[FORMAT_COUNT] = {"Авто", "CVBS-PAL", "CVBS-NTSC", "AHD-720P-25к/с",
                                                   "AHD-720P-30к/с", "AHD-1080P-25к/с", "AHD-1080P-30к/с", "Выкл."};

enum format_input_e { INPUT_DOOR1 = 0, INPUT_DOOR2 = 1, INPUT_CCTV1 = 2, INPUT_CCTV2 = 3, INPUT_COUNT = 4 };

// Returns a reference into the shared user data, so assigning to it changes the stored setting
// directly; user_data_save must follow. Any number beyond the first three gives the CCTV 2 field.
int32_t &format_field(int input)
{
    user_data_t *u = user_data_get();
    switch (input) {
    case INPUT_DOOR1: return u->door1_video_format;
    case INPUT_DOOR2: return u->door2_video_format;
    case INPUT_CCTV1: return u->cctv1_video_format;
    default: return u->cctv2_video_format;
    }
}

// The name of a format choice; a choice above 7 has none.
const char *format_name(int32_t choice)
{
    // Guards the table access against a stored value outside 0..7, which then shows as empty text.
    if (choice < 0 || choice >= FORMAT_COUNT)
        return "";
    return user_data_get()->language == LANGUAGE_RUSSIAN ? FORMAT_NAMES_RU[choice] : FORMAT_NAMES[choice];
}

// One step of an input's format: door 1 runs 0..6, the others 0..7; door 2 wraps silently.
int32_t format_next(int input, int32_t v)
{
    int32_t last = input == INPUT_DOOR1 ? FORMAT_DOOR1_LAST : FORMAT_COUNT - 1;
    if (v >= 0 && v < last)
        return v + 1;
    if (input != INPUT_DOOR2)
        printf("err\n");
    return 0;
}

// Shared by the four format rows. The row's object is looked up before anything is changed, so a
// failed lookup leaves the stored format untouched.
void format_step(int input)
{
    printf("click\n");
    uint32_t id = FORMAT_VALUE_ID + (uint32_t)input;
    lv_obj_t *value = lv_obj_get_child_form_id(lv_scr_act(), id);
    if (!value) {
        printf("find label[%d] failed \n", (int)id);
        return;
    }
    int32_t &field = format_field(input);
    field = format_next(input, field);
    printf("video format %d: %s\n", (int)field, format_name(field));
    user_data_save();
    // LVGL keeps only the pointer, which is fine here because the names are static strings.
    lv_obj_set_style_local_value_str(value, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, format_name(field));
}

void standby_click(lv_obj_t *, int, uint32_t) { layout_switch(&layout_setting_frame); }
void cleaning_click(lv_obj_t *, int, uint32_t) { layout_switch(&layout_cleaning); }

void brightness_label_set(lv_obj_t *label, int value)
{
    // Twelve bytes hold any 32-bit number with sign and terminator. Single digits get a leading
    // zero: 5 shows as "05", 100 as "100". The label copies the text, so a local buffer is enough.
    char text[12];
    snprintf(text, sizeof text, "%02d", value);
    lv_label_set_text(label, text);
}

// Reacts to each change of the slider, so the number, the stored value and the backlight follow
// the finger. A missing label only skips the number.
void brightness_event(lv_obj_t *slider, int event)
{
    if (event != LV_EVENT_VALUE_CHANGED)
        return;
    int value = lv_slider_get_value(slider);
    lv_obj_t *label = lv_obj_get_child_form_id(lv_scr_act(), BRIGHTNESS_LABEL_ID);
    if (label)
        brightness_label_set(label, value);
    user_data_get()->brightness = value;
    user_data_save();
    backlight_level_set(value);
}

const layout_btn_cb_t g_standby_record = {nullptr, standby_click, nullptr};
const layout_btn_cb_t g_cleaning_record = {nullptr, cleaning_click, nullptr};
const layout_btn_cb_t g_brightness_record = {nullptr, nullptr, brightness_event};

void brightness_create(void)
{
    lv_obj_t *slider = lv_slider_create(lv_scr_act(), nullptr);
    lv_obj_t *label = lv_label_create(lv_scr_act(), nullptr);
    if (!slider || !label) {
        printf("create brightness slider failed \n");
        return;
    }
    lv_obj_set_id(slider, SLIDER_ID);
    lv_obj_set_pos(slider, 780, 323);
    lv_obj_set_size(slider, 300, 18);
    lv_slider_set_range(slider, 0, 100);
    // The stored level is a plain number in the slider's range of 0 to 100, with no conversion in
    // either direction.
    lv_slider_set_value(slider, (int16_t)user_data_get()->brightness, LV_ANIM_OFF);
    lv_obj_set_style_local_bg_color(slider, LV_SLIDER_PART_BG, LV_STATE_DEFAULT, rgb565(0xB5B6));
    lv_obj_set_style_local_bg_color(slider, LV_SLIDER_PART_INDIC, LV_STATE_DEFAULT, lv_color_hex(0xFFFFFF));
    layout_obj_action_set(slider, &g_brightness_record);

    lv_obj_set_id(label, BRIGHTNESS_LABEL_ID);
    if (lv_ft_font_28)
        lv_obj_set_style_local_text_font(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, lv_ft_font_28);
    brightness_label_set(label, user_data_get()->brightness);
    // Follows the font and the text because centring on the slider needs the label's final height.
    // Auto realign then repeats it when the size changes, as from "99" to "100".
    lv_obj_align(label, slider, LV_ALIGN_OUT_RIGHT_MID, 30, 0);
    lv_obj_set_auto_realign(label, true);
}

} // namespace

void door1_tp9950_format_func(lv_obj_t *, int, uint32_t) { format_step(INPUT_DOOR1); }
void door2_tp9950_format_func(lv_obj_t *, int, uint32_t) { format_step(INPUT_DOOR2); }
void cctv1_tp9950_format_func(lv_obj_t *, int, uint32_t) { format_step(INPUT_CCTV1); }
void cctv2_tp9950_format_func(lv_obj_t *, int, uint32_t) { format_step(INPUT_CCTV2); }

namespace {

// Indexed by input number, so the order must match format_input_e; a swapped entry would make a
// row step another input's format.
const layout_btn_cb_t g_format_records[INPUT_COUNT] = {
    {nullptr, door1_tp9950_format_func, nullptr},
    {nullptr, door2_tp9950_format_func, nullptr},
    {nullptr, cctv1_tp9950_format_func, nullptr},
    {nullptr, cctv2_tp9950_format_func, nullptr},
};

void layout_setting_display_enter(void)
{
    frame_create(SETTING_MENU_DISPLAY, nullptr);
    setting_row_btn_create(nullptr, SETTING_ROW_X, setting_row_y(0), SETTING_ROW_W, SETTING_ROW_H,
                           language_string_get(ROW_STANDBY_MODE), nullptr, &g_standby_record, 0);
    setting_row_btn_create(nullptr, SETTING_ROW_X, setting_row_y(1), SETTING_ROW_W, SETTING_ROW_H,
                           language_string_get(ROW_CLEANING_MODE), nullptr, &g_cleaning_record, 0);
    // This row has no action of its own; brightness_create, called after it, puts the slider and
    // its number on top.
    setting_row_btn_create(nullptr, SETTING_ROW_X, setting_row_y(2), SETTING_ROW_W, SETTING_ROW_H,
                           language_string_get(ROW_DISPLAY), nullptr, nullptr, 0);
    brightness_create();
    // Inputs 0 to 3 fill rows 3 to 6 with texts 80 to 83. The last argument becomes the id under
    // which format_step looks for the value, so both must use the same formula.
    for (int input = 0; input < INPUT_COUNT; input++)
        setting_row_btn_create(nullptr, SETTING_ROW_X, setting_row_y(3 + input), SETTING_ROW_W, SETTING_ROW_H,
                               language_string_get(ROW_DOOR1_FORMAT + input), format_name(format_field(input)),
                               &g_format_records[input], FORMAT_VALUE_ID + (uint32_t)input);
}

void layout_setting_display_quit(void) {}

} // namespace

extern const layout_t layout_setting_display = {layout_setting_display_enter, layout_setting_display_quit};
