// A STUN and TURN server stand-in for the tests of the ICE agent and of the sessions over it.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "vamo_p2p/vamo_stun_msg.h"

// Two UDP sockets on loopback, at port P and P + 1, that answer every request (Binding whatever
// CHANGE-REQUEST asks, or a TURN request) with success and its source address in each of the
// address attributes given. It answers on the thread that calls serve().
class stun_stand_in {
public:
    explicit stun_stand_in(std::vector<uint16_t> attrs) : attrs_(std::move(attrs))
    {
        for (int attempt = 0; attempt < 20 && !ready(); attempt++) {
            close_all();
            fds_[0] = bound(0);
            uint16_t first = port();
            if (first != 0 && first != 65535)
                fds_[1] = bound(uint16_t(first + 1));
        }
    }
    ~stun_stand_in() { close_all(); }
    bool ready() const { return fds_[0] >= 0 && fds_[1] >= 0; }
    uint16_t port() const
    {
        sockaddr_in a{};
        socklen_t len = sizeof(a);
        return fds_[0] >= 0 && getsockname(fds_[0], reinterpret_cast<sockaddr *>(&a), &len) == 0
                   ? ntohs(a.sin_port)
                   : 0;
    }
    void serve()
    {
        for (int fd : fds_) {
            uint8_t buf[1500];
            sockaddr_storage ss;
            socklen_t len = sizeof(ss);
            ssize_t n;
            while ((n = recvfrom(fd, buf, sizeof(buf), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&ss), &len)) > 0) {
                answer(fd, buf, size_t(n), ss, len);
                len = sizeof(ss);
            }
        }
    }

private:
    static int bound(uint16_t port)
    {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
            close(fd);
            fd = -1;
        }
        return fd;
    }
    void close_all()
    {
        for (int &fd : fds_)
            if (fd >= 0) {
                close(fd);
                fd = -1;
            }
    }
    void answer(int fd, const uint8_t *pkt, size_t n, const sockaddr_storage &ss, socklen_t len)
    {
        vamo_p2p_stun_msg *req = nullptr, *resp = nullptr;
        vamo_p2p_sockaddr src;
        if (vamo_p2p_stun_msg_decode(pkt, n, 0, &req, nullptr) == 0 &&
            vamo_p2p_sockaddr_from_sys(&src, reinterpret_cast<const sockaddr *>(&ss)) == 0 &&
            vamo_p2p_stun_msg_create_response(req, 0, nullptr, &resp) == 0) {
            for (uint16_t attr : attrs_)
                vamo_p2p_stun_msg_add_addr_attr(resp, attr, attr != VAMO_P2P_STUN_ATTR_MAPPED_ADDR, &src);
            uint8_t out[512];
            size_t out_len = 0;
            if (vamo_p2p_stun_msg_encode(resp, out, sizeof(out), nullptr, 0, &out_len) == 0)
                sendto(fd, out, out_len, 0, reinterpret_cast<const sockaddr *>(&ss), len);
        }
        vamo_p2p_stun_msg_destroy(resp);
        vamo_p2p_stun_msg_destroy(req);
    }

    std::vector<uint16_t> attrs_;
    int fds_[2] = {-1, -1};
};
