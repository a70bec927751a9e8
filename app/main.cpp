// The monitor process: prepares the platform, shows the logo screen and becomes the GUI thread.
#include "cloud/vamo_key.h"
#include "console.h"
#include "layout/layout_default.h"
#include "sim_front.h"
#include "startup.h"

int main(void)
{
    console_colour_only_on_terminal();
    monitor_stop_signals_take();
    // The simulated board's window, when the board is configured to show one.
    sim_front_start(monitor_stop_request);
    // The credentials provisioning tells the operator through the screen's toast.
    vamo_key_toast_set(toast_message);
    monitor_start_up();
    monitor_gui_loop();
    sim_front_stop();
    monitor_shut_down();
}
