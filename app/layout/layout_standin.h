// Stand-in screens for the link while the real screens are not built: each shows its name and
// goes home on a tap. Every stand-in is weak and lives in its own file, which goes when the
// real screen lands (a weak stand-in in the same archive could otherwise be linked instead).
#pragma once

// Builds the stand-in content on the active screen.
void layout_standin_enter(const char *name);
