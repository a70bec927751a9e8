// Random values and the DTLS identity, on mbedtls.
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecp.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/md.h>
#include <mbedtls/pk.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/x509_crt.h>

#include <cstring>
#include <mutex>

#include "vamo_p2p/vamo_p2p_log.h"
#include "vamo_p2p/vamo_p2p_misc.h"

namespace {

// One generator for the process: seeded by the library's start-up (or on first use by an engine
// running without the library), reseeded by mbedtls on its own interval, freed by the shut-down.
struct shared_drbg {
    // Guards the flag and both contexts, for seeding and freeing as well as for drawing.
    std::mutex lock;
    // True exactly while both contexts are set up; drbg_free_locked() relies on it to know whether
    // there is anything to free.
    bool seeded = false;
    // The generator keeps a pointer to this for reseeding, so it must stay in place and outlive
    // drbg.
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
};
shared_drbg g_rng;

// The digits must stay first: vamo_p2p_misc_random_digits() uses the first ten characters as its
// alphabet.
constexpr const char *k_alnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// Must equal the length of k_alnum: 10 digits and twice 26 letters.
constexpr unsigned k_alnum_count = 62;
constexpr const char *k_cert_name = "CN=Cert,O=WebRTC,C=US";
constexpr const char *k_cert_not_before = "20180101000000";
constexpr const char *k_cert_not_after = "20351231235959";
// Any 19-digit number is below 2^64, so the serial fits in 8 bytes, well within the 20 octets
// X.509 allows.
constexpr size_t k_serial_digits = 19;
// Exclusive upper bound on the bytes vamo_p2p_misc_random_bytes() keeps.
constexpr unsigned k_byte_values = 255;

// Fills out with characters of the alphabet, each uniform: bytes at or above the largest multiple
// of the alphabet size are drawn again, so no character is favoured.
int random_chars(char *out, size_t count, const char *alphabet, unsigned n)
{
    // For 62 characters 256 % 62 is 8, so the limit is 248 and each character has 4 byte values;
    // for 10 digits it is 250 with 25 each. n must lie between 1 and 256.
    unsigned limit = 256 - 256 % n;
    size_t done = 0;
    uint8_t pool[64];
    while (done < count) {
        // A fresh pool is drawn whenever rejected bytes leave the output short. On failure out may
        // be partly filled, and fill_text() clears it.
        if (vamo_p2p_misc_drbg_random(nullptr, pool, sizeof pool) != 0)
            return -1;
        for (size_t i = 0; i < sizeof pool && done < count; i++)
            if (pool[i] < limit)
                out[done++] = alphabet[pool[i] % n];
    }
    return 0;
}

// size counts the terminator, so 17 yields 16 characters and 1 yields an empty string without
// drawing anything. On failure the whole buffer is zeroed.
int fill_text(char *buf, size_t size, const char *alphabet, unsigned n)
{
    if (!buf || size == 0)
        return -1;
    if (random_chars(buf, size - 1, alphabet, n) != 0) {
        memset(buf, 0, size);
        return -1;
    }
    buf[size - 1] = '\0';
    return 0;
}

// mbedtls errors are negative; the value is negated so the log shows it in the usual -0x form.
void log_mbedtls_failure(const char *step, int ret, bool with_text)
{
    if (with_text) {
        char text[128];
        mbedtls_strerror(ret, text, sizeof text);
        P2P_LOGE(" failed\n  !  %s returned -0x%04x - %s", step, static_cast<unsigned>(-ret), text);
    } else {
        P2P_LOGE(" failed\n  !  %s returned -0x%04x", step, static_cast<unsigned>(-ret));
    }
}

// A DRBG of one call's own, seeded from the entropy source without personalisation.
struct local_drbg {
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    // Both contexts are initialised here so the destructor can free them even if seed() fails or
    // is never called.
    local_drbg()
    {
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&drbg);
    }
    ~local_drbg()
    {
        // Freed before the entropy context it points to.
        mbedtls_ctr_drbg_free(&drbg);
        mbedtls_entropy_free(&entropy);
    }
    // Must return 0 before drbg is used. Having its own generator, a key or certificate call does
    // not hold the shared lock during its slow work.
    int seed() { return mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0); }
};

}  // namespace

namespace {

// Under the generator's lock.
void drbg_free_locked()
{
    // Makes a repeated free, or one before any seeding, do nothing.
    if (!g_rng.seeded)
        return;
    mbedtls_ctr_drbg_free(&g_rng.drbg);
    mbedtls_entropy_free(&g_rng.entropy);
    g_rng.seeded = false;
}

// The caller holds the lock. The public functions take it and the _locked ones do not, because
// std::mutex cannot be taken twice by one thread. An existing generator is dropped first, so
// calling again starts afresh.
int drbg_seed_locked()
{
    drbg_free_locked();
    mbedtls_entropy_init(&g_rng.entropy);
    mbedtls_ctr_drbg_init(&g_rng.drbg);
    // 8 is the length of the personalisation string without its terminator.
    int ret = mbedtls_ctr_drbg_seed(&g_rng.drbg, mbedtls_entropy_func, &g_rng.entropy,
                                    reinterpret_cast<const unsigned char *>("vamo_p2p"), 8);
    // seeded is still false here, so drbg_free_locked() would skip these contexts and they are
    // freed by hand. The next request for random bytes tries to seed again.
    if (ret != 0) {
        mbedtls_ctr_drbg_free(&g_rng.drbg);
        mbedtls_entropy_free(&g_rng.entropy);
        return ret;
    }
    g_rng.seeded = true;
    return 0;
}

}  // namespace

int vamo_p2p_misc_drbg_seed()
{
    std::lock_guard<std::mutex> g(g_rng.lock);
    return drbg_seed_locked();
}

// Not final: a later request for random bytes seeds the generator again.
void vamo_p2p_misc_drbg_free()
{
    std::lock_guard<std::mutex> g(g_rng.lock);
    drbg_free_locked();
}

// Has the shape of an mbedtls random callback, hence the unused first argument. The lock is held
// for the whole request; on failure, earlier chunks may already have been written to out.
int vamo_p2p_misc_drbg_random(void *, unsigned char *out, size_t len)
{
    std::lock_guard<std::mutex> g(g_rng.lock);
    if (!g_rng.seeded) {
        int ret = drbg_seed_locked();
        if (ret != 0) {
            log_mbedtls_failure("mbedtls_ctr_drbg_seed", ret, false);
            return ret;
        }
    }
    // The generator hands out at most MBEDTLS_CTR_DRBG_MAX_REQUEST bytes per call.
    while (len > 0) {
        // With a limit of 1024, a request for 2500 bytes goes out as 1024, 1024 and 452.
        size_t n = len < MBEDTLS_CTR_DRBG_MAX_REQUEST ? len : MBEDTLS_CTR_DRBG_MAX_REQUEST;
        int ret = mbedtls_ctr_drbg_random(&g_rng.drbg, out, n);
        if (ret != 0)
            return ret;
        out += n;
        len -= n;
    }
    return 0;
}

int vamo_p2p_misc_random_string(char *buf, size_t size)
{
    return fill_text(buf, size, k_alnum, k_alnum_count);
}

int vamo_p2p_misc_random_digits(char *buf, size_t size) { return fill_text(buf, size, k_alnum, 10); }

int vamo_p2p_misc_random_bytes(uint8_t *buf, size_t len)
{
    if (!buf)
        return -1;
    // Each byte uniform over 0..254: a drawn 255 is drawn again.
    size_t done = 0;
    uint8_t pool[64];
    while (done < len) {
        if (vamo_p2p_misc_drbg_random(nullptr, pool, sizeof pool) != 0) {
            // Clears the bytes already stored, so a failed call leaves no partial result.
            memset(buf, 0, len);
            return -1;
        }
        for (size_t i = 0; i < sizeof pool && done < len; i++)
            if (pool[i] < k_byte_values)
                buf[done++] = pool[i];
    }
    // Unlike a plain memset on a dying buffer, this call is not optimised away.
    mbedtls_platform_zeroize(pool, sizeof pool);
    return 0;
}

// Writes a new P-256 private key as PEM. *len is the buffer size on entry and, on success, the
// text length including the terminator; on failure it keeps its value. The steps form one else-if
// chain, so the first failure skips the rest and still reaches the common cleanup.
int vamo_p2p_misc_gen_pkey(char *pem, size_t *len)
{
    if (!pem || !len || *len == 0)
        return -1;
    local_drbg rng;
    mbedtls_pk_context key;
    mbedtls_pk_init(&key);
    int rc = -1;
    int ret;
    if ((ret = rng.seed()) != 0) {
        log_mbedtls_failure("mbedtls_ctr_drbg_seed", ret, false);
    } else if ((ret = mbedtls_pk_setup(&key, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY))) != 0) {
        log_mbedtls_failure("mbedtls_pk_setup", ret, false);
    } else if ((ret = mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(key),
                                          mbedtls_ctr_drbg_random, &rng.drbg)) != 0) {
        log_mbedtls_failure("mbedtls_ecp_gen_key", ret, false);
    } else if ((ret = mbedtls_pk_write_key_pem(&key, reinterpret_cast<unsigned char *>(pem),
                                               *len)) != 0) {
        log_mbedtls_failure("mbedtls_pk_write_key_pem", ret, false);
    } else {
        *len = strlen(pem) + 1;
        rc = 0;
    }
    mbedtls_pk_free(&key);
    return rc;
}

// Makes a self-signed certificate for the given key. key_len must count the PEM's terminator, as
// mbedtls requires and as vamo_p2p_misc_gen_pkey() returns it; *len works as it does there.
int vamo_p2p_misc_gen_cert(const char *key_pem, size_t key_len, char *pem, size_t *len)
{
    if (!key_pem || !pem || !len || *len == 0)
        return -1;
    local_drbg rng;
    mbedtls_pk_context key;
    mbedtls_x509write_cert crt;
    mbedtls_mpi serial;
    // All three are initialised before the first step that can fail, so the cleanup at the end is
    // valid whichever step stops the chain.
    mbedtls_pk_init(&key);
    mbedtls_x509write_crt_init(&crt);
    mbedtls_mpi_init(&serial);
    char serial_text[k_serial_digits + 1];
    int rc = -1;
    int ret;
    if ((ret = rng.seed()) != 0) {
        log_mbedtls_failure("mbedtls_ctr_drbg_seed", ret, true);
    } else if ((ret = vamo_p2p_misc_random_digits(serial_text, sizeof serial_text)) != 0 ||
               (ret = mbedtls_mpi_read_string(&serial, 10, serial_text)) != 0) {
        log_mbedtls_failure("mbedtls_mpi_read_string", ret, true);
    } else if ((ret = mbedtls_pk_parse_key(&key, reinterpret_cast<const unsigned char *>(key_pem),
                                           key_len, nullptr, 0)) != 0) {
        log_mbedtls_failure("mbedtls_pk_parse_key", ret, true);
    } else {
        mbedtls_x509write_crt_set_version(&crt, MBEDTLS_X509_CRT_VERSION_3);
        mbedtls_x509write_crt_set_md_alg(&crt, MBEDTLS_MD_SHA256);
        // The certificate writer keeps pointers to the key, so key must live until the PEM is
        // written. Subject and issuer share it, which makes the certificate self-signed.
        mbedtls_x509write_crt_set_subject_key(&crt, &key);
        mbedtls_x509write_crt_set_issuer_key(&crt, &key);
        if ((ret = mbedtls_x509write_crt_set_subject_name(&crt, k_cert_name)) != 0) {
            log_mbedtls_failure("mbedtls_x509write_crt_set_subject_name", ret, true);
        } else if ((ret = mbedtls_x509write_crt_set_issuer_name(&crt, k_cert_name)) != 0) {
            log_mbedtls_failure("mbedtls_x509write_crt_set_issuer_name", ret, true);
        } else if ((ret = mbedtls_x509write_crt_set_serial(&crt, &serial)) != 0) {
            log_mbedtls_failure("mbedtls_x509write_crt_set_serial", ret, true);
        } else if ((ret = mbedtls_x509write_crt_set_validity(&crt, k_cert_not_before,
                                                             k_cert_not_after)) != 0) {
            log_mbedtls_failure("mbedtls_x509write_crt_set_validity", ret, true);
        } else if ((ret = mbedtls_x509write_crt_pem(&crt, reinterpret_cast<unsigned char *>(pem),
                                                    *len, mbedtls_ctr_drbg_random, &rng.drbg)) !=
                   0) {
            log_mbedtls_failure("mbedtls_x509write_crt_pem", ret, true);
        } else {
            *len = strlen(pem) + 1;
            P2P_LOGD("cert:\n%s\n", pem);
            rc = 0;
        }
    }
    mbedtls_mpi_free(&serial);
    mbedtls_x509write_crt_free(&crt);
    mbedtls_pk_free(&key);
    return rc;
}

// Produces the hash name, a space and the digest as colon-separated hex. The digest covers the
// decoded DER certificate, not the PEM text. Names match exactly, in lower case; cert_len must
// count the PEM's terminator.
int vamo_p2p_misc_cert_fingerprint(const char *hash_name, const char *cert_pem, size_t cert_len,
                                   char *out, size_t out_size)
{
    static constexpr struct {
        const char *name;
        mbedtls_md_type_t type;
    } k_hashes[] = {{"sha-1", MBEDTLS_MD_SHA1},
                    {"sha-224", MBEDTLS_MD_SHA224},
                    {"sha-256", MBEDTLS_MD_SHA256},
                    {"sha-384", MBEDTLS_MD_SHA384},
                    {"sha-512", MBEDTLS_MD_SHA512}};
    const mbedtls_md_info_t *md = nullptr;
    // A null hash_name matches nothing and is refused below, before strlen() could see it.
    for (const auto &h : k_hashes)
        if (hash_name && strcmp(hash_name, h.name) == 0)
            md = mbedtls_md_info_from_type(h.type);
    if (!md) {
        P2P_LOGE("calculate cert fingerprint: invalid md type\n");
        return -1;
    }
    mbedtls_x509_crt crt;
    mbedtls_x509_crt_init(&crt);
    // A positive return means some certificates in the PEM did not parse; that is refused as well.
    if (!cert_pem ||
        mbedtls_x509_crt_parse(&crt, reinterpret_cast<const unsigned char *>(cert_pem), cert_len) !=
            0) {
        mbedtls_x509_crt_free(&crt);
        P2P_LOGE("calculate cert fingerprint: parse crt\n");
        return -1;
    }
    unsigned char digest[MBEDTLS_MD_MAX_SIZE];
    mbedtls_md(md, crt.raw.p, crt.raw.len, digest);
    mbedtls_x509_crt_free(&crt);
    size_t name_len = strlen(hash_name);
    // The size test comes first because the subtraction below would wrap for a short buffer:
    // "sha-256" needs at least 9 bytes, and its hex starts at offset 8.
    if (!out || out_size < name_len + 2 ||
        vamo_p2p_misc_bin_to_hex(out + name_len + 1, out_size - name_len - 1, digest,
                                 mbedtls_md_get_size(md), ':') != 0) {
        P2P_LOGE("calculate cert fingerprint: hex to string\n");
        return -1;
    }
    // The name goes in only after the hex conversion succeeded, so a failed call never leaves a
    // prefix that looks complete.
    memcpy(out, hash_name, name_len);
    out[name_len] = ' ';
    return 0;
}
