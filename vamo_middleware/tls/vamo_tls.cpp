// TLS 1.2 client over mbedtls 2.28.
//
// Verification is never switched off: the server's chain must lead to the root read from the
// board image (or a certificate stored for the host), its name must match the host, and any
// handshake or verification error ends the connect.
#include "vamo_tls.h"

#include <fcntl.h>
#include <mbedtls/debug.h>
#include <mbedtls/aes.h>
#include <mbedtls/error.h>
#include <mbedtls/md5.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <sys/select.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "board/board.h"
#include "mem_pool.h"
#include "uni_error.h"
#include "uni_log.h"
#include "uni_network.h"
#include "uni_system.h"
#include "uni_thread.h"
#include "uni_time.h"

struct VAMO_TLS_S {
    mbedtls_ssl_context ssl;
    mbedtls_ssl_config conf;
    mbedtls_x509_crt chain;
    int fd;         // socket of the handshake
    int timeout_s;  // bound of each wait for the peer during the handshake
    MUTEX_HDL_T write_lock;
    MUTEX_HDL_T read_lock;
    int psk_made;  // the credential below was made for this connection (wiped with it)
    uint8_t psk_id[VAMO_TLS_PSK_ID_LEN];
    uint8_t psk_key[VAMO_TLS_PSK_KEY_LEN];
};

namespace {

constexpr int TLS_DEBUG_THRESHOLD = 1;
constexpr uint32_t RECV_SLICE_MS = 20;  // real-time slice of the wait; the bound reads the board clock
constexpr const char *PEM_BEGIN = "-----BEGIN ";

// Offered when the roots are loaded, in this order; suites the library lacks are skipped.
const int TLS_SUITES[] = {0xC013, 0xC027, 0x00AE, 0xC02B, 0xC009, 0};

struct tls_settings_t {
    std::mutex lock;
    int load_cert = 1;
    int verify_mode = VAMO_TLS_VERIFY_REQUIRED;
    const char *dev_id = nullptr;  // the caller keeps the texts alive
    const char *dev_key = nullptr;
    std::string root_ca_path = VAMO_TLS_ROOT_CA_PATH_DEFAULT;
    VAMO_TLS_CA_LOAD_CB ca_load = nullptr;
    VAMO_TLS_CA_REPLACE_CB ca_replace = nullptr;
};

tls_settings_t &settings()
{
    static tls_settings_t *s = new tls_settings_t;  // never destroyed: connects may outlive main
    return *s;
}

// The root certificate file of the board image into the chain; the parser's status, or the
// library's file error when the file is missing, empty or too large.
int load_root_ca(mbedtls_x509_crt *chain)
{
    std::string path;
    {
        std::lock_guard<std::mutex> g(settings().lock);
        path = settings().root_ca_path;
    }
    FILE *f = board_fopen(path, "rb");
    if (!f) {
        PR_ERR("root certificate %s missing", path.c_str());
        return MBEDTLS_ERR_X509_FILE_IO_ERROR;
    }
    std::vector<uint8_t> data(VAMO_TLS_CA_FILE_MAX + 1);
    size_t n = fread(data.data(), 1, data.size(), f);
    fclose(f);
    if (n == 0 || n > VAMO_TLS_CA_FILE_MAX) {
        PR_ERR("root certificate %s empty or above %zu bytes", path.c_str(), VAMO_TLS_CA_FILE_MAX);
        return MBEDTLS_ERR_X509_FILE_IO_ERROR;
    }
    return vamo_tls_add_ca_cert(chain, data.data(), n);
}

std::atomic<VAMO_TLS_WAIT_HOOK> g_wait_hook{nullptr};

// Blocking mode as the caller left it, read from the descriptor itself.
bool is_nonblocking(int fd)
{
    int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && (flags & O_NONBLOCK);
}

// Waits until fd is readable: >0 ready, 0 when timeout_s (0: no limit) ran out on the board
// clock, <0 on a select error.
int wait_readable(int fd, int timeout_s)
{
    uint64_t deadline = board_mono_ms() + uint64_t(timeout_s) * 1000;
    for (bool told = false;;) {
        fd_set rd;
        FD_ZERO(&rd);
        FD_SET(fd, &rd);
        int r = unw_select(fd + 1, &rd, nullptr, nullptr, RECV_SLICE_MS);
        if (r > 0 || (r < 0 && errno != EINTR))
            return r;
        if (timeout_s > 0 && board_mono_ms() >= deadline)
            return 0;
        // Once per wait that outlasts a slice: when a silent peer will be given up.
        if (timeout_s > 0 && !told) {
            if (VAMO_TLS_WAIT_HOOK hook = g_wait_hook.load())
                hook(deadline);
            told = true;
        }
    }
}

}  // namespace

int vamo_tls_init(void)
{
    return OPRT_OK;
}

void vamo_tls_set_load_cert(int flag)
{
    PR_TRACE("set cert loaded:%d", flag);
    std::lock_guard<std::mutex> g(settings().lock);
    settings().load_cert = flag;
}

int vamo_tls_set_verify_mode(int mode)
{
    std::lock_guard<std::mutex> g(settings().lock);
    settings().verify_mode = mode;
    return mode;
}

void vamo_tls_set_dev_credential(const char *dev_id, const char *dev_key)
{
    std::lock_guard<std::mutex> g(settings().lock);
    settings().dev_id = dev_id;
    settings().dev_key = dev_key;
}

void vamo_tls_set_root_ca_path(const char *path)
{
    std::lock_guard<std::mutex> g(settings().lock);
    settings().root_ca_path = path ? path : VAMO_TLS_ROOT_CA_PATH_DEFAULT;
}

void vamo_tls_set_wait_hook(VAMO_TLS_WAIT_HOOK hook)
{
    g_wait_hook.store(hook);
}

void vamo_tls_set_ca_hooks(VAMO_TLS_CA_LOAD_CB load, VAMO_TLS_CA_REPLACE_CB replace)
{
    std::lock_guard<std::mutex> g(settings().lock);
    settings().ca_load = load;
    settings().ca_replace = replace;
}

int vamo_tls_add_ca_cert(mbedtls_x509_crt *chain, const uint8_t *cert, size_t len)
{
    if (!chain || !cert || len == 0)
        return MBEDTLS_ERR_X509_BAD_INPUT_DATA;
    // The library reads PEM only with its NUL counted; a text without it gets one here.
    bool pem = len >= strlen(PEM_BEGIN) && memmem(cert, len, PEM_BEGIN, strlen(PEM_BEGIN)) != nullptr;
    if (pem && cert[len - 1] != '\0') {
        std::vector<uint8_t> text(cert, cert + len);
        text.push_back('\0');
        return mbedtls_x509_crt_parse(chain, text.data(), text.size());
    }
    return mbedtls_x509_crt_parse(chain, cert, len);
}

int vamo_tls_connect(VAMO_TLS_HANDLE *out, const char *host, uint16_t port, int verify_host, void *net_ctx,
                     VAMO_TLS_SEND_CB send_cb, VAMO_TLS_RECV_CB recv_cb, int fd, int timeout_s)
{
    int load_cert, verify_mode;
    VAMO_TLS_CA_LOAD_CB ca_load;
    VAMO_TLS_CA_REPLACE_CB ca_replace;
    {
        std::lock_guard<std::mutex> g(settings().lock);
        load_cert = settings().load_cert;
        settings().load_cert = 1;  // a 0 applies to one connect
        verify_mode = settings().verify_mode;
        ca_load = settings().ca_load;
        ca_replace = settings().ca_replace;
    }
    (void)port;
    (void)verify_host;
    // The host name is always checked, so a connect without one cannot be verified.
    if (!out || !host || !host[0]) {
        PR_ERR("NULL Input");
        return OPRT_INVALID_PARM;
    }
    if (!net_ctx) {
        PR_ERR("custom net ctx must be set");
        return OPRT_COM_ERROR;
    }
    auto *t = static_cast<VAMO_TLS_S *>(Malloc(int(sizeof(VAMO_TLS_S))));
    if (!t) {
        PR_ERR("malloc fails");
        return OPRT_MALLOC_FAILED;
    }
    memset(t, 0, sizeof(*t));
    t->fd = -1;
    int ret = CreateMutexAndInit(&t->write_lock);
    if (ret != OPRT_OK) {
        PR_ERR("mutex create Fail. %d", ret);
        Free(t);
        return ret;
    }
    ret = CreateMutexAndInit(&t->read_lock);
    if (ret != OPRT_OK) {
        PR_ERR("read_mutex create Fail. %d", ret);
        DestroyMutex(t->write_lock);
        Free(t);
        return ret;
    }
    mbedtls_ssl_init(&t->ssl);
    mbedtls_ssl_config_init(&t->conf);
    mbedtls_x509_crt_init(&t->chain);
    *out = t;  // from here the caller ends the connection with vamo_tls_disconnect

    uint64_t start_ms = uni_time_now_ms();
    // Debian's mbedtls is built without MBEDTLS_PLATFORM_MEMORY, so it has no
    // mbedtls_platform_set_calloc_free: the library keeps its default allocator.
    mbedtls_ssl_conf_dbg(&t->conf, vamo_tls_debug_cb, nullptr);
    mbedtls_ssl_conf_rng(&t->conf, vamo_tls_rng_cb, nullptr);
    ret = mbedtls_ssl_config_defaults(&t->conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                      MBEDTLS_SSL_PRESET_DEFAULT);
    if (ret != 0) {
        PR_ERR("mbedtls_ssl_config_defaults Fail. %x %d", unsigned(-ret), ret);
        return ret;
    }
    mbedtls_ssl_conf_min_version(&t->conf, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
    mbedtls_ssl_conf_max_version(&t->conf, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
    // The server is always verified; a weaker mode asked for is noted and not applied.
    if (verify_mode != VAMO_TLS_VERIFY_REQUIRED)
        PR_DEBUG("tls cert verify mode:%d", verify_mode);
    mbedtls_ssl_conf_authmode(&t->conf, MBEDTLS_SSL_VERIFY_REQUIRED);
    mbedtls_debug_set_threshold(TLS_DEBUG_THRESHOLD);

    // The root is loaded for every connect; the flag only chooses the offered suites.
    ret = load_root_ca(&t->chain);
    if (ret != 0) {
        PR_ERR("cert parse fail. ret: %x", unsigned(-ret));
        return ret;
    }
    if (ca_load)
        ca_load(&t->chain, host);  // a certificate stored for this host joins the roots
    mbedtls_ssl_conf_ca_chain(&t->conf, &t->chain, nullptr);
    if (load_cert)
        mbedtls_ssl_conf_ciphersuites(&t->conf, TLS_SUITES);
    ret = mbedtls_ssl_setup(&t->ssl, &t->conf);
    if (ret != 0) {
        PR_ERR("mbedtls_ssl_setup Fail. 0x%x", unsigned(-ret));
        return ret;
    }
    t->psk_made = vamo_tls_psk_hook(t->psk_id, t->psk_key) == 0;
    // The expected name of the server's certificate, checked whatever verify_host says.
    ret = mbedtls_ssl_set_hostname(&t->ssl, host);
    if (ret != 0) {
        PR_ERR("mbedtls_ssl_set_hostname Fail. 0x%x", unsigned(-ret));
        return ret;
    }

    if (fd >= 0) {
        t->fd = fd;
        t->timeout_s = timeout_s < 0 ? 0 : timeout_s > INT_MAX / 1000 ? INT_MAX / 1000 : timeout_s;
        unw_set_timeout(fd, t->timeout_s * 1000, 1);
        mbedtls_ssl_set_bio(&t->ssl, t, __vamo_tls_socket_send_cb, __vamo_tls_socket_recv_cb, nullptr);
    } else {
        PR_ERR("IN VAMO SDK,shoule not enter here!!!!!");
        mbedtls_ssl_set_bio(&t->ssl, net_ctx, send_cb, recv_cb, nullptr);
    }

    uint64_t setup_ms = uni_time_now_ms();
    // Only the library's "call again" answers repeat the handshake; everything else, an
    // unknown signature algorithm included, ends it.
    while ((ret = mbedtls_ssl_handshake(&t->ssl)) != 0) {
        if (ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE)
            continue;
        PR_ERR("mbedtls_ssl_handshake returned %x %d", unsigned(-ret), ret);
        if (ca_replace)
            ca_replace(host);  // refresh the stored certificate for the next attempt
        return ret;
    }
    uint64_t shake_ms = uni_time_now_ms();
    mbedtls_ssl_set_bio(&t->ssl, net_ctx, send_cb, recv_cb, nullptr);

    uint32_t flags = mbedtls_ssl_get_verify_result(&t->ssl);
    if (flags != 0) {
        PR_ERR("mbedtls_ssl_get_verify_result flag %x", flags);
        return MBEDTLS_ERR_X509_CERT_VERIFY_FAILED;
    }
    uint64_t verify_ms = uni_time_now_ms();
    PR_DEBUG("sock(%d) Suit:%s Cost:%llu(setup)%llu(shake)%llu(verify)", fd, mbedtls_ssl_get_ciphersuite(&t->ssl),
             (unsigned long long)(setup_ms - start_ms), (unsigned long long)(shake_ms - setup_ms),
             (unsigned long long)(verify_ms - shake_ms));
    return OPRT_OK;
}

int vamo_tls_write(VAMO_TLS_HANDLE h, const uint8_t *data, uint32_t len)
{
    if (!h || !data || len == 0 || len > uint32_t(INT_MAX)) {
        PR_ERR("Input Invalid");
        return OPRT_INVALID_PARM;
    }
    UniLockGuard g(h->write_lock);
    uint32_t done = 0;
    while (done < len) {
        int r = mbedtls_ssl_write(&h->ssl, data + done, len - done);
        if (r > 0) {
            done += uint32_t(r);
            continue;
        }
        if (r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE)
            continue;
        PR_ERR("mbedtls_ssl_write returned %d", r);
        return r;
    }
    return int(len);
}

int vamo_tls_read(VAMO_TLS_HANDLE h, uint8_t *buf, uint32_t size)
{
    if (!h || !buf || size == 0) {
        PR_ERR("Input Invalid");
        return OPRT_INVALID_PARM;
    }
    UniLockGuard g(h->read_lock);
    return mbedtls_ssl_read(&h->ssl, buf, size);
}

int vamo_tls_disconnect(VAMO_TLS_HANDLE h)
{
    if (!h) {
        PR_ERR("Input Invalid");
        return OPRT_INVALID_PARM;
    }
    int ret = LockMutex(h->read_lock);  // no read may be under way while the context goes
    if (ret != OPRT_OK) {
        PR_ERR("read_mutex lock err %d", ret);
        return ret;
    }
    mbedtls_x509_crt_free(&h->chain);
    mbedtls_platform_zeroize(h->psk_key, sizeof(h->psk_key));
    mbedtls_ssl_free(&h->ssl);
    mbedtls_ssl_config_free(&h->conf);
    UnlockMutex(h->read_lock);
    DestroyMutex(h->read_lock);
    DestroyMutex(h->write_lock);
    Free(h);
    PR_TRACE("VAMO_TLS Disconnect Success");
    return OPRT_OK;
}

int __vamo_tls_socket_send_cb(void *ctx, const unsigned char *buf, size_t len)
{
    auto *t = static_cast<VAMO_TLS_S *>(ctx);
    int r = unw_send(t->fd, buf, uint32_t(len > UINT32_MAX ? UINT32_MAX : len));
    if (r < 0)
        PR_ERR("unw_send error ret %d, errno %d", r, errno);
    return r;
}

int __vamo_tls_socket_recv_cb(void *ctx, unsigned char *buf, size_t len)
{
    auto *t = static_cast<VAMO_TLS_S *>(ctx);
    if (t->fd < 0 || t->fd >= FD_SETSIZE) {
        PR_ERR("select fail.%d", -1);
        return -1;
    }
    bool changed = !is_nonblocking(t->fd);
    if (changed)
        unw_set_block(t->fd, 0);
    int r = wait_readable(t->fd, t->timeout_s);
    if (r <= 0) {
        if (changed)
            unw_set_block(t->fd, 1);
        PR_ERR("select fail.%d", r);
        return -1;
    }
    int n = unw_recv(t->fd, buf, uint32_t(len > UINT32_MAX ? UINT32_MAX : len));
    int err = errno;
    if (changed)
        unw_set_block(t->fd, 1);
    if (n < 0) {
        if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR)
            return MBEDTLS_ERR_SSL_WANT_READ;  // a wake-up without data: the handshake asks again
        PR_ERR("unw_recv error ret %d, errno %d", n, err);
    }
    return n;
}

int vamo_tls_psk_hook(uint8_t identity[VAMO_TLS_PSK_ID_LEN], uint8_t key[VAMO_TLS_PSK_KEY_LEN])
{
    constexpr size_t BLOCK = 16;
    static const char HEX[] = "0123456789abcdef";
    uint8_t id_sum[BLOCK], key_sum[BLOCK];
    {
        std::lock_guard<std::mutex> g(settings().lock);
        if (!identity || !key || !settings().dev_id || !settings().dev_key)
            return -1;
        if (mbedtls_md5_ret(reinterpret_cast<const uint8_t *>(settings().dev_id), strlen(settings().dev_id),
                            id_sum) != 0 ||
            mbedtls_md5_ret(reinterpret_cast<const uint8_t *>(settings().dev_key), strlen(settings().dev_key),
                            key_sum) != 0)
            return -1;
    }
    uint8_t nonce[BLOCK], lib[BLOCK], iv[BLOCK], block[BLOCK] = {}, sealed[BLOCK] = {};
    int ret = uni_random_fill(nullptr, nonce, BLOCK) | vamo_tls_rng_cb(nullptr, lib, BLOCK);
    // The id's digest mixed with the library's bytes, sealed under the key's digest.
    for (size_t i = 0; i < BLOCK; i++)
        block[i] = uint8_t(id_sum[i] ^ lib[i]);
    memcpy(iv, nonce, BLOCK);
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    if (ret == 0)
        ret = mbedtls_aes_setkey_enc(&aes, key_sum, 128);
    if (ret == 0)
        ret = mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_ENCRYPT, BLOCK, iv, block, sealed);
    mbedtls_aes_free(&aes);
    if (ret == 0) {
        // Identity: a version mark, the nonce and half the sealed block, in hexadecimal.
        identity[0] = '0';
        identity[1] = '1';
        for (size_t i = 0; i < BLOCK; i++) {
            identity[2 + 2 * i] = uint8_t(HEX[nonce[i] >> 4]);
            identity[3 + 2 * i] = uint8_t(HEX[nonce[i] & 15]);
        }
        for (size_t i = 0; i < BLOCK / 2; i++) {
            identity[34 + 2 * i] = uint8_t(HEX[sealed[i] >> 4]);
            identity[35 + 2 * i] = uint8_t(HEX[sealed[i] & 15]);
        }
        // Key: the digests of the sealed block with each credential digest.
        uint8_t in[2 * BLOCK];
        memcpy(in, sealed, BLOCK);
        memcpy(in + BLOCK, key_sum, BLOCK);
        ret = mbedtls_md5_ret(in, sizeof(in), key);
        memcpy(in + BLOCK, id_sum, BLOCK);
        if (ret == 0)
            ret = mbedtls_md5_ret(in, sizeof(in), key + BLOCK);
        mbedtls_platform_zeroize(in, sizeof(in));
    }
    mbedtls_platform_zeroize(key_sum, sizeof(key_sum));
    mbedtls_platform_zeroize(block, sizeof(block));
    mbedtls_platform_zeroize(sealed, sizeof(sealed));
    return ret == 0 ? 0 : -1;
}

int vamo_tls_rng_cb(void *ctx, unsigned char *buf, size_t len)
{
    // The process-wide CTR-DRBG of the adapter, seeded once from the system's entropy.
    return uni_random_fill(ctx, buf, len);
}

void *vamo_tls_calloc(size_t count, size_t size)
{
    if (count != 0 && size > size_t(INT_MAX) / count)
        return nullptr;
    void *p = Malloc(int(count * size));
    if (p)
        memset(p, 0, count * size);
    return p;
}

void vamo_tls_free(void *p)
{
    Free(p);
}

void vamo_tls_debug_cb(void *, int, const char *, int line, const char *text)
{
    uni_log_print_raw("%s %d:%s", "", line, text);
}
