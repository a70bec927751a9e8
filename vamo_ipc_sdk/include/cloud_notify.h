// Event notifications with pictures: the detection storage configuration and its CA kept
// fresh, the content uploads (pictures encrypted per file), the notification message naming
// the stored objects, and its report as a raw data point (or a signed download URL of the
// picture). Everything runs in the caller's thread under the caller's notification mutex, so
// one notification is in flight at a time.
#pragma once

#include <cstddef>
#include <cstdint>

struct cloud_storage_config_t;
struct log_seq;

constexpr uint32_t NOTIFY_BUCKET_LEN = 64;       // 63 characters and the NUL
constexpr uint32_t NOTIFY_FILE_KEY_LEN = 33;     // 32 characters and the NUL; empty: not encrypted
constexpr uint32_t NOTIFY_OBJECT_LEN = 256;      // 255 characters and the NUL
constexpr uint32_t NOTIFY_RANDOM_KEY_LEN = 16;   // a per-file key: lower-case hexadecimal
constexpr uint32_t NOTIFY_CONTENT_KEY_LEN = 16;  // the caller's key of a media or PCM content
constexpr uint32_t NOTIFY_CONFIG_REFRESH_S = 600;
constexpr uint32_t NOTIFY_SNAPSHOT_URL_LEN = 2048;
constexpr int NOTIFY_SNAPSHOT_EXPIRES_S = 60;
constexpr int NOTIFY_CA_TYPE_DETECT = 2;

constexpr int NOTIFY_ERR_NO_MSG = -1;
constexpr int NOTIFY_ERR_PARAM = -2;
constexpr int NOTIFY_ERR_MALLOC = -3;
constexpr int NOTIFY_ERR_UNSUPPORTED = -4;  // kind not allowed by the configuration, or suffix
constexpr int NOTIFY_ERR_CONTENT_INIT = -1100;
constexpr int NOTIFY_ERR_PUT = -1102;
constexpr int NOTIFY_ERR_PACK = -1103;

// One stored object of a message.
struct notification_file_t {
    char key[NOTIFY_FILE_KEY_LEN];
    char name[NOTIFY_OBJECT_LEN];
};
static_assert(sizeof(notification_file_t) == 289, "file entry: key text, object name");

// A message for a fixed number of files: this header, then `capacity` file entries, in one
// zeroed allocation. The capacity is recorded so a pack never writes past the allocation.
struct notification_message_t {
    uint32_t count;     // entries packed
    uint32_t capacity;  // entries allocated
    char bucket[NOTIFY_BUCKET_LEN];
};
static_assert(sizeof(notification_message_t) == 72, "message header: count, capacity, bucket");

// The i-th file entry of a message (i below its capacity).
notification_file_t *notification_message_file(notification_message_t *msg, uint32_t i);
const notification_file_t *notification_message_file(const notification_message_t *msg, uint32_t i);

// Allocates and zeroes a message for n files; its size in bytes, or 0.
uint32_t notification_message_malloc(uint32_t n, notification_message_t **out);
int notification_message_free(notification_message_t *msg);
// Empties a message for another try, keeping its capacity.
void notification_message_clear(notification_message_t *msg);
// Appends the object the last upload wrote, with its key text (nullptr: not encrypted).
int __message_pack(const char *key, notification_message_t *msg);

// Picture upload: object "<time>.<suffix>", encrypted in the picture container with a fresh
// per-file key when encrypt is set.
int notification_content_upload_from_buffer(uint32_t time, const char *suffix, const uint8_t *data, uint32_t len,
                                            int encrypt, notification_message_t *msg);
// Picture ("jpeg", "png": encrypted per file), media ("media") or recording ("pcm": sent as
// given, the entry carrying the caller's 16-byte key), as the configuration allows.
int notification_content_upload_from_buffer_generic(uint32_t time, const char *suffix, const uint8_t *data,
                                                    uint32_t len, const uint8_t *key, notification_message_t *msg);

// The message as a raw data point of the gateway, retransmitted, waiting timeout_s.
int notification_message_upload_with_time(uint8_t dp, const notification_message_t *msg, uint32_t timeout_s,
                                          const char *time_str);
int notification_message_upload(uint8_t dp, const notification_message_t *msg, uint32_t timeout_s);
int notification_message_upload_generic(uint8_t dp, const notification_message_t *msg, uint32_t timeout_s,
                                        const char *event_name, const char *with, const char *type,
                                        const char *extra);
// A signed download URL of the last uploaded object as a raw data point (msg is not read).
int notification_snapshot_message_upload(uint8_t dp, const notification_message_t *msg, uint32_t timeout_s);

// The message texts (new blocks the caller frees with Free), nullptr when allocation fails.
char *notification_message_json(const notification_message_t *msg);
char *notification_message_json_generic(const notification_message_t *msg, const char *event_name,
                                        const char *with, const char *type, const char *extra);
// The phone's download URL of the configuration's current object at POSIX time now: a
// presigned GET for "s3" and OSS, the blob URL for "azure" (with the stored token only when it
// grants reading alone). 0, -2 for missing arguments or a URL that does not fit.
int notification_snapshot_url(const cloud_storage_config_t *cfg, uint32_t now, char *out, size_t size);

// Refreshes the detection storage configuration and its host's CA when due (600 s).
int __content_check_init(void);
int notification_content_inited(void);
// The detection configuration the uploads use (tests read its current object).
cloud_storage_config_t *notification_detect_config(void);
// Forgets the detection configuration (the next notification fetches it).
void notification_content_reset(void);

// Draws a per-file key: NOTIFY_RANDOM_KEY_LEN lower-case hexadecimal characters and a NUL.
int notification_random_key(char *out, size_t size);

// The "notify" online-log sequence, made once at SDK start; its error callback posts the
// frozen sequence's text to the online log service.
int notify_log_seq_init(log_seq **out);
void log_notify_err_log_seq_cb(log_seq *ls, uint32_t err_time, uint8_t erc);
// Steps of the "notify" sequence (nothing happens before it is made).
void notify_seq_restart(void);
void notify_seq_int(uint8_t id, int32_t value);
void notify_seq_time(uint8_t id, uint32_t secs);
void notify_seq_err_str(uint8_t id, const char *tag);
void notify_seq_err_int(uint8_t id, int32_t value);
