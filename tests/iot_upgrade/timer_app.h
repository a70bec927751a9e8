// The commands due timers hand to the data-point core, and moving the device's clock to a
// given time (for the timer tests).
#pragma once

#include <string>
#include <vector>

#include "upg_fixture.h"

class TimerTest : public UpgTest {
protected:
    // Tuesday 2023-11-14 07:29:30 UTC.
    uint32_t start_time() override { return 1699946970; }
    std::string zone() override { return "+08:00"; }
    void activate_app() { activate(); }
    // The data points of the commands the timers handed to the data-point core, origin first.
    static std::vector<std::string> cmds()
    {
        std::vector<std::string> out;
        for (const auto &c : upg_neighbours::dp_cmds()) {
            size_t at = c.find("\"dps\":");
            out.push_back(c.substr(0, c.find(':')) + ":" + (at == std::string::npos ? "?" : c.substr(at + 6, c.find('}', at) - at - 5)));
        }
        return out;
    }
    static std::string timer_json(const std::string &time, int loops, const std::string &date, const std::string &dps,
                                  const std::string &id)
    {
        return "{\"time\":\"" + time + "\",\"loops\":" + std::to_string(loops) +
               (date.empty() ? "" : ",\"date\":\"" + date + "\"") + ",\"dps\":" + dps + ",\"id\":\"" + id + "\"}";
    }
};
