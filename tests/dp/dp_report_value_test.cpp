// Data-point reports at the edges of their values: bitmaps as 32-bit words, raw values of any
// length (none too), and raw values (signed URLs, file keys) kept out of the log.
#include <gtest/gtest.h>

#include <thread>

#include "dp_doubles.h"
#include "uni_error.h"
#include "vamo_iot_api.h"

using dp_doubles::ack;
using dp_doubles::rec;

namespace {

class DpReportValueTest : public DpTest {
protected:
    // Runs a synchronous raw report of bytes on data point 5, acknowledged; the published text.
    std::string raw_report(const std::string &bytes)
    {
        dp_doubles::reset();
        int ret = 99;
        std::thread t([&] {
            ret = sf_raw_dp_report_sync(nullptr, 5, reinterpret_cast<const uint8_t *>(bytes.data()),
                                        uint32_t(bytes.size()), 3, 1);
        });
        bool sent = wait_until_true([] { return rec().pub_count() == 1; });
        if (sent)
            ack(0, 0);
        t.join();
        EXPECT_EQ(ret, 0);
        return sent ? rec().pub(0).text : "";
    }
};

// A bitmap is one 32-bit word, read signed or unsigned (the application's reports write it
// signed); numbers outside both readings are dropped. The word goes out unsigned.
TEST_F(DpReportValueTest, BitmapsAreThirtyTwoBitWordsReadSignedOrUnsigned)
{
    struct row {
        const char *dps;
        const char *want;  // the published text, "" for none
    } rows[] = {
        {R"({"8":-1})", R"({"dps":{"8":4294967295}})"},
        {R"({"8":-2147483648})", R"({"dps":{"8":2147483648}})"},
        {R"({"8":-2147483649})", ""},
        {R"({"8":4294967296})", ""},
        {R"({"8":1e300})", ""},
        {R"({"8":-1e300})", ""},
        {R"({"8":4294967295})", R"({"dps":{"8":4294967295}})"},
        {R"({"8":0})", R"({"dps":{"8":0}})"},
    };
    for (const row &r : rows) {
        dp_doubles::reset();
        EXPECT_EQ(sf_obj_dp_report_async(nullptr, r.dps, 1), 0) << r.dps;
        EXPECT_EQ(rec().pub_count() ? rec().pub(0).text : "", r.want) << r.dps;
        if (rec().pub_count())
            ack(0, 0);
    }
    EXPECT_EQ(LogCapture::count("bitmap check fail 8"), 4);
    EXPECT_EQ(dp(8)->prop.prop_bitmap.value, 0u);
}

// The application's bitmaps reach the cloud with every bit, bit 31 too, and are kept as the
// value the cloud holds.
TEST_F(DpReportValueTest, ApplicationBitmapsArePublishedWithEveryBit)
{
    for (uint32_t word : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        dp_doubles::reset();
        obj_dp_item_t it = {};
        it.dpid = 8;
        it.type = PROP_BITMAP;
        it.value.dp_bitmap = word;
        EXPECT_EQ(dev_report_dp_json_async(nullptr, &it, 1, 0), 0) << word;
        ASSERT_EQ(rec().pub_count(), 1u) << word;
        EXPECT_EQ(rec().pub(0).text, "{\"dps\":{\"8\":" + std::to_string(word) + "}}");
        ack(0, 0);
        EXPECT_EQ(dp(8)->prop.prop_bitmap.value, word);
        EXPECT_EQ(dp(8)->pv_stat, PV_STAT_CLOUD);
    }
    EXPECT_EQ(LogCapture::count("bitmap check fail"), 0);
}

// A dps text must be an object of data points: JSON of another kind is refused as the
// caller's error, not answered as a report that had nothing to send.
TEST_F(DpReportValueTest, DpsThatIsNoObjectIsRefused)
{
    for (const char *dps : {"[true]", "5", "\"x\""}) {
        dp_doubles::reset();
        EXPECT_EQ(sf_obj_dp_report_async(nullptr, dps, 1), OPRT_DP_JSON_FAIL) << dps;
        EXPECT_EQ(rec().pub_count(), 0u) << dps;
    }
}

TEST_F(DpReportValueTest, RawValuesOfAnyLengthGoOutAndStayOutOfTheLog)
{
    // A signed download link, as the doorbell picture's data point carries it.
    const std::string url = "https://bkt.obj.test/p.jpeg?sig=s3cr3t-Signature";
    EXPECT_EQ(raw_report(url), R"({"dps":{"5":"aHR0cHM6Ly9ia3Qub2JqLnRlc3QvcC5qcGVnP3NpZz1zM2NyM3QtU2lnbmF0dXJl"}})");
    EXPECT_LT(LogCapture::find("aHR0cHM6Ly9ia3Qub2JqLnRlc3QvcC5qcGVnP3NpZz1zM2NyM3QtU2lnbmF0dXJl"), 0);
    EXPECT_GE(LogCapture::find("Send DP: 5"), 0);
    EXPECT_EQ(raw_report(""), R"({"dps":{"5":""}})");
    EXPECT_EQ(dp(5)->pv_stat, PV_STAT_CLOUD);
}

}  // namespace
