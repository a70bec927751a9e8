// An HTTP server's answer as the cloud client reads it: status line, header lines, a body by
// Content-Length, chunks or to the close. The input is the server's whole answer; the client
// fetches a document and a picture through it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cloud_server.h"
#include "fuzz_board.h"
#include "http_inf.h"
#include "uni_log.h"

namespace {

int read_all(http_inf_resp_t *resp)
{
    std::vector<uint8_t> buf(1024);
    for (;;) {
        int n = http_inf_resp_read(resp, buf.data(), uint32_t(buf.size()));
        if (n <= 0)
            return n;
        if (size_t(n) > buf.size())
            abort();  // more than the buffer could take
    }
}

int read_document(http_inf_resp_t *resp)
{
    for (const char *name : {"Content-Type", "Content-Length", "Transfer-Encoding", "Location"})
        if (const char *v = http_resp_header(resp->session, name))
            (void)strlen(v);
    return read_all(resp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        fuzz::board_once();
        uni_log_init(LOG_LEVEL_TRACE, UNI_LOG_DEFAULT_BUF_SIZE, [](const char *) {});
        return true;
    }();
    (void)once;
    fuzz::cloud_server &server = fuzz::cloud_server::get();
    server.serve({std::string(reinterpret_cast<const char *>(data), size)});
    std::string url = server.url("/doc.json");
    (void)http_inf_client_get(url.c_str(), read_document, nullptr);
    std::vector<uint8_t> picture(2048);
    http_pic_buf_t pic{0, picture.data(), uint32_t(picture.size()), 0};
    // One try of the picture download (its retry waits 5 s).
    (void)http_inf_client_get(url.c_str(), __httpc_getpic_cb, &pic);
    if (pic.size > picture.size())
        abort();
    return 0;
}
