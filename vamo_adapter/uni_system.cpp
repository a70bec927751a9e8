// Sleep on the board clock, the strong random generator and the platform hooks.
#include "uni_system.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>

#include <cstring>
#include <mutex>

#include "board/board.h"
#include "uni_error.h"

namespace {

constexpr int RANDOM_LIMIT_DEFAULT = 255;  // a limit of 0: values 0 to 254
constexpr int RANDOM_LIMIT_ZERO = -1;      // values all 0
constexpr char RANDOM_HEX[] = "0123456789abcdef";
constexpr const char *RANDOM_PERS = "uni_random";
constexpr const char *RESET_REASON_TEXT = "do't support get reset reason";
constexpr int SERIAL_NO_LEN = 32;

struct random_state_t {
    std::mutex lock;
    bool seeded = false;
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
};

random_state_t &rnd()
{
    static random_state_t s;
    return s;
}

char g_serial_no[SERIAL_NO_LEN + 1];  // nothing on this platform fills it

}  // namespace

void uni_sleep_ms(uint32_t ms)
{
    if (ms >= 1000)
        board_sleep_ms(ms / 1000 * 1000);
    if (ms % 1000)
        board_sleep_ms(ms % 1000);
}

int uni_random_fill(void *, unsigned char *buf, size_t len)
{
    random_state_t &s = rnd();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.seeded) {
        mbedtls_entropy_init(&s.entropy);
        mbedtls_ctr_drbg_init(&s.drbg);
        int ret = mbedtls_ctr_drbg_seed(&s.drbg, mbedtls_entropy_func, &s.entropy,
                                        reinterpret_cast<const unsigned char *>(RANDOM_PERS),
                                        strlen(RANDOM_PERS));
        if (ret != 0) {
            mbedtls_ctr_drbg_free(&s.drbg);
            mbedtls_entropy_free(&s.entropy);
            return ret;
        }
        s.seeded = true;
    }
    // The generator hands out at most MBEDTLS_CTR_DRBG_MAX_REQUEST bytes per call.
    while (len > 0) {
        size_t n = len < MBEDTLS_CTR_DRBG_MAX_REQUEST ? len : MBEDTLS_CTR_DRBG_MAX_REQUEST;
        int ret = mbedtls_ctr_drbg_random(&s.drbg, buf, n);
        if (ret != 0)
            return ret;
        buf += n;
        len -= n;
    }
    return 0;
}

int uni_random_bytes(uint8_t *buf, int n, int limit)
{
    if (!buf || n <= 0)
        return OPRT_OK;
    if (limit == RANDOM_LIMIT_ZERO) {
        memset(buf, 0, size_t(n));
        return OPRT_OK;
    }
    unsigned lim = limit == 0 ? RANDOM_LIMIT_DEFAULT : unsigned(limit);
    if (uni_random_fill(nullptr, buf, size_t(n)) != 0)
        return OPRT_COM_ERROR;
    for (int i = 0; i < n; i++)
        buf[i] = uint8_t(buf[i] % lim);
    return OPRT_OK;
}

int uni_random_hex_str(char *buf, int n)
{
    if (!buf || n <= 0)
        return OPRT_OK;
    // One drawn byte a digit; a failed draw leaves no text that could pass for random.
    auto *raw = reinterpret_cast<unsigned char *>(buf);
    if (uni_random_fill(nullptr, raw, size_t(n)) != 0) {
        memset(buf, 0, size_t(n));
        return OPRT_COM_ERROR;
    }
    for (int i = 0; i < n; i++)
        buf[i] = RANDOM_HEX[raw[i] & 0x0F];
    return OPRT_OK;
}

uint32_t uni_random_u32(void)
{
    uint8_t b[4];
    uni_random_bytes(b, 4, 0);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void uni_system_reset(int)
{
    // The application's reset callback, called just before, restarts the device.
}

const char *uni_get_serial_no(void)
{
    return g_serial_no[0] ? g_serial_no : nullptr;
}

const char *uni_get_reset_reason(void)
{
    return RESET_REASON_TEXT;
}
