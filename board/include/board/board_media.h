// The board's media models: what the cameras show, what the microphone hears and what the
// speaker played. The channel-switch model selects the input; tests read what was played.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// ---- video sources ----------------------------------------------------------------------------

constexpr int BOARD_VIDEO_INPUTS = 6;  // 0 none, 1..2 door stations, 3..4 CCTV, 5 intercom bus

// The input the video decoder sees: by default the one the crosspoint routes to it; a test may
// choose one (or -1 to follow the crosspoint again).
void board_video_input_select(int input);
int board_video_input_selected();
const char *board_video_input_name(int input);
// The flat colour of the lower part of an input's pattern, as 24-bit RGB (BT.601 of its Y, U, V).
uint32_t board_video_input_rgb(int input);
// Draws one pattern picture (4:2:0 planar, width x height) of an input at a frame number.
void board_video_pattern_draw(uint8_t *yuv, int width, int height, int input, uint32_t frame_no,
                              int64_t wall_sec);
// A video file (a device path under the board's root, any format libavformat reads) that an
// input plays in a loop in place of its pattern, paced by the board clock; "" for the pattern.
// A file that is missing or does not decode shows the pattern, with one message naming it.
void board_video_input_file(int input, const std::string &device_path);
std::string board_video_input_file_get(int input);
// What ISP configuration the video input loaded last ("" when none).
std::string board_vi_sensor_cfg();

// ---- video encoder ----------------------------------------------------------------------------

// A JPEG engine that refuses every picture (its encode call fails) until it is set back.
void board_venc_jpeg_broken(bool broken);

// ---- video decoder ----------------------------------------------------------------------------

// A decoder that is slow to open: while held, every open fails (the caller's next pass tries
// again), as an opening still under way looks to it.
void board_vdec_open_held(bool held);

// ---- audio input ------------------------------------------------------------------------------

// What the room's microphone hears: a sine tone (default 1000 Hz, amplitude 8000), or a WAV file
// (16-bit PCM mono at the capture rate, played in a loop) given by its device path. While a door
// station's audio line is switched to the unit (GPIO 80 door 1, 79 door 2) the codec hears that
// door instead: the sound track of the clip its camera plays (board_video_input_file), looped,
// when the clip has one.
void board_audio_in_tone(int freq_hz, int amplitude);
int board_audio_in_wav(const std::string &device_path);  // 0 or -1
// Echo cancellation that never takes hold (the read-back shows it inactive).
void board_audio_in_aec_broken(bool broken);

// The settings the microphone was given, as it reports them back.
struct board_audio_in_report_t {
    bool open = false;
    bool capturing = false;
    int sample_rate = 0, channels = 0, bits = 0;
    int gain = -1, volume = -1, source = -1;
    bool nr_on = false, agc_on = false, aec_on = false, eq_on = false;
    int aec_switches = 0;  // times echo cancellation was switched on
    std::vector<uint32_t> nr_attr, agc_attr, aec_attr, aslc_attr;
    std::vector<uint8_t> eq_attr;  // the equaliser record as handed over
};
board_audio_in_report_t board_audio_in_report();

// ---- audio output -----------------------------------------------------------------------------

// One run of the speaker at one format.
struct board_audio_out_segment_t {
    int channels = 0;
    int sample_rate = 0;
    std::vector<uint8_t> pcm;
};

// What the speaker was given since the last board_audio_out_clear(), as far as the board keeps
// it: the last stretch, so that a unit that runs for days stays within bounds. The frames kept
// and the runs that hold them: at least the last BOARD_AUDIO_OUT_KEPT bytes (fewer only where
// the oldest runs beyond BOARD_AUDIO_OUT_RUNS_KEPT went), older frames go by whole frames, and
// runs left empty by them before the current one go too.
struct board_audio_out_report_t {
    bool open = false;
    int opens = 0, resets = 0;
    int gain = -1, volume = -1;
    bool speaker_on = false, nr_on = false, eq_on = false;
    std::vector<uint32_t> nr_attr, aslc_attr;
    std::vector<uint8_t> eq_attr;      // the equaliser record as handed over
    std::vector<uint32_t> frame_lens;  // the frames kept, in the order sent
    std::vector<board_audio_out_segment_t> segments;
};
board_audio_out_report_t board_audio_out_report();
void board_audio_out_clear();
constexpr size_t BOARD_AUDIO_OUT_KEPT = 4u << 20;  // about 2 min of 16 kHz mono
constexpr size_t BOARD_AUDIO_OUT_KEPT_OVER = BOARD_AUDIO_OUT_KEPT / 4;  // let grow by this much between trims
constexpr size_t BOARD_AUDIO_OUT_RUNS_KEPT = 64;
// Bytes the speaker's queue holds at most.
constexpr int BOARD_AUDIO_OUT_QUEUE = 32768;
// Where the sink writes what plays: the current format's run as the report keeps it, as a WAV
// file.
constexpr const char *BOARD_AUDIO_OUT_WAV = "/var/board/speaker.wav";

// Follows the speaker, as the host's sound card in the simulator does: called with what it is
// sent while its amplifier is on (16-bit PCM at the rate and channel count given), and with
// len 0 when a reset drops what it still held. Calls come one at a time, in order, from the
// sender's thread; after board_audio_out_listen(nullptr) returns none is under way.
using board_audio_out_listener_t = void (*)(const uint8_t *pcm, uint32_t len, int sample_rate, int channels);
void board_audio_out_listen(board_audio_out_listener_t listener);
