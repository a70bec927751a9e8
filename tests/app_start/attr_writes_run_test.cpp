// A door call answered, talked and hung up on the whole monitor, with the GUI watchdog armed,
// on a host whose disk is slow: every open of a file for writing under the board root that is
// not in memory waits 300 ms (on the board clock, so the watchdog's passes see the wait). The
// audio route of an answer and of a hang-up switches a dozen GPIO lines in one pass of the GUI
// thread; as attribute writes into memory, as on the device, they never wait for the disk. The
// program runs with the slow disk library preloaded (LD_PRELOAD, set by CMake); a watchdog end
// ends it with "Watch dog timeout".
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "board/board.h"
#include "board/board_gpio.h"
#include "board/board_i2c.h"
#include "layout_default.h"
#include "layout_home.h"
#include "layout_monitor.h"
#include "monitor_run.h"
#include "slow_disk.h"
#include "user_data.h"
#include "video_input.h"
#include "watchdog.h"

namespace {

constexpr unsigned SLOW_OPEN_MS = 300;
constexpr int DOOR1_CALL_LINE = 33;
constexpr int BOARD_FORMAT_720P30 = 12;
// The GPIO thread starts watching the call lines a little after the home screen shows.
constexpr uint64_t DETECTION_START_MS = 3000;
// Real microseconds per board millisecond: the tick thread makes a pass every board millisecond.
constexpr int WATCHDOG_PACE_US = 500;

void board_wait(unsigned ms)
{
    board_sleep_ms(ms);
}

class AttrWritesRun : public MonitorRun {
protected:
    void TearDown() override
    {
        if (slow_.set)
            slow_.set(nullptr, 0, nullptr);
        MonitorRun::TearDown();
    }
    static lv_obj_t *monitor_button(uint32_t id)
    {
        for (uint32_t bar : {uint32_t(MONITOR_OBJ_TOP_BAR), uint32_t(MONITOR_OBJ_BOTTOM_BAR)})
            if (lv_obj_t *o = child(scr_child(bar), id))
                return o;
        return scr_child(id);
    }
    static bool shown(const layout_t &l) { return cur_layout_get() == &l; }
    slow_disk_controls_t slow_ = slow_disk_controls();
};

TEST_F(AttrWritesRun, ADoorCallOnASlowDiskNeverStarvesTheWatchdog)
{
    ASSERT_NE(slow_.set, nullptr) << "the slow disk library is not preloaded (LD_PRELOAD)";
    boot([] {
        board_camera_plug(1, BOARD_FORMAT_720P30);
        user_data_reset();
        user_data_t *u = user_data_get();
        u->home_mode = 1;  // At Home: the call rings
        u->ring_time = 30;
        u->door1_power_mode = 0;
        u->auto_record_mode = 0;
        user_data_save();
    });
    ASSERT_TRUE(run_until([] { return shown(layout_home); }, 5000));
    run(DETECTION_START_MS);  // the call line is watched from then on
    ASSERT_TRUE(watch_dog_armed());
    pace_set(WATCHDOG_PACE_US);

    slow_.set(root_.c_str(), SLOW_OPEN_MS, board_wait);
    {
        SCOPED_TRACE("the host's disk under the root is slow");
        unsigned waits = slow_.waits();
        uint64_t start = board_mono_ms();
        int fd = board_open("/app/data/slow_probe", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
        EXPECT_GE(board_mono_ms() - start, SLOW_OPEN_MS);
        EXPECT_GT(slow_.waits(), waits);
    }

    board_gpio_input_set(DOOR1_CALL_LINE, 1);
    ASSERT_TRUE(run_until([] { return shown(layout_monitor) && monitor_state_get() == MONITOR_STATE_RINGING; }, 3000));
    board_gpio_input_set(DOOR1_CALL_LINE, 0);
    ASSERT_TRUE(run_until([] { return video_input_ready() != 0; }, 20000));
    run(1000);

    {
        SCOPED_TRACE("answer and talk");
        tap(monitor_button(MONITOR_OBJ_BTN_ANSWER));
        ASSERT_TRUE(run_until([] { return monitor_talk_state_get() == 1; }, 3000));
        run(2000);
        EXPECT_EQ(monitor_state_get(), MONITOR_STATE_TALKING);
    }
    {
        SCOPED_TRACE("hang up");
        tap(monitor_button(MONITOR_OBJ_BTN_ANSWER));
        ASSERT_TRUE(run_until([] { return shown(layout_home); }, 3000));
        EXPECT_EQ(monitor_talk_state_get(), 0);
        run(1000);
    }
    EXPECT_TRUE(watch_dog_armed());
}

}  // namespace

int main(int argc, char **argv)
{
    return monitor_run_main(argc, argv);
}
