// The settings widget kit: shared state.
#include "setting_kit.h"

namespace {

// State several screens share; GUI thread only, so no lock.
struct setting_kit_state_t {
    int password_mode;   // setting_password_mode_e
    int password_target; // system_password_target_e
};
setting_kit_state_t g_kit;

} // namespace

void setting_password_mode_set(int mode) { g_kit.password_mode = mode; }
int setting_password_mode_get(void) { return g_kit.password_mode; }
void system_password_target_set(int page) { g_kit.password_target = page; }
int system_password_target_get(void) { return g_kit.password_target; }
