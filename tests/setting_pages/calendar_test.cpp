// The calendar screen: every month from 2021 to 2037 (and a few far ones) against python3's
// calendar module, paging across the year, the today marker, the month line in every language,
// and the clock icon's way to the system time page and back.
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "language.h"
#include "layout_calendar.h"
#include "layout_setting_system_time.h"
#include "action_pages_env.h"

namespace {

// One month as python3's calendar module lays it out, Sunday first, filled to 42 cells with
// the next month's days: the day numbers and a letter per cell (g grey, w white, r red).
struct month_grid_t {
    std::vector<int> days;
    std::string colours;
};

std::map<std::pair<int, int>, month_grid_t> python_grids(int from_year, int to_year,
                                                         const std::vector<std::pair<int, int>> &extra)
{
    std::ostringstream py;
    py << "import calendar, datetime\n"
          "months = [(y, m) for y in range("
       << from_year << ", " << to_year + 1 << ") for m in range(1, 13)] + [";
    for (auto [y, m] : extra)
        py << "(" << y << "," << m << "),";
    py << "]\n"
          "for y, m in months:\n"
          "    cells = list(calendar.Calendar(firstweekday=6).itermonthdates(y, m))\n"
          "    while len(cells) < 42:\n"
          "        cells.append(cells[-1] + datetime.timedelta(days=1))\n"
          "    colours = ''.join('g' if d.month != m else ('r' if i % 7 == 6 else 'w') for i, d in enumerate(cells))\n"
          "    print(y, m, colours, ' '.join(str(d.day) for d in cells))\n";
    // Named after the process (two runs of the suite may meet here) and removed once read.
    const std::string script =
        std::string(::testing::TempDir()) + "/calendar_grid-" + std::to_string(getpid()) + ".py";
    FILE *f = std::fopen(script.c_str(), "w");
    EXPECT_NE(f, nullptr);
    std::map<std::pair<int, int>, month_grid_t> grids;
    if (!f)
        return grids;
    std::fputs(py.str().c_str(), f);
    std::fclose(f);
    FILE *p = popen(("python3 " + script).c_str(), "r");
    EXPECT_NE(p, nullptr);
    if (!p) {
        std::remove(script.c_str());
        return grids;
    }
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        int y = 0, m = 0;
        month_grid_t g;
        in >> y >> m >> g.colours;
        for (int d; in >> d;)
            g.days.push_back(d);
        grids[{y, m}] = g;
    }
    pclose(p);
    std::remove(script.c_str());
    return grids;
}

class CalendarTest : public PasswordPageTest {
protected:
    static lv_obj_t *obj(uint32_t id) { return screen_obj(id); }
    static std::string label(uint32_t id) { return obj(id) ? lv_label_get_text(obj(id)) : "<missing>"; }
    static char colour_letter(lv_obj_t *cell)
    {
        lv_color_t c = lv_obj_get_style_text_color(cell, LV_LABEL_PART_MAIN);
        if (c.full == lv_color_hex(0xFF0A0A).full)
            return 'r';
        if (c.full == LV_COLOR_WHITE.full)
            return 'w';
        return c.full == lv_color_hex(0x4A4A4A).full ? 'g' : '?';
    }
    // The grid on the screen as the python output writes it.
    static month_grid_t shown_grid()
    {
        month_grid_t g;
        for (int i = 0; i < CALENDAR_ROWS * CALENDAR_COLUMNS; i++) {
            lv_obj_t *cell = obj(CALENDAR_CELL_ID + i);
            g.days.push_back(cell ? std::atoi(lv_label_get_text(cell)) : -1);
            g.colours += cell ? colour_letter(cell) : '-';
        }
        return g;
    }
    static void at(int y, int m, int d) { board_wall_set(utc_epoch(y, m, d, 12)); }
};

TEST_F(CalendarTest, EveryMonthMatchesPythonsCalendar)
{
    const auto grids = python_grids(2021, 2037, {{1900, 2}, {2000, 2}, {2100, 2}, {1999, 12}});
    ASSERT_EQ(grids.size(), 17u * 12 + 4);
    at(2021, 1, 15);
    layout_switch(&layout_calendar);
    // Forward through every month of the clock's years, one arrow at a time.
    for (int y = 2021; y <= 2037; y++) {
        for (int m = 1; m <= 12; m++) {
            SCOPED_TRACE(std::to_string(y) + "-" + std::to_string(m));
            const month_grid_t &want = grids.at({y, m});
            const month_grid_t got = shown_grid();
            EXPECT_EQ(got.days, want.days);
            EXPECT_EQ(got.colours, want.colours);
            EXPECT_EQ(label(CALENDAR_MONTH_LABEL_ID),
                      std::string(language_string_get(25 + m)) + " 15," + std::to_string(y));
            calendar_next_month_up(nullptr, LV_EVENT_CLICKED, 0);
        }
    }
    // Far months: the clock is there, the screen opens on them.
    for (auto [y, m] : std::vector<std::pair<int, int>>{{1900, 2}, {2000, 2}, {2100, 2}, {1999, 12}}) {
        SCOPED_TRACE(std::to_string(y) + "-" + std::to_string(m));
        at(y, m, 1);
        layout_switch(&layout_calendar);
        EXPECT_EQ(shown_grid().days, grids.at({y, m}).days);
        EXPECT_EQ(shown_grid().colours, grids.at({y, m}).colours);
    }
}

TEST_F(CalendarTest, ArrowsPageAcrossTheYearAndTheMarkerShowsOnlyToday)
{
    at(2025, 1, 20);
    layout_switch(&layout_calendar);
    lv_obj_t *today = obj(CALENDAR_TODAY_ID);
    ASSERT_NE(today, nullptr);
    // 1 January 2025 is a Wednesday: the 20th is row 3, column 1.
    lv_obj_t *cell = obj(CALENDAR_CELL_ID + 7 * 3 + 1);
    EXPECT_EQ(label(CALENDAR_CELL_ID + 7 * 3 + 1), "20");
    EXPECT_FALSE(lv_obj_get_hidden(today));
    EXPECT_EQ(lv_obj_get_x(today), lv_obj_get_x(cell) + 8);
    EXPECT_EQ(lv_obj_get_y(today), lv_obj_get_y(cell) - 7);

    struct Step {
        bool next;
        const char *label;
        bool marker;
    } const steps[] = {
        {false, "December 20,2024", false}, {true, "January 20,2025", true}, {true, "February 20,2025", false},
        {false, "January 20,2025", true},  {false, "December 20,2024", false},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.label);
        // Real taps on the arrows (67 × 48 at y 128).
        gui_harness_run(LAYOUT_CLICK_MASK_WINDOW_MS + 100);
        gui_harness_click(s.next ? 964 + 33 : 302 + 33, 128 + 24);
        gui_harness_run(60);
        EXPECT_EQ(label(CALENDAR_MONTH_LABEL_ID), s.label);
        EXPECT_EQ(lv_obj_get_hidden(today), !s.marker);
    }
    // The same month of another year keeps the marker hidden.
    for (int i = 0; i < 13; i++)
        calendar_next_month_up(nullptr, LV_EVENT_CLICKED, 0);
    EXPECT_EQ(label(CALENDAR_MONTH_LABEL_ID), "January 20,2026");
    EXPECT_TRUE(lv_obj_get_hidden(today));
}

TEST_F(CalendarTest, MonthLineInEveryLanguage)
{
    at(2025, 3, 7);
    const std::string mar = language_string_get_in(28, 0), apr = language_string_get_in(29, 0);
    struct Case {
        int language;
        std::string march, april;  // with the built-in table's month names
    } const cases[] = {
        {0, "March 7,2025", "April 7,2025"},
        {1, "2025년3월7일", "2025년4월7일"},
        {2, "March,7,2025", "April,7,2025"},
        {3, "7-March,2025", "7-April,2025"},
        {4, "2025年3月7日", "2025年4月7日"},
        {5, "7 March 2025", "7 April 2025"},
        {6, "March, 7, 2025", "April, 7, 2025"},
        {7, "March, 7  2025", "April, 7  2025"},
        {8, "March, 7, 2025", "April, 7, 2025"},
        {9, "March,  7, 2025", "April,  7, 2025"},
        {10, "March,  7, 2025", "April,  7, 2025"},
        {11, "March,  7, 2025", "April,  7, 2025"},
        {12, "March,  7, 2025", "April,  7, 2025"},
        {13, "March,  7, 2025", "April,  7, 2025"},
        {14, "March, 7, 2025", "April, 7, 2025"},
        {15, "March, 7, 2025", "April, 7, 2025"},
        {16, "March, 7, 2025", "April, 7, 2025"},
    };
    ASSERT_EQ(mar, "March");
    ASSERT_EQ(apr, "April");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language);
        language_current_set(c.language);
        layout_switch(&layout_calendar);
        EXPECT_EQ(label(CALENDAR_MONTH_LABEL_ID), c.march);
        calendar_next_month_up(nullptr, LV_EVENT_CLICKED, 0);
        EXPECT_EQ(label(CALENDAR_MONTH_LABEL_ID), c.april);
    }
    // A column without a line leaves the label as it was.
    char buf[64] = "kept";
    EXPECT_EQ(calendar_month_text_format(buf, sizeof buf, 17, "March", 2025, 3, 7), 0);
    EXPECT_STREQ(buf, "kept");
    language_current_set(0);
}

TEST_F(CalendarTest, ClockIconOpensTheSystemTimePageWhoseBackReturns)
{
    at(2025, 3, 7);
    layout_switch(&layout_calendar);
    gui_harness_run(LAYOUT_CLICK_MASK_WINDOW_MS + 100);
    gui_harness_click(27 + 29, 25 + 29);
    gui_harness_run(60);
    ASSERT_EQ(cur_layout_get(), &layout_setting_system_time);
    EXPECT_EQ(setting_system_time_from_get(), SETTING_SYSTEM_TIME_FROM_CALENDAR);
    gui_harness_run(LAYOUT_CLICK_MASK_WINDOW_MS + 100);
    gui_harness_click(1200 + 25, 25 + 25);  // the back arrow
    gui_harness_run(60);
    EXPECT_EQ(cur_layout_get(), &layout_calendar);
}

// The calendar as the resident sees it: March 2025 with the 7th marked.
TEST_F(CalendarTest, ScreenshotOfTheCalendar)
{
    at(2025, 3, 7);
    layout_switch(&layout_calendar);
    gui_harness_run(500);
    ASSERT_TRUE(gui_harness_screenshot(std::string(MONITOR_BINARY_DIR) + "/calendar_en.png"));
    // 1 March 2025 is a Saturday: the 7th is row 1, column 5; the marker's grey disc behind it.
    lv_obj_t *today = obj(CALENDAR_TODAY_ID);
    ASSERT_NE(today, nullptr);
    const lv_area_t a = coords(today);
    const uint32_t px = gui_harness_pixel(a.x1 + 6, (a.y1 + a.y2) / 2);
    for (int shift : {0, 8, 16})  // 0x393939 through the 16-bit display
        EXPECT_NEAR((px >> shift) & 0xFF, 0x39, 4) << shift;
}

} // namespace
