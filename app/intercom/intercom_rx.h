// The receive engine of the intercom bus: turns the bytes read from the bus into checked
// frames, time payloads and query ticks. No I/O and no clock inside: the receive thread feeds
// it what it read and the current time, and acts on what comes out, so several units can be
// run side by side in one test.
#pragma once

#include <cstddef>
#include <cstdint>

#include "user_data.h"

constexpr uint8_t INTERCOM_FRAME_START = 0x1F;
constexpr uint8_t INTERCOM_FRAME_END = 0xF1;
constexpr size_t INTERCOM_FRAME_SIZE = 6;
constexpr size_t INTERCOM_TIME_PAYLOAD_SIZE = 10;
constexpr uint8_t INTERCOM_ADDR_ALL = 0xFF;
constexpr uint8_t INTERCOM_ADDR_MASTER = 1;  // unit 0
constexpr uint8_t INTERCOM_ADDR_LAST = 4;
// A frame or payload whose next byte has not come this long after the last one, by an empty
// read, is given up: the line delivers a byte every ~1 ms at 9600 baud, so the rest was lost.
constexpr uint64_t INTERCOM_RX_GAP_MS = 30;
// Failed attempts counted before a query tick is posted (one tick per 102 failures).
constexpr int INTERCOM_RX_FAIL_LIMIT = 100;

// Command codes of the bus.
enum intercom_cmd_e : uint8_t {
    CMD_INTERPHONE_QUERY = 0x10,  // never sent: the receive thread's own query tick
    CMD_INTERPHONE_CALL = 0xA0,
    CMD_INTERPHONE_JOIN = 0xA1,
    CMD_INTERPHONE_ANSWER = 0xA2,
    CMD_INTERPHONE_QUIT = 0xA3,
    CMD_DOOR_ENTER = 0xA4,
    CMD_MONITOR_DOOR1 = 0xA5,
    CMD_MONITOR_DOOR2 = 0xA6,
    CMD_SWITCH_DOOR1 = 0xA7,
    CMD_SWITCH_DOOR2 = 0xA8,
    CMD_SWITCH_CCTV1 = 0xA9,
    CMD_SWITCH_CCTV2 = 0xAA,
    CMD_CCTV_ENTER = 0xAB,
    CMD_MONITOR_CCTV1 = 0xAC,
    CMD_MONITOR_CCTV2 = 0xAD,
    CMD_DOORTOCCTV1 = 0xAE,
    CMD_DOORTOCCTV2 = 0xAF,
    CMD_CCTVTODOOR1 = 0xB0,
    CMD_CCTVTODOOR2 = 0xB1,
    CMD_CCTV1_SIGNAL_TRUE = 0xB2,
    CMD_CCTV1_SIGNAL_FALSE = 0xB3,
    CMD_CCTV2_SIGNAL_TRUE = 0xB4,
    CMD_CCTV2_SIGNAL_FALSE = 0xB5,
    CMD_DOOR1_CALL = 0xB6,
    CMD_DOOR2_CALL = 0xB7,
    CMD_DOOR_CALL_JOIN = 0xB8,
    CMD_DOOR_CALL_QUIT = 0xB9,
    CMD_INDOOR1_CALL = 0xBA,
    CMD_INDOOR2_CALL = 0xBB,
    CMD_INDOOR_CALL_ANSWER = 0xBC,
    CMD_DOOR1_AUDIO = 0xBD,
    CMD_DOOR2_AUDIO = 0xBE,
    CMD_OPEN_DOOR1 = 0xBF,
    CMD_OPEN_DOOR2 = 0xE0,
    CMD_CLOSE_THE_DOOR = 0xE1,
    CMD_DOOR_FASTMODE = 0xE2,
    CMD_ALARM_SENSOR1 = 0xE3,
    CMD_ALARM_SENSOR2 = 0xE4,
    CMD_ALARM_SENSOR1_AGAIN = 0xE5,
    CMD_ALARM_SENSOR2_AGAIN = 0xE6,
    CMD_ALARM_RING_STOP = 0xE7,
    CMD_ALARM_GET_STATUS = 0xE8,
    CMD_ALARM_QUIT = 0xE9,
    CAM_ALARM_STOP = 0xEA,
    CMD_DATA_BUSY_NORMAL = 0xF8,
    CMD_DATA_BUSY_ACK = 0xF9,
    CMD_DATA_BUSY_UNACK = 0xFA,
    CMD_DATA_TIMESET = 0xFB,
    CMD_DATA_REBOOT = 0xFC,
    CMD_DATA_BUSY = 0xFD,
    CMD_DATA_RELEASE = 0xFE,
};

// The 6-byte wire frame.
struct intercom_frame_t {
    uint8_t start;        // INTERCOM_FRAME_START
    uint8_t source;       // sender's unit number + 1
    uint8_t destination;  // 1..4 or INTERCOM_ADDR_ALL
    uint8_t command;
    uint8_t checksum;     // (source + destination + command) mod 256
    uint8_t end;          // INTERCOM_FRAME_END
};
static_assert(sizeof(intercom_frame_t) == INTERCOM_FRAME_SIZE);

enum intercom_rx_kind_e {
    INTERCOM_RX_COMMAND = 0,  // a checked frame for this unit (not the time set)
    INTERCOM_RX_TIME = 1,     // a time set with its payload decoded
    INTERCOM_RX_QUERY = 2,    // the failed-attempt counter ran over: a query tick
};

struct intercom_rx_event_t {
    intercom_rx_kind_e kind;
    uint8_t source;
    uint8_t command;
    date_time_t time;  // INTERCOM_RX_TIME only; not range-checked here
};

using intercom_rx_emit_t = void (*)(void *ctx, const intercom_rx_event_t *event);

struct intercom_rx_t {
    uint8_t own;  // own bus address 1..4
    uint8_t frame[INTERCOM_FRAME_SIZE];
    size_t frame_len;
    uint8_t payload[INTERCOM_TIME_PAYLOAD_SIZE];
    size_t payload_len;
    bool want_payload;
    bool payload_discard;  // the payload of a time set this unit does not take
    uint8_t payload_source;
    uint64_t last_byte_ms;
    int fail_count;
    uint32_t frames_dropped;  // statistics for the tests and the console
    uint32_t bytes_skipped;
};

void intercom_rx_init(intercom_rx_t *rx, uint8_t own_address);
// One read's worth of bytes (n = 0 for an empty read) at time now_ms. Every complete result
// is handed to emit in order.
void intercom_rx_feed(intercom_rx_t *rx, const uint8_t *data, size_t n, uint64_t now_ms, intercom_rx_emit_t emit,
                      void *ctx);

uint8_t intercom_checksum(uint8_t source, uint8_t destination, uint8_t command);
void intercom_frame_fill(intercom_frame_t *frame, uint8_t source, uint8_t destination, uint8_t command);
// Whether a frame is for the unit at own: a source in range and not its own echo, addressed to
// it or to all.
bool intercom_frame_accepted(uint8_t own, uint8_t source, uint8_t destination);

void intercom_time_payload_encode(uint8_t payload[INTERCOM_TIME_PAYLOAD_SIZE], const date_time_t *time);
void intercom_time_payload_decode(const uint8_t payload[INTERCOM_TIME_PAYLOAD_SIZE], date_time_t *time);

// The answer slot of a unit: extension u waits (u - 1) x 100 ms, the master 300 ms.
uint32_t intercom_slot_delay_ms(uint8_t unit_id);
