// Audio input and output against the board's microphone and speaker.
#include <gtest/gtest.h>

#include <cstdint>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "ak/ak_audio.h"
#include "audio.h"
#include "clock_service.h"
#include "board/board_media.h"
#include "board_fixture.h"
#include "media_codec.h"
#include "media_doubles.h"

namespace {

// The equaliser record as the platform lays it out, packed field by field: two 0 words, the
// ten band frequencies, five 0 words, ten 16-bit gains, ten 16-bit band types, seven 0 words.
std::vector<uint8_t> platform_eq_record()
{
    std::vector<std::pair<uint32_t, int>> fields = {{0, 4}, {0, 4}};
    for (uint32_t hz : {50u, 63u, 125u, 250u, 500u, 1000u, 2000u, 4000u, 8000u, 16000u})
        fields.push_back({hz, 4});
    fields.insert(fields.end(), 5, {0, 4});
    fields.insert(fields.end(), 10, {717, 2});
    fields.push_back({1, 2});
    fields.insert(fields.end(), 9, {5, 2});
    fields.insert(fields.end(), 7, {0, 4});
    std::vector<uint8_t> out;
    for (auto [value, width] : fields)
        for (int i = 0; i < width; i++)
            out.push_back(uint8_t(value >> (8 * i)));
    return out;
}

class AudioTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        dbl().reset();
        manual_clock(true);  // the speaker drains on the board clock; sleeps move it
        audio_output_init();
        audio_output_device_reset(1, 8000);
        audio_output_buffer_clear();
        audio_output_volume_set(100);
        drain();
        board_audio_out_clear();
    }
    static void drain() { audio_output_drain_wait(100000); }
    static std::vector<uint8_t> ramp(int len)
    {
        std::vector<uint8_t> v(static_cast<size_t>(len));
        for (int i = 0; i < len; i++)
            v[size_t(i)] = uint8_t(i * 7 + 3);
        return v;
    }
};

// The speaker is opened with its gain, volume, noise reduction, level control and the
// equaliser record, the equaliser itself off.
TEST_F(AudioTest, SpeakerTakesItsSettings)
{
    audio_output_device_close();
    audio_output_device_open();
    auto rep = board_audio_out_report();
    EXPECT_TRUE(rep.open);
    EXPECT_EQ(rep.gain, 3);
    EXPECT_EQ(rep.volume, 1);
    EXPECT_TRUE(rep.speaker_on);
    EXPECT_TRUE(rep.nr_on);
    EXPECT_FALSE(rep.eq_on);
    EXPECT_EQ(rep.nr_attr, (std::vector<uint32_t>{65511, 0, 1}));
    EXPECT_EQ(rep.aslc_attr, (std::vector<uint32_t>{9830, 1, 0}));
    EXPECT_EQ(rep.eq_attr, platform_eq_record());
}

// Frames to the platform are always 2048 bytes; what is not sent stays staged, nothing is lost.
TEST_F(AudioTest, StagingSendsWholeFramesAndKeepsTheRest)
{
    struct row_t {
        const char *name;
        std::vector<int> writes;
        size_t frames;
        int staged;
    } rows[] = {
        {"twenty writes of 100", std::vector<int>(20, 100), 0, 2000},
        {"twenty-one writes of 100", std::vector<int>(21, 100), 1, 52},
        {"one write of 10000", {10000}, 4, 1808},
        {"exactly one frame stays staged", {2048}, 0, 2048},
        {"one byte more sends it", {2048, 1}, 1, 1},
        {"4096 then 4096", {4096, 4096}, 3, 2048},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        audio_output_buffer_clear();
        board_audio_out_clear();
        std::vector<uint8_t> all;
        for (int len : r.writes) {
            auto data = ramp(len);
            data[0] = uint8_t(all.size());  // make every write's bytes its own
            all.insert(all.end(), data.begin(), data.end());
            EXPECT_EQ(audio_output_write(data.data(), len), 1);
        }
        auto rep = board_audio_out_report();
        ASSERT_EQ(rep.frame_lens.size(), r.frames);
        for (uint32_t l : rep.frame_lens)
            EXPECT_EQ(l, 2048u);
        EXPECT_EQ(audio_output_staged_get(), r.staged);
        // What was sent is the start of the input, in order.
        const auto &pcm = rep.segments.back().pcm;
        ASSERT_EQ(pcm.size() + size_t(r.staged), all.size());
        EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), all.begin()));
        // The flush plays the staged tail padded to one frame.
        if (r.staged) {
            EXPECT_EQ(audio_output_flush(), 1);
            auto after = board_audio_out_report().segments.back().pcm;
            ASSERT_EQ(after.size(), pcm.size() + 2048);
            EXPECT_TRUE(std::equal(after.begin(), after.end() - (2048 - r.staged), all.begin()));
            EXPECT_TRUE(std::all_of(after.end() - (2048 - r.staged), after.end(), [](uint8_t b) { return b == 0; }));
        }
        drain();
    }
}

// A long write at a volume below 100 is scaled piece by piece; nothing of it is dropped.
TEST_F(AudioTest, LongWriteAtHalfVolumeKeepsEverySample)
{
    std::vector<uint8_t> in(10000);
    for (size_t i = 0; i < in.size(); i += 2) {
        int16_t v = int16_t(1000 - int(i));
        in[i] = uint8_t(v);
        in[i + 1] = uint8_t(uint16_t(v) >> 8);
    }
    ASSERT_EQ(audio_output_volume_set(50), 1);
    EXPECT_EQ(audio_output_volume_set(101), 0);
    audio_output_write(in.data(), int(in.size()));
    audio_output_flush();
    const auto pcm = board_audio_out_report().segments.back().pcm;
    ASSERT_GE(pcm.size(), in.size());
    for (size_t i = 0; i < in.size(); i += 2) {
        int16_t want = int16_t(int16_t(in[i] | in[i + 1] << 8) * 50 / 100);
        int16_t got = int16_t(pcm[i] | pcm[i + 1] << 8);
        ASSERT_EQ(got, want) << "sample " << i / 2;
    }
}

// A reset with the format in use leaves the device alone but waits until the queue is down to
// one frame, on the board clock.
TEST_F(AudioTest, ResetWaitsForTheQueueOnTheBoardClock)
{
    struct row_t {
        int channels, rate;
        int frames_queued;
        bool resets;
    } rows[] = {{1, 8000, 8, false}, {1, 16000, 8, true}, {1, 8000, 0, true}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.rate);
        int resets0 = board_audio_out_report().resets;
        auto data = ramp(2048);
        for (int i = 0; i < r.frames_queued; i++)
            audio_output_write(data.data(), 2048);
        uint64_t t0 = board_mono_ms();
        int32_t queued = audio_output_buffered_get();
        EXPECT_EQ(audio_output_device_reset(r.channels, r.rate), 1);
        uint64_t waited = board_mono_ms() - t0;
        EXPECT_EQ(board_audio_out_report().resets - resets0, r.resets ? 1 : 0);
        EXPECT_LE(audio_output_buffered_get(), 2048);
        if (!r.resets && queued > 2048) {
            // 8000 Hz mono 16-bit plays 16 bytes a millisecond; the wait polls every 10 ms.
            uint64_t need = uint64_t(queued - 2048) / 16;
            EXPECT_GE(waited + 10, need);
            EXPECT_LE(waited, need + 20);
        }
        audio_output_buffer_clear();
        drain();
    }
}

TEST_F(AudioTest, DrainWaitGivesUpAfterItsPolls)
{
    auto data = ramp(2048);
    for (int i = 0; i < 8; i++)
        audio_output_write(data.data(), 2048);
    EXPECT_EQ(audio_output_drain_wait(50), 0);  // 7 frames need ~900 ms at 8 kHz
    EXPECT_EQ(audio_output_drain_wait(2000), 1);
    EXPECT_LE(audio_output_buffered_get(), 0);
}

TEST(AudioUlaw, FrameMustFitTheBuffer)
{
    std::vector<int16_t> pcm(AUDIO_ULAW_BUF + 1, 0);
    uint8_t out[AUDIO_ULAW_BUF];
    EXPECT_EQ(audio_ulaw_encode(pcm.data(), 320, out, sizeof out), 320);
    EXPECT_EQ(audio_ulaw_encode(pcm.data(), AUDIO_ULAW_BUF, out, sizeof out), AUDIO_ULAW_BUF);
    EXPECT_EQ(audio_ulaw_encode(pcm.data(), AUDIO_ULAW_BUF + 1, out, sizeof out), -1);
    // G.711 code points: silence, full scale either way.
    const int16_t s[] = {0, 32767, -32768};
    uint8_t u[3];
    ASSERT_EQ(audio_ulaw_encode(s, 3, u, 3), 3);
    EXPECT_EQ(u[0], 0xFF);
    EXPECT_EQ(u[1], 0x80);
    EXPECT_EQ(u[2], 0x00);
}

class AudioInputTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        dbl().reset();
        manual_clock(false);
        static bool opened = false;
        if (!opened) {
            audio_input_open();  // what the input task does first
            opened = true;
        }
        audio_input_enable(0);
        audio_input_pass();
        audio_input_flag_clear(AUDIO_INPUT_RECORD | AUDIO_INPUT_APP);
    }
    void TearDown() override
    {
        board_audio_in_aec_broken(false);
        BoardTest::TearDown();
    }
    // Opens the microphone and runs n frames through the task's pass.
    static void run_frames(int n)
    {
        audio_input_enable(1);
        audio_input_pass();
        for (int i = 0; i < n; i++) {
            board_clock_advance_ms(AK_AI_FRAME_MS);
            audio_input_pass();
        }
    }
    static bool silent(const std::vector<uint8_t> &ulaw)
    {
        return std::all_of(ulaw.begin(), ulaw.end(), [](uint8_t b) { return b == 0xFF; });
    }
};

TEST_F(AudioInputTest, MicrophoneTakesTheSettingsAndReportsThem)
{
    run_frames(0);
    auto rep = board_audio_in_report();
    EXPECT_TRUE(rep.open);
    EXPECT_TRUE(rep.capturing);
    EXPECT_EQ(rep.sample_rate, 8000);
    EXPECT_EQ(rep.channels, 1);
    EXPECT_EQ(rep.gain, 3);
    EXPECT_EQ(rep.volume, 1);
    EXPECT_TRUE(rep.nr_on);
    EXPECT_TRUE(rep.agc_on);
    EXPECT_FALSE(rep.aec_on);  // off after every open
    EXPECT_FALSE(rep.eq_on);
    EXPECT_EQ(rep.agc_attr, (std::vector<uint32_t>{16384, 4, 40, 0, 1}));
    EXPECT_EQ(rep.nr_attr, (std::vector<uint32_t>{65511, 0, 1}));
    EXPECT_EQ(rep.aec_attr, (std::vector<uint32_t>{0, 6685081, 0, 512, 1, 0}));
    EXPECT_EQ(rep.aslc_attr, (std::vector<uint32_t>{32768, 1, 0}));
    EXPECT_EQ(rep.eq_attr, platform_eq_record());
    audio_input_enable(0);
    audio_input_pass();
    EXPECT_FALSE(board_audio_in_report().open);
}

TEST_F(AudioInputTest, ConsumerFlags)
{
    EXPECT_EQ(audio_input_flag_set(AUDIO_INPUT_RECORD), 1);
    EXPECT_EQ(audio_input_flag_set(AUDIO_INPUT_RECORD), 0);
    EXPECT_EQ(audio_input_flag_set(AUDIO_INPUT_RECORD | AUDIO_INPUT_APP), 0);
    EXPECT_EQ(audio_input_flag_set(AUDIO_INPUT_APP), 1);
    EXPECT_EQ(audio_input_flag_clear(AUDIO_INPUT_RECORD), 1);
    EXPECT_EQ(audio_input_flag_set(AUDIO_INPUT_RECORD), 1);
}

// Echo cancellation is tried from the 102nd frame with viewers on; until it holds, and while a
// CCTV input is shown, the cloud gets silence; the recorder always gets the microphone.
TEST_F(AudioInputTest, EchoCancellationRetryAndSilence)
{
    struct row_t {
        const char *name;
        bool aec_broken;
        int channel;
        int frames;
        int sound_from;  // first frame (1-based) with sound for the cloud; 0 none
        int aec_switches;
    } rows[] = {
        {"never confirms", true, 1, 110, 0, 1 + 9},
        {"confirms at the 102nd", false, 1, 110, 102, 1 + 1},
        {"CCTV stays silent", false, 3, 110, 0, 1 + 1},
        {"too few frames to try", false, 2, 101, 0, 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        audio_input_enable(0);
        audio_input_pass();
        dbl().reset();
        dbl().viewers = 1;
        dbl().channel = r.channel;
        board_audio_in_aec_broken(r.aec_broken);
        board_audio_in_tone(1000, 8000);
        audio_input_flag_set(AUDIO_INPUT_RECORD | AUDIO_INPUT_APP);
        audio_input_open();
        audio_input_enable(0);
        audio_input_pass();  // the reopen below starts clean
        uint64_t us_before = time_us_get();
        run_frames(r.frames);
        uint64_t us_after = time_us_get();
        auto rep = board_audio_in_report();
        ASSERT_EQ(dbl().ring.size(), size_t(r.frames));
        ASSERT_EQ(dbl().record_audio.size(), size_t(r.frames));
        EXPECT_EQ(rep.aec_switches, r.aec_switches);
        for (int i = 0; i < r.frames; i++) {
            const auto &f = dbl().ring[size_t(i)];
            EXPECT_EQ(f.channel, RING_CHN_AUDIO);
            EXPECT_EQ(f.type, RING_FRAME_AUDIO);
            // The wall clock's microseconds whole: cut to 32 bits they would jump back every
            // 71 minutes and read as negative half of the time.
            EXPECT_GE(f.ts, us_before);
            EXPECT_LE(f.ts, us_after);
            ASSERT_EQ(f.data.size(), 320u);  // 40 ms at 8 kHz, one byte a sample
            bool sound = r.sound_from && i + 1 >= r.sound_from;
            EXPECT_EQ(silent(f.data), !sound) << "frame " << i + 1;
            EXPECT_FALSE(std::all_of(dbl().record_audio[size_t(i)].begin(), dbl().record_audio[size_t(i)].end(),
                                     [](uint8_t b) { return b == 0; }));
        }
        audio_input_flag_clear(AUDIO_INPUT_RECORD | AUDIO_INPUT_APP);
    }
}

// The cloud's mu-law decodes with ffmpeg to the microphone's tone.
TEST_F(AudioInputTest, UlawDecodesWithFfmpegToTheTone)
{
    dbl().viewers = 1;
    board_audio_in_tone(440, 12000);
    // With the phone-app consumer set, echo cancellation stays on while the recorder runs.
    audio_input_flag_set(AUDIO_INPUT_RECORD | AUDIO_INPUT_APP);
    run_frames(130);
    std::vector<uint8_t> ulaw, pcm;
    for (size_t i = 101; i < dbl().ring.size(); i++) {
        ulaw.insert(ulaw.end(), dbl().ring[i].data.begin(), dbl().ring[i].data.end());
        pcm.insert(pcm.end(), dbl().record_audio[i].begin(), dbl().record_audio[i].end());
    }
    ASSERT_EQ(ulaw.size() * 2, pcm.size());
    std::string in = test_tmp_dir() + "/cloud.ulaw";
    board_mkdirs("/tmp");
    ASSERT_TRUE(write_bytes(in, ulaw));
    int st = -1;
    std::string out = run_capture({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "mulaw", "-ar", "8000", "-ac",
                                   "1", "-i", in, "-f", "s16le", "-"},
                                  &st);
    ASSERT_EQ(st, 0);
    ASSERT_EQ(out.size(), pcm.size());
    double err = 0, sig = 0;
    for (size_t i = 0; i < pcm.size(); i += 2) {
        int a = int16_t(pcm[i] | pcm[i + 1] << 8);
        int b = int16_t(uint8_t(out[i]) | uint8_t(out[i + 1]) << 8);
        err += double(a - b) * (a - b);
        sig += double(a) * a;
    }
    EXPECT_GT(sig, 0);
    EXPECT_LT(std::sqrt(err / sig), 0.05);  // mu-law keeps the tone within a few percent
}

}  // namespace
