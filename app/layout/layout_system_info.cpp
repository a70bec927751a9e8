// The System information page (see layout_system_info.h). The rows only show; the labels sit at
// the right end of their rows.
#include "layout_system_info.h"

#include <cstdio>
#include <cstring>

#include "board/sdcard.h"
#include "language.h"
#include "layout_home.h"
#include "layout_setting.h"
#include "lv_freetype.h"
#include "media_store.h"
#include "setting_kit.h"
#include "setting_kit_style.h"
#include "startup.h"
#include "vamo_api.h"

using setting_kit::rgb565;

namespace {

// Fills a page of five read-only rows when it is entered; nothing refreshes them while it is
// shown. Version and release date are passed as the row's own value, while card space, identity
// and resolution are separate labels aligned to the right end of their rows. The space and
// identity texts are first written into file-level buffers, so each has to be filled before its
// label is made.
constexpr int ROW_SYSTEM = 183, ROW_VERSION = 92, ROW_RELEASE = 184, ROW_SPACE = 185, ROW_RESOLUTION = 200;
constexpr char VERSION_TEXT[] = "VORLAN 10 FHD v.1.0.00025";
constexpr char CARD_DIR[] = "/mnt/tf";
constexpr int LANGUAGE_RUSSIAN = 2;
// A gigabyte counts as 1000 times 1024 KiB here, so 32,000,000 KiB shows as 31.25.
constexpr double KIB_PER_GB = 1024000.0;
constexpr lv_coord_t ROW_X = 72, ROW_W = 1123, LABEL_DX = -48;
constexpr uint16_t COLOUR_LABEL = 0x94B2;
constexpr size_t ID_SIZE = 64;

char g_version[sizeof VERSION_TEXT];
char g_space[64];
// Room for two texts of up to 63 characters, the two spaces between them and the terminator: 129
// bytes of the 132.
char g_identity[2 * ID_SIZE + 4];

void info_label(lv_obj_t *row, const char *text, const lv_font_t *font)
{
    // Lets callers pass the result of info_row straight in, even when the row could not be
    // created.
    if (!row)
        return;
    lv_obj_t *label = lv_label_create(lv_scr_act(), nullptr);
    if (!label)
        return;
    lv_label_set_align(label, LV_LABEL_ALIGN_RIGHT);
    if (font)
        lv_obj_set_style_local_text_font(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, font);
    lv_obj_set_style_local_text_color(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, rgb565(COLOUR_LABEL));
    lv_label_set_text(label, text);
    // Aligned after font and text are set, because the label's width depends on both; auto realign
    // holds the right edge if the text changes.
    lv_obj_align(label, row, LV_ALIGN_IN_RIGHT_MID, LABEL_DX, 0);
    lv_obj_set_auto_realign(label, true);
}

// The null record and id 0 leave the row without an action or an id to look up.
lv_obj_t *info_row(int n, const char *title, const char *value)
{
    return setting_row_btn_create(nullptr, ROW_X, setting_row_y(n), ROW_W, SETTING_ROW_H, title, value, nullptr, 0);
}

void identity_text(void)
{
    char name[ID_SIZE], uuid[ID_SIZE], key[ID_SIZE];
    std::memset(name, 0, sizeof name);
    std::memset(uuid, 0, sizeof uuid);
    std::memset(key, 0, sizeof key);
    vamo_key_conf_name_get(name);
    vamo_uuid_and_key_read(uuid, key);
    // Forces an end on both strings, so the snprintf below cannot read past the arrays.
    name[ID_SIZE - 1] = uuid[ID_SIZE - 1] = '\0';
    std::memset(key, 0, sizeof key);  // never shown
    // With neither value present the text is empty, not just the two separating spaces.
    if (name[0] || uuid[0])
        snprintf(g_identity, sizeof g_identity, "%s  %s", name, uuid);
    else
        g_identity[0] = '\0';
}

} // namespace

// Start-up reads the release date; screens linked without start-up (tests) see it empty.
__attribute__((weak)) char release_date[RELEASE_DATE_SIZE];

void system_info_sdcard_space_text(char *buf, size_t size, int language)
{
    const char *unit = language == LANGUAGE_RUSSIAN ? "Гб" : "G";
    board_statfs_t fs{};
    // The file system is queried only when a card is mounted; no card and a failed query both give
    // the zero text.
    if (!sdcard_mounted() || board_statfs(CARD_DIR, &fs) != 0) {
        snprintf(buf, size, "0.00%s/0.00%s", unit, unit);
        return;
    }
    // In KiB; 64 bits, so large cards do not wrap.
    const uint64_t free_kib = fs.blocks_avail * fs.block_size / 1024;
    // Multiplied before dividing, since 512 / 1024 alone would be 0 in integers. 7,812,500 blocks
    // of 4096 bytes make 31,250,000 KiB, shown as 30.52.
    const uint64_t total_kib = fs.blocks * fs.block_size / 1024;
    const double free_g = (double)free_kib / KIB_PER_GB, total_g = (double)total_kib / KIB_PER_GB;
    printf("============= sdcard disk: free:%0.2fG/total:%0.2fG =============\n", free_g, total_g);
    snprintf(buf, size, "%0.2f%s/%0.2f%s", free_g, unit, total_g, unit);
}

void layout_system_info_enter(void)
{
    home_bg_display();
    setting_head_label_create(language_string_get(ROW_SYSTEM));
    setting_cancel_btn_create([](lv_obj_t *, int, uint32_t) { layout_switch(&layout_setting_etc); });
    std::memcpy(g_version, VERSION_TEXT, sizeof VERSION_TEXT);
    info_row(0, language_string_get(ROW_VERSION), g_version);
    info_row(1, language_string_get(ROW_RELEASE), release_date);
    system_info_sdcard_space_text(g_space, sizeof g_space, language_current_get());
    info_label(info_row(2, language_string_get(ROW_SPACE), nullptr), g_space, lv_ft_font_20);
    identity_text();
    info_label(info_row(3, "uuid", nullptr), g_identity, nullptr);
    // A fixed text, not read from the display.
    info_label(info_row(4, language_string_get(ROW_RESOLUTION), nullptr), "1280 X 800", nullptr);
}

void layout_system_info_quit(void) { printf("exit \n"); }

extern const layout_t layout_system_info = {layout_system_info_enter, layout_system_info_quit};
