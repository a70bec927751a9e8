// The System information page: version, release date, SD space, cloud identity, screen size.
#pragma once

#include <cstddef>

void layout_system_info_enter(void);
void layout_system_info_quit(void);
// The SD space line ("free unit/total unit") into buf; the language picks the unit.
void system_info_sdcard_space_text(char *buf, size_t size, int language);
