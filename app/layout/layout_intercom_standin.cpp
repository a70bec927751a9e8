// Stand-ins of the intercom call screens until they are built (see layout_standin.h).
#include "layout_intercom.h"
#include "layout_standin.h"

namespace {
// Each enter function passes its own screen name to layout_standin_enter, and one quit function
// serves all four screens by resetting the screen click to nullptr.
void standin_enter(void) { layout_standin_enter("intercom call screen"); }
void standin_out_enter(void) { layout_standin_enter("outgoing intercom screen"); }
void standin_in_enter(void) { layout_standin_enter("incoming intercom screen"); }
void standin_talk_enter(void) { layout_standin_enter("intercom talk screen"); }
void standin_quit(void) { layout_screen_click_set(nullptr); }
}  // namespace

// Weak symbols: a strong definition of the same name in another object wins at link time without a
// duplicate-symbol error.
__attribute__((weak)) extern const layout_t layout_intercom_call = {standin_enter, standin_quit};
__attribute__((weak)) extern const layout_t layout_intercom_out = {standin_out_enter, standin_quit};
__attribute__((weak)) extern const layout_t layout_intercom_in = {standin_in_enter, standin_quit};
__attribute__((weak)) extern const layout_t layout_intercom_talk = {standin_talk_enter, standin_quit};
