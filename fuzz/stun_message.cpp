// STUN and TURN messages as they come from a server or a peer: decode, then every read of the
// decoded attributes the sessions make.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "vamo_p2p/vamo_stun_msg.h"

namespace {

// Feeds one input to the STUN check, then decodes it under two option sets. Each decoded message
// goes through read_attrs, which asks for every attribute in each form whatever its type, and is
// then answered with a response that is encoded again. Results are mostly dropped, since the calls
// themselves are what is exercised.
void read_attrs(const vamo_p2p_stun_msg *msg)
{
    for (uint32_t i = 0; i < msg->attr_count; i++) {
        const vamo_p2p_stun_attr *a = &msg->attrs[i];
        const uint8_t *v = vamo_p2p_stun_attr_value(msg, a);
        // The volatile read keeps the compiler from dropping the access; length 4 touches v[3],
        // while length 0 would index before the value.
        if (v && a->length > 0)
            (void)*static_cast<volatile const uint8_t *>(v + a->length - 1);
        uint32_t u = 0;
        uint64_t u64 = 0;
        vamo_p2p_sockaddr addr{};
        (void)vamo_p2p_stun_attr_get_uint(msg, a, &u);
        (void)vamo_p2p_stun_attr_get_uint64(msg, a, &u64);
        if (vamo_p2p_stun_attr_get_addr(msg, a, &addr) == 0) {
            char text[64];
            (void)vamo_p2p_sockaddr_print(&addr, text, sizeof(text), true);
        }
    }
    (void)vamo_p2p_stun_msg_find_attr(msg, VAMO_P2P_STUN_ATTR_OTHER_ADDR, 0);
    (void)vamo_p2p_stun_msg_get_errcode(msg);
    // The remaining 13 bytes are zero.
    uint8_t key[16] = {1, 2, 3};
    (void)vamo_p2p_stun_msg_check_integrity(msg, key, sizeof(key));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)vamo_p2p_stun_msg_check(data, size);
    // The same bytes are decoded twice, first with no options, then with the flag set.
    for (unsigned options : {0u, unsigned(VAMO_P2P_STUN_DECODE_NO_FINGERPRINT_CHECK)}) {
        vamo_p2p_stun_msg *msg = nullptr, *err = nullptr;
        if (vamo_p2p_stun_msg_decode(data, size, options, &msg, &err) == 0 && msg) {
            read_attrs(msg);
            vamo_p2p_stun_msg *resp = nullptr;
            if (vamo_p2p_stun_msg_create_response(msg, 0, nullptr, &resp) == 0) {
                // A relayed answer carries the attributes of what it answers.
                uint8_t out[VAMO_P2P_STUN_MAX_PKT];
                size_t out_len = 0;
                // A response whose attribute copy failed is not encoded, but is still destroyed.
                if (vamo_p2p_stun_msg_copy_attrs(resp, msg) == 0)
                    (void)vamo_p2p_stun_msg_encode(resp, out, sizeof(out), nullptr, 0, &out_len);
                vamo_p2p_stun_msg_destroy(resp);
            }
        }
        // Tested outside the success branch, so an error reply is encoded even when decode fails.
        if (err) {
            uint8_t out[VAMO_P2P_STUN_MAX_PKT];
            size_t out_len = 0;
            (void)vamo_p2p_stun_msg_encode(err, out, sizeof(out), nullptr, 0, &out_len);
        }
        vamo_p2p_stun_msg_destroy(msg);
        vamo_p2p_stun_msg_destroy(err);
    }
    return 0;
}
