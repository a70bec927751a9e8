// What the device modules tell the GUI: no GUI runs beside the targets that build them in.
#include "gui/gui_event.h"

int gui_event_send(int, int, int) { return 1; }
