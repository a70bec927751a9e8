// A test's gateway record for the cloud core's modules: cleared, with the lock its users take,
// and that lock freed again when the test ends (a record cleared over it would lose it).
#pragma once

#include <cstring>

#include "gw_cntl.h"
#include "uni_thread.h"

inline int gw_test_record_start()
{
    gw_cntl_t *gw = get_gw_cntl();
    memset(gw, 0, sizeof(*gw));
    return CreateMutexAndInit(&gw->mutex);
}

inline void gw_test_record_end()
{
    gw_cntl_t *gw = get_gw_cntl();
    if (gw->mutex)
        DestroyMutex(gw->mutex);
    memset(gw, 0, sizeof(*gw));
}
