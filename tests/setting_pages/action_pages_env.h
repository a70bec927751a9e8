// Helpers the settings pages' tests share: the board clock at a date, rollers turned by value,
// the stored settings record read back from its file.
#pragma once

#include <cstring>
#include <string>

#include "board/board.h"
#include "security_env.h"
#include "file_writer.h"
#include "user_data.h"

// Seconds since the epoch of a UTC date (local time is UTC in the tests).
inline int64_t utc_epoch(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return (int64_t)timegm(&t);
}

// Selects the option with the text and sends the change, as turning the roller does.
inline bool roller_turn_to(lv_obj_t *roller, const char *text)
{
    if (!roller)
        return false;
    for (uint16_t i = 0; i < lv_roller_get_option_cnt(roller); i++) {
        lv_roller_set_selected(roller, i, LV_ANIM_OFF);
        char buf[16];
        lv_roller_get_selected_str(roller, buf, sizeof buf);
        if (std::strcmp(buf, text) == 0) {
            lv_event_send(roller, LV_EVENT_VALUE_CHANGED, nullptr);
            return true;
        }
    }
    return false;
}

inline std::string roller_text(lv_obj_t *roller)
{
    char buf[16] = "";
    if (roller)
        lv_roller_get_selected_str(roller, buf, sizeof buf);
    return buf;
}

// The settings record as its file holds it.
inline bool saved_record(user_data_t *out)
{
    std::string file;
    file_writer_sync();  // the saves so far are on the medium
    if (!board_read_file(USER_DATA_PATH, file) || file.size() != sizeof *out)
        return false;
    std::memcpy(out, file.data(), sizeof *out);
    return true;
}
