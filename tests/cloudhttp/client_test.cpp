// The HTTP/1.1 client and the request runner against a scripted plain server on loopback:
// request lines and headers, Content-Length, chunked and cut bodies, HEAD, range checks, and
// the plain-http and unsigned-reply rules.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "board_fixture.h"
#include "board/board_net.h"
#include "http_inf.h"
#include "iot_httpc.h"
#include "log_capture.h"

namespace {

// Answers one connection with a fixed reply and keeps what the client sent.
class Scripted {
public:
    explicit Scripted(std::string reply, int repeat = 1) : reply_(std::move(reply)), repeat_(repeat)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        listen(fd_, 1);
        th_ = std::thread([this] { serve(); });
    }
    ~Scripted()
    {
        shutdown(fd_, SHUT_RDWR);
        th_.join();
        close(fd_);
    }
    std::string url(const std::string &path) const { return "http://local.test:" + std::to_string(port_) + path; }
    std::string request()
    {
        th_.join();
        th_ = std::thread([] {});
        return got_;
    }

private:
    void serve()
    {
        for (int i = 0; i < repeat_; i++)
            serve_one();
    }
    void serve_one()
    {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0)
            return;
        got_.clear();
        char buf[4096];
        // Read the header block and a Content-Length body, then answer.
        for (;;) {
            ssize_t n = recv(c, buf, sizeof(buf), 0);
            if (n <= 0)
                break;
            got_.append(buf, size_t(n));
            size_t end = got_.find("\r\n\r\n");
            if (end == std::string::npos)
                continue;
            size_t cl = got_.find("Content-Length: ");
            size_t want = cl == std::string::npos ? 0 : size_t(atoi(got_.c_str() + cl + 16));
            if (got_.size() >= end + 4 + want)
                break;
        }
        send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        close(c);
    }
    std::string reply_;
    std::string got_;
    int repeat_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread th_;
};

struct Got {
    int status = 0;
    uint32_t chunked = 0;
    std::string body;
    int last = 0;
};

int collect(http_inf_resp_t *resp)
{
    auto *g = static_cast<Got *>(resp->out);
    g->status = resp->status;
    g->chunked = resp->chunked;
    uint8_t buf[5];  // small reads cross chunk borders
    int n;
    while ((n = http_inf_resp_read(resp, buf, sizeof(buf))) > 0)
        g->body.append(reinterpret_cast<char *>(buf), size_t(n));
    g->last = n;
    return 0;
}

class HttpClient : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        LogCapture::start();
        board_net_host_set("local.test", 0x7F000001);
    }
};

TEST_F(HttpClient, BodiesByLengthChunkedAndCut)
{
    struct Case {
        const char *reply;
        int ret;
        const char *body;
        int last;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 0, "hello", 0},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=1\r\nabc\r\nA\r\n0123456789\r\n0\r\nT: 1\r\n\r\n",
         0, "abc0123456789", 0},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Nope\r\nContent-Length: 2\r\n\r\nno", 0, "no", 0},
        {"HTTP/1.1 200 OK\r\n\r\nuntil close", 0, "until close", 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", 0, "short", 0},  // the caller sees the count
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 0, "", -1},
        {"HTTP/1.1 200 OK\r\nContent-Length: -3\r\n\r\n", HTTP_ERR_RESP_HDR, "", 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n", HTTP_ERR_RESP_HDR, "", 0},
        {"HTTP/1.1 200 OK\r\nno colon line\r\n\r\n", HTTP_ERR_RESP_HDR, "", 0},
        {"SMTP ready\r\n\r\n", HTTP_ERR_RESP_HDR, "", 0},
        {"", HTTP_ERR_RESP_HDR, "", 0},
    };
    for (const auto &c : cases) {
        Scripted srv(c.reply);
        Got got;
        EXPECT_EQ(http_inf_client_get(srv.url("/p?q=1").c_str(), collect, &got), c.ret) << c.reply;
        EXPECT_EQ(got.body, c.body) << c.reply;
        EXPECT_EQ(got.last, c.last) << c.reply;
        std::string req = srv.request();
        EXPECT_EQ(req.rfind("GET /p?q=1 HTTP/1.1\r\nHost: local.test:", 0), 0u) << req;
        EXPECT_NE(req.find("User-Agent: VAMO_IOT_SDK\r\n"), std::string::npos);
        EXPECT_NE(req.find("Connection: keep-alive\r\n"), std::string::npos);
    }
}

int add_auth(HTTP_SESSION_H s, void *data, uint32_t stage)
{
    EXPECT_EQ(stage, HTTP_HDR_CB_STAGE);
    return http_add_header(s, "Authorization", static_cast<const char *>(data));
}

int add_bad(HTTP_SESSION_H s, void *, uint32_t)
{
    return http_add_header(s, "X-Injected", "a\r\nHost: evil");
}

TEST_F(HttpClient, RequestShapes)
{
    {
        Scripted srv("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        Got got;
        const char body[] = "a=1";
        EXPECT_EQ(http_inf_client_post(srv.url("/form").c_str(), collect, reinterpret_cast<const uint8_t *>(body), 3,
                                       nullptr, nullptr, nullptr, &got),
                  0);
        std::string req = srv.request();
        EXPECT_NE(req.find("Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n"), std::string::npos);
        EXPECT_NE(req.find("Content-Length: 3\r\n\r\na=1"), std::string::npos);
    }
    {
        Scripted srv("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        Got got;
        char auth[] = "Token x";
        EXPECT_EQ(http_inf_client_put_with_head(srv.url("/obj").c_str(), collect,
                                                reinterpret_cast<const uint8_t *>("zz"), 2, add_auth, auth, &got),
                  0);
        std::string req = srv.request();
        EXPECT_EQ(req.rfind("PUT /obj HTTP/1.1\r\n", 0), 0u);
        EXPECT_NE(req.find("Authorization: Token x\r\n"), std::string::npos);
        EXPECT_EQ(req.find("User-Agent"), std::string::npos);  // no client lines in this shape
        EXPECT_EQ(req.find("Connection"), std::string::npos);
    }
    {
        // A header value that would start a new line is refused before anything is sent.
        Scripted srv("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        Got got;
        EXPECT_EQ(http_inf_client_post_with_head(srv.url("/obj").c_str(), collect, nullptr, 0, add_bad, nullptr, &got),
                  HTTP_ERR_PREPARE);
    }
    {
        Scripted srv("HTTP/1.1 206 Partial\r\nContent-Length: 4\r\n\r\nabcd");
        Got got;
        EXPECT_EQ(http_inf_client_get_file(srv.url("/f").c_str(), collect, &got, 10, 4), 0);
        EXPECT_NE(srv.request().find("Range: bytes=10-13\r\n"), std::string::npos);
    }
    // The request target may not carry line breaks or spaces.
    Got got;
    EXPECT_EQ(http_inf_client_get("http://local.test:1/a b", collect, &got), HTTP_ERR_OPEN);
    EXPECT_EQ(http_inf_client_get(nullptr, collect, &got), -2);
}

TEST_F(HttpClient, RangeReplyChecks)
{
    struct Case {
        const char *reply;
        int ret;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", 0},  // no Accept-Ranges: accepted
        {"HTTP/1.1 206 P\r\nAccept-Ranges: bytes\r\nContent-Length: 3\r\n\r\nabc", 0},
        {"HTTP/1.1 206 P\r\nAccept-Ranges: none\r\nContent-Length: 3\r\n\r\nabc", HTTP_ERR_RANGE},
        {"HTTP/1.1 416 R\r\nContent-Length: 3\r\n\r\nabc", HTTP_ERR_RANGE},
        {"HTTP/1.1 206 P\r\nContent-Length: 0\r\n\r\n", HTTP_ERR_RANGE},
    };
    for (const auto &c : cases) {
        Scripted srv(c.reply);
        Got got;
        EXPECT_EQ(http_inf_client_get_file(srv.url("/f").c_str(), collect, &got, 0, 3), c.ret) << c.reply;
    }
}

// A data callback that never consumes anything fills its buffer and stalls the try.
int hoard(void *, uint32_t, uint32_t, uint8_t *, uint32_t len, uint32_t *left)
{
    *left = len;
    return 0;
}

int take_all(void *, uint32_t, uint32_t, uint8_t *, uint32_t, uint32_t *left)
{
    *left = 0;
    return 0;
}

// Downloads of a 20-byte file whose tries end short. A stalled data callback ends every try
// (all 20 are made). A server that sends more than the range asked for and breaks off leaves
// nothing a further range could ask for (the missing length would wrap, or ask for the whole
// file again at the wrong offset): that try's code is final.
TEST_F(HttpClient, DownloadTriesThatEndShort)
{
    manual_clock(true);
    struct Case {
        const char *what;
        std::string reply;
        uint32_t chunk;
        HTTP_FILE_DATA_CB cb;
        const char *line;
        int tries;
    } cases[] = {
        {"stalled", "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n" + std::string(20, 'x'), 8, hoard,
         "Content Is Not Enough 8 20", HTTP_FILE_TRIES},
        {"more than asked", "HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\n" + std::string(25, 'x'), 64, take_all,
         "Content Is Not Enough 25 30", 1},
    };
    for (const Case &c : cases) {
        LogCapture::clear();
        Scripted srv(c.reply, HTTP_FILE_TRIES);
        uint8_t digest[32];
        EXPECT_EQ(httpc_get_file_v10(srv.url("/f").c_str(), c.chunk, c.cb, nullptr, 20, nullptr, 0, digest),
                  HTTP_ERR_SHORT_BODY)
            << c.what;
        EXPECT_GE(LogCapture::find(c.line), 0) << c.what;
        EXPECT_EQ(LogCapture::count("total_size:20"), c.tries) << c.what;
    }
}

// A picture download tries twice and pauses 5 s after each failed try, the second too.
TEST_F(HttpClient, PictureDownloadPausesAfterEachFailedTry)
{
    manual_clock(true);
    uint8_t buf[16];
    http_pic_buf_t pic = {0, buf, sizeof(buf), 0};
    uint64_t start = board_mono_ms();
    EXPECT_EQ(httpc_get_pic("http://local.test:1/pic.jpg?sig=1", &pic), HTTP_ERR_OPEN);
    EXPECT_GE(board_mono_ms() - start, 2 * uint64_t(HTTP_RETRY_PAUSE_MS));
    EXPECT_EQ(LogCapture::count("Open session failed: http://local.test:1/pic.jpg ("), HTTP_PIC_TRIES);
    EXPECT_GE(LogCapture::find("begin to download file. url:http://local.test:1/pic.jpg\r\n"), 0);
    EXPECT_GE(LogCapture::find("try:1"), 0);
}

// The server's length is only its word: a picture longer than the caller's buffer fills the
// buffer and no more, and the download reports it short.
TEST_F(HttpClient, PictureLongerThanItsBufferStopsAtTheBuffer)
{
    Scripted srv("HTTP/1.1 200 OK\r\nContent-Length: 24\r\n\r\n" + std::string(24, 'p'));
    uint8_t buf[32];
    memset(buf, 'c', sizeof(buf));
    http_pic_buf_t pic = {0, buf, 16, 0};
    EXPECT_EQ(http_inf_client_get(srv.url("/pic.jpg").c_str(), __httpc_getpic_cb, &pic), HTTP_ERR_SHORT_BODY);
    EXPECT_EQ(pic.size, 16u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), sizeof(buf)), std::string(16, 'p') + std::string(16, 'c'));
}

// Plain http reaches its server (the API's http URL serves when there is no https one), but
// an unsigned "e":false reply over it is not trusted: anyone on the path could have sent it.
TEST_F(HttpClient, PlainRepliesNeedAVerifiedConnection)
{
    Scripted srv("HTTP/1.1 200 OK\r\nContent-Length: 43\r\n\r\n{\"success\":true,\"e\":false,\"result\":{\"a\":1}}");
    cJSON *result = nullptr;
    EXPECT_EQ(__iot_common_post(srv.url("/api").c_str(), "x.y", "1.0", nullptr, "k", "d", nullptr, 0, nullptr,
                                &result),
              -1);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(srv.request().rfind("POST /api?a=x.y&devId=d&et=1&t=", 0), 0u);
    EXPECT_GE(LogCapture::find("unsigned reply over an unverified connection refused"), 0);
}

}  // namespace
