// The floor of the monitor's idle cost: only the two loops every monitor runs, each sleeping
// 1 ms a pass on the board's clock (the GUI loop and the tick thread), doing nothing else.
// Runs until it is ended (bench/idle_cpu starts and ends it).
#include <thread>

#include "board/board.h"

namespace {

constexpr uint32_t PASS_MS = 1;

[[noreturn]] void sleep_loop()
{
    for (;;)
        board_sleep_ms(PASS_MS);
}

}  // namespace

int main()
{
    std::thread tick(sleep_loop);
    sleep_loop();
}
