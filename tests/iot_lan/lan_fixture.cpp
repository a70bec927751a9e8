// The test bed: namespaces, the stand-in driver, the device record and the doubles of the
// local network's neighbours (the MQTT publisher is down: reports go to the apps only).
#include "lan_fixture.h"

#include <fstream>
#include <mutex>

#include "board/board_wifi.h"
#include "cmmod.h"
#include "gw_active.h"
#include "hash_map.h"
#include "lan_priv.h"
#include "lan_pro.h"
#include "mem_pool.h"
#include "sf_priv.h"
#include "smart_frame.h"
#include "../support/test_netns.h"

namespace lan_bed {
namespace {

// Guards g_token and g_command, which the doubles may write on the module's threads while a test
// reads them. g_ready needs no lock: it is set before the first test starts.
std::mutex g_lock;
std::string g_token;
std::string g_command;
bool g_ready = false;

// At most five digits are kept, since Linux limits an interface name to 15 characters: process
// 4194303 gets "vqld94303".
std::string pid_name(const char *prefix) { return prefix + std::to_string(getpid() % 100000); }

int ip(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    return peer::run(argv);
}

// Makes the two namespaces once for the whole program, and moves the main thread (and so every
// thread started after it) into the device's.
class Env : public ::testing::Environment {
public:
    void SetUp() override
    {
        const std::string &d = device_ns(), &a = app_ns();
        std::string va = pid_name("vqla");
        bool ok = test_netns::add(d) && test_netns::add(a) &&
                  ip({"link", "add", device_if(), "netns", d, "type", "veth", "peer", "name", va, "netns", a}) == 0 &&
                  ip({"-n", d, "addr", "add", std::string(DEVICE_IP) + "/24", "brd", "+", "dev", device_if()}) == 0 &&
                  ip({"-n", a, "addr", "add", std::string(APP_IP) + "/24", "brd", "+", "dev", va}) == 0 &&
                  ip({"-n", d, "link", "set", device_if(), "up"}) == 0 && ip({"-n", a, "link", "set", va, "up"}) == 0 &&
                  ip({"-n", d, "link", "set", "lo", "up"}) == 0 && ip({"-n", a, "link", "set", "lo", "up"}) == 0 &&
                  ip({"-n", d, "route", "add", "224.0.0.0/4", "dev", device_if()}) == 0;
        if (ok) {
            peer::wait_carrier(d, device_if(), a, va);
            ok = peer::enter_netns(d) >= 0;
        }
        // A failure is only noted here; LanTest::SetUp then fails each test with "network
        // namespaces".
        g_ready = ok;
    }
    void TearDown() override
    {
        test_netns::del(device_ns());
        test_netns::del(app_ns());
    }
};

// The initialiser runs before main, so the environment is registered before the tests are run.
// GoogleTest owns the object and deletes it.
[[maybe_unused]] ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new Env);

}  // namespace

const std::string &device_ns()
{
    static const std::string n = test_netns::name("vqlanD");
    return n;
}
const std::string &app_ns()
{
    static const std::string n = test_netns::name("vqlanA");
    return n;
}
const std::string &device_if()
{
    static const std::string n = pid_name("vqld");
    return n;
}
bool ready() { return g_ready; }

std::string last_token()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_token;
}
std::string last_command()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_command;
}

}  // namespace lan_bed

// Neighbours of the local network, as doubles.
int mqc_obj_dp_report_async(RFC_DATA_S *, uint32_t, MQTT_ACK_CB, void *) { return OPRT_MQ_NOT_CONNECTED; }
int mqc_obj_dp_query(RFC_DATA_S *) { return OPRT_MQ_NOT_CONNECTED; }
int mqc_get_conn_stat(void) { return 0; }
int gw_user_token_bind(const char *token)
{
    std::lock_guard<std::mutex> g(lan_bed::g_lock);
    if (!token)
        return OPRT_INVALID_PARM;  // as the work state answers a missing token
    // The token is kept before the answer is chosen, so last_token() also shows one that was
    // refused. A missing token leaves the previous one in place.
    lan_bed::g_token = token;
    return strcmp(token, "refused") == 0 ? OPRT_COM_ERROR : OPRT_OK;
}
int gw_start_service(void) { return 0; }

namespace {

// The application: a command sets the value and reports it back, as the monitor's handler does.
void on_obj(const obj_dp_cmd_t *cmd)
{
    std::string dps;
    // Builds the members without braces: point 1 true and point 2 at 42 give "1":true,"2":42.
    // Every type but bool is read as a number, which suits the bool and value points of SCHEMA.
    for (uint32_t i = 0; i < cmd->dps_cnt; i++) {
        const obj_dp_item_t &it = cmd->dps[i];
        std::string v = it.type == PROP_BOOL ? (it.value.dp_bool ? "true" : "false") : std::to_string(it.value.dp_value);
        dps += (i ? "," : "") + ("\"" + std::to_string(it.dpid) + "\":" + v);
    }
    {
        // The command is stored before the report goes out, so a test that has received the report
        // finds it in last_command(). The block ends first so that the lock is not held during the
        // report.
        std::lock_guard<std::mutex> g(lan_bed::g_lock);
        lan_bed::g_command = dps;
    }
    sf_obj_dp_report_async(cmd->cid, ("{" + dps + "}").c_str(), 1);
}

}  // namespace

LanApp::LanApp()
    : child_({"ip", "netns", "exec", lan_bed::app_ns(), "/usr/bin/python3", "-u", LAN_APP_SCRIPT})
{
    // Waits for the script's first line before any command is sent; python's -u makes its lines
    // arrive as they are printed.
    expect("READY", 10000);
}

LanApp::~LanApp() { child_.finish(); }

void LanApp::send(const std::string &line) { child_.write_line(line); }

bool LanApp::run(const std::string &line)
{
    send(line);
    // The acknowledgement carries the first word only: "SEND A 10 1 {}" waits for "DONE SEND".
    // Without a space, as in "LISTEN", find gives npos and substr takes the whole line.
    return !expect("DONE " + line.substr(0, line.find(' '))).empty();
}

void LanApp::pump()
{
    for (std::string &l : child_.read_lines())
        lines_.push_back(l);
}

// Takes the oldest match and leaves the other lines queued, so answers can be awaited in another
// order than they came. Only the start is compared: "FRAME A 3" would also match "FRAME A 31 10",
// so end a number with a space.
std::string LanApp::expect(const std::string &prefix, int timeout_ms)
{
    std::string found;
    wait_until_true(
        [&] {
            pump();
            for (auto it = lines_.begin(); it != lines_.end(); ++it)
                if (it->rfind(prefix, 0) == 0) {
                    found = *it;
                    // The erase invalidates the iterator, so the line is copied first and the loop
                    // is left at once.
                    lines_.erase(it);
                    return true;
                }
            return false;
        },
        timeout_ms);
    return found;
}

bool LanApp::seen(const std::string &prefix, int timeout_ms)
{
    return wait_until_true(
        [&] {
            pump();
            for (const std::string &l : lines_)
                if (l.rfind(prefix, 0) == 0)
                    return true;
            return false;
        },
        timeout_ms);
}

void LanApp::forget(const std::string &prefix)
{
    // Lines already waiting in the pipe are read first, so they are dropped too; those that come
    // later are kept.
    pump();
    for (auto it = lines_.begin(); it != lines_.end();)
        it = it->rfind(prefix, 0) == 0 ? lines_.erase(it) : it + 1;
}

void LanTest::SetUp()
{
    BoardTest::SetUp();
    ASSERT_TRUE(lan_bed::ready()) << "network namespaces";
    LogCapture::start();
    // The monitor on its network: interface up, joined, leased.
    board_wifi_networks_set({{"Home", -50, "[WPA2-PSK-CCMP][ESS]", "secret123"}});
    ASSERT_EQ(board_cmd_run({"ifconfig", "wlan0", "up"}).status, 0);
    std::ofstream(board_path("/etc/wpa.conf")) << "network={\n  ssid=\"Home\"\n  psk=\"secret123\"\n}\n";
    ASSERT_EQ(board_cmd_run({"wpa_supplicant", "-Dnl80211", "-i", "wlan0", "-c", "/etc/wpa.conf", "-B"}).status, 0);
    ASSERT_EQ(board_cmd_run({"udhcpc", "-b", "-i", "wlan0"}).status, 0);

    gw_cntl_t *gw = get_gw_cntl();
    // The record outlives a single test. dev_mutex tells whether it was set up, because clearing
    // it again would wipe mutexes and a device map still in use.
    if (!gw->dev_mutex) {
        memset(gw, 0, sizeof(*gw));
        CreateMutexAndInit(&gw->mutex);
        CreateMutexAndInit(&gw->dev_mutex);
        gw->dev_map = hash_map_create(DEV_MAP_BUCKETS, Malloc, Free);
    }
    // Written anew for each test, since a test may have changed the id or the activation state.
    strcpy(gw->gw_if.id, SELF);
    strcpy(gw->gw_base.uuid, UUID);
    strcpy(gw->gw_actv.lckey, LOCAL_KEY);
    strcpy(gw->gw_if.lpv, "3.3");
    strcpy(gw->gw_if.product_key, PRODUCT_KEY);
    gw->gw_wsm.stat = wsm_stat_;
    set_gw_ext_stat(EXT_NORMAL_S);
    gw->gw_cbs.on_obj_dp_cmd = on_obj;
    ASSERT_EQ(smart_frame_init(), 0);
    // The device is bound once; later tests find it in the record and keep its data point values.
    if (!get_gw_dev_cntl()) {
        dev_if_t di = {};
        strcpy(di.id, SELF);
        di.bind = 1;
        ASSERT_EQ(__gw_lc_bind_device(&di, SCHEMA), 0);
    }
    ASSERT_EQ(lan_pro_cntl_init(0), 0);
    ASSERT_TRUE(clients_settle(0, 10000)) << "clients of an earlier test still connected";
    // The server is up once it answers on the device's own side.
    ASSERT_TRUE(wait_until_true(
        [] {
            // The test process lives in the device's namespace, so this address is local. A
            // refused connection returns at once, hence the pause between tries.
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(LAN_TCP_PORT);
            inet_pton(AF_INET, lan_bed::DEVICE_IP, &a.sin_addr);
            bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
            close(fd);
            if (!ok)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return ok;
        },
        10000));
    // The probe above was a client too. Waiting for zero again keeps it out of the counts the test
    // will check.
    ASSERT_TRUE(clients_settle(0, 10000));
}

void LanTest::TearDown()
{
    // Real time comes back before the wait: under a manual clock nobody would advance the idle
    // limit. The 40 s outlast the 30 s after which a silent client is closed.
    board_clock_set_mode(BOARD_CLOCK_REAL);
    clients_settle(0, 40000);
    BoardTest::TearDown();
}

void LanTest::join(LanApp &app, const std::string &name, uint32_t seq)
{
    ASSERT_TRUE(app.run("CONNECT " + name + " " + std::string(lan_bed::DEVICE_IP)));
    ASSERT_FALSE(app.expect("CONNECTED " + name).empty());
    // SEND takes type then sequence number, while FRAME gives sequence number then type: "SEND A
    // 10 1 {}" is answered by "FRAME A 1 10 ...".
    ASSERT_TRUE(app.run("SEND " + name + " 10 " + std::to_string(seq) + " {}"));
    // Values or "json obj data unvalid": either way the key was proved.
    ASSERT_FALSE(app.expect("FRAME " + name + " " + std::to_string(seq) + " 10 ").empty());
}

bool LanTest::clients_settle(int slot_holders, int timeout_ms)
{
    return wait_until_true(
        [&] {
            lan_pro_cntl *lpc = lan_cntl_get();
            // Without a control block there can be no clients, so only a wait for zero succeeds.
            if (!lpc)
                return slot_holders == 0;
            // Both counts are read under one hold of the mutex. A connection that has not proved
            // the key counts in client_num alone, so a single one keeps this from settling.
            UniLockGuard g(lpc->mutex);
            return lan_authed_num_unlock(lpc, 0) == slot_holders && lpc->client_num == slot_holders;
        },
        timeout_ms);
}
