// A stand-in's control port on loopback, steered by JSON lines: one request a line, one answer
// a line.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace json_line {

// A connected socket to the loopback port, -1 when none answers.
inline int connect_loopback(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One control request; the answer's JSON text ("" when the stand-in is gone).
inline std::string call(int fd, const std::string &json)
{
    std::string line = json + "\n";
    if (fd < 0 || ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size()))
        return "";
    std::string out;
    char c;
    while (recv(fd, &c, 1, 0) == 1 && c != '\n')
        out.push_back(c);
    return out;
}

}  // namespace json_line
