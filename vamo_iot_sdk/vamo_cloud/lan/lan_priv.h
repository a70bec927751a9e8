// The local-network control record, shared by the units of the module.
#pragma once

#include <cstdint>

#include "lan_pro.h"
#include "lan_settings.h"
#include "uni_thread.h"

// One TCP client. Its receive bytes belong to the LAN thread, which alone frees the record;
// fd and fault are shared with the senders under the table mutex.
struct lan_client_t {
    int fd;
    uint32_t ip;
    uint32_t since;        // POSIX seconds of the connection
    uint32_t last_active;  // POSIX seconds of the last good frame
    int fault;             // 1: to be closed by the LAN thread
    int authed;            // 1: proved the key and holds a slot
    uint32_t rx_len;
    uint8_t rx[LAN_FRAME_MAX];  // a frame split across reads waits here
};

constexpr int LAN_TABLE_LEN = LAN_CLIENT_MAX + LAN_PENDING_MAX;

struct lan_pro_cntl {
    int serv_fd;                           // -1 when closed
    uint32_t serv_addr;                    // the unit's address it listens on
    int client_num;                        // entries in use, packed at the front
    lan_client_t *clients[LAN_TABLE_LEN];
    int disc_fd;                           // UDP, -1 until first use
    MUTEX_HDL_T mutex;                     // the client table; held over every socket write
    THRD_HDL_T thrd;
    int thrd_done;                         // set (atomically) as the thread leaves
    uint16_t disc_tm;
    int mode;
    uint16_t send_msg;                     // "cmmod" message id of the report sender
    uint8_t def_key[LAN_SET_DEF_KEYS][LAN_SET_SEED_LEN];
};

// The live record (null before lan_pro_cntl_init) and the count of slot holders; the caller
// holds the mutex for the count.
lan_pro_cntl *lan_cntl_get(void);
void lan_cntl_set(lan_pro_cntl *lpc);
int lan_authed_num_unlock(const lan_pro_cntl *lpc, int healthy_only);
// Sends one frame to one client (any connection, slot or not): -925 for a socket not in the
// table or marked faulty, -909 for a failed write (the client is then marked faulty).
int __mlp_gw_tcp_send(int fd, uint32_t seq, uint32_t type, uint32_t code, const uint8_t *payload, uint32_t len,
                      int encrypt);
