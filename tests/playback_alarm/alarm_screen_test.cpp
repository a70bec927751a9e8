// The alarm screen's rules on a headless GUI with the manual clock: the pending check by
// settings, the extension's End, the picture-less notice without video, and the alarm list.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_gpio.h"
#include "board/board_uart.h"
#include "board_fixture.h"
#include "board_io.h"
#include "gui_event.h"
#include "gui_harness.h"
#include "intercom.h"
#include "intercom_session.h"
#include "language.h"
#include "layout_alarm.h"
#include "layout_close.h"
#include "layout_default.h"
#include "layout_home.h"
#include "lvgl.h"
#include "uart.h"
#include "file_writer.h"
#include "user_data.h"
#include "vamo_api_double.h"
#include "alarm_notice_wait.h"

// What the device modules call of modules this test does not link: the standby screen's record.
const layout_t layout_close = {nullptr, nullptr};

namespace {

constexpr int64_t MONDAY_0905 = 1797239100;  // Monday 14 December 2026, 09:05:00 UTC
constexpr int ALARM1_LINE = 94;

int g_alarm1_events = 0, g_alarm2_events = 0;
// Counts each call and returns the new count, so the result is never 0; a test clears both
// counters before it looks at them.
int alarm1_seen(void) { return ++g_alarm1_events; }
int alarm2_seen(void) { return ++g_alarm2_events; }

// Searches depth first through the descendants of parent for a label whose whole text equals text;
// parent itself is not compared. Hidden objects are searched too, so a hit shows that the label
// exists, not that it can be seen.
bool text_on_screen(const lv_obj_t *parent, const char *text)
{
    for (lv_obj_t *c = lv_obj_get_child(parent, nullptr); c; c = lv_obj_get_child(parent, c)) {
        // LVGL puts an object's own type first in the list and its base types after it, so type[0]
        // picks out plain labels only.
        lv_obj_type_t t{};
        lv_obj_get_type(c, &t);
        if (std::strcmp(t.type[0], "lv_label") == 0 && std::strcmp(lv_label_get_text(c), text) == 0)
            return true;
        if (text_on_screen(c, text))
            return true;
    }
    return false;
}

class AlarmScreenTest : public BoardTest {
protected:
    // A failed ASSERT here ends SetUp early: GoogleTest then skips the test body but still runs
    // TearDown. That is why line_ starts at -1 and holds a descriptor only once the far end is
    // open.
    void SetUp() override
    {
        BoardTest::SetUp();
        board_io_setup();
        board_mkdirs("/app/data");
        board_mkdirs("/etc/config");
        install("/app/app/rom.bin");
        install("/app/app/sat_dax.ttf");
        user_data_reset();
        user_alarm_list_init();
        user_alarm_list_clear();
        ASSERT_EQ(gui_harness_start(), 1);
        board_clock_set_auto_advance(true);
        board_wall_set(MONDAY_0905);
        gpio_lines_init();
        vamo_api_double_reset();
        intercom_busy_set(0);
        intercom_peer_set(0);
        language_current_set(0);
        int fd = uart_open("ttySAK1", 9600, 8, 1, 'n');
        ASSERT_GE(fd, 0);
        // The intercom module gets this descriptor as its bus, while line_ below is the other end
        // of the same port. What the module sends can therefore be read back by commands().
        intercom_uart_fd_set(fd);
        line_ = board_uart_open("/dev/ttySAK1");
        ASSERT_GE(line_, 0);
        g_alarm1_events = g_alarm2_events = 0;
    }
    void TearDown() override
    {
        // The screen under test is left while the GUI still runs, with 200 ms to finish the
        // change. The port closes after that, and the module's descriptor goes back to -1 so that
        // it doesn't keep the number of a closed one.
        layout_switch(&layout_home);
        gui_harness_run(200);
        board_uart_close(line_);
        uart_close(intercom_uart_fd());
        intercom_uart_fd_set(-1);
        gui_harness_stop();
        BoardTest::TearDown();
    }
    // Copies a file from the image folder of the build to the same path below the board's root,
    // replacing an older copy. The path must begin with a slash, since it is appended directly to
    // "/image"; a missing source throws and fails the test.
    static void install(const char *device_path)
    {
        std::filesystem::path src = std::string(MONITOR_BINARY_DIR) + "/image" + device_path;
        std::filesystem::path dst = board_path(device_path);
        std::filesystem::create_directories(dst.parent_path());
        std::filesystem::copy_file(src, dst, std::filesystem::copy_options::overwrite_existing);
    }
    static user_data_t &u() { return *user_data_get(); }
    // The 600 ms before the touch keep it apart from the one before, so that it counts as a click
    // of its own; the 60 ms after it let the GUI act on it. A null object fails the test, but the
    // ASSERT returns only from this helper and the caller runs on.
    void tap(const lv_obj_t *o)
    {
        ASSERT_NE(o, nullptr);
        gui_harness_run(600);
        gui_harness_click_obj(o);
        gui_harness_run(60);
    }
    void tap_at(int x, int y)
    {
        gui_harness_run(600);
        gui_harness_click(x, y);
        gui_harness_run(60);
    }
    // Bus commands written since the last call.
    std::vector<int> commands()
    {
        std::vector<uint8_t> bytes;
        uint8_t buf[64];
        ssize_t n;
        // Reading drains the line, so a command is returned by one call only. A test can call this
        // once just to throw away what came before the step it checks.
        while ((n = board_uart_read(line_, buf, sizeof buf)) > 0)
            bytes.insert(bytes.end(), buf, buf + n);
        std::vector<int> out;
        // Only whole frames count: the bytes are taken to start on a frame boundary, and a tail
        // shorter than INTERCOM_FRAME_SIZE is dropped, not kept for the next call. The command is
        // the byte at index 3 of each frame.
        for (size_t i = 0; i + INTERCOM_FRAME_SIZE <= bytes.size(); i += INTERCOM_FRAME_SIZE)
            out.push_back(bytes[i + 3]);
        return out;
    }
    int line_ = -1;
};

TEST_F(AlarmScreenTest, PendingCheckPostsArmedTriggeredAndForgetsDisarmed)
{
    // The settings come first, then what the check must do with them. In "disarmed 1, armed 2"
    // both alarms are triggered, but only alarm 2 is armed: the check reports a post, only the
    // second handler runs, and the saved trigger of alarm 1 falls to 0 while that of alarm 2 stays
    // 1. With unit 1 nothing is posted and both triggers stay.
    struct row_t {
        const char *name;
        int unit, armed1, trig1, armed2, trig2;
        int posted, events1, events2, trig1_after, trig2_after;
    } rows[] = {
        {"nothing triggered", 0, 1, 0, 1, 0, 0, 0, 0, 0, 0},
        {"alarm 1 armed and triggered", 0, 1, 1, 0, 0, 1, 1, 0, 1, 0},
        {"alarm 1 triggered but disarmed", 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
        {"both armed and triggered", 0, 1, 1, 1, 1, 1, 1, 1, 1, 1},
        {"disarmed 1, armed 2", 0, 0, 1, 1, 1, 1, 0, 1, 0, 1},
        {"extension", 1, 1, 1, 1, 1, 0, 0, 0, 1, 1},
    };
    // Counting handlers take the place of the screen's own for the table, and the defaults are put
    // back at the end so that later tests in this process don't meet the counters.
    gui_event_register_alarm1(alarm1_seen);
    gui_event_register_alarm2(alarm2_seen);
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.name);
        g_alarm1_events = g_alarm2_events = 0;
        u().unit_id = uint8_t(r.unit);
        u().alarm1_armed = uint8_t(r.armed1);
        u().alarm1_triggered = uint8_t(r.trig1);
        u().alarm2_armed = uint8_t(r.armed2);
        u().alarm2_triggered = uint8_t(r.trig2);
        // Saved before the check, so that the file starts with this row's triggers and a 0 found
        // later in place of a 1 comes from the check.
        user_data_save();
        EXPECT_EQ(alarm_trigger_pending_check() != 0, r.posted != 0);
        gui_harness_run(200);
        EXPECT_EQ(g_alarm1_events, r.events1);
        EXPECT_EQ(g_alarm2_events, r.events2);
        std::string file;
        file_writer_sync();  // the saves so far are on the medium
        ASSERT_TRUE(board_read_file(USER_DATA_PATH, file));
        // The file is read as the plain bytes of user_data_t from its start. Looking there and not
        // in memory shows that a forgotten trigger was also saved as forgotten.
        const auto *saved = reinterpret_cast<const user_data_t *>(file.data());
        EXPECT_EQ(saved->alarm1_triggered, r.trig1_after);
        EXPECT_EQ(saved->alarm2_triggered, r.trig2_after);
    }
    gui_event_register_alarm1(layout_alarm1_trigger_default);
    gui_event_register_alarm2(layout_alarm2_trigger_default);
}

TEST_F(AlarmScreenTest, ExtensionEndStopsEveryRingButCannotDisarm)
{
    u().unit_id = 1;
    u().alarm2_triggered = 1;  // an extension shows what the master reported, armed or not
    layout_switch(&layout_alarm);
    lv_obj_t *panel = lv_obj_get_child_form_id(lv_scr_act(), ALARM_OBJ_MAIN);
    EXPECT_STREQ(lv_label_get_text(lv_obj_get_child_form_id(panel, ALARM_OBJ_SENSOR_TEXT)),
                 "Security Sensor 2 Emergency");
    EXPECT_STREQ(lv_label_get_text(lv_obj_get_child_form_id(panel, ALARM_OBJ_TIME)), "2026.12.14  09:05:00");
    // Throws away whatever opening the screen sent, so that the comparison below sees only what
    // End sends.
    commands();
    tap(lv_obj_get_child_form_id(panel, ALARM_OBJ_END));
    EXPECT_TRUE(text_on_screen(lv_scr_act(), "ID Error"));
    EXPECT_EQ(commands(), std::vector<int>{CMD_ALARM_RING_STOP});
    EXPECT_FALSE(lv_obj_get_hidden(panel));
    EXPECT_TRUE(lv_obj_get_hidden(lv_obj_get_child_form_id(lv_scr_act(), ALARM_OBJ_KEYPAD_PANEL)));
    EXPECT_EQ(user_data_get()->alarm2_triggered, 1);
}

// The alarm's date and time stay on one line of their label: in this font they need more than
// 250 px, and a label of that width would push the time of day onto a line below its 54 px.
TEST_F(AlarmScreenTest, TheAlarmTimeFitsItsLabelOnOneLine)
{
    layout_switch(&layout_alarm);
    lv_obj_t *panel = lv_obj_get_child_form_id(lv_scr_act(), ALARM_OBJ_MAIN);
    lv_obj_t *t = lv_obj_get_child_form_id(panel, ALARM_OBJ_TIME);
    ASSERT_NE(t, nullptr);
    const lv_font_t *f = lv_obj_get_style_text_font(t, LV_LABEL_PART_MAIN);
    lv_point_t size;
    // Measured with no extra letter or line space at the label's own width: a text that wrapped
    // would be a multiple of the line height, so equality means one line.
    _lv_txt_get_size(&size, lv_label_get_text(t), f, 0, 0, lv_obj_get_width(t), LV_TXT_FLAG_NONE);
    EXPECT_EQ(size.y, lv_font_get_line_height(f));
    EXPECT_LE(lv_obj_get_height(t), 54);
    _lv_txt_get_size(&size, lv_label_get_text(t), f, 0, 0, 250, LV_TXT_FLAG_NONE);
    EXPECT_GT(size.y, 54);  // why the label is wider than 250 px
}

TEST_F(AlarmScreenTest, WithoutVideoTheCloudGetsANoticeWithoutPicture)
{
    u().alarm1_armed = 1;
    u().alarm1_triggered = 1;
    layout_switch(&layout_alarm);
    int entries = 0;
    // SetUp emptied the log, so this one entry comes from opening the alarm screen.
    user_alarm_list_count(&entries);
    EXPECT_EQ(entries, 1);
    // Stops 100 ms short of the time limit, where no notice may have gone out yet; the 200 ms that
    // follow end 100 ms past it.
    gui_harness_run(ALARM_RECORD_FIRST_MS - 100);
    EXPECT_TRUE(vamo_api_double_lines("vamo_api_door_event_notify").empty());
    gui_harness_run(200);
    EXPECT_TRUE(alarm_notice_given());
    EXPECT_EQ(vamo_api_double_lines("vamo_api_door_event_notify"),
              std::vector<std::string>{"vamo_api_door_event_notify 3 1"});
}

// The keypad's back button (50 x 50 px at 1207, 25) answers on its own square and not beside it:
// its touch area is not widened.
TEST_F(AlarmScreenTest, KeypadBackAnswersOnItsOwnSquare)
{
    u().alarm1_armed = 1;
    u().alarm1_triggered = 1;
    board_gpio_input_set(ALARM1_LINE, 0);  // the sensor is back to normal: End opens the keypad
    layout_switch(&layout_alarm);
    lv_obj_t *panel = lv_obj_get_child_form_id(lv_scr_act(), ALARM_OBJ_MAIN);
    lv_obj_t *keypad = lv_obj_get_child_form_id(lv_scr_act(), ALARM_OBJ_KEYPAD_PANEL);
    ASSERT_NE(keypad, nullptr);
    // The square covers x 1207 to 1256 and y 25 to 74, since 1207 + 50 - 1 = 1256 and 25 + 50 - 1
    // = 74. So 1257 and 75 are the first pixels outside it.
    const struct {
        const char *where;
        int x, y;
        bool back;
    } touches[] = {
        {"its top-left corner", 1207, 25, true},  {"its bottom-right corner", 1256, 74, true},
        {"1 px left of it", 1206, 50, false},     {"1 px above it", 1232, 24, false},
        {"1 px right of it", 1257, 50, false},    {"1 px below it", 1232, 75, false},
        {"10 px above it", 1232, 15, false},      {"10 px left of it", 1197, 50, false},
    };
    for (const auto &t : touches) {
        SCOPED_TRACE(t.where);
        tap(lv_obj_get_child_form_id(panel, ALARM_OBJ_END));
        ASSERT_FALSE(lv_obj_get_hidden(keypad));
        tap_at(t.x, t.y);
        EXPECT_EQ(lv_obj_get_hidden(keypad), t.back);
        EXPECT_EQ(lv_obj_get_hidden(panel), !t.back);
        // A miss leaves the keypad open. Touching the middle closes it, because each row must
        // start with the alarm panel shown for its tap on End.
        if (!t.back)
            tap_at(1232, 50);  // its middle
        ASSERT_TRUE(lv_obj_get_hidden(keypad));
    }
}

TEST_F(AlarmScreenTest, AlarmListShowsTheLogAndClearsIt)
{
    layout_switch(&layout_alarm_list);
    lv_obj_t *page = lv_obj_get_child_form_id(lv_scr_act(), 0);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(lv_obj_count_children(lv_page_get_scrollable(page)), 0u);

    date_time_t t{};
    t.year = 2026, t.month = 12, t.day = 14, t.hour = 9, t.minute = 5, t.second = 7;
    user_alarm_list_add(1, t);
    t.second = 9;
    user_alarm_list_add(2, t);
    // Switching to the list again builds it from the log with the two new entries. The page is
    // looked up afresh, as the earlier pointer belongs to the screen before.
    layout_switch(&layout_alarm_list);
    page = lv_obj_get_child_form_id(lv_scr_act(), 0);
    EXPECT_TRUE(text_on_screen(page, "Security Sensor 1 Emergency"));
    EXPECT_TRUE(text_on_screen(page, "Security Sensor 2 Emergency"));
    EXPECT_TRUE(text_on_screen(page, "2026.12.14 09:05:07"));
    EXPECT_TRUE(text_on_screen(page, "2026.12.14 09:05:09"));

    // Delete all: the dialog's Confirm clears the log and shows the page again, empty.
    lv_obj_t *del = nullptr;
    // The delete button is found by its top-left corner at 40, 33. If nothing lies there, del
    // stays null and tap() fails the test.
    for (lv_obj_t *c = lv_obj_get_child(lv_scr_act(), nullptr); c; c = lv_obj_get_child(lv_scr_act(), c))
        if (c->coords.x1 == 40 && c->coords.y1 == 33)
            del = c;
    tap(del);
    lv_obj_t *box = lv_obj_get_child_form_id(lv_scr_act(), 1);
    ASSERT_NE(box, nullptr);
    lv_obj_t *confirm = nullptr;
    // Confirm is the rightmost child of the dialog, the one with the largest left edge.
    for (lv_obj_t *c = lv_obj_get_child(box, nullptr); c; c = lv_obj_get_child(box, c))
        if (confirm == nullptr || c->coords.x1 > confirm->coords.x1)
            confirm = c;
    tap(confirm);
    // Starts at -1 so that a count that was never written can't pass for an empty log.
    int count = -1;
    user_alarm_list_count(&count);
    EXPECT_EQ(count, 0);
    page = lv_obj_get_child_form_id(lv_scr_act(), 0);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(lv_obj_count_children(lv_page_get_scrollable(page)), 0u);
}

}  // namespace
