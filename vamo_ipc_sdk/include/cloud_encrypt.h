// The media encryption key and the encryptor: AES-128-CBC with PKCS#7 padding under the cloud
// storage key, which the cloud issues once and the key-value store keeps as "cloud_enc_key".
// The cloud streamer and the picture container use it. Every call returns 0 or a negative code.
#pragma once

#include <cstdint>

#include "uni_thread.h"

constexpr int CLOUD_ENC_KEY_LEN = 16;        // key text, also the AES-128 key bytes
constexpr int CLOUD_ENC_IV_LEN = 16;         // IV: 16 lower-case hex characters used as bytes
constexpr int CLOUD_ENC_BLOCK = 16;          // AES block; an output buffer holds length + 16
constexpr int CLOUD_ENC_DIGEST_LEN = 32;     // MD5 of the key as lower-case hex
constexpr const char *CLOUD_ENC_KV_KEY = "cloud_enc_key";

constexpr int CLOUD_ENC_ERR_FAIL = -1;       // no key to be had; padding refused on decrypt
constexpr int CLOUD_ENC_ERR_PARAM = -2;      // missing argument, bad length, AES key schedule
constexpr int CLOUD_ENC_ERR_NO_DATA = -803;  // cloud reply without a usable "encryptKey"

// Encrypt: out holds len + 16 bytes; *out_len gets the padded length; iv_out gets the 16 IV
// characters drawn for this message (no NUL written).
using cloud_enc_encrypt_fn = int (*)(const uint8_t *plain, uint32_t len, uint8_t *out, uint32_t *out_len,
                                     uint8_t *iv_out);
// Decrypt: len a non-zero multiple of 16; out holds len bytes; *out_len gets the unpadded length.
using cloud_enc_decrypt_fn = int (*)(const uint8_t *cipher, uint32_t len, uint8_t *out, uint32_t *out_len,
                                     const uint8_t *iv);
using cloud_enc_with_key_fn = int (*)(const uint8_t *plain, uint32_t len, uint8_t *out, uint32_t *out_len,
                                      const uint8_t *key, const uint8_t *iv);
using cloud_enc_check_fn = int (*)(const char *digest);

// The process-wide encryptor. Encrypt and Decrypt read the key without the mutex: the key is
// only ever replaced as a whole 16-byte text.
struct vamo_encryptor_t {
    int32_t initialised;
    int32_t key_present;
    char key[CLOUD_ENC_KEY_LEN + 1];  // shorter keys are NUL-padded to 16 bytes
    cloud_enc_encrypt_fn Encrypt;
    cloud_enc_decrypt_fn Decrypt;
    cloud_enc_with_key_fn EncryptWithKey;  // OpensslAES_CBC128_encrypt
    cloud_enc_check_fn CheckAndUpdateEncKey;
    MUTEX_HDL_T mutex;  // initialisation and the key check
};

// The encryptor, set up on first use (key from the key-value store, else from the cloud). Never
// NULL; initialised stays 0 while no key could be had, and a later call tries again.
vamo_encryptor_t *GetEncryptorInstance(void);
// Fetches the storage key from the cloud and stores it; the action's code, or -803.
int UpdateEncryptInfo(void);
// Compares the key's MD5 (lower-case hex) with the first 32 characters of digest; on a
// mismatch, or without a key, refetches the key and returns that result. -1 before init.
int CheckAndUpdateEncKey(const char *digest);

// AES-128-CBC with PKCS#7 padding under a 16-byte key and IV (the IV is not changed).
// Encrypt: out holds len + 16 bytes, *out_len = padded length (a full block more when len is a
// multiple of 16). Decrypt: len a non-zero multiple of 16, out holds len bytes, the padding is
// checked in full (-1 when wrong), *out_len = unpadded length. 0, -1 or -2.
int OpensslAES_CBC128_encrypt(const uint8_t *plain, uint32_t len, uint8_t *out, uint32_t *out_len,
                              const uint8_t *key, const uint8_t *iv);
int OpensslAES_CBC128_decrypt(const uint8_t *cipher, uint32_t len, uint8_t *out, uint32_t *out_len,
                              const uint8_t *key, const uint8_t *iv);
