// Thing config broadcast. Start, stop and the ticks share one lock, so that a stop never frees
// the state under a tick and two starts never race.
#include "thing_config.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "aes_inf.h"
#include "cmmod.h"
#include "frame_codec.h"
#include "lan_settings.h"
#include "mem_pool.h"
#include "uni_error.h"
#include "uni_log.h"
#include "uni_network.h"

// Non-null exactly while a broadcast runs. It is read and changed under g_lock, and set only once
// the state is complete.
thing_config_t *thing_config = nullptr;

namespace {

std::mutex g_lock;
TC_SOCKET_CB g_socket_cb = nullptr;

constexpr int TC_ADDR_LEN = 16;

void close_socket(thing_config_t *tc)
{
    if (tc->sock >= 0)
        unw_close(tc->sock);
    tc->sock = -1;
}

// Also used by a start that failed halfway, so it accepts a state without a timer or a socket.
void free_state(thing_config_t *tc)
{
    if (tc->tc_tm)
        cmmod_release_tm_msg(tc->tc_tm);
    close_socket(tc);
    memset(tc, 0, sizeof(*tc));
    Free(tc);
}

// The caller holds g_lock. The tick and the public stop both come here with the lock taken, and a
// std::mutex cannot be locked twice by one thread.
void stop_locked(void)
{
    if (!thing_config)
        return;
    free_state(thing_config);
    thing_config = nullptr;
}

// One datagram of one byte to the address the triple spells.
void send_triple(thing_config_t *tc, const uint8_t t[3])
{
    // The socket is opened by the first send and kept for later ones. After an error it is closed,
    // so the next tick starts with a new one.
    if (tc->sock < 0) {
        tc->sock = unw_socket_create(UNW_UDP);
        if (tc->sock < 0) {
            PR_ERR("thing_config socket create failed");
            return;
        }
        if (g_socket_cb) {
            // The callback runs with g_lock held, so calling start, stop or running from it would
            // deadlock.
            int ret = g_socket_cb(tc->sock);
            if (ret != 0) {
                PR_ERR("s_socket_cb failed... ret:%d", ret);
                close_socket(tc);
                return;
            }
        }
    }
    char addr[TC_ADDR_LEN];
    // The information travels in the group address itself; the one payload byte is merely the
    // first character of the address text. A triple of 33, 5, 5 goes to 226.33.5.5.
    snprintf(addr, sizeof(addr), "226.%d.%d.%d", t[0], t[1], t[2]);
    if (unw_send_to(tc->sock, addr, 1, unw_inet_addr(addr), TC_UDP_PORT) < 0) {
        PR_ERR("thingconfig sendto failed... errno:%d", unw_get_errno());
        close_socket(tc);
    }
}

const tc_field_t *field_of(const thing_config_t *tc, uint8_t phase)
{
    return phase == 1 ? &tc->ssid : phase == 2 ? &tc->passwd : &tc->token;
}

// Sends one triple per call and moves the position on. Phase 0 is the preamble, then 1, 2 and 3
// are the ssid, password and token. A failed send is not repeated at once; its triple comes round
// again in a later cycle.
void send_next(thing_config_t *tc)
{
    if (tc->phase == 0) {
        send_triple(tc, tc->preamble[tc->pos % 3]);
        if (++tc->pos >= uint32_t(TC_PREAMBLE_SENDS)) {
            tc->phase = 1;
            tc->pos = 0;
            tc->cycle = 0;
        }
        return;
    }
    const tc_field_t *f = field_of(tc, tc->phase);
    send_triple(tc, f->triple[tc->pos]);
    if (++tc->pos < f->count)
        return;
    tc->pos = 0;
    if (tc->phase < 3) {
        tc->phase++;
        return;
    }
    // The cycle counter starts at 0 after each preamble, so the three fields go out TC_DATA_CYCLES
    // times before phase 0 brings the preamble back.
    tc->phase = tc->cycle < TC_DATA_CYCLES - 1 ? 1 : 0;
    tc->cycle++;
}

void tick_cb(TIMER_MSG_S *tm)
{
    std::lock_guard<std::mutex> g(g_lock);
    thing_config_t *tc = thing_config;
    if (!tc || tc->tc_tm != tm)  // stopped (and maybe restarted) meanwhile
        return;
    send_next(tc);
    tc->ticks++;
    // The timeout is counted in ticks, not in clock time: a long pause adds only one tick.
    if (tc->ticks > uint32_t(tc->timeout_s) * TC_TICKS_PER_S) {
        PR_NOTICE("send finish...");
        stop_locked();
        return;
    }
    uint32_t next = TC_TICK_MS;
    if (tc->ticks % TC_PAUSE_EVERY == 0) {
        PR_DEBUG(">>>>>>>>>>>>>>>>>>>stop 1s<<<<<<<<<<<<<<<<<<<<<<<<");
        next = TC_PAUSE_MS;
    }
    // Each tick arms the next one, which is what lets a single delay be stretched to the pause
    // length.
    if (cmmod_start_tm_msg(tm, next, 0) != OPRT_OK)
        PR_ERR("thing_config timer start failed");
}

// The password as it is broadcast: zero-padded to the next whole block past its length and
// AES-128-CBC encrypted.
int encode_passwd(const char *passwd, tc_field_t *out)
{
    uint32_t len = passwd ? uint32_t(strlen(passwd)) : 0;
    // An empty or missing password becomes a field of head triples only, with length 0 and CRC 0,
    // and no encryption.
    if (len == 0)
        return thing_config_multicast_encode_data(TC_TYPE_PASSWD, nullptr, 0, 0, out);
    // A length that is already a multiple of the block still gains a full block: 8 bytes become
    // 16, and 16 become 32. With 3 head triples, 47 bytes pad to 48 and take 27 triples, while 48
    // pad to 64, need 35 and are refused.
    uint32_t padded = len / TC_AES_BLOCK * TC_AES_BLOCK + TC_AES_BLOCK;
    // Refused before any work: a field of more than 32 triples does not fit.
    if (padded / 2 + TC_FIELD_HEAD_TRIPLES > uint32_t(TC_FIELD_TRIPLES)) {
        PR_ERR("thing config field too long:%d", int(padded));
        return OPRT_INVALID_PARM;
    }
    auto *plain = static_cast<uint8_t *>(Malloc(int(padded)));
    auto *cipher = static_cast<uint8_t *>(Malloc(int(padded)));
    if (!plain || !cipher) {
        PR_ERR("malloc failed...");
        Free(plain);
        Free(cipher);
        return OPRT_MALLOC_FAILED;
    }
    memset(plain, 0, padded);
    memcpy(plain, passwd, len);
    lan_settings_t s;
    lan_settings_get(&s);
    int ret = aes128_cbc_encode_raw(plain, int(padded), s.tc_key, s.tc_iv, cipher);
    memset(&s, 0, sizeof(s));
    if (ret != OPRT_OK) {
        PR_ERR("aes128_cbc_encode_raw error...:%d", ret);
    } else {
        // The CRC covers the clear password without its padding, whereas the length and data in
        // the field are those of the ciphertext.
        uint32_t crc = frame_crc32(reinterpret_cast<const uint8_t *>(passwd), len);
        ret = thing_config_multicast_encode_data(TC_TYPE_PASSWD, cipher, padded, crc, out);
    }
    memset(plain, 0, padded);
    Free(plain);
    Free(cipher);
    return ret;
}

int encode_text(uint8_t type, const char *text, tc_field_t *out)
{
    uint32_t len = uint32_t(strlen(text));
    return thing_config_multicast_encode_data(type, reinterpret_cast<const uint8_t *>(text), len,
                                              frame_crc32(reinterpret_cast<const uint8_t *>(text), len), out);
}

}  // namespace

int thing_config_multicast_encode_data(uint8_t type, const uint8_t *data, uint32_t len, uint32_t crc,
                                       tc_field_t *out)
{
    if (!out || (len && !data))
        return OPRT_INVALID_PARM;
    // An odd last byte takes a triple of its own: 5 bytes need 2 + 1 data triples plus the 3 head
    // triples, 6 in all.
    uint32_t n = len / 2 + len % 2 + TC_FIELD_HEAD_TRIPLES;
    if (n > uint32_t(TC_FIELD_TRIPLES)) {
        PR_ERR("thing config field too long:%d", int(len));
        return OPRT_INVALID_PARM;
    }
    memset(out, 0, sizeof(*out));
    out->count = uint8_t(n);
    for (uint32_t i = 0; i < n; i++) {
        uint8_t *t = out->triple[i];
        // The upper three bits carry the type and the lower five the index, so an index of 32 or
        // more would spill into the type. Type 1, index 4 gives 36.
        t[0] = uint8_t(type * 32 + i);
        if (i == 0) {
            t[1] = t[2] = uint8_t(len);
        } else if (i == 1) {
            // The low half of the CRC goes first, each half with its high byte in front:
            // 0x11223344 is sent as 33 44, then 11 22.
            t[1] = uint8_t(crc >> 8);
            t[2] = uint8_t(crc);
        } else if (i == 2) {
            t[1] = uint8_t(crc >> 24);
            t[2] = uint8_t(crc >> 16);
        } else {
            // Data bytes go in pairs with the later byte first, so index 3 holds data[1], data[0].
            // The missing partner of an odd last byte is sent as 0.
            uint32_t k = 2 * (i - TC_FIELD_HEAD_TRIPLES);
            t[1] = k + 1 < len ? data[k + 1] : 0;
            t[2] = data[k];
        }
    }
    return OPRT_OK;
}

int thing_config_start(const char *ssid, const char *passwd, const char *token, int timeout_s)
{
    PR_NOTICE("thing_config_start");
    if (!ssid || !token)
        return OPRT_INVALID_PARM;
    std::lock_guard<std::mutex> g(g_lock);
    // A start during a running broadcast reports success but changes nothing; new credentials need
    // a stop first.
    if (thing_config)
        return OPRT_OK;
    auto *tc = static_cast<thing_config_t *>(Malloc(sizeof(thing_config_t)));
    if (!tc) {
        PR_ERR("Malloc failed...");
        return OPRT_MALLOC_FAILED;
    }
    memset(tc, 0, sizeof(*tc));
    // Zero is a valid descriptor, so the cleared struct needs -1 to mean that no socket is open.
    tc->sock = -1;
    PR_DEBUG("ssid:%s", ssid);
    tc->timeout_s = timeout_s >= TC_MIN_TIMEOUT_S ? timeout_s : TC_MIN_TIMEOUT_S;
    lan_settings_t s;
    lan_settings_get(&s);
    memcpy(tc->preamble, s.tc_preamble, sizeof(tc->preamble));
    memset(&s, 0, sizeof(s));
    int ret = encode_text(TC_TYPE_SSID, ssid, &tc->ssid);
    if (ret == OPRT_OK)
        ret = encode_passwd(passwd, &tc->passwd);
    if (ret == OPRT_OK)
        ret = encode_text(TC_TYPE_TOKEN, token, &tc->token);
    if (ret == OPRT_OK) {
        ret = cmmod_cr_tm_msg_hand(tick_cb, tc, &tc->tc_tm);
        if (ret != OPRT_OK) {
            PR_ERR("thing_config->tc_tm create failed");
            tc->tc_tm = nullptr;
        }
    }
    if (ret == OPRT_OK) {
        // The timer is armed before thing_config is set. A tick that fires early waits for g_lock,
        // which is held until this function returns, and then finds the state in place.
        ret = cmmod_start_tm_msg(tc->tc_tm, TC_TICK_MS, 0);
        if (ret != OPRT_OK)
            PR_ERR("thing_config->tc_tm start failed");
    }
    if (ret != OPRT_OK) {
        free_state(tc);
        return ret;
    }
    thing_config = tc;
    return OPRT_OK;
}

int thing_config_stop(void)
{
    PR_NOTICE("thing_config_stop");
    std::lock_guard<std::mutex> g(g_lock);
    stop_locked();
    return OPRT_OK;
}

int thing_config_running(void)
{
    std::lock_guard<std::mutex> g(g_lock);
    return thing_config ? 1 : 0;
}

int thing_config_set_socket_cb(TC_SOCKET_CB cb)
{
    std::lock_guard<std::mutex> g(g_lock);
    // Applies from the next socket creation; a socket already open is not passed to the new
    // callback.
    g_socket_cb = cb;
    return OPRT_OK;
}

int thing_config_mqc_handle(cJSON *root)
{
    cJSON *data = root ? cJSON_GetObjectItem(root, "data") : nullptr;
    cJSON *stat = data ? cJSON_GetObjectItem(data, "stat") : nullptr;
    if (!cJSON_IsString(stat))
        return OPRT_INVALID_PARM;
    if (strcmp(stat->valuestring, "start") == 0) {
        cJSON *token = cJSON_GetObjectItem(data, "token");
        cJSON *timeout = cJSON_GetObjectItem(data, "timeout");
        if (!cJSON_IsString(token))
            return OPRT_INVALID_PARM;
        // A missing or non-numeric timeout becomes 0, which thing_config_start raises to its
        // minimum.
        int t = cJSON_IsNumber(timeout) ? timeout->valueint : 0;
        // The token binds a unit to the account: its text is not logged.
        PR_DEBUG("token:%s", "***");
        PR_DEBUG("timeout:%d", t);
        PR_NOTICE("mq thingconfig start");
        lan_settings_t s;
        lan_settings_get(&s);
        // The message supplies only the token; the placeholder stands for both network name and
        // password. The local copy may go out of scope afterwards because start encodes the texts
        // before it returns.
        return thing_config_start(s.tc_placeholder, s.tc_placeholder, token->valuestring, t);
    }
    if (strcmp(stat->valuestring, "stop") == 0) {
        PR_NOTICE("mq thingconfig stop");
        return thing_config_stop();
    }
    return OPRT_INVALID_PARM;
}
