// ICE candidate gathering and exchange: the server list, the STUN and TURN transports, candidate
// lines both ways and the NAT type detectors.
#include <cjson/cJSON.h>
#include <uv.h>

#include <cstdlib>
#include <cstring>

#include "vamo_ice_internal.h"
#include "vamo_p2p/vamo_nat_detector.h"
#include "vamo_p2p/vamo_p2p_errno.h"
#include "vamo_p2p/vamo_p2p_log.h"
#include "vamo_p2p/vamo_p2p_misc.h"

using namespace ice_impl;

namespace {

constexpr int k_max_host_addrs = 4;
constexpr size_t k_max_cred = 63;
// Indexed by a candidate's type in announce, so the order must match the numeric values of the
// VAMO_P2P_CAND_ constants.
const char *k_type_names[] = {"host", "srflx", "prflx", "relay"};

ice_transport *transport_of_stun(stun_sock_t *sock)
{
    return static_cast<ice_transport *>(vamo_p2p_stun_sock_get_user_data(sock));
}

ice_transport *transport_of_turn(turn_sock_t *sock)
{
    return static_cast<ice_transport *>(vamo_p2p_turn_sock_get_user_data(sock));
}

// Turns one local candidate into an SDP attribute line and hands it to the owner's callback. An
// address that is neither IPv4 nor IPv6 is refused before anything is formatted. The callback runs
// synchronously, so the owner may destroy the session inside it and callers must expect that on
// return.
int announce(ice_session_t *s, const vamo_p2p_ice_candidate *c)
{
    if (c->addr.family != AF_INET && c->addr.family != AF_INET6)
        return VAMO_P2P_EGENERAL;
    if (s->destroy_pending)
        return 0;  // the owner is gone: no more calls into it
    uint32_t foundation = 0;
    // The foundation is a fresh random number for each line. Masking with 0x7FFFFFFF clears the
    // sign bit so that %d prints no minus sign, which makes 0xFFFFFFFF come out as 2147483647.
    vamo_p2p_misc_random_bytes(reinterpret_cast<uint8_t *>(&foundation), sizeof(foundation));
    char addr[64];
    vamo_p2p_sockaddr_print(&c->addr, addr, sizeof(addr), false);
    char line[160];
    snprintf(line, sizeof(line), "a=candidate:%d 1 UDP %u %s %d typ %s\r\n",
             int(foundation & 0x7FFFFFFF), c->priority, addr, vamo_p2p_sockaddr_get_port(&c->addr),
             k_type_names[c->type]);
    if (s->cfg.on_local_candidate)
        s->cfg.on_local_candidate(s, 0, line);
    return 0;
}

// A server-reflexive or relayed candidate from a socket report.
void add_server_cand(ice_session_t *s, ice_transport *tp, int type, int status,
                     const vamo_p2p_sockaddr *addr, const vamo_p2p_sockaddr *base)
{
    // Status 1 marks a usable candidate and 2 a failed one. The failed one is stored too, because
    // gather_check_complete takes a non-null tp->cand as the sign that this server has answered.
    vamo_p2p_ice_candidate *c = add_cand(s->local, type, status == 0 ? 1 : 2, tp, addr, base,
                           vamo_p2p_ice_cand_priority(type), nullptr);
    tp->cand = c;
    if (c->status == 1) {
        // Pairing comes before the announcement, since the announcement may end with the owner
        // tearing the session down.
        pair_new_local(s, c);
        announce(s, c);
    }
    kick(s);  // nothing when the owner destroyed the session in the announcement
}

void on_stun_status(stun_sock_t *sock, int status)
{
    ice_transport *tp = transport_of_stun(sock);
    ice_session_t *s = tp->ice;
    entry_guard guard(s);
    P2P_LOGI("ice %d on stun sock status: %d\n", s->number, status);
    // Host candidates made in open_stun do not set tp->cand, so it is still null at the first
    // report. Later reports stop here, whatever their status.
    if (tp->cand)  // one server-reflexive candidate per transport
        return;
    vamo_p2p_sockaddr mapped{}, local{};
    if (status == 0 && vamo_p2p_stun_sock_get_info(sock, &mapped, &local) != 0)
        status = VAMO_P2P_EGENERAL;
    if (status == 0 && mapped.family == 0)
        status = VAMO_P2P_EGENERAL;  // a success without an address gives no candidate
    add_server_cand(s, tp, VAMO_P2P_CAND_SRFLX, status, &mapped, &local);
}

void on_turn_status(turn_sock_t *sock, int status, int)
{
    ice_transport *tp = transport_of_turn(sock);
    ice_session_t *s = tp->ice;
    entry_guard guard(s);
    P2P_LOGI("ice %d on turn sock status: %d\n", s->number, status);
    // A relay can fail after it was allocated. The candidate then stays in the list but is marked
    // as failed, while a repeated success changes nothing.
    if (tp->cand) {
        if (status != 0)
            tp->cand->status = 2;  // the relay is gone
        return;
    }
    // Released on connecting while its allocation was still on the way: an answer now gives
    // no candidate, since gathering may already be announced complete.
    if (tp->done)
        return;
    vamo_p2p_sockaddr relayed{};
    if (status == 0 && vamo_p2p_turn_sock_get_relayed_addr(sock, &relayed) != 0)
        status = VAMO_P2P_EGENERAL;
    // A relayed candidate is its own base, unlike a server-reflexive one, whose base is the local
    // socket address.
    add_server_cand(s, tp, VAMO_P2P_CAND_RELAY, status, &relayed, &relayed);
}

void on_stun_rx(stun_sock_t *sock, const uint8_t *data, size_t len, const vamo_p2p_sockaddr *src)
{
    transport_on_rx(transport_of_stun(sock), data, len, src);
}

void on_turn_rx(turn_sock_t *sock, const uint8_t *data, size_t len, const vamo_p2p_sockaddr *src)
{
    transport_on_rx(transport_of_turn(sock), data, len, src);
}

void on_nat_detected(nat_detector_t *d, int family, int nat_type)
{
    auto *s = static_cast<ice_session_t *>(vamo_p2p_nat_detector_get_user_data(d));
    entry_guard guard(s);
    P2P_LOGI("on nat type detector: ip_type %d, nat_type %d\n", family, nat_type);
    // The owner is not called once destruction is pending, the same rule that announce follows.
    if (s->cfg.on_nat_type && !s->destroy_pending)
        s->cfg.on_nat_type(s, family, nat_type);
}

// "scheme:host:port" after the scheme; false when there is no port.
bool split_host_port(const char *rest, char *host, size_t host_size, uint16_t *port)
{
    // The last colon separates the port, because an IPv6 host holds colons itself. For
    // "[::1]:3478" the colon is at index 5, so n is 5, and stripping the brackets leaves "::1"
    // with n equal to 3.
    const char *colon = strrchr(rest, ':');
    if (!colon || colon == rest)
        return false;
    size_t n = size_t(colon - rest);
    const char *h = rest;
    if (h[0] == '[' && n >= 2 && h[n - 1] == ']') {  // bracketed IPv6 literal
        h++;
        n -= 2;
    }
    // Equality is refused as well, since the terminating zero needs a byte of its own.
    if (n >= host_size)
        return false;
    char *end = nullptr;
    unsigned long p = strtoul(colon + 1, &end, 10);
    // The port may be followed by the end of the text or by a query, so "3478?transport=udp" gives
    // 3478. "3478x", an empty port, 0 and 65536 are refused.
    if (!colon[1] || (*end && *end != '?') || p == 0 || p > 65535)
        return false;
    memcpy(host, h, n);
    host[n] = 0;
    *port = uint16_t(p);
    return true;
}

const char *json_text(const cJSON *obj, const char *name)
{
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(obj, name);
    // The returned text belongs to the JSON tree and dies with it, so it has to be copied before
    // cJSON_Delete. A missing member or one of another type gives null.
    return cJSON_IsString(v) ? v->valuestring : nullptr;
}

// The detection servers from the list. Only the first count entries of host and port are set; the
// rest is uninitialized.
struct nat_servers {
    int count = 0;
    char host[2][128];
    uint16_t port[2];
};

// Sorts the configured entries into transports, appended to the session, and detection servers,
// written to nat. An entry that cannot be used is skipped without an error, so one bad entry does
// not stop the others. No socket is opened here.
void read_servers(ice_session_t *s, nat_servers *nat)
{
    cJSON *root = cJSON_Parse(s->cfg.servers);
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, root)
    {
        // A plain string is expected. An entry whose urls is an array counts as having none and is
        // skipped.
        const char *urls = json_text(item, "urls");
        if (!urls)
            continue;
        // Entries that ask for TCP are dropped. The offset 11 is the length of "?transport=", so
        // the comparison starts at the value.
        const char *tr = strstr(urls, "?transport=");
        if (tr && (strncmp(tr + 11, "tcp", 3) == 0 || strncmp(tr + 11, "TCP", 3) == 0))
            continue;
        char host[128];
        uint16_t port = 0;
        int kind = -1;
        bool detector = false;
        if (strncmp(urls, "turn:", 5) == 0 && split_host_port(urls + 5, host, sizeof(host), &port))
            kind = TP_TURN;
        else if (strncmp(urls, "stun:", 5) == 0 &&
                 split_host_port(urls + 5, host, sizeof(host), &port))
            kind = TP_STUN;
        else if (strncmp(urls, "nat:", 4) == 0 &&
                 split_host_port(urls + 4, host, sizeof(host), &port))
            detector = true;
        if (kind < 0 && !detector)
            continue;
        // Without IPv6 a server is taken by its address only, a detection server as well.
        if (!s->has_ipv6 && !vamo_p2p_misc_is_ip(host, strlen(host)))
            continue;
        if (detector) {
            // The detectors take exactly two servers, so the first two usable entries win and
            // further ones are ignored.
            if (nat->count < 2) {
                snprintf(nat->host[nat->count], sizeof(nat->host[0]), "%s", host);
                nat->port[nat->count++] = port;
            }
            continue;
        }
        if (strlen(host) >= sizeof(ice_transport::host))
            continue;
        const char *user = json_text(item, "username");
        const char *cred = json_text(item, "credential");
        // A TURN entry needs both a user name and a credential, while a STUN entry may come
        // without them.
        if (kind == TP_TURN && (!user || !cred))
            continue;
        if ((user && strlen(user) > k_max_cred) || (cred && strlen(cred) > k_max_cred))
            continue;  // longer than the sockets' fields
        // The session's transport list holds this object from the push_back below on, and
        // transport_free is what deletes it.
        auto *tp = new ice_transport();
        tp->kind = kind;
        tp->ice = s;
        tp->port = port;
        memcpy(tp->host, host, strlen(host) + 1);
        if (user)
            snprintf(tp->username, sizeof(tp->username), "%s", user);
        if (cred)
            snprintf(tp->credential, sizeof(tp->credential), "%s", cred);
        s->transports.push_back(tp);
    }
    cJSON_Delete(root);
}

// Starts one detector per address family, each given both servers. With fewer than two servers
// nothing starts and no result is reported for either family.
void start_nat_detectors(ice_session_t *s, const nat_servers &nat)
{
    if (nat.count < 2)
        return;
    for (int family : {AF_INET, AF_INET6}) {
        if (family == AF_INET6 && !s->has_ipv6) {
            // Without IPv6 no detector runs for that family. The owner gets the value -4 at once,
            // from inside gather_start, instead of a later report through on_nat_detected.
            if (s->cfg.on_nat_type)
                s->cfg.on_nat_type(s, AF_INET6, -4);
            continue;
        }
        nat_detector_cfg cfg{};
        cfg.loop = s->cfg.loop;
        snprintf(cfg.server1, sizeof(cfg.server1), "%s", nat.host[0]);
        snprintf(cfg.server2, sizeof(cfg.server2), "%s", nat.host[1]);
        cfg.port1 = nat.port[0];
        cfg.port2 = nat.port[1];
        vamo_p2p_sockaddr_init(&cfg.bind_addr, family, family == AF_INET ? "0.0.0.0" : "::", 0);
        cfg.on_result = on_nat_detected;
        nat_detector_t *d = nullptr;
        // A detector that cannot be created is left out without a report, and the other family is
        // still tried.
        if (vamo_p2p_nat_detector_create(&cfg, &d) != 0)
            continue;
        vamo_p2p_nat_detector_set_user_data(d, s);
        (family == AF_INET ? s->nat4 : s->nat6) = d;
    }
}

// Records a failed candidate without an address for a transport whose socket could not be opened.
// Without it tp->cand would stay null and gather_check_complete would wait for this server unless
// the transport were marked done.
void fail_transport(ice_session_t *s, ice_transport *tp, int type)
{
    tp->cand = add_cand(s->local, type, 2, tp, nullptr, nullptr, vamo_p2p_ice_cand_priority(type),
                        nullptr);
}

// Opens the socket for one STUN server and announces its host candidates right away. The
// server-reflexive candidate follows later through on_stun_status.
void open_stun(ice_session_t *s, ice_transport *tp, bool literal)
{
    stun_sock_cfg cfg;
    vamo_p2p_stun_sock_cfg_init(&cfg);
    cfg.loop = s->cfg.loop;
    snprintf(cfg.server, sizeof(cfg.server), "%s", tp->host);
    snprintf(cfg.username, sizeof(cfg.username), "%s", tp->username);
    snprintf(cfg.password, sizeof(cfg.password), "%s", tp->credential);
    cfg.port = tp->port;
    // A literal server address gets an IPv4 socket. A host name gets an IPv6 one, which is
    // possible because read_servers drops host names when the session has no IPv6.
    vamo_p2p_sockaddr_init(&cfg.bind_addr, literal ? AF_INET : AF_INET6, literal ? "0.0.0.0" : "::",
                           0);
    cfg.on_rx_data = on_stun_rx;
    cfg.on_status = on_stun_status;
    stun_sock_t *sock = nullptr;
    int rc = vamo_p2p_stun_sock_create(&cfg, &sock);
    if (!sock) {
        (void)rc;
        fail_transport(s, tp, VAMO_P2P_CAND_SRFLX);
        return;
    }
    tp->stun = sock;
    // The socket callbacks find their transport through this pointer, so it has to be in place
    // before they run.
    vamo_p2p_stun_sock_set_user_data(sock, tp);
    vamo_p2p_sockaddr addrs[k_max_host_addrs];
    // Goes in as the capacity of addrs and comes back as the number of addresses filled in. If the
    // query fails it is set to 0, and the socket then simply has no host candidates.
    int n = k_max_host_addrs;
    if (vamo_p2p_stun_sock_get_local_addrs(sock, addrs, &n) != 0)
        n = 0;
    for (int i = 0; i < n; i++) {
        vamo_p2p_ice_candidate *c =
            add_cand(s->local, VAMO_P2P_CAND_HOST, 1, tp, &addrs[i], &addrs[i],
                     vamo_p2p_ice_cand_priority(VAMO_P2P_CAND_HOST), nullptr);
        pair_new_local(s, c);
        announce(s, c);
    }
}

// Works like open_stun, but adds no host candidates: a TURN transport contributes just the relayed
// address, once on_turn_status reports it.
void open_turn(ice_session_t *s, ice_transport *tp, bool literal)
{
    turn_sock_cfg cfg;
    vamo_p2p_turn_sock_cfg_init(&cfg);
    cfg.loop = s->cfg.loop;
    snprintf(cfg.server, sizeof(cfg.server), "%s", tp->host);
    snprintf(cfg.username, sizeof(cfg.username), "%s", tp->username);
    snprintf(cfg.password, sizeof(cfg.password), "%s", tp->credential);
    cfg.port = tp->port;
    vamo_p2p_sockaddr_init(&cfg.bind_addr, literal ? AF_INET : AF_INET6, literal ? "0.0.0.0" : "::",
                           0);
    cfg.on_rx_data = on_turn_rx;
    cfg.on_status = on_turn_status;
    turn_sock_t *sock = nullptr;
    if (vamo_p2p_turn_sock_create(&cfg, &sock) != 0) {
        fail_transport(s, tp, VAMO_P2P_CAND_RELAY);
        return;
    }
    tp->turn = sock;
    vamo_p2p_turn_sock_set_user_data(sock, tp);
}

}  // namespace

namespace ice_impl {

// Checks that the server list parses as a JSON array. The tree is thrown away again, so
// read_servers parses the text a second time. An empty array passes.
int gather_parse_check(ice_session_t *s)
{
    cJSON *root = cJSON_Parse(s->cfg.servers);
    bool ok = cJSON_IsArray(root);
    cJSON_Delete(root);
    return ok ? 0 : VAMO_P2P_ENOMEM;
}

// The list is read completely before anything starts, since the detectors need both of their
// servers. A server that fails to open is recorded as a failed candidate and does not make this
// function fail.
int gather_start(ice_session_t *s)
{
    if (gather_parse_check(s) != 0)
        return VAMO_P2P_ENOMEM;
    nat_servers nat;
    read_servers(s, &nat);
    start_nat_detectors(s, nat);
    for (ice_transport *tp : s->transports) {
        bool literal = vamo_p2p_misc_is_ip(tp->host, strlen(tp->host)) != 0;
        if (tp->kind == TP_STUN)
            open_stun(s, tp, literal);
        else
            open_turn(s, tp, literal);
    }
    return 0;
}

void gather_check_complete(ice_session_t *s)
{
    if (s->local_complete_announced || s->destroy_pending)
        return;
    // A transport counts as finished when it has a candidate, usable or failed, or when it was
    // marked done. With no transports at all, gathering is complete at once.
    for (const ice_transport *tp : s->transports)
        if (!tp->cand && !tp->done)
            return;
    s->local_complete = true;
    // Both flags are set before the callback, so a call that comes back in from the owner returns
    // at the top and the end is announced once.
    s->local_complete_announced = true;
    if (s->cfg.on_local_candidate)
        s->cfg.on_local_candidate(s, 0, "");
}

void gather_stop_nat(ice_session_t *s)
{
    if (s->nat4)
        vamo_p2p_nat_detector_destroy(s->nat4);
    if (s->nat6)
        vamo_p2p_nat_detector_destroy(s->nat6);
    // Clearing the pointers makes a second call harmless.
    s->nat4 = s->nat6 = nullptr;
}

// Sends through the socket that matches the transport's kind. A null transport or one whose socket
// was never opened gives VAMO_P2P_EINVAL, so callers need not check for a failed server first.
int transport_send(ice_transport *tp, const uint8_t *data, size_t len,
                   const vamo_p2p_sockaddr *dest)
{
    if (!tp)
        return VAMO_P2P_EINVAL;
    if (tp->kind == TP_STUN)
        return tp->stun ? vamo_p2p_stun_sock_send_to(tp->stun, data, len, dest) : VAMO_P2P_EINVAL;
    if (tp->kind == TP_TURN)
        return tp->turn ? vamo_p2p_turn_sock_send_to(tp->turn, data, len, dest) : VAMO_P2P_EINVAL;
    return VAMO_P2P_EGENERAL;
}

// Destroys the socket before the transport, since the socket's user data points at the transport.
// Candidates were created with this pointer too, so it must not be reached through them
// afterwards.
void transport_free(ice_transport *tp)
{
    if (tp->stun)
        vamo_p2p_stun_sock_destroy(tp->stun);
    if (tp->turn)
        vamo_p2p_turn_sock_destroy(tp->turn);
    delete tp;
}

}  // namespace ice_impl

int vamo_p2p_ice_add_remote_candidate(vamo_p2p_ice *ice, const char *sdp)
{
    if (!ice || !sdp)
        return VAMO_P2P_EINVAL;
    entry_guard guard(ice);
    P2P_LOGD("ice %d add remote cand: %s\n", ice->number, sdp);
    // Text without this prefix is taken as the peer's end of candidates, not as an error.
    const char *p = strstr(sdp, "a=candidate:");
    if (!p) {
        P2P_LOGI("ice %d has all remote candidate\n", ice->number);
        ice->remote_complete = true;
        kick(ice);
        return 0;
    }
    // Set before parsing, so a line that is then rejected counts as given too.
    ice->remote_line_given = true;
    char foundation[33], transport[8], addr_text[64], type_text[16];
    int component = 0, port = 0;
    unsigned priority = 0;
    int n = sscanf(p, "a=candidate:%32s %d %7s %u %63s %d typ %15s", foundation, &component,
                   transport, &priority, addr_text, &port, type_text);
    if (n != 7 || component != 1 || port <= 0 || port > 65535 ||
        (strcmp(transport, "UDP") != 0 && strcmp(transport, "udp") != 0))
        return -1;
    vamo_p2p_sockaddr addr;
    // Only an IPv6 address contains a colon, so the text itself tells the family.
    int family = strchr(addr_text, ':') ? AF_INET6 : AF_INET;
    if (vamo_p2p_sockaddr_init(&addr, family, addr_text, uint16_t(port)) != 0) {
        ice->remote_line_named = true;  // names (mDNS and the like) are not resolved
        return -1;
    }
    // Any type other than srflx and relay, prflx included, is stored as host.
    int type = VAMO_P2P_CAND_HOST;
    if (strcmp(type_text, "srflx") == 0)
        type = VAMO_P2P_CAND_SRFLX;
    else if (strcmp(type_text, "relay") == 0)
        type = VAMO_P2P_CAND_RELAY;
    // The address identifies a remote candidate. If it is already in the list, for example from a
    // repeated line, the entry is updated in place and its pairs are recomputed, which avoids a
    // duplicate.
    vamo_p2p_ice_candidate *known = nullptr;
    for (vamo_p2p_ice_candidate *c : ice->remote)
        if (vamo_p2p_sockaddr_cmp(&c->addr, &addr) == 0)
            known = c;
    if (known) {
        known->status = 1;
        known->type = type;
        known->priority = priority;
        snprintf(known->foundation, sizeof(known->foundation), "%s", foundation);
        recompute_for_remote(ice, known);
    } else {
        vamo_p2p_ice_candidate *c =
            add_cand(ice->remote, type, 1, nullptr, &addr, &addr, priority, foundation);
        pair_new_remote(ice, c);
    }
    // Behind a NAT64, traffic from an IPv4 relay arrives from an IPv6 address that embeds the IPv4
    // one, so the exact comparison above misses it. Such peer-reflexive entries take over the
    // relay's type, priority and foundation, and their pairs are recomputed.
    if (type == VAMO_P2P_CAND_RELAY && family == AF_INET) {
        for (vamo_p2p_ice_candidate *c : ice->remote)
            if (c->type == VAMO_P2P_CAND_PRFLX && vamo_p2p_sockaddr_nat64_match(&c->addr, &addr)) {
                c->type = VAMO_P2P_CAND_RELAY;
                c->priority = priority;
                snprintf(c->foundation, sizeof(c->foundation), "%s", foundation);
                recompute_for_remote(ice, c);
            }
    }
    // Comes last, so that the session goes on with the candidates and pairs already updated.
    kick(ice);
    return 0;
}
