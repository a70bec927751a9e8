// Stand-in of the Standby mode page until it is built (see layout_setting_standin.h).
#include "layout_setting_record.h"
#include "layout_setting_standin.h"

namespace {
void standin_enter(void) { layout_setting_standin_enter(-1); }
void standin_quit(void) {}
}  // namespace

__attribute__((weak)) extern const layout_t layout_setting_frame = {standin_enter, standin_quit};
