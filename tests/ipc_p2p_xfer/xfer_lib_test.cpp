// The "p2p_mod" sequence as the module records it, and the hardware AES hooks: handed to the
// library only when a hardware set with create and destroy is registered, forwarding to it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "aes_inf.h"
#include "p2p_ctx.h"

namespace {

// Gets one entry for each call of seq_cb; the test clears it after create_log_seq, so the
// comparison covers only the steps logged from there on.
std::vector<std::vector<uint8_t>> g_uploaded;  // step ids of each errored sequence

// Copies the ids out while the call lasts, because the sequence goes back to fill 0 after an error
// step and its ring entries are then free for the next steps.
void seq_cb(log_seq *ls, uint32_t, uint8_t)
{
    std::vector<uint8_t> ids;
    for (int i = 0; i < ls->fill; i++)
        ids.push_back(ls->ring[i].id);
    g_uploaded.push_back(ids);
}

TEST(P2pModLog, ErrorStepsUploadAndResetTheSequence)
{
    p2p_transfer_ctx_t &c = p2p_ctx();
    p2p_log_normal(log_seq_step_int(P2P_STEP_TYPE, 4));  // no sequence yet: nothing
    p2p_log_error(log_seq_step_none(P2P_STEP_INIT_DONE));
    ASSERT_EQ(create_log_seq("p2p_mod", seq_cb, &c.log), 0);
    g_uploaded.clear();
    p2p_log_normal(log_seq_step_int(P2P_STEP_TYPE, 4));
    p2p_log_normal(log_seq_step_int(P2P_STEP_LIB_START, 0));
    p2p_log_error(log_seq_step_none(P2P_STEP_INIT_DONE));
    p2p_log_normal(log_seq_step_str(P2P_STEP_LISTEN, "v3 listen"));
    p2p_log_error(log_seq_step_int(P2P_STEP_ADMIT_REJECT, 7));
    p2p_log_error(log_seq_step_int(P2P_STEP_ADMIT_REJECT, 7));  // the same failure again
    // Each error step closes a sequence with itself as the last id: TYPE, LIB_START, INIT_DONE
    // give {2, 4, 7}, then LISTEN and ADMIT_REJECT give {16, 17}. The repeated rejection has
    // nothing before it and is still uploaded, as {17}.
    const std::vector<std::vector<uint8_t>> want = {{2, 4, 7}, {16, 17}, {17}};
    EXPECT_EQ(g_uploaded, want);
    EXPECT_EQ(c.log->status, LS_IDLE);
    EXPECT_EQ(c.log->fill, 0);
    // The context is shared by the whole process, so the pointer must not outlive the sequence;
    // the first two calls of this test count on finding none.
    release_log_seq(c.log);
    c.log = nullptr;
}

// A hardware AES set that records what it is asked.
struct HwProbe {
    // Static because the hooks are plain functions with no object behind them. The counters are
    // not reset between steps, and fail_key is the one input: nonzero makes set_key refuse.
    static inline int created, destroyed, keyed, crypts, last_mode, last_attr0, key_bits, fail_key;
    // The handle only has to be non-null; the address of a counter serves, since the other
    // functions ignore it.
    static int create(void **h, const int attr[2], int)
    {
        created++;
        last_attr0 = attr[0];
        *h = &created;
        return 0;
    }
    static int destroy(void *) { return ++destroyed, 0; }
    static int set_key(void *, const uint8_t *, int bits)
    {
        keyed++;
        key_bits = bits;
        return fail_key ? -1 : 0;
    }
    // Copies instead of encrypting, so both buffers must hold len bytes.
    static int crypt(void *, int mode, int bits, const uint8_t *in, int len, uint8_t *out)
    {
        crypts++;
        last_mode = mode;
        key_bits = bits;
        memcpy(out, in, size_t(len));
        return 0;
    }
};

TEST(P2pLib, HardwareAesHooksOnlyWithARegisteredSet)
{
    vamo_p2p_rtc_options_t opt;
    HW_AES_OPS_S none{};
    aes_register_hooks(nullptr, &none);
    p2p_rtc_options_fill("dev", &opt);
    EXPECT_EQ(opt.cb.aes.on_create, nullptr);
    uint8_t key[16] = {1}, iv[16] = {}, in[32] = {9}, out[32] = {};
    void *ctx = nullptr;
    // An empty set counts as none: creation fails, and the null context is refused in turn.
    EXPECT_EQ(vamo_p2p_hw_aes_create(&ctx, "cbc", "encrypt", key, 128), -1);
    EXPECT_EQ(vamo_p2p_hw_aes_encrypt(ctx, 32, iv, in, out), -1);

    HW_AES_OPS_S set{};
    set.create = HwProbe::create;
    set.destroy = HwProbe::destroy;
    set.set_key = HwProbe::set_key;
    set.crypt = HwProbe::crypt;
    aes_register_hooks(nullptr, &set);
    p2p_rtc_options_fill("dev", &opt);
    EXPECT_EQ(opt.cb.aes.on_create, vamo_p2p_hw_aes_create);
    EXPECT_EQ(opt.cb.aes.on_destroy, vamo_p2p_hw_aes_destroy);
    EXPECT_EQ(opt.cb.aes.on_encrypt, vamo_p2p_hw_aes_encrypt);
    EXPECT_EQ(opt.cb.aes.on_decrypt, vamo_p2p_hw_aes_decrypt);

    struct {
        const char *direction;
        int mode;
    } dirs[] = {{"encrypt", 0}, {"decrypt", 1}};
    for (const auto &d : dirs) {
        ASSERT_EQ(vamo_p2p_hw_aes_create(&ctx, "cbc", d.direction, key, 128), 0) << d.direction;
        EXPECT_EQ(HwProbe::last_attr0, d.mode) << d.direction;
        // This value comes from set_key during creation, as no crypt call has been made yet.
        EXPECT_EQ(HwProbe::key_bits, 128);
        vamo_p2p_hw_aes_destroy(ctx);
    }
    ASSERT_EQ(vamo_p2p_hw_aes_create(&ctx, "cbc", "encrypt", key, 128), 0);
    EXPECT_EQ(vamo_p2p_hw_aes_encrypt(ctx, 32, iv, in, out), 0);
    EXPECT_EQ(HwProbe::last_mode, 0);
    // The context was created for "encrypt", yet the mode passed is 1: it follows the hook called,
    // not the direction given at creation.
    EXPECT_EQ(vamo_p2p_hw_aes_decrypt(ctx, 32, iv, in, out), 0);
    EXPECT_EQ(HwProbe::last_mode, 1);
    EXPECT_EQ(HwProbe::crypts, 2);
    vamo_p2p_hw_aes_destroy(ctx);

    // A key the set refuses: the context is released again.
    int destroyed = HwProbe::destroyed;
    HwProbe::fail_key = 1;
    EXPECT_EQ(vamo_p2p_hw_aes_create(&ctx, "cbc", "encrypt", key, 128), -1);
    // Compared with the count taken before, since the earlier contexts were counted too.
    EXPECT_EQ(HwProbe::destroyed, destroyed + 1);
    // Both settings outlive the test; a later one that fills the options would otherwise still get
    // the hardware hooks.
    HwProbe::fail_key = 0;
    aes_register_hooks(nullptr, &none);
}

}  // namespace
