// Cloud HTTPS API client: each action is a signed POST whose body is AES-128-ECB encrypted
// JSON; the reply's result is checked against its signature before it is decrypted.
#pragma once

#include <cjson/cJSON.h>

#include <cstdint>

#include "../http/http_inf.h"

constexpr int IOT_POST_T_ROOM = 20;     // spare bytes a body buffer needs for the appended time
constexpr int IOT_POST_COPY_EXTRA = 30; // a copied body's buffer is this much longer than its text
constexpr int IOT_URL_PARAMS = 10;
constexpr int IOT_RX_PIECE = 2048;
constexpr int IOT_RX_STEP = 30720;
// The longest reply body taken: the server's length or its chunks beyond it are refused
// before memory is taken for them.
constexpr uint32_t IOT_REPLY_MAX = 256 * 1024;

constexpr int IOT_ERR_URL_HANDLE = -716;
constexpr int IOT_ERR_JSON = -802;
constexpr int IOT_ERR_MEMBER = -803;
constexpr int IOT_ERR_GW_NOT_EXISTS = -927;
constexpr int IOT_ERR_UNKNOWN = -933;
constexpr int IOT_ERR_DEV_ID_ILLEGAL = -946;
constexpr int IOT_ERR_RESET_FACTORY = -947;
constexpr int IOT_ERR_API_VERSION = -948;
constexpr int IOT_ERR_ALREADY_BIND = -949;
constexpr int IOT_ERR_REPLY_LONG = -950;
constexpr int IOT_ERR_STORAGE_ORDER = -2002;
constexpr int IOT_ERR_REMOTE_UNKNOWN = -2006;
constexpr int IOT_ERR_REMOVED = -2007;
constexpr int IOT_ERR_SIGNATURE = -2008;
constexpr int IOT_ERR_DEVICE_WRONG = -2009;
constexpr int IOT_ERR_WORK_NO_EXISTS = -2010;

int __iot_common_post(const char *url, const char *action, const char *ver, const char *uuid, const char *key,
                      const char *dev_id, char *body, uint32_t body_size, const char *other, cJSON **result);
int __httpc_gw_common_cb(http_inf_resp_t *resp);
const char *http_url(void);
const char *http_active_url(void);
int httpc_common_post(const char *action, const char *ver, const char *uuid, const char *dev_id, const char *body,
                      const char *other, cJSON **result);
int httpc_common_post_inplace(const char *action, const char *ver, const char *uuid, const char *dev_id,
                              char *body, uint32_t body_size, const char *other, cJSON **result);
int httpc_err_code_map(const char *name);
int httpc_storage_order_err_code(const char *name);
