// Data points from the phone app into cloud commands, and the monitor's reports back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "device/monitor_channel.h"
#include "dp_types.h"
#include "gui/gui_event.h"
#include "intercom/intercom_session.h"
#include "vamo_api.h"
#include "vamo_dp.h"
#include "vamo_event.h"
#include "vamo_ipc_api.h"

// ---- recording doubles -----------------------------------------------------------------------

namespace {

constexpr int NOTIFY_UPLOAD_FAILED = -1102;  // what the SDK answers when the picture did not go up

// One data point as the double received it. Only the member that fits the type is filled, the
// other keeps 0 or "". The defaulted comparison lets whole lists be checked at once, order
// included.
struct report_t {
    int dpid;
    int type;
    int value;         // bool or enum
    std::string text;  // string
    bool operator==(const report_t &o) const = default;
};

struct event_t {
    int code, a, b;
    bool operator==(const event_t &o) const = default;
};

// What the doubles answer and what they recorded. The defaults describe a device that is online,
// whose reports are accepted, with both door lines closed, channel 1 current and all four channels
// valid.
struct world_t {
    int online = 1;
    int report_result = 0;
    std::vector<report_t> reports;
    std::vector<event_t> events;
    std::vector<std::string> door_calls;
    int door1_open = 0, door2_open = 0;
    int channel = 1;
    // Indexed by the channel number 1 to 4; entry 0 is a filler.
    int valid[5] = {0, 1, 1, 1, 1};
};
// Global because the doubles are plain functions with fixed signatures and have no other way to
// reach the state of the running test.
world_t w;

}  // namespace

// The doubles stand outside the anonymous namespaces because they need external linkage for the
// code under test to call them.
int vamo_api_cloud_online(void) { return w.online; }

// Checks what holds for every report, no device id and a count of one, and then records it. The
// result comes from report_result, so a report the SDK refuses is recorded as well.
int vamo_ipc_dp_report(const char *dev_id, uint8_t dp_id, int type, const void *value, uint32_t cnt)
{
    EXPECT_EQ(dev_id, nullptr);
    EXPECT_EQ(cnt, 1u);
    report_t r{dp_id, type, 0, ""};
    // The type decides what value points to: a C string for 2, a number written as text for 3, so
    // that "2" is recorded as 2, and a 32-bit integer for the rest.
    if (type == 2) r.text = static_cast<const char *>(value);
    else if (type == 3) r.value = atoi(static_cast<const char *>(value));  // the enum as text
    else r.value = *static_cast<const int32_t *>(value);
    w.reports.push_back(r);
    return w.report_result;
}

// One notification of either sort. The field that does not apply is -1: kind for an event
// notification, event for a door bell press.
struct notify_t {
    int kind;  // -1 for an event notification
    int event;
    int content_type;
    uint32_t size;
    bool operator==(const notify_t &o) const = default;
};
std::vector<notify_t> notified;
// Starts as a failure, so a test that expects something to be sent must set 0 itself. It is not
// part of world_t, and replacing w does not reset it.
int notify_result = NOTIFY_UPLOAD_FAILED;

// The picture pointer is ignored and its size merely noted, so a test can claim a size larger than
// the data it passes.
int vamo_ipc_notify_with_event(const uint8_t *, uint32_t size, int content_type, int event)
{
    notified.push_back({-1, event, content_type, size});
    return notify_result;
}

int vamo_ipc_notify_door_bell_press_generic(int kind, const uint8_t *, uint32_t size, int content_type)
{
    notified.push_back({kind, -1, content_type, size});
    return notify_result;
}

int gui_event_send(int code, int a, int b)
{
    w.events.push_back({code, a, b});
    return 1;
}

int door1_line_open_get(void) { return w.door1_open; }
int door2_line_open_get(void) { return w.door2_open; }
// The door doubles change the state besides noting the call, so code that asks again after a close
// or an open sees the new state.
void door1_line_open(void) { w.door1_open = 1; w.door_calls.push_back("open1"); }
void door2_line_open(void) { w.door2_open = 1; w.door_calls.push_back("open2"); }
void door1_line_close(void) { w.door1_open = 0; w.door_calls.push_back("close1"); }
void door2_line_close(void) { w.door2_open = 0; w.door_calls.push_back("close2"); }
int monitor_channel_get(void) { return w.channel; }
int monitor_channel_valid_get(int input) { return input >= 1 && input <= 4 ? w.valid[input] : 0; }

namespace {

// One command of one item, as the SDK hands it over.
void send_cmd(int dpid, int type, int value, const char *text = nullptr)
{
    // The items follow the command header in memory, so a raw buffer provides room for one. It is
    // aligned for the struct and zeroed, which leaves every field not set below at 0.
    alignas(obj_dp_cmd_t) unsigned char buf[sizeof(obj_dp_cmd_t) + sizeof(obj_dp_item_t)] = {};
    auto *cmd = reinterpret_cast<obj_dp_cmd_t *>(buf);
    cmd->cmd_tp = DP_CMD_MQ;
    cmd->dps_cnt = 1;
    cmd->dps[0].dpid = static_cast<uint8_t>(dpid);
    cmd->dps[0].type = static_cast<uint8_t>(type);
    // The value is a union, so only the member belonging to the type may be written. dp_str
    // borrows the caller's text, which has to outlive the call; value is ignored for a string.
    if (type == 2) cmd->dps[0].value.dp_str = const_cast<char *>(text);
    else if (type == 3) cmd->dps[0].value.dp_enum = static_cast<uint32_t>(value);
    else cmd->dps[0].value.dp_bool = value;
    vamo_dp_handle_func(cmd);
}

class CloudDp : public ::testing::Test {
protected:
    void SetUp() override
    {
        w = world_t{};
        // The channel names are kept by the code under test and not in w. Without this call, names
        // set by one test would still be there in the next.
        vamo_dp_channel_names_clear();
    }
};

constexpr int B = 0, E = 3, S = 2;  // item types: bool, enum, string
constexpr int CLOUD = GUI_EVENT_CLOUD;

}  // namespace

// ---- commands ----------------------------------------------------------------------------------

TEST_F(CloudDp, EachCommandDataPointPostsItsCloudCommand)
{
    struct row_t {
        int dpid, type, value;
        std::vector<event_t> events;
        std::vector<report_t> reports;
    };
    // An event carries the cloud command number and the item's value: data point 148 with 1 posts
    // command 12 with 1. Only 115 is also reported back to the app, and the last three rows leave
    // no trace in either list.
    const row_t rows[] = {
        {148, B, 1, {{CLOUD, 12, 1}}, {}},
        {148, B, 0, {{CLOUD, 12, 0}}, {}},
        {115, B, 1, {{CLOUD, 6, 1}}, {{115, B, 1, ""}}},  // echoed first
        {115, B, 0, {{CLOUD, 6, 0}}, {{115, B, 0, ""}}},
        {232, B, 1, {{CLOUD, 8, 1}}, {}},
        {233, E, 2, {{CLOUD, 7, 2}}, {}},
        {236, B, 1, {{CLOUD, 9, 1}}, {}},
        {237, B, 1, {{CLOUD, 10, 1}}, {}},
        {239, B, 1, {{CLOUD, 11, 1}}, {}},
        {239, B, 0, {{CLOUD, 11, 0}}, {}},
        {238, S, 0, {}, {}},  // not accepted from the app: printed only
        {234, S, 0, {}, {}},
        {101, B, 1, {}, {}},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.dpid);
        // w lives on from row to row, so both lists are emptied to compare just what this command
        // caused.
        w.events.clear();
        w.reports.clear();
        send_cmd(r.dpid, r.type, r.value, r.type == S ? "1" : nullptr);
        EXPECT_EQ(w.events, r.events);
        EXPECT_EQ(w.reports, r.reports);
    }
}

TEST_F(CloudDp, OnlyTheFirstItemCountsAndEmptyCommandsAreIgnored)
{
    vamo_dp_handle_func(nullptr);
    // Room for two items. The zeroed buffer has dps_cnt 0, which makes the first call an empty
    // command.
    alignas(obj_dp_cmd_t) unsigned char buf[sizeof(obj_dp_cmd_t) + 2 * sizeof(obj_dp_item_t)] = {};
    auto *cmd = reinterpret_cast<obj_dp_cmd_t *>(buf);
    vamo_dp_handle_func(cmd);  // no item
    EXPECT_TRUE(w.events.empty());
    // Both items would post an event if sent alone, 148 as command 12 and 239 as command 11. Only
    // command 12 may show up.
    cmd->dps_cnt = 2;
    cmd->dps[0] = {148, B, {.dp_bool = 1}, 0};
    cmd->dps[1] = {239, B, {.dp_bool = 1}, 0};
    vamo_dp_handle_func(cmd);
    EXPECT_EQ(w.events, (std::vector<event_t>{{CLOUD, 12, 1}}));
}

// ---- channel switch ----------------------------------------------------------------------------

TEST_F(CloudDp, ChannelSwitchDrivesTheDoorLinesThenPostsTheChannel)
{
    struct row_t {
        const char *text;
        // The state of the two door lines before the command; calls lists the changes expected
        // from there, in order.
        int door1, door2;
        std::vector<std::string> calls;
        std::vector<event_t> events;
    };
    const row_t rows[] = {
        {R"({"cmd":1,"cc":3})", 1, 0, {"close1"}, {{CLOUD, 5, 3}}},
        {R"({"cmd":1,"cc":4})", 0, 1, {"close2"}, {{CLOUD, 5, 4}}},
        {R"({"cmd":1,"cc":1})", 0, 1, {"close2", "open1"}, {{CLOUD, 5, 1}}},
        {R"({"cmd":1,"cc":1})", 1, 0, {}, {{CLOUD, 5, 1}}},
        {R"({"cmd":1,"cc":2})", 1, 0, {"close1", "open2"}, {{CLOUD, 5, 2}}},
        {R"({"cmd":1,"cc":7})", 1, 0, {}, {}},           // no such channel
        {R"({"cmd":1,"cc":)", 1, 0, {}, {}},             // too short: digit 0
        {R"({"cmd":3,"cc":3})", 1, 0, {"close1"}, {}},   // "String error" after the lines
        {"", 0, 0, {}, {}},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.text);
        w.events.clear();
        w.door_calls.clear();
        w.door1_open = r.door1;
        w.door2_open = r.door2;
        send_cmd(231, S, 0, r.text);
        EXPECT_EQ(w.door_calls, r.calls);
        EXPECT_EQ(w.events, r.events);
        EXPECT_TRUE(w.reports.empty());
    }
}

// ---- channel rename ----------------------------------------------------------------------------

TEST_F(CloudDp, RenameWithTwoElementsChangesChannelsOneAndTwoAndReportsTheList)
{
    // Names all four channels first; the fifth element has no channel to go to. The shorter rename
    // below must then leave C and D as they are.
    send_cmd(231, S, 0, R"({"cmd":2,"cc":1,"chs":[{"n":"A"},{"n":"B"},{"n":"C"},{"n":"D"},{"n":"E"}]})");
    // Drops anything the first rename reported, so that the single report counted below belongs to
    // the second.
    w.reports.clear();
    w.channel = 2;
    // Channels 3 and 4 keep their names but are no longer valid, so the reported list stops after
    // channel 2.
    w.valid[3] = w.valid[4] = 0;
    send_cmd(231, S, 0, R"({"cmd":2,"cc":2,"chs":[{"n":"Front"},{"n":"Back"}]})");
    char name[VAMO_CHANNEL_NAME_MAX + 1];
    const char *want[] = {"Front", "Back", "C", "D"};
    for (int i = 1; i <= 4; i++) {
        ASSERT_EQ(vamo_dp_channel_name_copy(i, name, sizeof name), 1);
        EXPECT_STREQ(name, want[i - 1]);
    }
    ASSERT_EQ(w.reports.size(), 1u);
    EXPECT_EQ(w.reports[0].dpid, 231);
    EXPECT_EQ(w.reports[0].type, S);
    // In a raw string the backslashes belong to the expected text: the quotes of the list are
    // escaped, the one before the last brace is not. The current channel is marked by " current"
    // behind its name, and cmd is 1 although the command was a 2.
    EXPECT_EQ(w.reports[0].text,
              R"({\"cmd\":1,\"cc\":2,\"chs\":[{\"id\":1,\"n\":\"Front\"},{\"id\":2,\"n\":\"Back current\"}]}"})");
}

TEST_F(CloudDp, RenameRefusesNamesThatAreNotSafeStringsAndKeepsTheOldOnes)
{
    send_cmd(231, S, 0, R"({"cmd":2,"cc":1,"chs":[{"n":"A"},{"n":"B"},{"n":"C"},{"n":"D"}]})");
    const std::string too_long(VAMO_CHANNEL_NAME_MAX + 1, 'x');
    const std::string longest(VAMO_CHANNEL_NAME_MAX, 'y');
    // A number, an empty text and a name one character too long are refused one by one, while the
    // fourth element, exactly at the limit, is still taken.
    const std::string text = R"({"cmd":2,"cc":1,"chs":[{"n":5},{"n":""},{"n":")" + too_long + R"("},{"n":")" +
                             longest + R"("}]})";
    send_cmd(231, S, 0, text.c_str());
    // A wrong member name, a quote, a backslash and a null. Once decoded, the second and third
    // names hold characters with a meaning of their own in the JSON text of the report.
    send_cmd(231, S, 0, R"({"cmd":2,"cc":1,"chs":[{"x":"Q"},{"n":"a\"b"},{"n":"c\\d"},{"n":null}]})");
    char name[VAMO_CHANNEL_NAME_MAX + 1];
    const std::string want[] = {"A", "B", "C", longest};
    for (int i = 1; i <= 4; i++) {
        vamo_dp_channel_name_copy(i, name, sizeof name);
        EXPECT_EQ(std::string(name), want[i - 1]) << i;
    }
    // A copy into a short buffer stays bounded.
    char small[4];
    // Three characters and the NUL fill the four bytes. The result is 1 even though the name was
    // cut, so it tells that a name exists and not that it fitted.
    EXPECT_EQ(vamo_dp_channel_name_copy(4, small, sizeof small), 1);
    EXPECT_STREQ(small, "yyy");
    // For an unknown channel the result is 0 and the buffer is emptied, so the name of the last
    // loop round does not stay behind.
    EXPECT_EQ(vamo_dp_channel_name_copy(5, name, sizeof name), 0);
    EXPECT_STREQ(name, "");
}

TEST_F(CloudDp, RenameThatDoesNotParseReportsNothing)
{
    // The text ends before the list is closed. The first element is complete, yet its name is not
    // taken either: channel 1 stays unnamed.
    send_cmd(231, S, 0, R"({"cmd":2,"cc":1,"chs":[{"n":"A"})");
    EXPECT_TRUE(w.reports.empty());
    char name[8];
    EXPECT_EQ(vamo_dp_channel_name_copy(1, name, sizeof name), 0);
}

TEST_F(CloudDp, ChannelNameGetHandsOutCopiesThatARenameDoesNotChange)
{
    // 0 and 5 lie outside the channels, while 1 to 4 are valid numbers without a name yet; the
    // answer is nullptr for both.
    for (int i = 0; i <= 5; i++) EXPECT_EQ(vamo_api_channel_name_get(i), nullptr) << i;
    send_cmd(231, S, 0, R"({"cmd":2,"cc":1,"chs":[{"n":"Gate"},{"n":5}]})");
    const char *first = vamo_api_channel_name_get(1);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "Gate");
    EXPECT_EQ(vamo_api_channel_name_get(2), nullptr);  // refused name: still unnamed
    // A rename in the SDK's thread while the GUI thread holds the text.
    std::thread sdk([] { send_cmd(231, S, 0, R"({"cmd":2,"cc":1,"chs":[{"n":"Yard"}]})"); });
    // Joining first makes sure that the rename is over, so the checks compare the old pointer and
    // a new call against a finished change.
    sdk.join();
    EXPECT_STREQ(first, "Gate");
    EXPECT_STREQ(vamo_api_channel_name_get(1), "Yard");
}

// ---- channel list report ------------------------------------------------------------------------

TEST_F(CloudDp, ChannelListReport)
{
    struct row_t {
        int online, current, v1, v2, v3, v4;
        int result;
        const char *text;  // nullptr: nothing reported
    };
    // Channels whose flag is 0 are left out. Current 0 is reported as channel 1, which also gets
    // the mark. A null name counts as empty, leaving " current" alone. With no valid channel
    // nothing is sent and the result is 0 even online.
    const row_t rows[] = {
        {1, 3, 1, 0, 1, 0, 1,
         R"({\"cmd\":1,\"cc\":3,\"chs\":[{\"id\":1,\"n\":\"D1\"},{\"id\":3,\"n\":\"C1 current\"}]}"})"},
        {1, 0, 1, 1, 0, 0, 1,
         R"({\"cmd\":1,\"cc\":1,\"chs\":[{\"id\":1,\"n\":\"D1 current\"},{\"id\":2,\"n\":\"D2\"}]}"})"},
        {1, 4, 0, 0, 0, 1, 1, R"({\"cmd\":1,\"cc\":4,\"chs\":[{\"id\":4,\"n\":\" current\"}]}"})"},
        {1, 1, 0, 0, 0, 0, 0, nullptr},
        {0, 1, 1, 1, 1, 1, 0, nullptr},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.current);
        w.reports.clear();
        w.online = r.online;
        EXPECT_EQ(vamo_api_channel_list_report(r.current, r.v1, "D1", r.v2, "D2", r.v3, "C1", r.v4, nullptr),
                  r.result);
        if (r.text == nullptr) {
            EXPECT_TRUE(w.reports.empty());
        } else {
            ASSERT_EQ(w.reports.size(), 1u);
            EXPECT_EQ(w.reports[0], (report_t{231, S, 0, r.text}));
        }
    }
}

TEST_F(CloudDp, ChannelListReportOfFourLongestNamesFitsItsBuffer)
{
    // All four channels are valid and their names as long as allowed, which makes this the longest
    // report possible; channel 2 also carries the mark.
    const std::string n(VAMO_CHANNEL_NAME_MAX, 'n');
    const std::string over(200, 'o');  // a caller's over-long text is cut, not overrun
    EXPECT_EQ(vamo_api_channel_list_report(2, 1, n.c_str(), 1, n.c_str(), 1, n.c_str(), 1, over.c_str()), 1);
    ASSERT_EQ(w.reports.size(), 1u);
    const std::string &t = w.reports[0].text;
    // Strictly less, because the NUL needs a place in the buffer too.
    EXPECT_LT(t.size(), VAMO_CHANNEL_REPORT_SIZE);
    EXPECT_NE(t.find(n + " current"), std::string::npos);
    EXPECT_EQ(t.find(over), std::string::npos);
    // The closing characters come last, so finding them shows that the text was not cut at its
    // end.
    EXPECT_EQ(t.substr(t.size() - 4), "]}\"}");
}

// ---- state reports ------------------------------------------------------------------------------

TEST_F(CloudDp, HouseModeReportsFourDataPointsInOrder)
{
    struct row_t {
        int mode;
        int b232, b236, b237;
    };
    // Exactly one of 232, 236 and 237 is 1 for each mode, and 233 then carries the mode number as
    // an enum: mode 2 gives 0, 0, 1 and 2.
    const row_t rows[] = {{0, 1, 0, 0}, {1, 0, 1, 0}, {2, 0, 0, 1}};
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.mode);
        w.reports.clear();
        EXPECT_EQ(vamo_api_home_mode_report(r.mode), 1);
        EXPECT_EQ(w.reports, (std::vector<report_t>{{232, B, r.b232, ""},
                                                    {236, B, r.b236, ""},
                                                    {237, B, r.b237, ""},
                                                    {233, E, r.mode, ""}}));
    }
    // Emptied once for the three calls that follow, so the last check covers the unknown modes as
    // well as the offline call.
    w.reports.clear();
    EXPECT_EQ(vamo_api_home_mode_report(3), 1);  // unknown mode: nothing, still the online flag
    EXPECT_EQ(vamo_api_home_mode_report(-1), 1);
    w.online = 0;
    EXPECT_EQ(vamo_api_home_mode_report(1), 0);
    EXPECT_TRUE(w.reports.empty());
}

TEST_F(CloudDp, SingleDataPointReportsOnlineAndOffline)
{
    struct row_t {
        const char *name;
        int (*call)();
        report_t report;
    };
    // Any value but 0 counts as true for the gate, so 5 is reported as 1. The number travels as
    // decimal text, and 238 sends a fixed list.
    const row_t rows[] = {
        {"door open", [] { return vamo_api_open_door_report(1); }, {148, B, 1, ""}},
        {"door closed", [] { return vamo_api_open_door_report(0); }, {148, B, 0, ""}},
        {"gate", [] { return vamo_api_garage_door_report(5); }, {239, B, 1, ""}},
        {"number", [] { return vamo_api_number_report(-12); }, {234, S, 0, "-12"}},
        {"238", [] { return vamo_api_dp238_report(); }, {238, S, 0, "148,239"}},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.name);
        w.online = 1;
        w.reports.clear();
        w.report_result = -1;  // a refused report is printed, the caller still sees online
        EXPECT_EQ(r.call(), 1);
        EXPECT_EQ(w.reports, (std::vector<report_t>{r.report}));
        w.online = 0;
        w.reports.clear();
        EXPECT_EQ(r.call(), 0);
        EXPECT_TRUE(w.reports.empty());
    }
}

// ---- event notifications ------------------------------------------------------------------------

TEST(CloudEvent, KindsAndNumbersPickTheirEventTypes)
{
    // Kind 3 alone has its own event type; the other kinds tried, 0 and -1 included, fall back to
    // 22.
    const std::pair<int, int> door[] = {{3, 17}, {1, 22}, {4, 22}, {0, 22}, {-1, 22}};
    for (auto [kind, event] : door) EXPECT_EQ(vamo_event_door_type(kind), event) << kind;
    // Numbers 1 to 3 map to 0, 4 and 9, and the others tried here to 13. Since 0 is a real event
    // type, it cannot serve as a sign of failure.
    const std::pair<int, int> alarm[] = {{1, 0}, {2, 4}, {3, 9}, {4, 13}, {7, 13}, {0, 13}};
    for (auto [number, event] : alarm) EXPECT_EQ(vamo_event_alarm_type(number), event) << number;
}

TEST(CloudEvent, EntriesSendOnlyOnlineAndNeverClaimWhatTheSdkRefused)
{
    static const uint8_t jpeg[4] = {0xff, 0xd8, 0xff, 0xd9};
    using entry_t = int (*)(int, const uint8_t *, uint32_t);
    struct row_t {
        const char *name;
        entry_t entry;
        int arg, online;
        const uint8_t *pic;
        uint32_t len;
        int sdk_result;
        int result;
        std::vector<notify_t> sent;
    };
    // The SDK judges the picture: a large one is handed on, a missing or empty one is refused
    // by the SDK (IPC_ERR_PARAM), and the entry then reports nothing sent.
    const uint32_t large = 600 * 1024;
    // The result is 1 only when the device is online and the SDK answered 0. Calls use the door
    // bell function with kind 0, whatever their argument; door and alarm events use the event
    // function, hence kind -1. Offline, the SDK is not asked at all, so sent stays empty.
    const row_t rows[] = {
        {"call offline", vamo_api_call_event, 1, 0, jpeg, 4, 0, 0, {}},
        {"call sent", vamo_api_call_event, 2, 1, jpeg, 4, 0, 1, {{0, -1, 1, 4}}},
        {"call, upload failed", vamo_api_call_event, 2, 1, jpeg, 4, NOTIFY_UPLOAD_FAILED, 0, {{0, -1, 1, 4}}},
        {"call without picture", vamo_api_call_event, 1, 1, nullptr, 4, IPC_ERR_PARAM, 0, {{0, -1, 1, 4}}},
        {"door kind 3", vamo_api_door_event_notify, 3, 1, jpeg, 4, 0, 1, {{-1, 17, 1, 4}}},
        {"door placeholder", vamo_api_door_event_notify, 5, 1, jpeg, 1, 0, 1, {{-1, 22, 1, 1}}},
        {"door offline", vamo_api_door_event_notify, 3, 0, jpeg, 4, 0, 0, {}},
        {"door empty", vamo_api_door_event_notify, 3, 1, jpeg, 0, IPC_ERR_PARAM, 0, {{-1, 17, 1, 0}}},
        {"alarm 2, upload failed", vamo_api_alarm_event_notify, 2, 1, jpeg, 4, NOTIFY_UPLOAD_FAILED, 0,
         {{-1, 4, 1, 4}}},
        {"alarm 7 refused by the SDK", vamo_api_alarm_event_notify, 7, 1, jpeg, 4, IPC_ERR_PARAM, 0, {{-1, 13, 1, 4}}},
        {"alarm large", vamo_api_alarm_event_notify, 1, 1, jpeg, large, 0, 1, {{-1, 0, 1, large}}},
    };
    for (const auto &r : rows) {
        // These tests run without the CloudDp fixture, so the state is reset here for each row.
        w = world_t{};
        w.online = r.online;
        notified.clear();
        notify_result = r.sdk_result;
        EXPECT_EQ(r.entry(r.arg, r.pic, r.len), r.result) << r.name;
        EXPECT_EQ(notified, r.sent) << r.name;
    }
    // Puts the default back, as no SetUp does it for tests that run later.
    notify_result = NOTIFY_UPLOAD_FAILED;
}
