// The settings record and the alarm log as read at start-up from files that may be short,
// long or damaged; the checked record is then saved and read back.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_board.h"
#include "user_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::put_file(USER_DATA_PATH, data, size);
    user_data_init();
    user_data_t first;
    std::memcpy(&first, user_data_get(), sizeof first);
    // A checked record must survive a save and a new start unchanged.
    user_data_save();
    user_data_init();
    if (std::memcmp(&first, user_data_get(), sizeof first) != 0)
        abort();

    fuzz::put_file(USER_ALARM_LIST_PATH, data, size);
    user_alarm_list_init();
    int count = 0;
    user_alarm_list_count(&count);
    for (int i = 0; i < count; i++) {
        int source = 0;
        date_time_t time{};
        user_alarm_list_get(i, &source, &time);
    }
    return 0;
}
