// Runs the cloud's MQTT side (tools/cloud_standin/mqtt_standin.py: mosquitto with TLS and the
// cloud's driver) for one test, maps the broker's host name to its own loopback address and
// adds its test CA to the device's trusted roots. The driver is steered by JSON lines.
#pragma once

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/board_net.h"
#include "../support/json_line_control.h"

class MqttCloud {
public:
    static constexpr const char *HOST = "mqtts.test";

    struct Msg {
        std::string topic, text, error;
        int qos = -1;
        bool frame = false;
        long long seq = -1, source = -1;
        int protocol = -1;
        std::string data;  // the "data" member printed compactly ("" when none)
        std::string hex;    // the payload as sent
        std::string media;  // a decoded media flow frame printed compactly ("" when none)
    };

    // config members: dev_id, sec_key, local_key, pv, optionally device_password.
    explicit MqttCloud(const std::string &members, const std::string &host = HOST) : host_(host)
    {
        dir_ = std::filesystem::temp_directory_path() /
               ("monitor-mqttcloud-" + std::to_string(getpid()) + "-" + std::to_string(++count_));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        // A loopback address of this run's own, so port 8883 is free whoever else tests.
        std::random_device rd;
        addr_ = (127u << 24) | ((rd() % 200 + 20) << 16) | ((rd() % 250 + 1) << 8) | (rd() % 250 + 2);
        in_addr ia = {htonl(addr_)};
        std::string cfg = "{\"host\":\"" + host_ + "\",\"addr\":\"" + inet_ntoa(ia) +
                          "\",\"port\":8883," + members + "}";
        std::ofstream(dir_ / "config.json") << cfg;
        pid_ = fork();
        if (pid_ == 0) {
            execl("/usr/bin/python3", "python3", MQTT_STANDIN_SCRIPT, dir_.c_str(), nullptr);
            _exit(127);
        }
        // The stand-in starts its broker first: on a loaded host that took over 20 s. The bound
        // only stops a hang.
        constexpr auto STARTUP_BOUND = std::chrono::seconds(120);
        int port = 0;
        const auto until = std::chrono::steady_clock::now() + STARTUP_BOUND;
        while (port == 0 && std::chrono::steady_clock::now() < until) {
            std::ifstream in(dir_ / "port");
            if (!(in >> port)) {
                port = 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        if (port)
            connect_ctl(uint16_t(port));
        board_net_host_set(host_, addr_);
        // The device trusts this CA beside any root already installed.
        std::filesystem::path ca = board_path("/app/vamo/vamo_root_ca.pem");
        std::filesystem::create_directories(ca.parent_path());
        std::ifstream mine(dir_ / "ca.pem");
        std::ofstream(ca, std::ios::app) << mine.rdbuf();
    }
    ~MqttCloud()
    {
        if (fd_ >= 0)
            close(fd_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::filesystem::remove_all(dir_);
    }
    bool ready() const { return fd_ >= 0; }
    // The stand-in's folder (its control files, DIR/relay_port with "relay").
    const std::filesystem::path &dir() const { return dir_; }
    uint32_t addr() const { return addr_; }

    // One control request; the answer's JSON text ("" when the driver is gone).
    std::string call(const std::string &json) { return json_line::call(fd_, json); }
    bool ok(const std::string &json)
    {
        std::string a = call(json);
        return a.find("\"ok\": true") != std::string::npos;
    }
    bool publish(int protocol, const std::string &data, const std::string &more = "")
    {
        return ok("{\"op\":\"publish\",\"protocol\":" + std::to_string(protocol) + ",\"data\":" + data + more + "}");
    }
    int device_connects()
    {
        cJSON *a = cJSON_Parse(call("{\"op\":\"clients\"}").c_str());
        int n = a ? cJSON_GetObjectItem(a, "connects")->valueint : -1;
        cJSON_Delete(a);
        return n;
    }
    // Messages the device sent since the last take, added to the list kept here.
    void take()
    {
        cJSON *a = cJSON_Parse(call("{\"op\":\"take\"}").c_str());
        cJSON *m = nullptr;
        cJSON_ArrayForEach(m, cJSON_GetObjectItem(a, "messages"))
        {
            Msg x;
            x.topic = str(m, "topic");
            x.text = str(m, "text");
            x.error = str(m, "error");
            x.qos = cJSON_GetObjectItem(m, "qos")->valueint;
            x.frame = cJSON_IsTrue(cJSON_GetObjectItem(m, "frame"));
            cJSON *n = cJSON_GetObjectItem(m, "seq");
            x.seq = cJSON_IsNumber(n) ? (long long)n->valuedouble : -1;
            n = cJSON_GetObjectItem(m, "source");
            x.source = cJSON_IsNumber(n) ? (long long)n->valuedouble : -1;
            x.hex = str(m, "hex");
            if (cJSON *md = cJSON_GetObjectItem(m, "media")) {
                char *t = cJSON_PrintUnformatted(md);
                x.media = t;
                cJSON_free(t);
            }
            cJSON *j = cJSON_GetObjectItem(m, "json");
            cJSON *p = cJSON_GetObjectItem(j, "protocol");
            x.protocol = cJSON_IsNumber(p) ? p->valueint : -1;
            if (cJSON *d = cJSON_GetObjectItem(j, "data")) {
                char *t = cJSON_PrintUnformatted(d);
                x.data = t;
                cJSON_free(t);
            }
            got_.push_back(x);
        }
        cJSON_Delete(a);
    }
    // Waits (real time, bounded) for a message of the protocol; nullptr when none came.
    const Msg *wait_for(int protocol, int timeout_ms = 10000, size_t from = 0)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            take();
            for (size_t i = from; i < got_.size(); i++)
                if (got_[i].protocol == protocol)
                    return &got_[i];
            if (std::chrono::steady_clock::now() > until)
                return nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::vector<Msg> &got() { return got_; }
    std::string broker_log()
    {
        std::ifstream in(dir_ / "mosquitto.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    static std::string str(cJSON *o, const char *name)
    {
        const char *s = cJSON_GetStringValue(cJSON_GetObjectItem(o, name));
        return s ? s : "";
    }
    void connect_ctl(uint16_t port) { fd_ = json_line::connect_loopback(port); }
    static inline int count_ = 0;
    std::string host_;
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int fd_ = -1;
    uint32_t addr_ = 0;
    std::vector<Msg> got_;
};
