// The Wi-Fi pages on the board's Wi-Fi model: the scan list and its signal icons, the page's
// layout by switch and link, joining a network with its pass phrase typed on the on-screen
// keyboard (name and pass phrase reach the supplicant only inside its configuration file),
// the pass-phrase rules, the give-up after 17 s, and the pairing code read back by zbarimg.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/run_tool.h"
#include "board/board.h"
#include "board/board_wifi.h"
#include "layout_home.h"
#include "layout_setting.h"
#include "layout_wifi.h"
#include "rom_res.h"
#include "security_env.h"
#include "setting_kit.h"
#include "vamo_api_double.h"
#include "video_input.h"
#include "video_plane.h"
#include "wifi.h"
#include "file_writer.h"

namespace {

board_wifi_network_t net(const std::string &ssid, const std::string &pass, int dbm)
{
    board_wifi_network_t n;
    n.ssid = ssid;
    n.passphrase = pass;
    n.signal_dbm = dbm;
    n.flags = pass.empty() ? "[ESS]" : "[WPA2-PSK-CCMP][ESS]";
    return n;
}

std::string file(const char *path)
{
    std::string s;
    board_read_file(path, s);
    return s;
}

class WifiPagesTest : public PasswordPageTest {
protected:
    void SetUp() override
    {
        PasswordPageTest::SetUp();
        board_clock_set_auto_advance(true);  // the switch's pause and the tools' waits move the clock
        board_mkdirs("/tmp");
        board_mkdirs("/etc/config");
        vamo_api_double_reset();
        board_wifi_networks_set({net("Garden", "Tulip#2024x", -50), net("Cafe Guest", "", -70),
                                 net("Neighbour", "12345678", -95)});
        u().wifi_enable = 1;
        ASSERT_EQ(wifi_up(), 1);
        ASSERT_EQ(wifi_conf_default_write(), 1);
        ASSERT_EQ(wifi_connect_saved(), 1);  // the default network is not within reach
    }
    static lv_obj_t *list() { return screen_obj(WIFI_DISPLAY_LIST_ID); }
    // The scanned row of a network name, or NULL.
    static lv_obj_t *row_of(const char *name)
    {
        lv_obj_t *l = list();
        if (!l)
            return nullptr;
        lv_obj_t *scrl = lv_page_get_scrollable(l);
        for (lv_obj_t *r = lv_obj_get_child(scrl, nullptr); r; r = lv_obj_get_child(scrl, r))
            if (text_shown(name, r))
                return r;
        return nullptr;
    }
    static int rows()
    {
        lv_obj_t *l = list();
        return l ? (int)lv_obj_count_children(lv_page_get_scrollable(l)) : -1;
    }
    static lv_obj_t *keyboard() { return screen_obj(WIFI_INPUT_KEYBOARD_ID); }
    static lv_obj_t *text_area() { return screen_obj(WIFI_INPUT_TEXT_ID); }
    static std::string typed() { return lv_textarea_get_text(text_area()); }
    static void key(uint16_t id)
    {
        lv_obj_t *kb = keyboard();
        ASSERT_NE(kb, nullptr);
        auto *ext = static_cast<lv_btnmatrix_ext_t *>(lv_obj_get_ext_attr(kb));
        ASSERT_LT(id, ext->btn_cnt);
        lv_area_t a = ext->button_areas[id];
        gui_harness_run(LAYOUT_CLICK_MASK_WINDOW_MS + 100);
        gui_harness_click(kb->coords.x1 + (a.x1 + a.x2) / 2, kb->coords.y1 + (a.y1 + a.y2) / 2);
        gui_harness_run(60);
    }
    static int key_index(const char *label)
    {
        const char **map = lv_btnmatrix_get_map_array(keyboard());
        for (int i = 0, id = 0; map[i][0]; i++) {
            if (std::strcmp(map[i], "\n") == 0)
                continue;
            if (std::strcmp(map[i], label) == 0)
                return id;
            id++;
        }
        return -1;
    }
    // Types text as a person would: switching maps with the mode keys where a character is
    // not on the one shown.
    static void type_text(const std::string &text)
    {
        for (char ch : text) {
            const char label[2] = {ch, 0};
            int id = key_index(label);
            for (const char *mode_key : {"abc", "ABC", "1#"}) {
                if (id >= 0)
                    break;
                int m = key_index(mode_key);
                if (m >= 0) {
                    key((uint16_t)m);
                    id = key_index(label);
                }
            }
            ASSERT_GE(id, 0) << ch;
            key((uint16_t)id);
        }
    }
    static bool loading() { return screen_obj(WIFI_INPUT_LOADING_ID) != nullptr; }
    void open_page()
    {
        layout_switch(&layout_wifi_display);
        ASSERT_EQ(cur_layout_get(), &layout_wifi_display);
    }
    void pick(const char *name)
    {
        open_page();
        click_obj(row_of(name));
        ASSERT_EQ(cur_layout_get(), &layout_wifi_input);
    }
};

TEST_F(WifiPagesTest, SignalLevelThresholds)
{
    const struct {
        int dbm, level;
    } cases[] = {{-30, 4}, {-54, 4}, {-55, 3}, {-65, 3}, {-66, 2}, {-87, 2}, {-88, 1},
                 {-99, 1}, {-100, 0}, {-120, 0}, {54, 4}, {0, 4}};
    for (const auto &c : cases)
        EXPECT_EQ(wifi_signal_level(c.dbm), c.level) << c.dbm;

    // On the page: locked icons unless the network is open, by level.
    board_wifi_networks_set({net("Strong", "12345678", -54), net("Open mid", "", -87), net("Far", "12345678", -100)});
    open_page();
    ASSERT_EQ(rows(), 3);
    const struct {
        const char *name;
        const rom_img_dsc_t *icon;
    } shown[] = {{"Strong", &rom_img_wifi_lock_4}, {"Open mid", &rom_img_wifi_2}, {"Far", &rom_img_wifi_lock_0}};
    for (const auto &s : shown) {
        lv_obj_t *r = row_of(s.name);
        ASSERT_NE(r, nullptr) << s.name;
        EXPECT_EQ(lv_obj_get_style_pattern_image(r, LV_OBJ_PART_MAIN), s.icon) << s.name;
    }
}

TEST_F(WifiPagesTest, PageLayoutBySwitchAndLink)
{
    auto y_of = [](lv_obj_t *o) { return o ? (int)o->coords.y1 : -1; };
    u().wifi_enable = 0;
    open_page();
    EXPECT_TRUE(lv_obj_get_hidden(screen_obj(WIFI_DISPLAY_ADD_ID)));
    EXPECT_TRUE(lv_obj_get_hidden(list()));
    EXPECT_TRUE(lv_obj_get_hidden(screen_obj(WIFI_DISPLAY_CONNECTED_ID)));

    u().wifi_enable = 1;
    open_page();
    EXPECT_FALSE(lv_obj_get_hidden(list()));
    EXPECT_TRUE(lv_obj_get_hidden(screen_obj(WIFI_DISPLAY_CONNECTED_ID)));
    EXPECT_EQ(y_of(screen_obj(WIFI_DISPLAY_ADD_ID)), 190);
    EXPECT_EQ(y_of(list()), 285);
    EXPECT_EQ(rows(), 3);

    // Joined from elsewhere: the page notices within its 500 ms period and is built again.
    ASSERT_EQ(wifi_conf_write("Cafe Guest", nullptr), 1);
    ASSERT_EQ(wifi_connect_new(), 1);
    gui_harness_run(WIFI_DISPLAY_REFRESH_MS + 50);
    lv_obj_t *joined = screen_obj(WIFI_DISPLAY_CONNECTED_ID);
    ASSERT_NE(joined, nullptr);
    EXPECT_FALSE(lv_obj_get_hidden(joined));
    EXPECT_TRUE(text_shown("Connected Network", joined));
    EXPECT_TRUE(text_shown("Cafe Guest", joined));
    EXPECT_EQ(y_of(screen_obj(WIFI_DISPLAY_ADD_ID)), 320);
    EXPECT_EQ(y_of(list()), 415);

    // The switch turns Wi-Fi off, saves, and leaves only the switch row.
    lv_obj_t *sw = nullptr;
    for (lv_obj_t *c = lv_obj_get_child(lv_scr_act(), nullptr); c && !sw; c = lv_obj_get_child(lv_scr_act(), c)) {
        lv_obj_type_t t{};
        lv_obj_get_type(c, &t);
        if (std::strcmp(t.type[0], "lv_switch") == 0)
            sw = c;
    }
    click_title(sw);  // the whole row toggles it
    EXPECT_EQ(u().wifi_enable, 0);
    user_data_t saved{};
    file_writer_sync();  // the saves so far are on the medium
    std::string f = file(USER_DATA_PATH);
    ASSERT_EQ(f.size(), sizeof saved);
    std::memcpy(&saved, f.data(), sizeof saved);
    EXPECT_EQ(saved.wifi_enable, 0);
    EXPECT_TRUE(lv_obj_get_hidden(list()));
    EXPECT_TRUE(lv_obj_get_hidden(screen_obj(WIFI_DISPLAY_CONNECTED_ID)));
}

TEST_F(WifiPagesTest, JoinWithThePassPhraseTypedOnTheKeyboard)
{
    board_cmd_log_clear();
    pick("Garden");
    EXPECT_EQ(wifi_input_mode_get(), WIFI_INPUT_PASS_PHRASE);
    EXPECT_STREQ(lv_obj_get_style_value_str(screen_obj(WIFI_INPUT_TITLE_ID), LV_OBJ_PART_MAIN), "Garden");
    EXPECT_STREQ(lv_obj_get_style_value_str(text_area(), LV_TEXTAREA_PART_BG), "Enter Password");
    type_text("Tulip#2024");
    type_text("xy");
    key(WIFI_KEY_DELETE);
    EXPECT_EQ(typed(), "Tulip#2024x");
    EXPECT_STREQ(lv_obj_get_style_value_str(text_area(), LV_TEXTAREA_PART_BG), "");
    EXPECT_TRUE(lv_textarea_get_pwd_mode(text_area()));
    key(WIFI_KEY_OK);
    EXPECT_TRUE(loading());
    EXPECT_NE(file(WIFI_CONF_TMP).find("psk=\"Tulip#2024x\""), std::string::npos);
    gui_harness_run(WIFI_JOIN_PERIOD_MS + 50);
    EXPECT_EQ(cur_layout_get(), &layout_wifi_display);
    EXPECT_TRUE(text_shown("connection succeeded"));
    EXPECT_TRUE(text_shown("Garden", screen_obj(WIFI_DISPLAY_CONNECTED_ID)));
    EXPECT_EQ(board_wifi_supplicant().ssid, "Garden");
    EXPECT_NE(file(WIFI_CONF_SAVED).find("Tulip#2024x"), std::string::npos);
    EXPECT_FALSE(board_exists(WIFI_CONF_TMP));
    EXPECT_EQ(vamo_api_double_lines("vamo_api_wifi_connected_notify").size(), 1u);
    // Name and pass phrase went to the supplicant only inside its file.
    for (const std::string &cmd : board_cmd_log()) {
        EXPECT_EQ(cmd.find("Tulip"), std::string::npos) << cmd;
        EXPECT_EQ(cmd.find("Garden"), std::string::npos) << cmd;
    }
}

TEST_F(WifiPagesTest, PassPhraseRules)
{
    struct Case {
        const char *network, *pass;
        bool starts;
        const char *conf_has;
    } const cases[] = {
        {"Neighbour", "1234567", false, nullptr},
        {"Neighbour", "12345678", true, "psk=\"12345678\""},
        {"Cafe Guest", "", true, "key_mgmt=NONE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.network) + " / " + c.pass);
        std::remove(board_path(WIFI_CONF_TMP).c_str());
        pick(c.network);
        lv_textarea_set_text(text_area(), c.pass);
        key(WIFI_KEY_OK);
        EXPECT_EQ(loading(), c.starts);
        if (c.conf_has)
            EXPECT_NE(file(WIFI_CONF_TMP).find(c.conf_has), std::string::npos);
        else
            EXPECT_FALSE(board_exists(WIFI_CONF_TMP));
        gui_harness_run(WIFI_JOIN_PERIOD_MS + 50);
    }
}

TEST_F(WifiPagesTest, AddNetworkAsksForTheNameFirst)
{
    open_page();
    click_obj(screen_obj(WIFI_DISPLAY_ADD_ID));
    ASSERT_EQ(cur_layout_get(), &layout_wifi_input);
    EXPECT_EQ(wifi_input_mode_get(), WIFI_INPUT_NAME);
    EXPECT_STREQ(lv_obj_get_style_value_str(screen_obj(WIFI_INPUT_TITLE_ID), LV_OBJ_PART_MAIN), "Wi-Fi");
    EXPECT_STREQ(lv_obj_get_style_value_str(text_area(), LV_TEXTAREA_PART_BG), "Please enter the account number");
    key(WIFI_KEY_OK);  // empty: nothing
    EXPECT_EQ(wifi_input_mode_get(), WIFI_INPUT_NAME);
    type_text("Neighbour");
    key(WIFI_KEY_CLEAR);
    EXPECT_EQ(typed(), "");
    type_text("Neighbour");
    key(WIFI_KEY_OK);
    EXPECT_EQ(wifi_input_mode_get(), WIFI_INPUT_PASS_PHRASE);
    EXPECT_STREQ(wifi_input_ssid_get(), "Neighbour");
    EXPECT_STREQ(lv_obj_get_style_value_str(screen_obj(WIFI_INPUT_TITLE_ID), LV_OBJ_PART_MAIN), "Neighbour");
    EXPECT_EQ(typed(), "");
    EXPECT_STREQ(lv_obj_get_style_value_str(text_area(), LV_TEXTAREA_PART_BG), "Enter Password");
    // The eye shows and hides the text.
    lv_obj_t *eye = lv_obj_get_child(lv_page_get_scrollable(text_area()), nullptr);
    while (eye && !eye->obj_btn_cb)
        eye = lv_obj_get_child(lv_page_get_scrollable(text_area()), eye);
    ASSERT_NE(eye, nullptr);
    click_obj(eye);
    EXPECT_FALSE(lv_textarea_get_pwd_mode(text_area()));
    EXPECT_EQ(lv_obj_get_style_pattern_image(eye, LV_OBJ_PART_MAIN), &rom_img_eye_open);
    click_obj(eye);
    EXPECT_TRUE(lv_textarea_get_pwd_mode(text_area()));
}

TEST_F(WifiPagesTest, LongScannedNameIsCut)
{
    const std::string name(70, 'n');
    board_wifi_networks_set({net(name, "12345678", -40)});
    open_page();
    ASSERT_EQ(rows(), 1);
    click_obj(lv_obj_get_child(lv_page_get_scrollable(list()), nullptr));
    EXPECT_EQ(std::string(wifi_input_ssid_get()), name.substr(0, WIFI_INPUT_TEXT_MAX));
    // The cut name goes into the candidate file as any other, and the supplicant is started on
    // it (whether it can join such a network is its own business).
    board_cmd_log_clear();
    lv_textarea_set_text(text_area(), "12345678");
    key(WIFI_KEY_OK);
    bool started = false;
    for (const std::string &cmd : board_cmd_log())
        started |= cmd.find(std::string("-c ") + WIFI_CONF_TMP) != std::string::npos;
    EXPECT_TRUE(started);
    EXPECT_NE(file(WIFI_CONF_TMP).find(name.substr(0, WIFI_INPUT_TEXT_MAX)), std::string::npos);
}

TEST_F(WifiPagesTest, JoinGivesUpAtTheSeventeenthSecond)
{
    const std::string saved = file(WIFI_CONF_SAVED);
    pick("Garden");
    lv_textarea_set_text(text_area(), "wrong pass");
    key(WIFI_KEY_OK);
    ASSERT_TRUE(loading());
    gui_harness_run(16 * WIFI_JOIN_PERIOD_MS + 50, 25);
    EXPECT_FALSE(text_shown("Network Error. Please check the internet network."));
    gui_harness_run(WIFI_JOIN_PERIOD_MS, 25);
    EXPECT_TRUE(text_shown("Network Error. Please check the internet network."));
    EXPECT_EQ(file(WIFI_CONF_SAVED), saved);
    EXPECT_EQ(board_wifi_supplicant().config, WIFI_CONF_SAVED);
    EXPECT_TRUE(vamo_api_double_lines("vamo_api_wifi_connected_notify").empty());
    lv_obj_t *layer = screen_obj(WIFI_INPUT_LOADING_ID);
    click_obj(dialog_button(lv_obj_get_child_form_id(layer, WIFI_INPUT_LOADING_ID)));
    EXPECT_EQ(cur_layout_get(), &layout_wifi_input);
    EXPECT_EQ(wifi_input_mode_get(), WIFI_INPUT_PASS_PHRASE);
    EXPECT_STREQ(lv_obj_get_style_value_str(screen_obj(WIFI_INPUT_TITLE_ID), LV_OBJ_PART_MAIN), "Garden");
}

// The Wi-Fi page with a joined network: the caption over it shows whole (a box at least a line
// of its font high), the joined network's row shows its whole name (16 UTF-8 bytes, which the
// client prints as 64 characters of \xNN, shown as the 8 letters they are), and the list has
// one row per scan entry, entry i at 95·i with id i, the joined network among them.
TEST_F(WifiPagesTest, JoinedNetworkInItsRowAndTheWholeCaption)
{
    const std::string utf8 = "\xd0\x94\xd0\xbe\xd0\xbc\xd0\xb0\xd1\x88\xd0\xbd\xd1\x8f\xd1\x8f";
    struct Case {
        const char *what;
        std::string joined;  // as the board's networks know it
        std::string shown;   // as the page shows it
        const char *png;     // kept as a screenshot
    } const cases[] = {
        {"UTF-8 name", utf8, utf8, "wifi_display_joined_utf8.png"},
        {"ASCII name", "Garden", "Garden", "wifi_display_joined_en.png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        board_wifi_networks_set({net("Cafe Guest", "", -70), net(c.joined, "Tulip#2024x", -50),
                                 net("Neighbour", "12345678", -95)});
        ASSERT_EQ(wifi_conf_write(c.joined.c_str(), "Tulip#2024x"), 1);
        ASSERT_EQ(wifi_connect_new(), 1);
        open_page();

        lv_obj_t *joined = screen_obj(WIFI_DISPLAY_CONNECTED_ID);
        ASSERT_NE(joined, nullptr);
        EXPECT_FALSE(lv_obj_get_hidden(joined));
        EXPECT_TRUE(text_shown(c.shown.c_str(), joined));
        lv_obj_t *caption = nullptr;
        for (lv_obj_t *o = lv_obj_get_child(joined, nullptr); o && !caption; o = lv_obj_get_child(joined, o)) {
            lv_obj_type_t t{};
            lv_obj_get_type(o, &t);
            if (std::strcmp(t.type[0], "lv_label") == 0 && std::strcmp(lv_label_get_text(o), "Connected Network") == 0)
                caption = o;
        }
        ASSERT_NE(caption, nullptr);
        const lv_font_t *font = lv_obj_get_style_text_font(caption, LV_LABEL_PART_MAIN);
        EXPECT_GE(lv_obj_get_height(caption), lv_font_get_line_height(font));
        EXPECT_EQ(caption->coords.y1, joined->coords.y1);

        ASSERT_EQ(rows(), 3);
        lv_obj_t *scrl = lv_page_get_scrollable(list());
        const char *names[] = {"Cafe Guest", c.shown.c_str(), "Neighbour"};
        for (uint32_t i = 0; i < 3; i++) {
            SCOPED_TRACE(i);
            lv_obj_t *row = lv_obj_get_child_form_id(scrl, i);
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->coords.y1 - scrl->coords.y1, lv_coord_t(95 * i));
            EXPECT_TRUE(text_shown(names[i], row));
        }
        if (c.png) {
            gui_harness_run(100);
            ASSERT_TRUE(gui_harness_screenshot(std::string(MONITOR_BINARY_DIR) + "/" + c.png));
        }
    }
}

// Networks whose names the client prints escaped (a quote, a backslash, UTF-8 letters, a byte
// that is no UTF-8) picked from the list and joined with the pass phrase of the input page: the
// supplicant gets the name's own bytes (hex digits unless the name is plain printable ASCII),
// and the list, the input page's title, the joined network's row and the network page show the
// name as the phone does (bytes that are no UTF-8 as the client prints them). The saved network
// is joined again when the supplicant restarts.
TEST_F(WifiPagesTest, ScannedNamesAreJoinedByTheirBytes)
{
    const std::string cyrillic16 = "\xd0\x94\xd0\xbe\xd0\xbc\xd0\xb0\xd1\x88\xd0\xbd\xd1\x8f\xd1\x8f";
    const std::string cjk32 = "\xe6\x88\x91\xe4\xbb\xac\xe5\xae\xb6\xe7\x9a\x84\xe6\x97\xa0\xe7\xba\xbf\xe7\xbd\x91"
                              "\xe7\xbb\x9c\xe4\xbf\xa1\xe5\x8f\xb7"
                              "5G";
    struct Case {
        const char *what;
        std::string ssid;   // the network's bytes
        std::string shown;  // on the pages
        std::string conf;   // the candidate's and the saved file's SSID value
    } const cases[] = {
        {"ASCII", "Garden", "Garden", "\"Garden\""},
        {"quote", "Bob's \"fast\" net", "Bob's \"fast\" net", "426f62277320226661737422206e6574"},
        {"backslash", "C:\\net", "C:\\net", "433a5c6e6574"},
        {"UTF-8, 16 bytes", cyrillic16, cyrillic16, "d094d0bed0bcd0b0d188d0bdd18fd18f"},
        {"UTF-8, 32 bytes", cjk32, cjk32, "e68891e4bbace5aeb6e79a84e697a0e7babfe7bd91e7bb9ce4bfa1e58fb73547"},
        {"Latin-1 byte", "Caf\xe9", "Caf\\xe9", "436166e9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(wifi_conf_default_write(), 1);
        ASSERT_EQ(wifi_connect_saved(), 1);  // nothing joined
        board_wifi_networks_set({net("Cafe Guest", "", -70), net(c.ssid, "Tulip#2024x", -50)});
        board_cmd_log_clear();
        ASSERT_NO_FATAL_FAILURE(pick(c.shown.c_str()));
        EXPECT_EQ(std::string(lv_obj_get_style_value_str(screen_obj(WIFI_INPUT_TITLE_ID), LV_OBJ_PART_MAIN)), c.shown);
        lv_textarea_set_text(text_area(), "Tulip#2024x");
        key(WIFI_KEY_OK);
        ASSERT_TRUE(loading());
        const std::string line = "\t\tssid=" + c.conf + "\n";
        EXPECT_NE(file(WIFI_CONF_TMP).find(line), std::string::npos) << file(WIFI_CONF_TMP);
        gui_harness_run(WIFI_JOIN_PERIOD_MS + 50);
        ASSERT_EQ(cur_layout_get(), &layout_wifi_display);
        EXPECT_TRUE(text_shown("connection succeeded"));
        EXPECT_EQ(board_wifi_supplicant().ssid, c.ssid);
        lv_obj_t *joined = screen_obj(WIFI_DISPLAY_CONNECTED_ID);
        ASSERT_NE(joined, nullptr);
        EXPECT_FALSE(lv_obj_get_hidden(joined));
        EXPECT_TRUE(text_shown(c.shown.c_str(), joined));
        EXPECT_NE(row_of(c.shown.c_str()), nullptr);
        EXPECT_NE(file(WIFI_CONF_SAVED).find(line), std::string::npos);
        for (const std::string &cmd : board_cmd_log())
            EXPECT_EQ(cmd.find(c.ssid), std::string::npos) << cmd;

        // The joined row opens the network page, titled with the name.
        lv_obj_t *row = lv_obj_get_child(joined, nullptr);
        while (row && !row->obj_btn_cb)
            row = lv_obj_get_child(joined, row);
        click_obj(row);
        ASSERT_EQ(cur_layout_get(), &layout_wifi_info);
        EXPECT_TRUE(text_shown(c.shown.c_str()));

        // The supplicant started again with the saved file joins the same network.
        board_cmd_line("killall wpa_supplicant");
        ASSERT_EQ(wifi_connect_saved(), 1);
        EXPECT_EQ(board_wifi_supplicant().wpa_state, "COMPLETED");
        EXPECT_EQ(board_wifi_supplicant().ssid, c.ssid);
    }
}

// The input page as the resident sees it, with a pass phrase half typed and hidden: the
// board's font has the bullet, so the hidden characters show as bullets, never as boxes.
TEST_F(WifiPagesTest, ScreenshotOfTheInputPage)
{
    pick("Garden");
    type_text("Tulip#20");
    gui_harness_run(1000);
    ASSERT_TRUE(lv_textarea_get_pwd_mode(text_area()));
    std::string shown = lv_label_get_text(lv_textarea_get_label(text_area()));
    EXPECT_EQ(shown.substr(0, 7 * 3), "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");
    const std::string png = std::string(MONITOR_BINARY_DIR) + "/wifi_input_en.png";
    ASSERT_TRUE(gui_harness_screenshot(png));
    // The keyboard's dark background at the bottom.
    EXPECT_LT(gui_harness_pixel(4, 796) & 0xFFFFFF, 0x202020u);
}

TEST_F(WifiPagesTest, PairingCodeDecodesToTheBridgesText)
{
    ASSERT_EQ(video_input_init(), 1);
    ASSERT_EQ(wifi_conf_write("Garden", "Tulip#2024x"), 1);
    ASSERT_EQ(wifi_connect_new(), 1);
    // Without a text the page draws nothing.
    layout_switch(&layout_wifi_info);
    gui_harness_run(100);
    EXPECT_TRUE(text_shown("Garden"));
    EXPECT_TRUE(text_shown("Encryption method"));
    EXPECT_TRUE(text_shown("WPA2-PSK"));
    int before = (int)lv_obj_count_children(lv_scr_act());
    gui_harness_run(WIFI_INFO_QR_PERIOD_MS + 100);
    EXPECT_EQ((int)lv_obj_count_children(lv_scr_act()), before);

    const std::string text = "https://pair.example/d?id=6c1f0e2a9b&k=Zx81";
    vamo_api_double_cfg().qrcode = text;
    layout_switch(&layout_wifi_info);
    gui_harness_run(100);
    EXPECT_EQ((int)lv_obj_count_children(lv_scr_act()), before + 1);
    // Read back from a file of this process's own: another copy of the test may write its own.
    const std::string png = (std::filesystem::temp_directory_path() /
                             ("wifi_info_qr-" + std::to_string(getpid()) + ".png")).string();
    ASSERT_TRUE(gui_harness_screenshot(png));
    std::string out;
    int decoded = test_support::run_output({"zbarimg", "-q", "--raw", png}, &out);
    std::filesystem::remove(png);
    ASSERT_EQ(decoded, 0);
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    EXPECT_EQ(out, text);
    layout_switch(&layout_wifi_display);
}

} // namespace
