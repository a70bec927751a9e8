/*
 * Keeps the calls made by the modules under test in one shared record and answers 1 where an int
 * is returned. The record outlives a test, so it has to be reset between tests.
 */
#include "doubles.h"

#include "gui/display.h"
#include "gui/gui_event.h"
#include "intercom/intercom.h"
#include "layout/layout_close.h"
#include "layout/layout_default.h"
#include "ringplay.h"

namespace {
void nothing() {}
}  // namespace

// Both hold the same functions, so only their addresses tell one screen from the other.
const layout_t layout_close = {nothing, nothing};
const layout_t layout_other = {nothing, nothing};

doubles_t &doubles()
{
    static doubles_t d;
    return d;
}

void doubles_reset()
{
    doubles() = doubles_t{};
}

int gui_event_send(int code, int a, int b)
{
    doubles().events.push_back({code, a, b});
    return 1;
}

const layout_t *cur_layout_get(void)
{
    return doubles().current_layout;
}

void layout_monitor_report_vaild_channel(void)
{
    doubles().channel_reports++;
}

int intercom_cmd_send(int address, int command)
{
    doubles().bus_sends.push_back({address, command});
    return 1;
}

int ringplay_keytone(void (*)(int), void (*)(int))
{
    doubles().keytones++;
    return 1;
}

void refresh_video_compose_set(int on)
{
    doubles().compose.push_back(on);
}

int video_input_open(const video_input_cfg_t *cfg)
{
    // Stores a copy, so the entry does not depend on the caller's struct; cfg must not be null.
    doubles().opens.push_back(*cfg);
    return 1;
}

int video_input_close(void)
{
    doubles().closes++;
    return 1;
}

void video_display_skip_set(int frames)
{
    doubles().skips.push_back(frames);
}
