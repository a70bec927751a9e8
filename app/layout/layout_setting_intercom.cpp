// The intercom settings page: the unit's room (room 1 is the master unit) and, on the master,
// whether it takes part in the intercom. An extension unit gives up Wi-Fi when the page is left.
#include "language.h"
#include "layout_setting.h"
#include "setting_page.h"
#include "user_data.h"
#include "wifi.h"

using namespace setting_page;

namespace {

constexpr int ROW_INTERCOM = 13;
// Serves twice: as the language string of the first room and as the object id of its check box.
// Room a uses 93 + a for both.
constexpr int ROW_ROOM1 = 93;
constexpr int ROOMS = 4;
constexpr uint32_t SWITCH_ID = 0;
constexpr lv_coord_t ROW_X = 72;
constexpr lv_coord_t ROW_W = 1123;
// On the master the rooms start lower, leaving space for the intercom switch; on an extension they
// move up into its place.
constexpr lv_coord_t ROOMS_Y_MASTER = 190;
constexpr lv_coord_t ROOMS_Y_EXTENSION = 95;

lv_obj_t *screen_obj(uint32_t id) { return lv_obj_get_child_form_id(lv_scr_act(), id); }

void back_click(lv_obj_t *, int, uint32_t) { layout_switch(&layout_setting_etc); }

// Flips the stored flag instead of reading the switch, so the two agree because the switch was
// created from the same flag.
void intercom_click(lv_obj_t *, int, uint32_t)
{
    user_data_t *u = user_data_get();
    u->intercom_enable = u->intercom_enable ? 0 : 1;
    user_data_save();
}

// Reads the unit id afresh on each call, so the same expression gives the new position once the
// room has changed.
lv_coord_t rooms_top(void) { return user_data_get()->unit_id == 0 ? ROOMS_Y_MASTER : ROOMS_Y_EXTENSION; }

void room_click(lv_obj_t *obj, int, uint32_t)
{
    // Turns the clicked object's id back into a room: id 95 is room index 2. Other ids are
    // ignored.
    int room = (int)obj->obj_id - ROW_ROOM1;
    if (room < 0 || room >= ROOMS)
        return;
    user_data_t *u = user_data_get();
    // The new unit id is set before the code below, which reads it again to hide the switch and
    // place the rooms. Choosing the current room again skips the save.
    if (u->unit_id != room) {
        user_data_unit_id_set((uint8_t)room);
        user_data_save();
    }
    lv_obj_t *sw = screen_obj(SWITCH_ID);
    if (sw)
        lv_obj_set_hidden(sw, u->unit_id != 0);
    // Every room is checked or cleared and also moved, because a change between master and
    // extension shifts the whole list.
    for (int a = 0; a < ROOMS; a++) {
        lv_obj_t *cb = screen_obj((uint32_t)(ROW_ROOM1 + a));
        if (!cb)
            continue;
        check_set(cb, a == room);
        lv_obj_set_y(cb, (lv_coord_t)(rooms_top() + SETTING_ROW_H * a));
    }
}

const layout_btn_cb_t g_intercom_record = {nullptr, intercom_click, nullptr};
const layout_btn_cb_t g_room_record = {nullptr, room_click, nullptr};

void layout_setting_intercom_enter(void)
{
    user_data_t *u = user_data_get();
    frame_create(-1, back_click);
    lv_obj_t *sw = setting_switch_btn_create(nullptr, ROW_X, SETTING_ROW_H, ROW_W, SETTING_ROW_H,
                                             language_string_get(ROW_INTERCOM), &g_intercom_record,
                                             u->intercom_enable, SETTING_SWITCH_KIND_SWITCH);
    if (sw) {
        lv_obj_set_id(sw, SWITCH_ID);
        // The switch is hidden and not left out on an extension, so that room_click can show it
        // when room 1 is chosen.
        lv_obj_set_hidden(sw, u->unit_id != 0);
    }
    for (int a = 0; a < ROOMS; a++) {
        lv_obj_t *cb = setting_switch_btn_create(nullptr, ROW_X, (lv_coord_t)(rooms_top() + SETTING_ROW_H * a), ROW_W,
                                                 SETTING_ROW_H, language_string_get(ROW_ROOM1 + a), &g_room_record,
                                                 u->unit_id == a, SETTING_SWITCH_KIND_CHOICE);
        if (cb)
            lv_obj_set_id(cb, (uint32_t)(ROW_ROOM1 + a));
    }
}

// Runs on every exit from the page, even if the room was not changed. On an extension it stores
// Wi-Fi as disabled and then takes it down; on the master it does nothing, so going back to room 1
// does not turn Wi-Fi on again here.
void layout_setting_intercom_quit(void)
{
    user_data_t *u = user_data_get();
    if (u->unit_id == 0)
        return;
    u->wifi_enable = 0;
    user_data_save();
    wifi_down();
}

} // namespace

extern const layout_t layout_setting_intercom = {layout_setting_intercom_enter, layout_setting_intercom_quit};
