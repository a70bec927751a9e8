// Runs the object-store stand-in (tools/cloud_standin/object_store.py) on a free loopback port
// for one test: its own CA (not the cloud stand-in's), a certificate for the bucket host names,
// the board's name table pointing them at loopback, one provider's credentials at a time, and
// the storage configuration result the cloud stand-in hands out for them. The test target
// defines OBJECT_STORE_SCRIPT.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/board_net.h"
#include "standin_proc.h"
#include "vamo_tls.h"

class ObjectStore : public StandInProc {
public:
    static constexpr const char *BUCKET = "bkt";             // s3 and oss bucket
    static constexpr const char *OBJ_DOMAIN = "obj.test";    // s3 and oss endpoint (":port" added)
    static constexpr const char *ACCOUNT = "acct";           // azure storage account
    static constexpr const char *CONTAINER = "ctr";          // azure container ("bucket")
    static constexpr const char *BLOB_DOMAIN = ".blob.test";  // azure endpoint (":port" added)
    static constexpr const char *AZURE_VERSION = "2021-08-06";

    // One provider's credentials as the cloud hands them out; the store checks against them.
    struct Creds {
        std::string provider, ak, sk, token, bucket, endpoint, region;
        std::string host() const { return provider == "azure" ? ak + endpoint : bucket + "." + endpoint; }
        std::string host_name() const { return host().substr(0, host().rfind(':')); }
    };

    ObjectStore() : StandInProc("objstore")
    {
        std::string s3_host = std::string(BUCKET) + "." + OBJ_DOMAIN;
        std::string az_host = std::string(ACCOUNT) + BLOB_DOMAIN;
        start(OBJECT_STORE_SCRIPT, {s3_host, az_host}, 3000);
        board_net_host_set(s3_host.c_str(), 0x7F000001);
        board_net_host_set(az_host.c_str(), 0x7F000001);
    }
    ~ObjectStore()
    {
        if (current_ == this) {
            current_ = nullptr;
            vamo_tls_set_ca_hooks(nullptr, nullptr);
        }
    }

    // The credentials of a provider ("s3", "oss" or "azure") on this store.
    Creds creds(const std::string &provider) const
    {
        std::string port = ":" + std::to_string(this->port());
        if (provider == "azure")
            return {provider, ACCOUNT, "", std::string("?sv=") + AZURE_VERSION +
                    "&ss=b&srt=o&sp=rwc&se=2099-01-01T00:00:00Z&sig=tEsT%2Bsig%2F1%3D", CONTAINER,
                    BLOB_DOMAIN + port, ""};
        if (provider == "oss")
            return {provider, "LTAItestkey", "oss-secret-1", "oss+token/1=", BUCKET, OBJ_DOMAIN + port, "oss-test"};
        return {provider, "AKIDTEST", "s3-secret-1", "s3+token/1=", BUCKET, OBJ_DOMAIN + port, "eu-test-1"};
    }

    // The store checks requests against these credentials; now_s (POSIX seconds, 0: the host's
    // clock) is the clock of its expiry and skew checks (the device's cloud clock in a test).
    void configure(const Creds &c, uint32_t now_s = 0)
    {
        std::ostringstream o;
        o << "{\"provider\":" << quoted(c.provider) << ",\"ak\":" << quoted(c.ak) << ",\"sk\":" << quoted(c.sk)
          << ",\"token\":" << quoted(c.token) << ",\"region\":" << quoted(c.region);
        if (now_s)
            o << ",\"now\":" << now_s;
        o << "}";
        write_file("config.json", o.str());
    }

    // The cloud's "vamo.device.storage.config.get" result for these credentials (a JSON
    // object text for the cloud stand-in's results); extra: members added as they stand.
    static std::string storage_result(const Creds &c, const std::string &extra = "\"msgType\":1")
    {
        std::ostringstream o;
        o << "{\"ak\":" << quoted(c.ak) << ",\"sk\":" << quoted(c.sk) << ",\"token\":" << quoted(c.token)
          << ",\"expiration\":\"2099-01-01T00:00:00Z\",\"bucket\":" << quoted(c.bucket)
          << ",\"endpoint\":" << quoted(c.endpoint) << ",\"region\":" << quoted(c.region)
          << ",\"provider\":" << quoted(c.provider) << ",\"pathConfig\":{\"log\":\"/log\",\"detect\":\"/detect\"}";
        if (!extra.empty())
            o << "," << extra;
        return o.str() + "}";
    }

    // Members for the cloud stand-in's results.json: this storage configuration and, for the
    // per-host CA list, the store's CA as the certificate action hands it out.
    std::string cloud_results(const Creds &c, const std::string &extra = "\"msgType\":1") const
    {
        return "\"vamo.device.storage.config.get\":" + storage_result(c, extra) +
               ",\"vamo.device.domain.certificate.get\":\"" + ca_b64() + "\"";
    }

    // The store's CA as "vamo.device.domain.certificate.get" hands it out (base64 of the PEM).
    std::string ca_b64() const { return read(dir() / "ca.b64"); }
    std::string ca_pem() const { return read(dir() / "ca.pem"); }

    // A stored object's bytes ("" when absent): host name without port, path as requested.
    std::string object(const std::string &host_name, const std::string &path) const
    {
        return read(dir() / "objects" / host_name / path.substr(path.find_first_not_of('/')));
    }

    // A TLS certificate-list hook that trusts this store's CA for every host: for tests of the
    // uploads alone, without the cloud's per-host CA list.
    static int trust_hook(mbedtls_x509_crt *chain, const char *host)
    {
        (void)host;
        std::string pem = current_ ? current_->ca_pem() : std::string();
        return pem.empty() ? -1
                           : vamo_tls_add_ca_cert(chain, reinterpret_cast<const uint8_t *>(pem.c_str()), pem.size() + 1);
    }
    void trust_in_tls()
    {
        current_ = this;
        vamo_tls_set_ca_hooks(trust_hook, nullptr);
    }

private:
    static std::string quoted(const std::string &s)
    {
        std::string o = "\"";
        for (char ch : s)
            o += (ch == '"' || ch == '\\') ? std::string("\\") + ch : std::string(1, ch);
        return o + "\"";
    }
    static std::string read(const std::filesystem::path &p)
    {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream o;
        o << in.rdbuf();
        return o.str();
    }
    static inline ObjectStore *current_ = nullptr;
};
