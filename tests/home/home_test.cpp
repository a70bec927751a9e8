// The home screen on a headless GUI with the manual clock: button layouts, the date line per
// language, the mode cycle, the gate across a screen switch, the stuck-bus release, the bus
// commands of its buttons (read from the bus line) and the cloud bridge's recorded calls.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_gpio.h"
#include "board/board_media.h"
#include "board/board_uart.h"
#include "screen_fixture.h"
#include "board_io.h"
#include "clock_service.h"
#include "gui_event.h"
#include "gui_harness.h"
#include "intercom.h"
#include "intercom_session.h"
#include "language.h"
#include "layout.h"
#include "layout_close.h"
#include "media_ext.h"
#include "layout_calendar.h"
#include "layout_default.h"
#include "layout_home.h"
#include "layout_intercom.h"
#include "layout_monitor.h"
#include "layout_playback.h"
#include "layout_security.h"
#include "layout_system_password.h"
#include "layout_vamo.h"
#include "lvgl.h"
#include "rom_res.h"
#include "monitor_channel.h"
#include "setting_kit.h"
#include "setting_page.h"
#include "uart.h"
#include "display.h"
#include "video_input.h"
#include "ak/ak_platform.h"
#include "user_data.h"
#include "vamo_api_double.h"

// What the device modules call of modules this test does not link: the standby screen's record.
const layout_t layout_close = {nullptr, nullptr};

namespace {

// GPIO lines the tests reach directly: the gate line is read back as an output, 1 while the gate
// is open, and the two alarm lines are driven as inputs, where level 0 means a sensor in its
// normal state.
constexpr int GATE_LINE = 13;
constexpr int ALARM1_LINE = 94;
constexpr int ALARM2_LINE = 95;
// The cctv video format of a switched-off input. One input off is not enough to hide the CCTV
// button: the layout test shows it with formats 0 and VIDEO_OFF, and hides it with VIDEO_OFF in
// both.
constexpr int VIDEO_OFF = 7;
// Monday 14 December 2026, 09:05:00 UTC.
constexpr int64_t MONDAY_0905 = 1797239100;

// A bus frame reduced to its bytes 1 to 3. The other bytes are dropped by frames(), so two equal
// frame_t say nothing about them. The defaulted comparison is what lets whole vectors of frames go
// into EXPECT_EQ.
struct frame_t {
    int src, dst, cmd;
    bool operator==(const frame_t &) const = default;
};

// The lookup goes to the screen that is active at the call, so an id has to be looked up again
// after a layout switch. An id the screen does not have gives null, which
// PendingAlarmEntersNothing relies on.
lv_obj_t *obj(uint32_t id) { return lv_obj_get_child_form_id(lv_scr_act(), id); }

// The picture of an icon button: its image child.
lv_obj_t *icon_of(lv_obj_t *btn)
{
    // Passing null asks LVGL for the first child, passing a child asks for the one after it. A
    // null button starts the loop with null, so the result is null rather than a crash.
    for (lv_obj_t *c = btn ? lv_obj_get_child(btn, nullptr) : nullptr; c; c = lv_obj_get_child(btn, c)) {
        lv_obj_type_t t{};
        lv_obj_get_type(c, &t);
        // LVGL puts the object's own type in entry 0 and its ancestors after it, so only entry 0
        // tells an image from things built on one.
        if (std::strcmp(t.type[0], "lv_img") == 0)
            return c;
    }
    return nullptr;
}

// Looks at the object's own hidden flag only, not at those of its parents. A missing object counts
// as not shown, so EXPECT_FALSE(shown(id)) also passes when the object does not exist.
bool shown(uint32_t id)
{
    lv_obj_t *o = obj(id);
    return o != nullptr && !lv_obj_get_hidden(o);
}

// Whether a label anywhere on the active screen shows the text.
bool text_on_screen(lv_obj_t *parent, const char *text)
{
    // Depth-first search through all descendants; the parent's own text is not compared. Hidden
    // labels match too, and the text must be equal as a whole, so "Home" would not match "At
    // Home".
    for (lv_obj_t *c = lv_obj_get_child(parent, nullptr); c; c = lv_obj_get_child(parent, c)) {
        lv_obj_type_t t{};
        lv_obj_get_type(c, &t);
        if (std::strcmp(t.type[0], "lv_label") == 0 && std::strcmp(lv_label_get_text(c), text) == 0)
            return true;
        if (text_on_screen(c, text))
            return true;
    }
    return false;
}

// The recorded calls of one bridge function, oldest first, each as the name followed by its
// argument, such as "vamo_api_home_mode_report 1". Tests take back() for the latest call, which
// needs at least one recorded call.
std::vector<std::string> cloud(const std::string &name)
{
    return vamo_api_double_lines(name);
}

// Gives each test a free bus, known settings and an empty record of cloud calls. The bus line has
// two ends here: the intercom code writes to the descriptor from uart_open, and the test reads
// what arrived through line_. A test changes settings first, then calls enter(), then clicks and
// checks.
class HomeTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so the failure has to
        // be asked for here before anything is built on it.
        if (HasFatalFailure())
            return;
        board_clock_set_auto_advance(true);  // the bus line's pauses move the clock
        board_wall_set(MONDAY_0905);
        gpio_lines_init();
        vamo_api_double_reset();
        intercom_busy_set(0);
        intercom_peer_set(0);
        language_current_set(0);
        // The intercom code's end of the line. It must be handed over with intercom_uart_fd_set
        // before a button is pressed, or the frames of that button would not reach the end that
        // frames() reads.
        int fd = uart_open("ttySAK1", 9600, 8, 1, 'n');
        ASSERT_GE(fd, 0);
        intercom_uart_fd_set(fd);
        line_ = board_uart_open("/dev/ttySAK1");
        ASSERT_GE(line_, 0);
        // The starting point the tests count on: master unit, intercom and both cctv inputs on,
        // mode 0 and an unlock time of 3 seconds. The waits in the gate tests are worked out from
        // that 3, so changing it here means changing them too.
        u().unit_id = 0;
        u().intercom_enable = 1;
        u().cctv1_video_format = 0;
        u().cctv2_video_format = 0;
        u().door1_unlock_time = 3;
        u().home_mode = 0;
        u().wifi_enable = 1;
    }
    void TearDown() override
    {
        layout_switch(&layout_monitor);  // leaves home; its gate task, if any, finishes here
        gui_harness_run(10000);
        // The line is closed only after the long run above, so whatever still runs in those ten
        // seconds has an open descriptor. The intercom's copy is then set to -1, so that it does
        // not keep the number of a closed one.
        board_uart_close(line_);
        uart_close(intercom_uart_fd());
        intercom_uart_fd_set(-1);
        ScreenTest::TearDown();
    }
    // The ASSERT ends only this helper: if home was not reached, the test is marked as failed but
    // its next lines still run. Frames sent while switching are thrown away here, so a test that
    // wants to see them cannot use enter().
    void enter()
    {
        layout_switch(&layout_home);
        ASSERT_EQ(cur_layout_get(), &layout_home);
        // Forget what came before, the leaving screen's last frames included once the line
        // has carried them.
        board_clock_advance_ms(50);
        frames();
    }
    // Moves the manual clock by at least 660 ms, 600 before the press and 60 after it. Only the
    // part after the press counts for a countdown that the press starts.
    void click(uint32_t id)
    {
        lv_obj_t *o = obj(id);
        ASSERT_NE(o, nullptr) << "id " << id;
        gui_harness_run(600);  // presses closer together than this make one click mask
        gui_harness_click_obj(o);
        gui_harness_run(60);  // the release is read within two input periods
    }
    // Frames written on the bus line since the last call.
    std::vector<frame_t> frames()
    {
        std::vector<uint8_t> bytes;
        uint8_t buf[64];
        ssize_t n;
        while ((n = board_uart_read(line_, buf, sizeof buf)) > 0)
            bytes.insert(bytes.end(), buf, buf + n);
        // Cuts the bytes into frames of fixed size, counted from the first byte read, with no
        // search for a frame start. An incomplete frame at the end is dropped, and its bytes are
        // gone for the next call as well.
        std::vector<frame_t> out;
        for (size_t i = 0; i + INTERCOM_FRAME_SIZE <= bytes.size(); i += INTERCOM_FRAME_SIZE)
            out.push_back({bytes[i + 1], bytes[i + 2], bytes[i + 3]});
        return out;
    }
    // The test's end of the bus line, open from SetUp to TearDown.
    int line_ = -1;
};

// ---- layouts ----------------------------------------------------------------------------------

TEST_F(HomeTest, ButtonLayoutPerVisibilityCase)
{
    struct Case {
        const char *name;
        int unit, intercom_enable, cctv1, cctv2;
        bool cctv_shown, intercom_shown;
        std::vector<int> x;  // Monitor, CCTV, Intercom, PlayBack, Unlock, mode (-1 hidden)
    };
    // A row of six steps by 178 px, which leaves 40 px between buttons 138 px wide. The shorter
    // rows step by 180 px: 210, 390, 570, 750, 930 for five and 290, 470, 650, 830 for four. A
    // hidden button leaves no hole, the others close up.
    const Case cases[] = {
        {"all shown", 0, 1, 0, VIDEO_OFF, true, true, {108, 286, 464, 642, 820, 998}},
        {"cctv inputs off", 0, 1, VIDEO_OFF, VIDEO_OFF, false, true, {210, -1, 390, 570, 750, 930}},
        {"intercom off", 0, 0, 0, 0, true, false, {210, 390, -1, 570, 750, 930}},
        {"both off", 0, 0, VIDEO_OFF, VIDEO_OFF, false, false, {290, -1, -1, 470, 650, 830}},
        {"extension ignores intercom off", 1, 0, 0, 0, true, true, {108, 286, 464, 642, 820, 998}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        u().unit_id = uint8_t(c.unit);
        u().intercom_enable = uint8_t(c.intercom_enable);
        u().cctv1_video_format = c.cctv1;
        u().cctv2_video_format = c.cctv2;
        // Leaves home first, so that enter() builds it anew from the settings of this case; the
        // buttons of the case before were laid out for other settings.
        layout_switch(&layout_monitor);
        enter();
        const uint32_t ids[6] = {HOME_OBJ_BTN_MONITOR, HOME_OBJ_BTN_CCTV,     HOME_OBJ_BTN_INTERCOM,
                                 HOME_OBJ_BTN_PLAYBACK, HOME_OBJ_BTN_UNLOCK, HOME_OBJ_BTN_MODE};
        int visible = 0;
        for (int i = 0; i < 6; i++) {
            lv_obj_t *b = obj(ids[i]);
            ASSERT_NE(b, nullptr);
            if (c.x[i] < 0) {
                EXPECT_TRUE(lv_obj_get_hidden(b)) << "button " << ids[i];
                continue;
            }
            visible++;
            EXPECT_FALSE(lv_obj_get_hidden(b)) << "button " << ids[i];
            EXPECT_EQ(lv_obj_get_x(b), c.x[i]) << "button " << ids[i];
            EXPECT_EQ(lv_obj_get_y(b), 602);
            EXPECT_EQ(lv_obj_get_width(b), 138);
            EXPECT_EQ(lv_obj_get_height(b), 120);
        }
        // Monitor, PlayBack, Unlock and mode have a place in each case, CCTV and Intercom add one
        // each. This ties the two flags of a case to its x list: with CCTV hidden and Intercom
        // shown, five buttons must have been counted.
        EXPECT_EQ(visible, 2 + 2 + int(c.cctv_shown) + int(c.intercom_shown));
        // Security and Wi-Fi icons are the master's only.
        EXPECT_EQ(shown(HOME_OBJ_SECURITY), c.unit == 0);
        EXPECT_EQ(shown(HOME_OBJ_WIFI), c.unit == 0);
        EXPECT_TRUE(shown(HOME_OBJ_SDCARD));
    }
}

TEST_F(HomeTest, CaptionsComeFromTheLanguageTable)
{
    // "Leave Home" is expected among the captions because SetUp puts home_mode at 0.
    enter();
    for (const char *text : {"Monitor", "CCTV", "Intercom", "PlayBack", "Unlock", "Leave Home"})
        EXPECT_TRUE(text_on_screen(lv_scr_act(), text)) << text;
}

// ---- clock and date ---------------------------------------------------------------------------

TEST_F(HomeTest, DateLineForEachLanguageFormat)
{
    struct Case {
        int language;
        const char *line;
    };
    // Built-in English names in every column (no language file on this board).
    const Case cases[] = {
        {0, "Mon, December 14, 2026"},  {1, "2026년12월14일, Mon"},    {2, "Mon, December, 14,2026"},
        {3, "Mon, 14-December-2026"},   {4, "2026年12月14日, Mon"},    {5, "14 December 2026, Mon"},
        {6, "Mon, 14 December 2026"},   {7, "Mon, 14 December 2026"},  {8, "Mon, December 14, 2026"},
        {16, "Mon, December 14, 2026"},
    };
    enter();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language);
        language_current_set(c.language);
        // The language changes while home is open, so the line has to be rewritten by home's own
        // refresh within this second, without entering the screen again.
        gui_harness_run(1000);
        EXPECT_STREQ(lv_label_get_text(obj(HOME_OBJ_DATE)), c.line);
    }
    // An index without a format leaves the line as it was.
    char buf[64] = "kept";
    EXPECT_EQ(home_date_text_format(buf, sizeof buf, 17, 2026, 12, 14, 1), 0);
    EXPECT_STREQ(buf, "kept");
    // The label still holds the text of the last case, language 16, and that is the text expected
    // below after a second with index 17.
    language_current_set(17);
    gui_harness_run(1000);
    EXPECT_STREQ(lv_label_get_text(obj(HOME_OBJ_DATE)), "Mon, December 14, 2026");
}

TEST_F(HomeTest, ClockShowsLocalTimeAndTheColonBlinks)
{
    enter();
    EXPECT_STREQ(lv_label_get_text(obj(HOME_OBJ_HOUR)), "09");
    EXPECT_STREQ(lv_label_get_text(obj(HOME_OBJ_MINUTE)), "05");
    // The starting state is read rather than assumed, since it depends on when home was entered.
    // One second must flip it and the next must bring it back.
    bool colon = lv_obj_get_hidden(obj(HOME_OBJ_COLON));
    gui_harness_run(1000);
    EXPECT_NE(lv_obj_get_hidden(obj(HOME_OBJ_COLON)), colon);
    gui_harness_run(1000);
    EXPECT_EQ(lv_obj_get_hidden(obj(HOME_OBJ_COLON)), colon);
    // One hour and 55 minutes on, 09:05 becomes 11:00, so both labels have to change and the
    // minutes must keep their leading zero.
    board_wall_set(MONDAY_0905 + 3600 + 55 * 60);
    gui_harness_run(1000);
    EXPECT_STREQ(lv_label_get_text(obj(HOME_OBJ_HOUR)), "11");
    EXPECT_STREQ(lv_label_get_text(obj(HOME_OBJ_MINUTE)), "00");
    // Without a date label the clock goes on.
    lv_obj_del(obj(HOME_OBJ_DATE));
    gui_harness_run(1000);
}

// The board image's language table: each column sits at the index whose date formats suit its
// language (home date line and calendar month label), in its own words.
TEST_F(HomeTest, ImageTableColumnsSuitTheirDateFormats)
{
    // The installed file replaces the strings for the whole process, not just for this test. That
    // is why the end of the test removes the file and loads the table again.
    board_image_install("/app/app/language.xls");
    testing::internal::CaptureStdout();
    ASSERT_EQ(init_language_xls_info(), 1);
    testing::internal::GetCapturedStdout();
    // What one column must give: its language's own name, which is string 0, then the home date
    // line and the calendar's month label for 14 December 2026.
    struct Column {
        const char *name, *line, *month;
    };
    // The array takes its size from the column total. A column added to the table without a row
    // here gets null texts, and the comparisons below then fail for it.
    const Column columns[LANGUAGE_COLUMN_TOTAL] = {
        {"English", "Mon, December 14, 2026", "December 14,2026"},
        {"한국어", "2026년12월14일, 월", "2026년12월14일"},
        {"Русский", "Пн, Декабрь, 14,2026", "Декабрь,14,2026"},
        {"Nederlands", "ma, 14-december-2026", "14-december,2026"},
        {"中文", "2026年12月14日, 周一", "2026年12月14日"},
        {"Français", "14 décembre 2026, lun.", "14 décembre 2026"},
        {"Deutsch", "Mo, 14 Dezember 2026", "Dezember, 14, 2026"},
        {"Español", "lun, 14 diciembre 2026", "diciembre, 14  2026"},
        {"Italiano", "Lun, Dicembre 14, 2026", "Dicembre, 14, 2026"},
        {"Português", "Seg, Dezembro 14, 2026", "Dezembro,  14, 2026"},
        {"Polski", "Pon, Grudzień 14, 2026", "Grudzień,  14, 2026"},
        {"Türkçe", "Pzt, Aralık 14, 2026", "Aralık,  14, 2026"},
        {"العربية", "إثنين, ديسمبر 14, 2026", "ديسمبر,  14, 2026"},
        {"فارسی", "۲شنبه, دسامبر 14, 2026", "دسامبر,  14, 2026"},
        {"עברית", "ב׳, דצמבר 14, 2026", "דצמבר, 14, 2026"},
        {"日本語", "月, 12月 14, 2026", "12月, 14, 2026"},
        {"Tiếng Việt", "T2, Tháng 12 14, 2026", "Tháng 12, 14, 2026"},
    };
    enter();
    for (int c = 0; c < LANGUAGE_COLUMN_TOTAL; c++) {
        SCOPED_TRACE(c);
        EXPECT_STREQ(language_string_get_in(0, c), columns[c].name);
        language_current_set(c);
        gui_harness_run(1000);
        // A label keeps Arabic and Persian letters in their joined forms.
        EXPECT_STREQ(lv_label_get_text(obj(HOME_OBJ_DATE)), _lv_txt_ap_shaped(columns[c].line));
        char month[64] = "";
        // The month name is string 25 plus the month number, so December is string 37. It is
        // fetched in the current language, which is why language_current_set(c) has to come before
        // this line.
        ASSERT_EQ(calendar_month_text_format(month, sizeof month, c, language_string_get(25 + 12), 2026, 12, 14), 1);
        EXPECT_STREQ(month, columns[c].month);
    }
    // The Russian column is the one with the Russian pressure unit.
    EXPECT_STREQ(language_string_get_in(0, setting_page::LANGUAGE_RUSSIAN), "Русский");
    language_current_set(0);
    // The file has to go before the reload, or init_language_xls_info would find it and load the
    // same table again.
    std::filesystem::remove(board_path("/app/app/language.xls"));
    testing::internal::CaptureStdout();
    init_language_xls_info();  // back to the built-in table for the tests that follow
    testing::internal::GetCapturedStdout();
}

// ---- house mode ---------------------------------------------------------------------------------

TEST_F(HomeTest, ModeCyclesLeaveAtHomeDndAndIsSavedEachPress)
{
    // The caption changes through a cloud command, so the dispatcher must be registered before the
    // first press. It is taken out again at the end, so that later tests start without it.
    gui_event_register_cloud(vamo_event_cmd_dispatch);
    enter();
    struct Step {
        int mode;
        const char *caption;
    };
    // SetUp leaves the mode at 0, so the first press gives 1. The fourth step repeats the first to
    // show that the cycle goes round: 0, 1, 2, 0, 1.
    const Step steps[] = {{1, "At Home"}, {2, "DND"}, {0, "Leave Home"}, {1, "At Home"}};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.mode);
        click(HOME_OBJ_BTN_MODE);
        gui_harness_run(100);  // the cloud command's handler redraws the button
        EXPECT_EQ(u().home_mode, s.mode);
        // user_data_init reads the stored settings back over the ones in memory, so a mode changed
        // only in memory would show its old value in the next check. The copy taken here puts back
        // everything else the test had set.
        user_data_t mem = u();
        ASSERT_EQ(user_data_init(), 1);
        EXPECT_EQ(u().home_mode, s.mode) << "stored";
        u() = mem;
        EXPECT_TRUE(text_on_screen(obj(HOME_OBJ_BTN_MODE), s.caption));
        EXPECT_EQ(cloud("vamo_api_home_mode_report").back(), "vamo_api_home_mode_report " + std::to_string(s.mode));
    }
    gui_event_register_cloud(nullptr);
}

TEST_F(HomeTest, ModeButtonColourAndLookByMode)
{
    enter();
    lv_obj_t *btn = obj(HOME_OBJ_BTN_MODE);
    struct Case {
        int mode;
        uint32_t colour;
        const char *caption;
    };
    // The order matters: mode 9 comes right after mode 2, so the "DND" it expects is the caption
    // left by the case before, while the colour does turn white.
    const Case cases[] = {{1, 0x0A85FF, "At Home"}, {0, 0x404040, "Leave Home"}, {2, 0xB22D00, "DND"},
                          {9, 0xFFFFFF, "DND"}};  // another value keeps icon and caption
    for (const Case &c : cases) {
        u().home_mode = uint8_t(c.mode);
        home_mode_btn_display(btn);
        // The expected colour goes through lv_color_hex as well, so both sides are rounded to the
        // display's colour depth in the same way.
        EXPECT_EQ(lv_obj_get_style_bg_color(btn, LV_OBJ_PART_MAIN).full, lv_color_hex(c.colour).full) << c.mode;
        EXPECT_TRUE(text_on_screen(btn, c.caption)) << c.mode;
    }
    EXPECT_EQ(home_mode_btn_id(), 15);
}

// ---- gate ---------------------------------------------------------------------------------------

TEST_F(HomeTest, GateOpensOnceAndClosesAfterTheUnlockTime)
{
    enter();
    click(HOME_OBJ_BTN_UNLOCK);
    EXPECT_EQ(board_gpio_level(GATE_LINE), 1);
    EXPECT_TRUE(lv_obj_get_state(obj(HOME_OBJ_BTN_UNLOCK), LV_OBJ_PART_MAIN) & LV_STATE_CHECKED);
    gui_harness_run(600);
    click(HOME_OBJ_BTN_UNLOCK);  // still open: nothing
    // Exactly one report after two presses: the second press neither reported nor started a second
    // opening.
    EXPECT_EQ(cloud("vamo_api_garage_door_report"), std::vector<std::string>{"vamo_api_garage_door_report 1"});
    // Adding up from the first press: about 80 ms of that click, 600 ms, some 680 ms of the second
    // click and these 1500 ms make about 2.9 s, just short of the 3 s unlock time. The next 1500
    // ms go past it. Had the second press restarted the countdown, the gate would still be open
    // then.
    gui_harness_run(1500);
    EXPECT_EQ(board_gpio_level(GATE_LINE), 1);
    gui_harness_run(1500);
    EXPECT_EQ(board_gpio_level(GATE_LINE), 0);
    EXPECT_FALSE(lv_obj_get_state(obj(HOME_OBJ_BTN_UNLOCK), LV_OBJ_PART_MAIN) & LV_STATE_CHECKED);
    EXPECT_EQ(cloud("vamo_api_garage_door_report"),
              (std::vector<std::string>{"vamo_api_garage_door_report 1", "vamo_api_garage_door_report 0"}));
}

TEST_F(HomeTest, GateReleasedAfterLeavingHomeWithoutTouchingTheNextScreen)
{
    enter();
    click(HOME_OBJ_BTN_UNLOCK);
    ASSERT_EQ(board_gpio_level(GATE_LINE), 1);
    layout_switch(&layout_monitor);
    // The next screen happens to have an object with the Unlock button's id, in its on-state.
    lv_obj_t *other = lv_obj_create(lv_scr_act(), nullptr);
    lv_obj_set_id(other, HOME_OBJ_BTN_UNLOCK);
    lv_obj_add_state(other, LV_STATE_CHECKED);
    testing::internal::CaptureStdout();
    // Together with the tail of the click this passes the 3 s unlock time. The output is captured
    // only over this stretch, so the message searched for below comes from the closing and not
    // from the screen switch.
    gui_harness_run(3200);
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(board_gpio_level(GATE_LINE), 0);
    EXPECT_NE(said.find("gate not find\n"), std::string::npos);  // home's button is not on this screen
    EXPECT_EQ(cloud("vamo_api_garage_door_report").back(), "vamo_api_garage_door_report 0");
    EXPECT_TRUE(lv_obj_get_state(other, LV_OBJ_PART_MAIN) & LV_STATE_CHECKED);
    // Back home the gate is closed: Unlock works again.
    enter();
    // The button is new on this entry; it must be off because the gate line is closed by now, not
    // because home forgot an open gate. GateStillOpenOnReturnKeepsUnlockOn covers the other case.
    EXPECT_FALSE(lv_obj_get_state(obj(HOME_OBJ_BTN_UNLOCK), LV_OBJ_PART_MAIN) & LV_STATE_CHECKED);
    click(HOME_OBJ_BTN_UNLOCK);
    EXPECT_EQ(board_gpio_level(GATE_LINE), 1);
}

TEST_F(HomeTest, GateStillOpenOnReturnKeepsUnlockOn)
{
    enter();
    click(HOME_OBJ_BTN_UNLOCK);
    layout_switch(&layout_monitor);
    gui_harness_run(1000);
    enter();
    lv_obj_t *unlock = obj(HOME_OBJ_BTN_UNLOCK);
    // Only about 1.1 s of the 3 s have passed, so the newly built button has to take its on-state
    // from the gate that is still open. The closing must then reach this new button, not the one
    // of the earlier visit.
    EXPECT_TRUE(lv_obj_get_state(unlock, LV_OBJ_PART_MAIN) & LV_STATE_CHECKED);
    gui_harness_run(2500);
    EXPECT_FALSE(lv_obj_get_state(unlock, LV_OBJ_PART_MAIN) & LV_STATE_CHECKED);
    EXPECT_EQ(board_gpio_level(GATE_LINE), 0);
}

// ---- the bus ------------------------------------------------------------------------------------

TEST_F(HomeTest, BusBusyFor120sIsReleasedByHome)
{
    // Busy before home is entered, so the badge and the blocked button must already be there on
    // entry, without a change of the bus while home is open.
    intercom_busy_set(1);
    enter();
    EXPECT_TRUE(shown(HOME_OBJ_BUSY_MONITOR));
    EXPECT_FALSE(lv_obj_get_click(obj(HOME_OBJ_BTN_MONITOR)));
    // With the 50 ms of enter() this makes 119.05 s of busy bus, just under the limit of 120 s.
    // The 1500 ms that follow reach 120.55 s and must bring the release.
    gui_harness_run(119000, 20);
    EXPECT_EQ(intercom_busy_get(), 1);
    testing::internal::CaptureStdout();
    gui_harness_run(1500);
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(intercom_busy_get(), 0);
    // The release says only what the bus side says of a release: home adds no line of its own.
    EXPECT_EQ(said.find("bus busy for"), std::string::npos) << said;
    EXPECT_FALSE(shown(HOME_OBJ_BUSY_MONITOR));
    EXPECT_TRUE(lv_obj_get_click(obj(HOME_OBJ_BTN_MONITOR)));
}

TEST_F(HomeTest, BusFreedMeanwhileRestartsTheCountdown)
{
    intercom_busy_set(1);
    enter();
    gui_harness_run(100000, 20);
    intercom_busy_set(0);
    // The bus has to stay free long enough for home to notice it; a gap between two of its looks
    // at the bus would go unseen and the old countdown would run on.
    gui_harness_run(300);
    intercom_busy_set(1);
    gui_harness_run(100000, 20);
    // By now the bus has been busy for 200 s in all, but only 100 s in one piece, so it must still
    // be held. The 21 s that follow make it 121 s in one piece.
    EXPECT_EQ(intercom_busy_get(), 1);
    gui_harness_run(21000, 20);
    EXPECT_EQ(intercom_busy_get(), 0);
}

TEST_F(HomeTest, BusyBadgesFollowTheBusAndHiddenButtons)
{
    u().cctv1_video_format = VIDEO_OFF;
    u().cctv2_video_format = VIDEO_OFF;
    enter();
    EXPECT_FALSE(shown(HOME_OBJ_BUSY_MONITOR));
    intercom_busy_set(1);
    gui_harness_run(200);
    EXPECT_TRUE(shown(HOME_OBJ_BUSY_MONITOR));
    // The badge follows its button: with the CCTV button hidden, a badge would otherwise stand
    // alone on the screen.
    EXPECT_FALSE(shown(HOME_OBJ_BUSY_CCTV));  // both cameras off
    EXPECT_TRUE(shown(HOME_OBJ_BUSY_INTERCOM));
    EXPECT_TRUE(shown(HOME_OBJ_BUSY_PLAYBACK));
    for (uint32_t id : {HOME_OBJ_BTN_MONITOR, HOME_OBJ_BTN_CCTV, HOME_OBJ_BTN_INTERCOM, HOME_OBJ_BTN_PLAYBACK})
        EXPECT_FALSE(lv_obj_get_click(obj(id))) << id;
    // Opening the gate and changing the mode do not claim the bus, so these two buttons stay
    // usable while the others are blocked.
    EXPECT_TRUE(lv_obj_get_click(obj(HOME_OBJ_BTN_UNLOCK)));
    EXPECT_TRUE(lv_obj_get_click(obj(HOME_OBJ_BTN_MODE)));
    intercom_busy_set(0);
    gui_harness_run(200);
    EXPECT_FALSE(shown(HOME_OBJ_BUSY_PLAYBACK));
}

TEST_F(HomeTest, MonitorAndCctvOnTheMaster)
{
    struct Case {
        uint32_t btn;
        int channel, state, cmd;
    };
    for (const Case &c : {Case{HOME_OBJ_BTN_MONITOR, MONITOR_CHANNEL_DOOR1, MONITOR_STATE_DOOR, CMD_DATA_BUSY},
                          Case{HOME_OBJ_BTN_CCTV, MONITOR_CHANNEL_CCTV1, MONITOR_STATE_CCTV, CMD_DATA_BUSY}}) {
        SCOPED_TRACE(c.btn);
        // The case before leaves the bus claimed and a monitor state set. With the bus still busy
        // home would refuse the second button, and an old state could pass for a new one.
        intercom_busy_set(0);
        monitor_state_set(0);
        enter();
        click(c.btn);
        EXPECT_EQ(cur_layout_get(), &layout_monitor);
        EXPECT_EQ(monitor_channel_get(), c.channel);
        EXPECT_EQ(monitor_state_get(), c.state);
        EXPECT_EQ(intercom_busy_get(), 1);
        // A unit speaks on the bus as its unit_id plus 1, so the master with unit_id 0 is 1. The
        // same number is the source of the one frame sent.
        EXPECT_EQ(intercom_peer_get(), 1);
        EXPECT_EQ(frames(), std::vector<frame_t>{(frame_t{1, 0xFF, CMD_DATA_BUSY})});
    }
}

TEST_F(HomeTest, MonitorAndCctvOnAnExtensionAskTheMaster)
{
    u().unit_id = 2;
    enter();
    click(HOME_OBJ_BTN_MONITOR);
    click(HOME_OBJ_BTN_CCTV);
    EXPECT_EQ(cur_layout_get(), &layout_home);
    EXPECT_EQ(intercom_busy_get(), 0);
    // Unit_id 2 speaks as 3 and addresses 1. The extension only sends its request here: the bus
    // stays free and home stays open, which is also why the second button can be pressed right
    // after the first.
    EXPECT_EQ(frames(), (std::vector<frame_t>{{3, 1, CMD_DOOR_ENTER}, {3, 1, CMD_CCTV_ENTER}}));
}

TEST_F(HomeTest, BusyBusRefusesMonitorCctvAndIntercom)
{
    enter();
    intercom_busy_set(1);  // before the busy look is redrawn
    // The handlers are called directly. A real click lets the clock run for 600 ms first, by which
    // time the buttons would no longer take clicks and the handlers' own check of the bus would
    // not be reached.
    for (auto action : {home_monitor_btn_up, home_CCTV_btn_up, home_inter_btn_up}) {
        action(nullptr, LV_EVENT_CLICKED, 0);
        EXPECT_TRUE(text_on_screen(lv_scr_act(), "Device busy"));
        gui_harness_run(3000);  // the toast goes
    }
    EXPECT_EQ(cur_layout_get(), &layout_home);
    EXPECT_TRUE(frames().empty());
}

TEST_F(HomeTest, IntercomWaitsByUnitNumberThenClaimsTheBus)
{
    u().unit_id = 2;
    enter();
    click(HOME_OBJ_BTN_INTERCOM);  // ~80 ms of the 205 ms have passed when it returns
    // Brings the wait to about 160 ms of 205, so home must still be open. The next 100 ms reach
    // about 260 ms, and the call screen must have opened.
    gui_harness_run(80);
    EXPECT_EQ(cur_layout_get(), &layout_home);
    gui_harness_run(100);
    EXPECT_EQ(cur_layout_get(), &layout_intercom_call);
    EXPECT_EQ(intercom_peer_get(), 3);
    EXPECT_EQ(frames(), std::vector<frame_t>{(frame_t{3, 0xFF, CMD_DATA_BUSY})});
}

TEST_F(HomeTest, IntercomGivesUpWhenTheBusBecameBusy)
{
    u().unit_id = 3;
    enter();
    click(HOME_OBJ_BTN_INTERCOM);
    // The bus becomes busy only after the press was accepted, so checking it at the press alone is
    // not enough. It has to be looked at again when the wait is over, before any frame goes out.
    intercom_busy_set(1);
    gui_harness_run(400);
    EXPECT_EQ(cur_layout_get(), &layout_home);
    EXPECT_TRUE(frames().empty());
}

// ---- other buttons ------------------------------------------------------------------------------

TEST_F(HomeTest, OtherButtonsOpenTheirScreens)
{
    struct Case {
        const char *name;
        void (*action)(lv_obj_t *, int, uint32_t);
        const layout_t *screen;
        int target;  // service-password target, -1 none
    };
    const Case cases[] = {
        {"settings", home_setting_btn_up, &layout_system_password, SYSTEM_PASSWORD_TARGET_RECORD},
        {"sd card", home_sdcard_icon_btn_fun_up, &layout_system_password, SYSTEM_PASSWORD_TARGET_STORAGE},
        {"wifi", home_wifi_icon_btn_fun_up, &layout_system_password, SYSTEM_PASSWORD_TARGET_WIFI},
        {"security", home_security_icon_btn_fun_up, &layout_security, -1},
        {"playback", home_playback_btn_up, &layout_playback, -1},
        {"date", home_date_btn_up, &layout_calendar, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both values start where a correct handler would not leave them by chance: -1 stays only
        // if no password target is set, and the 1 below must be cleared when the security screen
        // is opened from home.
        system_password_target_set(-1);
        layout_security_from_setting_set(1);
        enter();
        c.action(nullptr, LV_EVENT_CLICKED, 0);
        EXPECT_EQ(cur_layout_get(), c.screen);
        EXPECT_EQ(system_password_target_get(), c.target);
        if (c.screen == &layout_security) {
            EXPECT_EQ(layout_security_from_setting_get(), 0);
        }
    }
    // The date area and the settings icon's widened edge take the finger.
    enter();
    // gui_harness_click takes raw coordinates and does not go through click(), so the pause
    // between presses has to be kept by hand.
    gui_harness_run(600);
    gui_harness_click(640, 280);
    gui_harness_run(60);
    EXPECT_EQ(cur_layout_get(), &layout_calendar);
    enter();
    gui_harness_run(600);
    // The icon starts at x 1190 and is 50 px wide, so x 1260 lies 20 px to the right of its edge.
    // The y of 55 is the middle of a 50 px icon that starts at 30.
    gui_harness_click(1190 + 50 + 20, 30 + 25);
    gui_harness_run(60);
    EXPECT_EQ(cur_layout_get(), &layout_system_password);
}

// ---- top bar, banner, weather -----------------------------------------------------------------

TEST_F(HomeTest, WifiIconFollowsTheNetworkState)
{
    vamo_api_double_cfg().network_state = VAMO_NET_LINK_DOWN;
    enter();
    lv_obj_t *wifi = obj(HOME_OBJ_WIFI);
    EXPECT_FALSE(lv_obj_get_state(wifi, LV_OBJ_PART_MAIN) & LV_STATE_CHECKED);
    vamo_api_double_cfg().network_state = VAMO_NET_ONLINE;
    gui_harness_run(1100);
    EXPECT_TRUE(lv_obj_get_state(wifi, LV_OBJ_PART_MAIN) & LV_STATE_CHECKED);
    // A network without internet must look the same as a link that is down; of the three states
    // tried here only VAMO_NET_ONLINE turns the icon on.
    vamo_api_double_cfg().network_state = VAMO_NET_NO_INTERNET;
    gui_harness_run(1100);
    EXPECT_FALSE(lv_obj_get_state(wifi, LV_OBJ_PART_MAIN) & LV_STATE_CHECKED);
    // Wi-Fi switched off: the normal look whatever the state says.
    u().wifi_enable = 0;
    vamo_api_double_cfg().network_state = VAMO_NET_ONLINE;
    gui_harness_run(1100);
    EXPECT_FALSE(lv_obj_get_state(wifi, LV_OBJ_PART_MAIN) & LV_STATE_CHECKED);
}

TEST_F(HomeTest, SecurityAndSdIconStates)
{
    struct Case {
        int armed1, armed2, sensor1_normal, sensor2_normal;
        bool on;
        const rom_img_dsc_t *picture;  // the warning picture: neither armed nor any sensor normal
    };
    // An armed alarm outranks the sensors: the second case has neither sensor normal and still
    // shows the on picture. With nothing armed, a single normal sensor is enough to keep the
    // warning away.
    for (const Case &c : {Case{1, 0, 1, 1, true, &rom_img_topbar_security_on},
                          Case{0, 1, 0, 0, true, &rom_img_topbar_security_on},
                          Case{0, 0, 1, 0, false, &rom_img_topbar_security},
                          Case{0, 0, 0, 1, false, &rom_img_topbar_security},
                          Case{0, 0, 0, 0, false, &rom_img_topbar_security_warn}}) {
        u().alarm1_armed = uint8_t(c.armed1);
        u().alarm2_armed = uint8_t(c.armed2);
        board_gpio_input_set(ALARM1_LINE, c.sensor1_normal ? 0 : 1);
        board_gpio_input_set(ALARM2_LINE, c.sensor2_normal ? 0 : 1);
        enter();
        EXPECT_EQ(bool(lv_obj_get_state(obj(HOME_OBJ_SECURITY), LV_OBJ_PART_MAIN) & LV_STATE_CHECKED), c.on);
        auto *shown_picture = static_cast<const rom_img_dsc_t *>(lv_img_get_src(icon_of(obj(HOME_OBJ_SECURITY))));
        ASSERT_NE(shown_picture, nullptr);
        // Pictures are compared by their location in the resources, not by the address of the
        // descriptor, so the icon may hold a descriptor of its own.
        EXPECT_EQ(shown_picture->location, c.picture->location);
    }
    // No card: the SD icon is in its on-state.
    EXPECT_TRUE(lv_obj_get_state(obj(HOME_OBJ_SDCARD), LV_OBJ_PART_MAIN) & LV_STATE_CHECKED);
}

TEST_F(HomeTest, UsingByAppBannerWhileTheAppWatches)
{
    enter();
    EXPECT_FALSE(shown(HOME_OBJ_APP_BANNER));
    vamo_api_double_cfg().online = 1;
    vamo_api_double_cfg().viewers = 2;
    gui_harness_run(200);
    EXPECT_TRUE(shown(HOME_OBJ_APP_BANNER));
    EXPECT_STREQ(lv_label_get_text(obj(HOME_OBJ_APP_BANNER)), "Using by App");
    {
        // The whole text inside the screen: the label keeps its place 20 px from the right edge
        // and 60 px below the top bar as it grows with its text.
        lv_obj_t *banner = obj(HOME_OBJ_APP_BANNER);
        lv_area_t a;
        lv_obj_get_coords(banner, &a);
        lv_point_t text;
        // Measures the text on one line, with no width limit, using the label's own font and
        // spacing. The label's size is then checked against this and not against itself.
        _lv_txt_get_size(&text, "Using by App", lv_obj_get_style_text_font(banner, LV_LABEL_PART_MAIN),
                         lv_obj_get_style_text_letter_space(banner, LV_LABEL_PART_MAIN),
                         lv_obj_get_style_text_line_space(banner, LV_LABEL_PART_MAIN), LV_COORD_MAX, LV_TXT_FLAG_NONE);
        const lv_coord_t text_x1 = a.x1 + lv_obj_get_style_pad_left(banner, LV_LABEL_PART_MAIN);
        const lv_coord_t text_x2 = a.x2 - lv_obj_get_style_pad_right(banner, LV_LABEL_PART_MAIN);
        EXPECT_GT(text.x, 0);
        // LVGL areas include both end columns, so a width is x2 - x1 + 1. For the same reason a
        // gap of 20 px on a screen 1280 px wide puts the right edge at 1280 - 20 - 1 = 1259.
        EXPECT_GE(text_x2 - text_x1 + 1, text.x) << "room for the whole text";
        EXPECT_GE(text_x1, 0);
        EXPECT_LT(text_x2, LV_HOR_RES_MAX);
        EXPECT_EQ(a.x2, LV_HOR_RES_MAX - 20 - 1);
        EXPECT_EQ(a.y1, 30 + 50 + 60);
    }
    vamo_api_double_cfg().viewers = 0;
    gui_harness_run(200);
    EXPECT_FALSE(shown(HOME_OBJ_APP_BANNER));
    EXPECT_STREQ(lv_label_get_text(obj(HOME_OBJ_APP_BANNER)), "");
}

TEST_F(HomeTest, WeatherShownOnlyOnlineWithAReading)
{
    enter();
    vamo_weather_t w{};
    w.temperature = -3;
    // Condition 0 stands for no reading yet: the other fields are already filled in, but the
    // weather must stay hidden until the condition becomes 101, even when online.
    w.condition = 0;
    w.pressure = 1013;
    w.pm25 = 42;
    vamo_api_double_cfg().weather = w;
    gui_harness_run(1100);  // offline
    EXPECT_FALSE(shown(HOME_OBJ_TEMPERATURE));
    vamo_api_double_cfg().online = 1;
    gui_harness_run(1100);  // online, nothing fetched yet
    EXPECT_FALSE(shown(HOME_OBJ_TEMPERATURE));
    vamo_api_double_cfg().weather.condition = 101;
    gui_harness_run(1100);
    ASSERT_TRUE(shown(HOME_OBJ_TEMPERATURE));
    EXPECT_STREQ(lv_label_get_text(obj(HOME_OBJ_TEMPERATURE)), "-3℃");
    // 1013 times 0.75 is about 759.8, and the fraction is cut off, not rounded up to 760.
    EXPECT_STREQ(lv_label_get_text(obj(HOME_OBJ_PRESSURE)), "759 mmHg");
    EXPECT_STREQ(lv_label_get_text(obj(HOME_OBJ_PM25)), "PM2.5: 42");
    EXPECT_TRUE(shown(HOME_OBJ_WEATHER_ICON));
    EXPECT_EQ(lv_obj_get_x(obj(HOME_OBJ_HOUR)), 337);
    EXPECT_EQ(lv_obj_get_x(obj(HOME_OBJ_MINUTE)), 544);
    EXPECT_EQ(lv_obj_get_x(obj(HOME_OBJ_DATE)), 347);
    {
        std::vector<std::string> req = cloud("vamo_api_weather_request_set");
        // Searches the whole record instead of its last line, since only the fact that home asked
        // for weather matters here, not what was called after it.
        EXPECT_NE(std::find(req.begin(), req.end(), "vamo_api_weather_request_set 1"), req.end());
    }
    // The pressure unit follows the saved language setting; language_current_set is not called
    // here. The field is put back by hand below because HomeTest's SetUp does not set it.
    u().language = 2;
    gui_harness_run(1100);
    EXPECT_STREQ(lv_label_get_text(obj(HOME_OBJ_PRESSURE)), "759 мм.рт.ст.");
    u().language = 0;
}

// The home screen and the photo frame show one picture per condition group: the code groups'
// edges, the first and last code of each group and codes just outside them.
TEST(WeatherIcon, ConditionCodeGroups)
{
    // weather_icon_of works on the code alone, so this test needs no screen and no fixture. Codes
    // outside the groups, such as -1, 20 and 147, give the sunny picture, so an unknown code still
    // has an icon.
    const struct {
        int condition;
        const rom_img_dsc_t *icon;
    } cases[] = {
        {19, &rom_img_weather_cloudy},  {120, &rom_img_weather_cloudy}, {146, &rom_img_weather_cloudy},
        {101, &rom_img_weather_rainy},  {145, &rom_img_weather_rainy},  {113, &rom_img_weather_rainy},
        {104, &rom_img_weather_snowy},  {138, &rom_img_weather_snowy},  {115, &rom_img_weather_snowy},
        {100, &rom_img_weather_sunny},  {102, &rom_img_weather_sunny},  {147, &rom_img_weather_sunny},
        {20, &rom_img_weather_sunny},   {-1, &rom_img_weather_sunny},
    };
    for (const auto &c : cases)
        EXPECT_EQ(weather_icon_of(c.condition)->location, c.icon->location) << c.condition;
}

// ---- entry and leaving ------------------------------------------------------------------------------

TEST_F(HomeTest, PendingAlarmEntersNothing)
{
    // The alarm is both triggered and armed before the switch, because home decides on entry
    // whether to build itself. The missing Monitor button below shows that it built nothing.
    u().alarm1_triggered = 1;
    u().alarm1_armed = 1;
    layout_switch(&layout_home);
    EXPECT_EQ(obj(HOME_OBJ_BTN_MONITOR), nullptr);
    u().alarm1_triggered = 0;
}

TEST_F(HomeTest, RegisteredUuidToastOnceAndPageFlag)
{
    vamo_api_double_cfg().register_index = 7;
    enter();
    EXPECT_TRUE(text_on_screen(lv_scr_act(), "Automatic burning uuid succeeded [7]"));
    // The index is cleared once the toast has been shown; if it stayed at 7, the next entry to
    // home would show the message again.
    EXPECT_EQ(vamo_api_register_index_get(), 0);
    EXPECT_EQ(cloud("vamo_api_home_page_flag_set").back(), "vamo_api_home_page_flag_set 1");
    EXPECT_NE(lv_obj_get_style_pattern_image(lv_scr_act(), LV_OBJ_PART_MAIN), nullptr);
    layout_switch(&layout_monitor);
    // Leaving has to undo what entering did: the page flag and the weather request go back to 0,
    // and the wallpaper is taken off the screen, where it would otherwise lie behind the next
    // layout.
    EXPECT_EQ(cloud("vamo_api_home_page_flag_set").back(), "vamo_api_home_page_flag_set 0");
    EXPECT_EQ(cloud("vamo_api_weather_request_set").back(), "vamo_api_weather_request_set 0");
    EXPECT_EQ(lv_obj_get_style_pattern_image(lv_scr_act(), LV_OBJ_PART_MAIN), nullptr);
}

}  // namespace

namespace {

// The home screen over the board's video, as the simulator's window shows the composed frame
// buffer, in English, German, Korean, Russian and Arabic: PNGs in the build folder
// (home_screen_<language>.png).
TEST_F(HomeTest, ScreenshotOverTheBoardsVideo)
{
    board_image_install("/app/app/language.xls");
    ASSERT_EQ(init_language_xls_info(), 1);
    u().home_mode = 1;
    vamo_api_double_cfg().network_state = VAMO_NET_ONLINE;
    // Door station 1's picture from the board, drawn into the video plane by the video module.
    ASSERT_EQ(video_input_init(), 1);
    video_display_rect_set(0, 0, VIDEO_PLANE_WIDTH, VIDEO_PLANE_HEIGHT);
    constexpr int W = 1280, H = 720;
    // YUV 4:2:0 takes one brightness byte per pixel and two colour planes of a quarter size each,
    // so 1.5 bytes per pixel: 1280 x 720 x 3 / 2 = 1382400 bytes.
    auto *yuv = static_cast<uint8_t *>(ak_mem_dma_alloc_(AK_MEM_KIND_DMA, W * H * 3 / 2, "test picture", 0));
    ASSERT_NE(yuv, nullptr);
    // Draws the numbered pattern into the test's own buffer first and holds the plane's lock only
    // for the copy into it. The result is kept in a variable so that the plane is unlocked before
    // returning.
    auto frame = [&](uint32_t n) {
        board_video_pattern_draw(yuv, W, H, 1, n, board_wall_sec());
        video_plane_lock();
        int ok = video_plane_draw(yuv, W, H, 0, 0, W, H, AK_TDE_FMT_YUV420);
        video_plane_unlock();
        return ok;
    };
    lv_video_mode_enable(1);
    refresh_video_compose_set(1);
    for (auto [language, name] : {std::pair{0, "en"}, std::pair{6, "de"}, std::pair{1, "ko"}, std::pair{2, "ru"},
                                  std::pair{12, "ar"}}) {
        // Both the current language and the saved one are set, since home takes its texts from the
        // first and the pressure unit from the second.
        language_current_set(language);
        u().language = uint8_t(language);
        layout_switch(&layout_monitor);
        enter();
        // Leaving the monitor screen stopped the composition: home over video again.
        lv_video_mode_enable(1);
        refresh_video_compose_set(1);
        gui_harness_run(1000);
        ASSERT_EQ(frame(uint32_t(language) * 40), 1);  // a new frame: the refresh composes it
        const std::string path = std::string(MONITOR_BINARY_DIR) + "/home_screen_" + name + ".png";
        ASSERT_TRUE(gui_harness_screenshot(path));
        // The clock's digits are drawn over the picture: some pixel in the hour box is near white.
        bool lit = false;
        // Samples every second pixel of the hour box and stops at the first hit. The mask keeps
        // the upper four bits of each channel, so a pixel counts when red, green and blue are all
        // at least 240.
        for (int y = 240; y < 420 && !lit; y += 2)
            for (int x = 430; x < 590 && !lit; x += 2)
                lit = (gui_harness_pixel(x, y) & 0xF0F0F0) == 0xF0F0F0;
        EXPECT_TRUE(lit);
        // Where the wallpaper is the colour key, the video shows: not black.
        EXPECT_NE(gui_harness_pixel(640, 520) & 0xFFFFFF, 0u);
    }
    refresh_video_compose_set(0);
    lv_video_mode_enable(0);
    ak_mem_dma_free(yuv);
}

}  // namespace
