/*
 * Keeps an arc's indicator turning by means of endless animations. Creation builds an arc,
 * enlarges its record, installs the signal callback and starts the animations, which call
 * lv_spinner_anim_cb to turn the animated value into arc angles. The setters for time, type and
 * direction store their field and restart the animations, since a running one keeps the settings
 * it was started with. Cleanup stops them before the object goes away.
 */
#include "lv_spinner.h"

#include "../lv_themes/lv_theme.h"

namespace {

lv_signal_cb_t ancestor_signal = nullptr;

lv_spinner_ext_t *ext_of(const lv_obj_t *s) { return static_cast<lv_spinner_ext_t *>(lv_obj_get_ext_attr(s)); }

/* The fill-spin type also grows and shrinks the arc. */
void length_anim_cb(void *ptr, lv_anim_value_t v)
{
    lv_obj_t *s = static_cast<lv_obj_t *>(ptr);
    ext_of(s)->arc_length = v;
    lv_obj_invalidate(s);
}

void start_anims(lv_obj_t *s)
{
    lv_spinner_ext_t *ext = ext_of(s);
    // Both are stopped whatever the new type is: a length animation left from the fill-spin type
    // repeats for ever and would go on changing arc_length.
    lv_anim_del(s, lv_spinner_anim_cb);
    lv_anim_del(s, length_anim_cb);
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, s);
    lv_anim_set_exec_cb(&a, lv_spinner_anim_cb);
    lv_anim_set_time(&a, ext->time);
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    if (ext->anim_dir == LV_SPINNER_DIR_FORWARD)
        lv_anim_set_values(&a, 0, 360);
    else
        lv_anim_set_values(&a, 360, 0);
    lv_anim_path_t path;
    lv_anim_path_init(&path);
    // Only the constant type turns at an even speed; the others ease in and out of each turn.
    lv_anim_path_set_cb(&path, ext->anim_type == LV_SPINNER_TYPE_CONSTANT_ARC ? lv_anim_path_linear
                                                                                : lv_anim_path_ease_in_out);
    lv_anim_set_path(&a, &path);
    lv_anim_start(&a);
    if (ext->anim_type != LV_SPINNER_TYPE_FILLSPIN_ARC)
        return;
    lv_anim_t b;
    lv_anim_init(&b);
    lv_anim_set_var(&b, s);
    lv_anim_set_exec_cb(&b, length_anim_cb);
    lv_anim_set_time(&b, ext->time);
    // Growing and shrinking each take one turn's time, so a full cycle spans two turns; from a
    // length of 60 the arc reaches 300 and returns.
    lv_anim_set_playback_time(&b, ext->time);
    lv_anim_set_repeat_count(&b, LV_ANIM_REPEAT_INFINITE);
    lv_anim_set_values(&b, ext->arc_length, (lv_anim_value_t)(360 - ext->arc_length));
    lv_anim_set_path(&b, &path);
    lv_anim_start(&b);
}

} // namespace

lv_obj_t *lv_spinner_create(lv_obj_t *par, const lv_obj_t *copy)
{
    lv_obj_t *s = lv_arc_create(par, copy);
    if (s == nullptr)
        return nullptr;
    // Saved before the spinner's own callback is set; saved later, lv_spinner_signal would end up
    // calling itself.
    if (ancestor_signal == nullptr)
        ancestor_signal = lv_obj_get_signal_cb(s);
    auto *ext = static_cast<lv_spinner_ext_t *>(lv_obj_allocate_ext_attr(s, sizeof(lv_spinner_ext_t)));
    if (ext == nullptr) {
        lv_obj_del(s);
        return nullptr;
    }
    ext->arc_length = LV_SPINNER_DEF_ARC_LENGTH;
    ext->time = LV_SPINNER_DEF_SPIN_TIME;
    ext->anim_type = LV_SPINNER_DEF_ANIM;
    ext->anim_dir = LV_SPINNER_DIR_FORWARD;
    lv_obj_set_signal_cb(s, lv_spinner_signal);
    if (copy == nullptr) {
        lv_obj_set_size(s, LV_DPI, LV_DPI);
        lv_obj_set_click(s, false);
        lv_arc_set_bg_angles(s, 0, 360);
        lv_theme_apply(s, LV_THEME_SPINNER);
    } else {
        const lv_spinner_ext_t *ce = ext_of(copy);
        ext->arc_length = ce->arc_length;
        ext->time = ce->time;
        ext->anim_type = ce->anim_type;
        ext->anim_dir = ce->anim_dir;
        lv_obj_refresh_style(s, LV_OBJ_PART_ALL, LV_STYLE_PROP_ALL);
    }
    lv_spinner_anim_cb(s, 0);
    start_anims(s);
    return s;
}

void lv_spinner_set_arc_length(lv_obj_t *s, lv_anim_value_t deg)
{
    ext_of(s)->arc_length = deg;
    // The angles are not recomputed here; the next lv_spinner_anim_cb call uses the new length.
    lv_obj_invalidate(s);
}

void lv_spinner_set_spin_time(lv_obj_t *s, uint16_t time)
{
    ext_of(s)->time = time;
    start_anims(s);
}

void lv_spinner_set_type(lv_obj_t *s, lv_spinner_type_t type)
{
    ext_of(s)->anim_type = type & 0x3;
    start_anims(s);
}

void lv_spinner_set_dir(lv_obj_t *s, lv_spinner_dir_t dir)
{
    ext_of(s)->anim_dir = dir & 1;
    start_anims(s);
}

lv_anim_value_t lv_spinner_get_arc_length(const lv_obj_t *s) { return ext_of(s)->arc_length; }
uint16_t lv_spinner_get_spin_time(const lv_obj_t *s) { return ext_of(s)->time; }
lv_spinner_type_t lv_spinner_get_type(lv_obj_t *s) { return ext_of(s)->anim_type; }
lv_spinner_dir_t lv_spinner_get_dir(lv_obj_t *s) { return ext_of(s)->anim_dir; }

void lv_spinner_anim_cb(void *ptr, lv_anim_value_t val)
{
    lv_obj_t *s = static_cast<lv_obj_t *>(ptr);
    lv_spinner_ext_t *ext = ext_of(s);
    // Centres the arc on val, with 0 at the top because arc angles start at the right: val 0 and
    // length 60 give -120, made 240 below, and an end of 300. val 360 gives the same angles, so
    // the repeat shows no jump.
    int32_t start = ((int32_t)val - ext->arc_length / 2 - 90) % 360;
    if (start < 0)
        start += 360;
    lv_arc_set_angles(s, (uint16_t)start, (uint16_t)((start + ext->arc_length) % 360));
}

lv_res_t lv_spinner_signal(lv_obj_t *s, lv_signal_t sign, void *param)
{
    if (sign == LV_SIGNAL_GET_STYLE) {
        auto *info = static_cast<lv_get_style_info_t *>(param);
        if (info->part == LV_ARC_PART_KNOB) {
            info->result = nullptr; /* a spinner has no knob */
            return LV_RES_OK;
        }
        return ancestor_signal(s, sign, param);
    }
    lv_res_t res = ancestor_signal(s, sign, param);
    if (res != LV_RES_OK)
        return res;
    if (sign == LV_SIGNAL_GET_TYPE)
        return lv_obj_handle_get_type_signal(static_cast<lv_obj_type_t *>(param), "lv_spinner");
    // The animations never end by themselves and hold this object's pointer, so they must be gone
    // before its memory is.
    if (sign == LV_SIGNAL_CLEANUP) {
        lv_anim_del(s, lv_spinner_anim_cb);
        lv_anim_del(s, length_anim_cb);
    }
    return res;
}
