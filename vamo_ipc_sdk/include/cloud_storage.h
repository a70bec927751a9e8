// The device's client for the cloud's object storage: the storage configuration the cloud
// hands out (provider, short-lived credentials, bucket, endpoint, paths) and object uploads
// signed the way each provider wants (OSS HMAC-SHA1, S3 Signature Version 4, Azure
// shared-access tokens); the appending uploads and the AI detection post. Every entry returns
// 0 or a negative code. A configuration belongs to one user, which serialises its uploads.
#pragma once

#include <cstddef>
#include <cstdint>

#include <cjson/cJSON.h>

struct HTTP_SESSION_S;
struct http_inf_resp_t;

constexpr int CLOUD_STOR_TEXT_LEN = 128;     // every text member: at most 127 characters
constexpr int CLOUD_STOR_OBJ_PATH_LEN = 256;  // "<path>/<object name>" of the last upload
constexpr int CLOUD_STOR_TOKEN_LEN = 2048;    // security token or Azure query text

// Path kinds of an upload.
enum cloud_path_kind_e {
    CLOUD_PATH_MEDIA = 0,
    CLOUD_PATH_LOG = 1,
    CLOUD_PATH_DETECT = 2,
    CLOUD_PATH_PRESET = 3,
    CLOUD_PATH_EXTRA = 4,
    CLOUD_PATH_KIND_MAX = 4,
};

// Message-type flags of a configuration.
constexpr int32_t CLOUD_MSG_PIC = 0x1;
constexpr int32_t CLOUD_MSG_PCM = 0x2;
constexpr int32_t CLOUD_MSG_MEDIA = 0x4;

constexpr int32_t CLOUD_VIDEO_LONGEST_DEFAULT_S = 300;

constexpr int CLOUD_STOR_ERR_NO_URL = -1;
constexpr int CLOUD_STOR_ERR_PARAM = -2;
constexpr int CLOUD_STOR_ERR_MEM = -3;
constexpr int CLOUD_STOR_ERR_PUT = -5;
constexpr int CLOUD_STOR_ERR_REPLY = -803;
constexpr int CLOUD_STOR_ERR_STATUS = -943;

struct cloud_storage_config_t {
    char provider[CLOUD_STOR_TEXT_LEN];  // "oss", "s3" or "azure"
    char ak[CLOUD_STOR_TEXT_LEN];        // access key id; for "azure" the account (host prefix)
    char sk[CLOUD_STOR_TEXT_LEN];        // secret key: never logged
    char expiration[CLOUD_STOR_TEXT_LEN];
    char bucket[CLOUD_STOR_TEXT_LEN];
    char endpoint[CLOUD_STOR_TEXT_LEN];
    char region[CLOUD_STOR_TEXT_LEN];
    char media_path[CLOUD_STOR_TEXT_LEN];    // "mediaStor"
    char content_type[CLOUD_STOR_TEXT_LEN];  // of the current upload
    char log_path[CLOUD_STOR_TEXT_LEN];      // "log"
    char detect_path[CLOUD_STOR_TEXT_LEN];   // "detect"
    char preset_path[CLOUD_STOR_TEXT_LEN];   // "preset"
    char extra_path[CLOUD_STOR_TEXT_LEN];    // filled by nothing
    char obj_path[CLOUD_STOR_OBJ_PATH_LEN];  // "<path>/<object name>"
    char token[CLOUD_STOR_TOKEN_LEN];        // security token; "azure": "?...sv=..." query text
    char mode[CLOUD_STOR_TEXT_LEN];
    int32_t msg_type;            // CLOUD_MSG_* flags
    int32_t append_pos;
    int32_t video_longest_time;  // seconds
    int32_t mtu;
};
static_assert(offsetof(cloud_storage_config_t, media_path) == 7 * CLOUD_STOR_TEXT_LEN);
static_assert(offsetof(cloud_storage_config_t, obj_path) == 13 * CLOUD_STOR_TEXT_LEN);
static_assert(offsetof(cloud_storage_config_t, token) == 13 * CLOUD_STOR_TEXT_LEN + CLOUD_STOR_OBJ_PATH_LEN);
static_assert(offsetof(cloud_storage_config_t, msg_type) == 4096);
static_assert(sizeof(cloud_storage_config_t) == 4112);

// Detection configuration ("Motion"): 0, -2 without cfg, -803 bad reply, -2002 storage order
// expired or missing, or the action's code.
int cloud_get_detect_storage_config(cloud_storage_config_t *cfg);
// The host of a configuration's objects, whose CA an upload needs: "<ak><endpoint>" for
// "azure", "<bucket>.<endpoint>" otherwise. 0, or -2 when it does not fit.
int cloud_storage_host(const cloud_storage_config_t *cfg, char *out, size_t size);
// The device core's log upload: the detection configuration, its host's CA, one PUT of the
// log as "<log path>/<name>" over https ("application/txt"); the bucket and the log path are
// copied out for the cloud's notice. 0 or the failing step's error (logged).
int cloud_put_log_file(const char *name, const uint8_t *data, uint32_t len, char *bucket, size_t bucket_size,
                       char *path, size_t path_size);
// Full reader: flag 1 "MediaStor", 0 "Motion"; every credential member required.
int cloud_get_storage_config(cloud_storage_config_t *cfg, int flag);
// The positive "mtu" of the restriction configuration's "storage" member.
int cloud_get_storage_restriction_config(cloud_storage_config_t *cfg);
// Fills token, credentials and the preset path from an object the caller holds.
int cloud_set_preset_storage_config(cloud_storage_config_t *cfg, const cJSON *obj);

// One PUT of an object at "<path of kind>/<name>". 0; -2 bad input or kind above 4; -1 no URL
// handle (or a URL that does not fit); -5 the PUT failed.
int cloud_put_data_to_file(cloud_storage_config_t *cfg, const char *scheme, int path_kind, const char *name,
                           const char *content_type, const uint8_t *data, uint32_t len);
// Header callback of every upload (data: the configuration); signs per provider.
int __http_callback_add_put_custom_request_head(HTTP_SESSION_S *s, void *cfg, uint32_t stage);
// 0 for status 200 or 201, else -943.
int __http_callback_after_put(http_inf_resp_t *resp);

// Appending uploads: path kind 0 media, 1 log, otherwise detection. "oss" POSTs "?append";
// "s3" PUTs each piece as "<name><piece>". Other providers -2; a failed request -1.
int cloud_append_post_data_to_file(cloud_storage_config_t *cfg, const char *scheme, int path_kind, const char *name,
                                   const char *content_type, const uint8_t *data, uint32_t len, int32_t position,
                                   int piece);
// A file sent in appended pieces; the piece numbers, joined by commas, go to list (list_len
// bytes). -1 bad input, -2 missing file, -3 open failure, -4 allocation, -5 a failed piece.
int post_file_to_oss(cloud_storage_config_t *cfg, int https, int path_kind, const char *file_path, const char *name,
                     const char *content_type, char *list, size_t list_len);

// POSTs data to the AI detection server; each header only when given, "t" only when not 0.
// *result receives a copy of the reply's "result" (caller frees). -1 chunked reply or failure,
// -802 a reply that is not JSON.
int post_data_to_ai_server(const char *url, uint64_t time, const char *gw_id, const char *sign,
                           const char *sign_method, const char *session_id, const char *detect_type,
                           const uint8_t *data, uint32_t len, cJSON **result);
int __http_callback_ai_detect_put_head(HTTP_SESSION_S *s, void *data, uint32_t stage);
int __http_ai_callback_after_post(http_inf_resp_t *resp);

// Percent-encoding of a query value into out (3 * max_in + 1 bytes): A-Z a-z 0-9 - . _ ~ kept,
// everything else "%XX" upper-case. More than max_in input characters: out empty, -1.
int url_encode(char *out, const char *text, size_t max_in);
