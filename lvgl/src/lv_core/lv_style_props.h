/* The style properties and their ids (generated from the library's property table). */
#ifndef LV_STYLE_PROPS_H
#define LV_STYLE_PROPS_H
/* The low byte is the id: its high nibble is the group, and its low nibble numbers the property
   and fixes its storage kind (0-8 integer, 9-B colour, C-D opacity, E-F pointer). Bits 8-14 stay
   zero here because the setters OR the state into them. A new id has to take a free nibble from
   the range of its kind, and it needs a line in _LV_STYLE_PROPERTIES too, or no setter is
   generated for it. */
enum {
    LV_STYLE_RADIUS = 0x0001,
    /* A bool in the API, but stored as an integer, hence an id nibble below 9. */
    LV_STYLE_CLIP_CORNER = 0x0002,
    LV_STYLE_SIZE = 0x0003,
    LV_STYLE_TRANSFORM_WIDTH = 0x0004,
    LV_STYLE_TRANSFORM_HEIGHT = 0x0005,
    LV_STYLE_TRANSFORM_ANGLE = 0x0006,
    LV_STYLE_TRANSFORM_ZOOM = 0x0007,
    /* The one inherited property of group 0: 0x000C | 0x8000. The inherit flag belongs to the
       property, not to its group. */
    LV_STYLE_OPA_SCALE = 0x800C,
    LV_STYLE_PAD_TOP = 0x0010,
    LV_STYLE_PAD_BOTTOM = 0x0011,
    LV_STYLE_PAD_LEFT = 0x0012,
    LV_STYLE_PAD_RIGHT = 0x0013,
    LV_STYLE_PAD_INNER = 0x0014,
    /* Margins continue the group of the paddings instead of opening their own. */
    LV_STYLE_MARGIN_TOP = 0x0015,
    LV_STYLE_MARGIN_BOTTOM = 0x0016,
    LV_STYLE_MARGIN_LEFT = 0x0017,
    /* Nibble 8 is the last integer slot, so group 1 is full for integers; the next id, 0x0019,
       would count as a colour. */
    LV_STYLE_MARGIN_RIGHT = 0x0018,
    /* The blend mode has no fixed place within a group: it is nibble 0 here, 2 for the border and
       4 for the shadow. It can't be computed from the group number. */
    LV_STYLE_BG_BLEND_MODE = 0x0020,
    LV_STYLE_BG_MAIN_STOP = 0x0021,
    LV_STYLE_BG_GRAD_STOP = 0x0022,
    /* Takes an LV_GRAD_DIR_ value, where 0 means no gradient. */
    LV_STYLE_BG_GRAD_DIR = 0x0023,
    /* Nibble 9 starts the colours; the gap after 0x0023 leaves 0x0024-0x0028 free for further
       integers of this group. */
    LV_STYLE_BG_COLOR = 0x0029,
    LV_STYLE_BG_GRAD_COLOR = 0x002A,
    LV_STYLE_BG_OPA = 0x002C,
    LV_STYLE_BORDER_WIDTH = 0x0030,
    /* Holds LV_BORDER_SIDE_ bits combined with OR: bottom and top together are 0x01 | 0x02 = 0x03. */
    LV_STYLE_BORDER_SIDE = 0x0031,
    LV_STYLE_BORDER_BLEND_MODE = 0x0032,
    LV_STYLE_BORDER_POST = 0x0033,
    LV_STYLE_BORDER_COLOR = 0x0039,
    /* Opacities start at nibble C, which is why this id does not follow directly on the border
       colour at 9. */
    LV_STYLE_BORDER_OPA = 0x003C,
    LV_STYLE_OUTLINE_WIDTH = 0x0040,
    LV_STYLE_OUTLINE_PAD = 0x0041,
    LV_STYLE_OUTLINE_BLEND_MODE = 0x0042,
    LV_STYLE_OUTLINE_COLOR = 0x0049,
    LV_STYLE_OUTLINE_OPA = 0x004C,
    LV_STYLE_SHADOW_WIDTH = 0x0050,
    /* The offsets use the signed 16-bit integer type, so negative values can be stored. */
    LV_STYLE_SHADOW_OFS_X = 0x0051,
    LV_STYLE_SHADOW_OFS_Y = 0x0052,
    LV_STYLE_SHADOW_SPREAD = 0x0053,
    LV_STYLE_SHADOW_BLEND_MODE = 0x0054,
    LV_STYLE_SHADOW_COLOR = 0x0059,
    LV_STYLE_SHADOW_OPA = 0x005C,
    LV_STYLE_PATTERN_BLEND_MODE = 0x0060,
    LV_STYLE_PATTERN_REPEAT = 0x0061,
    LV_STYLE_PATTERN_ALIGN = 0x0062, /* where a single pattern image sits (lv_align_t: 0, 2, 7, 8) */
    LV_STYLE_PATTERN_RECOLOR = 0x0069,
    LV_STYLE_PATTERN_OPA = 0x006C,
    /* Second and last opacity slot of the group; nibble E already means a pointer. */
    LV_STYLE_PATTERN_RECOLOR_OPA = 0x006D,
    /* Kept as an untyped pointer, so the setter accepts any object pointer without a compile-time
       check of what it points to. */
    LV_STYLE_PATTERN_IMAGE = 0x006E,
    LV_STYLE_VALUE_LETTER_SPACE = 0x0070,
    LV_STYLE_VALUE_LINE_SPACE = 0x0071,
    LV_STYLE_VALUE_BLEND_MODE = 0x0072,
    LV_STYLE_VALUE_OFS_X = 0x0073,
    LV_STYLE_VALUE_OFS_Y = 0x0074,
    /* Its setter takes lv_align_t, whereas the one for the pattern alignment takes a plain
       integer; both end up in integer storage. */
    LV_STYLE_VALUE_ALIGN = 0x0075,
    LV_STYLE_VALUE_COLOR = 0x0079,
    LV_STYLE_VALUE_OPA = 0x007C,
    LV_STYLE_VALUE_FONT = 0x007E,
    /* Nibble F is the last id of the group and its second pointer, so group 7 has no room for
       another one. */
    LV_STYLE_VALUE_STR = 0x007F,
    /* The 0x80 in the low byte is group 8, and the 0x80 in the high byte is the inherit flag. They
       look alike but are independent: masking with LV_STYLE_ID_MASK leaves 0x80 and drops the
       flag. */
    LV_STYLE_TEXT_LETTER_SPACE = 0x8080,
    LV_STYLE_TEXT_LINE_SPACE = 0x8081,
    /* Holds LV_TEXT_DECOR_ bits; underline and strikethrough together are 0x03. */
    LV_STYLE_TEXT_DECOR = 0x8082,
    LV_STYLE_TEXT_BLEND_MODE = 0x8083,
    LV_STYLE_TEXT_COLOR = 0x8089,
    LV_STYLE_TEXT_SEL_COLOR = 0x808A,
    /* Nibble B is the last colour slot, so the text group can't take a fourth colour. */
    LV_STYLE_TEXT_SEL_BG_COLOR = 0x808B,
    LV_STYLE_TEXT_OPA = 0x808C,
    LV_STYLE_TEXT_FONT = 0x808E,
    /* The line group is not inherited, although the text group before it and the image group after
       it are. */
    LV_STYLE_LINE_WIDTH = 0x0090,
    LV_STYLE_LINE_BLEND_MODE = 0x0091,
    LV_STYLE_LINE_DASH_WIDTH = 0x0092,
    LV_STYLE_LINE_DASH_GAP = 0x0093,
    LV_STYLE_LINE_ROUNDED = 0x0094,
    LV_STYLE_LINE_COLOR = 0x0099,
    LV_STYLE_LINE_OPA = 0x009C,
    /* Group A with the inherit flag: (0xA << 4) + 0 = 0xA0, then | 0x8000. */
    LV_STYLE_IMAGE_BLEND_MODE = 0x80A0,
    LV_STYLE_IMAGE_RECOLOR = 0x80A9,
    LV_STYLE_IMAGE_OPA = 0x80AC,
    LV_STYLE_IMAGE_RECOLOR_OPA = 0x80AD,
    LV_STYLE_TRANSITION_TIME = 0x00B0,
    LV_STYLE_TRANSITION_DELAY = 0x00B1,
    /* The six ids are consecutive, so number n is found at 0x00B2 + n - 1. The values are signed
       16-bit integers: an inherited property id such as 0x8089 is held as -32631 and must be cast
       back to lv_style_property_t before it is compared with the enum. */
    LV_STYLE_TRANSITION_PROP_1 = 0x00B2,
    LV_STYLE_TRANSITION_PROP_2 = 0x00B3,
    LV_STYLE_TRANSITION_PROP_3 = 0x00B4,
    LV_STYLE_TRANSITION_PROP_4 = 0x00B5,
    LV_STYLE_TRANSITION_PROP_5 = 0x00B6,
    /* The sixth entry matches LV_STYLE_TRANS_NUM_MAX. A seventh could still use 0x00B8, after
       which the integer slots of this group are used up. */
    LV_STYLE_TRANSITION_PROP_6 = 0x00B7,
    /* A pointer to an lv_anim_path_t, so it sits at nibble E, apart from the integers of its
       group. */
    LV_STYLE_TRANSITION_PATH = 0x00BE,
    LV_STYLE_SCALE_WIDTH = 0x00C0,
    LV_STYLE_SCALE_BORDER_WIDTH = 0x00C1,
    LV_STYLE_SCALE_END_BORDER_WIDTH = 0x00C2,
    LV_STYLE_SCALE_END_LINE_WIDTH = 0x00C3,
    /* The scale group has two colours besides its four integers; they start at nibble 9 like those
       of the other groups. */
    LV_STYLE_SCALE_GRAD_COLOR = 0x00C9,
    LV_STYLE_SCALE_END_COLOR = 0x00CA,
};

/* One line per property: accessor stem, id, storage kind, value type of the API. */
#define _LV_STYLE_PROPERTIES(X) \
    X(radius, LV_STYLE_RADIUS, int, lv_style_int_t) \
    X(clip_corner, LV_STYLE_CLIP_CORNER, int, bool) \
    X(size, LV_STYLE_SIZE, int, lv_style_int_t) \
    X(transform_width, LV_STYLE_TRANSFORM_WIDTH, int, lv_style_int_t) \
    X(transform_height, LV_STYLE_TRANSFORM_HEIGHT, int, lv_style_int_t) \
    X(transform_angle, LV_STYLE_TRANSFORM_ANGLE, int, lv_style_int_t) \
    X(transform_zoom, LV_STYLE_TRANSFORM_ZOOM, int, lv_style_int_t) \
    X(opa_scale, LV_STYLE_OPA_SCALE, opa, lv_opa_t) \
    X(pad_top, LV_STYLE_PAD_TOP, int, lv_style_int_t) \
    X(pad_bottom, LV_STYLE_PAD_BOTTOM, int, lv_style_int_t) \
    X(pad_left, LV_STYLE_PAD_LEFT, int, lv_style_int_t) \
    X(pad_right, LV_STYLE_PAD_RIGHT, int, lv_style_int_t) \
    X(pad_inner, LV_STYLE_PAD_INNER, int, lv_style_int_t) \
    X(margin_top, LV_STYLE_MARGIN_TOP, int, lv_style_int_t) \
    X(margin_bottom, LV_STYLE_MARGIN_BOTTOM, int, lv_style_int_t) \
    X(margin_left, LV_STYLE_MARGIN_LEFT, int, lv_style_int_t) \
    X(margin_right, LV_STYLE_MARGIN_RIGHT, int, lv_style_int_t) \
    X(bg_blend_mode, LV_STYLE_BG_BLEND_MODE, int, lv_blend_mode_t) \
    X(bg_main_stop, LV_STYLE_BG_MAIN_STOP, int, lv_style_int_t) \
    X(bg_grad_stop, LV_STYLE_BG_GRAD_STOP, int, lv_style_int_t) \
    X(bg_grad_dir, LV_STYLE_BG_GRAD_DIR, int, lv_grad_dir_t) \
    X(bg_color, LV_STYLE_BG_COLOR, color, lv_color_t) \
    X(bg_grad_color, LV_STYLE_BG_GRAD_COLOR, color, lv_color_t) \
    X(bg_opa, LV_STYLE_BG_OPA, opa, lv_opa_t) \
    X(border_width, LV_STYLE_BORDER_WIDTH, int, lv_style_int_t) \
    X(border_side, LV_STYLE_BORDER_SIDE, int, lv_border_side_t) \
    X(border_blend_mode, LV_STYLE_BORDER_BLEND_MODE, int, lv_blend_mode_t) \
    X(border_post, LV_STYLE_BORDER_POST, int, bool) \
    X(border_color, LV_STYLE_BORDER_COLOR, color, lv_color_t) \
    X(border_opa, LV_STYLE_BORDER_OPA, opa, lv_opa_t) \
    X(outline_width, LV_STYLE_OUTLINE_WIDTH, int, lv_style_int_t) \
    X(outline_pad, LV_STYLE_OUTLINE_PAD, int, lv_style_int_t) \
    X(outline_blend_mode, LV_STYLE_OUTLINE_BLEND_MODE, int, lv_blend_mode_t) \
    X(outline_color, LV_STYLE_OUTLINE_COLOR, color, lv_color_t) \
    X(outline_opa, LV_STYLE_OUTLINE_OPA, opa, lv_opa_t) \
    X(shadow_width, LV_STYLE_SHADOW_WIDTH, int, lv_style_int_t) \
    X(shadow_ofs_x, LV_STYLE_SHADOW_OFS_X, int, lv_style_int_t) \
    X(shadow_ofs_y, LV_STYLE_SHADOW_OFS_Y, int, lv_style_int_t) \
    X(shadow_spread, LV_STYLE_SHADOW_SPREAD, int, lv_style_int_t) \
    X(shadow_blend_mode, LV_STYLE_SHADOW_BLEND_MODE, int, lv_blend_mode_t) \
    X(shadow_color, LV_STYLE_SHADOW_COLOR, color, lv_color_t) \
    X(shadow_opa, LV_STYLE_SHADOW_OPA, opa, lv_opa_t) \
    X(pattern_blend_mode, LV_STYLE_PATTERN_BLEND_MODE, int, lv_blend_mode_t) \
    X(pattern_repeat, LV_STYLE_PATTERN_REPEAT, int, bool) \
    X(pattern_align, LV_STYLE_PATTERN_ALIGN, int, lv_style_int_t) \
    X(pattern_recolor, LV_STYLE_PATTERN_RECOLOR, color, lv_color_t) \
    X(pattern_opa, LV_STYLE_PATTERN_OPA, opa, lv_opa_t) \
    X(pattern_recolor_opa, LV_STYLE_PATTERN_RECOLOR_OPA, opa, lv_opa_t) \
    X(pattern_image, LV_STYLE_PATTERN_IMAGE, ptr, const void *) \
    X(value_letter_space, LV_STYLE_VALUE_LETTER_SPACE, int, lv_style_int_t) \
    X(value_line_space, LV_STYLE_VALUE_LINE_SPACE, int, lv_style_int_t) \
    X(value_blend_mode, LV_STYLE_VALUE_BLEND_MODE, int, lv_blend_mode_t) \
    X(value_ofs_x, LV_STYLE_VALUE_OFS_X, int, lv_style_int_t) \
    X(value_ofs_y, LV_STYLE_VALUE_OFS_Y, int, lv_style_int_t) \
    X(value_align, LV_STYLE_VALUE_ALIGN, int, lv_align_t) \
    X(value_color, LV_STYLE_VALUE_COLOR, color, lv_color_t) \
    X(value_opa, LV_STYLE_VALUE_OPA, opa, lv_opa_t) \
    X(value_font, LV_STYLE_VALUE_FONT, ptr, const lv_font_t *) \
    X(value_str, LV_STYLE_VALUE_STR, ptr, const char *) \
    X(text_letter_space, LV_STYLE_TEXT_LETTER_SPACE, int, lv_style_int_t) \
    X(text_line_space, LV_STYLE_TEXT_LINE_SPACE, int, lv_style_int_t) \
    X(text_decor, LV_STYLE_TEXT_DECOR, int, lv_text_decor_t) \
    X(text_blend_mode, LV_STYLE_TEXT_BLEND_MODE, int, lv_blend_mode_t) \
    X(text_color, LV_STYLE_TEXT_COLOR, color, lv_color_t) \
    X(text_sel_color, LV_STYLE_TEXT_SEL_COLOR, color, lv_color_t) \
    X(text_sel_bg_color, LV_STYLE_TEXT_SEL_BG_COLOR, color, lv_color_t) \
    X(text_opa, LV_STYLE_TEXT_OPA, opa, lv_opa_t) \
    X(text_font, LV_STYLE_TEXT_FONT, ptr, const lv_font_t *) \
    X(line_width, LV_STYLE_LINE_WIDTH, int, lv_style_int_t) \
    X(line_blend_mode, LV_STYLE_LINE_BLEND_MODE, int, lv_blend_mode_t) \
    X(line_dash_width, LV_STYLE_LINE_DASH_WIDTH, int, lv_style_int_t) \
    X(line_dash_gap, LV_STYLE_LINE_DASH_GAP, int, lv_style_int_t) \
    X(line_rounded, LV_STYLE_LINE_ROUNDED, int, bool) \
    X(line_color, LV_STYLE_LINE_COLOR, color, lv_color_t) \
    X(line_opa, LV_STYLE_LINE_OPA, opa, lv_opa_t) \
    X(image_blend_mode, LV_STYLE_IMAGE_BLEND_MODE, int, lv_blend_mode_t) \
    X(image_recolor, LV_STYLE_IMAGE_RECOLOR, color, lv_color_t) \
    X(image_opa, LV_STYLE_IMAGE_OPA, opa, lv_opa_t) \
    X(image_recolor_opa, LV_STYLE_IMAGE_RECOLOR_OPA, opa, lv_opa_t) \
    X(transition_time, LV_STYLE_TRANSITION_TIME, int, lv_style_int_t) \
    X(transition_delay, LV_STYLE_TRANSITION_DELAY, int, lv_style_int_t) \
    X(transition_prop_1, LV_STYLE_TRANSITION_PROP_1, int, lv_style_int_t) \
    X(transition_prop_2, LV_STYLE_TRANSITION_PROP_2, int, lv_style_int_t) \
    X(transition_prop_3, LV_STYLE_TRANSITION_PROP_3, int, lv_style_int_t) \
    X(transition_prop_4, LV_STYLE_TRANSITION_PROP_4, int, lv_style_int_t) \
    X(transition_prop_5, LV_STYLE_TRANSITION_PROP_5, int, lv_style_int_t) \
    X(transition_prop_6, LV_STYLE_TRANSITION_PROP_6, int, lv_style_int_t) \
    X(transition_path, LV_STYLE_TRANSITION_PATH, ptr, const lv_anim_path_t *) \
    X(scale_width, LV_STYLE_SCALE_WIDTH, int, lv_style_int_t) \
    X(scale_border_width, LV_STYLE_SCALE_BORDER_WIDTH, int, lv_style_int_t) \
    X(scale_end_border_width, LV_STYLE_SCALE_END_BORDER_WIDTH, int, lv_style_int_t) \
    X(scale_end_line_width, LV_STYLE_SCALE_END_LINE_WIDTH, int, lv_style_int_t) \
    X(scale_grad_color, LV_STYLE_SCALE_GRAD_COLOR, color, lv_color_t) \
    X(scale_end_color, LV_STYLE_SCALE_END_COLOR, color, lv_color_t) \

#endif
