// The cloud code's TLS 1.2 client over a socket the caller has connected.
//
// The connection trusts the root certificate read from a file of the board image (see
// vamo_tls_set_root_ca_path) plus a certificate the cloud-operations code may hold for the
// host, always verifies the server's chain and host name, runs the handshake over its own
// socket callbacks with a time-out, and then hands the connection to the caller's callbacks.
// One thread may read while another writes.
#pragma once

#include <cstddef>
#include <cstdint>

struct mbedtls_x509_crt;
struct VAMO_TLS_S;
using VAMO_TLS_HANDLE = VAMO_TLS_S *;

// Same forms as the TLS library's send and receive callbacks.
using VAMO_TLS_SEND_CB = int (*)(void *ctx, const unsigned char *buf, size_t len);
using VAMO_TLS_RECV_CB = int (*)(void *ctx, unsigned char *buf, size_t len);

// Hooks of the cloud-operations certificate list: load the certificate stored for a host into
// the chain being built (its status is ignored), and refresh it after a failed handshake.
using VAMO_TLS_CA_LOAD_CB = int (*)(mbedtls_x509_crt *chain, const char *host);
using VAMO_TLS_CA_REPLACE_CB = int (*)(const char *host);

constexpr int VAMO_TLS_VERIFY_REQUIRED = 2;
constexpr int VAMO_TLS_TIMEOUT_DEFAULT_S = 10;
// The deployment places the cloud operator's root certificate (PEM or DER) here.
constexpr const char *VAMO_TLS_ROOT_CA_PATH_DEFAULT = "/app/vamo/vamo_root_ca.pem";
constexpr size_t VAMO_TLS_CA_FILE_MAX = 64 * 1024;

int vamo_tls_init(void);
void vamo_tls_set_load_cert(int flag);
int vamo_tls_set_verify_mode(int mode);
void vamo_tls_set_dev_credential(const char *dev_id, const char *dev_key);

// The pre-shared-key credential each connection carries, made at run time from the device
// credentials (never stored): a printable identity of VAMO_TLS_PSK_ID_LEN characters and
// VAMO_TLS_PSK_KEY_LEN bytes of key material, from the MD5 digests of the device id and key,
// 16 fresh random bytes and 16 bytes from the TLS library's random source, with MD5 and
// AES-128-CBC. 0, or -1 while no device credentials are set. The pre-shared-key suite is not
// served with it: no server this device talks to takes it.
constexpr size_t VAMO_TLS_PSK_ID_LEN = 50;
constexpr size_t VAMO_TLS_PSK_KEY_LEN = 32;
int vamo_tls_psk_hook(uint8_t identity[VAMO_TLS_PSK_ID_LEN], uint8_t key[VAMO_TLS_PSK_KEY_LEN]);
// The root certificate file (a path in the board image); NULL restores the default.
void vamo_tls_set_root_ca_path(const char *path);
// The certificate list's hooks; NULL leaves that step out (only the root is trusted).
void vamo_tls_set_ca_hooks(VAMO_TLS_CA_LOAD_CB load, VAMO_TLS_CA_REPLACE_CB replace);
// Told once per handshake wait that outlasts a slice, with the board-clock millisecond at
// which a silent peer is given up (tests step the clock to it); NULL for none.
typedef void (*VAMO_TLS_WAIT_HOOK)(uint64_t deadline_ms);
void vamo_tls_set_wait_hook(VAMO_TLS_WAIT_HOOK hook);

// Parses a PEM text (with or without its NUL) or a DER certificate into the chain; the
// TLS library's status.
int vamo_tls_add_ca_cert(mbedtls_x509_crt *chain, const uint8_t *cert, size_t len);

// 0 when connected. From the moment *out is set the caller owns it, also on failure, and
// ends it with vamo_tls_disconnect. timeout_s bounds every wait for the peer in the handshake.
int vamo_tls_connect(VAMO_TLS_HANDLE *out, const char *host, uint16_t port, int verify_host, void *net_ctx,
                     VAMO_TLS_SEND_CB send_cb, VAMO_TLS_RECV_CB recv_cb, int fd, int timeout_s);
int vamo_tls_write(VAMO_TLS_HANDLE h, const uint8_t *data, uint32_t len);
int vamo_tls_read(VAMO_TLS_HANDLE h, uint8_t *buf, uint32_t size);
// Frees the connection; sends no close alert and leaves the socket to the caller.
int vamo_tls_disconnect(VAMO_TLS_HANDLE h);

// The handshake's socket callbacks (the context is the connection).
int __vamo_tls_socket_send_cb(void *ctx, const unsigned char *buf, size_t len);
int __vamo_tls_socket_recv_cb(void *ctx, unsigned char *buf, size_t len);
int vamo_tls_rng_cb(void *ctx, unsigned char *buf, size_t len);
void *vamo_tls_calloc(size_t count, size_t size);
void vamo_tls_free(void *p);
void vamo_tls_debug_cb(void *ctx, int level, const char *file, int line, const char *text);
