// The board's speaker on the host's sound card: SDL's disk driver stands for a card (it writes
// what it plays to a file, at the card's pace), a driver that does not exist for a host without one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "ak/ak_audio.h"
#include "board/board.h"
#include "board/board_media.h"
#include "board_fixture.h"
#include "sim_audio.h"
#include "sim_front.h"

namespace {

constexpr int SPEAKER_RATE = 16000;
constexpr int TONE_HZ = 1000, TONE_AMP = 8000;
constexpr int TONE_MS = 500;
constexpr size_t TONE_BYTES = size_t(SPEAKER_RATE) * 2 * TONE_MS / 1000;
constexpr int CARD_WAIT_MS = 60000;  // the disk driver writes in real time; a loaded machine is slow

std::vector<uint8_t> tone()
{
    std::vector<uint8_t> pcm;
    for (size_t i = 0; i < TONE_BYTES / 2; i++) {
        auto v = int16_t(std::lround(TONE_AMP * std::sin(2.0 * M_PI * TONE_HZ * double(i) / SPEAKER_RATE)));
        pcm.push_back(uint8_t(v));
        pcm.push_back(uint8_t(uint16_t(v) >> 8));
    }
    return pcm;
}

// Environment variables set for a scope, as they were after it.
class env_override_t {
public:
    explicit env_override_t(std::vector<std::pair<std::string, std::string>> vars)
    {
        for (auto &[name, value] : vars) {
            const char *was = getenv(name.c_str());
            saved_.push_back({name, was != nullptr, was != nullptr ? was : ""});
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~env_override_t()
    {
        for (auto &v : saved_)
            v.had ? setenv(v.name.c_str(), v.value.c_str(), 1) : unsetenv(v.name.c_str());
    }
    env_override_t(const env_override_t &) = delete;
    env_override_t &operator=(const env_override_t &) = delete;

private:
    struct saved_t {
        std::string name;
        bool had;
        std::string value;
    };
    std::vector<saved_t> saved_;
};

class SimAudioTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        manual_clock(false);
        card_file_ = (root_ / "card.raw").string();
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", card_file_.c_str(), 1);
    }
    void TearDown() override
    {
        sim_audio_close();
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
        BoardTest::TearDown();
    }
    // The tone through the board's speaker (16-bit mono), its amplifier on or off.
    static void play_tone(bool amplifier)
    {
        const ak_audio_param_t p = {SPEAKER_RATE, 16, 1, 0};
        int h = ak_ao_open(&p);
        ASSERT_GE(h, 0);
        ak_ao_enable_speaker(h, amplifier ? 1 : 0);
        std::vector<uint8_t> pcm = tone();
        ASSERT_EQ(ak_ao_send_frame(h, pcm.data(), uint32_t(pcm.size())), int(pcm.size()));
        ak_ao_close(h);
    }
    std::vector<uint8_t> card() const
    {
        std::ifstream in(card_file_, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Waits (in real time: the card's own pace) until the card has played the whole tone.
    bool tone_played() const
    {
        size_t tones = 0, sounding = 0;
        for (int ms = 0; ms < CARD_WAIT_MS; ms += 10) {
            heard(&tones, &sounding);
            if (tones > 0)
                return true;
            usleep(10000);
        }
        return false;
    }
    // Times the tone is in what the card played, sample for sample, and the card's samples
    // that are not silence.
    void heard(size_t *tones, size_t *sounding) const
    {
        std::vector<uint8_t> c = card(), t = tone();
        *tones = 0;
        for (auto at = c.begin(); (at = std::search(at, c.end(), t.begin(), t.end())) != c.end(); at += long(t.size()))
            ++*tones;
        *sounding = 0;
        for (size_t i = 0; i + 1 < c.size(); i += 2)
            *sounding += (c[i] | c[i + 1]) != 0;
    }
    std::string card_file_;
};

TEST_F(SimAudioTest, TheSpeakerPlaysOnTheCardWhileItsAmplifierIsOn)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(sim_audio_open());
    ASSERT_NO_FATAL_FAILURE(play_tone(false));  // silent: the amplifier is off
    ASSERT_NO_FATAL_FAILURE(play_tone(true));
    // The card (opened at the speaker's format) played the tone sample for sample, once, and
    // nothing else sounded.
    ASSERT_TRUE(tone_played()) << card().size();
    sim_audio_close();
    std::string out = testing::internal::GetCapturedStdout(), err = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("sim: the speaker plays on the host's sound card (disk)"), std::string::npos) << out;
    EXPECT_EQ(err.find("sim:"), std::string::npos) << err;
    size_t tones = 0, sounding = 0;
    heard(&tones, &sounding);
    EXPECT_EQ(tones, 1u);
    size_t tone_sounding = 0;
    for (size_t i = 0, n = tone().size(); i < n; i += 2)
        tone_sounding += (tone()[i] | tone()[i + 1]) != 0;
    EXPECT_EQ(sounding, tone_sounding);
}

TEST_F(SimAudioTest, WithoutACardTheSpeakerIsSilentWithoutError)
{
    setenv("SDL_AUDIODRIVER", "no-such-card", 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sim_audio_open());
    ASSERT_NO_FATAL_FAILURE(play_tone(true));  // the board's speaker runs on
    sim_audio_close();
    std::string out = testing::internal::GetCapturedStdout(), err = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("sim: no sound card ("), std::string::npos) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;  // one line
    EXPECT_EQ(err, "");
    EXPECT_EQ(board_audio_out_report().segments.back().pcm.size(), TONE_BYTES);
}

// The host's own sound card, or none (as here, or in CI): either way no error reaches the console.
// Without a session's runtime folder the sound server's client makes one in /tmp with a link to
// it in ~/.config, and leaves both: here it is the board's, gone with the test (as the world does).
TEST_F(SimAudioTest, TheHostsOwnCardOrNoneWithoutError)
{
    unsetenv("SDL_AUDIODRIVER");
    const std::string runtime = (root_ / "sound").string();
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    env_override_t env({{"PULSE_RUNTIME_PATH", runtime}});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool card = sim_audio_open();
    sim_audio_close();
    std::string out = testing::internal::GetCapturedStdout(), err = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find(card ? "sim: the speaker plays on the host's sound card (" : "sim: no sound card ("),
              std::string::npos)
        << out;
    EXPECT_EQ(err, "");
}

// The monitor's front opens the card with the window, and without a display too.
TEST_F(SimAudioTest, TheFrontOpensTheCardWithoutADisplay)
{
    setenv("MONITOR_SIM_WINDOW", "1", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    testing::internal::CaptureStdout();
    sim_front_start(nullptr);
    ASSERT_NO_FATAL_FAILURE(play_tone(true));
    ASSERT_TRUE(tone_played()) << card().size();
    sim_front_stop();
    unsetenv("MONITOR_SIM_WINDOW");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("sim: the speaker plays on the host's sound card (disk)"), std::string::npos) << out;
    size_t tones = 0, sounding = 0;
    heard(&tones, &sounding);
    EXPECT_EQ(tones, 1u);
}

}  // namespace
