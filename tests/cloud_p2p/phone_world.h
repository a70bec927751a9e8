// The world of the end-to-end tests in which the phone app reaches the whole monitor over P2P:
// the cloud's stand-ins (MQTT with the signalling relay), the relay stand-in and phone
// stand-in processes (tools/phone_standin), each with its output folder in the test's own
// temporary folder, removed with the test unless it failed.
#ifndef PHONE_WORLD_H
#define PHONE_WORLD_H

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "monitor_cloud_world.h"
#include "mqtt_cloud.h"
#include "peer_process.h"
#include "run_tool.h"

namespace phone_world {

namespace fs = std::filesystem;
using namespace cloud_world;

inline std::string read_bytes(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One phone stand-in process and its output folder.
struct Phone {
    fs::path out;
    std::unique_ptr<peer::process> proc;
    std::string dump() const { return read_bytes(out / "phone_log.jsonl"); }
    bool logged(const std::string &text) const { return dump().find(text) != std::string::npos; }
};

class PhoneWorldTest : public MonitorCloudTest {
protected:
    // The temporary folder's name before the process id.
    explicit PhoneWorldTest(const char *prefix) : prefix_(prefix) {}
    void SetUp() override
    {
        MonitorCloudTest::SetUp();
        if (HasFatalFailure())
            return;
        work_ = fs::temp_directory_path() / (prefix_ + std::to_string(getpid()));
        fs::remove_all(work_);
        fs::create_directories(work_);
    }
    void TearDown() override
    {
        phones_.clear();
        relay_.reset();
        if (HasFailure()) {
            LogCapture::print_tail(getenv("E2E_TAIL") ? atoi(getenv("E2E_TAIL")) : 120);
            fprintf(stderr, "phones' folders kept in %s\n", work_.c_str());
        } else {
            fs::remove_all(work_);
        }
        MonitorCloudTest::TearDown();
    }
    void relay_start()
    {
        relay_cred_ = "relaycred0123456789abcdefghijklm";
        relay_tcp_ = peer::free_port();
        std::string out = (work_ / "relay.out").string();
        relay_ = std::make_unique<peer::process>(
            std::vector<std::string>{"/usr/bin/python3", RELAY_STANDIN_SCRIPT, "--credential", relay_cred_,
                                     "--tcp-port", std::to_string(relay_tcp_)},
            out);
        for (int i = 0; i < 500 && read_bytes(out).find("READY") == std::string::npos; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_NE(read_bytes(out).find("READY"), std::string::npos);
        for (int i = 0; i < 500 && !(std::ifstream(mqtt_->dir() / "relay_port") >> relay_port_); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_NE(relay_port_, 0);
    }
    Phone &start_phone(const std::string &id, const std::vector<std::string> &script)
    {
        auto p = std::make_unique<Phone>();
        p->out = work_ / id;
        fs::create_directories(p->out);
        std::string token = std::string("{\"tcpRelay\":{\"urls\":[\"tcp4:127.0.0.1:") + std::to_string(relay_tcp_) +
                            "\"],\"domain\":\"relay.invalid\",\"sessionId\":\"sess-" + id +
                            "\",\"username\":\"user-1\",\"credential\":\"" + relay_cred_ + "\"}}";
        std::vector<std::string> argv = {PHONE_STANDIN_BIN, "--relay", std::to_string(relay_port_), "--id", id,
                                         "--device", DEV_ID, "--out", p->out.string(), "--password-file",
                                         (cloud_->dir() / "p2p_password").string(), "--local-key", LOCAL_KEY,
                                         "--token", token,
                                         // Bytes written within moments of the connect can be lost
                                         // on the relay path (the library's owners know).
                                         "--settle-ms", "500"};
        argv.insert(argv.end(), script.begin(), script.end());
        p->proc = std::make_unique<peer::process>(argv, (p->out / "stdout.txt").string());
        phones_.push_back(std::move(p));
        return *phones_.back();
    }
    // The independent check's verdict on a phone's folder, with its report.
    bool phone_check(const Phone &p, const std::vector<std::string> &extra, std::string *report)
    {
        std::vector<std::string> argv = {"/usr/bin/python3", PHONE_CHECK_SCRIPT, p.out.string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return test_support::run_output(argv, report) == 0;
    }
    bool exited(Phone &p, int limit_ms)
    {
        bool done = false;
        pump_until([&] { return done = p.proc->wait_exit(20); }, limit_ms);
        return done;
    }

    // The signalling the MQTT stand-in relayed, for a failure's message.
    std::string signalling_dump()
    {
        mqtt_->take();
        std::string out;
        for (const MqttCloud::Msg &m : mqtt_->got())
            if (m.topic.rfind("relay/", 0) == 0 || m.protocol == 302)
                out += m.topic + " " + std::to_string(m.protocol) + " " + m.text.substr(0, 160) + " " + m.error + "\n";
        return out;
    }
    std::unique_ptr<peer::process> relay_;
    std::string relay_cred_;
    uint16_t relay_tcp_ = 0;
    int relay_port_ = 0;
    fs::path work_;
    std::vector<std::unique_ptr<Phone>> phones_;
    std::string prefix_;
};

}  // namespace phone_world

#endif
