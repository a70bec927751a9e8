// Relay transport (TCP or UDP): parses the relay token, races one socket per server through the
// relay handshake and keeps the first to reach its data phase.
#include <cjson/cJSON.h>
#include <uv.h>

#include <cstdlib>
#include <cstring>

#include "vamo_p2p/vamo_p2p_log.h"
#include "vamo_p2p/vamo_p2p_misc.h"
#include "vamo_p2p/vamo_relay_tp.h"
#include "vamo_relay_sock.h"

namespace {

// Bounds the servers array inside each transport. parse_token passes over URLs once this many have
// been accepted, so server_count stays a valid loop limit.
constexpr int k_max_servers = 16;
const char *const k_tp_state_names[] = {"HANDSHAKE", "CONNECTED", "FAILED"};

// Transitions by (state, result 0 / 1); -1: no transition.
constexpr int k_tp_transitions[3][2] = {
    {VAMO_RELAY_TP_CONNECTED, VAMO_RELAY_TP_FAILED},
    {-1, VAMO_RELAY_TP_FAILED},
    {-1, -1},
};

}  // namespace

// One candidate server in the race. Its socket holds a pointer back to this entry, so entries must
// stay put while sockets exist; the array is filled in parse_token, before the first socket is
// created.
struct relay_server_entry {
    int used;
    int ipv6_domain;
    relay_sock_cfg sock_cfg;  // ids, credential, address and port of this server
    // Null before the handshake's first pass, after a failed create and after drop_entry.
    relay_sock_t *sock;
    relay_tp_t *tp;
};

// The timer handle is embedded here, so this struct must outlive uv_close and is freed in
// on_tp_closed, not directly, once tp_create has succeeded.
struct relay_tp_t {
    vamo_relay_tp_cfg cfg;
    int proto;
    int id;
    int state;
    // Zero until the current state's handler has done its one-time work; on_tp_tick clears it at
    // each transition.
    int entered;
    uint64_t start_ms;
    uint32_t timeout_ms;
    // Points into servers. Set once by the winning socket's status and not cleared later, even
    // when that socket fails.
    relay_server_entry *selected;
    int selected_status;  // 0 none, 1 selected, -1 the selected socket failed
    void *owner;
    uint64_t connect_ms;
    char server[VAMO_RELAY_SERVER_TEXT];
    bool has_ipv4, has_ipv6;
    relay_server_entry servers[k_max_servers];
    int server_count;
    uv_timer_t timer;
    // busy is nonzero while on_tp_tick is on the stack, doomed is set by tp_free. Teardown needs
    // doomed set and busy back at zero.
    int busy, doomed;
};

namespace {

int g_tcp_ids = 0;  // transport ids per protocol; only the loop thread creates transports
int g_udp_ids = 0;

const char *tp_name(const relay_tp_t *tp) { return tp->proto == RELAY_PROTO_TCP ? "tcp" : "udp"; }
const char *tp_upper(const relay_tp_t *tp) { return tp->proto == RELAY_PROTO_TCP ? "TCP" : "UDP"; }

void on_tp_tick(uv_timer_t *t);

// The zero delay still goes through the loop, so the tick does not run inside the caller. After
// that it repeats every VAMO_RELAY_TICK_MS; calling this on a running timer just restarts it.
void kick_tp(relay_tp_t *tp) { uv_timer_start(&tp->timer, on_tp_tick, 0, VAMO_RELAY_TICK_MS); }

// Used for the losers of the race and at teardown. The null check on sock lets close_tp go over
// entries that tp_connected has already dropped.
void drop_entry(relay_server_entry *e)
{
    if (e->sock)
        vamo_relay_sock_destroy(e->sock);
    memset(e->sock_cfg.credential, 0, sizeof(e->sock_cfg.credential));
    e->sock = nullptr;
    e->used = 0;
}

// data was set to the transport in tp_create, so this frees the whole transport together with its
// timer.
void on_tp_closed(uv_handle_t *h) { free(h->data); }

// Must run once per transport, as a handle may not be closed twice. tp_free ensures this by
// returning early when doomed is already set, and by leaving the close to on_tp_tick when a tick
// is running.
void close_tp(relay_tp_t *tp)
{
    for (int i = 0; i < tp->server_count; i++)
        drop_entry(&tp->servers[i]);
    uv_timer_stop(&tp->timer);
    uv_close(reinterpret_cast<uv_handle_t *>(&tp->timer), on_tp_closed);
}

// Records the outcome and leaves the state change to the next tick. If servers 0 and 1 race and 1
// reports status 1 first, servers[1] is selected and later reports from 0 are ignored. A failure
// before any selection changes nothing, since another server may still win.
void on_sock_status(relay_sock_t *sock, int status)
{
    relay_server_entry *e = static_cast<relay_server_entry *>(vamo_relay_sock_get_entry(sock));
    if (!e)
        return;
    relay_tp_t *tp = e->tp;
    if (tp->selected && tp->selected != e) {
        P2P_LOGD("%s status not from selected network source\n", tp_upper(tp));
        return;
    }
    P2P_LOGI("%s %d on %s sock status: %d\n", tp_name(tp), tp->id, tp_name(tp), status);
    if (tp->state == VAMO_RELAY_TP_HANDSHAKE && status == 1 && !tp->selected) {
        tp->selected = e;
        tp->selected_status = 1;
    } else if (tp->state == VAMO_RELAY_TP_CONNECTED && status == -1) {
        tp->selected_status = -1;
    }
    kick_tp(tp);
}

void on_sock_data(relay_sock_t *sock, const uint8_t *data, size_t len)
{
    relay_server_entry *e = static_cast<relay_server_entry *>(vamo_relay_sock_get_entry(sock));
    // The entry is attached only after the socket has been created; without it there is no
    // transport to deliver to.
    if (!e || len == 0)
        return;
    relay_tp_t *tp = e->tp;
    // selected is null until a server wins, so data that arrives before then is dropped too.
    if (tp->selected != e) {
        P2P_LOGD("%s data not from selected network source\n", tp_upper(tp));
        return;
    }
    if (tp->cfg.on_data)
        tp->cfg.on_data(tp, vamo_relay_buf{data, len});
}

// Handlers return 0 or 1 as a column of k_tp_transitions, or 2 to stay. The first pass starts the
// sockets for all servers at once; later passes only look at what on_sock_status has recorded.
int tp_handshake(relay_tp_t *tp)
{
    uint64_t now = vamo_p2p_misc_now_ms();
    if (!tp->entered) {
        tp->entered = 1;
        tp->start_ms = now;
        tp->timeout_ms = VAMO_RELAY_PHASE_TIMEOUT_MS;
        for (int i = 0; i < tp->server_count; i++) {
            relay_server_entry *e = &tp->servers[i];
            e->sock_cfg.on_data = on_sock_data;
            e->sock_cfg.on_status = on_sock_status;
            // One failed create does not end the phase, the other servers race on. If none can be
            // created, the timeout below leads to FAILED.
            if (vamo_relay_sock_create(&e->sock_cfg, &e->sock) != 0) {
                P2P_LOGW("failed to create %s_socket on %s:%d\n", tp_name(tp),
                         e->sock_cfg.address, e->sock_cfg.port);
                e->sock = nullptr;
                continue;
            }
            vamo_relay_sock_set_entry(e->sock, e);
        }
    }
    // Tested before the timeout, so a server that won just before the deadline still counts.
    if (tp->selected_status == 1)
        return 0;
    if (tp->selected_status == -1)
        return 1;
    if (vamo_p2p_misc_timeout_elapsed(tp->start_ms, tp->timeout_ms)) {
        P2P_LOGW("%s handshake timeout\n", tp_name(tp));
        return 1;
    }
    return 2;
}

int tp_connected(relay_tp_t *tp)
{
    if (!tp->entered) {
        tp->entered = 1;
        tp->connect_ms = vamo_p2p_misc_now_ms();
        relay_server_entry *sel = tp->selected;
        // The address text and connect time are stored before on_event runs, so the callback can
        // already read them through tp_get_info.
        snprintf(tp->server, sizeof(tp->server), "%s:%d", sel->sock_cfg.address,
                 sel->sock_cfg.port);
        for (int i = 0; i < tp->server_count; i++)
            if (&tp->servers[i] != sel)
                drop_entry(&tp->servers[i]);
        P2P_LOGI("select server [%s]\n", tp->server);
        if (tp->cfg.on_event)
            tp->cfg.on_event(tp, 1);
        // The callback may have called tp_free. With busy above zero that only sets doomed, so tp
        // is still valid here.
        if (tp->doomed)
            return 2;
    }
    // Stays connected until the selected socket reports failure.
    return tp->selected_status == -1 ? 1 : 2;
}

int tp_failed(relay_tp_t *tp)
{
    if (!tp->entered) {
        // The connect time stays the one of CONNECTED (0 when never): the session's log reports it.
        tp->entered = 1;
        // Only the timer ends here. Remaining sockets stay open until tp_free.
        uv_timer_stop(&tp->timer);
        if (tp->cfg.on_event)
            tp->cfg.on_event(tp, -1);
    }
    return 2;
}

// Indexed by state, so the order must match k_tp_state_names, k_tp_transitions and the state
// values.
int (*const k_tp_handlers[3])(relay_tp_t *) = {tp_handshake, tp_connected, tp_failed};

// Runs handlers until one asks to stay, so a transition does not wait for another tick. With
// selected_status 1 in HANDSHAKE, tp_handshake returns 0, the table gives CONNECTED, and
// tp_connected does its entry work in this same call.
void on_tp_tick(uv_timer_t *t)
{
    relay_tp_t *tp = static_cast<relay_tp_t *>(t->data);
    // Makes a tp_free from inside on_event defer the close to the end of this function.
    tp->busy++;
    while (!tp->doomed) {
        int result = k_tp_handlers[tp->state](tp);
        // Result 2 has to be caught before the lookup, as the table has just two columns.
        if (result == 2 || tp->doomed)
            break;
        int next = k_tp_transitions[tp->state][result];
        if (next < 0)
            break;
        P2P_LOGI("%s session state change: %s -> %s\n", tp_name(tp), k_tp_state_names[tp->state],
                 k_tp_state_names[next]);
        tp->state = next;
        tp->entered = 0;
    }
    if (--tp->busy == 0 && tp->doomed)
        close_tp(tp);
}

// "tcp4:host:port" and the like; 0 when the URL names a server for this transport.
int parse_url(relay_tp_t *tp, const char *url, const char *domain, relay_server_entry *e)
{
    const char *v4 = tp->proto == RELAY_PROTO_TCP ? "tcp4:" : "udp4:";
    const char *v6 = tp->proto == RELAY_PROTO_TCP ? "tcp6:" : "udp6:";
    if (tp->proto == RELAY_PROTO_TCP && strncmp(url, "tls4:", 5) == 0) {
        P2P_LOGW("currently tls4 not supported\n");
        return -1;
    }
    if (tp->proto == RELAY_PROTO_TCP && strncmp(url, "tls6:", 5) == 0) {
        P2P_LOGW("currently tls6 not supported\n");
        return -1;
    }
    bool is_v6 = strncmp(url, v6, 5) == 0;
    if (!is_v6 && strncmp(url, v4, 5) != 0)
        return -1;
    // Each accepted prefix is five characters long, colon included.
    const char *host = url + 5;
    // Splits at the last colon: "tcp4:relay:443" gives host "relay" and port 443, while
    // "tcp4::443" fails for its empty host.
    const char *colon = strrchr(host, ':');
    if (!colon || colon == host)
        return -1;
    char *end = nullptr;
    long port = strtol(colon + 1, &end, 10);
    // Rejects an empty port, trailing text such as "443x", and values that the cast to 16 bits
    // would change, such as 65536.
    if (!end || *end != '\0' || end == colon + 1 || port <= 0 || port > 65535)
        return -1;
    size_t host_len = static_cast<size_t>(colon - host);
    // An IPv6 URL supplies only the port; the address is the token's domain, to be resolved as a
    // name.
    const char *addr = is_v6 ? domain : host;
    size_t addr_len = is_v6 ? strlen(domain) : host_len;
    if (addr_len == 0 || addr_len >= sizeof(e->sock_cfg.address))
        return -1;
    memcpy(e->sock_cfg.address, addr, addr_len);
    e->sock_cfg.address[addr_len] = '\0';
    e->sock_cfg.port = static_cast<uint16_t>(port);
    e->ipv6_domain = is_v6;
    P2P_LOGI("%s addr %s, port %d\n", tp_name(tp), e->sock_cfg.address, e->sock_cfg.port);
    // The entry is already partly filled here. parse_token does not count it and clears the slot
    // before trying the next URL.
    if (is_v6 && !tp->has_ipv6) {
        if (tp->proto == RELAY_PROTO_TCP)
            P2P_LOGI("client no ipv6 address, ignore domain connect\n");
        return -1;
    }
    return 0;
}

// Null for a missing, non-string, empty or overlong value, so the later copies into max + 1
// buffers do not truncate. The result points into the parsed token and dies with cJSON_Delete.
const char *token_text(const cJSON *token, const char *key, size_t max)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(token, key);
    if (!cJSON_IsString(item) || !item->valuestring || item->valuestring[0] == '\0' ||
        strlen(item->valuestring) > max)
        return nullptr;
    return item->valuestring;
}

int parse_token(relay_tp_t *tp)
{
    // Malformed text yields null, which the lookups and cJSON_Delete accept; the cJSON_IsObject
    // test then rejects it.
    cJSON *token = cJSON_ParseWithLength(tp->cfg.token, strnlen(tp->cfg.token, sizeof(tp->cfg.token)));
    const cJSON *urls = cJSON_GetObjectItemCaseSensitive(token, "urls");
    const char *domain = token_text(token, "domain", VAMO_RELAY_PEER_ID_MAX);
    const char *sid = token_text(token, "sessionId", VAMO_RELAY_ID_MAX);
    const char *user = token_text(token, "username", VAMO_RELAY_ID_MAX);
    const char *cred = token_text(token, "credential", VAMO_RELAY_ID_MAX);
    if (!cJSON_IsObject(token) || !cJSON_IsArray(urls) || !domain || !sid || !user || !cred) {
        P2P_LOGE("%sRelay token invalid\n", tp_name(tp));
        cJSON_Delete(token);
        return -1;
    }
    const cJSON *url;
    cJSON_ArrayForEach(url, urls)
    {
        if (!cJSON_IsString(url) || tp->server_count >= k_max_servers)
            continue;
        // The slot is claimed only by the increment at the end of the loop body, so accepted
        // servers stay contiguous.
        relay_server_entry *e = &tp->servers[tp->server_count];
        memset(e, 0, sizeof(*e));
        if (parse_url(tp, url->valuestring, domain, e) != 0)
            continue;
        relay_sock_cfg *c = &e->sock_cfg;
        c->loop = tp->cfg.loop;
        c->proto = tp->proto;
        c->client_type = tp->cfg.role ? 0 : 1;
        snprintf(c->local_id, sizeof(c->local_id), "%s", tp->cfg.local_id);
        snprintf(c->remote_id, sizeof(c->remote_id), "%s", tp->cfg.remote_id);
        snprintf(c->session_id, sizeof(c->session_id), "%s", sid);
        snprintf(c->username, sizeof(c->username), "%s", user);
        snprintf(c->credential, sizeof(c->credential), "%s", cred);
        // Judged from the address text, not the URL prefix, so a host name in a tcp4 or udp4 URL
        // sets it as well.
        c->not_ipv4 = !vamo_p2p_misc_is_ipv4(c->address, strlen(c->address));
        e->used = 1;
        e->tp = tp;
        tp->server_count++;
    }
    // The token carries the credential: wipe the parsed copy and the text.
    memset(const_cast<char *>(cred), 0, strlen(cred));
    cJSON_Delete(token);
    memset(tp->cfg.token, 0, sizeof(tp->cfg.token));
    // A valid token without a usable URL also ends here; the handshake then runs into its timeout.
    return 0;
}

// Bad arguments, lack of memory and a bad token share one error code, and *out is written only on
// success.
int tp_create(int proto, const vamo_relay_tp_cfg *cfg, relay_tp_t **out)
{
    if (!cfg || !out || !cfg->loop)
        return VAMO_RELAY_TP_ENOMEM_OR_TOKEN;
    relay_tp_t *tp = static_cast<relay_tp_t *>(calloc(1, sizeof(relay_tp_t)));
    if (!tp)
        return VAMO_RELAY_TP_ENOMEM_OR_TOKEN;
    tp->proto = proto;
    tp->id = proto == RELAY_PROTO_TCP ? g_tcp_ids++ : g_udp_ids++;
    P2P_LOGI("create %s session: %d, time: %lld\n", tp_name(tp), tp->id,
             static_cast<long long>(vamo_p2p_misc_now_ms()));
    // A full copy, token text included; parse_token wipes this copy and leaves the caller's as it
    // was.
    tp->cfg = *cfg;
    tp->cfg.token[sizeof(tp->cfg.token) - 1] = '\0';
    tp->state = VAMO_RELAY_TP_HANDSHAKE;
    vamo_p2p_misc_check_ip_support(&tp->has_ipv4, &tp->has_ipv6);
    // The timer comes last, so on failure there is no live handle and the memory can be freed
    // directly.
    if (parse_token(tp) != 0 || uv_timer_init(cfg->loop, &tp->timer) != 0) {
        memset(tp, 0, sizeof(*tp));
        free(tp);
        return VAMO_RELAY_TP_ENOMEM_OR_TOKEN;
    }
    tp->timer.data = tp;
    // The first tick comes from the loop, so no event reaches the caller before *out is set.
    kick_tp(tp);
    *out = tp;
    return 0;
}

// Null for a null transport or before a server has won; the read-control wrappers below pass that
// null on.
relay_sock_t *selected_sock(relay_tp_t *tp)
{
    return tp && tp->selected ? tp->selected->sock : nullptr;
}

// Gated on the state, not just the selection: a socket that has won is not used for sending until
// the tick has moved the transport to CONNECTED, nor after FAILED.
int tp_send(relay_tp_t *tp, const uint8_t *data, size_t len)
{
    if (!tp || tp->state != VAMO_RELAY_TP_CONNECTED || !selected_sock(tp))
        return VAMO_RELAY_TP_ENOTREADY;
    return vamo_relay_sock_send(selected_sock(tp), data, len);
}

int tp_get_info(relay_tp_t *tp, vamo_relay_tp_info *info)
{
    if (!tp || !info)
        return -1;
    memset(info, 0, sizeof(*info));
    info->connect_ms = tp->connect_ms;
    snprintf(info->server, sizeof(info->server), "%s", tp->server);
    // Entries without a socket are skipped and the output is packed, so socks[0] may describe
    // servers[1].
    for (int i = 0; i < tp->server_count && info->count < VAMO_RELAY_INFO_MAX; i++)
        if (tp->servers[i].sock)
            vamo_relay_sock_get_info(tp->servers[i].sock, &info->socks[info->count++]);
    return 0;
}

// Null and repeated calls return 0. The caller must not use tp afterwards, even though the memory
// is freed later, from the loop.
int tp_free(relay_tp_t *tp)
{
    if (!tp || tp->doomed)
        return 0;
    tp->doomed = 1;
    if (tp->busy == 0)
        close_tp(tp);
    return 0;
}

// The pointer is only stored and handed back; the transport neither uses nor frees it.
int tp_set_owner(relay_tp_t *tp, void *owner)
{
    if (!tp)
        return VAMO_RELAY_TP_ENOTREADY;
    tp->owner = owner;
    return 0;
}

void *tp_get_owner(relay_tp_t *tp) { return tp ? tp->owner : nullptr; }

}  // namespace

int vamo_relay_tp_state(const relay_tp_t *tp) { return tp ? tp->state : -1; }

// tcp_tp_t and udp_tp_t are both relay_tp_t, so the compiler will not notice a UDP transport
// passed to a TCP function. Only the create calls fix the protocol.
int vamo_tcp_create(const vamo_relay_tp_cfg *cfg, tcp_tp_t **out) { return tp_create(RELAY_PROTO_TCP, cfg, out); }
int vamo_tcp_set_owner(tcp_tp_t *tp, void *owner) { return tp_set_owner(tp, owner); }
void *vamo_tcp_get_owner(tcp_tp_t *tp) { return tp_get_owner(tp); }
int vamo_tcp_send(tcp_tp_t *tp, const uint8_t *data, size_t len) { return tp_send(tp, data, len); }
int vamo_tcp_get_info(tcp_tp_t *tp, vamo_relay_tp_info *info) { return tp_get_info(tp, info); }
int vamo_tcp_free(tcp_tp_t *tp) { return tp_free(tp); }
int vamo_tcp_stop_read(tcp_tp_t *tp) { return vamo_relay_sock_stop_read(selected_sock(tp)); }
int vamo_tcp_resume_read(tcp_tp_t *tp) { return vamo_relay_sock_resume_read(selected_sock(tp)); }
int64_t vamo_tcp_pending_bytes(tcp_tp_t *tp) { return vamo_relay_sock_pending_bytes(selected_sock(tp)); }

int vamo_udp_create(const vamo_relay_tp_cfg *cfg, udp_tp_t **out) { return tp_create(RELAY_PROTO_UDP, cfg, out); }
int vamo_udp_set_owner(udp_tp_t *tp, void *owner) { return tp_set_owner(tp, owner); }
void *vamo_udp_get_owner(udp_tp_t *tp) { return tp_get_owner(tp); }
int vamo_udp_send(udp_tp_t *tp, const uint8_t *data, size_t len) { return tp_send(tp, data, len); }
int vamo_udp_get_info(udp_tp_t *tp, vamo_relay_tp_info *info) { return tp_get_info(tp, info); }
int vamo_udp_free(udp_tp_t *tp) { return tp_free(tp); }
int vamo_udp_stop_read(udp_tp_t *tp) { return vamo_relay_sock_stop_read(selected_sock(tp)); }
int vamo_udp_resume_read(udp_tp_t *tp) { return vamo_relay_sock_resume_read(selected_sock(tp)); }
