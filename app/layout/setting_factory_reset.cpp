// The factory reset (see setting_factory_reset.h). The reboot is the board's: the board model
// records it as an event and never reboots the host.
#include "setting_factory_reset.h"

#include "board/board.h"
#include "user_data.h"
#include "vamo_api.h"
#include "wifi.h"

int setting_factory_reset_run(void)
{
    user_data_reset();  // keeps the language and saves
    vaom_api_data_reset();
    user_alarm_list_clear();
    wifi_conf_default_write();
    board_sleep_ms(SETTING_FACTORY_RESET_PAUSE_MS);
    return board_cmd_line("reboot").status == 0;
}
