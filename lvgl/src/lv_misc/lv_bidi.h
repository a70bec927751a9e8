/* Right-to-left text: the bidirectional algorithm (visual order of a line) and the shaping of
 * Arabic and Persian letters into their joined forms, both done by FriBidi. */
#ifndef LV_BIDI_H
#define LV_BIDI_H
#include "lv_types.h"
LV_C_BEGIN

enum { LV_BIDI_DIR_LTR = 0x00, LV_BIDI_DIR_RTL = 0x01, LV_BIDI_DIR_AUTO = 0x02, LV_BIDI_DIR_INHERIT = 0x03,
       LV_BIDI_DIR_NEUTRAL = 0x20, LV_BIDI_DIR_WEAK = 0x21 };
typedef uint8_t lv_bidi_dir_t;

/* The direction of a text's first letter with a strong direction (LTR when it has none). */
lv_bidi_dir_t _lv_bidi_detect_base_dir(const char *txt);
/* True when the first len bytes hold a right-to-left letter (Hebrew, Arabic and their forms). */
bool _lv_bidi_has_rtl(const char *txt, uint32_t len);
/* Writes the len bytes of one line (no line break inside) in visual order into str_out (at least
 * len + 1 bytes; the output is as long as the input), brackets mirrored inside right-to-left
 * runs. base_dir LTR, RTL or AUTO (from the text). */
void _lv_bidi_process_paragraph(const char *str_in, char *str_out, uint32_t len, lv_bidi_dir_t base_dir);

/* True when txt holds letters that shaping changes. */
bool _lv_txt_ap_needed(const char *txt);
/* Bytes (with the end mark) that the shaped form of txt needs. */
uint32_t _lv_txt_ap_calc_bytes_cnt(const char *txt);
/* Writes txt with its Arabic and Persian letters in their joined forms (and the lam-alef
 * ligatures) into txt_out, which holds _lv_txt_ap_calc_bytes_cnt(txt) bytes. */
void _lv_txt_ap_proc(const char *txt, char *txt_out);
/* txt with its Arabic and Persian letters joined, as _lv_txt_ap_proc writes it: txt itself when
 * nothing is joined, else a copy shaped once and kept (texts shaped where they are drawn, such as
 * value and button-matrix texts, are drawn again and again). The copy stays valid until the next
 * call. */
const char *_lv_txt_ap_shaped(const char *txt);

LV_C_END
#endif
