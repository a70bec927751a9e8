// A fresh DTLS identity for tests: key and self-signed certificate (PEM, no terminator) and the
// certificate's sha-256 fingerprint text. Test programs of DTLS-SRTP also get libsrtp2 started
// for their whole run, as the library's start-up starts it for its sessions.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "vamo_p2p/rtc_srtp.h"
#include "vamo_p2p/vamo_p2p_misc.h"

namespace dtls_test {

struct identity {
    std::string cert, key, fingerprint;
};

inline identity make_identity()
{
    identity id;
    char key[8192], cert[8192], fp[512];
    size_t klen = sizeof(key), clen = sizeof(cert);
    EXPECT_EQ(vamo_p2p_misc_gen_pkey(key, &klen), 0);
    EXPECT_EQ(vamo_p2p_misc_gen_cert(key, klen, cert, &clen), 0);
    EXPECT_EQ(vamo_p2p_misc_cert_fingerprint("sha-256", cert, clen, fp, sizeof(fp)), 0);
    id.key.assign(key, klen - 1);
    id.cert.assign(cert, clen - 1);
    id.fingerprint = fp;
    return id;
}

struct srtp_library : ::testing::Environment {
    void SetUp() override { ASSERT_EQ(rtc_srtp_library_init(), 0); }
    void TearDown() override { rtc_srtp_library_shutdown(); }
};
inline ::testing::Environment *const g_srtp_library = ::testing::AddGlobalTestEnvironment(new srtp_library);

}  // namespace dtls_test
