// The intercom call screens: choosing rooms and calling them, ringing them (outgoing), a room
// calling this unit (incoming), and the answered call (talk). The bus handlers of the intercom
// session module switch between them; the screens send their own commands on the bus.
#pragma once

#include <cstdint>

#include "gui/layout.h"

struct _lv_obj_t;
struct _lv_task_t;

extern const layout_t layout_intercom_call;
extern const layout_t layout_intercom_in;
extern const layout_t layout_intercom_out;
extern const layout_t layout_intercom_talk;

// Object ids on the intercom call screen.
enum intercom_call_obj_id_e {
    INTERCOM_CALL_OBJ_TILE1 = 1,
    INTERCOM_CALL_OBJ_TILE2 = 2,
    INTERCOM_CALL_OBJ_TILE3 = 3,
    INTERCOM_CALL_OBJ_CALL = 4,
};
// Object ids on the outgoing, incoming and talk screens.
enum intercom_obj_id_e {
    INTERCOM_OBJ_HEAD = 1,
    INTERCOM_OBJ_COUNTDOWN = 2,
    INTERCOM_OBJ_RINGS = 3,
    INTERCOM_OBJ_ROOMS = 4,
    INTERCOM_OBJ_MIC_PANEL = 5,
    INTERCOM_OBJ_VOL_PANEL = 6,
    INTERCOM_OBJ_OUT_HANGUP = 5,   // outgoing screen
    INTERCOM_OBJ_TALK_HANGUP = 6,  // talk screen
    INTERCOM_OBJ_IN_HANGUP = 7,    // incoming screen
    INTERCOM_OBJ_IN_ANSWER = 8,    // incoming screen
};
constexpr int INTERCOM_RING_COUNTDOWN_S = 30;
constexpr int INTERCOM_TALK_COUNTDOWN_S = 60;
constexpr uint32_t INTERCOM_NO_ANSWER_MS = 3000;

void layout_intercom_call_enter(void);
void layout_intercom_call_quit(void);
void layout_intercom_in_enter(void);
void layout_intercom_in_quit(void);
void layout_intercom_out_enter(void);
void layout_intercom_out_quit(void);
void layout_intercom_talk_enter(void);
void layout_intercom_talk_quit(void);

// Click actions and the sliders' event callback.
void call_room_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void intercom_call_call_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void intercom_call_volome_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void intercom_call_mic_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void intercom_call_volome_mic_slider_event(struct _lv_obj_t *obj, uint8_t event);
void intercom_in_handup_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void intercom_in_talk_up(struct _lv_obj_t *obj, int event, uint32_t mask);
// The talk screen's press hook: the key tone without the amplifier callbacks.
void intercom_talk_press_tone(struct _lv_obj_t *obj, int event);

// The unit mask of the selected room tiles (tiles 1..3 as bits 0..2) on a unit.
int intercom_call_tiles_mask(int unit_id, int tiles);
// The bus address of the one calling room in a call mask (0xFF when not exactly one room).
int intercom_call_mask_address(int mask);

// Tasks (screen-tagged).
void layout_intercom_call_timeout_task(struct _lv_task_t *task);
void intercom_out_timeout_task(struct _lv_task_t *task);
void intercom_in_timeout_task(struct _lv_task_t *task);
void intercom_talk_timeout_task(struct _lv_task_t *task);
