// Stand-in of the security page until it is built (see layout_standin.h).
#include "layout_security.h"
#include "layout_standin.h"

namespace {
void standin_enter(void) { layout_standin_enter("security page"); }
void standin_quit(void) { layout_screen_click_set(nullptr); }
}  // namespace

__attribute__((weak)) extern const layout_t layout_security = {standin_enter, standin_quit};

namespace {
int g_from_setting = 0;
}  // namespace

__attribute__((weak)) void layout_security_from_setting_set(int from_setting)
{
    g_from_setting = from_setting;
}

__attribute__((weak)) int layout_security_from_setting_get(void)
{
    return g_from_setting;
}
