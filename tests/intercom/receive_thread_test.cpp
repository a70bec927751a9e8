// The bus receive thread as the monitor runs it, beside the GUI thread's settings writes: the
// thread reads the unit number at every pass while the Intercom page or a factory reset writes
// it. The ThreadSanitizer build checks that the two meet under the record's lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "board/board.h"
#include "board/board_uart.h"
#include "board_fixture.h"
#include "intercom.h"
#include "program_end.h"
#include "user_data.h"

namespace {

constexpr int WAIT_REAL_MS = 20000;  // generous: only a thread that never reads takes this long

bool logged(const std::string &line)
{
    auto log = board_cmd_log();
    return std::find(log.begin(), log.end(), line) != log.end();
}

// A time set from unit 1 to all, with its payload.
void time_set_send(int line, int second)
{
    date_time_t t{};
    t.year = 2031;
    t.month = 5;
    t.day = 6;
    t.hour = 7;
    t.minute = 8;
    t.second = second;
    intercom_frame_t f;
    intercom_frame_fill(&f, 2, INTERCOM_ADDR_ALL, CMD_DATA_TIMESET);
    uint8_t payload[INTERCOM_TIME_PAYLOAD_SIZE] = {};
    intercom_time_payload_encode(payload, &t);
    board_uart_write(line, &f, sizeof f);
    board_uart_write(line, payload, sizeof payload);
}

class ReceiveThread : public BoardTest {};

}  // namespace

// Frames keep arriving while the settings change: the room chosen again and again on the
// Intercom page, then a factory reset (the unit becomes the master). The thread takes each
// time set with the unit number it reads meanwhile.
TEST_F(ReceiveThread, TimeSetsAreTakenWhileTheSettingsChange)
{
    board_mkdirs("/app/data");
    user_data_reset();
    user_data_unit_id_set(2);
    ASSERT_EQ(intercom_init(), 1);
    int line = board_uart_open("/dev/" + std::string(INTERCOM_UART_NAME));
    ASSERT_GE(line, 0);
    for (int second = 1; second <= 3; second++) {
        SCOPED_TRACE(second);
        std::string date = "date -s 2031-05-06 07:08:0" + std::to_string(second);
        time_set_send(line, second);
        // Writes back to back, with no board call between that the thread makes too: such a
        // call would order them against the thread's reads by chance.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_REAL_MS);
        for (uint8_t room = 2; !logged(date) && std::chrono::steady_clock::now() < end; room = room == 2 ? 3 : 2) {
            user_data_unit_id_set(room);
            std::this_thread::yield();
        }
        EXPECT_TRUE(logged(date));
        user_data_reset();
    }
    EXPECT_EQ(intercom_own_address(), INTERCOM_ADDR_MASTER);
    board_uart_close(line);
}

// The receive thread runs for the life of the program, as on the device.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    test_program_end(RUN_ALL_TESTS());
}
