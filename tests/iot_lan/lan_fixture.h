// The local network's test bed: the test process lives in a network namespace of its own
// ("device"), joined by a veth pair to a second one ("app") where the phone-app stand-in runs.
// The device side carries the board's leased address, so the module binds and broadcasts
// exactly as on a unit; nothing reaches the host's network.
#pragma once

#include <deque>
#include <string>

#include "board_fixture.h"
#include "gw_cntl.h"
#include "log_capture.h"
#include "peer_process.h"

namespace lan_bed {

constexpr const char *DEVICE_IP = "192.168.1.123";  // the board's lease
constexpr const char *APP_IP = "192.168.1.50";
const std::string &device_ns();
const std::string &app_ns();
const std::string &device_if();
bool ready();

// What the stand-in's doubles of the device's neighbours saw.
std::string last_token();
std::string last_command();

}  // namespace lan_bed

// The stand-in, driven line by line.
class LanApp {
public:
    LanApp();
    ~LanApp();
    void send(const std::string &line);
    // Sends a command and waits for its acknowledgement.
    bool run(const std::string &line);
    // The first line not taken yet that starts with prefix (taken now); "" after timeout_ms
    // (by default a bound that only has to outlast a loaded host).
    std::string expect(const std::string &prefix, int timeout_ms = 60000);
    // Whether such a line arrives within the time (it is left in place).
    bool seen(const std::string &prefix, int timeout_ms);
    void forget(const std::string &prefix);

private:
    void pump();
    peer::line_child child_;
    std::deque<std::string> lines_;
};

class LanTest : public BoardTest {
public:
    static constexpr const char *SELF = "vdevla1b2c3d4e5f6a7b8";
    static constexpr const char *UUID = "vquuid0123456789abcdef";
    static constexpr const char *LOCAL_KEY = "Lk3y9a7Qw2Er5Ty8";
    static constexpr const char *PRODUCT_KEY = "pkLanTest0000001";
    static constexpr const char *SCHEMA =
        R"([{"id":1,"mode":"rw","type":"obj","property":{"type":"bool"}},)"
        R"({"id":2,"mode":"rw","property":{"type":"value","min":0,"max":100}},)"
        R"({"id":3,"mode":"ro","property":{"type":"bool"}}])";

protected:
    void SetUp() override;
    void TearDown() override;
    // The work state the record holds before the module's threads start (they read it unlocked).
    uint8_t wsm_stat_ = GW_ACTIVATED;
    // Connects a named client and proves the key with a query (it then holds a slot).
    void join(LanApp &app, const std::string &name, uint32_t seq = 1);
    // Waits until the device counts n slot holders and n connections in all.
    bool clients_settle(int slot_holders, int timeout_ms = 60000);
};
