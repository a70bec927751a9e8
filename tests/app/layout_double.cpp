/*
 * Records each layout_switch call and keeps its layout as the current one, null before the first,
 * calling nothing in it.
 */
#include "layout_double.h"

namespace {
const layout_t *g_current = nullptr;
}

std::vector<const layout_t *> &layout_double_switches()
{
    static std::vector<const layout_t *> calls;
    return calls;
}

int layout_switch(const layout_t *layout)
{
    layout_double_switches().push_back(layout);
    g_current = layout;
    return 1;
}

const layout_t *cur_layout_get(void)
{
    return g_current;
}
