// The cloud's HTTP side for the targets whose parser reads an HTTP answer: a server on
// loopback that answers each connection with the next of the answers it was given (the last
// one again once they run out), and the cloud API's signed answer made from an inner JSON.
#pragma once

#include <arpa/inet.h>
#include <mbedtls/base64.h>
#include <mbedtls/md5.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "aes_inf.h"
#include "http_client.h"
#include "http_gw_fields.h"

namespace fuzz {

class cloud_server {
public:
    static cloud_server &get()
    {
        static cloud_server *s = new cloud_server;  // its thread serves until the process ends
        return *s;
    }
    std::string url(const char *path) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // The answers of the next connections, in order.
    void serve(std::vector<std::string> answers)
    {
        std::lock_guard<std::mutex> g(lock_);
        answers_ = std::move(answers);
        next_ = 0;
    }

private:
    cloud_server()
    {
        listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            listen(listen_fd_, 16) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            abort();
        port_ = ntohs(a.sin_port);
        std::thread([this] { run(); }).detach();
    }
    std::string take()
    {
        std::lock_guard<std::mutex> g(lock_);
        if (answers_.empty())
            return "";
        const std::string &a = answers_[next_ < answers_.size() ? next_ : answers_.size() - 1];
        next_++;
        return a;
    }
    void run()
    {
        for (;;) {
            int c = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            timeval tv{5, 0};
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            // The answer goes out at once and the server's side ends with it; the request is
            // read to the client's close, so that nothing unread resets the connection.
            std::string a = take();
            for (size_t at = 0; at < a.size();) {
                ssize_t n = send(c, a.data() + at, a.size() - at, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                at += size_t(n);
            }
            shutdown(c, SHUT_WR);
            char buf[4096];
            while (recv(c, buf, sizeof buf, 0) > 0) {
            }
            close(c);
        }
    }
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::mutex lock_;
    std::vector<std::string> answers_;
    size_t next_ = 0;
};

// A whole HTTP answer with the body's length.
inline std::string http_ok(const std::string &body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// The cloud API's answer: the inner JSON AES-128-ECB encrypted with the device's secret key,
// Base64 coded, signed with the time.
inline std::string signed_answer(const std::string &inner, uint32_t t, const char *key)
{
    uint8_t k[16] = {};
    memcpy(k, key, strnlen(key, sizeof k));
    uint8_t *enc = nullptr;
    int enc_len = 0;
    if (aes128_ecb_encode(reinterpret_cast<const uint8_t *>(inner.data()), int(inner.size()), &enc, &enc_len, k) != 0)
        return "";
    std::string b64(size_t(enc_len) / 3 * 4 + 8, '\0');
    size_t n = 0;
    mbedtls_base64_encode(reinterpret_cast<uint8_t *>(b64.data()), b64.size(), &n, enc, size_t(enc_len));
    aes_buf_free(enc);
    b64.resize(n);
    std::string signed_text = "result=" + b64 + "||t=" + std::to_string(int32_t(t)) + "||" + key;
    uint8_t sum[16];
    mbedtls_md5_ret(reinterpret_cast<const uint8_t *>(signed_text.data()), signed_text.size(), sum);
    char hex[33];
    for (int i = 0; i < 16; i++)
        snprintf(hex + 2 * i, 3, "%02x", sum[i]);
    return "{\"result\":\"" + b64 + "\",\"t\":" + std::to_string(int32_t(t)) + ",\"sign\":\"" +
           std::string(hex + 8, 16) + "\",\"success\":true}";
}

// The gateway's fields the cloud actions read, with the API at the server (fuzz::DEV_ID and
// fuzz::SEC_KEY of cloud_core.h as id and key).
inline void cloud_fields_bind(const char *id, const char *sec_key)
{
    static char urls[8][HTTP_GW_URL_LEN + 1];
    static char tz[HTTP_GW_TZ_LEN + 1], dst[HTTP_GW_DST_LEN + 1];
    static uint8_t state = 2, abi = 1, attr_num = 0;
    static HTTP_GW_FIELDS_S f{};
    f = HTTP_GW_FIELDS_S{id, sec_key, "uuid0001", "authkey0001", "tok0001", "AY", "1.0.0", "2.0.0", "pk0001",
                         "2.2", "40.00", nullptr, &state, &abi, &attr_num, {}, {}, urls[0], urls[1], urls[2],
                         urls[3], urls[4], urls[5], tz, dst};
    snprintf(urls[0], sizeof urls[0], "%s", cloud_server::get().url("/d.json").c_str());
    http_gw_fields_bind(&f);
}

}  // namespace fuzz
