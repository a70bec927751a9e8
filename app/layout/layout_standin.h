// A plain screen for test programs that leave a real screen out: it shows the screen's name and
// goes home on a tap.
#pragma once

// Builds the stand-in content on the active screen.
void layout_standin_enter(const char *name);
