// Screen-tagged GUI tasks across screen switches: what a switch deletes and what it keeps.
#include <set>
#include <string>

#include "gui_test_env.h"

namespace {

int g_runs = 0;
void tick(lv_task_t *) { g_runs++; }

const layout_t *g_next = nullptr;
// A screen task that switches screens itself (the running task is deleted by the switch).
void switching_task(lv_task_t *) { layout_switch(g_next); }

// The tasks of this test carry one of these names as user data.
const char *const kNames[] = {"door-release", "a.high", "a.mid", "a.off", "b.switch", "c.low"};

void *name(const char *s)
{
    for (const char *n : kNames)
        if (std::string(n) == s)
            return const_cast<char *>(n);
    return nullptr;
}

// The names of this test's tasks alive now, tagged ones marked with '*'.
std::set<std::string> alive()
{
    std::set<std::string> names;
    for (lv_task_t *t = lv_task_get_next(nullptr); t; t = lv_task_get_next(t))
        for (const char *n : kNames)
            if (t->user_data == n)
                names.insert(std::string(n) + ((t->reserved_flags & LV_TASK_FLAG_LAYOUT) ? "*" : ""));
    return names;
}

void a_enter(void)
{
    lv_task_create_layout(tick, 10, LV_TASK_PRIO_HIGHEST, name("a.high"));
    lv_task_create_layout(tick, 10, LV_TASK_PRIO_MID, name("a.mid"));
    lv_task_create_layout(tick, 10, LV_TASK_PRIO_OFF, name("a.off"));
}
void b_enter(void) { lv_task_create_layout(switching_task, 20, LV_TASK_PRIO_MID, name("b.switch")); }
void c_enter(void) { lv_task_create_layout(tick, 10, LV_TASK_PRIO_LOW, name("c.low")); }
void quit(void) {}

const layout_t screen_a{a_enter, quit};
const layout_t screen_b{b_enter, quit};
const layout_t screen_c{c_enter, quit};

}  // namespace

TEST_F(GuiTest, ScreenSwitchDeletesOnlyTheTaggedTasks)
{
    lv_task_t *door = lv_task_create(tick, 100, LV_TASK_PRIO_MID, name("door-release"));
    struct Row {
        const char *what;
        const layout_t *to;
        uint32_t run_ms;
        std::set<std::string> want;
        const layout_t *current;
    };
    const Row rows[] = {
        {"A's tasks, priority 5 made 4", &screen_a, 0, {"door-release", "a.high*", "a.mid*", "a.off*"}, &screen_a},
        {"A's are gone, C's made by its enter stay", &screen_c, 50, {"door-release", "c.low*"}, &screen_c},
        {"a task of B switches to C by itself", &screen_b, 100, {"door-release", "c.low*"}, &screen_c},
        {"and C's task lives on until the next switch", &screen_a, 0, {"door-release", "a.high*", "a.mid*", "a.off*"},
         &screen_a},
    };
    g_next = &screen_c;
    for (const Row &r : rows) {
        ASSERT_EQ(layout_switch(r.to), 1) << r.what;
        gui_harness_run(r.run_ms);
        EXPECT_EQ(alive(), r.want) << r.what;
        EXPECT_EQ(cur_layout_get(), r.current) << r.what;
    }
    for (lv_task_t *t = lv_task_get_next(nullptr); t; t = lv_task_get_next(t))
        if (t->user_data == name("a.high")) {
            EXPECT_EQ(t->prio, LV_TASK_PRIO_HIGH);
        }
    g_runs = 0;
    gui_harness_run(50);
    EXPECT_GT(g_runs, 0) << "the tasks run";
    lv_task_del(door);
}
