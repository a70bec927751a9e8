/*
 * Gives page tests a known starting state and lets them work a page through the widget tree and
 * simulated clicks. Rows and texts are found by walking the visible objects under the active
 * screen, and dialogs are clicked at points computed from their boxes. The stored record is read
 * back from its file, so a test can compare what was saved with what is in memory.
 */
#include "pages_env.h"

#include <cstdlib>
#include <cstring>

#include "board/board_gpio.h"
#include "board_io.h"
#include "language.h"
#include "layout_default.h"
#include "file_writer.h"

void PagesTest::SetUp()
{
    KitTest::SetUp();
    // A fatal assertion in the base set-up only returns from that function, so without this check
    // the steps below would still run.
    if (HasFatalFailure())
        return;
    gpio_lines_init();
    language_current_set(0);
    layout_default_reset();
}

user_data_t PagesTest::stored()
{
    user_data_t out{};
    std::string bytes;
    file_writer_sync();  // the saves so far are on the medium
    EXPECT_TRUE(board_read_file(USER_DATA_PATH, bytes));
    EXPECT_EQ(bytes.size(), sizeof out);
    // The size check above does not stop the function, so the copy is bounded: a short file leaves
    // the remaining bytes zero.
    std::memcpy(&out, bytes.data(), std::min(bytes.size(), sizeof out));
    return out;
}

void PagesTest::click_obj(lv_obj_t *obj)
{
    ASSERT_NE(obj, nullptr);
    gui_harness_run(LAYOUT_CLICK_MASK_WINDOW_MS + 100);
    gui_harness_click_obj(obj);
    gui_harness_run(60);
}

lv_obj_t *PagesTest::row(const char *title, lv_obj_t *parent)
{
    if (!parent)
        parent = lv_scr_act();
    for (lv_obj_t *c = lv_obj_get_child(parent, nullptr); c; c = lv_obj_get_child(parent, c)) {
        if (lv_obj_get_hidden(c))
            continue;
        const char *value = lv_obj_get_style_value_str(c, LV_OBJ_PART_MAIN);
        if (value && std::strcmp(value, title) == 0 && lv_obj_get_click(c))
            return c;
        // Depth first; a hidden object is skipped with its whole subtree, while a match that
        // cannot be clicked is still searched inside.
        if (lv_obj_t *found = row(title, c))
            return found;
    }
    return nullptr;
}

void PagesTest::click_row(const char *title)
{
    lv_obj_t *r = row(title);
    ASSERT_NE(r, nullptr) << title;
    click_title(r);
}

bool PagesTest::text_shown(const char *text, lv_obj_t *parent)
{
    if (!parent)
        parent = lv_scr_act();
    for (lv_obj_t *c = lv_obj_get_child(parent, nullptr); c; c = lv_obj_get_child(parent, c)) {
        if (lv_obj_get_hidden(c))
            continue;
        lv_obj_type_t t{};
        lv_obj_get_type(c, &t);
        // The type is checked first because the label getter is valid only on a label.
        if (std::strcmp(t.type[0], "lv_label") == 0 && std::strcmp(lv_label_get_text(c), text) == 0)
            return true;
        const char *value = lv_obj_get_style_value_str(c, LV_OBJ_PART_MAIN);
        if (value && std::strcmp(value, text) == 0)
            return true;
        if (text_shown(text, c))
            return true;
    }
    return false;
}

void PagesTest::dialog_choose(uint32_t box_id, uint32_t list_id, int line, int lines)
{
    lv_obj_t *list = child(screen_obj(box_id), list_id);
    ASSERT_NE(list, nullptr);
    lv_area_t a = coords(list);
    click((a.x1 + a.x2) / 2, a.y1 + (lv_area_get_height(&a) * (2 * line + 1)) / (2 * lines));
    dialog_confirm(box_id);
}

void PagesTest::dialog_confirm(uint32_t box_id)
{
    lv_obj_t *box = screen_obj(box_id);
    ASSERT_NE(box, nullptr);
    lv_area_t a = coords(box);
    click(a.x1 + 3 * lv_area_get_width(&a) / 4, a.y2 - 45);  // Confirm: the bottom-right half
}

void PagesTest::roller_turn(lv_obj_t *roller, int value)
{
    ASSERT_NE(roller, nullptr);
    uint16_t count = lv_roller_get_option_cnt(roller);
    for (uint16_t i = 0; i < count; i++) {
        lv_roller_set_selected(roller, i, LV_ANIM_OFF);
        if (roller_value(roller) == value) {
            // Selecting an option sends no event by itself, so the page hears of the matching one
            // only.
            lv_event_send(roller, LV_EVENT_VALUE_CHANGED, nullptr);
            return;
        }
    }
    FAIL() << "no option " << value;
}

int PagesTest::roller_value(lv_obj_t *roller)
{
    char text[8];
    lv_roller_get_selected_str(roller, text, sizeof text);
    return std::atoi(text);
}

std::string PagesTest::label_text(lv_obj_t *label)
{
    return label ? lv_label_get_text(label) : "";
}
