// An upgrade set on the SD card ("/mnt/tf/tmp/") as the start-up finds and applies it: the
// application, flash images, ring tones and files for the run folder. The input is a run of
// records {name, length (2 bytes, big-endian), content}; a name byte below 0x20 picks one of
// the set's own names, any other is the length of a name of that many bytes that follows
// (a ring tone's, or any other file's of the set).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "board/board.h"
#include "board/sdcard.h"
#include "fuzz_board.h"
#include "media_store.h"
#include "sd_upgrade.h"
#include "user_data.h"

namespace {

constexpr const char *KNOWN[] = {
    "QXT_918BWLN.BIN",
    "platform/env_ak3761d_nor.img",
    "platform/h730_pkr_ak3761d_dsi_QXT_918BWLN_v1.0.0.dtb",
    "platform/uImage",
    "platform/LOGO.rgb",
    "platform/root.sqsh4",
    "platform/usr.jffs2",
    "platform/usr.sqsh4",
    "rings/ring_01.mp3",
    "rings/ring_02.wav",
    "wallpaper/frame_1.jpg",
    "wallpaper/frame_2.jpg",
    "rom.bin",
    "sat_dax.ttf",
    "language.xls",
};
constexpr size_t KNOWN_COUNT = sizeof KNOWN / sizeof KNOWN[0];

void no_halt() {}

// A name of the set: plain path words, never leaving the set's folder and never naming a
// folder ("." or ".." as a word): a file is written there.
bool name_ok(const std::string &name)
{
    if (name.empty() || name.front() == '/' || name.back() == '/')
        return false;
    for (char c : name)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' || c == '/'))
            return false;
    const std::string words = "/" + name + "/";
    return words.find("/./") == std::string::npos && name.find("..") == std::string::npos &&
           name.find("//") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        fuzz::board_once();
        fuzz::limit_file_size(16 << 20);
        // The upgrade's pauses (the copy's progress, the finish) pass on the board clock alone.
        board_clock_set_mode(BOARD_CLOCK_MANUAL);
        board_clock_set_auto_advance(true);
        board_sdcard_insert();
        user_data_init();
        sd_upgrade_halt_set(no_halt);
        return true;
    }();
    (void)once;
    board_cmd_run({"rm", "-rf", UPGRADE_SET_DIR, UPGRADE_RUN_DIR});
    board_cmd_log_clear();
    if (!mount_sdcard_func())
        abort();
    board_mkdirs(UPGRADE_SET_DIR);
    size_t at = 0;
    while (at < size) {
        std::string name;
        uint8_t n = data[at++];
        if (n < 0x20) {
            name = KNOWN[n % KNOWN_COUNT];
        } else {
            size_t len = n - 0x20;
            if (len > size - at)
                break;
            name.assign(reinterpret_cast<const char *>(data + at), len);
            at += len;
        }
        if (size - at < 2)
            break;
        size_t len = size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        if (len > size - at)
            len = size - at;
        if (name_ok(name))
            fuzz::put_file(std::string(UPGRADE_SET_DIR) + "/" + name, data + at, len);
        at += len;
    }
    user_data_get()->upgrade_state = 0;
    (void)sd_upgrade_run();
    return 0;
}
