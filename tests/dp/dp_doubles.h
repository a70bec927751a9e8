// Recording doubles of the MQTT publisher and the local-network sender the data-point core
// hands its messages to, and a fixture with a bound device and the "cmmod" module running.
#pragma once

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "log_capture.h"
#include "smart_frame.h"

namespace dp_doubles {

// One message handed to the MQTT publisher.
struct pub_t {
    std::string text;
    uint32_t sn;
    int qos;
    uint32_t timeout_s;
    MQTT_ACK_CB cb;
    void *arg;
    RFC_DATA_S *msg;
    bool acked;
};

struct record_t {
    std::mutex lock;
    std::vector<pub_t> pubs;
    std::vector<std::string> events;  // "pub0:<text>", "pub1:<text>", "obj:...", "raw:...", "query:..."
    int conn = 1;                     // what mqc_get_conn_stat answers
    int pub_ret = 0;                  // a publish error to answer
    int lan_ret = OPRT_LAN_NO_CLIENT;
    int lan_calls = 0;

    void add(const std::string &e)
    {
        std::lock_guard<std::mutex> g(lock);
        events.push_back(e);
    }
    size_t pub_count()
    {
        std::lock_guard<std::mutex> g(lock);
        return pubs.size();
    }
    pub_t pub(size_t i)
    {
        std::lock_guard<std::mutex> g(lock);
        return pubs.at(i);
    }
    std::vector<std::string> event_list()
    {
        std::lock_guard<std::mutex> g(lock);
        return events;
    }
};
record_t &rec();
void reset();

// Acknowledges publish i with the result, as the MQTT client's thread would.
void ack(size_t i, int result);

}  // namespace dp_doubles

class DpTest : public BoardTest {
public:
    static constexpr const char *SELF = "vdevo1c2d3e4f5a6b7c8";
    static constexpr const char *SCHEMA =
        R"([{"id":1,"mode":"rw","type":"obj","property":{"type":"bool"}},)"
        R"({"id":2,"mode":"rw","property":{"type":"value","min":0,"max":100}},)"
        R"({"id":3,"mode":"rw","property":{"type":"string","maxlen":8}},)"
        R"({"id":4,"mode":"rw","property":{"type":"enum","range":["low","mid","high"]}},)"
        R"({"id":5,"mode":"rw","type":"raw"},)"
        R"({"id":6,"mode":"ro","trigger":"direct","property":{"type":"bool"}},)"
        R"({"id":7,"mode":"wr","property":{"type":"bool"}},)"
        R"({"id":8,"mode":"rw","property":{"type":"bitmap","maxlen":8}},)"
        R"({"id":9,"mode":"ro","stat":"total","property":{"type":"value","min":0,"max":1000}}])";

protected:
    void SetUp() override;
    void TearDown() override;
    void bind(const char *id);
    // Runs a command through the queue and waits until the "cmmod" thread has handled it.
    void command(const std::string &json, uint32_t origin = DP_CMD_MQ);
    // Waits until everything posted to "cmmod" so far has run.
    void drain();
    // Steps the manual clock while the system timer's thread sleeps on it, and returns once that
    // thread has made its pass at the new time (it sleeps one pass ahead again). A step taken
    // between its pass and its sleep would leave it asleep past the clock's last time, with the
    // timer that fell due never fired.
    void step(uint32_t ms);
    dp_cntl *dp(uint8_t id, const char *dev = nullptr);
    // Reports and acknowledges, so the cloud holds the value.
    void known(const char *dps);
};
