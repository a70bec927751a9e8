// The monitor process. Until the screens exist it brings up what stands of the system on the
// simulated board and says what it would show.
#include <cstdio>

#include "ak/ak_platform.h"
#include "board/board.h"
#include "clock_service.h"
#include "user_data.h"

int main(void)
{
    ak_sdk_param_t param{};
    int loaded = user_data_init();
    ak_sdk_init(&param);
    ak_tde_open();
    local_time_check_init();

    date_time_t now{};
    local_time_get(&now);
    const user_data_t *u = user_data_get();
    printf("board root: %s\n", board_root().c_str());
    printf("settings: %s (home mode %d, language %d, unit %d)\n", loaded ? "loaded" : "defaults", u->home_mode,
           u->language, u->unit_id);
    printf("clock: %04d-%02d-%02d %02d:%02d:%02d\n", now.year, now.month, now.day, now.hour, now.minute,
           now.second);
    printf("screen: the logo screen would be shown now (the screens are not built yet)\n");
    return 0;
}
