// Open requests of the video input as its callers see them, with the input thread refused (as a
// system out of threads refuses it): nothing takes a request, so what the calls return is their own.
#include <gtest/gtest.h>

#include "board_fixture.h"
#include "refuse_threads.h"
#include "video_input.h"

namespace {

constexpr video_input_cfg_t CFG_HD = {"/etc/isp_tp9950_dvp_960x1080_30fps.conf", 1280, 720, 640, 360, 25};

class VideoOpenTest : public BoardTest {};

// Only an input that is open refuses an open: a request still on its way is replaced by the next,
// whose configuration the input thread then takes.
TEST_F(VideoOpenTest, OpenIsRefusedOnlyByAnOpenInput)
{
    refuse_threads::reset();
    refuse_threads::next = true;  // the input thread, the first the module starts
    ASSERT_EQ(video_input_init(), 1);
    EXPECT_EQ(refuse_threads::refusals(), 1u);
    refuse_threads::reset();
    EXPECT_EQ(video_input_open(&CFG_HD), 1);
    EXPECT_EQ(video_input_open(&CFG_HD), 1);
    EXPECT_EQ(video_input_close(), 0);  // never opened
}

}  // namespace
