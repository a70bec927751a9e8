// The packager the cloud streamer obtains at its start: one process-wide record whose only
// operation packs nothing in this system.
#include <mutex>

#include "cloud_streamer.h"

namespace {

int pack_unsupported(void) { return VSTREAM_PACK_UNSUPPORTED; }

vamo_packager_t g_packager{};
std::once_flag g_packager_once;

}  // namespace

vamo_packager_t *GetPackagerInstance(int32_t param0, int32_t param1)
{
    std::call_once(g_packager_once, [&] {
        g_packager.param0 = param0;
        g_packager.param1 = param1;
        g_packager.Pack = pack_unsupported;
    });
    return &g_packager;
}
