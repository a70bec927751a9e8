/* Groups of focusable objects: one of them has the focus; keys sent to the group go to it.
 * (Keypad and encoder devices that drive a group are not built yet.) */
#ifndef LV_GROUP_H
#define LV_GROUP_H
#include "../lv_misc/lv_types.h"
#include "../lv_misc/lv_ll.h"
/* Declares the group type and its functions with C linkage. Objects are forward declared as struct
   _lv_obj_t, so this header does not need lv_obj.h. The state lives in one struct that the
   functions read and change; callers use the functions, because a change of focus or mode also has
   to inform the objects. */
LV_C_BEGIN

enum {
    /* Keys share one number range with typed characters: ENTER is '\n', NEXT is the tab and ESC is
       27, as in ASCII. */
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

/* Where the focus goes when the focused object leaves the group; stored in a one-bit field, so
   only 0 and 1 fit. */
enum { LV_GROUP_REFOCUS_POLICY_NEXT = 0, LV_GROUP_REFOCUS_POLICY_PREV = 1 };
typedef uint8_t lv_group_refocus_policy_t;

struct _lv_obj_t;
struct _lv_group_t;
typedef void (*lv_group_focus_cb_t)(struct _lv_group_t *);
typedef void *lv_group_user_data_t;

typedef struct _lv_group_t {
    lv_ll_t obj_ll; /* nodes hold lv_obj_t* */
    /* Points at a node inside obj_ll, hence the double pointer; null when nothing has the focus.
       It must be moved or cleared before that node is freed. */
    struct _lv_obj_t **obj_focus;
    lv_group_focus_cb_t focus_cb;
    lv_group_user_data_t user_data;
    /* While set, focus changes are ignored, except when the focused object is removed. */
    uint8_t frozen : 1;
    uint8_t editing : 1;
    uint8_t click_focus : 1;
    uint8_t refocus_policy : 1;
    uint8_t wrap : 1;
} lv_group_t;

lv_group_t *lv_group_create(void);
void lv_group_del(lv_group_t *group);
void lv_group_add_obj(lv_group_t *group, struct _lv_obj_t *obj);
void lv_group_remove_obj(struct _lv_obj_t *obj);
void lv_group_remove_all_objs(lv_group_t *group);
void lv_group_focus_obj(struct _lv_obj_t *obj);
void lv_group_focus_next(lv_group_t *group);
void lv_group_focus_prev(lv_group_t *group);
void lv_group_focus_freeze(lv_group_t *group, bool en);
lv_res_t lv_group_send_data(lv_group_t *group, uint32_t c);
void lv_group_set_focus_cb(lv_group_t *group, lv_group_focus_cb_t focus_cb);
void lv_group_set_refocus_policy(lv_group_t *group, lv_group_refocus_policy_t policy);
void lv_group_set_editing(lv_group_t *group, bool edit);
void lv_group_set_click_focus(lv_group_t *group, bool en);
void lv_group_set_wrap(lv_group_t *group, bool en);
struct _lv_obj_t *lv_group_get_focused(const lv_group_t *group);
lv_group_user_data_t *lv_group_get_user_data(lv_group_t *group);
lv_group_focus_cb_t lv_group_get_focus_cb(const lv_group_t *group);
bool lv_group_get_editing(const lv_group_t *group);
bool lv_group_get_click_focus(const lv_group_t *group);
bool lv_group_get_wrap(lv_group_t *group);

LV_C_END
#endif
