// Timers mirrored from the cloud's list fire at their minute on the manual clock: weekly ones
// once per matching minute on their weekdays, one-time ones once on their date; the list is
// stored, refreshed on the timer-change command, and a list too long, unreadable or of a time
// the device cannot hold leaves the running one.
#include <ctime>

#include "mem_pool.h"
#include "timer_app.h"
#include "work_queue.h"

namespace {
constexpr uint32_t DAY = 86400;
constexpr uint32_t TUE_0730 = 1699947000;  // 2023-11-14 07:30:00 UTC
}  // namespace

TEST_F(TimerTest, MirroredTimersFireAtTheirMinute)
{
    std::string list = "{\"lastFetchTime\":111,\"timers\":[" +
                       timer_json("07:30", 0x10, "", "{\"1\":true}", "w-tue") + "," +
                       timer_json("07:30", 0x41, "", "{\"1\":false}", "w-weekend") + "," +
                       timer_json("07:31", 0, "20231114", "{\"1\":false}", "once") + "," +
                       timer_json("07:30", 0, "20231113", "{\"1\":true}", "past") + "," +
                       timer_json("08:00", 0, "20300101", "{\"1\":true}", "later1") + "," +
                       timer_json("09:00", 0, "20300101", "{\"1\":true}", "later2") + "," +
                       timer_json("10:00", 0, "20300101", "{\"1\":true}", "later3") + "]}";
    cloud_->write_file("timers.json", list);
    activate_app();
    upg_neighbours::set_online(1);
    // The first online tick fetches the list in pages of six.
    ASSERT_TRUE(run_until([] { return timer_task_count() == 7; }));
    std::vector<std::string> pages = bodies("vamo.device.timer.get");
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_NE(pages[0].find("\"offset\":\"0\""), std::string::npos);
    EXPECT_NE(pages[1].find("\"offset\":\"6\""), std::string::npos);
    std::string stored = get(TIMER_KV_KEY);
    EXPECT_EQ(stored.find("{\"lastFetchTime\":111,\"cnt\":7,\"arr\":[{\"hour\":7,\"min\":30,\"loop\":1,\"y\":16,"
                          "\"m\":0,\"d\":0,\"dps\":\"{\\\"1\\\":true}\",\"id\":\"w-tue\"}"),
              0u)
        << stored;

    // 07:30 on Tuesday UTC (the zone is +08:00, timers go by UTC): four ticks, one command.
    advance_to(TUE_0730 + 59, 1000);
    EXPECT_EQ(cmds(), std::vector<std::string>{"2:{\"1\":true}"});
    advance_to(TUE_0730 + 125, 1000);
    EXPECT_EQ(cmds(), (std::vector<std::string>{"2:{\"1\":true}", "2:{\"1\":false}"})) << "the one-time timer at 07:31";
    EXPECT_EQ(timer_task_count(), 6) << "a one-time timer that fired is gone; the past one stays";
    ASSERT_TRUE(run_until([&] { return count_action("vamo.device.timer.log.upload") == 2; }));
    std::vector<std::string> logs = bodies("vamo.device.timer.log.upload");
    EXPECT_NE(logs[0].find("\"id\":\"w-tue\""), std::string::npos) << logs[0];
    EXPECT_NE(logs[0].find("\"time\":" + std::to_string(TUE_0730 / 100)), std::string::npos) << "in its minute";
    EXPECT_NE(logs[1].find("\"id\":\"once\""), std::string::npos) << logs[1];

    // On to Saturday and Sunday: the weekend timer fires on both, once each; the Tuesday one not.
    advance_to(TUE_0730 + 4 * DAY - 600, 1800000);
    size_t before = cmds().size();
    EXPECT_EQ(before, 2u);
    advance_to(TUE_0730 + 4 * DAY + 70, 15000);
    EXPECT_EQ(cmds().size(), before + 1) << "Saturday 07:30: the weekend timer";
    advance_to(TUE_0730 + 5 * DAY - 600, 1800000);
    before = cmds().size();
    advance_to(TUE_0730 + 5 * DAY + 70, 15000);
    EXPECT_EQ(cmds().size(), before + 1) << "Sunday 07:30: the weekend timer";

    // 31 timers in the cloud: not fetched, the local list keeps running.
    std::string big = "{\"lastFetchTime\":222,\"timers\":[";
    for (int i = 0; i < 31; i++)
        big += (i ? "," : "") + timer_json("11:00", 0x7F, "", "{\"1\":true}", "t" + std::to_string(i));
    cloud_->write_file("timers.json", big + "]}");
    size_t gets = count_action("vamo.device.timer.get");
    size_t counts = count_action("vamo.device.timer.count");
    timer_task_refresh_soon();
    ASSERT_TRUE(run_until([&] { return count_action("vamo.device.timer.count") > counts; }, 200, 15000));
    run_for(4, 15000);
    EXPECT_EQ(count_action("vamo.device.timer.get"), gets);
    EXPECT_EQ(timer_task_count(), 6);

    // An unreadable item ends the refresh with what came before it; nothing is stored.
    cloud_->write_file("timers.json", "{\"lastFetchTime\":333,\"timers\":[" +
                                          timer_json("12:00", 0x7F, "", "{\"1\":true}", "a") + "," +
                                          timer_json("7:30", 0x7F, "", "{\"1\":true}", "bad") + "," +
                                          timer_json("12:30", 0x7F, "", "{\"1\":true}", "c") + "]}");
    counts = count_action("vamo.device.timer.count");
    timer_task_refresh_soon();
    ASSERT_TRUE(run_until([&] { return count_action("vamo.device.timer.count") > counts; }, 200, 15000));
    ASSERT_TRUE(run_until([] { return timer_task_count() == 1; }, 20, 15000));
    EXPECT_NE(get(TIMER_KV_KEY).find("\"lastFetchTime\":111"), std::string::npos);

    // A list time the device cannot hold (converted, it would be another) is no news: nothing
    // is fetched, the running list stays.
    for (const char *t : {"3.3e61", "-1e12"}) {
        cloud_->write_file("timers.json", std::string("{\"lastFetchTime\":") + t + ",\"timers\":[" +
                                              timer_json("13:00", 0x7F, "", "{\"1\":true}", "x") + "]}");
        gets = count_action("vamo.device.timer.get");
        counts = count_action("vamo.device.timer.count");
        timer_task_refresh_soon();
        ASSERT_TRUE(run_until([&] { return count_action("vamo.device.timer.count") > counts; }, 200, 15000)) << t;
        run_for(4, 15000);
        EXPECT_EQ(count_action("vamo.device.timer.get"), gets) << t;
        EXPECT_EQ(timer_task_count(), 1) << t;
    }
}

// A page the cloud refuses, a log upload it refuses and a log that cannot be queued (no memory
// for the job) have no lines of their own: the refresh comes again 40 ticks later, and the
// timers' data points are set all the same. The times are the device's own from here on (an
// earlier test of the process has moved its clock).
TEST_F(TimerTest, RefusedPagesAndLogsHaveNoLinesOfTheirOwn)
{
    activate_app();
    const uint32_t first = (uni_time_now_secs() / 60 + 20) * 60, second = first + 5 * 60;
    auto weekly = [](uint32_t at, const std::string &dps, const std::string &id) {
        time_t t = time_t(at);
        struct tm u;
        gmtime_r(&t, &u);
        char hhmm[8];
        snprintf(hhmm, sizeof(hhmm), "%02d:%02d", u.tm_hour, u.tm_min);
        return timer_json(hhmm, 0x40 >> u.tm_wday, "", dps, id);
    };
    cloud_->write_file("timers.json", "{\"lastFetchTime\":111,\"timers\":[" + weekly(first, "{\"1\":true}", "w1") +
                                          "," + weekly(second, "{\"1\":false}", "w2") + "]}");
    cloud_->faults("{\"vamo.device.timer.get\":{\"kind\":\"error\",\"errorCode\":\"X\",\"once\":true},"
                   "\"vamo.device.timer.log.upload\":{\"kind\":\"error\",\"errorCode\":\"Y\"}}");
    upg_neighbours::set_online(1);
    ASSERT_TRUE(run_until([&] { return count_action("vamo.device.timer.get") == 1; }));
    EXPECT_EQ(timer_task_count(), 0);
    ASSERT_TRUE(run_until([] { return timer_task_count() == 2; }, 100, 15000));
    EXPECT_EQ(count_action("vamo.device.timer.get"), 2u);
    ASSERT_LT(uni_time_now_secs(), first);

    advance_to(first + 59, 1000);
    EXPECT_EQ(cmds(), std::vector<std::string>{"2:{\"1\":true}"});
    ASSERT_TRUE(run_until([&] { return count_action("vamo.device.timer.log.upload") == 1; }));

    // The second timer's minute: the job record (a list node and two pointers) cannot be had.
    advance_to(second - 10, 1000);
    mem_pool_set_fail_hook([](int size) { return size == int(sizeof(WORK_ITEM_S)); });
    advance_to(second + 59, 1000);
    mem_pool_set_fail_hook(nullptr);
    EXPECT_EQ(cmds(), (std::vector<std::string>{"2:{\"1\":true}", "2:{\"1\":false}"}));
    EXPECT_GE(LogCapture::find("vq work queue add fails"), 0);
    run_for(20, 1000);
    EXPECT_EQ(count_action("vamo.device.timer.log.upload"), 1u);

    EXPECT_LT(LogCapture::find("get timer page fail"), 0);
    EXPECT_LT(LogCapture::find("http_upload_timer_log error"), 0);
    EXPECT_LT(LogCapture::find("queue timer log fails"), 0);
}

// The list refreshed within the minute its timers ran (a timer changed in the app meanwhile):
// every timer is read again as armed, yet none of them runs a second time in that minute. The
// weekly one runs again on its next day. The times are the device's own (an earlier test of the
// process has moved its clock).
TEST_F(TimerTest, RefreshWithinTheMinuteRunsNoTimerTwice)
{
    activate_app();
    const uint32_t at = (uni_time_now_secs() / 60 + 20) * 60;
    time_t t = time_t(at);
    struct tm u;
    gmtime_r(&t, &u);
    char hhmm[8], date[32];
    snprintf(hhmm, sizeof(hhmm), "%02d:%02d", u.tm_hour, u.tm_min);
    snprintf(date, sizeof(date), "%04d%02d%02d", u.tm_year + 1900, u.tm_mon + 1, u.tm_mday);
    auto list = [&](int fetched) {
        return "{\"lastFetchTime\":" + std::to_string(fetched) + ",\"timers\":[" +
               timer_json(hhmm, 0x40 >> u.tm_wday, "", "{\"1\":true}", "weekly") + "," +
               timer_json(hhmm, 0, date, "{\"1\":false}", "once") + "]}";
    };
    cloud_->write_file("timers.json", list(111));
    upg_neighbours::set_online(1);
    ASSERT_TRUE(run_until([] { return timer_task_count() == 2; }));
    ASSERT_LT(uni_time_now_secs(), at);

    advance_to(at, 1000);
    ASSERT_TRUE(run_until([] { return cmds().size() == 2; }, 30, 1000));
    EXPECT_EQ(cmds(), (std::vector<std::string>{"2:{\"1\":true}", "2:{\"1\":false}"}));

    // Two ticks later the list comes again, with the same two timers, still in their minute.
    cloud_->write_file("timers.json", list(112));
    timer_task_refresh_soon();
    ASSERT_TRUE(run_until([] { return get(TIMER_KV_KEY).find("\"lastFetchTime\":112") != std::string::npos; }, 60,
                          1000));
    ASSERT_LT(uni_time_now_secs(), at + 60) << "the refresh falls in the timers' minute";
    advance_to(at + 59, 1000);
    EXPECT_EQ(cmds().size(), 2u) << "each timer ran once in its minute";
    EXPECT_EQ(timer_task_count(), 1) << "the one-time timer read again is gone once its minute is seen";

    advance_to(at + 7 * DAY - 600, 1800000);
    EXPECT_EQ(cmds().size(), 2u);
    advance_to(at + 7 * DAY + 59, 15000);
    EXPECT_EQ(cmds(), (std::vector<std::string>{"2:{\"1\":true}", "2:{\"1\":false}", "2:{\"1\":true}"}))
        << "a week later, in its minute";
}
