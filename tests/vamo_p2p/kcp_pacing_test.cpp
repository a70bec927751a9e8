// The pacing estimator, stepped by hand through the control block's clock and snd_una.
#include <gtest/gtest.h>

#include "vamo_p2p/ikcp.h"
#include "vamo_p2p/ikcp_pacing.h"

namespace {

class KcpPacing : public ::testing::Test {
protected:
    void SetUp() override
    {
        kcp_ = ikcp_create(7, nullptr, nullptr, nullptr);
        kcp_->rx_rto = 200;
        p_ = kcp_->pacing;
    }
    void TearDown() override { ikcp_release(kcp_); }
    void step(uint32_t now, uint32_t una)
    {
        kcp_->current = now;
        kcp_->snd_una = una;
        ikcp_pacing_update(kcp_);
    }
    ikcpcb *kcp_ = nullptr;
    ikcp_pacing_t *p_ = nullptr;
};

TEST_F(KcpPacing, StartsWithRate800AndOnlyStartsASampleOnTheFirstUpdate)
{
    EXPECT_EQ(ikcp_pacing_rate(kcp_), IKCP_PACING_RATE_INIT);
    EXPECT_LT(p_->cycle_index, 8u);
    step(1000, 0);
    EXPECT_EQ(p_->sample_start, 1000u);
    EXPECT_EQ(p_->samples, 0u);
}

TEST_F(KcpPacing, SampleLengthDecidesWhetherItIsComputed)
{
    struct row {
        uint32_t length;
        uint32_t samples;
        bool restarted;
    };
    // With rx_rto 200: up to 800 ms too short, up to 3200 computed, beyond that dropped.
    for (row r : {row{700, 0, false}, row{900, 1, true}, row{3300, 0, true}}) {
        TearDown();
        SetUp();
        step(1000, 0);
        step(1000 + r.length, 100);
        EXPECT_EQ(p_->samples, r.samples) << r.length;
        EXPECT_EQ(p_->sample_start == 1000 + r.length, r.restarted) << r.length;
    }
}

TEST_F(KcpPacing, FirstSampleAgainstAnEmptyFilter)
{
    struct row {
        uint32_t delivered;
        bool fed_whole;
    };
    // (bw * 990) >> 24 is about delivered * 990 / 900: above 10 is fed as it is.
    for (row r : {row{100, true}, row{5, false}}) {
        TearDown();
        SetUp();
        step(1000, 0);
        step(1900, r.delivered);
        uint32_t bw = static_cast<uint32_t>((static_cast<int64_t>(r.delivered) << 24) / 900);
        EXPECT_EQ(p_->bw.s[0].v, r.fed_whole ? bw : bw / 2) << r.delivered;
        EXPECT_EQ(p_->sample_start, r.fed_whole ? 1900u : 1000u) << r.delivered;
    }
}

TEST_F(KcpPacing, SampleNearTheMaximumIsAveragedAndSetsUnitGain)
{
    step(1000, 0);
    step(1900, 900);  // 1 segment per ms
    uint32_t max = p_->bw.s[0].v;
    // Keep the cycle step out of the way: 900 ms after 1900 is past 2 x rto, and the phase it
    // would land on depends on the random start of the cycle.
    kcp_->pacing->cycle_stamp = 2800;
    step(2800, 1850);  // 950 more in 900 ms: within 1/8
    uint32_t bw = static_cast<uint32_t>((static_cast<int64_t>(950) << 24) / 900);
    EXPECT_EQ(p_->gain, IKCP_PACING_GAIN_UNIT);
    EXPECT_EQ(p_->bw.s[0].v, static_cast<uint32_t>((static_cast<uint64_t>(max) + bw) / 2));
    EXPECT_EQ(p_->sample_start, 2800u - 900u);  // the sample runs on
}

TEST_F(KcpPacing, GainPhasesAdvanceAtMostOncePerTwoRtosAndWrap)
{
    p_->cycle_index = 6;
    p_->cycle_stamp = 0;
    step(1000, 0);  // starts the sample only
    step(1001, 0);
    EXPECT_EQ(p_->cycle_index, 7u);
    EXPECT_EQ(p_->gain, 256u);
    step(1300, 0);  // 299 ms later: not yet
    EXPECT_EQ(p_->cycle_index, 7u);
    step(1402, 0);
    EXPECT_EQ(p_->cycle_index, 0u);
    EXPECT_EQ(p_->gain, 320u);
    step(1803, 0);
    EXPECT_EQ(p_->gain, 192u);
}

TEST_F(KcpPacing, RateAppearsAfterFiveSamplesAndNeverFallsBelow100)
{
    p_->cycle_index = 0;
    step(1000, 0);
    // Slowly rising deliveries, each far enough from the maximum to be fed whole.
    const uint32_t una[] = {10, 35, 80, 150, 235};
    uint32_t now = 1000;
    for (int i = 0; i < 5; i++) {
        now += 900;
        step(now, una[i]);
        if (i < 4) {
            EXPECT_EQ(ikcp_pacing_rate(kcp_), IKCP_PACING_RATE_INIT) << i;
        }
    }
    EXPECT_EQ(p_->samples, 5u);
    EXPECT_EQ(p_->gain, 256u);
    // 85 segments in 900 ms is about 93 per second: raised to the floor.
    EXPECT_EQ(ikcp_pacing_rate(kcp_), IKCP_PACING_RATE_MIN);
}

TEST(MinMax, KeepsTheBestThreeAndResetsOnANewMaximum)
{
    minmax_t m{};
    minmax_running_max(&m, 1000, 0, 10);
    minmax_running_max(&m, 1000, 300, 8);  // past a quarter window: the second best
    minmax_running_max(&m, 1000, 600, 6);  // past half a window: the third best
    EXPECT_EQ(m.s[0].v, 10u);
    EXPECT_EQ(m.s[1].v, 8u);
    EXPECT_EQ(m.s[2].v, 6u);
    EXPECT_EQ(minmax_running_max(&m, 1000, 700, 12), 12u);
    for (const minmax_sample &s : m.s)
        EXPECT_EQ(s.v, 12u);
    // Out of the window the old maximum ages away.
    minmax_running_max(&m, 1000, 1000, 5);
    EXPECT_EQ(minmax_running_max(&m, 1000, 1800, 4), 5u);
    // The running minimum mirrors it.
    minmax_t n = {{{0, UINT32_MAX}, {0, UINT32_MAX}, {0, UINT32_MAX}}};
    minmax_running_min(&n, 1000, 0, 10);
    EXPECT_EQ(minmax_running_min(&n, 1000, 10, 12), 10u);
    EXPECT_EQ(minmax_running_min(&n, 1000, 20, 9), 9u);
}

}  // namespace
