// Runs the cloud stand-in (tools/cloud_standin) on a free loopback port for one test and
// points the device's root certificate, host names and gateway fields at it.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/board_net.h"
#include "vamo_tls.h"

class StandIn {
public:
    static constexpr const char *HOST = "cloud.test";

    explicit StandIn(const std::string &config)
    {
        dir_ = std::filesystem::temp_directory_path() / ("monitor-standin-" + std::to_string(getpid()) + "-" +
                                                         std::to_string(++count_));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "files");
        std::ofstream(dir_ / "config.json") << config;
        pid_ = fork();
        if (pid_ == 0) {
            execl("/usr/bin/python3", "python3", STANDIN_SCRIPT, dir_.c_str(), HOST, "ay.test", "az.test", "eu.test",
                  "ue.test", "we.test", nullptr);
            _exit(127);
        }
        for (int i = 0; i < 300 && port_ == 0; i++) {
            std::ifstream in(dir_ / "port");
            int p = 0;
            if (in >> p)
                port_ = p;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (const char *h : {HOST, "ay.test", "az.test", "eu.test", "ue.test", "we.test"})
            board_net_host_set(h, 0x7F000001);
        std::filesystem::path ca = board_path("/app/vamo/vamo_root_ca.pem");
        std::filesystem::create_directories(ca.parent_path());
        std::filesystem::copy_file(dir_ / "ca.pem", ca, std::filesystem::copy_options::overwrite_existing);
        vamo_tls_set_root_ca_path(nullptr);
        vamo_tls_set_ca_hooks(nullptr, nullptr);
        vamo_tls_set_verify_mode(VAMO_TLS_VERIFY_REQUIRED);
    }
    ~StandIn()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::filesystem::remove_all(dir_);
    }
    int port() const { return port_; }
    // The stand-in's folder: files it writes for a test (p2p_password) are read from here.
    const std::filesystem::path &dir() const { return dir_; }
    std::string base() const { return std::string("https://") + HOST + ":" + std::to_string(port_); }
    std::string host_port() const { return std::string(HOST) + ":" + std::to_string(port_); }
    void faults(const std::string &json) { std::ofstream(dir_ / "faults.json") << json; }
    void file(const std::string &name, const std::string &data)
    {
        std::ofstream(dir_ / "files" / name, std::ios::binary) << data;
    }
    // A control file in the stand-in's folder (results.json, timers.json, time), replaced whole
    // so the stand-in never reads half of it.
    void write_file(const std::string &name, const std::string &data)
    {
        std::filesystem::path tmp = dir_ / (name + ".part");
        std::ofstream(tmp, std::ios::binary) << data;
        std::filesystem::rename(tmp, dir_ / name);
    }
    // Every request record written so far, the file left in place (a record being written as
    // it is read may come out cut: the caller skips what does not parse).
    std::vector<std::string> all_requests()
    {
        std::vector<std::string> out;
        std::ifstream in(dir_ / "requests.jsonl");
        std::string line;
        while (std::getline(in, line))
            out.push_back(line);
        return out;
    }
    // The request records written since the last call.
    std::vector<std::string> take_requests()
    {
        std::vector<std::string> out;
        std::ifstream in(dir_ / "requests.jsonl");
        std::string line;
        while (std::getline(in, line))
            out.push_back(line);
        std::filesystem::remove(dir_ / "requests.jsonl");
        return out;
    }

private:
    static inline int count_ = 0;
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};
