// The monitor's additions to the library core: object ids, screen-tagged tasks, log lines.
#include <cstring>
#include <string>
#include <vector>

#include "lv_test_env.h"

namespace {

// Terminal escape sequences for bold red, bold yellow and back to normal, which the log puts
// around its error and warning lines.
const std::string kRed = "\033[0;1;31m";
const std::string kYellow = "\033[0;1;33m";
const std::string kReset = "\033[0m";

} // namespace

TEST_F(LvTest, ObjectIdsAreUniqueAmongSiblingsAndNeverCopied)
{
    lv_obj_t *scr = lv_scr_act();
    lv_obj_t *a = lv_obj_create(scr, nullptr);
    lv_obj_t *b = lv_obj_create(scr, nullptr);
    EXPECT_EQ(a->obj_id, LV_OBJ_ID_NONE);
    EXPECT_EQ(a->obj_btn_cb, nullptr);
    /* Both left at the creation value: the newer one is found first. */
    EXPECT_EQ(lv_obj_get_child_form_id(scr, LV_OBJ_ID_NONE), b);

    struct Row {
        const char *what;
        lv_obj_t *obj;
        uint32_t id;
        uint32_t want; /* the object's id afterwards */
        const char *log; /* "" when nothing is printed */
    };
    lv_obj_t *other_parent = lv_obj_create(scr, nullptr);
    lv_obj_t *cousin = lv_obj_create(other_parent, nullptr);
    // The rows run in order on the same objects, and each builds on the ids left by those before.
    // A refused call leaves the old id in place. Setting an object's own id again also counts as a
    // duplicate. In the creation value row it is other_parent, which gets no id, that still holds
    // 16777215, so a stays at 3.
    const Row rows[] = {
        {"first id", a, 3, 3, ""},
        {"taken by a sibling", b, 3, LV_OBJ_ID_NONE, "lv_obj_set_id: Duplicate ID(3) setting "},
        {"free id", b, 4, 4, ""},
        {"again the same value", b, 4, 4, "lv_obj_set_id: Duplicate ID(4) setting "},
        {"same id under another parent", cousin, 3, 3, ""},
        {"creation value while a sibling has it", a, LV_OBJ_ID_NONE, 3,
         "lv_obj_set_id: Duplicate ID(16777215) setting "},
        {"a screen has no parent", scr, 9, LV_OBJ_ID_NONE, "lv_obj_set_id: no parent \n"},
    };
    for (const Row &r : rows) {
        std::string out = lv_test_printed([&] { lv_obj_set_id(r.obj, r.id); });
        EXPECT_EQ(r.obj->obj_id, r.want) << r.what;
        if (r.log[0] == '\0') {
            EXPECT_EQ(out, "") << r.what;
        } else {
            // rfind with position 0 tests for a prefix. The prefix stops at the #, so the source
            // line number in the log may change freely.
            EXPECT_EQ(out.rfind(kRed + "Error: " + r.log + " \t(lv_obj_id.cpp #", 0), 0u) << r.what << ": " << out;
        }
    }
    EXPECT_EQ(lv_obj_get_child_form_id(scr, 3), a);
    EXPECT_EQ(lv_obj_get_child_form_id(scr, 4), b);
    EXPECT_EQ(lv_obj_get_child_form_id(other_parent, 3), cousin);
    EXPECT_EQ(lv_obj_get_child_form_id(scr, 5), nullptr);
    EXPECT_EQ(lv_obj_get_child_form_id(a, 3), nullptr) << "children only, not the parent itself";

    /* A copy starts without id and without action record. */
    static const int fake_action = 0;
    // The int merely lends a non-null address; no real action record is behind it, so the pointer
    // is cleared again at the end of the test.
    a->obj_btn_cb = reinterpret_cast<const layout_btn_cb_t *>(&fake_action);
    // At this point a has id 3 and an action pointer, so anything copied would show. A copied id
    // would also clash, as both share the parent.
    lv_obj_t *copy = lv_obj_create(scr, a);
    EXPECT_EQ(copy->obj_id, LV_OBJ_ID_NONE);
    EXPECT_EQ(copy->obj_btn_cb, nullptr);
    a->obj_btn_cb = nullptr;
}

namespace {
// Shared by count() and switch_screens() and kept between tests, so a test that reads it must
// reset it first.
int runs = 0;
void count(lv_task_t *) { runs++; }
} // namespace

TEST_F(LvTest, TaggedTasksAndTheirDeletion)
{
    struct Row {
        bool tagged;
        lv_task_prio_t asked;
        lv_task_prio_t got;
    };
    // A tagged task is capped at HIGH, even when asked for 7, which is above HIGHEST; lower
    // priorities pass unchanged. Untagged tasks keep HIGHEST.
    const Row rows[] = {
        {true, LV_TASK_PRIO_HIGHEST, LV_TASK_PRIO_HIGH}, {true, 7, LV_TASK_PRIO_HIGH},
        {true, LV_TASK_PRIO_HIGH, LV_TASK_PRIO_HIGH},    {true, LV_TASK_PRIO_MID, LV_TASK_PRIO_MID},
        {true, LV_TASK_PRIO_OFF, LV_TASK_PRIO_OFF},      {false, LV_TASK_PRIO_HIGHEST, LV_TASK_PRIO_HIGHEST},
        {false, LV_TASK_PRIO_LOW, LV_TASK_PRIO_LOW},
    };
    std::vector<lv_task_t *> untagged;
    size_t before = 0;
    // Tasks may exist before the test adds its own, so the later check compares against this
    // count, not against zero.
    for (lv_task_t *t = lv_task_get_next(nullptr); t; t = lv_task_get_next(t))
        before++;
    for (const Row &r : rows) {
        lv_task_t *t = r.tagged ? lv_task_create_layout(count, 10, r.asked, nullptr)
                                : lv_task_create(count, 10, r.asked, nullptr);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->prio, r.got) << (int)r.asked;
        EXPECT_EQ((t->reserved_flags & LV_TASK_FLAG_LAYOUT) != 0, r.tagged) << (int)r.asked;
        /* The tag sits in bit 3 of the byte that holds the priority. */
        uint8_t byte = 0;
        // A bit-field has no address, so the byte is read by its place right after repeat_count. A
        // tagged HIGH task gives 4 + 8 = 12: bit 3 is set and the low three bits hold 4. Moving
        // the fields in the struct breaks this.
        std::memcpy(&byte, reinterpret_cast<const uint8_t *>(&t->repeat_count) + sizeof(t->repeat_count), 1);
        EXPECT_EQ((byte >> 3) & 1, r.tagged ? 1 : 0);
        EXPECT_EQ(byte & 7, r.got);
        if (r.tagged) {
            /* A priority change keeps the tag. */
            lv_task_set_prio(t, r.got == LV_TASK_PRIO_OFF ? (lv_task_prio_t)LV_TASK_PRIO_LOW : r.got);
            // For the OFF row this goes to LOW and back to OFF.
            lv_task_set_prio(t, r.got);
            EXPECT_TRUE(t->reserved_flags & LV_TASK_FLAG_LAYOUT);
        } else {
            // Remembered because the bulk deletion below passes over them, so the test must delete
            // them one by one.
            untagged.push_back(t);
        }
    }
    lv_task_del_layout_all();
    size_t after = 0;
    for (lv_task_t *t = lv_task_get_next(nullptr); t; t = lv_task_get_next(t)) {
        after++;
        EXPECT_FALSE(t->reserved_flags & LV_TASK_FLAG_LAYOUT);
    }
    EXPECT_EQ(after, before + untagged.size()) << "every untagged task stays";
    for (lv_task_t *t : untagged)
        lv_task_del(t);
    lv_task_del_layout_all(); /* nothing tagged left: a no-op */
}

namespace {
/* A tagged task that ends the screen it belongs to (as a screen task that switches screens). */
void switch_screens(lv_task_t *)
{
    runs++;
    // This deletes the very task whose callback is running, so nothing after it may touch that
    // task. The new task must be created afterwards, or it would be deleted as well.
    lv_task_del_layout_all();
    lv_task_create_layout(count, 0, LV_TASK_PRIO_MID, nullptr); /* the next screen's task */
}
} // namespace

TEST_F(LvTest, ATaggedTaskMayDeleteItselfWithAllOthers)
{
    runs = 0;
    lv_task_t *a = lv_task_create_layout(switch_screens, 0, LV_TASK_PRIO_HIGH, nullptr);
    // Not due for 1000 ms, so it does not run here; it is there to be deleted along with the first
    // task.
    lv_task_create_layout(count, 1000, LV_TASK_PRIO_LOW, nullptr);
    ASSERT_NE(a, nullptr);
    run_ms(1);
    // Exactly 1 means that the switch ran and its new task has not run yet.
    EXPECT_EQ(runs, 1);
    int tagged = 0;
    for (lv_task_t *t = lv_task_get_next(nullptr); t; t = lv_task_get_next(t))
        tagged += (t->reserved_flags & LV_TASK_FLAG_LAYOUT) ? 1 : 0;
    EXPECT_EQ(tagged, 1) << "only the new screen's task is left";
    run_ms(3);
    // One run from the switch plus at least two from the new task, whose period of 0 makes it due
    // again at once.
    EXPECT_GE(runs, 3) << "and it runs";
    lv_task_del_layout_all();
}

TEST_F(LvTest, DeletingNoTaskIsRefusedWithOneErrorLine)
{
    size_t before = 0;
    for (lv_task_t *t = lv_task_get_next(nullptr); t; t = lv_task_get_next(t))
        before++;
    std::string out = lv_test_printed([] { lv_task_del(nullptr); });
    // The message brings its own line break, so the source position follows on a second line.
    const std::string head = kRed + "Error: task is null\n \t(lv_task.cpp #";
    // This has to stop the test on failure: it proves that out is longer than kReset, without
    // which the size subtraction below could wrap round.
    ASSERT_EQ(out.rfind(head, 0), 0u) << out;
    EXPECT_NE(out.find(" lv_task_del())\n" + kReset), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - kReset.size()), kReset);
    size_t after = 0;
    for (lv_task_t *t = lv_task_get_next(nullptr); t; t = lv_task_get_next(t))
        after++;
    EXPECT_EQ(after, before);
}

// A plain TEST without the LvTest fixture, as the log function is called directly and no objects
// or tasks are involved.
TEST(LvLog, LinesByLevel)
{
    struct Row {
        lv_log_level_t level;
        const char *file;
        std::string want;
    };
    // TRACE and INFO print nothing, nor do NONE and the out-of-range -1. USER lines carry no
    // colour. The path is cut after its last separator of either kind, so mixed/dir\z.c becomes
    // z.c.
    const Row rows[] = {
        {LV_LOG_LEVEL_TRACE, "a.c", ""},
        {LV_LOG_LEVEL_INFO, "a.c", ""},
        {LV_LOG_LEVEL_WARN, "src/lv_draw/x.cpp", kYellow + "Warn: m 7 \t(x.cpp #12 fn())\n" + kReset},
        {LV_LOG_LEVEL_ERROR, "C:\\src\\y.c", kRed + "Error: m 7 \t(y.c #12 fn())\n" + kReset},
        {LV_LOG_LEVEL_USER, "mixed/dir\\z.c", "User: m 7 \t(z.c #12 fn())\n"},
        {LV_LOG_LEVEL_USER, "plain.c", "User: m 7 \t(plain.c #12 fn())\n"},
        {LV_LOG_LEVEL_NONE, "a.c", ""},
        {-1, "a.c", ""},
    };
    for (const Row &r : rows) {
        std::string out = lv_test_printed([&] { _lv_log_add(r.level, r.file, 12, "fn", "m %d", 7); });
        EXPECT_EQ(out, r.want) << (int)r.level << " " << r.file;
    }
    /* The message is cut to the 256-byte buffer. */
    std::string long_msg(400, 'x');
    std::string out = lv_test_printed([&] { _lv_log_add(LV_LOG_LEVEL_USER, "f.c", 1, "fn", "%s", long_msg.c_str()); });
    // Of the 400 characters 255 remain, as the terminating zero takes the last byte. The level and
    // the source position do not count against that buffer.
    EXPECT_EQ(out, "User: " + std::string(255, 'x') + " \t(f.c #1 fn())\n");
}
