// NAT type detector: the mapping and filtering tests of RFC 5780 against two STUN servers, run as a
// small state machine on a 200 ms timer. The result is reported once.
//
// NAT type: 3 x (mapping - 1) + filtering, with mapping and filtering 1 endpoint-independent,
// 2 address-dependent, 3 address-and-port-dependent; -1 no classification, -2 a server name did
// not resolve (within 5 s), -3 a mapping test failed or timed out.
#pragma once

#include <cstdint>

#include "vamo_p2p/vamo_stun_msg.h"

struct uv_loop_s;
struct nat_detector_t;

enum {
    VAMO_P2P_NAT_UNCLASSIFIED = -1,
    VAMO_P2P_NAT_DNS_FAILED = -2,
    VAMO_P2P_NAT_MAPPING_FAILED = -3,
    VAMO_P2P_NAT_NO_IPV6 = -4,
};

constexpr uint32_t VAMO_P2P_NAT_TICK_MS = 200;
constexpr uint32_t VAMO_P2P_NAT_DNS_TIMEOUT_MS = 5000;
constexpr uint32_t VAMO_P2P_NAT_TEST_TIMEOUT_MS = 10000;

struct nat_detector_cfg {
    uv_loop_s *loop;
    char server1[128];
    char server2[128];
    uint16_t port1;
    uint16_t port2;
    char username[64];
    char password[64];
    vamo_p2p_sockaddr bind_addr;  // "0.0.0.0" or "::", port 0; its family is the one tested
    void (*on_result)(nat_detector_t *d, int family, int nat_type);
};

int vamo_p2p_nat_detector_create(const nat_detector_cfg *cfg, nat_detector_t **out);
int vamo_p2p_nat_detector_destroy(nat_detector_t *d);
void vamo_p2p_nat_detector_set_user_data(nat_detector_t *d, void *data);
void *vamo_p2p_nat_detector_get_user_data(nat_detector_t *d);
