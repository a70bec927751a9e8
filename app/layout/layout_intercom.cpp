// The intercom call screens: the room chooser, the outgoing and incoming ringing screens and the
// talk screen. The bus handlers switch between them; each screen sends its own bus commands.
#include "layout_intercom.h"

#include <cstdio>
#include <string_view>

#include "board/board.h"
#include "board_io.h"
#include "intercom.h"
#include "intercom_session.h"
#include "language.h"
#include "layout_default.h"
#include "layout_home.h"
#include "layout_monitor.h"
#include "lv_freetype.h"
#include "lvgl.h"
#include "ringplay.h"
#include "rom_res.h"
#include "setting_kit.h"
#include "standby.h"
#include "user_data.h"
#include "watchdog.h"

namespace {

// ---- geometry ------------------------------------------------------------------------------------
constexpr int SCREEN_W = 1280;
constexpr int HEAD_H = 90;
constexpr int HEAD_CAPTION_X = 20;
constexpr int HEAD_LINE_W = 2;
// Offsets from a right or bottom edge are negative to move inwards. The countdown label spans x =
// 1180 to 1260 on the 1280 px screen (1280 - 80 - 20 = 1180).
constexpr int COUNTDOWN_W = 80, COUNTDOWN_H = 43, COUNTDOWN_X = -20;
constexpr int RINGS_SIZE = 360;
// Diameters, not radii. They must fit in the RINGS_SIZE container: the outer circle leaves (360 -
// 356) / 2 = 2 px on each side.
constexpr int RING_INNER = 254, RING_MIDDLE = 280, RING_OUTER = 356;
constexpr int ROOMS_SIZE = 396, ROOMS_DY = 20;
constexpr int ROUND_BTN = 100;
constexpr int HANGUP_DY = -43;
// Distance of a button's centre from the middle of the screen. With 100 px buttons the pair covers
// x = 490 to 590 and 690 to 790, which leaves a gap of 100 px.
constexpr int IN_BTN_DX = 100;
constexpr int SLIDER_BTN_DY = -12;
constexpr int VOL_BTN_X = 20, MIC_BTN_X = -12;
constexpr int PANEL_W = 200, PANEL_H = 390;
constexpr int VALUE_W = 80, VALUE_H = 40;
constexpr int SLIDER_W = 16, SLIDER_H = 256;
constexpr int SLIDER_PAD_HOR = 16, SLIDER_PAD_VER = 8;
// Slider positions run from 0 to 4. The volume and talk settings are stored in these same units,
// without scaling.
constexpr int SLIDER_MAX = 4;

// The room chooser.
constexpr int BACK_X = 1200, BACK_Y = 25, BACK_SIZE = 50;
constexpr int TITLE_W = 118, TITLE_H = 96, TITLE_DY = -8;
constexpr int OWN_W = 301, OWN_H = 60, OWN_DY = 80;
constexpr int LINE_Y = 93;
constexpr int TILE_W = 279, TILE_H = 277, TILE_Y = 212, TILE_RADIUS = 26;
// Left edges, 326 px apart: a tile of 279 plus a gap of 47. The last tile ends at 827 + 279 =
// 1106, so the row sits centred on the screen. A change of TILE_W means working these out again.
constexpr int TILE_X[3] = {175, 501, 827};
constexpr int TILE_ICON_W = 94, TILE_ICON_H = 84, TILE_ICON_DY = -16, TILE_NAME_DY = 76;
constexpr int CALL_BTN = 123, CALL_BTN_DY = -16;

// ---- colours -------------------------------------------------------------------------------------
constexpr uint32_t RING_FILL = 0x202020;
constexpr uint32_t RING_BORDER = 0xDEDEDE;
constexpr uint32_t TILE_COLOUR = 0x1E1E1E;
constexpr uint32_t TILE_PRESSED = 0x404040;
constexpr uint32_t TILE_SELECTED = 0xBBBBBB;
constexpr uint32_t NAME_PRESSED = 0x8D8D8D;
constexpr uint32_t CALL_COLOUR = 0x414141;
constexpr uint32_t CALL_SELECTED = 0x399535;
constexpr uint32_t OUT_HANGUP_COLOUR = 0xCD5A5A;
// Raw 16-bit pixels for rgb565(), not 0xRRGGBB like the colours above, so they must not be passed
// to lv_color_hex().
constexpr uint16_t HANGUP_RGB565 = 0xCACB;
constexpr uint16_t ANSWER_RGB565 = 0x34E2;
constexpr uint32_t PANEL_COLOUR = 0x202020;

// ---- language rows -------------------------------------------------------------------------------
constexpr int ROW_INTERCOM = 13;
// Units count from 0 here, so the room names take rows 93 to 96.
constexpr int ROW_ROOM = 93;  // + unit number
constexpr int ROW_CONNECTING = 147;
constexpr int ROW_ON_THE_LINE = 148;
constexpr int ROW_NO_ANSWER = 174;

// ---- the rest ------------------------------------------------------------------------------------
constexpr int UNIT_COUNT = 4;
// The call mask holds two groups of bits: bit n-1 says that room n is part of the call, bit 8+n-1
// that it answered. For example, 0x0203 means rooms 1 and 2 are in the call and room 2 has
// answered.
constexpr int ANSWERED_SHIFT = 8;
// Keeps the four room bits and drops the answered bits, e.g. 0x0203 becomes 0x03.
constexpr int ROOM_BITS = 0x0F;
constexpr int BUS_ADDR_ALL = 255;
constexpr int HOME_MODE_DND = 2;
// A fixed argument of ringplay_start(). The user's own level goes separately, through
// ring_output_gpio_ctrl_volume() and the last argument.
constexpr int RING_VOLUME = 100;
// The countdown counts task runs, not clock time, so this period must stay at one second for the
// display to show seconds.
constexpr uint32_t COUNTDOWN_PERIOD_MS = 1000;
constexpr uint32_t ROOMS_PERIOD_MS = 1000;
constexpr uint32_t RELEASE_WAIT_MS = 200;
constexpr uint32_t REPEAT_WAIT_MS = 100;

// What a shown screen keeps (GUI thread only; valid while its screen is shown).
struct intercom_ctx_t {
    int countdown;  // seconds left
    int mask_copy;  // the call mask as the talk screen last drew it
};
// One instance serves the three timed screens. That works because one screen is shown at a time
// and head_create() sets the countdown afresh on entry.
intercom_ctx_t g_ic;

// Shared by the chooser's back button and the hang-up buttons of the outgoing and talk screens.
// Switching home is enough there, since the quit handler of the screen being left sends the bus
// release.
const layout_btn_cb_t home_action = {nullptr, [](lv_obj_t *, int, uint32_t) { layout_switch(&layout_home); }, nullptr};
const layout_btn_cb_t room_action = {nullptr, call_room_btn_up, nullptr};
const layout_btn_cb_t call_action = {nullptr, intercom_call_call_btn_up, nullptr};
const layout_btn_cb_t volume_action = {nullptr, intercom_call_volome_btn_up, nullptr};
const layout_btn_cb_t mic_action = {nullptr, intercom_call_mic_btn_up, nullptr};
const layout_btn_cb_t in_hangup_action = {nullptr, intercom_in_handup_up, nullptr};
const layout_btn_cb_t in_answer_action = {nullptr, intercom_in_talk_up, nullptr};

user_data_t *ud(void) { return user_data_get(); }

// Bus addresses count from 1 while unit_id counts from 0: unit_id 2 has address 3. Compare this
// value, not unit_id, with intercom_peer_get().
int own_address(void) { return ud()->unit_id + 1; }

// Stores the raw bits without converting channels, so the colour comes out as meant only where
// lv_color_t is a 16-bit pixel.
lv_color_t rgb565(uint16_t raw)
{
    lv_color_t c;
    c.full = raw;
    return c;
}

// A picture shown as the single pattern image of a plain object.
void pattern_set(lv_obj_t *obj, const rom_img_dsc_t *img)
{
    // LVGL styles keep the pointer and do not copy the descriptor, so the picture must live as
    // long as the object. The rom_img_ globals used here do.
    lv_obj_set_style_local_pattern_image(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, img);
    lv_obj_set_style_local_pattern_opa(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
}

// A white icon on a coloured button, whatever the picture's own colour.
void pattern_white(lv_obj_t *obj)
{
    lv_obj_set_style_local_pattern_recolor(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
    // Full recolour opacity replaces the picture's colours completely, and its alpha channel still
    // gives the icon its shape.
    lv_obj_set_style_local_pattern_recolor_opa(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
}

// A circular button with its icon; aligned by the caller.
lv_obj_t *round_btn_create(lv_obj_t *parent, int size, lv_color_t colour, lv_opa_t opa, const rom_img_dsc_t *icon,
                           const layout_btn_cb_t *action, uint32_t id)
{
    lv_obj_t *btn = bare_obj_create(parent);
    if (btn == nullptr)
        return nullptr;
    lv_obj_set_size(btn, size, size);
    lv_obj_set_style_local_radius(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_RADIUS_CIRCLE);
    lv_obj_set_style_local_bg_opa(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, opa);
    lv_obj_set_style_local_bg_color(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, colour);
    pattern_set(btn, icon);
    // Id 0 means the button gets no id and cannot be found through screen_obj() later. The slider
    // buttons use this, since nothing looks them up.
    if (id > 0)
        lv_obj_set_id(btn, id);
    if (action != nullptr)
        layout_obj_action_set(btn, action);
    return btn;
}

// Callers must be ready for null, because creating the object may have failed. What is looked up
// here is created directly on the screen, not inside another widget.
lv_obj_t *screen_obj(uint32_t id) { return lv_obj_get_child_form_id(lv_scr_act(), id); }

// ---- common parts of the ringing and talk screens --------------------------------------------------

void countdown_show(lv_obj_t *label, int seconds)
{
    // Minutes and seconds, both padded to two digits: 125 gives "02:05".
    if (label != nullptr)
        lv_label_set_text_fmt(label, "%02d:%02d", seconds / 60, seconds % 60);
}

// The head bar with its caption and the countdown; the countdown task goes home once it ran out.
void head_create(lv_obj_t *scr, int caption_row, int seconds, lv_task_cb_t timeout_task)
{
    lv_obj_t *head = bare_obj_create(scr);
    if (head == nullptr) {
        std::printf("create head label failed \n");
        return;
    }
    lv_obj_set_size(head, SCREEN_W, HEAD_H);
    lv_obj_set_pos(head, 0, 0);
    lv_obj_set_style_local_bg_opa(head, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_40);
    lv_obj_set_style_local_bg_color(head, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_BLACK);
    lv_obj_set_style_local_border_width(head, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, HEAD_LINE_W);
    lv_obj_set_style_local_border_side(head, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_BORDER_SIDE_BOTTOM);
    lv_obj_set_style_local_border_color(head, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
    lv_obj_set_id(head, INTERCOM_OBJ_HEAD);

    lv_obj_t *caption = lv_label_create(head, nullptr);
    if (caption != nullptr) {
        label_font_set(caption, lv_ft_font_25);
        lv_obj_set_style_local_text_color(caption, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
        lv_label_set_text(caption, language_string_get(caption_row));
        // Aligned after the text is set: lv_obj_align() computes the position once from the
        // current size, and a label in its default mode takes its size from its text.
        lv_obj_align(caption, head, LV_ALIGN_IN_LEFT_MID, HEAD_CAPTION_X, 0);
    }
    // Placed against the head bar but created on the screen, because countdown_step() finds it by
    // id from the active screen.
    lv_obj_t *count = lv_label_create(scr, nullptr);
    if (count != nullptr) {
        label_font_set(count, lv_ft_font_25);
        lv_obj_set_style_local_text_color(count, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
        // The crop mode has to come before the size. In the default expand mode the label would
        // shrink back to its text and the right alignment would have no fixed box to work in.
        lv_label_set_long_mode(count, LV_LABEL_LONG_CROP);
        lv_label_set_align(count, LV_LABEL_ALIGN_RIGHT);
        lv_obj_set_size(count, COUNTDOWN_W, COUNTDOWN_H);
        lv_obj_align(count, head, LV_ALIGN_IN_RIGHT_MID, COUNTDOWN_X, 0);
        lv_obj_set_id(count, INTERCOM_OBJ_COUNTDOWN);
    }
    // Set even if the label could not be created, because the time-out depends on this counter and
    // not on the widget.
    g_ic.countdown = seconds;
    countdown_show(count, seconds);
    lv_task_create_layout(timeout_task, COUNTDOWN_PERIOD_MS, LV_TASK_PRIO_MID, nullptr);
}

// One run of a countdown task: one second less, or home once it shows 00:00.
void countdown_step(const char *screen)
{
    // The switch comes one run after 00:00 appears. Starting from 3, three runs show 00:02, 00:01
    // and 00:00, and the fourth goes home, so the last value stays visible for a full period.
    if (g_ic.countdown > 0) {
        g_ic.countdown--;
        countdown_show(screen_obj(INTERCOM_OBJ_COUNTDOWN), g_ic.countdown);
        return;
    }
    std::printf("%s time out\n", screen);
    // Leaving this way runs the same quit handler as hanging up, so the bus commands are sent
    // there and not here.
    layout_switch(&layout_home);
}

lv_obj_t *circle_create(lv_obj_t *parent, int size)
{
    lv_obj_t *c = bare_obj_create(parent);
    if (c == nullptr)
        return nullptr;
    lv_obj_set_size(c, size, size);
    lv_obj_set_style_local_radius(c, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_RADIUS_CIRCLE);
    // Decoration must not catch touches that are meant for objects underneath.
    lv_obj_set_click(c, false);
    lv_obj_align(c, parent, LV_ALIGN_CENTER, 0, 0);
    return c;
}

// Three concentric circles in one container. This must run before rooms_create(), which finds the
// container by its id to centre the room names on it.
void rings_create(lv_obj_t *scr)
{
    lv_obj_t *rings = bare_obj_create(scr);
    if (rings == nullptr)
        return;
    lv_obj_set_size(rings, RINGS_SIZE, RINGS_SIZE);
    lv_obj_align(rings, scr, LV_ALIGN_CENTER, 0, 0);
    lv_obj_set_click(rings, false);
    lv_obj_set_id(rings, INTERCOM_OBJ_RINGS);
    if (lv_obj_t *c = circle_create(rings, RING_MIDDLE)) {
        lv_obj_set_style_local_border_width(c, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 2);
        lv_obj_set_style_local_border_color(c, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
        lv_obj_set_style_local_border_opa(c, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_30);
    }
    // The one filled circle, a half-transparent disc behind the room names. It stays (280 - 254) /
    // 2 = 13 px inside the middle ring, so the two do not overlap.
    if (lv_obj_t *c = circle_create(rings, RING_INNER)) {
        lv_obj_set_style_local_bg_opa(c, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_50);
        lv_obj_set_style_local_bg_color(c, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(RING_FILL));
        lv_obj_set_style_local_border_width(c, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 1);
        lv_obj_set_style_local_border_color(c, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(RING_BORDER));
    }
    if (lv_obj_t *c = circle_create(rings, RING_OUTER)) {
        lv_obj_set_style_local_border_width(c, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 1);
        lv_obj_set_style_local_border_color(c, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
        lv_obj_set_style_local_border_opa(c, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    }
}

// One line per room of the call mask, green once it answered. Each colour command is closed on
// its own line, so that the next line's command is not read as the end of this one.
void rooms_text_build(char *buf, size_t size, int mask)
{
    // Characters written so far. The buffer must hold at least one byte, because the terminator is
    // written before the loop. A mask without room bits leaves an empty string.
    size_t used = 0;
    buf[0] = '\0';
    for (int n = 1; n <= UNIT_COUNT && used < size; n++) {
        if (!(mask & (1 << (n - 1))))
            continue;
        // For mask 0x0203, room 1 gives "#FFFFFF name#" because bit 8 is clear, and room 2 gives
        // "#00FF00 name#" because bit 9 is set.
        const char *colour = (mask & (1 << (ANSWERED_SHIFT + n - 1))) ? "#00FF00" : "#FFFFFF";
        int w = std::snprintf(buf + used, size - used, "%s %s#\n", colour, language_string_get(ROW_ROOM + n - 1));
        if (w < 0)
            break;
        // snprintf returns the length the whole line would have needed, so after a cut line this
        // can go past size. With size 256, used 250 and a line of 20 it becomes 270. The loop
        // condition then stops before size - used could wrap round, and the text stays terminated.
        used += size_t(w);
    }
}

void rooms_show(lv_obj_t *label, int mask)
{
    if (label == nullptr)
        return;
    // A local buffer is enough, because lv_label_set_text() copies the text.
    char text[256];
    rooms_text_build(text, sizeof text, mask);
    lv_label_set_text(label, text);
}

void rooms_create(lv_obj_t *scr)
{
    lv_obj_t *label = lv_label_create(scr, nullptr);
    if (label == nullptr)
        return;
    label_font_set(label, lv_ft_font_30);
    lv_obj_set_style_local_text_color(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
    // Without recolouring, the label would print the # colour codes as plain text.
    lv_label_set_recolor(label, true);
    // Break mode keeps the width, wraps long names and lets the height follow the text. The label
    // is therefore aligned last, once its text is in place.
    lv_label_set_long_mode(label, LV_LABEL_LONG_BREAK);
    lv_label_set_align(label, LV_LABEL_ALIGN_CENTER);
    lv_obj_set_size(label, ROOMS_SIZE, ROOMS_SIZE);
    lv_obj_set_id(label, INTERCOM_OBJ_ROOMS);
    rooms_show(label, intercom_call_mask_get());
    // Without the rings the screen itself is the reference. The rings are centred on the screen,
    // so the names land in the same place either way.
    lv_obj_t *rings = screen_obj(INTERCOM_OBJ_RINGS);
    lv_obj_align(label, rings != nullptr ? rings : scr, LV_ALIGN_CENTER, 0, ROOMS_DY);
}

// ---- sliders ---------------------------------------------------------------------------------------

// The slider's button and its hidden panel with the value label and the vertical slider.
void slider_create(lv_obj_t *scr, bool volume)
{
    // The volume flag picks the icon, the button action, the screen side, the panel id and the
    // setting. The rest of the construction is the same for both sliders.
    const rom_img_dsc_t *icon = volume ? &rom_img_volume : &rom_img_microphone;
    const layout_btn_cb_t *action = volume ? &volume_action : &mic_action;
    lv_obj_t *btn = round_btn_create(scr, ROUND_BTN, LV_COLOR_WHITE, LV_OPA_30, icon, action, 0);
    if (btn == nullptr)
        return;
    lv_obj_align(btn, scr, volume ? LV_ALIGN_IN_BOTTOM_LEFT : LV_ALIGN_IN_BOTTOM_RIGHT,
                 volume ? VOL_BTN_X : MIC_BTN_X, SLIDER_BTN_DY);

    // The panel is a child of the screen, not of the button, so that panel_toggle() can find it by
    // id.
    lv_obj_t *panel = bare_obj_create(scr);
    if (panel == nullptr)
        return;
    lv_obj_set_size(panel, PANEL_W, PANEL_H);
    lv_obj_set_style_local_bg_opa(panel, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_50);
    lv_obj_set_style_local_bg_color(panel, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(PANEL_COLOUR));
    lv_obj_set_style_local_radius(panel, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 20);
    lv_obj_align(panel, btn, LV_ALIGN_OUT_TOP_MID, 0, 0);
    // The id does two jobs: the button's handler finds the panel by it, and the slider callback
    // reads it from the slider's parent to tell which setting to change.
    lv_obj_set_id(panel, volume ? INTERCOM_OBJ_VOL_PANEL : INTERCOM_OBJ_MIC_PANEL);
    lv_obj_set_hidden(panel, true);

    // The speaker side shows the ring volume and the microphone side the talk volume, both as
    // stored, so the panel opens on the current setting.
    int value = volume ? ud()->intercom_ring_volume : ud()->intercom_talk_volume;
    lv_obj_t *label = lv_label_create(panel, nullptr);
    if (label != nullptr) {
        label_font_set(label, lv_ft_font_25);
        lv_obj_set_style_local_text_color(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
        lv_label_set_long_mode(label, LV_LABEL_LONG_CROP);
        lv_label_set_align(label, LV_LABEL_ALIGN_CENTER);
        lv_obj_set_size(label, VALUE_W, VALUE_H);
        lv_label_set_text_fmt(label, "%d", value);
        lv_obj_align(label, panel, LV_ALIGN_IN_BOTTOM_MID, 0, 0);
    }
    lv_obj_t *slider = lv_slider_create(panel, nullptr);
    if (slider != nullptr) {
        lv_obj_set_size(slider, SLIDER_W, SLIDER_H);
        lv_slider_set_range(slider, 0, SLIDER_MAX);
        lv_slider_set_value(slider, int16_t(value), LV_ANIM_OFF);
        // Makes the thin bar easier to hit: the touch area becomes 16 + 2 * 16 = 48 px wide and
        // 256 + 2 * 8 = 272 px high, while the drawn size stays the same.
        lv_obj_set_ext_click_area(slider, SLIDER_PAD_HOR, SLIDER_PAD_HOR, SLIDER_PAD_VER, SLIDER_PAD_VER);
        if (label != nullptr)
            lv_obj_align(slider, label, LV_ALIGN_OUT_TOP_MID, 0, -SLIDER_PAD_VER);
        // One callback serves both sliders. The slider must remain a direct child of its panel,
        // because the callback identifies it by its parent.
        lv_obj_set_event_cb(slider, intercom_call_volome_mic_slider_event);
    }
}

// Finds the label by widget type, so it needs no id of its own. A second label in the panel would
// make the result depend on creation order, as lv_obj_get_child() starts with the newest child.
lv_obj_t *panel_value_label(lv_obj_t *panel)
{
    for (lv_obj_t *c = lv_obj_get_child(panel, nullptr); c != nullptr; c = lv_obj_get_child(panel, c)) {
        lv_obj_type_t t{};
        lv_obj_get_type(c, &t);
        // type[0] is the widget's own class name. The string_view compares the characters, where
        // == on the raw pointers would compare addresses.
        if (t.type[0] != nullptr && std::string_view(t.type[0]) == "lv_label")
            return c;
    }
    return nullptr;
}

void panel_toggle(uint32_t id, const char *missing)
{
    lv_obj_t *panel = screen_obj(id);
    if (panel == nullptr) {
        std::printf("%s\n", missing);
        return;
    }
    // Flips this panel alone. Opening one panel does not close the other.
    lv_obj_set_hidden(panel, !lv_obj_get_hidden(panel));
}

bool ringing_screen_shown(void)
{
    const layout_t *cur = cur_layout_get();
    return cur == &layout_intercom_in || cur == &layout_intercom_out;
}

// The ring of the ringing screens, unless muted, at volume 0 or in Do-not-disturb.
void intercom_ring_play(void)
{
    if (ud()->ring_mute || ud()->intercom_ring_volume == 0 || ud()->home_mode == HOME_MODE_DND)
        return;
    // The output level is set before the ring starts, so its first sound already has the user's
    // volume.
    ring_output_gpio_ctrl_volume(ud()->intercom_ring_volume);
    ringplay_start(ud()->intercom_ring_index, RING_VOLUME, intercom_ring_start_cb, intercom_ring_end_cb, 1,
                   ud()->intercom_ring_volume);
}

// The setting says "enabled" and the player's switch says "disabled", so the value is inverted:
// touch_tone_enable 1 passes 0. This undoes the muting done by ringing_common_create().
void key_tone_restore(void) { ringplay_keytone_disable_set(ud()->touch_tone_enable ? 0 : 1); }

// Frees the bus for every unit, by the screens of a call this unit opened.
void bus_release_all(uint32_t wait_ms)
{
    // The wait comes before the command, unlike in the talk screen's quit handler, where it
    // separates two sends.
    watch_dog_wait_ms(wait_ms);
    intercom_cmd_send(BUS_ADDR_ALL, CMD_DATA_RELEASE);
}

void ringing_common_create(lv_obj_t *scr, lv_task_cb_t timeout_task)
{
    home_bg_display();
    // Key tones and standby are switched off while ringing. The quit handlers of both ringing
    // screens undo this, so a new screen that uses this helper must do the same.
    ringplay_keytone_disable_set(1);
    standby_disable();
    head_create(scr, ROW_CONNECTING, INTERCOM_RING_COUNTDOWN_S, timeout_task);
    // The rings come before the room names: rooms_create() aligns to them, and as the later object
    // the text is drawn on top.
    rings_create(scr);
    rooms_create(scr);
    slider_create(scr, true);
}

lv_obj_t *hangup_create(lv_obj_t *scr, lv_color_t colour, const layout_btn_cb_t *action, uint32_t id, int dx)
{
    lv_obj_t *btn = round_btn_create(scr, ROUND_BTN, colour, LV_OPA_COVER, &rom_img_hangup, action, id);
    if (btn == nullptr) {
        std::printf("create cancel btn failed \n");
        return nullptr;
    }
    pattern_white(btn);
    // A dx of 0 centres the button; the incoming screen passes -100 to make room for the answer
    // button on the right.
    lv_obj_align(btn, scr, LV_ALIGN_IN_BOTTOM_MID, dx, HANGUP_DY);
    return btn;
}

// ---- the room chooser ------------------------------------------------------------------------------

void room_tile_create(lv_obj_t *scr, int tile, int unit)
{
    // tile is the position on the screen (0 to 2) and unit the room it stands for (0 to 3). They
    // differ from the own unit onwards, because that unit gets no tile.
    lv_obj_t *t = bare_obj_create(scr);
    if (t == nullptr)
        return;
    lv_obj_set_size(t, TILE_W, TILE_H);
    lv_obj_set_pos(t, TILE_X[tile], TILE_Y);
    lv_obj_set_style_local_radius(t, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, TILE_RADIUS);
    lv_obj_set_style_local_bg_opa(t, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_70);
    lv_obj_set_style_local_bg_color(t, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(TILE_COLOUR));
    lv_obj_set_style_local_bg_color(t, LV_OBJ_PART_MAIN, LV_STATE_PRESSED, lv_color_hex(TILE_PRESSED));
    lv_obj_set_style_local_bg_color(t, LV_OBJ_PART_MAIN, LV_STATE_CHECKED, lv_color_hex(TILE_SELECTED));
    // The ids must be consecutive from INTERCOM_CALL_OBJ_TILE1, because tiles_selected() computes
    // them the same way.
    lv_obj_set_id(t, uint32_t(INTERCOM_CALL_OBJ_TILE1 + tile));
    layout_obj_action_set(t, &room_action);

    // The icon must stay the tile's first child: call_room_btn_up() fetches the oldest child and
    // keeps the selection state on it.
    lv_obj_t *icon = bare_obj_create(t);
    if (icon != nullptr) {
        lv_obj_set_size(icon, TILE_ICON_W, TILE_ICON_H);
        pattern_set(icon, &rom_img_room);
        // A press on the picture then reaches the tile underneath, which carries the action.
        lv_obj_set_click(icon, false);
        lv_obj_align(icon, t, LV_ALIGN_CENTER, 0, TILE_ICON_DY);
    }
    lv_obj_t *name = lv_label_create(t, nullptr);
    if (name != nullptr) {
        label_font_set(name, lv_ft_font_25);
        lv_obj_set_style_local_text_color(name, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
        lv_obj_set_style_local_text_color(name, LV_LABEL_PART_MAIN, LV_STATE_PRESSED, lv_color_hex(NAME_PRESSED));
        lv_label_set_text(name, language_string_get(ROW_ROOM + unit));
        lv_obj_align(name, t, LV_ALIGN_CENTER, 0, TILE_NAME_DY);
    }
}

void call_screen_head_create(lv_obj_t *scr)
{
    lv_obj_t *back = bare_obj_create(scr);
    if (back != nullptr) {
        lv_obj_set_size(back, BACK_SIZE, BACK_SIZE);
        lv_obj_set_pos(back, BACK_X, BACK_Y);
        pattern_set(back, &rom_img_back);
        layout_obj_action_set(back, &home_action);
    }
    lv_obj_t *title = bare_obj_create(scr);
    if (title != nullptr) {
        lv_obj_set_size(title, TITLE_W, TITLE_H);
        lv_obj_set_click(title, false);
        // The title is drawn from the style's value text instead of a label. LVGL keeps only the
        // pointer, so the language string must stay valid while the screen is shown.
        lv_obj_set_style_local_value_str(title, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, language_string_get(ROW_INTERCOM));
        lv_obj_set_style_local_value_font(title, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_ft_font_40);
        lv_obj_set_style_local_value_color(title, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
        lv_obj_align(title, scr, LV_ALIGN_IN_TOP_MID, 0, TITLE_DY);
    }
    lv_obj_t *own = lv_label_create(scr, nullptr);
    if (own != nullptr) {
        label_font_set(own, lv_ft_font_35);
        lv_obj_set_style_local_text_color(own, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
        lv_label_set_long_mode(own, LV_LABEL_LONG_CROP);
        lv_label_set_align(own, LV_LABEL_ALIGN_CENTER);
        lv_obj_set_size(own, OWN_W, OWN_H);
        lv_label_set_text(own, language_string_get(ROW_ROOM + ud()->unit_id));
        lv_obj_align(own, scr, LV_ALIGN_IN_TOP_MID, 0, OWN_DY);
    }
    lv_obj_t *line = bare_obj_create(scr);
    if (line != nullptr) {
        lv_obj_set_size(line, SCREEN_W, 1);
        lv_obj_set_pos(line, 0, LINE_Y);
        lv_obj_set_click(line, false);
        lv_obj_set_style_local_bg_opa(line, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
        lv_obj_set_style_local_bg_color(line, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
    }
}

bool tile_selected(lv_obj_t *tile)
{
    // Works for the tile and for its icon, since both carry the checked state. A missing object
    // counts as not selected.
    return tile != nullptr && (lv_obj_get_state(tile, LV_OBJ_PART_MAIN) & LV_STATE_CHECKED);
}

// Tiles 1..3 selected, as bits 0..2.
int tiles_selected(void)
{
    // The result counts tile positions, not rooms: the first and third tiles give 0b101 = 5.
    // intercom_call_tiles_mask() turns it into room bits.
    int tiles = 0;
    for (int i = 0; i < 3; i++)
        if (tile_selected(screen_obj(uint32_t(INTERCOM_CALL_OBJ_TILE1 + i))))
            tiles |= 1 << i;
    return tiles;
}

void obj_selected_set(lv_obj_t *obj, bool on)
{
    if (obj == nullptr)
        return;
    if (on)
        lv_obj_add_state(obj, LV_STATE_CHECKED);
    else
        lv_obj_clear_state(obj, LV_STATE_CHECKED);
}

}  // namespace

// ---- the room chooser ------------------------------------------------------------------------------

int intercom_call_tiles_mask(int unit_id, int tiles)
{
    // Maps tiles to rooms by skipping the own unit, in the order in which
    // layout_intercom_call_enter() lays them out; the two must agree. For unit_id 1 the tiles
    // stand for units 0, 2 and 3, so tiles 0b101 give bits 0 and 3, mask 0x09. For unit_id 0 to 3
    // the own bit is never set.
    int mask = 0;
    if (tiles & 1)
        mask |= 1 << (unit_id == 0 ? 1 : 0);
    if (tiles & 2)
        mask |= 1 << (unit_id <= 1 ? 2 : 1);
    if (tiles & 4)
        mask |= 1 << (unit_id <= 2 ? 3 : 2);
    return mask;
}

int intercom_call_mask_address(int mask)
{
    // Exactly one room bit gives that room's address, e.g. 4 gives 3. Zero, several rooms or an
    // answered bit such as 0x0104 fall to the broadcast address, so callers strip the upper bits
    // when they mean one room.
    switch (mask) {
    case 1: return 1;
    case 2: return 2;
    case 4: return 3;
    case 8: return 4;
    default: return BUS_ADDR_ALL;
    }
}

void layout_intercom_call_enter(void)
{
    lv_obj_t *scr = lv_scr_act();
    home_bg_display();
    // Clears the rooms and answers of an earlier call, so the next call starts from an empty mask.
    intercom_call_mask_set(0);
    call_screen_head_create(scr);
    int tile = 0;
    // With unit_id 1, units 0, 2 and 3 get tiles 0, 1 and 2. The tile < 3 test protects TILE_X
    // when unit_id is outside 0 to 3, as no unit would be skipped then.
    for (int unit = 0; unit < UNIT_COUNT; unit++)
        if (unit != ud()->unit_id && tile < 3)
            room_tile_create(scr, tile++, unit);

    lv_obj_t *call = round_btn_create(scr, CALL_BTN, lv_color_hex(CALL_COLOUR), LV_OPA_50, &rom_img_call, &call_action,
                                      INTERCOM_CALL_OBJ_CALL);
    if (call != nullptr) {
        // The checked state is the green look that call_room_btn_up() switches on while a room is
        // chosen.
        lv_obj_set_style_local_bg_color(call, LV_OBJ_PART_MAIN, LV_STATE_CHECKED, lv_color_hex(CALL_SELECTED));
        lv_obj_set_style_local_bg_opa(call, LV_OBJ_PART_MAIN, LV_STATE_CHECKED, LV_OPA_80);
        lv_obj_align(call, scr, LV_ALIGN_IN_BOTTOM_MID, 0, CALL_BTN_DY);
    }
    slider_create(scr, true);
    slider_create(scr, false);
}

void layout_intercom_call_quit(void)
{
    // By the time a quit handler runs, the current layout is already the one being entered. The
    // quit handlers here rely on this to decide whether the call goes on.
    const layout_t *target = cur_layout_get();
    // The bus is kept when the monitor or the outgoing screen takes over, and left alone when the
    // peer is not this unit's own address.
    if (target != &layout_monitor && target != &layout_intercom_out && intercom_peer_get() == own_address())
        bus_release_all(RELEASE_WAIT_MS);
}

void call_room_btn_up(lv_obj_t *obj, int, uint32_t)
{
    if (obj == nullptr)
        return;
    // lv_obj_get_child_back() starts with the oldest child, which is the icon because
    // room_tile_create() makes it first.
    lv_obj_t *icon = lv_obj_get_child_back(obj, nullptr);
    if (icon == nullptr) {
        std::printf("not found child !!\n");
        return;
    }
    // The old state is read from the icon and the new one is written to both objects. They must
    // stay in step, because tiles_selected() reads the tiles.
    bool on = !tile_selected(icon);
    obj_selected_set(obj, on);
    obj_selected_set(icon, on);
    lv_obj_t *call = screen_obj(INTERCOM_CALL_OBJ_CALL);
    if (on)
        obj_selected_set(call, true);
    // Runs after the tile was updated, so the count includes this click. Deselecting one of two
    // rooms leaves the call button green; deselecting the last one clears it.
    if (tiles_selected() == 0) {
        std::printf("all room is not select \n");
        obj_selected_set(call, false);
    }
}

void intercom_call_call_btn_up(lv_obj_t *obj, int, uint32_t)
{
    std::printf("click\n");
    int mask = intercom_call_tiles_mask(ud()->unit_id, tiles_selected());
    std::printf("call 0x%x\n", mask);
    if (mask == 0)
        return;
    // Stored before the command goes out, so that the room list of the following screen can be
    // drawn from it.
    intercom_call_mask_set(mask);
    intercom_cmd_send(mask, CMD_INTERPHONE_CALL);
    // Blocks a second call while the first waits for a reply. The time-out task makes the button
    // clickable again if this screen is still shown.
    if (obj != nullptr)
        lv_obj_set_click(obj, false);
    lv_task_create_layout(layout_intercom_call_timeout_task, INTERCOM_NO_ANSWER_MS, LV_TASK_PRIO_MID, obj);
}

void layout_intercom_call_timeout_task(lv_task_t *task)
{
    lv_obj_t *call = screen_obj(INTERCOM_CALL_OBJ_CALL);
    // Deleting the task in its first run makes it a one-shot. Nothing may use the task pointer
    // after this line.
    lv_task_del(task);
    // The call may have moved on to another screen in the meantime; the message would be wrong
    // there.
    if (cur_layout_get() != &layout_intercom_call) {
        std::printf("current layout is n intercom ...\n");
        return;
    }
    if (call != nullptr)
        lv_obj_set_click(call, true);
    toast_message(language_string_get(ROW_NO_ANSWER), TOAST_ICON_ERROR, 0, 0);
}

void intercom_call_volome_btn_up(lv_obj_t *, int, uint32_t)
{
    panel_toggle(INTERCOM_OBJ_VOL_PANEL, "vol_slider_cont not found!");
}

void intercom_call_mic_btn_up(lv_obj_t *, int, uint32_t)
{
    panel_toggle(INTERCOM_OBJ_MIC_PANEL, "mic_slider_cont not found!");
}

void intercom_call_volome_mic_slider_event(lv_obj_t *obj, uint8_t event)
{
    // Dragging changes the setting in memory at each step, and the stored copy is written once,
    // when the finger lifts.
    if (event == LV_EVENT_RELEASED) {
        user_data_save();
        return;
    }
    if (event != LV_EVENT_VALUE_CHANGED)
        return;
    lv_obj_t *panel = lv_obj_get_parent(obj);
    int value = lv_slider_get_value(obj);
    lv_obj_t *label = panel_value_label(panel);
    switch (panel != nullptr ? panel->obj_id : LV_OBJ_ID_NONE) {
    case INTERCOM_OBJ_VOL_PANEL:
        if (label != nullptr)
            lv_label_set_text_fmt(label, "%d", value);
        ud()->intercom_ring_volume = value;
        // Applied at once, so the user hears the new level while still dragging.
        ring_output_gpio_ctrl_volume(value);
        // Setting 0 silences a ring that is playing. If nothing plays, moving the slider starts
        // the ring on the ringing screens outside Do-not-disturb; on the room chooser it just sets
        // the level.
        if (ringplay_is_playing()) {
            if (value == 0)
                ringplay_stop();
        } else if (ringing_screen_shown() && ud()->home_mode != HOME_MODE_DND) {
            ringplay_start(ud()->intercom_ring_index, RING_VOLUME, intercom_ring_start_cb, intercom_ring_end_cb, 1,
                           value);
        }
        break;
    case INTERCOM_OBJ_MIC_PANEL:
        if (label != nullptr)
            lv_label_set_text_fmt(label, "%d", value);
        // The microphone side has no sound to start or stop; it stores the value and sets the talk
        // output.
        ud()->intercom_talk_volume = value;
        talk_output_gpio_ctrl_volume(value);
        break;
    default:
        std::printf("unkunow slider\n");
        break;
    }
}

// ---- outgoing --------------------------------------------------------------------------------------

void layout_intercom_out_enter(void)
{
    std::printf("enter\n");
    lv_obj_t *scr = lv_scr_act();
    ringing_common_create(scr, intercom_out_timeout_task);
    hangup_create(scr, lv_color_hex(OUT_HANGUP_COLOUR), &home_action, INTERCOM_OBJ_OUT_HANGUP, 0);
    intercom_ring_play();
}

void layout_intercom_out_quit(void)
{
    std::printf("quit\n");
    const layout_t *target = cur_layout_get();
    standby_timer_restart(1);
    ringplay_stop();
    // Talk and monitor carry on using the bus, so nothing is released for them. For other targets
    // the release is sent if this unit is the peer, which covers both the hang-up button and the
    // time-out.
    if (target != &layout_monitor && target != &layout_intercom_talk && intercom_peer_get() == own_address())
        bus_release_all(RELEASE_WAIT_MS);
    key_tone_restore();
}

void intercom_out_timeout_task(lv_task_t *) { countdown_step("intercom out"); }

// ---- incoming --------------------------------------------------------------------------------------

void layout_intercom_in_enter(void)
{
    std::printf("enter\n");
    lv_obj_t *scr = lv_scr_act();
    ringing_common_create(scr, intercom_in_timeout_task);
    hangup_create(scr, rgb565(HANGUP_RGB565), &in_hangup_action, INTERCOM_OBJ_IN_HANGUP, -IN_BTN_DX);
    // Mirrors the hang-up button on the other side of the centre: hang-up at x = 540, answer at x
    // = 740.
    lv_obj_t *answer =
        round_btn_create(scr, ROUND_BTN, rgb565(ANSWER_RGB565), LV_OPA_COVER, &rom_img_answer, &in_answer_action,
                         INTERCOM_OBJ_IN_ANSWER);
    if (answer != nullptr)
        pattern_white(answer);
    if (answer != nullptr)
        lv_obj_align(answer, scr, LV_ALIGN_IN_BOTTOM_MID, IN_BTN_DX, HANGUP_DY);
    // The talk path is idle while it rings. The talk screen opens it on entry.
    audio_route_talk_set(AUDIO_ROUTE_IDLE);
    intercom_ring_play();
}

void layout_intercom_in_quit(void)
{
    std::printf("quit\n");
    const layout_t *target = cur_layout_get();
    standby_timer_restart(1);
    ringplay_stop();
    // Any other target means the call was declined or timed out, so the caller is told. For
    // example, mask 0x0104 is cut to 4 and goes to address 3, where the uncut value would give
    // 255.
    if (target != &layout_intercom_talk && target != &layout_monitor) {
        std::printf("intercom in hang up\n");
        watch_dog_wait_ms(RELEASE_WAIT_MS);
        // The room bits only: an acknowledge or answer bit must not turn the quit into a
        // broadcast that ends other rooms' calls.
        intercom_cmd_send(intercom_call_mask_address(intercom_call_mask_get() & ROOM_BITS), CMD_INTERPHONE_QUIT);
    }
    key_tone_restore();
}

void intercom_in_handup_up(lv_obj_t *, int, uint32_t)
{
    std::printf("intercom in hang up click\n");
    // No bus command here: the quit handler sends it, and sending it here too would repeat it.
    layout_switch(&layout_home);
}

void intercom_in_talk_up(lv_obj_t *, int, uint32_t)
{
    std::printf("intercom in answer click\n");
    // The answer is sent twice, 100 ms apart, before the screen changes. With the talk screen as
    // target, the quit handler then does not send a quit command after it.
    intercom_cmd_send(BUS_ADDR_ALL, CMD_INTERPHONE_ANSWER);
    watch_dog_wait_ms(REPEAT_WAIT_MS);
    intercom_cmd_send(BUS_ADDR_ALL, CMD_INTERPHONE_ANSWER);
    layout_switch(&layout_intercom_talk);
}

void intercom_in_timeout_task(lv_task_t *) { countdown_step("intercom in"); }

// ---- talk ------------------------------------------------------------------------------------------

namespace {

void talk_rooms_task(lv_task_t *)
{
    int mask = intercom_call_mask_get();
    // Polled once a second. The label is rebuilt only when the mask differs from the one last
    // drawn, e.g. when a room's answered bit turns its line green.
    if (mask == g_ic.mask_copy)
        return;
    g_ic.mask_copy = mask;
    rooms_show(screen_obj(INTERCOM_OBJ_ROOMS), mask);
}

}  // namespace

void layout_intercom_talk_enter(void)
{
    lv_obj_t *scr = lv_scr_act();
    home_bg_display();
    standby_disable();
    head_create(scr, ROW_ON_THE_LINE, INTERCOM_TALK_COUNTDOWN_S, intercom_talk_timeout_task);
    rings_create(scr);
    rooms_create(scr);
    // Only the microphone slider is offered here, as there is no ring to adjust during a talk.
    slider_create(scr, false);
    hangup_create(scr, rgb565(HANGUP_RGB565), &home_action, INTERCOM_OBJ_TALK_HANGUP, 0);
    g_ic.mask_copy = intercom_call_mask_get();
    lv_task_create_layout(talk_rooms_task, ROOMS_PERIOD_MS, LV_TASK_PRIO_MID, nullptr);
    ringplay_stop();
    // Replaces the touch sound for this screen. The quit handler must put the default back, or the
    // hook would stay in force on the screens that follow.
    layout_press_hook_set(intercom_talk_press_tone);
    audio_route_talk_set(AUDIO_ROUTE_INTERCOM);
}

void layout_intercom_talk_quit(void)
{
    const layout_t *target = cur_layout_get();
    standby_timer_restart(1);
    layout_press_hook_set(layout_press_tone_default);
    // The audio path is closed before the release goes out, and also when the monitor takes over.
    audio_route_talk_set(AUDIO_ROUTE_IDLE);
    if (target != &layout_monitor) {
        // Unlike the chooser and the outgoing screen, this does not check who opened the call:
        // either side ends it for all units. The command is sent twice, 100 ms apart.
        intercom_cmd_send(BUS_ADDR_ALL, CMD_DATA_RELEASE);
        watch_dog_wait_ms(REPEAT_WAIT_MS);
        intercom_cmd_send(BUS_ADDR_ALL, CMD_DATA_RELEASE);
    }
}

void intercom_talk_timeout_task(lv_task_t *) { countdown_step("intercom talk"); }

// Plays the key tone for a press on whatever object, so both arguments are ignored.
void intercom_talk_press_tone(lv_obj_t *, int) { ringplay_keytone(nullptr, nullptr); }

// A const object at namespace scope has internal linkage by default; extern makes these tables
// visible to other source files. The first entry is the enter handler, the second the quit
// handler.
extern const layout_t layout_intercom_call = {layout_intercom_call_enter, layout_intercom_call_quit};
extern const layout_t layout_intercom_in = {layout_intercom_in_enter, layout_intercom_in_quit};
extern const layout_t layout_intercom_out = {layout_intercom_out_enter, layout_intercom_out_quit};
extern const layout_t layout_intercom_talk = {layout_intercom_talk_enter, layout_intercom_talk_quit};
