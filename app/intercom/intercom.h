// The intercom bus between the indoor units of a house: the UART, the 6-byte frame, the
// receive thread, the send path with its answer slots and the two command tables.
#pragma once

#include <cstdint>

#include "intercom_rx.h"
#include "user_data.h"

constexpr const char *INTERCOM_UART_NAME = "ttySAK1";
constexpr int INTERCOM_UART_SPEED = 9600;
constexpr int INTERCOM_CMD_NAME_SIZE = 30;
constexpr int INTERCOM_CMD_ROWS = 50;

// One row of a command table: the name, the code and the handler (a receive handler gets the
// source address, a send handler the destination; 1 = acted, 0 = ignored).
struct intercom_cmd_t {
    char name[INTERCOM_CMD_NAME_SIZE];
    uint8_t cmd;
    int (*handler)(int address);
};

// The command set, rows 0..48 of both tables: X(name, receive-handler stem, send handler).
// The receive handler of a row is intercom_<stem>_receive_event (intercom_session.h).
#define INTERCOM_CMD_COMMON_ROWS(X)                                         \
    X(CMD_INTERPHONE_CALL, interphone_call, intercom_unit_mask_send)        \
    X(CMD_INTERPHONE_JOIN, interphone_join, intercom_one_frame_send)        \
    X(CMD_INTERPHONE_ANSWER, interphone_answer, intercom_one_frame_send)    \
    X(CMD_DATA_BUSY, data_busy, intercom_one_frame_send)                    \
    X(CMD_DATA_RELEASE, data_release, intercom_release_send)                \
    X(CMD_INTERPHONE_QUIT, interphone_quit, intercom_one_frame_send)        \
    X(CMD_DOOR_ENTER, door_enter, intercom_one_frame_send)                  \
    X(CMD_MONITOR_DOOR1, monitor_door1, intercom_one_frame_send)            \
    X(CMD_MONITOR_DOOR2, monitor_door2, intercom_one_frame_send)            \
    X(CMD_SWITCH_DOOR1, switch_door1, intercom_one_frame_send)              \
    X(CMD_SWITCH_DOOR2, switch_door2, intercom_one_frame_send)              \
    X(CMD_SWITCH_CCTV1, switch_cctv1, intercom_one_frame_send)              \
    X(CMD_SWITCH_CCTV2, switch_cctv2, intercom_one_frame_send)              \
    X(CMD_CCTV_ENTER, cctv_enter, intercom_one_frame_send)                  \
    X(CMD_MONITOR_CCTV1, monitor_cctv1, intercom_one_frame_send)            \
    X(CMD_MONITOR_CCTV2, monitor_cctv2, intercom_one_frame_send)            \
    X(CMD_DOORTOCCTV1, doortocctv1, intercom_one_frame_send)                \
    X(CMD_DOORTOCCTV2, doortocctv2, intercom_one_frame_send)                \
    X(CMD_CCTVTODOOR1, cctvtodoor1, intercom_one_frame_send)                \
    X(CMD_CCTVTODOOR2, cctvtodoor2, intercom_one_frame_send)                \
    X(CMD_CCTV1_SIGNAL_TRUE, cctv1_signal_true, intercom_one_frame_send)    \
    X(CMD_CCTV1_SIGNAL_FALSE, cctv1_signal_false, intercom_one_frame_send)  \
    X(CMD_CCTV2_SIGNAL_TRUE, cctv2_signal_true, intercom_one_frame_send)    \
    X(CMD_CCTV2_SIGNAL_FALSE, cctv2_signal_false, intercom_one_frame_send)  \
    X(CMD_DOOR1_CALL, door1_call, intercom_door_call_send)                  \
    X(CMD_DOOR2_CALL, door2_call, intercom_door_call_send)                  \
    X(CMD_DOOR_CALL_JOIN, door_call_join, intercom_one_frame_send)          \
    X(CMD_DOOR_CALL_QUIT, door_call_quit, intercom_slot_frame_send)         \
    X(CMD_INDOOR1_CALL, indoor1_call, intercom_one_frame_send)              \
    X(CMD_INDOOR2_CALL, indoor2_call, intercom_one_frame_send)              \
    X(CMD_INDOOR_CALL_ANSWER, indoor_call_answer, intercom_one_frame_send)  \
    X(CMD_DOOR1_AUDIO, door1_audio, intercom_one_frame_send)                \
    X(CMD_DOOR2_AUDIO, door2_audio, intercom_one_frame_send)                \
    X(CMD_OPEN_DOOR1, open_door1, intercom_one_frame_send)                  \
    X(CMD_OPEN_DOOR2, open_door2, intercom_one_frame_send)                  \
    X(CMD_CLOSE_THE_DOOR, close_the_door, intercom_one_frame_send)          \
    X(CMD_DATA_REBOOT, data_reboot, intercom_one_frame_send)                \
    X(CMD_ALARM_SENSOR1, alarm_sensor1, intercom_one_frame_send)            \
    X(CMD_ALARM_SENSOR2, alarm_sensor2, intercom_one_frame_send)            \
    X(CMD_ALARM_QUIT, alarm_quit, intercom_one_frame_send)                  \
    X(CAM_ALARM_STOP, cam_alarm_stop, intercom_one_frame_send)              \
    X(CMD_ALARM_SENSOR1_AGAIN, alarm_sensor1_again, intercom_one_frame_send) \
    X(CMD_ALARM_SENSOR2_AGAIN, alarm_sensor2_again, intercom_one_frame_send) \
    X(CMD_ALARM_RING_STOP, alarm_ring_stop, intercom_one_frame_send)        \
    X(CMD_DOOR_FASTMODE, door_fastmode, intercom_one_frame_send)            \
    X(CMD_ALARM_GET_STATUS, alarm_get_status, intercom_one_frame_send)      \
    X(CMD_DATA_BUSY_ACK, data_busy_ack, intercom_busy_ack_send_event)       \
    X(CMD_DATA_BUSY_UNACK, montior_busy_unack, intercom_busy_unack_send_event) \
    X(CMD_DATA_BUSY_NORMAL, data_busy_normal, intercom_one_frame_send)

extern const intercom_cmd_t intercom_receive_table[INTERCOM_CMD_ROWS];
extern const intercom_cmd_t intercom_send_table[INTERCOM_CMD_ROWS];

// Opens the UART, registers the GUI event 5 handler and starts the receive thread; 1, or 0
// when the UART cannot be opened.
int intercom_init(void);
// Fills a frame from this unit to the destination.
void intercom_frame_build(intercom_frame_t *frame, int destination, int command);
// Sends a command by the send table (address 1..4 or 0xFF; a unit mask for
// CMD_INTERPHONE_CALL). Sends are serialised, so a frame always carries its own command.
int intercom_cmd_send(int address, int command);
// The GUI event 5 handler: runs the receive row of the command with the source.
int intercom_receive_dispatch(int source, int command);
// Sends CMD_DATA_TIMESET with the date and time to the address; 1.
int intercom_time_broadcast(int address, const date_time_t *time);

// Receive thread and one pass of it (one read, its frames handled).
void *intercom_task(void *arg);
void intercom_receive_poll(void);
// The receive thread's pause after a poll: 1 ms.
void intercom_receive_wait(void);

// For the session handlers: the own bus address, the answer slot wait, and a frame written
// now with the given command.
int intercom_own_address(void);
void intercom_slot_wait(void);
int intercom_frame_send(int destination, int command);

// Send handlers of the tables.
int intercom_one_frame_send(int destination);
int intercom_unit_mask_send(int mask);
int intercom_door_call_send(int destination);
int intercom_slot_frame_send(int destination);
int intercom_release_send(int destination);
int intercom_time_frame_send(int destination);

// Test seam: the descriptor the module uses (-1 before intercom_init).
int intercom_uart_fd(void);
void intercom_uart_fd_set(int fd);
