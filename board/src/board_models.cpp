// The device models that later joined the board: their commands and their reset.
#include "board_internal.h"

void board_wifi_register();
void board_wifi_reset();
void board_flash_register();
void board_flash_reset();
void board_ping_register();
void board_ping_reset();
void board_sdcard_power_on();
void board_video_files_reset();

void board_models_register()
{
    board_wifi_register();
    board_flash_register();
    board_ping_register();
}

void board_models_reset()
{
    board_wifi_reset();
    board_flash_reset();
    board_ping_reset();
    board_sdcard_power_on();
    board_video_files_reset();
}
