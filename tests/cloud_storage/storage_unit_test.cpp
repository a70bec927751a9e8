// The storage client's parts that need no server: query-value encoding, argument checks of the
// uploads, and the preset configuration read from an object the caller holds.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "board_fixture.h"
#include "cloud_storage.h"

namespace {

TEST(UrlEncode, KeepsUnreservedAndEncodesTheRestUpperCase)
{
    struct Case {
        const char *in;
        // This limits the input characters, not the output: "a b/c" has 5, so 5 is enough for a
        // 9-character result, while 3 gives -1 and an empty string.
        size_t max;
        int ret;
        const char *out;
    } cases[] = {
        {"a b/c", 5, 0, "a%20b%2Fc"},
        {"a b/c", 3, -1, ""},
        {"AZaz09-._~", 10, 0, "AZaz09-._~"},
        {"+=&?%", 5, 0, "%2B%3D%26%3F%25"},
        {"\xff\x01", 2, 0, "%FF%01"},
        {"", 0, 0, ""},
    };
    for (const Case &c : cases) {
        char out[64];
        // Filling the buffer first makes sure that the terminating NUL, also the one of an empty
        // result, was written by url_encode.
        memset(out, 'x', sizeof(out));
        EXPECT_EQ(url_encode(out, c.in, c.max), c.ret) << c.in;
        EXPECT_STREQ(out, c.out) << c.in;
    }
    // Three bytes per input character plus one is enough: the longest output fills it exactly.
    char tight[3 * 4 + 1];
    EXPECT_EQ(url_encode(tight, "////", 4), 0);
    EXPECT_STREQ(tight, "%2F%2F%2F%2F");
}

TEST(PutArguments, RefusedBeforeAnyRequest)
{
    cloud_storage_config_t cfg{};
    strcpy(cfg.provider, "s3");
    strcpy(cfg.detect_path, "/detect");
    const uint8_t d[4] = {1, 2, 3, 4};
    EXPECT_EQ(cloud_put_data_to_file(&cfg, "https", 5, "a.jpeg", "image/jpeg", d, 4), CLOUD_STOR_ERR_PARAM);
    EXPECT_EQ(cloud_put_data_to_file(&cfg, "https", -1, "a.jpeg", "image/jpeg", d, 4), CLOUD_STOR_ERR_PARAM);
    EXPECT_EQ(cloud_put_data_to_file(nullptr, "https", 2, "a.jpeg", "image/jpeg", d, 4), CLOUD_STOR_ERR_PARAM);
    EXPECT_EQ(cloud_put_data_to_file(&cfg, "https", 2, "a.jpeg", "image/jpeg", nullptr, 4), CLOUD_STOR_ERR_PARAM);
    // An object path that does not fit its member is an error, not a cut path.
    std::string long_name(250, 'n');
    // "/detect/" and 250 characters make 258. obj_path must stay empty, so that no later step can
    // use a shortened path that names another object.
    EXPECT_EQ(cloud_put_data_to_file(&cfg, "https", 2, long_name.c_str(), "image/jpeg", d, 4), CLOUD_STOR_ERR_PARAM);
    EXPECT_STREQ(cfg.obj_path, "");
    std::string long_type(128, 't');
    EXPECT_EQ(cloud_put_data_to_file(&cfg, "https", 2, "a.jpeg", long_type.c_str(), d, 4), CLOUD_STOR_ERR_PARAM);
    // Appends: only oss and s3.
    strcpy(cfg.provider, "azure");
    EXPECT_EQ(cloud_append_post_data_to_file(&cfg, "https", 0, "a", "media/av", d, 4, 0, 1), CLOUD_STOR_ERR_PARAM);
    EXPECT_EQ(post_file_to_oss(&cfg, 1, 0, "/x", "a", "media/av", nullptr, 0), -1);
    cJSON *res = nullptr;
    EXPECT_EQ(post_data_to_ai_server("https://ai.test/x", 0, "gw", "s", "m", "sid", "pic", nullptr, 0, &res),
              CLOUD_STOR_ERR_PARAM);
}

class PresetConfig : public BoardTest {};

// The tree stays the caller's: it is read, changed and read again, and freed only at the end, so
// the reader must not free it.
TEST_F(PresetConfig, ReadsTokenCredentialsAndPresetPath)
{
    cJSON *o = cJSON_Parse(R"({"token":"t1","ak":"a","sk":"s","expiration":"e","bucket":"b","endpoint":"x.test",
                               "region":"r","provider":"oss","pathConfig":{"preset":"/preset"}})");
    cloud_storage_config_t cfg{};
    EXPECT_EQ(cloud_set_preset_storage_config(&cfg, o), 0);
    EXPECT_STREQ(cfg.token, "t1");
    EXPECT_STREQ(cfg.bucket, "b");
    EXPECT_STREQ(cfg.provider, "oss");
    EXPECT_STREQ(cfg.preset_path, "/preset");
    cJSON_ReplaceItemInObject(o, "bucket", cJSON_CreateString(std::string(128, 'b').c_str()));
    EXPECT_EQ(cloud_set_preset_storage_config(&cfg, o), CLOUD_STOR_ERR_REPLY);
    cJSON_DeleteItemFromObject(o, "token");
    EXPECT_EQ(cloud_set_preset_storage_config(&cfg, o), CLOUD_STOR_ERR_REPLY);
    // No object at all is a parameter error, unlike an object with bad members, which is a reply
    // error.
    EXPECT_EQ(cloud_set_preset_storage_config(&cfg, nullptr), CLOUD_STOR_ERR_PARAM);
    cJSON_Delete(o);
}

}  // namespace
