// The monitor process: prepares the platform, shows the logo screen and becomes the GUI thread.
#include "sim_front.h"
#include "startup.h"

int main(void)
{
    // The simulated board's window, when the board is configured to show one.
    sim_front_start();
    monitor_start_up();
    monitor_gui_loop();
}
