/* Object ids: screens look their widgets up by parent and a small id instead of keeping
 * pointers across rebuilds. */
#include "../lv_misc/lv_log.h"
#include "lv_obj.h"

void lv_obj_set_id(lv_obj_t *obj, uint32_t id)
{
    if (obj == nullptr)
        return;
    lv_obj_t *parent = lv_obj_get_parent(obj);
    if (parent == nullptr) {
        LV_LOG_ERROR("lv_obj_set_id: no parent \n");
        return;
    }
    if (lv_obj_get_child_form_id(parent, id) != nullptr) {
        LV_LOG_ERROR("lv_obj_set_id: Duplicate ID(%d) setting ", (int)id);
        return;
    }
    obj->obj_id = id;
}

lv_obj_t *lv_obj_get_child_form_id(const lv_obj_t *parent, uint32_t id)
{
    if (parent == nullptr)
        return nullptr;
    for (lv_obj_t *c = lv_obj_get_child(parent, nullptr); c != nullptr; c = lv_obj_get_child(parent, c))
        if (c->obj_id == id)
            return c;
    return nullptr;
}
