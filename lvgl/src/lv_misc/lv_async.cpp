#include "lv_async.h"

#include "lv_mem.h"
#include "lv_task.h"

namespace {

struct AsyncInfo {
    lv_async_cb_t cb;
    void *user_data;
};

void async_task(lv_task_t *task)
{
    auto *info = static_cast<AsyncInfo *>(task->user_data);
    AsyncInfo copy = *info;
    lv_mem_free(info);
    copy.cb(copy.user_data);
}

} // namespace

/* A one-shot task of the highest priority runs the callback at the next handler call. */
lv_res_t lv_async_call(lv_async_cb_t cb, void *user_data)
{
    auto *info = static_cast<AsyncInfo *>(lv_mem_alloc(sizeof(AsyncInfo)));
    if (info == nullptr)
        return LV_RES_INV;
    lv_task_t *task = lv_task_create(async_task, 0, LV_TASK_PRIO_HIGHEST, info);
    if (task == nullptr) {
        lv_mem_free(info);
        return LV_RES_INV;
    }
    info->cb = cb;
    info->user_data = user_data;
    lv_task_set_repeat_count(task, 1);
    return LV_RES_OK;
}
