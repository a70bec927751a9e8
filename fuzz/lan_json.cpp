// A frame of a local app's TCP connection past its frame check, as the LAN thread handles it:
// the first byte picks the frame type (its top bit: a connection that proved the key), the
// rest is the JSON text the app encrypted with the unit's key (framed by the protocol version
// for commands). Answers go to a socket pair read empty after each input.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cloud_core.h"
#include "mqc_app.h"

// The LAN thread's frame handling lives in its own unit; it is built in here so that a frame
// can be handed to it without a TCP server on the host's port.
#include "lan_pro.cpp"

namespace {

constexpr uint32_t TYPES[] = {LAN_FRM_CMD,         LAN_FRM_CMD_NEW, LAN_FRM_QUERY,  LAN_FRM_QUERY_NEW,
                              LAN_FRM_BIND,        LAN_FRM_PERMIT_JOIN, LAN_FRM_NW_CFG, LAN_FRM_DP_QUERY,
                              LAN_FRM_P2P,         LAN_FRM_HEARTBEAT, 0x7F};

struct bed_t {
    lan_pro_cntl lpc{};
    lan_client_t client{};
    int app_fd = -1;
};

void p2p_sink(int, const char *id, const char *text, uint32_t len)
{
    fuzz::touch_text(id);
    fuzz::touch(text, len + 1);
}

bed_t &bed()
{
    static bed_t *b = [] {
        auto *b = new bed_t;
        b->lpc.serv_fd = -1;
        b->lpc.disc_fd = -1;
        // Reports to the apps go through "cmmod", as lan_pro_cntl_init registers them.
        if (cmmod_take_free_msgid(__lan_dp_report_cb, &b->lpc.send_msg) != 0)
            abort();
        CreateMutexAndInit(&b->lpc.mutex);
        for (int i = 0; i < LAN_SET_DEF_KEYS; i++)
            lan_settings_default_key(i, b->lpc.def_key[i]);
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) != 0)
            abort();
        b->client.fd = sv[0];
        b->app_fd = sv[1];
        b->lpc.clients[0] = &b->client;
        b->lpc.client_num = 1;
        lan_cntl_set(&b->lpc);
        lan_ipc_frm_register_cb(p2p_sink);
        return b;
    }();
    return *b;
}

void drain_answers(int fd)
{
    uint8_t buf[4096];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

// The payload as the app sends it: framed (commands) or encrypted with the current key.
std::vector<uint8_t> app_payload(uint32_t type, const std::string &text)
{
    if (type == LAN_FRM_CMD || type == LAN_FRM_CMD_NEW)
        return fuzz::frame_of(GW_LPV, text);
    uint8_t *enc = nullptr;
    int n = 0;
    if (text.empty() || aes128_ecb_encode(reinterpret_cast<const uint8_t *>(text.data()), int(text.size()), &enc,
                                          &n, reinterpret_cast<const uint8_t *>(fuzz::LOCAL_KEY)) != 0)
        return {};
    std::vector<uint8_t> out(enc, enc + n);
    aes_buf_free(enc);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::core_once();
    bed_t &b = bed();
    if (size == 0)
        return 0;
    uint32_t type = TYPES[(data[0] & 0x7F) % (sizeof TYPES / sizeof TYPES[0])];
    std::vector<uint8_t> payload = app_payload(type, std::string(reinterpret_cast<const char *>(data + 1), size - 1));
    if (payload.empty())
        return 0;
    b.client.fault = 0;
    b.client.authed = data[0] & 0x80 ? 1 : 0;  // a connection that has proved the key, or a new one
    mqc_replay_reset(0);  // every input is a new frame
    lan_rx_frame_t f{7, type, payload.data(), uint32_t(payload.size())};
    process_frame(&b.lpc, &b.client, f);
    drain_answers(b.app_fd);
    board_cmd_log_clear();  // the board keeps every command run
    fuzz::cmmod_drain();
    return 0;
}
