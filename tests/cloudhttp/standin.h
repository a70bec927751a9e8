// Runs the cloud stand-in (tools/cloud_standin) on a free loopback port for one test and
// points the device's root certificate, host names and gateway fields at it.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_net.h"
#include "standin_proc.h"
#include "vamo_tls.h"

class StandIn : public StandInProc {
public:
    static constexpr const char *HOST = "cloud.test";
    // The names its certificate holds and the board resolves to loopback: the API host and
    // the regional URL-configuration hosts (standin_regions.h).
    static constexpr const char *NAMES[] = {HOST, "ay.test", "az.test", "eu.test", "ue.test", "we.test"};

    explicit StandIn(const std::string &config) : StandInProc("standin")
    {
        std::filesystem::create_directories(dir() / "files");
        std::ofstream(dir() / "config.json") << config;
        start(STANDIN_SCRIPT, std::vector<std::string>(std::begin(NAMES), std::end(NAMES)), 3000);
        for (const char *h : NAMES)
            board_net_host_set(h, 0x7F000001);
        std::filesystem::path ca = board_path("/app/vamo/vamo_root_ca.pem");
        std::filesystem::create_directories(ca.parent_path());
        std::filesystem::copy_file(dir() / "ca.pem", ca, std::filesystem::copy_options::overwrite_existing);
        vamo_tls_set_root_ca_path(nullptr);
        vamo_tls_set_ca_hooks(nullptr, nullptr);
        vamo_tls_set_verify_mode(VAMO_TLS_VERIFY_REQUIRED);
    }
    std::string base() const { return std::string("https://") + HOST + ":" + std::to_string(port()); }
    std::string host_port() const { return std::string(HOST) + ":" + std::to_string(port()); }
    // The plain-http port of a stand-in configured with "plain": true (written before the
    // HTTPS port), or 0.
    int plain_port() const
    {
        int p = 0;
        std::ifstream(dir() / "plain_port") >> p;
        return p;
    }
    void faults(const std::string &json) { std::ofstream(dir() / "faults.json") << json; }
    void file(const std::string &name, const std::string &data)
    {
        std::ofstream(dir() / "files" / name, std::ios::binary) << data;
    }
};
