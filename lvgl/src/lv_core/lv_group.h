/* Groups of focusable objects (keypad and encoder navigation). Pointer input does its click
 * focus without them; the group itself comes with the keypad and encoder support. */
#ifndef LV_GROUP_H
#define LV_GROUP_H
#include "../lv_misc/lv_types.h"
LV_C_BEGIN

enum {
    LV_KEY_UP = 17,
    LV_KEY_DOWN = 18,
    LV_KEY_RIGHT = 19,
    LV_KEY_LEFT = 20,
    LV_KEY_ESC = 27,
    LV_KEY_DEL = 127,
    LV_KEY_BACKSPACE = 8,
    LV_KEY_ENTER = 10,
    LV_KEY_NEXT = 9,
    LV_KEY_PREV = 11,
    LV_KEY_HOME = 2,
    LV_KEY_END = 3,
};
typedef uint8_t lv_key_t;

enum { LV_GROUP_REFOCUS_POLICY_NEXT = 0, LV_GROUP_REFOCUS_POLICY_PREV = 1 };
typedef uint8_t lv_group_refocus_policy_t;

struct _lv_group_t;
typedef struct _lv_group_t lv_group_t;

LV_C_END
#endif
