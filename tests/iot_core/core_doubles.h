// Recording doubles of the modules the device core calls, and a fixture with an open store.
#pragma once

#include <string>
#include <vector>

#include "board_fixture.h"
#include "cmmod.h"
#include "cmmod_drain.h"
#include "dev_cntl.h"
#include "gw_cntl.h"
#include "hash_map.h"
#include "kv_storge.h"
#include "log_capture.h"

namespace core_doubles {

struct record_t {
    int start_service_calls = 0;
    int start_service_ret = 0;
    int smart_frame_calls = 0;
    std::vector<std::string> log_serv;  // "env|dir"
    int mqtt_online = 0;
    std::vector<std::string> reports;   // "dps|times"
    std::vector<std::string> seq_errors;  // "name:erc" of the log service's sequence callback
    std::vector<std::string> forwards;    // "target(arguments)" of the forwarders' services
};
record_t &rec();

}  // namespace core_doubles

// A fresh board and an open store in the device's storage directory.
// Frees what a test's gateway record holds (bound devices, the device map, both locks), as
// gw_cntl_init or a test's own set-up made them, and clears it.
inline void gw_record_release()
{
    gw_cntl_t *gw = get_gw_cntl();
    for (dev_cntl *d = gw->dev_list; d; d = d->next)
        if (!d->deleted)
            __gw_lc_unbind_device_unlock(d->dev_if.id);
    // The unbinds armed the device-delete timer (where "cmmod" runs), which works on the record
    // and its lock: it goes first, and an expiry of it already given to "cmmod" runs before
    // they are freed.
    if (gw->dev_del_tm) {
        cmmod_release_tm_msg(gw->dev_del_tm);
        gw->dev_del_tm = nullptr;
        EXPECT_TRUE(cmmod_drain());
    }
    __tmm_dev_delete(nullptr);
    if (gw->dev_map)
        hash_map_destroy(gw->dev_map);
    for (MUTEX_HDL_T m : {gw->mutex, gw->dev_mutex})
        if (m)
            DestroyMutex(m);
    memset(gw, 0, sizeof(*gw));
}

class StoreTest : public BoardTest {
public:
    static constexpr const char *DIR = "/app/vamo/vamo_key/";

protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        LogCapture::start();
        board_mkdirs(DIR);
        static const uint8_t KEY[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        ASSERT_EQ(kvs_init(DIR, KEY, 16), 0);
        core_doubles::rec() = core_doubles::record_t();
    }
    void TearDown() override
    {
        kvs_deinit();
        BoardTest::TearDown();
    }
    static void put(const char *key, const std::string &text)
    {
        ASSERT_EQ(kvs_write(key, reinterpret_cast<const uint8_t *>(text.c_str()), uint32_t(text.size() + 1)), 0);
    }
    static std::string get(const char *key, int *ret = nullptr)
    {
        uint8_t *v = nullptr;
        uint32_t n = 0;
        int r = kvs_read(key, &v, &n);
        if (ret)
            *ret = r;
        std::string s = r == 0 ? std::string(reinterpret_cast<char *>(v)) : std::string();
        if (v)
            kvs_free_data(v);
        return s;
    }
};
