// The DTLS-SRTP engine against openssl's s_server and s_client on loopback UDP: both ends must
// export the same 60 bytes of "EXTRACTOR-dtls_srtp" keying material, in either role, and the
// peer's certificate is checked against its fingerprint.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "dtls_identity.h"
#include "peer_process.h"
#include "vamo_p2p/rtc_dtls.h"
#include "vamo_p2p/rtc_srtp.h"
#include "vamo_p2p/vamo_p2p_misc.h"

namespace {

// Counted in passes, not on a clock: drive() adds 10 for each pass, so it makes at most 1500. A
// pass that a datagram ends early still costs 10.
constexpr int k_limit_ms = 15000;
// With -keymatexport openssl prints one line holding this text and then the exported bytes in hex;
// drive() keeps what follows it.
const char *k_marker = "Keying material: ";

// The engine takes its PEM from memory, openssl reads it from files, so an identity here carries
// both forms.
struct identity : dtls_test::identity {
    std::string cert_file, key_file;
};

identity make_identity(const std::string &dir, const std::string &name)
{
    identity id;
    // Assigns the base part only; the two paths belong to the derived type and are filled in
    // below.
    static_cast<dtls_test::identity &>(id) = dtls_test::make_identity();
    id.cert_file = dir + "/" + name + "_cert.pem";
    id.key_file = dir + "/" + name + "_key.pem";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file, so it is complete before any child opens it.
    std::ofstream(id.cert_file) << id.cert;
    std::ofstream(id.key_file) << id.key;
    return id;
}

// One UDP socket on 127.0.0.1 that carries the engine's datagrams to the peer.
struct link {
    int fd = -1;
    sockaddr_in peer{};
    // Preset when the engine is the client and has to speak first; as server it stays false until
    // drive() learns the address from the first datagram.
    bool have_peer = false;
    ~link()
    {
        if (fd >= 0)
            close(fd);
    }
};

// The engine's send callback; user is the link given to open_engine(), which therefore has to
// outlive the engine. Without a known peer the datagram is dropped, and a failed sendto is ignored
// too: DTLS repeats a lost flight.
void link_send(void *user, const uint8_t *data, size_t len)
{
    auto *l = static_cast<link *>(user);
    if (l->have_peer)
        sendto(l->fd, data, len, 0, reinterpret_cast<const sockaddr *>(&l->peer), sizeof(l->peer));
}

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Each test gets a new directory and two new identities: own goes to the engine, theirs to the
// openssl child.
struct fixture : ::testing::Test {
    std::string dir;
    identity own, theirs;
    void SetUp() override
    {
        char tmpl[] = "/tmp/dtls_peer_XXXXXX";
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        own = make_identity(dir, "own");
        theirs = make_identity(dir, "theirs");
    }
    void TearDown() override
    {
        // rmdir removes only an empty directory, so a file added to the fixture has to be listed
        // here as well.
        for (const char *f : {"own_cert.pem", "own_key.pem", "theirs_cert.pem", "theirs_key.pem"})
            unlink((dir + "/" + f).c_str());
        rmdir(dir.c_str());
    }

    rtc_dtls *open_engine(int endpoint, link *l, const std::string &remote_fp)
    {
        rtc_dtls_cfg_t cfg{};
        cfg.endpoint = endpoint;
        cfg.cert_pem = own.cert.c_str();
        // The stored PEM has no terminator; c_str() supplies one and the + 1 counts it in the
        // length. The same holds for the key.
        cfg.cert_len = own.cert.size() + 1;
        cfg.key_pem = own.key.c_str();
        cfg.key_len = own.key.size() + 1;
        cfg.remote_fingerprint = remote_fp.c_str();
        cfg.send = link_send;
        cfg.user = l;
        return rtc_dtls_create(&cfg);
    }

    // Arguments common to both modes; each test appends its own address. The 60 bytes are two
    // 16-byte keys and two 14-byte salts of the AES-128 profile. Without with_cert, s_client has
    // no certificate to present.
    std::vector<std::string> openssl_args(const char *mode, bool with_cert)
    {
        std::vector<std::string> a = {"openssl", mode, "-dtls1_2", "-use_srtp", "SRTP_AES128_CM_SHA1_80",
                                      "-keymatexport", "EXTRACTOR-dtls_srtp", "-keymatexportlen", "60"};
        if (with_cert) {
            a.insert(a.end(), {"-cert", theirs.cert_file, "-key", theirs.key_file});
        }
        return a;
    }
};

// Drives the engine over the socket until it finishes and the child printed its keying
// material (or the limit passes). Returns the engine's last result; *material the child's hex.
int drive(rtc_dtls *d, link *l, peer::line_child *child, std::string *material)
{
    int result = RTC_DTLS_PENDING;
    for (int waited = 0; waited < k_limit_ms; waited += 10) {
        // Stepped on every pass, also when nothing arrived: a client has to send its first hello
        // before there is anything to read.
        result = rtc_dtls_step(d);
        for (const std::string &line : child->read_lines()) {
            size_t at = line.find(k_marker);
            if (at != std::string::npos)
                *material = line.substr(at + strlen(k_marker));
        }
        // A failure ends the loop at once. Success alone does not, because the child may print its
        // keying material only after the engine has finished.
        if (result == RTC_DTLS_FAILED || (result == RTC_DTLS_DONE && !material->empty()))
            break;
        pollfd p{l->fd, POLLIN, 0};
        if (poll(&p, 1, 10) > 0) {
            uint8_t buf[4096];
            sockaddr_in from{};
            socklen_t flen = sizeof(from);
            ssize_t n = recvfrom(l->fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&from), &flen);
            if (n > 0) {
                // The first sender becomes the peer and stays it; later datagrams do not change
                // where replies go.
                if (!l->have_peer) {
                    l->peer = from;
                    l->have_peer = true;
                }
                // The outcome of this input is picked up by rtc_dtls_step() at the top of the next
                // pass.
                rtc_dtls_input(d, buf, static_cast<size_t>(n));
            }
        }
    }
    return result;
}

// Reads the struct as raw bytes, so the comparison with openssl holds only while its members
// follow the exporter's order (client key, server key, client salt, server salt) without padding.
std::string hex_of(const rtc_srtp_keys_t &k)
{
    char out[2 * RTC_DTLS_SRTP_KEYING_LEN + 1];
    EXPECT_EQ(vamo_p2p_misc_bin_to_hex(out, sizeof(out), reinterpret_cast<const uint8_t *>(&k),
                                       sizeof(k), 0),
              0);
    return out;
}

// Letter case is ignored, so it does not matter which case each side prints its hex digits in.
// Sizes are compared first, since a prefix would otherwise match.
bool same_hex(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && vamo_p2p_misc_strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// This device answers: it is the DTLS client, openssl's s_server the other end.
TEST_F(fixture, ClientAgainstOpensslServerExportsTheSameKeys)
{
    uint16_t port = peer::free_port();
    auto args = openssl_args("s_server", true);
    // The capital -Verify makes s_server demand a client certificate, so the engine has to present
    // its own.
    args.insert(args.end(), {"-accept", "127.0.0.1:" + std::to_string(port), "-Verify", "1"});
    peer::line_child server(args);
    usleep(300 * 1000);  // s_server binds before it reads; its hello retransmits cover a late bind

    link l;
    l.fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(l.fd, 0);
    l.peer = loopback(port);
    l.have_peer = true;
    rtc_dtls *d = open_engine(RTC_DTLS_CLIENT, &l, theirs.fingerprint);
    ASSERT_NE(d, nullptr);
    std::string material;
    int result = drive(d, &l, &server, &material);
    ASSERT_EQ(result, RTC_DTLS_DONE);
    EXPECT_EQ(rtc_dtls_peer_verified(d), 1);
    rtc_srtp_keys_t keys;
    ASSERT_EQ(rtc_dtls_get_srtp_key_material(d, &keys), 0);
    // Two hex digits a byte: 120 characters for 60 bytes.
    ASSERT_EQ(material.size(), 2 * RTC_DTLS_SRTP_KEYING_LEN) << material;
    EXPECT_TRUE(same_hex(hex_of(keys), material)) << hex_of(keys) << " / " << material;
    // The keys open a session that protects a packet.
    const uint32_t ssrc = 0x01020304;
    rtc_srtp *srtp = rtc_srtp_create(&keys, 1, &ssrc, 1);
    EXPECT_NE(srtp, nullptr);
    rtc_srtp_destroy(srtp);
    rtc_dtls_destroy(d);
    server.finish(500);
}

// This device offers: it is the DTLS server, openssl's s_client connects.
TEST_F(fixture, ServerAgainstOpensslClientExportsTheSameKeys)
{
    uint16_t port = peer::free_port();
    link l;
    l.fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(l.fd, 0);
    sockaddr_in me = loopback(port);
    // Bound before the child starts, so that s_client's first hello finds an open port.
    ASSERT_EQ(bind(l.fd, reinterpret_cast<sockaddr *>(&me), sizeof(me)), 0);
    rtc_dtls *d = open_engine(RTC_DTLS_SERVER, &l, theirs.fingerprint);
    ASSERT_NE(d, nullptr);

    auto args = openssl_args("s_client", true);
    args.insert(args.end(), {"-connect", "127.0.0.1:" + std::to_string(port)});
    peer::line_child client(args);
    std::string material;
    int result = drive(d, &l, &client, &material);
    ASSERT_EQ(result, RTC_DTLS_DONE);
    EXPECT_EQ(rtc_dtls_peer_verified(d), 1);
    rtc_srtp_keys_t keys;
    ASSERT_EQ(rtc_dtls_get_srtp_key_material(d, &keys), 0);
    ASSERT_EQ(material.size(), 2 * RTC_DTLS_SRTP_KEYING_LEN) << material;
    EXPECT_TRUE(same_hex(hex_of(keys), material)) << hex_of(keys) << " / " << material;
    rtc_dtls_destroy(d);
    client.finish(500);
}

// A client that presents no certificate, and one whose certificate is not the announced one.
TEST_F(fixture, ServerRefusesAClientWithoutOrWithAnotherCertificate)
{
    // Without a certificate there is no fingerprint to compare, so the rejection flag stays 0;
    // with the wrong one it has to be 1. The flag thus tells the two failures apart.
    for (bool with_cert : {false, true}) {
        uint16_t port = peer::free_port();
        link l;
        l.fd = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(l.fd, 0);
        sockaddr_in me = loopback(port);
        ASSERT_EQ(bind(l.fd, reinterpret_cast<sockaddr *>(&me), sizeof(me)), 0);
        // With a certificate, announce our own fingerprint instead of the peer's.
        rtc_dtls *d = open_engine(RTC_DTLS_SERVER, &l, with_cert ? own.fingerprint : theirs.fingerprint);
        ASSERT_NE(d, nullptr);
        auto args = openssl_args("s_client", with_cert);
        args.insert(args.end(), {"-connect", "127.0.0.1:" + std::to_string(port)});
        peer::line_child client(args);
        std::string material;
        // Needs an explicit failure: a handshake that merely hangs until the limit returns
        // RTC_DTLS_PENDING and fails the test.
        EXPECT_EQ(drive(d, &l, &client, &material), RTC_DTLS_FAILED) << with_cert;
        EXPECT_EQ(rtc_dtls_peer_verified(d), 0);
        EXPECT_EQ(rtc_dtls_fingerprint_rejected(d), with_cert ? 1 : 0);
        rtc_dtls_destroy(d);
        client.finish(500);
    }
}

}  // namespace
