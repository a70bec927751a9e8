// QoS 1 publishes per second through a mosquitto on loopback: the cloud MQTT client (eight
// messages in flight, each acknowledged) beside mosquitto_pub sending the same messages
// (MQTT 3.1, QoS 1, one message per line) in the same run. Usage: mqtt_pub_rate [count]
#include <arpa/inet.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "board/board.h"
#include "board/board_net.h"
#include "cmmod.h"
#include "mqtt_client.h"
#include "uni_log.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// g_lock guards the four counters below, which the client's callbacks change and client_rate waits
// on. A publish is in flight from the moment its slot is taken until on_ack, or a refused publish,
// gives the slot back.
std::mutex g_lock;
std::condition_variable g_cv;
int g_in_flight = 0, g_acked = 0, g_failed = 0, g_connected = 0;

void on_data(uint8_t *, uint32_t) {}
void on_conn()
{
    std::lock_guard<std::mutex> g(g_lock);
    g_connected = 1;
    g_cv.notify_all();
}
// Gives the slot back and counts the result, 0 as acked and anything else as failed. The notify
// serves both waits in client_rate: the one for a free slot and the last one for none in flight.
void on_ack(int result, void *)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_in_flight--;
    (result == 0 ? g_acked : g_failed)++;
    g_cv.notify_all();
}

// Binding with sin_port left at 0 makes the kernel choose an unused loopback port, which
// getsockname then reads back.
uint16_t free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
    socklen_t len = sizeof(sa);
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
}

pid_t start_broker(const fs::path &dir, uint16_t port)
{
    const passwd *pw = getpwuid(getuid());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the fork starts the broker that reads it.
    std::ofstream(dir / "m.conf") << "user " << (pw ? pw->pw_name : "root") << "\nlistener " << port
                                  << " 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest none\n";
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("mosquitto", "mosquitto", "-c", (dir / "m.conf").c_str(), nullptr);
        // Reached only if execlp fails. _exit ends the child without running the exit handlers or
        // flushing the stdio buffers it copied from the parent.
        _exit(127);
    }
    // Time for the broker to open its listener before client_rate connects.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return pid;
}

// Messages per second from the first publish to the last ack, connecting left out: 5000 messages
// in 2.5 s give 2000. Returns 0 if the client can't be created or isn't connected within 10
// seconds.
double client_rate(uint16_t port, int count, const std::string &payload)
{
    const char *hosts[] = {"broker.bench"};
    MQTT_CONN_INFO_S info = {"bench/in", "vamo_bench_client_0123456789abcdef", "u", nullptr};
    MQTT_HANDLE_S *h = nullptr;
    if (create_mqtt_hand(hosts, 1, port, 0, &info, 60, on_data, &h) != 0)
        return 0;
    mqtt_register_cb(h, on_conn, nullptr, nullptr, nullptr, nullptr);
    mqtt_client_start(h, "mq_bench");
    {
        std::unique_lock<std::mutex> g(g_lock);
        if (!g_cv.wait_for(g, std::chrono::seconds(10), [] { return g_connected == 1; }))
            return 0;
    }
    auto t0 = Clock::now();
    for (int i = 0; i < count; i++) {
        {
            std::unique_lock<std::mutex> g(g_lock);
            // The slot is taken before publishing, since the ack may arrive before
            // mqtt_publish_async returns. Counting afterwards could let g_in_flight drop below
            // zero and end a wait early.
            g_cv.wait(g, [] { return g_in_flight < MQTT_QOS_SLOTS; });
            g_in_flight++;
        }
        if (mqtt_publish_async(h, "bench/out", 1, reinterpret_cast<const uint8_t *>(payload.data()),
                               uint32_t(payload.size()), 0, on_ack, nullptr) != 0) {
            // A refused publish gives its slot back here, as no ack is expected for it. Without
            // this the final wait for zero would never end.
            std::lock_guard<std::mutex> g(g_lock);
            g_in_flight--;
            g_failed++;
        }
    }
    {
        std::unique_lock<std::mutex> g(g_lock);
        g_cv.wait(g, [] { return g_in_flight == 0; });
    }
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    mqtt_client_quit(h);
    return count / s;
}

double tool_rate(uint16_t port, int count, const std::string &payload, const fs::path &dir)
{
    fs::path lines = dir / "lines.txt";
    {
        // The block closes the file, so all lines are on disk before the child opens it as its
        // standard input.
        std::ofstream out(lines);
        for (int i = 0; i < count; i++)
            out << payload << "\n";
    }
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(lines.c_str(), O_RDONLY);
        dup2(in, 0);
        std::string p = std::to_string(port);
        execlp("mosquitto_pub", "mosquitto_pub", "-V", "mqttv31", "-h", "127.0.0.1", "-p", p.c_str(), "-q", "1",
               "-t", "bench/out", "-l", nullptr);
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    // A failed start (127) or any other bad exit gives 0, which main turns into a failing status.
    return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? count / s : 0;
}

}  // namespace

int main(int argc, char **argv)
{
    // A count of 0, or an argument atoi can't read, gives rates of 0 and so exit status 1.
    int count = argc > 1 ? atoi(argv[1]) : 5000;
    fs::path dir = fs::temp_directory_path() / ("mqtt-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    board_init((dir / "board").c_str());
    uni_log_init(LOG_LEVEL_ERR, UNI_LOG_DEFAULT_BUF_SIZE, nullptr);
    board_net_host_set("broker.bench", 0x7F000001);
    if (cmmod_init() != 0)
        return 1;
    uint16_t port = free_port();
    pid_t broker = start_broker(dir, port);
    std::string payload(64, 'p');
    double client = client_rate(port, count, payload);
    double tool = tool_rate(port, count, payload, dir);
    printf("QoS 1 publishes of %zu bytes, %d each:\n", payload.size(), count);
    printf("  mqtt client (8 in flight): %10.0f msg/s (acked %d, failed %d)\n", client, g_acked, g_failed);
    printf("  mosquitto_pub -l          : %10.0f msg/s\n", tool);
    kill(broker, SIGTERM);
    // Waits for the broker to be gone before its directory is removed.
    waitpid(broker, nullptr, 0);
    fs::remove_all(dir);
    return client > 0 && tool > 0 ? 0 : 1;
}
