// The phone end of a session test: a second library process that calls vamo_p2p_rtc_connect.
// Signalling goes through its standard streams, one JSON text per line: what the library sends
// is printed, what arrives on standard input is handed to the library. Result lines:
// "CONNECTED <handle>" or "FAILED <code>", and "CLOSED" after the "CLOSE" command. "ECHO <channel>
// <bytes>" reads that many bytes from a data channel, writes each piece back on the same channel
// and then prints "DIGEST <sha-256 hex of what arrived>" (or "ECHO FAILED <code>"). "SEND <channel>
// <bytes>", given before or after the connect, writes that many bytes on a data channel the
// moment the connect returns and prints "SENT <sha-256 hex of them>" (or "SEND FAILED <code>").
// Usage: p2p_rtc_phone <local id> <remote id> <token JSON>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <atomic>
#include <iostream>
#include <sstream>
#include <vector>
#include <mutex>
#include <string>
#include <thread>

#include "sha256_hex.h"
#include "vamo_p2p/vamo_p2p_rtc.h"

namespace {

std::mutex g_out;

void emit(const std::string &line)
{
    std::lock_guard<std::mutex> l(g_out);
    std::cout << line << std::endl;
}

void on_signaling(const char *, const char *text, int len) { emit(std::string(text, static_cast<size_t>(len))); }

std::atomic<int> g_handle{0};
std::atomic<bool> g_connect_done{false};

void echo(int channel, long total)
{
    peer::sha256_hex digest;
    std::vector<char> buf(65536);
    long got = 0;
    while (got < total) {
        int len = static_cast<int>(buf.size());
        int rc = vamo_p2p_rtc_recv(g_handle, channel, buf.data(), &len, 20000);
        if (rc == 0 && len > 0) {
            digest.add(buf.data(), static_cast<size_t>(len));
            got += len;
            rc = vamo_p2p_rtc_send(g_handle, channel, buf.data(), len, 20000);
            rc = rc == len ? 0 : (rc < 0 ? rc : -100);
        }
        if (rc != 0) {
            emit("ECHO FAILED " + std::to_string(rc));
            return;
        }
    }
    emit("DIGEST " + digest.done());
}

void send_once_connected(int channel, long total)
{
    while (!g_connect_done)
        usleep(1000);
    std::vector<uint8_t> data(static_cast<size_t>(total));
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<uint8_t>(i * 131 + 7);
    size_t off = 0;
    while (g_handle > 0 && off < data.size()) {
        int rc = vamo_p2p_rtc_send(g_handle, channel, data.data() + off, static_cast<int>(data.size() - off), 20000);
        if (rc <= 0) {
            emit("SEND FAILED " + std::to_string(rc));
            return;
        }
        off += static_cast<size_t>(rc);
    }
    if (g_handle <= 0) {
        emit("SEND FAILED " + std::to_string(g_handle.load()));
        return;
    }
    peer::sha256_hex digest;
    digest.add(data.data(), data.size());
    emit("SENT " + digest.done());
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 4)
        return 2;
    vamo_p2p_rtc_options_t opt{};
    snprintf(opt.local_id, sizeof(opt.local_id), "%s", argv[1]);
    opt.on_signaling = on_signaling;
    opt.max_channel_number = 4;
    opt.max_session_number = 4;
    if (vamo_p2p_rtc_init(&opt) != 0) {
        emit("FAILED init");
        return 1;
    }
    std::vector<std::thread> echoes;
    std::thread reader([&echoes] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.rfind("ECHO ", 0) == 0) {
                std::istringstream in(line.substr(5));
                int channel = -1;
                long total = 0;
                in >> channel >> total;
                echoes.emplace_back(echo, channel, total);
                continue;
            }
            if (line.rfind("SEND ", 0) == 0) {
                std::istringstream in(line.substr(5));
                int channel = -1;
                long total = 0;
                in >> channel >> total;
                echoes.emplace_back(send_once_connected, channel, total);
                continue;
            }
            if (line == "CLOSE" || line == "QUIT") {
                emit(line == "CLOSE" ? "CLOSING" : "QUITTING");
                break;
            }
            vamo_p2p_rtc_set_signaling("", line.c_str(), static_cast<int>(line.size()));
        }
    });
    std::string token = argv[3];
    int h = vamo_p2p_rtc_connect(argv[2], token.c_str(), static_cast<int>(token.size()), "trace-1",
                                 {0, 20000});
    g_handle = h;
    g_connect_done = true;
    emit(h > 0 ? "CONNECTED " + std::to_string(h) : "FAILED " + std::to_string(h));
    reader.join();
    for (auto &e : echoes)
        e.join();
    if (h > 0) {
        vamo_p2p_rtc_close(h, 1);
        // Give the worker time to send the goodbye before the library goes away.
        for (int i = 0; i < 100 && vamo_p2p_rtc_check_session(h) != -11; i++)
            usleep(20000);
    }
    usleep(200000);  // and for the MQTT thread to print it
    emit("CLOSED");
    vamo_p2p_rtc_deinit();
    return 0;
}
