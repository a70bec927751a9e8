// Ring-tone player: one worker thread fed by a queue plays door-call and intercom rings,
// unlock, alarm and prompt sounds, the user's ring files from the SD card and the key tone.
#pragma once

#include <cstdint>

#include "media_ext.h"

using ringplay_cb_t = void (*)(int index);

constexpr long RINGPLAY_MSG_TYPE = 20;
constexpr int RING_TABLE_ROWS = 24;
constexpr int RING_KEYTONE_INDEX = 0;
constexpr const char *RING_DIR = "/app/app/rings";
constexpr const char *RING_SD_DIR = "/mnt/tf/ring/";
constexpr int RING_PCM_PIECE = 4096;
constexpr int RING_MP3_INPUT = 36864;
constexpr int RING_MP3_BATCH = 20480;

struct ring_table_row_t {
    const char *file;  // none for the key tone
    uint8_t is_mp3;
    int32_t channels;
    int32_t rate;
    uint8_t source;  // 0 a file in RING_DIR, 1 an item of the resource pack
};
extern const ring_table_row_t ring_table[RING_TABLE_ROWS];

// The request. The ring source (built-in table or SD ring list) travels with it, so that a
// post from another thread cannot redirect a request already queued.
struct ringplay_body_t {
    int32_t index;
    int32_t volume;
    uint8_t repeat;
    uint8_t sd_source;
    ringplay_cb_t start_cb;
    ringplay_cb_t end_cb;
};

struct ringplay_msg_t {
    long type;  // RINGPLAY_MSG_TYPE
    ringplay_body_t body;
};

int ringplay_init(void);
// Ends the tone playing and sends the request, waiting for room in a full queue: 1 sent, 0 when
// requests are disabled or the send failed (said on the console).
int ringplay_post(int index, int volume, ringplay_cb_t start_cb, ringplay_cb_t end_cb, uint8_t repeat);
void ringplay_start(int index, int volume, ringplay_cb_t start_cb, ringplay_cb_t end_cb, uint8_t repeat, int enable);
void ringplay_start_sd(int index, int volume, ringplay_cb_t start_cb, ringplay_cb_t end_cb, uint8_t repeat,
                       int enable);
void ringplay_start_user(int index, int volume, ringplay_cb_t start_cb, ringplay_cb_t end_cb, uint8_t repeat,
                         int enable);
int ringplay_keytone(ringplay_cb_t start_cb, ringplay_cb_t end_cb);
int ringplay_keytone_src_set(const rom_img_dsc_t *dsc);
void ringplay_keytone_disable_set(uint8_t disable);
void ringplay_keytone_volume_set(int32_t volume);
void ringplay_disable_set(uint8_t disable);
void ringplay_stop(void);
uint8_t ringplay_is_playing(void);
// Whether a request waits to be played after the current one. The player still counts as
// playing inside an end callback: this tells the callback whether another tone follows.
uint8_t ringplay_request_waiting(void);

