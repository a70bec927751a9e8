// The library context: options, message queues, the four threads, the worker's wake-up socket,
// start-up and shut-down.
#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <mbedtls/error.h>
#include <mbedtls/platform_util.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <chrono>
#include <thread>

#include "rtc_internal.h"
#include "vamo_p2p/vamo_p2p_log.h"
#include "vamo_p2p/rtc_srtp.h"
#include "vamo_p2p/vamo_p2p_misc.h"

namespace {

constexpr const char *k_version_text = "vamo_p2p_sdk_v3.3.1";
constexpr const char *k_build_date = "May 13 2021";
constexpr const char *k_build_time = "17:19:50";
constexpr int k_worker_buf = 8191;
constexpr int k_async_max = 8192;
constexpr int k_out_buf = 65536;
constexpr uint32_t k_send_floor_big = 512000;
constexpr uint32_t k_send_floor = 51200;
constexpr uint32_t k_buffer_ceiling = 819200;
constexpr uint32_t k_max_sessions = 1024;
constexpr uint32_t k_bitrate_min = 600;
constexpr uint32_t k_bitrate_max = 4000;
// Bounds a blocked uv_run: the worker looks at quit and its queue about every 200 ms even if a
// wake-up datagram is lost.
constexpr uint64_t k_keep_timer_ms = 200;
constexpr int k_pem_size = 8192;
constexpr int k_fp_size = 1024;

// Travels through identity_q as raw bytes, pushed and popped by sizeof, so it must stay free of
// pointers and owning members. Zero lengths mean no identity is held.
struct rtc_identity_t {
    char cert[k_pem_size];
    char key[k_pem_size];
    char fingerprint[k_fp_size];
    size_t cert_len;
    size_t key_len;
};

// Guards g_ctx and the entry of new calls. Init and deinit hold it while they work, so neither can
// overlap the other or a call that is just entering.
pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;

// Pacing of the library's own threads is real time, so a test that steps the board clock by hand
// never stalls a thread or shut-down; time limits use the board clock.
void nap_ms(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
rtc_ctx_t *g_ctx;
rtc_identity_t g_identity;

// The private key never stays behind in freed memory.
void identity_free(rtc_identity_t *id)
{
    mbedtls_platform_zeroize(id, sizeof(*id));
    delete id;
}

uint32_t clamp_u32(uint32_t v, uint32_t lo, uint32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The certificate is made from the key and the fingerprint from the certificate, so the order is
// fixed. The lengths go in as buffer sizes and come back as text sizes. They are stored last, so a
// cleared record still counts as empty after a failure.
int make_identity(rtc_identity_t *id)
{
    size_t klen = sizeof(id->key), clen = sizeof(id->cert);
    if (vamo_p2p_misc_gen_pkey(id->key, &klen) != 0 ||
        vamo_p2p_misc_gen_cert(id->key, klen, id->cert, &clen) != 0 ||
        vamo_p2p_misc_cert_fingerprint("sha-256", id->cert, clen, id->fingerprint,
                                       sizeof(id->fingerprint)) != 0)
        return -1;
    id->key_len = klen;
    id->cert_len = clen;
    return 0;
}

void wake_alloc(uv_handle_t *h, size_t, uv_buf_t *buf)
{
    rtc_ctx_t *ctx = static_cast<rtc_ctx_t *>(h->data);
    *buf = uv_buf_init(ctx->wake_buf, sizeof(ctx->wake_buf));
}

void wake_recv(uv_udp_t *h, ssize_t n, const uv_buf_t *, const struct sockaddr *addr, unsigned)
{
    rtc_ctx_t *ctx = static_cast<rtc_ctx_t *>(h->data);
    if (n < 0 && addr) {
        P2P_LOGE("pipe socket recv eof or error, %d(%s)\n", static_cast<int>(n),
                 uv_strerror(static_cast<int>(n)));
        ctx->wake_failed = 1;
    }
}

// libuv uses a handle until its close callback runs, so its memory cannot be freed sooner.
void free_handle_cb(uv_handle_t *h) { free(h); }

// Runs on each turn of the worker and returns at once while the socket is usable. Port 0 lets the
// kernel choose; the chosen port is read back and published under wake_mutex, since ctx_wakeup
// reads it on other threads. It must come before the drain: a message posted while no address was
// known is then still found in the same turn.
void worker_wake_setup(rtc_ctx_t *ctx)
{
    if (ctx->wake_handle && !ctx->wake_failed)
        return;
    if (ctx->wake_handle) {
        uv_udp_recv_stop(ctx->wake_handle);
        uv_close(reinterpret_cast<uv_handle_t *>(ctx->wake_handle), free_handle_cb);
        ctx->wake_handle = nullptr;
    }
    uv_udp_t *h = static_cast<uv_udp_t *>(calloc(1, sizeof(uv_udp_t)));
    if (!h)
        return;
    uv_udp_init(&ctx->loop, h);
    h->data = ctx;
    struct sockaddr_in a{};
    uv_ip4_addr("127.0.0.1", 0, &a);
    if (uv_udp_bind(h, reinterpret_cast<const sockaddr *>(&a), 0) != 0 ||
        uv_udp_recv_start(h, wake_alloc, wake_recv) != 0) {
        uv_close(reinterpret_cast<uv_handle_t *>(h), free_handle_cb);
        return;
    }
    int alen = sizeof(a);
    uv_udp_getsockname(h, reinterpret_cast<sockaddr *>(&a), &alen);
    pthread_mutex_lock(&ctx->wake_mutex);
    ctx->wake_addr = a;
    ctx->wake_handle = h;
    ctx->wake_failed = 0;
    pthread_mutex_unlock(&ctx->wake_mutex);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof(text));
    P2P_LOGI("pipe addr: %s:%d\n", text, ntohs(a.sin_port));
}

// Handles messages on the worker thread until the queue is empty or closed, and drops those with
// other tags. The handlers only borrow the JSON tree, which is deleted here once they return.
void worker_drain(rtc_ctx_t *ctx)
{
    char buf[k_worker_buf + 1];
    for (;;) {
        int32_t tag = -1;
        int len = k_worker_buf;
        // len goes in as the room available. For a message that is too long it comes back as the
        // size needed and the message stays queued, so it must be popped again or the loop would
        // keep meeting it.
        int n = vamo_p2p_msg_try_pop(ctx->worker_q, &tag, buf, &len);
        if (n == VAMO_P2P_MSG_TOO_LONG) {
            // Larger than the worker's buffer: take it whole and drop it.
            std::vector<char> big(static_cast<size_t>(len));
            vamo_p2p_msg_try_pop(ctx->worker_q, &tag, big.data(), &len);
            P2P_LOGW("worker msg too large: %d\n", len);
            continue;
        }
        if (n <= 0)
            return;
        buf[n] = '\0';
        if (tag != RTC_TAG_SIGNALING && tag != RTC_TAG_CONTROL)
            continue;
        cJSON *json = cJSON_ParseWithLength(buf, static_cast<size_t>(n));
        if (!json) {
            // Signalling and connect messages carry session keys: the text is never logged.
            if (tag == RTC_TAG_SIGNALING)
                P2P_LOGE("invalid webrtc signaling: not a json\n");
            else
                P2P_LOGE("invalid control msg: not a json\n");
            continue;
        }
        if (tag == RTC_TAG_SIGNALING)
            ctx_signaling_process(ctx, json, buf);
        else
            ctx_control_msg_process(ctx, json);
        cJSON_Delete(json);
    }
}

void keep_timer_cb(uv_timer_t *) {}

// Thread names are cut to the 15 characters the kernel keeps.
void name_thread(const char *name)
{
    char cut[16] = {};
    memcpy(cut, name, strnlen(name, sizeof(cut) - 1));
    pthread_setname_np(pthread_self(), cut);
}

// Each turn sees to the wake-up socket, then the queue, then a pending local id, and only then
// blocks in uv_run. Signalling, control messages and the loop's callbacks therefore share this one
// thread.
void *worker_main(void *arg)
{
    rtc_ctx_t *ctx = static_cast<rtc_ctx_t *>(arg);
    name_thread("vamo_p2p");
    srand(static_cast<unsigned>(vamo_p2p_misc_now_ms()));
    uv_timer_init(&ctx->loop, &ctx->keep_timer);
    uv_timer_start(&ctx->keep_timer, keep_timer_cb, k_keep_timer_ms, k_keep_timer_ms);
    while (!ctx->quit) {
        worker_wake_setup(ctx);
        worker_drain(ctx);
        if (ctx->pending_local_id[0]) {
            // The new id is taken under the session lock, so a reader outside this thread
            // sees it whole.
            pthread_mutex_lock(&ctx->session_mutex);
            // With a session still live the id stays pending and is tried again next turn.
            if (ctx->live_sessions == 0) {
                snprintf(ctx->opt.local_id, sizeof(ctx->opt.local_id), "%s",
                         ctx->pending_local_id);
                ctx->pending_local_id[0] = '\0';
            }
            pthread_mutex_unlock(&ctx->session_mutex);
        }
        // Zero means the loop had nothing active and did not block; the nap keeps the thread from
        // spinning.
        if (uv_run(&ctx->loop, UV_RUN_ONCE) == 0)
            nap_ms(100);
    }
    uv_timer_stop(&ctx->keep_timer);
    // The close completes on a later run of the loop, in loop_settle, after this thread has been
    // joined. keep_timer lies inside ctx, so ctx has to outlive that.
    uv_close(reinterpret_cast<uv_handle_t *>(&ctx->keep_timer), nullptr);
    return nullptr;
}

// Keeps one identity ready in identity_q and passes upload texts to on_log, both away from the
// worker thread. The pop does not block, so an empty queue is looked at again every 200 ms; a
// closed one ends the thread.
void *async_main(void *arg)
{
    rtc_ctx_t *ctx = static_cast<rtc_ctx_t *>(arg);
    name_thread("vamo_p2p_async_task");
    srand(static_cast<unsigned>(vamo_p2p_misc_now_ms()));
    char line[256];
    int n = snprintf(line, sizeof(line), "{\"vamo_p2p_sdk_version\":\"%s, %s %s\"}", k_version_text,
                     k_build_date, k_build_time);
    vamo_p2p_msg_push(ctx->async_q, RTC_TAG_UPLOAD, line, n);
    std::vector<char> buf(k_async_max + 1);
    while (!ctx->quit) {
        // A new identity is made only when the spare has been taken. The queue holds its own copy,
        // so this one is wiped at once; a failed attempt is repeated on a later turn.
        if (vamo_p2p_msg_size(ctx->identity_q) == 0) {
            rtc_identity_t *id = new rtc_identity_t();
            if (make_identity(id) == 0)
                vamo_p2p_msg_push(ctx->identity_q, RTC_TAG_IDENTITY, id, sizeof(*id));
            identity_free(id);
        }
        int32_t tag = -1;
        int len = k_async_max;
        int got = vamo_p2p_msg_try_pop(ctx->async_q, &tag, buf.data(), &len);
        if (got == VAMO_P2P_MSG_TOO_LONG) {
            std::vector<char> big(static_cast<size_t>(len));
            vamo_p2p_msg_try_pop(ctx->async_q, &tag, big.data(), &len);
            P2P_LOGW("ctx process async task: log size >= 8KB, drop...\n");
            nap_ms(200);
            continue;
        }
        if (got < 0)
            break;
        if (got == 0) {
            nap_ms(200);
            continue;
        }
        // buf has room for 8192 bytes and a terminator, but the limit is exclusive: 8191 bytes
        // pass and 8192 are dropped.
        if (got >= k_async_max) {
            P2P_LOGW("ctx process async task: log size >= 8KB, drop...\n");
            nap_ms(200);
            continue;
        }
        if (tag != RTC_TAG_UPLOAD)
            continue;
        buf[static_cast<size_t>(got)] = '\0';
        P2P_LOGI("ctx process async task: topic(%d), msg:%.*s\n", tag, got, buf.data());
        if (ctx->opt.on_log)
            ctx->opt.on_log(buf.data(), got);
    }
    return nullptr;
}

// Shared by the two signalling threads. The pop blocks, so they never look at quit: closing the
// queue in stop_threads makes it return a negative value, which ends the loop.
void out_loop(rtc_ctx_t *ctx, vamo_p2p_msg_queue *q, int path)
{
    std::vector<char> buf(k_out_buf);
    const char *name = path == RTC_PATH_LAN ? "lan" : "mqtt";
    for (;;) {
        int32_t tag = 0;
        int len = k_out_buf - 1;
        int n = vamo_p2p_msg_pop(q, &tag, buf.data(), &len);
        if (n == VAMO_P2P_MSG_TOO_LONG) {
            std::vector<char> big(static_cast<size_t>(len));
            vamo_p2p_msg_pop(q, &tag, big.data(), &len);
            P2P_LOGW("%s msg too large: %d\n", name, len);
            continue;
        }
        if (n < 0)
            break;
        buf[static_cast<size_t>(n)] = '\0';
        ctx_send_out_signaling(ctx, buf.data(), path);
    }
    P2P_LOGF("%s task quit\n", name);
}

void *mqtt_main(void *arg)
{
    rtc_ctx_t *ctx = static_cast<rtc_ctx_t *>(arg);
    name_thread("vamo_p2p_mqtt_task");
    out_loop(ctx, ctx->mqtt_q, RTC_PATH_MQTT);
    return nullptr;
}

void *lan_main(void *arg)
{
    rtc_ctx_t *ctx = static_cast<rtc_ctx_t *>(arg);
    name_thread("vamo_p2p_lan_task");
    out_loop(ctx, ctx->lan_q, RTC_PATH_LAN);
    return nullptr;
}

// Gives the address of a queue pointer so that ctx_new and ctx_free walk the same list. The local
// array dies on return, but its entries point into ctx. k_queue_count must match its length.
vamo_p2p_msg_queue **queue_slots(rtc_ctx_t *ctx, int i)
{
    vamo_p2p_msg_queue **slots[] = {&ctx->worker_q, &ctx->async_q, &ctx->identity_q, &ctx->mqtt_q,
                                    &ctx->lan_q};
    return slots[i];
}
constexpr int k_queue_count = 5;

// Copes with missing queues, because ctx_new calls it halfway. The threads must have been joined
// and the handles closed and settled, since uv_loop_close refuses a loop that still has any.
void ctx_free(rtc_ctx_t *ctx)
{
    for (int i = 0; i < k_queue_count; i++)
        if (*queue_slots(ctx, i))
            vamo_p2p_msg_destroy(*queue_slots(ctx, i));
    pthread_mutex_destroy(&ctx->wake_mutex);
    pthread_mutex_destroy(&ctx->result_mutex);
    pthread_cond_destroy(&ctx->result_cond);
    pthread_mutex_destroy(&ctx->session_mutex);
    pthread_mutex_destroy(&ctx->sid_mutex);
    uv_loop_close(&ctx->loop);
    delete ctx;
}

// The generator and libsrtp2 of a running library: seeded and started by init, released by
// deinit or a failed init. False (logged) when either fails; what did start is released then.
bool crypto_start(rtc_ctx_t *ctx)
{
    int ret = vamo_p2p_misc_drbg_seed();
    if (ret != 0) {
        char text[128];
        mbedtls_strerror(ret, text, sizeof text);
        P2P_LOGE("drbg seed failed! mbedtls_ctr_drbg_seed returned %d:%s\n", ret, text);
        return false;
    }
    if (rtc_srtp_library_init() != 0) {
        P2P_LOGE("vamo p2p rtc init: srtp_init\n");
        vamo_p2p_misc_drbg_free();
        return false;
    }
    // Set only when both parts run, so crypto_stop does nothing after a failed start or when
    // called twice.
    ctx->crypto_started = 1;
    return true;
}

void crypto_stop(rtc_ctx_t *ctx)
{
    if (!ctx->crypto_started)
        return;
    rtc_srtp_library_shutdown();
    vamo_p2p_misc_drbg_free();
    ctx->crypto_started = 0;
}

// Runs the loop until every closed handle has had its close callback.
void loop_settle(rtc_ctx_t *ctx)
{
    // At most 50 rounds with 4 ms naps, about 200 ms in all, so a handle that does not close
    // cannot hang the shut-down.
    for (int i = 0; i < 50 && uv_run(&ctx->loop, UV_RUN_NOWAIT) != 0; i++)
        nap_ms(4);
}

// Shut-down: listen and connect see the quit flag once woken, reads and writes their closed
// session; each call leaves soon after, and none can enter while the global mutex is held.
void wait_calls_out(rtc_ctx_t *ctx)
{
    // The broadcast is repeated every round because a call may begin to wait just after the
    // previous one. There is no time limit, as the context cannot be freed while a call still uses
    // it. told keeps the log to one line.
    for (bool told = false;; told = true) {
        pthread_mutex_lock(&ctx->result_mutex);
        pthread_cond_broadcast(&ctx->result_cond);
        pthread_mutex_unlock(&ctx->result_mutex);
        int calls = ctx->calls.load();
        if (calls == 0)
            return;
        if (!told)
            P2P_LOGI("deinit: wait for %d calls to leave\n", calls);
        nap_ms(5);
    }
}

// Ties each thread to its id field and to the queue whose closing tells it to end, so start and
// stop work from one table.
struct thread_def {
    void *(*main)(void *);
    pthread_t rtc_ctx_t::*id;
    vamo_p2p_msg_queue *rtc_ctx_t::*queue;
    const char *fail;
};
const thread_def k_threads[] = {
    {worker_main, &rtc_ctx_t::worker, &rtc_ctx_t::worker_q, "create worker thread failed"},
    {async_main, &rtc_ctx_t::async, &rtc_ctx_t::async_q, "create async worker thread failed"},
    {mqtt_main, &rtc_ctx_t::mqtt, &rtc_ctx_t::mqtt_q, "create signaling mqtt worker thread failed"},
    {lan_main, &rtc_ctx_t::lan, &rtc_ctx_t::lan_q, "create signaling lan thread failed"},
};
constexpr int k_thread_count = 4;

// quit is set before anything is woken, so a thread that wakes can see it. started is how many
// table entries from the front were created, and only those may be joined. identity_q has no
// thread waiting on it and is closed separately; ctx_wakeup gets the worker out of uv_run.
void stop_threads(rtc_ctx_t *ctx, int started)
{
    ctx->quit = 1;
    vamo_p2p_msg_close(ctx->identity_q);
    for (int i = 0; i < started; i++)
        vamo_p2p_msg_close(ctx->*k_threads[i].queue);
    ctx_wakeup(ctx);
    for (int i = 0; i < started; i++)
        pthread_join(ctx->*k_threads[i].id, nullptr);
}

int start_threads(rtc_ctx_t *ctx)
{
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) {
        P2P_LOGE("pthread_attr_init failed, errno = %d, errstr = %s\n", rc, strerror(rc));
        return -1;
    }
    rc = pthread_attr_setstacksize(&attr, RTC_THREAD_STACK);
    if (rc != 0) {
        P2P_LOGE("pthread_attr_setstacksize failed, errno = %d, errstr = %s\n", rc, strerror(rc));
        pthread_attr_destroy(&attr);
        return -1;
    }
    ctx->quit = 0;
    int started = 0;
    for (; started < k_thread_count; started++) {
        rc = pthread_create(&(ctx->*k_threads[started].id), &attr, k_threads[started].main, ctx);
        if (rc != 0) {
            P2P_LOGE("%s, errno = %d, errstr = %s\n", k_threads[started].fail, rc, strerror(rc));
            break;
        }
    }
    pthread_attr_destroy(&attr);
    if (started == k_thread_count)
        return 0;
    stop_threads(ctx, started);
    return -1;
}

}  // namespace

void ctx_init_options(vamo_p2p_rtc_options_t *dst, const vamo_p2p_rtc_options_t *src)
{
    *dst = *src;
    dst->local_id[sizeof(dst->local_id) - 1] = '\0';
    if (dst->cb.aes.on_create) {
        P2P_ASSERT(dst->cb.aes.on_destroy != nullptr, "opt->cb.aes.on_destroy != ((void *)0)");
        P2P_ASSERT(dst->cb.aes.on_encrypt != nullptr, "opt->cb.aes.on_encrypt != ((void *)0)");
        P2P_ASSERT(dst->cb.aes.on_decrypt != nullptr, "opt->cb.aes.on_decrypt != ((void *)0)");
    }
    if (dst->max_channel_number > VAMO_P2P_RTC_MAX_CHANNEL)
        dst->max_channel_number = VAMO_P2P_RTC_MAX_CHANNEL;
    if (dst->max_session_number > k_max_sessions)
        dst->max_session_number = k_max_sessions;
    for (uint32_t i = 0; i < VAMO_P2P_RTC_MAX_CHANNEL; i++) {
        if (i >= dst->max_channel_number) {
            dst->max_send_buffer_size[i] = 0;
            dst->max_recv_buffer_size[i] = 0;
            continue;
        }
        // Channels 1 and 3 have the higher floor. A request of 100000 becomes 512000 on channel 1
        // and stays 100000 on channel 0, while 1000000 is cut to 819200 on either. A size left at
        // 0 gets the floor if the channel is in use.
        uint32_t floor = (i == 1 || i == 3) ? k_send_floor_big : k_send_floor;
        dst->max_send_buffer_size[i] = clamp_u32(dst->max_send_buffer_size[i], floor, k_buffer_ceiling);
        dst->max_recv_buffer_size[i] = clamp_u32(dst->max_recv_buffer_size[i], floor, k_buffer_ceiling);
    }
    dst->video_bitrate_kbps = clamp_u32(dst->video_bitrate_kbps, k_bitrate_min, k_bitrate_max);
}

rtc_ctx_t *ctx_new(const vamo_p2p_rtc_options_t *opt)
{
    rtc_ctx_t *ctx = new (std::nothrow) rtc_ctx_t();
    // When the loop cannot start, no lock or queue exists yet and a plain delete is enough. Once
    // the locks below are made, ctx_free has to be used.
    if (!ctx || uv_loop_init(&ctx->loop) != 0) {
        delete ctx;
        return nullptr;
    }
    ctx_init_options(&ctx->opt, opt);
    ctx->wake_fd = -1;
    pthread_mutex_init(&ctx->wake_mutex, nullptr);
    pthread_mutex_init(&ctx->result_mutex, nullptr);
    pthread_cond_init(&ctx->result_cond, nullptr);
    pthread_mutex_init(&ctx->session_mutex, nullptr);
    pthread_mutex_init(&ctx->sid_mutex, nullptr);
    p2p_q_init(&ctx->sessions);
    p2p_q_init(&ctx->unlinked);
    for (int i = 0; i < k_queue_count; i++)
        if (!(*queue_slots(ctx, i) = vamo_p2p_msg_create())) {
            ctx_free(ctx);
            return nullptr;
        }
    return ctx;
}

// Does not count a call, so the pointer alone does not hold off deinit; rtc_ctx_enter does.
rtc_ctx_t *rtc_ctx_get()
{
    pthread_mutex_lock(&g_mutex);
    rtc_ctx_t *ctx = g_ctx;
    pthread_mutex_unlock(&g_mutex);
    return ctx;
}

int ctx_is_inited() { return rtc_ctx_get() != nullptr ? 1 : 0; }

// Returns 0 at once when already running, and the new options are then ignored. opt is copied
// member by member, so the struct may go away afterwards, but whatever its pointers lead to must
// stay valid.
int vamo_p2p_rtc_init(const vamo_p2p_rtc_options_t *opt)
{
    if (!opt)
        return -1;
    pthread_mutex_lock(&g_mutex);
    if (g_ctx) {
        pthread_mutex_unlock(&g_mutex);
        return 0;
    }
    vamo_p2p_log_set_level(VAMO_P2P_LOG_INFO);
    printf("vamo p2p rtc sdk version: 0x%x, %s %s\n", VAMO_P2P_RTC_VERSION, k_build_date,
           k_build_time);
    rtc_ctx_t *ctx = ctx_new(opt);
    if (!ctx) {
        pthread_mutex_unlock(&g_mutex);
        return -1;
    }
    srand(static_cast<unsigned>(vamo_p2p_misc_now_ms()));
    // The generator is seeded before the first key is made. This identity is made here rather than
    // on the async thread, so ctx_take_identity has one to fall back on from the start.
    bool ok = crypto_start(ctx) && make_identity(&g_identity) == 0;
    g_ctx = ctx;  // the threads read it through rtc_ctx_get() only after this
    if (!ok || start_threads(ctx) != 0) {
        g_ctx = nullptr;
        loop_settle(ctx);
        mbedtls_platform_zeroize(&g_identity, sizeof(g_identity));
        crypto_stop(ctx);
        ctx_free(ctx);
        pthread_mutex_unlock(&g_mutex);
        return -1;
    }
    pthread_mutex_unlock(&g_mutex);
    return 0;
}

int vamo_p2p_rtc_deinit()
{
    printf("deinit");
    pthread_mutex_lock(&g_mutex);
    rtc_ctx_t *ctx = g_ctx;
    if (!ctx) {
        pthread_mutex_unlock(&g_mutex);
        return 0;
    }
    // The worker ends first: from here this thread alone runs the loop and the sessions.
    stop_threads(ctx, k_thread_count);
    // Closing makes blocked reads and writes return, waiting lets them leave, and only then can
    // the sessions be freed. In another order a call could touch a freed session.
    ctx_close_all_sessions(ctx);
    wait_calls_out(ctx);
    ctx_destroy_all_sessions(ctx);
    // After the sessions: their SRTP sessions are freed while libsrtp2 still runs.
    crypto_stop(ctx);
    pthread_mutex_lock(&ctx->wake_mutex);
    if (ctx->wake_fd >= 0)
        close(ctx->wake_fd);
    ctx->wake_fd = -1;
    pthread_mutex_unlock(&ctx->wake_mutex);
    if (ctx->wake_handle) {
        uv_udp_recv_stop(ctx->wake_handle);
        uv_close(reinterpret_cast<uv_handle_t *>(ctx->wake_handle), free_handle_cb);
        ctx->wake_handle = nullptr;
    }
    // Runs the close callbacks still due, which frees the wake handle and finishes the worker's
    // timer; uv_loop_close in ctx_free needs both done.
    loop_settle(ctx);
    // A ready identity left in the pool is expected, not lost work: taken out (wiped) here.
    vamo_p2p_msg_clear(ctx->identity_q);
    mbedtls_platform_zeroize(&g_identity, sizeof(g_identity));
    g_ctx = nullptr;
    ctx_free(ctx);
    pthread_mutex_unlock(&g_mutex);
    return 0;
}

uint32_t vamo_p2p_rtc_get_version() { return VAMO_P2P_RTC_VERSION; }
int vamo_p2p_rtc_get_skill() { return VAMO_P2P_RTC_SKILL; }

// The count rises under g_mutex, which deinit holds throughout: a call either gets in first and is
// waited for, or finds no context. Each non-null result needs one rtc_ctx_leave.
rtc_ctx_t *rtc_ctx_enter()
{
    pthread_mutex_lock(&g_mutex);
    rtc_ctx_t *ctx = g_ctx;
    if (ctx)
        ctx->calls++;
    pthread_mutex_unlock(&g_mutex);
    return ctx;
}

// Once the count drops, deinit may free the context, so the caller must not touch it after this.
void rtc_ctx_leave(rtc_ctx_t *ctx) { ctx->calls--; }

int ctx_post_control(rtc_ctx_t *ctx, const char *text, int len)
{
    // The worker reads a message whole into its buffer or drops it: one that cannot fit is
    // refused here, so the caller knows (a connect would wait for a session never made).
    if (len > k_worker_buf)
        return -1;
    // Pushed before the wake-up, so the worker finds the message when it looks.
    int rc = vamo_p2p_msg_push(ctx->worker_q, RTC_TAG_CONTROL, text, len);
    ctx_wakeup(ctx);
    return rc > 0 ? 0 : -1;
}

int ctx_post_control_msg(const char *text, int len)
{
    rtc_call call;
    return call.ctx ? ctx_post_control(call.ctx, text, len) : -1;
}

void ctx_worker_thread_wakeup()
{
    rtc_call call;
    if (call.ctx)
        ctx_wakeup(call.ctx);
}

// Sends one byte to the worker's loopback socket so that uv_run returns. The sending socket is
// opened on first use and kept. Other threads may call this, as wake_mutex covers both the
// descriptor and the address.
void ctx_wakeup(rtc_ctx_t *ctx)
{
    pthread_mutex_lock(&ctx->wake_mutex);
    if (ctx->wake_fd < 0) {
        ctx->wake_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (ctx->wake_fd < 0) {
            P2P_LOGE("ctx_worker_thread_wakeup: create socket failed\n");
            pthread_mutex_unlock(&ctx->wake_mutex);
            return;
        }
        vamo_p2p_misc_set_blocking(ctx->wake_fd, 0);
    }
    // Port 0 means the worker has not published its socket yet; it drains the queue right after
    // doing so.
    if (ctx->wake_addr.sin_port != 0) {
        char zero = 0;
        // A full socket buffer is no error: wake-ups already wait there, and one is enough. After
        // other errors the descriptor is dropped and the next call opens a new one.
        if (sendto(ctx->wake_fd, &zero, 1, 0, reinterpret_cast<sockaddr *>(&ctx->wake_addr),
                   sizeof(ctx->wake_addr)) < 0 &&
            errno != EAGAIN && errno != EWOULDBLOCK) {
            P2P_LOGE("send to pipe failed, errno (%d), errstr (%s)\n", errno, strerror(errno));
            close(ctx->wake_fd);
            ctx->wake_fd = -1;
        }
    }
    pthread_mutex_unlock(&ctx->wake_mutex);
}

int ctx_post_debug_log(vamo_p2p_msg_queue *q)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    struct tm tm_v;
    time_t secs = ts.tv_sec;
    localtime_r(&secs, &tm_v);
    char hms[16], stamp[48];
    strftime(hms, sizeof(hms), "%H:%M:%S", &tm_v);
    snprintf(stamp, sizeof(stamp), "%s.%09lu ", hms, static_cast<unsigned long>(ts.tv_nsec));
    cJSON *o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "type", "debug_log");
    cJSON_AddStringToObject(o, "time", stamp);
    cJSON_AddStringToObject(o, "error", "err occur");
    char *text = cJSON_PrintUnformatted(o);
    cJSON_Delete(o);
    // Printing gives null when memory runs out, which becomes -1 here. The queue keeps its own
    // copy, as text is freed straight after.
    int rc = text ? vamo_p2p_msg_push(q, RTC_TAG_UPLOAD, text, static_cast<int>(strlen(text))) : -1;
    cJSON_free(text);
    return rc > 0 ? 0 : -1;
}

// Returns 1 for a fresh identity from the pool, 0 when the current one is used again, and -1 when
// there is none, leaving the strings untouched. Taking the spare empties identity_q, which makes
// async_main generate the next.
int ctx_take_identity(rtc_ctx_t *ctx, std::string *cert, std::string *key, std::string *fp)
{
    // One from the pool without waiting; only a whole record replaces the current identity.
    int from_pool = 0;
    auto *id = new (std::nothrow) rtc_identity_t();
    if (id && ctx && ctx->identity_q) {
        int32_t tag = -1;
        int len = static_cast<int>(sizeof(*id));
        int got = vamo_p2p_msg_try_pop(ctx->identity_q, &tag, id, &len);
        // Tag and exact size must both match, or part of the old identity could end up mixed with
        // the new.
        if (got > 0 && tag == RTC_TAG_IDENTITY && len == static_cast<int>(sizeof(*id))) {
            g_identity = *id;
            from_pool = 1;
        }
    }
    if (id)
        identity_free(id);
    if (g_identity.cert_len == 0 || g_identity.key_len == 0)
        return -1;
    cert->assign(g_identity.cert, g_identity.cert_len);
    key->assign(g_identity.key, g_identity.key_len);
    fp->assign(g_identity.fingerprint);
    return from_pool;
}
