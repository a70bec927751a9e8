// The Wi-Fi walkthrough on the whole monitor: from the home screen's Wi-Fi icon through the
// service-password keypad (the access code) to the Wi-Fi page, a scanned network picked and
// its pass phrase typed on the on-screen keyboard, the join on the board's Wi-Fi model; the
// switch turned off and on and the page entered while the supplicant does not answer, with the
// watchdog armed; then the SD-card icon opens its page with the service password.
#include <cstring>
#include <string>

#include "board/board.h"
#include "board/board_wifi.h"
#include "layout_home.h"
#include "layout_setting.h"
#include "layout_system_password.h"
#include "layout_wifi.h"
#include "monitor_run.h"
#include "user_data.h"
#include "watchdog.h"
#include "wifi.h"

namespace {

class WifiRun : public MonitorRun {
protected:
    static user_data_t &u() { return *user_data_get(); }
    static lv_obj_t *find_type(lv_obj_t *parent, const char *type)
    {
        for (lv_obj_t *c = lv_obj_get_child(parent, nullptr); c; c = lv_obj_get_child(parent, c)) {
            lv_obj_type_t t{};
            lv_obj_get_type(c, &t);
            if (std::strcmp(t.type[0], type) == 0)
                return c;
        }
        return nullptr;
    }
    static lv_obj_t *keypad() { return find_type(lv_scr_act(), "lv_keyboard"); }
    static bool listed(const char *ssid)
    {
        lv_obj_t *list = scr_child(WIFI_DISPLAY_LIST_ID);
        return list != nullptr && text_shown(lv_page_get_scrollable(list), ssid);
    }
    static size_t scan_requests()
    {
        size_t n = 0;
        for (const std::string &cmd : board_cmd_log())
            n += cmd == "wpa_cli scan";
        return n;
    }
    static lv_obj_t *keyboard() { return scr_child(WIFI_INPUT_KEYBOARD_ID); }
    void key_index(uint16_t id)
    {
        lv_obj_t *kb = keyboard();
        ASSERT_NE(kb, nullptr);
        auto *ext = static_cast<lv_btnmatrix_ext_t *>(lv_obj_get_ext_attr(kb));
        const lv_area_t &a = ext->button_areas[id];
        tap_at(kb->coords.x1 + (a.x1 + a.x2) / 2, kb->coords.y1 + (a.y1 + a.y2) / 2);
    }
    static bool on_map(const char *label)
    {
        const char **map = lv_btnmatrix_get_map_array(keyboard());
        for (int i = 0; map[i][0]; i++)
            if (std::strcmp(map[i], label) == 0)
                return true;
        return false;
    }
    // Letters, digits and symbols, switching maps with the mode keys as a person would.
    void type_text(const std::string &text)
    {
        for (char ch : text) {
            const char label[2] = {ch, 0};
            for (const char *mode_key : {"abc", "ABC", "1#"}) {
                if (on_map(label))
                    break;
                if (on_map(mode_key))
                    key(keyboard(), mode_key);
            }
            key(keyboard(), label);
        }
    }
    void unlock(const char *code, const layout_t *page)
    {
        ASSERT_TRUE(run_until([] { return cur_layout_get() == &layout_system_password; }, 2000));
        keys(keypad(), code);
        ASSERT_TRUE(run_until([page] { return cur_layout_get() == page; }, 2000));
    }
};

TEST_F(WifiRun, JoinFromTheHomeScreenWithTheKeyboard)
{
    boot([] {
        board_wifi_network_t garden;
        garden.ssid = "Garden";
        garden.passphrase = "Tulip#2024x";
        garden.signal_dbm = -48;
        board_wifi_network_t cafe;
        cafe.ssid = "Cafe Guest";
        cafe.flags = "[ESS]";
        cafe.signal_dbm = -72;
        board_wifi_networks_set({garden, cafe});
        user_data_reset();
        u().wifi_enable = 1;
        std::memcpy(u().service_password, "1234", 5);
        user_data_save();
        // What the cloud bridge does at its start: the supplicant on the saved configuration
        // (the build's default network, not within reach here).
        board_mkdirs("/etc/config");
        board_mkdirs("/tmp");
        wifi_conf_default_write();
        wifi_connect_saved();
    });
    ASSERT_TRUE(run_until([] { return cur_layout_get() == &layout_home; }, 5000));
    tap(scr_child(HOME_OBJ_WIFI));
    unlock("7290", &layout_wifi_display);
    lv_obj_t *list = scr_child(WIFI_DISPLAY_LIST_ID);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(text_shown(list, "Cafe Guest"));
    lv_obj_t *garden = nullptr;
    lv_obj_t *scrl = lv_page_get_scrollable(list);
    for (lv_obj_t *r = lv_obj_get_child(scrl, nullptr); r && !garden; r = lv_obj_get_child(scrl, r))
        if (text_shown(r, "Garden"))
            garden = r;
    tap(garden);
    ASSERT_EQ(cur_layout_get(), &layout_wifi_input);
    type_text("Tulip#2024x");
    EXPECT_STREQ(lv_textarea_get_text(scr_child(WIFI_INPUT_TEXT_ID)), "Tulip#2024x");
    key_index(WIFI_KEY_OK);
    ASSERT_TRUE(run_until([] { return cur_layout_get() == &layout_wifi_display; }, 5000));
    run(300);
    lv_obj_t *joined = scr_child(WIFI_DISPLAY_CONNECTED_ID);
    ASSERT_NE(joined, nullptr);
    EXPECT_FALSE(lv_obj_get_hidden(joined));
    EXPECT_TRUE(text_shown(joined, "Garden"));
    EXPECT_EQ(board_wifi_supplicant().ssid, "Garden");
    std::string saved;
    ASSERT_TRUE(board_read_file(WIFI_CONF_SAVED, saved));
    EXPECT_NE(saved.find("Tulip#2024x"), std::string::npos);
    for (const std::string &cmd : board_cmd_log())
        EXPECT_EQ(cmd.find("Tulip"), std::string::npos) << cmd;
    // The joined network's caption is shown whole, and the scanned list keeps a row for every
    // network found, the joined one too.
    lv_obj_t *caption = find_type(joined, "lv_label");
    ASSERT_NE(caption, nullptr);
    EXPECT_STREQ(lv_label_get_text(caption), "Connected Network");
    lv_point_t size{};
    _lv_txt_get_size(&size, lv_label_get_text(caption), lv_obj_get_style_text_font(caption, LV_LABEL_PART_MAIN), 0, 0,
                     LV_COORD_MAX, LV_TXT_FLAG_NONE);
    EXPECT_LE(size.x, lv_obj_get_width(caption));
    EXPECT_LE(size.y, lv_obj_get_height(caption));
    EXPECT_TRUE(listed("Garden"));
    EXPECT_TRUE(listed("Cafe Guest"));

    // The supplicant stops answering. The page never waits for it on the GUI thread: entering
    // it, and the switch turned off and on (the interface's pause), leave the watchdog fed; the
    // refused scan is asked again from a task, three requests in all.
    ASSERT_TRUE(watch_dog_armed());
    constexpr uint64_t LONG_WAIT_MS = 500;  // the client's retries alone wait 400 ms
    constexpr uint32_t OLD_SWITCH_ID = 99;  // tags the switch of the page before a re-entry
    pace_set(2000);  // board time at half real time: a slow pass on a loaded machine stays short
    board_cmd_line("killall wpa_supplicant");
    size_t before = scan_requests();
    uint64_t t0 = board_mono_ms();
    layout_switch(&layout_wifi_display);
    EXPECT_LT(board_mono_ms() - t0, LONG_WAIT_MS);
    longest_pass_ms_ = 0;
    ASSERT_TRUE(run_until([&] { return scan_requests() == before + WIFI_SCAN_ATTEMPTS; }, 3000));
    run(2 * WIFI_SCAN_RETRY_PAUSE_MS);
    EXPECT_EQ(scan_requests(), before + WIFI_SCAN_ATTEMPTS);
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        lv_obj_t *sw = find_type(lv_scr_act(), "lv_switch");
        ASSERT_NE(sw, nullptr);
        lv_obj_set_id(sw, OLD_SWITCH_ID);
        tap(sw);
        EXPECT_EQ(u().wifi_enable, on ? 1 : 0);
        ASSERT_TRUE(run_until([] { return scr_child(OLD_SWITCH_ID) == nullptr; }, 3000));
        EXPECT_EQ(lv_switch_get_state(find_type(lv_scr_act(), "lv_switch")), on);
        EXPECT_EQ(lv_obj_get_hidden(scr_child(WIFI_DISPLAY_LIST_ID)), !on);
    }
    run(1500);  // a whole watchdog period after the last re-entry
    EXPECT_LT(longest_pass_ms_, LONG_WAIT_MS);
    EXPECT_TRUE(watch_dog_armed());
    pace_set(100);
    // The supplicant back: the page finds the link complete again and lists the networks.
    wifi_connect_saved();
    ASSERT_TRUE(run_until([] { return !lv_obj_get_hidden(scr_child(WIFI_DISPLAY_CONNECTED_ID)); }, 5000));
    EXPECT_TRUE(listed("Cafe Guest"));

    // The SD-card icon's page, with the service password.
    layout_switch(&layout_home);
    tap(scr_child(HOME_OBJ_SDCARD));
    unlock("1234", &layout_setting_storage);
}

} // namespace
