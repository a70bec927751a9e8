/*
 * Runs device screens on a headless GUI over a fresh simulated board, and turns their effects into
 * values a test can compare. The ring player's functions are replaced by recorders that append
 * text to one shared log, while bus traffic is read from a second handle on the serial device the
 * intercom code writes to. SetUp prepares board, files, settings and GUI before it connects that
 * line, and TearDown undoes this in reverse. Bytes and screen changes appear only as the manual
 * clock moves, so a test runs the GUI before it reads frames or looks at widgets.
 */
#include "screen_fixture.h"

#include <filesystem>

#include "board/board.h"
#include "board/board_gpio.h"
#include "board/board_uart.h"
#include "board_io.h"
#include "gui_harness.h"
#include "intercom.h"
#include "intercom_session.h"
#include "language.h"
#include "layout_close.h"
#include "layout_default.h"
#include "ringplay.h"
#include "uart.h"
#include "vamo_api_double.h"

// What the device modules call of modules these tests do not link.
const layout_t layout_close = {nullptr, nullptr};

namespace {
std::vector<std::string> g_rings;
// Set only by ring_playing_set and SetUp: a recorded start or stop leaves it alone, so a test must
// say itself that a ring is playing.
int g_playing = 0;
}  // namespace

// Returned by reference so a test can clear the log between steps.
std::vector<std::string> &ring_calls(void) { return g_rings; }
void ring_playing_set(int playing) { g_playing = playing; }

// ---- the ring-tone player, recorded ------------------------------------------------------------
void ringplay_start(int index, int volume, ringplay_cb_t, ringplay_cb_t, uint8_t repeat, int enable)
{
    // With ring index 5 and ring volume 3 the ringing screens log "ring 5 100 1 3": the volume
    // setting arrives as the last number, not as the second.
    g_rings.push_back("ring " + std::to_string(index) + " " + std::to_string(volume) + " " + std::to_string(repeat) +
                      " " + std::to_string(enable));
}
// Logged like ringplay_start, so the log does not tell which of the three start calls was used.
void ringplay_start_user(int index, int volume, ringplay_cb_t start, ringplay_cb_t end, uint8_t repeat, int enable)
{
    ringplay_start(index, volume, start, end, repeat, enable);
}
void ringplay_start_sd(int index, int volume, ringplay_cb_t start, ringplay_cb_t end, uint8_t repeat, int enable)
{
    ringplay_start(index, volume, start, end, repeat, enable);
}
void ringplay_stop(void) { g_rings.push_back("ring_stop"); }
int ringplay_keytone(ringplay_cb_t, ringplay_cb_t)
{
    g_rings.push_back("keytone");
    return 1;
}
uint8_t ringplay_is_playing(void) { return uint8_t(g_playing); }
uint8_t ringplay_request_waiting(void) { return 0; }
void ringplay_keytone_disable_set(uint8_t) {}
void ringplay_keytone_volume_set(int32_t) {}
void ringplay_disable_set(uint8_t) {}
int ringplay_keytone_src_set(const rom_img_dsc_t *) { return 1; }
int ringplay_init(void) { return 1; }
int ringplay_post(int, int, ringplay_cb_t, ringplay_cb_t, uint8_t) { return 1; }

// ---- fixture -------------------------------------------------------------------------------------

void ScreenTest::SetUp()
{
    BoardTest::SetUp();
    board_io_setup();
    board_mkdirs("/app/data");
    install("/app/app/rom.bin");
    install("/app/app/sat_dax.ttf");
    user_data_reset();
    ASSERT_EQ(gui_harness_start(), 1);
    board_clock_set_auto_advance(true);  // the bus line's pauses and the screens' waits move the clock
    gpio_lines_init();
    vamo_api_double_reset();
    layout_default_reset();
    intercom_busy_set(0);
    intercom_peer_set(0);
    intercom_call_mask_set(0);
    language_current_set(0);
    // The log and the playing flag are globals that outlive a fixture, so each test has to start
    // by emptying them.
    g_rings.clear();
    g_playing = 0;
    int fd = uart_open("ttySAK1", 9600, 8, 1, 'n');
    ASSERT_GE(fd, 0);
    intercom_uart_fd_set(fd);
    line_ = board_uart_open("/dev/ttySAK1");
    ASSERT_GE(line_, 0);
    // Unit 0 sends from bus address 1, the source the tests expect in its frames.
    u().unit_id = 0;
    u().intercom_enable = 1;
    u().home_mode = 1;
    u().ring_mute = 0;
    u().intercom_ring_index = 5;
    u().intercom_ring_volume = 3;
    u().intercom_talk_volume = 2;
    u().touch_tone_enable = 1;
}

void ScreenTest::TearDown()
{
    // Static because the layout code still holds this pointer after TearDown returns.
    static const layout_t blank = {[] {}, nullptr};
    layout_switch(&blank);  // the shown screen's quit runs before the board goes
    board_uart_close(line_);
    uart_close(intercom_uart_fd());
    intercom_uart_fd_set(-1);
    gui_harness_stop();
    BoardTest::TearDown();
}

void ScreenTest::install(const char *device_path)
{
    // Joined as strings: device_path is absolute, and the path operator / would drop the folder
    // before it.
    std::filesystem::path src = std::string(MONITOR_BINARY_DIR) + "/image" + device_path;
    std::filesystem::path dst = board_path(device_path);
    std::filesystem::create_directories(dst.parent_path());
    std::filesystem::copy_file(src, dst, std::filesystem::copy_options::overwrite_existing);
}

std::vector<bus_frame_t> ScreenTest::frames()
{
    std::vector<uint8_t> bytes;
    uint8_t buf[64];
    ssize_t n;
    // All waiting bytes are gathered before they are cut up, since a frame may straddle two
    // 64-byte reads.
    while ((n = board_uart_read(line_, buf, sizeof buf)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    std::vector<bus_frame_t> out;
    // Cutting assumes the bytes start on a frame boundary. An incomplete frame at the end is
    // dropped, and its bytes are already consumed.
    for (size_t i = 0; i + INTERCOM_FRAME_SIZE <= bytes.size(); i += INTERCOM_FRAME_SIZE)
        out.push_back({bytes[i + 1], bytes[i + 2], bytes[i + 3]});
    return out;
}

void ScreenTest::click(lv_obj_t *obj)
{
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_NE(obj, nullptr);
    gui_harness_run(600);  // presses closer together than this make one click mask
    gui_harness_click_obj(obj);
    gui_harness_run(60);
}

void ScreenTest::click_at(int x, int y)
{
    gui_harness_run(600);
    gui_harness_click(x, y);
    gui_harness_run(60);
}

lv_obj_t *scr_obj(uint32_t id) { return lv_obj_get_child_form_id(lv_scr_act(), id); }

bool text_under(lv_obj_t *parent, const std::string &text)
{
    // Depth first, whole-text match; the parent's own text is not compared, and hidden labels
    // count too.
    for (lv_obj_t *c = lv_obj_get_child(parent, nullptr); c; c = lv_obj_get_child(parent, c)) {
        lv_obj_type_t t{};
        lv_obj_get_type(c, &t);
        if (std::string(t.type[0]) == "lv_label" && text == lv_label_get_text(c))
            return true;
        if (text_under(c, text))
            return true;
    }
    return false;
}
