// The per-host CA list against real servers on loopback: the object-store stand-in, whose
// certificate comes from a CA the built-in root does not cover, the cloud's stand-in handing
// out CAs ("vamo.device.domain.certificate.get", base64 of the PEM), and a second cloud
// stand-in playing an impostor of the cloud API host.
#include <mbedtls/base64.h>
#include <mbedtls/x509_crt.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "cloud_env.h"
#include "crypto_util.h"
#include "http_inf.h"
#include "mem_pool.h"
#include "object_store.h"

namespace {

namespace fs = std::filesystem;
using crypto_util::slurp;
using test_support::run;

constexpr const char *CERT_ACTION = "vamo.device.domain.certificate.get";
// The store's answer to a GET without a signature: an HTTP answer over a verified connection.
constexpr int UNSIGNED_GET = 403;

std::string b64(const std::string &data)
{
    size_t n = 0;
    mbedtls_base64_encode(nullptr, 0, &n, reinterpret_cast<const unsigned char *>(data.data()), data.size());
    std::string out(n, '\0');
    mbedtls_base64_encode(reinterpret_cast<unsigned char *>(out.data()), n, &n,
                          reinterpret_cast<const unsigned char *>(data.data()), data.size());
    out.resize(n);
    return out;
}

// A CA the root does not cover and that covers no server here: a stale CA for the store.
struct StaleCa {
    fs::path dir;
    bool ok = false;
    StaleCa()
    {
        dir = fs::temp_directory_path() / ("monitor-ca-stale-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        ok = run({"openssl", "req", "-x509", "-nodes", "-days", "30", "-subj", "/CN=stale CA", "-newkey", "ec",
                  "-pkeyopt", "ec_paramgen_curve:prime256v1", "-keyout", (dir / "stale.key").string(), "-out",
                  (dir / "stale.pem").string()}) == 0;
    }
    ~StaleCa() { fs::remove_all(dir); }
    std::string pem() const { return slurp(dir / "stale.pem"); }
};

const StaleCa &stale()
{
    static StaleCa c;
    return c;
}

int status_cb(http_inf_resp_t *resp)
{
    *static_cast<int *>(resp->out) = resp->status;
    return 0;
}

// One GET: the HTTP status, or the client's negative code when no exchange took place.
int get_status(const std::string &url)
{
    int status = 0;
    int ret = http_inf_client_get(url.c_str(), status_cb, &status);
    return ret == 0 ? status : (ret < 0 ? ret : -1);
}

class CaPeer : public CloudEnvTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(stale().ok);
        CloudEnvTest::SetUp();
        ASSERT_NE(store_.port(), 0);
        store_.configure(store_.creds("s3"));
        host_ = store_.creds("s3").host_name();
        url_ = "https://" + store_.creds("s3").host() + "/";
    }
    void give_ca(const std::string &bytes) { give_b64(b64(bytes)); }
    void give_b64(const std::string &text) { result(CERT_ACTION, "\"" + text + "\""); }
    // The domains the certificate requests since the last call asked for.
    std::vector<std::string> cert_domains()
    {
        std::vector<std::string> out;
        for (cJSON *r : requests(CERT_ACTION)) {
            EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(r, "sign_ok")));
            const char *d = cJSON_GetStringValue(cJSON_GetObjectItem(cJSON_GetObjectItem(r, "body"), "domain"));
            out.push_back(d ? d : "");
            cJSON_Delete(r);
        }
        return out;
    }
    // What the list gives a TLS connect for host: -901 none, 0 a parsed certificate, else the
    // parser's code (the list tests hand out bytes that are no certificate).
    static int loaded(const std::string &host)
    {
        mbedtls_x509_crt chain;
        mbedtls_x509_crt_init(&chain);
        int ret = cloud_load_ca_to_tls(&chain, host.c_str());
        mbedtls_x509_crt_free(&chain);
        return ret;
    }

    ObjectStore store_;  // its CA is not covered by the root
    std::string host_, url_;
};

using Domains = std::vector<std::string>;

// The host's first connect fails; its CA comes from the cloud; a stale CA is refreshed by the
// failed handshake itself; then the connect succeeds.
TEST_F(CaPeer, HostGetsItsCaFromTheCloudAndIsRefreshedAfterAFailedHandshake)
{
    EXPECT_LT(get_status(url_), 0);  // the root alone does not cover the host
    EXPECT_EQ(loaded(host_), CLOUD_CA_ERR_NO_CA);
    EXPECT_GE(LogCapture::find("replace CA for url " + host_), 0);  // the failed handshake's refresh
    EXPECT_GE(LogCapture::find("can not find the replace CA"), 0);
    EXPECT_EQ(cert_domains(), Domains{});

    give_ca(stale().pem());
    EXPECT_EQ(cloud_require_new_ca(host_.c_str(), CLOUD_CA_TYPE_DETECT), 0);
    EXPECT_EQ(cert_domains(), Domains{host_});
    EXPECT_GE(LogCapture::find("new CA stored for i:0 url bkt.obj.test"), 0);
    EXPECT_EQ(loaded(host_), 0);

    give_b64(store_.ca_b64());
    EXPECT_LT(get_status(url_), 0);  // the stale CA fails; the hook fetches the CA anew
    EXPECT_EQ(cert_domains(), Domains{host_});
    EXPECT_GE(LogCapture::find("replace CA success! stored for i:0 url bkt.obj.test"), 0);
    EXPECT_EQ(get_status(url_), UNSIGNED_GET);
    EXPECT_EQ(cert_domains(), Domains{});

    EXPECT_EQ(cloud_require_new_ca(host_.c_str(), CLOUD_CA_TYPE_DETECT), 0);  // held already
    EXPECT_GE(LogCapture::find("CA exist for url already"), 0);
    EXPECT_EQ(cert_domains(), Domains{});
    EXPECT_EQ(loaded("other.test"), CLOUD_CA_ERR_NO_CA);
    EXPECT_EQ(cloud_load_ca_to_tls(nullptr, host_.c_str()), CLOUD_CA_ERR_PARAM);

    // A refresh the cloud cannot serve keeps the CA held.
    cloud_->faults(std::string("{\"") + CERT_ACTION + "\":{\"kind\":\"error\",\"errorCode\":\"X\"}}");
    EXPECT_EQ(cloud_replace_ca(host_.c_str()), CLOUD_CA_ERR_FETCH);
    EXPECT_EQ(cert_domains().size(), 3u);
    EXPECT_EQ(get_status(url_), UNSIGNED_GET);
}

// The storage host is asked for as bucket and endpoint, the endpoint with its port; the CA is
// fetched, kept and found by the host's name, as the TLS connect asks.
TEST_F(CaPeer, HostWithPortAndBareNameAreOneHost)
{
    const std::string with_port = store_.creds("s3").host();
    ASSERT_NE(with_port, host_);
    give_b64(store_.ca_b64());
    EXPECT_EQ(cloud_require_new_ca(with_port.c_str(), CLOUD_CA_TYPE_DETECT), 0);
    EXPECT_EQ(loaded(host_), 0);
    EXPECT_EQ(get_status(url_), UNSIGNED_GET);
    EXPECT_EQ(cloud_require_new_ca(host_.c_str(), CLOUD_CA_TYPE_DETECT), 0);  // held already
    EXPECT_EQ(cert_domains(), Domains{host_});
    EXPECT_GE(LogCapture::find("new CA stored for i:0 url " + host_), 0);
    EXPECT_EQ(loaded(host_ + "x"), CLOUD_CA_ERR_NO_CA);
}

// A CA is fetched only over a connection verified with the built-in root. An impostor of the
// cloud API host, trusted through a CA the list holds for that host, is refused for the fetch
// (while an ordinary action would reach it), and the failed handshakes of the fetch start no
// further fetch.
TEST_F(CaPeer, CaFetchTrustsTheBuiltInRootAlone)
{
    fs::path root_file = board_path("/app/vamo/vamo_root_ca.pem");
    std::string root = slurp(root_file);
    StandIn impostor(std::string("{\"dev_id\":\"") + DEV_ID + "\",\"sec_key\":\"" + SEC_KEY +
                     "\",\"uuid\":\"uuid0001\",\"auth_key\":\"auth0123456789ab\",\"time\":1700000000}");
    ASSERT_NE(impostor.port(), 0);
    std::string impostor_ca = slurp(root_file);  // its own CA, which the root does not cover
    crypto_util::spill(root_file, root);
    cloud_ca_register_tls_hooks();  // the second stand-in cleared them
    impostor.write_file("results.json", std::string("{\"") + CERT_ACTION + "\":\"" + b64(stale().pem()) +
                                            "\"}");

    give_b64(store_.ca_b64());
    ASSERT_EQ(cloud_require_new_ca(host_.c_str(), CLOUD_CA_TYPE_DETECT), 0);
    give_ca(impostor_ca);  // the cloud itself names the impostor's CA for the API host
    ASSERT_EQ(cloud_require_new_ca(StandIn::HOST, CLOUD_CA_TYPE_LOG), 0);
    EXPECT_EQ(cert_domains(), (Domains{host_, StandIn::HOST}));

    api_url("https://" + std::string(StandIn::HOST) + ":" + std::to_string(impostor.port()) + "/api.json");
    cJSON *r = nullptr;
    EXPECT_EQ(httpc_iot_cloud_storage_encrypt_key_get(&r), 0);  // an ordinary action trusts the list
    cJSON_Delete(r);
    impostor.take_requests();

    LogCapture::clear();
    EXPECT_EQ(cloud_replace_ca(host_.c_str()), CLOUD_CA_ERR_FETCH);
    EXPECT_EQ(impostor.take_requests().size(), 0u);  // no request got through to the impostor
    EXPECT_EQ(log_count("certificate get failed"), 3);  // three tries, no fetch inside a fetch
    EXPECT_EQ(log_count("mbedtls_ssl_handshake returned"), 3);
    EXPECT_EQ(log_count("replace CA success"), 0);
    EXPECT_EQ(get_status(url_), UNSIGNED_GET);  // the store's CA is still the one held

    // The API host's own failed handshake asks for its CA once, and that fetch, over the root
    // alone, fails without asking again.
    give_ca(stale().pem());
    api_url(cloud_->base() + "/api.json");
    EXPECT_EQ(cloud_replace_ca(StandIn::HOST), 0);  // the API host now holds a useless CA
    api_url("https://" + std::string(StandIn::HOST) + ":" + std::to_string(impostor.port()) + "/api.json");
    LogCapture::clear();
    r = nullptr;
    EXPECT_NE(httpc_iot_cloud_storage_encrypt_key_get(&r), 0);
    cJSON_Delete(r);
    EXPECT_EQ(log_count("certificate get failed"), 3);
    EXPECT_EQ(log_count("get certificate fail 3 times"), 1);
    EXPECT_EQ(impostor.take_requests().size(), 0u);
}

// At most ten hosts; the eleventh is refused before any request. The same CA for two hosts
// of one type is kept once; failed fetches give the entry back.
TEST_F(CaPeer, ListHoldsTenHostsAndOneCopyOfEachCa)
{
    for (int i = 0; i < CLOUD_CA_LIST_SIZE; i++) {
        give_ca("CA-" + std::to_string(i));
        EXPECT_EQ(cloud_require_new_ca(("h" + std::to_string(i) + ".test").c_str(), CLOUD_CA_TYPE_DETECT), 0);
    }
    EXPECT_EQ(cert_domains().size(), 10u);
    EXPECT_EQ(cloud_require_new_ca("h10.test", CLOUD_CA_TYPE_DETECT), CLOUD_CA_ERR_FULL);
    EXPECT_GE(LogCapture::find("can not store more CA"), 0);
    EXPECT_EQ(cert_domains(), Domains{});
    EXPECT_EQ(cloud_require_new_ca("h3.test", CLOUD_CA_TYPE_DETECT), 0);  // held: still answered
    for (int i = 0; i < CLOUD_CA_LIST_SIZE; i++)
        EXPECT_NE(loaded("h" + std::to_string(i) + ".test"), CLOUD_CA_ERR_NO_CA);

    // The same bytes and type for another host free the older copy; another type keeps it.
    cloud_ca_clear();
    struct Step {
        const char *host;
        int type;
        std::vector<const char *> held, gone;
    };
    give_ca("SAME");
    const std::vector<Step> steps = {
        {"a.test", CLOUD_CA_TYPE_DETECT, {"a.test"}, {}},
        {"b.test", CLOUD_CA_TYPE_DETECT, {"b.test"}, {"a.test"}},
        {"c.test", CLOUD_CA_TYPE_LOG, {"b.test", "c.test"}, {"a.test"}},
        {"d.test", CLOUD_CA_TYPE_DETECT, {"c.test", "d.test"}, {"a.test", "b.test"}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.host);
        EXPECT_EQ(cloud_require_new_ca(s.host, s.type), 0);
        for (const char *h : s.held)
            EXPECT_NE(loaded(h), CLOUD_CA_ERR_NO_CA) << h;
        for (const char *h : s.gone)
            EXPECT_EQ(loaded(h), CLOUD_CA_ERR_NO_CA) << h;
    }
    EXPECT_GE(LogCapture::find("we find the same ca in list:0,url:a.test ca_type:2 i:1"), 0);
    // A freed entry is claimed again first: c.test took entry 0, d.test the next free one.
    EXPECT_GE(LogCapture::find("new CA stored for i:0 url c.test"), 0);
    EXPECT_GE(LogCapture::find("we find the same ca in list:1,url:b.test ca_type:2 i:2"), 0);
    EXPECT_EQ(cert_domains().size(), steps.size());

    // Fetch failures leave the list as it was.
    struct Fail {
        const char *what;
        std::string result, fault;
        int ret;
        size_t requests;
        const char *log;
    };
    const std::vector<Fail> fails = {
        {"no result", "null", "{}", CLOUD_CA_ERR_FETCH, 1, "can not get json data from server"},
        {"empty text", "\"\"", "{}", CLOUD_CA_ERR_FETCH, 1, "can not get json data from server"},
        {"not base64", "\"!!not base64!!\"", "{}", CLOUD_CA_ERR_FETCH, 1, "can not get json data from server"},
        {"cloud error", "\"Q0VSVA==\"",
         std::string("{\"") + CERT_ACTION + "\":{\"kind\":\"error\",\"errorCode\":\"X\"}}", CLOUD_CA_ERR_FETCH, 3,
         "get certificate fail 3 times,so we do return"},
    };
    for (const Fail &f : fails) {
        SCOPED_TRACE(f.what);
        LogCapture::clear();
        result(CERT_ACTION, f.result);
        cloud_->faults(f.fault);
        EXPECT_EQ(cloud_require_new_ca("e.test", CLOUD_CA_TYPE_DETECT), f.ret);
        EXPECT_EQ(cert_domains().size(), f.requests);
        EXPECT_GE(LogCapture::find(f.log), 0);
        EXPECT_EQ(loaded("e.test"), CLOUD_CA_ERR_NO_CA);
    }
    cloud_->faults("{}");
    give_ca("CA-e");
    EXPECT_EQ(cloud_require_new_ca("e.test", CLOUD_CA_TYPE_DETECT), 0);
    EXPECT_GE(LogCapture::find("new CA stored for i:1 url e.test"), 0);  // the entry given back
    EXPECT_EQ(cert_domains(), Domains{"e.test"});

    EXPECT_EQ(cloud_require_new_ca(nullptr, 2), CLOUD_CA_ERR_PARAM);
    EXPECT_EQ(cloud_require_new_ca("", 2), CLOUD_CA_ERR_PARAM);
    EXPECT_EQ(cloud_require_new_ca(std::string(256, 'h').c_str(), 2), CLOUD_CA_ERR_PARAM);
    EXPECT_EQ(cloud_replace_ca(nullptr), CLOUD_CA_ERR_PARAM);
    EXPECT_EQ(cloud_replace_ca("nowhere.test"), CLOUD_CA_ERR_FULL);
    EXPECT_EQ(cert_domains(), Domains{});
}

// A CA whose decoded bytes cannot be allocated: a new entry is given back, a replacement keeps
// the CA held; each says which it was.
TEST_F(CaPeer, CaThatCannotBeAllocatedIsReportedAndTheListKept)
{
    give_ca("CA-held");
    ASSERT_EQ(cloud_require_new_ca("held.test", CLOUD_CA_TYPE_DETECT), 0);
    static const std::string big(1111, 'C');  // a size nothing else of the fetch allocates
    static std::thread::id me;
    me = std::this_thread::get_id();
    give_ca(big);
    mem_pool_set_fail_hook([](int size) { return size == int(big.size()) && std::this_thread::get_id() == me; });
    EXPECT_EQ(cloud_require_new_ca("new.test", CLOUD_CA_TYPE_DETECT), CLOUD_CA_ERR_NO_MEM);
    EXPECT_EQ(log_count("fail to malloc 1111 for ca"), 1);
    EXPECT_EQ(cloud_replace_ca("held.test"), CLOUD_CA_ERR_NO_MEM);
    EXPECT_EQ(log_count("fail to malloc 1111 for CA"), 1);
    mem_pool_set_fail_hook(nullptr);
    EXPECT_EQ(loaded("new.test"), CLOUD_CA_ERR_NO_CA);
    EXPECT_NE(loaded("held.test"), CLOUD_CA_ERR_NO_CA);
    EXPECT_EQ(log_count("replace CA success"), 0);
    EXPECT_EQ(cert_domains(), (Domains{"held.test", "new.test", "held.test"}));
    // The entry given back is claimed again.
    EXPECT_EQ(cloud_require_new_ca("new.test", CLOUD_CA_TYPE_DETECT), 0);
    EXPECT_GE(LogCapture::find("new CA stored for i:1 url new.test"), 0);
}

// Requesters at the same time: an entry claimed for a fetch is taken by no one else, so twelve
// hosts (each of its own type, so no copy is freed) end as ten stored and two refused.
TEST_F(CaPeer, RequestersAtOnceClaimOneEntryEach)
{
    constexpr int HOSTS = CLOUD_CA_LIST_SIZE + 2;
    give_ca("CA-shared");
    std::atomic<int> stored{0}, full{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < HOSTS; i++)
        ts.emplace_back([&, i] {
            int r = cloud_require_new_ca(("t" + std::to_string(i) + ".test").c_str(), 100 + i);
            (r == 0 ? stored : full)++;
        });
    for (std::thread &t : ts)
        t.join();
    EXPECT_EQ(stored.load(), CLOUD_CA_LIST_SIZE);
    EXPECT_EQ(full.load(), HOSTS - CLOUD_CA_LIST_SIZE);
    int held = 0;
    for (int i = 0; i < HOSTS; i++)
        held += loaded("t" + std::to_string(i) + ".test") != CLOUD_CA_ERR_NO_CA;
    EXPECT_EQ(held, CLOUD_CA_LIST_SIZE);
    EXPECT_EQ(cert_domains().size(), size_t(CLOUD_CA_LIST_SIZE));
}

}  // namespace
