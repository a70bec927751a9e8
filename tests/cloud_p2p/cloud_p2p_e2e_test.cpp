// The phone app's P2P session with the whole monitor on the simulated board: the bridge comes
// online against the cloud's HTTPS and MQTT stand-ins and starts the transfer module; the phone
// (tools/phone_standin) reaches it through the MQTT stand-in's signalling relay (protocol 302)
// and the relay stand-in. It watches: "video start" brings up the cloud live-view screen,
// channel 1 carries the encoder's H.264 and channel 2 its mu-law; its talk-back plays on the
// board's speaker; "video stop" brings home back. Meanwhile the board records a clip on its SD
// card through the recorder; the phone then queries the month and day, plays the clip back and
// downloads it. What the phone received is checked by tools/phone_standin/phone_check.py and
// against the clip itself. The SDK starts once per process, so the story is one test.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "annexb_util.h"
#include "audio.h"
#include "avi.h"
#include "board/board.h"
#include "board/board_gpio.h"
#include "board/board_i2c.h"
#include "board/sdcard.h"
#include "board/board_media.h"
#include "board/board_wifi.h"
#include "board_fixture.h"
#include "board_io.h"
#include "core_env.h"
#include "gui_event.h"
#include "gui_harness.h"
#include "layout.h"
#include "layout_default.h"
#include "layout_home.h"
#include "layout_logo.h"
#include "layout_vamo.h"
#include "log_capture.h"
#include "media_codec.h"
#include "media_store.h"
#include "monitor_channel.h"
#include "monitor_cloud_world.h"
#include "mqtt_cloud.h"
#include "peer_process.h"
#include "phone_world.h"
#include "run_tool.h"
#include "standin.h"
#include "standin_regions.h"
#include "thread_names.h"
#include "user_data.h"
#include "vamo_api.h"
#include "vamo_ipc_api.h"
#include "vamo_ipc_p2p.h"
#include "vamo_key.h"
#include "video_record.h"

namespace {

namespace fs = std::filesystem;

using namespace cloud_world;
using namespace phone_world;

constexpr uint8_t CLIP_REASON = 1;      // recorded by hand on the monitor
// The clip starts at the encoder's next key frame (one each 4 s) and must last 3 s at least.
constexpr uint32_t CLIP_MS = 9000;
constexpr size_t TALK_BYTES = 4800;     // 0.6 s of mu-law at 8 kHz

// G.711 mu-law as ITU-T G.711 gives it, written here apart from the monitor's decoder.
int16_t ulaw_to_pcm(uint8_t u)
{
    u = uint8_t(~u);
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return int16_t((u & 0x80) ? 0x84 - t : t - 0x84);
}

// The board clock's step while a clip is recorded: a quarter of the input's frame time, so
// that every frame reaches the encoder, and twice the recorder's pass.
constexpr uint32_t MEDIA_STEP_MS = 10;
// Real time a media thread gets to go back to sleep after a step: only stops a hang.
constexpr auto MEDIA_THREAD_BOUND = std::chrono::seconds(60);

class CloudP2pE2E : public PhoneWorldTest {
protected:
    CloudP2pE2E() : PhoneWorldTest("cloud-p2p-") {}
    void user_settings(user_data_t &u) override { u.auto_record_mode = 0; }

    // The board clock through a clip, which the recorder keeps only at a frame rate of its own
    // counting: manual from here and stepped by media_pump_until, each step only once the media
    // threads (the inputs' display threads, the encoder and the recorder) sleep on it again, and
    // never ahead of real time. A slow encoder then slows the board down instead of losing the
    // frames the recorder counts.
    // A GUI pass may itself sleep on the board clock (a bus frame's bytes go out at the line's
    // pace): meanwhile a thread of the test's own moves the clock on a millisecond at a time,
    // each step too once the media threads sleep.
    void media_clock_begin()
    {
        media_threads_.clear();
        for (const char *name : {"video_display", "video_sub_disp", "h264_encode", "video_record"}) {
            std::vector<pid_t> ids = thread_ids_named(name);
            ASSERT_FALSE(ids.empty()) << name;
            media_threads_.insert(media_threads_.end(), ids.begin(), ids.end());
        }
        board_clock_set_mode(BOARD_CLOCK_MANUAL);
        media_real0_ = std::chrono::steady_clock::now();
        media_board0_us_ = board_mono_us();
        const pid_t gui = board_thread_self();
        media_stop_ = false;
        gui_sleep_mover_ = std::thread([this, gui] {
            while (!media_stop_) {
                if (board_clock_thread_asleep(gui) && media_threads_asleep())
                    board_clock_advance_ms(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    // Waits until every media thread sleeps on the board clock; false (with a failure) when
    // one does not within the bound.
    bool media_threads_asleep()
    {
        for (pid_t t : media_threads_) {
            auto until = std::chrono::steady_clock::now() + MEDIA_THREAD_BOUND;
            while (!board_clock_thread_asleep(t)) {
                if (std::chrono::steady_clock::now() > until) {
                    ADD_FAILURE() << "media thread " << t << " never slept again";
                    return false;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
        return true;
    }
    // How far the board clock is behind real time since media_clock_begin (negative: ahead).
    int64_t media_lag_us() const
    {
        int64_t real = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                              media_real0_)
                           .count();
        return real - int64_t(board_mono_us() - media_board0_us_);
    }
    // Steps the clock (and the GUI) until pred holds (bounded in steps).
    bool media_pump_until(const std::function<bool()> &pred, int limit_steps)
    {
        for (int i = 0; i < limit_steps; i++) {
            if (pred())
                return true;
            gui_harness_run(MEDIA_STEP_MS, MEDIA_STEP_MS);
            if (!media_threads_asleep())
                return false;
            if (int64_t lag = media_lag_us(); lag < 0)
                std::this_thread::sleep_for(std::chrono::microseconds(-lag));
        }
        return pred();
    }
    // The clock catches up with real time at twice the speed of the real time passing, so that no
    // time the P2P session measures jumps, and real time goes on from there. Each round gains
    // what its real time was on the lag; once one more round would cover the rest, real time
    // takes over (the step that leaves is no longer than such a round).
    void media_clock_end()
    {
        auto last = std::chrono::steady_clock::now();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(MEDIA_STEP_MS));
            auto now = std::chrono::steady_clock::now();
            const int64_t passed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
            last = now;
            const int64_t lag_ms = media_lag_us() / 1000;
            if (lag_ms <= 2 * passed_ms)
                break;
            gui_harness_run(uint32_t(2 * passed_ms), MEDIA_STEP_MS);
        }
        media_mover_stop();
        board_clock_set_mode(BOARD_CLOCK_REAL);
    }
    void media_mover_stop()
    {
        media_stop_ = true;
        if (gui_sleep_mover_.joinable())
            gui_sleep_mover_.join();
    }
    void TearDown() override
    {
        media_mover_stop();
        PhoneWorldTest::TearDown();
    }

    std::vector<pid_t> media_threads_;
    std::atomic<bool> media_stop_{false};
    std::thread gui_sleep_mover_;
    std::chrono::steady_clock::time_point media_real0_;
    uint64_t media_board0_us_ = 0;
};

// What the speaker played, for a failure's message: each segment's format and size, and how
// much of the wanted PCM it holds from its start on.
std::string speaker_summary(const std::string &want)
{
    std::string out;
    for (const auto &seg : board_audio_out_report().segments) {
        std::string pcm(seg.pcm.begin(), seg.pcm.end());
        size_t at = pcm.find(want.substr(0, 64));
        size_t same = 0;
        while (at != std::string::npos && same < want.size() && at + same < pcm.size() && pcm[at + same] == want[same])
            same++;
        out += "segment " + std::to_string(seg.sample_rate) + "/" + std::to_string(seg.channels) + " " +
               std::to_string(pcm.size()) + " bytes, talk from " +
               (at == std::string::npos ? std::string("-") : std::to_string(at)) + " for " + std::to_string(same) +
               " of " + std::to_string(want.size()) + "\n";
    }
    return out;
}

// The clips on the board's card (device paths).
std::vector<std::string> card_clips()
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(board_path(MEDIA_SD_DIR), ec)) {
        std::string name = e.path().filename().string();
        if (name.size() > 13 && name[6] == '-' && name.find("videotemp") == std::string::npos &&
            (name.find(".avi") != std::string::npos || name.find(".AVI") != std::string::npos))
            out.push_back(std::string(MEDIA_SD_DIR) + name);
    }
    return out;
}

// The local time a clip's name starts with ("yymmdd-HHMMSS").
bool clip_local_time(const std::string &path, struct tm *out)
{
    std::string name = fs::path(path).filename().string();
    unsigned y, mo, d, h, mi, s;
    if (sscanf(name.c_str(), "%2u%2u%2u-%2u%2u%2u", &y, &mo, &d, &h, &mi, &s) != 6)
        return false;
    *out = {};
    out->tm_year = int(y) + 100;
    out->tm_mon = int(mo) - 1;
    out->tm_mday = int(d);
    out->tm_hour = int(h);
    out->tm_min = int(mi);
    out->tm_sec = int(s);
    return true;
}

// The clip's video frames, as the recorder wrote them, in one Annex-B stream.
std::string clip_video(const std::string &device_path)
{
    avi_t *avi = AVI_open_input_file(device_path.c_str(), 1);  // the board maps the path
    if (!avi)
        return "";
    std::string all;
    long n = AVI_video_frames(avi);
    std::vector<char> buf;
    for (long i = 0; i < n; i++) {
        long size = AVI_frame_size(avi, i);
        if (size <= 0)
            continue;
        buf.resize(size_t(size));
        AVI_set_video_position(avi, i);
        int key = 0;
        long got = AVI_read_frame(avi, buf.data(), &key);
        if (got > 0)
            all.append(buf.data(), size_t(got));
    }
    AVI_close(avi);
    return all;
}

// The clip's sound as the recorder wrote it: 16-bit PCM, and its frame rate and frame count.
struct clip_sound_t {
    std::vector<int16_t> pcm;
    double fps = 0;
    long frames = 0;
};
clip_sound_t clip_sound(const std::string &device_path)
{
    clip_sound_t c;
    avi_t *avi = AVI_open_input_file(device_path.c_str(), 1);
    if (!avi)
        return c;
    c.pcm.resize(size_t(AVI_audio_bytes(avi) / 2));
    AVI_set_audio_position(avi, 0);
    long got = AVI_read_audio(avi, reinterpret_cast<char *>(c.pcm.data()), long(c.pcm.size() * 2));
    c.pcm.resize(size_t(got > 0 ? got / 2 : 0));
    c.fps = AVI_frame_rate(avi);
    c.frames = AVI_video_frames(avi);
    AVI_close(avi);
    return c;
}

TEST_F(CloudP2pE2E, PhoneWatchesTalksPlaysBackAndDownloadsThroughTheMonitor)
{
    uint32_t utc = 0;
    int zone = 0;
    // The monitor online with the relay in place; the first "online" started the transfer
    // module with the password the cloud keeps.
    ASSERT_NO_FATAL_FAILURE(monitor_online(",\"relay\":true", [&] { ASSERT_NO_FATAL_FAILURE(relay_start()); }, [&] {
        ASSERT_TRUE(fs::exists(cloud_->dir() / "p2p_password"));
        ASSERT_EQ(vamo_ipc_get_service_time(&utc, &zone), 0);
    }));

    // A card for the clip.
    board_sdcard_insert();
    ASSERT_TRUE(pump_until([] { return sdcard_mounted() != 0; }, 10000));

    // ---- live view, talk-back, stop ----
    std::vector<uint8_t> talk(TALK_BYTES);
    std::mt19937 rng(27);
    for (auto &b : talk)
        b = uint8_t(rng());
    fs::path talk_file = work_ / "talk.ulaw";
    std::ofstream(talk_file, std::ios::binary).write(reinterpret_cast<const char *>(talk.data()), long(talk.size()));
    // What comes after the clip (its start time) the phone reads from a file written then.
    fs::path recorded = work_ / "recorded", later = work_ / "later";
    // The phone's waits only stop a hang: on a loaded host the clip's board clock runs slower
    // than real time.
    Phone &phone = start_phone("phone", {"video-start", "audio-start", "wait-file " + recorded.string() + " 600000",
                                          "talk-start", "wait 300", "talk-send " + talk_file.string(), "wait 800",
                                          "talk-stop", "video-stop", "audio-stop", "run-file " + later.string() + " 60000"});
    // "video start": cloud command 0 brings up the live-view screen and the encoder streams.
    ASSERT_TRUE(pump_until([] { return cur_layout_get() == &layout_vamo; }, 60000)) << phone.dump();
    ASSERT_TRUE(pump_until([] { return h264_encode_cloud_streamed() != 0; }, 20000));
    EXPECT_TRUE(phone.logged("\"cmd\":6,\"sub_op\":0,\"dir\":1")) << phone.dump();

    // A clip through the board's recorder while the phone watches, on the board clock the media
    // threads keep up with. It runs CLIP_MS from its first key frame on.
    ASSERT_NO_FATAL_FAILURE(media_clock_begin());
    ASSERT_EQ(record_video_start(CLIP_REASON), 1);
    uint64_t recorded_ms = 0;
    constexpr int CLIP_STEPS = int(3 * CLIP_MS / MEDIA_STEP_MS);
    EXPECT_TRUE(media_pump_until([&] { return video_record_elapsed_get(&recorded_ms) && recorded_ms >= CLIP_MS; },
                                 CLIP_STEPS))
        << "recorded " << recorded_ms << " ms";
    record_video_stop();
    std::vector<std::string> clips;
    ASSERT_TRUE(media_pump_until([&] { return !(clips = card_clips()).empty(); }, CLIP_STEPS));
    const std::string clip = clips.front();
    // The clip's file is complete once it was moved and checked.
    media_pump_until([] { return false; }, int(500 / MEDIA_STEP_MS));
    media_clock_end();
    board_audio_out_clear();
    std::ofstream(recorded) << "1";

    // Talk-back reaches the speaker: the phone's mu-law, decoded, among what the sink played.
    // The output sends whole frames while the talk runs (its last part short of a frame comes
    // with the talk's stop).
    std::string want_pcm;
    for (uint8_t u : talk) {
        int16_t s = ulaw_to_pcm(u);
        want_pcm.append(reinterpret_cast<const char *>(&s), 2);
    }
    want_pcm.resize(want_pcm.size() - want_pcm.size() % AUDIO_OUT_FRAME);
    ASSERT_GE(want_pcm.size(), 4u * AUDIO_OUT_FRAME);
    auto speaker_has_talk = [&] {
        board_audio_out_report_t rep = board_audio_out_report();
        for (const auto &seg : rep.segments) {
            std::string pcm(seg.pcm.begin(), seg.pcm.end());
            if (seg.sample_rate == 8000 && seg.channels == 1 && pcm.find(want_pcm) != std::string::npos)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(pump_until(speaker_has_talk, 30000)) << phone.dump() << speaker_summary(want_pcm);

    // "video stop" brings home back.
    EXPECT_TRUE(pump_until([] { return cur_layout_get() == &layout_home; }, 30000)) << phone.dump();

    // ---- the same phone: month and day, playback of the clip, its download ----
    struct tm local{};
    ASSERT_TRUE(clip_local_time(clip, &local)) << clip;
    // The playback start is UTC: the clip's local name less the cloud's zone, as the monitor
    // keeps it now.
    ASSERT_EQ(vamo_ipc_get_service_time(&utc, &zone), 0);
    printf("cloud zone %d s\n", zone);
    const uint32_t start = uint32_t(timegm(&local) - zone);
    const std::string y = std::to_string(local.tm_year + 1900), m = std::to_string(local.tm_mon + 1),
                      d = std::to_string(local.tm_mday), s = std::to_string(start);
    // Written whole under another name and renamed: the phone runs the file's lines as soon as
    // the file is there, and found it empty when it looked between its making and its writing.
    const fs::path later_part = later.string() + ".part";
    std::ofstream(later_part) << "month " << y << " " << m << "\nwait 1500\nday " << y << " " << m << " " << d
                              << "\nwait 1500\nplayback-audio-on\nplayback-start " << s << "\nwait 10000\nplayback-stop\nwait 500\n"
                              << "download-start " << s << "\nwait 6000\n";
    fs::rename(later_part, later);
    EXPECT_TRUE(pump_until([] { return cur_layout_get() == &layout_vamo_video_playback; }, 60000)) << phone.dump();
    ASSERT_TRUE(exited(phone, 90000)) << phone.dump();
    EXPECT_FALSE(phone.logged("\"ok\":false")) << phone.dump() << signalling_dump();
    // The month's days with recordings: the clip's day is marked.
    EXPECT_TRUE(phone.logged("\"cmd\":3,\"sub_op\":0,\"dir\":1,\"len\":16,\"words\":[0," + y + "," + m + "," +
                             std::to_string(1u << local.tm_mday) + "]"))
        << phone.dump();
    // What the phone received, by the independent check: the live view's H.264 (640x360, a
    // key frame first) and mu-law, the playback's H.264 and the download equal to the clip.
    const std::string clip_host = board_path(clip.c_str());
    std::string report;
    EXPECT_TRUE(phone_check(phone, {"--width", "640", "--height", "360", "--expect-download", clip_host}, &report))
        << report;
    EXPECT_NE(report.find("\"live\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"live-audio.ulaw\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"playback\""), std::string::npos) << report;
    // The played-back video is the clip's video, NAL unit for NAL unit.
    const std::vector<std::string> sent = annexb_nal_units(clip_video(clip)),
                                   got = annexb_nal_units(read_bytes(phone.out / "playback.h264"));
    EXPECT_GT(sent.size(), 10u);
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "the playback differs from the clip";
    // The played-back sound is the clip's, from its first sample to its last frame's end, as
    // the mu-law it is labelled with: decoded here, each sample within a step of the code.
    const clip_sound_t sound = clip_sound(clip);
    const std::string ulaw = read_bytes(phone.out / "playback-audio.ulaw");
    ASSERT_GT(sound.fps, 0.0);
    const size_t samples = std::min(sound.pcm.size(), size_t(double(sound.frames) * 8000.0 / sound.fps));
    EXPECT_GT(samples, size_t(8000));
    EXPECT_EQ(ulaw.size(), samples) << "one byte a sample, the frames' sound whole\n" << report;
    size_t wrong = 0;
    for (size_t k = 0; k < std::min(samples, ulaw.size()); k++) {
        const int want = sound.pcm[k], back = ulaw_to_pcm(uint8_t(ulaw[k]));
        if (std::abs(back - want) > std::max(8, std::abs(want) / 16))
            wrong++;
    }
    EXPECT_EQ(wrong, 0u) << "of " << samples << " samples";
    EXPECT_EQ(read_bytes(phone.out / "download.bin"), read_bytes(clip_host));
    // The phone's "stop" pauses the playback; its goodbye, relayed as signalling, ends the
    // session and brings home back.
    EXPECT_TRUE(pump_until([] { return cur_layout_get() == &layout_home; }, 60000));
    gui_event_register_cloud(nullptr);
}

}  // namespace
