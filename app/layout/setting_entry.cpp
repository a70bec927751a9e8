// The settings widget kit: number rollers, the numeric keypad and the four-digit code entry.
#include <cstdio>
#include <initializer_list>
#include <cstring>

#include "lv_freetype.h"
#include "password_guard.h"
#include "rom_res.h"
#include "setting_kit.h"
#include "setting_kit_style.h"

using namespace setting_kit;

namespace {

const layout_btn_cb_t g_roller_record = {nullptr, nullptr, setting_roller_changed_event};

constexpr size_t ROLLER_OPTIONS_SIZE = 512;
constexpr lv_coord_t ROLLER_EXTRA_W = 24;
constexpr lv_coord_t ROLLER_TOUCH_PAD = 54;

// The numeric keypad: four rows of three, the bottom-left key hidden, delete at the bottom right.
const char *KEYPAD_MAP[] = {"1", "2", "3", "\n", "4", "5", "6", "\n", "7", "8", "9", "\n", " ", "0", " ", ""};
const lv_btnmatrix_ctrl_t KEYPAD_CTRL[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1 | LV_BTNMATRIX_CTRL_HIDDEN, 1, 1};

// Digits typed into the code entry on screen; every code-entry object points at it.
int g_code_count = 0;

constexpr int CODE_ENTRY_STEP_Y = 170;
constexpr uint32_t CODE_ENTRY_MASK_MS = 500;

lv_obj_t *code_obj(lv_obj_t *parent, uint32_t id) { return lv_obj_get_child_form_id(parent, id); }

// Texts that tell a guard's pause: a keypad's prompt, and the answer (a dialog's message, a toast)
// to a code typed while it runs. All are looked at together a few times a second, in one task, so
// that the seconds count down and an answer always shows the same time as the prompt behind it.
constexpr uint32_t PAUSE_FOLLOW_MS = 200;

// Kept in the GUI library's memory, as the objects they follow, and chained from their one task,
// which runs while any of them lives (GUI thread only). The task is found again in the library's
// task list, so that a GUI begun anew holds nothing of an earlier one's.
struct pause_follow_t {
    pause_follow_t *next;
    lv_obj_t *obj;
    int guard;
    bool textarea;                // a text area's text, else a label's
    bool showing;                 // the object tells the pause now
    bool seen;                    // looked at in the running pass
    pause_answer_end_cb_t ended;  // an answer's end, called once when the pause ends
    char prompt[PASSWORD_GUARD_TEXT_SIZE];  // a prompt's own text, put back when the pause ends
};

void pause_follow_task(lv_task_t *task);

lv_task_t *pause_task_find(void)
{
    for (lv_task_t *t = lv_task_get_next(nullptr); t; t = lv_task_get_next(t))
        if (t->task_cb == pause_follow_task)
            return t;
    return nullptr;
}

void pause_text_set(pause_follow_t *f, const char *text)
{
    if (f->textarea) {
        if (strcmp(lv_textarea_get_text(f->obj), text) != 0)
            lv_textarea_set_text(f->obj, text);
    } else if (strcmp(lv_label_get_text(f->obj), text) != 0) {
        lv_label_set_text(f->obj, text);
    }
}

// An answer's end may delete its object, and with it the follower: nothing of f is used after it.
void pause_follow_show(pause_follow_t *f)
{
    char text[PASSWORD_GUARD_TEXT_SIZE];
    if (password_guard_paused_text(f->guard, text, sizeof text)) {
        pause_text_set(f, text);
        f->showing = true;
        return;
    }
    if (!f->showing)
        return;
    f->showing = false;
    if (f->ended)
        f->ended(f->obj);
    else
        pause_text_set(f, f->prompt);
}

// Every follower in one pass. An answer's end may delete followers, the last one with the task:
// the chain is walked again from the task for each.
void pause_follow_task(lv_task_t *task)
{
    for (auto *f = static_cast<pause_follow_t *>(task->user_data); f; f = f->next)
        f->seen = false;
    for (;;) {
        lv_task_t *t = pause_task_find();
        auto *f = t ? static_cast<pause_follow_t *>(t->user_data) : nullptr;
        while (f && f->seen)
            f = f->next;
        if (!f)
            return;
        f->seen = true;
        pause_follow_show(f);
    }
}

void pause_follow_event(lv_obj_t *obj, lv_event_t event)
{
    if (event != LV_EVENT_DELETE)
        return;
    auto *f = static_cast<pause_follow_t *>(lv_obj_get_user_data(obj));
    lv_task_t *task = pause_task_find();
    if (!f || !task)
        return;
    for (auto **at = reinterpret_cast<pause_follow_t **>(&task->user_data); *at; at = &(*at)->next) {
        if (*at != f)
            continue;
        *at = f->next;
        lv_obj_set_user_data(obj, nullptr);
        lv_mem_free(f);
        if (!task->user_data)
            lv_task_del(task);
        return;
    }
}

pause_follow_t *pause_follow_add(lv_obj_t *obj, int guard, const char *prompt, pause_answer_end_cb_t ended)
{
    if (!obj)
        return nullptr;
    auto *f = static_cast<pause_follow_t *>(lv_mem_alloc(sizeof(pause_follow_t)));
    if (!f)
        return nullptr;
    lv_task_t *task = pause_task_find();
    if (!task && !(task = lv_task_create(pause_follow_task, PAUSE_FOLLOW_MS, LV_TASK_PRIO_MID, nullptr))) {
        lv_mem_free(f);
        return nullptr;
    }
    lv_obj_type_t type{};
    lv_obj_get_type(obj, &type);
    f->next = static_cast<pause_follow_t *>(task->user_data);
    f->obj = obj;
    f->guard = guard;
    f->textarea = type.type[0] && strcmp(type.type[0], "lv_textarea") == 0;
    f->showing = false;
    f->seen = false;
    f->ended = ended;
    snprintf(f->prompt, sizeof f->prompt, "%s", prompt ? prompt : "");
    task->user_data = f;
    lv_obj_set_user_data(obj, f);
    lv_obj_set_event_cb(obj, pause_follow_event);
    return f;
}

// The shared counter, reached through the digit label of position 1.
int *code_counter(lv_obj_t *parent)
{
    lv_obj_t *obj = code_obj(parent, CODE_ENTRY_COUNTER_ID);
    return obj ? static_cast<int *>(lv_obj_get_user_data(obj)) : nullptr;
}

lv_obj_t *code_part_create(lv_obj_t *parent, bool label, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h,
                           uint32_t id)
{
    lv_obj_t *obj = label ? lv_label_create(parent, nullptr) : lv_obj_create(parent, nullptr);
    if (!obj)
        return nullptr;
    if (label) {
        lv_label_set_long_mode(obj, LV_LABEL_LONG_CROP);
        lv_label_set_align(obj, LV_LABEL_ALIGN_CENTER);
        lv_label_set_text(obj, "");
        if (lv_ft_font_28)
            lv_obj_set_style_local_text_font(obj, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, lv_ft_font_28);
    } else {
        lv_obj_set_click(obj, false);
        lv_obj_set_style_local_bg_color(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(0xFFFFFF));
        lv_obj_set_style_local_bg_opa(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    }
    lv_obj_set_size(obj, w, h);
    lv_obj_set_pos(obj, x, y);
    lv_obj_set_id(obj, id);
    lv_obj_set_user_data(obj, &g_code_count);
    return obj;
}

} // namespace

// ---- Number rollers --------------------------------------------------------------------------

lv_obj_t *setting_roller_create(lv_obj_t *parent, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h,
                                int min, int max, int current, uint32_t id)
{
    parent = parent ? parent : lv_scr_act();
    lv_obj_t *frame = lv_obj_create(parent, nullptr);
    if (frame) {
        lv_obj_set_pos(frame, x, y);
        lv_obj_set_size(frame, w, h);
        lv_obj_set_click(frame, false);
        pattern(frame, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, &rom_img_roller_frame, PATTERN_CENTRE);
    }
    lv_obj_t *roller = lv_roller_create(parent, nullptr);
    if (!roller)
        return nullptr;
    lv_obj_set_id(roller, id);
    lv_obj_set_style_local_text_line_space(roller, LV_ROLLER_PART_BG, LV_STATE_DEFAULT, 30);
    lv_obj_set_style_local_bg_opa(roller, LV_ROLLER_PART_SELECTED, LV_STATE_DEFAULT, LV_OPA_TRANSP);

    // Options from max down to min; numbers that do not fit the buffer are left out.
    char options[ROLLER_OPTIONS_SIZE];
    size_t used = 0;
    options[0] = '\0';
    for (int v = max; v >= min; v--) {
        int n = snprintf(options + used, sizeof(options) - used, used ? "\n%02d" : "%02d", v);
        if (n < 0 || (size_t)n >= sizeof(options) - used) {
            options[used] = '\0';
            break;
        }
        used += (size_t)n;
    }
    lv_roller_set_options(roller, options, LV_ROLLER_MODE_INFINITE);
    lv_roller_set_visible_row_count(roller, 1);
    lv_roller_set_fix_width(roller, (lv_coord_t)(w + ROLLER_EXTRA_W));
    if (frame)
        lv_obj_align(roller, frame, LV_ALIGN_CENTER, 0, 0);
    else
        lv_obj_set_pos(roller, x, y);
    lv_obj_set_ext_click_area(roller, 0, 0, ROLLER_TOUCH_PAD, ROLLER_TOUCH_PAD);
    // A current value outside the range shows the nearest end.
    int shown = current > max ? max : current < min ? min : current;
    if (max >= min)
        lv_roller_set_selected(roller, (uint16_t)(max - shown), LV_ANIM_OFF);
    lv_obj_set_user_data(roller, lv_obj_get_user_data(parent));
    layout_obj_action_set(roller, &g_roller_record);
    return roller;
}

void setting_roller_changed_event(lv_obj_t *obj, int event)
{
    if (event != LV_EVENT_VALUE_CHANGED)
        return;
    int *changed = static_cast<int *>(lv_obj_get_user_data(obj));
    if (changed && *changed == 0)
        *changed = 1;
}

// ---- Keypad ----------------------------------------------------------------------------------

lv_obj_t *setting_keypad_create(lv_obj_t *parent, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h,
                                const layout_btn_cb_t *record)
{
    lv_obj_t *kb = lv_keyboard_create(parent ? parent : lv_scr_act(), nullptr);
    if (!kb) {
        printf("create keyboard failed ");
        return nullptr;
    }
    // This keyboard's own map: the shared per-mode tables stay as other screens set them.
    lv_btnmatrix_set_map(kb, KEYPAD_MAP);
    lv_btnmatrix_set_ctrl_map(kb, KEYPAD_CTRL);
    lv_obj_set_pos(kb, x, y);
    lv_obj_set_size(kb, w, h);
    if (lv_ft_font_40)
        lv_obj_set_style_local_text_font(kb, LV_KEYBOARD_PART_BTN, LV_STATE_DEFAULT, lv_ft_font_40);
    for (lv_state_t state : {LV_STATE_DEFAULT, LV_STATE_PRESSED})
        lv_obj_set_style_local_bg_opa(kb, LV_KEYBOARD_PART_BTN, state, LV_OPA_COVER);
    lv_obj_set_style_local_bg_color(kb, LV_KEYBOARD_PART_BTN, LV_STATE_DEFAULT, lv_color_hex(0x1E1E1E));
    lv_obj_set_style_local_bg_color(kb, LV_KEYBOARD_PART_BTN, LV_STATE_PRESSED, lv_color_hex(0x399535));
    lv_obj_set_style_local_radius(kb, LV_KEYBOARD_PART_BTN, LV_STATE_DEFAULT, 60);
    lv_obj_set_style_local_bg_opa(kb, LV_KEYBOARD_PART_BG, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_style_local_border_opa(kb, LV_KEYBOARD_PART_BG, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_style_local_pad_inner(kb, LV_KEYBOARD_PART_BG, LV_STATE_DEFAULT, 35);
    lv_keyboard_set_pattern_image(kb, SETTING_KEYPAD_KEY_DELETE, &rom_img_key_delete);
    if (record)
        layout_obj_action_set(kb, record);
    return kb;
}

// ---- Code entry ------------------------------------------------------------------------------

lv_obj_t *code_entry_panel_create(lv_obj_t *parent, uint32_t cont_id, uint32_t label_id, const char *prompt)
{
    lv_obj_t *cont = lv_obj_create(parent, nullptr);
    if (!cont)
        return nullptr;
    lv_obj_set_pos(cont, 700, 295);
    lv_obj_set_size(cont, 400, 250);
    lv_obj_set_style_local_bg_opa(cont, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_style_local_border_width(cont, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_click(cont, false);
    lv_obj_set_id(cont, cont_id);
    lv_obj_t *label = lv_label_create(cont, nullptr);
    if (label) {
        lv_label_set_long_mode(label, LV_LABEL_LONG_CROP);
        lv_obj_set_size(label, 400, 60);
        lv_label_set_align(label, LV_LABEL_ALIGN_CENTER);
        if (lv_ft_font_28)
            lv_obj_set_style_local_text_font(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, lv_ft_font_28);
        lv_label_set_text(label, prompt);
        lv_obj_align(label, cont, LV_ALIGN_IN_TOP_MID, 0, 0);
        lv_obj_set_id(label, label_id);
    }
    code_entry_create(cont, 0, 91, 1);
    return cont;
}

int code_entry_create(lv_obj_t *parent, lv_coord_t x, lv_coord_t y, int count)
{
    g_code_count = 0;
    if (count < 1)
        return 0;
    // Ids of more than two entries would run into the dots' ids.
    int entries = count > CODE_ENTRY_MAX_POSITIONS / CODE_ENTRY_DIGITS ? CODE_ENTRY_MAX_POSITIONS / CODE_ENTRY_DIGITS
                                                                       : count;
    for (int e = 0; e < entries; e++) {
        lv_coord_t top = (lv_coord_t)(y + CODE_ENTRY_STEP_Y * e);
        for (int j = 0; j < CODE_ENTRY_DIGITS; j++) {
            uint32_t k = (uint32_t)(CODE_ENTRY_DIGITS * e + j);
            code_part_create(parent, true, (lv_coord_t)(x + 104 * j), (lv_coord_t)(top + 14), 80, 80,
                             CODE_ENTRY_LABEL_ID + k);
            lv_obj_t *dot = code_part_create(parent, false, (lv_coord_t)(x + 22 + 107 * j), (lv_coord_t)(top + 29),
                                             16, 16, CODE_ENTRY_DOT_ID + k);
            if (dot) {
                lv_obj_set_style_local_radius(dot, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 60);
                lv_obj_set_hidden(dot, true);
            }
            code_part_create(parent, false, (lv_coord_t)(x + 104 * j), (lv_coord_t)(top + 74), 80, 4,
                             CODE_ENTRY_LINE_ID + k);
        }
    }
    return 1;
}

int code_entry_append(lv_obj_t *parent, const char *text, int length)
{
    int *count = code_counter(parent);
    if (!count || *count >= length)
        return 0;
    uint32_t id = CODE_ENTRY_LABEL_ID + (uint32_t)*count;
    lv_obj_t *label = code_obj(parent, id);
    if (!label) {
        printf("dind id:%d failed \n", (int)id);
        return 0;
    }
    lv_obj_set_hidden(label, false);
    lv_label_set_text(label, text ? text : "");
    code_entry_cursor_set(parent, CODE_ENTRY_LINE_ID + (uint32_t)*count, length);
    (*count)++;
    lv_task_create_layout(code_entry_mask_task, CODE_ENTRY_MASK_MS, LV_TASK_PRIO_MID, label);
    return 1;
}

void code_entry_mask_task(lv_task_t *task)
{
    lv_obj_t *label = static_cast<lv_obj_t *>(task->user_data);
    int *count = static_cast<int *>(lv_obj_get_user_data(label));
    int pos = (int)((label->obj_id - CODE_ENTRY_LABEL_ID) % 10);
    // Erased meanwhile: wait until this position is typed again.
    if (!count || pos >= *count)
        return;
    lv_obj_set_hidden(label, true);
    lv_obj_t *dot = code_obj(lv_obj_get_parent(label), CODE_ENTRY_DOT_ID + (uint32_t)pos);
    if (dot)
        lv_obj_set_hidden(dot, false);
    lv_task_del(task);
}

int code_entry_cursor_set(lv_obj_t *parent, uint32_t id, int length)
{
    for (int i = 0; i < length; i++) {
        lv_obj_t *line = code_obj(parent, CODE_ENTRY_LINE_ID + (uint32_t)i);
        if (!line)
            continue;
        lv_obj_set_state(line, CODE_ENTRY_LINE_ID + (uint32_t)i == id ? LV_STATE_CHECKED : LV_STATE_DEFAULT);
    }
    return 1;
}

int code_entry_key(lv_obj_t *keypad, lv_obj_t *entry)
{
    const char *text = keypad != nullptr && entry != nullptr ? lv_btnmatrix_get_active_btn_text(keypad) : nullptr;
    if (text == nullptr)
        return 0;
    if (text[0] == ' ') {
        code_entry_erase(entry, CODE_ENTRY_DIGITS);
        return 0;
    }
    return code_entry_append(entry, text, CODE_ENTRY_DIGITS) && code_entry_len(entry) == CODE_ENTRY_DIGITS;
}

int code_entry_erase(lv_obj_t *parent, int length)
{
    int *count = code_counter(parent);
    if (!count || *count <= 0)
        return 0;
    uint32_t pos = (uint32_t)(*count - 1);
    lv_obj_t *label = code_obj(parent, CODE_ENTRY_LABEL_ID + pos);
    if (!label) {
        printf("dind id:%d failed \n", (int)(CODE_ENTRY_LABEL_ID + pos));
        return 0;
    }
    lv_obj_t *dot = code_obj(parent, CODE_ENTRY_DOT_ID + pos);
    if (!dot)
        return 0;
    lv_obj_set_hidden(label, true);
    lv_obj_set_hidden(dot, true);
    // The underline of the position before it marks the last typed digit (none when empty).
    code_entry_cursor_set(parent, (uint32_t)(CODE_ENTRY_LINE_ID - 2 + (uint32_t)*count), length);
    (*count)--;
    return 1;
}

int code_entry_read(lv_obj_t *parent, char *buffer, size_t size)
{
    int *count = code_counter(parent);
    if (!count || *count <= 0 || !buffer || size == 0)
        return 0;
    size_t used = strnlen(buffer, size);
    if (used >= size)
        return 0; // no terminated text to append to
    char digits[CODE_ENTRY_MAX_POSITIONS * 8 + 1] = "";
    size_t n = 0;
    for (int i = 0; i < *count; i++) {
        lv_obj_t *label = code_obj(parent, CODE_ENTRY_LABEL_ID + (uint32_t)i);
        if (!label) {
            printf("find obj failed %d\n", (int)(CODE_ENTRY_LABEL_ID + (uint32_t)i));
            return 0;
        }
        const char *text = lv_label_get_text(label);
        size_t len = text ? strlen(text) : 0;
        if (n + len >= sizeof(digits))
            return 0;
        memcpy(digits + n, text, len);
        n += len;
    }
    if (used + n >= size)
        return 0;
    memcpy(buffer + used, digits, n + 1);
    return 1;
}

int code_entry_len(lv_obj_t *parent)
{
    int *count = code_counter(parent);
    return count ? *count : 0;
}

int code_entry_clear(lv_obj_t *parent, int length)
{
    int *count = code_counter(parent);
    if (!count)
        return 0;
    *count = 0;
    for (int i = 0; i < length; i++) {
        lv_obj_t *label = code_obj(parent, CODE_ENTRY_LABEL_ID + (uint32_t)i);
        lv_obj_t *dot = code_obj(parent, CODE_ENTRY_DOT_ID + (uint32_t)i);
        lv_obj_t *line = code_obj(parent, CODE_ENTRY_LINE_ID + (uint32_t)i);
        if (label)
            lv_obj_set_hidden(label, true);
        if (dot)
            lv_obj_set_hidden(dot, true);
        if (line)
            lv_obj_set_state(line, LV_STATE_DEFAULT);
    }
    return 1;
}

int code_entry_pause_follow(lv_obj_t *label, int guard, const char *prompt)
{
    pause_follow_t *f = pause_follow_add(label, guard, prompt, nullptr);
    if (!f)
        return 0;
    pause_follow_show(f);  // a keypad opened while a pause runs tells it at once
    return 1;
}

int code_entry_pause_answer_follow(lv_obj_t *text, int guard, pause_answer_end_cb_t ended)
{
    pause_follow_t *f = pause_follow_add(text, guard, nullptr, ended);
    if (!f)
        return 0;
    f->showing = true;  // made to tell the pause; one already over ends it at the next look
    return 1;
}
