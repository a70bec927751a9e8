// Themes on the widgets: which names each creator applies, in order, and per-part styles.
#include <string>
#include <vector>

#include "lv_test_env.h"

namespace {

// Creates widgets under a theme whose callback notes which object got which name, then compares
// the notes for the new widget with the expected chain. The callback also attaches one shared
// style to a chosen part, so reading the radius back from the widget shows whether that style
// arrived and stayed. The list is emptied before each creation, and the style has to be
// initialised before the first widget is made under this theme. The last test instead looks at
// what the fixture's own theme does to a new screen and its child.
std::vector<std::pair<lv_obj_t *, int>> applied;
// Shared by address between the widgets styled in apply, so it has to outlive them.
lv_style_t part_style;

/* Records the names applied to the watched object and styles one part of a few widgets. */
void apply(lv_theme_t *, lv_obj_t *obj, lv_theme_style_t name)
{
    applied.emplace_back(obj, name);
    // Names without a case, such as LV_THEME_OBJ or LV_THEME_CONT, are recorded but add no style.
    switch (name) {
    case LV_THEME_SLIDER: lv_obj_add_style(obj, LV_SLIDER_PART_KNOB, &part_style); break;
    case LV_THEME_SWITCH: lv_obj_add_style(obj, LV_SWITCH_PART_INDIC, &part_style); break;
    case LV_THEME_ROLLER: lv_obj_add_style(obj, LV_ROLLER_PART_SELECTED, &part_style); break;
    case LV_THEME_TEXTAREA: lv_obj_add_style(obj, LV_TEXTAREA_PART_CURSOR, &part_style); break;
    case LV_THEME_BTNMATRIX: lv_obj_add_style(obj, LV_BTNMATRIX_PART_BTN, &part_style); break;
    case LV_THEME_CHECKBOX: lv_obj_add_style(obj, LV_CHECKBOX_PART_BULLET, &part_style); break;
    case LV_THEME_ARC: lv_obj_add_style(obj, LV_ARC_PART_INDIC, &part_style); break;
    default: break;
    }
}

using Creator = lv_obj_t *(*)(lv_obj_t *, const lv_obj_t *);

} // namespace

TEST_F(LvTest, EveryWidgetAppliesItsAncestorsThenItsOwnThemeName)
{
    static lv_theme_t theme;
    lv_theme_copy(&theme, lv_theme_get_act());
    lv_theme_set_apply_cb(&theme, apply);
    // Without a base theme only apply runs for a name, so neither other styles nor other callbacks
    // can affect the radius read back.
    theme.base = nullptr;
    lv_theme_set_act(&theme);
    lv_style_init(&part_style);
    lv_style_set_radius(&part_style, LV_STATE_DEFAULT, 7);
    struct Row {
        const char *name;
        Creator create;
        // The names expected after LV_THEME_OBJ, which is common to the rows and is put in front
        // when comparing.
        std::vector<int> names;
        uint8_t part; /* the part the theme styled */
    };
    const Row rows[] = {
        {"bar", lv_bar_create, {LV_THEME_BAR}, LV_BAR_PART_BG},
        {"slider", lv_slider_create, {LV_THEME_BAR, LV_THEME_SLIDER}, LV_SLIDER_PART_KNOB},
        {"switch", lv_switch_create, {LV_THEME_BAR, LV_THEME_SWITCH}, LV_SWITCH_PART_INDIC},
        {"checkbox", lv_checkbox_create, {LV_THEME_CONT, LV_THEME_BTN, LV_THEME_CHECKBOX}, LV_CHECKBOX_PART_BULLET},
        {"roller", lv_roller_create, {LV_THEME_CONT, LV_THEME_PAGE, LV_THEME_ROLLER}, LV_ROLLER_PART_SELECTED},
        {"textarea", lv_textarea_create, {LV_THEME_CONT, LV_THEME_PAGE, LV_THEME_TEXTAREA}, LV_TEXTAREA_PART_CURSOR},
        {"btnmatrix", lv_btnmatrix_create, {LV_THEME_BTNMATRIX}, LV_BTNMATRIX_PART_BTN},
        {"keyboard", lv_keyboard_create, {LV_THEME_BTNMATRIX, LV_THEME_KEYBOARD}, LV_BTNMATRIX_PART_BG},
        {"arc", lv_arc_create, {LV_THEME_ARC}, LV_ARC_PART_INDIC},
        {"spinner", lv_spinner_create, {LV_THEME_ARC, LV_THEME_SPINNER}, LV_ARC_PART_INDIC},
        {"canvas", lv_canvas_create, {LV_THEME_IMAGE, LV_THEME_CANVAS}, LV_CANVAS_PART_MAIN},
    };
    for (const Row &r : rows) {
        applied.clear();
        lv_obj_t *o = r.create(lv_scr_act(), nullptr);
        ASSERT_NE(o, nullptr) << r.name;
        /* Only the names applied to the widget itself; its children get their own. */
        std::vector<int> got;
        for (const auto &[obj, name] : applied)
            if (obj == o)
                got.push_back(name);
        // For the slider this gives OBJ, BAR, SLIDER: the order runs from the most basic type to
        // the widget's own.
        std::vector<int> want = {LV_THEME_OBJ};
        want.insert(want.end(), r.names.begin(), r.names.end());
        EXPECT_EQ(got, want) << r.name;
        /* The spinner's own name cleans the indicator the arc's name had styled. */
        bool styled = r.part != LV_BAR_PART_BG && r.part != LV_CANVAS_PART_MAIN && r.part != LV_BTNMATRIX_PART_BG &&
                      std::string(r.name) != "spinner";
        // Bar, keyboard, canvas and spinner are expected to read 0, the others 7. The keyboard
        // also passes through the button matrix name, but that styles its keys, while this row
        // reads the background.
        EXPECT_EQ(lv_obj_get_style_radius(o, r.part), styled ? 7 : 0) << r.name;
    }
    // Widgets created after this no longer reach apply.
    lv_theme_set_act(nullptr);
}

TEST_F(LvTest, EmptyThemeMakesScreensOpaqueAndNothingElse)
{
    /* The default screen was made before the test's theme; a new one gets it. */
    lv_obj_t *scr = lv_obj_create(nullptr, nullptr);
    // Having a parent makes this an ordinary object; the one above has none and is therefore a
    // screen.
    lv_obj_t *child = lv_obj_create(scr, nullptr);
    struct Row {
        lv_obj_t *obj;
        lv_opa_t opa;
    };
    for (const Row r : {Row{scr, LV_OPA_COVER}, Row{child, LV_OPA_TRANSP}})
        EXPECT_EQ(lv_obj_get_style_bg_opa(r.obj, LV_OBJ_PART_MAIN), r.opa);
    lv_obj_set_pos(child, 0, 0);
    // Only the loaded screen is drawn, so this has to precede the refresh for the pixel check to
    // see it.
    lv_scr_load(scr);
    refresh();
    EXPECT_EQ(px(kHor - 1, kVer - 1), lv_color_to16(LV_COLOR_WHITE)) << "drawn in the screen's white";
}
