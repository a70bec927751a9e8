// The session's start against a real mosquitto with TLS when the starting thread is held up
// right after the client thread began: the client connects in the meantime, and the connected
// callback's report and DP sync must still see a connected session. One session per process.
#include <dlfcn.h>
#include <pthread.h>

#include "mqc_fixture.h"

namespace {

// The test thread arms the hold; its next thread creation returns only once the new client
// thread has subscribed (or after a bound that only has to outlast a loaded host) and then
// the application has heard of the connection, or 3 s have passed: a session that makes its
// callbacks wait for the start is held here those 3 s, one that does not reports at once.
std::atomic<bool> g_hold{false};
pthread_t g_holder;

std::mutex g_seen_lock;
std::vector<std::string> g_seen;  // each status with the session state the application read then

void on_status(int st)
{
    std::lock_guard<std::mutex> g(g_seen_lock);
    g_seen.push_back(std::to_string(st) + "/" + std::to_string(mqc_get_conn_stat()));
}

std::vector<std::string> seen()
{
    std::lock_guard<std::mutex> g(g_seen_lock);
    return g_seen;
}

}  // namespace

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*fn)(void *), void *arg)
{
    using create_fn = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const create_fn real = reinterpret_cast<create_fn>(dlsym(RTLD_NEXT, "pthread_create"));
    int ret = real(thread, attr, fn, arg);
    if (ret == 0 && pthread_equal(pthread_self(), g_holder) && g_hold.exchange(false)) {
        LogCapture::wait_for("mqtt subscribe success");
        eventually([] { return !seen().empty(); }, 3000);
    }
    return ret;
}

namespace {

TEST_F(MqcPeer, ConnectionMadeBeforeTheStartReturnedIsReportedConnected)
{
    auto cloud = start_cloud();
    ASSERT_TRUE(cloud->ready());
    get_gw_cntl()->nw_stat_cb = on_status;
    g_holder = pthread_self();
    g_hold = true;
    ASSERT_EQ(mqc_app_init(1), 0);
    EXPECT_FALSE(g_hold.load()) << "the client thread was the start's first";
    ASSERT_GE(LogCapture::find("mqtt subscribe success"), 0);
    // The application hears of the connection with the session connected.
    ASSERT_TRUE(eventually([] { return !seen().empty(); }));
    EXPECT_EQ(seen(), std::vector<std::string>{"11/1"});
    EXPECT_GE(LogCapture::find("mqtt connected success"), 0);
    EXPECT_EQ(mqc_doubles::calls(), std::vector<std::string>{"dp_sync"});
    EXPECT_EQ(mqc_get_conn_stat(), 1);
}

}  // namespace
