// Pure parts of session admission: the admission record check, the slot table, slot claim and
// clean-up, and the idle detector's decision. No I/O, no clock.
#include "p2p_slot.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "mem_pool.h"

// ---- admission record ---------------------------------------------------------------------------

int p2p_admit_parse(const uint8_t *buf, size_t len, p2p_auth_user_info_t *rec)
{
    if (buf == nullptr || rec == nullptr) {
        return P2P_ADMIT_BAD_ARG;
    }
    // Bytes past the record are ignored, so a longer read still parses. Nothing inside the record
    // is judged here: its text fields may lack a NUL until p2p_admit_check has measured them.
    if (len < P2P_AUTH_RECORD_LEN) {
        return P2P_ADMIT_SHORT;
    }
    // Copying puts no alignment demand on buf, which a cast to the record type would.
    memcpy(rec, buf, P2P_AUTH_RECORD_LEN);
    return P2P_ADMIT_OK;
}

int p2p_admit_digest(const char *passwd, const char *local_key, char out[P2P_AUTH_DIGEST_HEX_LEN + 1])
{
    if (passwd == nullptr || local_key == nullptr || out == nullptr) {
        return -1;
    }
    std::string text = std::string(passwd) + P2P_AUTH_DIGEST_SEPARATOR + local_key;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_len = 0;
    int ok = EVP_Digest(text.data(), text.size(), md, &md_len, EVP_md5(), nullptr);
    // The joined text holds the password and the key in clear. Wiping it before the result is
    // looked at covers the failure return as well.
    OPENSSL_cleanse(text.data(), text.size());
    // An MD5 is 16 bytes, so 16 * 2 = 32 passes. The test also bounds the loop below, which writes
    // two characters per digest byte into out.
    if (ok != 1 || md_len * 2 != P2P_AUTH_DIGEST_HEX_LEN) {
        return -1;
    }
    static const char hex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < md_len; i++) {
        // High nibble first: the byte 0xAF becomes "af".
        out[2 * i] = hex[md[i] >> 4];
        out[2 * i + 1] = hex[md[i] & 0x0F];
    }
    out[P2P_AUTH_DIGEST_HEX_LEN] = '\0';
    OPENSSL_cleanse(md, sizeof(md));
    return 0;
}

// Length of a text inside a fixed field, or -1 when the field holds no NUL.
static int field_text_len(const char *field, size_t size)
{
    // The search stops at the end of the field, so text from the network that fills it without a
    // NUL is never read past, as strlen would do.
    const void *nul = memchr(field, '\0', size);
    return nul == nullptr ? -1 : static_cast<int>(static_cast<const char *>(nul) - field);
}

int p2p_admit_check(const p2p_auth_user_info_t *rec, const vamo_ipc_p2p_auth_t *auth)
{
    if (rec == nullptr || auth == nullptr) {
        return P2P_ADMIT_BAD_ARG;
    }
    if (rec->magic != P2P_AUTH_MAGIC) {
        return P2P_ADMIT_MAGIC;
    }
    int ulen = field_text_len(rec->user, sizeof(rec->user));
    int want_ulen = field_text_len(auth->user, sizeof(auth->user));
    // The order matters: memcmp takes an unsigned size, so a length of -1 must be turned away
    // first. Equal lengths also keep a name that is only a prefix of the other from matching.
    if (ulen < 0 || want_ulen < 0 || ulen != want_ulen || memcmp(rec->user, auth->user, ulen) != 0) {
        return P2P_ADMIT_USER;
    }
    // The device's own password and key must be set: an empty password would admit anyone who
    // knows the key.
    if (field_text_len(auth->passwd, sizeof(auth->passwd)) <= 0 ||
        field_text_len(auth->local_key, sizeof(auth->local_key)) < 0) {
        return P2P_ADMIT_PASSWD;
    }
    char want[P2P_AUTH_DIGEST_HEX_LEN + 1];
    if (p2p_admit_digest(auth->passwd, auth->local_key, want) != 0) {
        return P2P_ADMIT_PASSWD;
    }
    int plen = field_text_len(rec->passwd, sizeof(rec->passwd));
    // The length test comes first, so exactly 32 characters are compared and longer text with the
    // right start fails. The comparison is by byte, so uppercase hex digits do not match.
    int same = plen == static_cast<int>(P2P_AUTH_DIGEST_HEX_LEN) &&
               CRYPTO_memcmp(rec->passwd, want, P2P_AUTH_DIGEST_HEX_LEN) == 0;
    // The expected digest is what a phone would present to be admitted, so it is wiped on a match
    // and on a mismatch alike; same keeps the verdict until after that.
    OPENSSL_cleanse(want, sizeof(want));
    return same ? P2P_ADMIT_OK : P2P_ADMIT_PASSWD;
}

// ---- slots --------------------------------------------------------------------------------------

int p2p_clarity_channel(int clarity)
{
    switch (clarity) {
    case P2P_STREAM_SUB:
        return 1;
    case P2P_STREAM_THIRD:
        return 2;
    default:
        return 0;
    }
}

int p2p_slot_rb_user(int client)
{
    if (client < 0 || client >= P2P_RB_USER_COUNT) {
        return -1;
    }
    // With the base at 5, client 0 gets reader 5 and client 4 gets reader 9; client 5 was already
    // refused above.
    return P2P_RB_READER_BASE + client;
}

p2p_session_slot_t *p2p_slot_table_alloc(int count, int default_clarity)
{
    if (count <= 0) {
        return nullptr;
    }
    void *mem = Malloc(static_cast<int>(sizeof(p2p_session_slot_t)) * count);
    if (mem == nullptr) {
        return nullptr;
    }
    auto *slots = static_cast<p2p_session_slot_t *>(mem);
    for (int i = 0; i < count; i++) {
        // Malloc gives raw memory, and the atomics and std::mutex members need constructing. The
        // empty braces also zero cmd_alive and sending, which p2p_slot_reset leaves as they are.
        p2p_session_slot_t *s = new (&slots[i]) p2p_session_slot_t{};
        pthread_mutex_init(&s->mutex, nullptr);
        s->client = i;
        p2p_slot_reset(s, default_clarity);
    }
    return slots;
}

void p2p_slot_table_free(p2p_session_slot_t *slots, int count)
{
    if (slots == nullptr) {
        return;
    }
    // count must be the one the table was allocated with. No thread may still use a slot here,
    // since destroying a held mutex is undefined.
    for (int i = 0; i < count; i++) {
        p2p_slot_free_buffers(&slots[i]);
        pthread_mutex_destroy(&slots[i].mutex);
        slots[i].~p2p_session_slot_t();
    }
    Free(slots);
}

void p2p_slot_free_buffers(p2p_session_slot_t *s)
{
    // The addresses of the pointers are listed, not their values, so the loop can clear each one
    // after freeing it and a repeated call does not free the same block twice.
    uint8_t **bufs[] = {&s->video_rtp, &s->audio_rtp, &s->audio_work, &s->video_buf, &s->dl_buf};
    for (uint8_t **b : bufs) {
        Free(*b);
        *b = nullptr;
    }
    Free(s->nalu);
    s->nalu = nullptr;
    s->video_buf_len = 0;
    s->dl_buf_len = 0;
}

// Takes no lock itself, and it overwrites the buffer pointers, so any buffer still held at this
// point would leak.
void p2p_slot_reset(p2p_session_slot_t *s, int default_clarity)
{
    s->handle = -1;
    s->cmd_tid = pthread_t{};
    s->cmd_run = P2P_RUN_STOPPED;
    s->state = P2P_SLOT_FREE;
    s->flags = 0;
    s->live_starting = 0;
    s->pb_asked = 0;
    s->video_buf = nullptr;
    s->video_buf_len = 0;
    s->nalu = nullptr;
    s->video_rtp = nullptr;
    s->video_rtp_len = 0;
    s->video_req_id = 0;
    s->audio_rtp = nullptr;
    s->audio_rtp_len = 0;
    s->audio_req_id = 0;
    s->audio_work = nullptr;
    // sending is left alone: a frame still on its way counts itself out.
    memset(s->pb_header, 0, sizeof(s->pb_header));
    s->video_iframe = 0;
    s->video_pts = 0;
    s->video_ts_ms = 0;
    s->iframes_sent = 0;
    s->audio_pts = 0;
    s->audio_ts_ms = 0;
    s->audio_sent = 0;
    s->clarity = default_clarity;
    s->media_tid = pthread_t{};
    s->media_run = P2P_RUN_STOPPED;
    s->media_alive = 0;
    s->media_alive2 = 0;
    memset(s->conn_info, 0, sizeof(s->conn_info));
    s->session_open = 0;
    s->dl_req_id = 0;
    s->dl_state = 0;
    s->dl_halt = 0;
    s->dl_buf = nullptr;
    s->dl_buf_len = 0;
    memset(s->dl_header, 0, sizeof(s->dl_header));
}

int p2p_slot_claim(p2p_session_slot_t *slots, int count, int32_t handle)
{
    if (slots == nullptr) {
        return -1;
    }
    for (int i = 0; i < count; i++) {
        p2p_session_slot_t *s = &slots[i];
        if (p2p_slot_rb_user(s->client) < 0) {
            continue;  // no ring-buffer reader for it
        }
        pthread_mutex_lock(&s->mutex);
        // Both tests are needed: a reset slot already reads as free while its command thread may
        // still be finishing, and a freshly claimed one has no command thread yet, so only its
        // state keeps it taken.
        if (s->state == P2P_SLOT_FREE && s->cmd_alive == 0) {
            s->handle = handle;
            s->session_open = 1;
            // Stored after the handle: p2p_slot_connected reads state without the mutex, and
            // whoever sees the slot as connected this way can also rely on the handle being in
            // place.
            s->state = P2P_SLOT_CONNECTED;
            pthread_mutex_unlock(&s->mutex);
            return i;
        }
        pthread_mutex_unlock(&s->mutex);
    }
    return -1;
}

int p2p_slot_connected(const p2p_session_slot_t *slots, int count)
{
    int n = 0;
    for (int i = 0; slots != nullptr && i < count; i++) {
        // No mutex is taken, as state is atomic; the total may mix moments when slots change
        // during the walk. A null table counts as 0.
        n += slots[i].state != P2P_SLOT_FREE ? 1 : 0;
    }
    return n;
}

int p2p_slot_live(p2p_session_slot_t *slots, int count)
{
    int n = 0;
    for (int i = 0; slots != nullptr && i < count; i++) {
        p2p_session_slot_t *s = &slots[i];
        pthread_mutex_lock(&s->mutex);
        // A slot with the flag and the start mark both set still counts once.
        n += (s->flags & P2P_STREAM_LIVE_VIDEO) != 0 || s->live_starting != 0 ? 1 : 0;
        pthread_mutex_unlock(&s->mutex);
    }
    return n;
}

// ---- idle detector ------------------------------------------------------------------------------

int p2p_detect_step(p2p_detect_counter_t *c, uint32_t count)
{
    // Any difference counts as activity, even a lower count after a wrap or a restart from 0.
    if (count != c->last) {
        c->last = count;
        c->static_cnt = 0;
        return 0;
    }
    c->static_cnt++;
    // With the limit at 119, unchanged rounds 1 to 119 return 0 and the 120th returns 1. At 100
    // sleeps of 100 ms a round, that is about 20 minutes.
    if (c->static_cnt > P2P_DETECT_STATIC_MAX) {
        c->last = 0;
        c->static_cnt = 0;
        return 1;
    }
    return 0;
}
