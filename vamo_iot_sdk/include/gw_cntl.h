// The gateway control record: the device's cloud identity (credentials, work state, ids and
// versions, activation keys and addresses), its device table, the application's callbacks and
// the handles of the core's timers. Four parts of it persist in the key-value store as JSON
// texts written by a small descriptor-driven serialiser; device records, schemas and an
// application block use the same store.
#pragma once

#include <cstdint>

#include "msg_queue.h"
#include "uni_thread.h"

// Store codes passed up unchanged.
constexpr int OPRT_KVS_KEY_MISSING = -901;
constexpr int OPRT_KVS_WRITE_FAILED = -934;
constexpr int OPRT_KVS_READ_FAILED = -935;
constexpr int OPRT_GW_CRED_INVALID = -936;
constexpr int OPRT_CJSON_PARSE_ERR = -802;
constexpr int OPRT_CJSON_GET_ERR = -803;

constexpr int GW_UUID_LEN = 25;
constexpr int GW_AUTH_KEY_LEN = 32;
constexpr int GW_TOKEN_LEN = 8;
constexpr int GW_REGION_LEN = 2;
constexpr int GW_REG_KEY_LEN = 4;
constexpr int GW_ID_LEN = 25;
constexpr int GW_VER_LEN = 20;
constexpr int GW_PK_LEN = 16;
constexpr int GW_SCHEMA_ID_LEN = 16;
constexpr int GW_MODULE_MAX = 4;
constexpr int GW_KEY_LEN = 16;
constexpr int GW_URL_LEN = 128;
constexpr int GW_TIME_Z_LEN = 10;
constexpr int GW_DST_LEN = 256;
constexpr int GW_WX_LEN = 32;
constexpr int GW_DEV_KEY_MAX = 31;  // "ddi-%s" keys are cut to this many characters
constexpr uint16_t GW_MSG_ID_NONE = 0xFFFF;

constexpr const char *GW_PV = "2.2";
constexpr const char *GW_BV = "30.01";
constexpr const char *GW_LPV = "3.3";
constexpr const char *GW_CADV = "1.0.1";
constexpr const char *GW_CDV = "1.0.0";

enum GW_WORK_STAT_E { GW_UNREGISTERED = 0, GW_REGISTERED = 1, GW_ACTIVATED = 2 };

enum GW_EXT_STAT_E {
    EXT_UNAUTH = 0,
    EXT_PROD_TEST = 1,
    EXT_NORMAL_S = 2,
    EXT_GW_UPGRD = 3,
    EXT_DEV_UPGRD = 4,
    EXT_REG_FAIL = 6,
    EXT_P2P_PWD_FAIL = 7,
    EXT_BIND_OTHER = 8,
};

struct gw_base_if {
    char uuid[GW_UUID_LEN + 1];
    char auth_key[GW_AUTH_KEY_LEN + 1];
    int32_t prod_test;
};

struct gw_wsm_t {
    uint8_t stat;
    char token[GW_TOKEN_LEN + 1];
    char region[GW_REGION_LEN + 1];
    char reg_key[GW_REG_KEY_LEN + 1];
};

struct gw_module_t {
    uint8_t tp;
    char ver[GW_VER_LEN + 1];
};
static_assert(sizeof(gw_module_t) == 22, "module entry: type byte and 21-byte version");

struct gw_desc_if {
    uint8_t abi;
    char id[GW_ID_LEN + 1];
    char swv[GW_VER_LEN + 1];
    char bv[GW_VER_LEN + 1];
    char pv[GW_VER_LEN + 1];
    char lpv[GW_VER_LEN + 1];
    char cadv[GW_VER_LEN + 1];
    char cdv[GW_VER_LEN + 1];
    char product_key[GW_PK_LEN + 1];
    char dev_swv[GW_VER_LEN + 1];
    char s_id[GW_SCHEMA_ID_LEN + 1];
    uint8_t tp;
    uint8_t attr_num;
    gw_module_t attr[GW_MODULE_MAX];
    int32_t sync;
};

struct gw_actv_if {
    char key[GW_KEY_LEN + 1];
    char lckey[GW_KEY_LEN + 1];
    char h_url[GW_URL_LEN + 1];
    char hs_url[GW_URL_LEN + 1];
    char hs_psk[GW_URL_LEN + 1];
    char mqm_url[GW_URL_LEN + 1];
    char mqs_url[GW_URL_LEN + 1];
    char mq_url[GW_URL_LEN + 1];
    char time_z[GW_TIME_Z_LEN + 1];
    char s_time_z[GW_DST_LEN + 1];
    char wx_app_id[GW_WX_LEN + 1];
    char wx_uuid[GW_WX_LEN + 1];
};

struct dev_if_t {
    char id[GW_ID_LEN + 1];
    char sw_ver[GW_VER_LEN + 1];
    char s_id[GW_SCHEMA_ID_LEN + 1];
    char pk[GW_PK_LEN + 1];
    int32_t uddd;
    uint8_t tp;
    int32_t bind;
    int32_t sync;
    uint8_t attr_num;
    gw_module_t attr[GW_MODULE_MAX];
};

struct fw_ug_info_t;
struct obj_dp_cmd_t;
struct raw_dp_cmd_t;
struct dp_query_t;

struct gw_cbs_t {
    void (*on_status)(int status);
    void (*on_gw_upgrade)(const fw_ug_info_t *info);
    void (*on_reset)(int type);
    void (*on_obj_dp_cmd)(const obj_dp_cmd_t *cmd);
    void (*on_raw_dp_cmd)(const raw_dp_cmd_t *cmd);
    void (*on_dp_query)(const dp_query_t *query);
    void (*on_dev_upgrade)(const char *dev_id, const fw_ug_info_t *info);
    // The application's permit before each MQTT connection attempt (0 = go ahead); the
    // session stays unconnected while it is unset.
    int (*permit_mqtt_connect)(void);
    // The camera layer's storage client: puts the log file to the cloud's object store as
    // "<log path>/<name>" and copies out the bucket and the log path (0 or its error). The
    // log query is answered by nothing while it is unset.
    int (*put_log_file)(const char *name, const uint8_t *data, uint32_t len, char *bucket, size_t bucket_size,
                        char *path, size_t path_size);
};

struct hash_map_t;
struct dev_cntl;

using GW_NW_STAT_CB = void (*)(int status);

struct gw_cntl_t {
    MUTEX_HDL_T mutex;  // guards ext_stat
    const char *serial_no;
    uint8_t ext_stat;
    int32_t is_fk;
    int32_t inited;
    gw_base_if gw_base;
    gw_wsm_t gw_wsm;
    gw_desc_if gw_if;
    gw_actv_if gw_actv;
    MUTEX_HDL_T dev_mutex;  // guards dev_num, dev_list, dev_map
    int32_t dev_num;
    dev_cntl *dev_list;
    hash_map_t *dev_map;
    gw_cbs_t gw_cbs;
    void *subdev_cbs[7];
    void *upgrade_job;
    TIMER_MSG_S *url_cfg_tm;
    TIMER_MSG_S *reg_tm;
    TIMER_MSG_S *actv_tm;
    TIMER_MSG_S *ver_sync_tm;
    TIMER_MSG_S *reset_log_tm;
    TIMER_MSG_S *silent_ug_tm;
    TIMER_MSG_S *dyn_cfg_tm;
    TIMER_MSG_S *dev_del_tm;
    uint16_t start_msg;
    uint16_t actv_msg;
    uint16_t ug_info_msg;
    uint16_t log_up_msg;
    uint16_t unreg_msg;
    uint16_t unactive_msg;
    uint16_t nw_stat_tm;
    GW_NW_STAT_CB nw_stat_cb;
};

// Serialiser descriptor: one per field.
enum VQ_DB_TYPE_E {
    VT_CHAR = 0,
    VT_BYTE = 1,
    VT_SHORT = 2,
    VT_USHORT = 3,
    VT_INT = 4,
    VT_BOOL = 5,
    VT_STRING = 6,
    VT_RAW = 7,
};

struct ws_db_desc_t {
    const char *key;
    uint8_t type;
    void *data;
    uint16_t len;  // field size for texts, byte count for raw bytes (set by a read)
};

// Record access
gw_cntl_t *get_gw_cntl(void);
void set_gw_ext_stat(uint8_t stat);
uint8_t get_gw_ext_stat(void);
uint8_t gw_get_abi(void);
void gw_set_preset_region(const char *region);
const char *gw_get_preset_region(void);
void gw_set_subdev_cbs(void *const cbs[7]);
int gw_get_lckey_crc(uint32_t *crc);

int gw_get_is_fk_flag(void);  // set by vamo_iot_set_is_fk, copied at init

// Storage layer
int ws_db_init(const char *dir, const uint8_t *key, uint32_t key_len);
int ws_db_uninit(void);
int __vq_serialize(const ws_db_desc_t *desc, uint32_t cnt, char **out, uint32_t *out_len);
int __vq_deserialize(const char *text, ws_db_desc_t *desc, uint32_t cnt);
int ws_db_serialize(const ws_db_desc_t *desc, uint32_t cnt, char **out, uint32_t *out_len);
int ws_db_serialize_free(char *text);
int ws_db_deserialize(const char *text, ws_db_desc_t *desc, uint32_t cnt);
int __vq_db_serialize_save(const char *key, const ws_db_desc_t *desc, uint32_t cnt);
int __vq_db_deserialize_restore(const char *key, ws_db_desc_t *desc, uint32_t cnt);

int wd_gw_base_if_write(const gw_base_if *bi);
int wd_gw_base_if_read(gw_base_if *bi);
int wd_gw_wsm_write(const gw_wsm_t *wsm);
int wd_gw_wsm_read(gw_wsm_t *wsm);
int wd_gw_desc_if_write(const gw_desc_if *di);
int wd_gw_desc_if_read(gw_desc_if *di);
int wd_gw_actv_if_write(const gw_actv_if *ai);
int wd_gw_actv_if_read(gw_actv_if *ai);
int wd_dev_if_write(const dev_if_t *di);
int wd_dev_if_read(uint32_t *index, dev_if_t *di);
int wd_dev_if_delete(const char *id);
int wd_dev_if_delete_all(void);
int wd_dev_schema_write(const char *s_id, const char *schema);
int wd_dev_schema_read(const char *s_id, char **schema);
int wd_dev_schema_delete(const char *s_id);
int ws_db_user_param_write(const uint8_t *data, uint32_t len);
int ws_db_user_param_read(uint8_t **data, uint32_t *len);
int wd_common_write(const char *key, const uint8_t *data, uint32_t len);
int wd_common_read(const char *key, uint8_t **data, uint32_t *len);
int wd_common_free(uint8_t *data);
int wd_common_delete(const char *key);
int wd_common_fuzzy_delete(const char *prefix);

// Initialisation: attach info's first byte is abi; modules are 22-byte entries.
int gw_cntl_init(const uint8_t *attach, const char *product_key, const char *swv, const char *dev_swv,
                 uint8_t tp, const gw_module_t *modules, uint32_t module_num);

// Started by gw_cntl_init once the record stands: the core's messages and timers and the
// start message. Owned by the activation and work-state module.
int gw_start_service(void);
