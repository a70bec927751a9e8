// The local-network protocol: the device announces itself by a UDP broadcast every 5 s on port
// 6667 and serves up to three phone apps on TCP port 6668. Apps send data-point commands,
// queries, a binding token and P2P signalling; every data-point report goes out to them. All
// frames share one binary format (head, sequence, type, length, [return code], payload, CRC-32,
// tail); payloads are AES-128-ECB encrypted.
//
// The frame codec below is free of I/O; the "lpc_task" thread owns the server and the receive
// work, the senders share the client table under its mutex.
#pragma once

#include <cstdint>

#include "msg_queue.h"

constexpr uint32_t LAN_FRAME_HEAD = 0x000055AA;
constexpr uint32_t LAN_FRAME_TAIL = 0x0000AA55;
constexpr uint16_t LAN_UDP_PORT = 6667;
constexpr uint16_t LAN_TCP_PORT = 6668;
constexpr uint16_t LAN_AP_UDP_PORT = 6669;
constexpr int LAN_CLIENT_MAX = 3;            // clients that hold a slot (authenticated)
constexpr int LAN_PENDING_MAX = 3;           // connections yet to prove the key
constexpr int LAN_LISTEN_BACKLOG = 5;
constexpr uint32_t LAN_RECV_LEN = 512;       // bytes taken from a socket at a time
constexpr uint32_t LAN_FRAME_MAX = 4095;     // a received frame, all in
constexpr uint32_t LAN_FIXED_LEN = 16;       // head, sequence, type, length
constexpr uint32_t LAN_TRAILER_LEN = 8;      // CRC, tail
constexpr uint32_t LAN_APP_FRAME_MIN = LAN_FIXED_LEN + LAN_TRAILER_LEN;  // 24
constexpr uint32_t LAN_DEV_FRAME_EXTRA = LAN_FIXED_LEN + 4 + LAN_TRAILER_LEN;  // 28
constexpr uint32_t LAN_IDLE_CLOSE_S = 30;
constexpr uint32_t LAN_CLOCK_JUMP_S = 2592000;  // 30 days: a clock jump, not silence
constexpr uint32_t LAN_DISCOVERY_MS = 5000;
constexpr uint32_t LAN_WAIT_MS = 10000;
constexpr uint32_t LAN_WAIT_SLICE_MS = 100;  // real-time slice of the wait, so a stepped clock is seen
constexpr uint32_t LAN_NW_POLL_MS = 1500;
constexpr int LAN_DISCOVERY_JSON_LEN = 256;
constexpr int LAN_MODE_NO_THREAD = 1;
constexpr uint32_t LAN_AP_FRAME_MAX = 256;
constexpr uint32_t LAN_RET_OK = 0;
constexpr uint32_t LAN_RET_FAIL = 1;
constexpr uint32_t LAN_BROADCAST_ADDR = 0xFFFFFFFF;

constexpr int OPRT_LAN_SOCK_FAULT = -925;
constexpr int OPRT_LAN_SEND_FAILED = -909;

enum LAN_FRAME_TYPE_E {
    LAN_FRM_AP_PLAIN = 1,
    LAN_FRM_CMD = 7,
    LAN_FRM_REPORT = 8,
    LAN_FRM_HEARTBEAT = 9,
    LAN_FRM_QUERY = 10,
    LAN_FRM_BIND = 12,
    LAN_FRM_CMD_NEW = 13,
    LAN_FRM_PERMIT_JOIN = 14,
    LAN_FRM_NW_CFG = 15,
    LAN_FRM_QUERY_NEW = 16,
    LAN_FRM_DP_QUERY = 18,
    LAN_FRM_DISCOVERY = 19,
    LAN_FRM_AP_ENC = 20,
    LAN_FRM_P2P = 32,
};

// The fixed part of a frame, all words big-endian; a device frame goes on with the return
// code, an app frame directly with the payload.
struct lan_frame_t {
    uint8_t head[4];
    uint8_t seq[4];
    uint8_t type[4];
    uint8_t len[4];  // bytes after this field
    uint8_t data[];
};
static_assert(sizeof(lan_frame_t) == LAN_FIXED_LEN, "frame head is 16 bytes");

// One app frame found in received bytes; the payload points into them.
struct lan_rx_frame_t {
    uint32_t seq;
    uint32_t type;
    const uint8_t *payload;
    uint32_t len;
};

enum LAN_SCAN_E { LAN_SCAN_NEED_MORE = 0, LAN_SCAN_FRAME = 1, LAN_SCAN_BAD_LEN = -1 };

// Builds a device frame of len + 28 bytes into a new Malloc block (`__mlp_gw_send_da`).
int lan_frame_build(uint32_t seq, uint32_t type, uint32_t ret_code, const uint8_t *payload, uint32_t len,
                    uint8_t **out, uint32_t *out_len);
// Finds the next whole app frame in buf[0, len). LAN_SCAN_FRAME: *frame is set and *used is the
// end of the frame. LAN_SCAN_NEED_MORE: the bytes from *used on may still grow into a frame
// (those before are noise). LAN_SCAN_BAD_LEN: a length no frame may have; *used == len.
// Frames with a bad tail or CRC are skipped.
int lan_frame_scan(const uint8_t *buf, uint32_t len, lan_rx_frame_t *frame, uint32_t *used);
uint32_t lan_get_be32(const uint8_t *p);
void lan_put_be32(uint8_t *p, uint32_t v);

using LAN_IPC_FRM_CB = void (*)(int sock, const char *dev_id, const char *text, uint32_t len);

int lan_pro_cntl_init(int mode);
int lan_pro_cntl_exit(void);
int lan_dp_sata_report(RFC_DATA_S *msg);
int lan_ipc_frm_register_cb(LAN_IPC_FRM_CB cb);
int lan_ipc_frm_unregister_cb(void);
int lan_ipc_tcp_send(const char *text, uint32_t len);
int lan_data_report_cb(uint32_t type, uint32_t ret_code, const uint8_t *payload, uint32_t len);
int __get_lpc_socket_num(void);
int __get_lpc_valid_socket_num(void);

// Network configuration in access-point mode (nothing in this system starts it).
using LAN_AP_NW_CFG_CB = int (*)(const char *ssid, const char *passwd, const char *token);
int lan_ap_nw_cfg_start(LAN_AP_NW_CFG_CB cb);
int lan_ap_nw_cfg_stop(void);
