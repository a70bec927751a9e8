// A fresh board and a headless GUI for each test.
#pragma once

#include "../support/board_fixture.h"
#include "gui_event.h"
#include "gui_harness.h"
#include "layout.h"
#include "standby.h"

// Gives each GUI test a started harness on a fresh board, with the event slots emptied. The order
// is nested: the board comes up before the harness and goes down after it, so a derived fixture
// calls this SetUp first and this TearDown last.
class GuiTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        ASSERT_EQ(gui_harness_start(), 1);
        for (int code = 0; code < GUI_EVENT_CODE_COUNT; code++)
            clear_slot(code);
    }
    void TearDown() override
    {
        gui_harness_stop();
        BoardTest::TearDown();
    }
    static void clear_slot(int code)
    {
        // Each slot has its own register function, hence the switch. A new event code needs a case
        // here, or its handler silently survives into the next test.
        switch (code) {
        case GUI_EVENT_DOOR1_CALL: gui_event_register_door1_call(nullptr); break;
        case GUI_EVENT_DOOR2_CALL: gui_event_register_door2_call(nullptr); break;
        case GUI_EVENT_ALARM1: gui_event_register_alarm1(nullptr); break;
        case GUI_EVENT_ALARM2: gui_event_register_alarm2(nullptr); break;
        case GUI_EVENT_SDCARD: gui_event_register_sdcard(nullptr); break;
        case GUI_EVENT_INTERCOM: gui_event_register_intercom(nullptr); break;
        case GUI_EVENT_CLOUD: gui_event_register_cloud(nullptr); break;
        case GUI_EVENT_KEY1: gui_event_register_key1(nullptr); break;
        case GUI_EVENT_KEY2: gui_event_register_key2(nullptr); break;
        case GUI_EVENT_KEY3: gui_event_register_key3(nullptr); break;
        case GUI_EVENT_KEY4: gui_event_register_key4(nullptr); break;
        }
    }
};
