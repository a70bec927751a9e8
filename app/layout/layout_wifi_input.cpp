// The Wi-Fi input page: a network name (mode 0) or the selected network's pass phrase (mode 1)
// typed on the full keyboard; OK on a pass phrase writes the candidate configuration (the name
// and pass phrase go to the Wi-Fi layer as data, into the supplicant's file) and polls the link
// for up to 16 s.
#include <cstdio>
#include <initializer_list>
#include <cstring>

#include "language.h"
#include "layout_default.h"
#include "layout_home.h"
#include "layout_wifi.h"
#include "lv_freetype.h"
#include "rom_res.h"
#include "setting_kit.h"
#include "standby.h"
#include "vamo_api.h"
#include "wifi.h"

namespace {

// Collects a network name and a pass phrase in one text area and runs the join that follows. The
// state sits in g_input, so the Wi-Fi page sets the mode, and the name for a scanned network,
// before it switches here. Key events arrive in wifi_input_kbd_event, which edits the text or
// passes OK on; OK on a name only turns the page to pass phrase mode, OK on a pass phrase starts
// the join. From then on a one-second task watches the link and ends either on the Wi-Fi page or
// in join_failed, whose box leads back to this page.
constexpr int ROW_ENTER_PASSWORD = 127;
constexpr int ROW_WIFI = 149;
constexpr int ROW_ENTER_ACCOUNT = 155;
constexpr int ROW_CONNECTING = 156;
constexpr int ROW_NETWORK_ERROR = 157;
constexpr int ROW_CONNECTED = 165;

constexpr lv_coord_t SCREEN_W = 1280;
constexpr lv_coord_t BAR_H = 93;
constexpr lv_coord_t TEXT_W = 1184;
constexpr lv_coord_t TEXT_H = 120;
constexpr lv_coord_t KEYBOARD_H = 400;
constexpr uint16_t COLOUR_LINE = 0x3186;
constexpr uint32_t COLOUR_TEXT = 0x929292;

// What the page keeps for the process: the mode, the selected network and the pass phrase.
struct wifi_input_t {
    uint8_t mode;
    char ssid[WIFI_INPUT_TEXT_MAX + 1];  // the network's bytes
    // Room for four characters for each of the 63 name bytes and the terminator, 253 in all. The
    // title object points at this buffer, so it has to outlive the screen.
    char title[4 * WIFI_INPUT_TEXT_MAX + 1];  // as the title shows them
    char pass_phrase[WIFI_INPUT_TEXT_MAX + 1];
    int join_count;       // seconds waited for the association
    // Null whenever no join is being polled; join_failed relies on this to know whether there is a
    // task to delete.
    lv_task_t *join_task; // while the page polls the join
};
wifi_input_t g_input;

// The three key maps: 45 keys in five rows; a one-blank key is delete (37), clear (41) or OK (44).
const char *MAP_LOWER[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "\n",
                           "q", "w", "e", "r", "t", "y", "u", "i", "o", "p", "\n",
                           "a", "s", "d", "f", "g", "h", "j", "k", "l", "\n",
                           "ABC", "z", "x", "c", "v", "b", "n", "m", " ", "\n",
                           "1#", "-", "_", " ", "+", ".", " ", ""};
const char *MAP_UPPER[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "\n",
                           "Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P", "\n",
                           "A", "S", "D", "F", "G", "H", "J", "K", "L", "\n",
                           "abc", "Z", "X", "C", "V", "B", "N", "M", " ", "\n",
                           "1#", "-", "_", " ", "+", ".", " ", ""};
const char *MAP_SYMBOL[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "\n",
                            "!", "@", "#", "~", "|", "^", "&", "*", "(", ")", "\n",
                            "\\", "{", "}", "[", "]", "<", ">", "=", "/", "\n",
                            "ABC", "`", ":", ";", "\"", "'", ",", "?", " ", "\n",
                            "abc", "-", "_", " ", "+", ".", " ", ""};
// Every key one unit wide but the clear key, three.
struct ctrl_map_t {
    lv_btnmatrix_ctrl_t ctrl[WIFI_KEY_COUNT];
    constexpr ctrl_map_t() : ctrl()
    {
        for (lv_btnmatrix_ctrl_t &c : ctrl)
            c = 1;
        // The low bits of a control word are the key's width. With three units here the bottom row
        // has 6 + 3 = 9 units, as many as the two rows above it, so their keys line up.
        ctrl[WIFI_KEY_CLEAR] = 3;
    }
};
constexpr ctrl_map_t CTRL_MAP;

void back_up(lv_obj_t *, int, uint32_t) { layout_switch(&layout_wifi_display); }
void eye_click(lv_obj_t *obj, int event, uint32_t mask);
// Entering the page again removes the error box and the loading layer. The mode and the network
// name survive in g_input, so the user comes back to the pass phrase of the same network, with an
// empty text area.
void error_ok_up(lv_obj_t *, int, uint32_t) { layout_switch(&layout_wifi_input); }

const layout_btn_cb_t g_eye_record = {nullptr, eye_click, nullptr};
// The keyboard uses the third slot, which takes the raw event, because its handler has to tell a
// changed value from other events; the eye uses the click slot.
const layout_btn_cb_t g_keyboard_record = {nullptr, nullptr, wifi_input_kbd_event};

lv_color_t rgb565(uint16_t v)
{
    lv_color_t c;
    // The packed value goes in as it is, with no conversion: 0x3186 is red 6, green 12 and blue 6,
    // a dark grey, since green has one bit more than the others.
    c.full = v;
    return c;
}

lv_obj_t *screen_child(uint32_t id) { return lv_obj_get_child_form_id(lv_scr_act(), id); }

void copy_cut(char *dst, const char *src)
{
    // At most 63 bytes are taken, so dst must hold WIFI_INPUT_TEXT_MAX + 1. A null source gives an
    // empty string, and a longer one is cut by bytes, not by whole UTF-8 characters.
    size_t n = src ? strnlen(src, WIFI_INPUT_TEXT_MAX) : 0;
    memcpy(dst, src ? src : "", n);
    dst[n] = '\0';
}

// The placeholder is a value text shown only while the text area is empty.
void placeholder_update(lv_obj_t *ta)
{
    const char *text = lv_textarea_get_text(ta);
    // An empty hint has to be set as soon as there is text, as the value text is drawn
    // independently of the typed text and would lie over it. Code that changes the text or the
    // mode must therefore call this function afterwards.
    const char *hint = "";
    if (!text || !text[0])
        hint = language_string_get(g_input.mode == WIFI_INPUT_PASS_PHRASE ? ROW_ENTER_PASSWORD : ROW_ENTER_ACCOUNT);
    lv_obj_set_style_local_value_str(ta, LV_TEXTAREA_PART_BG, LV_STATE_DEFAULT, hint);
}

void title_update(lv_obj_t *title)
{
    if (!title)
        return;
    // The style keeps only a pointer to the text, so the printable form is written into
    // g_input.title and not into a local buffer. Mode and name must be set before this call; in
    // name mode the title is the general Wi-Fi caption.
    wifi_ssid_show(g_input.ssid, g_input.title, sizeof g_input.title);
    const char *text = g_input.mode == WIFI_INPUT_PASS_PHRASE ? g_input.title : language_string_get(ROW_WIFI);
    lv_obj_set_style_local_value_str(title, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, text);
}

void eye_click(lv_obj_t *obj, int, uint32_t)
{
    lv_obj_t *ta = screen_child(WIFI_INPUT_TEXT_ID);
    if (!ta)
        return;
    // This is the state after the touch. From the initial hidden text get_pwd_mode gives true, so
    // hidden becomes false: the characters appear and the icon changes to the open eye.
    bool hidden = !lv_textarea_get_pwd_mode(ta);
    lv_textarea_set_pwd_mode(ta, hidden);
    lv_obj_set_style_local_pattern_image(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT,
                                         hidden ? &rom_img_eye_closed : &rom_img_eye_open);
}

void bar_create(void)
{
    lv_obj_t *scr = lv_scr_act();
    lv_obj_t *bar = lv_obj_create(scr, nullptr);
    lv_obj_t *line = lv_obj_create(scr, nullptr);
    if (!bar || !line)
        return;
    lv_obj_set_pos(bar, 0, 0);
    lv_obj_set_size(bar, SCREEN_W, BAR_H);
    lv_obj_set_style_local_bg_color(bar, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(0x161616));
    lv_obj_set_style_local_bg_opa(bar, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_40);
    lv_obj_set_style_local_border_width(bar, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_radius(bar, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_click(bar, false);
    // The bar covers rows 0 to 92, so the one-pixel line at 93 lies directly below it.
    lv_obj_set_pos(line, 0, BAR_H);
    lv_obj_set_size(line, SCREEN_W, 1);
    lv_obj_set_style_local_bg_color(line, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(0xFFFFFF));
    lv_obj_set_style_local_bg_opa(line, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_border_width(line, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_click(line, false);
}

void title_create(void)
{
    lv_obj_t *scr = lv_scr_act();
    lv_obj_t *title = lv_obj_create(scr, nullptr);
    if (!title)
        return;
    lv_obj_set_size(title, 118, 47);
    lv_obj_align(title, scr, LV_ALIGN_IN_TOP_MID, 0, 16);
    lv_obj_set_style_local_bg_opa(title, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_style_local_border_width(title, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    if (lv_ft_font_40)
        lv_obj_set_style_local_value_font(title, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_ft_font_40);
    lv_obj_set_style_local_value_align(title, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_ALIGN_CENTER);
    lv_obj_set_style_local_value_color(title, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(0xFFFFFF));
    lv_obj_set_click(title, false);
    lv_obj_set_id(title, WIFI_INPUT_TITLE_ID);
    title_update(title);
}

lv_obj_t *text_area_create(void)
{
    lv_obj_t *scr = lv_scr_act();
    lv_obj_t *ta = lv_textarea_create(scr, nullptr);
    if (!ta)
        return nullptr;
    lv_obj_set_size(ta, TEXT_W, TEXT_H);
    lv_obj_align(ta, scr, LV_ALIGN_IN_TOP_MID, 0, 130);
    lv_obj_set_id(ta, WIFI_INPUT_TEXT_ID);
    lv_textarea_set_one_line(ta, true);
    lv_obj_set_size(ta, TEXT_W, TEXT_H);  // one-line mode fits the height to the font
    lv_obj_align(ta, scr, LV_ALIGN_IN_TOP_MID, 0, 130);
    lv_textarea_set_max_length(ta, WIFI_INPUT_TEXT_MAX);
    // The text starts hidden in both modes, which is why the eye below starts with its closed
    // picture; the two must agree, as eye_click derives the next picture from this mode.
    lv_textarea_set_pwd_mode(ta, true);
    lv_textarea_set_text(ta, "");
    lv_textarea_set_cursor_click_pos(ta, false);
    lv_textarea_set_cursor_pos(ta, 0);
    lv_obj_set_style_local_bg_opa(ta, LV_TEXTAREA_PART_BG, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    // The border is set for the focused state too, otherwise the theme's focus border could
    // replace the thin bottom line once the text area has the focus.
    for (lv_state_t state : {LV_STATE_DEFAULT, LV_STATE_FOCUSED}) {
        lv_obj_set_style_local_border_side(ta, LV_TEXTAREA_PART_BG, state, LV_BORDER_SIDE_BOTTOM);
        lv_obj_set_style_local_border_width(ta, LV_TEXTAREA_PART_BG, state, 1);
        lv_obj_set_style_local_border_color(ta, LV_TEXTAREA_PART_BG, state, rgb565(COLOUR_LINE));
    }
    lv_obj_set_style_local_radius(ta, LV_TEXTAREA_PART_BG, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_text_color(ta, LV_TEXTAREA_PART_BG, LV_STATE_DEFAULT, lv_color_hex(COLOUR_TEXT));
    if (lv_ft_font_28) {
        lv_obj_set_style_local_text_font(ta, LV_TEXTAREA_PART_BG, LV_STATE_DEFAULT, lv_ft_font_28);
        lv_obj_set_style_local_value_font(ta, LV_TEXTAREA_PART_BG, LV_STATE_DEFAULT, lv_ft_font_28);
    }
    lv_obj_set_style_local_value_align(ta, LV_TEXTAREA_PART_BG, LV_STATE_DEFAULT, LV_ALIGN_IN_LEFT_MID);
    lv_obj_set_style_local_value_ofs_x(ta, LV_TEXTAREA_PART_BG, LV_STATE_DEFAULT, 15);
    lv_obj_set_style_local_value_color(ta, LV_TEXTAREA_PART_BG, LV_STATE_DEFAULT, lv_color_hex(COLOUR_TEXT));
    placeholder_update(ta);

    // A child of the text area, so eye_click gets the icon as its object and has to look up the
    // text area by id.
    lv_obj_t *eye = lv_obj_create(ta, nullptr);
    if (eye) {
        lv_obj_set_size(eye, 40, 40);
        lv_obj_set_style_local_bg_opa(eye, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
        lv_obj_set_style_local_border_width(eye, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
        lv_obj_set_style_local_pattern_image(eye, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, &rom_img_eye_closed);
        lv_obj_set_style_local_pattern_align(eye, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_ALIGN_CENTER);
        lv_obj_align(eye, ta, LV_ALIGN_IN_RIGHT_MID, -60, 0);
        // The picture is only 40 pixels wide, so touches up to 50 pixels beyond its edges count as
        // well.
        lv_obj_set_ext_click_area(eye, 50, 50, 50, 50);
        layout_obj_action_set(eye, &g_eye_record);
    }
    return ta;
}

void keyboard_create(lv_obj_t *ta)
{
    lv_obj_t *scr = lv_scr_act();
    lv_obj_t *kb = lv_keyboard_create(scr, nullptr);
    if (!kb)
        return;
    lv_obj_set_id(kb, WIFI_INPUT_KEYBOARD_ID);
    lv_obj_set_size(kb, SCREEN_W, KEYBOARD_H);
    lv_obj_align(kb, scr, LV_ALIGN_IN_BOTTOM_MID, 0, 0);
    lv_obj_set_style_local_bg_color(kb, LV_KEYBOARD_PART_BG, LV_STATE_DEFAULT, lv_color_hex(0x080808));
    lv_obj_set_style_local_bg_opa(kb, LV_KEYBOARD_PART_BG, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_pad_all(kb, LV_KEYBOARD_PART_BG, LV_STATE_DEFAULT, 10);
    lv_obj_set_style_local_pad_inner(kb, LV_KEYBOARD_PART_BG, LV_STATE_DEFAULT, 6);
    for (lv_state_t state : {LV_STATE_DEFAULT, LV_STATE_PRESSED}) {
        lv_obj_set_style_local_bg_color(kb, LV_KEYBOARD_PART_BTN, state, lv_color_hex(0x2A2A2A));
        lv_obj_set_style_local_bg_opa(kb, LV_KEYBOARD_PART_BTN, state, LV_OPA_COVER);
    }
    lv_obj_set_style_local_radius(kb, LV_KEYBOARD_PART_BTN, LV_STATE_DEFAULT, 10);
    if (lv_ft_font_28)
        lv_obj_set_style_local_text_font(kb, LV_KEYBOARD_PART_BTN, LV_STATE_DEFAULT, lv_ft_font_28);
    // LVGL keeps pointers to the maps and does not copy them, so they are static. In a map "\n"
    // starts a new row without taking a key index and the empty string ends the map; the indexes
    // of delete, clear and OK hold in all three only because their rows have the same key counts.
    lv_keyboard_set_map(kb, LV_KEYBOARD_MODE_TEXT_LOWER, MAP_LOWER);
    lv_keyboard_set_map(kb, LV_KEYBOARD_MODE_TEXT_UPPER, MAP_UPPER);
    lv_keyboard_set_map(kb, LV_KEYBOARD_MODE_SPECIAL, MAP_SYMBOL);
    for (lv_keyboard_mode_t mode : {LV_KEYBOARD_MODE_TEXT_LOWER, LV_KEYBOARD_MODE_TEXT_UPPER, LV_KEYBOARD_MODE_SPECIAL})
        lv_keyboard_set_ctrl_map(kb, mode, CTRL_MAP.ctrl);
    lv_keyboard_set_mode(kb, LV_KEYBOARD_MODE_TEXT_LOWER);
    // The texts of these two keys are one blank, so the pictures are what the user sees on them.
    lv_keyboard_set_pattern_image(kb, WIFI_KEY_DELETE, &rom_img_key_delete);
    lv_keyboard_set_pattern_image(kb, WIFI_KEY_OK, &rom_img_key_ok);
    // Links the two so that wifi_input_kbd_event can get the text area from the keyboard.
    lv_keyboard_set_textarea(kb, ta);
    layout_obj_action_set(kb, &g_keyboard_record);
}

// The join gave up or could not start: the saved network again, and the box explains.
void join_failed(void)
{
    wifi_connect_saved();
    // When the polling task itself gives up, this deletes the task that is running, which LVGL
    // allows from within its callback. Without the deletion it would call join_failed again every
    // second.
    if (g_input.join_task) {
        lv_task_del(g_input.join_task);
        g_input.join_task = nullptr;
    }
    lv_obj_t *layer = screen_child(WIFI_INPUT_LOADING_ID);
    // The layer and the box inside it are looked up with the same id, first among the screen's
    // children, then among the layer's. The box is emptied and reused for the error text and its
    // OK button.
    lv_obj_t *box = layer ? lv_obj_get_child_form_id(layer, WIFI_INPUT_LOADING_ID) : nullptr;
    if (box) {
        lv_obj_clean(box);
        lv_obj_set_style_local_value_str(box, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, "");
        setting_msgdialog_msg_create(box, language_string_get(ROW_NETWORK_ERROR));
        setting_msgdialog_ok_create(box, error_ok_up);
    }
    // Ends the hold that join_start put on standby; the error box may stay up for long.
    standby_timer_restart(1);
}

void join_start(void)
{
    // The loading layer doubles as the mark of a join in progress. It also stays after a failure,
    // so another OK on the keyboard does nothing until the error box is confirmed and the page is
    // built again.
    if (screen_child(WIFI_INPUT_LOADING_ID))
        return;
    // The layer and the task come before the configuration is written, because join_failed needs
    // the layer's box for its message and clears up the task when the write fails.
    loading_message(language_string_get(ROW_CONNECTING), WIFI_INPUT_LOADING_ID);
    g_input.join_count = 0;
    standby_disable();
    g_input.join_task = lv_task_create_layout(wifi_input_animation_connecting_task, WIFI_JOIN_PERIOD_MS,
                                              LV_TASK_PRIO_MID, nullptr);
    // A name or pass phrase the supplicant cannot take never starts it: the candidate file
    // would still hold an earlier network.
    if (!wifi_conf_write(g_input.ssid, g_input.pass_phrase[0] ? g_input.pass_phrase : nullptr)) {
        printf("wifi conf write failed\n");
        join_failed();
        return;
    }
    wifi_connect_new();
}

} // namespace

// Any value other than WIFI_INPUT_PASS_PHRASE selects the name mode, so g_input.mode is 0 or 1.
void wifi_input_mode_set(int mode) { g_input.mode = mode == WIFI_INPUT_PASS_PHRASE ? 1 : 0; }
int wifi_input_mode_get(void) { return g_input.mode; }
void wifi_input_ssid_set(const char *name) { copy_cut(g_input.ssid, name); }
// Points into the page's own state: the text changes with the next wifi_input_ssid_set or a newly
// typed name, so a caller that needs it longer must copy it.
const char *wifi_input_ssid_get(void) { return g_input.ssid; }

void wifi_input_kbd_ok_btn_up(void)
{
    lv_obj_t *ta = screen_child(WIFI_INPUT_TEXT_ID);
    if (!ta)
        return;
    const char *text = lv_textarea_get_text(ta);
    size_t len = text ? strlen(text) : 0;
    if (g_input.mode == WIFI_INPUT_NAME) {
        printf("mode is 0\n");
        if (len == 0) {
            printf("pos = 0\n");
            return;
        }
        // The order matters. The text belongs to the text area, so it is copied before the area is
        // emptied, and the mode changes before the title and the placeholder are updated, as both
        // choose their text by it. No join starts here; the next OK comes with the pass phrase.
        copy_cut(g_input.ssid, text);
        g_input.mode = WIFI_INPUT_PASS_PHRASE;
        title_update(screen_child(WIFI_INPUT_TITLE_ID));
        lv_textarea_set_text(ta, "");
        placeholder_update(ta);
        return;
    }
    printf("mode is 1\n");
    // Lengths from 1 up to WIFI_PSK_MIN - 1 are refused and the typed text stays for correction.
    // An empty text passes, and join_start then hands a null pass phrase to wifi_conf_write. The
    // upper limit of 63 is kept by the text area.
    if (len > 0 && len < (size_t)WIFI_PSK_MIN) {
        printf("pos < 8\n");
        return;
    }
    copy_cut(g_input.pass_phrase, text);
    join_start();
}

void wifi_input_kbd_event(lv_obj_t *obj, int event)
{
    if (event != LV_EVENT_VALUE_CHANGED)
        return;
    uint16_t id = lv_btnmatrix_get_active_btn(obj);
    // No active key, or a hidden or disabled one, must not type anything; the check for none comes
    // first, since that id is no valid key index.
    if (id == LV_BTNMATRIX_BTN_NONE || lv_btnmatrix_get_btn_ctrl(obj, id, LV_BTNMATRIX_CTRL_HIDDEN) ||
        lv_btnmatrix_get_btn_ctrl(obj, id, LV_BTNMATRIX_CTRL_DISABLED))
        return;
    printf("btn_id:%d\n", id);
    const char *text = lv_btnmatrix_get_btn_text(obj, id);
    if (!text)
        return;
    // Keys that change the map are recognised by their text, not their index, because the place
    // differs: "abc" is key 29 in the upper-case map but key 38 in the symbol map. They return
    // early, or their caption would be typed.
    struct {
        const char *key;
        lv_keyboard_mode_t mode;
    } const MODE_KEYS[] = {{"abc", LV_KEYBOARD_MODE_TEXT_LOWER},
                           {"ABC", LV_KEYBOARD_MODE_TEXT_UPPER},
                           {"1#", LV_KEYBOARD_MODE_SPECIAL}};
    for (const auto &k : MODE_KEYS) {
        if (strcmp(text, k.key) == 0) {
            lv_keyboard_set_mode(obj, k.mode);
            lv_keyboard_set_ctrl_map(obj, k.mode, CTRL_MAP.ctrl);
            return;
        }
    }
    lv_obj_t *ta = lv_keyboard_get_textarea(obj);
    if (!ta)
        return;
    // OK returns before the update below, since its handler updates the placeholder itself when it
    // empties the text. It must also be caught before the last branch, which would type the key's
    // blank.
    if (id == WIFI_KEY_OK) {
        wifi_input_kbd_ok_btn_up();
        return;
    }
    if (id == WIFI_KEY_DELETE)
        lv_textarea_del_char(ta);
    else if (id == WIFI_KEY_CLEAR)
        lv_textarea_set_text(ta, "");
    else
        lv_textarea_add_text(ta, text);
    // Deleting the last character or clearing brings the hint back, and the first typed one
    // removes it.
    placeholder_update(ta);
}

void wifi_input_animation_connecting_task(lv_task_t *task)
{
    uint8_t completed = 0;
    wifi_status_get(nullptr, nullptr, nullptr, &completed, nullptr);
    printf("connected:%d\n", completed);
    // The candidate configuration is committed only now that the link is complete, so a failed
    // attempt leaves the saved network for join_failed to return to. Standby is not restarted in
    // this branch; layout_wifi_input_quit does that when the page is left.
    if (completed) {
        g_input.join_task = nullptr;
        wifi_conf_commit();
        vamo_api_wifi_connected_notify();
        layout_switch(&layout_wifi_display);  // deletes this screen-tagged task
        toast_message(language_string_get(ROW_CONNECTED), TOAST_ICON_OK, 0, 0);
        return;
    }
    (void)task;
    // The link is read before the count, so each tick has its chance to succeed. Ticks 1 to 16
    // raise the count from 0 to 16; the next one finds 16 and, if the link is still not complete,
    // gives up.
    if (g_input.join_count < WIFI_JOIN_WAIT_S) {
        g_input.join_count++;
        return;
    }
    join_failed();
}

void layout_wifi_input_enter(void)
{
    g_input.join_task = nullptr;
    home_bg_display();
    // Later objects are drawn over earlier ones, so the bar comes before the title and the cancel
    // button that lie on it.
    bar_create();
    title_create();
    setting_cancel_btn_create(back_up);
    lv_obj_t *ta = text_area_create();
    // The keyboard works on the text area, so without one it is not created; the cancel button
    // still leads back.
    if (ta)
        keyboard_create(ta);
}

void layout_wifi_input_quit(void)
{
    g_input.join_task = nullptr;  // the screen switch deletes it
    // Covers leaving while a join is still polled, when standby is held off and neither end of the
    // join has been reached.
    standby_timer_restart(1);
}

// A const object at namespace scope is private to its source file by default; extern makes it
// visible to the pages that switch here.
extern const layout_t layout_wifi_input = {layout_wifi_input_enter, layout_wifi_input_quit};
