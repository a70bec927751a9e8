// The settings widget kit: modal dialogs (box, message, single-choice list, buttons).
#include <cstdio>
#include <initializer_list>

#include "lv_freetype.h"
#include "rom_res.h"
#include "setting_kit.h"
#include "setting_kit_style.h"

using namespace setting_kit;

namespace {

// Builds modal dialogs on the active screen from two sibling objects: a transparent full-screen
// layer that catches touches, and a box above it that holds the content. A caller creates the box
// first, then passes it to the builders for a message, a single-choice list or bottom buttons, and
// finally deletes the dialog by the id given at creation. Button actions travel through shared
// static records that the button builders fill in, while the list has a fixed record that leads to
// the radio handler.
constexpr lv_coord_t SCREEN_W = 1280;
constexpr lv_coord_t SCREEN_H = 800;
constexpr lv_coord_t DIALOG_W = 714;
constexpr lv_coord_t DIALOG_H = 400;
constexpr lv_coord_t DIALOG_BTN_H = 90;
constexpr lv_coord_t DIALOG_BTN_Y = 274;
constexpr lv_coord_t DIALOG_LIST_MARGIN = 72;

constexpr uint16_t COLOUR_CANCEL = 0x4208;
constexpr uint16_t COLOUR_CONFIRM = 0x4C88;
constexpr uint16_t COLOUR_BTN_PRESSED = 0x8C51;

// Shared by every dialog: each builder replaces the clicked action, so only the most recently
// built dialog's buttons act as their builder asked.
layout_btn_cb_t g_cancel_record = {};
layout_btn_cb_t g_confirm_record = {};
layout_btn_cb_t g_ok_record = {};
const layout_btn_cb_t g_list_record = {nullptr, setting_btnmatrix_radio_event, nullptr};

// Marks a dialog's full-screen layer (its user data), so that deleting a dialog never takes a
// screen object that holds the layer's id for the layer.
const char g_layer_mark = 0;

// The address of g_layer_mark is what counts, not its value. A layer whose user data is replaced
// is no longer recognised, and setting_msgdialog_delete would then leave it on the screen, still
// taking touches.
bool dialog_layer(lv_obj_t *obj)
{
    return obj != nullptr && lv_obj_get_user_data(obj) == &g_layer_mark;
}

// The layer of a dialog's box: the object with the box's id + 1 when it is a layer, else the
// box's older neighbour among the screen's children (the layer is built just before its box;
// it holds no id when the screen already used id + 1).
lv_obj_t *dialog_layer_of(lv_obj_t *scr, lv_obj_t *box, uint32_t id)
{
    lv_obj_t *by_id = lv_obj_get_child_form_id(scr, id + 1);
    if (dialog_layer(by_id))
        return by_id;
    // The library walks children from the youngest to the oldest, so the one after the box is the
    // one created just before it.
    lv_obj_t *older = lv_obj_get_child(scr, box);
    return dialog_layer(older) ? older : nullptr;
}

} // namespace

// The layer is created before the box so that it lies below it; the other way round it would cover
// the buttons. Both are children of the screen, so neither is deleted along with the other. With
// id 10 the box gets id 10 and the layer 11, so callers should keep both numbers free; an id of 0
// or less stores none.
lv_obj_t *setting_msgdialog_create(int id)
{
    lv_obj_t *scr = lv_scr_act();
    lv_obj_t *layer = lv_cont_create(scr, nullptr);
    if (!layer) {
        printf("create auto record cont failed ");
        return nullptr;
    }
    lv_obj_set_pos(layer, 0, 0);
    lv_obj_set_size(layer, SCREEN_W, SCREEN_H);
    lv_obj_set_style_local_bg_opa(layer, LV_CONT_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_click(layer, true); // takes every touch outside the box
    lv_obj_set_user_data(layer, (void *)&g_layer_mark);
    if (id > 0) {
        // Looked up before the new objects get their ids, so a hit is an object that was there
        // already. It is only reported, and the dialog is still built.
        for (uint32_t used : {(uint32_t)id, (uint32_t)id + 1})
            if (lv_obj_get_child_form_id(scr, used) != nullptr)
                printf("dialog %d: id %u is already used on the screen\n", id, (unsigned)used);
        lv_obj_set_id(layer, (uint32_t)id + 1);
    }

    lv_obj_t *box = lv_cont_create(scr, nullptr);
    if (!box) {
        printf("create auto record cont failed ");
        return nullptr;
    }
    lv_obj_set_size(box, DIALOG_W, DIALOG_H);
    // Needs the size set above: a box of 714 by 400 centred on 1280 by 800 lands at x 283, y 200.
    lv_obj_align(box, scr, LV_ALIGN_CENTER, 0, 0);
    lv_obj_set_style_local_bg_color(box, LV_CONT_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(0x1C1C1C));
    lv_obj_set_style_local_bg_opa(box, LV_CONT_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    // The focused state gets the same values, so the border keeps its look when the box takes the
    // focus.
    for (lv_state_t state : {LV_STATE_DEFAULT, LV_STATE_FOCUSED}) {
        lv_obj_set_style_local_border_width(box, LV_CONT_PART_MAIN, state, 1);
        lv_obj_set_style_local_border_side(box, LV_CONT_PART_MAIN, state, LV_BORDER_SIDE_FULL);
        lv_obj_set_style_local_border_color(box, LV_CONT_PART_MAIN, state, rgb565(COLOUR_WHITE));
    }
    if (id > 0)
        lv_obj_set_id(box, (uint32_t)id);
    return box;
}

// Searches the active screen, so the screen the dialog was built on must still be the active one.
// Returns 1 only when both box and layer were deleted; a box without a recognised layer is deleted
// too, but gives 0.
int setting_msgdialog_delete(int id)
{
    lv_obj_t *scr = lv_scr_act();
    lv_obj_t *box = lv_obj_get_child_form_id(scr, (uint32_t)id);
    if (!box)
        return 0;
    // Must come before the box is deleted, since the fallback search starts from the box's place
    // among the screen's children.
    lv_obj_t *layer = dialog_layer_of(scr, box, (uint32_t)id);
    lv_obj_del(box);
    if (!layer)
        return 0;
    lv_obj_del(layer);
    return 1;
}

lv_obj_t *setting_msgdialog_msg_create(lv_obj_t *box, const char *text)
{
    lv_obj_t *ta = box ? lv_textarea_create(box, nullptr) : nullptr;
    if (!ta) {
        printf("obj is null!");
        return nullptr;
    }
    lv_obj_set_click(ta, false); // read-only
    lv_obj_set_width(ta, (lv_coord_t)(lv_obj_get_width(box) - 16));
    lv_textarea_set_text_align(ta, LV_LABEL_ALIGN_CENTER);
    lv_textarea_set_cursor_hidden(ta, true);
    if (lv_ft_font_35)
        lv_obj_set_style_local_text_font(ta, LV_TEXTAREA_PART_BG, LV_STATE_DEFAULT, lv_ft_font_35);
    // A null text still gives a valid, empty text area, so a null return means that no object
    // could be made.
    if (text) {
        lv_textarea_set_text(ta, text);
    } else {
        printf("str is null");
        lv_textarea_set_text(ta, "");
    }
    lv_obj_align(ta, box, LV_ALIGN_CENTER, 0, -15);
    return ta;
}

// The library keeps the pointer to map instead of copying the texts, so the array must outlive the
// list; a local array of the caller would not do. As in any button matrix map, the last entry is
// an empty string.
lv_obj_t *setting_msgdialog_btnmatrix_create(lv_obj_t *box, uint32_t id, const char *map[])
{
    lv_obj_t *list = box ? lv_btnmatrix_create(box, nullptr) : nullptr;
    if (!list) {
        printf("auto recrod create btnmatrix failed ");
        return nullptr;
    }
    lv_obj_set_size(list, (lv_coord_t)(lv_obj_get_width(box) - DIALOG_LIST_MARGIN),
                    (lv_coord_t)(lv_obj_get_height(box) - DIALOG_LIST_MARGIN));
    lv_obj_align(list, box, LV_ALIGN_IN_TOP_MID, 0, 0);
    lv_obj_set_id(list, id);
    if (lv_ft_font_28)
        lv_obj_set_style_local_text_font(list, LV_BTNMATRIX_PART_BTN, LV_STATE_DEFAULT, lv_ft_font_28);
    lv_btnmatrix_set_align(list, LV_LABEL_ALIGN_LEFT, 75, 0);
    // The two images make the radio look: the library switches a button from one to the other with
    // its checked state, so the handler changes only that state.
    pattern(list, LV_BTNMATRIX_PART_BTN, LV_STATE_DEFAULT, &rom_img_choice_off, PATTERN_LEFT);
    pattern(list, LV_BTNMATRIX_PART_BTN, LV_STATE_CHECKED, &rom_img_choice_on, PATTERN_LEFT);
    lv_btnmatrix_set_map(list, map);
    layout_obj_action_set(list, &g_list_record);
    // Comes after the map is set, because the map defines which buttons there are to clear. The
    // list starts with no choice, and a caller that wants a preset one checks it afterwards.
    lv_btnmatrix_clear_btn_ctrl_all(list, LV_BTNMATRIX_CTRL_CHECK_STATE);
    return list;
}

// Reached through g_list_record. Clearing all buttons before checking the tapped one keeps at most
// one choice: with button 2 checked, a tap on button 0 leaves only 0 checked. A tap on the checked
// button keeps it checked, so a choice cannot be undone by tapping.
void setting_btnmatrix_radio_event(lv_obj_t *obj, int, uint32_t)
{
    uint16_t active = lv_btnmatrix_get_active_btn(obj);
    if (active == LV_BTNMATRIX_BTN_NONE)
        return;
    // Returns before anything is cleared, so a hidden or disabled button leaves the present choice
    // as it was.
    if (lv_btnmatrix_get_btn_ctrl(obj, active, LV_BTNMATRIX_CTRL_HIDDEN) ||
        lv_btnmatrix_get_btn_ctrl(obj, active, LV_BTNMATRIX_CTRL_DISABLED))
        return;
    lv_btnmatrix_clear_btn_ctrl_all(obj, LV_BTNMATRIX_CTRL_CHECK_STATE);
    lv_btnmatrix_set_btn_ctrl(obj, active, LV_BTNMATRIX_CTRL_CHECK_STATE);
}

int setting_msgdialog_btn_create(lv_obj_t *box, lv_coord_t x, lv_coord_t w, const layout_btn_cb_t *record,
                                 const void *icon, lv_color_t colour, lv_color_t pressed_colour, lv_align_t align)
{
    lv_obj_t *btn = box ? lv_btn_create(box, nullptr) : nullptr;
    if (!btn) {
        printf("create msgdialog btn failed ");
        return 0;
    }
    lv_obj_set_size(btn, w, DIALOG_BTN_H);
    lv_obj_set_pos(btn, x, DIALOG_BTN_Y);
    // Alignment uses the button's size, so the size is set first: at the bottom of a 400 high box,
    // a 90 high button starts at y 310.
    lv_obj_align(btn, box, align, 0, 0);
    lv_obj_set_style_local_bg_color(btn, LV_BTN_PART_MAIN, LV_STATE_DEFAULT, colour);
    lv_obj_set_style_local_bg_color(btn, LV_BTN_PART_MAIN, LV_STATE_PRESSED, pressed_colour);
    for (lv_state_t state : {LV_STATE_DEFAULT, LV_STATE_PRESSED}) {
        lv_obj_set_style_local_border_width(btn, LV_BTN_PART_MAIN, state, 1);
        lv_obj_set_style_local_border_side(btn, LV_BTN_PART_MAIN, state, LV_BORDER_SIDE_TOP);
        lv_obj_set_style_local_border_color(btn, LV_BTN_PART_MAIN, state, rgb565(COLOUR_WHITE));
    }
    pattern(btn, LV_BTN_PART_MAIN, LV_STATE_DEFAULT, icon, PATTERN_CENTRE);
    // A null record gives a button that is drawn but gets no action here.
    if (record)
        layout_obj_action_set(btn, record);
    return 1;
}

// Splits the box into two halves, 357 each for a width of 714, with cancel on the left. The
// actions are stored before the buttons exist, and both records are shared, so building a second
// such dialog redirects the buttons of the first.
int setting_msgdialog_yes_no_create(lv_obj_t *box, setting_click_cb_t cancel_action, setting_click_cb_t confirm_action)
{
    if (!box) {
        printf("create msgdialog btn failed ");
        return 0;
    }
    lv_coord_t half = (lv_coord_t)(lv_obj_get_width(box) / 2);
    g_cancel_record.clicked_cb = cancel_action;
    g_confirm_record.clicked_cb = confirm_action;
    int ok = setting_msgdialog_btn_create(box, 0, half, &g_cancel_record, &rom_img_dialog_cancel,
                                          rgb565(COLOUR_CANCEL), rgb565(COLOUR_BTN_PRESSED), LV_ALIGN_IN_BOTTOM_LEFT);
    // The second button is tried even when the first failed; the result is 1 only when both were
    // made.
    ok &= setting_msgdialog_btn_create(box, half, half, &g_confirm_record, &rom_img_dialog_confirm,
                                       rgb565(COLOUR_CONFIRM), rgb565(COLOUR_BTN_PRESSED), LV_ALIGN_IN_BOTTOM_RIGHT);
    return ok;
}

// Uses a record of its own, so an OK dialog opened over a yes/no dialog leaves the actions of that
// one unchanged.
int setting_msgdialog_ok_create(lv_obj_t *box, setting_click_cb_t ok_action)
{
    if (!box) {
        printf("create msgdialog btn failed ");
        return 0;
    }
    g_ok_record.clicked_cb = ok_action;
    return setting_msgdialog_btn_create(box, 0, lv_obj_get_width(box), &g_ok_record, &rom_img_dialog_ok,
                                        rgb565(COLOUR_CONFIRM), rgb565(COLOUR_BTN_PRESSED), LV_ALIGN_IN_BOTTOM_MID);
}
