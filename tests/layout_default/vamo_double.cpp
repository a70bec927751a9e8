// The cloud live-view screen of these tests: an empty screen. Its device calls are not what the
// default handlers' tests check, and its encoder calls would bring the real encoder in beside
// the doubles.
#include "layout_vamo.h"

namespace {
void vamo_enter(void) {}
void vamo_quit(void) {}
}  // namespace

extern const layout_t layout_vamo = {vamo_enter, vamo_quit};
