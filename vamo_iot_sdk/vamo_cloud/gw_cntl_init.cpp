// Loading the gateway record at start: checks of the stored state against the firmware, the
// refresh of versions in memory, and the factory reset when the stored state does not fit.
#include <strings.h>

#include <cstring>

#include "dev_cntl.h"
#include "gw_cntl.h"
#include "gw_upgrade.h"
#include "hash_map.h"
#include "https/http_gw_fields.h"
#include "mem_pool.h"
#include "uni_error.h"
#include "uni_log.h"
#include "uni_string.h"
#include "uni_system.h"
#include "vamo_tls.h"

namespace {

// LOAD_RESET leads to factory_reset and the start goes on. LOAD_FAIL means that the store refused
// a write, and gw_cntl_init then gives up without a reset.
enum load_result { LOAD_OK, LOAD_RESET, LOAD_FAIL };

// Clears the whole field first, so no tail of an older, longer text stays behind it. A source that
// is too long is cut: 4 bytes and "12345" give "123". A null source gives an empty text.
void copy_text(char *dst, size_t size, const char *src)
{
    memset(dst, 0, size);
    if (src)
        memcpy(dst, src, strnlen(src, size - 1));
}

// The field must be an array: for a pointer, sizeof would give the size of the pointer and the
// text would be cut to it.
#define SET_TEXT(field, src) copy_text((field), sizeof(field), (src))

bool versions_ok(const char *swv, const char *dev_swv)
{
    if (!check_version_format(swv)) {
        PR_ERR("sw_ver:%s", swv);
        return false;
    }
    if (dev_swv && !check_version_format(dev_swv)) {
        PR_ERR("dev_sw_ver:%s", dev_swv);
        return false;
    }
    return true;
}

// The start arguments in one bundle. The pointers are the caller's and are used only during
// gw_cntl_init, which copies the texts that it keeps. mod_num is 0 when there is no module table
// or abi is 0.
struct init_args {
    uint8_t abi;
    const char *pk;
    const char *swv;
    const char *dev_swv;
    uint8_t tp;
    const gw_module_t *mods;
    uint32_t mod_num;
};

// Reads the stored records into the gateway record and compares them with what the firmware passed
// in. A record made for another abi, product, type or module set asks for a factory reset. The
// product key is compared without regard to case.
load_result check_stored(gw_cntl_t *gw, const init_args &a)
{
    if (wd_gw_wsm_read(&gw->gw_wsm) != OPRT_OK || wd_gw_desc_if_read(&gw->gw_if) != OPRT_OK)
        return LOAD_RESET;
    gw_desc_if *di = &gw->gw_if;
    if (di->abi != a.abi || strcasecmp(di->product_key, a.pk) != 0 || di->tp != a.tp) {
        PR_ERR("abi/pid/tp invalid");
        return LOAD_RESET;
    }
    if (a.abi != 0) {
        if (di->attr_num != a.mod_num) {
            PR_ERR("attr_num change,gw_if.attr_num:%d attr_num:%d", di->attr_num, static_cast<int>(a.mod_num));
            return LOAD_RESET;
        }
        // The index stays inside attr because gw_cntl_init refuses a mod_num above GW_MODULE_MAX
        // before it calls this.
        for (uint32_t i = 0; i < a.mod_num; i++) {
            if (di->attr[i].tp != a.mods[i].tp) {
                PR_ERR("attribute type check fail. idx:%d tp:%d input:%d", static_cast<int>(i), di->attr[i].tp,
                       a.mods[i].tp);
                return LOAD_RESET;
            }
        }
    }
    // An unreadable activation record is replaced by a blank one. A missing record asks for a
    // reset at once. After any other read error the blank record goes on to the check below, which
    // resets a unit stored as activated and lets the others pass.
    int ret = wd_gw_actv_if_read(&gw->gw_actv);
    if (ret != OPRT_OK) {
        memset(&gw->gw_actv, 0, sizeof(gw->gw_actv));
        if (wd_gw_actv_if_write(&gw->gw_actv) != OPRT_OK)
            return LOAD_FAIL;
        if (ret == OPRT_KVS_KEY_MISSING) {
            PR_ERR("device do't find err:%d", ret);
            return LOAD_RESET;
        }
    }
    const gw_actv_if *ai = &gw->gw_actv;
    // An activated unit cannot work without these texts. The PSK URL is not among them, since
    // __gw_net_conn_cb fetches the URLs again when it is empty.
    if (gw->gw_wsm.stat == GW_ACTIVATED &&
        (!ai->key[0] || !ai->lckey[0] || !ai->h_url[0] || !ai->mq_url[0] || !ai->time_z[0])) {
        PR_ERR("key/url invalid");
        return LOAD_RESET;
    }
    return LOAD_OK;
}

// Reads device records until the store reports a missing key, which is the normal end. The read
// moves index on by itself. Any other error, or a device that cannot be bound, asks for a factory
// reset.
load_result load_sub_devices(void)
{
    uint32_t index = 0;
    int cnt = 0;
    for (;;) {
        dev_if_t di;
        int ret = wd_dev_if_read(&index, &di);
        if (ret == OPRT_KVS_KEY_MISSING) {
            PR_NOTICE("Load Devices Finish. Cnt:%d", cnt);
            return LOAD_OK;
        }
        if (ret != OPRT_OK || gw_lc_bind_device_pk(&di, di.bind) != OPRT_OK)
            return LOAD_RESET;
        cnt++;
    }
}

// Versions refreshed in memory only: the activation or the versions sync writes them.
load_result refresh_versions(gw_cntl_t *gw, const init_args &a)
{
    gw_desc_if *di = &gw->gw_if;
    bool actv = gw->gw_wsm.stat == GW_ACTIVATED;
    if (strcmp(di->pv, GW_PV) != 0 || strcmp(di->bv, GW_BV) != 0 || strcmp(di->swv, a.swv) != 0 ||
        strcmp(di->lpv, GW_LPV) != 0) {
        SET_TEXT(di->pv, GW_PV);
        SET_TEXT(di->bv, GW_BV);
        SET_TEXT(di->swv, a.swv);
        SET_TEXT(di->lpv, GW_LPV);
        // Only an activated unit has versions in the cloud to correct. The flag makes
        // __gw_actived_cb start the versions sync timer.
        if (actv)
            di->sync = 1;
    }
    if (a.abi >= 2) {
        if (di->sync != 1) {
            for (uint32_t i = 0; i < a.mod_num; i++) {
                if (strncmp(di->attr[i].ver, a.mods[i].ver, sizeof(di->attr[i].ver)) != 0) {
                    SET_TEXT(di->attr[i].ver, a.mods[i].ver);
                    if (actv)
                        di->sync = 1;
                }
            }
        }
        // With abi 2 or more the work ends here: an unregistered unit has no device records to
        // load, and the single-device steps below are for abi 0 and 1.
        return gw->gw_wsm.stat != GW_UNREGISTERED ? load_sub_devices() : LOAD_OK;
    }
    if (actv && __gw_single_dev_bind() != OPRT_OK)
        return LOAD_RESET;
    // A missing MCU version is compared as an empty text, which is also what factory_reset leaves
    // in the field, so a unit without an MCU shows no change.
    const char *mcu = a.dev_swv ? a.dev_swv : "";
    if (strcmp(di->dev_swv, mcu) != 0 || strcmp(di->cadv, GW_CADV) != 0 || strcmp(di->cdv, GW_CDV) != 0) {
        SET_TEXT(di->dev_swv, mcu);
        SET_TEXT(di->cadv, GW_CADV);
        SET_TEXT(di->cdv, GW_CDV);
        if (actv)
            di->sync = 1;
    }
    return LOAD_OK;
}

// Rebuilds the description from the arguments, clears the work state and deletes the device
// records. Clearing the description also drops the device id and the sync flag. A failed write of
// the description is only logged, while an error in the later writes is returned and stops the
// start.
int factory_reset(gw_cntl_t *gw, const init_args &a)
{
    PR_NOTICE("enter reset factory\r\n");
    gw_desc_if *di = &gw->gw_if;
    memset(di, 0, sizeof(*di));
    SET_TEXT(di->product_key, a.pk);
    SET_TEXT(di->pv, GW_PV);
    SET_TEXT(di->lpv, GW_LPV);
    SET_TEXT(di->bv, GW_BV);
    SET_TEXT(di->cadv, GW_CADV);
    SET_TEXT(di->cdv, GW_CDV);
    SET_TEXT(di->swv, a.swv);
    di->abi = a.abi;
    if (a.abi <= 1) {
        if (a.dev_swv)
            SET_TEXT(di->dev_swv, a.dev_swv);
        di->tp = a.tp;
    }
    if (a.abi != 0) {
        // The cast loses nothing, as the number was checked against GW_MODULE_MAX, which is 4.
        di->attr_num = static_cast<uint8_t>(a.mod_num);
        for (uint32_t i = 0; i < a.mod_num; i++) {
            di->attr[i].tp = a.mods[i].tp;
            SET_TEXT(di->attr[i].ver, a.mods[i].ver);
        }
    }
    if (wd_gw_desc_if_write(di) != OPRT_OK)
        PR_ERR("wd_gw_desc_if_write error");
    memset(&gw->gw_wsm, 0, sizeof(gw->gw_wsm));
    int ret = wd_gw_wsm_write(&gw->gw_wsm);
    if (ret != OPRT_OK)
        return ret;
    // Read into a local because only its presence matters: a blank record is written when there is
    // none, and an existing one is not overwritten.
    gw_actv_if stored;
    if (wd_gw_actv_if_read(&stored) == OPRT_KVS_KEY_MISSING) {
        memset(&gw->gw_actv, 0, sizeof(gw->gw_actv));
        ret = wd_gw_actv_if_write(&gw->gw_actv);
        if (ret != OPRT_OK) {
            PR_ERR("wd_gw_actv_if_write err:%d", ret);
            return ret;
        }
    }
    ret = wd_dev_if_delete_all();
    if (ret != OPRT_OK)
        return ret;
    if (gw->gw_cbs.on_status)
        gw->gw_cbs.on_status(2);
    return OPRT_OK;
}

static_assert(HTTP_GW_URL_LEN == GW_URL_LEN && HTTP_GW_TZ_LEN == GW_TIME_Z_LEN && HTTP_GW_DST_LEN == GW_DST_LEN,
              "the actions write the record's URL, time-zone and summer-time fields in place");
static_assert(GW_MODULE_MAX == 4, "the actions read four module attributes");

// The cloud actions read and write the record through pointers into it, never copies, so
// activation, a new region or new versions are seen by the next action.
void bind_http_fields(gw_cntl_t *gw)
{
    // Static, so the address passed to http_gw_fields_bind stays valid after the return. The
    // targets are fields of the gateway record, which must stay in place while the actions use
    // them.
    static HTTP_GW_FIELDS_S f;
    f = HTTP_GW_FIELDS_S{};
    f.id = gw->gw_if.id;
    f.sec_key = gw->gw_actv.key;
    f.uuid = gw->gw_base.uuid;
    f.auth_key = gw->gw_base.auth_key;
    f.token = gw->gw_wsm.token;
    f.region = gw->gw_wsm.region;
    f.sw_ver = gw->gw_if.swv;
    f.dev_sw_ver = gw->gw_if.dev_swv;
    f.product_key = gw->gw_if.product_key;
    f.protocol_ver = gw->gw_if.pv;
    f.baseline_ver = gw->gw_if.bv;
    f.serial = gw->serial_no;  // set once, before the binding
    f.work_state = &gw->gw_wsm.stat;
    f.abi = &gw->gw_if.abi;
    f.attr_num = &gw->gw_if.attr_num;
    // All the entries are bound, including unused ones. The bound attr_num tells how many of them
    // count.
    for (int i = 0; i < GW_MODULE_MAX; i++) {
        f.attr_type[i] = &gw->gw_if.attr[i].tp;
        f.attr_ver[i] = gw->gw_if.attr[i].ver;
    }
    f.http_url = gw->gw_actv.h_url;
    f.https_url = gw->gw_actv.hs_url;
    f.https_psk_url = gw->gw_actv.hs_psk;
    f.mqtts_url = gw->gw_actv.mqs_url;
    f.mqtt_url = gw->gw_actv.mq_url;
    f.media_mqtt_url = gw->gw_actv.mqm_url;
    f.time_zone = gw->gw_actv.time_z;
    f.dst = gw->gw_actv.s_time_z;
    f.tp_to_cloud = gw_local_tp_to_cloud;
    f.is_fk = &gw->is_fk;
    http_gw_fields_bind(&f);
}

void release_resources(gw_cntl_t *gw)
{
    if (gw->mutex)
        DestroyMutex(gw->mutex);
    if (gw->dev_mutex)
        DestroyMutex(gw->dev_mutex);
    hash_map_destroy(gw->dev_map);
    gw->mutex = nullptr;
    gw->dev_mutex = nullptr;
    gw->dev_map = nullptr;
}

}  // namespace

// Checks the arguments, creates the mutexes and the device map, reads the credentials, checks or
// resets the stored state, and then binds the cloud actions and starts the service. Errors before
// the first mutex return directly, while later ones pass through the release at the end.
int gw_cntl_init(const uint8_t *attach, const char *product_key, const char *swv, const char *dev_swv,
                 uint8_t tp, const gw_module_t *modules, uint32_t module_num)
{
    if (!attach || !product_key || !swv) {
        PR_ERR("Invalid Param. gw init fails");
        return OPRT_INVALID_PARM;
    }
    init_args a = {attach[0], product_key, swv, dev_swv, tp, modules, modules ? module_num : 0};
    // For abi 0 and 1 the type must be 0 or 1.
    if ((a.abi == 0 || a.abi == 1) && tp >= 2)
        return OPRT_INVALID_PARM;
    if (!versions_ok(swv, dev_swv))
        return OPRT_INVALID_PARM;

    gw_cntl_t *gw = get_gw_cntl();
    // A repeated call after success changes nothing, even with other arguments, although these
    // must still pass the checks above.
    if (gw->inited)
        return OPRT_OK;

    // This also clears the application callbacks in gw_cbs, so any set before this call are lost.
    memset(gw, 0, sizeof(*gw));
    gw->start_msg = gw->actv_msg = gw->ug_info_msg = GW_MSG_ID_NONE;
    gw->log_up_msg = gw->unreg_msg = gw->unactive_msg = GW_MSG_ID_NONE;
    if (a.abi != 0) {
        if (a.mod_num > static_cast<uint32_t>(GW_MODULE_MAX)) {
            PR_ERR("attr_num[%d] out of limit,limit is %d", static_cast<int>(a.mod_num), GW_MODULE_MAX);
            return OPRT_INVALID_PARM;
        }
        for (uint32_t i = 0; i < a.mod_num; i++) {
            char ver[GW_VER_LEN + 1];
            SET_TEXT(ver, a.mods[i].ver);  // an entry may lack its terminator
            if (!check_version_format(ver)) {
                PR_ERR("invalid version format[%d]:%s", static_cast<int>(i), ver);
                return OPRT_INVALID_PARM;
            }
        }
    } else {
        a.mod_num = 0;
    }

    gw->is_fk = gw_get_is_fk_flag();
    int ret = CreateMutexAndInit(&gw->mutex);
    if (ret == OPRT_OK)
        ret = CreateMutexAndInit(&gw->dev_mutex);
    if (ret != OPRT_OK)
        PR_ERR("CreateMutexAndInit fail %d", ret);
    if (ret == OPRT_OK) {
        gw->dev_map = hash_map_create(DEV_MAP_BUCKETS, Malloc, Free);
        if (!gw->dev_map) {
            PR_ERR("malloc hashmap error");
            ret = OPRT_MALLOC_FAILED;
        }
    }
    if (ret == OPRT_OK) {
        ret = wd_gw_base_if_read(&gw->gw_base);
        if (ret != OPRT_OK) {
            PR_ERR("wd_gw_base_if_read fail %d", ret);
            ret = OPRT_GW_CRED_INVALID;
        } else if (!gw->gw_base.uuid[0] || !gw->gw_base.auth_key[0]) {
            PR_ERR("uuid authkey invalid");
            ret = OPRT_GW_CRED_INVALID;
        }
        // The state is kept after the error return, so the application can still see why the start
        // failed.
        if (ret != OPRT_OK)
            gw->ext_stat = EXT_UNAUTH;
    }
    if (ret == OPRT_OK) {
        vamo_tls_set_dev_credential(gw->gw_base.uuid, gw->gw_base.auth_key);
        gw->serial_no = uni_get_serial_no();
        PR_NOTICE("serial_no:%s", gw->serial_no ? gw->serial_no : "");
        // A unit in production test skips both the check of the stored state and the reset that
        // could follow it, so its records stay as they are. The service is started all the same.
        if (gw->gw_base.prod_test) {
            gw->ext_stat = EXT_PROD_TEST;
        } else {
            gw->ext_stat = EXT_NORMAL_S;
            load_result r = check_stored(gw, a);
            if (r == LOAD_OK)
                r = refresh_versions(gw, a);
            if (r == LOAD_FAIL)
                ret = OPRT_KVS_WRITE_FAILED;
            else if (r == LOAD_RESET)
                ret = factory_reset(gw, a);
        }
    }
    if (ret == OPRT_OK) {
        PR_NOTICE("enter success_proc");
        bind_http_fields(gw);  // before the service starts the first action
        ret = gw_start_service();
        if (ret == OPRT_OK) {
            gw->inited = 1;
            return OPRT_OK;
        }
    }
    PR_ERR("ERR_EXIT is Jumped!!!!");
    // The cloud actions lose their pointers into the record before its resources go. This also
    // runs when the failure came before the binding.
    http_gw_fields_bind(nullptr);
    release_resources(gw);
    return ret;
}
