// The media-gateway stand-in (tools/gateway_standin) in a process of its own for a test,
// steered over its control port, with the helpers a test of the cloud streamer needs.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <cjson/cJSON.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "json_line_control.h"
#include "run_tool.h"

namespace streamer_world {

inline std::string md5_hex(const std::string &s)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), md, &n, EVP_md5(), nullptr);
    std::string out;
    char b[3];
    for (unsigned i = 0; i < n; i++) {
        snprintf(b, sizeof(b), "%02x", md[i]);
        out += b;
    }
    return out;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string read_all(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The data of the cloud's protocol-312 request for a session on the gateway at host:port.
inline std::string start_request(const std::string &session, const std::string &host, int port,
                                 const std::string &user, const std::string &password, uint32_t mask,
                                 const std::string &media_key)
{
    // The values are put in unescaped, so they must hold no quotes or backslashes. The media key
    // itself is not sent, only its MD5 in hex.
    return R"({"header":{"type":"start","sessionId":")" + session + R"(","moto_id":"m1"},"msg":{"mode":"wg","host":")" +
           host + R"(","port":)" + std::to_string(port) + R"(,"username":")" + user + R"(","password":")" + password +
           R"(","streamType":)" + std::to_string(mask) + R"(,"encKeyMd5":")" + md5_hex(media_key) + "\"}}";
}

// The gateway stand-in in a process of its own, steered over its control port.
class Gateway {
public:
    Gateway(const std::string &dev_id, const std::string &local_key, const std::string &media_key,
            const std::string &session, const std::string &user, const std::string &password)
    {
        // The name depends on the process id alone and the directory is emptied first, so one
        // process can have only one Gateway at a time.
        dir_ = std::filesystem::temp_directory_path() / ("monitor-gateway-" + std::to_string(getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the child starts.
        std::ofstream(dir_ / "config.json")
            << "{\"user\":\"" << user << "\",\"password\":\"" << password << "\",\"session\":\"" << session
            << "\",\"dev_id\":\"" << dev_id << "\",\"local_key\":\"" << local_key << "\",\"media_key\":\""
            << media_key << "\"}";
        pid_ = fork();
        if (pid_ == 0) {
            execl("/usr/bin/python3", "python3", GATEWAY_STANDIN_SCRIPT, dir_.c_str(), nullptr);
            // Reached only when execl fails. _exit ends the child without running the exit
            // handlers or flushing the buffers it copied from the test process.
            _exit(127);
        }
        int ctl = 0;
        // Waits up to 1000 * 20 ms, about 20 s. Both files must yield a number; if one is missing
        // or still empty, both ports go back to 0 and are read again.
        for (int i = 0; i < 1000 && (ctl == 0 || port_ == 0); i++) {
            std::ifstream a(dir_ / "ctl_port"), b(dir_ / "port");
            if (!(a >> ctl) || !(b >> port_)) {
                ctl = 0;
                port_ = 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        fd_ = ctl ? json_line::connect_loopback(uint16_t(ctl)) : -1;
    }
    ~Gateway()
    {
        if (fd_ >= 0)
            close(fd_);
        // waitpid reaps the child and blocks until it has ended, so the directory is not removed
        // while the child may still write to it.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::filesystem::remove_all(dir_);
    }
    bool ready() const { return fd_ >= 0 && port_ > 0; }
    int port() const { return port_; }
    const std::filesystem::path &dir() const { return dir_; }
    std::string call(const std::string &json) { return json_line::call(fd_, json); }
    // The search text has a space after the colon, as Python's json module writes by default; a
    // reply in compact form would not match.
    bool ok(const std::string &json) { return call(json).find("\"ok\": true") != std::string::npos; }
    // One number of the status ("frames.video" reaches into an object).
    long status(const std::string &path)
    {
        cJSON *s = cJSON_Parse(call("{\"op\":\"status\"}").c_str());
        cJSON *v = s;
        std::string rest = path;
        // For "frames.video" the first pass takes "frames" and leaves "video", the second takes
        // "video" and leaves nothing. A name that is not found makes v null and ends the walk.
        while (v && !rest.empty()) {
            size_t dot = rest.find('.');
            v = cJSON_GetObjectItem(v, rest.substr(0, dot).c_str());
            rest = dot == std::string::npos ? "" : rest.substr(dot + 1);
        }
        // True gives 1, any other value that is not a number gives 0, and a missing member or
        // unreadable reply gives -1. v points into s, so the number is taken before the tree is
        // deleted.
        long n = cJSON_IsNumber(v) ? long(v->valuedouble) : cJSON_IsTrue(v) ? 1 : v ? 0 : -1;
        cJSON_Delete(s);
        return n;
    }
    bool has_event(const std::string &e)
    {
        // The quoted name is searched for in the whole status text, so it must not occur there as
        // another key or value.
        return call("{\"op\":\"status\"}").find("\"" + e + "\"") != std::string::npos;
    }

private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int fd_ = -1;
    int port_ = 0;
};

// ffprobe's view of the received main stream: codec, size and decoded frames.
inline std::string probe(const std::filesystem::path &file)
{
    std::filesystem::path out = file.string() + ".probe";
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = fork();
    if (pid == 0)
        test_support::exec_tool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                 "stream=codec_name,width,height,nb_read_frames", "-of", "compact=p=0", file.string()},
                                fd);
    close(fd);
    // The output file is read only after the tool has ended; earlier it could be empty or
    // incomplete.
    test_support::wait_tool(pid);
    return read_all(out);
}

}  // namespace streamer_world
