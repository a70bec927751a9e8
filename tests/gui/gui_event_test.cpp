// The GUI event queue: one message per 30 ms run, handler slots, sends from every thread.
#include <thread>
#include <vector>

#include "gui_test_env.h"

namespace {

// Drives the GUI event queue through registered handlers and checks what reaches them, in which
// order and when. A test registers handlers, posts messages with gui_event_send, then advances the
// GUI with gui_harness_run, and the handlers append to g_handled during that call. The checks read
// this shared vector afterwards, so it has to be emptied wherever a count starts anew.
struct handled_t {
    int code, a, b;
    uint64_t at_ms;
};
std::vector<handled_t> g_handled;

// The code is a template argument because a slot takes a bare function pointer, which has no room
// for captured data. Each instantiation is a function of its own that records its own code.
template <int CODE>
int plain_handler(void)
{
    g_handled.push_back({CODE, 0, 0, board_mono_ms()});
    return 1;
}

template <int CODE>
int args_handler(int a, int b)
{
    g_handled.push_back({CODE, a, b, board_mono_ms()});
    return 1;
}

class GuiEventTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        // The vector is a global and outlives a test, so records left by an earlier one would
        // upset the size checks.
        g_handled.clear();
    }
};

TEST_F(GuiEventTest, OneMessagePerRunInPostingOrder)
{
    gui_event_register_key1(plain_handler<GUI_EVENT_KEY1>);
    gui_event_register_key2(plain_handler<GUI_EVENT_KEY2>);
    gui_event_register_intercom(args_handler<GUI_EVENT_INTERCOM>);
    gui_harness_run(60, 1);  // the task's first runs find the queue empty
    gui_event_send(GUI_EVENT_KEY2, 0, 0);
    gui_event_send(GUI_EVENT_INTERCOM, 3, 0x41);
    gui_event_send(GUI_EVENT_KEY1, 0, 0);
    gui_harness_run(200, 1);
    ASSERT_EQ(g_handled.size(), 3u);
    EXPECT_EQ(g_handled[0].code, GUI_EVENT_KEY2);
    EXPECT_EQ(g_handled[1].code, GUI_EVENT_INTERCOM);
    EXPECT_EQ(g_handled[1].a, 3);
    EXPECT_EQ(g_handled[1].b, 0x41);
    EXPECT_EQ(g_handled[2].code, GUI_EVENT_KEY1);
    // Running in 1 ms steps lets the stamps show the period exactly. Three messages need about 90
    // ms, well inside the 200 ms run.
    EXPECT_EQ(g_handled[1].at_ms - g_handled[0].at_ms, 30u);
    EXPECT_EQ(g_handled[2].at_ms - g_handled[1].at_ms, 30u);
}

TEST_F(GuiEventTest, EverySlotReachesItsHandler)
{
    // Intercom and cloud can't be in this table, as their handlers take two ints.
    const std::vector<std::pair<int, int (*)(gui_event_handler_t)>> plain = {
        {GUI_EVENT_DOOR1_CALL, gui_event_register_door1_call}, {GUI_EVENT_DOOR2_CALL, gui_event_register_door2_call},
        {GUI_EVENT_ALARM1, gui_event_register_alarm1},         {GUI_EVENT_ALARM2, gui_event_register_alarm2},
        {GUI_EVENT_SDCARD, gui_event_register_sdcard},         {GUI_EVENT_KEY1, gui_event_register_key1},
        {GUI_EVENT_KEY2, gui_event_register_key2},             {GUI_EVENT_KEY3, gui_event_register_key3},
        {GUI_EVENT_KEY4, gui_event_register_key4},
    };
    // One handler for all: it records the slot from the message it was sent for.
    static int expected_code;
    for (auto &[code, reg] : plain) {
        g_handled.clear();
        expected_code = code;
        EXPECT_EQ(reg([]() {
                      g_handled.push_back({expected_code, 0, 0, 0});
                      return 1;
                  }),
                  1);
        gui_event_send(code, 7, 8);
        gui_harness_run(60, 5);
        ASSERT_EQ(g_handled.size(), 1u) << "code " << code;
        // The slots share one lambda that records expected_code, so a message routed to an earlier
        // slot would still leave one record. Emptying the slot after its turn makes such a mix-up
        // fail.
        reg(nullptr);
    }
    gui_event_register_cloud(args_handler<GUI_EVENT_CLOUD>);
    g_handled.clear();
    gui_event_send(GUI_EVENT_CLOUD, 12, -1);
    gui_harness_run(60, 5);
    ASSERT_EQ(g_handled.size(), 1u);
    EXPECT_EQ(g_handled[0].a, 12);
    EXPECT_EQ(g_handled[0].b, -1);
}

TEST_F(GuiEventTest, UnknownCodesAndEmptySlotsAreConsumedWithoutEffect)
{
    gui_event_register_key3(plain_handler<GUI_EVENT_KEY3>);
    // GUI_EVENT_CODE_COUNT, -1 and 1000 lie outside the slot range; cloud and door 1 are valid
    // codes whose slots SetUp has emptied.
    const int dropped[] = {GUI_EVENT_CODE_COUNT, GUI_EVENT_CLOUD, -1, 1000, GUI_EVENT_DOOR1_CALL};
    for (int code : dropped) {
        g_handled.clear();
        gui_event_send(code, 1, 2);
        gui_event_send(GUI_EVENT_KEY3, 0, 0);
        gui_harness_run(30, 1);  // the dropped one
        EXPECT_TRUE(g_handled.empty()) << "code " << code;
        gui_harness_run(30, 1);  // the next run takes the key
        EXPECT_EQ(g_handled.size(), 1u) << "code " << code;
    }
}

TEST_F(GuiEventTest, LastRegistrationWinsAndNullClears)
{
    gui_event_register_key4(plain_handler<GUI_EVENT_KEY1>);
    gui_event_register_key4(plain_handler<GUI_EVENT_KEY4>);
    gui_event_send(GUI_EVENT_KEY4, 0, 0);
    gui_harness_run(60, 5);
    ASSERT_EQ(g_handled.size(), 1u);
    EXPECT_EQ(g_handled[0].code, GUI_EVENT_KEY4);
    gui_event_register_key4(nullptr);
    gui_event_send(GUI_EVENT_KEY4, 0, 0);
    gui_harness_run(60, 5);
    // The vector was not cleared in between, so the one record is still that of the first message.
    EXPECT_EQ(g_handled.size(), 1u);
}

// A send from the GUI thread itself with the queue full must not wait for the only reader.
TEST_F(GuiEventTest, GuiThreadSendWithFullQueueNeverBlocks)
{
    gui_event_register_intercom(args_handler<GUI_EVENT_INTERCOM>);
    constexpr int N = 4000;  // far beyond what the queue holds
    for (int i = 0; i < N; i++)
        EXPECT_EQ(gui_event_send(GUI_EVENT_INTERCOM, i, 0), 1);
    // At one message per 30 ms, 4000 messages take 120000 ms; 30 * 4002 = 120060 leaves two spare
    // periods.
    gui_harness_run(30 * (N + 2), 30);
    ASSERT_EQ(g_handled.size(), size_t(N));
    for (int i = 0; i < N; i++)
        ASSERT_EQ(g_handled[size_t(i)].a, i);
}

TEST_F(GuiEventTest, OtherThreadsPostThroughTheQueue)
{
    gui_event_register_intercom(args_handler<GUI_EVENT_INTERCOM>);
    std::thread poster([] {
        for (int i = 0; i < 5; i++)
            gui_event_send(GUI_EVENT_INTERCOM, i, 1);
    });
    // Joining first means all five messages are posted before the GUI runs, so the handlers touch
    // the unlocked vector from this thread only.
    poster.join();
    gui_harness_run(30 * 7, 5);
    ASSERT_EQ(g_handled.size(), 5u);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(g_handled[size_t(i)].a, i);
}

TEST_F(GuiEventTest, EmptyQueueRunsTheStandbyCheck)
{
    static layout_t standby_screen{[] {}, nullptr};
    standby_set(&standby_screen, 100);
    standby_timer_restart(1);
    // 90 ms stays short of the 100 ms timeout, and the next 60 ms bring the total to 150, past it.
    gui_harness_run(90, 5);
    EXPECT_NE(cur_layout_get(), &standby_screen);
    gui_harness_run(60, 5);
    EXPECT_EQ(cur_layout_get(), &standby_screen);
    standby_disable();
}

}  // namespace
