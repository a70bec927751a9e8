// The descriptor-driven JSON serialiser and the store accessors of the gateway records,
// device records, schemas and the application block.
#include <cjson/cJSON.h>
#include <mbedtls/base64.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gw_cntl.h"
#include "kv_storge.h"
#include "mem_pool.h"
#include "uni_error.h"
#include "uni_log.h"
#include "uni_string.h"

namespace {

// Store keys of the gateway records. Renaming one leaves the values already saved under the old
// name unreachable.
constexpr const char *KEY_GW_BI = "gw_bi";
constexpr const char *KEY_GW_WSM = "gw_wsm";
constexpr const char *KEY_GW_DI = "gw_di";
constexpr const char *KEY_GW_AI = "gw_ai";
// Device records are kept as "ddi-" plus the device id, so the fuzzy calls can reach them all by
// this prefix.
constexpr const char *KEY_DDI_PREFIX = "ddi";
constexpr const char *KEY_USER_PARAM = "user_param_key";
// Capacity of the buffer that receives "dls_time"; a value that decodes to more bytes fails the
// whole gw_ai read.
constexpr uint16_t DLS_TIME_LEN = 257;

// A JSON string literal with every character escaped as JSON needs.
bool json_quote(const char *text, std::string *out)
{
    // Printing a lone string item yields the surrounding quotes too, so a"b comes out as "a\"b"
    // and the callers add none.
    cJSON *s = cJSON_CreateString(text);
    char *p = s ? cJSON_PrintUnformatted(s) : nullptr;
    cJSON_Delete(s);
    if (!p)
        return false;
    out->append(p);
    cJSON_free(p);
    return true;
}

// Field texts may arrive without a terminator inside their size: never read past it.
std::string field_text(const void *data, uint16_t size)
{
    // A field of size 4 holding abcd without a terminator gives those 4 characters; a shorter text
    // ends at its NUL.
    const char *p = static_cast<const char *>(data);
    return std::string(p, strnlen(p, size));
}

// Appends the value alone; __vq_serialize writes the key, colon and comma around it. Number and
// bool cases fill num and break to the shared append at the end, while texts and raw bytes append
// for themselves and return.
int add_value(const ws_db_desc_t *d, std::string *out)
{
    char num[24];
    switch (d->type) {
    case VT_CHAR:
        snprintf(num, sizeof(num), "%d", *static_cast<const int8_t *>(d->data));
        break;
    case VT_BYTE:
        snprintf(num, sizeof(num), "%u", *static_cast<const uint8_t *>(d->data));
        break;
    case VT_SHORT:
        snprintf(num, sizeof(num), "%d", *static_cast<const int16_t *>(d->data));
        break;
    case VT_USHORT:
        snprintf(num, sizeof(num), "%u", *static_cast<const uint16_t *>(d->data));
        break;
    case VT_INT:
        snprintf(num, sizeof(num), "%d", *static_cast<const int32_t *>(d->data));
        break;
    // A bool is read through an int32_t pointer, so the field behind the descriptor must be four
    // bytes wide.
    case VT_BOOL:
        snprintf(num, sizeof(num), "%s", *static_cast<const int32_t *>(d->data) ? "true" : "false");
        break;
    case VT_STRING: {
        std::string t = field_text(d->data, d->len);
        // An empty text is written as null, and read_field turns null back into a zeroed field, so
        // the round trip holds.
        if (t.empty()) {
            out->append("null");
            return OPRT_OK;
        }
        return json_quote(t.c_str(), out) ? OPRT_OK : OPRT_MALLOC_FAILED;
    }
    case VT_RAW: {
        if (d->len == 0) {
            out->append("null");
            return OPRT_OK;
        }
        size_t olen = 0;
        // Base64 turns each started group of 3 bytes into 4 characters, and the encoder also wants
        // room for a NUL. For 257 bytes that is 4 * 86 + 1 = 345. The olen it returns leaves the
        // NUL out, so the append takes the text alone.
        std::vector<unsigned char> b64(4 * ((d->len + 2) / 3) + 1);
        if (mbedtls_base64_encode(b64.data(), b64.size(), &olen, static_cast<const unsigned char *>(d->data),
                                  d->len) != 0)
            return OPRT_COM_ERROR;
        out->append("\"").append(reinterpret_cast<char *>(b64.data()), olen).append("\"");
        return OPRT_OK;
    }
    default:
        PR_ERR("type invalid %d", d->type);
        return OPRT_COM_ERROR;
    }
    out->append(num);
    return OPRT_OK;
}

// Both bounds are inclusive and out is untouched on failure. A wrong JSON type and an out-of-range
// number give different codes. A fraction within the range passes and is cut by the caller's cast:
// 2.9 becomes 2.
int read_number(const cJSON *v, double lo, double hi, double *out)
{
    if (!cJSON_IsNumber(v))
        return OPRT_CJSON_GET_ERR;
    if (v->valuedouble < lo || v->valuedouble > hi)
        return OPRT_COM_ERROR;
    *out = v->valuedouble;
    return OPRT_OK;
}

int read_field(const cJSON *root, ws_db_desc_t *d)
{
    const cJSON *v = cJSON_GetObjectItem(root, d->key);  // ASCII case ignored
    // An absent member is not an error: the field is zeroed, so a record saved before a field was
    // added still loads. The width comes from the type for numbers and from len for texts and raw
    // bytes.
    if (!v) {
        size_t n = d->type == VT_CHAR || d->type == VT_BYTE    ? 1
                   : d->type == VT_SHORT || d->type == VT_USHORT ? 2
                   : d->type == VT_INT || d->type == VT_BOOL     ? 4
                                                                 : d->len;
        memset(d->data, 0, n);
        return OPRT_OK;
    }
    double x = 0;
    int ret = OPRT_OK;
    switch (d->type) {
    case VT_CHAR:
        if ((ret = read_number(v, -128, 127, &x)) == OPRT_OK)
            *static_cast<int8_t *>(d->data) = static_cast<int8_t>(x);
        return ret;
    case VT_BYTE:
        if ((ret = read_number(v, 0, 255, &x)) == OPRT_OK)
            *static_cast<uint8_t *>(d->data) = static_cast<uint8_t>(x);
        return ret;
    case VT_SHORT:
        if ((ret = read_number(v, -32768, 32767, &x)) == OPRT_OK)
            *static_cast<int16_t *>(d->data) = static_cast<int16_t>(x);
        return ret;
    case VT_USHORT:
        if ((ret = read_number(v, 0, 65535, &x)) == OPRT_OK)
            *static_cast<uint16_t *>(d->data) = static_cast<uint16_t>(x);
        return ret;
    // Unlike the narrower types, an out-of-range number is clamped here instead of being refused.
    case VT_INT:
        if (!cJSON_IsNumber(v))
            return OPRT_CJSON_GET_ERR;
        *static_cast<int32_t *>(d->data) = v->valueint;  // cJSON saturates to the s32 range
        return OPRT_OK;
    case VT_BOOL:
        // Only JSON true or false is accepted; a stored 1 or 0 fails, so changing a field between
        // VT_BYTE and VT_BOOL breaks records already saved.
        if (!cJSON_IsBool(v))
            return OPRT_CJSON_GET_ERR;
        *static_cast<int32_t *>(d->data) = cJSON_IsTrue(v) ? 1 : 0;
        return OPRT_OK;
    case VT_STRING:
        if (cJSON_IsNull(v)) {
            memset(d->data, 0, d->len);
            return OPRT_OK;
        }
        if (!cJSON_IsString(v))
            return OPRT_CJSON_GET_ERR;
        // The text must be shorter than the field to leave room for the terminator: a 17-byte
        // field takes at most 16 bytes. A longer one is refused, not cut.
        if (d->len == 0 || strlen(v->valuestring) >= d->len)
            return OPRT_COM_ERROR;
        // Clearing the whole field first supplies the terminator and removes the tail of a longer
        // earlier text.
        memset(d->data, 0, d->len);
        memcpy(d->data, v->valuestring, strlen(v->valuestring));
        return OPRT_OK;
    case VT_RAW: {
        if (cJSON_IsNull(v)) {
            // For raw bytes null means no data: len drops to 0 and the buffer is left as it was.
            d->len = 0;
            return OPRT_OK;
        }
        if (!cJSON_IsString(v))
            return OPRT_CJSON_GET_ERR;
        size_t olen = 0;
        const auto *src = reinterpret_cast<const unsigned char *>(v->valuestring);
        // With no destination the decoder just reports the size in olen, and valid input returns a
        // buffer-too-small code. That is why the invalid-character code alone counts as an error
        // here, next to a size above the capacity.
        if (mbedtls_base64_decode(nullptr, 0, &olen, src, strlen(v->valuestring)) ==
                MBEDTLS_ERR_BASE64_INVALID_CHARACTER ||
            olen > d->len)
            return OPRT_COM_ERROR;
        if (mbedtls_base64_decode(static_cast<unsigned char *>(d->data), d->len, &olen, src,
                                  strlen(v->valuestring)) != 0)
            return OPRT_COM_ERROR;
        // On entry len is the capacity, from here on the number of bytes decoded. A descriptor
        // must have len set again before it is used for another read.
        d->len = static_cast<uint16_t>(olen);
        return OPRT_OK;
    }
    default:
        PR_ERR("type invalid %d", d->type);
        return OPRT_COM_ERROR;
    }
}

// Keeps a missing key apart from the other failures, which all become OPRT_KVS_READ_FAILED, so a
// caller can tell a record that was not saved from one that could not be read. On success the
// caller releases data with kvs_free_data.
int store_read(const char *key, uint8_t **data, uint32_t *len)
{
    int ret = kvs_read(key, data, len);
    if (ret == OPRT_OK)
        return OPRT_OK;
    PR_ERR("kvs_read fails %s %d", key, ret);
    return ret == OPRT_KVS_KEY_MISSING ? OPRT_KVS_KEY_MISSING : OPRT_KVS_READ_FAILED;
}

// Builds "ddi-abc" for id "abc", cut to GW_DEV_KEY_MAX characters. Write and delete both go
// through here, so they agree on the key.
void dev_key(const char *id, char out[GW_DEV_KEY_MAX + 1])
{
    snprintf(out, GW_DEV_KEY_MAX + 1, "%s-%s", KEY_DDI_PREFIX, id);
}

// The field must be a true array: for a pointer, sizeof would give the pointer's size and not the
// text's.
#define DESC_TEXT(k, f) {k, VT_STRING, (f), sizeof(f)}
// The type must match the width of the field, because add_value and read_field access numbers by
// type and ignore len.
#define DESC_NUM(k, t, f) {k, t, &(f), sizeof(f)}

}  // namespace

int ws_db_init(const char *dir, const uint8_t *key, uint32_t key_len)
{
    int ret = kvs_init(dir, key, key_len);
    if (ret != OPRT_OK)
        PR_ERR("kvs init fails %d", ret);
    return ret;
}

int ws_db_uninit(void) { return kvs_deinit(); }

// Builds one flat JSON object in descriptor order. The block comes from Malloc and belongs to the
// caller, who releases it through ws_db_serialize_free. On failure out is left alone. The optional
// out_len does not count the terminator. A cnt of 0 gives "{}", even without descriptors.
int __vq_serialize(const ws_db_desc_t *desc, uint32_t cnt, char **out, uint32_t *out_len)
{
    if (!out || (cnt > 0 && !desc))
        return OPRT_INVALID_PARM;
    std::string text = "{";
    for (uint32_t i = 0; i < cnt; i++) {
        if (!desc[i].key || !desc[i].data)
            return OPRT_INVALID_PARM;
        if (!json_quote(desc[i].key, &text))
            return OPRT_MALLOC_FAILED;
        text.append(":");
        int ret = add_value(&desc[i], &text);
        if (ret != OPRT_OK)
            return ret;
        text.append(",");
    }
    if (cnt > 0) {
        // Each member left a comma behind it; the last one becomes a space, as in
        // {"stat":3,"token":null }, which is still valid JSON.
        text.back() = ' ';
        text.append("}");
    } else {
        text.append("}");
    }
    auto *buf = static_cast<char *>(Malloc(static_cast<int>(text.size() + 1)));
    if (!buf)
        return OPRT_MALLOC_FAILED;
    memcpy(buf, text.c_str(), text.size() + 1);
    *out = buf;
    if (out_len)
        *out_len = static_cast<uint32_t>(text.size());
    return OPRT_OK;
}

// Fills the fields behind the descriptors in order and stops at the first that fails, so the
// fields before it already hold new values. Members of the text that no descriptor names are
// ignored.
int __vq_deserialize(const char *text, ws_db_desc_t *desc, uint32_t cnt)
{
    if (!text || (cnt > 0 && !desc))
        return OPRT_INVALID_PARM;
    cJSON *root = cJSON_Parse(text);
    if (!root) {
        PR_ERR("json parse fails");
        return OPRT_CJSON_PARSE_ERR;
    }
    int ret = OPRT_OK;
    for (uint32_t i = 0; i < cnt && ret == OPRT_OK; i++) {
        ret = desc[i].key && desc[i].data ? read_field(root, &desc[i]) : OPRT_INVALID_PARM;
        if (ret != OPRT_OK)
            PR_ERR("deserial fails %d", ret);
    }
    cJSON_Delete(root);
    return ret;
}

int ws_db_serialize(const ws_db_desc_t *desc, uint32_t cnt, char **out, uint32_t *out_len)
{
    return __vq_serialize(desc, cnt, out, out_len);
}

// Pairs with the Malloc in __vq_serialize; the text does not come from cJSON or the store.
int ws_db_serialize_free(char *text)
{
    Free(text);
    return OPRT_OK;
}

int ws_db_deserialize(const char *text, ws_db_desc_t *desc, uint32_t cnt)
{
    return __vq_deserialize(text, desc, cnt);
}

// Serialises and writes under key. Serialiser errors are passed on as they are, while a store
// failure of whatever kind becomes OPRT_KVS_WRITE_FAILED. An empty descriptor list is refused
// here, though __vq_serialize accepts one.
int __vq_db_serialize_save(const char *key, const ws_db_desc_t *desc, uint32_t cnt)
{
    if (!key || !desc || cnt == 0)
        return OPRT_INVALID_PARM;
    char *text = nullptr;
    uint32_t len = 0;
    int ret = __vq_serialize(desc, cnt, &text, &len);
    if (ret != OPRT_OK)
        return ret;
    // The extra byte stores the terminator along with the text.
    ret = kvs_write(key, reinterpret_cast<const uint8_t *>(text), len + 1);
    Free(text);
    if (ret != OPRT_OK) {
        PR_ERR("kvs_write fails %s %d", key, ret);
        return OPRT_KVS_WRITE_FAILED;
    }
    return OPRT_OK;
}

int __vq_db_deserialize_restore(const char *key, ws_db_desc_t *desc, uint32_t cnt)
{
    if (!key || !desc || cnt == 0)
        return OPRT_INVALID_PARM;
    uint8_t *data = nullptr;
    uint32_t len = 0;
    int ret = store_read(key, &data, &len);
    if (ret != OPRT_OK)
        return ret;
    // The stored text carries its terminator; a damaged value may not.
    std::string text(reinterpret_cast<char *>(data), strnlen(reinterpret_cast<char *>(data), len));
    // The string holds its own copy, so the store's buffer can go before parsing, whatever the
    // parse returns.
    kvs_free_data(data);
    return __vq_deserialize(text.c_str(), desc, cnt);
}

// --- the four gateway records -------------------------------------------------------------

namespace {

// The descriptors point into the record, which must outlive them. Save and restore share this one
// list, so the JSON names cannot drift apart; the builders below work the same way.
std::vector<ws_db_desc_t> base_desc(gw_base_if *b)
{
    return {DESC_TEXT("uuid", b->uuid), DESC_TEXT("auth_key", b->auth_key),
            DESC_NUM("prod_test", VT_BOOL, b->prod_test)};
}

std::vector<ws_db_desc_t> wsm_desc(gw_wsm_t *w)
{
    return {DESC_NUM("stat", VT_BYTE, w->stat), DESC_TEXT("token", w->token), DESC_TEXT("region", w->region),
            DESC_TEXT("reg_key", w->reg_key)};
}

// The module names are fixed texts, so descriptors may point at them.
const char *const MST_TP[GW_MODULE_MAX] = {"mst_tp_0", "mst_tp_1", "mst_tp_2", "mst_tp_3"};
// Both tables need a name for each of the GW_MODULE_MAX slots. If that constant grows alone, the
// new entries are null and __vq_serialize refuses the record.
const char *const MST_VER[GW_MODULE_MAX] = {"mst_ver_0", "mst_ver_1", "mst_ver_2", "mst_ver_3"};

// Adds every slot, whatever attr_num says, so the set of members in a record stays fixed.
void add_modules(std::vector<ws_db_desc_t> *v, gw_module_t *attr)
{
    for (int i = 0; i < GW_MODULE_MAX; i++) {
        v->push_back(DESC_NUM(MST_TP[i], VT_BYTE, attr[i].tp));
        v->push_back(DESC_TEXT(MST_VER[i], attr[i].ver));
    }
}

// The sync flag travels through a byte of the caller's instead of the record's own field; that
// byte must live until the save or restore is done.
std::vector<ws_db_desc_t> di_desc(gw_desc_if *d, uint8_t *sync_byte)
{
    std::vector<ws_db_desc_t> v = {
        DESC_NUM("abi", VT_BYTE, d->abi),    DESC_TEXT("id", d->id),
        DESC_TEXT("swv", d->swv),           DESC_TEXT("bv", d->bv),
        DESC_TEXT("pv", d->pv),             DESC_TEXT("lpv", d->lpv),
        DESC_TEXT("pk", d->product_key),    DESC_TEXT("cadv", d->cadv),
        DESC_TEXT("cdv", d->cdv),           DESC_TEXT("dev_swv", d->dev_swv),
        DESC_TEXT("s_id", d->s_id),         DESC_NUM("dtp", VT_BYTE, d->tp),
        {"sync", VT_BYTE, sync_byte, 1},    DESC_NUM("attr_num", VT_BYTE, d->attr_num),
    };
    add_modules(&v, d->attr);
    return v;
}

std::vector<ws_db_desc_t> ai_desc(gw_actv_if *a)
{
    return {DESC_TEXT("key", a->key),         DESC_TEXT("lckey", a->lckey),     DESC_TEXT("h_url", a->h_url),
            DESC_TEXT("hs_url", a->hs_url),   DESC_TEXT("hs_psk", a->hs_psk),   DESC_TEXT("mqm_url", a->mqm_url),
            DESC_TEXT("mqs_url", a->mqs_url), DESC_TEXT("mq_url", a->mq_url),   DESC_TEXT("time_z", a->time_z),
            DESC_TEXT("s_time_z", a->s_time_z), DESC_TEXT("wx_app_id", a->wx_app_id),
            DESC_TEXT("wx_uuid", a->wx_uuid)};
}

// Here sync is stored as true or false, whereas the gateway record stores its sync as a number.
std::vector<ws_db_desc_t> dev_desc(dev_if_t *d)
{
    std::vector<ws_db_desc_t> v = {
        DESC_TEXT("id", d->id),          DESC_TEXT("sw_ver", d->sw_ver),     DESC_TEXT("s_id", d->s_id),
        DESC_TEXT("pk", d->pk),          DESC_NUM("tp", VT_BYTE, d->tp),     DESC_NUM("bind", VT_BOOL, d->bind),
        DESC_NUM("sync", VT_BOOL, d->sync), DESC_NUM("uddd", VT_INT, d->uddd), DESC_NUM("attr_num", VT_BYTE, d->attr_num),
    };
    add_modules(&v, d->attr);
    return v;
}

int save(const char *key, std::vector<ws_db_desc_t> v)
{
    return __vq_db_serialize_save(key, v.data(), static_cast<uint32_t>(v.size()));
}

// The list is a copy, but its pointers still lead to the record, so the values arrive there; a len
// changed by a raw field is lost with the copy.
int restore(const char *key, std::vector<ws_db_desc_t> v)
{
    return __vq_db_deserialize_restore(key, v.data(), static_cast<uint32_t>(v.size()));
}

// Returns ret unchanged so it can wrap a call. The fail_fmt text must hold exactly one %d, which
// receives ret.
int log_result(int ret, const char *fail_fmt, const char *what)
{
    if (ret != OPRT_OK)
        PR_ERR(fail_fmt, ret);
    else
        PR_DEBUG("%s ok", what);
    return ret;
}

}  // namespace

int wd_gw_base_if_write(const gw_base_if *bi)
{
    if (!bi)
        return OPRT_INVALID_PARM;
    // Descriptors carry writable data pointers, so a const record is copied first; the other
    // record writers do the same.
    gw_base_if copy = *bi;
    return log_result(save(KEY_GW_BI, base_desc(&copy)), "gw base write fails %d", "gw base write");
}

// Fills the caller's record in place; after a failure it may be partly overwritten. This holds for
// the other gateway record reads too.
int wd_gw_base_if_read(gw_base_if *bi)
{
    if (!bi)
        return OPRT_INVALID_PARM;
    return log_result(restore(KEY_GW_BI, base_desc(bi)), "gw base read fails %d", "gw base read");
}

int wd_gw_wsm_write(const gw_wsm_t *wsm)
{
    if (!wsm)
        return OPRT_INVALID_PARM;
    gw_wsm_t copy = *wsm;
    return log_result(save(KEY_GW_WSM, wsm_desc(&copy)), "gw_wsm write fails %d", "gw_wsm write");
}

int wd_gw_wsm_read(gw_wsm_t *wsm)
{
    if (!wsm)
        return OPRT_INVALID_PARM;
    return log_result(restore(KEY_GW_WSM, wsm_desc(wsm)), "gw_wsm read fails %d", "gw_wsm read");
}

int wd_gw_desc_if_write(const gw_desc_if *di)
{
    if (!di)
        return OPRT_INVALID_PARM;
    gw_desc_if copy = *di;
    // Keeps the low 8 bits: 1 is stored as 1, 0x101 also as 1.
    uint8_t sync = static_cast<uint8_t>(copy.sync & 0xFF);
    return log_result(save(KEY_GW_DI, di_desc(&copy, &sync)), "gw_di write fails %d", "gw_di write");
}

int wd_gw_desc_if_read(gw_desc_if *di)
{
    if (!di)
        return OPRT_INVALID_PARM;
    uint8_t sync = 0;
    int ret = restore(KEY_GW_DI, di_desc(di, &sync));
    // Set even when the restore failed, in which case it is 0 unless the stored byte had already
    // been read.
    di->sync = sync;
    // An empty version is allowed. One that is malformed turns the read into an error although the
    // record has been filled by then.
    if (ret == OPRT_OK && di->swv[0] && !check_version_format(di->swv)) {
        PR_ERR("di->sw_ver:%s", di->swv);
        ret = OPRT_COM_ERROR;
    }
    if (ret == OPRT_OK && di->dev_swv[0] && !check_version_format(di->dev_swv)) {
        PR_ERR("di->dev_sw_ver:%s", di->dev_swv);
        ret = OPRT_COM_ERROR;
    }
    return log_result(ret, "gw_di read fails %d", "gw_di read");
}

int wd_gw_actv_if_write(const gw_actv_if *ai)
{
    if (!ai)
        return OPRT_INVALID_PARM;
    gw_actv_if copy = *ai;
    return log_result(save(KEY_GW_AI, ai_desc(&copy)), "gw_ai write fails %d", "gw_ai write");
}

int wd_gw_actv_if_read(gw_actv_if *ai)
{
    if (!ai)
        return OPRT_INVALID_PARM;
    // An older form carried the summer-time table as bytes: accepted and dropped.
    std::vector<uint8_t> dls(DLS_TIME_LEN);
    std::vector<ws_db_desc_t> v = ai_desc(ai);
    // Added on the read side alone, so a record written from now on no longer carries it. The
    // buffer has to stay alive until restore returns.
    v.push_back({"dls_time", VT_RAW, dls.data(), DLS_TIME_LEN});
    return log_result(restore(KEY_GW_AI, v), "gw_ai read fails %d", "gw_ai read");
}

// --- device records, schemas, the application block, direct access ----------------------

int wd_dev_if_write(const dev_if_t *di)
{
    if (!di)
        return OPRT_INVALID_PARM;
    dev_if_t copy = *di;
    char key[GW_DEV_KEY_MAX + 1];
    dev_key(copy.id, key);
    return save(key, dev_desc(&copy));
}

// Reads one device record found by prefix. The index goes to kvs_fuzz_read by pointer, which makes
// it that call's to interpret and update. The record is zeroed first, so a failed search leaves it
// empty.
int wd_dev_if_read(uint32_t *index, dev_if_t *di)
{
    if (!index || !di)
        return OPRT_INVALID_PARM;
    memset(di, 0, sizeof(*di));
    uint8_t *data = nullptr;
    uint32_t len = 0;
    int ret = kvs_fuzz_read(KEY_DDI_PREFIX, index, &data, &len);
    if (ret != OPRT_OK) {
        PR_ERR("ddi fuzzy read fails %d", ret);
        // Passed on unchanged, unlike in store_read, so the caller sees the store's own reason.
        return ret;
    }
    std::string text(reinterpret_cast<char *>(data), strnlen(reinterpret_cast<char *>(data), len));
    kvs_free_data(data);
    std::vector<ws_db_desc_t> v = dev_desc(di);
    ret = __vq_deserialize(text.c_str(), v.data(), static_cast<uint32_t>(v.size()));
    if (ret != OPRT_OK)
        PR_ERR("ddi read fails %d", ret);
    return ret;
}

int wd_dev_if_delete(const char *id)
{
    if (!id)
        return OPRT_INVALID_PARM;
    char key[GW_DEV_KEY_MAX + 1];
    dev_key(id, key);
    return kvs_delete(key) == OPRT_OK ? OPRT_OK : OPRT_KVS_WRITE_FAILED;
}

int wd_dev_if_delete_all(void) { return kvs_fuzz_delete(KEY_DDI_PREFIX); }

// The s_id itself is the key, with no prefix, so schemas share one key space with the gateway
// records and the wd_common entries. The terminator is stored too.
int wd_dev_schema_write(const char *s_id, const char *schema)
{
    if (!s_id || !schema)
        return OPRT_INVALID_PARM;
    int ret = kvs_write(s_id, reinterpret_cast<const uint8_t *>(schema), static_cast<uint32_t>(strlen(schema) + 1));
    return ret == OPRT_OK ? OPRT_OK : OPRT_KVS_WRITE_FAILED;
}

int wd_dev_schema_read(const char *s_id, char **schema)
{
    if (!s_id || !schema)
        return OPRT_INVALID_PARM;
    uint8_t *data = nullptr;
    uint32_t len = 0;
    if (kvs_read(s_id, &data, &len) != OPRT_OK)
        return OPRT_KVS_WRITE_FAILED;
    // Handed out as a terminated text even when the stored value lost its terminator.
    size_t n = strnlen(reinterpret_cast<char *>(data), len);
    // The store's buffer needs kvs_free_data, so the caller gets a separate Malloc block to own.
    // On failure schema is not set.
    auto *text = static_cast<char *>(Malloc(static_cast<int>(n + 1)));
    if (!text) {
        kvs_free_data(data);
        return OPRT_MALLOC_FAILED;
    }
    memcpy(text, data, n);
    text[n] = '\0';
    kvs_free_data(data);
    *schema = text;
    return OPRT_OK;
}

int wd_dev_schema_delete(const char *s_id)
{
    if (!s_id)
        return OPRT_INVALID_PARM;
    return kvs_delete(s_id) == OPRT_OK ? OPRT_OK : OPRT_KVS_WRITE_FAILED;
}

// The application block is stored as plain bytes, without JSON or an added terminator, and must
// not be empty.
int ws_db_user_param_write(const uint8_t *data, uint32_t len)
{
    if (!data || len == 0)
        return OPRT_INVALID_PARM;
    return kvs_write(KEY_USER_PARAM, data, len);
}

// The buffer comes straight from kvs_read, so it is released with kvs_free_data, which
// wd_common_free wraps.
int ws_db_user_param_read(uint8_t **data, uint32_t *len)
{
    if (!data || !len)
        return OPRT_INVALID_PARM;
    return kvs_read(KEY_USER_PARAM, data, len);
}

// Unlike the application block, a length of 0 is passed on to the store. The wd_common calls
// return the store's codes unchanged.
int wd_common_write(const char *key, const uint8_t *data, uint32_t len)
{
    if (!key || !data)
        return OPRT_INVALID_PARM;
    return kvs_write(key, data, len);
}

int wd_common_read(const char *key, uint8_t **data, uint32_t *len)
{
    if (!key || !data || !len)
        return OPRT_INVALID_PARM;
    return kvs_read(key, data, len);
}

int wd_common_free(uint8_t *data) { return kvs_free_data(data); }

int wd_common_delete(const char *key)
{
    if (!key)
        return OPRT_INVALID_PARM;
    return kvs_delete(key);
}

int wd_common_fuzzy_delete(const char *prefix)
{
    if (!prefix)
        return OPRT_INVALID_PARM;
    return kvs_fuzz_delete(prefix);
}
