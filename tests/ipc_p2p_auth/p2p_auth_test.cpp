// P2P credentials without the cloud: the stored configuration read into the parameter record
// (every member cut to its field, servers beyond three and non-text members ignored), the P2P
// id, the login record from a stored password, and the reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gw_active.h"
#include "p2p_fixture.h"

namespace {

struct ParamCase {
    const char *name;
    const char *stored;  // nullptr: nothing stored
    int ret;
    const char *init_str, *crc_key, *p2p_key, *p2p_id, *wakeup_key;
    std::vector<std::string> servers;
    int32_t type;
};

const std::string L200(200, 'i');
const std::string L127(127, 'i');
const std::string FULL_LONG = "{\"initStr\":\"" + L200 +
                              "\",\"crcKey\":\"0123456789abcdef\",\"p2pKey\":\"k123456789012345678901234\","
                              "\"p2pId\":\"ID-4567890123456789012345678901234\",\"wakeupServerKey\":"
                              "\"w12345678901234567890\",\"wakeupServerList\":[\"" +
                              std::string(40, 's') + "\"],\"type\":4}";

class P2pParam : public P2pTest {};

TEST_F(P2pParam, StoredConfigurationFillsTheRecordWithinItsFields)
{
    const std::vector<ParamCase> cases = {
        {"five servers: the first three",
         "{\"initStr\":\"INIT\",\"crcKey\":\"crc\",\"p2pKey\":\"pk\",\"p2pId\":\"ID1\",\"wakeupServerKey\":\"wk\","
         "\"wakeupServerList\":[\"w1\",\"w2\",\"w3\",\"w4\",\"w5\"],\"type\":4}",
         0, "INIT", "crc", "pk", "ID1", "wk", {"w1", "w2", "w3"}, 4},
        {"one server", "{\"p2pId\":\"ID1\",\"wakeupServerList\":[\"only\"],\"type\":4}", 0, "", "", "", "ID1", "",
         {"only", "", ""}, 4},
        {"no type: 2", "{\"p2pId\":\"ID1\"}", 0, "", "", "", "ID1", "", {"", "", ""}, 2},
        {"long members cut", FULL_LONG.c_str(), 0, L127.c_str(), "012345678",
         "k123456789012345678", "ID-45678901234567890123456789", "w123456789012345678", {std::string(29, 's'), "", ""},
         4},
        {"non-text members ignored",
         "{\"initStr\":5,\"crcKey\":null,\"p2pKey\":{},\"p2pId\":[\"x\"],\"wakeupServerKey\":true,"
         "\"wakeupServerList\":[\"a\",7,\"c\",\"d\"],\"type\":\"4\"}",
         0, "", "", "", "", "", {"a", "", "c"}, 2},
        {"a list that is no list", "{\"wakeupServerList\":\"w1\",\"p2pId\":\"ID1\"}", 0, "", "", "", "ID1", "",
         {"", "", ""}, 2},
        {"no member", "{\"type\":\"4\",\"other\":1}", IPC_P2P_ERR_NO_INFO, "", "", "", "", "", {"", "", ""}, 2},
        {"not JSON", "{\"initStr\":", -802, "", "", "", "", "", {"", "", ""}, 0},
        {"empty text", "", -1, "", "", "", "", "", {"", "", ""}, 0},
        {"nothing stored", nullptr, -1, "", "", "", "", "", {"", "", ""}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored)
            core_env::kv_put("p2p_auth_info", c.stored);
        else
            kvs_delete("p2p_auth_info");
        vamo_ipc_p2p_auth_param_t p;
        memset(&p, 0x5A, sizeof(p));  // whatever was there is cleared
        EXPECT_EQ(vamo_ipc_p2p_get_auth_param(&p), c.ret);
        EXPECT_STREQ(p.init_str, c.init_str);
        EXPECT_STREQ(p.crc_key, c.crc_key);
        EXPECT_STREQ(p.p2p_key, c.p2p_key);
        EXPECT_STREQ(p.p2p_id, c.p2p_id);
        EXPECT_STREQ(p.wakeup_key, c.wakeup_key);
        for (int i = 0; i < P2P_WAKEUP_SERVER_CNT; i++)
            EXPECT_EQ(std::string(p.wakeup_server[i]), c.servers[size_t(i)]) << i;
        EXPECT_EQ(p.type, c.type);
    }
    EXPECT_EQ(vamo_ipc_p2p_get_auth_param(nullptr), IPC_P2P_ERR_NO_INFO);
    // The keys never reach the log.
    for (const char *secret : {"crc\"", "\"pk\"", "0123456789abcdef", "k123456789"})
        EXPECT_FALSE(log_holds(secret)) << secret;
}

TEST_F(P2pParam, P2pIdIsCutToItsField)
{
    char id[P2P_ID_LEN];
    core_env::kv_put("p2p_auth_info", "{\"p2pId\":\"ID-4567890123456789012345678901234\"}");
    EXPECT_EQ(vamo_ipc_p2p_get_id(id), 0);
    EXPECT_STREQ(id, "ID-45678901234567890123456789");
    core_env::kv_put("p2p_auth_info", "{\"p2pId\":12}");
    EXPECT_EQ(vamo_ipc_p2p_get_id(id), IPC_P2P_ERR_NO_INFO);
    EXPECT_STREQ(id, "");
    EXPECT_EQ(vamo_ipc_p2p_get_id(nullptr), -2);
    EXPECT_TRUE(log_holds("input error"));
}

// A stored password serves the login record and the permit without a report; the reset
// empties every credential and the permit asks again.
TEST_F(P2pParam, StoredPasswordIsUsedUntilTheReset)
{
    core_env::kv_put("p2p_pwd", "ad0a1b2c");
    core_env::kv_put("p2p_auth_info", "{\"p2pId\":\"ID1\"}");
    core_env::kv_put("p2p_type", "4");
    vamo_ipc_p2p_auth_t a;
    ASSERT_EQ(vamo_ipc_get_p2p_auth(&a), 0);
    EXPECT_STREQ(a.p2p_id, "");
    EXPECT_STREQ(a.user, "admin");
    EXPECT_STREQ(a.passwd, "ad0a1b2c");
    EXPECT_STREQ(a.local_key, LOCAL_KEY);
    EXPECT_EQ(vamo_ipc_get_p2p_auth(nullptr), -2);
    EXPECT_EQ(iot_permit_mqtt_connect_cb(), 0);
    // A current configuration is not fetched again.
    EXPECT_EQ(vamo_ipc_check_p2p_auth_update(), 0);
    EXPECT_TRUE(log_holds("no need update p2p_auth_info from service"));
    EXPECT_FALSE(log_holds("ad0a1b2c"));

    EXPECT_EQ(iot_gw_reset_cb(), 0);
    for (const char *key : {"p2p_auth_info", "p2p_pwd", "p2p_type"})
        EXPECT_EQ(core_env::kv_get(key), "") << key;
    vamo_ipc_p2p_auth_param_t p;
    EXPECT_EQ(vamo_ipc_p2p_get_auth_param(&p), -1);
    // Without a cloud to report to, the permit now refuses (it no longer remembers a report).
    EXPECT_EQ(iot_permit_mqtt_connect_cb(), -1);
    EXPECT_EQ(core_env::kv_get("p2p_pwd"), "");
}

}  // namespace
