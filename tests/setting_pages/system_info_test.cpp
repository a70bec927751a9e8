// The System information page: the rows and their labels, the SD space by card and language,
// the cloud identity without its key.
#include "board/sdcard.h"
#include "language.h"
#include "layout_setting.h"
#include "layout_system_info.h"
#include "media_store.h"
#include "action_pages_env.h"
#include "vamo_api_double.h"

namespace {

// Checks the System information page in two ways: the SD space text is formatted directly for
// given card sizes and languages, and the page itself is opened with different cloud credentials
// and searched for its texts. Credentials come from a double whose state outlasts a test, so it is
// reset on both sides of each one.
class SystemInfoTest : public PasswordPageTest {
protected:
    void SetUp() override
    {
        PasswordPageTest::SetUp();
        vamo_api_double_reset();
        media_file_list_load();
    }
    void TearDown() override
    {
        vamo_api_double_reset();
        language_current_set(0);
        PasswordPageTest::TearDown();
    }
    // The language is an argument here, so a test need not switch the current one.
    static std::string space(int language)
    {
        char buf[64];
        system_info_sdcard_space_text(buf, sizeof buf, language);
        return buf;
    }
};

TEST_F(SystemInfoTest, SpaceByCardAndLanguage)
{
    EXPECT_EQ(space(0), "0.00G/0.00G");
    EXPECT_EQ(space(2), "0.00Гб/0.00Гб");
    EXPECT_EQ(space(4), "0.00G/0.00G");
    board_sdcard_insert();
    board_sdcard_set_capacity(16384000ull * 1024);
    // The mount happens in this poll, so the card must be inserted before it.
    media_file_task_poll();
    ASSERT_EQ(sdcard_mounted(), 1);
    board_sdcard_set_free(4096000ull * 1024);
    // One G in the text is 1024 * 1000 KiB: 4096000 / 1024000 = 4.00 and 16384000 / 1024000 =
    // 16.00.
    EXPECT_EQ(space(0), "4.00G/16.00G");
    EXPECT_EQ(space(2), "4.00Гб/16.00Гб");
    // A card bigger than 4 TiB of KiB in 32 bits still reads right.
    board_sdcard_set_capacity(8192000ull * 1024 * 1024);
    // No poll follows, so the text must take the sizes at the call. The capacity is 8388608000
    // KiB, above the 32-bit limit of 4294967296.
    board_sdcard_set_free(1024000ull * 1024 * 1024);
    EXPECT_EQ(space(0), "1024.00G/8192.00G");
}

TEST_F(SystemInfoTest, RowsAndIdentity)
{
    struct Case {
        const char *name;
        std::string conf, uuid, key, shown;
    } const cases[] = {
        {"no credentials", "", "", "", ""},
        {"registered", "VL10A.conf", "VL10A0001ABCD", "secretkey99", "VL10A  VL10A0001ABCD"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vamo_api_double_cfg().conf_name = c.conf;
        vamo_api_double_cfg().uuid = c.uuid;
        vamo_api_double_cfg().key = c.key;
        // The credentials are set before the switch because the page builds its texts on entry.
        layout_switch(&layout_system_info);
        EXPECT_TRUE(text_shown("System"));
        EXPECT_TRUE(text_shown("VORLAN 10 FHD v.1.0.00025"));
        EXPECT_TRUE(text_shown("uuid"));
        EXPECT_TRUE(text_shown("1280 X 800"));
        EXPECT_TRUE(text_shown("0.00G/0.00G"));
        if (!c.shown.empty()) {
            EXPECT_TRUE(text_shown(c.shown.c_str()));
        }
        if (!c.key.empty()) {
            EXPECT_FALSE(text_shown(c.key.c_str()));
        }
    }
    const std::string out = console_of([] {
        // Waits out the click mask that follows a page switch, otherwise the tap could be ignored.
        gui_harness_run(LAYOUT_CLICK_MASK_WINDOW_MS + 100);
        gui_harness_click(1225, 50);
        gui_harness_run(60);
    });
    EXPECT_EQ(cur_layout_get(), &layout_setting_etc);
    EXPECT_NE(out.find("exit "), std::string::npos);
}

} // namespace
