// The numbers screens and stored settings rely on must equal the library's published ones.
#include "lv_test_env.h"

namespace {

// One comparison: the constant's spelling for the failure message, the value it compiles to, and
// the literal it has to equal.
struct Num {
    const char *name;
    long value;
    long expected;
};

// The # operator takes the argument before macro expansion, so the message shows the identifier
// even where the constant is itself a macro. N(LV_RES_OK, 1) becomes Num{"LV_RES_OK",
// (long)(LV_RES_OK), (long)(1)}. Both sides get the same cast, so an unsigned 0xFFFFFFFF matches
// itself whether long has 32 or 64 bits.
#define N(name, expected) Num{#name, (long)(name), (long)(expected)}

// The right-hand column has to stay literal: writing a library constant there would compare the
// library with itself. Style property ids are built from bits. LV_STYLE_TEXT_COLOR is 0x8089, the
// inherit bit 0x8000 plus 0x89, while LV_STYLE_BG_COLOR, 0x0029, lacks that bit. A state is
// shifted left by LV_STYLE_STATE_POS, so LV_STATE_PRESSED, 0x10, becomes 0x1000, inside
// LV_STYLE_STATE_MASK and clear of both the inherit bit and the property's low byte.
const Num kNumbers[] = {
    // events
    N(LV_EVENT_PRESSED, 0), N(LV_EVENT_PRESSING, 1), N(LV_EVENT_PRESS_LOST, 2), N(LV_EVENT_SHORT_CLICKED, 3),
    N(LV_EVENT_LONG_PRESSED, 4), N(LV_EVENT_LONG_PRESSED_REPEAT, 5), N(LV_EVENT_CLICKED, 6),
    N(LV_EVENT_RELEASED, 7), N(LV_EVENT_DRAG_BEGIN, 8), N(LV_EVENT_DRAG_END, 9), N(LV_EVENT_DRAG_THROW_BEGIN, 10),
    N(LV_EVENT_GESTURE, 11), N(LV_EVENT_KEY, 12), N(LV_EVENT_FOCUSED, 13), N(LV_EVENT_DEFOCUSED, 14),
    N(LV_EVENT_LEAVE, 15), N(LV_EVENT_VALUE_CHANGED, 16), N(LV_EVENT_INSERT, 17), N(LV_EVENT_REFRESH, 18),
    N(LV_EVENT_APPLY, 19), N(LV_EVENT_CANCEL, 20), N(LV_EVENT_DELETE, 21), N(_LV_EVENT_LAST, 22),
    // signals
    N(LV_SIGNAL_CLEANUP, 0), N(LV_SIGNAL_CHILD_CHG, 1), N(LV_SIGNAL_COORD_CHG, 2), N(LV_SIGNAL_STYLE_CHG, 4),
    N(LV_SIGNAL_GET_TYPE, 7), N(LV_SIGNAL_GET_STYLE, 8), N(LV_SIGNAL_HIT_TEST, 10), N(LV_SIGNAL_PRESSED, 11),
    N(LV_SIGNAL_RELEASED, 14), N(LV_SIGNAL_DRAG_END, 19), N(LV_SIGNAL_FOCUS, 22), N(LV_SIGNAL_CONTROL, 24),
    N(LV_SIGNAL_GET_EDITABLE, 25),
    // states
    N(LV_STATE_DEFAULT, 0x00), N(LV_STATE_CHECKED, 0x01), N(LV_STATE_FOCUSED, 0x02), N(LV_STATE_EDITED, 0x04),
    N(LV_STATE_HOVERED, 0x08), N(LV_STATE_PRESSED, 0x10), N(LV_STATE_DISABLED, 0x20),
    // style properties (a sample of every group and type, and all inherited ones)
    N(LV_STYLE_RADIUS, 0x0001), N(LV_STYLE_SIZE, 0x0003), N(LV_STYLE_TRANSFORM_ZOOM, 0x0007),
    N(LV_STYLE_OPA_SCALE, 0x800C), N(LV_STYLE_PAD_TOP, 0x0010), N(LV_STYLE_PAD_INNER, 0x0014),
    N(LV_STYLE_MARGIN_RIGHT, 0x0018), N(LV_STYLE_BG_COLOR, 0x0029), N(LV_STYLE_BG_GRAD_COLOR, 0x002A),
    N(LV_STYLE_BG_OPA, 0x002C), N(LV_STYLE_BORDER_WIDTH, 0x0030), N(LV_STYLE_BORDER_SIDE, 0x0031),
    N(LV_STYLE_BORDER_POST, 0x0033), N(LV_STYLE_BORDER_COLOR, 0x0039), N(LV_STYLE_OUTLINE_OPA, 0x004C),
    N(LV_STYLE_SHADOW_COLOR, 0x0059), N(LV_STYLE_PATTERN_REPEAT, 0x0061), N(LV_STYLE_PATTERN_RECOLOR, 0x0069),
    N(LV_STYLE_PATTERN_OPA, 0x006C), N(LV_STYLE_PATTERN_RECOLOR_OPA, 0x006D), N(LV_STYLE_PATTERN_IMAGE, 0x006E),
    N(LV_STYLE_VALUE_ALIGN, 0x0075), N(LV_STYLE_VALUE_FONT, 0x007E), N(LV_STYLE_VALUE_STR, 0x007F),
    N(LV_STYLE_TEXT_LETTER_SPACE, 0x8080), N(LV_STYLE_TEXT_LINE_SPACE, 0x8081), N(LV_STYLE_TEXT_DECOR, 0x8082),
    N(LV_STYLE_TEXT_COLOR, 0x8089), N(LV_STYLE_TEXT_SEL_BG_COLOR, 0x808B), N(LV_STYLE_TEXT_OPA, 0x808C),
    N(LV_STYLE_TEXT_FONT, 0x808E), N(LV_STYLE_LINE_WIDTH, 0x0090), N(LV_STYLE_LINE_ROUNDED, 0x0094),
    N(LV_STYLE_IMAGE_BLEND_MODE, 0x80A0), N(LV_STYLE_IMAGE_RECOLOR, 0x80A9), N(LV_STYLE_IMAGE_OPA, 0x80AC),
    N(LV_STYLE_IMAGE_RECOLOR_OPA, 0x80AD), N(LV_STYLE_TRANSITION_TIME, 0x00B0), N(LV_STYLE_TRANSITION_PATH, 0x00BE),
    N(LV_STYLE_SCALE_WIDTH, 0x00C0), N(LV_STYLE_SCALE_END_COLOR, 0x00CA), N(LV_STYLE_STATE_POS, 8),
    N(LV_STYLE_STATE_MASK, 0x7F00), N(LV_STYLE_INHERIT_MASK, 0x8000), N(LV_RADIUS_CIRCLE, 0x7FFF),
    // alignment
    N(LV_ALIGN_CENTER, 0), N(LV_ALIGN_IN_TOP_LEFT, 1), N(LV_ALIGN_IN_TOP_MID, 2), N(LV_ALIGN_IN_TOP_RIGHT, 3),
    N(LV_ALIGN_IN_BOTTOM_LEFT, 4), N(LV_ALIGN_IN_BOTTOM_MID, 5), N(LV_ALIGN_IN_BOTTOM_RIGHT, 6),
    N(LV_ALIGN_IN_LEFT_MID, 7), N(LV_ALIGN_IN_RIGHT_MID, 8), N(LV_ALIGN_OUT_TOP_LEFT, 9),
    N(LV_ALIGN_OUT_TOP_MID, 10), N(LV_ALIGN_OUT_TOP_RIGHT, 11), N(LV_ALIGN_OUT_BOTTOM_LEFT, 12),
    N(LV_ALIGN_OUT_BOTTOM_MID, 13), N(LV_ALIGN_OUT_BOTTOM_RIGHT, 14), N(LV_ALIGN_OUT_LEFT_TOP, 15),
    N(LV_ALIGN_OUT_LEFT_MID, 16), N(LV_ALIGN_OUT_LEFT_BOTTOM, 17), N(LV_ALIGN_OUT_RIGHT_TOP, 18),
    N(LV_ALIGN_OUT_RIGHT_MID, 19), N(LV_ALIGN_OUT_RIGHT_BOTTOM, 20),
    // tasks
    N(LV_TASK_PRIO_OFF, 0), N(LV_TASK_PRIO_LOWEST, 1), N(LV_TASK_PRIO_LOW, 2), N(LV_TASK_PRIO_MID, 3),
    N(LV_TASK_PRIO_HIGH, 4), N(LV_TASK_PRIO_HIGHEST, 5), N(LV_NO_TASK_READY, 0xFFFFFFFF),
    // labels
    N(LV_LABEL_LONG_EXPAND, 0), N(LV_LABEL_LONG_BREAK, 1), N(LV_LABEL_LONG_DOT, 2), N(LV_LABEL_LONG_SROLL, 3),
    N(LV_LABEL_LONG_SROLL_CIRC, 4), N(LV_LABEL_LONG_CROP, 5), N(LV_LABEL_ALIGN_LEFT, 0),
    N(LV_LABEL_ALIGN_CENTER, 1), N(LV_LABEL_ALIGN_RIGHT, 2), N(LV_LABEL_ALIGN_AUTO, 3), N(LV_LABEL_DOT_NUM, 3),
    N(LV_LABEL_POS_LAST, 0xFFFF),
    // misc
    N(LV_RES_INV, 0), N(LV_RES_OK, 1), N(LV_DESIGN_DRAW_MAIN, 0), N(LV_DESIGN_DRAW_POST, 1),
    N(LV_DESIGN_COVER_CHK, 2), N(LV_DESIGN_RES_MASKED, 3), N(LV_PROTECT_PRESS_LOST, 0x10),
    N(LV_PROTECT_CLICK_FOCUS, 0x20), N(LV_PROTECT_EVENT_TO_DISABLED, 0x40), N(LV_OPA_MIN, 2), N(LV_OPA_MAX, 253),
    N(LV_OPA_50, 127), N(LV_COORD_MAX, 31768), N(LV_COORD_MIN, -31768), N(LV_LAYOUT_CENTER, 1),
    N(LV_LAYOUT_PRETTY_MID, 9), N(LV_LAYOUT_GRID, 11), N(LV_FIT_TIGHT, 1), N(LV_FIT_MAX, 3),
    N(LV_BTN_STATE_CHECKED_DISABLED, 5), N(LV_SCROLLBAR_MODE_AUTO, 3), N(LV_SCROLLBAR_MODE_UNHIDE, 8),
    N(LV_PAGE_PART_SCROLLBAR, 1), N(LV_PAGE_PART_EDGE_FLASH, 2), N(LV_PAGE_PART_SCROLLABLE, 0x40),
    N(LV_IMG_CF_TRUE_COLOR, 4), N(LV_IMG_CF_TRUE_COLOR_ALPHA, 5), N(LV_IMG_CF_ALPHA_8BIT, 14),
    N(LV_IMG_SRC_VARIABLE, 0), N(LV_IMG_SRC_FILE, 1), N(LV_IMG_SRC_SYMBOL, 2), N(LV_THEME_SCR, 1),
    N(LV_THEME_OBJ, 2), N(LV_THEME_BTN, 5), N(LV_THEME_CONT, 11), N(LV_THEME_IMAGE, 15), N(LV_THEME_LABEL, 18),
    N(LV_THEME_PAGE, 27), N(LV_THEME_WIN_BTN, 40), N(LV_THEME_CUSTOM_START, 41), N(LV_INDEV_TYPE_POINTER, 1),
    N(LV_DRAG_DIR_BOTH, 3), N(LV_DRAG_DIR_ONE, 4), N(LV_GESTURE_DIR_RIGHT, 3), N(LV_KEY_ENTER, 10),
    N(LV_BORDER_SIDE_FULL, 0x0F), N(LV_BORDER_SIDE_INTERNAL, 0x10), N(LV_GRAD_DIR_HOR, 2),
};

} // namespace

TEST(LvNumbers, EqualTheLibraryValues)
{
    // EXPECT_EQ carries on after a mismatch, so one run names every constant that moved, which
    // shows whether a single value or a whole enum shifted.
    for (const Num &n : kNumbers)
        EXPECT_EQ(n.value, n.expected) << n.name;
}

TEST(LvNumbers, RecordLayouts)
{
    EXPECT_EQ(sizeof(lv_img_header_t), 4u);
    EXPECT_EQ(sizeof(lv_color_t), 2u);
    EXPECT_EQ(sizeof(lv_coord_t), 2u);
    // The braces zero the bits that are not assigned below. Without them the word compared later
    // would hold indeterminate bits.
    lv_img_header_t h{};
    h.cf = LV_IMG_CF_TRUE_COLOR;
    // 300 needs nine bits, so it would spill into the neighbouring field if width or height were
    // packed in eight.
    h.w = 300;
    h.h = 300;
    uint32_t word;
    // Copying the bytes reads the bit fields as one integer without the aliasing problem of a
    // pointer cast.
    memcpy(&word, &h, 4);
    // The format sits in the lowest bits, the width starts at bit 10 and the height at bit 21: 4 +
    // 307200 + 629145600 = 629452804. This also fixes the byte order, as the low bits must come
    // first in memory.
    EXPECT_EQ(word, 4u | (300u << 10) | (300u << 21));
    // Sixteen-bit colour keeps 5 bits of red, 6 of green and 5 of blue. Full red is 31 << 11 =
    // 0xF800, full green 63 << 5 = 0x07E0 and full blue 31 = 0x001F.
    EXPECT_EQ(lv_color_make(0xFF, 0, 0).full, 0xF800);
    EXPECT_EQ(lv_color_hex(0x00FF00).full, 0x07E0);
    // The short form repeats each hex digit, so 0x00F means 0x0000FF and gives full blue.
    EXPECT_EQ(lv_color_hex3(0x00F).full, 0x001F);
}

TEST_F(LvTest, DensityAndDefaultSizes)
{
    // Zero stays zero, but 1 must not vanish: at the ratio seen below, 81 to 100, it would
    // truncate to 0.
    EXPECT_EQ(LV_DPX(0), 0);
    EXPECT_EQ(LV_DPX(1), 1);
    EXPECT_EQ(LV_DPX(10), 8);
    // 41 and 81 return in the rows below as 42 and 82, because a default-sized object includes
    // both of its end pixels.
    EXPECT_EQ(LV_DPX(50), 41);
    EXPECT_EQ(LV_DPX(100), 81);
    /* A new object spans LV_OBJ_DEF_WIDTH/HEIGHT past its parent's starting corner, both ends
     * included; right to left it starts at the parent's right edge, and a size set afterwards
     * keeps that edge. Widgets that size themselves keep their own size. */
    lv_obj_t *par = lv_obj_create(lv_scr_act(), nullptr);
    // An origin away from (0, 0), with x and y different, exposes a mix-up of screen and parent
    // coordinates or of the two axes.
    lv_obj_set_pos(par, 10, 20);
    lv_obj_set_size(par, 300, 200); /* x 10..309, y 20..219 */
    struct Row {
        const char *what;
        // The create functions share this signature, so plain function pointers can drive every
        // row through the same checks.
        lv_obj_t *(*make)(lv_obj_t *, const lv_obj_t *);
        lv_bidi_dir_t dir;
        lv_coord_t w, h, x1, x2; /* size, and the ends on the screen */
    };
    // Left to right, x2 is 10 + 82 - 1 = 91. Right to left, the parent's edge at 309 is fixed, so
    // x1 is 309 - 82 + 1 = 228, or 309 - 130 + 1 = 180 for the wider button.
    const Row rows[] = {
        {"object", lv_obj_create, LV_BIDI_DIR_LTR, 82, 42, 10, 91},
        {"container", lv_cont_create, LV_BIDI_DIR_LTR, 82, 42, 10, 91},
        {"page", lv_page_create, LV_BIDI_DIR_LTR, 82, 42, 10, 91},
        {"image without a source", lv_img_create, LV_BIDI_DIR_LTR, 82, 42, 10, 91},
        {"object, right to left", lv_obj_create, LV_BIDI_DIR_RTL, 82, 42, 228, 309},
        {"object, direction from the text", lv_obj_create, LV_BIDI_DIR_AUTO, 82, 42, 10, 91},
        {"button", lv_btn_create, LV_BIDI_DIR_LTR, 130, 43, 10, 139},
        {"button, right to left", lv_btn_create, LV_BIDI_DIR_RTL, 130, 43, 180, 309},
    };
    for (const Row &r : rows) {
        // The direction has to be set before the child is made, since creation is what picks the
        // starting edge.
        lv_obj_set_base_dir(par, r.dir);
        lv_obj_t *o = r.make(par, nullptr);
        EXPECT_EQ(lv_obj_get_width(o), r.w) << r.what;
        EXPECT_EQ(lv_obj_get_height(o), r.h) << r.what;
        EXPECT_EQ(o->coords.x1, r.x1) << r.what;
        EXPECT_EQ(o->coords.x2, r.x2) << r.what;
        // Direction affects only the horizontal axis, so the top stays at the parent's y in every
        // row.
        EXPECT_EQ(o->coords.y1, 20) << r.what;
        // Each row starts with an empty parent, so no child laid out under the previous direction
        // is left in it.
        lv_obj_del(o);
    }
    lv_obj_del(par);
    lv_obj_t *o = lv_obj_create(lv_scr_act(), nullptr);
    // Nothing in this test styles the object, so these are the values a widget gets when it sets
    // nothing itself. Part 0 is the main part.
    EXPECT_EQ(lv_obj_get_style_size(o, 0), 6);
    EXPECT_EQ(lv_obj_get_style_scale_width(o, 0), 16);
    EXPECT_EQ(lv_obj_get_style_border_side(o, 0), LV_BORDER_SIDE_FULL);
    EXPECT_EQ(lv_obj_get_style_bg_grad_stop(o, 0), 255);
    // 256 stands for a zoom of 1, so an untouched object is drawn at its own size.
    EXPECT_EQ(lv_obj_get_style_transform_zoom(o, 0), 256);
    // The background has a colour by default but is fully transparent, so setting only a
    // background colour shows nothing until the opacity is raised too.
    EXPECT_EQ(lv_obj_get_style_bg_opa(o, 0), LV_OPA_TRANSP);
    EXPECT_EQ(lv_obj_get_style_border_opa(o, 0), LV_OPA_COVER);
    EXPECT_EQ(lv_obj_get_style_bg_color(o, 0).full, LV_COLOR_WHITE.full);
    EXPECT_EQ(lv_obj_get_style_text_color(o, 0).full, LV_COLOR_BLACK.full);
    EXPECT_EQ(lv_obj_get_style_text_font(o, 0), lv_theme_get_font_normal());
}
