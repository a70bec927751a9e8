// Stand-ins of the settings pages (weak, one file each, as layout_standin.h says).
#pragma once

// Wallpaper, title, back button to home and, for menu_index >= 0, the menu column.
void layout_setting_standin_enter(int menu_index);
